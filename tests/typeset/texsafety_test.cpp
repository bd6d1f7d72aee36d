// Settings reach the job's TeX file from files others send (a received
// archive's configuration, imported settings, the project's own files, file
// names, -D): a hostile value in any of them is written as text or refused
// with a message naming the setting, and never run as TeX.
#include "sample.h"

#include "core/modelmap.h"
#include "core/texpert.h"
#include "inkstave/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qs;
using namespace qs::testing;

namespace {

const fs::path kTemplate = fs::path(QS_DATADIR) / "template.tex";

// Ends the group it stands in, runs a control word, reaches a backslash
// through the ^^ notation, starts a line of its own and comments out what
// follows.
const std::string kHostile = "en}\\qsinj\\def\\qq{^^5cqsinj\n\\qsinj%";

bool runs(const std::string& tex)
{
    return tex.find("\\qsinj") != std::string::npos || tex.find("^^5cqsinj") != std::string::npos;
}

struct Outcome {
    bool refused = false;
    std::string message; // why it was refused
    std::string tex;     // the job's TeX file otherwise
};

// A job over Jonah as the print job makes it: the checks before printing,
// then the TeX file; with other, a diglot whose secondary text (column R)
// is over other.
Outcome jobOf(const FakeView& view, const TexSetup& setup, const FakeView* other = nullptr)
{
    FakeView v = view;
    std::optional<FakeView> o;
    if (other)
        o = *other;
    try {
        TexModel m(v, setup);
        auto reasons = m.prePrintChecks();
        std::unique_ptr<TexModel> r;
        if (o) {
            r = std::make_unique<TexModel>(*o, setup);
            for (const auto& why : r->prePrintChecks())
                reasons.push_back(why);
            m.diglots = {{"R", r.get()}};
            m["snippets/diglot"] = Value(true);
            r->setList("project/books", {"32JONBSB-R.SFM"});
            m["document/diglotserialbooks"] = Value("JON");
        }
        if (!reasons.empty())
            return {true, inkstave::join(reasons, "; "), {}};
        m.setList("project/bookids", {"JON"});
        m.setList("project/books", {"32JONBSB.SFM"});
        return {false, {}, m.asTex(kTemplate, setup.printdir.string(), "BSB_Default_JON_quir", "", o.has_value())};
    } catch (const std::exception& e) {
        return {true, e.what(), {}};
    }
}

// One hostile input: what it changes, and the words a refusal must name
// (one of them).
struct Case {
    std::string what;
    std::function<void(FakeView&, TexSetup&)> apply;
    std::vector<std::string> names;
};

std::vector<Case> hostileCases()
{
    std::vector<Case> cases;
    std::set<std::string> widgets;
    const ModelMap& mm = ModelMap::instance();
    for (const auto& row : mm) {
        if (!row.widget || !widgets.insert(*row.widget).second)
            continue;
        const std::string wid = *row.widget;
        std::vector<std::string> names{wid};
        for (const ModelInfo* r : mm.rowsOfWidget(wid))
            names.push_back(r->key());
        // A font setting holds a font reference: the family is the hostile part.
        const std::string value = inkstave::startsWith(wid, "bl_") ? kHostile + "||false|false" : kHostile;
        cases.push_back({wid, [wid, value](FakeView& v, TexSetup&) { v.values[wid] = Value(value); }, names});
    }
    for (const auto& o : TeXpert::table()) {
        const std::string wid = widgetName(o);
        cases.push_back(
            {wid, [wid](FakeView& v, TexSetup&) { v.values[wid] = Value(kHostile); }, {wid, "texpert/" + o.ident}});
    }
    // The project's own settings and the names of its folders.
    for (const char* s : {"FullName", "Copyright", "ChapterVerseSeparator", "RangeIndicator", "footnotes", "crossrefs",
                          "DefaultFont", "Name", "LanguageIsoCode"})
        cases.push_back({s, [s](FakeView& v, TexSetup&) { v.project[s] = kHostile; }, {s}});
    cases.push_back({"configuration name", [](FakeView&, TexSetup& s) { s.cfgid = kHostile; }, {"config"}});
    cases.push_back({"project id", [](FakeView&, TexSetup& s) { s.prjid = kHostile; }, {"project"}});
    // File-valued settings: a file of that name.
    for (const char* attr : {"pageborder", "sectionheader", "endofbook", "versedecorator", "customFigFolder",
                             "customScript", "diffPDF", "moduleFile"})
        cases.push_back(
            {attr, [attr](FakeView& v, TexSetup&) { v.paths[attr] = "/tmp/" + kHostile + ".pdf"; }, {attr}});
    for (const char* attr : {"watermarks", "FrontPDFs", "BackPDFs"})
        cases.push_back(
            {attr, [attr](FakeView& v, TexSetup&) { v.pathLists[attr] = {"/tmp/" + kHostile + ".pdf"}; }, {attr}});
    return cases;
}

bool names(const std::string& message, const std::vector<std::string>& words)
{
    for (const auto& w : words)
        if (inkstave::asciiLower(message).find(inkstave::asciiLower(w)) != std::string::npos)
            return true;
    return false;
}

// Every case in turn over the base, in the main text and in a diglot's
// secondary text.
void checkEveryCase(const FakeView& base, const TexSetup& setup, const std::string& scenario)
{
    for (const bool secondary : {false, true}) {
        const Outcome clean = secondary ? jobOf(base, setup, &base) : jobOf(base, setup);
        ASSERT_FALSE(clean.refused) << scenario << ": " << clean.message;
        ASSERT_FALSE(runs(clean.tex));
        for (const auto& c : hostileCases()) {
            FakeView v = base;
            TexSetup s = setup;
            c.apply(v, s);
            const Outcome got = secondary ? jobOf(base, s, &v) : jobOf(v, s);
            const std::string where = scenario + (secondary ? ", secondary text" : "") + ", " + c.what;
            if (got.refused)
                EXPECT_TRUE(names(got.message, c.names)) << where << " refused without naming it: " << got.message;
            else
                EXPECT_FALSE(runs(got.tex)) << where << " runs as TeX";
        }
    }
}

} // namespace

