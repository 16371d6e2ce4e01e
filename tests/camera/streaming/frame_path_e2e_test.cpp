// The library's own frame path end to end: streams from the simulator (and, for resume and seek,
// from GStreamer's RTSP server) through the RTSP client, the sinks, the frame queue and the frame
// control to the caller's buffers.
#include <camsim/rtsp_server.h>
#include <gtest/gtest.h>
#include <wcam/wcam_error.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec_map.h"
#include "frame_path.h"
#include "sdk_log.h"
#include "stream_events.h"
#include "streaming_media_client.h"
#include "streaming_media_control.h"

using namespace wcam;

namespace {

// What reached the RTP sinks, in order, through the library's arrival probe (a plain function
// pointer, hence the one static log): the fixture's clients carry ArrivalLog::note as their probe,
// and a log records from its construction on.
class ArrivalLog {
public:
    ArrivalLog()
    {
        std::lock_guard lock(mutex_);
        video_.clear();
        audio_.clear();
    }
    ArrivalLog(const ArrivalLog &) = delete;
    ArrivalLog &operator=(const ArrivalLog &) = delete;

    // True once both streams have delivered a frame at or after `npt`.
    bool waitForBoth(double npt, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, limit, [&] {
            return !video_.empty() && video_.back() >= npt && !audio_.empty() && audio_.back() >= npt;
        });
    }
    // True once a video frame at or after `npt` has come in (and every frame before it has been
    // stored or refused: the sink tells the log before it hands a frame on, one at a time).
    static bool waitForVideo(double npt, std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, limit, [&] { return !video_.empty() && video_.back() >= npt; });
    }
    std::vector<double> video() const
    {
        std::lock_guard lock(mutex_);
        return video_;
    }
    std::vector<double> audio() const
    {
        std::lock_guard lock(mutex_);
        return audio_;
    }

    // The probe of the fixture's clients.
    static void note(int codec, double npt, int64_t)
    {
        {
            std::lock_guard lock(mutex_);
            (isVideoCodec(codec) ? video_ : audio_).push_back(npt);
        }
        wake_.notify_all();
    }

private:
    static inline std::mutex mutex_;
    static inline std::condition_variable wake_;
    static inline std::vector<double> video_, audio_;
};

bool isKeyFrame(const WcamFrameBuffer &frame)
{
    // The library puts a 4-byte start code in front; a key frame comes with its parameter sets.
    const uint8_t *b = frame.getBuffer();
    int type = frame.getFrameSize() >= 5 ? b[4] & 0x1f : 0;
    return type == 5 || type == 7;
}

// Frame times of one stream must rise, and two frames handed out one after the other must be
// neighbours, unless a frame between them never reached the sink in that stretch (a datagram lost
// on the way; for H.264 the pictures up to the next key frame go with it). `from` is the index of
// the first frame of the stretch checked.
void expectSteady(const char *name, const std::vector<double> &out, size_t from, const std::vector<double> &arrived,
                  double interval)
{
    SCOPED_TRACE(name);
    for (size_t i = from + 1; i < out.size(); ++i) {
        const double a = out[i - 1], b = out[i];
        EXPECT_GT(b, a) << "the time steps back at frame " << i;
        if (b <= a || b - a < 1.5 * interval)
            continue;
        // Where b arrived, and the arrival of a before it: every frame between them must be missing
        // from that stretch of arrivals for the gap to be the network's.
        auto same = [&](double x, double y) { return std::abs(x - y) < interval / 4; };
        size_t ib = 0;
        while (ib < arrived.size() && !same(arrived[ib], b))
            ++ib;
        size_t ia = ib;
        while (ia > 0 && !same(arrived[ia - 1], a))
            --ia;
        bool allArrived = ib < arrived.size() && ia > 0;
        for (double t = a + interval; allArrived && t < b - interval / 2; t += interval) {
            bool found = false;
            for (size_t j = ia; j < ib && !found; ++j)
                found = same(arrived[j], t);
            allArrived = found;
        }
        EXPECT_FALSE(allArrived) << "frames from " << a << " to " << b << " arrived but were not handed out";
    }
}


// The times in `times` with each run of equal times once.
std::vector<double> distinct(const std::vector<double> &times)
{
    std::vector<double> out;
    for (double t : times)
        if (out.empty() || t != out.back())
            out.push_back(t);
    return out;
}

// NAL unit types in an Annex B buffer (units behind 3- or 4-byte start codes).
std::vector<int> nalTypes(const std::vector<uint8_t> &b)
{
    std::vector<int> types;
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            types.push_back(b[i + 3] & 0x1f);
            i += 2;
        }
    return types;
}

// H.264 frames are NAL units: a picture can come as several frames of one time (parameter sets,
// SEI and the slice, which a server may send each in a packet of its own). Checks that each run of
// frames of one time holds no frame twice and no more than one slice (the test clips have one a
// picture), and no slice-less run unless the slice never reached the sink (a datagram lost on the
// way): a run whose frames arrived more often than they were handed out lost its slice in the
// library. Returns the runs' times, one per picture.
std::vector<double> pictureTimes(const std::vector<double> &times, const std::vector<std::vector<uint8_t>> &frames,
                                 const std::vector<double> &arrived)
{
    std::vector<double> out;
    for (size_t i = 0; i < times.size();) {
        size_t end = i;
        int slices = 0;
        while (end < times.size() && times[end] == times[i]) {
            for (int type : nalTypes(frames[end]))
                slices += type == 1 || type == 5;
            for (size_t j = i; j < end; ++j)
                EXPECT_NE(frames[j], frames[end]) << "a frame at " << times[i] << " s handed out twice";
            ++end;
        }
        EXPECT_LE(slices, 1) << "the picture at " << times[i] << " s comes with " << slices << " slices";
        if (slices == 0) {
            const auto arrivals = size_t(std::count(arrived.begin(), arrived.end(), times[i]));
            EXPECT_LE(arrivals, end - i) << "the picture at " << times[i] << " s lost its slice";
        }
        out.push_back(times[i]);
        i = end;
    }
    return out;
}

