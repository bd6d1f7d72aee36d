// The window's rules for projects, configurations and the start of a print,
// without a display.
#include "mainwindow/printing/bookchooser.h"
#include "mainwindow/printing/printrules.h"
#include "mainwindow/projects/projectrules.h"
#include "services/files/fileio.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace fs = std::filesystem;
using namespace qs::window;

namespace {

// Makes n made-up projects P00, P01 and so on. The two-digit number keeps the order of the ids the
// same as the order of creation. The folder is only joined into each path; nothing is created on
// disk.
std::vector<qs::ProjectDir> projects(int n, const std::string& folder = "/tree")
{
    std::vector<qs::ProjectDir> out;
    for (int i = 0; i < n; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "P%02d", i);
        out.push_back({id, std::string("g") + id, fs::path(folder) / id});
    }
    return out;
}

} // namespace

TEST(ProjectRules, RecentProjectsAndTheFallback)
{
    // 25 projects, 3 of them stamped: the 2 newest are recent, the newest
    // is the fallback.
    const std::map<std::string, std::int64_t> times = {{"P03", 100}, {"P10", 300}, {"P20", 200}};
    // A project missing from the map gets time 0, the value uniqueIdTime gives for a folder that
    // has no stamp.
    auto mtime = [&](const qs::ProjectDir& p) {
        auto it = times.find(p.prjid);
        return it == times.end() ? std::int64_t{0} : it->second;
    };
    auto rows = projectRows(projects(25), mtime);
    ASSERT_EQ(rows.rows.size(), 25u);
    ASSERT_TRUE(rows.fallback);
    EXPECT_EQ(rows.fallback->prjid, "P10");
    std::set<std::string> bold;
    for (const auto& r : rows.rows) {
        // Bold and dark blue go together, so a recent project shows both. P03 is stamped but stays
        // black, since P10 (300) and P20 (200) are newer than its 100.
        EXPECT_EQ(r.colour, r.bold ? "#00008B" : "#000000") << r.prjid;
        if (r.bold)
            bold.insert(r.prjid);
    }
    EXPECT_EQ(bold, (std::set<std::string>{"P10", "P20"}));
    // Integer division: 26 / 16 is 1, so 25 projects wrap at 2. The same sum for the 8 projects
    // below, 9 / 16 + 1, gives 1.
    EXPECT_EQ(rows.wrapWidth, 26 / 16 + 1);

    // 8 projects: none is recent, the stamped one is still the fallback;
    // with no stamp at all the first of the list is.
    rows = projectRows(projects(8), mtime);
    EXPECT_EQ(rows.fallback->prjid, "P03");
    for (const auto& r : rows.rows)
        EXPECT_FALSE(r.bold);
    EXPECT_EQ(rows.wrapWidth, 1);
    rows = projectRows(projects(8), [](const qs::ProjectDir&) { return std::int64_t{0}; });
    EXPECT_EQ(rows.fallback->prjid, "P00");
    // An empty list has no first project to fall back on, so the fallback stays unset and must be
    // tested before it is read.
    EXPECT_FALSE(projectRows({}, mtime).fallback);

    // The program's own projects are purple; rows come in order of the id
    // without regard to case.
    auto mine = projects(2, "/home/u/_Quireset");
    // Added last but expected first: by plain character codes "P00" would come before "abc",
    // because capitals precede small letters.
    mine.push_back({"abc", "gabc", "/tree/abc"});
    rows = projectRows(mine, mtime);
    EXPECT_EQ(rows.rows[0].prjid, "abc");
    EXPECT_EQ(rows.rows[1].colour, "#800080");
    EXPECT_EQ(rows.rows[0].colour, "#000000");
}

