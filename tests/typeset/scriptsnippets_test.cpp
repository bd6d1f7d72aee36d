// Writing-system rules: each script family on a short text in its script
// (Genesis 1:1 or John 14:6 from public-domain translations), checked for
// what the rules make of it, the TeX lines the job receives, and the page
// XeTeX sets from it with a font of that script.
#include "sample.h"

#include "services/book/changes.h"
#include "services/book/scriptsnippet.h"
#include "services/files/runner.h"
#include "typeset/scriptsnippets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using namespace qs;
using namespace qs::testing;

namespace {

SettingIsOn settings(std::set<std::string> on)
{
    return [on](std::string_view wid) { return on.count(std::string(wid)) > 0; };
}

std::string applyRules(std::string_view code, const std::string& text, std::set<std::string> on = {})
{
    const ScriptSnippet* s = findScriptSnippetClass(code);
    EXPECT_NE(s, nullptr) << code;
    return s ? runChanges(s->regexes(settings(std::move(on))), "GEN", text) : text;
}

const std::string ZW = "\u200b";

// The text of a book set by XeTeX with the macros and the given font, as
// pdftotext reads it back, and the log.
struct Printed {
    int status = -1;
    std::string text, log;
};

Printed print(const std::string& usfm, const std::string& font, bool rtl = false, const std::string& extra = {})
{
    TempDir tmp;
    const fs::path dir = tmp.path;
    std::ofstream(dir / "book.usfm", std::ios::binary) << usfm;
    std::ofstream(dir / "job.tex", std::ios::binary)
        << "\\input versanto2.tex\n\\BodyColumns=1\n\\def\\regular{\"" << font << "\"}\\def\\bold{\"" << font
        << "/B\"}\\def\\italic{\"" << font << "/I\"}\\def\\bolditalic{\"" << font << "/BI\"}\n"
        << (rtl ? "\\RTLtrue\n" : "") << extra << "\n\\stylesheet{usfm_sb.sty}\n\\stylesheet{qsx2pdf.sty}\n"
        << "\\QsxFilePath={}\n\\scripturebooktrue\n\\lastqsxfiletrue\n\\qsxfile{book.usfm}\n\\bye\n";
    RunOptions o;
    o.cwd = dir;
    o.env["TEXINPUTS"] = dir.string() + ":" + (fs::path(QS_DATADIR) / "qsx2pdf").string() + "//:";
    o.errors = RunOptions::Errors::Merge;
    Printed p;
    p.status = call({"xetex", "-halt-on-error", "-interaction=nonstopmode", "job.tex"}, o).status;
    std::ifstream lg(dir / "job.log");
    std::stringstream ss;
    ss << lg.rdbuf();
    p.log = ss.str();
    if (p.status == 0)
        p.text = call({"pdftotext", "-enc", "UTF-8", (dir / "job.pdf").string(), "-"}).output;
    return p;
}

// The log's lines about characters the font lacks.
std::string missing(const std::string& log)
{
    std::string out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.find("Missing character") != std::string::npos)
            out += line + "\n";
    return out;
}

std::string book(const std::string& body, const std::string& title = "Genesis")
{
    return "\\id GEN test\n\\h " + title + "\n\\mt1 " + title + "\n\\c 1\n\\p \\v 1 " + body + "\n";
}

// ---- Myanmar --------------------------------------------------------------

// Genesis 1:1 (Judson) with the translators' break marks.
const std::string kMymr = "အစ/အဦး၌ ဘုရား/သခင်/သည် ကောင်း/ကင်/နှင့် မြေ/ကြီး/ကို ဖန်/ဆင်း/တော်/မူ၏။";

