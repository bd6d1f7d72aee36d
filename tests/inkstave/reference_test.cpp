/*
 * Checks scripture references from text to object and back: reading, context, writing, comparison,
 * sorting, verse arithmetic, JSON and the command-line printer. Most tests are tables of short
 * texts read by one of two helpers: rd takes a single reference from the start and may leave text
 * over, while whole must account for the entire text and can yield a range. Results are often
 * compared as strings written with force 2, which shows the full form without leaning on a
 * context. Tests of verse counts build their own small versification, so their numbers don't
 * depend on real books.
 */
#include "inkstave/reference.h"
#include "inkstave/versification.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unordered_map>

using namespace inkstave;

namespace {

// Must differ from -1, which is the stored value for "end", and from 0, which is a usable verse
// number.
constexpr int kAbsent = -99;

std::optional<int> opt(int v)
{
    return v == kAbsent ? std::nullopt : std::optional<int>(v);
}

// Leftover text is no error here; strend tells where reading stopped.
Ref rd(std::string_view text, const Ref* ctx = nullptr, RefReadOptions o = {})
{
    return Ref::readAt(text, 0, ctx, o);
}

RefItem whole(std::string_view text, const Ref* ctx = nullptr)
{
    return parseRef(text, ctx);
}

// Only for texts that give a single reference: std::get throws std::bad_variant_access on a range.
Ref ref(std::string_view text)
{
    return std::get<Ref>(whole(text));
}

// Returns an empty string when nothing is thrown, so a comparison with an expected message then
// fails visibly.
template <typename F> std::string errorOf(F f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(Reference, ReadsFieldsAndEndPosition)
{
    struct Case {
        const char* text;
        bool strict;
        bool single;
        const char* book;
        int chapter, verse;
        const char* subverse;
        std::size_t strend;
    };
    // With single set, the lone number after a one-chapter book is a verse, so PHM 3 is chapter 1,
    // verse 3; without it, 3 is the chapter. A number that can't be used is given back whole: GEN
    // 1a ends at 3, right after the book. Leading blanks count towards strend, so two blanks plus
    // seven characters give 9.
    const Case cases[] = {
        {"GEN 1:1", false, true, "GEN", 1, 1, "", 7},        {"gen 1.1", false, true, "GEN", 1, 1, "", 7},
        {"1JN 2:3", false, true, "1JN", 2, 3, "", 7},        {"GE", false, true, "GE", kAbsent, kAbsent, "", 2},
        {"PHM 3", false, true, "PHM", 1, 3, "", 5},          {"PHM 3", false, false, "PHM", 3, kAbsent, "", 5},
        {"JUD", false, true, "JUD", 1, kAbsent, "", 3},      {"GEN 1:5a", false, true, "GEN", 1, 5, "a", 8},
        {"GEN 1:5A", false, true, "GEN", 1, 5, "A", 8},      {"GEN 1a", false, true, "GEN", kAbsent, kAbsent, "", 3},
        {"GEN end", false, true, "GEN", -1, kAbsent, "", 7}, {"GEN 1:end", false, true, "GEN", 1, -1, "", 9},
        {"  GEN 1:1%", false, true, "GEN", 1, 1, "", 9},     {"GEN 1:1x", false, true, "GEN", 1, 1, "x", 8},
        {"GEN 12:30", true, true, "GEN", 12, 30, "", 9},
    };
    for (const auto& c : cases) {
        RefReadOptions o;
        o.strict = c.strict;
        o.single = c.single;
        Ref r = rd(c.text, nullptr, o);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(r.book, std::optional<std::string>(c.book));
        EXPECT_EQ(r.chapter, opt(c.chapter));
        EXPECT_EQ(r.verse, opt(c.verse));
        // An absent subverse and an empty one count as the same here.
        EXPECT_EQ(r.subverse.value_or(""), c.subverse);
        EXPECT_EQ(r.strend, c.strend);
    }
}

TEST(Reference, ReadingErrors)
{
    struct Case {
        const char* text;
        bool strict;
        const char* message;
    };
    // Strict reading needs more than a book, so GEN alone fails there, although the lenient reader
    // accepts even GE.
    const Case cases[] = {
        {"Genesis 1:1", false, "Illegal book name: GENESIS"},
        {"GEN", true, "Cannot parse reference 'GEN'"},
        {"GEN1 1:1", false, "Illegal book name: GEN1"},
        {"G3N4 1:1", true, "Illegal book name: G3N4"},
        {"GEN 1:1!P", false, "Badly formed marker reference [P] in !P"},
        {"%", false, "Cannot parse reference '%'"},
    };
    for (const auto& c : cases) {
        RefReadOptions o;
        o.strict = c.strict;
        EXPECT_EQ(errorOf([&] { rd(c.text, nullptr, o); }), c.message) << c.text;
    }
    // Strict book shapes.
    for (const char* ok : {"GEN", "S3Y", "1SA", "12A", "1A2"})
        EXPECT_TRUE(isBookCodeShape(ok)) << ok;
    // One row per broken rule: digits alone, lower-case letters, too short, too long.
    for (const char* bad : {"123", "Gen", "GE", "GENE"})
        EXPECT_FALSE(isBookCodeShape(bad)) << bad;
    // The last argument demands that the whole text be used up. In the second message the bar
    // marks the stopping point: reading ended after GEN 1:1, and the blank and x were left.
    EXPECT_EQ(errorOf([] { Ref::readAt("", 0, nullptr, {}, true); }), "Empty reference string");
    EXPECT_EQ(errorOf([] { Ref::readAt("GEN 1:1 x", 0, nullptr, {}, true); }),
              "Extra content after reference GEN 1:1 |  x");
    EXPECT_EQ(errorOf([] { parseverse("a5"); }), "Badly structured verse: a5");
}

TEST(Reference, MarkerPathsAndWords)
{
    // The word and character after a marker belong to that marker's step, not to the reference,
    // which is why r.word stays unset.
    Ref r = rd("GEN 1:5!p[2]!3+4");
    ASSERT_TRUE(r.mrkrs);
    ASSERT_EQ(r.mrkrs->size(), 1u);
    EXPECT_EQ((*r.mrkrs)[0], (MarkerRef{"p", 2, 3, 4}));
    EXPECT_FALSE(r.word);

    r = rd("GEN 1:5!p!end");
    EXPECT_EQ((*r.mrkrs)[0], (MarkerRef{"p", std::nullopt, -1, std::nullopt}));
    // Without a marker the number is the reference's own word, and the marker path stays absent
    // rather than becoming an empty list.
    EXPECT_EQ(rd("GEN 1:5!12").word, 12);
    EXPECT_EQ(rd("GEN 1:5!12").mrkrs, std::nullopt);

    r = rd("GEN 1:5!q1!nd[3]!2");
    ASSERT_EQ(r.mrkrs->size(), 2u);
    EXPECT_EQ((*r.mrkrs)[1], (MarkerRef{"nd", 3, 2, std::nullopt}));
    // Positions act on the last step, else on the reference itself.
    r.setword(7);
    EXPECT_EQ((*r.mrkrs)[1].word, 7);
    // The argument is the fallback for an unset position: the nd step has no character, so 9 comes
    // back. Without an argument the fallback is 0, as with getword below.
    EXPECT_EQ(r.getchar(9), 9);
    Ref plain = rd("GEN 1:5");
    plain.setchar(3);
    EXPECT_EQ(plain.chr, 3);
    EXPECT_EQ(plain.getword(), 0);

    // A marker path is left out, along with its word and character, unless force is set. A word
    // placed directly on the reference is written without force, as the last line shows.
    EXPECT_EQ(rd("GEN 1:5!p!3+4").str(), "GEN 1:5");
    RefStrOptions f1;
    f1.force = 1;
    EXPECT_EQ(rd("GEN 1:5!p").str(f1), "GEN 1:5!p");
    EXPECT_EQ(rd("GEN 1:5!p[2]!3+4").str(f1), "GEN 1:5!p[2]!3+4");
    EXPECT_EQ(rd("GEN 1:5!3+2").str(), "GEN 1:5!3+2");
}

TEST(Reference, ContextInheritance)
{
    struct Case {
        const char* context;
        const char* text;
        const char* expect; // written with force 2
    };
    // A bare number replaces the deepest field the context has: the verse of GEN 1:4, the word of
    // GEN 1:4!3, the character of GEN 1:4!3+2, and the chapter of GEN 1. Naming a book cuts off
    // the context entirely, so EXO 2 gets no verse 4.
    const Case cases[] = {
        {"GEN 1:4", "6", "GEN 1:6"},   {"GEN 1:4!3", "6", "GEN 1:4!6"}, {"GEN 1:4!3+2", "6", "GEN 1:4!3+6"},
        {"GEN 1", "3", "GEN 3"},       {"GEN 1:4", "2:5", "GEN 2:5"},   {"GEN 1:4", "17b", "GEN 1:17b"},
        {"GEN 1:4", "5a", "GEN 1:5a"}, // a verse with its subverse, not a book "5A"
        {"GEN 1:4", "EXO 2", "EXO 2"}, {"GEN 1:4", "end", "GEN 1:end"},
    };
    RefStrOptions f2;
    f2.force = 2;
    for (const auto& c : cases) {
        Ref ctx = rd(c.context);
        EXPECT_EQ(rd(c.text, &ctx).str(f2), c.expect) << c.context << " / " << c.text;
    }
    // Fields given stop the inheritance; the rest stays absent.
    Ref fields;
    // Book and chapter lie above the given verse and are taken from the context; word 3 lies below
    // it and is dropped, or it would point into the wrong verse.
    fields.verse = 7;
    Ref r = Ref::inherit(fields, rd("GEN 1:5!3"));
    EXPECT_EQ(r.str(f2), "GEN 1:7");
    Ref v("GEN", 1);
    v.setVerseText("5a");
    EXPECT_EQ(v.verse, 5);
    EXPECT_EQ(v.subverse, "a");
}

TEST(Reference, WholeTextReading)
{
    RefItem r = whole("JHN 3:16-18");
    ASSERT_TRUE(std::holds_alternative<RefRange>(r));
    EXPECT_EQ(itemStr(r), "JHN 3:16-18");
    // Neighbouring verses in a list are joined, since the result must be one item: 1:1 and 1:2
    // become 1:1-2. With 1:1 and 1:3 the gap at 1:2 prevents this, and the read throws.
    r = whole("GEN 1:1, 2");
    ASSERT_TRUE(std::holds_alternative<RefRange>(r));
    EXPECT_EQ(itemStr(r), "GEN 1:1-2");
    // A range whose ends are identical collapses to a plain reference.
    r = whole("GEN 1:1-1:1");
    ASSERT_TRUE(std::holds_alternative<Ref>(r));
    EXPECT_EQ(itemStr(r), "GEN 1:1");
    // Empty text is accepted as an empty reference, but separators with nothing between them are
    // an error.
    EXPECT_TRUE(std::get<Ref>(whole("")).empty());
    EXPECT_EQ(errorOf([] { whole("GEN 1:1; 1:3"); }), "Non contiguous ranges in reference: 'GEN 1:1; 1:3'");
    EXPECT_EQ(errorOf([] { whole(" ; "); }), "Empty reference: ' ; '");
}

TEST(Reference, StringForms)
{
    struct Case {
        const char* ref;
        const char* context; // "" for none
        const char* start;
        const char* expect;
    };
    // Leading parts shared with the context are dropped, and from the first difference on
    // everything is written: GEN 2:5 after GEN 1:1 gives 2:5, EXO 2:5 keeps its book. A differing
    // subverse brings its verse number along, giving 5a rather than a bare a.
    const Case cases[] = {
        {"GEN 1:1", "", "book", "GEN 1:1"},    {"GEN 1", "", "book", "GEN 1"},    {"GEN", "", "book", "GEN"},
        {"PHM 3", "", "book", "PHM 3"},        {"GEN 1:5", "GEN 1:1", "", "5"},   {"GEN 2:5", "GEN 1:1", "", "2:5"},
        {"EXO 2:5", "GEN 1:1", "", "EXO 2:5"}, {"GEN 1:5a", "GEN 1:5", "", "5a"}, {"GEN 1:5!4", "GEN 1:5!3", "", "4"},
    };
    for (const auto& c : cases) {
        Ref r = rd(c.ref);
        Ref ctx = rd(c.context);
        RefStrOptions o;
        // The context text is read in either case, but the pointer stays null for an empty one, so
        // the full form is written.
        if (*c.context)
            o.context = &ctx;
        o.start = c.start;
        EXPECT_EQ(r.str(o), c.expect) << c.ref << " after " << c.context;
    }
    EXPECT_EQ(rd("GEN 1:5").repr(), "Ref('GEN 1:5')");

    auto env = std::make_shared<Environment>();
    // With book and chapter suppressed, starting at the verse level puts a v before the number.
    env->nobook = true;
    env->nochap = true;
    RefStrOptions o;
    o.env = env;
    o.start = "verse";
    EXPECT_EQ(rd("GEN 1:5").str(o), "v5");

    auto titled = std::make_shared<Environment>();
    titled->titlecase = true;
    titled->cvsep = ".";
    titled->end = "fin";
    o = {};
    o.env = titled;
    // Verse 200 is written with the environment's end word, just as the chapter stored as -1 is in
    // the next line.
    EXPECT_EQ(rd("1SA 1:200").str(o), "1Sa 1.fin");
    EXPECT_EQ(rd("GEN end").str(o), "Gen fin");
}

namespace {

// A project environment: book names instead of codes, its own separators.
class NamedEnv : public Environment {
public:
    std::map<std::string, std::string> names{{"GEN", "Gn"}, {"EXO", "Ex"}, {"1SA", "1Sm"}};
    // Has no effect on reading or writing; it shows whether a field added by a derived class
    // survives copy.
    std::string extra = "x";

    // A code without a local name is passed through unchanged.
    std::string localbook(const std::string& code, int) const override
    {
        auto it = names.find(code);
        return it == names.end() ? code : it->second;
    }
    // The inverse of localbook, found by searching the values, so local names must be distinct or
    // the first match wins. Anything else goes to the base class, which accepts codes and rejects
    // an unknown name such as Gen.
    std::string parsebook(const std::string& text) const override
    {
        for (const auto& [code, name] : names)
            if (name == text)
                return code;
        return Environment::parsebook(text);
    }
    // The base class copies its own settings and applies the overrides, but knows nothing of
    // fields added here, so each of them has to be carried over by hand. The casts are valid only
    // because makeEmpty supplies a NamedEnv.
    std::shared_ptr<Environment> copy(const EnvOverrides& o = {}) const override
    {
        auto e = Environment::copy(o);
        static_cast<NamedEnv&>(*e).extra = extra;
        static_cast<NamedEnv&>(*e).names = names;
        return e;
    }

protected:
    // Decides the dynamic type of every copy; a derived class that doesn't override it would get a
    // plain Environment back, and the casts in copy would be undefined behaviour.
    std::shared_ptr<Environment> makeEmpty() const override { return std::make_shared<NamedEnv>(); }
};

} // namespace

TEST(Reference, EnvironmentRoundTrip)
{
    auto env = std::make_shared<NamedEnv>();
    env->cvsep = ".";
    env->versesep = ", ";
    env->extra = "kept";
    RefReadOptions ro;
    ro.env = env;
    RefStrOptions so;
    so.env = env;
    // Writing and reading share one environment, since text written with local names and a dot
    // between chapter and verse has to be read by the same conventions.
    for (const char* text : {"GEN 1:1, 3; 2:5; EXO 4", "1SA 3:2-4:1; EXO 1:3a", "GEN 1:1-5; 50:26", "EXO"}) {
        RefList plain(text);
        std::string written = plain.str(so);
        RefList back(written, ro);
        // Must stop the test on a mismatch, because the loop indexes both lists by the size of
        // one.
        ASSERT_EQ(back.size(), plain.size()) << written;
        // Compared by exact identity, as the == operator would also accept a chapter in place of
        // one of its verses.
        for (std::size_t i = 0; i < plain.size(); ++i)
            EXPECT_TRUE(itemIdentical(back[i], plain[i])) << written << " item " << i;
    }
    EXPECT_EQ(RefList("GEN 1:1, 3; EXO 4").str(so), "Gn 1.1, 3; Ex 4");
    EXPECT_EQ(errorOf([&] { Ref::readAt("Gen 1:1", 0, nullptr, ro); }), "Illegal book name: Gen");

    EnvOverrides ov;
    ov.booksep = " | ";
    env->titlecase = true;
    auto c = env->copy(ov);
    auto* named = dynamic_cast<NamedEnv*>(c.get());
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->booksep, " | ");
    EXPECT_EQ(named->cvsep, ".");
    EXPECT_EQ(named->versesep, ", ");
    EXPECT_EQ(named->extra, "kept");
    // The separators carry over to a copy, but titlecase does not: it was set on the source just
    // before and is off again here.
    EXPECT_FALSE(named->titlecase);
}

TEST(Reference, EqualityHashAndContainment)
{
    Ref gen1 = ref("GEN 1"), gen15 = ref("GEN 1:5"), gen12 = ref("GEN 1:2"), gen = ref("GEN");
    // The == operator is true when one reference contains the other, so a chapter equals each of
    // its verses while two different verses stay unequal.
    EXPECT_TRUE(gen1 == gen15);
    EXPECT_TRUE(gen1 == gen12);
    EXPECT_FALSE(gen15 == gen12); // not transitive
    EXPECT_TRUE(gen == gen15);
    // Equal references may hash differently, which breaks the contract of hashed containers; they
    // therefore need RefIdentical as their equality, as the map below has.
    EXPECT_NE(gen1.hash(), gen15.hash());
    EXPECT_FALSE(gen1.identical(gen15));
    EXPECT_TRUE(gen15.identical(rd("GEN 1:5")));
    EXPECT_EQ(gen15.hash(), rd("GEN 1:5").hash());
    EXPECT_NE(rd("GEN 1:5!p").hash(), rd("GEN 1:5!q").hash());
    EXPECT_TRUE(gen1.contains(gen15));
    EXPECT_TRUE(gen1.contains(rd("GEN 1:5!3")));
    EXPECT_FALSE(gen15.contains(gen1));
    EXPECT_TRUE(gen.contains(ref("GEN 50:3")));
    EXPECT_FALSE(gen.contains(ref("EXO 1:1")));
    EXPECT_TRUE(gen1.contains(std::get<RefRange>(whole("GEN 1:3-7"))));
    // Containment needs both ends inside: 1:3 is in chapter 1, but 2:7 is not.
    EXPECT_FALSE(gen1.contains(std::get<RefRange>(whole("GEN 1:3-2:7"))));

    // A hash map keyed by exact identity keeps GEN 1 and GEN 1:5 apart.
    std::unordered_map<Ref, int, RefHash, RefIdentical> m;
    m[gen1] = 1;
    m[gen15] = 2;
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m.at(rd("GEN 1")), 1);
}

