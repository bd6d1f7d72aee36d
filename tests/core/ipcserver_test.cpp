// The single-instance link: packets, the token, the verb table, and a
// second start of the program handing its project to the first.
#include "core/ipcserver.h"
#include "core/project.h"
#include "core/view.h"
#include "services/files/runner.h"
#include "services/ini.h"
#include "services/logging.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const fs::path kSampleTree = fs::path(QS_SOURCEDIR) / "data" / "sample";
const fs::path kMacros = fs::path(QS_SOURCEDIR) / "data" / "qsx2pdf";

// The tests wait for what they expect to happen; this bound only ends a
// wait that would otherwise hang when it never happens.
constexpr int kHangMs = 120000;

// A view whose idle calls queue up for the test's own thread, as the
// window's main loop would run them.
class QueuedView : public qs::ViewModel {
public:
    using qs::ViewModel::ViewModel;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::vector<std::pair<std::string, std::string>> selected;

    void onIdle(std::function<void()> fn) override
    {
        std::lock_guard g(m);
        queue.push_back(std::move(fn));
        cv.notify_all();
    }
    bool setPrjConfig(const std::string& prjid, const std::string& guid, const std::string& cfg) override
    {
        selected.emplace_back(prjid, cfg);
        return qs::ViewModel::setPrjConfig(prjid, guid, cfg);
    }
    // Runs idle calls until want of them ran (or, when they never come,
    // until the bound); how many ran.
    int runIdle(int want = 1, const std::atomic<bool>* stop = nullptr)
    {
        int ran = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
        while (ran < want) {
            std::unique_lock l(m);
            if (!cv.wait_until(l, until, [&] { return !queue.empty() || (stop && *stop); }) || queue.empty())
                break;
            auto fn = std::move(queue.front());
            queue.pop_front();
            l.unlock();
            fn();
            ++ran;
        }
        return ran;
    }
    // Wakes runIdle to look at its stop flag.
    void wake()
    {
        std::lock_guard g(m);
        cv.notify_all();
    }
    bool idle()
    {
        std::lock_guard g(m);
        return queue.empty();
    }
};

// Points the per-user token folder at a test folder for the test's life.
struct RuntimeDir {
    qs::testing::TempDir tmp;
    std::optional<std::string> saved;
    RuntimeDir()
    {
        if (const char* v = std::getenv("XDG_RUNTIME_DIR"))
            saved = v;
        ::setenv("XDG_RUNTIME_DIR", tmp.path.c_str(), 1);
    }
    ~RuntimeDir()
    {
        if (saved)
            ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
};

struct LinkSetup {
    RuntimeDir rt;
    qs::testing::TempDir tmp;
    qs::ProjectList tree;
    qs::IniFile user;
    std::ostringstream out;
    std::unique_ptr<QueuedView> view;
    std::unique_ptr<qs::LinkServer> server;
    LinkSetup()
    {
        const fs::path prj = tmp.copyIn(kSampleTree / "BSB", "BSB");
        fs::create_directories(prj / "shared" / "quireset" / "Proof");
        fs::copy(prj / "shared" / "quireset" / "Default" / "quireset.cfg",
                 prj / "shared" / "quireset" / "Proof" / "quireset.cfg");
        tree.addTreedir(tmp.path);
        view = std::make_unique<QueuedView>(&tree, &user, kMacros);
        view->out = &out;
        server = std::make_unique<qs::LinkServer>(*view, "127.0.0.1", 0);
    }
};

// A raw connection to the port.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    return fd;
}

// What the server sent on a connection until it closed it (nothing when
// it does not close it).
std::optional<std::string> readUntilClosed(int fd)
{
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kHangMs) <= 0)
            return std::nullopt;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return n == 0 ? std::optional<std::string>(got) : std::nullopt;
        got.append(buf, static_cast<std::size_t>(n));
    }
}

// Whether the server closed the connection without sending anything.
bool closedByPeer(int fd)
{
    return readUntilClosed(fd) == std::string();
}

std::string tokenOf(int port)
{
    return qs::readLinkToken(qs::linkTokenFile(port)).value_or("");
}

} // namespace

