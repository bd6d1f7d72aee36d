#include "inkstave/reference.h"
#include "inkstave/regex.h"
#include "inkstave/utils.h"
#include "inkstave/versification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace inkstave;

namespace {

std::vector<std::string> reprs(const std::vector<RefItem>& items)
{
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(itemStr(i));
    return out;
}

std::vector<std::string> reprs(const RefList& l)
{
    return reprs(l.items);
}

template <typename F> std::string errorOf(F f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

RefRange range(std::string_view text)
{
    return std::get<RefRange>(parseRef(text));
}
Ref ref(std::string_view text)
{
    return std::get<Ref>(parseRef(text));
}

} // namespace

TEST(RefList, ReadsItems)
{
    struct Case {
        const char* text;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"GEN 1:1-3", {"GEN 1:1-3"}},
        {"GEN 1:1-1:1", {"GEN 1:1"}},
        {"GEN 1:1-3; 2:5, 7 EXO 4", {"GEN 1:1-3", "GEN 2:5", "GEN 2:7", "EXO 4"}},
        {"GEN 1:1 - 2:3", {"GEN 1:1-2:3"}},
        {"GEN 1:1 2:3", {"GEN 1:1", "GEN 2:3"}},
        {"GEN 1:1-", {"GEN 1:1"}},
        {"GEN 1-3", {"GEN 1-3"}},
        {"GEN 1:4, 6", {"GEN 1:4", "GEN 1:6"}},
        {"MAT 28:20-MRK 1:3", {"MAT 28:20-end", "MRK 1:1-3"}},
        // a one-chapter book's verse with its subverse, without the chapter
        {"JUD 5a", {"JUD 1:5a"}},
        {"PHM 3a-5", {"PHM 1:3a-5"}},
        {"MAN 1w", {"MAN 1:1w"}},
        {"jud 5A", {"JUD 1:5A"}},
        {"GEN 5a", {"GEN", "GEN 5a"}}, // (a book of chapters: as before)
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reprs(RefList(c.text)), c.items) << c.text;
    EXPECT_EQ(RefList("MAT 28:20-MRK 1:3").str(), "MAT 28:20-end; MRK 1:1-3");
    RefReadOptions br;
    br.bookranges = true;
    EXPECT_EQ(reprs(RefList("MAT 28:20-MRK 1:3", br)), std::vector<std::string>{"MAT 28:20-MRK 1:3"});
}

TEST(RefList, ReadingErrors)
{
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"-5", "Bad - in -5 (-5)"},
        {"GEN - EXO", "Bad - in GEN - EXO (- EXO)"},
        {"GEN 1:1-3-5", "Bad - in GEN 1:1-3-5 (-5)"},
        {"GEN-EXO", "Illegal book name: GEN-EXO"},
        {"GEN 1:5-3", "first=Ref('GEN 1:5') is after last=Ref('GEN 1:3')"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { RefList l(c.text); }), c.message) << c.text;
    // A failed reading appends nothing.
    RefList l("GEN 1:1");
    EXPECT_THROW(l.parse("EXO 1:1-3-5"), RefSyntaxError);
    EXPECT_THROW(l.parse("EXO 1:1; GEN 1:5-3"), RefValueError);
    EXPECT_EQ(l.size(), 1u);
}

TEST(RefList, Separators)
{
    RefReadOptions spaceOnly;
    spaceOnly.sep = " ";
    EXPECT_EQ(RefList("GEN 1:1, 3; EXO 2", spaceOnly).size(), 3u); // the default set
    RefReadOptions bar;
    bar.sep = "|";
    EXPECT_EQ(reprs(RefList("GEN 1:1|EXO 2:3|4", bar)), (std::vector<std::string>{"GEN 1:1", "EXO 2:3", "EXO 2:4"}));
    EXPECT_THROW(RefList("GEN 1:1|EXO 2:3, 4", bar), RefSyntaxError);
}

