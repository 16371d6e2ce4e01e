// The live stream's timing record.
#include "streaming_frame_caching_tm.h"

namespace wcam {

namespace {
// A stream whose rate is unknown or nonsense is timed as 30 frames per second.
double intervalOf(double frameRate) { return frameRate > 0 ? 1.0 / frameRate : 1.0 / 30.0; }
}  // namespace

// A null clock falls back to the steady clock.
Streaming_FrameCachingTM::Streaming_FrameCachingTM(int64_t outDelayMs, double videoFrameRate, double audioRate,
                                                   std::shared_ptr<StreamClock> clock)
    : threshold_(static_cast<double>(outDelayMs)),
      audioRate_(audioRate),
      clock_(clock ? std::move(clock) : StreamClock::steady()),
      interval_(intervalOf(videoFrameRate))
{
    videoInTimeUs_ = clock_->nowUs();
}

void Streaming_FrameCachingTM::updateInFrameStatus(bool isVideo, int64_t length, bool skipCount, double npt)
{
    int64_t now = clock_->nowUs();
    if (isVideo) {
        // The interval is measured once, from the first positive npt spacing that is less than 5
        // ms above the current interval. At the 1/30 s default, a 0.0334 s spacing is taken and a
        // 0.040 s one is not; npt 0 is never used.
        if (npt != 0 && !intervalMeasured_) {
            double spacing = npt - videoInNpt_;
            if (spacing - interval_ < 0.005 && spacing > 0) {
                interval_ = spacing;
                intervalMeasured_ = true;
            }
        }
        // Frames that were not stored leave the counters alone, but their npt and arrival time
        // still update.
        if (!skipCount)
            ++cachedVideoFrames_;
        videoInNpt_ = npt;
        videoInTimeUs_ = now;
        return;
    }
    if (!skipCount)
        cachedAudioBytes_ += length;
    audioInNpt_ = npt;
    double videoIn = videoInNpt_;
    if (videoIn > 0) {
        // d is where video should be now (its last npt plus the time since it arrived) minus the
        // audio npt. Video at 10.0 received 200 ms ago and audio at 10.1 give d = 0.1.
        double d = videoIn + static_cast<double>(now - videoInTimeUs_) / 1e6 - npt;
        double prev = audioDelay_;
        // The first sample is taken as is, and each later one is averaged with the running value.
        audioDelay_ = prev == 0 ? d : (prev + d) * 0.5;
    }
}

void Streaming_FrameCachingTM::updateOutFrameStatus(bool isVideo, int64_t length, double npt)
{
    if (isVideo) {
        videoOutNpt_ = npt;
        --cachedVideoFrames_;
    } else {
        audioOutNpt_ = npt;
        cachedAudioBytes_ -= length;
    }
}

void Streaming_FrameCachingTM::forget(bool isVideo, int64_t bytes, int64_t frames)
{
    // Only the counters change: the npt values stay at the last in and out.
    if (isVideo)
        cachedVideoFrames_ -= frames;
    else
        cachedAudioBytes_ -= bytes;
}

double Streaming_FrameCachingTM::getCachingTM(bool isVideo) const
{
    // c is the npt gap between the last frame offered and the last one taken out.
    double c = isVideo ? videoInNpt_ - videoOutNpt_ : audioInNpt_ - audioOutNpt_;
    if (c < threshold_)
        return c;
    double e;
    if (isVideo) {
        if (!intervalMeasured_)
            return c;
        // Once the npt gap reaches the threshold, a count-based figure (frames × interval, or
        // bytes ÷ audioRate) replaces it, but only if that figure falls below the threshold.
        e = static_cast<double>(cachedVideoFrames_) * interval_;
    } else {
        // Without an audio rate the bytes cannot be turned into time, so the npt gap stands.
        if (audioRate_ <= 0)
            return c;
        e = static_cast<double>(cachedAudioBytes_) / audioRate_;
    }
    return e < threshold_ ? e : c;
}

double Streaming_FrameCachingTM::getStreamDelayedDiffTM(bool negate) const
{
    double d = audioDelay_;
    return negate ? -d : d;
}

}  // namespace wcam
