// Boxed styles on the printed page: sidebars (\esb \cat X\cat* ... \esbe)
// with the border, paddings, fill and pictures their box style gives, the
// section-heading box and the title box, measured in the PDF's content
// stream (the rules' places, thicknesses and colours, the pictures' places)
// and its word boxes. The program prints the sample (quireset -P).
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/files/runner.h"
#include "support/pagedraws.h"
#include "support/printrun.h"
#include "support/tempdir.h"
#include "support/wordboxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

namespace fs = std::filesystem;
using qs::testing::Drawn;

namespace {

struct BoxPrint {
    qs::testing::TempDir tmp;
    fs::path tree = tmp.path / "tree", prj = tree / "BSB", cfg = prj / "shared/quireset/Default";
    BoxPrint()
    {
        fs::create_directories(tree);
        fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", prj, fs::copy_options::recursive);
        fs::create_directories(prj / "figures");
        const auto drawn = qs::call({QS_SAMPLEPICS, (prj / "figures").string(), "2", "600", "420"});
        EXPECT_EQ(drawn.status, 0) << drawn.output;
    }
    // Puts the sidebars before Jonah's second heading and the styles into
    // the configuration's style sheet ("$FIG" stands for the figures folder).
    void setUp(const std::string& sidebars, std::string styles)
    {
        std::string jon = inkstave::readTextFile(prj / "32JONBSB.SFM");
        const std::string at = "\\s1 The Great Storm";
        jon.replace(jon.find(at), 0, sidebars);
        tmp.write(prj / "32JONBSB.SFM", jon);
        for (std::size_t p; (p = styles.find("$FIG")) != std::string::npos;)
            styles.replace(p, 4, (prj / "figures").string());
        tmp.write(cfg / "quireset.sty", styles);
    }
    // Puts each text before the first place of its anchor in Jonah.
    void insert(const std::vector<std::pair<std::string, std::string>>& texts)
    {
        std::string jon = inkstave::readTextFile(prj / "32JONBSB.SFM");
        for (const auto& [at, text] : texts) {
            const auto p = jon.find(at);
            ASSERT_NE(p, std::string::npos) << at;
            jon.insert(p, text);
        }
        tmp.write(prj / "32JONBSB.SFM", jon);
    }
    void oneColumn()
    {
        std::string c = inkstave::readTextFile(cfg / "quireset.cfg");
        const auto p = c.find("columns = True");
        ASSERT_NE(p, std::string::npos);
        c.replace(p, 14, "columns = False");
        tmp.write(cfg / "quireset.cfg", c);
    }
    fs::path pdf() const { return prj / "local/quireset/BSB_Default_JON_quir.pdf"; }
    std::string log() const { return inkstave::readTextFile(prj / "local/quireset/Default/BSB_Default_JON_quir.log"); }
    // Prints Jonah; what its pages draw (none when the print fails).
    std::vector<Drawn> print()
    {
        const auto r = qs::testing::printProject(tmp.path, tree, {"-R", "1", "-b", "JON"}, {});
        EXPECT_EQ(r.status, 0) << r.output;
        return r.status == 0 ? qs::testing::pageDraws(pdf()) : std::vector<Drawn>{};
    }
};

// The colour of a fill ("r g b" or a grey) as r, g, b.
std::array<double, 3> rgb(const std::string& c)
{
    std::istringstream in(c);
    std::vector<double> v;
    for (double x; in >> x;)
        v.push_back(x);
    if (v.size() == 1)
        return {v[0], v[0], v[0]};
    if (v.size() != 3)
        return {-1, -1, -1};
    return {v[0], v[1], v[2]};
}
bool sameColour(const std::string& c, std::array<double, 3> want)
{
    const auto got = rgb(c);
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > 0.01)
            return false;
    return true;
}
// The rules and fills of a colour (a rule may be drawn as a stroked line).
std::vector<Drawn> fillsOf(const std::vector<Drawn>& all, std::array<double, 3> colour)
{
    std::vector<Drawn> out;
    for (const auto& d : all)
        if ((d.kind == Drawn::Fill || d.kind == Drawn::Stroke) && sameColour(d.colour, colour))
            out.push_back(d);
    return out;
}
// The words of the PDF in the content's coordinates (from the bottom).
std::vector<Drawn> wordsAt(const fs::path& pdf, const std::string& text)
{
    double width = 0;
    const auto heights = qs::testing::pageHeights(pdf);
    std::vector<Drawn> out;
    for (const auto& w : qs::testing::wordBoxes(pdf, width))
        if (w.text == text) {
            const double h = heights.at(w.page - 1);
            out.push_back({Drawn::Fill, w.page, w.xMin, h - w.yMax, w.xMax, h - w.yMin, ""});
        }
    return out;
}
bool inside(const Drawn& inner, double x0, double y0, double x1, double y1)
{
    return inner.x0 >= x0 - 0.1 && inner.x1 <= x1 + 0.1 && inner.y0 >= y0 - 0.1 && inner.y1 <= y1 + 0.1;
}
// The rules of a colour on the page of the first one as one frame (none
// when there are none).
std::optional<Drawn> frameOf(const std::vector<Drawn>& draws, std::array<double, 3> colour)
{
    const auto rules = fillsOf(draws, colour);
    if (rules.empty())
        return std::nullopt;
    Drawn f = rules.front();
    for (const auto& r : rules)
        if (r.page == f.page)
            f.x0 = std::min(f.x0, r.x0), f.y0 = std::min(f.y0, r.y0), f.x1 = std::max(f.x1, r.x1),
            f.y1 = std::max(f.y1, r.y1);
    return f;
}
// The frames that rules make: the upright rules of one height on a page,
// left to right, pair up.
std::vector<Drawn> framesOf(std::vector<Drawn> rules)
{
    std::erase_if(rules, [](const Drawn& r) { return r.height() < r.width(); });
    std::sort(rules.begin(), rules.end(), [](const Drawn& x, const Drawn& y) {
        return std::tuple(x.page, std::round(x.y0), std::round(x.y1), x.x0) <
               std::tuple(y.page, std::round(y.y0), std::round(y.y1), y.x0);
    });
    std::vector<Drawn> frames;
    for (std::size_t i = 0; i + 1 < rules.size(); i += 2) {
        const Drawn &l = rules[i], &r = rules[i + 1];
        EXPECT_TRUE(r.page == l.page && std::abs(r.y0 - l.y0) < 0.1 && std::abs(r.y1 - l.y1) < 0.1);
        frames.push_back({Drawn::Fill, l.page, l.x0, l.y0, r.x1, l.y1, ""});
    }
    return frames;
}
// The frames holding a word: 1 when it stands in exactly one.
int framesHolding(const std::vector<Drawn>& frames, const Drawn& word)
{
    int in = 0;
    for (const auto& f : frames)
        in += f.page == word.page && inside(word, f.x0, f.y0, f.x1, f.y1);
    return in;
}
// The reading order of a place on the two-column pages: page, column, top
// down.
std::tuple<int, int, double> readingOrder(const Drawn& d, double pageWidth)
{
    return {d.page, (d.x0 + d.x1) / 2 > pageWidth / 2 ? 1 : 0, -(d.y0 + d.y1) / 2};
}

