/*
 * Checks what a project folder turns into once a VersantoSettings object is built on it: its
 * settings, the books it holds and their file names, the language data and the environment for
 * reading and writing references. A test first fills a temporary folder, by copying a prepared
 * project or by writing small files, and then constructs the object, whose results it reads back.
 * The folder has to be complete before construction, so tests that change files afterwards build a
 * new object to see the effect. The cases go from complete projects through missing, unsafe and
 * malformed settings to folders with no settings at all.
 */
#include "core/projectsettings.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <set>

using namespace qs;
using qs::testing::readAll;
using qs::testing::settingsXml;
using qs::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Both trees are copied into a temporary folder before use, so a test may save into its project or
// delete files there without changing the originals.
const fs::path kSample = fs::path(QS_DATADIR) / "sample/BSB";
const fs::path kFixtures = fs::path(QS_TESTDATA) / "prjtree";

// Lets the tables below write nullptr for a value that is not set, as distinct from "", which is
// set but empty. The check is needed because a std::string must not be made from a null pointer.
std::optional<std::string> opt(const char* s)
{
    return s ? std::optional<std::string>(s) : std::nullopt;
}

TEST(VersantoSettings, SampleProject)
{
    TempDir tmp;
    VersantoSettings vs(tmp.copyIn(kSample, "BSB"));
    EXPECT_EQ(vs.get("FullName"), "Berean Standard Bible (sample)");
    EXPECT_EQ(vs.get("Guid"), "5D1E0C4B2A7F4E39B8C6A1D0F2E3B4C5");
    // The Guid came with the project, so none had to be made and there is nothing to save.
    // SettingsWithoutGuidOrPattern has the opposite case.
    EXPECT_FALSE(vs.saveme);
    EXPECT_EQ(vs.get("Encoding"), "65001");
    EXPECT_FALSE(vs.get("FileNamePrePart"));
    EXPECT_EQ(vs.get("FileNamePrePart", "none"), "none");
    EXPECT_THROW(vs["NoSuchKey"], std::out_of_range);
    // A key can be held with an absent value. The subscript then returns that value, while get()
    // gives nullopt or the caller's default; the subscript throws for a key that is not held.
    EXPECT_TRUE(vs["FileNamePrePart"].absent());

    // Books present through the pattern: Ruth, Jonah, Mark, Philemon, Jude.
    std::string bp = vs.get("BooksPresent", "");
    // One flag for a book number, at the number less one: Ruth is 08 in file names and stands at
    // index 7, Mark is 42 and stands at index 41.
    ASSERT_EQ(bp.size(), 125u);
    std::set<std::size_t> ones;
    for (std::size_t i = 0; i < bp.size(); ++i)
        if (bp[i] == '1')
            ones.insert(i);
    EXPECT_EQ(ones, (std::set<std::size_t>{7, 31, 41, 57, 65}));
    EXPECT_EQ(vs.bookmap.size(), 5u);
    EXPECT_EQ(vs.getBookFilename("MRK"), "42MRKBSB.SFM");
    // Genesis is not in the folder, so a returned name is no proof that the file exists; it is
    // composed from the naming pattern. INT has the letter code A7, and the unknown XYZ gets a
    // bare 0 in place of a number.
    EXPECT_EQ(vs.getBookFilename("GEN"), "01GENBSB.SFM");
    EXPECT_EQ(vs.getBookFilename("INT"), "A7INTBSB.SFM");
    EXPECT_EQ(vs.getBookFilename("XYZ"), "0XYZBSB.SFM");
    // Passing the last result back in walks the present books in order: RUT, then JON, until
    // nullopt after JUD, the last one. An unknown code starts again from the first book.
    EXPECT_EQ(vs.getABook(), "RUT");
    EXPECT_EQ(vs.getABook("RUT"), "JON");
    EXPECT_EQ(vs.getABook("NOPE"), "RUT");
    EXPECT_EQ(vs.getABook("JUD"), std::nullopt);

    // Book names in three lengths.
    EXPECT_TRUE(vs.hasLocalBookNames);
    // Index 0 is the long name and the default, 1 the short name and 2 the abbreviation. A book
    // without a local name, as Genesis here, gives its code.
    EXPECT_EQ(vs.getLocalBook("MRK"), "The Gospel According to Mark");
    EXPECT_EQ(vs.getLocalBook("MRK", 1), "Mark");
    EXPECT_EQ(vs.getLocalBook("MRK", 2), "Mk");
    EXPECT_EQ(vs.getLocalBook("GEN", 1), "GEN");

    // Language data.
    EXPECT_EQ(vs.langid, "en");
    EXPECT_EQ(vs.dir, "left");
    EXPECT_EQ(vs.get("footnotes"), "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z");
    EXPECT_EQ(vs.get("crossrefs"), "\xE2\x80\xA0,\xE2\x80\xA1");
    EXPECT_EQ(vs.get("DefaultFont"), "Liberation Serif");
    EXPECT_EQ(vs["DefaultFontSize"], Value(12.0));
    // The first argument picks the width of the name. The key is matched in any letter case, and
    // its parts may be divided by dots or by colons with spaces around them.
    EXPECT_EQ(vs.get_ldml("l", "ldml.month.jan"), "January");
    EXPECT_EQ(vs.get_ldml("s", "ldml.day.SUN"), "Sun");
    EXPECT_EQ(vs.get_ldml("x", "ldml : month : dec"), "Dec");
    EXPECT_EQ(vs.get_ldml("a", "ldml.month.jan"), "jan"); // the sample has no short width
    EXPECT_EQ(vs.getIndexList()->size(), 26u);
    EXPECT_EQ(vs.getCollation(), nullptr);

    // The sample names versification 4 and carries its "eng.vrs".
    EXPECT_EQ(vs.get("Versification"), "4");
    EXPECT_EQ(vs.versification, std::optional<std::string>("eng.vrs"));

    const auto& env = vs.getRefEnvironment();
    // Two calls must give the same object, not two equal ones, so callers can hold on to the
    // reference; changes belong in a copy(), as made below.
    EXPECT_EQ(&env, &vs.getRefEnvironment());
    EXPECT_EQ(env.booksep, "; ");
    EXPECT_EQ(env.cvsep, ":");
    EXPECT_EQ(env.rangemk, "-");
    EXPECT_EQ(env.bookspace, " ");
    EXPECT_EQ(env.localbook("JUD", 0), "The Letter of Jude");
    EXPECT_EQ(env.localbook("JUD"), "Jud"); // the abbreviation by default
    EXPECT_EQ(env.parsebook("Mark"), "MRK");
    // The start of a name is enough while it settles on one book. An ambiguous start is an error,
    // not a pick of the first match.
    EXPECT_EQ(env.parsebook("jo"), "JON");
    EXPECT_THROW(env.parsebook("j"), inkstave::RefSyntaxError); // Jonah and Jude
    // References read and write with the project's names.
    auto envp = env.copy();
    // Reading and writing share one copy of the environment. The short name goes in and the
    // abbreviation comes out: "mark 2:3" is read as MRK, chapter 2, and written as "Mk 2:3".
    inkstave::RefReadOptions ro;
    ro.env = envp;
    const auto ref = std::get<inkstave::Ref>(inkstave::parseRef("mark 2:3", nullptr, ro));
    EXPECT_EQ(ref.book, "MRK");
    EXPECT_EQ(ref.chapter, 2);
    inkstave::RefStrOptions so;
    so.env = envp;
    EXPECT_EQ(ref.str(so), "Mk 2:3");

    // The order is part of what is checked, since the entries are compared by position. The
    // versification file found above is not among the three, so this list does not bring it along.
    auto files = vs.getArchiveFiles();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].second, "Settings.xml");
    EXPECT_EQ(files[1].second, "BookNames.xml");
    EXPECT_EQ(files[2].second, "en.ldml");
    EXPECT_TRUE(vs.problems.empty());
}

