// Importing settings of another configuration (from the settings zip of a
// PDF, a project archive or another configuration's folder) into a target
// configuration, by the categories the user ticked.
#include "core/view.h"

#include "core/arrival.h"
#include "core/configupgrade.h"
#include "core/detail/received.h"
#include "core/detail/viewshared.h"
#include "core/modelmap.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/base/heldflag.h"
#include "services/files/archive.h"
#include "services/files/fileio.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "services/pictures/piclist.h"
#include "services/styles/styleditor.h"

#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace qs {

using viewdetail::viewLogger;

namespace {

std::optional<std::string> member(const Archive& zip, const std::string& prefix, const std::string& name)
{
    try {
        return zipopentext(zip, name, prefix);
    } catch (const MemberNotFound&) {
        return std::nullopt;
    } catch (const std::exception& e) {
        QS_LOG(viewLogger(), logging::WARNING) << "Import of " << name << ": " << e.what();
        return std::nullopt;
    }
}

bool iniTrue(const IniFile& cfg, const char* section, const char* option)
{
    return iniBool(cfg.get(section, option, "")).value_or(false);
}

// A peripheral line: "\periph Title|id="name"" (the id, else the title, in
// lower case, names it).
std::optional<std::string> periphId(const std::string& line)
{
    static const inkstave::Regex re(R"re(^\\periph\s+([^|\r\n]*?)\s*(?:\|\s*(?:id\s*=\s*)?"([^"]*)")?\s*$)re");
    auto m = re.match(std::string(inkstave::rtrim(line)));
    if (!m)
        return std::nullopt;
    std::string id = m->group(2).empty() ? std::string(m->group(1)) : std::string(m->group(2));
    return inkstave::asciiLower(id);
}

// The peripherals of a front-matter text: (id or "" for the text before the
// first, text) in order.
std::vector<std::pair<std::string, std::string>> periphBlocks(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> out{{"", ""}};
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        const std::string line = text.substr(start, end - start);
        start = end;
        if (auto id = periphId(line))
            out.emplace_back(*id, line);
        else
            out.back().second += line;
    }
    return out;
}

// The target's front matter with the peripherals that came in: one it has
// already is replaced when forced (or when all are), new ones follow at the
// end.
std::string mergePeriphs(const std::string& existing, std::map<std::string, std::string> captured,
                         const std::set<std::string>& forced, bool force)
{
    auto blocks = periphBlocks(existing);
    for (auto& [id, text] : blocks)
        if (auto it = captured.find(id); it != captured.end()) {
            if (force || forced.count(id))
                text = it->second;
            captured.erase(it);
        }
    std::string result;
    for (const auto& [id, text] : blocks)
        result += text;
    for (const auto& [id, text] : captured) {
        if (!result.empty() && result.back() != '\n')
            result += "\n";
        result += text;
    }
    return result;
}

// The imported picture list: the whole list, or (as the view "from" asks)
// the chosen fields merged into the target's list.
void importPictures(const ViewModel& from, ViewModel& tv, const Archive& zip, const std::string& prefix,
                    const IniFile& cfg, const fs::path& tdir, const std::string& tfileName, bool everything)
{
    std::error_code ec;
    const std::string srcname = cfg.get("project", "id", "") + "-" + cfg.get("config", "name", "") + ".piclist";
    const std::string srctext = member(zip, prefix, srcname).value_or("");
    const fs::path tfile = tdir / tfileName;
    Piclist dst(&tv);
    if (everything || from.get("r_impPics").text() == "entire")
        dst.read_piclist_text(srctext, srcname);
    else {
        Piclist src(&tv);
        src.read_piclist_text(srctext, srcname);
        if (fs::exists(tfile, ec))
            dst.read_piclist(tfile);
        std::set<std::string> fields;
        if (strToBool(from.get("c_pic_Captions")))
            fields.insert({"caption", "captionR", "ref"});
        if (strToBool(from.get("c_pic_SizePosn")))
            fields.insert({"size", "pgpos", "scale", "mirror", "x-xetex"});
        if (strToBool(from.get("c_pic_Copyright")))
            fields.insert("copy");
        dst.merge_fields(src, fields, strToBool(from.get("c_impPicsAddNew")), strToBool(from.get("c_impPicsDelOld")));
    }
    dst.out(tfile);
}

// The cover's styles of the imported style sheet, added to the target's
// (without the excluded fields).
void copyCoverStyles(StyleEditor& from, StyleEditor& to, const std::set<std::string>* exclude)
{
    for (const auto& m : from.allStyles()) {
        if (!inkstave::startsWith(m, "cat:cover"))
            continue;
        if (!to.allStyles().count(m)) {
            const auto name = from.getval(m, "name");
            const std::string* text = name ? std::get_if<std::string>(&*name) : nullptr;
            to.addMarker(m, text ? *text : m);
        }
        for (const auto& [k, v] : from.asStyle(m))
            if (!exclude || !exclude->count(k))
                to.setval(m, k, v);
    }
}

} // namespace

