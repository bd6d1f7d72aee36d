/*
 * Checks how a Piclist finds the image file for each picture and how two lists are merged and
 * taken apart again. The source tests write small files of chosen names and sizes into a temporary
 * project, run a search, and compare the stored srcpath with the file that should win.
 * Destinations come after that step, because they are derived from the sources found. The diglot
 * tests build their lists from literal records without a project, merge a second list under the
 * side letter R, and compare fields, order and counts.
 */
#include <gtest/gtest.h>

#include "picfixture.h"
#include "services/pictures/piclist.h"
#include "testdir.h"

namespace fs = std::filesystem;
using namespace qs;
using qs::testing::PicView;
using qs::testing::writeText;

namespace {

// A project folder with image files of given sizes, and a list bound to it
// that searches no per-user image sets.
struct Project {
    fs::path dir;
    PicView view;
    Piclist pl;
    // Points imagesetsDir at a folder that is not created here, so image sets installed on the
    // machine running the tests cannot change a result. The empty log function keeps messages
    // about missing pictures out of the test output.
    explicit Project(const fs::path& d) : dir(d)
    {
        view.openProject(dir);
        pl.clear(&view);
        pl.imagesetsDir = dir / "no-imagesets";
        pl.log = [](PicLogLevel, const std::string&) {};
    }
    // Content is plain filler, not image data. Name, folder and byte count are what the searches
    // are tested on, so size is the value to vary when two files compete.
    void file(const std::string& rel, std::size_t size = 10) { writeText(dir / rel, std::string(size, 'x')); }
    Picture* pic(const std::string& anchor, const std::string& src)
    {
        return pl.addpic({{"anchor", anchor}, {"src", src}});
    }
    // Gives an empty string when no source was stored, which the tests use to mean "nothing
    // found". The path is made relative by text alone, without resolving links, and uses forward
    // slashes on every platform.
    std::string found(const Picture* p) const
    {
        const std::string s = p->str("srcpath");
        return s.empty() ? "" : fs::path(s).lexically_relative(dir).generic_string();
    }
};

} // namespace

TEST(PicSources, SearchListOrderAndRanking)
{
    const auto dir = qs::testing::freshTempDir();
    Project pr(dir);
    pr.file("local/figures/a.jpg");
    // Neither sub nor nofiles holds a file directly, so both must be missing from the list, while
    // sub/deeper below them must still be reached.
    fs::create_directories(dir / "local/figures/sub/nofiles");
    pr.file("local/figures/sub/deeper/x.png");
    fs::create_directories(dir / "figures"); // empty: passed over
    // Differs from the empty folder above only by case, so the expected list relies on a file
    // system that tells the two names apart.
    pr.file("Figures/f.png");
    pr.file("imagesets/set1/i.jpg");
    pr.pl.imagesetsDir = dir / "imagesets";

    auto rel = [&](const std::vector<fs::path>& l) {
        std::vector<std::string> res;
        for (const auto& p : l)
            res.push_back(p.lexically_relative(dir).generic_string());
        return res;
    };
    // The chosen folder goes first although the test never creates it. Image sets come last and
    // appear as their root, not as set1.
    pr.pl.build_searchlist(dir / "chosen");
    EXPECT_EQ(rel(pr.pl.srchlist()), (std::vector<std::string>{"chosen", "local/figures", "local/figures/sub/deeper",
                                                               "Figures", "imagesets"}));
    EXPECT_EQ(pr.pl.extensions().at("jpg"), 0);
    EXPECT_EQ(pr.pl.extensions().at("pdf"), 6);

    // The second argument drops subfolders, so local/figures/sub/deeper disappears. The last one
    // switches to the high resolution order, where tif takes rank 0 instead of jpg.
    pr.pl.build_searchlist(std::nullopt, true, "", false);
    EXPECT_EQ(rel(pr.pl.srchlist()), (std::vector<std::string>{"local/figures", "Figures", "imagesets"}));
    EXPECT_EQ(pr.pl.extensions().at("tif"), 0);

    // Case, spaces and punctuation must not matter. PNG gets rank 0 and jpg rank 1, while gif is
    // not a known type and uses up no rank.
    pr.pl.build_searchlist(std::nullopt, false, " PNG, jpg > gif;");
    EXPECT_EQ(pr.pl.extensions(), (std::map<std::string, int>{{"png", 0}, {"jpg", 1}}));
    pr.pl.build_searchlist(std::nullopt, false, "gif webp");
    EXPECT_EQ(pr.pl.extensions().size(), 7u); // no known word: the default order
}

