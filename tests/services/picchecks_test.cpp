#include "services/pictures/picchecks.h"

#include <gtest/gtest.h>

#include "picfixture.h"
#include "testdir.h"

namespace fs = std::filesystem;
using namespace qs;
using qs::testing::PicView;
using qs::testing::readText;

namespace {

// The view must be declared before checks, which takes its address on construction. The
// setSensitive hook keeps a pointer to this struct, so an instance must stay where it was built.
struct Checks {
    fs::path shared;
    PicView view;
    PicChecks checks{&view};
    std::vector<std::pair<std::string, bool>> sensitivity;
    explicit Checks(const fs::path& dir) : shared(dir / "shared/quireset")
    {
        fs::create_directories(shared / "Default");
        checks.setSensitive = [this](const std::string& wid, bool on) { sensitivity.emplace_back(wid, on); };
        // No message is expected in these tests, so any that is logged fails the test. The hooks
        // are set before init so that its messages count too.
        checks.log = [](PicLogLevel, const std::string& m) { ADD_FAILURE() << m; };
        checks.init(shared);
    }
    // The marker tells a widget that was never set from one that holds empty text.
    std::string w(const std::string& wid) { return view.get(wid, std::string("<unset>")).value(); }
};

} // namespace

TEST(PicChecks, StoredRecordsKeepOnlyValuesOffTheirDefaults)
{
    const auto dir = qs::testing::freshTempDir();
    Checks c(dir);
    EXPECT_FALSE(c.checks.writeCfg(c.shared, "Default")); // no record yet: nothing written
    EXPECT_FALSE(fs::exists(c.shared / "picInfo.txt"));

    c.checks.loadpic("other.png"); // shown, never stored: no section
    c.checks.loadpic("figures/AB01234b.jpg");
    EXPECT_EQ(c.w("r_picclear"), "unknown");
    EXPECT_EQ(c.w("c_pubApproved"), "false");
    // Filling the widgets with defaults is not an edit by the user.
    EXPECT_FALSE(c.view.isChanged);
    c.view.set("r_picclear", "cleared", true);
    c.view.set("r_pubapprove", "scopeAny", true);
    c.view.set("c_pubApproved", "true", true);
    c.view.set("t_pubInits", "AB", true);
    c.view.set("t_pubApprDate", "2026-12-14", true);
    c.view.set("txbf_picNotes", "First line\nsecond line", true);
    EXPECT_TRUE(c.checks.writeCfg(c.shared, "Default")); // stores the picture shown first

    const std::string info = readText(c.shared / "picInfo.txt");
    // rfind with start 0 can match only at the beginning, so this demands that the defaults come
    // first in the file.
    EXPECT_EQ(info.rfind("[DEFAULT]\n", 0), 0u) << info;
    for (const char* k :
         {"picclear = unknown", "picaccept = Unknown", "picreverse = OK", "piccreditbox =", "piccredit ="})
        EXPECT_NE(info.find(k), std::string::npos) << k;
    EXPECT_NE(info.find("[ab01234]\npicclear = cleared\n"), std::string::npos) << info;
    EXPECT_NE(info.find("approved = true"), std::string::npos);
    EXPECT_NE(info.find("approval_date = 2026-12-14"), std::string::npos);
    EXPECT_EQ(info.find("other"), std::string::npos);
    const std::string cfg = readText(c.shared / "Default/picChecks.txt");
    EXPECT_NE(cfg.find("approved = false"), std::string::npos) << cfg;
    // Equal first and last positions mean the key occurs no more than once, so the picture's own
    // section leaves out the value it did not change.
    EXPECT_EQ(cfg.find("pubclear"), cfg.rfind("pubclear")); // only the default

    // Read back in a fresh object: the same record under another spelling.
    Checks again(dir);
    // The folder, letter case, trailing letter and extension do not count: figures/AB01234b.jpg
    // and AB01234C.PNG both lead to the record ab01234.
    again.checks.loadpic("AB01234C.PNG");
    EXPECT_EQ(again.w("r_picclear"), "cleared");
    EXPECT_EQ(again.w("r_pubapprove"), "scopeAny");
    EXPECT_EQ(again.w("t_pubApprDate"), "2026-12-14");
    EXPECT_EQ(again.w("c_pubApproved"), "true");
    EXPECT_EQ(again.w("txbf_picNotes"), "First line\nsecond line");
    // Loading a record must not mark it for writing again.
    EXPECT_FALSE(again.checks.changed);
}

