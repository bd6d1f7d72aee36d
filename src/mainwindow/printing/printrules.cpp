/*
 * Holds the decisions around a print run as plain functions of text and flags, so that the window
 * only has to read its controls, call them and write the results back. The book list and chapter
 * functions normalise what was typed, and both leaveChapter functions read their entries through
 * chapterNumber. PrintReasons is the one type with state, a bit set that is zero when nothing
 * blocks printing. The notes and questions are returned as text for the caller to show.
 */
#include "mainwindow/printing/printrules.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace qs::window {

bool PrintReasons::apply(int idnty, const std::string& text)
{
    const int bit = 1 << std::max(0, idnty - 1);
    if (text.empty())
        bits &= ~bit;
    else
        bits |= bit;
    // Clearing one reason while another remains gives false, so the message of the remaining one
    // is not wiped.
    return !text.empty() || bits == 0;
}

std::string cleanBookList(const std::string& text)
{
    const std::string stripped(inkstave::trim(text));
    // Decomposing splits an accented letter into its base letter and marks, which the next
    // patterns remove one by one. Text that is not valid UTF-8 gives null here and is used as it
    // stands.
    gchar* nfd = g_utf8_normalize(stripped.c_str(), static_cast<gssize>(stripped.size()), G_NORMALIZE_NFD);
    std::string s = nfd ? nfd : stripped;
    g_free(nfd);
    static const inkstave::Regex marks(R"(\p{Mn})");
    static const inkstave::Regex other(R"([^-A-Za-z0-9:;, \t\r\n]+)");
    static const inkstave::Regex spaces(R"(\s+)");
    s = marks.sub("", s);
    s = other.sub("", s);
    s = spaces.sub(" ", s);
    // Trimmed again because removed characters can leave a space at the edge: "! gen" becomes "
    // gen" first.
    s = std::string(inkstave::trim(s));
    s = inkstave::asciiUpper(s);
    return inkstave::replaceAll(s, "-END", "-end");
}

bool addRecentBookList(std::vector<std::string>& mru, const std::string& list, std::size_t limit)
{
    if (list.empty() || std::find(mru.begin(), mru.end(), list) != mru.end())
        return false;
    mru.insert(mru.begin(), list);
    while (mru.size() > limit)
        mru.erase(mru.begin() + static_cast<std::ptrdiff_t>(limit));
    return true;
}

std::string heldOpenQuestion(const fs::path& pdf)
{
    return "Please close the file in your PDF viewer." + std::string(25, ' ') + "\n\n" + pdf.filename().string() +
           "\n\n Note: It is better to use the Preview Pane." + std::string(33, ' ') +
           "\n See 'Show PDF' options on the Quireset menu." + std::string(32, ' ') +
           "\n\n       Do you want to try again?";
}

bool canUpdateFile(const fs::path& pdf)
{
    std::error_code ec;
    if (!fs::exists(pdf, ec))
        return true;
    // Append mode tests for write access without emptying the old PDF. The missing file is
    // answered earlier, since this call would create it.
    std::FILE* f = std::fopen(pdf.c_str(), "ab");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

std::string filterChapterDigits(const std::string& text)
{
    std::string s(inkstave::trim(text));
    s = s.substr(0, s.find('.'));
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

int chapterNumber(const std::string& text, int dflt)
{
    const std::string s(inkstave::trim(text));
    if (s.empty())
        return dflt;
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || !std::isfinite(d))
        return dflt;
    // Clamped first so that the cast to int stays in range; 2.5 gives 2 and 3.5 gives 4.
    const double r = std::nearbyint(std::clamp(d, -1e9, 1e9)); // the default mode: ties to even
    return static_cast<int>(r);
}

ChapterEdit leaveChapterFrom(const std::string& from, const std::string& to, std::optional<int> maxChapter)
{
    ChapterEdit e;
    const int start = chapterNumber(from, 0);
    const int end = chapterNumber(to, 999);
    e.from = std::to_string(start);
    if (start < 1)
        e.from = "1";
    int maxc = 999;
    if (maxChapter)
        maxc = *maxChapter > 0 ? *maxChapter : 999;
    else
        e.from = "1";
    int s = start;
    if (s > maxc) {
        s = maxc;
        e.from = std::to_string(maxc);
    }
    // With 30 to 20 in a book of 50 chapters the end is moved up to 30; with 60 to 50 the start is
    // cut to 50 and the end stays.
    if (s > end)
        e.to = std::to_string(s);
    return e;
}

ChapterEdit leaveChapterTo(const std::string& from, const std::string& to, std::optional<int> maxChapter)
{
    ChapterEdit e;
    const int start = chapterNumber(from, 0);
    const int end = chapterNumber(to, 999);
    e.to = std::to_string(end);
    const int maxc = maxChapter && *maxChapter > 0 ? *maxChapter : 999;
    // An end past the last chapter is only cut back. Otherwise an end before the start pulls the
    // start down: 10 to 5 becomes 5 to 5.
    if (maxChapter && end > maxc)
        e.to = std::to_string(maxc);
    else if (end < start)
        e.from = std::to_string(end);
    return e;
}

std::string strongsInTextNote(bool useXrefList, bool strongsShowInText)
{
    if (!(useXrefList && strongsShowInText))
        return {};
    return "Note: It may take a while for the PDF to be produced due to including Strong's numbers in the text.";
}

std::string slowRunNote(bool includeIllustrations, const std::string& outputFormat)
{
    // No format chosen prints for the screen, as the finishing does.
    if (!includeIllustrations || outputFormat.empty() || outputFormat == "Screen")
        return {};
    return "Note: It may take a while for pictures to convert for selected PDF Output Format ({}).";
}

bool formatForcesOddTabs(bool thumbtabs, bool tabsOddOnly, const std::string& outputFormat)
{
    return thumbtabs && !tabsOddOnly && (outputFormat == "CMYK" || outputFormat == "Gray" || outputFormat == "Spot");
}

} // namespace qs::window
