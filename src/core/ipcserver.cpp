// The link's verbs and the hand-over of a second instance.
#include "core/ipcserver.h"

#include "core/project.h"
#include "core/view.h"
#include "inkstave/text.h"
#include "services/logging.h"

#include <chrono>
#include <thread>

namespace qs {

namespace {

// Passes a project choice from a second program instance to the first over a local link guarded by
// a token. The listening side looks up each request's verb in a table; the project verb queues its
// work on the view's idle hook and answers from there, while the register verb answers directly.
// The sending side reads the token file the listener wrote, adds the token to each message and
// turns the reply into a HandOver result. Queued steps share the alive_ flag with stop(), so one
// that runs after shutdown leaves the view alone.
constexpr auto linkLogger = &logging::named<"ipcserver">;

} // namespace

LinkServer::LinkServer(ViewModel& view, const std::string& address, int port) : view_(view)
{
    server_ = std::make_unique<IpcServer>(address, port, std::string(),
                                          [this](IpcConnection& c, const nlohmann::json& r) { return dispatch(c, r); });
    // Without the port no token is made, so the file of the instance holding that port is not
    // overwritten, and the empty token_ keeps stop() from removing it.
    if (!server_->res())
        return;
    // The token is written for the port taken (one the system chose, for 0).
    try {
        token_ = makeLinkToken(linkTokenFile(server_->port()));
        server_->setToken(token_);
    } catch (const std::exception& e) {
        // The port stays taken and res() stays true, so make_server still treats this instance as
        // the server.
        QS_LOG(linkLogger(), logging::WARNING) << e.what() << "; the link refuses every request";
    }
}

LinkServer::~LinkServer()
{
    // Must come before the members are destroyed, because the handler given to IpcServer captures
    // this.
    stop();
}

void LinkServer::stop()
{
    if (!server_)
        return;
    *alive_ = false;
    server_->stop();
    // Another instance may have written its own token for this port since; comparing the contents
    // leaves that file in place.
    if (!token_.empty() && readLinkToken(linkTokenFile(server_->port())) == token_) {
        std::error_code ec;
        std::filesystem::remove(linkTokenFile(server_->port()), ec);
    }
    // With the token empty, a second stop(), such as the destructor's after an explicit call,
    // skips the file removal.
    token_.clear();
}

const std::map<std::string, LinkServer::Verb>& LinkServer::verbs()
{
    // Keys must be lower case, since dispatch lowers the received verb before the lookup:
    // "PROJECT" finds "project".
    static const std::map<std::string, Verb> table = {{"project", &LinkServer::verb_project},
                                                      {"register", &LinkServer::verb_register}};
    return table;
}

// Returning false closes the connection, as malformed requests do; an unknown verb returns true
// and is dropped without an answer. Absent params count as an empty list.
bool LinkServer::dispatch(IpcConnection& conn, const nlohmann::json& request)
{
    const auto verb = request.find("verb");
    if (verb == request.end() || !verb->is_string()) {
        QS_LOG(linkLogger(), logging::WARNING) << "Link request without a verb: connection closed";
        return false;
    }
    std::vector<std::string> params;
    if (const auto p = request.find("params"); p != request.end()) {
        if (!p->is_array())
            return false;
        for (const auto& v : *p) {
            if (!v.is_string()) {
                QS_LOG(linkLogger(), logging::WARNING) << "Link request with a parameter that is no text: closed";
                return false;
            }
            params.push_back(v.get<std::string>());
        }
    }
    const auto it = verbs().find(inkstave::asciiLower(verb->get<std::string>()));
    if (it == verbs().end()) {
        QS_LOG(linkLogger(), logging::DEBUG) << "Link verb ignored: " << verb->get<std::string>();
        return true;
    }
    return (this->*(it->second))(conn, params);
}

bool LinkServer::verb_project(IpcConnection& conn, const std::vector<std::string>& params)
{
    const std::string prjid = params.size() > 0 ? params[0] : std::string();
    const std::string cfgid = params.size() > 1 ? params[1] : std::string();
    ViewModel* view = &view_;
    // The connection is held weakly: a sender that has gone gets no answer.
    std::weak_ptr<IpcConnection> peer = conn.weak_from_this();
    // alive is a copy of the shared pointer, so the flag can still be read once the server is
    // gone; the step must test it before using view or this.
    view_.onIdle([this, alive = alive_, view, prjid, cfgid, peer] {
        auto answer = [&](const char* verb, const std::string& cfg) {
            if (auto c = peer.lock())
                c->output({{"verb", verb}, {"params", {prjid, cfg}}});
        };
        if (!*alive || !view->prjTree || prjid.empty()) {
            answer("refused", cfgid);
            return;
        }
        const auto p = view->prjTree->findProject(prjid);
        if (!p) {
            QS_LOG(linkLogger(), logging::INFO) << "Link: no project " << prjid;
            answer("refused", cfgid);
            return;
        }
        // Only a configuration the project has; the link never makes one.
        std::string cfg = "Default";
        // isSafeId is tested before the id reaches srcPath. If the project lacks "Draft", cfg
        // stays "Default", and the answer names "Default" so the sender learns what was opened.
        if (!cfgid.empty() && isSafeId(cfgid) && !p->srcPath(cfgid).empty())
            cfg = cfgid;
        else if (!cfgid.empty() && cfgid != "Default") {
            QS_LOG(linkLogger(), logging::INFO) << "Link: project " << prjid << " has no configuration " << cfgid;
        }
        if (view->setPrjConfig(p->prjid, p->guid, cfg)) {
            if (onSwitched)
                onSwitched(p->prjid, cfg);
            answer("opened", cfg);
        } else
            answer("refused", cfg);
    });
    return true;
}

bool LinkServer::verb_register(IpcConnection& conn, const std::vector<std::string>& params)
{
    for (const auto& key : params)
        if (!key.empty())
            conn.registerFor(key);
    conn.output({{"verb", "registered"}, {"params", params.size()}});
    return true;
}

LinkClient::LinkClient(const std::string& address, int port) : client_(address, port)
{
    auto t = readLinkToken(linkTokenFile(port));
    // handOverProject searches this message for "token" to decide against retrying, so a rewording
    // must keep that word.
    if (!t)
        throw IpcError("No link token of this user for port " + std::to_string(port));
    token_ = *t;
}

// obj is taken by value, so the token goes into a copy and not into the caller's object.
void LinkClient::transmit(nlohmann::json obj)
{
    obj["token"] = token_;
    client_.transmit(obj);
}

MadeLink make_server(ViewModel& view, const std::string& address, int port)
{
    MadeLink made;
    made.server = std::make_unique<LinkServer>(view, address, port);
    if (made.server->res()) {
        made.isServer = true;
        return made;
    }
    // If the client fails too, both pointers are null and isServer is false, so callers must check
    // before using either.
    made.server.reset();
    try {
        made.client = std::make_unique<LinkClient>(address, port);
    } catch (const std::exception& e) {
        QS_LOG(linkLogger(), logging::WARNING) << e.what();
    }
    return made;
}

HandOver handOverProject(int port, const std::optional<std::string>& prjid, const std::string& cfgid, std::string* why,
                         int timeoutMs)
{
    // With the default timeout, three silent attempts wait up to 3 × 5000 + 2 × 300 = 15,600 ms
    // for answers and pauses.
    constexpr int kTries = 3;
    std::string reason;
    HandOver res = HandOver::NoInstance;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        try {
            LinkClient client("127.0.0.1", port);
            client.transmit({{"verb", "project"}, {"params", {prjid.value_or(""), cfgid}}});
            const auto got = client.expect(timeoutMs);
            if (!got || !got->is_object()) {
                res = HandOver::NoAnswer;
                reason = "the instance on port " + std::to_string(port) + " did not answer";
                continue;
            }
            const std::string verb = inkstave::asciiLower(got->value("verb", ""));
            if (verb == "opened")
                return HandOver::Opened;
            res = HandOver::Refused;
            reason = "the instance refused project " + prjid.value_or("(none)") + " with configuration " + cfgid;
            break; // an answer, not a fault of the link: no second try
        } catch (const IpcError& e) {
            // NoAnswer sticks: if the first try gets silence and the next cannot connect, the
            // result stays NoAnswer while reason holds the later error.
            if (res != HandOver::NoAnswer)
                res = HandOver::NoInstance;
            reason = e.what();
            if (std::string(e.what()).find("token") != std::string::npos)
                break; // no token of this user: trying again changes nothing
        }
    }
    if (why)
        *why = reason;
    return res;
}

} // namespace qs