// GStreamer's RTSP server as a peer (tests/camera/streaming/gst_rtsp_peer.py under the system's
// Python, whose GObject bindings come from the distribution): serves `file` at `path` on
// 127.0.0.1 until this object goes, which closes the script's input and reaps it.
class GstRtspPeer {
public:
    GstRtspPeer(const std::string &file, const std::string &path)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        // Its errors come on its output too; GStreamer's own warnings, which could fill a pipe no
        // one reads once the server runs, go nowhere.
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(quiet, 2);
            ::execl("/usr/bin/python3", "python3", TAVRIX_GST_RTSP_PEER, file.c_str(), path.c_str(),
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        if (quiet >= 0)
            ::close(quiet);
        input_ = in[1];
        if (pid_ < 0) {
            ::close(out[0]);
            return;
        }
        // The script answers within moments once Python and GStreamer have loaded; the bound only
        // ends a wait for a script that hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char c;
        while (line_.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0 || ::read(out[0], &c, 1) != 1)
                break;
            line_ += c;
        }
        ::close(out[0]);
        if (line_.rfind("port ", 0) == 0)
            port_ = std::atoi(line_.c_str() + 5);
    }
    ~GstRtspPeer()
    {
        if (input_ >= 0)
            ::close(input_);
        if (pid_ > 0) {
            // Closing its input ends the script; a script stuck elsewhere is stopped.
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
    }
    GstRtspPeer(const GstRtspPeer &) = delete;
    GstRtspPeer &operator=(const GstRtspPeer &) = delete;

    int port() const { return port_; }
    bool unavailable() const { return line_.rfind("unavailable", 0) == 0; }
    const std::string &line() const { return line_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int port_ = 0;
    std::string line_;  // the script's first line: "port <n>", "unavailable <why>" or an error
};

class FramePathEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        client = makeClient(server.port());
    }
    void TearDown() override
    {
        client.reset();
        server.stop();
    }
    // A client of the server at `port` on the library's own frame path, its frames noted in the
    // arrival log and its stream events given to `hook`.
    static std::unique_ptr<StreamingMediaClient> makeClient(uint16_t port, StreamEventHook hook = nullptr)
    {
        StreamOptions options;
        options.timings.startWait = std::chrono::milliseconds(5000);
        options.timings.replyWait = std::chrono::milliseconds(1000);
        options.frameArrivalProbe = &ArrivalLog::note;
        options.eventHook = std::move(hook);
        return std::make_unique<StreamingMediaClient>(9, "127.0.0.1:" + std::to_string(port), 0, options);
    }

    // Pulls until `enough` says so or the deadline passes; every other result but -5 stops it.
    template <typename Pull, typename Enough>
    int pullUntil(Pull pull, Enough enough, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!enough()) {
            if (std::chrono::steady_clock::now() > deadline)
                return WCAM_ERR_TRY_AGAIN;
            int r = pull();
            if (r != 0 && r != WCAM_ERR_TRY_AGAIN && r != WCAM_ERR_CACHING_PAUSED)
                return r;
        }
        return 0;
    }


    // Starts a 3 s file (H.264 at 30 pictures a second, audio frames of `audioInterval` seconds)
    // from the server at `port`, pauses and resumes it, or seeks inside the cache, and checks that
    // each stream's handed-out times rise without a gap the network did not make.
    void checkResumeAndSeek(uint16_t port, const std::string &path, double audioInterval)
    {
        struct Case {
            const char *name;
            double controlAt;  // both streams have arrived this far when the control is used
            bool seek;         // seek to halfway there (inside the cache), or pause and resume
        };
        const Case kCases[] = {{"pause and resume", 0.5, false}, {"seek inside the cache", 0.8, true}};
        for (const Case &c : kCases) {
            SCOPED_TRACE(c.name);
            client = makeClient(port);
            ArrivalLog arrivals;
            ASSERT_EQ(client->startMediaStream(path, 1, 0, 0, 1, 1), 0);
            ASSERT_TRUE(arrivals.waitForBoth(c.controlAt)) << "the streams never reached " << c.controlAt << " s";
            if (c.seek) {
                ASSERT_EQ(client->seek(c.controlAt / 2), 0);
            } else {
                ASSERT_EQ(client->pause(), 0);
                ASSERT_EQ(client->resume(), 0);
            }
            std::vector<double> video, audio;
            std::vector<std::vector<uint8_t>> videoBytes;  // each handed-out video frame, as it came
            WcamFrameBuffer vf(614400), af(524288);
            // Audio on a second thread, as the application pulls it, until the video nears the end.
            std::atomic<bool> stop{false};
            std::thread audioPump([&] {
                while (!stop) {
                    int g = client->getNextAudioFrame(&af);
                    if (g == 0)
                        audio.push_back(af.getPresentationTime());
                    else if (g != WCAM_ERR_TRY_AGAIN && g != WCAM_ERR_CACHING_PAUSED)
                        return;
                }
            });
            int r = pullUntil([&] {
                int g = client->getNextVideoFrame(&vf);
                if (g == 0) {
                    video.push_back(vf.getPresentationTime());
                    videoBytes.emplace_back(vf.getBuffer(), vf.getBuffer() + vf.getFrameSize());
                }
                return g;
            },
                              [&] { return !video.empty() && video.back() >= 2.9; }, std::chrono::seconds(30));
            stop = true;
            audioPump.join();
            EXPECT_TRUE(r == 0 || r == WCAM_ERR_VIDEO_CLOSED) << r;
            ASSERT_FALSE(video.empty());
            ASSERT_FALSE(audio.empty());
            if (c.seek) {
                EXPECT_GE(video.front(), c.controlAt / 2 - 0.001) << "frames before the seek time handed out";
            }
            const std::vector<double> arrivedVideo = arrivals.video();
            expectSteady("video", pictureTimes(video, videoBytes, arrivedVideo), 0, distinct(arrivedVideo), 1.0 / 30);
            expectSteady("audio", audio, 0, arrivals.audio(), audioInterval);
            EXPECT_EQ(client->stopMediaStream(), 0);
        }
    }

    // Plays the 3 s file from the server at `port` until the camera has sent all of it and the
    // stream has closed at its BYE, and on to 2.5 s; then seeks back to 1.3 s. The seek must
    // answer 0 and play from the key frame the server restarts at (the files have one a second:
    // the simulator takes the one at or before the time, 1.0 s; GStreamer's server the next one,
    // 2.0 s: `latestStart`), with no frame from before the seek after it, and each stream's times
    // rising without a gap the network did not make. With `sim`, the simulator must have received
    // the PLAY from 1.3 s.
    void checkSeekAfterTheStreamClosed(uint16_t port, const std::string &path, double audioInterval,
                                       camsim::RtspServer *sim, double latestStart)
    {
        std::mutex mutex;
        std::condition_variable wake;
        int closes = 0;
        // The hook uses this function's locals: the client goes before they do (DropClient).
        client = makeClient(port, [&](int id, int session) {
            if (id != kEventStreamClosed || session != 9)
                return;
            {
                std::lock_guard lock(mutex);
                ++closes;
            }
            wake.notify_all();
        });
        struct DropClient {
            std::unique_ptr<StreamingMediaClient> &client;
            ~DropClient() { client.reset(); }
        } dropClient{client};
        ASSERT_EQ(client->startMediaStream(path, 1, 0, 0, 1, 1), 0);
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(30), [&] { return closes > 0; }))
                << "the stream never closed at the camera's BYE";
        }
        WcamFrameBuffer vf(614400), af(524288);
        // Plays on (audio on a second thread, as the application pulls it) to 2.5 s.
        {
            std::atomic<bool> stop{false};
            std::thread audioPump([&] {
                while (!stop) {
                    int g = client->getNextAudioFrame(&af);
                    if (g != 0 && g != WCAM_ERR_TRY_AGAIN && g != WCAM_ERR_CACHING_PAUSED)
                        return;
                }
            });
            double at = 0;
            int r = pullUntil([&] {
                int g = client->getNextVideoFrame(&vf);
                if (g == 0)
                    at = vf.getPresentationTime();
                return g;
            },
                              [&] { return at >= 2.5; });
            stop = true;
            audioPump.join();
            ASSERT_EQ(r, 0) << "the output did not reach 2.5 s";
        }
        const size_t plays = sim ? sim->methodCount("PLAY") : 0;
        ArrivalLog arrivals;
        ASSERT_EQ(client->seek(1.3), 0);
        if (sim) {
            ASSERT_GT(sim->methodCount("PLAY"), plays) << "the seek asked nothing of the camera";
            std::string range;
            for (const auto &request : sim->requests())
                if (request.method == "PLAY")
                    range = request.header("Range");
            EXPECT_EQ(range, "npt=1.300-");
        }
        std::vector<double> video, audio;
        std::vector<std::vector<uint8_t>> videoBytes;
        std::atomic<bool> stop{false};
        std::thread audioPump([&] {
            while (!stop) {
                int g = client->getNextAudioFrame(&af);
                if (g == 0)
                    audio.push_back(af.getPresentationTime());
                else if (g != WCAM_ERR_TRY_AGAIN && g != WCAM_ERR_CACHING_PAUSED)
                    return;
            }
        });
        bool firstIsKey = false;
        int r = pullUntil([&] {
            int g = client->getNextVideoFrame(&vf);
            if (g == 0) {
                if (video.empty())
                    firstIsKey = isKeyFrame(vf);
                video.push_back(vf.getPresentationTime());
                videoBytes.emplace_back(vf.getBuffer(), vf.getBuffer() + vf.getFrameSize());
            }
            return g;
        },
                          [&] { return !video.empty() && video.back() >= 2.7; });
        stop = true;
        audioPump.join();
        EXPECT_TRUE(r == 0 || r == WCAM_ERR_VIDEO_CLOSED) << r;
        ASSERT_FALSE(video.empty()) << "no picture after the seek";
        ASSERT_FALSE(audio.empty()) << "no sound after the seek";
        EXPECT_GE(video.front(), 1.0 - 0.001) << "the first picture is from before the key frame";
        auto firstOf = [](const std::vector<double> &times) {
            std::string text;
            for (size_t i = 0; i < times.size() && i < 40; ++i)
                text += std::to_string(times[i]).substr(0, 5) + " ";
            return text;
        };
        EXPECT_LE(video.front(), latestStart + 0.001) << "the first picture is not the seek's: playback went on\n"
                                              << "arrived: " << firstOf(arrivals.video()) << "\nhanded out: "
                                              << firstOf(video);
        EXPECT_TRUE(firstIsKey) << "the first picture after the seek is no key frame";
        EXPECT_GE(audio.front(), 0.9) << "a sound frame from before the seek";
        EXPECT_LE(audio.front(), latestStart + 0.1) << "the first sound is not the seek's: playback went on";
        const std::vector<double> arrivedVideo = arrivals.video();
        expectSteady("video", pictureTimes(video, videoBytes, arrivedVideo), 0, distinct(arrivedVideo), 1.0 / 30);
        expectSteady("audio", audio, 0, arrivals.audio(), audioInterval);
        EXPECT_EQ(client->stopMediaStream(), 0);
    }

    // A file whose sound outlasts its pictures, and what a seek back after the pictures' end
    // must show of it.
    struct PictureEndCase {
        const char *videoCodec;  // the codec name the picture's BYE line names
        double seekTo;           // the seek back
        double earliestStart;    // the server's restart point for `seekTo` lies in these bounds
        double latestStart;
        double watchUntil;       // the pictures are checked from the restart point to here
        double nearEnd;          // below 0: none; else a seek on to here, and the file to its end
        double lastPicture;      // the file's last picture
        double pictureInterval, audioInterval;
    };

    // Plays the file until the camera has ended the picture's subsession (its RTCP BYE) and the
    // output is past the seek time, then seeks back while the sound's subsession still plays.
    // The seek must answer 0 and show pictures again, from the server's restart point for the
    // seek time on, beside the sound from there. With `sim`, the simulator holds the sound where
    // it was at the picture's BYE until the seek, so the seek always comes between the two ends.
    // With `nearEnd`, a seek on near the end follows and the file plays to its end, which must come
    // as one "video ended" (the player's "video done"), not as a long run of "try again".
    // (Playback starts once 5 s are cached or the file has all come: the files are longer.)
    void checkSeekAfterThePictureEnd(uint16_t port, const std::string &path, camsim::RtspServer *sim,
                                     const PictureEndCase &c)
    {
        struct Watch {
            std::mutex mutex;
            std::condition_variable wake;
            std::string byeLine;
            camsim::RtspServer *sim = nullptr;
            bool pictureEnded = false;
            int closes = 0, videoEnds = 0;
        };
        // The callbacks keep what they use alive themselves: a line written, or an event raised,
        // elsewhere may still be running them as this function returns.
        auto watch = std::make_shared<Watch>();
        watch->byeLine = std::string("Received RTCP \"BYE\" on \"") + c.videoCodec + "\"";
        watch->sim = sim;
        SDKLogger::getInstance()->setLineCallback([watch](const std::string &line) {
            if (line.find(watch->byeLine) == std::string::npos)
                return;
            // On the stream's loop thread, as the picture's first end is handled: the simulator's
            // sound goes quiet from here, so its own end cannot come before the seek.
            {
                std::lock_guard lock(watch->mutex);
                if (watch->pictureEnded)
                    return;
                watch->pictureEnded = true;
            }
            if (watch->sim)
                watch->sim->setStopRtp(true);
            watch->wake.notify_all();
        });
        struct DropCallback {
            ~DropCallback() { SDKLogger::getInstance()->setLineCallback(nullptr); }
        } dropCallback;
        client = makeClient(port, [watch](int id, int session) {
            if (session != 9 || (id != kEventStreamClosed && id != kEventVideoPlayingEnded))
                return;
            {
                std::lock_guard lock(watch->mutex);
                ++(id == kEventStreamClosed ? watch->closes : watch->videoEnds);
            }
            watch->wake.notify_all();
        });
        struct DropClient {
            std::unique_ptr<StreamingMediaClient> &client;
            ~DropClient() { client.reset(); }
        } dropClient{client};
        auto pictureEnded = [&] {
            std::lock_guard lock(watch->mutex);
            return watch->pictureEnded;
        };

        WcamFrameBuffer vf(614400), af(524288);
        // Audio on a second thread, as the application pulls it, into `out` when given.
        struct AudioPump {
            std::atomic<bool> stop{false};
            std::thread thread;
            ~AudioPump()
            {
                stop = true;
                if (thread.joinable())
                    thread.join();
            }
        };
        auto pumpAudio = [&](AudioPump &pump, std::vector<double> *out) {
            pump.thread = std::thread([&, out] {
                while (!pump.stop) {
                    int g = client->getNextAudioFrame(&af);
                    if (g == 0 && out)
                        out->push_back(af.getPresentationTime());
                    else if (g != 0 && g != WCAM_ERR_TRY_AGAIN && g != WCAM_ERR_CACHING_PAUSED)
                        return;
                }
            });
        };
        // Pulls pictures into `times` (and their bytes) until `enough`; the last result.
        auto pullPictures = [&](std::vector<double> &times, std::vector<std::vector<uint8_t>> &bytes, auto enough) {
            return pullUntil([&] {
                int g = client->getNextVideoFrame(&vf);
                if (g == 0) {
                    times.push_back(vf.getPresentationTime());
                    bytes.emplace_back(vf.getBuffer(), vf.getBuffer() + vf.getFrameSize());
                }
                return g;
            },
                             enough);
        };

        ASSERT_EQ(client->startMediaStream(path, 1, 0, 0, 1, 1), 0);
        {
            AudioPump pump;
            pumpAudio(pump, nullptr);
            std::vector<double> shown;
            std::vector<std::vector<uint8_t>> bytes;
            int r = pullPictures(shown, bytes, [&] {
                return pictureEnded() && !shown.empty() && shown.back() >= c.seekTo + 0.5;
            });
            ASSERT_EQ(r, 0) << "the camera never ended the picture's subsession, or the output stopped at "
                            << (shown.empty() ? -1.0 : shown.back());
        }
        {
            std::lock_guard lock(watch->mutex);
            ASSERT_EQ(watch->closes, 0) << "the sound ended before the seek: nothing here is a seek between the ends";
            watch->videoEnds = 0;
        }
        if (sim)
            sim->setStopRtp(false);
        ArrivalLog arrivals;
        ASSERT_EQ(client->seek(c.seekTo), 0);
        std::vector<double> video, audio;
        std::vector<std::vector<uint8_t>> videoBytes;
        {
            AudioPump pump;
            pumpAudio(pump, &audio);
            int r = pullPictures(video, videoBytes, [&] { return !video.empty() && video.back() >= c.watchUntil; });
            pump.stop = true;
            pump.thread.join();
            ASSERT_EQ(r, 0) << "the pictures after the seek did not reach " << c.watchUntil << " s (" << video.size()
                            << " shown)";
        }
        ASSERT_FALSE(audio.empty()) << "no sound after the seek";
        EXPECT_GE(video.front(), c.earliestStart - 0.001) << "a picture from before the seek's restart point";
        EXPECT_LE(video.front(), c.latestStart + 0.001) << "the first picture is not the seek's";
        EXPECT_GE(audio.front(), c.earliestStart - 0.1) << "a sound frame from before the seek";
        EXPECT_LE(audio.front(), c.latestStart + 0.1) << "the first sound is not the seek's";
        const std::vector<double> arrivedVideo = arrivals.video();
        if (std::string(c.videoCodec) == "H264")
            expectSteady("video", pictureTimes(video, videoBytes, arrivedVideo), 0, distinct(arrivedVideo),
                         c.pictureInterval);
        else
            expectSteady("video", video, 0, arrivedVideo, c.pictureInterval);
        expectSteady("audio", audio, 0, arrivals.audio(), c.audioInterval);

        if (c.nearEnd >= 0) {
            ASSERT_EQ(client->seek(c.nearEnd), 0);
            const auto seekAt = std::chrono::steady_clock::now();
            std::vector<double> last;
            std::vector<std::vector<uint8_t>> lastBytes;
            AudioPump pump;
            pumpAudio(pump, nullptr);
            int r = pullPictures(last, lastBytes, [] { return false; });  // to the file's end
            const double toEnd = std::chrono::duration<double>(std::chrono::steady_clock::now() - seekAt).count();
            std::printf("[          ] the pictures ended %.2f s after the seek to %.2f s\n", toEnd, c.nearEnd);
            EXPECT_EQ(r, WCAM_ERR_VIDEO_CLOSED) << "the pictures did not end with the file";
            ASSERT_FALSE(last.empty()) << "no picture after the seek to " << c.nearEnd << " s";
            EXPECT_GE(last.front(), c.nearEnd - 0.001);
            EXPECT_NEAR(last.back(), c.lastPicture, 0.001) << "the pictures did not run to the last one";
            std::unique_lock lock(watch->mutex);
            // The event is raised as the end is handed out; its hook may run a moment later.
            watch->wake.wait_for(lock, std::chrono::seconds(10), [&] { return watch->videoEnds > 0; });
            EXPECT_EQ(watch->videoEnds, 1) << "\"video ended\" not told exactly once";
        }
        EXPECT_EQ(client->stopMediaStream(), 0);
    }

    camsim::RtspServer server{{0, "", 4.0}};
    std::unique_ptr<StreamingMediaClient> client;
};

}  // namespace

