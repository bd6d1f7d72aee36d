// The layout report: its page is well-formed XHTML whatever the entries
// hold (user texts are escaped, broken markup is shown as text), the
// sections and summary bar, the checks of a view, the log analysis, the
// logging handler, and the page-spread drawing.
#include "../core/tempdir.h"
#include "core/view.h"
#include "layout/report/report.h"
#include "services/files/fileio.h"
#include "services/logging.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <regex>

namespace fs = std::filesystem;
using namespace qs;

namespace {

// Parses a whole document with expat; the error text, or "" when it is
// well-formed.
std::string xmlError(const std::string& doc)
{
    // The explicit encoding overrides any that the document itself declares, so the bytes are
    // judged as UTF-8.
    XML_Parser p = XML_ParserCreate("UTF-8");
    std::string err;
    // The final argument 1 marks the buffer as the whole input. With it, an element still open at
    // the end counts as an error instead of a wait for more data.
    if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK)
        err = std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
              std::to_string(XML_GetCurrentLineNumber(p));
    // The message and line number have to be read before this, since both come from the parser.
    XML_ParserFree(p);
    return err;
}

// The names of every element of a document.
std::vector<std::string> elementNames(const std::string& doc)
{
    std::vector<std::string> names;
    // The parse result is not looked at here: for a malformed document the list holds just the
    // names met before the error. Callers check xmlError on the same text first.
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetUserData(p, &names);
    // Expat takes a plain C function pointer, so the lambda cannot capture the vector and gets it
    // back through the user data set above.
    XML_SetStartElementHandler(p, [](void* ud, const XML_Char* name, const XML_Char**) {
        static_cast<std::vector<std::string>*>(ud)->push_back(name);
    });
    XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1);
    XML_ParserFree(p);
    return names;
}

// These two values end up in the page title, as "BSB/Default".
const std::map<std::string, std::string> kModel{{"project/id", "BSB"}, {"config/name", "Default"}};

// Returns a copy of the section's entries, and an empty vector for a section that was never
// filled. Check the size before indexing the result.
std::vector<ReportEntry> entries(const Report& r, const std::string& section)
{
    const auto s = r.snapshot();
    auto it = s.find(section);
    return it == s.end() ? std::vector<ReportEntry>{} : it->second;
}

// Matches the beginning of a message, so a test can leave out a varying tail. A negative severity
// accepts any level; otherwise the same entry must match both text and severity.
bool hasEntry(const Report& r, const std::string& section, const std::string& start, int severity = -1)
{
    // rfind with position 0 can match only at the start of the string, which makes it a prefix
    // test.
    for (const auto& e : entries(r, section))
        if (e.msg.rfind(start, 0) == 0 && (severity < 0 || e.severity == severity))
            return true;
    return false;
}

} // namespace

TEST(Report, UserTextWithMarkupIsEscapedNotInjected)
{
    // The copyright and licence are the project's own texts: markup in them
    // must reach the page as text, never as elements.
    ViewModel v(nullptr, nullptr, "/macros");
    // The closing tags would end the table cell, row and table early if they were copied as they
    // stand, so this value tests the page structure as well as the script element.
    v.set("txbf_copyright", Value("(c) 2026 </td></tr></table><script>alert('x')</script><b>bold"));
    v.set("ecb_licenseText", Value("CC BY-SA <a href=\"http://x\">licence</a> & more"));
    v.set("l_projectFullName", Value("Berean <Standard> Bible"));
    Report r;
    r.get_general_info(v);
    const std::string page = r.html(kModel);
    EXPECT_EQ(xmlError(page), "");
    // Elements are counted from the parser and not by searching the page, because the escaped text
    // still contains the words "script" and "a".
    const auto names = elementNames(page);
    EXPECT_EQ(std::count(names.begin(), names.end(), "script"), 0);
    // Nine links in each of the two bars make 18. A licence link that got through as markup would
    // raise the count to 19.
    EXPECT_EQ(std::count(names.begin(), names.end(), "a"), 9 * 2) << "only the summary bars' links";
    EXPECT_NE(page.find("&lt;script&gt;alert("), std::string::npos);
    EXPECT_NE(page.find("Copyright: (c) 2026 &lt;/td&gt;"), std::string::npos);
    EXPECT_NE(page.find("Berean &lt;Standard&gt; Bible"), std::string::npos);
    EXPECT_NE(page.find("licence&lt;/a&gt; &amp; more"), std::string::npos);
}

