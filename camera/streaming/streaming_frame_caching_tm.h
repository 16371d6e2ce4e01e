// Streaming_FrameCachingTM: the timing record of a live stream's queue. The receiving thread
// reports every frame offered, the output side every frame taken out; the queue's caching wait
// and late-frame rule read how much media is cached. Every field is atomic: the two sides run
// on different threads and read each other's values without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "stream_clock.h"

namespace wcam {

class Streaming_FrameCachingTM {
public:
    /// outDelayMs: the live output delay (the threshold of the count-based figure);
    /// videoFrameRate: frames per second (0 or less counts as 30); audioRate: frequency ×
    /// channels × sample bits of the audio format (0 without audio).
    Streaming_FrameCachingTM(int64_t outDelayMs, double videoFrameRate, double audioRate,
                             std::shared_ptr<StreamClock> clock);
    virtual ~Streaming_FrameCachingTM() = default;

    /// A frame was offered to the queue; skipCount when it was not stored.
    void updateInFrameStatus(bool isVideo, int64_t length, bool skipCount, double npt);
    /// A frame left the queue (delivered, dropped or lost).
    void updateOutFrameStatus(bool isVideo, int64_t length, double npt);
    /// A reset removed `bytes` (audio) or `frames` (video) without taking them out.
    void forget(bool isVideo, int64_t bytes, int64_t frames);
    /// Seconds of media of the stream between the last frame offered and the last taken out.
    double getCachingTM(bool isVideo) const;
    /// The smoothed delay of audio behind video (negated on request), seconds.
    double getStreamDelayedDiffTM(bool negate) const;

    double videoFrameInterval() const { return interval_; }
    bool intervalMeasured() const { return intervalMeasured_; }
    int64_t cachedVideoFrames() const { return cachedVideoFrames_; }
    int64_t cachedAudioBytes() const { return cachedAudioBytes_; }

private:
    const double threshold_;
    const double audioRate_;
    std::shared_ptr<StreamClock> clock_;
    std::atomic<double> audioDelay_{0};
    std::atomic<double> videoInNpt_{0};
    std::atomic<int64_t> videoInTimeUs_{0};
    std::atomic<double> videoOutNpt_{0};
    std::atomic<double> audioInNpt_{0};
    std::atomic<double> audioOutNpt_{0};
    std::atomic<int64_t> cachedAudioBytes_{0};
    std::atomic<int64_t> cachedVideoFrames_{0};
    std::atomic<double> interval_;
    std::atomic<bool> intervalMeasured_{false};
};

}  // namespace wcam