// Catches the library's frame path missing (a start that fails) or H.264 frames that reach the
// caller without start code, starting elsewhere than at an IDR picture (with or without the
// parameter sets in front, depending on what a loaded machine let through), or with npts that
// do not rise; copied into the caller's buffer or lent out of the library's ring.
TEST_F(FramePathEndToEnd, H264PreviewReachesTheCaller)
{
    for (bool lend : {false, true}) {
        SCOPED_TRACE(lend ? "lent" : "copied");
        ASSERT_EQ(client->startMediaStream("/H264?W=320&H=160&BR=5000000", 0, 0, 1, 1, 1), 0);
        WcamFrameBuffer frame(614400);
        std::vector<double> npts;
        int firstType = -1;
        auto check = [&](const std::vector<uint8_t> &b, int codec, double npt) {
            EXPECT_GE(b.size(), 5u);
            EXPECT_EQ(codec, kCodecH264);
            if (b.size() >= 5) {
                EXPECT_TRUE(b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1);
                if (firstType < 0)
                    firstType = b[4] & 0x1f;
            }
            npts.push_back(npt);
        };
        int r = pullUntil(
            [&] {
                if (lend)
                    return client->lendNextVideoFrame(614400, [&](const WcamFrameView &f) {
                        EXPECT_EQ(f.frameSize, f.partSize[0] + f.partSize[1]);
                        std::vector<uint8_t> b(f.part[0], f.part[0] + f.partSize[0]);
                        if (f.partSize[1] > 0)
                            b.insert(b.end(), f.part[1], f.part[1] + f.partSize[1]);
                        check(b, f.codec, f.presentationTime);
                    });
                int g = client->getNextVideoFrame(&frame);
                if (g == 0)
                    check(std::vector<uint8_t>(frame.getBuffer(), frame.getBuffer() + frame.getFrameSize()),
                          frame.getCodec(), frame.getPresentationTime());
                return g;
            },
            [&] { return npts.size() >= 20; });
        ASSERT_EQ(r, 0);
        EXPECT_TRUE(firstType == 7 || firstType == 5) << firstType;
        for (size_t i = 1; i < npts.size(); ++i)
            EXPECT_GT(npts[i], npts[i - 1]);
        EXPECT_EQ(client->stopMediaStream(), 0);
    }
}

