/*
 * Keeps a map from font family and style to file, and writes the fontconfig file that names the
 * font folders. The output of fc-list comes through a replaceable runner, is parsed by readListing
 * and filed by store; takeSnapshot then copies the map for iscore, which answers from that copy.
 * The first listing runs on a thread started by the constructor: get waits for it, while iscore
 * and the chooser queries read what is there. mutex_ is not recursive, so code that holds it must
 * not call a method that locks it. The free functions at the end share one process-wide cache,
 * made on first use under globalMutex.
 */
#include "services/fonts/fontcache.h"

#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/fonts/fontcheck.h"
#include "services/fonts/ttfont.h"
#include "services/logging.h"
#include "services/serviceserror.h"
#include "services/utils.h"

#include "inkstave/text.h"
#include "services/base/error.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qs {

// ---- running outside programs --------------------------------------------

namespace {

// The font tools are programs of the TeX system (their own copies on macOS
// and Windows), started through the runner like every outside program.
std::string runThroughRunner(const std::vector<std::string>& argv)
{
    RunOptions opts;
    opts.path = "xetex";
    return checkoutput(argv, opts);
}

// The current runner with the mutex that guards it; it holds the default until
// setFontProgramRunner replaces it.
struct RunnerSlot {
    std::mutex m;
    FontProgramRunner runner = runThroughRunner;
};

RunnerSlot& runnerSlot()
{
    // A local static is built on first use and destroyed in reverse order of construction, so an
    // early call makes the slot outlive objects built later.
    static RunnerSlot slot;
    return slot;
}

} // namespace

// An empty function restores the default runner, so the slot holds something callable.
void setFontProgramRunner(FontProgramRunner runner)
{
    std::lock_guard lk(runnerSlot().m);
    runnerSlot().runner = runner ? std::move(runner) : FontProgramRunner(runThroughRunner);
}

std::string runFontProgram(const std::vector<std::string>& argv)
{
    // The runner is copied under the lock and called after its release, so a slow program does not
    // block a change of runner, and a runner may itself use these functions.
    FontProgramRunner r;
    {
        std::lock_guard lk(runnerSlot().m);
        r = runnerSlot().runner;
    }
    return r(argv);
}

// ---- fontconfig files ----------------------------------------------------

const char* const fontconfig_template = R"(<?xml version="1.0"?>
<fontconfig>
    {fontsdirs}
    <dir prefix="xdg">fonts</dir>
    <cachedir prefix="xdg">fontconfig</cachedir>
    <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
    <include ignore_missing="yes" prefix="xdg">fontconfig/conf.d</include>
    <include ignore_missing="yes" prefix="xdg">fontconfig/fonts.conf</include>
    <selectfont>
        <rejectfont>
            <glob>*.woff</glob>
        </rejectfont>
        <rejectfont>
            <glob>*.otf</glob>
        </rejectfont>
    </selectfont>
    <!--
    <selectfont>
        <rejectfont>
            <pattern>
                <patelt name="variable"><bool>true</bool></patelt>
            </pattern>
        </rejectfont>
    </selectfont>
    -->
</fontconfig>
)";

// Differs from the template above in that it includes no system or user configuration, names no
// cache folder and rejects no file types: the filled-in folders are its whole font set.
const char* const fontconfig_template_nofc = R"(<?xml version="1.0"?>
<fontconfig>
    {fontsdirs}
    <!--
    <selectfont>
        <rejectfont>
            <pattern>
                <patelt name="variable"><bool>true</bool></patelt>
            </pattern>
        </rejectfont>
    </selectfont>
    -->
</fontconfig>
)";