TEST(RefList, Writing)
{
    EXPECT_EQ(RefList("GEN 1:1, 3; 2:5; EXO 4").str(), "GEN 1:1,3; 2:5; EXO 4");
    RefList l(std::vector<RefItem>{ref("GEN 1:1"), ref("GEN 1:3"), ref("EXO 2:1")});
    EXPECT_EQ(l.str(), "GEN 1:1,3; EXO 2:1");
    auto env = std::make_shared<Environment>();
    env->versesep = ", ";
    env->booksep = " | ";
    RefStrOptions o;
    o.env = env;
    EXPECT_EQ(l.str(o), "GEN 1:1, 3 | EXO 2:1");
    env->rangemk = "\u2013";
    EXPECT_EQ(RefList("GEN 1:1-5; 2:30-3:3; EXO 3-4").str(o), "GEN 1:1\u2013"
                                                              "5; 2:30\u20133:3 | EXO 3\u20134");
    // A range mark at the very end opens nothing.
    EXPECT_EQ(RefList("GEN 1:1; -").str(), "GEN 1:1");

    // A range read with a direction mark before its "-" writes it back.
    RefList rtl("GEN 1:1\u200F-5");
    ASSERT_EQ(rtl.size(), 1u);
    EXPECT_EQ(std::get<RefRange>(rtl[0]).sep, "\u200F-");
    EXPECT_EQ(rtl.str(), "GEN 1:1\u200F-5");
    EXPECT_EQ(RefList("GEN 1:1\u200E-\u200E5").str(), "GEN 1:1\u200E-\u200E5");
    // So does one after another item (its first is read in context).
    RefList rtl2("GEN 1:13,1\u200F-3");
    ASSERT_EQ(rtl2.size(), 2u);
    EXPECT_EQ(rtl2.str(), "GEN 1:13,1\u200F-3");

    // With a context, the first item writes only what differs, and nosep
    // false puts a separator before it.
    Ref ctx = ref("GEN 1:1");
    RefStrOptions c;
    c.context = &ctx;
    c.start = "";
    EXPECT_EQ(RefList("GEN 1:4, 6").str(c), "4,6");
    c.nosep = false;
    EXPECT_EQ(RefList("GEN 1:4, 6").str(c), ",4,6");

    // A reference that lacks a level the one before it has is written in
    // full, one that has a level the one before lacks from its chapter: a
    // lone number would read at the context's finest level (found by the
    // reference fuzz target: "GEN 2:3; 3" read back as GEN 2:3 twice).
    struct Case {
        std::vector<RefItem> items;
        const char* expect;
    };
    const Case cases[] = {
        {{ref("GEN 2:3"), ref("GEN 3")}, "GEN 2:3; GEN 3"},
        {{ref("GEN 2:3"), range("GEN 3-4")}, "GEN 2:3; GEN 3-4"},
        {{ref("GEN 2:3!4"), ref("GEN 2:5")}, "GEN 2:3!4,GEN 2:5"},
        {{ref("GEN 2:3!4+1"), ref("GEN 2:3!5")}, "GEN 2:3!4+1,GEN 2:3!5"},
        {{ref("GEN 2:3"), ref("GEN")}, "GEN 2:3; GEN"},
        {{RefRange(ref("GEN 2:3"), ref("GEN 3"))}, "GEN 2:3-GEN 3"},
        {{ref("GEN 2"), ref("GEN 3:5")}, "GEN 2; 3:5"},
        {{ref("GEN 3"), ref("GEN 3:5")}, "GEN 3,3:5"},
        {{RefRange(ref("GEN 3"), ref("GEN 3:8!2+1"))}, "GEN 3-3:8!2+1"},
        {{ref("GEN 1:1"), ref("GEN 1:1!3")}, "GEN 1:1,1:1!3"},
        {{ref("GEN 3:4!2+2"), ref("GEN 3:8!2+1")}, "GEN 3:4!2+2,3:8!2+1"},
        {{ref("GEN 1:1w"), range("GEN 1:1-2:3")}, "GEN 1:1w,1:1-2:3"},
        {{ref("GEN 1:1"), ref("GEN 1:1a")}, "GEN 1:1,1:1a"},
        {{ref("GEN 1:1"), ref("GEN 1:1")}, "GEN 1:1,1:1"},
        {{ref("GEN 2"), range("GEN 2-3:1")}, "GEN 2,2-3:1"},
        {{ref("EXO"), ref("EXO")}, "EXO,EXO"},
        {{ref("PHM 3"), ref("PHM 3")}, "PHM 3,3"},
        {{ref("PHM 3"), Ref("PHM", 1, 3, "z")}, "PHM 3,3z"},
        {{Ref("PHM", 1, 3, "z"), ref("PHM 3")}, "PHM 1:3z,3"},
        {{ref("GEN 3:4!2+2"), ref("GEN 3:4!5+1")}, "GEN 3:4!2+2,5+1"},
        {{range("GEN 1:1-5"), range("GEN 2:30-3:3")}, "GEN 1:1-5; 2:30-3:3"},
        // a marker path alone would begin with "!"
        {{ref("GEN 1:5!p"), ref("GEN 1:5!q")}, "GEN 1:5!p,5!q"},
        {{ref("GEN 1:5!2!p"), ref("GEN 1:5!2!q")}, "GEN 1:5!2!p,5!2!q"},
        {{ref("JUD 5a"), ref("JUD 5a")}, "JUD 1:5a,5a"},
    };
    // A range into another book from a subverse written after a reference
    // (in a strict list too, where "1w-EGN" could be a book name).
    for (bool strict : {false, true}) {
        RefReadOptions o;
        o.strict = strict;
        const RefList l("MAN 3; MAN 1:1w-4; MAN 1:1w-EGN 2", o);
        const std::string text = l.str();
        EXPECT_EQ(text, "MAN 3,1w-4,1w-EGN 2");
        const RefList back(text, o);
        ASSERT_EQ(back.size(), l.size()) << text;
        for (std::size_t i = 0; i < l.size(); ++i)
            EXPECT_TRUE(itemIdentical(back[i], l[i])) << text << " item " << i;
    }
    for (const auto& k : cases) {
        const RefList l(k.items);
        RefStrOptions withPaths;
        withPaths.force = 1;
        const std::string text = l.str(withPaths);
        EXPECT_EQ(text, k.expect);
        const RefList back(text);
        ASSERT_EQ(back.size(), l.size()) << text;
        for (std::size_t i = 0; i < l.size(); ++i)
            EXPECT_TRUE(itemIdentical(back[i], l[i])) << text << " item " << i;
    }
}