// The drawn shapes (motifs) of a colour on a page.
std::vector<Drawn> shapesOf(const std::vector<Drawn>& all, std::array<double, 3> colour, int page)
{
    std::vector<Drawn> out;
    for (const auto& d : qs::testing::drawnOf(all, Drawn::Shape, page))
        if (sameColour(d.colour, colour))
            out.push_back(d);
    return out;
}
// A band of motifs t thick inside the frame x0 y0 x1 y1: each motif in it,
// no larger than the band; per side (corners counted on both of theirs) how
// many, and how far apart the motifs between the corners stand (the least
// and the most).
struct Band {
    int top = 0, bottom = 0, left = 0, right = 0, outside = 0;
    double minPitch = 1e9, maxPitch = 0;
};
Band bandOf(const std::vector<Drawn>& motifs, double x0, double y0, double x1, double y1, double t)
{
    Band b;
    std::vector<double> along;
    for (const auto& m : motifs) {
        const bool top = m.y0 > y1 - t - 0.1, bottom = m.y1 < y0 + t + 0.1;
        const bool left = m.x1<x0 + t + 0.1, right = m.x0> x1 - t - 0.1;
        b.outside += !inside(m, x0, y0, x1, y1) || m.width() > t + 0.1 || m.height() > t + 0.1 ||
                     !(top || bottom || left || right);
        b.top += top, b.bottom += bottom, b.left += left, b.right += right;
        if (top && !left && !right)
            along.push_back((m.x0 + m.x1) / 2);
    }
    std::sort(along.begin(), along.end());
    for (std::size_t i = 1; i < along.size(); ++i)
        b.minPitch = std::min(b.minPitch, along[i] - along[i - 1]),
        b.maxPitch = std::max(b.maxPitch, along[i] - along[i - 1]);
    return b;
}
// How many whole motifs t wide a side of length len holds between corners.
int wholeMotifs(double len, double t)
{
    return int(std::floor((len - 2 * t) / t + 1e-6));
}

} // namespace

// A sidebar with a 3 pt red border on all sides and a background picture at
// half opacity: four red rules 3 pt thick round the sidebar's words, the
// picture inside them, and the note of a caller in the sidebar at the foot
// of the page.
TEST(BoxesPrint, SidebarDrawsItsBorderAndBackground)
{
    BoxPrint b;
    b.setUp("\\esb \\cat Storm\\cat*\n\\s1 About storms\n\\p The sea of Galilee knew sudden storms,\\f + \\fr 1:3 "
            "\\ft A note in the box.\\f* when the wind came down from the hills.\n\\esbe\n",
            "\\Marker cat:Storm|esb\n\\Border All\n\\BorderStyle plain\n\\BorderWidth 3\n\\BorderColor xFF0000\n"
            "\\BgImage \"$FIG/ab00001.jpg\"\n\\BgImageAlpha 0.5\n");
    const auto draws = b.print();
    const auto red = fillsOf(draws, {1, 0, 0});
    ASSERT_EQ(red.size(), 4u);
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const auto& rule : red) {
        EXPECT_NEAR(std::min(rule.width(), rule.height()), 3 * 72 / 72.27, 0.01);
        x0 = std::min(x0, rule.x0), y0 = std::min(y0, rule.y0), x1 = std::max(x1, rule.x1), y1 = std::max(y1, rule.y1);
    }
    // the sidebar's words inside the frame, the text before it outside
    for (const char* w : {"About", "storms", "Galilee", "hills."}) {
        const auto found = wordsAt(b.pdf(), w);
        ASSERT_FALSE(found.empty()) << w;
        EXPECT_TRUE(inside(found.front(), x0 + 3, y0 + 3, x1 - 3, y1 - 3)) << w;
    }
    for (const auto& w : wordsAt(b.pdf(), "Tarshish."))
        EXPECT_FALSE(w.overlaps({Drawn::Fill, red.front().page, x0, y0, x1, y1, ""}));
    // the background picture inside the border
    const auto images = qs::testing::drawnOf(draws, Drawn::Image);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].page, red.front().page);
    EXPECT_TRUE(inside(images[0], x0 + 3, y0 + 3, x1 - 3, y1 - 3));
    // the note of the sidebar's caller
    const std::string text = qs::call({"pdftotext", "-raw", b.pdf().string(), "-"}).output;
    EXPECT_NE(text.find("A note in the box."), std::string::npos) << text;
}

