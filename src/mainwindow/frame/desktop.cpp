#include "mainwindow/frame/desktop.h"

#include "core/ipcserver.h"
#include "core/project.h"
#include "inkstave/text.h"
#include "mainwindow/frame/detail/splash.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "services/fonts/fontcache.h"
#include "services/i18n.h"
#include "services/logging.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace qs {

namespace {

// Seconds since this process started (from /proc), or -1.
double secondsSinceStart()
{
    std::ifstream stat("/proc/self/stat"), up("/proc/uptime");
    std::string line;
    double uptime = 0;
    if (!std::getline(stat, line) || !(up >> uptime))
        return -1;
    // The fields after the command name (which may hold blanks) in ")".
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22)
            return uptime - std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return -1;
}

} // namespace

DesktopPass runDesktopWindow(StartupState& st, bool firstPass)
{
    DesktopPass pass;
    pass.lang = st.lang.value_or("en");
    // The font listing runs while the toolkit starts and the window is built.
    initFontCache(st.opts.nofontcache);
    // The window draws nothing through OpenGL: the display's GL set-up is
    // skipped (a user's own GDK_GL stands).
    g_setenv("GDK_GL", "disable", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::cout << "Quireset is in an environment where it can only run headless. Make sure -P is in the command "
                     "line options\n";
        pass.status = 1;
        return pass;
    }
    reset_gtk_direction();
    if (st.askProjectsFolder) {
        auto dir = getVXDir();
        if (!dir) {
            pass.status = 1;
            return pass;
        }
        st.prjTree->addTreedir(*dir);
        st.askProjectsFolder = false;
    }
    std::string lang = st.lang.value_or("en");
    if (const auto dot = lang.find('.'); dot != std::string::npos)
        lang.resize(dot);
    // The splash window shows while the window is built (and closes when it
    // has been drawn, or with the view when set-up fails).
    std::unique_ptr<window::Splash> splash;
    if (!st.opts.quiet)
        splash = std::make_unique<window::Splash>();
    auto view = std::make_unique<GtkViewModel>(st.prjTree, st.userconfig, st.macrosdir, &st.opts, lang);
    view->splash = std::move(splash);
    if (!view->setup_ini()) {
        std::cout << "Failed to open project directory\n";
        pass.status = 1;
        return pass;
    }
    // Every window of the process listens on the port for the projects that
    // later starts hand over (a window that a change of language opens takes
    // the port over from the one that closed). When another instance took
    // the port since start-up asked, the first window hands its project over
    // instead.
    std::unique_ptr<LinkServer> link;
    if (st.opts.port) {
        MadeLink made = make_server(*view, "127.0.0.1", *st.opts.port);
        if (made.isServer) {
            link = std::move(made.server);
            GtkViewModel* v = view.get();
            const bool closeWhenLinked = std::getenv("QUIRESET_CLOSE_WHEN_LINKED") != nullptr;
            link->onSwitched = [v, closeWhenLinked](const std::string& prjid, const std::string& cfgid) {
                v->doStatus(inkstave::replaceAll(
                    inkstave::replaceAll(_("Opened project {prj}, configuration {cfg}, handed over by another start"),
                                         "{prj}", prjid),
                    "{cfg}", cfgid));
                if (v->mw)
                    gtk_window_present(GTK_WINDOW(v->mw));
                if (closeWhenLinked) {
                    std::cerr << "Linked to " << prjid << " " << cfgid << "\n";
                    v->onDestroy();
                }
            };
        } else if (made.client && !firstPass) {
            std::cerr << "quireset: port " << *st.opts.port
                      << " was taken by another instance meanwhile; this window does not listen\n";
        } else if (made.client) {
            try {
                made.client->transmit(
                    {{"verb", "project"}, {"params", {st.prjid.value_or(""), st.cfgid.value_or("Default")}}});
                // Handed over only once the instance answers that it opened
                // the project; a refusal or no answer ends this start.
                const auto answer = made.client->expect(5000);
                pass.handedOver = true;
                if (answer && answer->is_object() && answer->value("verb", "") == "opened") {
                    std::cout << "Handed " << st.prjid.value_or("no project") << " over to the instance on port "
                              << *st.opts.port << "\n";
                    return pass;
                }
                std::cerr << "quireset: the hand-over to the instance on port " << *st.opts.port
                          << " failed: " << (answer ? "it refused the project" : "it did not answer") << "\n";
                pass.status = kExitNoProjects;
                return pass;
            } catch (const std::exception& e) {
                std::cerr << "quireset: cannot hand the project over on port " << *st.opts.port << ": " << e.what()
                          << "\n";
            }
        } else
            std::cerr << "quireset: port " << *st.opts.port
                      << " is taken and no instance of this user answers there; the window does not listen\n";
    }
    if (st.opts.nointernet) {
        view->set("c_noInternet", Value(true), -1, false, false);
        view->noInt = true;
    }
    if (st.prjid) {
        view->setPrjid(*st.prjid, st.guid.value_or(""));
        view->setConfigId(st.cfgid.value_or("Default"));
    } else
        view->setFallbackProject(); // none named, or one that was not found

    if (st.opts.define)
        applyDefines(*view, *st.opts.define, [](const std::string& k, const ConversionError& e) {
            std::cerr << "quireset: -D " << k << ": " << e.what() << "\n";
        });
    const char* shot = std::getenv("QUIRESET_SCREENSHOT");
    const bool closeWhenShown = std::getenv("QUIRESET_CLOSE_WHEN_SHOWN") != nullptr;
    if (shot || closeWhenShown) {
        const std::string path = shot ? shot : "";
        view->onShown = [path, closeWhenShown](GtkViewModel& v) {
            if (!path.empty() && !window::saveScreenshot(v.mw, path))
                std::cerr << "Cannot write the screenshot " << path << "\n";
            if (closeWhenShown) {
                std::cerr << "Window shown " << secondsSinceStart() << " s after the start\n";
                v.onDestroy();
            }
        };
    }
    view->run(st.doit);
    link.reset(); // the link stops with its window
    pass.lang = view->lang;
    pass.prjid = view->prjid().empty() ? std::nullopt : std::optional<std::string>(view->prjid());
    pass.cfgid = view->configId();
    return pass;
}

} // namespace qs
