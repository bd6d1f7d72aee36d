/*
 * Decides, without a display, which reasons still block printing, how a typed book list is
 * normalised and remembered, and whether a PDF can be written. PrintReasons keeps its bits between
 * calls; the functions work only on their arguments and the file system.
 */
#include "mainwindow/printrules.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

namespace qs::window {

bool PrintReasons::apply(int idnty, const std::string& text)
{
    // idnty 3 gives 1 << 2 = 4, while 0 and 1 both give bit 0.
    const int bit = 1 << std::max(0, idnty - 1);
    if (text.empty())
        bits &= ~bit;
    else
        bits |= bit;
    // Clearing one reason answers false while another bit is still set.
    return !text.empty() || bits == 0;
}

std::string cleanBookList(const std::string& text)
{
    const std::string stripped(inkstave::trim(text));
    // Decomposing first turns "é" into "e" plus a mark, so the letter survives the ASCII filter
    // below.
    gchar* nfd = g_utf8_normalize(stripped.c_str(), static_cast<gssize>(stripped.size()), G_NORMALIZE_NFD);
    std::string s = nfd ? nfd : stripped;
    g_free(nfd);
    static const inkstave::Regex marks(R"(\p{Mn})");
    static const inkstave::Regex other(R"([^-A-Za-z0-9:;, \t\r\n]+)");
    static const inkstave::Regex spaces(R"(\s+)");
    s = marks.sub("", s);
    s = other.sub("", s);
    s = spaces.sub(" ", s);
    s = std::string(inkstave::trim(s));
    s = inkstave::asciiUpper(s);
    // Upper-casing also hit the range word: "gen 1-end" ends as "GEN 1-end".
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
    // Append mode tests write access without truncating the file.
    std::FILE* f = std::fopen(pdf.c_str(), "ab");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

} // namespace qs::window
