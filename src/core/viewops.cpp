// The view model: operations by name.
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
#include "services/utils.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qs {

using viewdetail::viewLogger;

// ---- Operations by name -------------------------------------------------------------

namespace {

std::string pyNum(double d)
{
    return reprDouble(d);
}

struct ActionTable {
    std::mutex m;
    std::map<std::string, ViewModel::Action> actions;
    ActionTable()
    {
        auto opt = [](const std::optional<std::string>& s) { return s ? *s : std::string("None"); };
        actions["getPDFname"] = [](ViewModel& v) { return v.getPDFname(); };
        actions["getBooks"] = [](ViewModel& v) {
            auto b = v.getBooks(std::nullopt);
            return b ? printedList(*b) : std::string("None");
        };
        actions["baseTeXPDFnames"] = [](ViewModel& v) { return printedList(v.baseTeXPDFnames()); };
        actions["calcPageSize"] = [](ViewModel& v) {
            auto [w, h] = v.calcPageSize();
            return "(" + pyNum(w) + ", " + pyNum(h) + ")";
        };
        actions["calcBodyHeight"] = [](ViewModel& v) {
            auto [b, l] = v.calcBodyHeight();
            return "(" + pyNum(b) + ", " + pyNum(l) + ")";
        };
        actions["getMargins"] = [](ViewModel& v) {
            const Margins m = v.getMargins();
            std::string r = "(";
            for (double d : {m.margin, m.topMargin, m.bottomMargin, m.headerPosition, m.footerPosition, m.rulerPosition,
                             m.headerLabel, m.footerLabel, m.headerFontSize})
                r += (r.size() > 1 ? ", " : "") + pyNum(d);
            return r + ")";
        };
        actions["getFont"] = [opt](ViewModel& v) { return opt(v.getFont()); };
        actions["setDate"] = [](ViewModel& v) {
            v.setDate();
            return std::string("None");
        };
        actions["updateFont2BaselineRatio"] = [](ViewModel& v) {
            v.updateFont2BaselineRatio();
            return std::string("None");
        };
        actions["onNumTabsChanged"] = [](ViewModel& v) { return std::string(v.onNumTabsChanged() ? "True" : "False"); };
        actions["getAllBooks"] = [](ViewModel& v) {
            std::vector<std::string> bks;
            for (const auto& [b, p] : v.getAllBooks())
                bks.push_back(b);
            return printedList(bks);
        };
        actions["prjid"] = [](ViewModel& v) { return v.project() ? v.prjid() : std::string("None"); };
        actions["cfgid"] = [opt](ViewModel& v) { return opt(v.configId()); };
        actions["VersionStr"] = [](ViewModel&) { return std::string(VersionStr); };
        actions["ConfigVersion"] = [](ViewModel&) { return std::string(ConfigVersion); };
    }
};

ActionTable& actionTable()
{
    static ActionTable t;
    return t;
}

} // namespace

void ViewModel::registerAction(const std::string& name, Action fn)
{
    auto& t = actionTable();
    std::lock_guard g(t.m);
    t.actions[name] = std::move(fn);
}

const ViewModel::Action* ViewModel::findAction(const std::string& name)
{
    auto& t = actionTable();
    std::lock_guard g(t.m);
    auto it = t.actions.find(name);
    return it == t.actions.end() ? nullptr : &it->second;
}

std::vector<std::string> ViewModel::actionNames()
{
    auto& t = actionTable();
    std::lock_guard g(t.m);
    std::vector<std::string> res;
    for (const auto& [n, f] : t.actions)
        res.push_back(n);
    return res;
}

} // namespace qs
