// The report's reading of the job's TeX log: errors, warnings, missing
// images, overfull boxes, underfilled pages, characters the fonts lack, the
// macros' own messages and the engine's version and page count. Every text
// taken from the log is escaped: the log holds the user's text.
#include "core/view.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "layout/report/report.h"
#include "services/files/fileio.h"
#include "services/logging.h"
#include "typeset/texlog.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace qs {

namespace {

using inkstave::Regex;
using inkstave::trim;

// Turns the text of a TeX log into report entries. get_log_file_content loads and cleans the
// bytes; get_log_analysis passes the text to analyzeLogContent, which sorts its lines into the
// lists of a LogAnalysis while remembering the last page and input file seen. Characters the fonts
// lacked take a longer path: findInUsfm looks them up in the job's books, and missingCharLine
// joins those places with page numbers from the paragraph locations. The lists are then added to
// the report section by section, with falling order numbers.
constexpr auto logger = &logging::named<"quireset.report">;

std::string esc(std::string_view s)
{
    return reportEscape(s);
}

// Accepts both kinds of slash, whichever system wrote the path. Without a slash the whole text is
// the name, and a trailing slash gives an empty one.
std::string lastPathPart(std::string_view p)
{
    const auto s = p.find_last_of("/\\");
    return std::string(s == std::string_view::npos ? p : p.substr(s + 1));
}

// findInUsfm passes over these characters before it compares anything, so they add nothing to a
// verse's length and are not found even when asked for. That includes the no-break space and the
// zero-width U+200B and U+FEFF.
bool isBlank(char32_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xA0 || (c >= 0x2000 && c <= 0x200B) ||
           c == 0x202F || c == 0x3000 || c == 0xFEFF;
}

// The cast matters: isalnum is undefined for negative values, which the bytes of a multi-byte
// character can be where char is signed. The plus sign lets a nested marker such as "\+nd" be read
// as one name.
bool isMarkerChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-';
}

// Markers whose line is not set in the text.
bool unsetLine(const std::string& mk)
{
    // findInUsfm skips the rest of the line after one of these. For a marker that is not listed
    // and has no branch of its own, only the name is dropped and the text after it counts.
    static const std::set<std::string> lines{"rem",   "h",     "h1",    "h2",  "h3",  "toc1", "toc2", "toc3",
                                             "toca1", "toca2", "toca3", "ide", "sts", "usfm", "cat",  "restore"};
    return lines.count(mk) != 0;
}

// Serves for opening and closing markers alike. Markers inside a note, such as "ft", are not in
// the list and so leave the note open.
bool isNote(const std::string& mk)
{
    return mk == "f" || mk == "fe" || mk == "x" || mk == "ef" || mk == "ex";
}

// The character a log line names: from its code when the log gives one.
std::string logCharacter(const std::string& character, const std::string& code)
{
    // The first two characters of the code are a prefix and the rest is read as hexadecimal:
    // "U+00E9" gives 0xE9 and so "é". A code that is too short, does not parse or lies beyond
    // 0x10FFFF falls back to the character as logged.
    if (code.size() > 2) {
        unsigned long cp = 0;
        const auto r = std::from_chars(code.data() + 2, code.data() + code.size(), cp, 16);
        if (r.ec == std::errc() && cp <= 0x10FFFF) {
            std::string out;
            inkstave::appendUtf8(out, static_cast<char32_t>(cp));
            return out;
        }
    }
    return character;
}

// The books the job's TeX file set (its "\qsxfile{...}" lines), read from
// beside it; a book that cannot be read is left out.
std::vector<std::string> jobBookTexts(const fs::path& tex)
{
    std::vector<std::string> out;
    std::error_code ec;
    if (tex.empty() || !fs::is_regular_file(tex, ec))
        return out;
    static const Regex file(R"(\\qsxfile\{([^}]+)\})");
    try {
        const std::string text = readFileBytes(tex);
        for (const auto& m : file.findAll(text)) {
            // Only the file name is used, so a directory written in the TeX file has no effect and
            // the book is sought beside that file.
            const fs::path book = tex.parent_path() / fs::path(std::string(m.group(1))).filename();
            if (fs::is_regular_file(book, ec))
                out.push_back(readFileBytes(book));
        }
    } catch (const std::exception& e) {
        // An exception ends the loop, but the books gathered before it are still returned, so the
        // report loses places rather than failing.
        QS_LOG(logger(), logging::DEBUG) << "The report reads no books for the missing characters: " << e.what();
    }
    return out;
}

} // namespace

