// The window over a copy of the sample project with pictures switched on
// and a picture list of the test's own, for the Pictures page's tests.
#pragma once

#include "core/jobstarter.h"
#include "core/options.h"
#include "core/project.h"
#include "inkstave/regex.h"
#include "layout/layoutsteps.h"
#include "layout/pdf/procpdf.h"
#include "mainwindow/frame/gtkview.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/ini.h"
#include "support/tempdir.h"
#include "typeset/runjob.h"
#include "typeset/scriptsnippets.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <optional>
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

// The box of the coloured pixels of a printed page (the sample pictures are
// coloured panels, the text black) in pixels at the resolution given (72:
// points), with the page's size; nothing when there are none. base: where
// the rendered page goes (base.png).
struct PicArea {
    double x0, y0, x1, y1, pageW, pageH;
};
inline std::optional<PicArea> colouredBox(const std::filesystem::path& pdf, int page, const std::filesystem::path& base,
                                          int dpi)
{
    const auto r = qs::call({"pdftoppm", "-png", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l",
                             std::to_string(page), "-singlefile", pdf.string(), base.string()});
    if (r.status != 0)
        return std::nullopt;
    GdkPixbuf* pb = gdk_pixbuf_new_from_file((base.string() + ".png").c_str(), nullptr);
    if (!pb)
        return std::nullopt;
    const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb), n = gdk_pixbuf_get_n_channels(pb);
    const int rs = gdk_pixbuf_get_rowstride(pb);
    const guchar* px = gdk_pixbuf_get_pixels(pb);
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const guchar* p = px + y * rs + x * n;
            if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 20) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x + 1);
                y1 = std::max(y1, y + 1);
            }
        }
    g_object_unref(pb);
    if (x1 < 0)
        return std::nullopt;
    return PicArea{double(x0), double(y0), double(x1), double(y1), double(w), double(h)};
}

// The first page (1-based) of a PDF that shows a picture; 0 for none.
inline int pageWithPicture(const std::filesystem::path& pdf)
{
    std::istringstream in(qs::call({"pdfimages", "-list", pdf.string()}).output);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    int page = 0;
    if (std::getline(in, line))
        std::istringstream(line) >> page;
    return page;
}