// The other kinds: a double border on three sides (the band between its
// lines in the border's fill colour) round a box filled with BgColor and a
// picture beside the text on the right; and, while their styles are
// publishable, the section-heading box
// (rules above and below each run of headings) and the title box (a double
// frame round the book's title).
TEST(BoxesPrint, DoubleBordersFillsForegroundPicturesHeadingAndTitleBoxes)
{
    BoxPrint b;
    b.setUp("\\esb \\cat Ship\\cat*\n\\p Ships of Tarshish were the largest ships of their day, built for long "
            "voyages across the open sea.\n\\esbe\n",
            "\\Marker cat:Ship|esb\n\\Border Top Bottom Left\n\\BorderStyle double\n\\BorderWidth 4\n"
            "\\BorderLineWidth 1\n\\BorderColor x0000FF\n\\BorderFillColor xCCCCFF\n\\BgColor xFFFFCC\n"
            "\\FgImage \"$FIG/cn00002.png\"\n\\FgImagePos sr\n\\FgImageScale 0.6\n\n"
            "\\Marker cat:headingsbox|esb\n\\TextProperties publishable verse\n\n"
            "\\Marker cat:titlebox|esb\n\\TextProperties publishable verse\n");
    // a major heading before a chapter and the chapter's own heading
    std::string jon = inkstave::readTextFile(b.prj / "32JONBSB.SFM");
    jon.replace(jon.find("\\c 2"), 0, "\\ms Part Two\n");
    b.tmp.write(b.prj / "32JONBSB.SFM", jon);
    const auto draws = b.print();
    // Ship: two blue lines 1 pt thick on each of three sides, the band
    // between them, the fill, and the picture at the right of the text.
    const auto blue = fillsOf(draws, {0, 0, 1});
    ASSERT_EQ(blue.size(), 6u);
    for (const auto& l : blue)
        EXPECT_NEAR(std::min(l.width(), l.height()), 72 / 72.27, 0.01);
    EXPECT_EQ(fillsOf(draws, {0.8, 0.8, 1}).size(), 3u);
    const auto fill = fillsOf(draws, {1, 1, 0.8});
    ASSERT_EQ(fill.size(), 1u);
    const auto ships = wordsAt(b.pdf(), "Ships");
    ASSERT_FALSE(ships.empty());
    EXPECT_TRUE(inside(ships.front(), fill[0].x0, fill[0].y0, fill[0].x1, fill[0].y1));
    const auto images = qs::testing::drawnOf(draws, Drawn::Image);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(inside(images[0], fill[0].x0, fill[0].y0, fill[0].x1, fill[0].y1));
    EXPECT_GT(images[0].x0, ships.front().x1) << "the picture stands right of the text";
    for (const char* w : {"Ships", "voyages", "sea."})
        for (const auto& word : wordsAt(b.pdf(), w))
            EXPECT_FALSE(word.overlaps(images[0])) << w;
    // The heading box: a rule above and below "The Great Storm"; the title
    // box: two rules on each side of "Jonah" on the first page.
    const auto brown = fillsOf(draws, {0x59 / 255.0, 0x33 / 255.0, 0x1A / 255.0});
    const auto storm = wordsAt(b.pdf(), "Great");
    ASSERT_FALSE(storm.empty());
    int above = 0, below = 0;
    for (const auto& l : brown)
        if (l.page == storm.front().page && l.x0 <= storm.front().x0 && l.x1 >= storm.front().x1) {
            above += l.y0 > storm.front().y1 && l.y0 < storm.front().y1 + 20;
            below += l.y1 < storm.front().y0 && l.y1 > storm.front().y0 - 20;
        }
    EXPECT_EQ(above, 1);
    EXPECT_EQ(below, 1);
    // "Part Two" before the chapter and "Jonah's Prayer" after its number
    // stand in one box: a rule above the one and below the other, none
    // between them
    const auto part = wordsAt(b.pdf(), "Part"), prayer = wordsAt(b.pdf(), "Prayer");
    ASSERT_FALSE(part.empty());
    ASSERT_EQ(prayer.size(), 1u) << "the chapter's heading is printed";
    ASSERT_EQ(part.front().page, prayer.front().page);
    int over = 0, between = 0, under = 0;
    for (const auto& l : brown)
        if (l.page == part.front().page && l.x0 <= part.front().x0 && l.x1 >= part.front().x1) {
            over += l.y0 > part.front().y1 && l.y0 < part.front().y1 + 20;
            between += l.y0 < part.front().y0 && l.y1 > prayer.front().y1;
            under += l.y1 < prayer.front().y0 && l.y1 > prayer.front().y0 - 20;
        }
    EXPECT_EQ(over, 1);
    EXPECT_EQ(between, 0);
    EXPECT_EQ(under, 1);
    const auto title = wordsAt(b.pdf(), "Jonah");
    ASSERT_FALSE(title.empty());
    int frame = 0;
    for (const auto& l : brown)
        frame += l.page == 1 && l.x0 <= title.front().x0 && l.x1 >= title.front().x1 &&
                 std::abs((l.y0 + l.y1) / 2 - (title.front().y0 + title.front().y1) / 2) < 30;
    EXPECT_EQ(frame, 4) << "two lines above the title and two below";
}

