// RtspClient: the RTSP/1.0 client of one stream, on the stream's event loop. It connects (2 s
// deadline), sends DESCRIBE, SETUP (RTP over UDP), PLAY, PAUSE and TEARDOWN with CSeq, User-Agent
// and Session, and calls each request's handler exactly once: with 0, the RTSP status of a
// failed request, or a negative errno (also when the client closes with requests in flight).
#pragma once

#include <netinet/in.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "event_loop.h"
#include "media_session.h"
#include "rtsp_message.h"

namespace wcam::rtsp {

class RtspClient {
public:
    using ResponseHandler = std::function<void(RtspClient *client, int resultCode, std::string resultString)>;

    /// Connects to the URL's host and port. Null with a message when the URL is malformed or
    /// the connection fails.
    static std::unique_ptr<RtspClient> create(EventLoop &loop, const std::string &url, int verbosity,
                                              const std::string &applicationName, int sessionId,
                                              int connectionMode, std::string *error);
    virtual ~RtspClient();

    unsigned sendDescribeCommand(ResponseHandler handler);
    unsigned sendSetupCommand(MediaSubsession &subsession, ResponseHandler handler);
    unsigned sendPlayCommand(MediaSession &session, ResponseHandler handler, double start = 0.0,
                             double end = -1.0, float scale = 1.0f);
    unsigned sendPlayCommand(MediaSession &session, ResponseHandler handler, const std::string &absStart,
                             const std::string &absEnd, float scale = 1.0f);
    unsigned sendPauseCommand(MediaSession &session, ResponseHandler handler);
    unsigned sendTeardownCommand(MediaSession &session, ResponseHandler handler);

    const std::string &url() const { return url_; }
    const std::string &baseUrl() const { return baseUrl_; }
    EventLoop &loop() { return loop_; }
    /// The ends of the RTSP connection: this host's address on the interface that reaches the
    /// camera, and the camera's. A session's UDP sockets use these (MediaSession::setEndpoints).
    const sockaddr_in &localAddress() const { return local_; }
    const sockaddr_in &peerAddress() const { return peer_; }
    /// The control URL of a subsession (or of the session with null).
    std::string controlUrl(MediaSubsession *subsession, MediaSession *session) const;

    /// Fails every request in flight with -ECANCELED and closes the connection.
    void resetConnection(int error = 125);

protected:
    RtspClient(EventLoop &loop, std::string url, std::string userAgent);
    /// Connects to the URL's host and port with the 2 s deadline; false with a message.
    bool connect(int sessionId, int connectionMode, std::string *error);

private:
    struct Pending {
        std::string method;
        ResponseHandler handler;
        MediaSubsession *subsession = nullptr;
        MediaSession *session = nullptr;
    };
    unsigned send(const std::string &method, const std::string &url, const std::string &headers, Pending pending);
    void onReadable();
    void handleReply(const RtspReply &reply);
    void failLater(ResponseHandler handler, int error);

    EventLoop &loop_;
    std::string url_;
    std::string baseUrl_;
    std::string userAgent_;
    int fd_ = -1;
    sockaddr_in peer_{};
    sockaddr_in local_{};
    unsigned cseq_ = 1;
    std::string inbuf_;
    std::map<unsigned, Pending> pending_;
    std::string sessionId_;
    std::map<EventLoop::TaskId, bool> laterTasks_;
};

}  // namespace wcam::rtsp
