// The streaming client end to end against the simulator, with a recording frame path: set-up,
// formats, prefixed frames, npt, closing, start rules, pause/resume/seek and stop under faults.
#include <camsim/rtsp_server.h>
#include <gtest/gtest.h>
#include <wcam/wcam_error.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "platform/wait_for.h"
#include "recording_frame_path.h"
#include "rtsp/sdp_config.h"
#include "sdk_config.h"
#include "stream_events.h"
#include "streaming_frame_queue.h"
#include "streaming_media_client.h"

using namespace wcam;

namespace {

const std::string kPreview = "/H264?W=320&H=160&BR=5000000";
const std::string kMjpeg = "/MJPG?W=704&H=352&Q=50&BR=5000000";

class StreamingClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        client = makeClient();
    }
    void TearDown() override
    {
        client.reset();
        server.stop();
        SDKConfig::getInstance()->setConnectionCheck(3, 15, 1.5);
    }
    // The options of the test's clients: the recording frame path, these timings, and the count
    // of the close events.
    StreamOptions options(StreamTimings timings = {std::chrono::milliseconds(5000), std::chrono::milliseconds(1000)})
    {
        StreamOptions o;
        o.framePathFactory = std::make_shared<testutil::RecordingFactory>(rec);
        o.timings = timings;
        o.eventHook = [this](int id, int session) {
            if (id == kEventStreamClosed && session == 7)
                ++closedEvents;
        };
        return o;
    }
    std::unique_ptr<StreamingMediaClient> makeClient(const StreamOptions &o)
    {
        return std::make_unique<StreamingMediaClient>(7, "127.0.0.1:" + std::to_string(server.port()), 0, o);
    }
    std::unique_ptr<StreamingMediaClient> makeClient() { return makeClient(options()); }
    std::vector<std::string> methods() { return server.methods(); }

    testutil::Recording rec;
    camsim::RtspServer server{{0, "", 4.0}};
    std::unique_ptr<StreamingMediaClient> client;
    std::atomic<int> closedEvents{0};
};

std::vector<uint8_t> withStartCode(const std::vector<uint8_t> &nal)
{
    std::vector<uint8_t> v(4 + nal.size(), 0);
    v[3] = 1;
    std::copy(nal.begin(), nal.end(), v.begin() + 4);
    return v;
}

// A scripted RTSP peer on 127.0.0.1 for descriptions the simulator never sends: it answers
// every request of one connection with 200 (DESCRIBE with the given SDP) and records the
// requests' Range headers.
class ScriptedRtspPeer {
public:
    explicit ScriptedRtspPeer(std::string sdp) : sdp_(std::move(sdp))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(listen_, 1) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedRtspPeer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listen_ >= 0)
            ::close(listen_);
    }
    uint16_t port() const { return port_; }
    // "METHOD Range-header" per request, in order.
    std::vector<std::string> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Waits for `fd` to become readable, giving up when the peer is being stopped.
    bool waitReadable(int fd)
    {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }
    static std::string header(const std::string &request, const std::string &name)
    {
        size_t at = request.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return "";
        at += name.size() + 4;
        return request.substr(at, request.find("\r\n", at) - at);
    }
    void serve()
    {
        if (!waitReadable(listen_))
            return;
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::string in;
        char buf[4096];
        while (waitReadable(fd)) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, size_t(n));
            for (size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;) {
                std::string request = in.substr(0, end + 2);
                in.erase(0, end + 4);
                std::string method = request.substr(0, request.find(' '));
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(method + " " + header(request, "Range"));
                }
                std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + header(request, "CSeq") + "\r\n";
                if (method == "DESCRIBE")
                    reply += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp_.size()) +
                             "\r\n\r\n" + sdp_;
                else if (method == "SETUP")
                    reply += "Session: 5150;timeout=60\r\nTransport: " + header(request, "Transport") +
                             ";server_port=9-10\r\n\r\n";
                else
                    reply += "Session: 5150\r\n\r\n";
                (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        ::close(fd);
    }

    std::string sdp_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace

