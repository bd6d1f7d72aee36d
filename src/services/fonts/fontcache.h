// Which font families are installed and where their files lie: the per-user
// fontconfig file, the family -> style -> file cache filled by a background
// listing of the system fonts, and the process-wide cache.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qs {

// Runs a font tool and returns its standard output. The font cache runs
// "fc-list" and "fc-cache" through it; the default is the runner's
// checkoutput for a program of the TeX system (ProgramNotFound when it cannot
// be started, ProcessError for an error status); tests may replace it.
using FontProgramRunner = std::function<std::string(const std::vector<std::string>& argv)>;
void setFontProgramRunner(FontProgramRunner runner);
std::string runFontProgram(const std::vector<std::string>& argv);

// The two fontconfig file templates; "{fontsdirs}" is the slot for the
// folder lines.
extern const char* const fontconfig_template;
extern const char* const fontconfig_template_nofc;
// One <dir prefix="cwd"> line per folder, XML-escaped, joined by a newline
// and four spaces.
std::string fontDirLines(const std::vector<std::string>& folders);
// A template with its slot filled.
std::string fillFontsConf(const std::string& tmpl, const std::string& dirlines);

// Writes the per-user "fonts.conf" and returns its path; with `archive` writes
// nothing and returns the text for a project archive. Missing extra folders
// are skipped. Throws std::runtime_error when the file cannot be written.
std::string writefontsconf(const std::optional<std::vector<std::string>>& extras, bool archive = false,
                           bool testsuite = false);
// The folder that holds the program's own "fonts" candidates (default: the
// folder of the running program).
void setProgramFontBase(const std::string& folder);

using FontStyles = std::map<std::string, std::string>;  // style -> file
using FontFamilies = std::map<std::string, FontStyles>; // family -> styles

class TTFontCache {
public:
    explicit TTFontCache(bool nofclist = false);
    ~TTFontCache();
    TTFontCache(const TTFontCache&) = delete;
    TTFontCache& operator=(const TTFontCache&) = delete;

    // Waits for the listing when it runs.
    void wait();
    bool busy() const { return busy_; }

    // The file of a face, or nothing; waits for the listing. A null or empty
    // style means "Regular"; lower case and Oblique -> Italic are tried.
    std::optional<std::string> get(const std::string& family, const std::optional<std::string>& style = std::nullopt);
    // Whether the system listing knows the face (no waiting).
    bool iscore(const std::string& family, const std::optional<std::string>& style = std::nullopt) const;

    // Adds the faces of the ".ttf" and ".ttc" files of a folder (not its
    // subfolders). A font file that cannot be read (damaged, truncated) is
    // skipped and logged as a warning; the result lists them, each its path
    // and the reason. A folder that cannot be listed throws
    // std::filesystem::filesystem_error.
    std::vector<std::string> addFontDir(const std::string& path, bool noadd = false);
    void removeFontDir(const std::string& path);
    // Runs "fc-cache", then lists again and re-adds the added folders.
    void runFcCache();

    // Reads an "fc-list :file" output into the cache. A line that does not
    // parse is reported through `onBadLine` (default: standard error) and
    // skipped. Returns the number of faces stored.
    int readListing(const std::string& output, const std::function<void(const std::string&)>& onBadLine = nullptr);
    // Keeps the styles of one listing line that the cache files.
    static std::vector<std::string> stylefilter(const std::vector<std::string>& styles);

    // The font chooser's rows: (family, 700 for a complete family else 400).
    std::vector<std::pair<std::string, int>> fill_liststore();
    // The faces of a family in chooser order ("" shown as "Regular").
    std::vector<std::string> fill_cbstore(const std::string& family) const;

    FontFamilies cache() const;
    FontFamilies fccache() const;
    std::vector<std::string> fontpaths() const;

private:
    void loadFcList();
    // A secondary style (not the first that a listing line gives for its
    // face) does not replace a face stored under that style by its own name.
    void store(const std::string& family, const std::string& style, const std::string& path, bool secondary = false);
    void takeSnapshot();

    mutable std::mutex mutex_; // guards cache_, fccache_, fontpaths_
    FontFamilies cache_;
    FontFamilies fccache_;
    std::set<std::pair<std::string, std::string>> secondary_;
    std::vector<std::string> fontpaths_;
    std::atomic<bool> busy_{false};
    std::mutex joinMutex_;
    std::thread thread_;
};

// The installed family that fontconfig puts in place of a family it may not
// have ("fc-match": "Arial" is "Liberation Sans" on many systems), or
// nothing when fontconfig cannot be asked.
std::optional<std::string> matchedFamily(const std::string& family);

// The process-wide cache: created once (listing unless `nofclist`), never
// replaced.
TTFontCache& initFontCache(bool nofclist = false);
TTFontCache& getfontcache();
void cachepath(const std::string& folder, bool nofclist = false);
void cacheremovepath(const std::string& folder);
// Refreshes the process-wide cache when there is one; returns it or null.
TTFontCache* fccache();

} // namespace qs