// Catches file playback whose AAC is not decoded to PCM of the stream's own channel count.
TEST_F(FramePathEndToEnd, MonoAacPlaybackComesOutAsPcm)
{
    ASSERT_EQ(client->startMediaStream("/DCIM/MOV/MONO0001.MOV", 1, 0, 0, 1, 1), 0);
    WcamAudioFormat af;
    ASSERT_EQ(client->getAudioFormat(&af), 0);
    EXPECT_EQ(af.getCodec(), kCodecPcm);
    EXPECT_EQ(af.getFrequency(), 16000);
    EXPECT_EQ(af.getNChannels(), 1);
    WcamFrameBuffer audio(524288), video(614400);
    int audioFrames = 0, videoFrames = 0;
    // Audio and video are pulled on two threads, as the application does: video follows audio.
    std::thread videoPump([&] {
        pullUntil([&] {
            int g = client->getNextVideoFrame(&video);
            videoFrames += g == 0;
            return g;
        },
                  [&] { return videoFrames >= 10; });
    });
    int r = pullUntil(
        [&] {
            int g = client->getNextAudioFrame(&audio);
            if (g == 0) {
                EXPECT_EQ(audio.getCodec(), kCodecPcm);
                EXPECT_EQ(audio.getFrameSize(), 2048);
                ++audioFrames;
            }
            return g;
        },
        [&] { return audioFrames >= 10; });
    videoPump.join();
    EXPECT_EQ(r, 0);
    EXPECT_GE(videoFrames, 10);
    EXPECT_EQ(client->stopMediaStream(), 0);
}