TEST(Link, PacketsAreReadStrictly)
{
    const std::string good = qs::packPacket(json{{"verb", "project"}, {"params", {"ABC", "Prüf"}}});
    EXPECT_EQ(good.substr(0, 4), "js01");
    EXPECT_NE(good.find("Prüf"), std::string::npos); // written as itself
    qs::PacketReader r;
    json obj;
    // Two packets back to back, the second ending in CR LF, fed byte by byte.
    std::string body = R"({"verb":"hello"})"
                       "\r\n";
    std::string second = std::string("js01") + char(body.size()) + std::string(3, '\0') + body;
    const std::string both = good + second;
    std::vector<std::string> verbs;
    for (char c : both) {
        r.feed(std::string(1, c));
        while (r.next(obj) == qs::PacketReader::State::Packet)
            verbs.push_back(obj["verb"]);
    }
    EXPECT_EQ(verbs, (std::vector<std::string>{"project", "hello"}));

    const std::vector<std::pair<std::string, std::string>> bad = {
        {"xx01", std::string("xx01\2\0\0\0{}", 10)},
        {"over the cap", std::string("js01\1\0\1\0", 8)},
        {"not JSON", std::string("js01\3\0\0\0abc", 11)},
        {"not an object", std::string("js01\2\0\0\0[]", 10)},
        {"not UTF-8", std::string("js01\4\0\0\0\"\xff\xfe\"", 12)},
    };
    for (const auto& [what, bytes] : bad) {
        qs::PacketReader b;
        b.feed(bytes);
        EXPECT_EQ(b.next(obj), qs::PacketReader::State::Bad) << what;
    }
    EXPECT_THROW(qs::packPacket(json{{"x", std::string(qs::kMaxPacketBody, 'a')}}), qs::IpcError);
}

TEST(Link, TokenFileIsThisUsersAlone)
{
    RuntimeDir rt;
    const fs::path f = qs::linkTokenFile(4711);
    const std::string t = qs::makeLinkToken(f);
    EXPECT_EQ(t.size(), 64u);
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(qs::readLinkToken(f), t);
    ::chmod(f.c_str(), 0644); // readable by others: not trusted
    EXPECT_EQ(qs::readLinkToken(f), std::nullopt);
    EXPECT_NE(qs::makeLinkToken(f), t); // a fresh one per server
}

TEST(Link, RequestsReachTheViewOnlyWithTheToken)
{
    LinkSetup s;
    ASSERT_TRUE(s.server->res());
    const int port = s.server->port();
    ASSERT_GT(port, 0);
    EXPECT_FALSE(qs::LinkServer(*s.view, "0.0.0.0", 0).res()); // loop-back only

    // Without the token: closed, nothing selected.
    int fd = connectTo(port);
    const std::string pkt = qs::packPacket(json{{"verb", "project"}, {"params", {"BSB", "Proof"}}});
    ASSERT_EQ(::send(fd, pkt.data(), pkt.size(), 0), ssize_t(pkt.size()));
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);
    // A wrong token, a parameter that is no text, a length over the cap.
    for (const std::string& bytes :
         {qs::packPacket(json{{"verb", "project"}, {"params", {"BSB"}}, {"token", "guess"}}),
          qs::packPacket(json{{"verb", "project"}, {"params", {1, 2}}, {"token", tokenOf(port)}}),
          std::string("js01\xff\xff\x01\0", 8)}) {
        fd = connectTo(port);
        ::send(fd, bytes.data(), bytes.size(), 0);
        EXPECT_TRUE(closedByPeer(fd));
        ::close(fd);
    }
    // Each was closed before its request went further: nothing is queued.
    EXPECT_TRUE(s.view->idle());
    EXPECT_TRUE(s.view->selected.empty());

    // With it: an unknown verb is ignored and the connection stays open for
    // the next packet, which selects the project and configuration.
    qs::LinkClient client("127.0.0.1", port);
    client.transmit({{"verb", "hello"}});
    client.transmit({{"verb", "PROJECT"}, {"params", {"BSB", "Proof"}}});
    ASSERT_EQ(s.view->runIdle(), 1);
    EXPECT_EQ(s.view->prjid(), "BSB");
    EXPECT_EQ(s.view->cfgid(), "Proof");
    // A configuration the project lacks is never made; an unknown project
    // changes nothing.
    client.transmit({{"verb", "project"}, {"params", {"BSB", "Nowhere"}}});
    client.transmit({{"verb", "project"}, {"params", {"NOPE", "Proof"}}});
    client.transmit({{"verb", "project"}, {"params", {"", "Default"}}});
    EXPECT_EQ(s.view->runIdle(3), 3);
    EXPECT_EQ(s.view->cfgid(), "Default");
    EXPECT_FALSE(fs::exists(s.tmp.path / "BSB" / "shared" / "quireset" / "Nowhere"));
    EXPECT_EQ(s.view->selected.size(), 2u);

    // The server can answer its clients; closed connections leave the list.
    s.server->transmit({{"verb", "status"}});
    auto got = client.expect(kHangMs);
    while (got && (*got)["verb"] != "status") // the answers to the requests come first
        got = client.expect(kHangMs);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["verb"], "status");
    EXPECT_EQ(s.server->connectionCount(), 1u);
}