// A sidebar stands where the Position of its box style says: in the text
// without one (or with h), after the paragraph that follows it (p), cut
// into the next paragraph (cl), at the top of the right column (tr), at the
// foot of a column (b), on a page of its own (Pct) and, on one column, a
// column's place taken as the page's, as the log says (tl).
TEST(BoxesPrint, SidebarStandsWhereItsPositionSays)
{
    const double W = 419.5, H = 595.3;
    struct Case {
        const char *category, *colour, *position, *before;
        bool oneColumn;
        std::function<void(const Drawn& frame, BoxPrint& b)> check;
    };
    auto word = [](BoxPrint& b, const char* w) {
        const auto found = wordsAt(b.pdf(), w);
        EXPECT_FALSE(found.empty()) << w;
        return found.empty() ? Drawn{} : found.front();
    };
    auto rightAbove = [&](const char* w) {
        return [&, w](const Drawn& f, BoxPrint& b) {
            const Drawn below = word(b, w);
            EXPECT_EQ(f.page, below.page);
            EXPECT_GT(f.y0, below.y1);
            EXPECT_LT(f.y0, below.y1 + 40);
            EXPECT_TRUE(f.x0 < below.x0 && f.x1 > below.x1);
        };
    };
    const std::vector<Case> cases = {
        {"None", "FF0000", "", "\\s1 The Great Storm", false, rightAbove("Great")},
        {"Here", "0000FF", "h", "\\s1 Jonah Cast into", false, rightAbove("Cast")},
        {"After", "00FF00", "p", "\\p \\v 6 The captain", false,
         [&](const Drawn& f, BoxPrint& b) {
             EXPECT_GT(readingOrder(f, W), readingOrder(word(b, "captain"), W));
             EXPECT_LT(readingOrder(f, W), readingOrder(word(b, "responsible"), W));
         }},
        {"Cut", "FF00FF", "cl", "\\p \\v 14 So they", false,
         [&](const Drawn& f, BoxPrint& b) {
             EXPECT_LT(f.width(), W / 4);
             Drawn beside{};
             for (const auto& w : wordsAt(b.pdf(), "cried"))
                 if (w.page == f.page)
                     beside = w;
             EXPECT_EQ(f.page, beside.page);
             EXPECT_GT(beside.x0, f.x1);
             EXPECT_TRUE(beside.y0 > f.y0 && beside.y1 < f.y1);
         }},
        {"TopR", "00FFFF", "tr", "\\q1 From the belly", false,
         [&](const Drawn& f, BoxPrint&) {
             EXPECT_GT(f.x0, W / 2);
             EXPECT_GT(f.y1, H - 80);
         }},
        {"Bot", "FFFF00", "b", "\\q1 \\v 3 For You", false, [&](const Drawn& f, BoxPrint&) { EXPECT_LT(f.y0, 120); }},
        {"Page", "FF8000", "Pct", "\\q2 and You heard", false,
         [&](const Drawn& f, BoxPrint& b) {
             EXPECT_GT(f.width(), W / 2);
             double width = 0;
             int others = 0;
             for (const auto& w : qs::testing::wordBoxes(b.pdf(), width))
                 others += w.page == f.page && H - w.yMax < H - 60 && !(H - w.yMin > f.y0 && H - w.yMax < f.y1);
             EXPECT_EQ(others, 0) << "the sidebar stands alone on page " << f.page;
         }},
        {"TopL", "808000", "tl", "\\s1 Jonah Cast into", true,
         [&](const Drawn& f, BoxPrint& b) {
             EXPECT_GT(f.y1, H - 80);
             EXPECT_GT(f.width(), W / 2);
             EXPECT_NE(b.log().find("converted sidebar placement \"tl\" to \"t\" in single-column layout"),
                       std::string::npos);
         }},
    };
    for (const bool one : {false, true}) {
        BoxPrint b;
        std::vector<std::pair<std::string, std::string>> texts;
        std::string styles;
        for (const auto& c : cases)
            if (c.oneColumn == one) {
                texts.push_back({c.before, std::string("\\esb \\cat ") + c.category + "\\cat*\n\\p " + c.category +
                                               " sidebar words in a box.\n\\esbe\n"});
                styles += std::string("\\Marker cat:") + c.category + "|esb\n\\Border All\n\\BorderWidth 2\n" +
                          "\\BorderColor x" + c.colour + "\n" +
                          (*c.position ? std::string("\\Position ") + c.position + "\n" : "") + "\n";
            }
        b.insert(texts);
        b.setUp("", styles);
        if (one)
            b.oneColumn();
        const auto draws = b.print();
        for (const auto& c : cases)
            if (c.oneColumn == one) {
                SCOPED_TRACE(c.category);
                const unsigned v = std::stoul(c.colour, nullptr, 16);
                const auto frame = frameOf(draws, {(v >> 16) / 255.0, (v >> 8 & 255) / 255.0, (v & 255) / 255.0});
                ASSERT_TRUE(frame);
                const Drawn inner = word(b, c.category);
                EXPECT_TRUE(inside(inner, frame->x0, frame->y0, frame->x1, frame->y1)) << "its words in its frame";
                c.check(*frame, b);
            }
    }
}

