// What the layout steps do to a real print: Jonah from a copy of the sample,
// with marked diacritics coloured by the XDV filter, a margin note beside
// every paragraph, and then again with an adjustment list.
#include "../core/tempdir.h"
#include "layout/marginnotes.h"
#include "layout/parlocs.h"
#include "layout/xdv/xdv.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using namespace qs;
using qs::testing::TempDir;

namespace {

const char* kJob = "BSB_Default_JON_quir";

struct Print {
    TempDir tmp;
    fs::path tree, printdir, pdf;
    int status = -1;
    std::string output;

    Print()
    {
        tree = tmp.path / "tree";
        fs::create_directories(tree);
        fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
        fs::create_directories(tmp.path / "home");
        // Three marks that no font composes with their base letter.
        const fs::path book = tree / "BSB/32JONBSB.SFM";
        std::string text = readFileBytes(book);
        const std::string x = "x\xCC\x83";
        text.replace(text.find("son of Amittai"), 14, "son of Amittai " + x + " " + x + " " + x);
        writeFileAtomic(book, text);
        writeFileAtomic(mods(), "\\DiacriticColour{dia}{rgb 1 0 0}{U+0303}\n");
        printdir = tree / "BSB/local/quireset/Default";
        pdf = tree / "BSB/local/quireset" / (std::string(kJob) + ".pdf");
        run();
    }

    void run()
    {
        qs::RunOptions o;
        o.cwd = tmp.path;
        o.env["HOME"] = (tmp.path / "home").string();
        o.errors = qs::RunOptions::Errors::Merge;
        const auto r = qs::call({std::string(QS_BINDIR) + "/src/app/quireset", "-p", tree.string(), "-P", "-D",
                                 "c_useModsTex=True", "-D", "c_extraxdvproc=True", "-b", "JON", "BSB"},
                                o);
        status = r.status;
        output = r.output;
    }
    fs::path file(const std::string& ext) const { return printdir / (kJob + ext); }
    fs::path mods() const { return tree / "BSB/shared/quireset/Default/quireset-mods.tex"; }
};

Print& print()
{
    static Print p;
    return p;
}

// Word boxes (x0, y0, x1, y1; y downward) of a page as pdftotext finds them.
struct Box {
    double x0, y0, x1, y1;
};
std::vector<Box> pdfWords(const fs::path& pdf, int page)
{
    const std::string html = qs::call({"pdftotext", "-bbox-layout", "-f", std::to_string(page), "-l",
                                       std::to_string(page), pdf.string(), "-"})
                                 .output;
    std::vector<Box> out;
    static const std::regex re(R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">)re");
    for (std::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it)
        out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    return out;
}

} // namespace

static void checkXdvCopiedCommandForCommand()
{
    Print& p = print();
    ASSERT_EQ(p.status, 0) << p.output;
    // A copy holds the same commands; its bytes differ only where the writer
    // writes the smallest command (XeTeX writes a special of 256 bytes or
    // more with xxx4, the writer with xxx2) and a copy of the copy is the
    // same file byte for byte.
    const fs::path in = p.file(".xdv"), out = p.tmp.path / "copy.xdv", again = p.tmp.path / "again.xdv";
    for (auto [from, to] : {std::pair{in, out}, std::pair{out, again}}) {
        XdvReader r(from);
        XdvWriter w(to);
        XdvFilter(r, w).process();
        w.finish();
    }
    EXPECT_TRUE(readFileBytes(out) == readFileBytes(again));
    XdvReader a(in), b(out);
    XdvCommand ca, cb;
    int commands = 0, longSpecials = 0;
    while (a.next(ca)) {
        ASSERT_TRUE(b.next(cb));
        ++commands;
        if (ca.opcode == 242 && ca.text.size() < 65536) {
            EXPECT_EQ(cb.opcode, 240);
            ++longSpecials;
        } else {
            EXPECT_EQ(ca.opcode, cb.opcode) << commands;
        }
        EXPECT_EQ(ca.text, cb.text);
        EXPECT_EQ(ca.glyphs, cb.glyphs);
        EXPECT_EQ(ca.offsets, cb.offsets);
        EXPECT_EQ(ca.font.name, cb.font.name);
        if (ca.handler != XdvHandler::bop && ca.opcode < 248 && ca.opcode != 242) {
            EXPECT_EQ(ca.values, cb.values) << commands;
        }
    }
    EXPECT_GT(commands, 1000);
}

