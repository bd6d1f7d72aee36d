#include "inkstave/usjproc.h"
#include "inkstave/usx.h"
#include "inkstave/usxmodel.h"
#include "inkstave/utils.h"
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <filesystem>

using namespace inkstave;
namespace fs = std::filesystem;

namespace {
ElementPtr xml(const std::string& s)
{
    return parsexml(s);
}
std::vector<std::string> keys(const UsjObject& o)
{
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it)
        k.push_back(it.key());
    return k;
}
// type first, marker next when present, content last: for every object below the root.
bool keyOrderOk(const UsjObject& o)
{
    std::vector<std::string> k = keys(o);
    if (k.empty() || k[0] != "type")
        return false;
    if (o.contains("marker") && k[1] != "marker")
        return false;
    if (o.contains("content")) {
        if (k.back() != "content")
            return false;
        for (const auto& c : o["content"])
            if (c.is_object() && !keyOrderOk(c))
                return false;
    }
    return true;
}
} // namespace

TEST(Usj, ObjectsKeysAndContent)
{
    auto root =
        xml("<usx version=\"3.0\"><para style=\"p\" status=\"y\">a<verse number=\"1\" style=\"v\" sid=\"GEN 1:1\"/>b"
            "<verse eid=\"GEN 1:1\"/>c<char style=\"w\">x</char> <char style=\"w\">y</char></para>"
            "<para style=\"b\"/><para style=\"p\"/><table><row style=\"tr\"><cell style=\"tc1\" "
            "align=\"start\">t</cell></row></table><ms style=\"za-s\" type=\"link\" aid=\"1\" "
            "status=\"x\"/></usx>");
    UsjObject j = usxtousj(*root);
    EXPECT_EQ(keys(j), (std::vector<std::string>{"type", "version", "content"}));
    EXPECT_EQ(j["type"], "USJ");
    EXPECT_EQ(j["version"], "3.0"); // the root's own version is kept
    const UsjObject& p = j["content"][0];
    EXPECT_EQ(keys(p), (std::vector<std::string>{"type", "marker", "content"}));
    // The end milestone gives no object; the texts around it are one text,
    // as a reader takes them back; the blank between the two words survives.
    EXPECT_EQ(p["content"].dump(), R"(["a",{"type":"verse","marker":"v","number":"1","sid":"GEN 1:1"},"bc",)"
                                   R"({"type":"char","marker":"w","content":["x"]}," ",)"
                                   R"({"type":"char","marker":"w","content":["y"]}])");
    EXPECT_FALSE(j["content"][1].contains("content")); // empty b
    EXPECT_EQ(j["content"][2]["content"].dump(), "[]");
    const UsjObject& cell = j["content"][3]["content"][0]["content"][0];
    EXPECT_EQ(cell["type"], "table:cell");
    EXPECT_EQ(keys(cell), (std::vector<std::string>{"type", "marker", "align", "content"}));
    // An attribute named type does not take the object's type.
    const UsjObject& ms = j["content"][4];
    EXPECT_EQ(ms["type"], "ms");
    EXPECT_EQ(ms["@type"], "link");
    // A paragraph's status is derived (left out above); a milestone's
    // attributes are all the user's.
    EXPECT_EQ(ms["status"], "x");

    auto back = usjtousx(j);
    EXPECT_EQ(back->get("version"), "3.0");
    ParentElement& bp = (*back)[0];
    EXPECT_EQ(bp[0].tail.value_or(""), "bc"); // joined
    EXPECT_EQ(bp[1].tail.value_or(""), " ");
    EXPECT_EQ((*back)[3][0][0].tag, "cell");
    EXPECT_EQ((*back)[3][0][0].get("align"), "start");
    EXPECT_EQ((*back)[4].get("type"), "link");

    // Without a version the root gets the current one, at the end.
    auto bare = usxtousj(*xml("<usx><para style=\"p\">z</para></usx>"));
    EXPECT_EQ(keys(bare), (std::vector<std::string>{"type", "content", "version"}));
    EXPECT_EQ(bare["version"], "3.1");
}

TEST(Usj, MissingKeys)
{
    EXPECT_THROW(usjtousx(UsjObject::parse(R"({"type":"USJ"})")), UsjError);
    EXPECT_THROW(usjtousx(UsjObject::parse(R"({"type":"USJ","content":[{"marker":"p"}]})")), UsjError);
    EXPECT_THROW(USX::fromUsjText("{\"type\": "), nlohmann::json::parse_error);
}

