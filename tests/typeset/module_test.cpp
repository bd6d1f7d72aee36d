// Module documents: passages by reference, replacements, inclusion
// switches, nested modules (with the cycle guard) and localised references.
#include "../core/tempdir.h"
#include "services/book/refenv.h"
#include "services/book/usfm.h"
#include "typeset/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using qs::testing::TempDir;

namespace qs {
namespace {

struct Books {
    TempDir tmp;
    std::unique_ptr<UsfmCollection> books;
    std::map<std::string, std::string> settings{
        {"notes/includexrefs", "%"}, {"notes/includefootnotes", "%"}, {"document/sectionheads", "%"}};
    std::vector<std::string> reported;
    Books()
    {
        books = std::make_unique<UsfmCollection>(
            [](const std::string& bk) -> std::optional<std::string> { return bk + ".usfm"; }, fs::path(QS_SHARED_BSB));
    }
    Module::Context ctx()
    {
        Module::Context c;
        c.books = books.get();
        c.grammar = books->grammar;
        auto env = std::make_shared<VXEnvironment>();
        env->addBookName("JHN", {"John", "Jn", "Jhn"});
        env->addBookName("RUT", {"Ruth", "Ru", "Rth"});
        c.refenv = env;
        c.setting = [this](const std::string& k) -> std::optional<std::string> {
            auto it = settings.find(k);
            if (it == settings.end())
                return std::nullopt;
            return it->second;
        };
        c.report = [this](const std::string& m) { reported.push_back(m); };
        return c;
    }
    std::string flatten(const std::string& text, const std::string& name = "mod.sfm")
    {
        Module m(tmp.path / name, ctx(), text);
        m.parse();
        return m.doc().asUsfm();
    }
};

TEST(Module, ReferenceLinesBecomeTheirPassages)
{
    Books b;
    const std::string out = b.flatten("\\id XXM\n\\mt1 Readings\n\\ref Ruth 1:16-17; JON 1:1\n\\p The end.\n");
    const auto ruth = out.find("Where you die, I will die");
    const auto jonah = out.find("Now the word of the LORD came to Jonah");
    EXPECT_NE(ruth, std::string::npos) << out;
    EXPECT_NE(jonah, std::string::npos) << out;
    EXPECT_LT(ruth, jonah);
    EXPECT_EQ(out.find("\\ref Ruth"), std::string::npos) << out;
    EXPECT_LT(jonah, out.find("The end."));
}

TEST(Module, ReplacementLineActsOnItsPassagesOnly)
{
    Books b;
    const std::string out = b.flatten("\\id XXM\n\\ref JON 1:1\n\\rep Jonah => Jonas\n\\ref JON 1:3\n");
    EXPECT_NE(out.find("came to Jonas son of Amittai"), std::string::npos) << out;
    EXPECT_NE(out.find("Jonah, however, got up"), std::string::npos) << out; // the second passage keeps the name
    EXPECT_EQ(out.find("\\rep"), std::string::npos) << out;
    // The find text is text: "." and "+" are not pattern syntax; "..." is
    // any run of characters.
    const std::string lit = b.flatten("\\id XXM\n\\ref JON 1:1\n\\rep word.of => (x+)\n");
    EXPECT_NE(lit.find("the word of the LORD"), std::string::npos) << lit;
    const std::string dots = b.flatten("\\id XXM\n\\ref JON 1:1\n\\rep Jonah...Amittai => J.+ (x)\n");
    EXPECT_NE(dots.find("came to J.+ (x), saying"), std::string::npos) << dots;
}

TEST(Module, InclusionSwitches)
{
    Books b;
    // Everything included by the configuration ("%": the switch that
    // would leave it out is off); "-" then "f": footnotes stay, headings
    // and cross-references go.
    const std::string all = b.flatten("\\id XXM\n\\ref RUT 1:6-8\n");
    EXPECT_NE(all.find("\\s1 Ruth"), std::string::npos) << all;
    EXPECT_NE(all.find("\\f "), std::string::npos) << all;
    const std::string some = b.flatten("\\id XXM\n\\inc -\n\\inc f\n\\ref RUT 1:6-8\n");
    EXPECT_EQ(some.find("\\s1 "), std::string::npos) << some;
    EXPECT_NE(some.find("\\f "), std::string::npos) << some;
    // The configuration's exclusions cannot be undone by a module.
    b.settings["notes/includefootnotes"] = "";
    const std::string none = b.flatten("\\id XXM\n\\inc f\n\\ref RUT 1:8\n");
    EXPECT_EQ(none.find("\\f "), std::string::npos) << none;
}

// A passage that starts at a chapter's first verse carries the chapter
// number; one that starts later does not.
TEST(Module, PassageFromVerseOneCarriesItsChapter)
{
    Books b;
    const std::string out = b.flatten("\\id XXM\n\\ref JON 2:1-3\n\\ref JON 3:4\n\\ref RUT 1:1\n");
    const auto c2 = out.find("\\c 2\n");
    ASSERT_NE(c2, std::string::npos) << out;
    EXPECT_LT(c2, out.find("\\v 1 From inside the fish")) << out;
    EXPECT_EQ(out.find("\\c 3"), std::string::npos) << out;
    // A book's first chapter too (its passage begins right after the titles).
    EXPECT_NE(out.find("\\c 1\n"), std::string::npos) << out;
}

// Each passage is headed by where it comes from (a milestone the macros
// read for the running heads): its book, chapter and first verse and the
// book's short name; a name that holds what would end the attribute early
// loses it.
TEST(Module, PassagesSayWhereTheyComeFrom)
{
    Books b;
    const std::string out = b.flatten("\\id XXM\n\\ref RUT 4:18-22; JON 2\n\\ref JHN 3:16\n");
    EXPECT_NE(out.find("\\zvid|bkid=\"RUT\" chapter=\"4\" verse=\"18\" h=\"Ru\"\\*"), std::string::npos) << out;
    EXPECT_NE(out.find("\\zvid|bkid=\"JON\" chapter=\"2\""), std::string::npos) << out;
    EXPECT_NE(out.find("\\zvid|bkid=\"JHN\" chapter=\"3\" verse=\"16\" h=\"Jn\"\\*"), std::string::npos) << out;
    EXPECT_LT(out.find("bkid=\"JHN\""), out.find("For God so loved"));
    auto c = b.ctx();
    auto env = std::make_shared<VXEnvironment>();
    env->addBookName("RUT", {"Ruth", "Ru\"t|h\\", "Rth"});
    c.refenv = env;
    Module m(b.tmp.path / "m.sfm", c, std::string("\\id XXM\n\\ref RUT 1:1\n"));
    m.parse();
    EXPECT_NE(m.doc().asUsfm().find("h=\"Ruth\"\\*"), std::string::npos) << m.doc().asUsfm();
}

TEST(Module, LocalisedReferences)
{
    Books b;
    Module m(b.tmp.path / "m.sfm", b.ctx(),
             std::string("\\id XXM\n\\p See $s(JHN 3:16) and $l(RUT 1:1) and $(JHN 3:16).\n"));
    m.parse();
    const std::string out = m.doc().asUsfm();
    EXPECT_NE(out.find("See Jn 3:16 and Ruth 1:1 and Jhn 3:16."), std::string::npos) << out;
    EXPECT_EQ(m.localref("a", "JHN 3:16"), "Jhn 3:16");
    EXPECT_EQ(m.localref("a", "not a reference"), "");
}

TEST(Module, NestedModulesAndTheCycleGuard)
{
    Books b;
    std::ofstream(b.tmp.path / "inner.sfm") << "\\id XXM\n\\ref JON 1:2\n";
    std::ofstream(b.tmp.path / "a.sfm") << "\\id XXM\n\\p A starts.\n\\mod b.sfm\n";
    std::ofstream(b.tmp.path / "b.sfm") << "\\id XXM\n\\p B starts.\n\\mod a.sfm\n";
    std::ofstream(b.tmp.path / "self.sfm") << "\\id XXM\n\\p Self.\n\\mod self.sfm\n";

    const std::string out = b.flatten("\\id XXM\n\\mod inner.sfm\n\\mod missing.sfm\n", "outer.sfm");
    EXPECT_NE(out.find("Get up! Go to the great city of Nineveh"), std::string::npos) << out;
    ASSERT_EQ(b.reported.size(), 1u);
    EXPECT_NE(b.reported[0].find("missing.sfm"), std::string::npos);

    b.reported.clear();
    Module self(b.tmp.path / "self.sfm", b.ctx());
    self.parse(); // ends, and says so
    ASSERT_EQ(b.reported.size(), 1u);
    EXPECT_NE(b.reported[0].find("self.sfm -> self.sfm"), std::string::npos) << b.reported[0];

    b.reported.clear();
    Module a(b.tmp.path / "a.sfm", b.ctx());
    a.parse();
    const std::string ab = a.doc().asUsfm();
    EXPECT_NE(ab.find("A starts."), std::string::npos);
    EXPECT_NE(ab.find("B starts."), std::string::npos);
    ASSERT_EQ(b.reported.size(), 1u);
    EXPECT_NE(b.reported[0].find("a.sfm -> b.sfm -> a.sfm"), std::string::npos) << b.reported[0];

    // A chain deeper than the limit stops there.
    b.reported.clear();
    for (std::size_t i = 0; i < Module::kMaxDepth + 3; ++i)
        std::ofstream(b.tmp.path / ("d" + std::to_string(i) + ".sfm"))
            << "\\id XXM\n\\p Level " << i << ".\n\\mod d" << i + 1 << ".sfm\n";
    Module deep(b.tmp.path / "d0.sfm", b.ctx());
    deep.parse();
    ASSERT_EQ(b.reported.size(), 1u);
    EXPECT_NE(b.reported[0].find("nested too deeply"), std::string::npos) << b.reported[0];
}

TEST(Module, BadReferenceLineStopsWithWhere)
{
    Books b;
    Module m(b.tmp.path / "m.sfm", b.ctx(), std::string("\\id XXM\n\\p x\n\\ref Nowhere 99:1\n"));
    try {
        m.parse();
        FAIL() << "no error";
    } catch (const ModuleError& e) {
        EXPECT_NE(std::string(e.what()).find(" at ref at line 3"), std::string::npos) << e.what();
    }
    Module ok(b.tmp.path / "m.sfm", b.ctx(), std::string("\\id XXM\n\\ref RUT 1:1\n\\refnp JON 1:1\n"));
    EXPECT_EQ(ok.getBookRefs(), (std::set<std::string>{"RUT", "JON"}));
}

} // namespace
} // namespace qs
