/*
 * Checks the book name tables of VXEnvironment in both directions: localbook turns a book code
 * into a project's name, and parsebook turns a typed name or prefix back into the code. Both read
 * tables that addBookName, setBookNames or a names file fill, and the order of filling decides who
 * owns a shared prefix. The round-trip test then runs whole references through RefList with such
 * an environment, so that writing and reading must agree with each other.
 */
#include "services/book/refenv.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace qs;
using inkstave::Ref;
using inkstave::RefList;
using inkstave::RefReadOptions;
using inkstave::RefStrOptions;
using inkstave::RefSyntaxError;

namespace {

// Names are listed by level: 0 is the long name, 1 the short one, 2 the abbreviation. The Greek
// names test case folding outside ASCII, and PHP and PHM are there because their names begin
// alike. EXO is left out, so that tests can use it as a book without names.
std::shared_ptr<VXEnvironment> sampleEnv()
{
    auto env = std::make_shared<VXEnvironment>();
    env->addBookName("GEN", {"Genesis", "Gen", "Gn"});
    env->addBookName("1KI", {"1 Kings", "1Kings", "1Ki"});
    env->addBookName("SNG", {"Song of Songs", "Song", "Sng"});
    env->addBookName("MAT", {"Mateo", "Mateo", "Mt"});
    env->addBookName("JHN", {"Ιωάννης", "Ιωάν", "Ιω"});
    env->addBookName("PHP", {"Philippians", "Philippians", "Phil"});
    env->addBookName("PHM", {"Philemon", "Philemon", "Phlm"});
    return env;
}

} // namespace

TEST(VXEnvironment, LocalbookByLevel)
{
    auto env = sampleEnv();
    // With no level given, the environment's own level decides, and its initial value selects the
    // last name. A level beyond the three names, such as 3, falls back to the code, as does a book
    // that has no names.
    EXPECT_EQ(env->localbook("GEN"), "Gn");
    EXPECT_EQ(env->localbook("GEN", 0), "Genesis");
    EXPECT_EQ(env->localbook("GEN", 1), "Gen");
    EXPECT_EQ(env->localbook("GEN", 3), "GEN");
    EXPECT_EQ(env->localbook("EXO", 0), "EXO");
    env->titlecase = true;
    EXPECT_EQ(env->localbook("EXO"), "EXO") << "the project's names never title-case";
    env->level = 0;
    EXPECT_EQ(env->localbook("GEN"), "Genesis");
}

TEST(VXEnvironment, ParsebookNamesPrefixesAndCodes)
{
    auto env = sampleEnv();
    // Lookup ignores case and accepts prefixes: "g" is enough for Genesis, and "1KINGS" matches
    // the short name written without a blank.
    for (const char* name : {"Gen", "gen", "GENESIS", "g", "Gn", "1", "1Ki", "1KINGS", "Song", "sng", "ιωάν", "ΙΩ"})
        EXPECT_NO_THROW(env->parsebook(name)) << name;
    EXPECT_EQ(env->parsebook("GENESIS"), "GEN");
    EXPECT_EQ(env->parsebook("1"), "1KI") << "a name beginning with '1 ' gives only the prefix 1";
    EXPECT_EQ(env->parsebook("ΙΩ"), "JHN");
    EXPECT_EQ(env->parsebook("EXO"), "EXO") << "a book-code shape passes through";
    try {
        env->parsebook("Foo");
        FAIL() << "Foo is no book";
    } catch (const RefSyntaxError& e) {
        EXPECT_STREQ(e.what(), "Illegal book name: Foo");
    }
    EXPECT_THROW(env->parsebook("1 Kings"), RefSyntaxError) << "prefixes stop at the first blank";
}

TEST(VXEnvironment, LaterBookTakesOverASharedPrefix)
{
    VXEnvironment env;
    // Jude and Judges share the prefixes "ju" and "jud". The book added last takes "ju", while
    // "jud" stays with JUD because it is that book's code.
    env.addBookName("JUD", {"Jude", "Jude", "Jd"});
    env.addBookName("JDG", {"Judges", "Judges", "Jdg"});
    EXPECT_EQ(env.parsebook("ju"), "JDG");
    EXPECT_EQ(env.parsebook("judg"), "JDG");
    EXPECT_EQ(env.parsebook("jud"), "JUD") << "a book code always reads as its own book";
    EXPECT_EQ(env.parsebook("jude"), "JUD");
    // "phi" begins names of both books, so it goes to PHM, which is added later. "phil" also
    // begins Philemon, but it is a whole name of PHP, and whole names outrank prefixes.
    env.addBookName("PHP", {"Philippians", "Philippians", "Phil"});
    env.addBookName("PHM", {"Philemon", "Philemon", "Phlm"});
    EXPECT_EQ(env.parsebook("phi"), "PHM");
    EXPECT_EQ(env.parsebook("Phil"), "PHP") << "a whole abbreviation is never taken over by a later prefix";
    env.addBookName("JHN", {"John", "Jn", "Jn"});
    env.addBookName("JON", {"Jonah", "Jon", "Jon"});
    // Here two whole names are equal, so neither outranks the other by kind and the later book
    // wins.
    env.addBookName("XXX", {"Jn"});
    EXPECT_EQ(env.parsebook("jn"), "XXX") << "a later whole name wins over an earlier one";
    env.addBookName("X", {""});
    EXPECT_EQ(env.bookstrings->count(""), 0u) << "an empty name gives no prefix";
}

