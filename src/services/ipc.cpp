// The single-instance link's transport over POSIX sockets.
#include "services/ipc.h"

#include "inkstave/text.h"
#include "services/logging.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qs {

namespace {

// This is a pointer to the accessor function, not to a logger, so each use calls it first, as in
// ipcLogger().
constexpr auto ipcLogger = &logging::named<"ipc">;

// Sends in a loop because send may take just part of the data. On false, some bytes may already
// have gone out, and errno still tells the cause, which the callers put into their messages.
bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        // With MSG_NOSIGNAL a peer that has gone away gives an EPIPE error here; without it the
        // SIGPIPE signal would by default end the whole program.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Collects the differences of all bytes in diff instead of stopping at the first one, so the time
// taken does not tell how many leading characters of a token were right. Texts of different length
// are refused before that.
bool constantTimeEqual(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

sockaddr_in loopbackAddr(const std::string& address, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

} // namespace

bool isLoopbackAddress(const std::string& address)
{
    in_addr a{};
    if (::inet_pton(AF_INET, address.c_str(), &a) != 1)
        return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

std::string packPacket(const nlohmann::json& obj)
{
    // The replace handler puts U+FFFD in place of invalid UTF-8; with the default handler dump
    // would throw an exception that is no IpcError, which output() does not catch.
    const std::string body = obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (body.size() > kMaxPacketBody)
        throw IpcError("A link message of " + std::to_string(body.size()) + " bytes is over the limit of " +
                       std::to_string(kMaxPacketBody));
    std::string out(kPacketTag, 4);
    const auto n = static_cast<std::uint32_t>(body.size());
    // Lowest byte first, whatever the machine's own byte order: a body of 300 bytes (0x12c) gives
    // 2c 01 00 00.
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((n >> (8 * i)) & 0xff);
    return out + body;
}

// Takes at most one packet off the front of buf_, so callers repeat the call until it returns
// NeedMore. obj is changed only when the result is Packet.
PacketReader::State PacketReader::next(nlohmann::json& obj)
{
    if (bad_)
        return State::Bad;
    auto fail = [&](std::string why) {
        bad_ = true;
        why_ = std::move(why);
        buf_.clear();
        return State::Bad;
    };
    // Checked as soon as four bytes are there, so a peer speaking another protocol is refused
    // without waiting for a length.
    if (buf_.size() >= 4 && buf_.compare(0, 4, kPacketTag) != 0)
        return fail("the packet does not begin with the tag js01");
    if (buf_.size() < 8)
        return State::NeedMore;
    std::uint32_t n = 0;
    // The cast to unsigned char matters: a plain char of 0x80 or more may be negative, and its
    // sign bits would spill into the higher bytes of n.
    for (int i = 0; i < 4; ++i)
        n |= static_cast<std::uint32_t>(static_cast<unsigned char>(buf_[4 + i])) << (8 * i);
    // The length is judged before the body is awaited, so an oversized announcement fails at once
    // instead of making the buffer grow towards it.
    if (n > kMaxPacketBody)
        return fail("a body of " + std::to_string(n) + " bytes is over the limit");
    if (buf_.size() < 8 + std::size_t(n))
        return State::NeedMore;
    std::string body = buf_.substr(8, n);
    // Bytes after this packet stay in buf_ as the start of the next one. With n = 10, 18 bytes go.
    buf_.erase(0, 8 + std::size_t(n));
    // Line breaks at the end of the body count in the announced length but are not part of the
    // JSON text.
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n'))
        body.pop_back();
    if (inkstave::sanitizeUtf8(body) != body)
        return fail("the body is not UTF-8");
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // test catches.
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return fail("the body is not a JSON object");
    obj = std::move(j);
    return State::Packet;
}

// ---- The token ------------------------------------------------------------------

fs::path linkTokenFile(int port)
{
    fs::path dir;
    // A variable that is set but empty counts as unset; otherwise the path would become relative
    // to the working directory.
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt)
        dir = fs::path(rt) / "quireset";
    else {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        const char* home = std::getenv("HOME");
        dir = (xdg && *xdg ? fs::path(xdg) : fs::path(home ? home : "/tmp") / ".config") / "quireset" / "run";
    }
    return dir / ("link-" + std::to_string(port) + ".token");
}

// Writes the token under a temporary name and then renames it over the old file, so a reader finds
// either the old token or the whole new one, not a half-written one.
std::string makeLinkToken(const fs::path& file)
{
    std::random_device rd;
    static const char* const hex = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i) {
        // Each of the 32 bytes becomes two hex digits, 64 characters in all: 0xa7 gives "a" and
        // then "7".
        const unsigned v = rd() & 0xff;
        token += hex[v >> 4];
        token += hex[v & 15];
    }
    std::error_code ec;
    // The error code is not looked at here, since a folder that could not be made shows up as a
    // failure of the open below.
    fs::create_directories(file.parent_path(), ec);
    ::chmod(file.parent_path().c_str(), 0700);
    // The temporary file lies in the same folder because rename cannot move a file across file
    // systems.
    const fs::path tmp = file.string() + ".new";
    ::unlink(tmp.c_str());
    // O_EXCL insists on a new file, so the mode 0600 takes effect; an existing file would keep its
    // own mode and owner. The unlink before it removes what an interrupted run may have left,
    // which would otherwise make this open fail.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw IpcError("Cannot write the link token " + tmp.string() + ": " + std::strerror(errno));
    bool ok = ::write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
    // close stands first in the expression so that it runs even when the write has failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw IpcError("Cannot write the link token " + file.string());
    }
    return token;
}

