// The finishing steps on real prints: Jonah from a copy of the sample (one
// verse marked as words of Jesus, printed red), printed by the program with
// an output format or an imposition set on the command line, and the
// finished file read back.
#include "../core/tempdir.h"
#include "../support/printrun.h"
#include "layout/detail/contentrewrite.h"
#include "layout/detail/pdfdiff.h"
#include "layout/pdf/fixcol.h"
#include "services/files/runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace fs = std::filesystem;
using QOH = QPDFObjectHandle;

namespace {

// A copy of the sample whose Jonah has one verse in red.
struct Tree {
    qs::testing::TempDir tmp;
    fs::path root = tmp.path / "tree";
    fs::path book = root / "BSB/32JONBSB.SFM";
    fs::path printdir = root / "BSB/local/quireset";
    explicit Tree(bool redVerse = true)
    {
        fs::create_directories(root);
        fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", root / "BSB", fs::copy_options::recursive);
        fs::create_directories(tmp.path / "home");
        if (redVerse)
            replaceInBook("Get up! Go to the great city of Nineveh and preach",
                          "\\wj Get up! Go to the great city of Nineveh\\wj* and preach");
    }
    void replaceInBook(const std::string& from, const std::string& to)
    {
        std::ifstream in(book, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string s = ss.str();
        const auto at = s.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        s.replace(at, from.size(), to);
        in.close();
        std::ofstream(book, std::ios::binary) << s;
    }
    // Prints Jonah with the settings in one pass (the finishing steps do
    // not look at how the pages were set); the program's output.
    std::string print(const std::vector<std::string>& defines, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"-R", "1", "-b", "JON"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = qs::testing::printProject(tmp.path, root, args, defines);
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }
    fs::path pdf(const std::string& suffix = "") const { return printdir / ("BSB_Default_JON_quir" + suffix + ".pdf"); }
};

// Every colour operator of the pages and of the forms they draw, with its
// operands, and the colour spaces of every image.
struct Colours {
    std::multiset<std::string> ops;          // "rg", "k", "cs /DeviceRGB" ...
    std::vector<std::vector<double>> values; // operands of each colour-setting operator, op last
    std::vector<std::string> opOf;           // the operator of each values entry
    std::set<std::string> imageSpaces;
    std::set<std::string> pageSpaces; // names of colour spaces in page resources, by family
};

Colours scan(const fs::path& file)
{
    Colours c;
    QPDF pdf;
    pdf.processFile(file.c_str());
    std::set<QPDFObjGen> seen;
    for (auto& ph : QPDFPageDocumentHelper(pdf).getAllPages()) {
        std::vector<QOH> streams, res{ph.getObjectHandle().getKey("/Resources")};
        QOH contents = ph.getObjectHandle().getKey("/Contents");
        if (contents.isStream())
            streams.push_back(contents);
        else
            for (auto& s : contents.aitems())
                streams.push_back(s);
        for (std::size_t i = 0; i < res.size(); ++i) {
            if (!res[i].isDictionary())
                continue;
            QOH spaces = res[i].getKey("/ColorSpace");
            if (spaces.isDictionary())
                for (const auto& k : spaces.getKeys())
                    if (spaces.getKey(k).isArray())
                        c.pageSpaces.insert(spaces.getKey(k).getArrayItem(0).getName());
            QOH x = res[i].getKey("/XObject");
            if (!x.isDictionary())
                continue;
            for (const auto& k : x.getKeys()) {
                QOH o = x.getKey(k);
                if (!o.isStream() || (o.isIndirect() && !seen.insert(o.getObjGen()).second))
                    continue;
                const std::string sub = o.getDict().getKey("/Subtype").getName();
                if (sub == "/Form") {
                    streams.push_back(o);
                    res.push_back(o.getDict().getKey("/Resources"));
                } else if (sub == "/Image") {
                    QOH cs = o.getDict().getKey("/ColorSpace");
                    c.imageSpaces.insert(cs.isName() ? cs.getName() : cs.getArrayItem(0).getName());
                }
            }
        }
        for (auto& s : streams)
            qs::content::scanStream(s, [&](const qs::content::Operation& op) {
                static const std::set<std::string> colourOps{"rg", "RG", "g",   "G",   "k",  "K",
                                                             "sc", "SC", "scn", "SCN", "cs", "CS"};
                if (!colourOps.count(op.op))
                    return;
                std::string key = op.op;
                if ((op.op == "cs" || op.op == "CS") && !op.operands.empty() && op.operands.back().isName())
                    key += " " + op.operands.back().getName();
                c.ops.insert(key);
                std::vector<double> v;
                for (auto& o : op.operands)
                    if (o.isNumber())
                        v.push_back(o.getNumericValue());
                c.values.push_back(v);
                c.opOf.push_back(op.op);
            });
    }
    return c;
}

int count(const std::multiset<std::string>& ops, std::initializer_list<const char*> names)
{
    int n = 0;
    for (const char* name : names)
        n += static_cast<int>(ops.count(name));
    return n;
}

Tree& colourTree()
{
    static Tree t;
    return t;
}

TEST(FinishedPrint, CmykHasNoRgbOrGreyLeft)
{
    Tree& t = colourTree();
    t.print({"fcb_outputFormat=CMYK"});
    ASSERT_TRUE(fs::exists(t.pdf("_cmyk")));
    const Colours c = scan(t.pdf("_cmyk"));
    EXPECT_EQ(
        count(c.ops, {"rg", "RG", "g", "G", "cs /DeviceRGB", "CS /DeviceRGB", "cs /DeviceGray", "CS /DeviceGray"}), 0);
    for (const auto& s : c.imageSpaces)
        EXPECT_TRUE(s == "/DeviceCMYK" || s == "/ICCBased") << s;
    // The red verse is magenta and yellow ink.
    bool red = false;
    for (std::size_t i = 0; i < c.values.size(); ++i)
        if (c.opOf[i] == "k" && c.values[i].size() == 4 && c.values[i][1] > 0.9 && c.values[i][2] > 0.9)
            red = true;
    EXPECT_TRUE(red);
    // The unconverted PDF stays under the delivered name; the file is sound.
    EXPECT_TRUE(fs::exists(t.pdf()));
    EXPECT_EQ(qs::call({"qpdf", "--check", t.pdf("_cmyk").string()}).status, 0);
}

TEST(FinishedPrint, GreyHasOnlyGreyAndTheRedVerseStaysVisible)
{
    Tree& t = colourTree();
    t.print({"fcb_outputFormat=Gray"});
    ASSERT_TRUE(fs::exists(t.pdf("_gray")));
    const Colours c = scan(t.pdf("_gray"));
    EXPECT_EQ(
        count(c.ops, {"rg", "RG", "k", "K", "cs /DeviceRGB", "CS /DeviceRGB", "cs /DeviceCMYK", "CS /DeviceCMYK"}), 0);
    for (const auto& s : c.imageSpaces)
        EXPECT_EQ(s, "/DeviceGray");
    // Red by its luminance: a dark grey, not white.
    bool darkGrey = false;
    for (std::size_t i = 0; i < c.values.size(); ++i)
        if (c.opOf[i] == "g" && c.values[i].size() == 1 && c.values[i][0] > 0.2 && c.values[i][0] < 0.4)
            darkGrey = true;
    EXPECT_TRUE(darkGrey);
}

TEST(FinishedPrint, SpotPrintUsesTheSpotColourForTheRedText)
{
    Tree& t = colourTree();
    t.print({"fcb_outputFormat=Spot", "col_spotColor=rgb(255, 0, 0)"});
    ASSERT_TRUE(fs::exists(t.pdf("_spot")));
    const Colours c = scan(t.pdf("_spot"));
    EXPECT_GT(count(c.ops, {"cs /CS1"}), 0);
    EXPECT_TRUE(c.pageSpaces.count("/DeviceN"));
    EXPECT_TRUE(c.pageSpaces.count("/Separation"));
    EXPECT_EQ(count(c.ops, {"rg", "RG"}), 0);
    // The spot tint is full where the text was pure red.
    bool full = false;
    for (std::size_t i = 0; i < c.values.size(); ++i)
        if (c.opOf[i] == "scn" && c.values[i].size() == 2 && c.values[i][1] > 0.99)
            full = true;
    EXPECT_TRUE(full);
}

// The pages of a file, and for each sheet side the source page numbers it
// places (forms named /P<n>).
std::vector<std::set<int>> sides(const fs::path& file, std::vector<QPDFObjGen>* objs = nullptr)
{
    QPDF pdf;
    pdf.processFile(file.c_str());
    std::vector<std::set<int>> out;
    for (auto& ph : QPDFPageDocumentHelper(pdf).getAllPages()) {
        std::set<int> nums;
        QOH x = ph.getObjectHandle().getKey("/Resources").getKey("/XObject");
        if (x.isDictionary())
            for (const auto& k : x.getKeys())
                if (k.rfind("/P", 0) == 0)
                    nums.insert(std::stoi(k.substr(2)));
        out.push_back(nums);
        if (objs)
            objs->push_back(ph.getObjectHandle().getObjGen());
    }
    return out;
}

int pageCount(const fs::path& file)
{
    QPDF pdf;
    pdf.processFile(file.c_str());
    return static_cast<int>(QPDFPageDocumentHelper(pdf).getAllPages().size());
}

struct UpCase {
    int perSide;
    const char* sheet;
};

class Imposed : public ::testing::TestWithParam<UpCase> {};

TEST_P(Imposed, SheetsInOrderWithMarksAndWorkingLinks)
{
    const auto& c = GetParam();
    Tree t;
    t.print({});
    const int pages = pageCount(t.pdf());
    ASSERT_GT(pages, 1);
    const std::string up = "_" + std::to_string(c.perSide) + "up";
    t.print({"fcb_pagesPerSpread=" + std::to_string(c.perSide), std::string("ecb_sheetSize=") + c.sheet,
             "c_cropmarks=True"});
    const fs::path file = t.pdf(up);
    ASSERT_TRUE(fs::exists(file));
    const auto check = qs::call({"qpdf", "--check", file.string()});
    EXPECT_EQ(check.status, 0) << check.output;
    // Two sides per sheet, 4 * perSide pages per sheet.
    const int perSheet = 2 * c.perSide;
    const int sheets = (pages + perSheet - 1) / perSheet;
    std::vector<QPDFObjGen> objs;
    const auto placed = sides(file, &objs);
    EXPECT_EQ(static_cast<int>(placed.size()), 2 * sheets);
    // Every page once; page 1 on the front of the first sheet, page 2 on
    // its back (the first fold).
    std::multiset<int> all;
    for (const auto& s : placed)
        all.insert(s.begin(), s.end());
    EXPECT_EQ(static_cast<int>(all.size()), pages);
    EXPECT_EQ(static_cast<int>(std::set<int>(all.begin(), all.end()).size()), pages);
    EXPECT_TRUE(placed[0].count(1));
    EXPECT_TRUE(placed[1].count(2));
    // Crop marks on the sheets.
    QPDF pdf;
    pdf.processFile(file.c_str());
    auto first = QPDFPageDocumentHelper(pdf).getAllPages().front().getObjectHandle();
    auto data = first.getKey("/Contents").getStreamData(qpdf_dl_generalized);
    const std::string content(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    EXPECT_NE(content.find("-0.70 0.00 m -0.70 0.39"), std::string::npos);
    // The outline (the book's bookmarks) goes to sheets of the page tree, to
    // the sheet that holds its page.
    std::set<QPDFObjGen> tree(objs.begin(), objs.end());
    QOH item = pdf.getRoot().getKey("/Outlines").getKey("/First");
    int outlined = 0;
    for (int guard = 0; item.isDictionary() && guard < 1000; ++guard, item = item.getKey("/Next")) {
        QOH dest = item.getKey("/Dest");
        if (!dest.isArray() && item.getKey("/A").isDictionary())
            dest = item.getKey("/A").getKey("/D");
        if (dest.isArray()) {
            EXPECT_TRUE(tree.count(dest.getArrayItem(0).getObjGen()));
            ++outlined;
        }
    }
    // The named destinations too.
    QOH names = pdf.getRoot().getKey("/Names");
    int named = 0;
    std::vector<QOH> todo;
    if (names.isDictionary() && names.getKey("/Dests").isDictionary())
        todo.push_back(names.getKey("/Dests"));
    while (!todo.empty()) {
        QOH n = todo.back();
        todo.pop_back();
        if (n.getKey("/Kids").isArray())
            for (auto& k : n.getKey("/Kids").aitems())
                todo.push_back(k);
        if (!n.getKey("/Names").isArray())
            continue;
        for (int i = 1; i < n.getKey("/Names").getArrayNItems(); i += 2) {
            QOH d = n.getKey("/Names").getArrayItem(i);
            if (d.isDictionary())
                d = d.getKey("/D");
            if (d.isArray() && d.getArrayItem(0).isIndirect()) {
                EXPECT_TRUE(tree.count(d.getArrayItem(0).getObjGen()));
                ++named;
            }
        }
    }
    EXPECT_GT(outlined + named, 0);
}

INSTANTIATE_TEST_SUITE_P(Jonah, Imposed, ::testing::Values(UpCase{4, "400mm, 560mm"}, UpCase{8, "560mm, 800mm"}),
                         [](const auto& info) { return std::to_string(info.param.perSide) + "up"; });

// An imposition that cannot be done is refused with the settings, before
// anything is printed; the earlier PDF stays as it was.
TEST(FinishedPrint, ImpossibleImpositionIsRefusedAndKeepsThePdf)
{
    Tree t(false);
    t.print({});
    const auto before = fs::last_write_time(t.pdf());
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"fcb_pagesPerSpread=3"}, "'3' is not one of 1, 2, 4, 8"},
        {{"fcb_pagesPerSpread=4", "ecb_sheetSize=210mm"}, "'210mm' is no size"}};
    for (const auto& [defs, reason] : cases) {
        const auto r = qs::testing::printProject(t.tmp.path, t.root, {"-b", "JON"}, defs);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(reason), std::string::npos) << r.output;
        EXPECT_EQ(fs::last_write_time(t.pdf()), before);
    }
}