TEST(Reference, Order)
{
    struct Case {
        const char* a;
        const char* b;
    };
    // a < b, and not b < a.
    const Case before[] = {
        {"GEN 1:5", "GEN 1:5a"},  {"GEN 1:5", "GEN 1:end"},     {"GEN 1:end", "GEN 2:1"}, {"GEN 50:26", "EXO 1:1"},
        {"GEN 5", "GEN end"},     {"GEN 1", "GEN 1:5"},         {"REV 22:21", "FRT 1:1"}, {"LAO 1:1", "FRT 1:1"},
        {"GEN 1:5a", "GEN 1:5b"}, {"GEN 1:5!2", "GEN 1:5!end"},
    };
    // Checked in both directions, since an order that holds both ways would break sorting. "End"
    // is stored as -1 yet must come after 5, so comparing the plain integers would not do; an
    // absent field, by contrast, sorts before a present one, as GEN 1 before GEN 1:5.
    for (const auto& c : before) {
        EXPECT_TRUE(rd(c.a) < rd(c.b)) << c.a << " < " << c.b;
        EXPECT_FALSE(rd(c.b) < rd(c.a)) << c.b << " < " << c.a;
    }
    EXPECT_TRUE(rd("FRT 1:1") > rd("GEN 1:1"));
    EXPECT_TRUE(rd("EXO 1:1") > rd("GEN 50:26"));
    EXPECT_FALSE(rd("GEN 1:5a") > rd("GEN 1:5")); // GEN 1:5 contains GEN 1:5a
    // Contained counts as less-or-equal both ways round for the contained one.
    EXPECT_TRUE(rd("GEN 1:5") <= rd("GEN 1"));
    EXPECT_TRUE(rd("GEN 1:5") >= rd("GEN 1"));
    EXPECT_FALSE(rd("GEN 1:5") < rd("GEN 1"));
    // Two unknown books are neither before the other.
    EXPECT_FALSE(rd("FRT 1:1") < rd("XXS 1:1"));
    EXPECT_FALSE(rd("XXS 1:1") < rd("FRT 1:1"));
}

