// The single-instance link's transport: a small packet protocol over TCP on
// the loop-back interface. A packet is the tag "js01", the body's length as
// an unsigned 32-bit little-endian number and the body, a JSON object in
// UTF-8.
//
// Only this user's programs may drive the link: each request carries the
// text of a per-user token file (mode 0600, in a folder only the user can
// enter), which the server checks. A packet with another tag, a body over
// kMaxPacketBody bytes, a body that is no JSON object, or a request without
// the right token closes the connection, and so does a connection that has
// not shown the token within kTokenDeadlineMs of opening. Until it has shown
// the token a connection only waits (at most kMaxWaitingConnections of them,
// the oldest dropped first): it holds none of the link's few places, is not
// counted and is sent nothing, so idle connections never block a hand-over.
#pragma once

#include "services/base/error.h"
#include "services/serviceserror.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qs {

class IpcError : public ServicesError {
public:
    using ServicesError::ServicesError;
};

inline constexpr const char* kPacketTag = "js01";
inline constexpr std::size_t kMaxPacketBody = 64 * 1024;
inline constexpr int kTokenDeadlineMs = 2000;
inline constexpr std::size_t kMaxWaitingConnections = 64;

// Tag, length and body of an object (non-ASCII characters written as
// themselves). Throws IpcError when the body would exceed kMaxPacketBody.
std::string packPacket(const nlohmann::json& obj);

// Reads packets from bytes as they arrive.
class PacketReader {
public:
    enum class State { NeedMore, Packet, Bad };
    // Adds bytes; then next() gives packets one by one.
    void feed(std::string_view bytes) { buf_.append(bytes); }
    // The next whole packet's object, NeedMore, or Bad (wrong tag, a length
    // over the cap, a body that is not a JSON object); after Bad the reader
    // stays bad. why tells what was wrong.
    State next(nlohmann::json& obj);
    const std::string& why() const { return why_; }

private:
    std::string buf_;
    std::string why_;
    bool bad_ = false;
};

// The per-user token file of a port: in $XDG_RUNTIME_DIR/quireset, else in
// the per-user configuration folder's "run" folder.
std::filesystem::path linkTokenFile(int port);
// Makes a fresh random token and writes it (mode 0600; its folder 0700).
// Throws IpcError when it cannot.
std::string makeLinkToken(const std::filesystem::path& file);
// The token of the file, or nothing when it is missing, not a regular file
// owned by this user, or readable by others.
std::optional<std::string> readLinkToken(const std::filesystem::path& file);

// One accepted connection.
class IpcConnection : public std::enable_shared_from_this<IpcConnection> {
public:
    explicit IpcConnection(int fd) : fd_(fd) {}
    ~IpcConnection();
    IpcConnection(const IpcConnection&) = delete;
    IpcConnection& operator=(const IpcConnection&) = delete;
    // Writes a packet; false when it could not be written (logged).
    bool output(const nlohmann::json& obj);
    void close();
    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The registration keys the connection is registered for: a packet
    // sent with a key reaches only the connections registered for it. The
    // keys stay in memory and are never logged.
    void registerFor(const std::string& key);
    bool registeredFor(const std::string& key) const;
    // Whether the connection has shown this user's token: only such a
    // connection is served, counted and sent to.
    bool trusted() const { return trusted_; }
    void trust() { trusted_ = true; }

private:
    std::atomic<int> fd_;
    std::atomic<bool> trusted_{false};
    std::mutex write_;
    mutable std::mutex regLock_;
    std::set<std::string> registrations_;
};

// A TCP server on a loop-back address. A new connection waits, read by the
// accepting thread, until its first request shows the token (or its
// deadline closes it); then it is served on a thread of its own (at most
// maxThreads at once; a further one is closed at once). The handler gets
// every checked request; its return value false closes the connection.
class IpcServer {
public:
    using Handler = std::function<bool(IpcConnection&, const nlohmann::json& request)>;

    // Binds address:port (port 0: any free port). res() is false when the
    // address is not a loop-back address or the port cannot be taken. token
    // is what each request's "token" must equal; while it is empty every
    // request is refused.
    IpcServer(const std::string& address, int port, std::string token, Handler handler, int maxThreads = 4);
    ~IpcServer();
    IpcServer(const IpcServer&) = delete;
    IpcServer& operator=(const IpcServer&) = delete;

    bool res() const { return listenFd_ >= 0; }
    void setToken(std::string token);
    int port() const { return port_; }
    // Sends obj to every served connection, or with a registration key only
    // to the served connections registered for it (none when no connection
    // is). A connection that has not shown the token gets nothing.
    void transmit(const nlohmann::json& obj, const std::optional<std::string>& regkey = std::nullopt);
    // The served connections, those that showed the token (pruned as they
    // close).
    std::size_t connectionCount();
    void stop();

private:
    struct Waiting {
        std::shared_ptr<IpcConnection> conn;
        PacketReader reader;
        std::chrono::steady_clock::time_point deadline;
    };
    void acceptLoop();
    // Reads what arrived on a waiting connection; true while it still waits
    // (false once it is served or closed).
    bool admit(Waiting& w);
    // Whether a request carries this user's token (logged when not).
    bool tokenShown(const nlohmann::json& request);
    // A request with the token goes to the handler; false closes the
    // connection.
    bool handle(IpcConnection& conn, const nlohmann::json& request);
    // Serves a connection that showed the token in its first request; the
    // reader holds what came after it.
    void serve(std::shared_ptr<IpcConnection> conn, PacketReader reader, nlohmann::json first);

    int listenFd_ = -1;
    int port_ = 0;
    std::string token_; // guarded by lock_
    Handler handler_;
    int maxThreads_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> active_{0};
    std::thread acceptThread_;
    std::mutex lock_; // guards connections_ and workers_
    std::vector<std::shared_ptr<IpcConnection>> connections_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
};

// A client of the link: connects to address:port.
class IpcClient {
public:
    // Throws IpcError when it cannot connect.
    IpcClient(const std::string& address, int port);
    ~IpcClient();
    IpcClient(const IpcClient&) = delete;
    IpcClient& operator=(const IpcClient&) = delete;
    // Sends one packet. Throws IpcError when it cannot.
    void transmit(const nlohmann::json& obj);
    // The next packet's object; nothing when the connection ends (or within
    // timeoutMs no packet arrives).
    std::optional<nlohmann::json> expect(int timeoutMs = 5000);

private:
    int fd_ = -1;
    PacketReader reader_;
};

// Whether an IPv4 address text is on the loop-back network (127.0.0.0/8).
bool isLoopbackAddress(const std::string& address);

} // namespace qs
