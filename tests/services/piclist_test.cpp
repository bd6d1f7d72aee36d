/*
 * Follows picture lists from reading to writing. Pictures come from list lines or from \fig
 * markers in book text, are held in a Piclist as maps of fields, get positions, are looked up and
 * go out again as lines. Many tests are tables of an input with the fields or the line it must
 * give. Faults in the input go to the list's log callback, which the tests collect and compare by
 * place and wording. The round trip ties both halves together: lines written by out must give the
 * same lines again after read_piclist.
 */
#include "services/pictures/piclist.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "inkstave/text.h"
#include "picfixture.h"
#include "services/pictures/picview.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace qs;
using qs::testing::PicView;

namespace {

// The callback is set before reading so that it hears of every line. It stays in the returned list
// and keeps the pointer, so the vector passed as notes must outlive any later use of the list that
// may log. The name "test.piclist" is the one the messages and place fields start with.
Piclist listFrom(const std::string& text, bool diglot = false, std::vector<std::string>* notes = nullptr)
{
    Piclist pl(nullptr, diglot);
    pl.log = [notes](PicLogLevel, const std::string& m) {
        if (notes)
            notes->push_back(m);
    };
    std::istringstream in(text);
    pl.read_piclist(in, "test.piclist");
    return pl;
}

} // namespace