// Catches wrong parameter-set prefixes, csd, size or npt on the H.264 preview path, and the
// preview's AAC sound not opened or described wrongly.
TEST_F(StreamingClientTest, H264PreviewFramesAndFormat)
{
    ASSERT_EQ(client->startMediaStream(kPreview, 0, 0, 0, 1, 1), 0);
    EXPECT_TRUE(client->isStreaming());
    EXPECT_TRUE(client->containsAudioStream());
    ASSERT_TRUE(rec.waitFor([&] { return rec.count(41) >= 35 && rec.count(35) >= 5; }));
    MediaVideoFormat f;
    ASSERT_EQ(client->getVideoFormat(&f), 0);
    auto units = server.h264Units();
    EXPECT_EQ(std::vector<uint8_t>(f.getCsd0(), f.getCsd0() + f.getCsd0Size()), withStartCode(units[0]));
    EXPECT_EQ(std::vector<uint8_t>(f.getCsd1(), f.getCsd1() + f.getCsd1Size()), withStartCode(units[1]));
    EXPECT_EQ(f.getWidth(), 320);
    EXPECT_EQ(f.getHeight(), 160);
    EXPECT_EQ(f.getFps(), 30);
    std::lock_guard lock(rec.mutex);
    auto video = rec.framesOf(41);
    auto first = video[0].bytes;
    std::vector<uint8_t> expect = withStartCode(units[0]);
    for (size_t u = 1; u <= 2; ++u) {
        std::vector<uint8_t> part = withStartCode(units[u]);
        expect.resize(expect.size() + part.size());
        std::copy(part.begin(), part.end(), expect.end() - long(part.size()));
    }
    EXPECT_EQ(first, expect);
    EXPECT_EQ(video[1].bytes, withStartCode(units[3]));
    EXPECT_DOUBLE_EQ(video[0].npt, 0.0);
    for (size_t i = 1; i < video.size(); ++i)
        EXPECT_GT(video[i].npt, video[i - 1].npt);
    EXPECT_TRUE(rec.hasAudio);
    EXPECT_EQ(rec.audioCodec, 35);
    EXPECT_EQ(rec.audio.getFrequency(), 44100);
    EXPECT_EQ(rec.audio.getNChannels(), 2);
    EXPECT_EQ(rec.audio.getSampleBits(), 16);
    auto audio = rec.framesOf(35);
    for (size_t i = 1; i < audio.size(); ++i)
        EXPECT_GT(audio[i].npt, audio[i - 1].npt);
}

// Catches audio formats filled wrongly and the audio flag left set for a video-only stream.
TEST_F(StreamingClientTest, FormatsPerMediaSet)
{
    ASSERT_EQ(client->startMediaStream("/DCIM/MOV/CLIP0004.MOV", 1, 0, 0, 1, 1), 0);  // H.264 + L16
    {
        std::lock_guard lock(rec.mutex);
        EXPECT_EQ(rec.videoCodec, 41);
        EXPECT_EQ(rec.audio.getCodec(), 80);
        EXPECT_EQ(rec.audio.getSampleBits(), 16);
        EXPECT_EQ(rec.audio.getFrequency(), 44100);
        EXPECT_EQ(rec.audio.getNChannels(), 2);
        EXPECT_GT(rec.video.getCsd0Size(), 4);
    }
    EXPECT_EQ(server.methodCount("SETUP"), 2u);
    ASSERT_EQ(client->stopMediaStream(), 0);

    ASSERT_EQ(client->startMediaStream(kMjpeg, 0, 0, 0, 1, 1), 0);
    EXPECT_FALSE(client->containsAudioStream());
    EXPECT_TRUE(client->containsVideoStream());
    std::lock_guard lock(rec.mutex);
    EXPECT_FALSE(rec.hasAudio);
    EXPECT_EQ(rec.videoCodec, 64);
    EXPECT_EQ(rec.video.getFps(), 15);
}

