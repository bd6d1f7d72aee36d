/*
 * Tests the cache that lists fonts by family and style, the check for families that are not
 * installed, and the fontconfig file written for the typesetter. Listings come from a program
 * runner that a test can replace by a function of its own, which makes families and file names
 * known beforehand; other tests read the fonts of the machine. The runner, the shared cache, the
 * remembered font names and the environment variables belong to the whole process, so the order in
 * which a test sets them, waits for them and puts them back matters.
 */
#include "services/files/runner.h"
#include "services/fonts/fontcache.h"
#include "services/fonts/fontcheck.h"
#include "services/fonts/ttfont.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using qs::TTFontCache;

namespace {

// The DejaVu fonts must be installed at just this path, since tests copy files from it and compare
// whole file names with it.
const std::string kDejaVuDir = "/usr/share/fonts/truetype/dejavu";

// A folder that lives as long as the object. Within one process a name may be used by one object
// at a time, as a second one would clear the folder of the first.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& name)
    {
        path = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
        // Process numbers come round again, so a folder left behind by an earlier run may carry
        // this name.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string str() const { return path.string(); }
};

// Replaces the program runner for one test.
struct FakeRunner {
    // The argument lists in the order the programs were started, which lets a test check how often
    // and with what the tools ran.
    std::vector<std::vector<std::string>> calls;
    // Guards calls, because a cache runs its listing in the background and several caches can do
    // so at once.
    std::mutex m;
    explicit FakeRunner(std::function<std::string(const std::vector<std::string>&)> fn)
    {
        // The runner keeps a pointer to this object, so no listing may still be running when the
        // object goes. Tests create it before their caches, which are then destroyed first.
        qs::setFontProgramRunner([this, fn](const std::vector<std::string>& argv) {
            {
                std::lock_guard lk(m);
                calls.push_back(argv);
            }
            // Called after the lock is released, so a slow answer does not hold up other callers.
            return fn(argv);
        });
    }
    // Null takes the replacement away, and later tests run the real programs again.
    ~FakeRunner() { qs::setFontProgramRunner(nullptr); }
};

} // namespace

