// The view model: the project and configuration, and the host hooks.
#include "core/view.h"

#include "core/detail/viewshared.h"

#include "core/projectsettings.h"
#include "core/version.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/files/paths.h"
#include "services/fonts/fontref.h"
#include "services/gitver.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "services/pictures/picchecks.h"
#include "services/pictures/piclist.h"
#include "services/utils.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qs {

using viewdetail::viewLogger;

// ---- Project and configuration ------------------------------------------------

void ViewModel::setProject(const Project& prj)
{
    // Settings start as null with no failure noted, so _getVxSettings reads them at the first
    // request for this project.
    prj_.emplace(CurrentProject{prj, ProjectInfo{prj.path, prj.prjid}, nullptr, false});
    bookrefs_.reset();
    hyphenation.reset();
    adjlists.clear();
    picinfos.reset();
    picChecksView.reset();
    copyrightInfo.reset();
    strongs.reset();
    stylesLoaded_ = false;
}

// The configuration id goes along with the project, so configPath is empty afterwards and project
// settings are absent.
void ViewModel::clearProject()
{
    prj_.reset();
    cfgid_.reset();
    bookrefs_.reset();
    hyphenation.reset();
    adjlists.clear();
    strongs.reset();
    stylesLoaded_ = false;
}

// Loads the settings on the first request and keeps them in prj_. Null means no project or a
// failed load; a failure is remembered, so the error is told once per setProject.
const VersantoSettings* ViewModel::_getVxSettings() const
{
    if (!prj_)
        return nullptr;
    if (!prj_->settings && !prj_->settingsFailed) {
        try {
            prj_->settings = std::make_shared<VersantoSettings>(prj_->info.path);
        } catch (const std::exception& e) {
            // Set before doError, so that asking for the settings again while the error is told
            // does not start another load.
            prj_->settingsFailed = true;
            const_cast<ViewModel*>(this)->doError(_("Cannot read the project's settings"),
                                                  prj_->info.path.string() + ": " + e.what());
        }
    }
    return prj_->settings.get();
}

// The current project's id gives its kept settings; another id found in the project tree gives
// settings read anew for this call and not kept; an id found nowhere falls back to the current
// project's. A found project whose settings cannot be read gives null, without that fallback.
std::shared_ptr<const VersantoSettings> ViewModel::_getVxSettings(const std::string& prjid) const
{
    if (prj_ && prjid == prj_->info.prjid) {
        _getVxSettings();
        return prj_->settings;
    }
    if (prjTree)
        if (auto p = prjTree->findProject(prjid)) {
            try {
                return std::make_shared<VersantoSettings>(p->path);
            } catch (const std::exception& e) {
                QS_LOG(viewLogger(), logging::WARNING) << "Settings of " << prjid << ": " << e.what();
                return nullptr;
            }
        }
    _getVxSettings();
    return prj_ ? prj_->settings : nullptr;
}

// Empty without a project or configuration, and also when srcPath rejects the configuration id. On
// an empty path savePics writes no picture list and generateFrontMatter gives up.
fs::path ViewModel::configPath() const
{
    if (!prj_ || !cfgid_)
        return {};
    try {
        return prj_->project.srcPath(*cfgid_);
    } catch (const std::invalid_argument&) {
        return {};
    }
}

std::optional<std::string> ViewModel::projectSetting(std::string_view name) const
{
    const VersantoSettings* s = _getVxSettings();
    if (!s)
        return std::nullopt;
    if (name == "dir")
        return s->dir;
    return s->get(name);
}

std::optional<std::string> ViewModel::apiProjectSetting(const std::string& key,
                                                        const std::optional<std::string>& dflt) const
{
    auto v = projectSetting(std::string_view(key));
    // The default steps in for an absent setting; one that is present but empty is returned as it
    // is.
    return v ? v : dflt;
}

// ---- Host hooks -------------------------------------------------------------------

bool ViewModel::setup_ini()
{
    setDate();
    clearReport();
    return true;
}

void ViewModel::doError(const std::string& text, const std::optional<std::string>& secondary, const ErrorOptions&)
{
    // Messages carry outside text (file names, values, lines of files):
    // nothing of it acts on the terminal.
    *out << printableText(text, true) << "\n";
    if (secondary)
        *out << printableText(*secondary, true) << "\n";
    out->flush();
}

void ViewModel::doStatus(const std::string& txt)
{
    if (!txt.empty())
        *out << "Status: "
             << " " << printableText(txt, true) << "\n";
}

void ViewModel::waitThread(std::thread& t)
{
    // join throws on a thread that was never started or is already joined.
    if (t.joinable())
        t.join();
}

void ViewModel::setPrintBtnStatus(int, const std::string& txt)
{
    doStatus(txt);
}

void ViewModel::onIdle(std::function<void()> fn)
{
    // Nothing is put off here: fn runs at once, before onIdle returns. An empty function would
    // throw when called.
    if (fn)
        fn();
}

bool ViewModel::msgQuestion(const std::string& q1, const std::string& q2, bool dflt)
{
    *out << "Answering \"no\" to: " << q1 << "\n" << q2 << "\n";
    return dflt;
}

