// What the common services need of the view model and of the open project.
// The core's ViewModel (and the desktop window's model derived from it)
// implements ViewApi; the services depend only on this interface, so they can
// be tested with a plain stand-in.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qs {

class UsfmCollection; // per-project cache of parsed books
class Usfm;           // one parsed book
class ScriptSnippet;  // script rules of a writing system

// Throws std::invalid_argument unless id can safely name one folder: not
// empty, not "." or "..", no "/", "\\", ":" or control characters. Project
// and configuration ids pass through here before they reach a path.
void checkId(const std::string& id, const char* what = "id");
bool isSafeId(const std::string& id);

// The open project as the services see it.
struct ProjectInfo {
    std::filesystem::path path; // absolute folder of the project
    std::string prjid;          // the folder's name

    // The print folder of a configuration: path / "local/quireset" / cfgid, or
    // path / "local/quireset" without one. Pure path arithmetic; the id is
    // checked with checkId.
    std::filesystem::path printPath(const std::optional<std::string>& cfgid = std::nullopt) const;
};

// Options of ViewApi::doError.
struct ErrorOptions {
    std::string title;
    bool show = true;
    bool threaded = false;  // called from a worker thread
    bool copy2clip = false; // also copy the message to the clipboard
};

class ViewApi {
public:
    virtual ~ViewApi() = default;

    // The open project, or nullptr when none is open.
    virtual const ProjectInfo* project() const = 0;
    // Id of the current configuration.
    virtual std::string cfgid() const = 0;
    // A project setting ("Encoding" gives the code page as text, "65001" for
    // UTF-8), or dflt.
    virtual std::optional<std::string> projectSetting(const std::string& key,
                                                      const std::optional<std::string>& dflt = std::nullopt) const = 0;

    // Value stored for a widget id, or dflt. Values of "s_" ids are short
    // number texts.
    virtual std::optional<std::string> get(const std::string& wid,
                                           const std::optional<std::string>& dflt = std::nullopt) const = 0;
    virtual void set(const std::string& wid, const std::string& value, bool mod = true) = 0;
    // Sets the changed flag; a later save writes the configuration.
    virtual void changed(bool val = true) = 0;
    // Font reference text of a body style ("regular", "bold", "italic",
    // "bolditalic", "extraregular"); nullopt for another style.
    virtual std::optional<std::string> getFont(const std::string& style = "regular") const = 0;
    // (default media letters, allowed media letters) of a picture.
    virtual std::pair<std::string, std::string> picMedia(const std::string& fname,
                                                         const std::optional<std::string>& loc = std::nullopt) = 0;

    // Book code -> path of its file, for every book whose file exists, in
    // book-list order. Empty without a project.
    virtual std::vector<std::pair<std::string, std::filesystem::path>> getAllBooks() const = 0;
    // Book codes of the current print scope; nullopt without a project.
    virtual std::optional<std::vector<std::string>> getBooks() const = 0;
    // File name of a book relative to the project folder, or nullopt.
    virtual std::optional<std::string> getBookFilename(const std::string& bk) const = 0;
    // The project's book cache, created on first use.
    virtual UsfmCollection* get_usfms() = 0;
    // A parsed book, or nullptr; a book that does not parse is reported
    // through doError unless silent.
    virtual Usfm* get_usfm(const std::string& bk, bool silent = false) = 0;
    // Script rules named by the setting fcb_script (a generic set when none).
    virtual const ScriptSnippet* getScriptSnippet() = 0;
    // Writes the picture list and picture checks; true when anything was
    // written.
    virtual bool savePics(bool fromdata = true, bool force = false) = 0;

    // Reports an error to the user.
    virtual void doError(const std::string& text, const std::optional<std::string>& secondary = std::nullopt,
                         const ErrorOptions& opts = {}) = 0;
};

} // namespace qs