TEST(FontListing, LinesToFamiliesAndStyles)
{
    // With true the cache starts no listing of its own, so it holds just what readListing puts in.
    TTFontCache c(true);
    std::vector<std::string> bad;
    // A line gives the file, the family names and the styles. The lines for .woff and .pfb files,
    // the one without a separator and the one without a family are passed over in silence, while
    // the two whose family part holds another colon are reported. "A\-B" is an escaped hyphen.
    const std::string listing = "/f/foo-bi.ttf: Foo,Foo Bold Italic:style=Bold Italic,Italic\n"
                                "/f/plain.TTF: Plain\n"
                                "/f/web.woff: Web:style=Regular\n"
                                "/f/type1.pfb: Type:style=Regular\n"
                                "/f/bad.ttf: one: two:style=Regular\n"
                                "/f/cjk.ttc: Caf\xc3\xa9: x\n"
                                "no separator here\n"
                                "/f/ends.ttf: \n"
                                "/f/dash.otf: A\\-B:style=Bold,Fett\n"
                                "/f/med.ttf: M:style=Medium,Regular\n"
                                "/f/semi.ttf: S:style=SemiBold,Regular\n"
                                "/f/book.ttf: K:style=Regular,Book\n"
                                "/f/m-regular.ttf: M:style=Regular\n"
                                "/f/cond-bold.ttf: Plain,Plain Condensed:style=Condensed Bold,Bold\n"
                                "/f/bold.ttf: Plain:style=Bold\n"
                                "/f/cond-bold2.ttf: Plain,Plain Condensed:style=Condensed Bold,Bold\n";
    c.readListing(listing, [&](const std::string& msg) { bad.push_back(msg); });
    // The first family name counts, so "Plain Condensed" makes no family of its own. For the same
    // family and style the later file wins: cond-bold2.ttf replaces cond-bold.ttf, and
    // m-regular.ttf takes over the Regular that med.ttf had given. Foo loses its Italic, which
    // "Bold Italic" already covers. A line without a style is stored under the empty one.
    const qs::FontFamilies want = {
        {"Foo", {{"Bold Italic", "/f/foo-bi.ttf"}}},
        {"Plain", {{"", "/f/plain.TTF"}, {"Condensed Bold", "/f/cond-bold2.ttf"}, {"Bold", "/f/bold.ttf"}}},
        {"A-B", {{"Bold", "/f/dash.otf"}, {"Fett", "/f/dash.otf"}}},
        {"M", {{"Medium", "/f/med.ttf"}, {"Regular", "/f/m-regular.ttf"}}},
        {"S", {{"SemiBold", "/f/semi.ttf"}, {"Regular", "/f/semi.ttf"}}},
        {"K", {{"Regular", "/f/book.ttf"}, {"Book", "/f/book.ttf"}}},
    };
    EXPECT_EQ(c.cache(), want);
    ASSERT_EQ(bad.size(), 2u); // logged and skipped; the listing went on
    EXPECT_EQ(bad[0], "Can't parse: /f/bad.ttf: one: two:style=Regular");
    // The two UTF-8 bytes of the accented letter are one character, U+00E9, which the message
    // writes as \xe9.
    EXPECT_EQ(bad[1], "Can't parse: /f/cjk.ttc: Caf\\xe9: x");

    EXPECT_EQ(c.get("Plain"), "/f/plain.TTF");
    // A font stored under the empty style answers for Regular, and the chooser list below shows it
    // by that name.
    EXPECT_EQ(c.get("Plain", "Regular"), "/f/plain.TTF");
    EXPECT_EQ(c.fill_cbstore("Plain"), (std::vector<std::string>{"Regular", "Bold", "Condensed Bold"}));
    EXPECT_EQ(c.fill_cbstore("A-B"), (std::vector<std::string>{"Bold", "Fett"}));
    EXPECT_TRUE(c.fill_cbstore("Nobody").empty());
}

TEST(FontListing, StyleFilter)
{
    using V = std::vector<std::string>;
    // Italic is dropped because "Bold Italic" contains it, and the next line shows that letter
    // case plays no part in this.
    EXPECT_EQ(TTFontCache::stylefilter({"Bold Italic", "Italic"}), V{"Bold Italic"});
    EXPECT_EQ(TTFontCache::stylefilter({"bold italic", "Italic"}), V{"bold italic"});
    EXPECT_EQ(TTFontCache::stylefilter({"Bold", "Fett"}), (V{"Bold", "Fett"}));
    EXPECT_EQ(TTFontCache::stylefilter({"Condensed", "Wide"}), (V{"Condensed", "Wide"}));
    // Regular gives way to Italic here, though the listing test keeps it beside Medium, SemiBold
    // and Book.
    EXPECT_EQ(TTFontCache::stylefilter({"Italic", "Regular"}), V{"Italic"});
}

// The font tools run through the program's runner: a program that is
// missing or fails is told apart, and undecodable output bytes are dropped.
TEST(FontListing, ProgramsRunThroughTheRunner)
{
    EXPECT_THROW(qs::runFontProgram({"qs-no-such-font-tool"}), qs::ProgramNotFound);
    try {
        // What the program wrote before it failed is kept in the error along with its exit status.
        qs::runFontProgram({"sh", "-c", "echo listing; exit 3"});
        // Reached only when the call above did not throw.
        ADD_FAILURE() << "a failing program is an error";
    } catch (const qs::ProcessError& e) {
        EXPECT_EQ(e.status, 3);
        EXPECT_EQ(e.output, "listing\n");
    }
    // \377 is the byte FF in octal, which cannot occur in UTF-8, so only a and b are left.
    EXPECT_EQ(qs::runFontProgram({"printf", "a\\377b"}), "ab");
}

