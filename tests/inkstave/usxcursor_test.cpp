#include "inkstave/usx.h"
#include "inkstave/usxcursor.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace inkstave;

namespace {

const USX& corinthians()
{
    static std::unique_ptr<USX> doc = readFile(std::filesystem::path(QS_SHARED_BSB) / "1CO.usfm");
    return *doc;
}

Ref ref(const std::string& s)
{
    return std::get<Ref>(parseRef(s));
}

std::string passage(const USX& doc, const std::string& first, const std::string& last)
{
    USXCursor a = USXCursor::fromRef(ref(first), doc);
    USXCursor b = USXCursor::fromRef(ref(last), doc, true);
    return a.copy_text(*doc.xml, b);
}

} // namespace

TEST(Cursor, TestverseAndVint)
{
    EXPECT_TRUE(testverse("6", "5-7"));
    EXPECT_TRUE(testverse("6", "4,6"));
    EXPECT_TRUE(testverse("5a", "5a"));
    EXPECT_FALSE(testverse("8", "5-7"));
    // a verse finds its parts, a part its verse, but not another part
    EXPECT_TRUE(testverse("5", "5a"));
    EXPECT_TRUE(testverse("5b", "5"));
    EXPECT_FALSE(testverse("5a", "5b"));
    EXPECT_FALSE(testverse("5", "50a"));
    EXPECT_EQ(vint("12b"), 12);
    EXPECT_EQ(vint("b"), std::nullopt);
}

TEST(Cursor, WordsAndCharactersOnRealText)
{
    const USX& d = corinthians();
    // 1:1 "Paul, called to be an apostle of Christ Jesus ..."
    EXPECT_EQ(passage(d, "1CO 1:1!2", "1CO 1:1!4"), "called to be");
    EXPECT_EQ(passage(d, "1CO 1:1!1", "1CO 1:1!1"), "Paul,");
    EXPECT_EQ(passage(d, "1CO 1:1!2+3", "1CO 1:1!3+1"), "led t");
    // Word 2 of a verse starts just after the first word's separator.
    USXCursor c = USXCursor::fromRef(ref("1CO 1:1!2"), d);
    ASSERT_TRUE(c.istail());
    EXPECT_EQ(c.el->tag, "verse");
    EXPECT_EQ(c.chr, 6);
    // A whole verse ends where the next begins.
    EXPECT_EQ(passage(d, "1CO 1:2!37", "1CO 1:3!3"), "ours:Grace and peace"); // across paragraphs
    // The text up to the next verse takes in the headings between.
    EXPECT_TRUE(
        passage(d, "1CO 1:3", "1CO 1:3").ends_with("Christ.Thanksgiving(Philippians 1:3–11; Colossians 1:3–14)"));
}

TEST(Cursor, CopyRangeKeepsTextBeforeAnEndInsideARun)
{
    const USX& d = corinthians();
    USXCursor a = USXCursor::fromRef(ref("1CO 1:4"), d);
    USXCursor b = USXCursor::fromRef(ref("1CO 1:4!3"), d, true);
    CopyOptions o;
    o.titles = false;
    ElementPtr r = a.copy_range(*d.xml, b, o);
    ASSERT_EQ(r->size(), 1u);
    const ParentElement& p = (*r)[0];
    EXPECT_EQ(p.get("style"), "p");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].get("number"), "4");
    EXPECT_EQ(p[0].tail.value_or(""), "I always thank");
}

TEST(Cursor, ErrorsAndEnds)
{
    const USX& d = corinthians();
    EXPECT_THROW(USXCursor::fromRef(ref("GEN 1:1"), d), RefValueError);
    EXPECT_THROW(USXCursor::fromRef(ref("1CO 17:1"), d), RefValueError);
    EXPECT_THROW(USXCursor::fromRef(ref("1CO 1:99"), d), RefValueError);
    // Past the end: the empty cursor, and copying to it runs to the book's end.
    EXPECT_TRUE(USXCursor::fromRef(ref("1CO 16:24"), d, true).empty());
    EXPECT_TRUE(USXCursor::fromRef(ref("1CO 16"), d, true).empty());
    // The end of a verse that is the last of its chapter is the next chapter.
    USXCursor e = USXCursor::fromRef(ref("1CO 1:31"), d, true);
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.el->tag, "chapter");
    EXPECT_EQ(e.el->get("number"), "2");
}

