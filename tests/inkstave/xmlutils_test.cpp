#include "inkstave/utils.h"
#include "inkstave/xmlutils.h"

#include <gtest/gtest.h>

using namespace inkstave;

namespace {
std::string ser(const ParentElement& e)
{
    std::string s;
    serialise(s, e);
    return s;
}
} // namespace

TEST(ParentElement, NavigationInDocumentOrder)
{
    auto root = parsexml("<usx><sidebar><para style=\"p\">a</para><para style=\"q\">b</para></sidebar>"
                         "<para style=\"p\"><verse number=\"1\"/>x</para><para style=\"p\">y</para></usx>");
    ParentElement& sidebar = (*root)[0];
    ParentElement& last = sidebar[1];
    ParentElement& next = (*root)[1];
    // No leading text: the descent goes on to the verse milestone.
    EXPECT_EQ(last.getnext_sibling(), &next[0]);
    EXPECT_EQ(next[0].getprevious_sibling(), &last); // descends while there is no tail
    EXPECT_EQ(last.getprevious(), &sidebar[0]);
    EXPECT_EQ(next.getnext(), &(*root)[2]);
    EXPECT_EQ(next.getindex(), std::make_pair(1, root.get()));
    // The root has no neighbours and nothing can be placed beside it.
    EXPECT_EQ(root->getindex(), std::make_pair(-1, static_cast<ParentElement*>(nullptr)));
    EXPECT_EQ(root->getnext(), nullptr);
    EXPECT_EQ(root->getprevious(), nullptr);
    EXPECT_EQ(root->getnext_sibling(), nullptr);
    EXPECT_EQ(root->getprevious_sibling(), nullptr);
    EXPECT_EQ(root->addnext(std::make_unique<ParentElement>("para")), nullptr);
    EXPECT_EQ((*root)[2].getnext_sibling(), nullptr);
    EXPECT_THROW(root->index(&sidebar[0]), std::invalid_argument);
    EXPECT_EQ(sidebar[0].path(), "/usx[]/sidebar[]/para[@style=\"p\"]");
}

TEST(ParentElement, ParentLinks)
{
    ParentElement a("para", {{"style", "p"}});
    auto made = a.makeelement("char", {{"style", "bd"}});
    EXPECT_EQ(made->parent, &a);
    EXPECT_EQ(a.size(), 0u);
    ParentElement* c = a.append(std::move(made));
    ParentElement* added = c->addnext(std::make_unique<ParentElement>("note"));
    EXPECT_EQ(added->parent, &a);
    EXPECT_EQ(a.index(added), 1u);
    // A removed element keeps no link to the tree that let it go.
    ElementPtr r = a.remove(c);
    EXPECT_EQ(r->parent, nullptr);
    // Copies own their children; every copied child points at its copy.
    a[0].text = "t";
    a[0].append(std::make_unique<ParentElement>("char"));
    auto cp = a.copy();
    EXPECT_EQ(ser(*cp), ser(a));
    EXPECT_EQ((*cp)[0].parent, cp.get());
    EXPECT_EQ((*cp)[0][0].parent, &(*cp)[0]);
    EXPECT_EQ(a.copy(nullptr, nullptr, false)->size(), 0u);
}

TEST(XmlWriter, EscapingAndShortForm)
{
    ParentElement e("para", {{" private", "x"}, {"style", "p"}, {"alt", "a\"b\tc\nd\re\x01"}});
    e.text = "<&''\x02\xEF\xBF\xBEz";
    EXPECT_EQ(ser(e), "<para style=\"p\" alt=\"a&quot;b&#9;c&#10;d&#13;e\">&lt;&amp;&apos;&apos;z</para>");
    ParentElement v("verse", {{"eid", "GEN 1:1"}});
    v.text = "";
    v.tail = "after";
    EXPECT_EQ(ser(v), "<verse eid=\"GEN 1:1\" />after");
    // What the writer makes reads back the same.
    auto back = parsexml(ser(e));
    EXPECT_EQ(back->get("alt"), "a\"b\tc\nd\re");
    // A carriage return in text is a reference too: read raw, it would become a
    // line feed (found by the USX fuzz target).
    ParentElement t("para");
    t.text = "a\r\nb\rc";
    t.tail = "\r";
    EXPECT_EQ(ser(t), "<para>a&#13;\nb&#13;c</para>&#13;");
    ParentElement wrap("usx");
    wrap.append(t.copy());
    auto tb = parsexml(ser(wrap));
    EXPECT_EQ((*tb)[0].text.value_or(""), "a\r\nb\rc");
    EXPECT_EQ((*tb)[0].tail.value_or(""), "\r");
    std::string doc;
    writexml(doc, v);
    EXPECT_EQ(doc, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<verse eid=\"GEN 1:1\" />after\n");
}

TEST(XmlWriter, PrettyIndentsBlocksOnly)
{
    const char* bare = "<usx><book code=\"GEN\">G</book><para style=\"p\"><verse number=\"1\"/>a<char>b</char></para>"
                       "<table><row><cell>c</cell></row></table></usx>";
    const char* spaced =
        "<usx>\n<book code=\"GEN\">G</book>  \n\t<para style=\"p\"><verse number=\"1\"/>a<char>b</char>"
        "</para>\n<table><row><cell>c</cell></row></table></usx>";
    const std::string want =
        "<usx><book code=\"GEN\">G</book>\n  <para style=\"p\"><verse number=\"1\" />a<char>b</char>"
        "</para>\n  <table><row><cell>c</cell></row></table></usx>";
    for (const char* src : {bare, spaced}) {
        auto r = parsexml(src);
        r->text.reset(); // the leading newline of the second form is text of the root
        prettyxml(*r);
        EXPECT_EQ(ser(*r), want);
        prettyxml(*r);
        EXPECT_EQ(ser(*r), want);
    }
    EXPECT_THROW(parsexml("<usx><para></usx>"), XmlError);
    // An entity declaration is refused, never expanded.
    EXPECT_THROW(parsexml("<?xml version=\"1.0\"?>\n<!DOCTYPE usx [<!ENTITY a \"aaaa\">]>\n<usx>&a;</usx>"), XmlError);
}

TEST(XmlUtils, EmptinessAndSources)
{
    EXPECT_TRUE(isempty(std::optional<std::string>()));
    EXPECT_TRUE(isempty(std::string(" \t\n")));
    EXPECT_FALSE(isempty(std::string("\r")));
    ParentElement e("char");
    e.tail = "x";
    EXPECT_TRUE(hastext(e, false));
    EXPECT_FALSE(hastext(e, true));
    EXPECT_THROW(readsrc(std::string(127, 'a')), std::runtime_error);
    EXPECT_EQ(readsrc(std::string(128, 'a')), std::string(128, 'a'));
    EXPECT_THROW(readsrc("\\id GEN"), std::runtime_error);
    EXPECT_EQ(readsrc("\\id GEN\n"), "\\id GEN\n");
}
