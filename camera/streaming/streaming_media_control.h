// Streaming_MediaControl: the record of one running stream (URL, flags, codecs, play range,
// frame queue and frame control, the start and reply waits, the RTSP objects) and the pause and
// resume rules that arbitrate between the application's pause and the library's own pauses.
// The Remote variant sends RTSP PAUSE/PLAY through the stream's event loop; the Local variant
// is the stub player of "file://" paths.
//
// Threads: the stream's loop thread runs the RTSP handlers and sinks; application threads call
// pause/resume/seek (serialised by commandLock); the connection watch reads the atomics.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_path.h"
#include "stream_clock.h"
#include "stream_options.h"

namespace wcam {

namespace rtsp {
class EventLoop;
class MediaSession;
}  // namespace rtsp
class Live555MediaClient;

/// The process default of the timings (defaultStreamOptions()); a null clock is taken as the
/// steady clock.
void setStreamTimings(const StreamTimings &timings);
StreamTimings defaultStreamTimings();

class Streaming_MediaControl {
public:
    /// The stream takes its frame path, timings and probe from `options` (the session's).
    explicit Streaming_MediaControl(int sessionId, const StreamOptions &options = {});
    virtual ~Streaming_MediaControl();
    Streaming_MediaControl(const Streaming_MediaControl &) = delete;
    Streaming_MediaControl &operator=(const Streaming_MediaControl &) = delete;

    void reset();
    int pause(bool byApp);
    int resume(bool byApp, double from);
    void getPausedFlags(bool *pausedByApp, bool *paused);
    int getLength(double *seconds);

    /// Reports the start's outcome to the waiting starter; a report before the wait counts.
    void reportStart(bool failed);
    /// Waits for the report; false on time-out. `failed` tells the outcome.
    bool waitForStart(std::chrono::milliseconds wait, bool *failed);

    // ---- Per-stream record ----
    std::mutex commandLock;
    const int sessionId;
    std::string url;
    std::atomic<bool> isVideoPb{false};
    std::atomic<double> rangeStart{0}, rangeEnd{0};
    /// Where the first PLAY of the stream starts (seconds); a stream opened again by a seek
    /// starts at the seek time.
    std::atomic<double> playFrom{0};
    std::atomic<bool> pausedByApp{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> replyFailed{false};
    std::atomic<bool> audioEnabled{false}, videoEnabled{false};
    std::atomic<bool> checkJpegStart{false};
    std::atomic<bool> decodeAac{false};
    /// The AAC stream's AudioSpecificConfig, written by the loop thread at set-up before the
    /// frame control is made (which builds the stream's decoder from it).
    std::vector<uint8_t> aacConfig;
    std::atomic<int> videoCodec{144};
    std::atomic<bool> videoStreamOpened{false};
    std::atomic<int> audioCodec{144};
    std::atomic<bool> audioStreamOpened{false};
    std::unique_ptr<Streaming_FrameControl> frameControl;
    std::unique_ptr<Streaming_FrameQueue> frameQueue;
    std::atomic<char> closed{1};  // also the event loop's watch variable
    /// A subsession has had its end (its BYE, or its source ran out) and its sink is gone, while
    /// the stream may play on with the other: what the camera sends for it now reaches no one.
    std::atomic<bool> subsessionEnded{false};
    std::mutex closeMutex;
    std::shared_ptr<FramePathFactory> factory;
    StreamTimings timings;  // the clock never null
    FrameArrivalProbe frameArrivalProbe = nullptr;

    /// Steady-clock nanoseconds of the last frame per sink; 0 while that sink does not exist.
    std::atomic<int64_t> lastVideoFrameNs{0}, lastAudioFrameNs{0};
    /// An RTSP client exists (read by the connection watch).
    std::atomic<bool> hasClient{false};

protected:
    virtual void doReset() = 0;
    virtual int doPause() = 0;
    virtual int doResume(double *start, double *end, double from) = 0;

private:
    std::mutex startMutex_;
    std::condition_variable startCondition_;
    bool startReported_ = false;  // guarded by startMutex_
    bool errFlag_ = false;        // guarded by startMutex_
};

/// RTSP variant. The loop objects are touched only by the loop thread while it runs, and by the
/// stopping thread after it has been joined.
class Streaming_MediaControl_Remote : public Streaming_MediaControl {
public:
    explicit Streaming_MediaControl_Remote(int sessionId, const StreamOptions &options = {});
    ~Streaming_MediaControl_Remote() override;

    std::unique_ptr<rtsp::EventLoop> loop;
    std::unique_ptr<Live555MediaClient> client;
    std::unique_ptr<Live555MediaClient> retiredClient;  // closed; freed after the loop ends
    std::atomic<rtsp::MediaSession *> session{nullptr};  // owned by the client's state
    std::atomic<int> replyCode{0};

    /// Loop side: makes the trigger through which pause and resume reach the loop thread.
    void attachLoop();
    /// Wakes a PAUSE/PLAY waiter with failure (the stream is closing); later requests fail at
    /// once until the control is reset.
    void failPendingCommand();

protected:
    void doReset() override;
    int doPause() override;
    int doResume(double *start, double *end, double from) override;

private:
    enum class Command { kNone, kPause, kPlay };
    int sendAndWait(Command command, double from);
    void runCommand();  // loop thread

    std::mutex replyMutex_;
    std::condition_variable replyCondition_;
    Command command_ = Command::kNone;  // guarded by replyMutex_
    double commandFrom_ = 0;           // guarded by replyMutex_
    uint64_t commandId_ = 0;           // guarded by replyMutex_
    bool replyDone_ = false;           // guarded by replyMutex_
    bool cancelled_ = false;           // guarded by replyMutex_: the stream is stopping
    std::mutex inFlight_;              // one PAUSE/PLAY at a time
    unsigned trigger_ = ~0u;
};

class Streaming_LocalPlayer {
public:
    int open(const std::string &url);
    int close();
    int seek(double time);
    int pause();
    int resume();

private:
    std::mutex mutex_;
    std::condition_variable condition_;
};

class Streaming_MediaControl_Local : public Streaming_MediaControl {
public:
    explicit Streaming_MediaControl_Local(int sessionId, const StreamOptions &options = {})
        : Streaming_MediaControl(sessionId, options)
    {
    }
    std::unique_ptr<Streaming_LocalPlayer> player;

protected:
    void doReset() override { player.reset(); }
    int doPause() override;
    int doResume(double *start, double *end, double from) override;
};

}  // namespace wcam
