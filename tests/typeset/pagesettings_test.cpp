// Settings reaching the printed page: each case prints Jonah from a copy of
// the sample with one setting switched on the command line (one TeX pass)
// and checks what a user would see change against the sample as it is.
#include "../core/tempdir.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/files/runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qs::testing::readAll;
using qs::testing::TempDir;

namespace {

// One printed PDF with what the checks read of it.
struct Printed {
    int status = -1;
    std::string output, text, info, objects;
    bool ok() const { return status == 0 && !text.empty(); }
};

Printed printJonah(const std::vector<std::string>& defines)
{
    TempDir tmp;
    const fs::path tree = tmp.path / "tree";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
    fs::create_directories(tmp.path / "home");
    std::vector<std::string> cmd{
        std::string(QS_BINDIR) + "/src/app/quireset", "-p", tree.string(), "-P", "-R", "1", "-b", "JON"};
    for (const auto& d : defines) {
        cmd.push_back("-D");
        cmd.push_back(d);
    }
    cmd.push_back("BSB");
    qs::RunOptions o;
    o.cwd = tmp.path;
    o.env["HOME"] = (tmp.path / "home").string();
    o.errors = qs::RunOptions::Errors::Merge;
    Printed p;
    const auto r = qs::call(cmd, o);
    p.status = r.status;
    p.output = r.output;
    const fs::path pdf = tree / "BSB/local/quireset/BSB_Default_JON_quir.pdf";
    if (!fs::exists(pdf))
        return p;
    p.text = qs::call({"pdftotext", "-raw", pdf.string(), "-"}).output;
    p.info = qs::call({"pdfinfo", pdf.string()}).output;
    p.objects = qs::call({"qpdf", "--qdf", "--object-streams=disable", pdf.string(), "-"}).output;
    return p;
}

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

int countRe(const std::string& text, const std::string& pattern)
{
    int n = 0;
    inkstave::Regex(pattern).forEach(text, [&](const inkstave::Match&) {
        ++n;
        return true;
    });
    return n;
}

// Rules as the PDF draws them: thin ones stroked, thick ones filled.
int rules(const std::string& objects)
{
    return count(objects, " l S") + count(objects, " re f");
}

struct Case {
    const char* name;
    std::vector<std::string> defines;
    // Checks the switched print against the sample's.
    std::function<void(const Printed& base, const Printed& p)> check;
};

const Printed& baseline()
{
    static const Printed base = printJonah({});
    return base;
}

class PageSetting : public ::testing::TestWithParam<Case> {};

TEST_P(PageSetting, ChangesThePage)
{
    const Printed& base = baseline();
    ASSERT_TRUE(base.ok()) << base.output;
    const Case& c = GetParam();
    const Printed p = printJonah(c.defines);
    ASSERT_TRUE(p.ok()) << p.output;
    c.check(base, p);
}

const std::string kHeading = "The Great Storm";
const std::string kNote = "the men dug in";

std::vector<Case> cases()
{
    return {
        {"VerseNumbersOff",
         {"c_verseNumbers="},
         [](const Printed& b, const Printed& p) {
             EXPECT_NE(b.text.find("4\nThen the LORD hurled"), std::string::npos) << b.text;
             EXPECT_EQ(p.text.find("4\nThen the LORD hurled"), std::string::npos);
             EXPECT_NE(p.text.find("Then the LORD hurled"), std::string::npos);
         }},
        {"ChapterNumbersOff",
         {"c_chapterNumber="},
         [](const Printed& b, const Printed& p) {
             // Chapter 2 opens with its number beside the first line; without
             // chapter numbers verse 1 shows its own number.
             EXPECT_NE(b.text.find("2 From inside the fish"), std::string::npos) << b.text;
             EXPECT_EQ(p.text.find("2 From inside the fish"), std::string::npos);
             EXPECT_NE(p.text.find("1\nFrom inside the fish"), std::string::npos) << p.text;
         }},
        {"OmitVerseOne",
         {"c_chapterNumber=", "c_omitverseone=True"},
         [](const Printed&, const Printed& p) {
             EXPECT_EQ(p.text.find("1\nFrom inside the fish"), std::string::npos);
             EXPECT_NE(p.text.find("From inside the fish"), std::string::npos);
         }},
        {"FootnotesOff",
         {"c_includeFootnotes="},
         [](const Printed& b, const Printed& p) {
             EXPECT_NE(b.text.find(kNote), std::string::npos);
             EXPECT_EQ(p.text.find(kNote), std::string::npos);
         }},
        {"FootnotesAsEndNotes",
         {"r_fnpos=endnote"},
         [](const Printed&, const Printed& p) {
             // The note follows the book's last verse.
             const auto note = p.text.find(kNote), last = p.text.find("120,000");
             ASSERT_NE(note, std::string::npos);
             ASSERT_NE(last, std::string::npos);
             EXPECT_GT(note, last);
         }},
        {"SectionHeadsOff",
         {"c_sectionHeads=False"},
         [](const Printed& b, const Printed& p) {
             EXPECT_NE(b.text.find(kHeading), std::string::npos);
             EXPECT_EQ(p.text.find(kHeading), std::string::npos);
         }},
        {"RaggedRight",
         {"c_justify="},
         [](const Printed& b, const Printed& p) {
             // Justified lines stretch their spaces; ragged ones keep them.
             EXPECT_NE(b.objects, p.objects);
         }},
        {"HyphenationOff",
         {"c_hyphenate="},
         [](const Printed& b, const Printed& p) {
             EXPECT_GT(countRe(b.text, R"([a-z]-\n)"), 0) << b.text;
             EXPECT_EQ(countRe(p.text, R"([a-z]-\n)"), 0);
         }},
        {"NoteRuleOff",
         {"c_footnoterule="},
         [](const Printed& b, const Printed& p) { EXPECT_LT(rules(p.objects), rules(b.objects)); }},
        {"ColumnRule",
         {"c_verticalrule=True"},
         [](const Printed& b, const Printed& p) { EXPECT_GT(rules(p.objects), rules(b.objects)); }},
        {"CropMarks",
         {"c_cropmarks=True"},
         [](const Printed& b, const Printed& p) {
             EXPECT_NE(b.info.find("419.53 x 595.28 pts"), std::string::npos) << b.info;
             EXPECT_EQ(p.info.find("419.53 x 595.28 pts"), std::string::npos) << p.info;
             EXPECT_NE(p.objects.find("/BleedBox"), std::string::npos);
         }},
        {"RightToLeft",
         {"fcb_textDirection=rtl"},
         [](const Printed& b, const Printed& p) { EXPECT_NE(b.objects, p.objects); }},
        {"ThumbTabs",
         {"c_thumbtabs=True", "s_thumbtabs=6"},
         [](const Printed& b, const Printed& p) {
             // A tab with the book's short name at the page edge.
             EXPECT_GT(rules(p.objects), rules(b.objects));
             EXPECT_GT(count(p.text, "JON"), count(b.text, "JON"));
         }},
        {"GridLines",
         {"c_gridLines=True"},
         [](const Printed& b, const Printed& p) { EXPECT_GT(rules(p.objects), rules(b.objects) + 30); }},
        {"CmykOutput",
         {"fcb_outputFormat=CMYK"},
         [](const Printed& b, const Printed& p) {
             EXPECT_EQ(countRe(b.info, R"(PDF version:\s+1\.6)"), 1) << b.info;
             EXPECT_EQ(countRe(p.info, R"(PDF version:\s+1\.4)"), 1) << p.info;
             EXPECT_NE(p.objects.find("/N 4"), std::string::npos);
             EXPECT_EQ(p.objects.find("/Outlines"), std::string::npos); // \Actionsfalse: no bookmarks
             EXPECT_NE(b.objects.find("/Outlines"), std::string::npos);
         }},
    };
}

INSTANTIATE_TEST_SUITE_P(Jonah, PageSetting, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The sample as printed: an output profile that is embedded, a trim box on
// every page, and a file qpdf finds sound.
TEST(PageOutput, SampleCarriesItsOutputProfileAndPageBoxes)
{
    const Printed& base = baseline();
    ASSERT_TRUE(base.ok()) << base.output;
    EXPECT_NE(base.objects.find("/DestOutputProfile"), std::string::npos);
    EXPECT_NE(base.objects.find("/S /GTS_PDFX"), std::string::npos);
    EXPECT_EQ(count(base.objects, "/TrimBox"), count(base.objects, "/Type /Page\n"));
    EXPECT_NE(base.objects.find("/N 3"), std::string::npos);
    EXPECT_EQ(countRe(base.info, R"(PDF version:\s+1\.6)"), 1) << base.info;
}

} // namespace
