/*
 * Checks the marker grammar built from style sheets and the "^" stretch suffix on markers.
 * createGrammar is given sheets and asked for the category and default attribute of single
 * markers, then for those found in real books. The stretch tests follow a number from the marker
 * text into the "stretch" attribute and back, through the reader's tagger and the writer's
 * emitter. Both must be passed in the options, since a book written with the suffix has to be read
 * with the matching tagger. Nested spans are checked by reading, writing and reading again.
 */
#include "services/book/usfm.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/usx.h"
#include "inkstave/utils.h"
#include "support/sametree.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

using namespace qs;

namespace {

const std::filesystem::path kData = QS_TESTDATA;

// The first element of the tree with this style, depth first.
const inkstave::ParentElement* findStyle(const inkstave::ParentElement& el, std::string_view style)
{
    // The element itself is tested before its children, so an outer match wins over an inner one.
    // The pointer returned points into the tree and is good only while the document lives.
    if (const auto* s = el.style(); s && *s == style)
        return &el;
    for (const auto& c : el.children())
        if (const auto* f = findStyle(*c, style))
            return f;
    return nullptr;
}

} // namespace

TEST(CreateGrammar, ClassesFromSheetsAndTeXCommands)
{
    Sheets sheets({kData / "base.sty"});
    // The added text redefines p as a milestone to give the built-in category something to win
    // against, and declares doublecolumns as a verse paragraph, which must still come out as
    // standalone.
    sheets.appendText("\\Marker p\n\\StyleType Milestone\n\\Marker doublecolumns\n\\StyleType Paragraph\n"
                      "\\OccursUnder c\n\\TextType VerseText\n");
    auto g = createGrammar(sheets);
    auto cat = [&](const char* m) {
        const std::string* c = g.category(m);
        return c ? *c : std::string("<none>");
    };
    EXPECT_EQ(cat("zz"), "header");
    EXPECT_EQ(cat("s9"), "sectionpara");
    EXPECT_EQ(cat("zfn"), "footnote");
    EXPECT_EQ(cat("zq-s"), "milestone");
    EXPECT_EQ(cat("zq-e"), "milestone") << "the end marker's copied record";
    EXPECT_EQ(cat("zlist"), "otherpara") << "a list marker must begin with l";
    EXPECT_EQ(cat("p"), *inkstave::defaultGrammar().category("p")) << "built-in categories win";
    EXPECT_EQ(cat("doublecolumns"), "standalone");
    EXPECT_EQ(cat("zBottomRag"), "standalone");
    ASSERT_NE(g.defaultAttrib("zfn"), nullptr);
    EXPECT_EQ(*g.defaultAttrib("zfn"), "gloss");
    EXPECT_EQ(*g.defaultAttrib("zq-s"), "who");
    EXPECT_EQ(inkstave::defaultGrammar().category("zz"), nullptr) << "the toolkit's tables are untouched";

    Sheets none;
    // Even with no sheets at all the grammar holds the standalone layout markers such as onebody.
    auto plain = createGrammar(none);
    ASSERT_NE(plain.category("onebody"), nullptr);
    EXPECT_EQ(*plain.category("onebody"), "standalone");
}

TEST(QSXTag, StretchSuffix)
{
    struct Case {
        const char* text;
        const char* name;
        const char* stretch; // nullptr: none
        bool isplus;
    };
    // The number after "^" is a percentage and is stored as a factor with two decimals: 95 becomes
    // "0.95" and 105 becomes "1.05". Without digits after the "^" nothing is split off, so "p^x"
    // and "p^" stay whole as names.
    const Case cases[] = {
        {"p^95", "p", "0.95", false},   {"q1^105", "q1", "1.05", false}, {"+w^90", "w", "0.90", true},
        {"p^x", "p^x", nullptr, false}, {"p", "p", nullptr, false},      {"p^", "p^", nullptr, false},
    };
    for (const auto& c : cases) {
        QSXTag t(c.text, 1, 2);
        EXPECT_EQ(t.name, c.name) << c.text;
        EXPECT_EQ(t.isplus, c.isplus) << c.text;
        EXPECT_EQ(t.pos.l, 1);
        if (c.stretch) {
            ASSERT_TRUE(t.attribs) << c.text;
            EXPECT_EQ(t.attribs->get("stretch"), c.stretch);
        } else {
            // A tag without a stretch may have no attribute object at all, so the pointer is
            // tested before it is used.
            EXPECT_FALSE(t.attribs && t.attribs->has("stretch")) << c.text;
        }
    }
}

