// Downloads from a server of our own on 127.0.0.1: a file arrives whole, a
// server that never answers ends in the time limit's message, and offline
// mode connects to nothing.
#include "services/files/download.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A one-connection server: answers with reply, or (empty reply) holds the
// connection open without a word until stopped. One that does not serve
// accepts nothing: a connection made to it waits to be accepted.
class TinyServer {
public:
    explicit TinyServer(std::string reply, bool serve = true) : reply_(std::move(reply))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::listen(fd_, 4);
        if (!serve)
            return;
        thread_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            char buf[2048];
            (void)::read(c, buf, sizeof buf);
            if (!reply_.empty())
                (void)::write(c, reply_.data(), reply_.size());
            else
                while (!stop)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::close(c);
        });
    }
    ~TinyServer()
    {
        stop = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable())
            thread_.join();
    }
    // Whether a connection waits to be accepted. A client's connection is
    // made by the time its connect returns (the loop-back interface answers
    // at once), so this tells without waiting whether anyone connected.
    bool connectionWaiting() const
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/set.zip"; }
    int port = 0;
    std::atomic<bool> stop{false};

private:
    std::string reply_;
    int fd_ = -1;
    std::thread thread_;
};

} // namespace

TEST(Download, ArrivesWholeTimesOutAndStaysOffline)
{
    qs::testing::TempDir tmp;
    {
        TinyServer s("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        std::uint64_t seen = 0;
        qs::DownloadOptions o;
        o.progress = [&](std::uint64_t done, std::uint64_t) {
            seen = std::max(seen, done);
            return true;
        };
        const auto r = qs::downloadFile(s.url(), tmp.path / "zips" / "set.zip", o);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(qs::testing::readFile(tmp.path / "zips" / "set.zip"), "hello");
        EXPECT_EQ(seen, 5u);
    }
    {
        TinyServer s("");
        qs::DownloadOptions o;
        o.stallTimeout = std::chrono::seconds(1);
        o.totalTimeout = std::chrono::seconds(2);
        const auto r = qs::downloadFile(s.url(), tmp.path / "never.zip", o);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.message.find("timed out"), std::string::npos) << r.message;
        EXPECT_FALSE(fs::exists(tmp.path / "never.zip"));
        EXPECT_FALSE(fs::exists(tmp.path / "never.zip.part"));
    }
    {
        TinyServer s("HTTP/1.0 200 OK\r\n\r\n", false);
        qs::DownloadOptions o;
        o.offline = true;
        const auto r = qs::downloadFile(s.url(), tmp.path / "off.zip", o);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.message.find("offline"), std::string::npos) << r.message;
        EXPECT_FALSE(s.connectionWaiting()) << "no connection is made";
    }
}