TEST(VersantoSettings, Utf16BooksOwnPatternAndRightToLeftLanguage)
{
    TempDir tmp;
    VersantoSettings vs(tmp.copyIn(kFixtures / "TPX", "TPX"));
    EXPECT_EQ(vs.get("Encoding"), "1200");
    EXPECT_EQ(vs.bookmap, (std::map<std::string, std::string>{{"JON", "TPX_JON32.usfm"}, {"RUT", "TPX_RUT08.usfm"}}));
    // Matthew is not in the folder; its name shows the project's own pattern, with a prefix and
    // the number after the book code.
    EXPECT_EQ(vs.getBookFilename("MAT"), "TPX_MAT41.usfm");
    EXPECT_EQ(vs.getABook(), "RUT");

    // Book names from a UTF-16 file, filled from the right.
    EXPECT_EQ(vs.getLocalBook("RUT", 0), "Rut");
    EXPECT_EQ(vs.getLocalBook("RUT", 1), "Rut");
    EXPECT_EQ(vs.getLocalBook("RUT", 2), "Ru");
    // A form that could mean two books is left out of bkNames and not given to whichever came
    // first, so a lookup cannot land on the wrong book. Forms that fit one book stay.
    EXPECT_EQ(vs.bkNames.count("Ju"), 0u); // Judges and Jude
    EXPECT_EQ(vs.bkNames.count("Jud"), 0u);
    EXPECT_EQ(vs.bkNames.at("Judg"), "JDG");
    EXPECT_EQ(vs.bkNames.at("Jude"), "JUD");
    EXPECT_EQ(vs.bkNames.at("Ru"), "RUT");

    EXPECT_EQ(vs.langid, "tpx-Arab");
    EXPECT_EQ(vs.dir, "right");
    EXPECT_EQ(vs.get("footnotes"), "a,b,c");
    EXPECT_FALSE(vs.settings().count("crossrefs"));
    // The font with the type "default" wins over a later untyped one.
    EXPECT_EQ(vs.get("DefaultFont"), "Amiri");
    EXPECT_EQ(vs["DefaultFontSize"], Value(18.0));

    struct Case {
        const char* len;
        const char* key;
        const char* want;
    };
    // Whatever cannot be found comes back as the last part of the key: a missing name (feb), an
    // unknown month (foo), a wrong root or group, or a key without dots. One width does not stand
    // in for another: Sunday has "Ahd" under "s" but still gives "sun" under "a".
    for (const Case& c :
         {Case{"a", "ldml.month.jan", "Jn"}, Case{"a", "ldml.month.DEC", "Dc"}, Case{"l", "ldml.month.jan", "Yanayir"},
          Case{"l", "ldml.month.feb", "feb"}, Case{"s", "ldml.day.sun", "Ahd"}, Case{"a", "ldml.day.sun", "sun"},
          Case{"a", "ldml.month.foo", "foo"}, Case{"a", "other.month.jan", "jan"}, Case{"a", "ldml.week.mon", "mon"},
          Case{"a", "plain", "plain"}})
        EXPECT_EQ(vs.get_ldml(c.len, c.key), c.want) << c.len << " " << c.key;

    ASSERT_NE(vs.getCollation(), nullptr);
    EXPECT_EQ(vs.getCollation()->text, "&c < ch");
    // Compares pointers: a second call must return the same node.
    EXPECT_EQ(vs.getCollation(), vs.getCollation());
    EXPECT_EQ(vs.getIndexList(), (std::vector<std::string>{"a", "b", "c", "d", "e", "ch", "\xC5\x9D"}));
    EXPECT_NE(vs.find_ldml("identity/script[@type=\"Arab\"]"), nullptr);

    // Versification 4 without "eng.vrs" falls back to "custom.vrs".
    EXPECT_EQ(vs.versification, "custom.vrs");

    const auto& env = vs.getRefEnvironment();
    EXPECT_EQ(env.booksep, ";");
    EXPECT_EQ(env.cvsep, ".");
    EXPECT_EQ(env.rangemk, "\xE2\x80\x93");
    EXPECT_EQ(env.bookspace, "");
    EXPECT_EQ(env.parsebook("\xC3\x9DN"), "JON"); // "Ýn" read in any case
    EXPECT_EQ(env.parsebook("judg"), "JDG");

    auto files = vs.getArchiveFiles();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2].second, "tpx-Arab.ldml");
}