TEST(PicKey, NewBase)
{
    // A series code wins over the rest of the name, so "river_" disappears from river_CN01234.png.
    // Without a code the folder and the extension go, the rest is put in lower case, and blanks
    // and punctuation each become an underscore.
    const std::pair<const char*, const char*> cases[] = {
        {"pics/ab01234b.jpg", "ab01234"},           // series code, trailing letter and extension
        {"C:\\x\\AB01234C.TIF", "ab01234"},         // either separator, any case
        {"river_CN01234.png", "cn01234"},           // underscore before the code
        {"My Pic (2).JPG", "my_pic__2_"},           // replaced punctuation
        {"a&b+c,d;e:f-g.h.png", "a_b_c_d_e_f_g_h"}, // only the last point is the extension
        {"ab012345.jpg", "ab012345"},               // six digits are no series number
        {"zz01234.jpg", "zz01234"},                 // not a series code
        {"ÉTÉ Ölbaum.jpg", "été_ölbaum"},           // lower case beyond ASCII
        {"noext", "noext"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(newBase(in), want) << in;
    // A code added to or taken from the table has to be counted here as well.
    EXPECT_EQ(seriesCodes().size(), 15u);
    // The code is found inside a longer name too; what follows its five digits is dropped.
    EXPECT_EQ(findSeriesCode("x_Hk01234b_v2.jpg"), "hk01234");
    EXPECT_EQ(findSeriesCode("plain.jpg"), std::nullopt);
}

TEST(PicRecord, KeysAreUniqueAndCopiesGetNewOnes)
{
    Picture a{{"anchor", "GEN 1.1"}, {"src", "a.jpg"}};
    Picture b = a.copy();
    // The key tells two records apart even when every field is equal, so a copy must not share it.
    EXPECT_NE(a.key(), b.key());
    EXPECT_EQ(a.fields(), b.fields());
    EXPECT_EQ(a.key()[0], 'p');
    EXPECT_GE(a.key().size(), 4u);
    // The result says whether the other record is the same picture: equal place and equal src. A
    // different src is enough for false, although the place still matches.
    EXPECT_TRUE(a.sync(b));
    b.set("src", "b.jpg");
    EXPECT_FALSE(a.sync(b));
    // srcref, when present, identifies the picture instead of the anchor.
    Picture c{{"anchor", "GEN 2.2"}, {"srcref", "GEN 1.1"}, {"src", "a.jpg"}, {"caption", "Other"}};
    // Here the anchor GEN 2.2 differs, but the srcref GEN 1.1 matches. With the suffix R the other
    // record's caption goes to captionR, as for the second text of a diglot.
    EXPECT_TRUE(a.sync(c, std::string("R")));
    EXPECT_EQ(a.str("captionR"), "Other");
}

TEST(PicListRead, LineForms)
{
    const std::pair<const char*, Picture::Fields> cases[] = {
        // Seven parts: the legacy form; its caption part wins.
        {"GEN 1.1 ignored|a.jpg|col|tl|(c) x|Legacy cap|1:1",
         {{"anchor", "GEN 1.1"},
          {"caption", "Legacy cap"},
          {"src", "a.jpg"},
          {"size", "col"},
          {"pgpos", "tl"},
          {"copy", "(c) x"},
          {"ref", "1:1"},
          {"media", "p"}}},
        // Six parts: attributes from the last part; empty values are skipped.
        {"GEN 1.2 Cap|a|b|c|d|src=\"b.jpg\" size = \"span\" empty=\"\"",
         {{"anchor", "GEN 1.2"}, {"caption", "Cap"}, {"src", "b.jpg"}, {"size", "span"}}},
        // A legacy position of media letters is media.
        {"GEN 1.3 |x.jpg|col|pa||C|",
         {{"anchor", "GEN 1.3"}, {"caption", "C"}, {"src", "x.jpg"}, {"size", "col"}, {"media", "pa"}}},
        // Anything else that is no position code is a location.
        {"GEN 1.4 |x.jpg|col|1-2||C|",
         {{"anchor", "GEN 1.4"}, {"caption", "C"}, {"src", "x.jpg"}, {"size", "col"}, {"loc", "1-2"}}},
        // A scaled size splits; without a decimal point it stays.
        {"GEN 1.5 |x.jpg|col*1.5|t||C|",
         {{"anchor", "GEN 1.5"},
          {"caption", "C"},
          {"src", "x.jpg"},
          {"size", "col"},
          {"scale", "1.5"},
          {"pgpos", "t"},
          {"media", "p"}}},
        {"GEN 1.6 |x.jpg|col*2|t||C|",
         {{"anchor", "GEN 1.6"},
          {"caption", "C"},
          {"src", "x.jpg"},
          {"size", "col*2"},
          {"pgpos", "t"},
          {"media", "p"}}},
        // Outside a diglot's list the text letter is cut off.
        {"  GENR 1.7   Two words|src=\"y.jpg\"  ", {{"anchor", "GEN 1.7"}, {"caption", "Two words"}, {"src", "y.jpg"}}},
        // A verse written with a colon is the verse anchors are written with.
        {"JON 1:17 Fish|src=\"f.jpg\"", {{"anchor", "JON 1.17"}, {"caption", "Fish"}, {"src", "f.jpg"}}},
        {"JON 2:3-4a Sea|src=\"f.jpg\"", {{"anchor", "JON 2.3-4a"}, {"caption", "Sea"}, {"src", "f.jpg"}}},
        // and so is one with leading zeros.
        {"JON 01.017 Fish|src=\"f.jpg\"", {{"anchor", "JON 1.17"}, {"caption", "Fish"}, {"src", "f.jpg"}}},
        {"JON 002:03-04a Sea|src=\"f.jpg\"", {{"anchor", "JON 2.3-4a"}, {"caption", "Sea"}, {"src", "f.jpg"}}},
        {"GLO k:Nineveh City|src=\"f.jpg\"", {{"anchor", "GLO k:Nineveh"}, {"caption", "City"}, {"src", "f.jpg"}}},
        // A book code in any letter case, blanks between the pieces.
        {"jon 1.6 Plant|src=\"f.jpg\"", {{"anchor", "JON 1.6"}, {"caption", "Plant"}, {"src", "f.jpg"}}},
        {"\tJon  \t 1:6   Plant|src=\"f.jpg\"", {{"anchor", "JON 1.6"}, {"caption", "Plant"}, {"src", "f.jpg"}}},
        {"1sa 2.3 Song|src=\"f.jpg\"", {{"anchor", "1SA 2.3"}, {"caption", "Song"}, {"src", "f.jpg"}}},
    };
    for (const auto& [line, want] : cases) {
        auto pl = listFrom(line);
        // ASSERT, not EXPECT, since the next line reads the first picture and must not run on an
        // empty list.
        ASSERT_EQ(pl.size(), 1u) << line;
        auto got = pl.get_pics()[0]->fields();
        // (where it was read: the list and the line)
        EXPECT_EQ(got[qs::kPlaceField], "test.piclist:1") << line;
        // Dropped from the local copy so that the table can list just the fields that stand in the
        // line.
        got.erase(qs::kPlaceField);
        EXPECT_EQ(got, want) << line;
    }
    // In a diglot's list the letter after the book code says which text the picture belongs to, so
    // it must survive.
    auto dig = listFrom("GENR 1.7 C|src=\"y.jpg\"", true);
    EXPECT_EQ(dig.get_pics()[0]->str("anchor"), "GENR 1.7");
}

TEST(PicListRead, SkipsCommentsDuplicatesAndReportsLinesWithoutPlace)
{
    std::vector<std::string> notes;
    auto pl = listFrom("% comment\r\n\r\nGEN 1.1 First|src=\"a.jpg\"\r\nGEN|src=\"z.jpg\"\n"
                       "gen 01:001 Second|src=\"a.jpg\"\nGEN 1.1 Other|src=\"b.jpg\"\nGEN 1.1 No src|\n"
                       "GEN 1.2 No bar src=\"c.jpg\" pgpos=\"t\"\n",
                       false, &notes);
    ASSERT_EQ(pl.size(), 3u);
    EXPECT_EQ(pl.get_pics()[0]->str("caption"), "First");
    EXPECT_EQ(pl.get_pics()[1]->str("src"), "b.jpg");
    // A line without a place, a second line of the same picture at the same
    // place (however its verse is written), and one whose attributes stand
    // after no "|" are left out and named with their lines.
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].rfind("test.piclist:4: ", 0), 0u) << notes[0];
    EXPECT_EQ(notes[1], "test.piclist:5: GEN 1.1 (a.jpg): line 3 lists the same picture at the same place; this line "
                        "is left out");
    EXPECT_EQ(notes[2],
              "test.piclist:8: GEN 1.2: the line has no \"|\" before the picture's attributes; the picture is "
              "left out");
    // The list keeps the same messages itself, so a caller can ask afterwards which lines were
    // dropped.
    EXPECT_EQ(pl.leftOutLines, notes);
    // Lines ended by a carriage return alone are lines as well.
    notes.clear();
    auto cr = listFrom("GEN 1.1 A|src=\"a.jpg\"\rGEN 1.2 B|src=\"b.jpg\"\rGEN|src=\"z.jpg\"\r", false, &notes);
    ASSERT_EQ(cr.size(), 2u);
    EXPECT_EQ(cr.get_pics()[1]->str("caption"), "B");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("test.piclist:3: ", 0), 0u) << notes[0];

    // A caption or value longer than TeX reads on a line leaves its picture
    // out, named with its line and length.
    notes.clear();
    // The limit is inclusive: 100,001 letters lose the picture, exactly 100,000 pass. The message
    // writes the numbers with separators.
    auto longCap = listFrom("GEN 1.1 " + std::string(100001, 'y') + "|src=\"a.jpg\"\nGEN 1.2 " +
                                std::string(100000, 'y') + "|src=\"b.jpg\"\n",
                            false, &notes);
    ASSERT_EQ(longCap.size(), 1u);
    EXPECT_EQ(longCap.get_pics()[0]->str("src"), "b.jpg");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "test.piclist:1: GEN 1.1: caption is 100,001 letters long, more than TeX takes of one (at "
                        "most 100,000); the picture is left out");

    Piclist none;
    // A list file that does not exist gives an empty list and no exception.
    none.read_piclist(fs::path("/nonexistent/x.piclist"));
    EXPECT_TRUE(none.empty());
}

