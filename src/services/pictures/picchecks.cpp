// Picture checks and credits.
#include "services/pictures/picchecks.h"

#include <iostream>

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/utils.h"
#include "services/viewapi.h"

namespace fs = std::filesystem;
using inkstave::Regex;

namespace qs {

// This table drives the loops that load, save and filter. A key's prefix picks its file, so a new
// key must begin with "pic" or "pub" for fillDefaults to cover it. Defaults are compared as exact
// text: "unknown" and "Unknown" are different values.
const std::vector<PicCheckField> picCheckFields = {
    {"r_picclear", "picclear", "unknown"},     {"fcb_picaccept", "picaccept", "Unknown"},
    {"r_picreverse", "picreverse", "OK"},      {"fcb_pubusage", "pubusage", "Unknown"},
    {"r_pubclear", "pubclear", "unchecked"},   {"r_pubnoise", "pubnoise", "unchecked"},
    {"fcb_pubaccept", "pubaccept", "Unknown"}, {"t_piccreditbox", "piccreditbox", ""},
    {"l_piccredit", "piccredit", ""},
};

bool PicCheckField::shared() const
{
    return inkstave::startsWith(key, "pic");
}

namespace {

bool readsTrue(const std::optional<std::string>& v)
{
    // A missing value reads as false; the test on v must come first, since *v needs a value.
    return v && strtobool(inkstave::trim(*v));
}

// Removes from each section the entries that repeat the default section's value for the same key,
// then the sections this leaves empty. A record holding just "picclear" at "unknown" vanishes
// whole.
void dropDefaults(IniFile& ini)
{
    const IniFile::Options* defaults = ini.ownItems(IniFile::kDefault);
    for (const auto& sect : ini.sections()) {
        const IniFile::Options* own = ini.ownItems(sect);
        // The keys are collected first because removing entries during the loop would disturb the
        // container being walked.
        std::vector<std::string> drop;
        if (own && defaults)
            for (const auto& [k, v] : *own)
                for (const auto& [dk, dv] : *defaults)
                    if (dk == k && dv == v)
                        drop.push_back(k);
        for (const auto& k : drop)
            ini.remove(sect, k);
        own = ini.ownItems(sect);
        if (!own || own->empty())
            ini.removeSection(sect);
    }
}

} // namespace

PicChecks::PicChecks(ViewApi* parent) : parent(parent) {}

void PicChecks::fillDefaults()
{
    for (const auto& f : picCheckFields) {
        const std::string key = f.key;
        if (inkstave::startsWith(key, "pic"))
            cfgShared.set(IniFile::kDefault, key, f.dflt);
        else if (inkstave::startsWith(key, "pub"))
            cfgProject.set(IniFile::kDefault, key, f.dflt);
    }
}

// Reads file into ini if it exists. Reading problems and file system errors go to log, or to
// standard error without one, and do not stop the caller.
void PicChecks::readInto(IniFile& ini, const fs::path& file)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return;
    try {
        for (const auto& p : ini.readFile(file)) {
            if (log)
                log(PicLogLevel::Warning, p.str());
            else
                std::cerr << p.str() << std::endl;
        }
    } catch (const fs::filesystem_error& e) {
        if (log)
            log(PicLogLevel::Warning, e.what());
        else
            std::cerr << e.what() << std::endl;
    }
}

void PicChecks::init(const std::optional<fs::path>& basepath)
{
    if (!basepath)
        return;
    cfgShared.clear();
    cfgProject.clear();
    // Forgetting the shown key matters: loadpic returns early for an unchanged key and would leave
    // the old values in the widgets.
    src.reset();
    readInto(cfgShared, *basepath / "picInfo.txt");
    const std::string cfgid = parent ? parent->cfgid() : std::string();
    // The id becomes part of a path, so it is tested first; an id that fails leaves the project
    // checks at their defaults.
    if (isSafeId(cfgid))
        readInto(cfgProject, *basepath / cfgid / "picChecks.txt");
    // Runs after the reading, so the table's defaults replace those a file may have brought for
    // the same keys.
    fillDefaults();
}

