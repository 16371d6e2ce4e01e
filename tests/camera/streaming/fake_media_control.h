// A media control for tests: records the library's PAUSE and PLAY requests and answers each
// after a scripted delay (ended early by release()) with a scripted result.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "streaming_media_control.h"

namespace testutil {

class FakeMediaControl : public wcam::Streaming_MediaControl {
public:
    struct Request {
        std::string method;  // "PAUSE" or "PLAY"
        double from;         // PLAY: the start of the range asked for
    };

    explicit FakeMediaControl(int sessionId = 7, bool isPlayback = true) : Streaming_MediaControl(sessionId)
    {
        closed = 0;  // a running stream
        isVideoPb = isPlayback;
        audioEnabled = true;
        videoEnabled = true;
        audioStreamOpened = true;
        videoStreamOpened = true;
    }

    void setReplyDelay(std::chrono::milliseconds delay)
    {
        std::lock_guard lock(mutex_);
        delay_ = delay;
        released_ = false;
    }
    void setPauseResult(int r)
    {
        std::lock_guard lock(mutex_);
        pauseResult_ = r;
    }
    void setPlayResult(int r)
    {
        std::lock_guard lock(mutex_);
        playResult_ = r;
    }
    /// Run when a PLAY has been answered with success, before the caller is given the answer: what
    /// the stream's loop thread does as the answer comes in and the camera's first frames follow
    /// it (the caller may read the answer only after them). Set it before the stream runs.
    void setOnPlay(std::function<void(double from)> onPlay) { onPlay_ = std::move(onPlay); }
    /// Answers a request waiting for its delay at once (and every later one).
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    std::vector<Request> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    /// Number of requests sent and not yet answered.
    int inFlight()
    {
        std::lock_guard lock(mutex_);
        return inFlight_;
    }
    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return pred(requests_, inFlight_); });
    }

protected:
    void doReset() override {}
    int doPause() override { return answer({"PAUSE", 0}, pauseResult_); }
    int doResume(double *start, double *, double from) override
    {
        int r = answer({"PLAY", from}, playResult_);
        if (r == 0 && onPlay_)
            onPlay_(from);
        if (r == 0 && start)
            *start = from;
        return r;
    }

private:
    int answer(Request request, const int &result)
    {
        std::unique_lock lock(mutex_);
        requests_.push_back(std::move(request));
        ++inFlight_;
        changed_.notify_all();
        changed_.wait_for(lock, delay_, [this] { return released_; });
        --inFlight_;
        changed_.notify_all();
        return result;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Request> requests_;              // guarded by mutex_
    std::chrono::milliseconds delay_{0};         // guarded by mutex_
    bool released_ = false;                      // guarded by mutex_
    int inFlight_ = 0;                           // guarded by mutex_
    int pauseResult_ = 0, playResult_ = 0;       // guarded by mutex_
    std::function<void(double)> onPlay_;         // set before the stream runs
};

}  // namespace testutil