// Every list the writer makes reads back to the same items (cases found by
// the reference fuzz target).
TEST(RefList, WrittenListsReadBack)
{
    struct Case {
        const char* text;
        bool strict;
        const char* written;
    };
    const Case cases[] = {
        // a one-chapter book in the middle of a range across books is its chapter 1
        {"gen;30-OBA", false,
         "GEN; 30-50:end; EXO; LEV; NUM; DEU; JOS; JDG; RUT; 1SA; 2SA; 1KI; 2KI; 1CH; 2CH; EZR; "
         "NEH; EST; JOB; PSA; PRO; ECC; SNG; ISA; JER; LAM; EZK; DAN; HOS; JOL; AMO; OBA"},
        // a range from a one-chapter book's chapter; after it a number is a verse
        {"JUD;-7", false, "JUD -7"},
        {"JUD 1:1; 2:3; 7", false, "JUD 1; 2:3,7"},
        // an upper-case subverse reads only after its book
        {"MRK 1:1-MRK 1:3T, 1:28", false, "MRK 1:1-MRK 1:3T,1:28"},
        // a marker name before a range mark, "end" before a book (strict too)
        {"GEN 2:10!p8!p03 - 33", false, "GEN 2:10!p8!p03 -GEN 2:33"},
        {"MAL 3:3,end-MAL 4", true, "MAL 3:3,end-MAL 4"},
        // a word of a one-chapter book's verse after the book's chapter
        {"3JN; 3JN 1:1!2+1", false, "3JN,1!2+1"},
        // a marker path after a verse is written whole
        {"JHN 3:16!p!2+3, 3:16!p!2+31!q", false, "JHN 3:16!p!2+3,16!p!2+31!q"},
        // the product prefix as it reads
        {"x+GEN 1:1", false, "x+GEN 1:1"},
    };
    for (const auto& c : cases) {
        RefReadOptions o;
        o.strict = c.strict;
        const RefList l(c.text, o);
        RefStrOptions withPaths;
        withPaths.force = 1;
        const std::string text = l.str(withPaths);
        EXPECT_EQ(text, c.written) << c.text;
        RefList back;
        EXPECT_NO_THROW(back = RefList(text, o)) << text;
        ASSERT_EQ(back.size(), l.size()) << text;
        for (std::size_t i = 0; i < l.size(); ++i)
            EXPECT_TRUE(itemIdentical(back[i], l[i])) << text << " item " << i;
    }
}