namespace {

// Empty means that no base was set, and writefontsconf then starts from the folder of the running
// program.
std::string& programFontBase()
{
    static std::string base;
    return base;
}

// The fallback serves for an unset variable; one that is set but empty gives the empty string.
std::string envOr(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

// An empty HOME counts as unset here; the user's entry in the password database is next, then the
// root folder.
std::string homeDir()
{
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::string absolute(const std::string& p)
{
    return fs::absolute(fs::path(p)).lexically_normal().string();
}

// Where /proc/self/exe cannot be read, as on systems without it, the current folder stands in.
std::string exeFolder()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path().string() : exe.parent_path().string();
}

} // namespace

void setProgramFontBase(const std::string& folder)
{
    programFontBase() = folder;
}

std::string fontDirLines(const std::vector<std::string>& folders)
{
    std::vector<std::string> lines;
    // Folder names are escaped because one such as "R&D" would make the file malformed XML.
    for (const auto& f : folders)
        lines.push_back("<dir prefix=\"cwd\">" + htmlprotect(f) + "</dir>");
    return inkstave::join(lines, "\n    ");
}

std::string fillFontsConf(const std::string& tmpl, const std::string& dirlines)
{
    return inkstave::replaceAll(tmpl, "{fontsdirs}", dirlines);
}

// Collects the folders in order, fills a template with them and either returns the text (archive)
// or writes it to the per-user file. The program's own font folder, when found, is put in front of
// the others.
std::string writefontsconf(const std::optional<std::vector<std::string>>& extras, bool archive, bool testsuite)
{
    std::vector<std::string> dirs;
#ifdef _WIN32
    constexpr bool windows = true;
#else
    constexpr bool windows = false;
#endif
    // An archive lists the Windows folders and, further down, /usr/share/fonts whatever system
    // writes it, unless testsuite leaves the latter out.
    if (windows || archive) {
        dirs.push_back((fs::path(envOr("LOCALAPPDATA", "/")) / "Microsoft" / "Windows" / "Fonts").string());
        dirs.push_back(absolute((fs::path(envOr("WINDIR", "/")) / "Fonts").string()));
    }
#ifdef __APPLE__
    dirs.push_back("/System/Library/Fonts");
    dirs.push_back("/Library/Fonts");
    dirs.push_back("~/Library/Fonts");
#endif
    if ((!windows || archive) && !testsuite)
        dirs.push_back("/usr/share/fonts");
    dirs.push_back("../../../shared/fonts");
    if (archive) {
        dirs.push_back("fonts");
    } else {
        // Stays empty for the test suite, which therefore gets the "fonts" folder of the current
        // directory, put at the end of the list.
        std::optional<std::string> own;
        if (!testsuite) {
            const fs::path base = programFontBase().empty() ? fs::path(exeFolder()) : fs::path(programFontBase());
            // The first folder that exists wins: from /opt/x/bin these are /opt/x/bin/fonts,
            // /opt/x/fonts and /opt/fonts. The error_code form makes an unreadable candidate count
            // as absent instead of throwing.
            for (const char* c : {"fonts", "../fonts", "../../fonts"}) {
                std::error_code ec;
                if (fs::is_directory(base / c, ec)) {
                    own = absolute((base / c).string());
                    break;
                }
            }
            std::error_code ec;
            if (!own && fs::is_directory("/usr/share/qsx2pdf/fonts", ec))
                own = "/usr/share/qsx2pdf/fonts";
        }
        if (own)
            dirs.insert(dirs.begin(), *own);
        else
            dirs.push_back(absolute("fonts"));
    }
    if (extras)
        for (const auto& e : *extras) {
            std::error_code ec;
            if (!e.empty() && fs::exists(e, ec))
                dirs.push_back(absolute(e));
        }
    const std::string text =
        fillFontsConf(testsuite ? fontconfig_template_nofc : fontconfig_template, fontDirLines(dirs));
    // Must come before the lines below, which create a folder and write to disk.
    if (archive)
        return text;

#ifdef _WIN32
    const fs::path file = fs::path(envOr("LOCALAPPDATA", "/")) / "Ostrel" / "quireset" / "fonts.conf";
#else
    const fs::path file = fs::path(homeDir()) / ".config" / "quireset" / "fonts.conf";
#endif
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec)
        throw ServicesError("cannot create " + file.parent_path().string() + ": " + ec.message());
    writeFileAtomic(file, text);
    return file.string();
}

// ---- the cache -----------------------------------------------------------

