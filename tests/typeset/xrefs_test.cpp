// Cross-reference lists, question notes and the trigger file.
#include "../core/tempdir.h"
#include "inkstave/versification.h"
#include "services/book/usfm.h"
#include "services/files/cache.h"
#include "typeset/xrefs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using inkstave::Ref;
using inkstave::RefRange;
using qs::testing::readAll;
using qs::testing::TempDir;

namespace qs {
namespace {

// Every list in these tests takes its note environment from here. It starts from a default
// Environment, so the expected strings vary only with the rtl flag, which changes the separators
// and wraps the references.
std::shared_ptr<inkstave::Environment> notes(bool rtl = false)
{
    return Xrefs::noteEnv(inkstave::Environment(), rtl, "");
}

std::string noteAt(const TriggerMap& t, const inkstave::RefItem& r)
{
    const std::string* s = t.find(r);
    return s ? *s : std::string("<none>");
}

TEST(Xrefs, StandardListTakesAsManyEntriesAsTheListSize)
{
    // Sizes 0 and 1 both expect one reference, so a size of 0 still keeps the first entry instead
    // of emptying the note. Size 2 adds HEB 11:3, the second field after the key.
    struct Case {
        int size;
        const char* refs;
    } cases[] = {{0, "JHN\u00A01:1"}, {1, "JHN\u00A01:1"}, {2, "JHN\u00A01:1; HEB\u00A011:3"}};
    for (const auto& c : cases) {
        StandardXrefs x(notes(), c.size, false, false);
        // The first field is the key verse and the bars separate its references. The second line
        // holds no reference at all: reading has to get past it without throwing and without
        // disturbing the GEN 1:1 entry.
        x.readdat("GEN 1:1|JHN 1:1|HEB 11:3\nnot a reference at all\n");
        TriggerMap t;
        // The two null arguments are the parsed book and the versification. Without them the keys
        // stay as the list gives them.
        x.process("GEN", t, nullptr, nullptr);
        EXPECT_EQ(noteAt(t, Ref("GEN", 1, 1)),
                  "\\x - \\cat strongs\\cat*\\xo 1:1\u00A0\\xt " + std::string(c.refs) + "\\x*")
            << c.size;
    }
}

TEST(Xrefs, XrfListReadsBracedKeysAndItsCredit)
{
    XrefFileXrefs x(notes(), 3, false, true);
    // The credit line ends in a space, which the expected value lacks, so the reader has to trim
    // it. On the next line the first braced item is the key and the others are its references.
    x.readdat("Copyright = Some Public Body \n{MRK.1:2} {MAL.3:1} {ISA.40:3}\n");
    EXPECT_EQ(x.xrefcopyright, "Some Public Body");
    TriggerMap t;
    x.process("MRK", t, nullptr, nullptr);
    // Exactly one entry: MAL 3:1 and ISA 40:3 must not turn into keys. The assertion is fatal
    // because the text check below relies on that entry.
    ASSERT_EQ(t.size(), 1u);
    // The file names MAL before ISA, but the note has ISA first, so this kind of list is put into
    // book order. The origin is the bare verse 2, not 1:2, as the last constructor argument is
    // true here.
    EXPECT_NE(noteAt(t, Ref("MRK", 1, 2)).find("\\xo 2\u00A0\\xt ISA\u00A040:3; MAL\u00A03:1"), std::string::npos)
        << noteAt(t, Ref("MRK", 1, 2));
}

TEST(Xrefs, NotesOfABridgesVersesGatherUnderTheBridge)
{
    // The book has verses 1 and 2 and the bridge 3-4. The bridge starts in the middle of a
    // paragraph, so it has to be found by its verse marker and not by a paragraph start.
    auto doc = Usfm::fromText("\\id RUT\n\\c 1\n\\p \\v 1 One.\n\\p \\v 2 Two \\v 3-4 Three and four.\n");
    ASSERT_TRUE(doc);
    doc->addorncv();
    StandardXrefs x(notes(), 0, false, true);
    // Verses 3 and 4 each bring a reference and both fall inside the bridge, while verse 1 lies
    // outside it. The lines are out of verse order, so the result cannot depend on the list being
    // sorted.
    x.readdat("RUT 1:3|GEN 1:1\nRUT 1:4|EXO 2:2\nRUT 1:1|LEV 3:3\n");
    TriggerMap t;
    x.process("RUT", t, doc.get(), nullptr);
    // The gathered note is stored under the whole range, so the lookup needs a RefRange equal to
    // the bridge in the text.
    const inkstave::RefItem bridge = RefRange(Ref("RUT", 1, 3), Ref("RUT", 1, 4));
    const std::string n = noteAt(t, bridge);
    EXPECT_NE(n.find("\\xo 3-4\u00A0"), std::string::npos) << n;
    EXPECT_NE(n.find("GEN\u00A01:1"), std::string::npos) << n;
    EXPECT_NE(n.find("EXO\u00A02:2"), std::string::npos) << n;
    // The references move to the bridge and are not copied: verse 3 keeps no entry of its own.
    // Verse 1, outside the bridge, keeps its plain key.
    EXPECT_EQ(t.find(Ref("RUT", 1, 3)), nullptr);
    EXPECT_NE(t.find(Ref("RUT", 1, 1)), nullptr);
}

TEST(Xrefs, BookFilterAndRightToLeftSeparators)
{
    StandardXrefs x(notes(true), 2, true, false);
    // The filter applies to the books referred to, not to the key: RUT is not in it and still gets
    // a note, while JHN and LEV drop out.
    x.filter = {"GEN", "EXO"};
    x.readdat("RUT 1:1|GEN 1:1;EXO 2:2;JHN 3:16|LEV 1:1\n");
    TriggerMap t;
    x.process("RUT", t, nullptr, nullptr);
    const std::string n = noteAt(t, Ref("RUT", 1, 1));
    // Each reference and the origin read left to right on their own.
    EXPECT_EQ(n, "\\x - \\cat strongs\\cat*\\xo \u20661:1\u2069\u00A0\\xt \u2066GEN\u00A01:1\u2069\u061B "
                 "\u2066EXO\u00A02:2\u2069\\x*");
    EXPECT_EQ(n.find("JHN"), std::string::npos) << n;
    EXPECT_EQ(n.find("LEV"), std::string::npos) << n;
}

TEST(Xrefs, XmlListGroupsAndStrongsNumbers)
{
    XMLXrefs x(notes(), true, false, false);
    // The key 1:3 mixes two plain references with a numbered group, and 1:9 has a single plain
    // one. The crossref style must survive as the nested \+xti span around JOS 19:46.
    x.readxml("<xrefs><xref ref=\"JON 1:3\">"
              "<ref>PSA 139:7</ref><ref style=\"crossref\">JOS 19:46</ref>"
              "<refgroup strongs=\"H3220\"><ref>JON 1:4</ref></refgroup>"
              "</xref><xref ref=\"JON 1:9\"><ref>PSA 95:5</ref></xref></xrefs>",
              "list.xml");
    TriggerMap t;
    x.process("JON", t, nullptr, nullptr);
    const std::string n = noteAt(t, Ref("JON", 1, 3));
    // Two plain references: one group in brackets; the numbered group
    // carries its number and, with a single unnumbered entry, no brackets
    // (a reference in the key's chapter is written from the verse on).
    EXPECT_NE(n.find("[PSA\u00A0139:7\\space \\+xti JOS\u00A019:46\\+xti*]"), std::string::npos) << n;
    // H3220 loses its letter in the milestone and appears as 3220. JON 1:4 lies in the key's own
    // chapter, so it shrinks to v4.
    EXPECT_NE(n.find("\\xts|strongs=\"3220\" align=\"r\"\\*\\nobreak\u2006v4"), std::string::npos) << n;
    // A single plain reference stands bare.
    EXPECT_NE(noteAt(t, Ref("JON", 1, 9)).find("\\xt PSA\u00A095:5\\x*"), std::string::npos)
        << noteAt(t, Ref("JON", 1, 9));
    // A malformed list is an error, not a silent empty list.
    XMLXrefs bad(notes(), false, false, false);
    EXPECT_THROW(bad.readxml("<xrefs><xref ref=\"JON 1:1\">", "bad.xml"), std::exception);
}

TEST(Xrefs, QuestionsAreNumberedAndKeyedAtTheirVerse)
{
    TempDir tmp;
    // querent is given only the root folder and finds this path and the file name by itself, so
    // both must match what it looks for.
    const fs::path dir = tmp.path / "pluginData" / "Querent" / "Querent";
    fs::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before querent reads it. An endVerse of 0 marks a question on a single verse; 5 to 7 is a
    // real range.
    std::ofstream(dir / "Translated Checking Questions for JON.xml")
        << "<ComprehensionCheckingQuestionsForBook><Questions>"
           "<Question startChapter=\"1\" startVerse=\"2\" endVerse=\"0\"><Q><StringAlt "
           "xml:lang=\"en-US\">Where?</StringAlt>"
           "<StringAlt xml:lang=\"fr\">Où ?</StringAlt></Q></Question>"
           "<Question overview=\"true\" startChapter=\"1\" startVerse=\"1\" endVerse=\"17\"><Q><StringAlt "
           "xml:lang=\"en-US\">Overview?</StringAlt></Q></Question>"
           "<Question startChapter=\"1\" startVerse=\"3\" endVerse=\"0\"><Q><StringAlt xml:lang=\"de\">Nur "
           "deutsch</StringAlt></Q></Question>"
           "<Question startChapter=\"1\" startVerse=\"5\" endVerse=\"7\"><Q><StringAlt xml:lang=\"en-US\">Who "
           "slept?</StringAlt></Q></Question>"
           "<Question startChapter=\"1\" startVerse=\"9\" endVerse=\"0\"><Q><StringAlt xml:lang=\"en-US\">Third?"
           "</StringAlt></Q></Question>"
           "</Questions></ComprehensionCheckingQuestionsForBook>";
    auto doc = Usfm::fromText("\\id JON\n\\c 1\n\\p \\v 1 a \\v 2 b \\v 3 c \\v 4 d \\v 5 e \\v 6 f \\v 7 g \\v 8 h "
                              "\\v 9 i\n");
    // A cross-reference first, then the questions: one entry, in that order.
    TriggerMap t;
    StandardXrefs x(notes(), 0, false, false);
    x.readdat("JON 1:2|GEN 10:11\n");
    x.process("JON", t, nullptr, nullptr);
    QuerentOptions q;
    q.lang = "en-US";
    q.numbered = true;
    // The same map already holds the cross-reference for 1:2, so the question has to be appended
    // to that text and not replace it.
    querent(t, "JON", tmp.path, q, doc.get());
    EXPECT_EQ(noteAt(t, Ref("JON", 1, 2)),
              "\\x - \\cat strongs\\cat*\\xo 1:2\u00A0\\xt GEN\u00A010:11\\x*\\ef - \\fr 1. \\ft Where?\\ef*");
    // Numbers count only the questions written. The overview and the one without English text use
    // none up, so this is 2 although it stands fourth in the file.
    EXPECT_EQ(noteAt(t, Ref("JON", 1, 5)), "\\ef - \\fr 2. \\ft Who slept?\\ef*"); // keyed at its first verse
    EXPECT_EQ(noteAt(t, Ref("JON", 1, 9)), "\\ef - \\fr 3. \\ft Third?\\ef*");
    EXPECT_EQ(t.find(Ref("JON", 1, 3)), nullptr); // no text in the language
    EXPECT_EQ(t.find(Ref("JON", 1, 1)), nullptr); // overview left out
    // Numbers and references; without a parsed book a range stays a range.
    TriggerMap t2;
    q.showRefs = true;
    q.overview = true;
    querent(t2, "JON", tmp.path, q, nullptr);
    // With overviews on, Where? is 1, Overview? is 2 and the German-only question is still
    // skipped, which makes this one 3.
    EXPECT_EQ(noteAt(t2, RefRange(Ref("JON", 1, 5), Ref("JON", 1, 7))), "\\ef - \\fr 3. (1:5-7) \\ft Who slept?\\ef*");
    // No file: nothing.
    TriggerMap t3;
    querent(t3, "RUT", tmp.path, q, nullptr);
    EXPECT_TRUE(t3.empty());
}

TEST(Xrefs, TriggerFileListsTheBooksEntriesInOrder)
{
    TempDir tmp;
    TriggerMap t;
    // The entries go in with chapter 2 before chapter 1, so the order in the file must come from
    // the references and not from the calls. The JON entry must not reach the MRK file.
    t.add(Ref("MRK", 2, 1), "\\x b\\x*");
    t.add(RefRange(Ref("MRK", 1, 3), Ref("MRK", 1, 4)), "\\x a\\x*");
    t.add(Ref("JON", 1, 1), "\\x other book\\x*");
    outtriggers(t, "MRK", tmp.path / "mrk.triggers");
    EXPECT_EQ(readAll(tmp.path / "mrk.triggers"),
              "\n\\AddTrigger MRK1.3-4\n\\x a\\x*\n\\EndTrigger\n\n\\AddTrigger MRK2.1\n\\x b\\x*\n\\EndTrigger\n");
    // Jude's entry drops the chapter and the dot. A range within one chapter repeats only the
    // verse, as in MRK1.3-4, while one across chapters repeats both numbers after the hyphen.
    EXPECT_EQ(triggerRef(Ref("JUD", 1, 5)), "JUD5"); // one-chapter book
    EXPECT_EQ(triggerRef(RefRange(Ref("GEN", 1, 31), Ref("GEN", 2, 3))), "GEN1.31-2.3");
}

TEST(Xrefs, ListsAreMappedIntoTheProjectsVersification)
{
    // Jonah 1:17 of the English numbering is Jonah 2:1 in the base one.
    const auto* org = inkstave::cached_versification("org");
    ASSERT_NE(org, nullptr);
    StandardXrefs x(notes(), 0, false, false);
    x.readdat("JON 1:17|MAT 12:40\n");
    TriggerMap t;
    // Passing org as the target moves the key from 1:17 to 2:1. The next two checks together show
    // that the entry is moved and not duplicated.
    x.process("JON", t, nullptr, org);
    EXPECT_NE(t.find(Ref("JON", 2, 1)), nullptr);
    EXPECT_EQ(t.find(Ref("JON", 1, 17)), nullptr);
}

// All notes of a book as one text, in order.
std::string allNotes(BaseXrefs& x, const std::string& bk)
{
    // A new map for each call keeps the text free of earlier entries, so two results can be
    // compared directly. Taking the base class lets one helper serve both the standard and the XML
    // lists.
    TriggerMap t;
    x.process(bk, t, nullptr, nullptr);
    std::string out;
    for (const auto& e : t.entries())
        out += inkstave::itemStr(e.ref) + "=" + e.text + "\n";
    return out;
}

fs::path onlyFile(const fs::path& dir)
{
    // A function that returns a value cannot use the fatal ASSERT macros, so a wrong count is
    // recorded and an empty path returned when there is no file. The count also shows that rebuilt
    // entries replace the old one instead of piling up.
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        files.push_back(e.path());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : files.front();
}

TEST(Xrefs, ListsAreReadThroughTheUserCacheButNeverTrustedBlindly)
{
    TempDir tmp;
    const fs::path list = tmp.path / "standard.xre", cache = tmp.path / "cache";
    std::ofstream(list) << "GEN 1:1|JHN 1:1|HEB 11:3\nGEN 1:2|PSA 104:30\n";
    auto read = [&](const fs::path& dir) {
        // A new object for each read: what it knows can come only from the list file or the cache
        // folder, never from an earlier read.
        StandardXrefs x(notes(), 2, false, false);
        x.readFile(list, dir);
        return allNotes(x, "GEN");
    };
    const std::string fresh = read(cache);
    ASSERT_NE(fresh.find("JHN\u00A01:1; HEB\u00A011:3"), std::string::npos) << fresh;
    const fs::path entry = onlyFile(cache);
    EXPECT_EQ(read(cache), fresh); // from the cache

    // A well-shaped entry made from this very file is used as it stands ...
    StandardXrefs other(notes(), 2, false, false);
    other.readdat("GEN 1:1|EXO 9:9\n");
    // The planted data says EXO 9:9, which the list file does not contain, so seeing it in the
    // notes proves that the cache was used.
    const nlohmann::json planted = other.toJson();
    // The valid entry must go first, because cachedData does not call its producer while a good
    // entry exists, and the planted data would never be stored.
    fs::remove(entry);
    cachedData(
        list, [&](const std::string&) { return planted; }, cache);
    EXPECT_NE(read(cache).find("EXO\u00A09:9"), std::string::npos);
    // ... one of another shape, garbage, or one made from an older state
    // of the file is made again from the file.
    for (const nlohmann::json& bad :
         {nlohmann::json{{"kind", "xrefs-list"}, {"copyright", ""}, {"books", {{"GEN", {{{"k", "GEN 1:1"}}}}}}},
          nlohmann::json{{"kind", "xrefs-xml"}, {"books", nlohmann::json::object()}}, nlohmann::json("text")}) {
        fs::remove(onlyFile(cache));
        // Storing the bad data through cachedData ties it to the present list file, so only its
        // shape can be the reason for rejecting it.
        cachedData(
            list, [&](const std::string&) { return bad; }, cache);
        EXPECT_EQ(read(cache), fresh) << bad.dump();
        // and the rebuilt entry is good again
        EXPECT_EQ(cachedData(
                      list, [](const std::string&) -> nlohmann::json { throw std::runtime_error("not read"); },
                      cache)["kind"],
                  "xrefs-list");
    }
    std::ofstream(onlyFile(cache), std::ios::binary) << "not compressed at all";
    EXPECT_EQ(read(cache), fresh);
    std::ofstream(list) << "GEN 1:1|MAT 5:5\n";
    EXPECT_NE(read(cache).find("MAT\u00A05:5"), std::string::npos);
    // A cache folder that cannot be made costs only time.
    std::ofstream(tmp.path / "plainfile") << "x";
    // The parent of this folder is a regular file, so the folder cannot be created. The list must
    // then be read straight from its source.
    EXPECT_NE(read(tmp.path / "plainfile" / "cache").find("MAT\u00A05:5"), std::string::npos);
}

TEST(Xrefs, XmlListsComeBackFromTheCacheUnchanged)
{
    TempDir tmp;
    const fs::path list = tmp.path / "list.xml", cache = tmp.path / "cache";
    // The list combines a crossref style, a group nested in a group, and ranges both as reference
    // and as key, so anything lost on the way through the cache changes the notes.
    std::ofstream(list) << "<xrefs><xref ref=\"JON 1:3\"><ref>PSA 139:7</ref><ref style=\"crossref\">JOS 19:46</ref>"
                           "<refgroup strongs=\"H3220\"><ref>JON 1:4-5</ref><refgroup strongs=\"H1\"><ref>GEN "
                           "1:1</ref></refgroup></refgroup></xref><xref ref=\"JON 1:9-10\"><ref>PSA 95:5</ref>"
                           "</xref></xrefs>";
    // readxml works on the text directly and bypasses the cache, which gives the result that both
    // passes are measured against.
    XMLXrefs direct(notes(), true, false, false);
    direct.readxml(readAll(list), list.string());
    const std::string want = allNotes(direct, "JON");
    for (int pass = 0; pass < 2; ++pass) { // making the cache, then from it
        XMLXrefs x(notes(), true, false, false);
        x.readFile(list, cache);
        EXPECT_EQ(allNotes(x, "JON"), want) << pass;
    }
    // A malformed list is still an error, and nothing is cached for it.
    std::ofstream(list) << "<xrefs><xref ref=\"JON 1:1\">";
    XMLXrefs bad(notes(), false, false, false);
    // The cache folder still holds an entry for the earlier, well-formed contents; serving that
    // one would hide the error.
    EXPECT_THROW(bad.readFile(list, cache), std::exception);
}

} // namespace
} // namespace qs