TEST(Link, SecondStartHandsItsProjectToTheFirst)
{
    LinkSetup s;
    ASSERT_TRUE(s.server->res());
    const int port = s.server->port();
    qs::RunOptions o;
    o.env["XDG_RUNTIME_DIR"] = std::getenv("XDG_RUNTIME_DIR");
    o.env["HOME"] = s.tmp.path.string();
    o.errors = qs::RunOptions::Errors::Merge;
    // The first instance's main loop runs until the second has ended.
    std::atomic<bool> ended{false};
    std::thread idle([&] { s.view->runIdle(1, &ended); });
    const auto r = qs::call(std::vector<std::string>{QS_QUIRESET, "-n", std::to_string(port), "-p", s.tmp.path.string(),
                                                     "-c", "Proof", "--nofontcache", "BSB"},
                            o);
    ended = true;
    s.view->wake();
    idle.join();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(s.view->prjid(), "BSB");
    EXPECT_EQ(s.view->cfgid(), "Proof");

    // Another user (no token file to read) is refused.
    s.server->stop();
    qs::LinkServer other(*s.view, "127.0.0.1", 0);
    ASSERT_TRUE(other.res());
    fs::remove(qs::linkTokenFile(other.port()));
    const auto r2 = qs::call(std::vector<std::string>{QS_QUIRESET, "-n", std::to_string(other.port()), "-p",
                                                      s.tmp.path.string(), "--nofontcache", "BSB"},
                             o);
    EXPECT_NE(r2.status, 0);
    EXPECT_NE(r2.output.find("No instance to hand the project to"), std::string::npos) << r2.output;
}

// The server tells its owner of each switch on the main thread; a step still
// queued when the server stops leaves the view alone.
TEST(Link, SwitchesAreReportedAndStopEndsQueuedSteps)
{
    LinkSetup s;
    ASSERT_TRUE(s.server->res());
    std::vector<std::string> switched;
    s.server->onSwitched = [&](const std::string& prj, const std::string& cfg) { switched.push_back(prj + "/" + cfg); };
    qs::LinkClient client("127.0.0.1", s.server->port());
    client.transmit({{"verb", "project"}, {"params", {"BSB", "Proof"}}});
    client.transmit({{"verb", "project"}, {"params", {"NOPE", "Proof"}}});
    ASSERT_EQ(s.view->runIdle(2), 2);
    EXPECT_EQ(switched, std::vector<std::string>{"BSB/Proof"});

    client.transmit({{"verb", "project"}, {"params", {"BSB", "Default"}}});
    {
        std::unique_lock l(s.view->m);
        ASSERT_TRUE(s.view->cv.wait_for(l, std::chrono::milliseconds(kHangMs), [&] { return !s.view->queue.empty(); }));
    }
    s.server.reset();
    EXPECT_EQ(s.view->runIdle(), 1);
    EXPECT_EQ(s.view->cfgid(), "Proof");
    EXPECT_EQ(switched.size(), 1u);
}

