// The report's checks of the configuration: styles and fonts, the writing
// system, page measures, the books' parse problems, the configuration's own
// files and the features in use. Every text that comes from the user (the
// project's names, copyright and licence, markers, fonts, file contents) is
// escaped where it joins a fragment of markup.
#include "core/view.h"
#include "inkstave/regex.h"
#include "inkstave/usx.h"
#include "layout/report/report.h"
#include "services/book/books.h"
#include "services/book/usfm.h"
#include "services/files/fileio.h"
#include "services/fonts/fontref.h"
#include "services/logging.h"
#include "services/styles/styleditor.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace fs = std::filesystem;

namespace qs {

namespace {

// Severities on the logging scale, so the checks' entries and the logged messages share the same
// labels, colours and sorting.
constexpr int kDebug = 10, kInfo = 20, kWarning = 30, kError = 40;

std::string fixed(double x, int dp)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", dp, x);
    return buf;
}

// Puts the separator between items only; an empty list gives an empty string. Nothing is escaped
// here, so callers that build markup escape the items or the result.
std::string join(const std::vector<std::string>& v, const std::string& sep)
{
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i)
        out += (i ? sep : "") + v[i];
    return out;
}

// Decides whether a setting counts as on, for switches and for free text alike. Text is on when
// strToBool() takes it as true, or when it is not empty and iniBool() does not know it as a truth
// value. A project name is therefore on as soon as it is filled in, which lets get_general_info()
// use one test for all its rows. Absent settings and empty text are off.
bool isOn(const ViewModel& view, const char* wid)
{
    const Value v = view.get(wid);
    if (v.absent())
        return false;
    if (v.isText())
        return !v.asText().empty() && strToBool(v) ? true : (!v.asText().empty() && !iniBool(v.asText()).has_value());
    return v.isSet();
}

// A failure becomes a warning in the log and an empty list, so the calling check goes on with what
// does not depend on books.
std::vector<std::string> chosenBooks(ViewModel& view)
{
    try {
        if (auto b = view.getBooks(std::nullopt))
            return *b;
    } catch (const std::exception& e) {
        QS_LOG(logging::getLogger("quireset.report"), logging::WARNING)
            << "The report lists no books: they could not be chosen: " << e.what();
    }
    return {};
}

// A font setting that cannot be parsed is shown as it was written, so it still appears in the
// report; only an empty setting gives an empty name.
std::string familyOf(const std::string& config)
{
    if (config.empty())
        return {};
    try {
        return FontRef::fromConfig(config).name;
    } catch (const std::exception&) {
        return config;
    }
}

// Markers sorted by their "|"-separated parts taken from the last.
bool markerLess(const std::string& a, const std::string& b)
{
    auto parts = [](const std::string& s) {
        std::vector<std::string> p;
        std::size_t i = 0;
        while (true) {
            const auto q = s.find('|', i);
            p.push_back(s.substr(i, q == std::string::npos ? std::string::npos : q - i));
            if (q == std::string::npos)
                break;
            i = q + 1;
        }
        // Turning the parts round makes the last one the main key: "x|q" becomes {q, x} and "y|p"
        // becomes {p, y}, so "y|p" sorts first although x comes before y.
        std::reverse(p.begin(), p.end());
        return p;
    };
    return parts(a) < parts(b);
}

} // namespace