// A disk that fills while the finished PDF is written ends the print with
// the finishing status and the reason, and the previous PDFs stay: the
// finished one is never replaced by one cut short, nor the delivered one by
// the unfinished pages. A limit on the size of a file stands in for the full
// disk: the finished file, the largest the print writes, cannot be written
// whole, and its last writes fail (EFBIG) as they would on a full disk.
TEST(FinishedPrint, AFullDiskWhileFinishingKeepsThePreviousPdfs)
{
    Tree t(false);
    const std::vector<std::string> defs{"fcb_outputFormat=CMYK", "c_inclSettingsInPDF=True"};
    t.print(defs);
    const fs::path cmyk = t.pdf("_cmyk");
    std::uintmax_t others = 0;
    for (const fs::path& dir : {t.printdir, t.tmp.path / "home"})
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file() && e.path() != cmyk)
                others = std::max(others, e.file_size());
    const std::uintmax_t finished = fs::file_size(cmyk);
    if (finished < others + 2048)
        GTEST_SKIP() << "the finished PDF (" << finished << " bytes) is not the largest file of the print (" << others
                     << " bytes)";
    for (const auto& f : {t.pdf(), cmyk})
        std::ofstream(f, std::ios::binary) << "previous";

    const std::string limit = std::to_string((finished + others) / 2);
    const auto r =
        qs::testing::printProject(t.tmp.path, t.root, {"-R", "1", "-b", "JON"}, defs, "BSB",
                                  {"sh", "-c", "trap '' XFSZ; exec prlimit --fsize=" + limit + " \"$@\"", "sh"});
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("The finished PDF could not be written"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("File too large"), std::string::npos) << r.output;
    for (const auto& f : {t.pdf(), cmyk}) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_TRUE(ss.str() == "previous") << f << " was replaced (" << ss.str().size() << " bytes)";
    }
    for (const auto& e : fs::directory_iterator(t.printdir))
        EXPECT_NE(e.path().filename().string().front(), '.') << "a temporary file is left: " << e.path();
}

