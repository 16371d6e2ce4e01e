// RTSP client: request text out through sendAll (MSG_NOSIGNAL), replies parsed with limits.
#include "rtsp_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socket_util.h"

namespace wcam::rtsp {

namespace {

// Formats with three decimals, so 12.5 becomes "12.500"; only the npt bounds of a PLAY Range use
// it.
std::string formatNpt(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

}  // namespace

RtspClient::RtspClient(EventLoop &loop, std::string url, std::string userAgent)
    : loop_(loop), url_(std::move(url)), baseUrl_(url_), userAgent_(std::move(userAgent))
{
}

// verbosity is not used, and the user agent is the application name with a fixed suffix. The
// constructor is protected, so a client reaches the caller only after connect succeeded; a failed
// connect destroys the client while fd_ is still -1 and nothing is pending.
std::unique_ptr<RtspClient> RtspClient::create(EventLoop &loop, const std::string &url, int verbosity,
                                               const std::string &applicationName, int sessionId,
                                               int connectionMode, std::string *error)
{
    (void)verbosity;
    std::unique_ptr<RtspClient> c(new RtspClient(loop, url, applicationName + " (Tavrix 360 streaming)"));
    if (!c->connect(sessionId, connectionMode, error))
        return nullptr;
    return c;
}

bool RtspClient::connect(int sessionId, int connectionMode, std::string *error)
{
    std::string host, path;
    uint16_t port = 0;
    if (!parseRtspUrl(url_, &host, &port, &path)) {
        if (error)
            *error = "invalid RTSP URL";
        return false;
    }
    // Only IPv4 is asked for because the result is copied into a sockaddr_in below; AI_NUMERICSERV
    // matches the decimal port string passed as the service.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *res = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || res == nullptr) {
        if (error)
            *error = "cannot resolve " + host;
        return false;
    }
    sockaddr_in addr{};
    // With AF_INET the first result holds a sockaddr_in, so copying sizeof addr bytes stays in
    // range; only this copy outlives freeaddrinfo.
    std::memcpy(&addr, res->ai_addr, sizeof addr);
    ::freeaddrinfo(res);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    int r = connectWithTimeout(sessionId, connectionMode, fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // A zero result means connected, a positive one is an errno and any other value is reported as
    // the deadline passing; the message below picks on that sign.
    if (r != 0) {
        ::close(fd);
        if (error)
            *error = r > 0 ? std::string("connect failed: ") + std::strerror(r) : "connect timed out";
        return false;
    }
    // Read after connecting, when the kernel has chosen the interface that reaches the camera;
    // localAddress() hands it on to the session's UDP sockets.
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0 || local.sin_family != AF_INET) {
        ::close(fd);
        if (error)
            *error = std::string("cannot read the connection's local address: ") + std::strerror(errno);
        return false;
    }
    setSocketSendTimeout(sessionId, fd, defaultSocketTimeout(connectionMode));
    // The members are set only after every step succeeded, so any failure above leaves fd_ at -1
    // with no reader registered.
    fd_ = fd;
    local_ = local;
    peer_ = addr;
    loop_.setReader(fd, [this] { onReadable(); });
    return true;
}

RtspClient::~RtspClient()
{
    // Tasks from failLater capture this, so any that have not run are unscheduled before the
    // object goes away.
    for (auto &[id, unused] : laterTasks_)
        loop_.unschedule(id);
    // Handlers still waiting learn that the client is gone; they run once, here.
    auto pending = std::move(pending_);
    // Handlers run from the local copy, so one that sends a request or resets the connection
    // cannot change the map being walked; the clear leaves pending_ in a known empty state after
    // the move.
    pending_.clear();
    for (auto &[cseq, p] : pending)
        if (p.handler)
            p.handler(this, -ECANCELED, std::strerror(ECANCELED));
    if (fd_ >= 0) {
        loop_.removeReader(fd_);
        ::close(fd_);
    }
}

// The socket is closed before any handler runs, so a request sent from inside a handler sees fd_
// -1 and fails through failLater instead of writing; each handler gets the negated error, e.g.
// -ECONNRESET when the peer closed.
void RtspClient::resetConnection(int error)
{
    if (fd_ >= 0) {
        loop_.removeReader(fd_);
        ::close(fd_);
        // onReadable checks for -1 after each reply to stop parsing once a handler has reset the
        // connection.
        fd_ = -1;
    }
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto &[cseq, p] : pending)
        if (p.handler)
            p.handler(this, -error, std::strerror(error));
}

