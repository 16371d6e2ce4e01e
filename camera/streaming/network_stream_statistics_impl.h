// NetworkStreamStatistics: what one RTP sink receives (frames, bytes, the npt range covered),
// measured in periods (half a second by default) and reported per period as event 88 (video
// sink) or 89 (audio sink) and as log lines. A thread of its own closes each period; a stop
// wakes it, and the period cut short is still reported before the thread ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "frame_path.h"
#include "stream_clock.h"

namespace wcam {

class NetworkStreamStatistics final : public network_stream_statistics {
public:
    /// `period` is how long each measured period lasts; `clock` measures its length.
    NetworkStreamStatistics(std::chrono::milliseconds period, std::shared_ptr<StreamClock> clock);
    ~NetworkStreamStatistics() override;

    void start(int sessionId, int codec) override;
    void count(int frameSize, double npt) override;
    /// Ends the thread after it reported the current (short) period; safe to call twice.
    void stop() override;

private:
    void run();

    const std::chrono::milliseconds period_;
    const std::shared_ptr<StreamClock> clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_:
    int sessionId_ = 0;
    int codec_ = 0;
    double rangeStart_ = 0, rangeEnd_ = 0;
    int64_t bytes_ = 0, frames_ = 0;
    bool firstFrame_ = true;
    int64_t periodStartUs_ = 0;
    bool running_ = false;
    std::thread thread_;  // started by start(), joined by stop()
};

}  // namespace wcam