// Catches AAC set-up without its configuration, and a third or unknown track stopping the start.
TEST_F(StreamingClientTest, AacConfigAndExtraTracks)
{
    server.setUnknownCodecTrack(true);
    server.setThirdTrack(true);
    ASSERT_EQ(client->startMediaStream("/DCIM/MOV/CLIP0001.MOV", 1, 0, 0, 1, 1), 0);
    EXPECT_EQ(server.methodCount("SETUP"), 2u);
    std::lock_guard lock(rec.mutex);
    EXPECT_EQ(rec.aacConfig, (std::vector<uint8_t>{0x12, 0x10}));
    EXPECT_EQ(rec.audio.getCodec(), 35);
    EXPECT_EQ(rec.videoCodec, 41);
}

// Catches failures that wait for the start's time-out, that send SETUP or TEARDOWN after a
// refused DESCRIBE, or that miss the close event; and "file://" paths that hang.
TEST_F(StreamingClientTest, FailedStartsFailAtOnce)
{
    server.setDescribeStatus(404);
    client = makeClient(options({std::chrono::milliseconds(30000), std::chrono::milliseconds(5000)}));
    EXPECT_EQ(client->startMediaStream(kPreview, 0, 0, 0, 1, 1), WCAM_ERR_OPERATION_FAILED);
    EXPECT_EQ(server.methodCount("SETUP"), 0u);
    EXPECT_EQ(server.methodCount("TEARDOWN"), 0u);
    EXPECT_EQ(closedEvents.load(), 1);
    EXPECT_FALSE(client->isStreaming());
    EXPECT_EQ(client->stopMediaStream(), 0);
    EXPECT_EQ(client->startMediaStream("file://x", 1, 0, 0, 1, 1), WCAM_ERR_OPERATION_FAILED);
    EXPECT_EQ(client->stopMediaStream(), 0);
    // Nobody listening: the connection is refused at once.
    StreamingMediaClient nowhere(7, "127.0.0.1:1", 0, options());
    EXPECT_EQ(nowhere.startMediaStream(kPreview, 0, 0, 0, 1, 1), WCAM_ERR_OPERATION_FAILED);
}

// Catches the start rules: a dead stream blocking new starts, another path ignored, a preview
// and a playback at once.
TEST_F(StreamingClientTest, StartRules)
{
    // A camera that never answers: the start fails at its time-out and holds a dead stream. A
    // client's streams keep the timings it was given, so this one has its own short wait.
    {
        server.setNoReply("DESCRIBE", true);
        auto shortWait = makeClient(options({std::chrono::milliseconds(300), std::chrono::milliseconds(300)}));
        EXPECT_EQ(shortWait->startMediaStream(kPreview, 0, 0, 0, 1, 1), WCAM_ERR_OPERATION_FAILED);
        EXPECT_FALSE(shortWait->isStreaming());
        EXPECT_EQ(shortWait->stopMediaStream(), 0);
        server.setNoReply("DESCRIBE", false);
    }
    const size_t describes = server.methodCount("DESCRIBE");
    server.setDescribeStatus(404);
    EXPECT_EQ(client->startMediaStream(kPreview, 0, 0, 0, 1, 1), WCAM_ERR_OPERATION_FAILED);
    EXPECT_FALSE(client->isStreaming());
    server.setDescribeStatus(0);
    ASSERT_EQ(client->startMediaStream(kPreview, 0, 0, 0, 1, 1), 0);  // the failed stream gives way
    EXPECT_EQ(client->startMediaStream(kPreview, 0, 0, 0, 1, 1), 0);  // same: left running
    EXPECT_EQ(server.methodCount("DESCRIBE"), describes + 2);
    EXPECT_EQ(client->startMediaStream("/DCIM/MOV/CLIP0001.MOV", 1, 0, 0, 1, 1), WCAM_ERR_STREAM_NOT_ALLOWED);
    ASSERT_EQ(client->startMediaStream(kMjpeg, 0, 0, 0, 1, 1), 0);  // other path, same kind: restart
    EXPECT_EQ(server.methodCount("DESCRIBE"), describes + 3);
    EXPECT_GE(server.waitForMethodCount("TEARDOWN", 1), 1u);
    EXPECT_EQ(client->stopMediaStream(), 0);
    EXPECT_EQ(client->stopMediaStream(), WCAM_ERR_NO_STREAM);
}