TEST(ProjectRules, NamesIdsAndLocks)
{
    const std::set<std::string> existing = {"ABC", "ABC1", "ABC9", "Proof"};
    auto exists = [&](const std::string& n) { return existing.count(n) > 0; };
    // ABC and ABC1 are taken, so the count stops at ABC2. A number already at the end is counted
    // up rather than added to: ABC9 leads to ABC10, not ABC91. A free id comes back unchanged.
    EXPECT_EQ(nextFreeProjectId("ABC", exists), "ABC2");
    EXPECT_EQ(nextFreeProjectId("ABC9", exists), "ABC10");
    EXPECT_EQ(nextFreeProjectId("XYZ", exists), "XYZ");

    // Hyphen, underscore, brackets and letters beyond ASCII are allowed; spaces, slashes and dots
    // are not. An empty name has its own result, which lets the message for it be empty instead of
    // a complaint about characters.
    const std::vector<std::pair<std::string, NameCheck>> cases = {{"my config", NameCheck::BadCharacters},
                                                                  {"../up", NameCheck::BadCharacters},
                                                                  {"a/b", NameCheck::BadCharacters},
                                                                  {"", NameCheck::Empty},
                                                                  {"Proof", NameCheck::Exists},
                                                                  {"Proof-2_(A)", NameCheck::Ok},
                                                                  {"Prüfung", NameCheck::Ok}};
    for (const auto& [name, want] : cases)
        EXPECT_EQ(checkNewName(name, exists), want) << name;
    EXPECT_EQ(nameCheckMessage(NameCheck::BadCharacters, true), "Do not use spaces or special characters");
    EXPECT_EQ(nameCheckMessage(NameCheck::Exists, true), "That Configuration already exists.\nUse another name.");
    EXPECT_EQ(nameCheckMessage(NameCheck::Exists, false), "That Project already exists.\nUse another name.");
    EXPECT_EQ(nameCheckMessage(NameCheck::Empty, false), "");
    // Space, slashes and dots are dropped and the brackets stay, so the cleaned name cannot lead
    // to another folder.
    EXPECT_EQ(cleanConfigName("My Config/../(2)"), "MyConfig(2)");

    // Cancel locks with the empty password, which then opens it.
    const std::string lock = lockDigest("");
    // The exact text matters because a configuration stores the digest itself under pwd. With
    // another form of digest, locks already written would no longer open.
    EXPECT_EQ(lock, "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_TRUE(lockOpens(lock, ""));
    EXPECT_FALSE(lockOpens(lockDigest("secret"), "wrong"));
    // No stored lock is different from a lock made with the empty password: the first has no
    // digest, and no password opens it, not even the empty one.
    EXPECT_FALSE(lockOpens("", ""));

    // The column count is not steadily rising: one more item, from 70 to 71, takes it from 12 down
    // to 5.
    EXPECT_EQ(copyGridColumns(70), 12);
    EXPECT_EQ(copyGridColumns(71), 5);
    EXPECT_EQ(copyGridColumns(1), 1);
}

TEST(ProjectRules, StampsAndLockedFolders)
{
    qs::testing::TempDir tmp;
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026.
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 15;
    tm.tm_hour = 4;
    tm.tm_min = 5;
    tm.tm_sec = 6;
    // With -1 mktime works out itself whether summer time applies. The stamp is written in local
    // time, so the hour comes back as 4 in whatever zone the test runs.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    EXPECT_EQ(uniqueIdStamp(t), "quireset-2026-12-15 04:05:06");
    // The optional second argument is a count of microseconds, padded to six digits: 42 becomes
    // .000042.
    EXPECT_EQ(uniqueIdStamp(t, 42), "quireset-2026-12-15 04:05:06.000042");
    EXPECT_EQ(uniqueIdTime(tmp.path), 0);
    ASSERT_TRUE(writeUniqueId(tmp.path));
    EXPECT_GT(uniqueIdTime(tmp.path), 0);
    EXPECT_TRUE(qs::readFileBytes(tmp.path / "unique.id").rfind("quireset-", 0) == 0);

    EXPECT_FALSE(configFolderLocked(tmp.path / "none"));
    qs::writeFileAtomic(tmp.path / "quireset.cfg", "[config]\nnotes = x\npwd = \n");
    // A pwd entry that is present but empty counts as no lock; it takes a stored digest to lock
    // the folder.
    EXPECT_FALSE(configFolderLocked(tmp.path));
    qs::writeFileAtomic(tmp.path / "quireset.cfg", "[config]\npwd = " + lockDigest("x") + "\n");
    EXPECT_TRUE(configFolderLocked(tmp.path));
}

TEST(PrintRules, ReasonsBlockUntilAllAreCleared)
{
    PrintReasons r;
    // Reason n owns bit n - 1, and the result says whether the status line has to change. Reason 1
    // sets 1 and reason 3 sets 4, which gives the 5 below; an empty text takes the reason's bit
    // away again.
    EXPECT_TRUE(r.apply(1, "No project set"));
    EXPECT_EQ(r.bits, 1);
    EXPECT_TRUE(r.apply(3, "Font(s) not set"));
    EXPECT_EQ(r.bits, 5);
    // Clearing one of two leaves the status line as it is.
    EXPECT_FALSE(r.apply(1, ""));
    EXPECT_FALSE(r.clear());
    // Clearing the last one clears the status line.
    EXPECT_TRUE(r.apply(3, ""));
    EXPECT_TRUE(r.clear());
    EXPECT_TRUE(r.apply(2, "No Config found for diglot: X"));
    EXPECT_EQ(r.bits, 2);
}

TEST(PrintRules, TypedBookListsAndRecentLists)
{
    // Book codes become capitals while "end" stays small. Accents and stray punctuation go, commas
    // and inner semicolons stay, a semicolon left at the end is dropped, and runs of blanks or a
    // tab shrink to one space.
    const std::vector<std::pair<std::string, std::string>> cases = {{"  gen 1:1-end;  exo ", "GEN 1:1-end; EXO"},
                                                                    {"éxo mrk", "EXO MRK"},
                                                                    {"rut!, jon? (mrk)", "RUT, JON MRK"},
                                                                    {"jhn 3:16-end\tact", "JHN 3:16-end ACT"},
                                                                    {"", ""}};
    for (const auto& [in, want] : cases)
        EXPECT_EQ(cleanBookList(in), want) << in;

    std::vector<std::string> mru;
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(addRecentBookList(mru, "B" + std::to_string(i)));
    // False means that nothing was added: the list already holds B3, and an empty entry is never
    // worth keeping.
    EXPECT_FALSE(addRecentBookList(mru, "B3"));
    EXPECT_FALSE(addRecentBookList(mru, ""));
    EXPECT_TRUE(addRecentBookList(mru, "NEW"));
    ASSERT_EQ(mru.size(), 10u);
    EXPECT_EQ(mru.front(), "NEW");
    EXPECT_EQ(mru.back(), "B1"); // the oldest, B0, went
}

TEST(PrintRules, ChapterEntries)
{
    // The letter and the blanks vanish and 1 and 2 close up to 12; the 7 after the point does not
    // join them.
    EXPECT_EQ(filterChapterDigits(" 1a2.7 "), "12");
    EXPECT_EQ(filterChapterDigits("x"), "");
    EXPECT_EQ(chapterNumber("2.5", 0), 2); // ties to even
    EXPECT_EQ(chapterNumber("3.5", 0), 4);
    // The second argument is the answer for text that holds no number, whether empty or not.
    EXPECT_EQ(chapterNumber("", 999), 999);
    EXPECT_EQ(chapterNumber("abc", 7), 7);

    using O = std::optional<std::string>;
    // One edit of the chapter range, made on leaving the start or the end entry. A missing max
    // means there is no single book to take a last chapter from. A missing wanted value means that
    // entry is left untouched, which is not the same as setting it to empty text.
    struct Case {
        bool leavingFrom;
        std::string from, to;
        std::optional<int> max;
        O wantFrom, wantTo;
    };
    // Leaving the start never trims the end: with 60-55 in a book of 50 the start drops to 50 and
    // 55 stays. Without a single book, 8-5 gives 1-8, because the end is raised to the typed 8
    // even though the start then becomes 1.
    const std::vector<Case> cases = {
        {true, "0", "", 50, "1", std::nullopt},     // a start below 1; the empty end stays empty
        {false, "1", "", 50, std::nullopt, "50"},   // the empty end becomes the book's last chapter
        {true, "60", "55", 50, "50", std::nullopt}, // the start held to the book's chapters
        {true, "60", "", 50, "50", std::nullopt},
        {true, "8", "5", 50, "8", "8"},           // a start past the end moves the end
        {true, "8", "5", std::nullopt, "1", "8"}, // no single book: the start becomes 1
        {false, "9", "4", 50, "4", "4"},          // an end before the start moves the start
        {false, "1", "70", 50, std::nullopt, "50"},
        {false, "1", "70", std::nullopt, std::nullopt, "70"},
    };
    for (const auto& c : cases) {
        const ChapterEdit e =
            c.leavingFrom ? leaveChapterFrom(c.from, c.to, c.max) : leaveChapterTo(c.from, c.to, c.max);
        EXPECT_EQ(e.from, c.wantFrom) << c.from << "-" << c.to;
        EXPECT_EQ(e.to, c.wantTo) << c.from << "-" << c.to;
    }
}

TEST(PrintRules, SlowRunNotes)
{
    EXPECT_EQ(strongsInTextNote(true, false), "");
    EXPECT_NE(strongsInTextNote(true, true).find("Strong's numbers"), std::string::npos);
    EXPECT_EQ(slowRunNote(true, "Screen"), "");
    EXPECT_EQ(slowRunNote(true, ""), "") << "no format is the screen's: no note with an empty name";
    EXPECT_EQ(slowRunNote(false, "CMYK"), "");
    // The braces are looked for literally: the note as returned still carries them, without the
    // format's name in their place.
    EXPECT_NE(slowRunNote(true, "CMYK").find("({})"), std::string::npos);
    // Starting from this one true case, turning on the second flag or changing the format to
    // Digital is each enough to make it false.
    EXPECT_TRUE(formatForcesOddTabs(true, false, "Spot"));
    EXPECT_FALSE(formatForcesOddTabs(true, true, "Spot"));
    EXPECT_FALSE(formatForcesOddTabs(true, false, "Digital"));
    EXPECT_FALSE(formatForcesOddTabs(false, false, "Gray"));
}

TEST(PrintRules, HeldOpenQuestion)
{
    const std::string q = heldOpenQuestion("/p/local/quireset/BSB_Default_JON_quir.pdf");
    // Searching backwards from position 0 can match only at the start, so this checks how the text
    // begins, including the 25 spaces of padding.
    EXPECT_EQ(q.rfind("Please close the file in your PDF viewer." + std::string(25, ' ') + "\n\n", 0), 0u);
    EXPECT_NE(q.find("\n\nBSB_Default_JON_quir.pdf\n\n"), std::string::npos);
    EXPECT_NE(q.find("\n\n       Do you want to try again?"), std::string::npos);
    qs::testing::TempDir tmp;
    // A file that does not exist yet counts as free to write, so a first print raises no question.
    EXPECT_TRUE(canUpdateFile(tmp.path / "missing.pdf"));
    qs::writeFileAtomic(tmp.path / "x.pdf", "%PDF");
    EXPECT_TRUE(canUpdateFile(tmp.path / "x.pdf"));
}

TEST(BookChooser, RangesTogglesClassesAndTheList)
{
    // The range buttons' slots.
    const auto ot = rangeCodes(chooserRange("OT"));
    // Stops the test here on a wrong size, since front and back of an empty list are undefined.
    ASSERT_EQ(ot.size(), 39u);
    EXPECT_EQ(ot.front(), "GEN");
    EXPECT_EQ(ot.back(), "MAL");
    const auto nt = rangeCodes(chooserRange("NT"));
    EXPECT_EQ(nt.front(), "MAT");
    EXPECT_EQ(nt.back(), "REV");
    EXPECT_EQ(rangeCodes(chooserRange("DC")).front(), "TOB");
    EXPECT_EQ(rangeCodes(chooserRange("all")).size(), 124u);

    // Every OT book present: all chosen turns them off, one missing turns
    // them on.
    std::string present(125, '0');
    // One character per book slot, '1' for a book that is present; the OT fills the first 39
    // slots.
    for (int i = 0; i < 39; ++i)
        present[i] = '1';
    std::set<std::string> chosen(ot.begin(), ot.end());
    EXPECT_FALSE(rangeTurnsOn(present, chosen, chooserRange("OT")));
    chosen.erase("RUT");
    EXPECT_TRUE(rangeTurnsOn(present, chosen, chooserRange("OT")));
    // None of the NT books is chosen, yet the answer is false: only present books count, and the
    // NT slots are all '0'.
    EXPECT_FALSE(rangeTurnsOn(present, chosen, chooserRange("NT")));

    EXPECT_EQ(chooserCell(0), std::make_pair(0, 0));
    EXPECT_EQ(chooserCell(12), std::make_pair(0, 12));
    EXPECT_EQ(chooserCell(13), std::make_pair(1, 0));
    EXPECT_EQ(bookButtonClass("NOSUCH"), "category-default-button");
    // The style sheet must use the same class name that bookButtonClass gives the button, or the
    // rule for a checked button would not apply to it.
    EXPECT_NE(bookButtonCss().find(".book-toggle-button." + bookButtonClass("GEN") + ":checked"), std::string::npos);
    // The set hands its codes over alphabetically, JUD first; the list puts them in book order,
    // with an unknown code at the end.
    EXPECT_EQ(chosenBookList({"JUD", "RUT", "XYZ", "MRK"}), "RUT MRK JUD XYZ");
}