TEST(PicChecks, ApprovalInTheConfigurationAndSwitchingConfigurations)
{
    const auto dir = qs::testing::freshTempDir();
    Checks c(dir);
    c.checks.loadpic("pic.jpg");
    c.view.set("fcb_pubusage", "cover", true);
    c.view.set("r_pubapprove", "scopeProject", true);
    c.view.set("c_pubApproved", "true", true);
    c.view.set("t_pubInits", "CD", true);
    // Moves the widgets into the record; filter is asked by file name and works for pictures that
    // are not on show.
    c.checks.savepic();
    EXPECT_TRUE(c.checks.filter("pic.jpg", 3));
    EXPECT_TRUE(c.checks.writeCfg(c.shared, "Default"));
    EXPECT_NE(readText(c.shared / "Default/picChecks.txt").find("pubusage = cover"), std::string::npos);

    // Another configuration does not inherit the first one's records.
    fs::create_directories(c.shared / "Other");
    // The name has to change before init, which is given just the shared folder and takes the
    // configuration from the view.
    c.view.cfg = "Other";
    c.checks.init(c.shared);
    c.checks.loadpic("pic.jpg");
    EXPECT_EQ(c.w("fcb_pubusage"), "Unknown");
    EXPECT_EQ(c.w("c_pubApproved"), "false");
    // The same picture and code passed under the first configuration; with the approval back at
    // its default it is refused.
    EXPECT_FALSE(c.checks.filter("pic.jpg", 3));
    c.view.set("c_pubApproved", "false", true);
    c.checks.writeCfg(c.shared, "Other");
    EXPECT_EQ(readText(c.shared / "Other/picChecks.txt").find("cover"), std::string::npos);

    // A configuration folder that is missing is an error the caller sees.
    EXPECT_THROW(c.checks.writeCfg(c.shared, "Missing"), fs::filesystem_error);
    // A name that leaves the shared folder is refused as an argument, unlike the valid name above
    // whose folder does not exist.
    EXPECT_THROW(c.checks.writeCfg(c.shared, "../up"), std::invalid_argument);
}

TEST(PicChecks, Filters)
{
    const auto dir = qs::testing::freshTempDir();
    Checks c(dir);
    c.checks.loadpic("plain.jpg");
    c.checks.savepic(); // all defaults
    c.checks.loadpic("credited.jpg");
    c.view.set("l_piccredit", "(c) Someone", true);
    c.checks.savepic();
    c.checks.loadpic("checked.jpg");
    // A letter added to each default makes every field differ from it, whatever the defaults are.
    for (const auto& f : picCheckFields)
        c.view.set(f.wid, std::string(f.dflt) + "x", true);
    c.checks.savepic();
    // Code 1 takes pictures whose fields are all at their defaults, and one without a record
    // counts as such. Code 2 also takes the picture that has just a credit. Codes 0 and 7 let even
    // the fully changed picture through.
    const std::tuple<const char*, int, bool> cases[] = {
        {"plain.jpg", 1, true},    {"plain.jpg", 2, true},    {"plain.jpg", 3, false},   {"credited.jpg", 1, false},
        {"credited.jpg", 2, true}, {"checked.jpg", 1, false}, {"checked.jpg", 2, false}, {"checked.jpg", 0, true},
        {"checked.jpg", 7, true},  {"unknown.jpg", 1, true},
    };
    for (const auto& [name, code, want] : cases)
        EXPECT_EQ(c.checks.filter(name, code), want) << name << " " << code;
}

TEST(PicChecks, ReversalTiesTheMirrorChoice)
{
    const auto dir = qs::testing::freshTempDir();
    Checks c(dir);
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"always", "both", false}, {"never", "None", false}, {"OK", "kept", true}};
    for (const auto& [rev, mirror, enabled] : cases) {
        c.sensitivity.clear();
        c.view.values["fcb_plMirror"] = "kept";
        c.view.values["r_picreverse"] = rev;
        // Cleared after the set-up so that a change seen below comes from the handler alone.
        c.view.isChanged = false;
        c.checks.onReverseRadioChanged();
        EXPECT_EQ(c.w("fcb_plMirror"), mirror) << rev;
        // "always" forces "both" and "never" forces "None", so the view changes and the mirror
        // choice is locked; "OK" leaves the user's value and the choice open.
        EXPECT_EQ(c.view.isChanged, !enabled) << rev;
        EXPECT_EQ(c.sensitivity.back(), std::make_pair(std::string("fcb_plMirror"), enabled)) << rev;
    }
}