// Catches a live MJPEG preview that never hands out a picture through the library's frame path.
TEST_F(FramePathEndToEnd, MjpegPreviewReachesTheCaller)
{
    ASSERT_EQ(client->startMediaStream("/MJPG?W=704&H=352&Q=50&BR=5000000", 0, 0, 1, 1, 1), 0);
    WcamFrameBuffer frame(614400);
    int frames = 0;
    int r = pullUntil(
        [&] {
            int g = client->getNextVideoFrame(&frame);
            if (g == 0) {
                const uint8_t *b = frame.getBuffer();
                EXPECT_EQ(frame.getCodec(), kCodecJpeg);
                EXPECT_GE(frame.getFrameSize(), 4);
                if (frame.getFrameSize() >= 4) {
                    EXPECT_TRUE(b[0] == 0xFF && b[1] == 0xD8);
                    EXPECT_TRUE(b[frame.getFrameSize() - 2] == 0xFF && b[frame.getFrameSize() - 1] == 0xD9);
                }
                ++frames;
            }
            return g;
        },
        [&] { return frames >= 10; });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(client->stopMediaStream(), 0);
}

// Catches a pause and resume that trims the oldest cached frame: every cached frame is still to be
// handed out, so a file paused before its first frame was taken started on the P-frame behind
// its key frame, and the caller's decoder had nothing to show until the next key frame a second
// later. A datagram lost on the way cannot fake this: what is compared is the first frame that
// reached the sink.
TEST_F(FramePathEndToEnd, PauseAndResumeKeepTheFirstFrames)
{
    ArrivalLog arrivals;
    ASSERT_EQ(client->startMediaStream("/DCIM/MOV/CLIP0004.MOV", 1, 0, 0, 1, 1), 0);  // H.264 + L16
    ASSERT_TRUE(arrivals.waitForBoth(0.2)) << "no 0.2 s of both streams reached the sinks";
    ASSERT_EQ(client->pause(), 0);
    ASSERT_EQ(client->resume(), 0);
    WcamFrameBuffer video(614400), audio(524288);
    bool haveVideo = false, haveAudio = false;
    std::thread audioPump([&] {
        EXPECT_EQ(pullUntil([&] {
            int g = client->getNextAudioFrame(&audio);
            haveAudio = haveAudio || g == 0;
            return g;
        },
                            [&] { return haveAudio; }),
                  0)
            << "no audio frame handed out";
    });
    int r = pullUntil([&] {
        int g = client->getNextVideoFrame(&video);
        haveVideo = g == 0;
        return g;
    },
                      [&] { return haveVideo; });
    audioPump.join();
    ASSERT_EQ(r, 0) << "no video frame handed out";
    ASSERT_TRUE(haveAudio);
    const std::vector<double> v = arrivals.video(), a = arrivals.audio();
    ASSERT_FALSE(v.empty());
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(audio.getPresentationTime(), a.front());
    // The file starts with a key frame; when that one arrived it is the first handed out.
    if (v.front() == 0.0) {
        EXPECT_EQ(video.getPresentationTime(), 0.0);
        EXPECT_TRUE(isKeyFrame(video)) << "the first frame handed out is no key frame";
    }
    EXPECT_EQ(client->stopMediaStream(), 0);
}


