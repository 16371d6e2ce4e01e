// A frame path that records what the RTSP side hands it, with scripted answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "frame_path.h"
#include "streaming_media_control.h"

namespace testutil {

// One frame as putFrame received it; the bytes are copied, so the caller's buffer may be reused
// once putFrame returns.
struct RecordedFrame {
    int codec;
    std::vector<uint8_t> bytes;
    bool keep;
    double npt;
};

// State shared by the queue, control and factory below and by the test, all guarded by `mutex`;
// putFrame, close, markStreamEnd and a held seek notify `changed`, so a test waits on it rather
// than polling.
struct Recording {
    std::mutex mutex;
    std::condition_variable changed;
    // Queue side.
    bool initCalled = false;
    bool hasAudio = false, hasVideo = false;
    int audioCodec = 0, videoCodec = 0;
    double videoRate = 0, audioRate = 0;
    std::vector<RecordedFrame> frames;
    std::vector<double> streamEnds;
    int closes = 0;
    std::vector<std::pair<bool, bool>> setPausedCalls;
    // Control side.
    wcam::MediaVideoFormat video;
    WcamAudioFormat audio;
    std::vector<double> seeks;
    std::vector<uint8_t> aacConfig;
    int aacInits = 0;
    bool audioEnabledAtInit = true;
    // Handed back by every getResumeTime call; a test sets it before the stream asks.
    double resumeTime = 1.5;
    // The running stream's media control, for driving the library's own pause and resume.
    wcam::Streaming_MediaControl *control = nullptr;
    // What a seek answers for whether it had to ask the camera, and a step it runs before it
    // answers (outside the lock), as a camera's message arriving while the seek is out.
    bool seekIsReal = false;
    // Copied under the lock and run only after the lock is released, so the step may itself lock
    // `mutex` or call into the stream without deadlocking.
    std::function<void()> duringSeek;
    // A seek held as one waiting on a silent camera: while holdSeeks, a seek notes seekHeld and
    // waits (at most 30 s) until holdSeeks is cleared and `changed` notified.
    bool holdSeeks = false;
    bool seekHeld = false;

    // Locks `mutex` and runs pred with it held, so pred may call framesOf or count directly;
    // returns pred's last result, which is false if the limit passes first.
    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return pred(); });
    }
    // The frames of one codec in arrival order; the caller holds `mutex`.
    std::vector<RecordedFrame> framesOf(int codec) const
    {
        std::vector<RecordedFrame> out;
        for (const auto &f : frames)
            if (f.codec == codec)
                out.push_back(f);
        return out;
    }
    // Takes no lock, like framesOf, so call it inside a waitFor predicate or with `mutex` held;
    // frames of codecs {1, 2, 1} give count(1) == 2.
    size_t count(int codec)
    {
        size_t n = 0;
        for (auto &f : frames)
            n += f.codec == codec;
        return n;
    }
};

class RecordingQueue : public wcam::Streaming_FrameQueue {
public:
    RecordingQueue(Recording &r, wcam::Streaming_MediaControl &c) : r_(r), c_(c) {}
    // The first flag is ignored; audioEnabledAtInit copies the media control's audioEnabled as it
    // stands when init runs.
    int init(bool, bool hasAudio, int audioCodec, bool hasVideo, int videoCodec, double vr, double ar) override
    {
        std::lock_guard lock(r_.mutex);
        r_.initCalled = true;
        r_.hasAudio = hasAudio;
        r_.hasVideo = hasVideo;
        r_.audioCodec = audioCodec;
        r_.videoCodec = videoCodec;
        r_.videoRate = vr;
        r_.audioRate = ar;
        r_.audioEnabledAtInit = c_.audioEnabled;
        return 0;
    }
    int putFrame(int codec, const uint8_t *frame, int length, bool keep, double npt) override
    {
        {
            std::lock_guard lock(r_.mutex);
            r_.frames.push_back({codec, std::vector<uint8_t>(frame, frame + length), keep, npt});
        }
        // Notifies after the lock is released, so a woken waiter can take `mutex` at once.
        r_.changed.notify_all();
        return 0;
    }
    int getResumeTime(double *t) override
    {
        std::lock_guard lock(r_.mutex);
        *t = r_.resumeTime;
        return 0;
    }
    void resetVideo(bool, bool, bool, double) override {}
    void resetAudio(bool, bool, bool, double) override {}
    void close() override
    {
        {
            std::lock_guard lock(r_.mutex);
            ++r_.closes;
        }
        r_.changed.notify_all();
    }
    // Records without notifying, so a waitFor on setPausedCalls wakes only on another notify or at
    // its limit.
    void setPaused(bool p, bool e) override
    {
        std::lock_guard lock(r_.mutex);
        r_.setPausedCalls.emplace_back(p, e);
    }
    void markStreamEnd(double end) override
    {
        {
            std::lock_guard lock(r_.mutex);
            r_.streamEnds.push_back(end);
        }
        r_.changed.notify_all();
    }

private:
    Recording &r_;
    wcam::Streaming_MediaControl &c_;
};