bool PicChecks::writeCfg(const fs::path& basepath, const std::optional<std::string>& configid)
{
    if (!configid || (cfgShared.sections().empty() && !src))
        return false;
    checkId(*configid, "configuration id");
    // The picture shown is stored before the check for records, so that the
    // first picture's checks are not dropped.
    savepic();
    // Still empty when savepic had no view to take values from, for example; then neither file is
    // written.
    if (cfgShared.sections().empty())
        return false;
    // This also thins out the records in memory; value() puts the defaults back on reading.
    dropDefaults(cfgShared);
    dropDefaults(cfgProject);
    cfgShared.write(basepath / "picInfo.txt");
    cfgProject.write(basepath / *configid / "picChecks.txt");
    // The flag is handed over and cleared, so the next call reports just the changes made since
    // this one.
    const bool res = changed;
    changed = false;
    return res;
}

std::string PicChecks::value(const PicCheckField& f, const std::string& key) const
{
    const IniFile& ini = fileFor(f);
    if (!ini.hasSection(key))
        return f.dflt;
    return ini.get(key, f.key, f.dflt);
}

// Does not store the picture shown before: once src moves on, savepic writes under the new key, so
// a caller who wants the old widget values kept must call it first.
void PicChecks::loadpic(const std::string& fname)
{
    const std::string key = newBase(fname);
    // Showing the same picture again leaves the widgets alone, along with any edits not yet
    // stored.
    if (src == key)
        return;
    src = key;
    if (!parent)
        return;
    for (const auto& f : picCheckFields) {
        std::string v = value(f, key);
        // "unknown" is not the default of this field, which is "OK", so a stored "unknown" is
        // shown as "OK". The string_view makes this a comparison of text, not of pointers.
        if (std::string_view(f.key) == "picreverse" && v == "unknown")
            v = "OK";
        parent->set(f.wid, v, false);
    }
    parent->set("txbf_picNotes", cfgProject.hasSection(key) ? cfgProject.get(key, "notes", "") : "", false);
    bool approved = false;
    // The shared file is asked first and the first approval found ends the loop, so an approval
    // for any project outranks one for this project.
    for (auto [ini, scope] : {std::pair<const IniFile*, const char*>{&cfgShared, "scopeAny"},
                              std::pair<const IniFile*, const char*>{&cfgProject, "scopeProject"}}) {
        if (!ini->hasSection(key) || !readsTrue(ini->get(key, "approved")))
            continue;
        parent->set("t_pubInits", ini->get(key, "approved_by", ""), false);
        parent->set("t_pubApprDate", ini->get(key, "approval_date", ""), false);
        parent->set("r_pubapprove", scope, false);
        parent->set("c_pubApproved", "true", false);
        approved = true;
        break;
    }
    if (!approved)
        parent->set("c_pubApproved", "false", false);
    // The mirror choice depends on the reversal answer just put into the widgets, so it is brought
    // into line after them.
    onReverseRadioChanged();
    changed = false;
}

bool PicChecks::savepic()
{
    if (!src || !parent)
        return false;
    const std::string& key = *src;
    for (const auto& f : picCheckFields) {
        const std::string v = parent->get(f.wid).value_or("");
        // An empty or absent widget value leaves the stored one as it is.
        if (v.empty())
            continue;
        IniFile& ini = fileFor(f);
        if (!ini.hasSection(key)) {
            // A picture's first record counts as a change even if its values are all defaults.
            ini.addSection(key);
            changed = true;
        }
        if (ini.get(key, f.key) != v)
            changed = true;
        ini.set(key, f.key, v);
    }
    // Any other answer, or none, puts the approval in the project's file.
    const bool any = parent->get("r_pubapprove").value_or("") == "scopeAny";
    IniFile& target = any ? cfgShared : cfgProject;
    IniFile& other = any ? cfgProject : cfgShared;
    if (readsTrue(parent->get("c_pubApproved"))) {
        target.set(key, "approved_by", parent->get("t_pubInits").value_or(""));
        target.set(key, "approval_date", parent->get("t_pubApprDate").value_or(""));
        target.set(key, "approved", "true");
    } else
        target.set(key, "approved", "false");
    // Withdraws the approval in the other file, so that switching the scope moves it and loadpic
    // cannot find two.
    other.set(key, "approved", "false");
    cfgProject.set(key, "notes", parent->get("txbf_picNotes").value_or(""));
    return true;
}