// Scans the text once and gives, for each wanted character, its total and at most keep places. A
// place's share is how far into its verse it stands, from 0 at the start towards 1, measured in
// printed characters. Wanted characters count as printed only if they are also in printed, since
// the others left nothing on the page.
std::map<std::string, CharPlaces> findInUsfm(std::string_view usfm, const std::vector<std::string>& chars,
                                             std::size_t keep, const std::vector<std::string>& printed)
{
    std::map<std::string, CharPlaces> out;
    // Both sets hold views into the caller's strings, which costs no copies and is valid because
    // the vectors outlive the call.
    const std::set<std::string_view> wanted(chars.begin(), chars.end());
    const std::set<std::string_view> set(printed.begin(), printed.end());
    // Where one text stands: a diglot's book gives its texts by turns, each
    // going on in its own verse.
    struct Text {
        // Chapter and verse "0" stand for text before the first one; missingCharLine tests for
        // exactly this value.
        std::string book, chapter = "0", verse = "0";
        std::size_t counted = 0; // set in the verse so far
        // The verse's places waiting for its length: (place, counted before it).
        std::vector<std::pair<std::size_t, std::size_t>> open;
        // Runs parallel to open: openIn[k] owns the place that open[k] indexes. The pointers stay
        // valid while out grows because a std::map does not move its elements.
        std::vector<CharPlaces*> openIn;
    };
    std::map<std::string, Text> texts;
    std::string side; // the text being read ("" outside a diglot)
    Text* t = &texts[side];
    bool inNote = false;
    // A note is printed away from its verse, so a character inside it takes the position of the
    // note's caller instead of its own.
    std::size_t noteAt = 0;
    // A verse's length is known only at its end, so shares are filled in here: a place with 30
    // characters before it in a verse of 120 gets 0.25, and a verse with nothing counted gives 0.
    // It works on the text t points at and resets the count for the next verse.
    auto closeVerse = [&] {
        for (std::size_t k = 0; k < t->open.size(); ++k) {
            const auto [index, before] = t->open[k];
            t->openIn[k]->first[index].share =
                t->counted ? static_cast<double>(before) / static_cast<double>(t->counted) : 0;
        }
        t->open.clear();
        t->openIn.clear();
        t->counted = 0;
    };
    const std::size_t n = usfm.size();
    std::size_t i = 0;
    // Reads the argument after a marker and leaves i just behind it. Line ends are not skipped, so
    // a marker at the end of its line yields an empty string instead of taking the next line's
    // first word.
    auto word = [&] {
        while (i < n && (usfm[i] == ' ' || usfm[i] == '\t'))
            ++i;
        const std::size_t s = i;
        while (i < n && usfm[i] != '\\' && !std::isspace(static_cast<unsigned char>(usfm[i])))
            ++i;
        return std::string(usfm.substr(s, i - s));
    };
    // Stops on the newline, not behind it; the main loop then passes over it as a blank.
    auto skipLine = [&] {
        while (i < n && usfm[i] != '\n')
            ++i;
    };
    while (i < n) {
        const char c = usfm[i];
        if (c == '\\') {
            std::size_t j = i + 1;
            while (j < n && isMarkerChar(usfm[j]))
                ++j;
            std::string mk(usfm.substr(i + 1, j - i - 1));
            // A star directly after the name makes it a closing marker, as in "\f*", and i moves
            // past the star so that it is not counted as text. A lone backslash gives an empty
            // name and still advances by one.
            const bool end = j < n && usfm[j] == '*';
            i = end ? j + 1 : j;
            // Nested and plain forms are treated alike from here on.
            if (!mk.empty() && mk[0] == '+')
                mk.erase(0, 1);
            if (end) {
                if (isNote(mk) || mk == "fig")
                    inNote = false;
            } else if (mk == "polyglotcolumn") {
                // The next text of a diglot's group goes on where it stood.
                side = word();
                // The verse of the text being left is not closed: its count and open places wait
                // in texts until its column comes round again.
                t = &texts[side];
                inNote = false;
                skipLine();
            } else if (mk == "id") {
                closeVerse();
                t->book = word();
                t->chapter = t->verse = "0";
                skipLine();
            } else if (mk == "c") {
                closeVerse();
                t->chapter = word();
                // Until the next verse marker, what follows is a heading or title of this chapter.
                t->verse = "0";
            } else if (mk == "v") {
                closeVerse();
                t->verse = word();
                // The verse number is printed too, so "16" adds 2. This must follow closeVerse,
                // which sets the count to zero.
                t->counted += t->verse.size();
            } else if (isNote(mk)) {
                inNote = true;
                // The caller takes up one position in the verse, and the note's places get the
                // position just before it.
                noteAt = t->counted++;
                // Read and thrown away so that it is neither counted again nor searched.
                word(); // the caller
            } else if (mk == "fig") {
                inNote = true;
                // A figure has no caller, so unlike a note it adds nothing to the count.
                noteAt = t->counted;
            } else if (unsetLine(mk))
                skipLine();
            continue;
        }
        // Everything up to the next backslash is dropped, as attributes such as a lemma are not
        // printed and must not yield places.
        if (c == '|') { // a word's attributes
            while (i < n && usfm[i] != '\\')
                ++i;
            continue;
        }
        const std::size_t start = i;
        // decodeUtf8 moves i past the character, so start is needed to cut out its bytes. The
        // comparison is therefore by single code points.
        const char32_t cp = inkstave::decodeUtf8(usfm, i);
        if (isBlank(cp))
            continue;
        const std::string_view ch = usfm.substr(start, i - start);
        if (wanted.count(ch)) {
            CharPlaces& p = out[std::string(ch)];
            // The total goes on rising after keep places are stored, which lets missingCharLine
            // say how many more there are.
            ++p.total;
            // A verse is named once (its first place); the others count.
            const bool again = !p.first.empty() && p.first.back().book == t->book &&
                               p.first.back().chapter == t->chapter && p.first.back().verse == t->verse &&
                               p.first.back().note == inNote && p.first.back().side == side;
            // Only the last stored place is compared, and the note flag is part of the comparison:
            // a verse with the character in its text and then in a note gives two places.
            if (!again && p.first.size() < keep) {
                p.first.push_back({t->book, t->chapter, t->verse, 0, inNote, side});
                // The place is remembered by index because a later push_back may move the vector's
                // elements.
                t->open.emplace_back(p.first.size() - 1, inNote ? noteAt : t->counted);
                t->openIn.push_back(&p);
            }
            // A wanted character outside printed is taken as lacking its glyph, so it does not
            // lengthen the verse.
            if (!inNote && set.count(ch))
                ++t->counted;
        } else if (!inNote)
            ++t->counted;
    }
    // Each text may still have a verse open at the end of the book. closeVerse works through t, so
    // t has to be pointed at each in turn.
    for (auto& [s, text] : texts) {
        t = &text;
        closeVerse();
    }
    return out;
}