// Catches a resumed camera file that repeats or loses a stretch. The camera restarts at the key
// frame at or before the resume time, and the frames it sent again that the cache already held
// were queued a second time: the sound repeated and the picture stepped back. A seek inside the
// cache resumes the camera from the cached end the same way.
TEST_F(FramePathEndToEnd, ResumeAndSeekInsideTheCacheNeitherRepeatNorSkip)
{
    server.stop();
    // Real time: a 3 s clip whose stretch after the control still has to come.
    camsim::RtspServer realTime({0, "", 1.0});
    ASSERT_TRUE(realTime.start());
    checkResumeAndSeek(realTime.port(), "/DCIM/MOV/CLIP0004.MOV", 320.0 / 44100);  // H.264 + L16
}

namespace {

// An MP4 clip the ffmpeg program makes from `args` (inputs and encoder settings) in the test's
// temporary folder; removed when the holder goes.
struct FfmpegClip {
    std::string file;
    bool made = false;
    FfmpegClip(const std::string &stem, const std::string &args)
        : file(testing::TempDir() + stem + std::to_string(::getpid()) + ".mp4")
    {
        made = std::system(("ffmpeg -nostdin -v error -y " + args + " '" + file + "'").c_str()) == 0;
    }
    ~FfmpegClip() { std::filesystem::remove(file); }
    FfmpegClip(const FfmpegClip &) = delete;
    FfmpegClip &operator=(const FfmpegClip &) = delete;
};

}  // namespace