TEST(Cursor, GetrefsAcrossAChapterWithHeadings)
{
    const USX& d = corinthians();
    RefList l("1CO 1:31-2:1");
    auto part = d.getrefs(l.items);
    ASSERT_TRUE(part);
    const ParentElement& r = *part->xml;
    std::vector<std::string> shape;
    for (const auto& c : r.children())
        shape.push_back(c->tag == "para" ? c->get("style") : c->tag);
    // Titles first (book, headers), then the passage from inside 1:30's
    // paragraph, chapter 2 with its heading, and verse 1's paragraph.
    ASSERT_GE(shape.size(), 5u);
    EXPECT_EQ(shape[0], "book");
    EXPECT_EQ(std::vector<std::string>(shape.end() - 4, shape.end()),
              (std::vector<std::string>{"p", "chapter", "s1", "p"}));
    const ParentElement& first = r[r.size() - 4];
    EXPECT_EQ(first.get("vid"), "1CO 1:31");
    EXPECT_EQ(first[0].get("number"), "31");
    const ParentElement& last = r[r.size() - 1];
    EXPECT_EQ(last.size(), 1u); // verse 1 only, verse 2 left out
    EXPECT_EQ(r[r.size() - 2].text.value_or(""), "Paul’s Message by the Spirit’s Power");

    const std::string text = d.gettext(l.items);
    EXPECT_EQ(text.substr(0, 29), "Therefore, as it is written: ");
    EXPECT_NE(text.find("Jeremiah 9:24"), std::string::npos); // notes included
    EXPECT_NE(text.find("Paul’s Message by the Spirit’s Power"), std::string::npos);
    EXPECT_TRUE(text.ends_with("the testimony about God. ")) << text;

    // Another book: nothing but the root.
    auto none = d.getrefs(RefList("GEN 1:1").items);
    EXPECT_TRUE(none->xml->empty());
    EXPECT_EQ(none->xml->tag, "usx");
}

// A passage from a chapter's first verse brings the chapter, with its
// headings or without them; without chapters it brings neither.
TEST(Cursor, GetrefsFromVerseOneBringsItsChapter)
{
    const USX& d = corinthians();
    const struct {
        bool headers, chapters;
        std::vector<std::string> shape;
    } rows[] = {
        {true, true, {"chapter", "s1", "p"}},
        {false, true, {"chapter", "p"}},
        {true, false, {"s1", "p"}},
        {false, false, {"p"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.headers) + std::to_string(row.chapters));
        USX::RefsOptions o;
        o.titles = false;
        o.headers = row.headers;
        o.chapters = row.chapters;
        auto part = d.getrefs(RefList("1CO 2:1-2").items, o);
        std::vector<std::string> shape;
        for (const auto& c : part->xml->children())
            shape.push_back(c->tag == "para" ? c->get("style") : c->tag);
        EXPECT_EQ(shape, row.shape);
        if (row.chapters) {
            EXPECT_EQ((*part->xml)[0].get("number"), "2");
        }
    }
}

TEST(Cursor, MarkersInsideAVerse)
{
    const USX& d = corinthians();
    // Words inside the verse's footnote count from the note's start.
    EXPECT_EQ(passage(d, "1CO 1:12!f!2", "1CO 1:12!f!3"), "That is,");
    USXCursor n = USXCursor::fromRef(ref("1CO 1:12!f"), d);
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.el->tag, "note");
    // The second footnote of a verse (9:5 has two).
    USXCursor first = USXCursor::fromRef(ref("1CO 9:5!f"), d);
    USXCursor second = USXCursor::fromRef(ref("1CO 9:5!f[2]"), d);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.el->tag, "note");
    EXPECT_NE(first.el, second.el);
    EXPECT_EQ(passage(d, "1CO 9:5!f[2]!1", "1CO 9:5!f[2]!1"), "9:5");
    // A heading named on the verse after it.
    USXCursor h = USXCursor::fromRef(ref("1CO 1:4!s1"), d);
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h.el->text.value_or(""), "Thanksgiving");
}

TEST(Cursor, ChaptersAndVersesTileTheBook)
{
    // The texts of all chapters, and of all verses of a chapter, joined give
    // the text of the whole, on every shared book of a few sizes.
    for (const char* code : {"RUT", "JUD", "PHM", "MAL"}) {
        SCOPED_TRACE(code);
        auto doc = readFile(std::filesystem::path(QS_SHARED_BSB) / (std::string(code) + ".usfm"));
        const std::string bk = code;
        int chapters = 0;
        for (const auto& c : doc->xml->children())
            chapters += c->tag == "chapter";
        std::string joined;
        for (int c = 1; c <= chapters; ++c)
            joined += doc->gettext({Ref(bk, c)});
        USXCursor from = USXCursor::fromRef(Ref(bk, 1), *doc);
        EXPECT_EQ(joined, from.copy_text(*doc->xml, USXCursor()));

        const int verses = Ref(bk, 1).maxverse(1);
        std::string byVerse;
        for (int v = 1; v <= verses; ++v)
            byVerse += doc->gettext({Ref(bk, 1, v)});
        const std::string ch1 = doc->gettext({Ref(bk, 1)});
        EXPECT_TRUE(ch1.ends_with(byVerse)) << byVerse;
    }
}