TEST(PicSources, BestFileByExtensionRankAndSize)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::size_t>> files;
        bool lowres;
        std::string imgorder;
        // Empty when no file may be accepted.
        std::string want;
        // Stands last with a default so that rows can leave it out; only the final row needs
        // another name.
        std::string src = "pic.jpg";
    };
    // Rows with two files depend on figures/a being searched before figures/b. Extension rank
    // decides first: a 20 byte tif beats a 50 byte jpg in high resolution. Size matters only
    // between equal ranks, and ties go opposite ways: in low resolution a later file wins if it is
    // no larger (20 then 20 gives b), in high resolution only if it is strictly larger (20 then 20
    // keeps a). The last row asks for a png and gets a JPG, because the extension takes no part in
    // matching names.
    const std::vector<Case> cases = {
        {"lower rank found later wins",
         {{"figures/a/pic.png", 10}, {"figures/b/pic.jpg", 10}},
         true,
         "",
         "figures/b/pic.jpg"},
        {"higher rank found later loses",
         {{"figures/a/pic.jpg", 10}, {"figures/b/pic.png", 10}},
         true,
         "",
         "figures/a/pic.jpg"},
        {"low res: a smaller second jpg wins",
         {{"figures/a/pic.jpg", 20}, {"figures/b/pic.jpg", 10}},
         true,
         "",
         "figures/b/pic.jpg"},
        {"low res: an equal second jpg wins",
         {{"figures/a/pic.jpg", 20}, {"figures/b/pic.jpg", 20}},
         true,
         "",
         "figures/b/pic.jpg"},
        {"low res: a larger second jpg loses",
         {{"figures/a/pic.jpg", 10}, {"figures/b/pic.jpg", 20}},
         true,
         "",
         "figures/a/pic.jpg"},
        {"high res: the larger tif wins",
         {{"figures/a/pic.tif", 10}, {"figures/b/pic.tif", 20}},
         false,
         "",
         "figures/b/pic.tif"},
        {"high res: an equal tif loses",
         {{"figures/a/pic.tif", 20}, {"figures/b/pic.tif", 20}},
         false,
         "",
         "figures/a/pic.tif"},
        {"high res: tif before jpg",
         {{"figures/a/pic.jpg", 50}, {"figures/b/pic.tif", 20}},
         false,
         "",
         "figures/b/pic.tif"},
        {"user order png jpg",
         {{"figures/a/pic.jpg", 10}, {"figures/b/pic.png", 10}},
         false,
         "png jpg",
         "figures/b/pic.png"},
        {"user order leaves tif out", {{"figures/a/pic.tif", 10}}, false, "png jpg", ""},
        {"unranked extension", {{"figures/a/pic.gif", 10}, {"figures/a/pic", 10}}, true, "", ""},
        {"key match across case and punctuation",
         {{"figures/My-Pic (2).JPG", 10}},
         true,
         "",
         "figures/My-Pic (2).JPG",
         "my pic (2).png"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A numbered folder per row keeps files of one case from competing in the next.
        const auto dir = qs::testing::freshTempDir() / std::to_string(n++);
        Project pr(dir);
        for (const auto& [rel, size] : c.files)
            pr.file(rel, size);
        Picture* p = pr.pic("GEN 1.1", c.src);
        Piclist::SourceSearch s;
        s.lowres = c.lowres;
        s.imgorder = c.imgorder;
        auto searched = pr.pl.getFigureSources(s);
        // Counts pictures searched for, not files found, so it is 1 even in the rows that expect
        // no file.
        EXPECT_EQ(searched.size(), 1u);
        EXPECT_EQ(pr.found(p), c.want) << c.name;
    }
}