// Control characters in a row's caption or attributes are left out and
// named with the line; tabs stay.
TEST(PicListRead, ControlCharactersAreLeftOutWithTheirLine)
{
    std::vector<std::string> notes;
    // U+0085 is written as the two bytes C2 85, and both must go together. In the second row the
    // caption comes from the sixth part, so the tab in "Two parts" does not show; the last line of
    // the test checks a tab that stays.
    auto pl = listFrom("GEN 1.1 Ca\x01p\x7Ftion|src=\"a.jpg\" ref=\"1\x1b:1\"\n"
                       "GEN 1.2 Two\tparts|b.jpg|col|t||Capt\xC2\x85ion|1:2\x08\n",
                       false, &notes);
    ASSERT_EQ(pl.size(), 2u);
    EXPECT_EQ(pl.get_pics()[0]->str("caption"), "Caption");
    EXPECT_EQ(pl.get_pics()[0]->str("ref"), "1:1");
    EXPECT_EQ(pl.get_pics()[1]->str("caption"), "Caption");
    EXPECT_EQ(pl.get_pics()[1]->str("ref"), "1:2");
    // One message per field, with all its characters gathered: the first caption names U+0001 and
    // U+007F together.
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "test.piclist:1: GEN 1.1: caption: U+0001, U+007F (control characters) cannot be printed; "
                         "they are left out",
                         "test.piclist:1: GEN 1.1: ref: U+001B (control characters) cannot be printed; they are left "
                         "out",
                         "test.piclist:2: GEN 1.2: caption: U+0085 (control characters) cannot be printed; they are "
                         "left out",
                         "test.piclist:2: GEN 1.2: ref: U+0008 (control characters) cannot be printed; they are left "
                         "out"}));
    // These pictures stay in the list, so their messages do not count as lines left out.
    EXPECT_TRUE(pl.leftOutLines.empty());
    auto tab = listFrom("GEN 1.3 A\tB|src=\"c.jpg\"\n");
    EXPECT_EQ(tab.get_pics()[0]->str("caption"), "A\tB");
}

// A value that does not fit its field is left out where it is read (a list
// line, a book's \fig, the job's text after its rules), with the file, line,
// anchor, key and value, and the rest of the picture stays.
TEST(PicListRead, ValuesThatDoNotFitAreLeftOutWithTheirPlace)
{
    std::vector<std::string> notes;
    // In the first row two values are refused and the valid pgpos beside them is kept. In the
    // second the free wording of x-xetex passes, while x-creditrot allows three values only.
    auto pl = listFrom("GEN 1.1 A|src=\"a.jpg\" size=\"huge\" scale=\"-3\" pgpos=\"tl\"\n"
                       "GEN 1.2 B|src=\"b.jpg\" scale=\"0.5\" x-xetex=\"page 2 rotated 90\" x-creditrot=\"45\"\n",
                       false, &notes);
    ASSERT_EQ(pl.size(), 2u);
    // The whole map is compared, which shows that a refused value leaves no empty field behind.
    // The place field is written out here, with the blank that its name starts with.
    EXPECT_EQ(
        pl.get_pics()[0]->fields(),
        (Picture::Fields{
            {" place", "test.piclist:1"}, {"anchor", "GEN 1.1"}, {"caption", "A"}, {"src", "a.jpg"}, {"pgpos", "tl"}}));
    EXPECT_EQ(pl.get_pics()[1]->str("x-xetex"), "page 2 rotated 90");
    EXPECT_FALSE(pl.get_pics()[1]->has("x-creditrot"));
    // The messages follow the checker's order of fields, scale before size, and not the order in
    // the line.
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "test.piclist:1: GEN 1.1: scale '-3' is not a number from 0.01 to 10; the picture keeps its "
                         "default",
                         "test.piclist:1: GEN 1.1: size 'huge' is not one of col, span, page and full (the older "
                         "forms with \"*\" and a scale, such as col*2, too); the picture keeps its default",
                         "test.piclist:2: GEN 1.2: x-creditrot '45' is not one of 0, 90, -90; the picture keeps its "
                         "default"}));

    PicView view;
    Piclist harvested(&view);
    notes.clear();
    harvested.log = [&](PicLogLevel, const std::string& m) { notes.push_back(m); };
    harvested.harvestText("GEN", "\\id GEN\n\\c 1\n\\p\n\\v 1 Text \\fig A|src=\"a.jpg\" scale=\"abc\"\\fig*\n");
    ASSERT_EQ(harvested.size(), 1u);
    EXPECT_FALSE(harvested.get_pics()[0]->has("scale"));
    ASSERT_EQ(notes.size(), 1u);
    // Text harvested directly has no file name or line, so the message names the marker and the
    // book instead.
    EXPECT_EQ(notes[0], "\\fig of GEN: GEN 1.1: scale 'abc' is not a number from 0.01 to 10; the picture keeps its "
                        "default");

    std::vector<std::string> told;
    // This check works on the text of a list, not on records. It cuts out the refused attributes
    // and returns the rest as it was: the comment, the blank before the bar and the mirror value
    // remain.
    const std::string checked = checkPiclistValues(
        "% list\nGEN 1.1 A|src=\"a.jpg\" scale=\"0\" mirror=\"odd\"\nGEN 1.2 B |src=\"b.jpg\" pgpos=\"q\"\n",
        "job.piclist", [&](const std::string& m) { told.push_back(m); });
    EXPECT_EQ(checked, "% list\nGEN 1.1 A|src=\"a.jpg\" mirror=\"odd\"\nGEN 1.2 B |src=\"b.jpg\"\n");
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].rfind("job.piclist:2: GEN 1.1: scale '0' is not a number", 0), 0u) << told[0];
    EXPECT_EQ(told[1].rfind("job.piclist:3: GEN 1.2: pgpos 'q' is not a position code", 0), 0u) << told[1];
}

