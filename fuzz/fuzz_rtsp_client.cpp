// Fuzzes the RTSP client's reading of what a server sends on its connection: status lines,
// headers, Content-Length, the session description, anything interleaved, across the requests
// of a stream's set-up and control as the library sends them (DESCRIBE, SETUP of the first video
// and first audio subsession, PLAY, PAUSE, PLAY again, TEARDOWN), each sent when the one before
// is answered. The input is what the server sends, written at once to the accepted connection
// of a listening socket on 127.0.0.1 made once per run, whose sending side then closes; the
// stream's loop runs until the last request is answered or the client has failed them all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "codec_map.h"
#include "rtsp/event_loop.h"
#include "rtsp/media_session.h"
#include "rtsp/rtsp_client.h"

namespace {

using namespace wcam::rtsp;

constexpr size_t kMaxInput = 128 * 1024;  // stays within the loopback socket buffers

class Server {
public:
    Server()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
    }
    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    // The client's connection, complete in the backlog once its connect returned.
    int accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The requests in the order the library sends them, each after the answer to the one before.
struct Script {
    std::atomic<char> done{0};
    std::unique_ptr<MediaSession> session;
    MediaSubsession *video = nullptr;
    MediaSubsession *audio = nullptr;
    size_t next = 0;  // next subsession to look at for a set-up
    int step = 0;     // requests after the set-up

    // Sets up the next wanted subsession; false when none is left.
    bool setupNext(RtspClient *client)
    {
        auto &subs = session->subsessions();
        while (next < subs.size()) {
            MediaSubsession *sub = subs[next++].get();
            const int id = wcam::codecIdFromName(sub->codecName().c_str());
            const bool asVideo = !video && wcam::isVideoCodec(id);
            const bool asAudio = !asVideo && !audio && wcam::isAudioCodec(id);
            if (!asVideo && !asAudio)
                continue;
            std::string error;
            if (!sub->initiate(&error))
                continue;
            (asVideo ? video : audio) = sub;
            client->sendSetupCommand(*sub, [this](RtspClient *c, int code, std::string) { answered(c, code); });
            return true;
        }
        return false;
    }

    void answered(RtspClient *client, int code)
    {
        if (code < 0) {
            done = 1;  // the connection is gone
            return;
        }
        if (setupNext(client))
            return;
        auto then = [this](RtspClient *c, int result, std::string) { answered(c, result); };
        switch (step++) {
        case 0:
            if (!session->absStartTime().empty())
                client->sendPlayCommand(*session, then, session->absStartTime(), session->absEndTime(), 1.0f);
            else
                client->sendPlayCommand(*session, then, 0.0, -1.0, 1.0f);
            break;
        case 1: client->sendPauseCommand(*session, then); break;
        case 2: client->sendPlayCommand(*session, then, 1.0, -1.0, 2.0f); break;
        case 3: client->sendTeardownCommand(*session, then); break;
        default: done = 1; break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The stream's loop and the server's listening socket are made once per run.
    static EventLoop *loop = new EventLoop;
    static const Server *server = new Server;
    if (!server->ok() || size > kMaxInput)
        return 0;
    Script script;
    std::string error;
    auto client = RtspClient::create(*loop, "rtsp://127.0.0.1:" + std::to_string(server->port()) + "/H264", 0,
                                     "fuzz", 0, 0, &error);
    if (!client)
        return 0;
    const int peer = server->accept();
    if (peer < 0)
        return 0;
    int room = 1 << 20;
    ::setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    for (size_t sent = 0; sent < size;) {
        ssize_t n = ::send(peer, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    ::shutdown(peer, SHUT_WR);

    client->sendDescribeCommand([&](RtspClient *c, int code, std::string sdp) {
        if (code == 0)
            script.session = MediaSession::createNew(*loop, sdp, &error);
        if (script.session)
            script.session->setEndpoints(c->localAddress(), c->peerAddress());
        if (script.session && script.session->hasSubsessions())
            script.answered(c, 0);
        else
            script.done = 1;
    });
    loop->run(script.done);
    client.reset();
    ::close(peer);
    return 0;
}