TEST(Cursor, StartInsideANoteOpensEveryWrapper)
{
    const USX& d = corinthians();
    USXCursor a = USXCursor::fromRef(ref("1CO 1:12!f!2"), d);
    USXCursor b = USXCursor::fromRef(ref("1CO 1:13"), d, true);
    ASSERT_FALSE(a.empty());
    CopyOptions o;
    o.titles = false;
    ElementPtr r = a.copy_range(*d.xml, b, o);
    ASSERT_GE(r->size(), 1u);
    const ParentElement& p = (*r)[0];
    EXPECT_EQ(p.tag, "para");
    EXPECT_EQ(p.get("vid"), "");
    ASSERT_GE(p.size(), 1u);
    EXPECT_EQ(p[0].tag, "note");
    EXPECT_EQ(p[0].tail.value_or(""), " or “I follow Christ.”");
    EXPECT_EQ(a.copy_text(*d.xml, b).substr(0, 16), "That is, Peter o");
}

TEST(Cursor, MarkerAfterAWord)
{
    const USX& d = corinthians();
    // The note right after word 19 ("Cephas,”") of 1:12, its word 2.
    EXPECT_EQ(passage(d, "1CO 1:12!19+8!f!2", "1CO 1:12!19+8!f!3"), "That is,");
    // A character past the word's end is nowhere.
    EXPECT_TRUE(USXCursor::fromRef(ref("1CO 1:12!19+9"), d).empty());
    // Nothing of that marker there.
    EXPECT_THROW(USXCursor::fromRef(ref("1CO 1:12!18+6!f!2"), d), RefValueError);
    EXPECT_THROW(USXCursor::fromRef(ref("1CO 1:12!19+8!x!2"), d), RefValueError);
}

TEST(Cursor, PassagesAtBridgesAndGaps)
{
    // A verse inside a bridge gives the bridge; a passage ends at the next
    // verse element whatever its number (here after a gap: 8 follows 5-7, 10
    // follows 8).
    auto doc = USX::fromUsfmText("\\id GEN\n\\c 1\n\\p \\v 1 a\n\\v 5-7 bridged\n\\v 8 eight\n\\v 10 ten\n\\c 2\n"
                                 "\\p \\v 1 next\n");
    const struct {
        const char* refs;
        const char* text;
    } rows[] = {
        {"GEN 1:5", "bridged\n"},          {"GEN 1:6", "bridged\n"}, {"GEN 1:7", "bridged\n"}, {"GEN 1:8", "eight\n"},
        {"GEN 1:6-8", "bridged\neight\n"}, {"GEN 1:10", "ten"},      {"GEN 1:1", "a\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.refs);
        EXPECT_EQ(doc->gettext(RefList(row.refs).items), row.text);
        auto part = doc->getrefs(RefList(row.refs).items);
        std::vector<std::string> verses;
        part->xml->iter([&](ParentElement& e) {
            if (e.tag == "verse")
                verses.push_back(e.get("number"));
        });
        EXPECT_FALSE(verses.empty());
        EXPECT_EQ(verses.size(), std::string(row.refs) == "GEN 1:6-8" ? 2u : 1u);
    }
}

// A reference to a verse finds the parts the text numbers it in, and a
// reference to a part finds the verse a text does not divide.
TEST(Cursor, PassagesAtVerseParts)
{
    auto parts = USX::fromUsfmText("\\id GEN\n\\c 1\n\\p \\v 4 four\n\\v 5a five a\n\\v 5b five b\n\\v 6 six\n");
    auto whole = USX::fromUsfmText("\\id JUD\n\\c 1\n\\p \\v 4 four\n\\v 5 five\n\\v 6 six\n");
    const struct {
        const USX* doc;
        const char* refs;
        const char* text;
    } rows[] = {
        {parts.get(), "GEN 1:5", "five a\nfive b\n"},
        {parts.get(), "GEN 1:5a", "five a\n"},
        {parts.get(), "GEN 1:5b", "five b\n"},
        {parts.get(), "GEN 1:5-6", "five a\nfive b\nsix"},
        {parts.get(), "GEN 1:4-5", "four\nfive a\nfive b\n"},
        {whole.get(), "JUD 5a", "five\n"},
        {whole.get(), "JUD 5b-6", "five\nsix"},
        {whole.get(), "JUD 4-5a", "four\nfive\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.refs);
        EXPECT_EQ(row.doc->gettext(RefList(row.refs).items), row.text);
        EXPECT_NO_THROW(row.doc->getrefs(RefList(row.refs).items));
    }
}