TEST(PicListRead, RmdupsKeepsFirstOfEachSourcePerAnchor)
{
    Piclist pl;
    pl.add_picture(Picture{{"anchor", "GEN 1.1"}, {"src", "a.jpg"}, {"caption", "1"}}, std::nullopt, true);
    pl.add_picture(Picture{{"anchor", "GEN 1.1"}, {"src", "a.jpg"}, {"caption", "2"}}, std::nullopt, true);
    pl.add_picture(Picture{{"anchor", "GEN 1.1"}, {"caption", "no src"}}, std::nullopt, true);
    pl.add_picture(Picture{{"anchor", "GEN 1.1"}, {"caption", "no src either"}}, std::nullopt, true);
    pl.add_picture(Picture{{"anchor", "GEN 1.2"}, {"src", "a.jpg"}}, std::nullopt, true);
    // The second a.jpg at GEN 1.1 goes. Pictures without a src are never duplicates of one
    // another, and the same file at GEN 1.2 is a different use; it has no caption, hence the empty
    // last entry.
    pl.rmdups();
    std::vector<std::string> caps;
    for (auto* p : pl.get_pics())
        caps.push_back(p->str("caption"));
    EXPECT_EQ(caps, (std::vector<std::string>{"1", "no src", "no src either", ""}));
}

namespace {
// Covers the three answers a source can give: a credit with a box, one without, and none. It is
// asked by the reduced name, so credited.jpg arrives as "credited".
struct FixedCredit : CreditSource {
    Credit getCreditInfo(const std::string& key) const override
    {
        if (key == "credited")
            return {"(c) Me", std::array<std::string, 3>{"tc", "0", "box"}};
        if (key == "nobox")
            return {"(c) You", std::nullopt};
        return {};
    }
};
} // namespace

