/*
 * Feeds small literal documents to parseXml and checks the node tree, the path searches on it, or
 * the exception that comes back. The refusals matter as much as the results: malformed text,
 * unsupported path forms and entities declared in the document must all end in an exception. Only
 * the first test uses the shared constant document; the others build their own input.
 */
#include "services/files/projectxml.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

using namespace qs;

namespace {

// The values of n rise in document order, so the expected lists also check the order of results.
// The p:b element separates a namespaced name from a plain b, and the a inside c is out of reach
// of a path that starts with a plain a.
const char* const kDoc = R"(<?xml version="1.0"?>
<root xmlns:p="urn:example">
  <a type="x"><b n="1">one</b><b n="2">two</b></a>
  <a type="y"><b n="3">three</b><p:b n="4">four</p:b></a>
  <c><a type="x"><b n="5">five]</b></a></c>
</root>)";

std::vector<std::string> texts(const std::vector<const XmlNode*>& nodes)
{
    std::vector<std::string> out;
    for (auto* n : nodes)
        out.push_back(n->text);
    return out;
}

TEST(ProjectXml, PathsSelectByNameAttributeAndNamespace)
{
    auto root = parseXml(kDoc);
    using V = std::vector<std::string>;
    EXPECT_EQ(texts(root->findall("a/b")), (V{"one", "two", "three"}));
    EXPECT_EQ(texts(root->findall("a[@type=\"y\"]/b")), (V{"three"}));
    EXPECT_EQ(texts(root->findall("a/b[@n='2']")), (V{"two"}));
    EXPECT_EQ(texts(root->findall("a[@type=\"x\"]/b[@n=\"2\"]")), (V{"two"}));
    EXPECT_EQ(texts(root->findall("a/{urn:example}b")), (V{"four"}));
    // The star matches across namespaces, so "four" appears here although the plain a/b above
    // leaves it out.
    EXPECT_EQ(texts(root->findall("a/*[@n]")), (V{"one", "two", "three", "four"}));
    EXPECT_EQ(texts(root->findall(".//a[@type=\"x\"]/b")), (V{"one", "two", "five]"}));
    EXPECT_EQ(root->find("a[@type=\"z\"]/b"), nullptr);
    EXPECT_EQ(root->find("a/b")->parent->attr("type"), "x");
    // A path form that is not supported throws instead of finding nothing, so a mistyped path
    // cannot pass for an absent element.
    EXPECT_THROW(root->find("a//b"), std::invalid_argument);
    EXPECT_THROW(root->find("a[type=\"x\"]"), std::invalid_argument);
}

TEST(ProjectXml, ErrorsNameFileLineAndColumn)
{
    try {
        // The mismatch shows only at the closing tag of a, which stands on the second line.
        parseXml("<a>\n  <b></a>", "Settings.xml");
        FAIL() << "no error";
    } catch (const ProjectXmlError& e) {
        EXPECT_EQ(e.file, "Settings.xml");
        EXPECT_EQ(e.line, 2);
        EXPECT_NE(std::string(e.what()).find("Settings.xml:2:"), std::string::npos);
    }
    EXPECT_THROW(parseXml(""), ProjectXmlError);
}

TEST(ProjectXml, DeclaredEntitiesAreRefused)
{
    const char* bomb = R"(<?xml version="1.0"?>
<!DOCTYPE x [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>
<x>&b;</x>)";
    EXPECT_THROW(parseXml(bomb), ProjectXmlError);
}

TEST(ProjectXml, NothingOutsideTheDocumentIsRead)
{
    qs::testing::TempDir dir;
    auto secret = dir.write("secret.txt", "SECRET");
    auto dtd = dir.write("ext.dtd", "<!ENTITY s SYSTEM \"file://" + secret.string() + "\">");
    // An external DTD subset that would declare an entity is not loaded, so
    // the reference stays unresolved and nothing of the file shows.
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE x SYSTEM \"file://" + dtd.string() + "\">\n<x>[&s;]</x>";
    auto root = parseXml(doc);
    EXPECT_EQ(root->text.find("SECRET"), std::string::npos);
    // A system entity declared in the document is refused outright.
    std::string inline_ =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE x [<!ENTITY s SYSTEM \"file://" + secret.string() + "\">]>\n<x>&s;</x>";
    EXPECT_THROW(parseXml(inline_), ProjectXmlError);
}

TEST(ProjectXml, ReadsUtf16WithByteOrderMark)
{
    // FF FE marks little-endian UTF-16, so each ASCII character is written as its own byte
    // followed by a zero. The pair FD 00 is U+00FD, which becomes C3 BD in UTF-8.
    std::string bytes = "\xFF\xFE";
    for (unsigned char c : std::string("<?xml version=\"1.0\" encoding=\"utf-16\"?><r a=\"")) {
        bytes += static_cast<char>(c);
        bytes += '\0';
    }
    bytes += "\xFD";
    bytes += '\0';
    for (char c : std::string("\">x</r>")) {
        bytes += c;
        bytes += '\0';
    }
    auto root = parseXml(bytes);
    EXPECT_EQ(root->attr("a"), "\xC3\xBD");
    EXPECT_EQ(root->text, "x");
}

} // namespace
