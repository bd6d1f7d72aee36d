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