std::optional<std::string> readLinkToken(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    // The checks use fstat on the open descriptor, so they apply to the very file that is read,
    // even if the path is replaced meanwhile. The mask 077 picks out the group and other bits:
    // 0600 passes, while 0640 leaves 040 and is refused.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0 &&
        st.st_size > 0 && st.st_size < 1024) {
        std::string t(static_cast<std::size_t>(st.st_size), '\0');
        if (::read(fd, t.data(), t.size()) == static_cast<ssize_t>(t.size()))
            out = std::string(inkstave::trim(t));
    }
    ::close(fd);
    return out;
}

// ---- Connections -------------------------------------------------------------------

IpcConnection::~IpcConnection()
{
    close();
}

void IpcConnection::close()
{
    // The exchange hands the descriptor to just one caller, so close() may be called repeatedly
    // and from several threads without closing a number twice. The shutdown then wakes a thread
    // that is polling or reading the socket.
    const int fd = fd_.exchange(-1);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

bool IpcConnection::output(const nlohmann::json& obj)
{
    // Held for the whole packet: transmit() and the handler may write from different threads, and
    // a packet sent in several pieces must not be mixed with another.
    std::lock_guard g(write_);
    std::string pkt;
    try {
        pkt = packPacket(obj);
    } catch (const IpcError& e) {
        QS_LOG(ipcLogger(), logging::DEBUG) << "-->Failed: " << e.what();
        return false;
    }
    // Skips the eight bytes of tag and length, leaving the JSON text.
    QS_LOG(ipcLogger(), logging::DEBUG) << "-->: " << pkt.substr(8);
    const int fd = fd_;
    if (fd < 0 || !writeAll(fd, pkt)) {
        QS_LOG(ipcLogger(), logging::DEBUG) << "-->Failed: " << std::strerror(errno);
        return false;
    }
    return true;
}

void IpcConnection::registerFor(const std::string& key)
{
    // A lock of its own, as the keys may be added on the serving thread while transmit() looks
    // them up on another.
    std::lock_guard g(regLock_);
    registrations_.insert(key);
}

bool IpcConnection::registeredFor(const std::string& key) const
{
    std::lock_guard g(regLock_);
    return registrations_.count(key) > 0;
}

// ---- The server ----------------------------------------------------------------------

IpcServer::IpcServer(const std::string& address, int port, std::string token, Handler handler, int maxThreads)
    : token_(std::move(token)), handler_(std::move(handler)), maxThreads_(maxThreads)
{
    // Each early return in this constructor leaves listenFd_ at -1 and starts no thread, which is
    // how res() reports the failure.
    if (!isLoopbackAddress(address)) {
        QS_LOG(ipcLogger(), logging::WARNING) << "The link listens only on the loop-back interface, not " << address;
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // SO_REUSEADDR lets a restarted program take the port while old connections on it still linger
    // in the TIME_WAIT state.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = loopbackAddr(address, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0) {
        QS_LOG(ipcLogger(), logging::DEBUG) << "Cannot take port " << port << ": " << std::strerror(errno);
        ::close(fd);
        return;
    }
    // Asks the system for the port really bound, since with port 0 it has chosen one itself.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    listenFd_ = fd;
    // Started last, because the loop reads listenFd_ from its first turn.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

IpcServer::~IpcServer()
{
    stop();
}

// Ends the threads in order: first the accepting one, so that no new workers appear, then the
// workers. It must not be called from the handler, which runs on a worker thread and would then
// join itself. A second call returns at once, even if the first is still at work.
void IpcServer::stop()
{
    if (stopping_.exchange(true))
        return;
    if (listenFd_ >= 0)
        ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable())
        acceptThread_.join();
    // Closed only after the join; before that, the number could be given to another file while the
    // accept loop still polls it.
    if (listenFd_ >= 0)
        ::close(listenFd_);
    listenFd_ = -1;
    std::vector<Worker> workers;
    {
        std::lock_guard g(lock_);
        for (auto& c : connections_)
            c->close();
        // The workers are taken out under the lock but joined after it is released, because
        // serve() needs lock_ to remove its connection and would otherwise wait for ever.
        workers.swap(workers_);
    }
    for (auto& w : workers)
        if (w.thread.joinable())
            w.thread.join();
}

// One thread polls the listening socket together with the waiting connections. Each turn it reads
// what they sent, drops the expired ones and then accepts at most one new connection.
void IpcServer::acceptLoop()
{
    using Clock = std::chrono::steady_clock;
    std::vector<Waiting> waiting;
    while (!stopping_) {
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
        auto wait = std::chrono::milliseconds(200); // stop is noticed within this
        const auto now = Clock::now();
        for (const auto& w : waiting) {
            // Keeps the order of waiting, one place further on, as the listening socket is entry
            // 0: waiting[i] belongs to fds[i + 1].
            fds.push_back({w.conn->fd(), POLLIN, 0});
            // Sleeps until the nearest deadline, but 200 ms at most: a deadline 50 ms away gives
            // 50, one already past gives 0. Rounding up keeps 0.4 ms from becoming 0, which would
            // spin until the deadline.
            wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(w.deadline - now),
                              std::chrono::milliseconds(0), wait);
        }
        const int r = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        if (r < 0 && errno != EINTR)
            break;
        // What the waiting connections sent, and their deadlines.
        std::vector<Waiting> still;
        const auto then = Clock::now();
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            Waiting& w = waiting[i];
            // Data is read before the deadline is tested, so a token that arrives in the same turn
            // as the deadline still counts. Partial data does not extend the deadline.
            if (r > 0 && fds[i + 1].revents != 0 && !admit(w))
                continue;
            if (then >= w.deadline) {
                QS_LOG(ipcLogger(), logging::WARNING)
                    << "Link connection closed: no token within " << kTokenDeadlineMs << " ms";
                w.conn->close();
                continue;
            }
            still.push_back(std::move(w));
        }
        waiting.swap(still);
        if (r <= 0 || (fds[0].revents & POLLIN) == 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (waiting.size() >= kMaxWaitingConnections) {
            QS_LOG(ipcLogger(), logging::WARNING)
                << "Link connection closed: " << kMaxWaitingConnections << " newer ones wait for their token";
            // New connections are added at the back and the order is kept, so the front one is the
            // oldest.
            waiting.front().conn->close();
            waiting.erase(waiting.begin());
        }
        waiting.push_back({std::make_shared<IpcConnection>(fd), PacketReader(),
                           Clock::now() + std::chrono::milliseconds(kTokenDeadlineMs)});
    }
    for (auto& w : waiting)
        w.conn->close();
}