// Words one missing glyph for the report, going from the most certain place to the least: running
// heads with their pages, then book places, then the page the log was at when there are no places.
// parlocs may be null, in which case places are named without pages.
std::string missingCharLine(const MissingGlyph& g, const CharPlaces& places, const Paragraphs* parlocs)
{
    std::string line = "Missing Character: " + esc(g.code.empty() ? g.character : g.code + " " + g.character) +
                       " in font " + esc(g.font) + ", " + missingGlyphShown(g.font) + " (" + std::to_string(g.count) +
                       (g.count == 1 ? " time" : " times") + " in the log), ";
    // Those the running heads and foot lines lacked are named with their
    // pages; the books' places are the other times'.
    if (!g.headPages.empty()) {
        // The list is sorted and stripped of repeats for display only. The count of occurrences
        // below needs the original with its repeats: 12, 12, 14 names two pages but stands for
        // three times.
        std::vector<int> pages = g.headPages;
        std::sort(pages.begin(), pages.end());
        pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
        line += std::string("in the running head or foot line of ") + (pages.size() == 1 ? "page " : "pages ") +
                shorten_ranges(pages);
        // When the heads account for every time in the log, nothing is left to look for in the
        // books. It also guarantees that the subtraction from g.count further down cannot wrap
        // below zero.
        if (g.headPages.size() >= static_cast<std::size_t>(g.count))
            return line;
        line += "; elsewhere ";
    }
    if (places.first.empty())
        return line + "first near page " + std::to_string(g.page);
    // Each place with its page.
    struct Shown {
        std::string text;
        std::optional<int> page;
    };
    std::vector<Shown> shown;
    for (const TextPlace& p : places.first) {
        // Text before a chapter's first verse (titles, headings) is set
        // with that verse.
        const bool before = p.chapter == "0" || p.verse == "0";
        const std::string chapter = p.chapter == "0" ? "1" : p.chapter;
        Shown s;
        s.text = esc(p.book) + " " + (before ? "before " + esc(chapter) + ":1" : esc(p.chapter) + ":" + esc(p.verse)) +
                 (p.side.empty() ? "" : " (text " + esc(p.side) + ")") + (p.note ? " (in a note)" : "");
        if (parlocs) {
            const std::string dest = p.book + "." + chapter + ":" + (before ? "1" : p.verse);
            const double share = before ? 0 : p.share;
            s.page = parlocs->pageInDest(sideDest(dest, p.side), share);
            if (!s.page && !p.side.empty()) // a verse the analysis saw in no text's paragraph
                s.page = parlocs->pageInDest(dest, share);
        }
        shown.push_back(std::move(s));
    }
    std::size_t more = places.total - places.first.size();
    // True when the books hold the character more often than the log missed it outside the heads,
    // so that not every place can be a real loss. With 5 times in the log and 1 in a head, 9
    // places give "among" and 4 give "at".
    const bool some = places.total > static_cast<std::size_t>(g.count) - g.headPages.size();
    if (some && parlocs) {
        // The page numbers the log shows are the pages' folios.
        auto near = [&](int page) {
            const auto folio = parlocs->get_folio(page);
            int n = page;
            if (folio && !folio->empty() &&
                std::from_chars(folio->data(), folio->data() + folio->size(), n).ec != std::errc())
                return true;
            // The log names the page being filled, and the text may be printed a little later: a
            // log page of 12 accepts folios 12 to 14.
            for (int l : g.pages)
                if (n >= l && n <= l + 2)
                    return true;
            return false;
        };
        std::vector<Shown> kept;
        for (auto& s : shown)
            if (!s.page || near(*s.page))
                kept.push_back(std::move(s));
        // If no place lies near the log's pages, the unfiltered list stays, as a broad answer is
        // more use than none. Nothing has been moved out of shown in that case.
        if (!kept.empty())
            shown = std::move(kept);
    }
    line += some ? "among " : "at ";
    constexpr std::size_t kListed = 5;
    for (std::size_t k = 0; k < shown.size() && k < kListed; ++k)
        line += (k ? "; " : "") + shown[k].text + (shown[k].page ? " on page " + std::to_string(*shown[k].page) : "");
    // Places cut off by the limit join those never stored: with 12 in total and 9 in shown, more
    // is 3 + 4 = 7, and five are listed.
    if (shown.size() > kListed)
        more += shown.size() - kListed;
    if (more)
        line += " and " + std::to_string(more) + " more";
    return line;
}