// Gathers the markers found in the chosen books, then goes once through all styles to note changed
// keys and the fonts they name. The lists are written afterwards, because bold type and grouping
// depend on which markers are in use. Without a style editor nothing is listed.
void Report::get_styles(ViewModel& view)
{
    if (!view.styleEditor)
        return;
    const StyleEditor& se = *view.styleEditor;
    std::set<std::string> used;
    // When there is no book collection, or reading it fails, this set stays empty: the style and
    // font lists are still written, but no marker is shown as used.
    if (UsfmCollection* u = view.get_usfms())
        try {
            used = u->get_markers(chosenBooks(view));
        } catch (const std::exception& e) {
            QS_LOG(logging::getLogger("quireset.report"), logging::WARNING)
                << "The report lists no markers in use: the books could not be read: " << e.what();
        }
    std::map<std::string, std::vector<std::string>> modified; // marker -> changed keys
    std::map<std::string, std::set<std::string>> fonts;       // font -> markers
    for (const auto& m : se.allStyles()) {
        auto changed = se.haschanged(m, true);
        if (!changed.empty()) {
            std::sort(changed.begin(), changed.end());
            modified[m] = changed;
        }
        // Only styles that give a font name of their own are recorded here; the body fonts are
        // added further down.
        if (auto f = se.getval(m, "fontname", StyleValue(std::string()), false, true)) {
            const std::string name = styleValueText(*f);
            if (!name.empty())
                fonts[name].insert(m);
        }
    }
    if (!modified.empty()) {
        std::vector<std::string> usedM, otherM;
        for (const auto& [m, keys] : modified)
            (used.count(m) ? usedM : otherM).push_back(m);
        std::sort(usedM.begin(), usedM.end(), markerLess);
        std::sort(otherM.begin(), otherM.end(), markerLess);
        std::string rows;
        // Markers in use come first and in bold, then the rest, each group in markerLess order.
        // Comparing the group's address tells which of the two is being written.
        for (const auto* group : {&usedM, &otherM})
            for (const auto& m : *group) {
                const std::string mk = reportEscape(m);
                rows += "<tr><td></td><td style=\"width:15%\">" + (group == &usedM ? "<b>" + mk + "</b>" : mk) +
                        "</td><td>" + reportEscape(join(modified[m], " ")) + "</td></tr>";
            }
        add("3. USFM/Markers", "Modified markers: <table style=\"width:100%\">" + rows + "</table>");
    }
    std::set<std::string> mainFonts;
    for (const char* wid : {"bl_fontR", "bl_fontB", "bl_fontI", "bl_fontBI"}) {
        const std::string fam = familyOf(view.getText(wid));
        if (!fam.empty()) {
            mainFonts.insert(fam);
            // Indexing alone creates an empty marker set, so a body font is listed even when no
            // style names it. Settings that share a family fall together into one entry.
            fonts[fam];
        }
    }
    // A marker is bold when the books use it; the font is bold when it is a body font or at least
    // one of its markers is in use.
    for (const auto& [font, markers] : fonts) {
        bool anyUsed = false;
        std::vector<std::string> ms;
        for (const auto& m : markers) {
            const bool u = used.count(m) != 0;
            anyUsed |= u;
            ms.push_back(u ? "<b>" + reportEscape(m) + "</b>" : reportEscape(m));
        }
        const std::string fname = reportEscape(font);
        add("4. Fonts/Usage",
            (mainFonts.count(font) || anyUsed ? "<b>" + fname + "</b>" : fname) + ": " + join(ms, " "));
    }
    // The fallback font is listed even while it is switched off, with its state beside it, so a
    // font that is chosen but not applied can be noticed.
    const std::string fallback = familyOf(view.getText("bl_fontExtraR"));
    if (!fallback.empty()) {
        if (isOn(view, "c_useFallbackFont"))
            add("4. Fonts/Usage", "<b>" + reportEscape(fallback) + "</b>: Active Fallback Font");
        else
            add("4. Fonts/Usage", reportEscape(fallback) + ": <b>Inactive</b> Fallback Font");
    }
    // Entered as "text", so the markers go in unescaped and entryCell() escapes them; escaping
    // them here as well would show the entities on the page.
    if (!used.empty())
        add("3. USFM/Markers", "Markers used: " + join({used.begin(), used.end()}, " "), kDebug, 0, "text");
}

// Compares three settings that should agree, namely script, text direction and binding side, and
// raises the severity of those that do not fit the others.
void Report::get_writingSystems(ViewModel& view)
{
    std::string script = view.getText("fcb_script");
    if (script.empty())
        script = "Zyyy";
    const std::string shown = script == "Zyyy" ? "Default/Unknown" : script;
    // The length test picks out the placeholder: a script code of four letters stays at DEBUG,
    // while "Default/Unknown" is longer and becomes a warning. Order 100 keeps this line above the
    // section's other entries, even above warnings.
    add("5. Writing System", "Script Code: " + reportEscape(shown), shown.size() > 4 ? kWarning : kDebug, 100);
    std::string dir = view.getText("fcb_textDirection");
    // Upper case lets "true" and "rtl" match the comparisons below. The unsigned char parameter
    // matters because toupper is undefined for negative char values.
    std::transform(dir.begin(), dir.end(), dir.begin(), [](unsigned char c) { return std::toupper(c); });
    // A configuration holds the direction as a truth value (right to left
    // or not) or as its name.
    if (dir.empty() || dir == "FALSE")
        dir = "LTR";
    else if (dir == "TRUE")
        dir = "RTL";
    const bool rtlScript = bookTables().rtlScripts.count(script) != 0;
    // Direction and script must agree on right to left, and top to bottom is expected only for
    // "Mong". For example, RTL with a script that is not in the table's right-to-left set gives a
    // warning. A direction other than these three names is shown without one.
    const bool dirWarn =
        (dir == "RTL" && !rtlScript) || (dir == "LTR" && rtlScript) || (dir == "TTB" && script != "Mong");
    const std::string unexpected = " - <b>unexpected!</b>";
    add("5. Writing System", "Text Direction: " + reportEscape(dir) + (dirWarn ? unexpected : ""),
        dirWarn ? kWarning : kDebug);
    const bool rtlBinding = isOn(view, "c_RTLbookBinding");
    // With right-to-left binding on, either the direction or the script is enough to justify it;
    // with it off, either one is enough to question it. An ordinary left-to-right book meets
    // neither case and gets no binding line at all.
    const bool bindWarn = (rtlBinding && dir != "RTL" && !rtlScript) || (!rtlBinding && (dir == "RTL" || rtlScript));
    if (rtlBinding || bindWarn)
        add("5. Writing System",
            std::string("RTL Book Binding: ") + (rtlBinding ? "true" : "false") + (bindWarn ? unexpected : ""),
            bindWarn ? kWarning : kDebug);
}