TEST(PicSources, SymlinkCycleEndsAndLinkedFoldersAreSearched)
{
    const auto dir = qs::testing::freshTempDir();
    Project pr(dir);
    pr.file("figures/a/deep/pic.jpg");
    pr.file("elsewhere/linked.png");
    // A relative target is resolved from the folder that holds the link, here figures/a. Following
    // these links without remembering visited folders would never end.
    fs::create_directory_symlink("..", dir / "figures/a/up");  // figures/a/up -> figures
    fs::create_directory_symlink(".", dir / "figures/a/self"); // figures/a/self -> figures/a
    fs::create_directory_symlink(dir / "figures", dir / "figures/a/deep/root");
    // Leads out of the figures tree, so linked.png can be found only if links to folders are
    // followed.
    fs::create_directory_symlink(dir / "elsewhere", dir / "figures/ext");
    Picture* p1 = pr.pic("GEN 1.1", "pic.jpg");
    Picture* p2 = pr.pic("GEN 1.2", "linked.png");

    pr.pl.build_searchlist();
    std::set<fs::path> unique(pr.pl.srchlist().begin(), pr.pl.srchlist().end());
    EXPECT_EQ(unique.size(), pr.pl.srchlist().size());
    // figures and figures/a hold only folders and links, so they are not listed themselves.
    EXPECT_EQ(pr.pl.srchlist().size(), 2u); // figures/a/deep and figures/ext

    pr.pl.getFigureSources();
    // Each file is found once, by whichever linked path reaches it first.
    ASSERT_TRUE(p1->has("srcpath") && p2->has("srcpath"));
    // Both sides are made canonical because the stored path may run through a link, such as
    // figures/ext/linked.png for elsewhere/linked.png. The check above must stop the test first if
    // a path is missing, since canonical throws on a path that does not exist.
    EXPECT_EQ(fs::canonical(p1->str("srcpath")), fs::canonical(dir / "figures/a/deep/pic.jpg"));
    EXPECT_EQ(fs::canonical(p2->str("srcpath")), fs::canonical(dir / "elsewhere/linked.png"));
}

TEST(PicSources, SearchModeAndDestinations)
{
    const auto dir = qs::testing::freshTempDir();
    Project pr(dir);
    pr.file("figures/Pic.JPG");
    Picture* p = pr.pic("GEN 1.1", "pic.jpg");
    Picture* web = pr.pic("GEN 1.2", "pic.jpg");
    // This value is what gets the picture disabled later, although it shares its source file with
    // p.
    web->set("media", "a");
    Picture* none = pr.pic("EXO 1.1", "absent.jpg");

    Piclist::SourceSearch s;
    s.mode = "print";
    pr.pl.getFigureSources(s);
    EXPECT_EQ(pr.found(p), "figures/Pic.JPG");

    int calls = 0;
    // Counts its calls and changes the proposed name, which shows that the returned name, not the
    // proposed one, ends up in destfile.
    auto fn = [&](Picture&, const std::string& srcpath, const std::string& proposed) {
        ++calls;
        EXPECT_EQ(fs::path(srcpath).filename(), "Pic.JPG");
        return "x_" + proposed;
    };
    pr.pl.set_destinations(fn);
    EXPECT_EQ(p->str("destfile"), "x_pic.jpg");
    EXPECT_FALSE(p->has("disabled"));
    EXPECT_EQ(web->str("disabled"), "true");
    EXPECT_FALSE(none->has("destfile"));
    // One call each for the two pictures with a source. The EXO picture has none, so it gets no
    // call and no destfile.
    EXPECT_EQ(calls, 2);
    pr.pl.set_destinations(fn); // same crop setting: nothing to do
    EXPECT_EQ(calls, 2);
    pr.pl.set_destinations(fn, std::set<std::string>{"EXO"}, true); // other books only
    EXPECT_EQ(calls, 2);
    // Reaches 4 only if the EXO call before it did not mark the new setting as done for the GEN
    // pictures.
    pr.pl.set_destinations(fn, std::nullopt, true); // new crop setting
    EXPECT_EQ(calls, 4);

    // The same mode leaves resolved pictures alone; another mode searches again.
    pr.file("figures/sub/pic.jpg", 1);
    pr.pl.getFigureSources(s);
    EXPECT_TRUE(p->has("destfile"));
    s.mode = "screen";
    s.lowres = true;
    // In low resolution the new 1 byte file beats the 10 byte one. A destfile made from the old
    // source would be stale, so the new search must drop it.
    pr.pl.getFigureSources(s);
    EXPECT_FALSE(p->has("destfile"));
    EXPECT_EQ(pr.found(p), "figures/sub/pic.jpg");

    pr.pl.clearSrcPaths();
    EXPECT_FALSE(p->has("srcpath"));
    EXPECT_FALSE(p->has("destfile"));
}