// A sidebar taller than a column, and a heading box of a long run of
// headings (kept together, so breakable only where nothing else is), are
// broken: the first piece fills the room left in its column, each piece
// has its frame (a left and a right rule of one height, a top and a bottom
// rule), and every paragraph stands once, in order, inside a frame.
TEST(BoxesPrint, TallSidebarIsBrokenWithItsBoxOnEachPiece)
{
    struct Case {
        std::string name, word;
        int count;
        std::string (*text)(const std::string& word, int i);
        std::string before, after, styles;
    };
    auto numbered = [](const std::string& word, int i) {
        return word + std::string(i < 10 ? "0" : "") + std::to_string(i);
    };
    const std::vector<Case> cases = {
        {"sidebar", "Para", 30,
         +[](const std::string& w, int i) {
             return "\\p " + w + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                    " of the tall sidebar, with words enough to fill a line or two of the column.\n";
         },
         "\\esb \\cat Tall\\cat*\n", "\\esbe\n", "\\Marker cat:Tall|esb\n"},
        {"heading box", "Head", 60,
         +[](const std::string& w, int i) {
             return "\\s2 " + w + std::string(i < 10 ? "0" : "") + std::to_string(i) + " of many headings\n";
         },
         "", "", "\\Marker cat:headingsbox|esb\n\\TextProperties publishable verse\n\\BorderStyle plain\n"},
    };
    const double W = 419.5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoxPrint b;
        std::string body;
        for (int i = 1; i <= c.count; ++i)
            body += c.text(c.word, i);
        b.setUp(c.before + body + c.after, c.styles + "\\Border All\n\\BorderWidth 2\n\\BorderColor xFF0000\n");
        const auto draws = b.print();
        const auto red = fillsOf(draws, {1, 0, 0});
        const auto frames = framesOf(red);
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(red.size(), 4 * frames.size());
        std::tuple<int, int, double> last{0, 0, 0};
        std::vector<int> used(frames.size());
        for (int i = 1; i <= c.count; ++i) {
            const std::string w = numbered(c.word, i);
            const auto found = wordsAt(b.pdf(), w);
            ASSERT_EQ(found.size(), 1u) << w;
            EXPECT_EQ(framesHolding(frames, found[0]), 1) << w << " inside a frame";
            for (std::size_t f = 0; f < frames.size(); ++f)
                used[f] += framesHolding({frames[f]}, found[0]);
            EXPECT_GT(readingOrder(found[0], W), last) << w;
            last = readingOrder(found[0], W);
        }
        // the pieces (the book's other headings have boxes of their own)
        std::vector<Drawn> pieces;
        for (std::size_t f = 0; f < frames.size(); ++f)
            if (used[f])
                pieces.push_back(frames[f]);
        EXPECT_GE(pieces.size(), 2u);
        if (!c.before.empty()) // (a sidebar: every frame is a piece)
            EXPECT_EQ(pieces.size(), frames.size()) << "no empty piece";
        // the first piece starts under the text before it, in the same column
        const auto before = wordsAt(b.pdf(), "Tarshish.");
        ASSERT_FALSE(before.empty());
        const auto first = *std::min_element(pieces.begin(), pieces.end(), [&](const Drawn& x, const Drawn& y) {
            return readingOrder(x, W) < readingOrder(y, W);
        });
        EXPECT_EQ(first.page, before.front().page);
        EXPECT_LT(first.y1, before.front().y0);
        EXPECT_LT(before.front().y0 - first.y1, 80) << "a few lines below";
    }
}

// A foreground picture whose position has no side (FgImagePos t) takes the
// outer side of its page: the right on an odd page, the left on an even
// one, and the log says so.
TEST(BoxesPrint, ForegroundPictureWithoutSideTakesTheOuterSide)
{
    BoxPrint b;
    const std::string sidebar = "\\esb \\cat Fish\\cat*\n\\p Fish sidebar words in a box.\n\\esbe\n";
    b.insert({{"\\q1 \\v 3 For You", sidebar}});
    b.setUp(sidebar, "\\Marker cat:Fish|esb\n\\Border All\n\\BorderWidth 2\n\\BorderColor xFF0000\n"
                     "\\FgImage \"$FIG/cn00002.png\"\n\\FgImagePos t\n\\FgImageScale 0.4\n");
    const auto draws = b.print();
    const auto images = qs::testing::drawnOf(draws, Drawn::Image);
    ASSERT_EQ(images.size(), 2u);
    std::vector<int> pages;
    for (const auto& img : images) {
        std::optional<Drawn> frame;
        for (const auto& r : fillsOf(draws, {1, 0, 0}))
            if (r.page == img.page && r.height() > r.width() && r.y0 < img.y0 && r.y1 > img.y1)
                frame = frame ? Drawn{Drawn::Fill, r.page, std::min(frame->x0, r.x0), r.y0, std::max(frame->x1, r.x1),
                                      r.y1,        ""}
                              : r;
        ASSERT_TRUE(frame) << "page " << img.page;
        const double left = img.x0 - frame->x0, right = frame->x1 - img.x1;
        if (img.page % 2)
            EXPECT_LT(right, left / 3) << "on the right of odd page " << img.page;
        else
            EXPECT_LT(left, right / 3) << "on the left of even page " << img.page;
        pages.push_back(img.page % 2);
    }
    EXPECT_NE(pages[0], pages[1]) << "one odd page, one even";
    EXPECT_NE(b.log().find("No side defined for foreground image in sidebar class 'Fish'. Assuming outer."),
              std::string::npos);
}

// A title block taller than a page (a long introduction before the first
// chapter) is broken: each page it fills has the title box round its piece,
// and every paragraph stands once inside a frame.
TEST(BoxesPrint, TallTitleBlockIsBrokenWithItsBoxOnEachPage)
{
    BoxPrint b;
    std::string intro;
    for (int i = 1; i <= 80; ++i)
        intro += "\\ip Intro" + std::to_string(100 + i) + " of an introduction that runs on past a page.\n";
    b.insert({{"\\c 1", intro}});
    b.setUp("", "\\Marker cat:titlebox|esb\n\\TextProperties publishable verse\n\\Border All\n\\BorderStyle "
                "plain\n\\BorderWidth 2\n"
                "\\BorderColor xFF0000\n");
    const auto draws = b.print();
    const auto red = fillsOf(draws, {1, 0, 0});
    const auto frames = framesOf(red);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(red.size(), 4 * frames.size());
    std::set<int> pages;
    for (const auto& f : frames)
        pages.insert(f.page);
    EXPECT_EQ(pages.size(), frames.size()) << "a frame a page";
    for (int i = 1; i <= 80; ++i) {
        const std::string w = "Intro" + std::to_string(100 + i);
        const auto found = wordsAt(b.pdf(), w);
        ASSERT_EQ(found.size(), 1u) << w;
        EXPECT_EQ(framesHolding(frames, found[0]), 1) << w;
    }
}