bool IpcServer::admit(Waiting& w)
{
    char buf[4096];
    // MSG_DONTWAIT keeps a single connection from holding up the accepting thread, and with it all
    // the others.
    const ssize_t n = ::recv(w.conn->fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    if (n <= 0) {
        w.conn->close();
        return false;
    }
    w.reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    nlohmann::json obj;
    // Takes just the first packet. Any further bytes stay in the reader, which moves on to serve()
    // with the connection.
    const auto state = w.reader.next(obj);
    if (state == PacketReader::State::NeedMore)
        return true;
    if (state == PacketReader::State::Bad) {
        QS_LOG(ipcLogger(), logging::WARNING) << "Link connection closed: " << w.reader.why();
        w.conn->close();
        return false;
    }
    // The first request must show the token; it goes, with what came after
    // it, to the thread that serves the connection.
    if (!tokenShown(obj)) {
        w.conn->close();
        return false;
    }
    w.conn->trust();
    // Only the accepting thread raises active_, so between this test and the increment the count
    // can fall but not pass the limit.
    if (active_ >= maxThreads_) {
        QS_LOG(ipcLogger(), logging::WARNING) << "Link connection refused: " << maxThreads_ << " are served";
        w.conn->close();
        return false;
    }
    ++active_;
    std::lock_guard g(lock_);
    // Threads of connections that ended are joined here.
    std::erase_if(workers_, [](Worker& wk) {
        if (!*wk.done)
            return false;
        wk.thread.join();
        return true;
    });
    // Listed before the thread starts, so that serve() finds the entry when it removes it at the
    // end.
    connections_.push_back(w.conn);
    // Shared by the thread and its Worker entry, so the flag stays in place when the vector moves
    // its entries.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(
        {std::thread([this, conn = w.conn, reader = std::move(w.reader), first = std::move(obj), done]() mutable {
             serve(conn, std::move(reader), std::move(first));
             *done = true;
         }),
         done});
    return false;
}