TEST(PicSources, OnlyChosenBooksAndExclusiveFolders)
{
    const auto dir = qs::testing::freshTempDir();
    Project pr(dir);
    pr.file("figures/top.jpg");
    pr.file("figures/sub/below.jpg");
    Picture* top = pr.pic("GEN 1.1", "top.jpg");
    Picture* below = pr.pic("GEN 1.2", "below.jpg");
    Picture* other = pr.pic("EXO 1.1", "top.jpg");
    Piclist::SourceSearch s;
    s.exclusive = true;
    s.keys = std::set<std::string>{"GEN"};
    auto searched = pr.pl.getFigureSources(s);
    // Both GEN pictures count as searched, though exclusive mode does not look in figures/sub and
    // below.jpg stays unfound.
    EXPECT_EQ(searched.size(), 2u);
    EXPECT_EQ(pr.found(top), "figures/top.jpg");
    EXPECT_EQ(pr.found(below), "");
    // top.jpg exists and would match, so an empty result here comes from the book filter alone.
    EXPECT_EQ(pr.found(other), "");
}

// ------------------------------------------------------------ diglots

namespace {

Piclist listOf(std::initializer_list<Picture::Fields> recs)
{
    Piclist pl;
    for (const auto& r : recs)
        pl.add_picture(Picture(r), std::nullopt, true);
    return pl;
}

// Keeps list order, so comparing the result also checks where merged copies are inserted.
std::vector<std::string> anchors(const Piclist& pl)
{
    std::vector<std::string> res;
    for (auto* p : pl.get_pics())
        res.push_back(p->str("anchor") + ":" + p->str("src"));
    return res;
}

// Says for which books captions may be merged into a matching picture. For the three named here
// merge adds a copy instead, as with BAK p001 becoming BAKR p001.
auto allButSerial = [](const std::string& bk) { return bk != "FRT" && bk != "BAK" && bk != "GLO"; };

} // namespace