TEST(FinishedPrint, DifferenceMarksThePageOfTheChangedVerse)
{
    Tree t(false); // black text only: the colours in the result are the changes
    t.print({});
    const fs::path base = t.tmp.path / "base.pdf";
    fs::copy_file(t.pdf(), base);
    // One verse changes, in a way that keeps its line lengths.
    t.replaceInBook("\\v 3 This time Jonah got up", "\\v 3 This time JONAH got up");
    const std::string out = t.print({}, {"-F", base.string(), "--diffdpi", "36"});
    const fs::path diff = t.pdf("_diff");
    ASSERT_TRUE(fs::exists(diff)) << out;
    EXPECT_GE(pageCount(diff), 1);

    // Which page holds verse 3:3, and which pages' text changed (the
    // verse's paragraph may run on to the next page).
    const int pages = pageCount(t.pdf());
    int versePage = -1;
    std::vector<int> changed;
    const auto pageText = [](const fs::path& pdf, int p) {
        return qs::call({"pdftotext", "-f", std::to_string(p), "-l", std::to_string(p), pdf.string(), "-"}).output;
    };
    for (int p = 1; p <= pages; ++p) {
        const auto text = pageText(t.pdf(), p);
        if (versePage < 0 && text.find("JONAH") != std::string::npos)
            versePage = p - 1;
        if (text != pageText(base, p))
            changed.push_back(p - 1);
    }
    ASSERT_GE(versePage, 0);
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.front(), versePage);
    // All pages in the result: only the pages the change reaches carry the
    // colours.
    const fs::path all = t.tmp.path / "all_diff.pdf";
    qs::DiffSettings s;
    s.onlydiffs = false;
    s.dpi = 36;
    const auto r = qs::createDiff(t.pdf(), base, all, {}, s);
    ASSERT_TRUE(std::holds_alternative<fs::path>(r));
    std::vector<int> marked;
    int index = 0;
    qs::pdfimages(all, 36, [&](qs::RgbImage&& img) {
        int coloured = 0;
        for (std::size_t i = 0; i + 2 < img.rgb.size(); i += 3) {
            const int r = img.rgb[i], g = img.rgb[i + 1], b = img.rgb[i + 2];
            if (std::abs(r - b) > 80 && g < std::max(r, b) - 60)
                ++coloured;
        }
        if (coloured > 3)
            marked.push_back(index);
        ++index;
        return true;
    });
    EXPECT_EQ(index, pages);
    EXPECT_EQ(marked, changed);

    // Against itself nothing differs: the old difference file goes.
    EXPECT_EQ(std::get<int>(qs::createDiff(t.pdf(), t.pdf(), all, {}, s)), qs::kDiffNone);
    EXPECT_EQ(std::get<int>(qs::createDiff(t.pdf(), t.tmp.path / "none.pdf", all, {}, s)), qs::kDiffNoBase);

    // A print against a base that is not there ends with 2 and says so; it
    // found no differences, for it compared nothing.
    const fs::path gone = t.tmp.path / "gone.pdf";
    const auto missing =
        qs::testing::printProject(t.tmp.path, t.root, {"-R", "1", "-b", "JON", "-F", gone.string()}, {});
    EXPECT_EQ(missing.status, 2) << missing.output;
    EXPECT_EQ(missing.output.find("No differences found"), std::string::npos) << missing.output;
    EXPECT_NE(missing.output.find("its base PDF does not exist"), std::string::npos) << missing.output;
    EXPECT_NE(missing.output.find(gone.string()), std::string::npos) << missing.output;
}

} // namespace