bool PicChecks::filter(const std::string& fname, int filt) const
{
    const std::string key = newBase(fname);
    // A picture without a record has the default for each field, so it passes both filter 1 and
    // filter 2. With one field changed it passes just filter 2.
    auto atDefault = [&](const PicCheckField& f) { return value(f, key) == f.dflt; };
    switch (filt) {
    case 1:
        return std::all_of(picCheckFields.begin(), picCheckFields.end(), atDefault);
    case 2:
        return std::any_of(picCheckFields.begin(), picCheckFields.end(), atDefault);
    case 3:
        for (const IniFile* ini : {&cfgShared, &cfgProject})
            if (ini->hasSection(key) && readsTrue(ini->get(key, "approved")))
                return true;
        return false;
    default:
        return true;
    }
}

void PicChecks::onReverseRadioChanged(bool mod)
{
    // Locked first and unlocked below just when the answer leaves the choice open; "always" and
    // "never" fix the mirror value and keep the lock.
    if (setSensitive)
        setSensitive("fcb_plMirror", false);
    if (!parent)
        return;
    const std::string rev = parent->get("r_picreverse").value_or("");
    if (rev == "always")
        parent->set("fcb_plMirror", "both", mod);
    else if (rev == "never")
        parent->set("fcb_plMirror", "None", mod);
    else if (setSensitive)
        setSensitive("fcb_plMirror", true);
}

CreditSource::Credit PicChecks::getCreditInfo(const std::string& key) const
{
    Credit res;
    if (!cfgShared.hasSection(key))
        return res;
    res.text = cfgShared.get(key, "piccredit", "");
    // The three parts are position, rotation and a word: "tl,-90,x" gives "tl", "-90" and "x",
    // while "tl,," gives "tl", "0" and an empty text. Both commas are required, so an empty or
    // malformed box leaves res.box unset while the credit text is still returned.
    static const Regex boxform("([tcb]?[lcrio]?),(-?9?0?|(?i:none)),(\\w*)");
    const std::string box = cfgShared.get(key, "piccreditbox", "");
    if (auto m = boxform.fullmatch(box)) {
        std::string rot(m->group(2));
        if (rot.empty() || inkstave::asciiLower(rot) == "none")
            rot = "0";
        res.box = std::array<std::string, 3>{std::string(m->group(1)), rot, std::string(m->group(3))};
    }
    return res;
}

void PicChecks::setMultiCreditOverlays(const std::vector<std::string>& srcs, const std::string& crdtxt,
                                       const std::string& crdtbox, const std::string& copysrc)
{
    const auto code = findSeriesCode(copysrc);
    if (!code)
        return;
    const std::string prefix = code->substr(0, 3);
    const bool overwrite = parent && readsTrue(parent->get("c_plCreditOverwrite"));
    for (const auto& name : srcs) {
        if (name.empty())
            continue;
        const auto c = findSeriesCode(name);
        // Comparing the first three characters lets pictures with different numbers in one series
        // share a credit.
        if (!c || c->substr(0, 3) != prefix)
            continue;
        const std::string k = newBase(name);
        // An empty credit text counts as no credit and is filled in.
        const bool hasCredit = cfgShared.hasSection(k) && !cfgShared.get(k, "piccredit", "").empty();
        if (overwrite || !hasCredit) {
            cfgShared.set(k, "piccredit", crdtxt);
            cfgShared.set(k, "piccreditbox", crdtbox);
        }
    }
    changed = true;
}

} // namespace qs
