// The window over a copy of the sample project with pictures switched on
// and a picture list of the test's own, for the Pictures page's tests.
#pragma once

#include "core/jobstarter.h"
#include "core/options.h"
#include "core/project.h"
#include "inkstave/regex.h"
#include "layout/layoutsteps.h"
#include "layout/pdf/procpdf.h"
#include "mainwindow/gtkview.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/ini.h"
#include "support/tempdir.h"
#include "typeset/runjob.h"
#include "typeset/scriptsnippets.h"

#include <memory>
#include <sstream>
#include <string>

struct PicWindowFixture {
    qs::testing::TempDir tmp;
    std::filesystem::path prj = tmp.path / "BSB", cfg = prj / "shared/quireset/Default";
    qs::ProjectList tree;
    qs::Options opts;
    qs::IniFile user;
    std::ostringstream out;
    std::unique_ptr<qs::GtkViewModel> view;
    std::unique_ptr<qs::JobStarter> starter;

    explicit PicWindowFixture(const std::string& piclist)
    {
        qs::registerRunJob();
        qs::registerScriptSnippets();
        qs::registerPdfFinisher();
        qs::registerLayoutSteps();
        std::filesystem::copy(std::filesystem::path(QS_SOURCEDIR) / "data" / "sample" / "BSB", prj,
                              std::filesystem::copy_options::recursive);
        std::string c = qs::readFileBytes(cfg / "quireset.cfg");
        c = inkstave::Regex(R"(\[document\]\n)").sub("[document]\nifinclfigs = True\n", c);
        tmp.write(cfg / "quireset.cfg", c);
        tmp.write(cfg / "BSB-Default.piclist", piclist);
    }
    // Runs the window's pending events.
    static void pumpEvents()
    {
        while (gtk_events_pending())
            gtk_main_iteration();
    }
    // Makes one book the scope and shows the Pictures page at a page of
    // its notebook.
    static void showPictures(qs::GtkViewModel& gv, const std::string& book, int picPage)
    {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single")), TRUE);
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.object("ecb_book")))), book.c_str());
        gv.setUIlevel(6);
        pumpEvents();
        GtkNotebook* nb = GTK_NOTEBOOK(gv.object("nbk_Main"));
        gtk_notebook_set_current_page(nb, gtk_notebook_page_num(nb, gv.widget("tb_Pictures")));
        gtk_notebook_set_current_page(GTK_NOTEBOOK(gv.object("nbk_PicList")), picPage);
        pumpEvents();
    }
    // Builds the window on the project; false when it cannot.
    bool open()
    {
        tree.addTreedir(tmp.path);
        view = std::make_unique<qs::GtkViewModel>(&tree, &user, qs::dataDir() / "qsx2pdf", &opts);
        view->out = &out;
        if (!view->setup_ini() || !view->setPrjid("BSB", ""))
            return false;
        view->setConfigId("Default");
        starter = std::make_unique<qs::JobStarter>(qs::dataDir(), qs::dataDir() / "qsx2pdf", opts);
        return true;
    }
};