// A packet sent with a registration key reaches only the connections
// registered for it; without a key every connection. The token of a request
// never reaches the log.
TEST(Link, RegistrationKeysChooseTheReceivers)
{
    struct Capture : qs::logging::Handler {
        std::mutex m;
        std::vector<std::string> lines;
        void emit(const qs::logging::Record& r) override
        {
            std::lock_guard g(m);
            lines.push_back(r.message);
        }
    };
    auto cap = std::make_shared<Capture>();
    auto& log = qs::logging::getLogger("ipc");
    log.addHandler(cap);
    log.setLevel(qs::logging::DEBUG);

    const std::string token = "a-token-of-this-user";
    std::mutex hm;
    std::condition_variable hcv;
    int handled = 0;
    qs::IpcServer server("127.0.0.1", 0, token, [&](qs::IpcConnection& c, const json& r) {
        if (r.value("verb", "") == "register")
            c.registerFor(r.value("key", ""));
        std::lock_guard g(hm);
        ++handled;
        hcv.notify_all();
        return true;
    });
    ASSERT_TRUE(server.res());
    qs::IpcClient a("127.0.0.1", server.port()), b("127.0.0.1", server.port());
    a.transmit({{"verb", "register"}, {"key", "proofs"}, {"token", token}});
    b.transmit({{"verb", "register"}, {"key", "other"}, {"token", token}});
    {
        std::unique_lock l(hm);
        ASSERT_TRUE(hcv.wait_for(l, std::chrono::milliseconds(kHangMs), [&] { return handled == 2; }));
    }

    server.transmit({{"n", 1}}, std::string("proofs"));
    server.transmit({{"n", 2}}, std::string("nobody"));
    server.transmit({{"n", 3}});
    auto got = a.expect(kHangMs);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["n"], 1);
    got = a.expect(kHangMs);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["n"], 3);
    got = b.expect(kHangMs);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["n"], 3); // neither 1 nor 2, sent before it, reached it

    log.removeHandler(cap);
    log.setLevel(qs::logging::NOTSET);
    std::lock_guard g(cap->m);
    bool logged = false;
    for (const auto& l : cap->lines) {
        EXPECT_EQ(l.find(token), std::string::npos) << l;
        logged = logged || l.find("--<: ") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

// Connections that never show the token are closed at their deadline; a
// hand-over succeeds only when the instance answers that it opened the
// project.
TEST(Link, IdleConnectionsAreDroppedAndHandOversAnswered)
{
    LinkSetup s;
    ASSERT_TRUE(s.server->res());
    const int port = s.server->port();
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i)
        idle.push_back(connectTo(port));
    for (int fd : idle) {
        EXPECT_TRUE(closedByPeer(fd));
        ::close(fd);
    }

    struct Case {
        const char* prj;
        bool mainLoopRuns;
        qs::HandOver expected;
    };
    // Without a main loop no answer can come: a short wait proves that
    // much whatever the machine's speed.
    const std::vector<Case> cases = {{"BSB", true, qs::HandOver::Opened},
                                     {"NOPE", true, qs::HandOver::Refused},
                                     {"BSB", false, qs::HandOver::NoAnswer}};
    for (const auto& c : cases) {
        std::thread loop([&] {
            if (c.mainLoopRuns)
                s.view->runIdle();
        });
        std::string why;
        EXPECT_EQ(qs::handOverProject(port, std::string(c.prj), "Proof", &why, c.mainLoopRuns ? kHangMs : 300),
                  c.expected)
            << c.prj << why;
        loop.join();
    }
    s.server->stop();
    std::string why;
    EXPECT_EQ(qs::handOverProject(port, std::string("BSB"), "Proof", &why), qs::HandOver::NoInstance);
}

// A connection that has not shown the token holds no place of the link and
// gets nothing: more of them than the link serves at once (any local user
// can open them) block neither a client of this user nor a hand-over, are
// not counted, and a packet sent to every connection does not reach them.
TEST(Link, OnlyConnectionsThatShowedTheTokenAreServedCountedAndSentTo)
{
    LinkSetup s;
    ASSERT_TRUE(s.server->res());
    const int port = s.server->port();
    std::vector<int> idle;
    for (int i = 0; i < 8; ++i)
        idle.push_back(connectTo(port));

    // Accepted after them, and served while they wait.
    qs::LinkClient client("127.0.0.1", port);
    client.transmit({{"verb", "register"}, {"params", {"proofs"}}});
    const auto registered = client.expect(kHangMs);
    ASSERT_TRUE(registered) << "the waiting connections took the link's places";
    EXPECT_EQ((*registered)["verb"], "registered");
    EXPECT_EQ(s.server->connectionCount(), 1u);
    std::thread loop([&] { s.view->runIdle(); });
    std::string why;
    EXPECT_EQ(qs::handOverProject(port, std::string("BSB"), "Proof", &why, kHangMs), qs::HandOver::Opened) << why;
    loop.join();

    s.server->transmit(std::nullopt, {{"verb", "status"}});
    const auto got = client.expect(kHangMs);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["verb"], "status");
    for (int fd : idle) {
        EXPECT_EQ(readUntilClosed(fd), std::string()) << "sent to a connection without the token, or not closed";
        ::close(fd);
    }
}

// A client registers for keys through the link itself; a packet sent with
// a key reaches only the clients registered for it.
TEST(Link, TransmitWithARegistrationKeyBetweenTwoClients)
{
    LinkSetup s;
    ASSERT_TRUE(s.server->res());
    qs::LinkClient a("127.0.0.1", s.server->port()), b("127.0.0.1", s.server->port());
    a.transmit({{"verb", "register"}, {"params", {"proofs", "log"}}});
    b.transmit({{"verb", "register"}, {"params", {"log"}}});
    for (auto* c : {&a, &b}) {
        const auto got = c->expect(kHangMs);
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)["verb"], "registered");
    }
    s.server->transmit(std::string("proofs"), {{"n", 1}});
    s.server->transmit(std::string("log"), {{"n", 2}});
    s.server->transmit(std::nullopt, {{"n", 3}});
    // What each got up to the last packet, which went to both.
    std::vector<int> gotA, gotB;
    for (auto [c, got] : {std::pair{&a, &gotA}, std::pair{&b, &gotB}})
        while (auto pkt = c->expect(kHangMs)) {
            got->push_back((*pkt)["n"]);
            if ((*pkt)["n"] == 3)
                break;
        }
    EXPECT_EQ(gotA, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(gotB, (std::vector<int>{2, 3}));
}