TEST(Reference, SortIsStableAndUsesOnlyLess)
{
    // FRT and XXS are neither before the other, so only a stable sort keeps them in input order.
    // GEN 1 and GEN 1:5 are equal under == but still have a fixed order under less-than, which is
    // why the sort may not consult equality.
    RefList l("EXO 1:1; GEN 1:5; GEN 1; GEN 1:1-3; FRT 1:2; GEN 1:5; XXS 1:1");
    std::vector<RefItem> items = l.items;
    sortRefs(items);
    std::vector<std::string> got;
    for (const auto& i : items)
        got.push_back(itemRepr(i));
    std::vector<std::string> want = {"Ref('GEN 1')",   "RefRange(Ref('GEN 1:1')-Ref('GEN 1:3'))",
                                     "Ref('GEN 1:5')", "Ref('GEN 1:5')",
                                     "Ref('EXO 1:1')", "Ref('FRT 1:2')",
                                     "Ref('XXS 1:1')"};
    EXPECT_EQ(got, want);
}

TEST(Reference, VerseCountsAndSteps)
{
    // Three books with few chapters; every other book has no counts, which is what the fallback
    // cases rely on.
    auto v = Versification::fromText("GEN 1:31 2:25 3:24\nEXO 1:22 2:25\nLAO 1:20\n");
    // The references reach the counts through a raw pointer, so v has to outlive them. Turning
    // single off makes a lone number a chapter in one-chapter books too.
    auto at = [&](std::string_view text) {
        RefReadOptions o;
        o.versification = v.get();
        o.single = false;
        return Ref::readAt(text, 0, nullptr, o);
    };
    EXPECT_EQ(at("GEN 2").maxverse(2), 25);
    EXPECT_EQ(at("GEN 2").maxverse(-1), 24); // "end" is the last chapter
    // A chapter past the end of a counted book gives -1, while a book without counts, or a
    // reference without a chapter, gives the fallback of 200.
    EXPECT_EQ(at("GEN 2").maxverse(4), -1);
    EXPECT_EQ(at("GEN 2").maxverse(0), 0);
    EXPECT_EQ(at("NUM 2").maxverse(1), 200);
    EXPECT_EQ(at("GEN").maxverse(std::nullopt), 200);

    EXPECT_TRUE(at("GEN 3:24").isvalid());
    EXPECT_TRUE(at("GEN end:24").isvalid());
    // Verse 0 is valid but chapter 0 is not. A book without counts is never valid here, even
    // though maxverse answers 200 for it.
    EXPECT_TRUE(at("GEN 1:0").isvalid());
    EXPECT_FALSE(at("GEN 3:25").isvalid());
    EXPECT_FALSE(at("GEN 4:1").isvalid());
    EXPECT_FALSE(at("GEN 0:1").isvalid());
    EXPECT_FALSE(at("NUM 1:1").isvalid());
    EXPECT_FALSE(at("FRT 1:1").isvalid());

    struct Case {
        const char* ref;
        bool after, thisbook;
        const char* expect; // "" for absent
    };
    RefStrOptions f2;
    f2.force = 2;
    // By default a step enters what the reference names, so GEN 3 goes to 3:1; with after it skips
    // past it, to EXO 1:1. With thisbook the step stays in the book even beyond its last chapter,
    // giving GEN 4:1. Books without counts are left after verse 200, as NDX 1:200 shows, and after
    // the last verse of LAO no book follows, so the result is absent.
    const Case cases[] = {
        {"GEN 1:31", false, false, "GEN 2:1"},   {"GEN 3:24", false, false, "EXO 1:1"},
        {"GEN 3:24", false, true, "GEN 4:1"},    {"GEN 3", false, false, "GEN 3:1"},
        {"GEN 3", true, false, "EXO 1:1"},       {"GEN", true, false, "EXO 1:1"},
        {"GEN", false, false, "GEN 1"}, // book GEN, verse 1, no chapter
        {"GEN end", false, false, "GEN 3:1"},    {"GEN 2:end", false, false, "GEN 3:1"},
        {"GEN end:24", false, false, "EXO 1:1"}, {"LAO 1:20", false, false, ""},
        {"NDX 1:200", false, false, "DAG 1:1"},  {"XXG", true, false, "BAK 1:1"},
        {"BAK", true, false, "OTH 1:1"},         {"FRT 1:200", false, false, "GEN 1:1"},
        {"FRT 1:5", false, false, "FRT 1:6"},
    };
    for (const auto& c : cases) {
        auto n = at(c.ref).nextverse(c.after, c.thisbook);
        SCOPED_TRACE(c.ref);
        if (!*c.expect) {
            EXPECT_FALSE(n);
            continue;
        }
        ASSERT_TRUE(n);
        EXPECT_EQ(n->str(f2), c.expect);
    }
    // The fields are checked directly, because the written form GEN 1 looks the same for chapter 1
    // and for verse 1 without a chapter.
    auto n = at("GEN").nextverse();
    EXPECT_FALSE(n->chapter);
    EXPECT_EQ(n->verse, 1);

    // start, end and expansion; a chapter of "end" is resolved first.
    EXPECT_EQ(at("GEN").end().str(f2), "GEN 3:24");
    EXPECT_EQ(at("GEN end").end().str(f2), "GEN 3:24");
    EXPECT_EQ(at("GEN 2").start().str(f2), "GEN 2:1");
    // A chapter or book expands to a range from its first to its last verse, whereas a single
    // verse stays a plain reference.
    EXPECT_EQ(itemStr(at("GEN 2").expand()), "GEN 2:1-25");
    EXPECT_EQ(itemStr(at("GEN").expand()), "GEN 1:1-3:24");
    EXPECT_EQ(at("NUM 4").end().verse, 200); // no count known
    EXPECT_EQ(itemStr(at("GEN 2:5").expand()), "GEN 2:5");
}

