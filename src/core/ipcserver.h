// The single-instance link as the program uses it: the first instance
// started with a port listens on the loop-back interface; a second one
// started with the same port hands its project and configuration over and
// ends. Requests are dispatched through a table of verbs to the view, whose
// idle hook runs the step on its main thread.
#pragma once

#include "services/ipc.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qs {

class ViewModel;

class LinkServer {
public:
    // Listens on address:port (a loop-back address) with a fresh per-user
    // token; res() is false when the port cannot be taken.
    LinkServer(ViewModel& view, const std::string& address, int port);
    // Stops listening and removes the token file (when it is still ours).
    ~LinkServer();
    bool res() const { return server_ && server_->res(); }
    int port() const { return server_ ? server_->port() : 0; }
    // Sends obj to every open connection.
    void transmit(const nlohmann::json& obj) { server_->transmit(obj); }
    // Sends obj only to the connections registered for the key (a key held
    // in memory, never logged); without a key to every open connection.
    void transmit(const std::optional<std::string>& regkey, const nlohmann::json& obj)
    {
        server_->transmit(obj, regkey);
    }
    std::size_t connectionCount() { return server_->connectionCount(); }
    void stop();

    using Verb = bool (LinkServer::*)(IpcConnection&, const std::vector<std::string>& params);
    // The verbs the link answers, by lower-case name.
    static const std::map<std::string, Verb>& verbs();
    // "project": selects an existing project and, when it has it, the
    // configuration (else "Default"); an unknown project changes nothing.
    // Once the step has run on the main thread the sender gets the answer
    // "opened" or "refused" with the project and configuration.
    bool verb_project(IpcConnection& conn, const std::vector<std::string>& params);
    // "register": registers the connection for each key given, so that
    // transmit with one of them reaches it; answers "registered" with the
    // number of keys (the keys themselves are never sent back or logged).
    bool verb_register(IpcConnection& conn, const std::vector<std::string>& params);

    // Called on the main thread after a request switched the view to a
    // project and configuration (the window tells the user and comes to the
    // front).
    std::function<void(const std::string& prjid, const std::string& cfgid)> onSwitched;

private:
    bool dispatch(IpcConnection& conn, const nlohmann::json& request);
    ViewModel& view_;
    std::unique_ptr<IpcServer> server_;
    std::string token_;
    // Cleared by stop(): a step still queued on the main loop then leaves
    // the view alone (it may be gone by the time the step runs).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A client that sends requests with this user's token for the port.
class LinkClient {
public:
    // Throws IpcError when the token cannot be read or the port not reached.
    LinkClient(const std::string& address, int port);
    void transmit(nlohmann::json obj);
    std::optional<nlohmann::json> expect(int timeoutMs = 5000) { return client_.expect(timeoutMs); }

private:
    IpcClient client_;
    std::string token_;
};

// The server, or when the port is taken a client to it.
struct MadeLink {
    std::unique_ptr<LinkServer> server;
    std::unique_ptr<LinkClient> client;
    bool isServer = false;
};
MadeLink make_server(ViewModel& view, const std::string& address, int port);

// A second instance: sends the "project" request to the instance on the
// port and waits up to timeoutMs for its answer, trying again a few times
// when the port cannot be reached or nothing answers. Opened only when the
// instance answered "opened"; otherwise why tells the reason.
enum class HandOver { Opened, Refused, NoAnswer, NoInstance };
HandOver handOverProject(int port, const std::optional<std::string>& prjid, const std::string& cfgid,
                         std::string* why = nullptr, int timeoutMs = 5000);

} // namespace qs
