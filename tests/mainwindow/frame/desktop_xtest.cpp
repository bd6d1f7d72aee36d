// The desktop pass of start-up: a window after the first (as a change of
// interface language opens) listens on the single-instance link too.
#include "core/ipcserver.h"
#include "core/project.h"
#include "core/startup.h"
#include "mainwindow/frame/desktop.h"
#include "services/base/datadir.h"
#include "services/ini.h"
#include "services/ipc.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;

namespace {

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

} // namespace

TEST(DesktopPass, ALaterWindowOfTheRunListensOnTheLink)
{
    qs::testing::TempDir tmp;
    fs::copy(fs::path(QS_SOURCEDIR) / "data" / "sample" / "BSB", tmp.path / "BSB", fs::copy_options::recursive);
    const fs::path cfgs = tmp.path / "BSB" / "shared" / "quireset";
    fs::create_directories(cfgs / "Proof");
    fs::copy(cfgs / "Default" / "quireset.cfg", cfgs / "Proof" / "quireset.cfg");
    qs::ProjectList tree;
    tree.addTreedir(tmp.path);
    qs::IniFile user;
    qs::StartupState st;
    st.opts.quiet = true;
    st.opts.port = freePort();
    st.userconfig = &user;
    st.prjTree = &tree;
    st.macrosdir = qs::dataDir() / "qsx2pdf";
    st.prjid = "BSB";
    const int port = *st.opts.port;
    ::setenv("QUIRESET_CLOSE_WHEN_LINKED", "1", 1);
    bool handed = false;
    std::string why;
    // The second start, once the window listens; it waits for the answer
    // for as long as the window takes (bounded only against a hang).
    std::thread second([&] {
        const fs::path token = qs::linkTokenFile(port);
        for (int i = 0; i < 2400 && !fs::exists(token); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        handed = qs::handOverProject(port, std::string("BSB"), "Proof", &why, 120000) == qs::HandOver::Opened;
    });
    const qs::DesktopPass pass = qs::runDesktopWindow(st, /*firstPass=*/false);
    second.join();
    ::unsetenv("QUIRESET_CLOSE_WHEN_LINKED");
    EXPECT_TRUE(handed) << why;
    EXPECT_EQ(pass.status, 0);
    EXPECT_FALSE(pass.handedOver);
    EXPECT_EQ(pass.cfgid, "Proof");
    EXPECT_FALSE(fs::exists(qs::linkTokenFile(port))); // the link stopped with the window
}