static void checkMarkedDiacriticsAndOnlyThoseAreColoured()
{
    Print& p = print();
    ASSERT_EQ(p.status, 0) << p.output;
    ASSERT_TRUE(fs::exists(p.file("_proc.xdv")));
    // Every page's colour pushes and pops balance: xdvipdfmx says nothing.
    EXPECT_EQ(readFileBytes(p.file(".xdvi_log")).find("olor"), std::string::npos);
    const std::string qdf = qs::call({"qpdf", "--qdf", "--object-streams=disable", p.pdf.string(), "-"}).output;
    // Glyphs shown while red is the fill colour, in the pages' text.
    std::istringstream in(qdf);
    std::string line;
    bool red = false;
    int glyphs = 0;
    std::set<std::string> ids;
    static const std::regex tok(R"((\d[0-9. ]* rg)|(?:^|\s)([0-9.]+) g(?=\s)|<([0-9a-fA-F]+)>)");
    while (std::getline(in, line)) {
        if (line.find(" Tf") == std::string::npos || line.find("TJ") == std::string::npos)
            continue;
        for (std::sregex_iterator it(line.begin(), line.end(), tok), end; it != end; ++it) {
            if ((*it)[1].matched)
                red = (*it)[1].str().find("1 0 0 rg") == 0;
            else if ((*it)[2].matched)
                red = false;
            else if (red)
                for (std::size_t k = 0; k + 4 <= (*it)[3].str().size(); k += 4) {
                    ++glyphs;
                    ids.insert((*it)[3].str().substr(k, 4));
                }
        }
    }
    EXPECT_EQ(glyphs, 3);
    EXPECT_EQ(ids.size(), 1u); // the one mark glyph
}

static void checkParagraphRectanglesHoldTheirLines()
{
    Print& p = print();
    ASSERT_EQ(p.status, 0) << p.output;
    Paragraphs pars;
    pars.readParlocs(p.file(".parlocs"));
    ASSERT_FALSE(pars.isEmpty());
    int checked = 0;
    for (int page = 1; page <= 2; ++page) {
        const double height = pars.pheights[page - 1];
        const auto words = pdfWords(p.pdf, page);
        for (auto [item, r] : pars.getParas(page)) {
            if (item->figure || item->rects.size() != 1 || item->lines < 2 || item->mrk != "p")
                continue;
            // The rows of words whose middle lies in the rectangle (y upward
            // in it): as many as the paragraph's lines, a chapter number set
            // over two lines making one more at most; and those words fill
            // the rectangle from top to bottom.
            std::vector<double> rows;
            double top = -1e9, bottom = 1e9;
            for (const auto& b : words) {
                const double cx = (b.x0 + b.x1) / 2, cy = height - (b.y0 + b.y1) / 2;
                if (!(r->xstart <= cx && cx <= r->xend && r->yend <= cy && cy <= r->ystart))
                    continue;
                top = std::max(top, height - b.y0);
                bottom = std::min(bottom, height - b.y1);
                if (std::none_of(rows.begin(), rows.end(), [&](double y) { return std::fabs(y - cy) < 5; }))
                    rows.push_back(cy);
            }
            EXPECT_GE(static_cast<int>(rows.size()), item->lines) << item->ref;
            EXPECT_LE(static_cast<int>(rows.size()), item->lines + 1) << item->ref;
            // The rectangle starts a line's pitch above the first baseline:
            // the tallest word reaches into its upper half.
            EXPECT_LE(top, r->ystart + 0.5) << item->ref;
            EXPECT_GE(top, r->ystart - item->baseline / 2) << item->ref;
            EXPECT_NEAR(bottom, r->yend, 6) << item->ref;
            ++checked;
        }
    }
    EXPECT_GE(checked, 3);
    // The verses' named destinations, read from the PDF, fall in paragraphs.
    auto dests = popplerDests(p.pdf);
    pars.load_dests(*dests);
    bool found = false;
    for (const auto& d : pars.dests[1])
        found = found || d.name == "JON 1.1";
    EXPECT_TRUE(found);
    pars.load_page(1);
    int named = 0;
    for (auto [item, r] : pars.getParas(1))
        if (!item->figure && r->dests && !r->dests->empty())
            ++named;
    EXPECT_GE(named, 3);
}