TEST(TexSafety, NoSettingRunsAsTex)
{
    SampleJob job;
    checkEveryCase(job.view, job.setup, "sample");
}

TEST(TexSafety, NoSettingRunsAsTexWithEveryFeatureOn)
{
    // The lines and snippets that switches leave out of the sample's file.
    SampleJob job;
    for (const auto& row : ModelMap::instance())
        if (row.widget && inkstave::startsWith(*row.widget, "c_") && *row.widget != "c_diglot")
            job.view.values[*row.widget] = Value(true);
    for (const auto& o : TeXpert::table())
        if (o.kind == TeXpert::Kind::Check)
            job.view.values[widgetName(o)] = Value(true);
    // The choices that bring lines of their own.
    for (const auto& [wid, v] : {std::pair<const char*, const char*>{"fcb_gridOffset", "margin"},
                                 {"r_border", "pdf"},
                                 {"r_sectHead", "legacy"},
                                 {"r_decorator", "file"},
                                 {"r_fnpos", "endnote"},
                                 {"r_xrpos", "centre"}})
        job.view.values[wid] = Value(v);
    checkEveryCase(job.view, job.setup, "every feature on");
}

TEST(TexSafety, RefusalNamesTheSettingAndItsValue)
{
    SampleJob job;
    job.view.values["fcb_marginVrsPosn"] = Value("left}\\immediate\\write16{INJ}\\def\\qq{");
    job.view.values["c_marginalverses"] = Value(true);
    const Outcome got = jobOf(job.view, job.setup);
    ASSERT_TRUE(got.refused);
    EXPECT_NE(got.message.find("document/marginalposn"), std::string::npos) << got.message;
    EXPECT_NE(got.message.find("left, right, inner, outer"), std::string::npos) << got.message;
    // The values a user chooses still print.
    for (const char* side : {"left", "right", "inner", "outer"}) {
        job.view.values["fcb_marginVrsPosn"] = Value(side);
        const Outcome ok = jobOf(job.view, job.setup);
        ASSERT_FALSE(ok.refused) << ok.message;
        EXPECT_NE(ok.tex.find(std::string("\\def\\MarginalVersePosn{") + side + "}"), std::string::npos);
    }
    job.view.values["t_linebreaklocale"] = Value("th");
    job.view.values["c_linebreakon"] = Value(true);
    job.view.values["fcb_colXRside"] = Value("4");
    job.view.values["fcb_rotateSpineText"] = Value("-90");
    const Outcome ok = jobOf(job.view, job.setup);
    ASSERT_FALSE(ok.refused) << ok.message;
    EXPECT_NE(ok.tex.find("\\def\\LineBreakLocale{th}"), std::string::npos);
    EXPECT_NE(ok.tex.find("\\def\\XrefColumnSide{\\NumberOr{4}{3}}"), std::string::npos);
    EXPECT_NE(ok.tex.find("\\def\\CoverSpineRotate{\\NumberOr{-90}{0}}"), std::string::npos);
}