// Makes one pass over the lines and puts each into at most one list. The page and file named in an
// entry are the last ones the log mentioned before or on that line.
LogAnalysis analyzeLogContent(std::string_view text)
{
    static const Regex pageRe(R"(^\[(\d+)\])");
    static const Regex fileRe(R"(qsxfile\s+(.*?)\s+(diglot|monoglot))");
    static const Regex imageRe("MISSING IMAGE: .*?\"([^\"]*)\"");
    static const Regex rareRe(R"(\+\+\+RARE CONDITION MET\. (.*))");
    static const Regex bangRe(R"(^! (.*)$)");
    static const Regex vboxRe(
        R"(Overfull \\vbox \((.*?) too high\)(?: has occurred while \\output is active| detected at line (\d+))?)");
    static const Regex hboxRe(
        R"(Overfull \\hbox \((.*?) too wide\) (?:in paragraph at lines (\d+--\d+)|detected at line (\d+))?)");
    static const Regex underRe(R"(Underfill\[([A-Z]?)\]: \[(-\d+|\d+)\] ([\d.]+)pt ([\d.]+)pt)");
    static const Regex shortRe(R"(^Short page (-?\d+): (.*)$)");
    static const Regex parentRe("! Parent style \"([^\"]*)\" referenced for borders by \"([^\"]*)\".*does not exist!");
    static const Regex figRe(R"(\*\*\* Figures have changed\. (.*))");
    static const Regex cutRe(
        R"(\*\*\* Mismatch between calculated \((\d+)\) and reported \((\d+)\) lines on page (\d+)\. for Cutouts (.*))");
    static const Regex fontRe(
        R"(Paragraph font for (\S+) including a verse number claims it is taller \((.*?)\) than baseline \((.*?)\))");
    static const Regex versionRe(R"(^This is XeTeX, Version (.*?) \(TeX Live (.*?)\))");
    static const Regex outputRe(R"(Output written on .*? \((\d+) pages, .*? bytes\)\.)");
    static const Regex baselineRe(R"(Baselineskip for (\S+) was undefined, now set to (.*?)\((.*?)\))");
    static const Regex deltasRe(R"(Column deltas for book:\s*(.*))");
    static const Regex summaryRe(R"(XeTeX Log Summary: Info: (\d+)\s+Warn: (\d+)\s+Error: (\d+))");

    LogAnalysis a;
    std::string page = "N/A", file = "N/A";
    std::size_t lineno = 0, pos = 0;
    // Invalid bytes are replaced first so that the expressions run on valid UTF-8. clean must stay
    // alive, since all and raw are views into it.
    const std::string clean = inkstave::isValidUtf8(text) ? std::string(text) : inkstave::sanitizeUtf8(text);
    std::string_view all = clean;
    while (pos <= all.size()) {
        auto nl = all.find('\n', pos);
        if (nl == std::string_view::npos)
            nl = all.size();
        std::string_view raw = all.substr(pos, nl - pos);
        pos = nl + 1;
        // Blank lines are counted before they are skipped, so the numbers in the messages match
        // the log as seen in an editor.
        ++lineno;
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        if (trim(raw).empty()) {
            if (nl == all.size())
                break;
            continue;
        }
        const std::string line(trim(raw));
        const std::string n = std::to_string(lineno);
        // Searched in the untrimmed line, so a bracketed number changes the page only at the very
        // start of a line and not when indented.
        if (auto m = pageRe.search(raw))
            page = std::string(m->group(1));
        if (auto m = fileRe.search(line))
            file = lastPathPart(m->group(1));
        // One match object serves the whole chain below, where the first test that succeeds wins,
        // so the order matters. The general "!" test leaves out "Parent style" lines on purpose:
        // they go on to a later test and become warnings instead of errors.
        std::optional<inkstave::Match> m;
        if (line.find("! Missing number, treated as zero.") != std::string::npos)
            a.errors.push_back("TeX Error: Missing number, treated as zero. Context (line " + n + "): " + esc(line));
        else if ((m = imageRe.search(line)))
            a.missingImages.push_back("File: " + esc(file) + ", Page: " + esc(page) +
                                      " - Missing Image: " + esc(m->group(1)));
        else if ((m = rareRe.search(line)))
            a.programMessages.push_back("Quireset Alert: " + esc(trim(m->group(1))));
        else if ((m = bangRe.search(line)) && line.find("Parent style") == std::string::npos &&
                 line.find("Missing number") == std::string::npos)
            a.errors.push_back("TeX Error (line " + n + "): " + esc(line));
        else if ((m = vboxRe.search(line)))
            a.overfull.push_back("Overfull \\vbox (too high by " + esc(m->group(1)) + ") on page " + esc(page) +
                                 " (input: " + esc(file) + "), " +
                                 (m->matched(2) ? "at TeX line " + std::string(m->group(2)) : "during output") + ".");
        else if ((m = hboxRe.search(line)))
            a.overfull.push_back("Overfull \\hbox (too wide by " + esc(m->group(1)) + ") on page " + esc(page) +
                                 " (input: " + esc(file) + "), " +
                                 (m->matched(2)   ? "in paragraph at lines " + std::string(m->group(2))
                                  : m->matched(3) ? "detected at line " + std::string(m->group(3))
                                                  : std::string("context unknown")) +
                                 ".");
        else if ((m = underRe.search(line))) {
            const int pg = std::atoi(std::string(m->group(2)).c_str());
            const double amount = std::atof(std::string(m->group(3)).c_str());
            // A positive page number is always listed; zero or a negative one needs more than
            // 50pt. Page 12 with 3pt is reported, page -2 with 30pt is not.
            if (pg > 0 || amount > 50)
                a.underfilled.push_back("Underfilled Page/Column: Page " + std::string(m->group(2)) + ", Col: " +
                                        (m->group(1).empty() ? std::string("Main") : std::string(m->group(1))) +
                                        ", Amount1: " + std::string(m->group(3)) +
                                        "pt, Amount2: " + std::string(m->group(4)) + "pt (input: " + esc(file) + ")");
        } else if ((m = shortRe.search(line))) {
            a.shortPages.push_back("Page " + std::string(m->group(1)) + ": " + esc(m->group(2)));
            // Kept in step with shortPages: the summary shows the numbers alone, the section the
            // full texts.
            a.shortPageNumbers.emplace_back(m->group(1));
        } else if ((m = parentRe.search(line)))
            a.warnings.push_back("Stylesheet Warning: Parent style '" + esc(m->group(1)) +
                                 "' not found (referenced by '" + esc(m->group(2)) + "')");
        else if ((m = figRe.search(line)))
            a.programMessages.push_back("Quireset Info: Figures changed - " + esc(trim(m->group(1))));
        else if ((m = cutRe.search(line)))
            a.warnings.push_back("Layout Warning (Cutouts): Page " + std::string(m->group(3)) +
                                 ", Mismatch calculated (" + std::string(m->group(1)) + ") vs. reported (" +
                                 std::string(m->group(2)) + ") lines. Details: " + esc(trim(m->group(4))));
        else if ((m = fontRe.search(line)))
            a.warnings.push_back("Font Layout Warning: For '" + esc(m->group(1)) + "', font height (" +
                                 esc(m->group(2)) + ") > baseline (" + esc(m->group(3)) + ") (input: " + esc(file) +
                                 ")");
        else if (!a.xetexVersion && (m = versionRe.search(line))) {
            // Set once only; the test before it passes over later version lines.
            a.xetexVersion = "XeTeX Version " + esc(m->group(1)) + ", TeX Live " + esc(m->group(2));
        } else if ((m = outputRe.search(line)))
            a.totalPages = std::string(m->group(1));
        else if ((m = baselineRe.search(line)))
            a.info.push_back("Style Info: Baselineskip for '" + esc(m->group(1)) + "' was undefined, set to " +
                             esc(m->group(2)) + " (orig: " + esc(m->group(3)) + ") (input: " + esc(file) + ")");
        else if ((m = deltasRe.search(line)))
            a.info.push_back("Diglot/Polyglot Column Deltas: " + esc(trim(m->group(1))) + " (Page: " + esc(page) +
                             ", File: " + esc(file) + ")");
        else if ((m = summaryRe.search(line)))
            a.jobCounts = std::array<int, 3>{std::atoi(std::string(m->group(1)).c_str()),
                                             std::atoi(std::string(m->group(2)).c_str()),
                                             std::atoi(std::string(m->group(3)).c_str())};
        if (nl == all.size())
            break;
    }
    // Taken from the whole text rather than line by line. With no places and no locations these
    // entries name at most head pages and a nearby page; get_log_analysis replaces them with
    // fuller ones.
    for (const MissingGlyph& g : missingGlyphs(clean))
        a.missingChars.push_back(missingCharLine(g, {}, nullptr));
    return a;
}