// Catches a BYE that does not end the stream: queue end per stream, TEARDOWN, close event.
TEST_F(StreamingClientTest, ByeEndsTheStream)
{
    server.setPace(8.0);
    ASSERT_EQ(client->startMediaStream("/DCIM/MOV/CLIP0001.MOV", 1, 0, 0, 1, 1), 0);
    ASSERT_TRUE(rec.waitFor([&] { return rec.closes > 0; }));
    // The close event reaches a listener of its own, not the recording: poll for it.
    EXPECT_TRUE(testwait::waitFor([&] { return closedEvents.load() == 1; })) << "no stream-closed event";
    {
        std::lock_guard lock(rec.mutex);
        EXPECT_EQ(rec.streamEnds.size(), 2u);
        EXPECT_DOUBLE_EQ(rec.streamEnds.at(0), 3.0);
    }
    EXPECT_EQ(server.waitForMethodCount("TEARDOWN", 1), 1u);
    EXPECT_FALSE(client->isStreaming());
    EXPECT_EQ(client->stopMediaStream(), 0);
}

// Catches a stream without RTP that still counts as active for the connection watch.
TEST_F(StreamingClientTest, SilentStreamIsInactive)
{
    SDKConfig::getInstance()->setConnectionCheck(3, 1, 1.5);
    ASSERT_EQ(client->startMediaStream(kPreview, 0, 0, 0, 1, 1), 0);
    EXPECT_FALSE(client->isStreamInactive());
    server.setStopRtp(true);
    bool inactive = false;
    for (int i = 0; i < 300 && !inactive; ++i) {
        std::unique_lock lock(rec.mutex);
        rec.changed.wait_for(lock, std::chrono::milliseconds(10));
        lock.unlock();
        inactive = client->isStreamInactive();
    }
    EXPECT_TRUE(inactive);
}

// Catches npt stuck at 0 when the server sends no RTP-Info.
TEST_F(StreamingClientTest, NptWithoutRtpInfo)
{
    server.setNoRtpInfo(true);
    server.setNoFramerate(true);
    ASSERT_EQ(client->startMediaStream(kPreview, 0, 0, 0, 1, 1), 0);
    ASSERT_TRUE(rec.waitFor([&] { return rec.count(41) >= 10; }));
    std::lock_guard lock(rec.mutex);
    auto video = rec.framesOf(41);
    EXPECT_DOUBLE_EQ(video[0].npt, 0.0);
    // Loopback UDP may still lose a datagram on a loaded machine: check the clock per frame
    // (whole frame intervals of the 30 fps default, never going back), not by frame index.
    double prev = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        double ticks = video[i].npt * 30;
        EXPECT_NEAR(ticks, std::round(ticks), 1e-6) << "frame " << i;
        EXPECT_GE(video[i].npt, prev) << "frame " << i;
        prev = video[i].npt;
    }
    EXPECT_GT(prev, 0.0);
    EXPECT_EQ(rec.video.getFps(), 30);
}

