// The record of one diglot text and the merge setting's reading.
#include "sample.h"
#include "services/ini.h"
#include "typeset/polyglot.h"
#include "typeset/runjob.h"

#include <gtest/gtest.h>

using namespace qs;
using namespace qs::testing;

// Checks that a diglot text's settings survive the trip from a configuration section into a
// record, out to another file and into the TeX model, and that a merge setting splits into a mode
// and a synchronisation. The first test carries one record through all its steps, so later
// expectations rest on the values read at the start.
TEST(PolyglotConfig, ReadsWritesAndSetsTheSideModel)
{
    IniFile ini;
    ini.readString("[diglot_R]\ncode = R\nprojectid = BSR\nconfig = Default\ncaptions = Yes\nfraction = 40\n"
                   "fontsize = 10\nweight = lots\n");
    PolyglotConfig rec;
    rec.readConfig(ini, "diglot_R");
    EXPECT_TRUE(rec.captions());
    EXPECT_EQ(rec.prj(), "BSR");
    EXPECT_TRUE(rec.get("baseline").absent()); // absent: left empty
    EXPECT_TRUE(rec.get("weight").absent());   // not a number: left out
    // Absent fields keep their place as blanks between commas, and numbers show one decimal here,
    // though the file gets plain "40".
    EXPECT_EQ(rec.str(), "polyglot config (R, BSR, , Default, , 40.0, , 10.0, , true, )");

    IniFile out;
    rec.writeConfig(out, "diglot_R");
    EXPECT_EQ(out.get("diglot_R", "fraction"), "40");
    EXPECT_FALSE(out.get("diglot_R", "baseline"));
    EXPECT_EQ(out.get("diglot_R", "captions"), "true");
    IniFile again;
    // Values equal to the reference are skipped, so not even an empty section is made; this needs
    // the full write to "out" first.
    rec.writeConfig(again, "diglot_R", &out); // all equal to the reference
    EXPECT_FALSE(again.hasSection("diglot_R"));

    IniFile none;
    none.readString("[diglot_S]\ncaptions = no\n");
    PolyglotConfig s;
    s.readConfig(none, "diglot_S");
    EXPECT_FALSE(s.captions());

    SampleJob job;
    TexModel model(job.view, job.setup);
    // The record holds a percentage and the model a ratio: 40 becomes 0.4.
    rec.updateTM(model);
    EXPECT_EQ(model.text("poly/fraction"), "0.4");
    EXPECT_EQ(model.text("paper/fontfactor"), "0.83333333");
}

TEST(DiglotJob, MergeSettingGivesModeAndSynchronisation)
{
    // The part after the hyphen gives the synchronisation, "normal" without one; empty, "True" and
    // "False" all give "doc".
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"", "doc", "normal"},          {"True", "doc", "normal"},           {"False", "doc", "normal"},
        {"simple", "simple", "normal"}, {"scores-verse", "scores", "verse"}, {"scores-chapter", "scores", "chapter"},
        {"scores", "scores", "normal"}};
    for (const auto& [setting, mode, sync] : cases)
        EXPECT_EQ(RunJob::mergeModeOf(setting), std::make_pair(mode, sync)) << setting;
}
