/*
 * Checks the marker grammar in three layers: the built-in tables, the Grammar objects that copy
 * them, and marker files that extend a grammar. A marker file is parsed into records first and
 * merged afterwards, so the tests look at the records, then at the merged grammar, and then at a
 * book read from a directory holding such a file. Each test that edits a grammar builds its own,
 * because the built-in tables and the default grammar are shared by the whole process.
 */
#include "inkstave/extension.h"
#include "inkstave/grammar.h"
#include "inkstave/usx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace inkstave;

TEST(Grammar, BuiltinTableCounts)
{
    const auto& t = builtinTables();
    // A marker listed under two categories would raise this sum but not the size of the map keyed
    // by marker.
    std::size_t markers = 0;
    for (const auto& [cat, ms] : t.category_markers)
        markers += ms.size();
    EXPECT_EQ(t.category_markers.size(), 19u);
    EXPECT_EQ(markers, 305u);
    EXPECT_EQ(t.marker_categories.size(), 305u); // no marker in two categories
    EXPECT_EQ(t.attribmap.size(), 15u);
    EXPECT_EQ(t.attribtags.size(), 6u);
    EXPECT_EQ(t.attribvals.size(), 17u);
    EXPECT_EQ(t.marker_tags.at("introduction"), "intro");
    EXPECT_EQ(t.marker_tags.at("versepara"), "para");
    EXPECT_EQ(categoryDefinitions().size(), 16u);
}

TEST(Grammar, Parsetag)
{
    // Numeric ranges, caret suffixes and underscore suffixes are cut off. The ending of qt-s stays
    // because no digit follows the hyphen, and _x stays whole, since a cut at its underscore would
    // leave an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"tc2-4", "tc2"},   {"tc2", "tc2"},      {"p^95", "p"},  {"qt-s", "qt-s"},
        {"tcr3_x", "tcr3"}, {"thr2^90", "thr2"}, {"zq_b", "zq"}, {"_x", "_x"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(parsetag(in), out) << in;
}

TEST(Grammar, AttributeListsOfMarkers)
{
    Grammar g;
    using V = std::vector<std::string>;
    // Order and repeats both count here: lemma? stands first and again last, as href? does for
    // jmp.
    EXPECT_EQ(g.attributes["w"], (V{"lemma?", "srcloc?", "strong?", "lemma?"}));
    EXPECT_EQ(g.attributes["jmp"], (V{"href?", "link-href?", "title?", "id?", "href?"}));
    EXPECT_EQ(g.attributes["tc1"], (V{"colspan?", "align?", "content?"}));
    EXPECT_EQ(g.attributes["ref"], (V{"gen?", "loc"}));
    EXPECT_EQ(g.attributes["id"], (V{"code"}));
    EXPECT_EQ(g.attributes["k"], (V{"key?"}));
}

TEST(Grammar, CopiesAreIndependent)
{
    Grammar g;
    Grammar c = g.copy();
    // One edit goes into the copy and another into the source, so a map shared in either direction
    // would show up below.
    c.marker_categories["p"] = "char";
    g.marker_categories["q"] = "char";
    EXPECT_EQ(*g.category("p"), "versepara");
    EXPECT_EQ(*c.category("q"), "versepara");
    EXPECT_EQ(builtinTables().marker_categories.at("p"), "versepara");
    EXPECT_EQ(*defaultGrammar().category("q"), "versepara");
}

TEST(MarkerFile, RecordsAndMerge)
{
    auto f = SFMFile::fromText("# comment\n"
                               "\\Marker zq   # trailing comment\n"
                               "\\Category VersePara and more\n"
                               "text line ignored\n"
                               "\\marker w\n"
                               "\\attributes  gloss? lemma?\n"
                               "\\marker ip\n"
                               "\\attributes x?\n"
                               "\\marker zz\n"
                               "\\defattrib zattr\n"
                               "\\marker nd\n"
                               "\\category Char\n"
                               "\\attributes a?\n");
    ASSERT_EQ(f.markers.size(), 5u);
    // The marker name is trimmed, so it matches the marker in a text.
    EXPECT_EQ(f.markers[0].first, "zq");
    // The record keeps the value's case and extra words; the merge then reduces it to the
    // lower-case first word, versepara.
    EXPECT_EQ(*SFMFile::value(f.markers[0].second, "category"), "VersePara and more");
    Grammar g;
    f.mergeInto(g);
    EXPECT_EQ(*g.category("zq"), "versepara");
    // Merged lists come out in alphabetical order without repeats: the doubled lemma? of w
    // collapses to one, and x? lands after aid? and vid?.
    EXPECT_EQ(g.attributes["w"], (std::vector<std::string>{"gloss?", "lemma?", "srcloc?", "strong?"}));
    EXPECT_EQ(g.attributes["ip"], (std::vector<std::string>{"aid?", "vid?", "x?"}));
    EXPECT_EQ(*g.defaultAttrib("zz"), "zattr");
    EXPECT_EQ(g.attributes.count("nd"), 0u); // no list: an attributes line changes nothing
}

TEST(MarkerFile, MalformedFilesFailAndMergeNothing)
{
    // Every text also holds a well-formed zy record, so a merge done record by record would leave
    // zy behind in the first and third case.
    const char* bad[] = {
        "\\marker zy\n\\category char\n\\marker zq\n\\category\n",     // a key without a value
        "\\category char\n\\marker zy\n\\category char\n",             // a key before the first marker
        "\\marker zy\n\\category char\n\\marker zq\n\\category # x\n", // a value that was all comment
    };
    for (const char* b : bad) {
        Grammar g;
        EXPECT_THROW(g.readmrkrsText(b), MarkerFileError) << b;
        EXPECT_EQ(g.category("zy"), nullptr);
    }
}

TEST(MarkerFile, BesideABookExtendsTheGrammar)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / "inkstave_markers_ext";
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // book is read.
    std::ofstream(dir / "markers.ext") << "\\marker zq\n\\category char\n";
    std::ofstream(dir / "GEN.SFM") << "\\id GEN\n\\p a \\zq b\\zq* c\n";
    auto doc = readFile(dir / "GEN.SFM");
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->errors->empty());
    EXPECT_EQ((*doc->xml)[1][0].display(), "char[@style=\"zq\"]");
    ReadOptions o;
    // A grammar passed in takes the place of the one built from markers.ext, so zq is unknown
    // again.
    o.grammar = std::make_shared<Grammar>();
    auto plain = readFile(dir / "GEN.SFM", o);
    ASSERT_EQ(plain->errors->size(), 1u); // its closing marker makes it a span
    EXPECT_EQ(plain->errors->at(0).message, "Unknown tag 'zq' in 'p'");
    EXPECT_EQ((*plain->xml)[1][0].display(), "char[@style=\"zq\"]");
    // Opening the stream truncates the earlier file. A key before the first marker now makes the
    // whole read throw instead of adding to the document's error list.
    std::ofstream(dir / "markers.ext") << "\\category char\n";
    EXPECT_THROW(readFile(dir / "GEN.SFM"), MarkerFileError);
    fs::remove_all(dir);
}