// Borders of ornaments: a sidebar's band of diamonds 8 pt thick on its four
// sides over the border's fill colour, the title box's band of stars and
// the text border's band of hearts round the text block of every page,
// with the text border's fill inside it. Each side holds as many whole
// motifs as fit between its corners, evenly spaced.
TEST(BoxesPrint, OrnamentBordersDrawTheirMotifsRoundTheBoxAndTheText)
{
    BoxPrint b;
    b.setUp("\\esb \\cat Fish\\cat*\n\\p The great fish is not named in the story; it is simply prepared "
            "to swallow Jonah and to give him back to the dry land.\n\\esbe\n",
            "\\Marker cat:Fish|esb\n\\Border All\n\\BorderStyle ornaments\n\\BorderRef 1\n\\BorderWidth 8\n"
            "\\BorderColor x00FF00\n\\BorderFillColor xFFFF00\n\n"
            "\\Marker cat:titlebox|esb\n\\TextProperties publishable verse\n\\Border All\n"
            "\\BorderStyle ornaments\n\\BorderRef 8\n\\BorderWidth 5\n\\BorderColor x0000FF\n\n"
            "\\Marker textborder\n\\TextProperties publishable verse\n\\Border All\n\\BorderStyle ornaments\n"
            "\\BorderRef 4\n\\BorderWidth 6\n\\BorderColor xFF0000\n\\BgColor xE0E0FF\n");
    const auto draws = b.print();
    ASSERT_FALSE(draws.empty());
    const double pt = 72 / 72.27;

    // The sidebar: its band in yellow on four sides, the diamonds on it.
    const auto named = wordsAt(b.pdf(), "named");
    ASSERT_FALSE(named.empty());
    const int page = named.front().page;
    const auto yellow = fillsOf(draws, {1, 1, 0});
    ASSERT_EQ(yellow.size(), 4u);
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const auto& r : yellow) {
        EXPECT_EQ(r.page, page);
        EXPECT_NEAR(std::min(r.width(), r.height()), 8 * pt, 0.01);
        x0 = std::min(x0, r.x0), y0 = std::min(y0, r.y0), x1 = std::max(x1, r.x1), y1 = std::max(y1, r.y1);
    }
    const auto diamonds = shapesOf(draws, {0, 1, 0}, page);
    EXPECT_EQ(shapesOf(draws, {0, 1, 0}, 0).size(), diamonds.size()) << "all on the sidebar's page";
    const Band box = bandOf(diamonds, x0, y0, x1, y1, 8 * pt);
    EXPECT_EQ(box.outside, 0);
    EXPECT_EQ(box.top, wholeMotifs(x1 - x0, 8 * pt) + 2);
    EXPECT_EQ(box.bottom, box.top);
    EXPECT_EQ(box.left, wholeMotifs(y1 - y0, 8 * pt) + 2);
    EXPECT_EQ(box.right, box.left);
    EXPECT_GT(box.top, 10);
    EXPECT_NEAR(box.minPitch, box.maxPitch, 0.02);
    EXPECT_GE(box.minPitch, 8 * pt - 0.01);
    EXPECT_LT(box.maxPitch, 16 * pt);
    for (const char* w : {"named", "story;", "simply"}) {
        const auto found = wordsAt(b.pdf(), w);
        ASSERT_EQ(found.size(), 1u) << w;
        EXPECT_TRUE(inside(found.front(), x0 + 8 * pt, y0 + 8 * pt, x1 - 8 * pt, y1 - 8 * pt)) << w;
    }

    // The text border: on every page one fill round the text block, a band
    // of hearts 6 pt thick round it, the same on every page.
    const int pages = draws.back().page;
    ASSERT_GE(pages, 2);
    const auto fills = fillsOf(draws, {0xE0 / 255.0, 0xE0 / 255.0, 1});
    ASSERT_EQ(int(fills.size()), pages);
    int first = -1;
    for (const auto& f : fills) {
        const Band tb = bandOf(shapesOf(draws, {1, 0, 0}, f.page), f.x0 - 6 * pt, f.y0 - 6 * pt, f.x1 + 6 * pt,
                               f.y1 + 6 * pt, 6 * pt);
        EXPECT_EQ(tb.outside, 0) << "page " << f.page;
        EXPECT_EQ(tb.top, wholeMotifs(f.width() + 12 * pt, 6 * pt) + 2) << "page " << f.page;
        EXPECT_EQ(tb.left, wholeMotifs(f.height() + 12 * pt, 6 * pt) + 2) << "page " << f.page;
        EXPECT_EQ(tb.bottom + tb.right, tb.top + tb.left) << "page " << f.page;
        EXPECT_NEAR(tb.minPitch, tb.maxPitch, 0.02);
        const int all = tb.top + tb.bottom + tb.left + tb.right;
        EXPECT_GT(all, 100);
        if (first < 0)
            first = all;
        EXPECT_EQ(all, first) << "page " << f.page;
    }
    const auto nineveh = wordsAt(b.pdf(), "Nineveh");
    ASSERT_FALSE(nineveh.empty());
    for (const auto& w : nineveh) {
        const auto& f = fills.at(std::size_t(w.page - 1));
        EXPECT_TRUE(inside(w, f.x0, f.y0, f.x1, f.y1)) << "page " << w.page;
    }

    // The title box: stars round "Jonah" on the first page.
    const auto title = wordsAt(b.pdf(), "Jonah");
    ASSERT_FALSE(title.empty());
    const auto stars = shapesOf(draws, {0, 0, 1}, 1);
    ASSERT_GT(stars.size(), 40u);
    double sx0 = 1e9, sy0 = 1e9, sx1 = -1e9, sy1 = -1e9;
    for (const auto& s : stars)
        sx0 = std::min(sx0, s.x0), sy0 = std::min(sy0, s.y0), sx1 = std::max(sx1, s.x1), sy1 = std::max(sy1, s.y1);
    EXPECT_TRUE(inside(title.front(), sx0 + 5 * pt, sy0 + 5 * pt, sx1 - 5 * pt, sy1 - 5 * pt));
}

