// A sample book printed with the text features on: glossary words with
// their marks and footnotes, chapter labels, the colophon, page borders,
// end-of-book and verse decorations, thumb tabs and grid lines, through the
// program itself (quireset -P). QS_KEEP_PRINT=<file> keeps the PDF to look
// at.
#include "../core/tempdir.h"
#include "services/book/books.h"
#include "services/files/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qs::testing::readAll;
using qs::testing::TempDir;

namespace {

void replaceFirst(std::string& s, const std::string& what, const std::string& with)
{
    const auto p = s.find(what);
    ASSERT_NE(p, std::string::npos) << what;
    s.replace(p, what.size(), with);
}

const char* const kGlossary = "\\id GLO Glossary of the sample\n\\h Glossary\n\\toc1 Glossary\n\\mt1 Glossary\n"
                              "\\p \\k Nineveh\\k* The great city of Assyria on the Tigris.\n"
                              "\\p \\k Tarshish\\k* A far port in the west, reached by sea.\n"
                              "\\p \\k Joppa\\k* A port on the coast of Israel.\n";

TEST(TextFeatures, SampleBookShowsGlossaryColophonAndLabels)
{
    TempDir tmp;
    const fs::path tree = tmp.path / "tree", prj = tree / "BSB";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", prj, fs::copy_options::recursive);
    fs::create_directories(tmp.path / "home");
    // Glossary words marked in Jonah; a glossary book.
    std::string jon = readAll(prj / "32JONBSB.SFM");
    replaceFirst(jon, "the great city of Nineveh", "the great city of \\w Nineveh\\w*");
    replaceFirst(jon, "to flee to Tarshish", "to flee to \\w Tarshish\\w*");
    jon += "\\p \\zcolophon\n";
    std::ofstream(prj / "32JONBSB.SFM", std::ios::binary) << jon;
    std::ofstream(prj / "A9GLOBSB.SFM", std::ios::binary) << kGlossary;
    std::string settings = readAll(prj / "Settings.xml");
    const auto b0 = settings.find("<BooksPresent>") + 14;
    settings[b0 + qs::booknum("A9") - 1] = '1';
    std::ofstream(prj / "Settings.xml", std::ios::binary) << settings;

    std::vector<std::string> cmd{
        std::string(QS_BINDIR) + "/src/app/quireset", "-p", tree.string(), "-P", "-R", "2", "-b", "JON GLO"};
    for (const char* d :
         {"c_glossaryFootnotes=True", "c_filterGlossary=True", "fcb_glossaryMarkupStyle=ga", "c_useChapterLabel=True",
          "t_clHeading=Chapter", "c_colophon=True", "txbf_colophon=Printed with the sample \\zcopyright",
          "c_useOrnaments=True", "c_inclPageBorder=True", "r_border=pdf", "c_borderPageWide=True",
          "c_inclEndOfBook=True", "c_inclVerseDecorator=True", "r_decorator=file", "c_thumbtabs=True",
          "c_gridLines=True", "c_preventwidows=True"}) {
        cmd.push_back("-D");
        cmd.push_back(d);
    }
    cmd.push_back("BSB");
    qs::RunOptions o;
    o.cwd = tmp.path;
    o.env["HOME"] = (tmp.path / "home").string();
    o.errors = qs::RunOptions::Errors::Merge;
    const auto r = qs::call(cmd, o);
    const fs::path pdf = prj / "local/quireset/BSB_Default_JON-GLO_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << r.output;
    const std::string text = qs::call({"pdftotext", "-raw", pdf.string(), "-"}).output;
    // Glossary words between their marks, each with its footnote.
    EXPECT_NE(text.find("eveh\u2020"), std::string::npos) << text; // "Nineveh", which may be hyphenated
    EXPECT_NE(text.find("Tarshish\u2020"), std::string::npos) << text;
    EXPECT_NE(text.find("Nineveh: The great city of Assyria"), std::string::npos) << text;
    EXPECT_NE(text.find("Tarshish: A far port"), std::string::npos) << text;
    // The filter keeps only the entries Jonah marks.
    EXPECT_EQ(text.find("coast of Israel"), std::string::npos) << text;
    // Chapter labels and the colophon.
    EXPECT_NE(text.find("Chapter 2"), std::string::npos) << text;
    EXPECT_NE(text.find("Printed with the sample"), std::string::npos) << text;
    const std::string log = readAll(prj / "local/quireset/Default/BSB_Default_JON-GLO_quir.log");
    EXPECT_EQ(log.find("unknown style type"), std::string::npos) << log;
    // The decorations are drawn from their PDFs.
    const std::string objects = qs::call({"qpdf", "--qdf", "--object-streams=disable", pdf.string(), "-"}).output;
    EXPECT_GE(std::count(objects.begin(), objects.end(), '\n'), 100u);
    EXPECT_NE(objects.find("/Subtype /Form"), std::string::npos);
    if (const char* keep = std::getenv("QS_KEEP_PRINT"))
        fs::copy_file(pdf, keep, fs::copy_options::overwrite_existing);
}

} // namespace