TEST(ScriptRules, MyanmarBreakMarks)
{
    const std::string out = applyRules("mymr", "\\h ဘုရား/သခင်\n\\p \\v 1 " + kMymr + "\n" + "ဘုရား/သခင်\n");
    EXPECT_NE(out.find("\\p \\v 1 အစ" + ZW + "အဦး၌ ဘုရား" + ZW + "သခင်" + ZW + "သည်"), std::string::npos) << out;
    EXPECT_NE(out.find("\\h ဘုရားသခင်\n"), std::string::npos); // a head line: removed
    EXPECT_NE(out.find("\nဘုရားသခင်\n"), std::string::npos);   // no leading marker: too
    EXPECT_EQ(applyRules("mymr", "\\p \\v 1 \u1000/\u1001\n"), "\\p \\v 1 \u1000" + ZW + "\u1001\n");
    // Dropped: after a blank or opening quote, before a closing quote, a
    // blank or a section sign; kept inside an attribute.
    EXPECT_EQ(applyRules("mymr", "\\p a /\u1000 \u201c/\u1000/\u201d \u1000/ \u1000/\u104a\n"),
              "\\p a \u1000 \u201c\u1000\u201d \u1000 \u1000\u104a\n");
    EXPECT_EQ(applyRules("mymr", "\\p \\w \u1000|a/b\\w*\n"), "\\p \\w \u1000|a/b\\w*\n");
}

TEST(ScriptRules, MyanmarSyllables)
{
    const std::set<std::string> on{"c_scrmymrSyllable"};
    EXPECT_EQ(applyRules("mymr", "\\p x \u1000\u1001\u1002\n", on), "\\p x \u1000\u1001" + ZW + "\u1002\n");
    EXPECT_EQ(applyRules("mymr", "\\p x \u1000\u1001\u1002 y\n", on), "\\p x \u1000\u1001\u1002 y\n");
    EXPECT_EQ(applyRules("mymr", "\u1000\u1001\u1002\n", on).substr(0, 3), ZW);
    const ScriptSnippet& s = *findScriptSnippetClass("mymr");
    EXPECT_TRUE(s.isSyllableBreaking(settings(on)));
    EXPECT_FALSE(s.isSyllableBreaking(settings({})));
    ASSERT_EQ(s.dialogstruct().size(), 1u);
    EXPECT_EQ(s.dialogstruct()[0].wid, "c_scrmymrSyllable");
    EXPECT_EQ(s.tex(settings(on)), "\\UnspacedScripttrue"); // (no blanks between its words)
}

TEST(ScriptRules, MyanmarOnThePage)
{
    const Printed p = print(book(applyRules("mymr", kMymr)), "Padauk");
    ASSERT_EQ(p.status, 0) << p.log;
    EXPECT_EQ(missing(p.log), "");
    // (text extraction reorders some signs; this word comes back whole)
    EXPECT_NE(p.text.find("သခင်"), std::string::npos) << p.text;
    EXPECT_EQ(p.text.find("/"), std::string::npos) << p.text;
}

// ---- Thai -----------------------------------------------------------------

// Genesis 1:1 (Thai) with break marks.
const std::string kThai = "ใน/ปฐม/กาล/พระเจ้า/ทรง/เนรมิต/สร้าง/ฟ้า/และ/แผ่นดิน";

TEST(ScriptRules, ThaiBreakMarks)
{
    const std::string out = applyRules("thai", "\\p \\v 1 " + kThai + " Genesis/ใน\\f + \\ft ก/\\f*\n");
    EXPECT_NE(out.find("ใน" + ZW + "ปฐม" + ZW + "กาล"), std::string::npos) << out;
    EXPECT_NE(out.find("Genesisใน"), std::string::npos) << out;       // beside a Latin letter: gone
    EXPECT_NE(out.find("ก" + ZW + "\\f*"), std::string::npos) << out; // before a backslash: kept
    EXPECT_EQ(applyRules("thai", "\\p ก/\u0e46\n"), "\\p ก\u0e46\n");
    EXPECT_EQ(applyRules("talu", "\\p \u1980 /\u1981\n"), "\\p \u1980 \u1981\n");
    const Printed p = print(book(applyRules("thai", kThai)), "Loma");
    ASSERT_EQ(p.status, 0) << p.log;
    EXPECT_EQ(missing(p.log), "");
    EXPECT_NE(p.text.find("แผ่นดิน"), std::string::npos) << p.text;
}

// ---- Indic (Malayalam, Tamil) -------------------------------------------------

