#include "inkstave/usx.h"
#include "inkstave/usxwalk.h"

#include <gtest/gtest.h>

using namespace inkstave;

namespace {

// "tag:in" / "tag:out" for each event, with the style when there is one.
std::string trace(UsxIter it)
{
    std::string s;
    UsxEvent ev;
    while (it.next(ev)) {
        const std::string st = ev.el->get("style");
        s += (s.empty() ? "" : " ") + (st.empty() ? ev.el->tag : st) + (ev.isin ? "+" : "-");
    }
    return s;
}

std::unique_ptr<USX> usx(const std::string& body)
{
    auto d = USX::fromUsx("<usx version=\"3.1\"><book code=\"GEN\" style=\"id\"/>" + body + "</usx>");
    EXPECT_TRUE(d);
    return d;
}

} // namespace

TEST(IterUsx, EventsRootAndPruning)
{
    auto d = usx("<chapter number=\"1\" style=\"c\"/><para style=\"p\">a<char style=\"w\">b</char>c "
                 "<verse number=\"1\" style=\"v\"/>x<note style=\"f\" caller=\"+\"><char style=\"ft\">n</char></note>y"
                 "<verse number=\"2\" style=\"v\"/>z</para><para style=\"q1\">q</para>");
    ParentElement& p = (*d->xml)[2];
    EXPECT_EQ(trace(UsxIter(p)), "w+ w- v+ v- f+ ft+ ft- f- v+ v-");
    IterOptions root;
    root.parindex.reset();
    EXPECT_EQ(trace(UsxIter(p, root)), "p+ w+ w- v+ v- f+ ft+ ft- f- v+ v-");

    // until: the second verse ends the walk before it, without leaving events
    // of its ancestors; untilafter enters and leaves it first.
    IterOptions until;
    until.until = &p[3];
    EXPECT_EQ(trace(UsxIter(*d->xml, until)), "id+ id- c+ c- p+ w+ w- v+ v- f+ ft+ ft- f-");
    until.untilafter = true;
    EXPECT_EQ(trace(UsxIter(*d->xml, until)), "id+ id- c+ c- p+ w+ w- v+ v- f+ ft+ ft- f- v+ v-");

    // start: nothing before the element; the walk then runs on.
    IterOptions start;
    start.start = &p[2];
    EXPECT_EQ(trace(UsxIter(*d->xml, start)), "f+ ft+ ft- f- v+ v- p- q1+ q1-");

    // Pruned notes are not entered, but their leaving events (tails) remain.
    IterOptions blocks;
    blocks.blocks = {"footnote"};
    EXPECT_EQ(trace(UsxIter(p, blocks)), "w+ w- v+ v- f- v+ v-");
    // unblocks: only listed categories are walked, at every level.
    blocks.unblocks = true;
    blocks.blocks = {"versepara"};
    EXPECT_EQ(trace(UsxIter(*d->xml, blocks)), "id- c- p+ w- v- f- v- p- q1+ q1-");

    IterOptions filt;
    filt.filt = {[](const ParentElement& e, bool isin) { return hastext(e, isin); }};
    EXPECT_EQ(trace(UsxIter(p, filt)), "w+ w- v- ft+ f- v-");
}

TEST(IterUsx, ConsumerMayRemoveTheElementItLeaves)
{
    auto d = usx("<para style=\"p\">a<ms style=\"za-s\"/>b<ms style=\"za-e\"/>c<char style=\"w\">d</char></para>");
    ParentElement& p = (*d->xml)[1];
    std::string seen;
    UsxIter it(*d->xml);
    UsxEvent ev;
    while (it.next(ev)) {
        seen += ev.el->tag + (ev.isin ? "+" : "-");
        if (!ev.isin && ev.el->tag == "ms")
            p.remove(ev.el); // destroyed here
    }
    EXPECT_EQ(seen, "book+book-para+ms+ms-ms+ms-char+char-para-");
    EXPECT_EQ(p.size(), 1u);
}