TEST(RefList, Simplify)
{
    struct Case {
        const char* text;
        bool bookranges;
        const char* expect;
    };
    const Case cases[] = {
        {"GEN 1:3, 1:1, 2", false, "GEN 1:1-3"},
        {"GEN 1; 2", false, "GEN 1-2"},
        {"GEN 1:31; 2:1", false, "GEN 1:31-2:1"},
        {"GEN 1:1-5; 1:3", false, "GEN 1:1-5"},
        {"GEN 1:1-5; 1:4-8", false, "GEN 1:1-8"},
        {"GEN 1:1-5; 1:6-8; 1:10", false, "GEN 1:1-8,10"},
        {"GEN 50:26; EXO 1:1", false, "GEN 50:26; EXO 1:1"},
        {"GEN 50:26; EXO 1:1", true, "GEN 50:26-EXO 1:1"},
        {"EXO 2; GEN 3:4; GEN 3:4", false, "GEN 3:4; EXO 2"},
        {"GEN 2; GEN 2:5", false, "GEN 2"},
        {"GEN 2:5; GEN 2:5; GEN 2:5-7", false, "GEN 2:5-7"},
        // Books outside the book order do not order among themselves: no
        // backward range, no range cut short.
        {"EGN 21:1-3; EGN 1 14", false, "EGN 1; 14; 21:1-3"},
        {"GEN 2; 20-MR 1, 7 EXO 4", false, "GEN 2; 20-MR 1; EXO 4; MR 7"},
        {"JUD 5a", false, "JUD 1:5a"},
        {"JUD 5a; JUD 1:6", false, "JUD 1:5a-6"},
    };
    for (const auto& c : cases) {
        RefReadOptions o;
        o.bookranges = c.bookranges;
        RefList l(c.text, o);
        RefStrOptions so;
        EXPECT_EQ(l.simplify(true, c.bookranges).str(so), c.expect) << c.text;
    }
}

TEST(RefRange, OrderAndContainment)
{
    RefRange r = range("GEN 1:5-10");
    RefItem ri = r;
    struct Case {
        const char* other;
        bool less, lessEq, greater, greaterEq, contains;
    };
    const Case cases[] = {
        {"GEN 1:11", true, true, false, false, false},   {"GEN 1:4", false, false, true, true, false},
        {"GEN 1:7", false, false, false, true, true},    {"GEN 1:10", false, true, false, true, true},
        {"GEN 1:8-12", false, true, false, true, false}, {"GEN 1:11-12", true, true, false, false, false},
        {"GEN 1:6-9", false, false, false, true, true},
    };
    for (const auto& c : cases) {
        RefItem o = parseRef(c.other);
        SCOPED_TRACE(c.other);
        EXPECT_EQ(itemLess(ri, o), c.less);
        EXPECT_EQ(itemLessEq(ri, o), c.lessEq);
        EXPECT_EQ(itemGreater(ri, o), c.greater);
        EXPECT_EQ(itemGreaterEq(ri, o), c.greaterEq);
        EXPECT_EQ(itemContains(ri, o), c.contains);
    }
    // A reference compared with a range asks the range.
    EXPECT_TRUE(itemLess(parseRef("GEN 1:4"), ri));
    EXPECT_FALSE(itemLess(parseRef("GEN 1:6"), ri));
    EXPECT_TRUE(itemLessEq(parseRef("GEN 1:6"), ri));
    EXPECT_TRUE(range("GEN 1:5-10") == range("GEN 1:5-10"));
    EXPECT_FALSE(itemEqual(ri, parseRef("GEN 1:5")));
    EXPECT_EQ(r.hash(), range("GEN 1:5-10").hash());
    EXPECT_EQ(r.repr(), "RefRange(Ref('GEN 1:5')-Ref('GEN 1:10'))");
    EXPECT_EQ(RefRange::fromRef(ref("GEN 3")).repr(), "RefRange(Ref('GEN 3')-Ref('GEN 3:24'))");
    EXPECT_EQ(range("GEN 3-5").expand().str(), "GEN 3:1-5:32");
}