TEST(PicDiglot, MergeCaptionsOrCopiesAndRemergeDropsStaleCopies)
{
    Piclist left = listOf({{{"anchor", "GEN 1.1"}, {"src", "a.jpg"}, {"caption", "L cap"}, {"ref", "1:1"}},
                           {{"anchor", "BAK p001"}, {"src", "b.jpg"}, {"caption", "L bak"}}});
    // One record for each outcome: GEN 1.1 matches despite the case of A.JPG and hands over its
    // caption, BAK p001 is refused by the predicate and copied, and GEN 2.1 has no partner and is
    // copied as GENR 2.1.
    Piclist right = listOf({{{"anchor", "GEN 1.1"}, {"src", "A.JPG"}, {"caption", "R cap"}, {"ref", "1:1R"}},
                            {{"anchor", "BAK p001"}, {"src", "b.jpg"}, {"caption", "R bak"}},
                            {{"anchor", "GEN 2.1"}, {"src", "c.jpg"}, {"caption", "R only"}}});
    left.merge(right, "R", allButSerial);
    // Used again after the second merge and the unmerge, so the left record must stay at the same
    // address throughout.
    const Picture* gen = left.find({{"anchor", "GEN 1.1"}})[0];
    EXPECT_EQ(gen->str("captionR"), "R cap");
    EXPECT_EQ(gen->str("refR"), "1:1R");
    EXPECT_EQ(gen->str("caption"), "L cap");
    EXPECT_EQ(anchors(left),
              (std::vector<std::string>{"GEN 1.1:a.jpg", "BAK p001:b.jpg", "BAKR p001:b.jpg", "GENR 2.1:c.jpg"}));
    EXPECT_EQ(left.find({{"anchor", "BAKR p001"}})[0]->str("caption"), "R bak");

    right.erase(right.find({{"src", "c.jpg"}})[0]->key());
    // Merging again under the same letter replaces the earlier result: GENR 2.1 goes with its
    // source, and BAKR p001 is not added twice.
    left.merge(right, "R", allButSerial);
    EXPECT_EQ(anchors(left), (std::vector<std::string>{"GEN 1.1:a.jpg", "BAK p001:b.jpg", "BAKR p001:b.jpg"}));

    left.unmerge("R");
    EXPECT_EQ(anchors(left), (std::vector<std::string>{"GEN 1.1:a.jpg", "BAK p001:b.jpg"}));
    EXPECT_FALSE(gen->has("captionR"));
    // unmerge removes captionR but leaves refR in place.
    EXPECT_EQ(gen->str("refR"), "1:1R");
}

TEST(PicDiglot, MatchKeysSrcrefAndBookAnchors)
{
    // Builds a new list for each case, since merge changes the list it is called on. Both records
    // share anchor and srcref, so src alone tells them apart.
    auto left = [] {
        return listOf({{{"anchor", "GEN 1.1"}, {"src", "a.jpg"}, {"srcref", "GEN 1.1"}},
                       {{"anchor", "GEN 1.1"}, {"src", "b.jpg"}, {"srcref", "GEN 1.1"}}});
    };
    // Another place in the same book matches only with book anchors.
    Piclist elsewhere = listOf({{{"anchor", "GEN 1.5"}, {"src", "a.jpg"}, {"caption", "R"}}});
    Piclist l1 = left();
    l1.merge(elsewhere, "R", true);
    EXPECT_EQ(l1.size(), 3u);
    Piclist l2 = left();
    // The fourth argument lets GEN 1.5 match GEN 1.1 by book. The incoming record has no srcref,
    // and that does not prevent the match.
    l2.merge(elsewhere, "R", true, true);
    EXPECT_EQ(l2.size(), 2u);
    EXPECT_EQ(l2.get_pics()[0]->str("captionR"), "R");

    // A different harvest place makes it a different picture.
    Piclist moved = listOf({{{"anchor", "GEN 1.1"}, {"src", "b.jpg"}, {"srcref", "GEN 1.2"}, {"caption", "R"}}});
    Piclist l3 = left();
    l3.merge(moved, "R", true);
    EXPECT_EQ(anchors(l3), (std::vector<std::string>{"GEN 1.1:a.jpg", "GEN 1.1:b.jpg", "GENR 1.1:b.jpg"}));
    // Without caption merging every picture comes in as a copy.
    Piclist l4 = left();
    l4.merge(moved, "R");
    EXPECT_EQ(l4.size(), 3u);
}

