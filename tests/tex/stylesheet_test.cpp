// The base style sheets are data read by the program and by TeX: every record
// must carry the keys the readers rely on, with values they understand.
#include "inkstave/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

using Record = std::map<std::string, std::string>; // lower-case key -> value

// Records by marker, read the way the style-sheet readers do: "\Key value"
// lines, a "\Marker" line opening a record.
std::map<std::string, Record> readSheet(const std::filesystem::path& p)
{
    std::ifstream in(p);
    EXPECT_TRUE(in) << p;
    std::map<std::string, Record> out;
    std::string line, cur;
    while (std::getline(in, line)) {
        if (line.size() < 2 || line[0] != '\\')
            continue;
        const auto sp = line.find(' ');
        std::string key = line.substr(1, sp == std::string::npos ? std::string::npos : sp - 1);
        for (auto& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string value =
            sp == std::string::npos ? std::string() : std::string(inkstave::trim(line.substr(sp + 1)));
        if (key == "marker") {
            cur = value;
            EXPECT_EQ(out.count(cur), 0u) << "marker twice: " << cur;
        }
        out[cur][key] = value;
    }
    return out;
}

const std::filesystem::path kDir = std::filesystem::path(QS_DATADIR) / "qsx2pdf";

TEST(StyleSheets, BaseSheetRecordsAreComplete)
{
    const auto sheet = readSheet(kDir / "usfm_sb.sty");
    EXPECT_EQ(sheet.size(), 258u);
    const std::set<std::string> styleTypes = {"Paragraph", "Character", "Note", "Milestone", "Standalone"};
    for (const auto& [mkr, rec] : sheet) {
        SCOPED_TRACE(mkr);
        ASSERT_TRUE(rec.count("name") && rec.count("texttype") && rec.count("styletype") &&
                    rec.count("textproperties"));
        EXPECT_EQ(rec.at("name").rfind(mkr + " - ", 0), 0u);
        EXPECT_TRUE(styleTypes.count(rec.at("styletype")));
        const std::string& st = rec.at("styletype");
        if (st == "Character" || st == "Note") {
            // notes and character styles close with their own end marker,
            // apart from the note characters and table cells, which run to the next
            const bool runs =
                rec.count("occursunder") && (rec.at("occursunder") == "f fe ef efe" ||
                                             rec.at("occursunder") == "x ex" || rec.at("occursunder") == "tr");
            if (!runs && mkr != "v") { // a verse number has no end marker
                EXPECT_EQ(rec.count("endmarker") ? rec.at("endmarker") : "", mkr + "*");
            }
        }
        for (const char* num :
             {"fontsize", "spacebefore", "spaceafter", "leftmargin", "rightmargin", "firstlineindent"}) {
            if (rec.count(num)) {
                size_t used = 0;
                EXPECT_NO_THROW(std::stod(rec.at(num), &used)) << num;
                EXPECT_EQ(used, rec.at(num).size()) << num;
            }
        }
        if (rec.count("justification")) {
            EXPECT_TRUE(std::set<std::string>({"Left", "Center", "Right", "Both"}).count(rec.at("justification")));
        }
    }
    // Classes the grammar derives from the sheet: titles and introductions
    // sit under \id, body paragraphs under \c, note characters under every
    // note of their kind.
    for (const char* m : {"mt1", "mt2", "imt1", "ip", "is1", "io1"})
        EXPECT_EQ(sheet.at(m).at("occursunder"), "id") << m;
    for (const char* m : {"p", "q1", "s1", "r", "d", "li1", "b", "ms1"})
        EXPECT_EQ(sheet.at(m).at("occursunder"), "c") << m;
    EXPECT_EQ(sheet.at("mt1").at("texttype"), "Other");
    EXPECT_EQ(sheet.at("s1").at("texttype"), "Section");
    EXPECT_EQ(sheet.at("ft").at("occursunder"), "f fe ef efe");
    EXPECT_EQ(sheet.at("xt").at("occursunder"), "x ex");
    for (const char* m : {"f", "x", "v", "wj", "add", "nd"}) {
        const std::string under = " " + sheet.at(m).at("occursunder") + " ";
        EXPECT_NE(under.find(" p "), std::string::npos) << m;
    }
    EXPECT_EQ(sheet.at("f").at("texttype"), "NoteText");
    EXPECT_EQ(sheet.at("qt-s").at("endmarker"), "qt-e");
    EXPECT_EQ(sheet.at("w").at("attributes"), "?lemma strong srcloc link-href");
}

TEST(StyleSheets, MacroSheetAddsLayoutCommandsAndSyncPoints)
{
    const auto sheet = readSheet(kDir / "qsx2pdf.sty");
    for (const char* m :
         {"doublecolumns", "singlecolumn", "onebody", "twobody", "threebody", "NoXrefNotes", "zBottomRag"})
        EXPECT_EQ(sheet.at(m).at("styletype"), "Standalone") << m;
    EXPECT_NE(sheet.at("zsync").at("textproperties").find("diglotsync"), std::string::npos);
    EXPECT_NE(sheet.at("cat").at("textproperties").find("nonpublishable"), std::string::npos);
    // overrides of base markers change single keys only
    EXPECT_EQ(sheet.at("v").count("styletype"), 0u);
    EXPECT_EQ(sheet.at("v").count("superscript"), 1u);
}

} // namespace