// Covers the treatments of a message: good markup is kept, broken markup falls back to text,
// "text" is escaped with line breaks, and "pretext" goes into a pre element.
TEST(Report, PageIsWellFormedWhateverTheEntriesHold)
{
    Report r;
    r.add("2. Layout", "<b>fine</b> markup");
    r.add("2. Layout", "<b>unclosed markup", 30);
    r.add("2. Layout", "a < b && c > d\nsecond line", 40, 0, "text");
    // Byte 0x01 is not allowed in XML 1.0 and 0xFF is never valid in UTF-8, so escaping the markup
    // characters alone would not make this entry parseable.
    r.add("9. Files/changes.txt", "\"x\" > \"y\" </pre><!-- \x01 bad \xff byte", 0, 0, "pretext");
    r.add("2. Layout/Diglot", "Diglot Configuration");
    r.add("Log File Analysis/A. Summary", "<b>TeX Engine:</b> XeTeX", 20, 200);
    const std::string page = r.html(kModel);
    // An assertion that stops the test, with the page printed, as the searches below mean little
    // on a page that does not parse.
    ASSERT_EQ(xmlError(page), "") << page;
    EXPECT_NE(page.find("<td><b>fine</b> markup</td>"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;unclosed markup"), std::string::npos);
    EXPECT_NE(page.find("a &lt; b &amp;&amp; c &gt; d<br/>second line"), std::string::npos);
    // The control character is dropped, which leaves the two spaces around it side by side, and
    // the bad byte becomes U+FFFD, written EF BF BD in UTF-8.
    EXPECT_NE(page.find("<pre>&quot;x&quot; &gt; &quot;y&quot; &lt;/pre&gt;&lt;!--  bad \xEF\xBF\xBD byte</pre>"),
              std::string::npos);
    // One h1 for "2. Layout" with its id, then an h2 for the sub-section.
    EXPECT_NE(page.find("<h1 id=\"section-2\">2. Layout</h1>"), std::string::npos);
    // This must hold for the next check to mean anything: if the h2 were absent, the search for a
    // second h1 would start at npos and find nothing.
    EXPECT_NE(page.find("<h2>Diglot</h2>"), std::string::npos);
    EXPECT_EQ(page.find("<h1 id=\"section-2\">2. Layout</h1>", page.find("<h2>Diglot</h2>")), std::string::npos);
    // A section with a leading number gets its id from that number, as in "section-2"; one without
    // gets its name with hyphens for the spaces.
    EXPECT_NE(page.find("<h1 id=\"section-Log-File-Analysis\">Log File Analysis</h1>"), std::string::npos);
    // The summary bar: block 2 coloured by the highest severity (ERROR),
    // block 9 by NOTSET, block 1 empty; written at the top and the bottom.
    EXPECT_NE(page.find("title=\"Go to Section 2: ERROR\""), std::string::npos);
    // Section 9 holds an entry of severity 0 while section 1 holds none, and both blocks read
    // NOTSET.
    EXPECT_NE(page.find("title=\"Go to Section 9: NOTSET\""), std::string::npos);
    EXPECT_NE(page.find("title=\"Go to Section 1: NOTSET\""), std::string::npos);
    const std::string block2 = "background-color: orangered; color: black; font-weight: bold;";
    // The first and last match differ only if the style occurs at least twice, once for each bar.
    // If it were missing, both searches would give npos and the check would fail.
    EXPECT_NE(page.find(block2), page.rfind(block2));
    EXPECT_NE(page.find("<title>Quireset report on BSB/Default</title>"), std::string::npos);
    // The style sheet travels with the page: no link to this machine's files.
    EXPECT_EQ(page.find("file://"), std::string::npos);
    const auto style = page.find("<style type=\"text/css\">");
    ASSERT_NE(style, std::string::npos);
    EXPECT_LT(style, page.find("</head>"));
    // Searching from the style tag onwards shows that the rules themselves follow it, not just an
    // empty element.
    EXPECT_NE(page.find("font-family:", style), std::string::npos);
}

// Order and severity sort from high to low, text from low to high. The entries are added in the
// reverse of the expected sequence, so insertion order cannot pass by luck.
TEST(Report, EntriesSortByOrderThenSeverityThenText)
{
    Report r;
    r.add("5. Writing System", "b low", 10, 0);
    r.add("5. Writing System", "a low", 10, 0);
    r.add("5. Writing System", "warn", 30, 0);
    // Severity 10 with order 100 comes before "warn" with severity 30 and order 0, which proves
    // that order is compared first.
    r.add("5. Writing System", "first", 10, 100);
    const std::string page = r.html(kModel);
    const auto at = [&](const std::string& s) { return page.find("<td>" + s + "</td>"); };
    EXPECT_LT(at("first"), at("warn"));
    EXPECT_LT(at("warn"), at("a low"));
    EXPECT_LT(at("a low"), at("b low"));
}

TEST(Report, HandlerFilesMessagesWhileTheReportLives)
{
    logging::reset();
    logging::getLogger().setLevel(logging::INFO);
    auto& lg = logging::getLogger("quireset.reporttest");
    // Held by pointer so that it can be destroyed in the middle of the test while r2 goes on
    // receiving messages.
    auto r1 = std::make_unique<Report>();
    Report r2;
    QS_LOG(lg, logging::WARNING) << "two reports live";
    EXPECT_EQ(entries(*r1, "1. Runtime").size(), 1u);
    // Stops the test when the section is empty, since the next two lines index element 0.
    ASSERT_EQ(entries(r2, "1. Runtime").size(), 1u);
    EXPECT_EQ(entries(r2, "1. Runtime")[0].severity, logging::WARNING);
    EXPECT_EQ(entries(r2, "1. Runtime")[0].txttype, "text");
    // Logging after this must neither reach the destroyed report nor cut off the one that remains.
    r1.reset();
    QS_LOG(lg, logging::INFO) << "one report left";
    QS_LOG(lg, logging::DEBUG) << "below the handler's level";
    // The warning and the info message make two; the debug message is not filed.
    EXPECT_EQ(entries(r2, "1. Runtime").size(), 2u);
    // run_view keeps the runtime section; clear empties it.
    ViewModel v(nullptr, nullptr, "/macros");
    r2.run_view(v);
    EXPECT_EQ(entries(r2, "1. Runtime").size(), 2u);
    r2.clear();
    EXPECT_TRUE(entries(r2, "1. Runtime").empty());
    // Loggers are reached through free functions and outlive the reports, so the test resets
    // logging at its end as it does at its start.
    logging::reset();
}

// One view is reused and its values pile up from case to case, while the report is cleared between
// the script cases so that an old entry cannot satisfy a later check.
TEST(Report, ChecksOfTheView)
{
    ViewModel v(nullptr, nullptr, "/macros");
    Report r;
    v.set("fcb_script", Value("Arab"));
    v.set("fcb_textDirection", Value("ltr"));
    r.get_writingSystems(v);
    // A right-to-left script set left to right draws two warnings: one for the direction and one
    // for the binding.
    EXPECT_TRUE(hasEntry(r, "5. Writing System", "Text Direction: LTR - <b>unexpected!</b>", 30));
    EXPECT_TRUE(hasEntry(r, "5. Writing System", "RTL Book Binding: false - <b>unexpected!</b>", 30));
    r.clear();
    v.set("fcb_script", Value("Mong"));
    v.set("fcb_textDirection", Value("ttb"));
    r.get_writingSystems(v);
    // Vertical text is accepted for this script, so the entry has severity 10 and not the warning
    // level 30.
    EXPECT_TRUE(hasEntry(r, "5. Writing System", "Text Direction: TTB", 10));
    r.clear();
    v.set("fcb_script", Value(""));
    r.get_writingSystems(v);
    EXPECT_TRUE(hasEntry(r, "5. Writing System", "Script Code: Default/Unknown", 30));

    v.set("s_fontsize", Value(10.0));
    v.set("s_linespacing", Value(16.0));
    // With the grid off the spacing is reported as variable, and that entry is a warning.
    v.set("c_noGrid", Value(true));
    v.set("c_doublecolumn", Value(false));
    r.get_layout(v);
    EXPECT_TRUE(hasEntry(r, "2. Layout", "Font Size/Line Spacing: 10.00pt/16.00pt (<b>variable</b>)", 30));
    // 16.00 / 10.00 gives 1.60, which is reported at warning level.
    EXPECT_TRUE(hasEntry(r, "2. Layout", "Linespacing Ratio: 1.60", 30));

    v.set("c_inclPageBorder", Value(true));
    v.set("c_interlinear", Value(true));
    v.set("t_interlinearLang", Value("en"));
    v.set("fcb_pagesPerSpread", Value("2"));
    r.get_general_info(v);
    // No ornament setting was put into the view, so the border is on while the decorations count
    // as off.
    EXPECT_TRUE(hasEntry(r, "6. Features", "Decorative Border: ON, but Ornamental Decorations are <b>Off</b>", 30));
    EXPECT_TRUE(hasEntry(r, "6. Features", "Interlinear: Language Code: en", 10));
    EXPECT_TRUE(hasEntry(r, "8. Output Format", "Pagination: 2-up", 10));
    // The double column value was set to false above, and the report has not been cleared since
    // get_layout ran.
    EXPECT_FALSE(hasEntry(r, "2. Layout", "Two Column Layout"));
}

// The sample holds one line or more for each kind of finding. Its line order matters: the input
// file and page numbers come first, and later findings are reported against them.
TEST(Report, LogAnalysis)
{
    const std::string log = "This is XeTeX, Version 3.141592653-2.6-0.999995 (TeX Live 2023/Debian) (preloaded)\n"
                            "qsxfile /tmp/x/32JONBSB-Default.SFM monoglot\n"
                            "[3] [4]\n" // the page a line begins with
                            "! Undefined control sequence <\\foo>.\n"
                            "Overfull \\hbox (2.5pt too wide) in paragraph at lines 10--12\n"
                            "Overfull \\vbox (1.0pt too high) has occurred while \\output is active\n"
                            "Underfill[]: [0] 12.5pt 3.0pt\n"
                            "Underfill[A]: [-1] 60.0pt 3.0pt\n"
                            "MISSING IMAGE: \"pic<1>.jpg\" ->\n"
                            "*** Figures have changed. It may be necessary to re-run the job\n"
                            "Missing character: There is no <\u230A> (U+230A) in font Liberation Serif!\n"
                            "Output written on x.xdv (12 pages, 3456 bytes).\n";
    // The findings are strings already escaped for the page, which is why the expected texts below
    // contain entities.
    const LogAnalysis a = analyzeLogContent(log);
    ASSERT_EQ(a.errors.size(), 1u);
    // The undefined control sequence stands on the fourth line of the sample, counted from 1.
    // Adding a line above it changes this number.
    EXPECT_EQ(a.errors[0], "TeX Error (line 4): ! Undefined control sequence &lt;\\foo&gt;.");
    ASSERT_EQ(a.overfull.size(), 2u);
    // The page is 3, the number the "[3] [4]" line begins with, and not 4. The input is the file
    // name of the qsxfile line without its directory or the trailing word.
    EXPECT_EQ(a.overfull[0],
              "Overfull \\hbox (too wide by 2.5pt) on page 3 (input: 32JONBSB-Default.SFM), in paragraph at lines "
              "10--12.");
    EXPECT_EQ(a.overfull[1], "Overfull \\vbox (too high by 1.0pt) on page 3 (input: 32JONBSB-Default.SFM), during "
                             "output.");
    ASSERT_EQ(a.underfilled.size(), 1u) << "page 0 with 12.5pt is ignored";
    EXPECT_EQ(a.underfilled[0], "Underfilled Page/Column: Page -1, Col: A, Amount1: 60.0pt, Amount2: 3.0pt (input: "
                                "32JONBSB-Default.SFM)");
    ASSERT_EQ(a.missingImages.size(), 1u);
    EXPECT_EQ(a.missingImages[0], "File: 32JONBSB-Default.SFM, Page: 3 - Missing Image: pic&lt;1&gt;.jpg");
    ASSERT_EQ(a.programMessages.size(), 1u);
    ASSERT_EQ(a.missingChars.size(), 1u);
    // The page here is 5, one past the last "[4]", whereas the boxes above are placed on page 3.
    EXPECT_EQ(a.missingChars[0], "Missing Character: U+230A &lt;\u230A&gt; in font Liberation Serif, printed as "
                                 "nothing (1 time in the log), first near page 5");
    EXPECT_EQ(a.totalPages, "12");
    EXPECT_EQ(a.xetexVersion, "XeTeX Version 3.141592653-2.6-0.999995, TeX Live 2023/Debian");

    ViewModel v(nullptr, nullptr, "/macros");
    Report r;
    // The summary line is added only for the report, as analyzeLogContent was already checked on
    // the bare log.
    r.get_log_analysis(v, log + "XeTeX Log Summary: Info: 1   Warn: 2   Error: 0\n");
    EXPECT_TRUE(
        hasEntry(r, "Log File Analysis/A. Summary", "<b>XeTeX Log Summary:</b> Info: 1, Warnings: 2, Errors: 0", 30));
    EXPECT_TRUE(hasEntry(r, "Log File Analysis/E. Overfull Boxes", "2 issue(s) found.", 30));
    // An empty category still gets an entry, at severity 20, so a reader can tell "nothing found"
    // from "not checked".
    EXPECT_TRUE(hasEntry(r, "Log File Analysis/C. Warnings", "None detected.", 20));
    EXPECT_TRUE(hasEntry(r, "Log File Analysis/G. Quireset Specific Messages", "Quireset 1. Quireset Info:", 30));
    EXPECT_TRUE(hasEntry(r, "Log File Analysis/I. Missing Characters", "Missing Character: U+230A", 30));
    EXPECT_EQ(xmlError(r.html(kModel)), "");
    r.clear();
    r.get_log_analysis(v, "");
    // An empty log gives a single notice in the parent section. The clear above keeps the entries
    // of the previous run out of this check.
    EXPECT_TRUE(hasEntry(r, "Log File Analysis", "Log file content not available or empty.", 30));
}

// The same options object is changed step by step, so the outer gutter set in the second case also
// applies to the later ones.
TEST(Report, PageSpreadDrawing)
{
    Report::LayoutOptions lo;
    const std::string a5 = Report::generatePageSpreadVisualization(Report::PageValues{148, 210},
                                                                   Report::MarginValues{15, 15, 15, 5}, lo, 300);
    EXPECT_EQ(xmlError(a5), "");
    // The height of 210 mm is drawn as 300 px, so a millimetre is about 1.4286 px and the 148 mm
    // width becomes 211.43 px.
    EXPECT_NE(a5.find("width: 211.43px; height: 300.00px"), std::string::npos);
    // The gap is one fortieth of the page width: 211.43 / 40 = 5.29.
    EXPECT_NE(a5.find("gap: 5.29px"), std::string::npos);
    EXPECT_NE(a5.find("font-size: 11.00px"), std::string::npos) << "label size";
    // Inner 20 mm (side + gutter) and outer 15 mm; with the gutter outside
    // the other way round.
    EXPECT_NE(a5.find("title=\"Right Margin: 20.0mm\""), std::string::npos);
    // The left page is written first. Its left margin is the outer one, 15 mm; the left margin of
    // the right page is the inner one, 15 + 5 = 20 mm.
    EXPECT_LT(a5.find("title=\"Left Margin: 15.0mm\""), a5.find("title=\"Left Margin: 20.0mm\""));
    lo.outerGutter = true;
    const std::string outer = Report::generatePageSpreadVisualization(Report::PageValues{148, 210},
                                                                      Report::MarginValues{15, 15, 15, 5}, lo, 300);
    EXPECT_LT(outer.find("title=\"Left Margin: 20.0mm\""), outer.find("title=\"Left Margin: 15.0mm\""));
    // The drawing is a single line of markup.
    EXPECT_EQ(outer.find('\n'), std::string::npos);
    // Page numbers by binding.
    EXPECT_LT(a5.find(">4</span>"), a5.find(">5</span>"));
    lo.binding = "RTL";
    lo.columns = 2;
    const std::string rtl = Report::generatePageSpreadVisualization(Report::PageValues{148, 210},
                                                                    Report::MarginValues{15, 15, 15, 5}, lo, 300);
    // In a right-to-left book the lower number is on the right, so 7 is written before 6, while
    // the left-to-right spread above has 4 before 5.
    EXPECT_LT(rtl.find(">7</span>"), rtl.find(">6</span>"));
    EXPECT_NE(rtl.find("Double<br/>Column"), std::string::npos);
    EXPECT_NE(rtl.find("column-rule"), std::string::npos);
    // Margins wider than the page: a text block of size 0.
    const std::string wide = Report::generatePageSpreadVisualization(Report::PageValues{100, 100},
                                                                     Report::MarginValues{60, 60, 60, 0}, lo, 300);
    // 100 - 60 - 60 would be -20 mm; the width is held at 0 instead of reaching the style as a
    // negative number.
    EXPECT_NE(wide.find("width: 0.00px; text-align: center;"), std::string::npos);
    // A zero height yields a message in place of a drawing, as no scale can be worked out from it.
    EXPECT_EQ(Report::generatePageSpreadVisualization(Report::PageValues{148, 0}, Report::MarginValues{15, 15, 15, 5},
                                                      lo, 300),
              "<p><em>Page dimensions must be positive.</em></p>");
    // Missing page values have their own message, distinct from the one for sizes that are present
    // but not positive.
    EXPECT_EQ(Report::generatePageSpreadVisualization(std::nullopt, Report::MarginValues{15, 15, 15, 5}, lo),
              "<p><em>Page, margin, or layout option data not available for visualization.</em></p>");
}

// Runs the whole path from view to file and parses the bytes read back, so the writing of the file
// is covered too.
TEST(Report, ViewReportIsWellFormedXhtml)
{
    qs::testing::TempDir tmp;
    ViewModel v(nullptr, nullptr, "/macros");
    // A stray closing tag would break the page if it were not escaped.
    v.set("txbf_copyright", Value("Public domain </p>"));
    Report r;
    r.run_view(v);
    const fs::path out = tmp.path / "r.html";
    r.generate_html(out, kModel);
    const std::string page = readFileBytes(out);
    EXPECT_EQ(xmlError(page), "");
    EXPECT_NE(page.find("Page Spread Preview"), std::string::npos);
    // No page size was set in the view, so 148 x 210 mm is what the report uses by default.
    EXPECT_NE(page.find("<b>Page Size (per page):</b> 148.00mm x 210.00mm"), std::string::npos);
}