static void checkMarginNotesDoNotOverlapAfterTidying()
{
    Print& p = print();
    ASSERT_EQ(p.status, 0) << p.output;
    // A two-line margin note beside every paragraph, so that the notes of
    // neighbouring short paragraphs overlap until they are moved apart (the
    // notes stand in line beside their column: three lines beside every
    // line of Jonah's psalm would fill more than the column).
    writeFileAtomic(p.mods(), readFileBytes(p.mods()) +
                                  "\\input marginnotes.tex\n"
                                  "\\catcode`\\@=11\n"
                                  "\\addtoeveryparhooks{\\marginnote{\\usfm@curref}{\\usfm@parstyle}{left}{inline}%\n"
                                  "  {\\vbox{\\hbox{a}\\hbox{b}}}}\n"
                                  "\\catcode`\\@=12\n");
    p.run();
    ASSERT_EQ(p.status, 0) << p.output;
    MarginNotes notes(p.file(".marginnotes"), 800, 10000, -10000);
    ASSERT_FALSE(notes.pages.empty());
    std::size_t total = 0, overlaps = 0;
    for (std::size_t pg = 0; pg < notes.pages.size(); ++pg) {
        auto tracks = notes.get_tracks(static_cast<int>(pg));
        for (auto& t : tracks) {
            auto v = t.notes;
            std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->ymax() > b->ymax(); });
            total += v.size();
            for (std::size_t i = 1; i < v.size(); ++i)
                if (v[i]->ymax() > v[i - 1]->ymin() + 0.5)
                    ++overlaps;
        }
    }
    EXPECT_GT(total, 20u);
    // The notes were moved: the job ran another pass for them.
    std::size_t passes = 0;
    for (auto at = p.output.find("; xetex "); at != std::string::npos; at = p.output.find("; xetex ", at + 1))
        ++passes;
    EXPECT_GE(passes, 2u) << p.output;
    EXPECT_EQ(overlaps, 0u);
}

static void checkAdjustmentListLengthensAParagraph()
{
    Print& p = print();
    ASSERT_EQ(p.status, 0) << p.output;
    Paragraphs before;
    before.readParlocs(p.file(".parlocs"));
    // A long paragraph of prose.
    const ParItem* target = nullptr;
    for (const auto& it : before.items)
        if (!it->figure && it->mrk == "p" && it->lines >= 5 && it->parnum) {
            target = it.get();
            break;
        }
    ASSERT_TRUE(target);
    const std::string ref = target->ref; // "JON1.3"
    const int lines = target->lines, parnum = *target->parnum;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(ref, m, std::regex(R"(([A-Z0-9]{3})\s*(\d+[.:]\d+).*)"))) << ref;
    const fs::path adj = p.tree / "BSB/shared/quireset/Default/AdjLists/32JONBSB-Default.SFM.adj";
    fs::create_directories(adj.parent_path());
    writeFileAtomic(adj, m.str(1) + " " + m.str(2) + " +1[" + std::to_string(parnum) + "]\n");
    p.run();
    ASSERT_EQ(p.status, 0) << p.output;
    Paragraphs after;
    after.readParlocs(p.file(".parlocs"));
    int found = -1;
    for (const auto& it : after.items)
        if (it->ref == ref && it->parnum == parnum)
            found = it->lines;
    EXPECT_EQ(found, lines + 1) << ref;
}

// One print serves the first checks, a second one the adjustment list and a
// third one the margin notes (a note at every paragraph's start changes the
// references the paragraphs are known by).
TEST(LayoutPrint, StepsOnARealPrint)
{
    {
        SCOPED_TRACE("XdvCopiedCommandForCommand");
        checkXdvCopiedCommandForCommand();
    }
    {
        SCOPED_TRACE("MarkedDiacriticsAndOnlyThoseAreColoured");
        checkMarkedDiacriticsAndOnlyThoseAreColoured();
    }
    {
        SCOPED_TRACE("ParagraphRectanglesHoldTheirLines");
        checkParagraphRectanglesHoldTheirLines();
    }
    {
        SCOPED_TRACE("AdjustmentListLengthensAParagraph");
        checkAdjustmentListLengthensAParagraph();
    }
    {
        SCOPED_TRACE("MarginNotesDoNotOverlapAfterTidying");
        checkMarginNotesDoNotOverlapAfterTidying();
    }
}