void Report::get_layout(ViewModel& view)
{
    if (view.ufPages && !view.ufPages->empty()) {
        std::vector<std::string> ps;
        for (int p : *view.ufPages)
            ps.push_back(std::to_string(p));
        add("2. Layout", "Underfilled pages <b>(" + std::to_string(ps.size()) + ")</b>: " + join(ps, " "), kWarning);
    }
    const auto [height, spacing] = view.calcBodyHeight();
    // Without a positive line spacing there is no line count to work out, and the division below
    // would have no meaning.
    if (spacing > 0) {
        const double lines = height / spacing;
        const double rounded = std::floor(lines + 0.5);
        // A page body should hold a whole number of lines, with 0.05 of a line allowed for
        // rounding. A height of 500 at spacing 14 gives 35.71, which is 0.29 away from 36 and is
        // reported as 35.7 with a warning; 504 gives exactly 36 and is listed as optimized.
        if (std::fabs(lines - rounded) > 0.05)
            add("2. Layout", "Lines on page (suboptimal): " + fixed(lines, 1), kWarning);
        else
            add("2. Layout", "Lines on page (optimized): " + fixed(rounded, 0), kInfo);
    }
    const auto [fs, ls] = getSizeSpacing(view);
    const bool variable = isOn(view, "c_noGrid");
    add("2. Layout",
        "Font Size/Line Spacing: " + fixed(fs, 2) + "pt/" + fixed(ls, 2) + "pt (" +
            (variable ? "<b>variable</b>" : "on grid") + ")",
        variable ? kWarning : kDebug);
    // Skips the ratio when the font size is zero or negative. With the defaults 11 and 14 the
    // ratio is 1.27, inside the accepted range of 1.0 to 1.5, so it stays at DEBUG.
    if (fs > 0) {
        const double ratio = ls / fs;
        add("2. Layout", "Linespacing Ratio: " + fixed(ratio, 2), ratio < 1.0 || ratio > 1.5 ? kWarning : kDebug);
    }
}

// Sorts the chosen books into those that could not be loaded, those with parse problems and those
// that passed, then adds the glossary settings and the markers that the job's log names for the
// table of contents.
void Report::get_usfms(ViewModel& view)
{
    UsfmCollection* usfms = view.get_usfms();
    std::vector<std::string> passed;
    const auto books = chosenBooks(view);
    for (const auto& bk : books) {
        // The result and the failure text belong to one book, and the exception is caught inside
        // the loop, so one unreadable book does not keep the others from being checked.
        Usfm* u = nullptr;
        std::string failure;
        if (usfms)
            try {
                u = usfms->get(bk);
            } catch (const std::exception& e) {
                failure = e.what();
            }
        if (!u) {
            add("3. USFM/Checks", "No USFM for " + bk + (failure.empty() ? "" : ": " + failure), kWarning, 0, "text");
            continue;
        }
        bool problems = false;
        if (u->xml && u->xml->errors)
            for (const auto& p : *u->xml->errors) {
                // Problems with a negative line are passed over and do not count against the book,
                // which can still be listed as passed.
                if (p.pos.l < 0)
                    continue;
                problems = true;
                add("3. USFM/Checks/" + bk,
                    (p.place().empty() ? std::string() : p.place() + " ") + p.message + " at line " +
                        std::to_string(p.pos.l + 1) + ", char " + std::to_string(p.pos.c + 1),
                    kError, 0, "text");
            }
        if (!problems)
            passed.push_back(bk);
    }
    if (!passed.empty())
        add("3. USFM/Checks", "Books passed: " + join(passed, " "), kInfo, 0, "text");
    if (std::find(books.begin(), books.end(), "GLO") != books.end())
        add("7. Peripheral Components",
            std::string("Glossary: ") + (isOn(view, "c_filterGlossary") ? "Filtered" : "Unfiltered") +
                (isOn(view, "c_glossaryFootnotes") ? " As Footnotes" : ""),
            kDebug, 0, "text");
    const fs::path log = jobFile(view, ".log");
    std::error_code ec;
    // jobFile() returns an empty path when no job name is known. With the error code, a log that
    // is missing or cannot be reached skips this part instead of throwing.
    if (!log.empty() && fs::is_regular_file(log, ec)) {
        // Takes the last field of the log's TOC lines: "TOC[main] col 2 s1" gives "s1". The
        // trailing class accepts a carriage return, so logs with Windows line ends match too. The
        // pattern is static and is compiled only on first use.
        static const inkstave::Regex re(R"(^TOC\[(.*?)\]\s+col\s+(\d+)\s+(\S+)[ \t\r]*$)", inkstave::Regex::Multiline);
        std::vector<std::string> marks;
        const std::string text = readFileBytes(log);
        for (const auto& m : re.findAll(text))
            marks.emplace_back(m.group(3));
        if (!marks.empty())
            add("3. USFM/Markers", "Markers for Table of Contents: " + join(marks, ", "), kDebug, 0, "text");
    }
}