TEST(VersantoSettings, SettingsWithoutGuidOrPattern)
{
    TempDir tmp;
    fs::path dir = tmp.copyIn(kFixtures / "NOGUID", "NOGUID");
    VersantoSettings vs(dir);
    // Set because the object now holds a guid that the folder's files lack; it stays true until a
    // new object finds the guid saved, as checked further down.
    EXPECT_TRUE(vs.saveme);
    std::string guid = vs.get("Guid", "");
    EXPECT_FALSE(guid.empty());
    EXPECT_EQ(vs.get("Encoding"), "65001");
    EXPECT_EQ(vs.get("DefaultFont"), "");
    // Books found by their \id lines (a byte-order mark and a lower-case id
    // included); the backup copy is ignored.
    EXPECT_EQ(vs.bookmap, (std::map<std::string, std::string>{{"GEN", "01GENng.SFM"}, {"MAT", "41MATng.SFM"}}));
    std::string bp = vs.get("BooksPresent", "");
    ASSERT_EQ(bp.size(), 125u);
    // Genesis is number 1 and stands at index 0, Matthew is 41 and stands at index 40. The last
    // search makes sure that no flag follows.
    EXPECT_EQ(bp.find('1'), 0u);
    EXPECT_EQ(bp.find('1', 1), 40u);
    EXPECT_EQ(bp.find('1', 41), std::string::npos);
    // The pattern is worked out from the files.
    EXPECT_EQ(vs.get("FileNamePrePart"), "");
    // The form is spelled with Matthew as the model, whichever books are present. Luke, which is
    // absent, then gets 43LUK and the common ending.
    EXPECT_EQ(vs.get("FileNameBookNameForm"), "41MAT");
    EXPECT_EQ(vs.get("FileNamePostPart"), "ng.SFM");
    EXPECT_EQ(vs.getBookFilename("LUK"), "43LUKng.SFM");
    // No language data.
    EXPECT_EQ(vs.langid, "unk");
    EXPECT_EQ(vs.ldml(), nullptr);
    EXPECT_EQ(vs.find_ldml("characters"), nullptr);
    EXPECT_EQ(vs.getIndexList(), std::nullopt);
    EXPECT_EQ(vs.get_ldml("a", "ldml.month.jan"), "jan");
    EXPECT_FALSE(vs.hasLocalBookNames);
    EXPECT_EQ(vs.getLocalBook("GEN", 2), "GEN");
    // Without local names the codes serve as names in bkNames, but the codes FRT and INT are kept
    // out of it.
    EXPECT_EQ(vs.bkNames.at("REV"), "REV");
    EXPECT_EQ(vs.bkNames.count("FRT"), 0u);
    EXPECT_EQ(vs.bkNames.count("INT"), 0u);

    // The made guid, saved, is read back unchanged; with "Settings.xml"
    // still lacking one, the program's own copy supplies it.
    vs.saveAs(dir / "qsxSettings.xml");
    std::string text = readAll(dir / "qsxSettings.xml");
    // rfind with position 0 tests that the text begins with this string. Together with the next
    // check it fixes BooksPresent as the first element and Versification as the last.
    EXPECT_EQ(text.rfind("<?xml version='1.0' encoding='utf-8'?>\n<ScriptureText>\n    <BooksPresent>", 0), 0u);
    EXPECT_NE(text.find("</Versification>\n</ScriptureText>\n"), std::string::npos);
    // An empty value is still written as an element, so a prefix worked out to be empty is stored
    // and not lost.
    EXPECT_NE(text.find("    <FileNamePrePart></FileNamePrePart>\n"), std::string::npos);
    EXPECT_NE(text.find("    <FullName>Project without a guid</FullName>\n"), std::string::npos);
    VersantoSettings again(dir);
    EXPECT_EQ(again.get("Guid"), guid);
    EXPECT_FALSE(again.saveme);
    // With Settings.xml gone, the full name can come only from what saveAs wrote, which shows that
    // the copy can stand in for the whole file.
    fs::remove(dir / "Settings.xml");
    VersantoSettings own(dir);
    EXPECT_EQ(own.get("Guid"), guid);
    EXPECT_EQ(own.get("FullName"), "Project without a guid");
}

