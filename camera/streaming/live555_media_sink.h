// Live555MediaSink: receives the frames of one RTP subsession on the stream's loop thread,
// computes their npt, counts them, puts the start code (and, when due, the parameter sets) in
// front of H.264 frames in the room kept before them, asks the drop state whether a frame is
// kept, and hands it to the frame queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "frame_path.h"
#include "rtsp/media_session.h"

namespace wcam {

class Streaming_MediaControl;

class Live555MediaSink {
public:
    static constexpr unsigned kReceiveBufferSize = 921600;
    static constexpr unsigned kPrefixRoom = 64;

    /// Null when the receive buffer cannot be allocated.
    static std::unique_ptr<Live555MediaSink> createNew(rtsp::MediaSubsession &subsession,
                                                       Streaming_MediaControl &control, const std::string &url);
    ~Live555MediaSink();

    /// Starts asking the subsession's source for frames; `afterPlaying` runs when it closes.
    bool startPlaying(std::function<void()> afterPlaying);
    bool continuePlaying();
    void onFrameReceived(unsigned frameSize, unsigned truncatedBytes, rtsp::FrameTiming timing);
    /// Seconds since the previous frame (at creation: since creation).
    double secondsSinceLastFrame() const;
    int codec() const { return codec_; }

private:
    Live555MediaSink(rtsp::MediaSubsession &subsession, Streaming_MediaControl &control, std::string url);
    bool prefixFrame(uint8_t **frame, unsigned *size);
    void noteFrameTime(int64_t ns);

    std::unique_ptr<uint8_t[]> receiveBuffer_;
    uint8_t *frameStart_ = nullptr;
    rtsp::MediaSubsession &subsession_;
    Streaming_MediaControl &control_;
    std::string url_;
    int codec_;
    bool prefixParameterSets_ = true;
    bool firstIdrSeen_ = false;
    std::unique_ptr<h264_frame_drop_util> dropUtil_;
    std::unique_ptr<network_stream_statistics> statistics_;
    std::atomic<int64_t> lastFrameTime_{0};  // steady-clock ns
    std::function<void()> afterPlaying_;
    bool loggedFirstTsNpt_ = false;
};

}  // namespace wcam