TEST(PicDiglot, TwoListsMergeAndSplitBackToTheOriginals)
{
    // The array behind an initializer_list variable lives as long as the variable, so listOf can
    // still read the records further down.
    const std::initializer_list<Picture::Fields> lrecs = {
        {{"anchor", "GEN 1.1"}, {"src", "a.jpg"}, {"caption", "L one"}, {"ref", "1:1"}, {"size", "col"}},
        {{"anchor", "GEN 3.4"}, {"src", "l.jpg"}, {"caption", "L only"}},
        {{"anchor", "BAK p001"}, {"src", "b.jpg"}, {"caption", "L bak"}}};
    const std::initializer_list<Picture::Fields> rrecs = {
        {{"anchor", "GEN 1.1"}, {"src", "a.jpg"}, {"caption", "R one"}, {"size", "col"}},
        {{"anchor", "GEN 2.1"}, {"src", "r.jpg"}, {"caption", "R only"}, {"ref", "2:1"}},
        {{"anchor", "BAK p001"}, {"src", "b.jpg"}, {"caption", "R bak"}}};
    Piclist left = listOf(lrecs), right = listOf(rrecs);
    // Merges into a copy, because left must stay unchanged for the final comparison.
    Piclist merged = left.copy();
    merged.isdiglot = true;
    merged.merge(right, "R", allButSerial);
    // Three left records plus copies of r.jpg and the right b.jpg; the shared a.jpg adds none.
    EXPECT_EQ(merged.size(), 5u);

    // Must run before unmerge, which removes the R captions and copies that extract rebuilds the
    // right list from.
    EXPECT_EQ(merged.extract("R").out(std::nullopt), right.out(std::nullopt));
    merged.unmerge("R");
    EXPECT_EQ(merged.out(std::nullopt), left.out(std::nullopt));
}

TEST(PicDiglot, MergeFields)
{
    auto mine = [] {
        return listOf({{{"anchor", "GEN 1.1"}, {"src", "a.jpg"}, {"scale", "0.5"}, {"caption", "first"}},
                       {{"anchor", "GEN 1.1"}, {"src", "b.jpg"}, {"scale", "0.6"}, {"caption", "second"}},
                       {{"anchor", "GEN 9.9"}, {"src", "old.jpg"}}});
    };
    Piclist theirs = listOf({{{"anchor", "GEN 1.1"}, {"src", "b.jpg"}, {"pgpos", "br"}},
                             {{"anchor", "GEN 1.1"}, {"src", "z.jpg"}, {"pgpos", "tl"}, {"scale", "2"}},
                             {{"anchor", "EXO 1.1"}, {"src", "new.jpg"}}});
    Piclist a = mine();
    a.merge_fields(theirs, {"pgpos", "scale"});
    auto pics = a.get_pics();
    // b.jpg matches its own record, z.jpg the first one left at the anchor.
    EXPECT_EQ(pics[1]->str("pgpos"), "br");
    // A listed field that the matching record lacks is removed, so b.jpg loses its 0.6 instead of
    // keeping it.
    EXPECT_FALSE(pics[1]->has("scale"));
    EXPECT_EQ(pics[0]->str("pgpos"), "tl");
    EXPECT_EQ(pics[0]->str("scale"), "2");
    EXPECT_EQ(pics[0]->str("src"), "a.jpg");
    // By default new.jpg is not added and old.jpg is not removed.
    EXPECT_EQ(a.size(), 3u);

    Piclist b = mine();
    // With both flags set the list follows the other one: EXO 1.1 is added and GEN 9.9, which has
    // no counterpart there, is dropped.
    b.merge_fields(theirs, {"pgpos"}, true, true);
    EXPECT_EQ(anchors(b), (std::vector<std::string>{"GEN 1.1:a.jpg", "GEN 1.1:b.jpg", "EXO 1.1:new.jpg"}));
    EXPECT_EQ(b.get_pics()[0]->str("scale"), "0.5"); // scale not among the fields
}