// Catches an RTP-Info list with white space after its commas read as one entry: the video track
// then takes the audio track's rtptime and its npt lands thousands of seconds away.
TEST_F(StreamingClientTest, NptFromSpacedRtpInfo)
{
    server.setSpacedRtpInfo(true);
    ASSERT_EQ(client->startMediaStream("/DCIM/MOV/CLIP0001.MOV", 1, 0, 0, 1, 1), 0);  // H.264 + AAC
    ASSERT_TRUE(rec.waitFor([&] { return rec.count(41) >= 5 && rec.count(35) >= 5; }));
    std::lock_guard lock(rec.mutex);
    for (int codec : {41, 35}) {
        SCOPED_TRACE(codec == 41 ? "video" : "audio");
        auto frames = rec.framesOf(codec);
        ASSERT_FALSE(frames.empty());
        // The PLAY range starts at 0; the first frames lie within its first second.
        EXPECT_GE(frames[0].npt, 0.0);
        EXPECT_LT(frames[0].npt, 1.0);
    }
}

// Catches hostile or oversized parameter sets that crash, or a prefix written past its room.
TEST_F(StreamingClientTest, HostileAndOversizedParameterSets)
{
    server.setOversizedSps(true);
    ASSERT_EQ(client->startMediaStream(kPreview, 0, 0, 0, 1, 1), 0);
    ASSERT_TRUE(rec.waitFor([&] { return rec.count(41) >= 3; }));
    {
        std::lock_guard lock(rec.mutex);
        EXPECT_EQ(rec.framesOf(41).at(0).bytes[0] & 0x1f, 5);  // put without any prefix: no room for it
    }
    ASSERT_EQ(client->stopMediaStream(), 0);
    server.setOversizedSps(false);
    server.setHostileSps(true);
    ASSERT_EQ(client->startMediaStream(kPreview, 0, 0, 0, 1, 1), 0);
    MediaVideoFormat f;
    ASSERT_EQ(client->getVideoFormat(&f), 0);
    EXPECT_EQ(f.getWidth(), 320);  // the description's size stays
}

// Catches pause/resume/seek sending the wrong requests or answering success for failures.
TEST_F(StreamingClientTest, PauseResumeSeek)
{
    ASSERT_EQ(client->startMediaStream(kPreview, 0, 0, 0, 1, 1), 0);
    EXPECT_EQ(client->pause(), WCAM_ERR_NOT_AVAILABLE);
    ASSERT_EQ(client->stopMediaStream(), 0);

    // Replies get 3 s here and the late one below comes 1 s after that: the server takes one
    // request at a time, so the PLAY after the late PAUSE waits behind it, and 1 s on both sides
    // was too little on a loaded machine. The playback takes these timings when it starts.
    client = makeClient(options({std::chrono::milliseconds(5000), std::chrono::milliseconds(3000)}));
    // Quarter-speed pacing and resumes near the start, so the 3 s file (12 s of sending) outlasts
    // the test's waits: a file that ends closes the stream, and every later resume fails.
    server.setPace(0.25);
    rec.resumeTime = 0.2;
    ASSERT_EQ(client->startMediaStream("/DCIM/MOV/CLIP0001.MOV", 1, 0, 0, 1, 1), 0);
    double len = 0;
    EXPECT_EQ(client->getLength(&len), 0);
    EXPECT_DOUBLE_EQ(len, 3.0);
    ASSERT_EQ(client->pause(), 0);
    EXPECT_EQ(client->pause(), 0);
    EXPECT_EQ(server.methodCount("PAUSE"), 1u);
    ASSERT_EQ(client->resume(), 0);
    auto reqs = server.requests();
    EXPECT_EQ(reqs.back().method, "PLAY");
    EXPECT_EQ(reqs.back().header("Range"), "npt=0.200-");
    EXPECT_EQ(client->seek(0), 0);
    {
        std::lock_guard lock(rec.mutex);
        ASSERT_EQ(rec.seeks.size(), 1u);
        EXPECT_DOUBLE_EQ(rec.seeks[0], 0.33);
    }
    // A PAUSE answered too late: 0 outward, and the next resume still sends PLAY.
    server.setReplyDelay("PAUSE", std::chrono::milliseconds(4000));
    EXPECT_EQ(client->pause(), 0);
    server.setReplyDelay("PAUSE", std::chrono::milliseconds(0));
    bool byApp = false, cameraPaused = true;
    {
        std::lock_guard lock(rec.mutex);
        ASSERT_NE(rec.control, nullptr);
        rec.control->getPausedFlags(&byApp, &cameraPaused);
    }
    EXPECT_TRUE(byApp);
    EXPECT_FALSE(cameraPaused);  // inside, the unconfirmed PAUSE failed (-79)
    size_t plays = server.methodCount("PLAY");
    EXPECT_EQ(client->resume(), 0);
    EXPECT_EQ(server.methodCount("PLAY"), plays + 1);

    // A refused PLAY: -80 and the stream stays paused.
    ASSERT_EQ(client->pause(), 0);
    server.setStatus("PLAY", 500);
    EXPECT_EQ(client->resume(), WCAM_ERR_STREAM_RESUME);
    server.setStatus("PLAY", 0);
    EXPECT_EQ(client->resume(), 0);
}

