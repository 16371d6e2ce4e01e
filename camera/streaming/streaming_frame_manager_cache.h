// Streaming_FrameManagerCache: the frame manager of a camera-file playback. Each stream keeps a
// cache window of media (5 s) within a byte budget. A full window asks for the camera stream to
// be paused (RTSP PAUSE through the media control), a drained one for it to be resumed (PLAY
// from the cached end); a stream whose cache runs empty stops its output ("caching") until the
// cache is full again or the caching limit (11 s) has passed. A notify thread reports the cache
// level every 250 ms; the application learns of all this through events 65 and 69 to 72.
//
// Threads: the stream's receiving thread (put side), the application's video and audio threads
// (get side), resets from the media API and the frame control, the notify thread, and one
// command executor that sends the PAUSE/PLAY requests in order, one at a time, each under the
// media control's command lock. Asking for a command only queues it: no caller ever waits for a
// request to be answered or for a thread to end, except shutdown and the destructor.
//
// Lock order: media control's command lock -> queue's stream lock -> mutex_. mutex_ is never
// held while a request is sent or a thread is joined.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "stream_clock.h"
#include "streaming_frame_manager.h"

namespace wcam {

class Streaming_FrameQueue;
class Streaming_MediaControl;

class Streaming_FrameManagerCache : public Streaming_FrameManager {
public:
    /// `queue` is the frame queue that owns the manager (resets and the audio clock restart go
    /// to it). Starts in the caching state, with the notify thread and the command executor
    /// running when a stream is present.
    Streaming_FrameManagerCache(Streaming_MediaControl &control, Streaming_FrameQueue &queue, bool hasAudio,
                                int64_t audioBudget, bool hasVideo, int64_t videoBudget, double cacheWindow);
    ~Streaming_FrameManagerCache() override;

    int canGetFrame(bool isVideo) override;
    int canPutFrame(bool isVideo, int64_t length, double npt) override;
    void updateIncomeStreamStatus(bool isVideo, int64_t length, double npt) override;
    void updateOutputStreamStatus(bool isVideo, int64_t length, double npt) override;
    void close() override;
    void setPaused(bool paused, bool withEvents) override;
    void setCachingTime(double time) override;
    double getCachingDuration(bool isVideo) override;
    int getResumeTime(double *time) override;
    void updateStatusInfo(bool isVideo, int64_t savedBytes, bool resume, double playTime, double cachingTime) override;
    void shutdown() override;
    /// Ends the refusal of frames that a pause asked for (the camera plays again).
    void cameraPlaying() override;
    /// Drops the queued pause, resume and seek requests, and the one the executor has taken and
    /// not yet sent (the caller holds the command lock, so it cannot be under way).
    void dropPauseRequests() override;

    // ---- For tests ----
    /// Free share of the stream's window in percent (0 for an absent stream).
    double freeSpace(bool isVideo);
    bool outputPaused();
    bool serverPaused();
    /// Result of the last command the executor ran (0 before any).
    int lastCommandResult() const { return lastCommandResult_; }
    /// Commands run so far by the executor.
    int commandsRun() const { return commandsRun_; }
    /// Requests dropped by dropPauseRequests, unsent.
    int commandsDropped() const { return commandsDropped_; }

private:
    enum class Command { kPause, kResume, kSeek };
    struct PendingEvent {
        int id, p1, p2;
        double d1;
    };
    class Scope;  // holds mutex_; queues the events gathered under it after releasing it
    struct Stream {
        int64_t saved = 0;
        int64_t budget = 0;
        double inNpt = 0, outNpt = 0;
        bool pauseWanted = false;
        bool outputPaused = true;
        bool has = false;
    };

    // All of these run with mutex_ held.
    Stream &stream(bool isVideo) { return isVideo ? video_ : audio_; }
    double freeLocked(bool isVideo) const;
    int canGetStream(bool isVideo);
    int toPausedCaching(bool isVideo);
    int toPreviewCaching(bool isVideo);
    int pauseServerStream(bool isVideo);
    int resumeServerStream(bool isVideo);
    void notifyStep(bool isVideo);
    int resumeTimeLocked(double *time);
    bool cachingTimedOut();
    void queueCacheState(int state);
    void enqueue(Command command);

    // Executor side: mutex_ is taken only around flag updates, never across a request.
    void executorLoop();
    int pauseCommand();
    int resumeCommand();
    int seekCommand();
    /// Queues the camera error for a failed request (1: pause, 2: resume); mutex_ held.
    void reportCommandFailure(int which);
    void notifyLoop();

    Streaming_MediaControl &control_;
    Streaming_FrameQueue &queue_;
    const double cacheWindow_;
    const std::shared_ptr<StreamClock> clock_;
    const std::chrono::milliseconds notifyPeriod_;
    const std::chrono::microseconds cachingLimit_;
    const int sessionId_;

    std::mutex mutex_;
    // Guarded by mutex_.
    Stream audio_, video_;
    bool closed_ = false;
    bool outputPaused_ = true;
    bool serverPaused_ = false;
    bool commandFailed_ = false;
    int64_t cachingDeadlineUs_ = 0;  // 0: the caching limit is not running
    std::vector<PendingEvent> pending_;

    std::mutex commandMutex_;
    std::condition_variable commandWake_;
    std::deque<Command> commands_;  // guarded by commandMutex_
    bool stopCommands_ = false;     // guarded by commandMutex_
    uint64_t commandEpoch_ = 0;     // guarded by commandMutex_; dropPauseRequests moves it on
    std::atomic<int> lastCommandResult_{0};
    std::atomic<int> commandsRun_{0};
    std::atomic<int> commandsDropped_{0};

    std::mutex notifyMutex_;
    std::condition_variable notifyWake_;
    bool notifyRunning_ = false;  // guarded by notifyMutex_

    std::mutex threadsMutex_;  // serialises shutdown
    std::thread executor_;
    std::thread notifyThread_;
};

}  // namespace wcam