TEST(RefRange, FieldsOfRangesAndLists)
{
    RefRange r = range("GEN 1:5-2:3");
    EXPECT_EQ(r.book(), "GEN");
    EXPECT_EQ(r.chapter(), 1);
    r.strict = true;
    EXPECT_EQ(r.book(), "GEN");
    EXPECT_EQ(errorOf([&] { r.chapter(); }), "RefRange unequal values for chapter. 1 != 2");
    RefList l("EXO 3:1; GEN 1:1");
    EXPECT_EQ(l.book(), "EXO");
    EXPECT_EQ(l.verse(), 1);
    l.strict = true;
    EXPECT_EQ(errorOf([&] { l.book(); }), "Ref attribute book queried on strict list");
    EXPECT_EQ(errorOf([] { RefList().chapter(); }), "Bad attribute chapter or missing references [0]");
}

TEST(RefRange, IterationAndPieces)
{
    std::vector<std::string> got;
    for (const auto& v : range("GEN 1:30-2:2").verses())
        got.push_back(v.str());
    EXPECT_EQ(got, (std::vector<std::string>{"GEN 1:30", "GEN 1:31", "GEN 2:1", "GEN 2:2"}));
    int n = 0;
    itemForEachVerse(parseRef("GEN 1:1"), [&](const Ref& r) {
        ++n;
        EXPECT_EQ(r.str(), "GEN 1:1");
    });
    EXPECT_EQ(n, 1);
    EXPECT_EQ(RefList("GEN 1:30-2:2; EXO 1:1").allrefs().size(), 5u);

    EXPECT_EQ(reprs(range("GEN 1:5-3:4").allchaps()), (std::vector<std::string>{"GEN 1:5-31", "GEN 2", "GEN 3:1-4"}));
    EXPECT_EQ(reprs(range("GEN 1:5-9").allchaps()), std::vector<std::string>{"GEN 1:5-9"});
    EXPECT_EQ(reprs(range("GEN 1:31-3:1").allchaps()), (std::vector<std::string>{"GEN 1:31", "GEN 2", "GEN 3:1"}));
    EXPECT_EQ(reprs(range("GEN 1-3").allchaps()), (std::vector<std::string>{"GEN 1", "GEN 2", "GEN 3"}));
    // A last chapter of "end" is taken as the book's last chapter.
    EXPECT_EQ(reprs(RefRange(Ref("GEN", 48, 2), Ref("GEN", -1)).allchaps()),
              (std::vector<std::string>{"GEN 48:2-22", "GEN 49", "GEN 50"}));
    EXPECT_EQ(reprs(RefRange(Ref("GEN", 49, 2), Ref("GEN", -1, 5)).allchaps()),
              (std::vector<std::string>{"GEN 49:2-33", "GEN 50:1-5"}));
    EXPECT_EQ(reprs(RefList("GEN 1:5-2:3; EXO 4").allchaps()),
              (std::vector<std::string>{"GEN 1:5-31", "GEN 2:1-3", "EXO 4"}));
}

TEST(RefRange, ExpandBooks)
{
    RefReadOptions br;
    br.bookranges = true;
    auto across = [&](const char* text) { return std::get<RefRange>(parseRef(text, nullptr, br)); };
    EXPECT_EQ(reprs(across("MAT 5:1-JHN 3:16").expandBooks()),
              (std::vector<std::string>{"MAT 5:1-28:end", "MRK", "LUK", "JHN 1:1-3:16"}));
    EXPECT_EQ(reprs(across("MAT 28:20-MRK 1:3").expandBooks()),
              (std::vector<std::string>{"MAT 28:20-end", "MRK 1:1-3"}));
    EXPECT_EQ(reprs(across("MAL 3:2-MAT").expandBooks()), (std::vector<std::string>{"MAL 3:2-4:end", "MAT"}));

    // Ranges within one book, running backwards or into a book outside the
    // table stay whole instead of walking off the end of the table.
    EXPECT_EQ(reprs(range("GEN 1:1-5:3").expandBooks()), std::vector<std::string>{"GEN 1:1-5:3"});
    RefRange back = range("MAT 1:1-5:1");
    back.last.book = "GEN";
    EXPECT_EQ(back.expandBooks().size(), 1u);
    RefRange out = across("LAO 1:3-XXS 1:1");
    EXPECT_EQ(out.expandBooks().size(), 1u);
}