// Catches a paused playback that never plays on once the camera has sent the whole file: the
// stream closes at the camera's BYE, its last seconds still in the output; the application's
// pause then holds them back, and its resume must let them out (there is nothing left to ask
// the camera for) instead of failing on the closed stream with the output still paused.
TEST_F(StreamingClientTest, ResumeAfterTheStreamClosedPlaysOutWhatItHolds)
{
    server.setPace(8.0);
    ASSERT_EQ(client->startMediaStream("/DCIM/MOV/CLIP0001.MOV", 1, 0, 0, 1, 1), 0);
    ASSERT_TRUE(rec.waitFor([&] { return rec.closes > 0; }));
    const size_t plays = server.methodCount("PLAY");
    ASSERT_EQ(client->pause(), 0);
    {
        std::lock_guard lock(rec.mutex);
        ASSERT_FALSE(rec.setPausedCalls.empty());
        EXPECT_EQ(rec.setPausedCalls.back(), std::make_pair(true, false));
    }
    EXPECT_EQ(client->resume(), 0);
    {
        std::lock_guard lock(rec.mutex);
        EXPECT_EQ(rec.setPausedCalls.back(), std::make_pair(false, false)) << "the output stayed paused";
    }
    EXPECT_EQ(server.methodCount("PLAY"), plays) << "a PLAY sent on a closed stream";
}

// Catches a seek that plays on a session whose picture subsession the camera has ended (its sink
// is gone, so the PLAY brings the pictures back to no one): ended before the seek, or while the
// seek is out (the camera's BYE already on its way as the PAUSE went), a seek that needs the
// camera opens the stream again at the seek time. A seek inside what the output holds, or on a
// stream with every subsession playing, stays on its session.
TEST_F(StreamingClientTest, SeekAfterASubsessionEndedOpensTheStreamAgain)
{
    struct Case {
        const char *name;
        bool endedBefore, endedDuring, realSeek;
        bool reopens;
    };
    const Case kCases[] = {
        {"every subsession playing", false, false, true, false},
        {"one ended before the seek", true, false, true, true},
        {"one ended while the seek was out", false, true, true, true},
        {"one ended while a seek inside the output was out", false, true, false, false},
    };
    server.setPace(1.0);  // the 3 s file still plays when the seek comes
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        client = makeClient();
        ASSERT_EQ(client->startMediaStream("/DCIM/MOV/CLIP0001.MOV", 1, 0, 0, 1, 1), 0);
        wcam::Streaming_MediaControl *control = nullptr;
        {
            std::lock_guard lock(rec.mutex);
            control = rec.control;
            rec.seeks.clear();
            rec.seekIsReal = c.realSeek;
            rec.duringSeek = nullptr;
            if (c.endedDuring)
                rec.duringSeek = [control] { control->subsessionEnded = true; };
        }
        ASSERT_NE(control, nullptr);
        if (c.endedBefore)
            control->subsessionEnded = true;
        const size_t describes = server.methodCount("DESCRIBE");
        EXPECT_EQ(client->seek(1.0), 0);
        EXPECT_EQ(server.methodCount("DESCRIBE"), describes + (c.reopens ? 1 : 0));
        if (c.reopens) {
            EXPECT_EQ(server.requests().back().method, "PLAY");
            EXPECT_EQ(server.requests().back().header("Range"), "npt=1.000-");
            EXPECT_FALSE(control->subsessionEnded) << "the new stream starts with every subsession";
        }
        {
            std::lock_guard lock(rec.mutex);
            EXPECT_EQ(rec.seeks.size(), c.endedBefore ? 0u : 1u);
            rec.duringSeek = nullptr;
        }
        EXPECT_EQ(client->stopMediaStream(), 0);
    }
}