namespace {

// Ranks for two uses: stylefilter compares the style names of one face, and fill_cbstore sorts the
// chooser. Medium shares rank 1 with Regular.
const std::map<std::string, int>& stylesOrder()
{
    static const std::map<std::string, int> order = {
        {"Regular", 1}, {"Bold", 2}, {"Italic", 3}, {"Bold Italic", 4}, {"Medium", 1}};
    return order;
}

// Brings a style to the spelling of the stylesOrder keys: "bold  ITALIC" becomes "Bold Italic".
std::string capitaliseWords(std::string_view s)
{
    std::vector<std::string> words;
    for (auto w : inkstave::splitWs(s)) {
        w = inkstave::asciiLower(w);
        // The cast matters because toupper is undefined for negative char values, which UTF-8
        // bytes can give.
        if (!w.empty())
            w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
        words.push_back(w);
    }
    return inkstave::join(words, " ");
}

std::string escapeNonAscii(std::string_view s)
{
    std::string out;
    std::size_t i = 0;
    // decodeUtf8 moves i past the character it reads, so the loop has no step of its own.
    while (i < s.size()) {
        const char32_t c = inkstave::decodeUtf8(s, i);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, c > 0xFFFF ? "\\U%08x" : (c > 0xFF ? "\\u%04x" : "\\x%02x"),
                          static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}

// Compares the last four characters in lower case, so "A.TTF" matches ".ttf". The extensions given
// must themselves be lower case and four characters long, dot included.
bool hasExt(const std::string& path, std::initializer_list<const char*> exts)
{
    if (path.size() < 4)
        return false;
    const std::string tail = inkstave::asciiLower(std::string_view(path).substr(path.size() - 4));
    for (const char* e : exts)
        if (tail == e)
            return true;
    return false;
}

} // namespace

// Drops the known styles that rank below the highest known one. "Bold" and "Bold Italic" rank 2
// and 4, so "Bold" goes; otherwise a bold italic file would also be filed as the bold face.
// Unknown names count as 10 and stay: "Bold" and "Fett" are both kept. With no known name the list
// is returned unchanged.
std::vector<std::string> TTFontCache::stylefilter(const std::vector<std::string>& styles)
{
    // The rank of an unknown style depends on the caller: 0 while looking for the top, so that it
    // cannot raise it, and 10 while filtering, so that it passes.
    auto rank = [](const std::string& s, int unknown) {
        auto it = stylesOrder().find(capitaliseWords(s));
        return it == stylesOrder().end() ? unknown : it->second;
    };
    int top = 0;
    for (const auto& s : styles)
        top = std::max(top, rank(s, 0));
    if (top == 0)
        return styles;
    std::vector<std::string> out;
    for (const auto& s : styles)
        if (rank(s, 10) >= top)
            out.push_back(s);
    return out;
}

TTFontCache::TTFontCache(bool nofclist)
{
    runnerSlot(); // constructed before the thread uses it, so destroyed after it
    if (!nofclist) {
        // Set before the thread starts, so a wait() right after construction does not take the
        // listing for finished.
        busy_ = true;
        thread_ = std::thread([this] {
            // An exception that left the thread function would end the whole program; a failed
            // listing is reported instead.
            try {
                loadFcList();
            } catch (const std::exception& e) {
                std::cerr << "Font listing failed: " << e.what() << std::endl;
            }
        });
    }
}

// Joins without looking at busy_: a thread that has finished is still joinable, and destroying a
// joinable std::thread terminates the program.
TTFontCache::~TTFontCache()
{
    std::lock_guard lk(joinMutex_);
    if (thread_.joinable())
        thread_.join();
}

void TTFontCache::wait()
{
    if (!busy_)
        return;
    // Two threads must not join the same std::thread at once, so waiters queue here and later ones
    // find it no longer joinable. The id test keeps the listing thread from joining itself.
    std::lock_guard lk(joinMutex_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

// A key is in secondary_ while its entry came from a face's other style name. A file listed as
// "Book,Regular" fills an empty "Regular" slot as secondary; a face whose first style is "Regular"
// then replaces it, but not the other way round. Between two entries of the same kind the later
// one wins.
void TTFontCache::store(const std::string& family, const std::string& style, const std::string& path, bool secondary)
{
    std::lock_guard lk(mutex_);
    auto key = std::make_pair(family, style);
    if (secondary) {
        // a face's other style name never displaces a face of that very style
        auto fam = cache_.find(family);
        if (fam != cache_.end() && fam->second.count(style) && !secondary_.count(key))
            return;
        secondary_.insert(key);
    } else {
        secondary_.erase(key);
    }
    cache_[family][style] = path;
}

void TTFontCache::takeSnapshot()
{
    // Copies the whole map under the lock, so iscore sees either the old snapshot or the complete
    // new one.
    std::lock_guard lk(mutex_);
    fccache_ = cache_;
}

// Takes lines such as "/f/A.ttf: Noto Sans,Noto Sans Bold:style=Bold", which files /f/A.ttf under
// "Noto Sans" and "Bold". The path ends at ": ", and of several family names the first is kept.
int TTFontCache::readListing(const std::string& output, const std::function<void(const std::string&)>& onBadLine)
{
    auto bad = [&](const std::string& line) {
        const std::string msg = "Can't parse: " + escapeNonAscii(line);
        if (onBadLine)
            onBadLine(msg);
        else
            std::cerr << msg << std::endl;
    };
    int stored = 0;
    for (const auto& raw : inkstave::split(output, "\n")) {
        // Lines without a family are passed over silently. The raw line is tested because trimming
        // would remove the space that the ending ": " needs.
        if (raw.find(": ") == std::string::npos || inkstave::endsWith(raw, ": "))
            continue;
        const std::string line(inkstave::trim(raw));
        const auto parts = inkstave::split(line, ": ");
        // A further ": " in the path or the family makes the split ambiguous, so the line is
        // reported rather than guessed at.
        if (parts.size() != 2) {
            bad(line);
            continue;
        }
        const std::string& path = parts[0];
        if (!hasExt(path, {".ttf", ".otf", ".ttc"}))
            continue;
        std::string famPart = parts[1], stylePart;
        if (famPart.find(":style=") != std::string::npos) {
            const auto fp = inkstave::split(parts[1], ":style=");
            if (fp.size() != 2) {
                bad(line);
                continue;
            }
            famPart = fp[0];
            stylePart = fp[1];
        }
        // Hyphens arrive escaped by a backslash; left so, a family would not match the name that
        // callers ask for.
        famPart = inkstave::replaceAll(famPart, "\\-", "-");
        const std::string family(inkstave::trim(famPart.substr(0, famPart.find(','))));
        const auto styles = inkstave::split(stylePart, ",");
        for (const auto& s : stylefilter(styles)) {
            // Compared with the first style before filtering: for "Bold,Bold Italic" only "Bold
            // Italic" survives, and it is stored as secondary.
            store(family, std::string(inkstave::trim(s)), path, s != styles.front());
            ++stored;
        }
    }
    return stored;
}

// Runs on the constructor's thread or on the caller of runFcCache. busy_ is cleared last, so
// whoever sees it false after a listing finds both the cache and the snapshot filled.
void TTFontCache::loadFcList()
{
    const std::string out = runFontProgram({"fc-list", ":file"});
    if (readListing(out) == 0)
        std::cout << "FClist failed:" << out << std::endl;
    takeSnapshot();
    busy_ = false;
}

std::optional<std::string> matchedFamily(const std::string& family)
{
    std::string out;
    try {
        out = runFontProgram({"fc-match", "-f", "%{family[0]}", family});
    } catch (const std::exception& e) {
        QS_LOG(logging::named<"fonts">(), logging::WARNING) << "fc-match " << family << ": " << e.what();
        return std::nullopt;
    }
    // Blank output counts as no answer, like a failed call.
    out = std::string(inkstave::trim(out));
    return out.empty() ? std::nullopt : std::optional(out);
}

namespace {

// The names a family may give the face asked for: an italic face is its
// oblique one where it has that instead ("Bold Oblique" for "Bold Italic"),
// and the other way round; the regular face may be called "Book".
std::vector<std::string> sameFaceNames(const std::string& want)
{
    // The exact name stays first because callers take the first hit: "Bold Italic" gives "Bold
    // Italic", then "Bold Oblique".
    std::vector<std::string> names{want};
    if (want.find("Oblique") != std::string::npos)
        names.push_back(inkstave::replaceAll(want, "Oblique", "Italic"));
    if (want.find("Italic") != std::string::npos)
        names.push_back(inkstave::replaceAll(want, "Italic", "Oblique"));
    if (want == "Regular")
        names.emplace_back("Book");
    return names;
}

} // namespace

std::optional<std::string> TTFontCache::get(const std::string& family, const std::optional<std::string>& style)
{
    // Must come before the lock: the listing thread needs mutex_ to store its faces, so waiting
    // with it held would never end.
    wait();
    std::lock_guard lk(mutex_);
    auto fam = cache_.find(family);
    if (fam == cache_.end())
        return std::nullopt;
    const FontStyles& st = fam->second;
    const std::string want = style && !style->empty() ? *style : "Regular";
    // Tries the spelling as given, then in lower case, before the loop below moves on to the next
    // name.
    auto look = [&](const std::string& s) -> std::optional<std::string> {
        if (auto it = st.find(s); it != st.end())
            return it->second;
        if (auto it = st.find(inkstave::asciiLower(s)); it != st.end())
            return it->second;
        return std::nullopt;
    };
    for (const auto& name : sameFaceNames(want))
        if (auto r = look(name))
            return r;
    // A face listed without a style is filed under "" and stands for the regular one, after the
    // named candidates have failed.
    if (want == "Regular")
        if (auto it = st.find(""); it != st.end())
            return it->second;
    return std::nullopt;
}

// Follows the name rules of get but without its lower-case attempt, and looks in the snapshot.
// Until the first listing is done the answer is false.
bool TTFontCache::iscore(const std::string& family, const std::optional<std::string>& style) const
{
    std::lock_guard lk(mutex_);
    auto fam = fccache_.find(family);
    if (fam == fccache_.end())
        return false;
    const FontStyles& st = fam->second;
    const std::string want = style && !style->empty() ? *style : "Regular";
    for (const auto& name : sameFaceNames(want))
        if (st.count(name))
            return true;
    return want == "Regular" && st.count("");
}

std::vector<std::string> TTFontCache::addFontDir(const std::string& path, bool noadd)
{
    // runFcCache passes noadd because it walks folders already on the list, which would otherwise
    // double at each refresh. The path is recorded before the folder is read, so one that throws
    // below stays listed for later refreshes.
    if (!noadd) {
        std::lock_guard lk(mutex_);
        fontpaths_.push_back(path);
    }
    std::vector<std::string> skipped;
    for (const auto& entry : fs::directory_iterator(path)) {
        const std::string name = entry.path().filename().string();
        if (!hasExt(name, {".ttf", ".ttc"}))
            continue;
        const std::string file = (fs::path(path) / name).string();
        try {
            const auto font = TTFont::openFile(file);
            store(font->family, font->style, file);
        } catch (const std::exception& e) {
            // A damaged file costs its own faces, nothing more.
            std::string what = e.what();
            // The path is put in front only when the message lacks it, so each entry names its
            // file once.
            if (what.find(file) == std::string::npos)
                what = file + ": " + what;
            QS_LOG(logging::named<"fonts">(), logging::WARNING) << "Font file skipped: " << what;
            skipped.push_back(std::move(what));
        }
    }
    return skipped;
}

// Takes one record of the folder off the list, then goes through the cached faces. A face whose
// file lies directly in the folder reverts to the file of the system snapshot, or is erased when
// the snapshot lacks it.
void TTFontCache::removeFontDir(const std::string& path)
{
    std::lock_guard lk(mutex_);
    if (auto it = std::find(fontpaths_.begin(), fontpaths_.end(), path); it != fontpaths_.end())
        fontpaths_.erase(it);
    const fs::path folder = fs::absolute(path).lexically_normal();
    for (auto fam = cache_.begin(); fam != cache_.end();) {
        for (auto st = fam->second.begin(); st != fam->second.end();) {
            // For the folder /a/fonts, /a/fonts/X.ttf gives "X.ttf", which has no slash and is
            // removed. /a/fonts/sub/Y.ttf gives "sub/Y.ttf" and stays, just as addFontDir does not
            // enter subfolders.
            std::string rel = fs::absolute(st->second).lexically_normal().lexically_relative(folder).string();
            // Empty when no relative path exists, as between two Windows drives; the full path has
            // separators, so the face stays.
            if (rel.empty())
                rel = st->second;
            std::replace(rel.begin(), rel.end(), '\\', '/');
            if (rel.find('/') == std::string::npos) {
                auto sf = fccache_.find(fam->first);
                if (sf != fccache_.end() && sf->second.count(st->first)) {
                    st->second = sf->second.at(st->first);
                    ++st;
                } else {
                    st = fam->second.erase(st);
                }
            } else {
                ++st;
            }
        }
        // Families left without styles go too, or the chooser would list them with no faces. erase
        // returns the next iterator, which keeps the loop valid.
        fam = fam->second.empty() ? cache_.erase(fam) : std::next(fam);
    }
}

void TTFontCache::runFcCache()
{
    // Runs first, so an exception from it leaves the cache as it was.
    runFontProgram({"fc-cache"});
    // The first listing must be over before the clearing below, or its thread would go on storing
    // old faces in the emptied maps.
    wait();
    {
        std::lock_guard lk(mutex_);
        cache_.clear();
        secondary_.clear();
    }
    // Runs on the calling thread and takes the snapshot before the added folders are read again,
    // which keeps their faces out of it.
    loadFcList();
    // A folder that has gone since it was added is left out: the fonts of
    // the others and of the system are still listed.
    for (const auto& p : fontpaths())
        try {
            addFontDir(p, true);
        } catch (const std::filesystem::filesystem_error& e) {
            QS_LOG(logging::named<"fonts">(), logging::WARNING) << "Font folder skipped: " << e.what();
        }
}

std::vector<std::pair<std::string, int>> TTFontCache::fill_liststore()
{
    std::lock_guard lk(mutex_);
    std::vector<std::pair<std::string, int>> rows;
    for (const auto& [family, styles] : cache_) {
        // Complete means regular, bold, italic and bold italic under exactly these names, with ""
        // accepted for the regular face.
        const bool full = (styles.count("Regular") || styles.count("")) && styles.count("Bold") &&
                          styles.count("Italic") && styles.count("Bold Italic");
        rows.emplace_back(family, full ? 700 : 400);
    }
    return rows;
}

std::vector<std::string> TTFontCache::fill_cbstore(const std::string& family) const
{
    std::lock_guard lk(mutex_);
    std::vector<std::string> out;
    auto fam = cache_.find(family);
    if (fam == cache_.end())
        return out;
    for (const auto& [style, file] : fam->second)
        out.push_back(style);
    // Unknown styles get 5, after the known ones, and equal ranks go by name: Light, Bold, Regular
    // and Medium come out as Medium, Regular, Bold, Light.
    auto rank = [](const std::string& s) {
        auto it = stylesOrder().find(s.empty() ? "Regular" : s);
        return it == stylesOrder().end() ? 5 : it->second;
    };
    std::stable_sort(out.begin(), out.end(), [&](const std::string& a, const std::string& b) {
        const int ra = rank(a), rb = rank(b);
        return ra != rb ? ra < rb : a < b;
    });
    // Renamed after sorting, since "" is the key under which the map holds the face.
    for (auto& s : out)
        if (s.empty())
            s = "Regular";
    return out;
}

// This and the next two getters return copies, which callers can walk without holding the lock.
FontFamilies TTFontCache::cache() const
{
    std::lock_guard lk(mutex_);
    return cache_;
}

FontFamilies TTFontCache::fccache() const
{
    std::lock_guard lk(mutex_);
    return fccache_;
}

std::vector<std::string> TTFontCache::fontpaths() const
{
    std::lock_guard lk(mutex_);
    return fontpaths_;
}

// ---- the process-wide cache -----------------------------------------------

namespace {
std::mutex& globalMutex()
{
    static std::mutex m;
    return m;
}
// Callers hold globalMutex while they use the returned pointer, since it is filled on demand.
std::unique_ptr<TTFontCache>& globalCache()
{
    // The cache is destroyed at exit, where it waits for its listing thread;
    // what that thread uses must be constructed first so that it is
    // destroyed after the cache, not under the running listing.
    runnerSlot();
    stylesOrder();
    static std::unique_ptr<TTFontCache> c;
    return c;
}
} // namespace

// nofclist counts on the call that creates the cache; later calls get the existing one whatever
// they pass.
TTFontCache& initFontCache(bool nofclist)
{
    std::lock_guard lk(globalMutex());
    if (!globalCache())
        globalCache() = std::make_unique<TTFontCache>(nofclist);
    return *globalCache();
}

TTFontCache& getfontcache()
{
    return initFontCache(false);
}

void cachepath(const std::string& folder, bool nofclist)
{
    // globalMutex is already released when the folder is read, so other users of the cache are not
    // held up by it.
    initFontCache(nofclist).addFontDir(folder);
}

// Does nothing when no cache exists, rather than creating one just to remove a folder from it.
void cacheremovepath(const std::string& folder)
{
    TTFontCache* c;
    {
        std::lock_guard lk(globalMutex());
        c = globalCache().get();
    }
    if (c)
        c->removeFontDir(folder);
}

TTFontCache* fccache()
{
    TTFontCache* c;
    {
        std::lock_guard lk(globalMutex());
        c = globalCache().get();
    }
    // The refresh runs outside globalMutex because it starts programs and reads folders, which
    // would otherwise block getfontcache.
    if (c)
        c->runFcCache();
    forgetInstalledFontNames();
    return c;
}

} // namespace qs