bool ViewModel::importConfig(const Archive& zip, std::string prefix, const Project& target, const std::string& cfgname,
                             std::vector<std::string>* told)
{
    if (!prefix.empty() && prefix.back() != '/')
        prefix += "/";
    // The target view: this one, or a headless view of the target.
    std::unique_ptr<ViewModel> made;
    ViewModel* tv = this;
    if (!prj_ || prj_->project.guid != target.guid || cfgid() != cfgname) {
        made = createView(target, cfgname);
        tv = made.get();
    }
    const bool everything = strToBool(get("c_impEverything"));
    std::set<std::string> cats = importCategorySet([&](const std::string& box) {
        if (inkstave::startsWith(box, "c_oth_") && !strToBool(get("c_impOther")))
            return false;
        return strToBool(get(box));
    });
    if (strToBool(get("c_impVariables"))) {
        cats.insert("variables");
        cats.insert("meta");
    }
    auto on = [&](const char* box) {
        if (everything)
            return true;
        if (inkstave::startsWith(box, "c_oth_") && !strToBool(get("c_impOther")))
            return false;
        return strToBool(get(box));
    };
    const bool fontFields = everything || strToBool(get("c_impFontsScript"));
    const std::set<std::string> fontKeys = {"fontname", "ztexfontfeatures", "ztexfontgrspace"};
    const std::set<std::string>* exclude = fontFields ? nullptr : &fontKeys;

    // The configuration, brought up to date and loaded by category.
    IniFile cfg;
    if (auto text = member(zip, prefix, kConfigFile))
        cfg.readString(inkstave::sanitizeUtf8(*text), zip.describe() + ":" + kConfigFile);
    versionFwdConfig(cfg, std::nullopt, nullptr);
    // The lock of the other configuration never comes along, nor does a
    // processing script or TeX of its own come in switched on (under any
    // spelling of the options): they run only once the user has looked at
    // them and turned them on.
    const Disarmed disarmed = disarmConfig(cfg);
    std::vector<std::string> notes;
    const std::string from = fs::path(zip.describe()).filename().string();
    if (disarmed.locked)
        notes.push_back(inkstave::replaceAll(
            _("The settings of {} were locked: the lock was left out, as a lock stays with the one who set it."), "{}",
            from));
    // The target's own add-ons (TeX additions, extra style sheet), as they
    // were before the import: they stay the user's, switch and file.
    std::map<std::string, bool> ownOn;
    for (const auto& t : configAddOns())
        ownOn[t.file] = strToBool(tv->get(t.widget));
    // The window's handlers keep still while the settings come in, and
    // answer again once the import ends, however it ends.
    const HeldFlag loading(tv->loadingConfig);
    localiseConfig(cfg);
    ConfigLoadOptions lo;
    lo.updatebklist = false;
    if (!everything)
        lo.categories = cats;
    lo.source = zip.describe();
    tv->loadConfig(cfg, lo);
    for (const auto& t : configAddOns())
        tv->set(t.widget, Value(ownOn[t.file]), -1, true);
    // Nor is a switched-on script of the target pointed at a script that
    // came in. Running a script that was on (here or in what came in) is
    // told as switched off, unless a note of the script itself says so.
    bool scriptWasOn = false;
    if (disarmed.script || !scriptPath(cfg).empty()) {
        scriptWasOn = disarmed.script || strToBool(tv->get("c_processScript"));
        tv->set("c_processScript", Value(false), -1, true);
    }
    if (iniTrue(cfg, "fancy", "enableornaments"))
        tv->set("c_useOrnaments", Value(true), -1, true);

    const fs::path tdir = tv->configPath();
    std::error_code ec;
    if (tdir.empty()) {
        doError(_("The settings could not be imported"), _("The target configuration has no folder."));
        return false;
    }

    // Pictures.
    if (everything || strToBool(get("c_impPictures")))
        importPictures(*this, *tv, zip, prefix, cfg, tdir, target.prjid + "-" + cfgname + ".piclist", everything);

    // Styles.
    std::unique_ptr<StyleEditor> srcStyles;
    if (everything || strToBool(get("c_impStyles")) || on("c_oth_Cover")) {
        srcStyles = std::make_unique<StyleEditor>(tv, scriptsdir / "usfm_sb.sty");
        srcStyles->loadText(member(zip, prefix, "quireset.sty").value_or(""));
        if ((everything || strToBool(get("c_impStyles"))) && tv->styleEditor)
            tv->styleEditor->mergein(*srcStyles, strToBool(get("c_sty_OverrideAllStyles")), exclude);
    }

    // Advanced settings and their files. An add-on that comes in never takes
    // the place of the target's own (nor is added to it): it lands beside
    // it, unread, and the target's switch stays.
    if (everything || on("c_oth_Advanced")) {
        auto ownFile = [&](const char* name) {
            std::error_code e;
            return fs::exists(tdir / name, e);
        };
        auto besideOwn = [&](const std::string& name, const std::string& content) {
            const std::string beside = receivedAddOnName(name);
            writeFileAtomic(tdir / beside, content);
            notes.push_back(inkstave::replaceAll(
                inkstave::replaceAll(
                    inkstave::replaceAll(_("{file} of {from} was imported beside your own, as {beside}, and is not "
                                           "read: look at it before you use it. Your file and its switch stay as "
                                           "they were."),
                                         "{file}", name),
                    "{from}", from),
                "{beside}", beside));
        };
        if (iniTrue(cfg, "project", "ifusemodssty"))
            if (auto mods = member(zip, prefix, "quireset-mods.sty")) {
                if (ownFile("quireset-mods.sty") || ownOn["quireset-mods.sty"])
                    besideOwn("quireset-mods.sty", *mods);
                else
                    writeFileAtomic(tdir / "quireset-mods.sty", *mods);
            }
        // The change rules come in switched on and are added to the
        // target's; TeX additions come in switched off.
        const std::tuple<const char*, bool, const char*, const char*> files[] = {
            {"changes.txt", iniTrue(cfg, "project", "usechangesfile"), "c_useProofsheetChanges", "#"},
            {"quireset-mods.tex",
             std::count(disarmed.texFiles.begin(), disarmed.texFiles.end(), "quireset-mods.tex") > 0, "c_useModsTex",
             "%"},
            {"quireset-premods.tex",
             std::count(disarmed.texFiles.begin(), disarmed.texFiles.end(), "quireset-premods.tex") > 0,
             "c_usePreModsTex", "%"}};
        for (const auto& [name, used, wid, comment] : files) {
            if (!everything && !used)
                continue;
            auto text = member(zip, prefix, name);
            if (!text) {
                *out << "Maybe KeyError; more likely just ignoring missing file: " << prefix + name << "\n";
                continue;
            }
            const fs::path tfile = tdir / name;
            const bool tex = *comment == '%';
            const std::string imported =
                std::string("\n") + comment + " Imported from " + zip.describe() + "\n" + *text;
            if (tex) {
                if (ownFile(name) || ownOn[name])
                    besideOwn(name, imported);
                else {
                    writeFileAtomic(tfile, imported);
                    notes.push_back(inkstave::replaceAll(
                        _("The TeX additions {} were imported but are switched off: look at them before you turn them "
                          "on (Advanced page)."),
                        "{}", name));
                }
                continue;
            }
            std::string content;
            if (strToBool(tv->get(wid)) && fs::exists(tfile, ec))
                content = readFileBytes(tfile);
            writeFileAtomic(tfile, content + imported);
            tv->set(wid, Value(true), -1, true);
        }
        if (disarmed.script) {
            const std::string script = scriptPath(cfg);
            const std::string base = fs::path(inkstave::replaceAll(script, "\\", "/")).filename().string();
            std::optional<std::string> text;
            if (!base.empty() && isSafeId(base))
                text = member(zip, prefix, base);
            if (!text) {
                QS_LOG(viewLogger(), logging::WARNING) << "Missing script " << script << " in imported archive";
                notes.push_back(inkstave::replaceAll(
                    inkstave::replaceAll(_("The settings of {from} run the processing script {script}, which they do "
                                           "not hold: running a script is switched off."),
                                         "{from}", from),
                    "{script}", script));
                scriptWasOn = false;
            } else {
                writeFileAtomic(tdir / base, *text);
                tv->setAttribute("customScript", {(tdir / base).string()});
                tv->set("c_processScript", Value(false), -1, true);
                notes.push_back(inkstave::replaceAll(
                    _("The processing script {} was imported but is switched off: look at it before you turn "
                      "on \"Process the text with a script\"."),
                    "{}", base));
                scriptWasOn = false;
            }
        }
    }
    if (scriptWasOn)
        notes.push_back(inkstave::replaceAll(
            _("Running the processing script was switched off in {}: the settings that came in name a script. Look "
              "at it before you turn on \"Process the text with a script\" again."),
            "{}", target.prjid + "::" + cfgname));

    // Cover styles, and the front matter.
    const bool cover = (everything || on("c_oth_Cover")) && iniTrue(cfg, "cover", "makecoverpage");
    if (cover) {
        tv->set("c_useOrnaments", Value(true), -1, true);
        if (srcStyles && tv->styleEditor)
            copyCoverStyles(*srcStyles, *tv->styleEditor, exclude);
    }
    if (everything || on("c_oth_FrontMatter") || cover) {
        if (auto frt = member(zip, prefix, "FRTlocal.sfm")) {
            const bool takeCover = everything || on("c_oth_Cover");
            const bool takeOther = everything || on("c_oth_FrontMatter");
            std::map<std::string, std::string> captured;
            std::set<std::string> forced;
            for (const auto& [id, text] : periphBlocks(*frt)) {
                if (id.empty())
                    continue;
                const bool isCover = inkstave::startsWith(id, "cover");
                if (isCover ? takeCover : takeOther) {
                    captured[id] = text;
                    tv->periphs[id] = text;
                    if (isCover)
                        forced.insert(id);
                }
            }
            const bool force = everything || strToBool(get("c_oth_OverwriteFrtMatter"));
            const fs::path tfrt = tdir / "FRTlocal.sfm";
            writeFileAtomic(tfrt, mergePeriphs(fs::exists(tfrt, ec) ? readFileBytes(tfrt) : std::string(),
                                               std::move(captured), forced, force));
            tv->set("c_frontmatter", Value(true), -1, true);
        }
        const auto have = tv->allvars();
        if (const auto* vars = cfg.ownItems("vars"))
            for (const auto& [k, v] : *vars)
                if (std::find(have.begin(), have.end(), k) == have.end())
                    tv->setvar(k, v);
    }

    tv->saveConfig(true);
    if (tv->styleEditor)
        tv->saveStyles(true);
    // Settings from a file are looked at before their first print; those of
    // another configuration of this machine only when they themselves
    // arrived from elsewhere and were not printed since (its mark comes
    // along).
    if (const auto* dir = dynamic_cast<const UnzipDir*>(&zip)) {
        if (const auto source = receivedFrom(dir->filename()))
            markReceived(tdir, *source);
    } else
        markReceived(tdir, from);
    if (told)
        told->insert(told->end(), notes.begin(), notes.end());
    else
        for (const auto& n : notes) {
            doStatus(n);
            *out << n << "\n";
        }
    return true;
}

} // namespace qs