TEST(PicChecks, CreditsAndSeriesCopies)
{
    const auto dir = qs::testing::freshTempDir();
    Checks c(dir);
    // No record gives no text at all, while a record without a credit, as "nocredit" below, gives
    // empty text.
    EXPECT_EQ(c.checks.getCreditInfo("none").text, std::nullopt);
    // The box is stored as position, rotation and style. A rotation of "None" or nothing becomes
    // "0"; one of 45 is not accepted and voids the whole box, though the credit text stays.
    const std::pair<const char*, std::optional<std::array<std::string, 3>>> boxes[] = {
        {"tc,None,box", std::array<std::string, 3>{"tc", "0", "box"}},
        {"bl,-90,plain", std::array<std::string, 3>{"bl", "-90", "plain"}},
        {",,", std::array<std::string, 3>{"", "0", ""}},
        {"tc,45,box", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [box, want] : boxes) {
        c.checks.cfgShared.set("k", "piccredit", "(c) X");
        c.checks.cfgShared.set("k", "piccreditbox", box);
        auto got = c.checks.getCreditInfo("k");
        EXPECT_EQ(got.text, "(c) X");
        EXPECT_EQ(got.box, want) << box;
    }
    c.checks.cfgShared.set("nocredit", "picclear", "x");
    EXPECT_EQ(c.checks.getCreditInfo("nocredit").text, "");

    // Copying to a series: same code and first digit only; credits kept
    // unless overwriting.
    c.checks.cfgShared.set("ab01111", "piccredit", "kept");
    const std::vector<std::string> srcs = {"ab01234.jpg", "AB01111b.png", "ab09999.jpg",
                                           "ab11234.jpg", "plain.jpg",    ""};
    c.checks.changed = false;
    // The last argument names the picture the credit comes from. Ab05555 stands for the series
    // "ab0", so ab01234 and ab09999 take the credit, ab11234 has another first digit, and
    // plain.jpg and the empty name have no code.
    c.checks.setMultiCreditOverlays(srcs, "(c) Series", "bl,0,None", "pics/Ab05555.tif");
    EXPECT_TRUE(c.checks.changed);
    EXPECT_EQ(c.checks.getCreditInfo("ab01234").text, "(c) Series");
    EXPECT_EQ(c.checks.getCreditInfo("ab09999").text, "(c) Series");
    EXPECT_EQ(c.checks.getCreditInfo("ab01111").text, "kept");
    EXPECT_EQ(c.checks.getCreditInfo("ab11234").text, std::nullopt);
    EXPECT_EQ(c.checks.getCreditInfo("plain").text, std::nullopt);
    // Overwriting is not an argument: it is read from this widget at the time of the call.
    c.view.set("c_plCreditOverwrite", "true", true);
    c.checks.setMultiCreditOverlays(srcs, "(c) New", "tl,90,box", "ab05555.tif");
    EXPECT_EQ(c.checks.getCreditInfo("ab01111").text, "(c) New");
    EXPECT_EQ(c.checks.getCreditInfo("ab01111").box, (std::array<std::string, 3>{"tl", "90", "box"}));

    c.checks.changed = false;
    // The source picture has no series code, so there is nothing to copy to, and the changed flag
    // stays down.
    c.checks.setMultiCreditOverlays(srcs, "(c) None", "", "plain.jpg");
    EXPECT_FALSE(c.checks.changed);

    // The list writer takes credits from here.
    Piclist pl(&c.view);
    // The credit is found under ab01234, as left by the overwriting call, while the line keeps the
    // spelling of src.
    pl.addpic({{"anchor", "GEN 1.1"}, {"src", "AB01234.jpg"}});
    PicOutOptions o;
    o.checks = &c.checks;
    EXPECT_EQ(pl.out(std::nullopt, o)[0],
              "GEN 1.1 |src=\"AB01234.jpg\" x-credit=\"(c) New\" x-creditrot=\"90\" x-creditbox=\"box\" "
              "x-creditpos=\"tl\"");
}
