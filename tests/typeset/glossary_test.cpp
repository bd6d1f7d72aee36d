// The glossary in a job: the filter that keeps the entries the printed books
// use, and glossary footnotes after each marked word. The books are Mark
// from the shared scripture with its "Abba" marked as a glossary word; the
// glossary is a small one of our own.
#include "sample.h"

#include "services/book/changes.h"
#include "services/book/usfm.h"
#include "services/viewapi.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace qs;
using namespace qs::testing;

namespace {

const char* const kGlossary = "\\id GLO Glossary\n\\h Glossary\n\\mt1 Glossary\n"
                              "\\p \\k Abba\\k* Aramaic for \\w Father\\w*, used by Jesus in prayer "
                              "(\\xt Mark 14:36\\xt*).\n"
                              "\\p \\k Father\\k* God, who is addressed as \\w Abba\\w* (\\w АВВА\\w*).\n"
                              "\\p \\k Авва\\k* The same word in Cyrillic letters.\n"
                              "\\p \\k Nineveh\\k* The great city to which \\w Jonah|lemma=\"jonah\"\\w* was sent.\n"
                              "\\p \\k Mount of Olives\\k* A hill east of Jerusalem.\n"
                              "\\p \\k a.b (c)\\k* A keyword holding pattern characters.\n";

std::string markAbba()
{
    std::ifstream in(fs::path(QS_SHARED_BSB) / "MRK.usfm", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string t = ss.str();
    const auto p = t.find("“Abba, Father");
    t.replace(p, 7, "“\\w Abba|Abba\\w*");
    return t;
}

// The view as the glossary code sees it: a project folder holding the
// glossary, and the parsed books.
class GlossaryView : public ViewApi {
public:
    TempDir tmp;
    ProjectInfo prj;
    std::map<std::string, std::unique_ptr<Usfm>> books;
    std::vector<std::string> bookList{"MRK"};
    std::vector<std::string> errors;

    GlossaryView()
    {
        prj.path = tmp.path;
        prj.prjid = "BSB";
        std::ofstream(tmp.path / "GLOBSB.SFM", std::ios::binary) << kGlossary;
        books["MRK"] = Usfm::fromText(markAbba());
        books["GLO"] = Usfm::fromText(kGlossary);
    }
    const ProjectInfo* project() const override { return &prj; }
    std::string cfgid() const override { return "Default"; }
    std::optional<std::string> projectSetting(const std::string&, const std::optional<std::string>& d) const override
    {
        return d;
    }
    std::optional<std::string> get(const std::string&, const std::optional<std::string>& d) const override { return d; }
    void set(const std::string&, const std::string&, bool) override {}
    void changed(bool) override {}
    std::optional<std::string> getFont(const std::string&) const override { return std::nullopt; }
    std::pair<std::string, std::string> picMedia(const std::string&, const std::optional<std::string>&) override
    {
        return {};
    }
    std::vector<std::pair<std::string, fs::path>> getAllBooks() const override { return {}; }
    std::optional<std::vector<std::string>> getBooks() const override { return bookList; }
    std::optional<std::string> getBookFilename(const std::string& bk) const override
    {
        return bk == "GLO" ? std::optional<std::string>("GLOBSB.SFM") : std::nullopt;
    }
    UsfmCollection* get_usfms() override { return nullptr; }
    Usfm* get_usfm(const std::string& bk, bool) override
    {
        const auto it = books.find(bk);
        return it == books.end() ? nullptr : it->second.get();
    }
    const ScriptSnippet* getScriptSnippet() override { return nullptr; }
    bool savePics(bool, bool) override { return false; }
    void doError(const std::string& text, const std::optional<std::string>&, const ErrorOptions&) override
    {
        errors.push_back(text);
    }
};

TEST(Glossary, FilterFollowsTheEntriesToTheDepthAsked)
{
    GlossaryView gv;
    SampleJob job;
    TexModel m(job.view, job.setup);
    m["document/glossarydepth"] = Value("0");
    m.filterGlossary(gv);
    EXPECT_EQ(m.found_glosses, (std::set<std::string>{"abba"}));
    m["document/glossarydepth"] = Value("1");
    m.filterGlossary(gv);
    EXPECT_EQ(m.found_glosses, (std::set<std::string>{"abba", "father"}));
    // A second level adds the Cyrillic word (keys in lower case beyond
    // ASCII too); a third nothing new: "abba" has been processed already.
    m["document/glossarydepth"] = Value("3");
    m.filterGlossary(gv);
    EXPECT_EQ(m.found_glosses, (std::set<std::string>{"abba", "father", "авва"}));
    auto glo = Usfm::fromText(kGlossary);
    glo->removeGlosses(m.found_glosses);
    const std::string kept = glo->asUsfm();
    EXPECT_NE(kept.find("\\k Авва\\k*"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("Mount of Olives"), std::string::npos) << kept;
}

TEST(Glossary, FilterRunsForTheGlossaryBookAndKeepsOnlyUsedEntries)
{
    GlossaryView gv;
    SampleJob job;
    TexModel m(job.view, job.setup);
    m["document/filterglossary"] = Value("true");
    m["document/glossarydepth"] = Value("1");
    m.makelocalChanges(&gv, "GLO");
    ASSERT_TRUE(m.convhooks.foundGlosses);
    EXPECT_EQ(*m.convhooks.foundGlosses, (std::set<std::string>{"abba", "father"}));
    // A keyword with blanks gets a key without them.
    const std::string out = runChanges(m.localChanges, "GLO", kGlossary);
    EXPECT_NE(out.find("\\k Mount of Olives|MountofOlives\\k*"), std::string::npos) << out;
    // (the keyword as the pattern takes it, a blank at its end too)
    EXPECT_EQ(runChanges(m.localChanges, "GLO", "\\p \\k Abba \\k* x\n"), "\\p \\k Abba |Abba\\k* x\n");
}

TEST(Glossary, FootnotesFollowEachMarkedWord)
{
    GlossaryView gv;
    SampleJob job;
    TexModel m(job.view, job.setup);
    m["notes/glossaryfootnotes"] = Value("true");
    m.makelocalChanges(&gv, "MRK");
    const std::string out = runChanges(m.localChanges, "MRK", markAbba());
    EXPECT_NE(out.find("“\\w Abba|Abba\\w*\\f + \\fq Abba: \\ft Aramaic for Father, used by Jesus in "
                       "prayer (Mark 14:36).\\f* , Father"),
              std::string::npos)
        << out.substr(out.find("Abba") - 100, 400);
    EXPECT_TRUE(gv.errors.empty());
}

TEST(Glossary, KeywordsAreLiteralText)
{
    GlossaryView gv;
    SampleJob job;
    TexModel m(job.view, job.setup);
    m["notes/glossaryfootnotes"] = Value("true");
    m.makelocalChanges(&gv, "MRK");
    // The keyword "a.b (c)" builds a rule (no error) that matches only
    // itself: "a.b (c)" and not "axb (c)".
    EXPECT_TRUE(gv.errors.empty()) << gv.errors.front();
    const std::string out =
        runChanges(m.localChanges, "MRK", "\\p \\v 1 \\w a.b (c)\\w* and \\w axb (c)\\w* and \\w axb c\\w*\n");
    EXPECT_NE(out.find("\\w a.b (c)\\w*\\f + \\fq a.b (c): "), std::string::npos) << out;
    EXPECT_NE(out.find("\\w axb (c)\\w* and"), std::string::npos) << out;
}

TEST(GeneratedRules, OneThatCannotBeBuiltIsReportedWithItsSettingAndLeftOut)
{
    GlossaryView gv;
    SampleJob job;
    TexModel m(job.view, job.setup);
    m["document/preventorphans"] = Value("true");
    m["texpert/maxorphanlength"] = Value("100000"); // beyond what a pattern may count
    m.makelocalChanges(&gv, "JON");
    ASSERT_EQ(gv.errors.size(), 1u);
    EXPECT_NE(gv.errors[0].find("texpert/maxorphanlength"), std::string::npos) << gv.errors[0];
    // The other rules are there, and the book converts.
    EXPECT_GT(m.localChanges.size(), 15u);
    EXPECT_EQ(runChanges(m.localChanges, "JON", "\\p \\v 1 Now  the word\n"), "\\p \\v 1 Now the word\n");
    // Reported once per job.
    m.makelocalChanges(&gv, "RUT");
    EXPECT_EQ(gv.errors.size(), 1u);
}

} // namespace
