// What the window tests share: the window built on copies of the sample
// project in a temporary tree, with every dialog it runs answered by a
// runner that records each one (its name, and a message dialog's texts).
// The test target defines QS_SOURCEDIR (through the library) and links
// mainwindow.
#pragma once

#include "core/jobstarter.h"
#include "core/options.h"
#include "core/project.h"
#include "layout/layoutsteps.h"
#include "layout/pdf/procpdf.h"
#include "mainwindow/frame/gtkview.h"
#include "services/base/datadir.h"
#include "services/files/paths.h"
#include "services/ini.h"
#include "support/gtkpump.h"
#include "support/tempdir.h"
#include "typeset/runjob.h"
#include "typeset/scriptsnippets.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qs::testing {

// The sample projects' folder of the source tree ("BSB" below it).
inline std::filesystem::path sampleTree()
{
    return std::filesystem::path(QS_SOURCEDIR) / "data" / "sample";
}

// Answers each dialog through fn (which may fill in the dialog's entries)
// with the response it gives, for as long as it lives; the runner before it
// comes back after.
struct Answering {
    qs::ui::DialogRunner old;
    explicit Answering(std::function<int(GtkDialog*)> fn) { old = qs::ui::setDialogRunner(std::move(fn)); }
    ~Answering() { qs::ui::setDialogRunner(old); }
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;
};

// The name a dialog has in the interface description ("" for none).
inline std::string dialogId(GtkDialog* d)
{
    const char* n = GTK_IS_BUILDABLE(d) ? gtk_buildable_get_name(GTK_BUILDABLE(d)) : nullptr;
    return n ? n : "";
}

// The text and secondary text of a message dialog as "text|secondary" ("" for
// another dialog).
inline std::string dialogText(GtkDialog* d)
{
    if (!GTK_IS_MESSAGE_DIALOG(d))
        return "";
    gchar *p = nullptr, *s = nullptr;
    g_object_get(d, "text", &p, "secondary-text", &s, nullptr);
    std::string t = std::string(p ? p : "") + "|" + (s ? s : "");
    g_free(p);
    g_free(s);
    return t;
}

// What a dialog is called in a test's record: its name in the description
// when that is a dialog's ("dlg_..."), else its window title, else
// "message".
inline std::string dialogTitle(GtkDialog* d)
{
    std::string id = dialogId(d);
    if (id.rfind("dlg_", 0) == 0)
        return id;
    const char* t = gtk_window_get_title(GTK_WINDOW(d));
    return t && *t ? t : "message";
}

// The GUID under which a project of the tree is listed ("" for none).
inline std::string guidOf(const qs::ProjectList& tree, const std::string& id)
{
    for (const auto& [g, p] : tree.projects)
        if (p.prjid == id)
            return g;
    return "";
}

// The window on copies of the sample project. Each name of `copies` becomes
// a copy of the sample under that name; `prepare` may change the tree (and
// the user's settings) before the projects are read; the window is built
// (setup_ini) at the interface level `uiLevel` when one is given. Unless the
// test asks for real dialogs, every dialog nobody answers otherwise goes to
// `answer` (with its title; cancelled when there is none) and is recorded in
// `dialogs` (its title, dialogTitle) and in `unexpected` (its name, then a
// message dialog's "text|secondary"). The dialog runner from before comes
// back when the window goes.
struct SampleWindow {
    struct Setup {
        std::vector<std::string> copies{"BSB"};
        std::function<void(SampleWindow&)> prepare;
        std::string uiLevel; // the interface level the user last chose ("6": expert)
        bool answerDialogs = true;
        Setup& projects(std::vector<std::string> names)
        {
            copies = std::move(names);
            return *this;
        }
        Setup& before(std::function<void(SampleWindow&)> fn)
        {
            prepare = std::move(fn);
            return *this;
        }
        Setup& level(std::string l)
        {
            uiLevel = std::move(l);
            return *this;
        }
        // Dialogs run as the user meets them (the test answers them with
        // clicks and keys, or installs runners of its own).
        Setup& realDialogs()
        {
            answerDialogs = false;
            return *this;
        }
    };

    TempDir tmp;
    qs::ProjectList tree;
    qs::Options opts;
    qs::IniFile user;
    std::unique_ptr<qs::JobStarter> starter;
    std::unique_ptr<qs::GtkViewModel> v;
    std::ostringstream out;
    std::vector<std::string> dialogs;
    std::vector<std::string> unexpected;
    std::function<int(GtkDialog*, const std::string& title)> answer;
    std::unique_ptr<Answering> any;

    SampleWindow() : SampleWindow(Setup{}) {}
    explicit SampleWindow(const Setup& s)
    {
        if (s.answerDialogs)
            any = std::make_unique<Answering>([this](GtkDialog* dlg) {
                const std::string title = dialogTitle(dlg);
                dialogs.push_back(title);
                unexpected.push_back(dialogId(dlg) + dialogText(dlg));
                return answer ? answer(dlg, title) : GTK_RESPONSE_CANCEL;
            });
        else
            any = std::make_unique<Answering>(nullptr);
        qs::registerRunJob();
        qs::registerScriptSnippets();
        qs::registerPdfFinisher();
        qs::registerLayoutSteps();
        for (const auto& name : s.copies)
            std::filesystem::copy(sampleTree() / "BSB", tmp.path / name, std::filesystem::copy_options::recursive);
        if (s.prepare)
            s.prepare(*this);
        tree.addTreedir(tmp.path);
        if (!s.uiLevel.empty())
            user.set("init", "userinterface", s.uiLevel);
        starter = std::make_unique<qs::JobStarter>(qs::pycodedir(), qs::dataDir() / "qsx2pdf", opts);
        v = std::make_unique<qs::GtkViewModel>(&tree, &user, qs::dataDir() / "qsx2pdf", &opts);
        v->out = &out;
        EXPECT_TRUE(v->setup_ini());
    }
    SampleWindow(const SampleWindow&) = delete;
    SampleWindow& operator=(const SampleWindow&) = delete;

    // Runs fn once the window is shown, on project prj when one is named
    // (chosen as the user chooses it), then takes the window down.
    void runShown(const std::function<void(qs::GtkViewModel&)>& fn, const std::string& prj = "")
    {
        v->onShown = [fn, prj](qs::GtkViewModel& gv) {
            if (!prj.empty()) {
                gv.setPrjid(prj, "");
                pump();
            }
            fn(gv);
            gv.onDestroy();
        };
        v->run(starter.get());
    }

    // The GUID of a project of the tree.
    std::string guidOf(const std::string& id) const { return qs::testing::guidOf(tree, id); }
    // A configuration's folder and its settings file.
    std::filesystem::path cfgDir(const std::string& prj = "BSB", const std::string& cfg = "Default") const
    {
        return tmp.path / prj / "shared" / "quireset" / cfg;
    }
    std::filesystem::path cfgFile(const std::string& prj = "BSB", const std::string& cfg = "Default") const
    {
        return cfgDir(prj, cfg) / "quireset.cfg";
    }
};

} // namespace qs::testing