// The front cover's border: a BorderRef that names an ornament draws a band
// of its motif (over the border's fill colour) round the front; the lines
// of "double" stay lines.
TEST(BoxesPrint, CoverFrontBorderOfOrnaments)
{
    const double pt = 72 / 72.27;
    for (const std::string ref : {"5", "double"}) {
        SCOPED_TRACE(ref);
        BoxPrint b;
        b.setUp("", "\\Marker cat:coverfront|esb\n\\Border All\n\\BorderStyle ornaments\n\\BorderRef " + ref +
                        "\n\\BorderWidth 10\n\\BorderColor xFF00FF\n\\BorderFillColor xFFFFCC\n");
        b.tmp.write(b.cfg / "FRTlocal.sfm", "\\id FRT\n\\periph Title Page|id=\"title\"\n\\mt1 \\zvar|maintitle\\*\n");
        const auto r = qs::testing::printProject(
            b.tmp.path, b.tree, {"-R", "1", "-b", "JON"},
            {"c_frontmatter=True", "c_makeCoverPage=True", "c_coverSeparatePDF=True", "c_inclSpine=False"});
        ASSERT_EQ(r.status, 0) << r.output;
        const fs::path cover = b.prj / "local/quireset/BSB_Default_JON_quir_cover.pdf";
        ASSERT_TRUE(fs::exists(cover)) << r.output;
        const auto draws = qs::testing::pageDraws(cover);
        const auto leaves = shapesOf(draws, {1, 0, 1}, 1);
        if (ref == "double") {
            EXPECT_TRUE(leaves.empty());
            EXPECT_EQ(fillsOf(draws, {1, 0, 1}).size(), 8u) << "two frames of four lines";
            continue;
        }
        EXPECT_TRUE(fillsOf(draws, {1, 0, 1}).empty()) << "no line";
        const auto band = fillsOf(draws, {1, 1, 0.8});
        ASSERT_EQ(band.size(), 4u);
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (const auto& f : band)
            x0 = std::min(x0, f.x0), y0 = std::min(y0, f.y0), x1 = std::max(x1, f.x1), y1 = std::max(y1, f.y1);
        const Band m = bandOf(leaves, x0, y0, x1, y1, 10 * pt);
        EXPECT_EQ(m.outside, 0);
        EXPECT_EQ(m.top, wholeMotifs(x1 - x0, 10 * pt) + 2);
        EXPECT_EQ(m.left, wholeMotifs(y1 - y0, 10 * pt) + 2);
        EXPECT_EQ(m.bottom, m.top);
        EXPECT_EQ(m.right, m.left);
        EXPECT_GT(m.top, 20);
        EXPECT_NEAR(m.minPitch, m.maxPitch, 0.02);
        // on the front, the right half of the spread
        const std::string info = qs::call({"pdfinfo", cover.string()}).output;
        const auto at = info.find("Page size:");
        ASSERT_NE(at, std::string::npos) << info;
        EXPECT_GT(x0, std::stod(info.substr(at + 10)) / 2);
    }
}

// A sidebar right after a chapter's start leaves the chapter's number to the
// chapter's first verse: the number (a numeral taller than the lines) stands
// outside the sidebar's fill, at the left of that verse's first words, and
// the sidebar holds its own text only; so in one column, with a heading box
// and with a picture in the sidebar.
TEST(BoxesPrint, ASidebarAfterAChapterStartLeavesItTheChapterNumber)
{
    struct Case {
        const char* name;
        bool oneColumn, headingBox;
    };
    for (const auto& c : {Case{"two columns", false, false}, Case{"one column, heading box", true, true}}) {
        SCOPED_TRACE(c.name);
        BoxPrint b;
        const std::string sidebar =
            "\\esb \\cat Img\\cat*\n\\p The deep sea is told of in the sailors' songs.\n\\esbe\n";
        b.setUp("", std::string("\\Marker cat:Img|esb\n\\BgColor xFFFFCC\n\\FgImage \"$FIG/ab00001.jpg\"\n"
                                "\\FgImagePos tc\n\\FgImageScale 0.4\n") +
                        (c.headingBox ? "\n\\Marker cat:headingsbox|esb\n\\TextProperties publishable verse\n" : ""));
        // after \c 2 and after \c 4, each before the chapter's heading
        b.insert({{"\\s1 Jonah’s Prayer", sidebar}, {"\\s1 Jonah’s Anger", sidebar}});
        if (c.oneColumn)
            b.oneColumn();
        const auto draws = b.print();
        const auto fills = fillsOf(draws, {1, 1, 0.8});
        ASSERT_EQ(fills.size(), 2u);
        double width = 0;
        const auto words = qs::testing::wordBoxes(b.pdf(), width);
        const auto heights = qs::testing::pageHeights(b.pdf());
        double line = 0;
        for (const auto& [chapter, first] : {std::pair{"2", "From"}, std::pair{"4", "however,"}}) {
            // (one of the word's places has the chapter's numeral at its left)
            bool found = false;
            for (const auto& from : words) {
                if (from.text != first)
                    continue;
                line = from.yMax - from.yMin;
                found = found || std::any_of(words.begin(), words.end(), [&](const auto& w) {
                            return w.text == chapter && w.page == from.page && w.yMax - w.yMin > 1.6 * line &&
                                   w.xMax <= from.xMin && w.yMin <= from.yMax && w.yMax >= from.yMin;
                        });
            }
            EXPECT_TRUE(found) << "chapter " << chapter << " beside \"" << first << "\"";
            // no numeral of the chapter's size in a sidebar
            for (const auto& f : fills)
                for (const auto& w : words)
                    if (w.page == f.page && w.yMax - w.yMin > 1.6 * line) {
                        const double h = heights.at(w.page - 1);
                        EXPECT_FALSE(inside(Drawn{Drawn::Fill, w.page, w.xMin, h - w.yMax, w.xMax, h - w.yMin, ""},
                                            f.x0, f.y0, f.x1, f.y1))
                            << "\"" << w.text << "\" in a sidebar";
                    }
        }
    }
}

