// Small PDFs for the finishing tests, made with qpdf: numbered pages (the
// private key /TestNo), some marked as cover or insert pages the way the TeX
// macros mark them, optionally grouped under intermediate page-tree nodes.
#pragma once

#include "services/files/runner.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

namespace qs::testing {

namespace fs = std::filesystem;

// One page per entry: its insert category, or "" for a page of the main
// document. Pages are numbered from 1 in order.
struct FixtureSpec {
    std::vector<std::string> pages;
    // Page-tree groups: each group of this many consecutive pages sits under
    // an intermediate /Pages node; 0 gives a flat tree.
    int group = 0;
    bool outlinesAndNames = true;
    bool metadata = true;
};

inline QPDFObjectHandle insertionMark(const std::string& category)
{
    return QPDFObjectHandle::parse("<< /quireset << /LastModified (D:20240102030405Z) /Private << /Insertion /" +
                                   category + " >> >> >>");
}

inline void makeFixturePdf(const fs::path& out, const FixtureSpec& layout)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle pages = root.getKey("/Pages");
    // The media box is inherited from the root of the page tree.
    pages.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 200 300]"));
    std::vector<QPDFObjectHandle> pageObjs;
    for (std::size_t i = 0; i < layout.pages.size(); ++i) {
        auto page = QPDFObjectHandle::parse("<< /Type /Page /TestNo " + std::to_string(i + 1) + " >>");
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "0 0 m " + std::to_string(10 * (i + 1)) +
                                                                           " 100 l S % page " + std::to_string(i + 1)));
        // A noisy picture, so that the file is far larger than any read buffer.
        std::string pixels(100 * 100 * 3, '\0');
        std::mt19937 gen(static_cast<unsigned>(i));
        for (auto& c : pixels)
            c = static_cast<char>(gen());
        auto image = QPDFObjectHandle::newStream(&pdf, pixels);
        image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(100));
        image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(100));
        image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
        image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        auto xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im1", image);
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        page.replaceKey("/Resources", resources);
        if (!layout.pages[i].empty())
            page.replaceKey("/PieceInfo", insertionMark(layout.pages[i]));
        pageObjs.push_back(pdf.makeIndirectObject(page));
    }
    auto link = [](QPDFObjectHandle parent, const std::vector<QPDFObjectHandle>& kids, long long count) {
        parent.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
        parent.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
        for (auto k : kids)
            k.replaceKey("/Parent", parent);
    };
    if (layout.group > 0) {
        std::vector<QPDFObjectHandle> nodes;
        for (std::size_t i = 0; i < pageObjs.size(); i += layout.group) {
            auto node = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages >>"));
            std::vector<QPDFObjectHandle> kids(pageObjs.begin() + i,
                                               pageObjs.begin() + std::min(pageObjs.size(), i + layout.group));
            link(node, kids, static_cast<long long>(kids.size()));
            nodes.push_back(node);
        }
        link(pages, nodes, static_cast<long long>(pageObjs.size()));
    } else {
        link(pages, pageObjs, static_cast<long long>(pageObjs.size()));
    }
    if (layout.outlinesAndNames && !pageObjs.empty()) {
        auto dest = QPDFObjectHandle::newArray({pageObjs[0], QPDFObjectHandle::newName("/Fit")});
        auto names = QPDFObjectHandle::newDictionary();
        names.replaceKey("/Dests", pdf.makeIndirectObject(QPDFObjectHandle::newDictionary()));
        names.getKey("/Dests").replaceKey("/Names",
                                          QPDFObjectHandle::newArray({QPDFObjectHandle::newString("first"), dest}));
        root.replaceKey("/Names", names);
        auto outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 0 >>"));
        root.replaceKey("/Outlines", outlines);
    }
    if (layout.metadata) {
        auto md = QPDFObjectHandle::newStream(&pdf, "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta "
                                                    "xmlns:x='adobe:ns:meta/'></x:xmpmeta><?xpacket end='w'?>");
        md.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        md.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        root.replaceKey("/Metadata", md);
    }
    QPDFWriter w(pdf, out.c_str());
    w.setCompressStreams(true); // content streams Flate-compressed, as xdvipdfmx writes them
    w.write();
}

// An image object in pdf: width by height samples of bits in space (a PDF
// object text), data as given.
inline QPDFObjectHandle imageObject(QPDF& pdf, int w, int h, int bits, const std::string& space,
                                    const std::string& data)
{
    QPDFObjectHandle img = QPDFObjectHandle::newStream(&pdf, data);
    QPDFObjectHandle d = img.getDict();
    d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    d.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
    d.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
    d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(bits));
    d.replaceKey("/ColorSpace", QPDFObjectHandle::parse(space));
    return img;
}

// Samples of bits each packed into rows of perRow samples, each row
// starting on a byte, most significant bit first (16 bits: big-endian).
inline std::string packSamples(const std::vector<unsigned>& samples, int bits, std::size_t perRow)
{
    std::string out;
    for (std::size_t row = 0; row * perRow < samples.size(); ++row) {
        unsigned acc = 0;
        int have = 0;
        for (std::size_t i = 0; i < perRow && row * perRow + i < samples.size(); ++i) {
            const unsigned v = samples[row * perRow + i];
            if (bits == 16) {
                out += static_cast<char>(v >> 8);
                out += static_cast<char>(v & 255);
                continue;
            }
            acc = (acc << bits) | v;
            have += bits;
            while (have >= 8) {
                out += static_cast<char>((acc >> (have - 8)) & 255);
                have -= 8;
            }
        }
        if (have > 0)
            out += static_cast<char>((acc << (8 - have)) & 255);
    }
    return out;
}

// The /TestNo of each page of a PDF file, in order.
inline std::vector<int> pageNumbers(const fs::path& path)
{
    QPDF pdf;
    pdf.processFile(path.c_str());
    std::vector<int> out;
    for (auto page : pdf.getAllPages())
        out.push_back(page.getKey("/TestNo").getIntValueAsInt());
    return out;
}

// qpdf's own structural check of a file passes without errors or warnings.
inline void expectQpdfCheckPasses(const fs::path& path)
{
    qs::RunOptions merged;
    merged.errors = qs::RunOptions::Errors::Merge;
    auto r = qs::call({"qpdf", "--check", path.string()}, merged);
    EXPECT_EQ(r.status, 0) << path << ":\n" << r.output;
}

} // namespace qs::testing