TEST(PicListWrite, Lines)
{
    PicView view;
    // Files not named here have the default "paw". That is why a picture without media passes a
    // request for p, while one marked "aw" does not.
    view.ownerMedia["own.jpg"] = "p";
    FixedCredit credits;
    // Builds changed options inside the table below; the callback gets a default set and alters
    // what the case needs.
    auto opt = [](const auto& fn) {
        PicOutOptions o;
        fn(o);
        return o;
    };
    // A want of nullopt means that the picture must not be written at all.
    struct Case {
        Picture::Fields fields;
        PicOutOptions opts;
        std::optional<std::string> want;
    };
    // A scale of 1 is the default and is compared as a number, so "1.0" and "1.000" both vanish,
    // as does an empty caption. Words after the place in the anchor are cut. A credit without a
    // box writes none of the credit attributes, and a credit held in the picture's own field is
    // not written either.
    const std::vector<Case> cases = {
        {{{"anchor", "GEN 1.1"}, {"src", "a.jpg"}, {"scale", "1.0"}, {"caption", ""}}, {}, "GEN 1.1 |src=\"a.jpg\""},
        {{{"anchor", "GEN 1.1"}, {"src", "a.jpg"}, {"scale", "1.000"}}, {}, "GEN 1.1 |src=\"a.jpg\""},
        {{{"anchor", "GEN 1.1 extra words"}, {"src", "a.jpg"}, {"scale", "0.8"}, {"caption", "Cap"}},
         {},
         "GEN 1.1 Cap|src=\"a.jpg\" scale=\"0.8\""},
        // Attributes in their fixed order; internal and unknown fields stay out.
        {{{"anchor", "GEN 1.1"},
          {"srcref", "GEN 1.1"},
          {"refR", "1:1"},
          {"captionR", "R"},
          {"alt", "d"},
          {"ref", "1:1"},
          {"src", "a.jpg"},
          {"size", "col"},
          {"pgpos", "tl"},
          {"srcpath", "/x/a.jpg"},
          {"x-credit", "own"},
          {"media", "a"}},
         {},
         "GEN 1.1 |src=\"a.jpg\" size=\"col\" pgpos=\"tl\" ref=\"1:1\" alt=\"d\" media=\"a\" captionR=\"R\" "
         "refR=\"1:1\" srcref=\"GEN 1.1\""},
        // Media equal to the owner's default is not written.
        {{{"anchor", "GEN 1.1"}, {"src", "own.jpg"}, {"media", "p"}}, {}, "GEN 1.1 |src=\"own.jpg\""},
        // Asking for print media: a picture without p is left out, the default counts.
        {{{"anchor", "GEN 1.1"}, {"src", "a.jpg"}, {"media", "aw"}}, opt([](auto& o) { o.media = "p"; }), std::nullopt},
        {{{"anchor", "GEN 1.1"}, {"src", "a.jpg"}}, opt([](auto& o) { o.media = "p"; }), "GEN 1.1 |src=\"a.jpg\""},
        {{{"anchor", "GEN 1.1"}, {"src", "a.jpg"}}, opt([](auto& o) { o.bks = {"EXO"}; }), std::nullopt},
        {{{"anchor", "GEN 1.1"}, {"src", "a.jpg"}, {"disabled", "true"}},
         opt([](auto& o) { o.skipkey = "disabled"; }),
         std::nullopt},
        {{{"anchor", "GEN 1.1"}, {"src", "a.jpg"}, {"destfile", "ab.jpg"}, {"ref", "1:1"}},
         opt([](auto& o) { o.usedest = o.hiderefs = true; }),
         "GEN 1.1 |src=\"ab.jpg\""},
        {{{"anchor", "GEN 1.1"}, {"src", "credited.jpg"}},
         opt([&](auto& o) { o.checks = &credits; }),
         "GEN 1.1 |src=\"credited.jpg\" x-credit=\"(c) Me\" x-creditrot=\"0\" x-creditbox=\"box\" "
         "x-creditpos=\"tc\""},
        {{{"anchor", "GEN 1.1"}, {"src", "nobox.jpg"}},
         opt([&](auto& o) { o.checks = &credits; }),
         "GEN 1.1 |src=\"nobox.jpg\""},
    };
    for (const auto& c : cases) {
        // A new list per case keeps the pictures apart; without a path, out returns the lines and
        // writes no file.
        Piclist pl(&view);
        pl.add_picture(Picture(c.fields));
        auto lines = pl.out(std::nullopt, c.opts);
        if (c.want) {
            ASSERT_EQ(lines.size(), 1u) << *c.want;
            EXPECT_EQ(lines[0], *c.want);
        } else
            EXPECT_TRUE(lines.empty()) << (lines.empty() ? "" : lines[0]);
    }
}

TEST(PicListWrite, SortsByReferenceAndDeletesFileWhenEmpty)
{
    const auto dir = qs::testing::freshTempDir();
    Piclist pl;
    // Added out of order on purpose. GEN 1.10 has to follow GEN 1.2, which holds only if verses
    // compare as numbers; as text, 1.10 would come first.
    for (const char* a : {"EXO 1.1", "GEN 2.1", "GEN 1.10", "FRT p001", "GEN 1.2"})
        pl.add_picture(Picture{{"anchor", a}, {"src", std::string(a).substr(4) + ".jpg"}});
    const fs::path f = dir / "x.piclist";
    auto lines = pl.out(f);
    std::vector<std::string> anchors;
    // These pictures have no caption, so the text before " |" is the bare anchor.
    for (const auto& l : lines)
        anchors.push_back(l.substr(0, l.find(" |")));
    // Places that are words, not chapter and verse, come after every book.
    EXPECT_EQ(anchors, (std::vector<std::string>{"GEN 1.2", "GEN 1.10", "GEN 2.1", "EXO 1.1", "FRT p001"}));
    // The file is the returned lines with a line end after each, the last one included.
    EXPECT_EQ(qs::testing::readFile(f), inkstave::join(lines, "\n") + "\n");

    Piclist empty;
    // Writing an empty list removes the file of an earlier run, so its pictures cannot be read
    // back later.
    EXPECT_TRUE(empty.out(f).empty());
    EXPECT_FALSE(fs::exists(f));
    EXPECT_NO_THROW(empty.out(f)); // nothing to delete
}