// Catches the same faults against a standard server (GStreamer's, serving an MP4 file of H.264 and
// AAC) rather than the simulator: it answers a PLAY after PAUSE and a PLAY with a range in its
// own way (its own RTP-Info, ranges and restart points), which the resume must follow too.
TEST_F(FramePathEndToEnd, ResumeAndSeekAgainstAStandardServer)
{
    server.stop();
    const FfmpegClip clip("frame_path_gst_clip_",
                          "-f lavfi -i testsrc=size=320x160:rate=30 -f lavfi -i sine=frequency=1000:sample_rate=44100 "
                          "-t 3 -c:v libx264 -profile:v baseline -g 30 -keyint_min 30 -sc_threshold 0 -bf 0 "
                          "-pix_fmt yuv420p -c:a aac -b:a 64k -movflags +faststart");
    ASSERT_TRUE(clip.made) << "ffmpeg did not make the clip";
    const std::string path = "/DCIM/MOV/CLIP0004.MOV";
    GstRtspPeer peer(clip.file, path);
    if (peer.unavailable())
        GTEST_SKIP() << "GStreamer's RTSP server cannot load: " << peer.line();
    ASSERT_GT(peer.port(), 0) << "the GStreamer RTSP server did not start: " << peer.line();
    checkResumeAndSeek(uint16_t(peer.port()), path, 1024.0 / 44100);  // H.264 + AAC
}

// Catches a backward seek once the camera has sent the whole file (the stream closed at its BYE,
// its last seconds still in the output): it answered 0, asked nothing of the camera and playback
// went on where it was. The seek must play from the key frame at or before the asked time.
TEST_F(FramePathEndToEnd, SeekAfterTheStreamClosedPlaysFromThere)
{
    checkSeekAfterTheStreamClosed(server.port(), "/DCIM/MOV/CLIP0004.MOV", 320.0 / 44100, &server, 1.3);
}

// Catches the same against a standard server (GStreamer's, serving an MP4 file of H.264 and AAC),
// which answers a PLAY with a range in its own way (from the next key frame).
TEST_F(FramePathEndToEnd, SeekAfterTheStreamClosedAgainstAStandardServer)
{
    server.stop();
    const std::string clip = testing::TempDir() + "frame_path_gst_seek_" + std::to_string(::getpid()) + ".mp4";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x160:rate=30 "
                           "-f lavfi -i sine=frequency=1000:sample_rate=44100 -t 3 -c:v libx264 -profile:v baseline "
                           "-g 30 -keyint_min 30 -sc_threshold 0 -bf 0 -pix_fmt yuv420p -c:a aac -b:a 64k "
                           "-movflags +faststart '" + clip + "'")
                              .c_str()),
              0)
        << "ffmpeg did not make the clip";
    const std::string path = "/DCIM/MOV/CLIP0004.MOV";
    struct RemoveAtEnd {
        std::string file;
        ~RemoveAtEnd() { std::filesystem::remove(file); }
    } removeClip{clip};
    GstRtspPeer peer(clip, path);
    if (peer.unavailable())
        GTEST_SKIP() << "GStreamer's RTSP server cannot load: " << peer.line();
    ASSERT_GT(peer.port(), 0) << "the GStreamer RTSP server did not start: " << peer.line();
    checkSeekAfterTheStreamClosed(uint16_t(peer.port()), path, 1024.0 / 44100, nullptr, 2.0);
}

// Catches a seek once the camera has ended one subsession but not the other (a file whose sound
// outlasts its picture, seeked back after the picture's end): the picture's sink was gone, the
// seek went out as PAUSE and PLAY on the same session, and only the sound came back; the
// pictures stayed black and the output said "try again" until the sound ended.
TEST_F(FramePathEndToEnd, SeekAfterThePictureEndShowsPicturesAgain)
{
    camsim::FileStream file;
    file.jpegs = server.jpegFiles();  // MJPEG at 15 pictures a second, beside AAC
    file.seconds = 6.0;
    file.videoSeconds = 5.5;
    const std::string path = "/DCIM/VIDEO/VID_0100.MP4";
    ASSERT_TRUE(server.setFileStream(path, &file));
    // MJPEG: every picture is a key frame; the simulator restarts at the first one at or after
    // the seek time.
    checkSeekAfterThePictureEnd(server.port(), path, &server,
                                {"JPEG", 0.3, 0.3, 5 / 15.0, 1.0, 5.2, 82 / 15.0, 1 / 15.0, 1024.0 / 44100});
}

// Catches the same against a standard server (GStreamer's, serving an MP4 file whose AAC runs
// 3 s past its H.264), which ends each stream with its own BYE and restarts a seek at a key frame.
TEST_F(FramePathEndToEnd, SeekAfterThePictureEndAgainstAStandardServer)
{
    server.stop();
    const FfmpegClip clip("frame_path_gst_end_",
                          "-f lavfi -i testsrc=size=320x160:rate=30:duration=5.5 "
                          "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=8.5 -c:v libx264 "
                          "-profile:v baseline -g 15 -keyint_min 15 -sc_threshold 0 -bf 0 -pix_fmt yuv420p "
                          "-c:a aac -b:a 64k -movflags +faststart");
    ASSERT_TRUE(clip.made) << "ffmpeg did not make the clip";
    const std::string path = "/DCIM/MOV/CLIP0004.MOV";
    GstRtspPeer peer(clip.file, path);
    if (peer.unavailable())
        GTEST_SKIP() << "GStreamer's RTSP server cannot load: " << peer.line();
    ASSERT_GT(peer.port(), 0) << "the GStreamer RTSP server did not start: " << peer.line();
    // Key frames every 0.5 s: a seek to 0.8 s restarts at 0.5 or 1.0 s.
    checkSeekAfterThePictureEnd(uint16_t(peer.port()), path, nullptr,
                                {"H264", 0.8, 0.5, 1.0, 1.4, -1, 164 / 30.0, 1 / 30.0, 1024.0 / 44100});
}

