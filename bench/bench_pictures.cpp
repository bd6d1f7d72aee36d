// The job's picture step as a whole process: loads a project's
// configuration, then gathers and converts every picture of its picture
// list into the print folder's tmpPics (a fresh folder: every picture is
// copied or converted) and writes the job's list. Run by
// bench_pictures.sh, which makes the project and its 100 pictures and
// times this program.
//   bench_pictures TREE PROJECT CONFIG BOOK...
#include "core/project.h"
#include "core/view.h"
#include "services/base/datadir.h"
#include "services/ini.h"
#include "typeset/jobpictures.h"
#include "typeset/texmodel.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_pictures TREE PROJECT CONFIG BOOK...\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    qs::ProjectList tree;
    tree.addTreedir(argv[1]);
    qs::IniFile user;
    std::ostringstream messages;
    qs::ViewModel view(&tree, &user, qs::dataDir() / "qsx2pdf");
    view.out = &messages;
    if (!view.setPrjid(argv[2], "")) {
        std::fprintf(stderr, "bench_pictures: no project %s\n", argv[2]);
        return 1;
    }
    view.setConfigId(argv[3]);
    std::vector<std::string> books(argv + 4, argv + argc);
    qs::TexSetup setup;
    setup.prjid = argv[2];
    setup.cfgid = argv[3];
    setup.prjdir = view.project()->path;
    setup.shareddir = setup.prjdir / "shared" / "quireset";
    setup.cfgdir = view.configPath();
    setup.printdir = view.project()->printPath(std::string(argv[3]));
    setup.macrosdir = qs::dataDir() / "qsx2pdf";
    setup.datadir = qs::dataDir();
    fs::create_directories(setup.printdir);
    fs::remove_all(setup.printdir / "tmpPics");
    qs::TexModel model(view, setup);
    int faults = 0;
    qs::JobPictures pics(view, model, setup.printdir, view.getText("fcb_outputFormat", "Screen"),
                         [&](const std::string& text, const std::string& why) {
                             ++faults;
                             std::cerr << text << ": " << why << "\n";
                         });
    const auto t1 = std::chrono::steady_clock::now();
    const auto files = pics.gatherIllustrations(books, "bench");
    const auto t2 = std::chrono::steady_clock::now();
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("pictures: %zu files (list included), %zu missing, %d faults; setup %.0f ms, gather and convert "
                "%.0f ms\n",
                files.size(), pics.missing.size(), faults, ms(t0, t1), ms(t1, t2));
    return files.size() > 1 ? 0 : 1;
}