// Accepts formats and seeks but never yields frames: both frame getters return -5, the format
// getters echo what was last set, and playback never reports an end.
class RecordingControl : public wcam::Streaming_FrameControl {
public:
    explicit RecordingControl(Recording &r) : r_(r) {}
    int init(wcam::Streaming_FrameQueue *) override { return 0; }
    void setVideoFormat(const wcam::MediaVideoFormat &f) override
    {
        std::lock_guard lock(r_.mutex);
        r_.video = f;
    }
    void setAudioFormat(const WcamAudioFormat &f) override
    {
        std::lock_guard lock(r_.mutex);
        r_.audio = f;
    }
    int getVideoFrame(WcamFrameBuffer *) override { return -5; }
    int getAudioFrame(WcamFrameBuffer *) override { return -5; }
    int getVideoFormat(wcam::MediaVideoFormat *f) override
    {
        std::lock_guard lock(r_.mutex);
        *f = r_.video;
        return 0;
    }
    int getAudioFormat(WcamAudioFormat *f) override
    {
        std::lock_guard lock(r_.mutex);
        *f = r_.audio;
        return 0;
    }
    bool isVideoPlayingEnded() override { return false; }
    bool isAudioPlayingEnded() override { return false; }
    int startSaveFile(const std::string &, const std::string &, int, int) override { return 0; }
    int stopSaveFile() override { return 0; }
    // Each seek is recorded and answers realSeek from seekIsReal; duringSeek is sampled before any
    // hold, so a test may change it while the seek waits without affecting this call.
    int seek(double t, bool *realSeek) override
    {
        std::function<void()> during;
        {
            std::unique_lock lock(r_.mutex);
            r_.seeks.push_back(t);
            *realSeek = r_.seekIsReal;
            during = r_.duringSeek;
            if (r_.holdSeeks) {
                r_.seekHeld = true;
                r_.changed.notify_all();
                // wait_for also returns when the 30 s pass with holdSeeks still set; the seek then
                // goes on as though released, and seekHeld is cleared on both paths.
                r_.changed.wait_for(lock, std::chrono::seconds(30), [&] { return !r_.holdSeeks; });
                r_.seekHeld = false;
            }
        }
        if (during)
            during();
        return 0;
    }

private:
    Recording &r_;
};

// Answers true to every i_frame query and ignores drop notes, so the drop logic is never the
// reason a frame goes missing in these tests.
class KeepAll : public wcam::h264_frame_drop_util {
public:
    void init(int, bool, double, double) override {}
    bool i_frame(const uint8_t *, int, double) override { return true; }
    void markFrameDropped(bool, double) override {}
};

class RecordingFactory : public wcam::FramePathFactory {
public:
    explicit RecordingFactory(Recording &r) : r_(r) {}
    std::unique_ptr<wcam::Streaming_FrameQueue> createFrameQueue(wcam::Streaming_MediaControl &c) override
    {
        {
            std::lock_guard lock(r_.mutex);
            // Stored under the lock so a test can reach the running stream's media control through
            // `control` to drive pause and resume.
            r_.control = &c;
        }
        // The queue keeps both the shared Recording and the media control it was created for.
        return std::make_unique<RecordingQueue>(r_, c);
    }
    std::unique_ptr<wcam::Streaming_FrameControl> createFrameControl(wcam::Streaming_MediaControl &) override
    {
        return std::make_unique<RecordingControl>(r_);
    }
    std::unique_ptr<wcam::h264_frame_drop_util> createDropUtil() override { return std::make_unique<KeepAll>(); }
    // No statistics object is created; the caller receives nullptr.
    std::unique_ptr<wcam::network_stream_statistics> createStatistics() override { return nullptr; }
    // Keeps the latest config bytes and counts the calls; it reports success for any input, size
    // zero included.
    bool initAacDecoder(const uint8_t *config, int size) override
    {
        std::lock_guard lock(r_.mutex);
        r_.aacConfig.assign(config, config + size);
        ++r_.aacInits;
        return true;
    }

private:
    Recording &r_;
};

}  // namespace testutil