void ViewModel::resetToInitValues(bool updatebklist)
{
    // The files another configuration (or project) chose are no choice of
    // the next one's: kept, they would be saved into it. The module file
    // belongs to the book scope, which stays unless the book list is reset.
    std::vector<std::string> module = attribute("moduleFile");
    attrs_.clear();
    overlaidAttrs_.clear();
    if (!updatebklist)
        setAttribute("moduleFile", std::move(module));
    // Has to follow the clearing above, which would wipe the direction again. An absent setting
    // does not equal right, so without a project no direction is set.
    if (projectSetting("dir") == std::optional<std::string>("right"))
        set("fcb_textDirection", Value("rtl"));
}

std::pair<std::string, int> ViewModel::parse_fontname(const std::string& font) const
{
    // Splits a size off the end: Serif Bold 12 gives Serif Bold and 12. Without a number, or with
    // one too large for int, the whole text is returned with size 0.
    static const inkstave::Regex trailing(R"(^(.*?)\s*(\d+)\s*$)");
    if (auto m = trailing.match(font)) {
        try {
            return {std::string(m->group(1)), std::stoi(std::string(m->group(2)))};
        } catch (const std::out_of_range& e) {
            QS_LOG(logging::getLogger("view"), logging::DEBUG)
                << "Font size of " << font << " out of range: " << e.what();
        }
    }
    return {font, 0};
}

namespace {

// "Liberation Serif Bold Italic"
std::string faceName(const FontRef& f)
{
    std::string s = f.texFontName();
    if (f.isBold)
        s += " Bold";
    if (f.isItalic)
        s += " Italic";
    if (f.getFake("embolden"))
        s += _(" (made bold)");
    if (f.getFake("slant"))
        s += _(" (slanted)");
    return s;
}

} // namespace

// Tells which faces chosen by name are lost when the faces are derived from the regular font. It
// notes the faces listed in given, has onFontChanged set them anew and compares by printed name; a
// replaced one gives its settings key and a message.
std::vector<std::pair<std::string, std::string>> ViewModel::facesFromRegular(const std::set<std::string>& given)
{
    static const std::pair<const char*, const char*> faces[] = {{"bl_fontB", "document/fontbold"},
                                                                {"bl_fontI", "document/fontitalic"},
                                                                {"bl_fontBI", "document/fontbolditalic"}};
    // One entry per face in the order of faces, nullopt where none was named or it cannot be read;
    // the second loop pairs the two by index, so no entry may be left out.
    std::vector<std::optional<FontRef>> named;
    for (const auto& [wid, key] : faces) {
        const Value v = get(wid);
        try {
            named.push_back(!given.count(wid) || v.absent() || v.text().empty()
                                ? std::nullopt
                                : std::optional(FontRef::fromConfig(v.text())));
        } catch (const std::exception& e) {
            QS_LOG(viewLogger(), logging::DEBUG) << wid << " names no font: " << e.what();
            named.emplace_back();
        }
    }
    // Overwrites the settings read above, so the old faces must be noted before this call and the
    // new ones read after it.
    onFontChanged();
    std::vector<std::pair<std::string, std::string>> told;
    for (std::size_t i = 0; i < std::size(faces); ++i) {
        if (!named[i])
            continue;
        try {
            const FontRef now = FontRef::fromConfig(get(faces[i].first).text());
            // (features that follow the regular font's are no other face)
            if (faceName(now) == faceName(*named[i]))
                continue;
            told.emplace_back(faces[i].second,
                              fillTemplate(_("the face '{}' is replaced by '{}': the bold and italic faces follow the "
                                             "regular font"),
                                           {faceName(*named[i]), faceName(now)}));
        } catch (const std::exception& e) {
            QS_LOG(viewLogger(), logging::DEBUG) << faces[i].first << ": " << e.what();
        }
    }
    return told;
}

// Sets the bold, italic and bold italic faces from the regular font. With no regular font, or one
// that cannot be read, the faces stay as they are.
void ViewModel::onFontChanged()
{
    const Value reg = get("bl_fontR");
    if (reg.absent() || reg.text().empty())
        return;
    FontRef font;
    try {
        font = FontRef::fromConfig(reg.text());
    } catch (const std::exception& e) {
        doError(_("The regular font setting cannot be read"), reg.text() + ": " + e.what());
        return;
    }
    // Features already in the setting win over those of the language data, where the first font
    // entry of the same name that has features is used and stored back in bl_fontR.
    if (font.feats.empty()) {
        // Features that the project's language data gives for the family.
        const VersantoSettings* vs = _getVxSettings();
        if (const XmlNode* ldml = vs ? vs->ldml() : nullptr) {
            const std::string ns = kLdmlPrivateNs;
            for (const XmlNode* f : ldml->findall(".//special/{" + ns + "}external-resources/{" + ns + "}font"))
                if (f->attr("name") == font.name && f->hasAttr("features")) {
                    font.updateFeats(f->attr("features"));
                    set("bl_fontR", Value(font.asConfig()));
                    break;
                }
        }
    }
    const std::pair<const char*, std::pair<bool, bool>> faces[] = {
        {"bl_fontB", {true, false}}, {"bl_fontI", {false, true}}, {"bl_fontBI", {true, true}}};
    // The faces are tried one by one, so one that fails does not stop the rest; where fromStyle
    // finds nothing, the old setting stays.
    for (const auto& [wid, bi] : faces) {
        try {
            if (auto f = font.fromStyle(bi.first, bi.second))
                set(wid, Value(f->asConfig()));
        } catch (const std::exception& e) {
            QS_LOG(viewLogger(), logging::WARNING) << "No " << wid << " face for " << font.name << ": " << e.what();
        }
    }
}

} // namespace qs