// A background picture scaled to the box's width fills its width whatever
// the box's height (the part below the box is cropped away); without a
// scale the whole picture stands in the box.
TEST(BoxesPrint, BackgroundPictureScaledToTheWidthFillsIt)
{
    for (const char* scaleTo : {"width", ""}) {
        SCOPED_TRACE(scaleTo);
        BoxPrint b;
        b.setUp("\\esb \\cat Low\\cat*\n\\p A low box of two lines of text over a wide picture, set behind them.\n"
                "\\esbe\n",
                std::string("\\Marker cat:Low|esb\n\\Border All\n\\BorderColor xFF0000\n\\BorderWidth 1\n"
                            "\\BgImage \"$FIG/ab00001.jpg\"\n") +
                    (*scaleTo ? std::string("\\BgImageScaleTo ") + scaleTo + "\n" : ""));
        const auto draws = b.print();
        const auto red = fillsOf(draws, {1, 0, 0});
        ASSERT_EQ(red.size(), 4u);
        double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
        for (const auto& r : red)
            x0 = std::min(x0, r.x0), x1 = std::max(x1, r.x1), y0 = std::min(y0, r.y0), y1 = std::max(y1, r.y1);
        const auto images = qs::testing::drawnOf(draws, Drawn::Image);
        ASSERT_EQ(images.size(), 1u);
        // the inside: the frame less its 1 pt rules and the 4 pt padding
        // is not the picture's: the picture fills the inside of the rules
        const double inner = (x1 - x0) - 2 * 72 / 72.27;
        if (*scaleTo) {
            EXPECT_NEAR(images[0].width(), inner, 1.0);
            EXPECT_GT(images[0].height(), y1 - y0) << "taller than the box, cropped to it";
        } else {
            EXPECT_LT(images[0].width(), inner * 0.8);
            EXPECT_TRUE(inside(images[0], x0, y0, x1, y1));
        }
    }
}

// A column that ends with a sidebar (set on the grid as a line with the
// rest of its box below it) is measured to the box's foot: it is not
// reported short of text. A sidebar taller than a column starts in the room
// the column has left (the page's notes taken off it), not on the next
// page: no page from the one before the box to its last is short.
TEST(BoxesPrint, ALongSidebarLeavesNoColumnShort)
{
    for (const int paragraphs : {5, 9}) {
        SCOPED_TRACE(paragraphs);
        BoxPrint b;
        std::string mrk = inkstave::readTextFile(b.prj / "42MRKBSB.SFM");
        std::string sidebar = "\\esb \\cat Loaves\\cat*\n";
        for (int i = 1; i <= paragraphs; ++i)
            sidebar += "\\p Sidebar paragraph " + std::to_string(i) +
                       ": the loaves and fishes were shared among the crowd, and the disciples gathered what was "
                       "left over into baskets, twelve in all, as the story tells.\n";
        sidebar += "\\esbe\n";
        const auto at = mrk.rfind('\n', mrk.find("\\v 14 ", mrk.find("\\c 6\n"))) + 1;
        mrk.insert(at, sidebar);
        b.tmp.write(b.prj / "42MRKBSB.SFM", mrk);
        b.tmp.write(b.cfg / "quireset.sty", inkstave::readTextFile(b.cfg / "quireset.sty") +
                                                "\n\\Marker cat:Loaves|esb\n\\Border All\n\\BgColor xE6E6FF\n");
        const auto r = qs::testing::printProject(b.tmp.path, b.tree, {"-b", "MRK"}, {});
        ASSERT_EQ(r.status, 0) << r.output;
        const fs::path pdf = b.prj / "local/quireset/BSB_Default_MRK_quir.pdf";
        const std::string log = inkstave::readTextFile(b.prj / "local/quireset/Default/BSB_Default_MRK_quir.log");
        const auto fills = fillsOf(qs::testing::pageDraws(pdf), {0.9, 0.9, 1});
        ASSERT_FALSE(fills.empty());
        for (int page = fills.front().page - 1; page <= fills.back().page; ++page)
            for (const char* column : {"A", "B"})
                EXPECT_EQ(log.find(std::string("Underfill[") + column + "]: [" + std::to_string(page) + "]"),
                          std::string::npos)
                    << "page " << page << ", column " << column;
        if (paragraphs > 5)
            EXPECT_GT(fills.back().page, fills.front().page) << "a box taller than a column goes on over the page";
    }
}