bool IpcServer::tokenShown(const nlohmann::json& obj)
{
    std::string token;
    {
        std::lock_guard g(lock_);
        // Works on a copy, so setToken() may change the token at any time. As lock_ is not
        // recursive, callers must not hold it.
        token = token_;
    }
    const auto tok = obj.find("token");
    if (token.empty() || tok == obj.end() || !tok->is_string() || !constantTimeEqual(tok->get<std::string>(), token)) {
        QS_LOG(ipcLogger(), logging::WARNING) << "Link connection closed: a request without this user's token";
        return false;
    }
    return true;
}

bool IpcServer::handle(IpcConnection& conn, const nlohmann::json& obj)
{
    if (ipcLogger().isEnabledFor(logging::DEBUG)) {
        // The token is this user's secret: never in the log.
        nlohmann::json shown = obj;
        if (shown.contains("token"))
            shown["token"] = "***";
        QS_LOG(ipcLogger(), logging::DEBUG) << "--<: " << shown.dump();
    }
    // Every request is checked, not just the first, so after setToken() a connection still using
    // the old token is closed at its next request.
    if (!tokenShown(obj))
        return false;
    try {
        return handler_(conn, obj);
    } catch (const std::exception& e) {
        QS_LOG(ipcLogger(), logging::WARNING) << "Link request failed: " << e.what();
        return false;
    }
}