TEST(PicListPositions, ByColumnsAndTextLetter)
{
    // Holds every position that is acceptable: several where the choice is random, one where it is
    // fixed.
    struct Case {
        Picture::Fields fields;
        int cols;
        bool random;
        std::string suffix;
        std::set<std::string> allowed;
    };
    // One column has no sides, so tl becomes t and br2 becomes b2, while hc stays. In two columns
    // a position already set is kept even when random is asked. Otherwise the size and the text
    // letter narrow the choice: a col picture of text L gets tl or bl, a span picture t or b.
    const std::vector<Case> cases = {
        {{{"pgpos", "tl"}}, 1, false, "", {"t"}},
        {{{"pgpos", "br2"}}, 1, false, "", {"b2"}},
        {{{"pgpos", "hc"}}, 1, false, "", {"hc"}},
        {{}, 1, false, "", {"t"}},
        {{}, 1, true, "R", {"b", "t"}},
        {{{"pgpos", "tl"}}, 2, true, "", {"tl"}},
        {{{"size", "span"}}, 2, true, "R", {"b", "t"}},
        {{{"size", "page"}}, 2, true, "R", {"tr", "br"}},
        {{{"size", "col"}}, 2, true, "L", {"tl", "bl"}},
        {{}, 2, false, "", {"tl"}},
        {{{"size", "span"}}, 2, false, "R", {"b"}},
    };
    // Eight verses per case give eight different pictures, and so several draws where the position
    // is random.
    for (const auto& c : cases)
        for (int i = 0; i < 8; ++i) {
            Picture::Fields f = c.fields;
            f["anchor"] = "JON 1." + std::to_string(i + 1);
            Picture p(f);
            p.set_position(c.cols, c.random, c.suffix);
            EXPECT_TRUE(c.allowed.count(p.str("pgpos"))) << p.str("pgpos") << " cols " << c.cols;
        }
    // A position at random is the picture's own: the same picture gets the
    // same one every time, and the pictures of a book spread over the list.
    std::set<std::string> seen;
    for (int i = 1; i <= 12; ++i) {
        const Picture::Fields f{{"anchor", "JON 1." + std::to_string(i)}, {"src", "grad.png"}, {"size", "col"}};
        Picture p(f), again(f);
        p.set_position(2, true, "");
        again.set_position(2, true, "");
        EXPECT_EQ(p.str("pgpos"), again.str("pgpos")) << i;
        seen.insert(p.str("pgpos"));
    }
    // At least three different positions among twelve pictures; a choice that ignored the verse
    // would give one.
    EXPECT_GT(seen.size(), 2u);
}

TEST(PicListLookup, FindAnchorAndBooks)
{
    Piclist pl;
    pl.addpic({{"anchor", "GEN 1.1"}, {"src", "a.jpg"}, {"size", "col"}});
    pl.addpic({{"anchor", "EXO 2.2"}, {"src", "a.jpg"}});
    // The letter is put behind the book code, so the anchor is stored as EXOR 3.3, which the
    // search below relies on.
    pl.addpic({{"anchor", "EXO 3.3"}, {"src", "b.jpg"}}, "R");
    EXPECT_EQ(pl.getAnchor("a.jpg"), "GEN 1.1");
    // With a book given, the first match in that book counts, not the first in the list.
    EXPECT_EQ(pl.getAnchor("a.jpg", "EXO"), "EXO 2.2");
    EXPECT_EQ(pl.getAnchor("c.jpg"), std::nullopt);
    EXPECT_EQ(pl.find({{"src", "a.jpg"}}).size(), 2u);
    // A nullopt in the search asks for the field to be absent. Of the two a.jpg pictures the one
    // at EXO 2.2 has no size.
    EXPECT_EQ(pl.find({{"src", "a.jpg"}, {"size", std::nullopt}}).size(), 1u);
    EXPECT_EQ(pl.find({{"anchor", "EXOR 3.3"}}).size(), 1u);
    pl.clear_bks({"EXO"});
    EXPECT_EQ(pl.size(), 1u); // EXOR's first three characters are EXO too
    Piclist c = pl.copy();
    // As with single pictures, copying a list gives new keys and equal fields.
    EXPECT_NE(c.get_pics()[0]->key(), pl.get_pics()[0]->key());
    EXPECT_EQ(c.get_pics()[0]->fields(), pl.get_pics()[0]->fields());
}

TEST(PicListLookup, HandsItselfToTheEditor)
{
    // Records what it is handed, so the test can compare the address of the list and the books.
    struct Editor : PicListEditor {
        const Piclist* got = nullptr;
        std::optional<std::vector<std::string>> bks;
        void load(const Piclist* p, const std::optional<std::vector<std::string>>& b) override
        {
            got = p;
            bks = b;
        }
    } ed;
    Piclist pl;
    pl.updateView(ed, std::vector<std::string>{"GEN"});
    EXPECT_EQ(ed.got, &pl);
    EXPECT_EQ(ed.bks, std::vector<std::string>{"GEN"});
    pl.updateView(ed, std::vector<std::string>{"GEN"}, false);
    // With the last argument false the books are held back, and the editor gets no restriction.
    EXPECT_EQ(ed.bks, std::nullopt);
}

// ------------------------------------------------------------ harvesting

namespace {

// Holds one case per figure: before the first verse, in a verse, the older form with seven parts,
// media letters in the position part, a second figure with no marker between, a chapter without
// verses, and a figure that runs over a line end and has an unknown attribute.
const char* const kGenesis = R"(\id GEN test
\c 1
\p
\fig Before verse|src="intro.jpg" size="col"\fig*
\v 1 In the beginning \fig A|src="a.jpg" size="span" ref="1:1"\fig*
\p \fig Old one|old.png|col|tl|(c) Artist|Old caption|1:1\fig*
\v 2 Text \fig |b.tif|page|pa||Legacy B|1:2\fig* \fig Ignored|src="ignored.jpg"\fig*
\c 2
\p no verses here \fig Lost|src="lost.jpg"\fig*
\c 3
\v 4-5 \fig  Spaced caption |src="c.jpg" media="aw" bad="x=y" scale="1.5"
\fig*
)";