// Copies the configuration's own change and macro files into the report, but only those that are
// switched on and present; a file that is switched on but missing is passed over silently.
void Report::get_files(ViewModel& view)
{
    const ProjectInfo* prj = view.project();
    if (!prj)
        return;
    const fs::path dir = view.configPath();
    if (dir.empty())
        return;
    for (const auto& [name, wid] :
         {std::pair{"changes.txt", "c_useProofsheetChanges"}, std::pair{"quireset-mods.tex", "c_useModsTex"}}) {
        if (!isOn(view, wid))
            continue;
        std::error_code ec;
        const fs::path f = dir / name;
        if (!fs::is_regular_file(f, ec))
            continue;
        // "pretext" keeps the file's line breaks and spacing and leaves the escaping to
        // entryCell(). Severity 0 keeps the entry white, so it does not colour the summary block.
        add(std::string("9. Files/") + name, readFileBytes(f), 0, 0, "pretext");
    }
}

// Works from a table: each row names a title, a section and the setting that must be on for the
// row to appear. A new feature needs only a new row, plus a function when it has a value to show
// or a severity other than DEBUG.
void Report::get_general_info(ViewModel& view)
{
    struct Row {
        const char* title;
        const char* section;
        const char* setting;
        int order;
        // The entry's markup after the title (user texts escaped) and its
        // severity; null: no extra, DEBUG.
        std::function<std::pair<std::string, int>(ViewModel&)> extra;
    };
    auto valueOf = [](const char* wid) {
        // The setting's name is captured by value because the returned function outlives this
        // call; the pointer stays good since the rows pass string literals.
        return [wid](ViewModel& v) { return std::pair{reportEscape(v.getText(wid)), kDebug}; };
    };
    auto label = [](const char* wid) {
        return [wid](ViewModel& v) {
            std::string t = v.getText(wid);
            // Strips dots from both ends but keeps those inside: "..a.pdf.." becomes "a.pdf". A
            // label made only of dots becomes empty, and the row then shows its title alone.
            const auto a = t.find_first_not_of('.');
            const auto b = t.find_last_not_of('.');
            t = a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
            return std::pair{reportEscape(t), kDebug};
        };
    };
    const std::vector<Row> rows = {
        {"Project Name", "1. Project/Overview", "l_projectFullName", 1100, valueOf("l_projectFullName")},
        {"Copyright", "1. Project/Overview", "txbf_copyright", 1080, valueOf("txbf_copyright")},
        {"License", "1. Project/Overview", "ecb_licenseText", 1060, valueOf("ecb_licenseText")},
        {"Diglot Configuration", "2. Layout/Diglot", "c_diglot", 0, nullptr},
        {"Two Column Layout", "2. Layout", "c_doublecolumn", 0, nullptr},
        {"Mirrored Headers", "2. Layout", "c_mirrorpages", 0, nullptr},
        {"Decorative Border", "6. Features", "c_inclPageBorder", 0,
         [](ViewModel& v) {
             // A border needs the ornaments switched on as well. With the border alone, the row
             // turns into a warning that says so.
             if (isOn(v, "c_useOrnaments")) {
                 std::string b = v.getText("r_border");
                 std::transform(b.begin(), b.end(), b.begin(), [](unsigned char c) { return std::toupper(c); });
                 return std::pair{reportEscape(b), kDebug};
             }
             return std::pair{std::string("ON, but Ornamental Decorations are <b>Off</b>"), kWarning};
         }},
        {"Ornamental Features", "6. Features", "c_useOrnaments", 0, nullptr},
        {"Thumb Tabs", "6. Features", "c_thumbtabs", 0, nullptr},
        {"Interlinear", "6. Features", "c_interlinear", 0,
         [](ViewModel& v) {
             const std::string code = v.getText("t_interlinearLang");
             // A two-letter code such as "en" passes at DEBUG; another length, or no code at all,
             // makes the row a warning.
             return std::pair{"Language Code: " + (code.empty() ? std::string("<b>Missing!</b>") : reportEscape(code)),
                              code.size() == 2 ? kDebug : kWarning};
         }},
        {"Study Bible/Extended Notes", "2. Layout/Notes and Refs", "c_extendedFnotes", 0, nullptr},
        {"Footnotes", "2. Layout/Notes and Refs", "c_includeFootnotes", 0, nullptr},
        {"Cross-References", "2. Layout/Notes and Refs", "c_includeXrefs", 0, nullptr},
        {"Cross-Refs (other)", "2. Layout/Notes and Refs", "c_useXrefList", 0,
         [](ViewModel& v) {
             const std::string src = v.getText("fcb_xRefExtListSource");
             return std::pair{"External List: " + (src.empty() ? std::string("<b>Unknown!</b>") : reportEscape(src)),
                              kDebug};
         }},
        {"Pictures Enabled", "2. Layout/Illustrations", "c_includeillustrations", 0, nullptr},
        {"Missing Images", "2. Layout/Illustrations", "l_missingPictureString", 0,
         [](ViewModel& v) {
             const std::string t = v.getText("l_missingPictureString");
             // Drops the first 18 bytes of the text and shows what follows. A text of 18 bytes or
             // fewer leaves nothing to add, so the warning carries only its title.
             return std::pair{reportEscape(t.size() > 18 ? t.substr(18) : std::string()), kWarning};
         }},
        {"Only Placeholders", "2. Layout/Illustrations", "c_figplaceholders", 0,
         [](ViewModel&) {
             // An empty text adds nothing to the title; the function is there only to raise the
             // severity to a warning.
             return std::pair{std::string(), kWarning};
         }},
        {"PDF Version PDF/X-1a", "8. Output Format", "c_printArchive", 100, nullptr},
        {"Crop Marks", "8. Output Format", "c_cropmarks", 200, nullptr},
        {"Watermark", "8. Output Format", "c_applyWatermark", 50, label("lb_applyWatermark")},
        {"Pagination", "8. Output Format", "fcb_pagesPerSpread", 30,
         [](ViewModel& v) {
             return std::pair{reportEscape(v.getText("fcb_pagesPerSpread")) + "-up", kDebug};
         }},
        {"Front Matter PDF(s)", "7. Peripheral Components", "c_inclFrontMatter", 0, label("lb_inclFrontMatter")},
        {"Table of Contents", "7. Peripheral Components", "c_autoToC", 0, nullptr},
        {"Front Matter", "7. Peripheral Components", "c_frontmatter", 0,
         [](ViewModel& v) {
             // This row and the colophon's look at each other's setting: with both on, both become
             // warnings, while either one alone stays at DEBUG.
             return std::pair{std::string(), isOn(v, "c_colophon") ? kWarning : kDebug};
         }},
        {"Colophon", "7. Peripheral Components", "c_colophon", 0,
         [](ViewModel& v) {
             return std::pair{std::string(), isOn(v, "c_frontmatter") ? kWarning : kDebug};
         }},
        {"Back Matter PDF(s)", "7. Peripheral Components", "c_inclBackMatter", 0, label("lb_inclBackMatter")},
    };
    for (const auto& r : rows) {
        // Settings that are off leave no entry, so a missing title in the report means that the
        // feature is not in use.
        if (!isOn(view, r.setting))
            continue;
        std::string msg = reportEscape(r.title);
        int sev = kDebug;
        if (r.extra) {
            // Called only for rows that are on, so these functions need not test their own setting
            // again.
            auto [extra, s] = r.extra(view);
            sev = s;
            if (!extra.empty())
                msg += ": " + extra;
        }
        // Every user text in msg is escaped above: the entry is markup the
        // program made, whatever the text held.
        add(r.section, msg, sev, r.order, "html");
    }
}

} // namespace qs