TEST(WordPositions, MovingOverText)
{
    struct Case {
        const char* text;
        int w, c;
        bool atfirst;
        int ew, ec;
    } cases[] = {
        {"In beginning", 0, 0, false, 2, 9}, {" In the", 0, 0, false, 2, 3},
        {"abc", 2, 3, false, 2, 6},      // continues the word
        {"abc", 2, 3, true, 3, 3},       // atfirst: a new word
        {" x y ", 2, 3, false, 5, 0},    // ends at a word boundary
        {"a\u00A0b", 0, 0, false, 2, 1}, // no-break space separates words
        {"a\tb", 0, 0, false, 1, 3},     // tab does not
    };
    for (const auto& c : cases) {
        WordPos p = wlen(c.text, c.w, c.c, c.atfirst);
        EXPECT_EQ(p.word, c.ew) << c.text;
        EXPECT_EQ(p.chr, c.ec) << c.text;
    }
}

TEST(IterUsxRef, VerseWordsAndNotes)
{
    auto d = usx("<chapter number=\"3\" style=\"c\"/><para style=\"p\"><verse number=\"1\" style=\"v\"/>Some words "
                 "everywhere<note style=\"f\" caller=\"+\">two notewords</note> after</para>");
    RefIterOptions o;
    o.book = "GEN";
    UsxRefIter it(*d->xml, o);
    UsxRefEvent ev;
    int seen = 0;
    while (it.next(ev)) {
        const Ref& l = itemLast(ev.ref);
        if (ev.el->tag == "verse" && !ev.isin) {
            // Three words, the last of ten letters, in chapter 3 verse 1.
            EXPECT_EQ(l.chapter, 3);
            EXPECT_EQ(l.verse, 1);
            EXPECT_EQ(l.word, 3);
            EXPECT_EQ(l.chr, 10);
            ++seen;
        } else if (ev.el->tag == "note" && ev.isin) {
            // Inside the note words count from its start under its marker.
            ASSERT_TRUE(l.mrkrs && l.mrkrs->size() == 1);
            EXPECT_EQ(l.mrkrs->back().mrkr, "f");
            EXPECT_EQ(l.mrkrs->back().word, 2);
            EXPECT_EQ(l.mrkrs->back().chr, 9);
            ++seen;
        } else if (ev.el->tag == "note") {
            // After it, the position before the note comes back.
            EXPECT_FALSE(l.mrkrs && !l.mrkrs->empty());
            EXPECT_EQ(l.word, 4);
            EXPECT_EQ(l.chr, 5);
            ++seen;
        }
    }
    EXPECT_EQ(seen, 3);
}

TEST(Linkages, TakenOutAsReferencesAndPutBack)
{
    const std::string body = "<chapter number=\"1\" style=\"c\"/><para style=\"p\"><verse number=\"2\" style=\"v\"/>"
                             "one <ms style=\"za-s\" aid=\"L1\"/>two three<ms style=\"za-e\" aid=\"L1\"/> four</para>";
    auto d = usx(body);
    auto links = getlinkages(*d);
    ASSERT_EQ(links.size(), 1u);
    const auto& [key, item] = *links.begin();
    EXPECT_EQ(key, (LinkKey{"L1", "unk"}));
    ASSERT_TRUE(std::holds_alternative<RefRange>(item));
    EXPECT_EQ(itemFirst(item).word, 2);
    EXPECT_EQ(itemLast(item).word, 3);
    ParentElement& p = (*d->xml)[2];
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].tail.value_or(""), "one two three four");

    // Back in: a start before word 2, an end after word 3.
    insertlinkages(*d, {{itemFirst(item), "za-s", false, "L1"}, {itemLast(item), "za-e", true, "L1"}});
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].tail.value_or(""), "one ");
    EXPECT_EQ(p[1].get("style"), "za-s");
    EXPECT_EQ(p[1].tail.value_or(""), "two three");
    EXPECT_EQ(p[2].get("style"), "za-e");
    EXPECT_EQ(p[2].tail.value_or(""), " four");
}

TEST(Linkages, VerseNumberInBridge)
{
    Ref base("GEN", 1, 3);
    EXPECT_TRUE(vnumin("5-7", 6, base));
    EXPECT_FALSE(vnumin("5-7", 8, base));
    EXPECT_TRUE(vnumin("5", 5, base));
}