// Catches the library's own resume (flow control) restarting a stream the application paused,
// also when the library had paused it first; and the refusal outliving the application's resume.
TEST_F(StreamingClientTest, LibraryResumeRefusedWhileApplicationPauseHolds)
{
    server.setPace(1.0);
    rec.resumeTime = 0.2;
    ASSERT_EQ(client->startMediaStream("/DCIM/MOV/CLIP0001.MOV", 1, 0, 0, 1, 1), 0);
    wcam::Streaming_MediaControl *control = nullptr;
    {
        std::lock_guard lock(rec.mutex);
        control = rec.control;
    }
    ASSERT_NE(control, nullptr);
    bool byApp = false, paused = false;

    ASSERT_EQ(control->pause(false), 0);  // the library pauses first
    ASSERT_EQ(client->pause(), 0);        // then the application: no second PAUSE, but the pause is its own
    EXPECT_EQ(server.methodCount("PAUSE"), 1u);
    control->getPausedFlags(&byApp, &paused);
    EXPECT_TRUE(byApp);
    EXPECT_TRUE(paused);

    size_t plays = server.methodCount("PLAY");
    EXPECT_EQ(control->resume(false, 0.5), 0);  // refused: answers 0 and sends nothing
    EXPECT_EQ(server.methodCount("PLAY"), plays);
    control->getPausedFlags(&byApp, &paused);
    EXPECT_TRUE(byApp);
    EXPECT_TRUE(paused);

    ASSERT_EQ(client->resume(), 0);  // the application's resume goes through
    EXPECT_EQ(server.methodCount("PLAY"), plays + 1);
    EXPECT_EQ(server.requests().back().header("Range"), "npt=0.200-");
    control->getPausedFlags(&byApp, &paused);
    EXPECT_FALSE(byApp);
    EXPECT_FALSE(paused);

    // With the application's pause over, the library's own pause and resume work again.
    ASSERT_EQ(control->pause(false), 0);
    ASSERT_EQ(control->resume(false, 0.4), 0);
    EXPECT_EQ(server.methodCount("PAUSE"), 2u);
    EXPECT_EQ(server.methodCount("PLAY"), plays + 2);
    EXPECT_EQ(server.requests().back().header("Range"), "npt=0.400-");
}