TEST(VXEnvironment, SetBookNamesSharesNamesAndLowersIndex)
{
    auto names = std::make_shared<VXEnvironment::BookNames>();
    (*names)["GEN"] = {"Genesis", "Gen", "Gn"};
    VXEnvironment env;
    // The index arrives with mixed-case keys and must be lowered on the way in, since lookups are
    // made in lower case. The names table is kept by pointer, not copied.
    env.setBookNames(names, {{"GENESIS", "GEN"}, {"Gn", "GEN"}});
    EXPECT_EQ(env.booknames.get(), names.get());
    EXPECT_EQ(env.bookstrings->count("genesis"), 1u);
    EXPECT_EQ(env.parsebook("gN"), "GEN");
}

TEST(VXEnvironment, CopySharesTablesAndTakesOverrides)
{
    auto env = sampleEnv();
    env->level = 1;
    inkstave::EnvOverrides overrides;
    overrides.cvsep = ".";
    overrides.nobook = true;
    auto c = env->copy(overrides);
    auto* vc = dynamic_cast<VXEnvironment*>(c.get());
    ASSERT_NE(vc, nullptr) << "a copy is a project environment";
    EXPECT_EQ(vc->cvsep, ".");
    EXPECT_TRUE(vc->nobook);
    EXPECT_EQ(vc->level, 1);
    // The book is added to the original after the copy was made, yet the copy finds it in both
    // directions, because the two share their tables. Separators and flags belong to each
    // environment alone.
    env->addBookName("EXO", {"Exodus", "Exod", "Ex"});
    EXPECT_EQ(vc->localbook("EXO", 0), "Exodus");
    EXPECT_EQ(vc->parsebook("exodus"), "EXO");
}

TEST(VXEnvironment, ReferencesRoundTripThroughProjectNames)
{
    auto env = sampleEnv();
    struct Case {
        const char* input; // reference text with book codes
        int level;         // names written at this level
        const char* local; // as the project writes it
    };
    // A level of -1 gives the abbreviation, as in Gn for GEN. Philemon has a single chapter, so
    // PHM 1:2 is written without the chapter, as "Phlm 2", and must still read back as chapter 1,
    // verse 2.
    const Case cases[] = {
        {"GEN 1:1", -1, "Gn 1:1"},
        {"GEN 3", -1, "Gn 3"},
        {"1KI 2:4-6", -1, "1Ki 2:4-6"},
        {"GEN 1:1-2:3", 1, "Gen 1:1-2:3"},
        {"SNG 2:1; GEN 1:2", 1, "Song 2:1; Gen 1:2"},
        {"MAT 5:3,5,7", -1, "Mt 5:3,5,7"},
        {"EXO 4:2", -1, "EXO 4:2"},
        {"PHP 1:1; PHM 1:2", -1, "Phil 1:1; Phlm 2"},
        {"PHM 1:2; PHP 1:1", 1, "Philemon 2; Philippians 1:1"},
    };
    for (const auto& c : cases) {
        RefList plain;
        plain.parse(c.input);
        RefStrOptions so;
        so.env = env;
        so.level = c.level;
        std::string local = plain.str(so);
        EXPECT_EQ(local, c.local) << c.input;
        RefReadOptions ro;
        ro.env = env;
        RefList back;
        back.parse(local, ro);
        RefStrOptions codes;
        // Both lists are written once more through the same plain environment, so the comparison
        // does not depend on the project names under test.
        codes.env = std::make_shared<inkstave::Environment>();
        EXPECT_EQ(back.str(codes), plain.str(codes)) << c.input << " written as " << local;
    }
}

TEST(VXEnvironment, ReadBookNamesFile)
{
    auto path = std::filesystem::path(QS_TESTDATA) / "BookNames.xml";
    VXEnvironment env;
    env.readBookNames(path);
    EXPECT_EQ(env.localbook("GEN", 0), "Génesis");
    EXPECT_EQ(env.localbook("GEN"), "Gn");
    EXPECT_EQ(env.localbook("EXO", 1), "Éxodo");
    EXPECT_EQ(env.localbook("EXO", 2), "EXO") << "a missing abbr counts as the empty name";
    // A prefix with an accented letter folds like any other: "éx" and "ÉXODO" both lead to the
    // name Éxodo.
    EXPECT_EQ(env.parsebook("éx"), "EXO");
    EXPECT_EQ(env.parsebook("ÉXODO"), "EXO");

    VXEnvironment bad;
    try {
        // The start tag of book is complete before the error at the closing BookNames tag. A
        // reader that stored entries as it met them would leave GEN behind, which the check for an
        // empty table below rules out.
        bad.readBookNamesText("<BookNames><book code=\"GEN\" long=\"Genesis\"></BookNames>", "bad.xml");
        FAIL() << "not well-formed";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("bad.xml:1:"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(bad.booknames->empty()) << "nothing is added from a broken file";
    EXPECT_THROW(bad.readBookNames("/nonexistent/BookNames.xml"), std::runtime_error);
}