namespace {

// Every verse of a book as the USFM text numbers it.
RefList everyVerse(const std::string& path, const Versification* v)
{
    std::string text = readFileBytes(path);
    std::string book = std::filesystem::path(path).stem().string();
    static const Regex cv(R"(\\([cv])\s+(\d+))");
    RefList l;
    int chapter = 0;
    cv.forEach(text, [&](const Match& m) {
        int n = std::stoi(std::string(m.group(2)));
        if (m.group(1) == "c") {
            chapter = n;
        } else {
            Ref r(book, chapter, n);
            r.versification = v;
            l.append(r);
        }
        return true;
    });
    return l;
}

} // namespace

TEST(RefList, SimplifyWholeBooksOfTheSharedText)
{
    const Versification* eng = cached_versification("eng");
    ASSERT_NE(eng, nullptr);
    for (const auto& entry : std::filesystem::directory_iterator(QS_SHARED_BSB)) {
        if (entry.path().extension() != ".usfm")
            continue;
        RefList l = everyVerse(entry.path().string(), eng);
        std::string book = entry.path().stem().string();
        ASSERT_GT(l.size(), 0u) << book;
        // Count the runs of verses that follow one another, a chapter's last
        // verse being followed by verse 1 of the next chapter; a verse that
        // the text leaves out (as some editions do) starts a new run.
        std::vector<Ref> verses;
        for (const auto& i : l)
            verses.push_back(std::get<Ref>(i));
        std::size_t runs = 1;
        for (std::size_t i = 1; i < verses.size(); ++i) {
            const Ref &a = verses[i - 1], &b = verses[i];
            bool next = (b.chapter == a.chapter && *b.verse == *a.verse + 1) ||
                        (*b.chapter == *a.chapter + 1 && b.verse == 1 && *a.verse == eng->verseCount(book, *a.chapter));
            runs += next ? 0 : 1;
        }
        l.simplify();
        EXPECT_EQ(l.size(), runs) << book << ": " << l.str();
        EXPECT_EQ(itemLast(l[l.size() - 1]).chapter, eng->chapterCount(book)) << book;
        std::vector<Ref> back = l.allrefs();
        ASSERT_EQ(back.size(), verses.size()) << book;
        for (std::size_t i = 0; i < back.size(); ++i)
            ASSERT_TRUE(back[i].identical(verses[i])) << back[i].repr() << " " << verses[i].repr();
    }
    EXPECT_EQ(everyVerse(std::string(QS_SHARED_BSB) + "/MAT.usfm", eng).simplify().str(),
              "MAT 1:1-17:20,22-18:10,12-23:13,15-28:20");
    // In the base numbering Genesis 31:55 opens chapter 32, so the English
    // numbering breaks into three chapter runs.
    RefList gen = everyVerse(std::string(QS_SHARED_BSB) + "/GEN.usfm", nullptr);
    EXPECT_EQ(gen.simplify().str(), "GEN 1:1-31:54,55-32:32; 33:1-50:26");
}

TEST(RefList, FactoriesMakeTheCallersOwnReferences)
{
    // The caller reads each reference and builds each range itself (the
    // preview's own reference kind comes this way).
    RefReadOptions o;
    int refs = 0, ranges = 0;
    o.factory = [&](std::string_view text, std::size_t start, const Ref* context, const RefReadOptions& opts) {
        ++refs;
        Ref r = Ref::readAt(text, start, context, opts);
        r.product = "PV";
        return r;
    };
    o.rangefactory = [&](const Ref& first, const Ref& last, bool strict, std::optional<std::string> sep) {
        ++ranges;
        return RefRange::make(first, last, strict, sep ? sep : std::optional<std::string>("–"));
    };
    RefList l("GEN 1:1-3; 2:5, EXO 4", o);
    EXPECT_EQ(refs, 4);
    EXPECT_EQ(ranges, 1);
    ASSERT_EQ(l.size(), 3u);
    for (const auto& item : l)
        EXPECT_EQ(itemFirst(item).product, "PV");
    ASSERT_TRUE(std::holds_alternative<RefRange>(l[0]));
    EXPECT_EQ(std::get<RefRange>(l[0]).sep, "–");
    // Without them, plain references and ranges.
    RefList plain("GEN 1:1-3");
    EXPECT_FALSE(std::get<RefRange>(plain[0]).first.product);
}