// Catches a description with absolute times played as npt: PLAY must carry its clock range.
TEST(StreamingClientAbsoluteRange, PlayUsesTheDescriptionsClockRange)
{
    testutil::Recording rec;
    StreamOptions options;
    options.framePathFactory = std::make_shared<testutil::RecordingFactory>(rec);
    options.timings = {std::chrono::milliseconds(5000), std::chrono::milliseconds(1000)};
    {
        ScriptedRtspPeer peer("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=clip\r\nt=0 0\r\na=control:*\r\n"
                              "a=range:clock=20261214T090000Z-20261214T090010Z\r\n"
                              "m=video 0 RTP/AVP 26\r\na=control:track1\r\n");
        ASSERT_NE(peer.port(), 0);
        StreamingMediaClient client(7, "127.0.0.1:" + std::to_string(peer.port()), 0, options);
        ASSERT_EQ(client.startMediaStream("/DCIM/MOV/CLIP0003.MOV", 1, 0, 0, 1, 1), 0);
        EXPECT_EQ(client.stopMediaStream(), 0);
        auto reqs = peer.requests();
        auto play = std::find_if(reqs.begin(), reqs.end(), [](const std::string &r) { return r.rfind("PLAY", 0) == 0; });
        ASSERT_NE(play, reqs.end());
        EXPECT_EQ(*play, "PLAY clock=20261214T090000Z-20261214T090010Z");
    }
}

// Catches stops that hang or crash whatever the server does.
TEST_F(StreamingClientTest, StopUnderEveryFault)
{
    client = makeClient(options({std::chrono::milliseconds(300), std::chrono::milliseconds(300)}));
    const char *knobs[] = {"noreply DESCRIBE 1", "noreply SETUP 1", "noreply PLAY 1", "closemid DESCRIBE 1",
                           "closemid PLAY 1",    "stoprtp 1",       "droppackets 3",  "dropframes 2",
                           "reorder 1",          "nearwrap 1",      "inband 1",       "delay TEARDOWN 3000"};
    for (const char *k : knobs) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(server.setKnob(k));
        (void)client->startMediaStream("/DCIM/MOV/CLIP0001.MOV", 1, 0, 0, 1, 1);
        EXPECT_EQ(client->stopMediaStream(), 0);
        std::string name = k;
        std::string off = name.substr(0, name.rfind(' ')) + (name.find("delay") == 0 ? " 0" : " 0");
        server.setKnob(off);
    }
}

// Catches leaks and races over many start/stop cycles.
TEST_F(StreamingClientTest, ManyCycles)
{
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(client->startMediaStream(i % 2 ? kPreview : kMjpeg, 0, 0, 0, 1, 1), 0) << i;
        ASSERT_EQ(client->stopMediaStream(), 0);
    }
    EXPECT_EQ(server.waitForMethodCount("TEARDOWN", 50), 50u);
}

// Catches the frame path's own threads (the playback cache's PAUSE/PLAY commands) outliving
// the transport: at stop they are closed and joined while the RTSP client still exists.
TEST_F(StreamingClientTest, StopEndsTheFramePathBeforeTheTransport)
{
    struct OrderQueue : Streaming_FrameQueueImpl {
        OrderQueue(Streaming_MediaControl &c, std::atomic<int> &seen)
            : Streaming_FrameQueueImpl(c, std::make_unique<testutil::KeepAll>()), control(c), seen(seen)
        {
        }
        void shutdown() override
        {
            if (seen == 0)
                seen = control.hasClient ? 1 : 2;
            Streaming_FrameQueueImpl::shutdown();
        }
        Streaming_MediaControl &control;
        std::atomic<int> &seen;
    };
    struct Factory : testutil::RecordingFactory {
        Factory(testutil::Recording &r, std::atomic<int> &seen) : RecordingFactory(r), seen(seen) {}
        std::unique_ptr<Streaming_FrameQueue> createFrameQueue(Streaming_MediaControl &c) override
        {
            return std::make_unique<OrderQueue>(c, seen);
        }
        std::atomic<int> &seen;
    };
    std::atomic<int> seen{0};
    StreamOptions o = options();
    o.framePathFactory = std::make_shared<Factory>(rec, seen);
    client = makeClient(o);
    ASSERT_EQ(client->startMediaStream("/DCIM/MOV/CLIP0001.MOV", 1, 0, 0, 1, 1), 0);
    EXPECT_EQ(client->stopMediaStream(), 0);
    EXPECT_EQ(seen.load(), 1);
}