// Runs on the connection's own thread: handles the first request, then what the reader already
// holds, and polls for more only when that is used up.
void IpcServer::serve(std::shared_ptr<IpcConnection> conn, PacketReader reader, nlohmann::json first)
{
    char buf[4096];
    bool keep = handle(*conn, first);
    bool more = true; // the reader may hold requests that came with the first
    while (keep && !stopping_ && conn->open()) {
        if (!more) {
            pollfd p{conn->fd(), POLLIN, 0};
            // The short timeout lets the loop look at stopping_ and at the connection again even
            // when the peer is silent.
            const int r = ::poll(&p, 1, 200);
            if (r == 0)
                continue;
            if (r < 0 && errno == EINTR)
                continue;
            const ssize_t n = r > 0 ? ::recv(conn->fd(), buf, sizeof buf, 0) : -1;
            if (n <= 0)
                break;
            reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        more = false;
        nlohmann::json obj;
        // Goes on until the reader asks for more, since one read may bring several packets;
        // stopping after one would leave the rest lying until new bytes came.
        for (PacketReader::State s; keep && (s = reader.next(obj)) != PacketReader::State::NeedMore;) {
            if (s == PacketReader::State::Bad) {
                QS_LOG(ipcLogger(), logging::WARNING) << "Link connection closed: " << reader.why();
                keep = false;
                break;
            }
            keep = handle(*conn, obj);
        }
    }
    conn->close();
    {
        std::lock_guard g(lock_);
        std::erase(connections_, conn);
    }
    // Gives the place back, so that admit() can take another connection.
    --active_;
}

void IpcServer::setToken(std::string token)
{
    std::lock_guard g(lock_);
    token_ = std::move(token);
}

void IpcServer::transmit(const nlohmann::json& obj, const std::optional<std::string>& regkey)
{
    std::vector<std::shared_ptr<IpcConnection>> conns;
    {
        std::lock_guard g(lock_);
        // Copies the list so that a slow peer does not keep lock_ held during the sends. The
        // shared pointers keep each connection alive even if serve() removes it meanwhile; one
        // already closed just makes output() return false.
        conns = connections_;
    }
    for (auto& c : conns)
        if (c->trusted() && (!regkey || c->registeredFor(*regkey)))
            c->output(obj);
}

std::size_t IpcServer::connectionCount()
{
    std::lock_guard g(lock_);
    return connections_.size();
}

// ---- The client ------------------------------------------------------------------------

IpcClient::IpcClient(const std::string& address, int port)
{
    if (!isLoopbackAddress(address))
        throw IpcError("The link connects only on the loop-back interface, not " + address);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw IpcError(std::string("Cannot make a socket: ") + std::strerror(errno));
    sockaddr_in sa = loopbackAddr(address, port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // Saved before the close, which may change errno. The close must be done here, as the
        // destructor does not run when a constructor throws.
        const std::string msg = std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        throw IpcError("Cannot connect to port " + std::to_string(port) + ": " + msg);
    }
}

IpcClient::~IpcClient()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void IpcClient::transmit(const nlohmann::json& obj)
{
    // packPacket throws for an oversized object before any byte is sent, so the link stays usable
    // after that error.
    if (!writeAll(fd_, packPacket(obj)))
        throw IpcError(std::string("Cannot send on the link: ") + std::strerror(errno));
}

// Looks at the bytes already received before it waits, so packets that came together are given out
// by later calls. timeoutMs applies to each wait for bytes, not to the whole call. After a timeout
// a partial packet stays in reader_, and the next call can complete it.
std::optional<nlohmann::json> IpcClient::expect(int timeoutMs)
{
    nlohmann::json obj;
    char buf[4096];
    for (;;) {
        const auto s = reader_.next(obj);
        if (s == PacketReader::State::Packet)
            return obj;
        if (s == PacketReader::State::Bad)
            return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return std::nullopt;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            return std::nullopt;
        reader_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
}

} // namespace qs
