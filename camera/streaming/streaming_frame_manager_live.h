// Streaming_FrameManagerLive: the frame manager of a live preview, a byte budget per stream
// and nothing more (the queue handles late frames itself).
#pragma once

#include <atomic>

#include "streaming_frame_manager.h"

namespace wcam {

class Streaming_MediaControl;

class Streaming_FrameManagerLive : public Streaming_FrameManager {
public:
    Streaming_FrameManagerLive(Streaming_MediaControl &control, bool hasAudio, int64_t audioBudget, bool hasVideo,
                               int64_t videoBudget);

    int canGetFrame(bool isVideo) override;
    int canPutFrame(bool isVideo, int64_t length, double npt) override;
    void updateIncomeStreamStatus(bool isVideo, int64_t length, double npt) override;
    void updateOutputStreamStatus(bool isVideo, int64_t length, double npt) override;
    void close() override { closed_ = true; }
    void setPaused(bool, bool) override {}
    void setCachingTime(double) override {}
    double getCachingDuration(bool isVideo) override;
    /// A live stream does not resume from a time: WCAM_ERR_NOT_AVAILABLE.
    int getResumeTime(double *time) override;
    /// Takes the bytes left after a reset as the stream's saved bytes.
    void updateStatusInfo(bool isVideo, int64_t savedBytes, bool resume, double playTime, double cachingTime) override;

    int64_t savedBytes(bool isVideo) const { return stream(isVideo).saved; }

private:
    // Touched under the queue's lock of that stream; atomic because the media API and the
    // connection watch read across threads.
    struct Stream {
        std::atomic<int64_t> saved{0};
        int64_t budget = 0;
        std::atomic<double> inNpt{0}, outNpt{0};
        std::atomic<bool> enabled{false};
    };
    Stream &stream(bool isVideo) { return isVideo ? video_ : audio_; }
    const Stream &stream(bool isVideo) const { return isVideo ? video_ : audio_; }

    Streaming_MediaControl &control_;
    Stream audio_, video_;
    std::atomic<bool> closed_{false};
};

}  // namespace wcam