// The words two, three and four number the paragraphs, with the \id line as the first. This is the
// count behind the anchor of the last figure.
const char* const kFront = "\\id FRT \\fig One|src=\"f1.jpg\"\\fig* \\fig Two|src=\"f2.jpg\"\\fig*\n"
                           "\\p two\n\\p three\n\\ip four \\fig Four|src=\"f4.jpg\"\\fig*\n";

// Figures before the first term, in a term's own paragraph, and in paragraphs that follow a term,
// one of them with two figures.
const char* const kGlossary = "\\id GLO \\fig G0|src=\"g0.jpg\"\\fig*\n"
                              "\\p \\k Abba Father\\k* word \\fig G1|src=\"g1.jpg\"\\fig*\n"
                              "\\p \\k Boaz\\k* no figure\n"
                              "\\p continuing \\fig G2|src=\"g2.jpg\"\\fig*\n"
                              "\\p more \\fig G3|src=\"g3.jpg\"\\fig* \\fig G4|src=\"g4.jpg\"\\fig*\n";

std::vector<std::pair<std::string, std::string>> anchorsAndSrcs(const Piclist& pl)
{
    std::vector<std::pair<std::string, std::string>> res;
    for (auto* p : pl.get_pics())
        res.emplace_back(p->str("anchor"), p->str("src"));
    return res;
}

} // namespace

TEST(PicHarvest, ScriptureAnchorsAndBothFigureForms)
{
    PicView view;
    std::vector<std::string> notes;
    Piclist pl(&view);
    pl.log = [&](PicLogLevel, const std::string& m) { notes.push_back(m); };
    pl.harvestText("GEN", kGenesis);
    using P = std::pair<std::string, std::string>;
    // A figure ahead of the first verse gets verse 0, and the verse bridge 4-5 is kept whole. The
    // figure directly behind b.tif and the one in the chapter without verses are not taken.
    EXPECT_EQ(anchorsAndSrcs(pl), (std::vector<P>{{"GEN 1.0", "intro.jpg"},
                                                  {"GEN 1.1", "a.jpg"},
                                                  {"GEN 1.1", "old.png"},
                                                  {"GEN 1.2", "b.tif"},
                                                  {"GEN 3.4-5", "c.jpg"}}));
    const auto pics = pl.get_pics();
    // The figure names no media, so the view's default "paw" is filled in. The place is stored as
    // srcref too, which still identifies the picture if its anchor is changed.
    EXPECT_EQ(pics[1]->fields(), (Picture::Fields{{"anchor", "GEN 1.1"},
                                                  {"srcref", "GEN 1.1"},
                                                  {"caption", "A"},
                                                  {"src", "a.jpg"},
                                                  {"size", "span"},
                                                  {"ref", "1:1"},
                                                  {"media", "paw"}}));
    // In the older form the text before the first bar is the description and becomes alt; the
    // caption comes from the sixth part.
    EXPECT_EQ(pics[2]->fields(), (Picture::Fields{{"anchor", "GEN 1.1"},
                                                  {"srcref", "GEN 1.1"},
                                                  {"alt", "Old one"},
                                                  {"src", "old.png"},
                                                  {"size", "col"},
                                                  {"pgpos", "tl"},
                                                  {"copy", "(c) Artist"},
                                                  {"caption", "Old caption"},
                                                  {"ref", "1:1"},
                                                  {"media", "p"}}));
    // The letters "pa" stood in the position part but are no position, so they become the media
    // and pgpos stays unset.
    EXPECT_EQ(pics[3]->str("media"), "pa");
    EXPECT_FALSE(pics[3]->has("pgpos"));
    EXPECT_EQ(pics[4]->str("caption"), "Spaced caption");
    EXPECT_EQ(pics[4]->str("media"), "aw");
    EXPECT_FALSE(pics[4]->has("bad"));
    // The attribute "bad" is the one thing reported; figures that are not taken leave no message.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("Invalid Picture parameter: ", 0), 0u);
}

TEST(PicHarvest, PeripheralAndGlossaryAnchors)
{
    Piclist pl;
    pl.harvestText("FRT", kFront);
    using P = std::pair<std::string, std::string>;
    // f4.jpg stands in the fourth paragraph counted from p001 as 1, hence p001=4.
    EXPECT_EQ(anchorsAndSrcs(pl),
              (std::vector<P>{{"FRT p001", "f1.jpg"}, {"FRT p002", "f2.jpg"}, {"FRT p001=4", "f4.jpg"}}));

    Piclist glo;
    glo.harvestText("GLO", kGlossary);
    // A term's anchor loses its blanks, so Abba Father gives k.AbbaFather. Later paragraphs count
    // from the term's own as 1: "continuing" is k.Boaz=2, and both figures of "more" share
    // k.Boaz=3.
    EXPECT_EQ(anchorsAndSrcs(glo), (std::vector<P>{{"GLO p002", "g0.jpg"},
                                                   {"GLO k.AbbaFather", "g1.jpg"},
                                                   {"GLO k.Boaz=2", "g2.jpg"},
                                                   {"GLO k.Boaz=3", "g3.jpg"},
                                                   {"GLO k.Boaz=3", "g4.jpg"}}));
    for (auto* p : glo.get_pics()) {
        EXPECT_EQ(p->str("pgpos"), "p");
        EXPECT_EQ(p->str("scale"), "0.7");
    }
}