// Catches a seek inside a running file that loses its first pictures. The camera sends its key
// frame for the seek right after its answer to the PLAY, and the frames were refused while the
// seek had not yet gone on from that answer (H.264 then drops to the next key frame: a second of
// pictures, here all that is left of the file). The seek is held just after the answer until the
// camera's pictures from the key frame on have come in, as a busy machine may hold it.
TEST_F(FramePathEndToEnd, SeekInsideARunningFileStartsAtItsKeyFrame)
{
    server.setPace(1.0);  // the file still plays when the seek comes
    struct Hold {
        std::thread::id seeker = std::this_thread::get_id();
        std::atomic<bool> armed{false};
        std::atomic<bool> held{false};
    };
    // The log line the seek (this thread) writes once it has the PLAY's answer. The callback keeps
    // what it uses alive itself: a line written elsewhere may still be running it as it goes.
    auto hold = std::make_shared<Hold>();
    SDKLogger::getInstance()->setLineCallback([hold](const std::string &line) {
        if (std::this_thread::get_id() != hold->seeker || line.find("resume start:") == std::string::npos ||
            !hold->armed.exchange(false))
            return;
        hold->held = ArrivalLog::waitForVideo(2.1, std::chrono::seconds(10));
    });
    struct DropCallback {
        ~DropCallback() { SDKLogger::getInstance()->setLineCallback(nullptr); }
    } dropCallback;

    ArrivalLog arrivals;
    ASSERT_EQ(client->startMediaStream("/DCIM/MOV/CLIP0004.MOV", 1, 0, 0, 1, 1), 0);
    ASSERT_TRUE(arrivals.waitForBoth(0.5)) << "the streams never reached 0.5 s";
    hold->armed = true;
    ASSERT_EQ(client->seek(2.3), 0);
    EXPECT_TRUE(hold->held) << "the camera's pictures for the seek never came in";

    WcamFrameBuffer vf(614400), af(524288);
    std::vector<double> video, audio;
    std::atomic<bool> stop{false};
    std::thread audioPump([&] {
        while (!stop) {
            int g = client->getNextAudioFrame(&af);
            if (g == 0)
                audio.push_back(af.getPresentationTime());
            else if (g != WCAM_ERR_TRY_AGAIN && g != WCAM_ERR_CACHING_PAUSED)
                return;
        }
    });
    bool firstIsKey = false;
    int r = pullUntil([&] {
        int g = client->getNextVideoFrame(&vf);
        if (g == 0) {
            if (video.empty())
                firstIsKey = isKeyFrame(vf);
            video.push_back(vf.getPresentationTime());
        }
        return g;
    },
                      [] { return false; });  // to the file's end
    stop = true;
    audioPump.join();
    EXPECT_EQ(r, WCAM_ERR_VIDEO_CLOSED) << "the pictures did not end with the file";
    ASSERT_FALSE(video.empty()) << "no picture after the seek";
    // The simulator restarts at the key frame at or before the asked time (one a second).
    EXPECT_NEAR(video.front(), 2.0, 0.001) << "the first picture after the seek is not its key frame";
    EXPECT_TRUE(firstIsKey) << "the first picture after the seek is no key frame";
    // The file's last picture, at its own time: not the range's end (3.000 s).
    EXPECT_NEAR(video.back(), 89 / 30.0, 0.001) << "the last picture's time";
    ASSERT_FALSE(audio.empty()) << "no sound after the seek";
    EXPECT_GE(audio.front(), 1.9) << "a sound frame from before the seek";
    EXPECT_EQ(client->stopMediaStream(), 0);
}

// Catches a seek after the stream closed that the camera refuses reported as done: the seek
// must give its error code, and the output must end rather than play on from the old place.
TEST_F(FramePathEndToEnd, SeekAfterTheStreamClosedThatTheCameraRefusesFails)
{
    std::mutex mutex;
    std::condition_variable wake;
    bool closed = false;
    client = makeClient(server.port(), [&](int id, int session) {
        if (id != kEventStreamClosed || session != 9)
            return;
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        wake.notify_all();
    });
    struct DropClient {  // the client goes before the locals its hook uses
        std::unique_ptr<StreamingMediaClient> &client;
        ~DropClient() { client.reset(); }
    } dropClient{client};
    ASSERT_EQ(client->startMediaStream("/DCIM/MOV/CLIP0004.MOV", 1, 0, 0, 1, 1), 0);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(30), [&] { return closed; }))
            << "the stream never closed at the camera's BYE";
    }
    // The output moves on to 1.5 s, so that a seek back is outside what it holds.
    WcamFrameBuffer vf(614400), af(524288);
    std::atomic<bool> stop{false};
    std::thread audioPump([&] {
        while (!stop) {
            int g = client->getNextAudioFrame(&af);
            if (g != 0 && g != WCAM_ERR_TRY_AGAIN && g != WCAM_ERR_CACHING_PAUSED)
                return;
        }
    });
    double at = 0;
    int r = pullUntil([&] {
        int g = client->getNextVideoFrame(&vf);
        if (g == 0)
            at = vf.getPresentationTime();
        return g;
    },
                      [&] { return at >= 1.5; });
    stop = true;
    audioPump.join();
    ASSERT_EQ(r, 0) << "the output did not reach 1.5 s";
    server.setStatus("PLAY", 457);  // Invalid Range
    EXPECT_EQ(client->seek(0.5), WCAM_ERR_STREAM_SEEK);
    EXPECT_EQ(client->getNextVideoFrame(&vf), WCAM_ERR_VIDEO_CLOSED) << "the output plays on after a failed seek";
    EXPECT_EQ(client->stopMediaStream(), 0);
}