TEST(FontListing, LookupsAndChooserLists)
{
    FakeRunner fake([](const std::vector<std::string>&) {
        return std::string("/f/a.ttf: Full:style=Regular\n/f/b.ttf: Full:style=Bold\n"
                           "/f/c.ttf: Full:style=Italic\n/f/d.ttf: Full:style=Bold Italic\n"
                           "/f/e.ttf: Half:style=bold\n/f/g.ttf: Half:style=Bold Italic\n"
                           "/f/h.ttf: Half:style=Light\n");
    });
    // The listing starts with the cache and runs in the background; the first lookup waits for it
    // to end.
    TTFontCache c;
    // Half has no oblique face, so its Bold Italic is taken in its place.
    EXPECT_EQ(c.get("Half", "Bold Oblique"), "/f/g.ttf");
    EXPECT_EQ(c.get("Half", "bold"), "/f/e.ttf");
    // A family that lacks the style gives nothing, not its nearest face: Light does not stand in
    // for Regular.
    EXPECT_FALSE(c.get("Half", "Regular"));
    EXPECT_FALSE(c.get("Full", "bold")); // lower-case lookup only, never upper
    EXPECT_FALSE(c.get("Nobody"));
    EXPECT_TRUE(c.iscore("Half", "Bold Oblique"));
    EXPECT_FALSE(c.iscore("Half", "Bold")); // no case folding on the snapshot
    EXPECT_TRUE(c.iscore("Full"));
    // The number is 700 for Full, which has all four basic styles, and 400 for Half, which has
    // only Bold Italic under its exact name.
    EXPECT_EQ(c.fill_liststore(), (std::vector<std::pair<std::string, int>>{{"Full", 700}, {"Half", 400}}));
    EXPECT_EQ(c.fill_cbstore("Full"), (std::vector<std::string>{"Regular", "Bold", "Italic", "Bold Italic"}));
    // The basic styles come first in their fixed order and the others follow sorted. Capitals sort
    // before small letters, so "bold" comes last and is not taken for Bold.
    EXPECT_EQ(c.fill_cbstore("Half"), (std::vector<std::string>{"Bold Italic", "Light", "bold"}));
    // One listing served all the lookups above.
    EXPECT_EQ(fake.calls, (std::vector<std::vector<std::string>>{{"fc-list", ":file"}}));
}

TEST(FontListing, FailedListingLeavesCacheUsable)
{
    // The runner throws inside the background listing; the error must stay there and not reach the
    // lookups.
    FakeRunner fake([](const std::vector<std::string>&) -> std::string { throw std::runtime_error("no fc-list"); });
    TTFontCache c;
    c.wait();
    EXPECT_TRUE(c.busy()); // the listing did not finish
    c.wait();              // returns at once
    // Folders do not depend on fc-list: their files are read directly, so they can still be added
    // after the listing failed.
    c.addFontDir(kDejaVuDir);
    EXPECT_EQ(c.get("DejaVu Sans", "Bold"), kDejaVuDir + "/DejaVuSans-Bold.ttf");
    // This snapshot holds the system listing only, so the folder's fonts do not show in it.
    EXPECT_TRUE(c.fccache().empty());
}

