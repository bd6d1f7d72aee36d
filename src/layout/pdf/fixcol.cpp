/*
 * Loads PDFs through qpdf and writes them back with stream compression decided here instead of by
 * qpdf's writer. writepdf prepares the trailer and metadata, collects the objects reachable from
 * the trailer, compresses their streams and hands the document to a checked write. These steps
 * edit the document in place, so the changes stay in memory even if the write fails.
 */
#include "layout/pdf/fixcol.h"

#include "layout/layouterror.h"
#include "layout/pdf/highlights.h"
#include "services/base/error.h"
#include "services/files/pdfconfig.h"

#include <set>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

namespace qs {

namespace fs = std::filesystem;

PdfDoc readpdf(const fs::path& path)
{
    auto pdf = std::make_shared<QPDF>();
    // Set before processFile, because qpdf can raise warnings while it reads and repairs a damaged
    // file.
    pdf->setSuppressWarnings(true);
    pdf->processFile(path.c_str());
    return pdf;
}

std::vector<QPDFObjectHandle> reachableObjects(QPDF& pdf)
{
    std::vector<QPDFObjectHandle> out;
    std::set<QPDFObjGen> seen;
    // An explicit stack instead of recursion, so deep nesting cannot exhaust the call stack.
    std::vector<QPDFObjectHandle> todo{pdf.getTrailer()};
    while (!todo.empty()) {
        QPDFObjectHandle h = todo.back();
        todo.pop_back();
        if (h.isIndirect()) {
            // Cuts cycles such as a page whose /Parent lists it in /Kids. Direct objects are
            // walked but not returned, as they have no object number of their own.
            if (!seen.insert(h.getObjGen()).second)
                continue;
            out.push_back(h);
        }
        if (h.isStream()) {
            todo.push_back(h.getDict());
        } else if (h.isDictionary()) {
            for (auto& [key, value] : h.ditems())
                todo.push_back(value);
        } else if (h.isArray()) {
            for (auto& item : h.aitems())
                todo.push_back(item);
        }
    }
    return out;
}

namespace {

std::string deflate(const std::string& data)
{
    // compressBound gives the worst-case size, so the output fits; compress2 then lowers len to
    // the bytes used and the string is cut to that.
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    std::string out(len, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
                             static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK)
        throw LayoutError("Cannot compress a PDF stream (zlib error " + std::to_string(rc) + ")");
    out.resize(len);
    return out;
}

bool isEmptyFilter(QPDFObjectHandle f)
{
    return f.isArray() && f.getArrayNItems() == 0;
}

} // namespace

void compress(const std::vector<QPDFObjectHandle>& objects)
{
    for (auto obj : objects) {
        if (!obj.isStream())
            continue;
        QPDFObjectHandle dict = obj.getDict();
        if (dict.hasKey("/Filter")) {
            // The empty /Filter works for one call: once it is removed, a second compress would
            // find no /Filter and deflate the stream.
            if (isEmptyFilter(dict.getKey("/Filter")))
                dict.removeKey("/Filter");
            continue;
        }
        auto raw = obj.getRawStreamData();
        std::string data(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        std::string packed = deflate(data);
        // With 100 bytes of data, 129 packed bytes are accepted and 130 are not. An empty stream
        // is packed too, as its zlib form is shorter than 30 bytes.
        if (packed.size() >= data.size() + 30)
            continue;
        obj.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
        dict.removeKey("/DecodeParms");
        dict.removeKey("/Binary");
    }
}

namespace {

// The catalogue's metadata stream is kept readable: decoded when it is
// filtered, then flagged with an empty /Filter, which compress removes
// instead of compressing the stream.
void uncompressedMetadata(QPDF& pdf)
{
    QPDFObjectHandle md = pdf.getRoot().getKey("/Metadata");
    if (!md.isStream())
        return;
    QPDFObjectHandle dict = md.getDict();
    QPDFObjectHandle filter = dict.getKey("/Filter");
    // Decoding comes before the flag is set; otherwise the empty filter would describe data that
    // is still encoded.
    if (!filter.isNull() && !isEmptyFilter(filter)) {
        try {
            auto data = md.getStreamData(qpdf_dl_generalized);
            md.replaceStreamData(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
                                 QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        } catch (const std::exception&) {
            return; // a filter qpdf cannot decode: the stream stays as it is
        }
    }
    dict.replaceKey("/Filter", QPDFObjectHandle::newArray());
}

} // namespace

std::unique_ptr<inkstave::AtomicFile> writepdf(QPDF& pdf, const fs::path& outfile)
{
    // The writer fills in /Size only when the trailer has the key; a file
    // read from one that lacked it (a damaged file qpdf recovered) would be
    // written without it, which other readers refuse.
    if (!pdf.getTrailer().hasKey("/Size"))
        pdf.getTrailer().replaceKey("/Size", QPDFObjectHandle::newInteger(0));
    // Must precede compress, which would otherwise deflate unfiltered metadata.
    uncompressedMetadata(pdf);
    compress(reachableObjects(pdf));
    return writePdfChecked(pdf, outfile, [](QPDFWriter& w) {
        // Streams already have their final form here: the writer must neither compress the plain
        // metadata nor decode and repack the rest.
        w.setCompressStreams(false);
        w.setDecodeLevel(qpdf_dl_none);
        w.setMinimumPDFVersion("1.4");
    });
}

void outpdf(QPDF& pdf, const fs::path& outfile)
{
    // commit is reached only if writepdf returns, so an exception while writing leaves outfile as
    // it was.
    writepdf(pdf, outfile)->commit();
}

} // namespace qs