TEST(ScriptRules, IndicSyllableBreaks)
{
    const std::set<std::string> on{"c_scrindicSyllable"};
    EXPECT_TRUE(findScriptSnippetClass("mlym")->regexes(settings({})).empty());
    // Four syllables: one break, after the second.
    EXPECT_EQ(applyRules("mlym", "\\p \u0d2e\u0d32\u0d2f\u0d3e\u0d33\u0d02\n", on),
              "\\p \u0d2e\u0d32" + ZW + "\u0d2f\u0d3e\u0d33\u0d02\n");
    EXPECT_EQ(applyRules("mlym", "\\p \u0d15\u0d2e\u0d32\u0d2e\n", on), "\\p \u0d15\u0d2e" + ZW + "\u0d32\u0d2e\n");
    // Three syllables: none.
    EXPECT_EQ(applyRules("mlym", "\\p \u0d15\u0d2e\u0d32\n", on), "\\p \u0d15\u0d2e\u0d32\n");
    // A soft hyphen when the hyphen is shown.
    EXPECT_EQ(applyRules("mlym", "\\p \u0d2e\u0d32\u0d2f\u0d3e\u0d33\u0d02\n",
                         {"c_scrindicSyllable", "c_scrindicshowhyphen"}),
              "\\p \u0d2e\u0d32\u00ad\u0d2f\u0d3e\u0d33\u0d02\n");
    // Tamil: a dead consonant stays with the syllable before it.
    EXPECT_EQ(applyRules("taml", "\\p \u0b95\u0bb0\u0bcd\u0ba4\u0bcd\u0ba4\u0bb0\u0bcd\n", on),
              "\\p \u0b95\u0bb0\u0bcd\u0ba4\u0bcd" + ZW + "\u0ba4\u0bb0\u0bcd\n");
    // Head lines are left alone.
    EXPECT_EQ(applyRules("mlym", "\\h \u0d2e\u0d32\u0d2f\u0d3e\u0d33\u0d02\n", on),
              "\\h \u0d2e\u0d32\u0d2f\u0d3e\u0d33\u0d02\n");
    EXPECT_EQ(findScriptSnippetClass("knda")->dialogstruct().size(), 2u);
}

TEST(ScriptRules, MalayalamOnThePage)
{
    // Genesis 1:1 (Malayalam, 1910).
    // (the font has no Latin letters nor full stop)
    const std::string text = "ആദിയിൽ ദൈവം ആകാശവും ഭൂമിയും സൃഷ്ടിച്ചു";
    const std::string out = applyRules("mlym", text, {"c_scrindicSyllable", "c_scrindicshowhyphen"});
    EXPECT_NE(out.find("\u00ad"), std::string::npos) << out;
    const Printed p = print(book(out, "ഉല്പത്തി"), "Lohit Malayalam");
    ASSERT_EQ(p.status, 0) << p.log;
    EXPECT_EQ(missing(p.log), "");
    EXPECT_NE(p.text.find("ആകാശവും"), std::string::npos) << p.text;
}

TEST(ScriptRules, BengaliClusterMark)
{
    // A consonant cluster with a pre-base vowel sign inside a word gets the
    // mark; at the start of a word it does not.
    EXPECT_EQ(applyRules("beng", "\\p \u0986\u0995\u09c7 \u0995\u09c7\n"),
              "\\p \u0986\ufdd0\u0995\u09c7 \u0995\u09c7\n");
    const Printed p = print(book(applyRules("beng", "\u0986\u0995\u09c7")), "Liberation Serif");
    ASSERT_EQ(p.status, 0) << p.log; // the mark itself sets nothing
    EXPECT_EQ(p.log.find("FDD0"), std::string::npos);
}

// ---- Arabic ---------------------------------------------------------------

TEST(ScriptRules, ArabicHasSettingsButNoRules)
{
    const ScriptSnippet& s = *findScriptSnippetClass("arab");
    EXPECT_TRUE(s.regexes(settings({"c_scrarabrefs"})).empty());
    EXPECT_EQ(s.tex(settings({"c_scrarabrefs"})), "");
    ASSERT_EQ(s.dialogstruct().size(), 1u);
    EXPECT_EQ(s.dialogstruct()[0].wid, "c_scrarabrefs");
    const auto e = arabicRefSeparators();
    EXPECT_EQ(e.cvsep, "\u200f:");
    EXPECT_EQ(e.versesep, "\u060c ");
    EXPECT_EQ(e.chapsep, "\u061b ");
    EXPECT_EQ(e.rangemk, "\u200f-");
    // Genesis 1:1 (Van Dyck), right to left.
    const std::string text = "فِي الْبَدْءِ خَلَقَ اللهُ السَّمَاوَاتِ وَالأَرْضَ.";
    const Printed p = print(book(applyRules("arab", text)), "Scheherazade", true);
    ASSERT_EQ(p.status, 0) << p.log;
    EXPECT_EQ(missing(p.log), "");
    EXPECT_NE(p.text.find("فِي"), std::string::npos) << p.text;
}