TEST(FontListing, SystemFontsByFamilyAndStyle)
{
    // No fake here: the real fc-list runs, and the fonts named below must be installed at these
    // paths.
    TTFontCache c;
    EXPECT_EQ(c.get("DejaVu Sans", "Bold"), kDejaVuDir + "/DejaVuSans-Bold.ttf");
    EXPECT_EQ(c.get("DejaVu Sans", "Oblique"), kDejaVuDir + "/DejaVuSans-Oblique.ttf");
    // a family without faces called "Regular" and "Italic" gives its "Book"
    // and "Oblique" ones for them
    EXPECT_EQ(c.get("DejaVu Sans"), kDejaVuDir + "/DejaVuSans.ttf");
    EXPECT_EQ(c.get("DejaVu Sans", "Italic"), kDejaVuDir + "/DejaVuSans-Oblique.ttf");
    EXPECT_EQ(c.get("DejaVu Sans", "Bold Italic"), kDejaVuDir + "/DejaVuSans-BoldOblique.ttf");
    EXPECT_TRUE(c.iscore("DejaVu Sans", "Bold Italic"));
    EXPECT_EQ(c.get("Charis SIL", "Bold Italic"), "/usr/share/fonts/truetype/charis/CharisSIL-BoldItalic.ttf");
    EXPECT_EQ(c.get("Padauk"), "/usr/share/fonts/truetype/padauk/Padauk-Regular.ttf");
    // A .ttc file holds several faces, so the path alone does not tell which family is meant.
    EXPECT_EQ(c.get("WenQuanYi Micro Hei Mono"), "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
    EXPECT_FALSE(c.busy());
    // As long as no folder was added, the working lists and the snapshot of the system fonts are
    // the same.
    EXPECT_EQ(c.cache(), c.fccache());
    // the shared reader of a family reads the right face of the collection
    // (the process-wide cache lists the system fonts unless an earlier test
    // in this process made it from a fixed listing)
    if (qs::getfontcache().get("WenQuanYi Micro Hei Mono")) {
        auto mono = qs::TTFont::open("WenQuanYi Micro Hei Mono");
        EXPECT_EQ(mono->family, "WenQuanYi Micro Hei Mono");
        EXPECT_EQ(mono->filename, "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
    }
}

TEST(FontFolders, AddAndRemove)
{
    TempDir dir("qs-fontdir");
    fs::copy_file(kDejaVuDir + "/DejaVuSans.ttf", dir.path / "DejaVuSans.ttf");
    // The ending in capitals checks that .TTF files are taken from a folder as well.
    fs::copy_file(kDejaVuDir + "/DejaVuSans-Bold.ttf", dir.path / "DejaVuSans-Bold.TTF");
    fs::copy_file("/usr/share/fonts/truetype/padauk/Padauk-Regular.ttf", dir.path / "Padauk.ttf");
    std::ofstream(dir.path / "broken.ttf") << "not a font";
    // Not a font either, yet only broken.ttf is reported below: files ending in .otf are not
    // looked at.
    std::ofstream(dir.path / "other.otf") << "skipped";
    // The made-up /sys paths show whether an answer comes from the listing or from the folder.
    FakeRunner fake([](const std::vector<std::string>&) {
        return std::string("/sys/DejaVuSans.ttf: DejaVu Sans:style=Book\n/sys/Bold.ttf: DejaVu Sans:style=Bold\n");
    });
    TTFontCache c;
    c.wait();
    // an unreadable font file is reported and skipped
    const auto skipped = c.addFontDir(dir.str());
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_NE(skipped[0].find("broken.ttf"), std::string::npos) << skipped[0];
    // A folder's font takes the place of the system's font of the same family and style.
    EXPECT_EQ(c.get("DejaVu Sans", "Bold"), (dir.path / "DejaVuSans-Bold.TTF").string());
    EXPECT_EQ(c.get("DejaVu Sans", "Book"), (dir.path / "DejaVuSans.ttf").string());
    EXPECT_EQ(c.get("Padauk"), (dir.path / "Padauk.ttf").string()); // stored under the empty style
    // Adding a folder twice is allowed and leaves two entries for it. The broken file is reported
    // again because the folder is read again.
    EXPECT_EQ(c.addFontDir(dir.str()).size(), 1u);
    EXPECT_EQ(c.fontpaths(), (std::vector<std::string>{dir.str(), dir.str()}));

    // One call takes away one of the two entries, yet the folder's fonts leave the cache at once.
    c.removeFontDir(dir.str());
    EXPECT_EQ(c.fontpaths(), std::vector<std::string>{dir.str()});
    EXPECT_EQ(c.get("DejaVu Sans", "Bold"), "/sys/Bold.ttf"); // the system file is back
    EXPECT_EQ(c.get("DejaVu Sans", "Book"), "/sys/DejaVuSans.ttf");
    EXPECT_FALSE(c.get("Padauk")); // only the folder had it

    // a refresh runs fc-cache, lists again and re-adds the folders
    c.runFcCache();
    // Entry 0 is the listing made when the cache was created; the refresh adds the two calls after
    // it. The order counts, as fc-list should see what fc-cache has updated.
    EXPECT_EQ(fake.calls.at(1), std::vector<std::string>{"fc-cache"});
    EXPECT_EQ(fake.calls.at(2), (std::vector<std::string>{"fc-list", ":file"}));
    // The second entry of the folder was still there, so the refresh brought its fonts back.
    EXPECT_EQ(c.get("Padauk"), (dir.path / "Padauk.ttf").string());

    // a folder that has gone since is left out; the others are listed again
    {
        // The folder is deleted at the end of this block while the cache still has its path.
        TempDir gone("qs-fontdir-gone");
        c.addFontDir(gone.str());
    }
    EXPECT_NO_THROW(c.runFcCache());
    EXPECT_EQ(c.get("Padauk"), (dir.path / "Padauk.ttf").string());
}

// A folder holding a truncated font file: the file is reported (with its
// name, in the returned list and the log) and skipped; the folder's other
// fonts are added.
TEST(FontFolders, TruncatedFontFileIsSkipped)
{
    TempDir dir("qs-fontdir-cut");
    std::ifstream in(kDejaVuDir + "/DejaVuSans.ttf", std::ios::binary);
    // 3000 bytes keep the start of a real font but cut off data it points to, so the reader gets
    // past the first bytes before it fails, unlike with the plain text in broken.ttf above.
    std::string bytes(3000, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(dir.path / "Cut.ttf", std::ios::binary) << bytes;
    fs::copy_file(kDejaVuDir + "/DejaVuSans-Bold.ttf", dir.path / "Bold.ttf");
    TTFontCache c(true);
    const auto skipped = c.addFontDir(dir.str());
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_NE(skipped[0].find("Cut.ttf"), std::string::npos) << skipped[0];
    EXPECT_EQ(c.get("DejaVu Sans", "Bold"), (dir.path / "Bold.ttf").string());
    // No system listing was asked for, so the one family of the folder is all there is.
    EXPECT_EQ(c.cache().size(), 1u);
}

TEST(FontFolders, ConcurrentUseWhileListing)
{
    // Font number i belongs to family i % 50 and has the style S and i, so each of the 2000 files
    // can be looked up by itself: Fam3 with S3 is /f/3.ttf.
    FakeRunner fake([](const std::vector<std::string>&) {
        std::string out;
        for (int i = 0; i < 2000; ++i)
            out += "/f/" + std::to_string(i) + ".ttf: Fam" + std::to_string(i % 50) + ":style=S" + std::to_string(i) +
                   "\n";
        // Keeps the listing running for a while, so that the threads below start asking before it
        // is done.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return out;
    });
    TTFontCache c;
    // A second cache, the one shared by the process, so two listings can run through the fake at
    // the same time.
    auto& global = qs::initFontCache();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&c, t] {
            // One thread adds a folder while the others read, so changing and reading the lists
            // overlap.
            if (t == 0)
                c.addFontDir(kDejaVuDir);
            for (int i = 0; i < 200; ++i) {
                c.iscore("Fam1", "S1");
                c.fill_cbstore("Fam" + std::to_string(i % 50));
            }
            // Right only if the lookup waits for the listing; an early answer would find no such
            // family.
            EXPECT_EQ(c.get("Fam3", "S3"), "/f/3.ttf");
            auto f = qs::TTFont::open("DejaVu Sans", "Bold");
            // Opening the same family and style again must give the same reader, whichever thread
            // was first.
            EXPECT_EQ(f.get(), qs::TTFont::open("DejaVu Sans", "Bold").get());
        });
    for (auto& t : threads)
        t.join();
    EXPECT_GT(c.cache().size(), 50u); // the listed families and those of the folder
    EXPECT_TRUE(c.cache().count("DejaVu Sans"));
    EXPECT_EQ(&qs::initFontCache(true), &global); // never re-created
    // The shared cache's listing runs the fake, which must outlive it: the
    // reader above may have come from the registry without waiting for it.
    global.wait();
}

TEST(FontFolders, ProcessWideOperations)
{
    TempDir dir("qs-fontdir2");
    fs::copy_file(kDejaVuDir + "/DejaVuSans.ttf", dir.path / "a.ttf");
    const std::string mine = (dir.path / "a.ttf").string();
    qs::cacheremovepath(dir.str()); // nothing to remove
    // Adds the folder to the cache shared by the process, so the lookups go through getfontcache
    // and not through a cache of the test's own.
    qs::cachepath(dir.str(), true);
    EXPECT_EQ(qs::getfontcache().get("DejaVu Sans", "Book"), mine);
    qs::cacheremovepath(dir.str());
    EXPECT_NE(qs::getfontcache().get("DejaVu Sans", "Book"), mine);
    // Only fc-list gets an answer; a run of another program, such as fc-cache, gives empty output.
    FakeRunner fake([](const std::vector<std::string>& argv) {
        return argv[0] == "fc-list" ? std::string("/x/y.ttf: Y:style=Regular\n") : std::string();
    });
    // Refreshes the shared cache and returns that same object. Afterwards it holds the fake's
    // listing, for later tests in this process too.
    EXPECT_EQ(qs::fccache(), &qs::getfontcache());
    // The lookup also waits for the listing, so the fake is no longer needed when the test ends.
    EXPECT_EQ(qs::getfontcache().get("Y"), "/x/y.ttf");
}

// The families a configuration names that are not installed, each once
// with every setting or style that names it.
TEST(FontCheck, MissingFamiliesWithWhatNamesThem)
{
    using K = qs::FontUse::Kind;
    std::vector<std::string> asked;
    // The list holds the awkward cases: a family with spaces around it, an entry with no family,
    // and the same use given twice.
    const auto missing = qs::missingFontFamilies({{"Charis SIL", "fontregular (bl_fontR)"},
                                                  {"Gentium Plus", "fontbold (bl_fontB)"},
                                                  {" Gentium Plus ", "\\FontName of style s1", K::Style},
                                                  {"", "fontitalic (bl_fontI)"},
                                                  {"Gentium Plus", "fontbold (bl_fontB)"},
                                                  {"Ezra SIL", "text R: fontregular (bl_fontR)"}},
                                                 [&](const std::string& family) {
                                                     asked.push_back(family);
                                                     return family == "Charis SIL";
                                                 });
    // Each family is asked for once, trimmed and in the order of first mention, and the empty one
    // is not asked for.
    EXPECT_EQ(asked, (std::vector<std::string>{"Charis SIL", "Gentium Plus", "Ezra SIL"}));
    EXPECT_EQ(qs::missingFontLines(missing),
              (std::vector<std::string>{"'Gentium Plus' (fontbold (bl_fontB), \\FontName of style s1) is not installed",
                                        "'Ezra SIL' (text R: fontregular (bl_fontR)) is not installed"}));
}

// Installed: a family of the cache, or any name fontconfig gives a font
// (a second family name, a full name, a PostScript name), letter case as
// it is; nothing is called missing when the fonts cannot be listed.
TEST(FontCheck, InstalledNamesAreThoseXetexFinds)
{
    {
        // The request for names is told by its "-f". The answer has family names, full name and
        // PostScript name between tabs, with commas between several names, and "\," is a comma
        // that belongs to a name.
        FakeRunner fake([](const std::vector<std::string>& argv) {
            if (argv.size() > 1 && argv[1] == "-f")
                return std::string("Fam One,Fam One Narrow\tFam One Bold\tFamOne-Bold\nComma\\, Inc\tX Y\tXY\n");
            return std::string();
        });
        // The names are remembered between calls, so those of an earlier test have to go before
        // this fake is asked.
        qs::forgetInstalledFontNames();
        for (const auto& [name, found] : std::initializer_list<std::pair<const char*, bool>>{{"Fam One", true},
                                                                                             {"Fam One Narrow", true},
                                                                                             {"Fam One Bold", true},
                                                                                             {"FamOne-Bold", true},
                                                                                             {"Comma, Inc", true},
                                                                                             {"fam one", false},
                                                                                             {"Fam", false},
                                                                                             {"No Such Family", false}})
            EXPECT_EQ(qs::fontInstalled(name), found) << name;
        // A font named by its file, in brackets, as XeTeX takes it.
        TempDir tmp("qs-fontfile");
        std::ofstream(tmp.path / "x.ttf") << "font";
        EXPECT_TRUE(qs::fontInstalled("[" + (tmp.path / "x.ttf").string() + "]"));
        EXPECT_FALSE(qs::fontInstalled("[" + (tmp.path / "none.ttf").string() + "]"));
        // A folder in brackets is no font, although the path exists.
        EXPECT_FALSE(qs::fontInstalled("[" + tmp.path.string() + "]"));
        // Without a folder to start from, a relative name cannot be looked for, and it is not
        // called missing.
        EXPECT_TRUE(qs::fontInstalled("[x.ttf]"));
        // A relative one, from where XeTeX runs.
        fs::create_directories(tmp.path / "fonts");
        std::ofstream(tmp.path / "fonts/y.ttf") << "font";
        EXPECT_TRUE(qs::fontInstalled("[x.ttf]", tmp.path));
        EXPECT_TRUE(qs::fontInstalled("[fonts/y.ttf]", tmp.path));
        EXPECT_FALSE(qs::fontInstalled("[fonts/missing.ttf]", tmp.path));
        // The file lies in the fonts folder below, which is not searched when the name does not
        // mention it.
        EXPECT_FALSE(qs::fontInstalled("[y.ttf]", tmp.path));
    }
    {
        // Only the request for names fails; other calls get empty output.
        FakeRunner failing([](const std::vector<std::string>& argv) -> std::string {
            if (argv.size() > 1 && argv[1] == "-f")
                throw std::runtime_error("no fc-list");
            return std::string();
        });
        qs::forgetInstalledFontNames();
        EXPECT_TRUE(qs::fontInstalled("No Such Family"));
    }
    // Drops what was learned from the fakes, so that later tests ask the real program again.
    qs::forgetInstalledFontNames();
}

TEST(FontsConf, TestsuiteFileAndFullTemplate)
{
    TempDir home("qs-home");
    // The & in the name must be written as &amp;amp; in the XML, which the expected text below
    // checks.
    TempDir extra("qs-extra&dir");
    const char* oldHome = std::getenv("HOME");
    // A copy is needed, as the pointer from getenv may not hold after setenv.
    const std::string saved = oldHome ? oldHome : "";
    // The file is written below HOME, so a folder of the test's own keeps the user's configuration
    // out of it.
    setenv("HOME", home.str().c_str(), 1);
    // The second folder does not exist and must be missing from the file.
    const std::string path = qs::writefontsconf(std::vector<std::string>{extra.str(), "/no/such/folder"}, false, true);
    setenv("HOME", saved.c_str(), 1);
    EXPECT_EQ(path, (home.path / ".config/quireset/fonts.conf").string());
    const std::string cwdFonts = (fs::current_path() / "fonts").string();
    const std::string extraEsc =
        fs::absolute(extra.path).string().replace(fs::absolute(extra.path).string().find('&'), 1, "&amp;");
    EXPECT_EQ(qs::testing::readFile(path),
              "<?xml version=\"1.0\"?>\n<fontconfig>\n"
              "    <dir prefix=\"cwd\">../../../shared/fonts</dir>\n"
              "    <dir prefix=\"cwd\">" +
                  cwdFonts + "</dir>\n    <dir prefix=\"cwd\">" + extraEsc +
                  "</dir>\n"
                  "    <!--\n    <selectfont>\n        <rejectfont>\n            <pattern>\n"
                  "                <patelt name=\"variable\"><bool>true</bool></patelt>\n"
                  "            </pattern>\n        </rejectfont>\n    </selectfont>\n    -->\n"
                  "</fontconfig>\n");

    // In this mode the call returns the text itself and not the path of a file.
    const std::string archive = qs::writefontsconf(std::nullopt, true);
    EXPECT_EQ(archive, qs::fillFontsConf(qs::fontconfig_template,
                                         qs::fontDirLines({"/Microsoft/Windows/Fonts", "/Fonts", "/usr/share/fonts",
                                                           "../../../shared/fonts", "fonts"})));
    // Starts at the end of the last font folder, so the whole rest of the file is compared,
    // including its last line.
    EXPECT_EQ(archive.substr(archive.find("</dir>\n    <dir prefix=\"xdg\">")),
              "</dir>\n"
              "    <dir prefix=\"xdg\">fonts</dir>\n"
              "    <cachedir prefix=\"xdg\">fontconfig</cachedir>\n"
              "    <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
              "    <include ignore_missing=\"yes\" prefix=\"xdg\">fontconfig/conf.d</include>\n"
              "    <include ignore_missing=\"yes\" prefix=\"xdg\">fontconfig/fonts.conf</include>\n"
              "    <selectfont>\n        <rejectfont>\n            <glob>*.woff</glob>\n        </rejectfont>\n"
              "        <rejectfont>\n            <glob>*.otf</glob>\n        </rejectfont>\n    </selectfont>\n"
              "    <!--\n    <selectfont>\n        <rejectfont>\n            <pattern>\n"
              "                <patelt name=\"variable\"><bool>true</bool></patelt>\n"
              "            </pattern>\n        </rejectfont>\n    </selectfont>\n    -->\n</fontconfig>\n");
}

TEST(FontsConf, ProgramFolderFirstAndFontconfigReadsTheFile)
{
    TempDir home("qs-home2");
    TempDir prog("qs-prog");
    fs::create_directories(prog.path / "fonts");
    fs::copy_file(kDejaVuDir + "/DejaVuSans-Bold.ttf", prog.path / "fonts" / "x.ttf");
    const std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.str().c_str(), 1);
    qs::setProgramFontBase(prog.str());
    const std::string path = qs::writefontsconf(std::nullopt);
    setenv("HOME", saved.c_str(), 1);
    const std::string text = qs::testing::readFile(path);
    // Both searches must stop at the same place, which makes the program's folder the first one
    // listed. If it were absent, the left side would be npos and the check would fail.
    EXPECT_EQ(text.find("<dir prefix=\"cwd\">" + (prog.path / "fonts").string() + "</dir>"), text.find("<dir"));
    EXPECT_NE(text.find("/usr/share/fonts</dir>"), std::string::npos);

    // fontconfig accepts the restricted file and sees just its folder
    const std::string only = home.str() + "/only.conf";
    // The unnamed stream closes at the end of this statement, so the file is complete when fc-list
    // reads it.
    std::ofstream(only) << qs::fillFontsConf(qs::fontconfig_template_nofc,
                                             qs::fontDirLines({(prog.path / "fonts").string()}));
    // Fontconfig reads this file in place of the system's configuration. The variable is removed
    // right after the run, so later listings see the system fonts again.
    setenv("FONTCONFIG_FILE", only.c_str(), 1);
    const std::string listed = qs::runFontProgram({"fc-list", ":file"});
    unsetenv("FONTCONFIG_FILE");
    // The folder holds one font, so this single line is the whole output; a system font in it
    // would make the comparison fail.
    EXPECT_EQ(listed, (prog.path / "fonts" / "x.ttf").string() + ": DejaVu Sans:style=Bold\n");
}
