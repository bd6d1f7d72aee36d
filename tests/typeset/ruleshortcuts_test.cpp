// The generated rules' short cuts (quick tests, note texts and markers found
// through the census, contexts that only spare work) change nothing: on
// every shared book, with the sample's settings and with settings that turn
// on every generated rule, the rules give the same bytes as the same rules
// searched over the whole text.
#include "sample.h"

#include "services/book/changes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using namespace qs;
using namespace qs::testing;

namespace {

struct Settings {
    const char* name;
    std::map<std::string, std::string> model;   // model keys to values
    std::map<std::string, std::string> widgets; // settings of the view
};

const std::vector<Settings>& settingsList()
{
    static const std::vector<Settings> list{
        {"sample", {}, {}},
        // Every rule that changes the text in place.
        {"rules that change",
         {{"texpert/removextreflinks", "true"},
          {"document/ifchaplabels", "%"},
          {"document/clabel", "Chapter\\"},
          {"document/pagebreakallchs", "true"},
          {"studynotes/includextfn", "true"},
          {"studynotes/showcallers", "%"},
          {"notes/showextxrefs", "true"},
          {"document/glossarymarkupstyle", "fc"},
          {"document/ifinclfigs", "true"},
          {"document/preventorphans", "true"},
          {"document/preventwidows", "true"},
          {"document/showxtrachapnums", "false"},
          {"document/glueredupwords", "true"},
          {"notes/addcolon", "true"},
          {"notes/keepbookwithrefs", "true"},
          {"notes/xroverride", "true"},
          {"notes/ifxrautocallers", "false"},
          {"notes/fnomitcaller", "true"},
          {"notes/frverseonly", "true"},
          {"notes/xrverseonly", "true"},
          {"paragraph/ifnbhyphens", "true"},
          {"project/autotaghebgrk", "true"},
          {"document/toc", "true"},
          {"document/multibook", "true"},
          {"fancy/enableornaments", "true"},
          {"fancy/endofbook", "true"},
          {"fancy/endofbookpdf", "decoration.pdf"}},
         {}},
        // Every rule that takes text out, and the slice of a book.
        {"rules that remove",
         {{"notes/includefootnotes", ""},
          {"notes/includexrefs", ""},
          {"studynotes/includesidebar", "false"},
          {"studynotes/includextfn", "false"},
          {"notes/showextxrefs", "false"},
          {"document/sectionheads", "false"},
          {"document/parallelrefs", "false"},
          {"notes/fnoverride", "true"},
          {"notes/iffnautocallers", "false"},
          {"slice/ref", "JON 1:3"},
          {"slice/word", "the"},
          {"slice/marker", "p"},
          {"slice/length", "1"}},
         {{"c_sidebars", "False"}, {"c_sectionHeads", "False"}, {"c_parallelRefs", "False"}}},
    };
    return list;
}

std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(RuleShortcuts, SameBytesOnEveryBook)
{
    std::vector<std::pair<std::string, std::string>> books;
    for (const auto& e : fs::directory_iterator(QS_SHARED_BSB))
        if (e.path().extension() == ".usfm")
            books.emplace_back(e.path().stem().string(), readAll(e.path()));
    ASSERT_EQ(books.size(), 66u);
    for (const Settings& s : settingsList()) {
        SampleJob job;
        for (const auto& [w, v] : s.widgets)
            job.view.set(w, Value(v));
        TexModel model(job.view, job.setup);
        for (const auto& [k, v] : s.model)
            model[k] = Value(v);
        std::size_t changed = 0;
        for (const auto& [bk, text] : books) {
            const ChangeList rules = model.makelocalChanges(nullptr, bk);
            const std::string fast = runChanges(rules, bk, text);
            const std::string plain = runChanges(withoutShortcuts(rules), bk, text);
            changed += fast != text;
            if (fast == plain)
                continue;
            std::size_t at = 0;
            while (at < fast.size() && at < plain.size() && fast[at] == plain[at])
                ++at;
            ADD_FAILURE() << s.name << ", " << bk << ": the short cuts give other bytes from offset " << at << ":\n"
                          << fast.substr(at > 80 ? at - 80 : 0, 200) << "\n--- searched:\n"
                          << plain.substr(at > 80 ? at - 80 : 0, 200);
        }
        EXPECT_GT(changed, 50u) << s.name; // the rules had work to do
    }
}

// Markers found through the census begin matches exactly where a search
// finds them: a marker whose name runs on ("\frx", "\+fr") is no start, a
// match that covers the next place hides it, and a doubled backslash is two
// places.
TEST(RuleShortcuts, StartingMarkers)
{
    ChangeList rules(1);
    rules[0].pattern = inkstave::Regex(R"((\\(xo|fr)\s+[^\\]+?)\s*\\)", inkstave::Regex::Multiline);
    rules[0].replacement = std::string("\\1\\u00A0\\\\");
    rules[0].startsAt = {"xo", "fr"};
    for (const std::string text :
         {"\\f + \\fr 1:2 \\ft a\\f*", "\\frx 1 \\fr 2 \\+fr 3 \\xo 4\\fr 5 \\", "\\\\fr 1 \\fr \\fr 2 \\x*", "\\fr",
          "no markers", "\\fr 1:1 \\ft \\fr 1:2  \\ft x\\f*\n\\xo 7\n\\xt y"}) {
        const std::string fast = runChanges(rules, "GEN", text);
        EXPECT_EQ(fast, runChanges(withoutShortcuts(rules), "GEN", text)) << text;
    }
}

// Texts made to catch the edges of the short cuts that pass over places or
// tell matches without the pattern: the sample's rules give the same bytes
// with them as without, and change each text.
TEST(RuleShortcuts, EdgesOfTheShortCuts)
{
    struct Case {
        const char* what;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases{
        {"notes without text, tried only where one may begin",
         {
             "\\p \\v 1 a\\f + \\fr 1:1 \\f* b\\f + \\fr 1:1 \\ft c\\f* d\\x - \\xo 1:1 \\x*\n",
             "\\p \\v 1 a\\f +\\ft\\f* b\\f a\\ft b\\f* c\\f + \\xo one two \\f*\\fe + \\fr 2 \\fe*\n",
             "\\p \\v 1 a\\f \\xo 1 text\\f* b\\ef - \\fq\\ef* \\f + \\ft\\f* more \\f*\n",
             "\\p \\v 1 a\\f\u00a0+ \\fr 1\\f* \\f\t+\n\\fr 1:1\n\\f* \\f + \\fr 1 \\fq x\\fqa* \\f*\n",
             "\\p \\v 1 \\f + \\fr 1:1 \\f \\f*\\f*\\x - \\x* \\f + \\fr\n",
             // blanks beyond ASCII where the text would begin
             "\\p a\\f + \\ft \u00a0\\f* b\\f + \\ft \u2000\u2003\\f* c\\x - \\xt \u3000\\x*\n",
         }},
        {"lone digits in note texts: at the start, after letters or digits, before two blanks or a tab, side "
         "by side, beyond ASCII",
         {
             "\\f + \\fr 1:2 \\ft 1 John and 2 Kings, a1 b, 12 c, 3\td, 4  e, 5 6 f, 7 g8 h\\f*",
             "\\x - \\xo 1:2 \\xt See 1 Samuel 3:4; 2 Sam 1\\x*\\f + \\ft 9 \u00e9t\u00e9 and 1 a\\f*",
             "\\f + \\ft 1 a\\f*\\f + \\ft \u0661 b 2 c\\f*\\ref 3 John 1:1|ref=\"3JN 1:1\"\\ref*",
             "\\f + \\ft 1\u2003c, \u00e91 d, \u00bd1 e, 2 \u00e9t\u00e9, 3 \u0300x, 4 \u65e5, 5\u00a0f, 6\u2028g\\f*",
             "\\f + \\ft \u0967 \u0915 \u0e51 \u0e01 1 \u0e01, \u0e011 a\\f*",
             "\\f + \\ft 1 a \xff 2 b\\f*\\f + \\ft \xe2\x82 3 c\\f*",
             // U+180E is no blank to the pattern
             "\\f + \\ft 2\u180ea 3 b\\f*",
             // a digit beyond ASCII the only lone digit of its text
             "\\f + \\ft \u0661 b\\f* \\f + \\ft \u201cx\u201d \uff11 \u65e5\\f*",
             // long note texts, read 32 bytes at a time: a lone digit in a later block, one whose blank
             // starts the next block, one beyond ASCII far in
             "\\f + \\ft " + std::string(40, 'x') + " 7\tb " + std::string(30, 'y') + " 8 c\\f* \\f + \\ft " +
                 std::string(26, 'z') + " 5 d" + std::string(40, 'w') + "\\f*",
             "\\f + \\ft " + std::string(50, 'q') + " \u00e9 9 \u00e9t\u00e9 " + std::string(40, 'r') + "\\f*",
             "\\f + \\ft \u201c" + std::string(40, 's') + "\u201d \u0967 \u0915 " + std::string(30, 't') + "\\f*",
         }},
        {"numbers run into a marker after a chapter or verse number",
         {
             "\\c 1\\p \\v 1\\v 2 a",
             "\\p \\v 3a\\f + \\ft x\\f* \\cv 1\\p",
             "\\v 4\t5\\p \\v 1 \\p",
             "\\v 1 \\p x\\w y\\w* \\c 9\\s1 x",
             "\\c 12-13\\v 1-2\\f*",
         }},
        {"note origins: blanks of every kind and number, blanks only, no blank, no backslash after, beyond "
         "ASCII, side by side",
         {
             "\\f + \\fr 1:2 \\ft a\\f* \\x - \\xo 1:2\t\n \\xt b\\x*",
             "\\f + \\fr   \\ft a\\f* \\f + \\fr \\ft a\\f* \\f + \\fr\\ft a\\f* \\fr 1:1",
             "\\f + \\fr 1:2\u00a0\\ft a\\f* \\f + \\fr \u00e9 \\ft a\\f* \\fr\u2003x \\ft",
             "\\fr 1 \\fr 2 \\fr 3\\fr 4  \\xo a b  c \\frx 5 \\",
         }},
    };
    SampleJob job;
    TexModel model(job.view, job.setup);
    const ChangeList rules = model.makelocalChanges(nullptr, "JON");
    const ChangeList plain = withoutShortcuts(rules);
    for (const Case& c : cases)
        for (const std::string& text : c.texts) {
            const std::string fast = runChanges(rules, "JON", text);
            EXPECT_EQ(fast, runChanges(plain, "JON", text)) << c.what << ": " << text;
            EXPECT_NE(fast, text) << c.what << ": " << text;
        }
}

} // namespace