// ---- Chinese ----------------------------------------------------------------

TEST(ScriptRules, ChinesePunctuationPairsAndGrid)
{
    const std::set<std::string> half{"c_scrcjkhalfpunc"};
    EXPECT_EQ(applyRules("hans", "\u300d\u300c", half), "\\cjksqm\u300d\u300c");
    EXPECT_EQ(applyRules("hans", "\u3002\u300d", half), "\\cjksq\u3002\u300d");
    EXPECT_EQ(applyRules("hans", "\u3002\\f + note\\f*\u300d", half), "\\cjksq\u3002\u300d\\f + note\\f*");
    EXPECT_EQ(applyRules("hans", "text \\v 2", {"c_scrcjkgrid"}), "text\\v 2");
    EXPECT_EQ(applyRules("hans", "\\p \\v 1", {"c_scrcjkgrid"}), "\\p \\v 1");
    EXPECT_EQ(findScriptSnippetClass("hant")->tex(settings({"c_scrcjkgrid", "c_scrcjkhalfpunc"})),
              "\\cjkgridchapterbox\n\\def\\cjksq#1#2{#1\\kern-.5em #2\\kern-.5em}\n\\def\\cjksqm#1#2{#1\\kern-1em #2}");
}

TEST(ScriptRules, ChineseReachesTheJobFileAndThePage)
{
    SampleJob job;
    job.view.set("fcb_script", Value("Hans"));
    job.view.set("c_scrcjkhalfpunc", Value(true));
    TexModel m(job.view, job.setup);
    m["document/script"] = Value(":script=hans");
    // The writing system's rules come first among a book's rules.
    m.makelocalChanges(nullptr, "JHN");
    ASSERT_FALSE(m.localChanges.empty());
    EXPECT_NE(m.localChanges.front().location.find("scriptsnippets.cpp"), std::string::npos);
    const std::string tex = m.asTex(fs::path(QS_DATADIR) / "template.tex", ".", "job");
    EXPECT_NE(tex.find("\\def\\cjksq#1#2{#1\\kern-.5em #2\\kern-.5em}"), std::string::npos);
    EXPECT_EQ(tex.find("\\cjkgridchapterbox"), std::string::npos);

    // John 14:6 (Chinese Union Version).
    const std::string text = "耶稣说：「我就是道路、真理、生命。」";
    const std::string out = runChanges(m.localChanges, "JHN", book(text));
    EXPECT_NE(out.find("\\cjksq。」"), std::string::npos) << out;
    const Printed p =
        print(out, "WenQuanYi Micro Hei", false, findScriptSnippetClass("hans")->tex(settings({"c_scrcjkhalfpunc"})));
    ASSERT_EQ(p.status, 0) << p.log;
    EXPECT_EQ(missing(p.log), "");
    EXPECT_NE(p.text.find("我就是道路"), std::string::npos) << p.text;
    EXPECT_EQ(p.text.find("cjksq"), std::string::npos) << p.text;
}

TEST(ScriptRules, OtherScriptsHaveTheGenericAnswers)
{
    // (the shared base of the Indic scripts is no script's class)
    for (const char* code : {"latn", "indic", "Indic"})
        EXPECT_EQ(findScriptSnippetClass(code), nullptr) << code;
    registerScriptSnippets();
    EXPECT_FALSE(hasScriptSnippet("Indic"));
    EXPECT_EQ(scriptSnippetFor("Latn").name(), "");
    EXPECT_TRUE(scriptSnippetFor("Latn").regexes(settings({})).empty());
    EXPECT_EQ(scriptSnippetFor("Mymr").name(), "mymr");
    EXPECT_TRUE(hasScriptSnippet("HANT"));
    SampleJob job;
    TexModel m(job.view, job.setup);
    m["document/script"] = Value(":script=latn");
    m.makelocalChanges(nullptr, "JON");
    EXPECT_EQ(m.localChanges.front().location.find("scriptsnippets"), std::string::npos);
}

} // namespace