// A subsession wins over the session; with both null the base URL itself is the target.
std::string RtspClient::controlUrl(MediaSubsession *sub, MediaSession *session) const
{
    if (sub)
        return resolveControlUrl(baseUrl_, sub->controlPath());
    if (session)
        return resolveControlUrl(baseUrl_, session->controlPath());
    return baseUrl_;
}

// The task id is known only after schedule returns, so it reaches the lambda through a shared
// pointer filled in afterwards; the task erases its own entry before calling the handler with the
// negated errno.
void RtspClient::failLater(ResponseHandler handler, int error)
{
    // Handlers never run on the caller's stack: the caller may still be setting up state.
    auto id = std::make_shared<EventLoop::TaskId>(0);
    *id = loop_.schedule(std::chrono::microseconds(0), [this, handler = std::move(handler), error, id] {
        laterTasks_.erase(*id);
        if (handler)
            handler(this, -error, std::strerror(error));
    });
    // Kept so the destructor can unschedule tasks that have not run yet.
    laterTasks_[*id] = true;
}

// The CSeq is taken before sending and returned even on failure, so each call gets a distinct
// number. Once a SETUP reply supplied a session id, every method except DESCRIBE and OPTIONS
// carries it.
unsigned RtspClient::send(const std::string &method, const std::string &url, const std::string &headers, Pending pending)
{
    unsigned cseq = cseq_++;
    std::string extra = headers;
    if (!sessionId_.empty() && method != "DESCRIBE" && method != "OPTIONS")
        extra += "Session: " + sessionId_ + "\r\n";
    std::string text = buildRequest(method, url, int(cseq), userAgent_, extra);
    pending.method = method;
    // A failed request never enters pending_, so failLater is its handler's only call; a zero
    // errno after a failed send is reported as EPIPE.
    if (fd_ < 0 || sendAll(fd_, text.data(), text.size()) != 0) {
        int err = fd_ < 0 ? ENOTCONN : (errno ? errno : EPIPE);
        failLater(std::move(pending.handler), err);
        return cseq;
    }
    // Registered only after the whole text was written; handleReply finds it by the reply's CSeq.
    pending_[cseq] = std::move(pending);
    return cseq;
}

unsigned RtspClient::sendDescribeCommand(ResponseHandler handler)
{
    return send("DESCRIBE", url_, "Accept: application/sdp\r\n", {"", std::move(handler), nullptr, nullptr});
}

unsigned RtspClient::sendSetupCommand(MediaSubsession &sub, ResponseHandler handler)
{
    // The RTCP port is the RTP port plus one, e.g. client_port=5000-5001.
    std::string t = "Transport: RTP/AVP;unicast;client_port=" + std::to_string(sub.clientPortNum()) + "-" +
                    std::to_string(sub.clientPortNum() + 1) + "\r\n";
    return send("SETUP", controlUrl(&sub, nullptr), t, {"", std::move(handler), &sub, &sub.parentSession()});
}

unsigned RtspClient::sendPlayCommand(MediaSession &session, ResponseHandler handler, double start, double end,
                                     float scale)
{
    // A negative start is sent as 0 and a non-positive end leaves the range open: start 5, end -1
    // gives "Range: npt=5.000-".
    std::string h = "Range: npt=" + formatNpt(start < 0 ? 0 : start) + "-" + (end > 0 ? formatNpt(end) : "") + "\r\n";
    // Scale goes out only when it differs from 1; %f writes six decimals, so 2 becomes "2.000000".
    if (scale != 1.0f) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%f", double(scale));
        h += std::string("Scale: ") + buf + "\r\n";
    }
    return send("PLAY", controlUrl(nullptr, &session), h, {"", std::move(handler), nullptr, &session});
}

unsigned RtspClient::sendPlayCommand(MediaSession &session, ResponseHandler handler, const std::string &absStart,
                                     const std::string &absEnd, float scale)
{
    // The absolute times are sent exactly as given; nothing here checks their form.
    std::string h = "Range: clock=" + absStart + "-" + absEnd + "\r\n";
    if (scale != 1.0f) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%f", double(scale));
        h += std::string("Scale: ") + buf + "\r\n";
    }
    return send("PLAY", controlUrl(nullptr, &session), h, {"", std::move(handler), nullptr, &session});
}

unsigned RtspClient::sendPauseCommand(MediaSession &session, ResponseHandler handler)
{
    return send("PAUSE", controlUrl(nullptr, &session), "", {"", std::move(handler), nullptr, &session});
}