// What USX cannot hold is refused rather than written as malformed XML or
// walked until the stack overflows (cases found by the USJ fuzz target).
TEST(Usj, RefusesWhatUsxCannotHold)
{
    auto nested = [](int levels) {
        std::string s = R"({"type":"USJ","content":[)";
        for (int i = 0; i < levels; ++i)
            s += R"({"type":"char","marker":"bd","content":[)";
        for (int i = 0; i < levels; ++i)
            s += "]}";
        return s + "]}";
    };
    struct Case {
        std::string usj;
        const char* error; // empty: reads
    };
    const Case cases[] = {
        {R"({"type":"USJ","content":[{"type":"a b","content":[]}]})",
         "USJ type 'a b' is not a valid element name (at the start of the book)"},
        {R"({"type":"USJ","content":[{"type":""}]})",
         "USJ type '' is not a valid element name (at the start of the book)"},
        {R"({"type":"USJ","content":[{"type":"table:1x"}]})",
         "USJ type 'table:1x' is not a valid element name (at the start of the book)"},
        {R"({"type":"USJ","content":[{"type":"para","x y":"1"}]})",
         "USJ key 'x y' of an element is not a valid attribute name (at the start of the book)"},
        {R"({"type":"USJ","content":[{"type":"para","":"1"}]})",
         "USJ key '' of an element is not a valid attribute name (at the start of the book)"},
        {R"({"type":"USJ","1a":"v","content":[]})", "USJ key '1a' of the root is not a valid attribute name"},
        {R"({"type":"USJ","content":[{"type":"table","content":[{"type":"table:row","marker":"tr","xml:lang":"en",)"
         R"("x-y.z_2":"1"}]}]})",
         ""},
        // an XML name, but no element USFM has
        {R"({"type":"USJ","content":[{"type":"\u00e9l\u00e9ment"}]})",
         "USJ element '\u00e9l\u00e9ment' has no USFM form (at the start of the book)"},
        {R"({"type":"USJ","content":[{"type":"para","con\ufefft":"1"}]})",
         "USJ key 'con\ufefft' of an element is not a valid attribute name (at the start of the book)"},
        {R"({"type":"USJ","content":[{"type":"table:table:cell"}]})",
         "USJ element 'table:cell' has no USFM form (at the start of the book)"},
        // elements USFM marks, without their marker or where no marker puts them
        {R"({"type":"USJ","content":[{"type":"char","content":["x"]}]})",
         "USJ char without a style cannot be written in USFM: it has no marker (at the start of the book)"},
        {R"({"type":"USJ","content":[{"type":"table:cell","marker":"tc1"}]})",
         "USJ cell outside a table row cannot be written in USFM (at the start of the book)"},
        // markers that the USFM written from them would read back otherwise
        {R"({"type":"USJ","content":[{"type":"para","marker":"b d"}]})",
         "USJ marker \"b d\" of an element is not a valid marker name (at the start of the book)"},
        {R"({"type":"USJ","content":[{"type":"para","marker":""}]})",
         "USJ marker \"\" of an element is not a valid marker name (at the start of the book)"},
        {R"({"type":"USJ","content":[{"type":"char","marker":"bd*"}]})",
         "USJ marker \"bd*\" of an element is not a valid marker name (at the start of the book)"},
        // (a paragraph or milestone keeps the star it was written with)
        {R"({"type":"USJ","content":[{"type":"para","marker":"p*"},{"type":"ms","marker":"zend*"}]})", ""},
        {R"({"type":"USJ","content":[{"type":"char","marker":"w|x"}]})",
         "USJ marker \"w|x\" of an element is not a valid marker name (at the start of the book)"},
        {R"({"type":"USJ","content":[{"type":"char","marker":3}]})",
         "USJ marker 3 of an element is not a valid marker name (at the start of the book)"},
        {R"({"type":"USJ","content":[{"type":"ms","marker":"qt1-s"},{"type":"para","marker":"_x9"}]})", ""},
        // values that would end early in USFM's marker syntax
        {R"({"type":"USJ","content":[{"type":"book","marker":"id","code":"GEN"},{"type":"chapter","marker":"c",)"
         R"("number":"1"},{"type":"para","marker":"p","content":[{"type":"verse","marker":"v","number":"8"},"a",)"
         R"({"type":"verse","marker":"v","number":"1 \\v 9"}]}]})",
         "USJ verse number '1 \\v 9' cannot be written in USFM: it holds a blank or a line end (after GEN 1:8)"},
        {R"({"type":"USJ","content":[{"type":"chapter","marker":"c","number":""}]})",
         "USJ chapter number '' cannot be written in USFM: it is empty (at the start of the book)"},
        {R"({"type":"USJ","content":[{"type":"note","marker":"f","caller":"+ x"}]})",
         "USJ note caller '+ x' cannot be written in USFM: it holds a blank or a line end (at the start of the book)"},
        {R"({"type":"USJ","content":[{"type":"book","marker":"id","code":"GENESIS"}]})",
         "USJ book code 'GENESIS' cannot be written in USFM: a book code is three characters (at the start of the "
         "book)"},
        {R"({"type":"USJ","content":[{"type":"table","content":[{"type":"table:row","marker":"tr","content":[)"
         R"({"type":"table:cell","marker":"tc1","colspan":"2 x"}]}]}]})",
         "USJ cell colspan '2 x' cannot be written in USFM: it is not a number of columns (at the start of the "
         "book)"},
        {R"({"type":"USJ","content":[{"type":"book","marker":"id","code":"GEN"},{"type":"chapter","marker":"c",)"
         R"("number":"1"},{"type":"para","marker":"p","content":[{"type":"verse","marker":"v"},"Text"]}]})",
         "USJ verse without a number cannot be written in USFM: the text after it would be read as its number "
         "(after GEN 1)"},
        {R"({"type":"USJ","content":[{"type":"chapter","marker":"c","number":"abc"}]})",
         "USJ chapter number 'abc' cannot be written in USFM: a chapter number is a whole number (at the start of "
         "the book)"},
        // content is a list of texts and elements: nothing else is dropped
        {R"({"type":"USJ","content":[{"type":"para","marker":"p","content":"text"}]})",
         "USJ content of para[p] is \"text\", not a list (at the start of the book)"},
        {R"({"type":"USJ","content":[{"type":"para","marker":"p","content":["a",5,"b"]}]})",
         "USJ content of para[p] holds 5, neither a text nor an element (at the start of the book)"},
        {R"({"type":"USJ","content":[{"type":"para","marker":"p","content":[null]}]})",
         "USJ content of para[p] holds null, neither a text nor an element (at the start of the book)"},
        {R"({"type":"USJ","content":[["a"]]})", "USJ content of the root holds [\"a\"], neither a text nor an element "
                                                "(at the start of the book)"},
        {R"({"type":"USJ","content":{"a":1}})", "USJ content of the root is {\"a\":1}, not a list (at the start of "
                                                "the book)"},
        // (a backslash, bar or double slash is escaped as in text)
        {R"({"type":"USJ","content":[{"type":"chapter","marker":"c","number":"2","altnumber":"3\\ca* b"},)"
         R"({"type":"note","marker":"f","caller":"a|b","category":"x//y"},{"type":"periph","alt":"Title\nPage"}]})",
         ""},
        {nested(511), ""},
        {nested(512), "USJ elements nested deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        std::string error;
        try {
            auto doc = USX::fromUsjText(c.usj);
            EXPECT_NO_THROW(parsexml(doc->outUsx())) << c.usj;
            // What reads writes back to the same tree ("table:table:cell" is
            // an element "table:cell").
            auto back = USX::fromUsjText(doc->outUsjText());
            EXPECT_TRUE(etCmp(*doc->xml, *back->xml)) << c.usj.substr(0, 80);
        } catch (const UsjError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.usj.substr(0, 80);
    }
}

TEST(Usj, EveryBookOfTheSharedScriptureRoundTrips)
{
    const std::vector<fs::path> books = qs::testing::usfmBooksIn(QS_SHARED_BSB);
    ASSERT_EQ(books.size(), 66u);
    for (const auto& p : books) {
        SCOPED_TRACE(p.filename().string());
        auto doc = readFile(p);
        ASSERT_TRUE(doc);
        const std::string json = doc->outUsjText();
        // The text written straight from the tree is the object form's.
        EXPECT_TRUE(json == usjText(usxtousj(*doc->xml)));
        auto parsed = nlohmann::ordered_json::parse(json); // valid JSON
        EXPECT_EQ(keys(parsed), (std::vector<std::string>{"type", "version", "content"}));
        for (const auto& c : parsed["content"])
            EXPECT_TRUE(keyOrderOk(c)) << c.dump();
        auto viaUsj = USX::fromUsjText(json);
        auto viaUsx = USX::fromUsx(viaUsj->outUsx());
        ASSERT_TRUE(viaUsx);
        auto again = USX::fromUsfmText(viaUsx->outUsfm());
        std::string diff;
        EXPECT_TRUE(etCmp(*doc->xml, *again->xml, true, false, [&](const std::string& s) { diff += s + "\n"; }))
            << diff;
    }
}

// The text written straight from a tree, against the object form's: string
// escapes (controls, quotes, non-ASCII with and without ascii, astral
// characters, invalid bytes), empty and deep nesting, eid milestones, a root
// style and attributes the object form folds into its own keys.
TEST(Usj, TextStraightFromTheTreeIsTheObjectFormsText)
{
    auto nested = [](int levels) {
        std::string s = "<usx version=\"3.0\"><para style=\"p\">";
        for (int i = 0; i < levels; ++i)
            s += "<char style=\"bd\">a";
        for (int i = 0; i < levels; ++i)
            s += "</char> ";
        return s + "</para></usx>";
    };
    const std::string cases[] = {
        "<usx version=\"3.0\"><para style=\"p\">q\" b\\ t\t \u00e9 \u20ac \U0001F600 \x7f\x01 x</para></usx>",
        "<usx version=\"3.1\" style=\"x\"><chapter style=\"c\" number=\"1\" sid=\"GEN 1\"/><para style=\"p\">"
        "<verse style=\"v\" number=\"1\"/>a<verse eid=\"GEN 1:1\"/> <optbreak/></para><chapter eid=\"GEN 1\"/>"
        "<para style=\"b\"/><table><row style=\"tr\"><cell style=\"tc1\" align=\"start\"/></row></table></usx>",
        "<usx><para style=\"p\" type=\"t\" content=\"c\">x</para></usx>",
        "<usx><para style=\"p\" marker=\"m\"/></usx>",
        nested(14),
        nested(40),
    };
    for (const std::string& c : cases) {
        std::string xml = c;
        // (raw control characters cannot stand in XML: set them on the tree)
        auto doc = USX::fromUsx(xml.find('\x01') == std::string::npos ? xml : "<usx><para style=\"p\"/></usx>");
        ASSERT_TRUE(doc) << c;
        if (xml.find('\x01') != std::string::npos) {
            (*doc->xml)[0].text = "q\" b\\ t\t \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \x7f\x01\x1f \xff x";
        }
        for (bool ascii : {false, true})
            EXPECT_EQ(doc->outUsjText(ascii), usjText(usxtousj(*doc->xml), ascii)) << c.substr(0, 60) << ascii;
    }
}

TEST(Usj, DocumentReadsAndSavesUsj)
{
    const fs::path dir = fs::temp_directory_path() / ("inkstave_usj_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto doc = USX::fromUsfmText("\\id RUT\n\\c 1\n\\p \\v 1 Naomi’s \\w word\\w* \\w two\\w*\n");
    EXPECT_TRUE(doc->saveAs(dir / "RUT.usj"));
    EXPECT_TRUE(doc->saveAs(dir / "ascii.json", std::nullopt, nullptr, {}, false, true));
    EXPECT_EQ(readTextFile(dir / "ascii.json").find("\xE2\x80\x99"), std::string::npos);
    EXPECT_NE(readTextFile(dir / "ascii.json").find("\\u2019"), std::string::npos);
    auto back = readFile(dir / "RUT.usj");
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->errors); // not a USFM reading
    EXPECT_EQ(back->book(), "RUT");
    EXPECT_EQ(back->outUsfm(), doc->outUsfm());
    EXPECT_EQ(USX::fromUsj((dir / "RUT.usj").string())->outUsj(), doc->outUsj());
    fs::remove_all(dir);
}

TEST(Usj, HostileInputIsRefusedOrStaysLinear)
{
    // Nesting far beyond any book is refused with a message, not a crash.
    std::string deep = "{\"type\":\"USJ\",\"content\":[";
    for (int i = 0; i < 50000; ++i)
        deep += "{\"type\":\"char\",\"marker\":\"bd\",\"content\":[";
    deep += "\"x\"";
    for (int i = 0; i < 50000; ++i)
        deep += "]}";
    deep += "]}";
    EXPECT_THROW(USX::fromUsjText(deep), UsjError);
    UsjObject nested = UsjObject::parse("{\"type\":\"USJ\",\"content\":[]}");
    UsjObject* at = &nested;
    for (int i = 0; i < 5000; ++i) {
        (*at)["content"].push_back(UsjObject::parse("{\"type\":\"char\",\"marker\":\"bd\",\"content\":[]}"));
        at = &(*at)["content"].back();
    }
    EXPECT_THROW(usjtousx(nested), UsjError);

    // Keys and types must be XML names, or the USX written would not be well-formed.
    for (const char* bad : {"{\"type\":\"USJ\",\"content\":[{\"type\":\"para\",\"marker\":\"p\",\"a b\":\"v\"}]}",
                            "{\"type\":\"USJ\",\"content\":[{\"type\":\"5\"}]}",
                            "{\"type\":\"USJ\",\"content\":[{\"type\":\"para\",\"marker\":\"p\",\"\":\"v\"}]}",
                            "{\"type\":\"USJ\",\"content\":[{\"type\":\"table:\"}]}",
                            "{\"type\":\"USJ\",\"content\":[{\"type\":\"para\",\"é x='1'\":\"v\"}]}",
                            "{\"type\":\"USJ\",\"content\":[{\"type\":\"para\",\"a\ufeffb\":\"v\"}]}"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(USX::fromUsjText(bad), UsjError);
    }
    auto ok = USX::fromUsjText("{\"type\":\"USJ\",\"content\":[{\"type\":\"para\",\"marker\":\"p\",\"x-lemma\":\"v\","
                               "\"é:b.c\":\"w\"}]}");
    EXPECT_NE(ok->outUsx().find("<para style=\"p\" x-lemma=\"v\" é:b.c=\"w\" />"), std::string::npos);

    // One element with a hundred thousand attributes, through USX and USJ.
    std::string usx = "<usx version=\"3.1\"><para style=\"p\"";
    for (int i = 0; i < 100000; ++i)
        usx += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    usx += ">x</para></usx>";
    auto doc = USX::fromUsx(usx);
    ASSERT_TRUE(doc);
    const std::string usj = doc->outUsjText();
    auto back = USX::fromUsjText(usj);
    EXPECT_EQ((*back->xml)[0].attrib.size(), 100001u);
    EXPECT_EQ((*back->xml)[0].get("a99999"), "99999");

    // Deeply nested notes: the indentation does not grow with the depth, so
    // the USJ text stays of the size of the USX text.
    std::string book = "\\id GEN\n\\c 1\n\\p\n";
    for (int v = 1; v <= 20; ++v) {
        book += "\\v " + std::to_string(v) + " ";
        for (int i = 0; i < 150; ++i)
            book += "text \\f + \\ft note ";
        book += "end";
        for (int i = 0; i < 150; ++i)
            book += "\\f*";
        book += "\n";
    }
    auto notes = USX::fromUsfmText(book);
    const std::size_t usjSize = notes->outUsjText().size();
    const std::size_t usxSize = notes->outUsx().size();
    EXPECT_LT(usjSize, 3 * usxSize) << usjSize << " bytes of USJ for " << usxSize << " of USX";
}

// The USJ fuzz target's corpus, replayed with the target's own checks.
TEST(Usj, FuzzCorpusReplays)
{
    int files = 0, refused = 0;
    for (const auto& f : std::filesystem::directory_iterator(std::string(QS_SOURCEDIR) + "/tests/fuzz/corpus/usj")) {
        SCOPED_TRACE(f.path().filename().string());
        ++files;
        std::unique_ptr<USX> doc;
        try {
            doc = USX::fromUsjText(readTextFile(f.path()));
        } catch (const UsjError&) {
            ++refused;
            continue;
        } catch (const nlohmann::json::exception&) {
            ++refused;
            continue;
        }
        ASSERT_TRUE(doc && doc->xml);
        EXPECT_TRUE(USX::fromUsjText(doc->outUsjText()));
        EXPECT_TRUE(USX::fromUsx(doc->outUsx())); // well-formed
    }
    EXPECT_GE(files, 5);
    EXPECT_GE(refused, 2); // at least the bad name and the deep nesting
}