TEST(PicHarvest, WritesReadsBackAndWritesAgainIdentically)
{
    const auto dir = qs::testing::freshTempDir();
    PicView view;
    Piclist pl(&view);
    pl.log = [](PicLogLevel, const std::string&) {};
    pl.harvestText("GEN", kGenesis);
    pl.harvestText("FRT", kFront);
    pl.harvestText("GLO", kGlossary);
    // Fills in positions for two columns at random; a position that is already set, such as tl on
    // old.png, is kept, as the line checked below shows.
    pl.set_positions(2, true);
    const fs::path f = dir / "t.piclist";
    const auto first = pl.out(f);
    // Five pictures from Genesis, three from the front matter and five from the glossary.
    ASSERT_EQ(first.size(), 13u);
    EXPECT_EQ(first[2], "GEN 1.1 Old caption|src=\"old.png\" size=\"col\" pgpos=\"tl\" ref=\"1:1\" "
                        "copy=\"(c) Artist\" alt=\"Old one\" media=\"p\" srcref=\"GEN 1.1\"");

    // The same view is needed: media equal to its default is not written, so another default would
    // change what the lines mean.
    Piclist back(&view);
    back.read_piclist(f);
    EXPECT_EQ(back.size(), pl.size());
    // Equal lines show that order, defaults and positions all survive: nothing is drawn or sorted
    // anew on reading.
    EXPECT_EQ(back.out(std::nullopt), first);
    const fs::path g = dir / "u.piclist";
    back.out(g);
    EXPECT_EQ(qs::testing::readFile(g), qs::testing::readFile(f));
}

TEST(PicHarvest, ReadBooksReplacesOrKeepsTheUsersRecords)
{
    const auto dir = qs::testing::freshTempDir();
    qs::testing::writeText(dir / "01GEN.SFM", kGenesis);
    // The file for EXO is missing on purpose; its book must not stop the others from being read.
    const std::vector<std::pair<std::string, fs::path>> books = {{"GEN", dir / "01GEN.SFM"},
                                                                 {"EXO", dir / "missing.SFM"}};
    Piclist pl;
    pl.log = [](PicLogLevel, const std::string&) {};
    pl.addpic({{"anchor", "GEN 1.1"}, {"src", "a.jpg"}, {"caption", "Mine"}, {"srcref", "GEN 1.1"}});
    pl.addpic({{"anchor", "EXO 1.1"}, {"src", "e.jpg"}});
    pl.read_books({"GEN", "EXO"}, books, false, 2, /*sync*/ true);
    // The user's two records and four of the five harvested ones. The fifth is a.jpg at GEN 1.1,
    // which matches the record captioned "Mine" and leaves it as it is.
    EXPECT_EQ(pl.size(), 6u);
    EXPECT_EQ(pl.find({{"src", "a.jpg"}})[0]->str("caption"), "Mine");
    EXPECT_EQ(pl.find({{"src", "intro.jpg"}})[0]->str("pgpos"), "tl"); // positioned on adding

    // Without sync the records of the named books are removed first, so the user's caption is lost
    // and the one from the text returns. In one column the position becomes t.
    pl.read_books({"GEN", "EXO"}, books, false, 1, false);
    EXPECT_EQ(pl.size(), 5u); // EXO's record went with the replaced books
    EXPECT_EQ(pl.find({{"src", "a.jpg"}})[0]->str("caption"), "A");
    EXPECT_EQ(pl.find({{"src", "intro.jpg"}})[0]->str("pgpos"), "t");
}

TEST(PicHarvest, LoadFilesReadsTheListOrHarvestsTheBooks)
{
    const auto dir = qs::testing::freshTempDir();
    PicView view;
    view.openProject(dir);
    view.cfg = "Draft";
    qs::testing::writeText(dir / "01GEN.SFM", kGenesis);
    view.books = {{"GEN", dir / "01GEN.SFM"}};

    Piclist pl(&view);
    pl.log = [](PicLogLevel, const std::string&) {};
    // The project id and the configuration name make up the file name, so both must be set in the
    // view first.
    EXPECT_EQ(pl.listPath(), dir / "shared/quireset/Draft/TST-Draft.piclist");
    // False says that no list file was read, not that loading failed: the list is filled from the
    // books and marked as loaded.
    EXPECT_FALSE(pl.load_files()); // no list file: harvested
    EXPECT_TRUE(pl.loaded);
    EXPECT_EQ(pl.size(), 5u);
    // A harvested list is handed to the view to be saved, once.
    EXPECT_EQ(view.saves, 1);
    for (auto* p : pl.get_pics())
        EXPECT_FALSE(p->str("pgpos").empty());
    EXPECT_TRUE(pl.load_files()); // already loaded

    fs::create_directories(pl.listPath()->parent_path());
    pl.out(*pl.listPath());
    Piclist again(&view);
    EXPECT_TRUE(again.load_files());
    EXPECT_EQ(again.out(std::nullopt), pl.out(std::nullopt));

    Piclist dig(&view, true);
    // A diglot list has its own file beside the plain one, so neither overwrites the other.
    EXPECT_EQ(dig.listPath(), dir / "shared/quireset/Draft/TST-Draft-diglot.piclist");

    // A configuration name that leads out of the folder gives no path, and loading then reports
    // false.
    view.cfg = "../escape";
    Piclist bad(&view);
    EXPECT_EQ(bad.listPath(), std::nullopt);
    EXPECT_FALSE(bad.load_files());
}