unsigned RtspClient::sendTeardownCommand(MediaSession &session, ResponseHandler handler)
{
    return send("TEARDOWN", controlUrl(nullptr, &session), "", {"", std::move(handler), nullptr, &session});
}

// One non-blocking recv per readiness call: zero bytes means the peer closed, reported as
// ECONNRESET, and EAGAIN or EINTR simply wait for the next call. A read may hold several replies
// or part of one, so complete ones are parsed off inbuf_ in a loop.
void RtspClient::onReadable()
{
    char buf[8192];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        resetConnection(n == 0 ? ECONNRESET : errno);
        return;
    }
    if (n < 0)
        return;
    inbuf_.append(buf, size_t(n));
    for (;;) {
        RtspReply reply;
        size_t used = 0;
        ParseStatus st = parseRtspReply(inbuf_, reply, &used);
        if (st == ParseStatus::kNeedMore)
            return;
        if (st == ParseStatus::kError) {
            // After a framing error the rest of the stream cannot be split into replies, so it is
            // dropped along with the connection.
            inbuf_.clear();
            resetConnection(EPROTO);
            return;
        }
        inbuf_.erase(0, used);
        handleReply(reply);
        // A handler may have reset the connection; parsing stops here rather than reading on with
        // a closed descriptor.
        if (fd_ < 0)
            return;
    }
}

// The pending entry is erased before its handler runs, so a duplicate reply with the same CSeq is
// ignored. Handlers get 0 for any 2xx status and the status code otherwise; the string is the
// reason phrase, or the SDP body for a successful DESCRIBE.
void RtspClient::handleReply(const RtspReply &reply)
{
    int cseq = reply.cseq();
    auto it = pending_.find(unsigned(cseq));
    if (cseq < 0 || it == pending_.end())
        return;  // not an answer to anything we asked
    Pending p = std::move(it->second);
    pending_.erase(it);
    bool ok = reply.status >= 200 && reply.status < 300;
    std::string result = reply.reason;
    if (ok && p.method == "DESCRIBE") {
        std::string base = reply.header("Content-Base");
        if (base.empty())
            base = reply.header("Content-Location");
        if (base.rfind("rtsp://", 0) == 0)
            baseUrl_ = base;
        else
            baseUrl_ = url_;
        result = reply.body;
    } else if (ok && p.method == "SETUP" && p.subsession) {
        SessionHeader sh;
        // Only the first SETUP reply with a valid Session header sets the id; send then adds it to
        // the SETUPs of the other subsessions.
        if (sessionId_.empty() && parseSessionHeader(reply.header("Session"), &sh)) {
            sessionId_ = sh.id;
            if (p.session) {
                p.session->sessionId = sh.id;
                p.session->sessionTimeout = sh.timeout;
            }
        }
        if (p.session)
            p.session->serverAddress = peer_;
        uint16_t a = 0, b = 0;
        // Without a server_port in Transport the subsession keeps whatever ports it had.
        if (parseServerPorts(reply.header("Transport"), &a, &b))
            p.subsession->setServerPorts(a, b);
    } else if (ok && p.method == "PLAY" && p.session) {
        double s = 0, e = 0;
        if (parseNptRange(reply.header("Range"), &s, &e))
            p.session->setPlayRange(s, e);
        std::string scale = reply.header("Scale");
        if (!scale.empty()) {
            float f = std::strtof(scale.c_str(), nullptr);
            // strtof gives 0 for text it cannot read, and f == f is false only for NaN, so both
            // cases leave the session's scale unchanged.
            if (f != 0 && f == f)
                p.session->setScale(f);
        }
        // With no RTP-Info every subsession's info is cleared; otherwise a subsession takes an
        // entry only when its rtptime is present and its url equals the subsession's resolved
        // control URL, and a subsession with no match keeps its previous info.
        auto infos = parseRtpInfo(reply.header("RTP-Info"));
        for (auto &sub : p.session->subsessions()) {
            if (infos.empty())
                sub->clearRtpInfo();
            std::string cu = controlUrl(sub.get(), nullptr);
            for (const auto &info : infos)
                if (info.hasRtptime && info.url == cu)
                    sub->setRtpInfo(info.seq, info.rtptime, info.hasSeq);
        }
    }
    if (p.handler)
        p.handler(this, ok ? 0 : reply.status, result);
}

}  // namespace wcam::rtsp