TEST(Reference, PackedNumbers)
{
    // The packed form is book times 1000000 plus chapter times 1000 plus verse. Here books count
    // from 0, so GEN adds nothing and MAT adds 39 million, while fromBCV counts from 1 and takes
    // 40 million for MAT.
    EXPECT_EQ(ref("GEN 1:1").bcv(), 1001);
    EXPECT_EQ(ref("MAT 5:3").bcv(), 39005003);
    RefStrOptions f2;
    f2.force = 2;
    EXPECT_EQ(Ref::fromBCV(1002003)->str(f2), "GEN 2:3");
    EXPECT_EQ(Ref::fromBCV(40005003)->str(f2), "MAT 5:3"); // 1-based position in allbooks
    // Book numbers 0 and 103 have no entry in the book list, so no reference comes back.
    EXPECT_FALSE(Ref::fromBCV(3));
    EXPECT_FALSE(Ref::fromBCV(103001001));
}

TEST(Reference, Json)
{
    nlohmann::json j = {{"ref", ref("GEN 1:1")}, {"list", RefList("GEN 1:1, 3; EXO 2")}};
    j["range"] = whole("JHN 3:16-18");
    // The JSON library orders object keys by name, hence list, range, ref regardless of insertion.
    EXPECT_EQ(j.dump(), R"({"list":"GEN 1:1,3; EXO 2","range":"JHN 3:16-18","ref":"GEN 1:1"})");
    // A set is written in canonical order, not in the order given: EXO comes first in the input
    // and last in the output.
    EXPECT_EQ(refSetToJson({ref("EXO 1:1"), ref("GEN 2:1"), whole("GEN 1:1-3")}).dump(),
              R"(["GEN 1:1-3","GEN 2:1","EXO 1:1"])");
}