TEST(VersantoSettings, PatternInferredFromFolderWithoutSettings)
{
    struct Case {
        std::vector<const char*> files;
        const char* pre;
        const char* form;
        const char* post;
        const char* gen; // file name of GEN
    };
    // The expected form is Matthew's even when the file is another book's: "abc-GEN-01.usfm"
    // splits into "abc-", "MAT-41" and ".usfm". A code in lower case is recognised too, but
    // composed names use capitals, so "Xmrk-42.sfm" leads to "XGEN-01.sfm". The last row has no
    // name with a book code in it: nothing is set and the composed name is empty.
    const Case cases[] = {
        {{"41MATabc.SFM"}, "", "41MAT", "abc.SFM", "01GENabc.SFM"},
        {{"GENabc.SFM"}, "", "MAT", "abc.SFM", "GENabc.SFM"},
        {{"abc-GEN-01.usfm"}, "abc-", "MAT-41", ".usfm", "abc-GEN-01.usfm"},
        {{"Xmrk-42.sfm"}, "X", "MAT-41", ".sfm", "XGEN-01.sfm"},
        {{"notes.txt", "readme.sfm", "a.SFM"}, nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        // The id line is the same whatever the file is called, so the expected patterns can come
        // only from the file names.
        for (const char* f : c.files)
            tmp.write(f, "\\id XXA\n");
        VersantoSettings vs(tmp.path);
        SCOPED_TRACE(c.files.front());
        EXPECT_EQ(vs.get("FileNamePrePart"), opt(c.pre));
        EXPECT_EQ(vs.get("FileNameBookNameForm"), opt(c.form));
        EXPECT_EQ(vs.get("FileNamePostPart"), opt(c.post));
        EXPECT_EQ(vs.getBookFilename("GEN"), c.gen);
        EXPECT_TRUE(vs.saveme);
        EXPECT_EQ(vs.get("Encoding"), "65001");
        EXPECT_EQ(vs.langid, std::nullopt); // no settings: no language step
    }
    // The books present come from the pattern.
    TempDir tmp;
    tmp.write("41MATabc.SFM", "\\id MAT\n");
    tmp.write("01GENabc.SFM", "\\id GEN\n");
    VersantoSettings vs(tmp.path);
    std::string bp = vs.get("BooksPresent", "");
    EXPECT_EQ(bp.size(), 125u);
    // Index 0 is Genesis and index 40 is Matthew; the count below rules out further flags.
    EXPECT_EQ(bp.substr(0, 1) + bp.substr(40, 1), "11");
    EXPECT_EQ(std::count(bp.begin(), bp.end(), '1'), 2);
}

TEST(VersantoSettings, SettingsFileChoice)
{
    TempDir tmp;
    // The object is built twice. While this file stands alone it supplies everything; once
    // Settings.xml is there, that file wins except for the guid.
    tmp.write("qsxSettings.xml", settingsXml({{"FullName", "own copy"}, {"Guid", "AB"}}));
    EXPECT_EQ(VersantoSettings(tmp.path).get("FullName"), "own copy");
    tmp.write(
        "Settings.xml",
        settingsXml({{"FullName", "editor's"}, {"Guid", "CD"}, {"DefaultFontSize", "10.5"}, {"Encoding", "1252"}}));
    VersantoSettings vs(tmp.path);
    EXPECT_EQ(vs.get("FullName"), "editor's");
    // Only the guid that the program made for the folder is taken from its
    // own copy, as the project-tree scan takes it.
    EXPECT_EQ(vs.get("Guid"), "AB");
    // The size is held as a number, not as the text "10.5", so it is compared with a Value made
    // from a double.
    EXPECT_EQ(vs["DefaultFontSize"], Value(10.5));
    EXPECT_EQ(vs.get("Encoding"), "1252");
}

TEST(VersantoSettings, PatternThatFindsNoBookIsWorkedOutAgain)
{
    TempDir tmp;
    // This pattern would call Genesis "GENzz.SFM", which the folder does not have. As it matches
    // no book, the one shown by 01GENabc.SFM replaces it, in the settings as well as in the book
    // map.
    tmp.write("Settings.xml", settingsXml({{"FileNameBookNameForm", "MAT"}, {"FileNamePostPart", "zz.SFM"}}));
    tmp.write("01GENabc.SFM", "\\id GEN\n");
    VersantoSettings vs(tmp.path);
    EXPECT_EQ(vs.get("FileNameBookNameForm"), "41MAT");
    EXPECT_EQ(vs.get("FileNamePostPart"), "abc.SFM");
    EXPECT_EQ(vs.bookmap.at("GEN"), "01GENabc.SFM");
    EXPECT_EQ(vs.get("BooksPresent", "").find('1'), 0u);
}

TEST(VersantoSettings, NamesFromSettingsNeverLeaveTheFolder)
{
    TempDir tmp;
    tmp.write("prj/Settings.xml", settingsXml({{"FileNamePrePart", "../"},
                                               {"FileNameBookNameForm", "41MAT"},
                                               {"FileNamePostPart", ".SFM"},
                                               {"LanguageIsoCode", "../../x"},
                                               {"Versification", "../custom.vrs"},
                                               {"Guid", "12"}}));
    tmp.write("prj/01GENx.SFM", "\\id GEN\n");
    // This file really exists outside the project, exactly where the configured pattern points for
    // Genesis: "../" and "01GEN" and ".SFM". Were the pattern followed, a book would be found and
    // the expectations below would fail.
    tmp.write("01GEN.SFM", "\\id GEN\n");
    tmp.write("x.ldml", "<ldml/>");
    VersantoSettings vs(tmp.path / "prj");
    // The unsafe pattern is replaced by the one the folder's files show.
    EXPECT_EQ(vs.get("FileNamePrePart"), "");
    EXPECT_EQ(vs.get("FileNamePostPart"), "x.SFM");
    EXPECT_EQ(vs.getBookFilename("GEN"), "01GENx.SFM");
    // The book code is checked as well as the settings: one that contains a path gives an empty
    // name.
    EXPECT_EQ(vs.getBookFilename("../A"), "");
    EXPECT_EQ(vs.ldml(), nullptr);
    EXPECT_EQ(vs.versification, std::nullopt);
    // The unsafe file prefix, language code and versification are reported here while loading goes
    // on; they do not throw.
    EXPECT_EQ(vs.problems.size(), 3u);
}

TEST(VersantoSettings, LanguageIdAndVersificationFile)
{
    // Colons and hyphens both divide the code, empty parts are dropped and the rest is joined with
    // hyphens: "abc:Latn::" becomes "abc-Latn" and "a--b-" becomes "a-b".
    for (auto [code, want] :
         {std::pair{"abc:Latn::", "abc-Latn"}, {"en:::", "en"}, {"en-US", "en-US"}, {"a--b-", "a-b"}, {"x", "x"}})
        EXPECT_EQ(ldmlLangId(code), want) << code;

    struct Case {
        const char* setting; // nullptr: not set
        std::vector<const char*> files;
        const char* want;
    };
    // A number stands for a file name, which counts only if the folder has that file; otherwise
    // custom.vrs is taken if present, or nothing. So "4" gives eng.vrs, then custom.vrs, then no
    // value. A setting that is itself a file name is kept even when the file is missing, as
    // mine.vrs shows.
    const Case cases[] = {
        {"4", {"eng.vrs", "custom.vrs"}, "eng.vrs"},
        {"4", {"custom.vrs"}, "custom.vrs"},
        {"4", {}, nullptr},
        {"1", {".vrs"}, ".vrs"},
        {"6", {"rso.vrs"}, "rso.vrs"},
        {"mine.vrs", {}, "mine.vrs"},
        {nullptr, {"custom.vrs"}, "custom.vrs"},
        {nullptr, {}, nullptr},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        if (c.setting)
            tmp.write("Settings.xml", settingsXml({{"Guid", "1"}, {"Versification", c.setting}}));
        else
            tmp.write("Settings.xml", settingsXml({{"Guid", "1"}}));
        for (const char* f : c.files)
            tmp.write(f, "# vrs\n");
        VersantoSettings vs(tmp.path);
        EXPECT_EQ(vs.versification, opt(c.want)) << (c.setting ? c.setting : "(none)");
        // Settings that name no language give "unk". A folder without any settings file leaves
        // langid unset instead, as the test of inferred patterns checks.
        EXPECT_EQ(vs.langid, "unk");
    }
}

TEST(VersantoSettings, ScanWayMarksNumberedBooksOnly)
{
    TempDir tmp;
    tmp.write("Settings.xml", settingsXml({{"Guid", "1"}}));
    // None of these file names contains a book code, so the books can be found only by their id
    // lines. Lower case, extra spaces and a byte-order mark are accepted. d.txt is passed over for
    // its extension, and e.SFM because its id is not on the first line.
    tmp.write("a.SFM", "\\id FRT front\n");
    tmp.write("b.sfm", "\\id   xxs\r\n");
    tmp.write("c.SFM", "\xEF\xBB\xBF\\id rev\n");
    tmp.write("d.txt", "\\id GEN\n");
    tmp.write("e.SFM", "no id line\n\\id JHN\n");
    // UTF-16 books, with and without a byte-order mark.
    auto utf16le = [](std::string_view ascii, bool bom) {
        // Puts a zero byte after each character, which is correct UTF-16 for ASCII text only. The
        // zero is added as a char, because appending the string literal "\0" would add nothing.
        std::string out = bom ? "\xFF\xFE" : "";
        for (char c : ascii) {
            out += c;
            out += '\0';
        }
        return out;
    };
    tmp.write("f.SFM", utf16le("\\id ACT\r\n\\c 1\r\n", true));
    // With no byte-order mark and no Encoding in the settings, the file can be recognised as
    // UTF-16 only from its bytes.
    tmp.write("g.SFM", utf16le("\\id ROM\n", false));
    VersantoSettings vs(tmp.path);
    EXPECT_EQ(vs.bookmap,
              (std::map<std::string, std::string>{
                  {"ACT", "f.SFM"}, {"FRT", "a.SFM"}, {"REV", "c.SFM"}, {"ROM", "g.SFM"}, {"XXS", "b.sfm"}}));
    std::string bp = vs.get("BooksPresent", "");
    // ACT (45), ROM (46), REV (67) and XXS (102); FRT's code is a letter code.
    EXPECT_EQ(std::count(bp.begin(), bp.end(), '1'), 4);
    EXPECT_EQ(bp[44], '1');
    EXPECT_EQ(bp[45], '1');
    EXPECT_EQ(bp[66], '1');
    EXPECT_EQ(bp[101], '1');
}

TEST(VersantoSettings, FaultsReachTheCaller)
{
    TempDir tmp;
    EXPECT_THROW(VersantoSettings(tmp.path / "missing"), fs::filesystem_error);
    tmp.write("bad/Settings.xml", "<ScriptureText><Guid>1</ScriptureText>");
    EXPECT_THROW(VersantoSettings(tmp.path / "bad"), ProjectXmlError);
    // The settings are well formed here, so the error must come from BookNames.xml. Each fault has
    // a folder of its own to keep the causes apart.
    tmp.write("badnames/Settings.xml", settingsXml({{"Guid", "1"}}));
    tmp.write("badnames/BookNames.xml", "<BookNames><book code='GEN'</BookNames>");
    EXPECT_THROW(VersantoSettings(tmp.path / "badnames"), ProjectXmlError);
}

// Control characters, which XML does not allow, in a project's settings or
// book names cost only themselves (said), not the project.
TEST(VersantoSettings, ControlCharactersInTheXmlFilesAreLeftOut)
{
    TempDir tmp;
    // A hex escape takes in every hex digit that follows it, so the text after each one must start
    // with some other character, as "(", "S" and "<" do here.
    tmp.write("P/Settings.xml", "<ScriptureText><Guid>1</Guid><Copyright>\x01(c) \x0bSome\x7f</Copyright>"
                                "</ScriptureText>");
    tmp.write("P/BookNames.xml",
              "<BookNames><book code=\"JON\" abbr=\"Jon\" short=\"Jo\x1bnah\" long=\"The\x0c Book\" /></BookNames>");
    VersantoSettings vs(tmp.path / "P");
    // The character 0x7f stays because XML 1.0 allows it; 0x01 and 0x0b are not allowed and go.
    EXPECT_EQ(vs.get("Copyright"), "(c) Some\x7f");
    ASSERT_TRUE(vs.bookStrs.count("JON"));
    EXPECT_EQ(vs.bookStrs.at("JON")[0], "The Book");
    EXPECT_EQ(vs.bookStrs.at("JON")[1], "Jonah");
    // One problem for a file, not for a character: two characters were dropped from each of the
    // two files.
    EXPECT_EQ(vs.problems.size(), 2u);
}

TEST(VersantoSettings, GuidsAreTimeBasedUppercaseHex)
{
    std::set<std::string> seen;
    // The guids are made in quick succession, so they must differ even if the clock has not moved
    // on between two calls.
    for (int i = 0; i < 100; ++i) {
        std::string g = newGuid();
        ASSERT_LE(g.size(), 32u);
        ASSERT_NE(g.front(), '0');
        ASSERT_EQ(g.find_first_not_of("0123456789ABCDEF"), std::string::npos) << g;
        // A guid is written without leading zeros and may be shorter than 32 digits. It is padded
        // first, because the version digit at index 12 and the variant digit at index 16 are
        // counted from the full length.
        std::string full = std::string(32 - g.size(), '0') + g;
        EXPECT_EQ(full[12], '1') << g;                                    // version 1
        EXPECT_NE(std::string("89AB").find(full[16]), std::string::npos); // RFC variant
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 100u);
}

} // namespace