TEST(QSXTag, BooksReadAndWrittenWithStretch)
{
    inkstave::ReadOptions ro;
    ro.tagger = qsxTagger();
    auto doc = inkstave::USX::fromUsfmText("\\id GEN\n\\c 1\n\\p^95\n\\v 1 In the beginning\n"
                                           "\\tr \\tc1^90 cell \\tc2 two\n",
                                           ro);
    const auto* p = findStyle(*doc->getroot(), "p");
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->attrib.has("stretch")) << "paragraphs open with the plain marker";
    const auto* cell = findStyle(*doc->getroot(), "tc1");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->attrib.get("stretch"), "0.90");

    // findStyle returns const pointers. The casts let the test edit the very tree that outUsfm
    // writes below.
    const_cast<inkstave::ParentElement*>(p)->attrib.set("stretch", "0.95");
    auto* c = const_cast<inkstave::ParentElement*>(cell);
    inkstave::UsfmWriteOptions wo;
    wo.emitter = qsxEmitterFactory();
    // A spanning cell's marker names its last column, before the stretch, and
    // reads back to the same span and stretch.
    const struct {
        const char* style;
        const char* colspan;
        const char* marker;
    } spans[] = {{"tc1", "2", "\\tc1-2^90 "}, {"tc2", "2", "\\tc2-3^90 "}, {"tcr3", "3", "\\tcr3-5^90 "}};
    for (const auto& sp : spans) {
        // The same cell is restyled on each round. Its stretch of 0.90 from the first reading
        // stays on it, which is why every expected marker ends in ^90.
        c->attrib.set("style", sp.style);
        c->attrib.set("colspan", sp.colspan);
        std::string out = doc->outUsfm(nullptr, wo);
        EXPECT_NE(out.find("\\p^95"), std::string::npos) << out;
        EXPECT_NE(out.find(sp.marker), std::string::npos) << out;
        auto again = inkstave::USX::fromUsfmText(out, ro);
        const auto* back = findStyle(*again->getroot(), sp.style);
        ASSERT_NE(back, nullptr) << out;
        EXPECT_EQ(back->attrib.get("colspan"), sp.colspan) << out;
        EXPECT_EQ(back->attrib.get("stretch"), "0.90") << out;
    }
    // The cell goes back to a plain tc1 so that the last check differs only in the paragraph's
    // stretch, this time above 1: 1.15 is written as ^115.
    c->attrib.set("style", "tc1");
    c->attrib.erase("colspan");
    const_cast<inkstave::ParentElement*>(p)->attrib.set("stretch", "1.15");
    EXPECT_NE(doc->outUsfm(nullptr, wo).find("\\p^115"), std::string::npos);
}

// A span inside a span is written with its "+" at both ends, stretched or
// not, in a paragraph and in a note: the book reads back the same (a plain
// marker would end the outer span).
TEST(QSXTag, NestedSpansReadBackNested)
{
    const char* const books[] = {
        "\\id GEN\n\\c 1\n\\p\n\\v 1 \\w the \\+nd Lord\\+nd* God\\w* made\n",
        "\\id GEN\n\\c 1\n\\p\n\\v 1 \\wj said \\+w^90 light|lemma=\"or\"\\+w* then\\wj* so\n",
        "\\id GEN\n\\c 1\n\\p\n\\v 1 a\\f + \\fr 1:1 \\ft see \\+bd this\\+bd* again\\f* b\n",
        "\\id GEN\n\\c 1\n\\p\n\\v 1 a\\x - \\xo 1:1 \\xt Gen 2 \\+k key\\+k* more\\x* b\n",
    };
    for (const char* book : books) {
        SCOPED_TRACE(book);
        auto doc = Usfm::fromText(book);
        ASSERT_TRUE(doc);
        const std::string out = doc->asUsfm();
        auto again = Usfm::fromText(out);
        ASSERT_TRUE(again) << out;
        // Comparing the trees shows that the nesting survived. The text comparison after it shows
        // that a second writing changes nothing more.
        EXPECT_EQ(qs::testing::treeDifference(*doc->getroot(), *again->getroot()), "") << out;
        EXPECT_EQ(again->asUsfm(), out);
    }
}

// The grammar built from the shipped base sheets knows every marker that the
// shared books use.
TEST(CreateGrammar, BaseSheetsClassifyEveryMarkerOfTheSharedBooks)
{
    const std::filesystem::path macros = std::filesystem::path(QS_DATADIR) / "qsx2pdf";
    Sheets sheets({macros / "usfm_sb.sty", macros / "qsx2pdf.sty"});
    auto g = createGrammar(sheets);
    // Group 1 is the bare marker, without the "+" of a nested span or the "*" of an end marker, so
    // \+nd* gives nd. A milestone keeps its -s or -e.
    const inkstave::Regex marker(R"(\\\+?([A-Za-z0-9]+(?:-[se])?)\*?)");
    std::set<std::string> seen, unknown;
    for (const auto& entry : std::filesystem::directory_iterator(QS_SHARED_BSB)) {
        const std::string text = inkstave::readFileBytes(entry.path());
        marker.forEach(text, [&](const inkstave::Match& m) {
            seen.emplace(m.group(1));
            return true;
        });
    }
    // An empty or wrong folder would leave nothing unclassified and let the test pass, so a fair
    // number of markers must have been seen.
    ASSERT_GT(seen.size(), 20u);
    // A marker counts as known if the grammar has it as written or in the form that parsetag
    // gives, so numbered forms need no entry of their own.
    for (const auto& m : seen)
        if (!g.category(m) && !g.category(inkstave::parsetag(m)))
            unknown.insert(m);
    EXPECT_TRUE(unknown.empty()) << "unclassified: " << inkstave::join({unknown.begin(), unknown.end()}, " ");
}