// The reference printer, run as a program: its exit status, output and errors.
struct RefsRun {
    int status;
    std::string out, err;
};
// The arguments go through the shell, which splits them at blanks, so callers must quote anything
// the shell would interpret. Both output files are overwritten by each run.
RefsRun runRefs(const std::string& args)
{
    const std::string dir = ::testing::TempDir();
    const std::string out = dir + "/refs.out", err = dir + "/refs.err";
    // INKSTAVE_REFS must be defined as a string literal, as it is joined to its neighbours at
    // compile time; the quotes around it allow blanks in the path.
    const int st = std::system(("\"" INKSTAVE_REFS "\" " + args + " >" + out + " 2>" + err).c_str());
    auto slurp = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // The value from std::system is a wait status, not an exit code, and has to be unpacked; -1
    // stands for a run that did not exit normally.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(out), slurp(err)};
}

TEST(Reference, CommandLine)
{
    // The separate arguments are read as one list. Order is kept rather than sorted, the repeated
    // chapter is dropped, and the book change brings a semicolon the input did not have.
    RefsRun r = runRefs("GEN 1:3, 1:1-2 EXO");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "GEN 1:3,1-2; EXO\n");
    // No arguments is a success with no output at all, not even a newline.
    r = runRefs("");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The hyphen is taken as part of the book name, so two bare books do not form a range; the
    // error goes to the error stream with exit status 1.
    r = runRefs("GEN-EXO");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: Illegal book name: GEN-EXO\n");
}