// Gives nullopt when there is no log, but a message in place of the content when reading fails, so
// the caller receives that message as if it were the log.
std::optional<std::string> Report::get_log_file_content(ViewModel& view)
{
    const fs::path log = jobFile(view, ".log");
    std::error_code ec;
    if (log.empty() || !fs::exists(log, ec))
        return std::nullopt;
    try {
        std::string bytes = readFileBytes(log);
        // Undecodable bytes are dropped.
        std::string out;
        out.reserve(bytes.size());
        for (std::size_t i = 0; i < bytes.size();) {
            const std::size_t start = i;
            const char32_t c = inkstave::decodeUtf8(bytes, i);
            // The decoder reports a bad byte as U+FFFD. A real U+FFFD in the log is told apart by
            // its three bytes EF BF BD and is kept.
            if (c == 0xFFFD && !(i - start == 3 && bytes.compare(start, 3, "\xEF\xBF\xBD") == 0))
                continue;
            out.append(bytes, start, i - start);
        }
        return out;
    } catch (const std::exception& e) {
        return "Error reading log file " + log.string() + ": " + e.what();
    }
}

void Report::get_log_analysis(ViewModel& view, const std::string& log, const Paragraphs* parlocs)
{
    constexpr int kDebug = 10, kInfo = 20, kWarning = 30, kError = 40, kCritical = 50;
    const std::string top = "Log File Analysis";
    if (log.empty()) {
        add(top, "Log file content not available or empty.", kWarning);
        return;
    }
    LogAnalysis a = analyzeLogContent(log);
    if (!a.missingChars.empty()) {
        // Each character is named where it stands in the books and on the
        // page its line was printed on: the log names the page being
        // filled when XeTeX read it, a page early for the end of a
        // paragraph that runs on to the next page.
        // Enough places to find those near the log's pages among them.
        constexpr std::size_t kPlacesKept = 200;
        const std::vector<MissingGlyph> glyphs = missingGlyphs(log);
        // chars[k] belongs to glyphs[k]. The same character may occur more than once, as when two
        // fonts lack it.
        std::vector<std::string> chars;
        for (const auto& g : glyphs)
            chars.push_back(logCharacter(g.character, g.code));
        const std::vector<std::string> texts = jobBookTexts(jobFile(view, ".tex"));
        // Merges the results of all books. Totals add up fully, while the stored places stop at
        // the limit, so the earlier books fill it first.
        auto find = [&](const std::vector<std::string>& printed) {
            std::map<std::string, CharPlaces> places;
            for (const std::string& text : texts)
                for (auto& [ch, p] : findInUsfm(text, chars, kPlacesKept, printed)) {
                    CharPlaces& all = places[ch];
                    all.total += p.total;
                    for (auto& t : p.first)
                        if (all.first.size() < kPlacesKept)
                            all.first.push_back(std::move(t));
                }
            return places;
        };
        std::map<std::string, CharPlaces> places = find({});
        // A character the books hold more often than the fonts lacked it
        // (an Arabic letter the italic face lacks) is mostly set: it counts
        // in the verses' printed text, as its glyphs do on the pages.
        std::map<std::string, std::size_t> lacked;
        // Sums by character over all fonts, without the running heads, because the books' totals
        // know nothing of either. Counts of 3 and 2 with one head page give 4, and a character
        // found 40 times is then taken as printed.
        for (std::size_t k = 0; k < glyphs.size(); ++k)
            lacked[chars[k]] +=
                static_cast<std::size_t>(std::max(glyphs[k].count - static_cast<int>(glyphs[k].headPages.size()), 0));
        std::vector<std::string> printed;
        for (const auto& [ch, n] : lacked)
            if (const auto it = places.find(ch); it != places.end() && it->second.total > n)
                printed.push_back(ch);
        // The shares depend on which characters count as printed, so the books have to be scanned
        // again once that is known.
        if (!printed.empty())
            places = find(printed);
        a.missingChars.clear();
        for (std::size_t k = 0; k < glyphs.size(); ++k) {
            const auto& g = glyphs[k];
            const auto it = places.find(chars[k]);
            a.missingChars.push_back(missingCharLine(g, it == places.end() ? CharPlaces{} : it->second, parlocs));
        }
    }
    const std::string sum = top + "/A. Summary";
    if (a.xetexVersion)
        add(sum, "<b>TeX Engine:</b> " + *a.xetexVersion, kInfo, 200);
    if (a.totalPages)
        add(sum, "<b>Total Pages Output:</b> " + *a.totalPages, kInfo, 199);
    const std::size_t warns =
        a.warnings.size() + a.overfull.size() + a.underfilled.size() + a.missingImages.size() + a.missingChars.size();
    // The job's own totals are preferred. The counts made here appear only when the log has no
    // summary line.
    if (a.jobCounts) {
        const auto& c = *a.jobCounts;
        add(sum,
            "<b>XeTeX Log Summary:</b> Info: " + std::to_string(c[0]) + ", Warnings: " + std::to_string(c[1]) +
                ", Errors: " + std::to_string(c[2]),
            c[2] > 0   ? kCritical
            : c[1] > 0 ? kWarning
                       : kInfo,
            198);
    } else
        add(sum,
            "<b>Parsed Log Summary:</b> Errors: " + std::to_string(a.errors.size()) +
                ", Warnings/Layout Issues: " + std::to_string(warns),
            !a.errors.empty() ? kCritical
            : warns > 0       ? kWarning
                              : kInfo,
            197);
    // Falls with each entry and by 5 more between sections, which keeps them apart: three errors
    // take 100, 99 and 98, and the next section starts at 92.
    int order = 100;
    auto list = [&](const std::string& name, const std::vector<std::string>& items, int sev, const char* prefix) {
        const std::string section = top + "/" + name;
        if (items.empty())
            add(section, "None detected.", kInfo, order);
        for (std::size_t i = 0; i < items.size(); ++i)
            add(section, (prefix ? std::string(prefix) + std::to_string(i + 1) + ". " : std::string()) + items[i], sev,
                order--);
        order -= 5;
    };
    // Gives only the number of findings, so a log full of overfull boxes adds a single entry.
    auto counted = [&](const std::string& name, std::size_t n) {
        const std::string section = top + "/" + name;
        if (n == 0)
            add(section, "None detected.", kInfo, order);
        else
            add(section, std::to_string(n) + " issue(s) found.", kWarning, order--);
        order -= 5;
    };
    list("B. Critical Errors", a.errors, kCritical, nullptr);
    list("C. Warnings", a.warnings, kWarning, nullptr);
    list("D. Missing Images", a.missingImages, kError, nullptr);
    counted("E. Overfull Boxes", a.overfull.size());
    counted("F. Underfilled Pages", a.underfilled.size());
    list("G. Quireset Specific Messages", a.programMessages, kWarning, "Quireset ");
    list("H. Other Information", a.info, kDebug, "Info ");
    list("I. Missing Characters", a.missingChars, kWarning, nullptr);
    // Pages whose every column ends short, each with what made it so
    // (whatever the shortfall): named in the summary and listed
    add(sum,
        "<b>Short pages:</b> " + std::to_string(a.shortPages.size()) +
            (a.shortPages.empty() ? std::string() : ", pages " + inkstave::join(a.shortPageNumbers, ", ")),
        a.shortPages.empty() ? kInfo : kWarning, 195);
    // Comes after the other lists because it continues the same falling order.
    list("J. Short Pages", a.shortPages, kWarning, nullptr);
}

} // namespace qs
