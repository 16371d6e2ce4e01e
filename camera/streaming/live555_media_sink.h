// Live555MediaSink: receives the frames of one RTP subsession on the stream's loop thread,
// computes their npt, counts them, makes the start code (and, when due, the parameter sets) that
// go in front of an H.264 frame, asks the drop state whether a frame is kept, and hands prefix
// and frame to the frame queue, which stores them together. The receiver lends each frame for
// the time of the call, so the queue's copy is the only one made here.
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
    /// The largest frame taken, prefix included; a larger one is dropped as cut short.
    static constexpr unsigned kReceiveBufferSize = 921600;
    /// The most bytes put in front of an H.264 frame.
    static constexpr unsigned kPrefixRoom = 64;

    static std::unique_ptr<Live555MediaSink> createNew(rtsp::MediaSubsession &subsession,
                                                       Streaming_MediaControl &control, const std::string &url);
    ~Live555MediaSink();

    /// Starts asking the subsession's source for frames; `afterPlaying` runs when it closes.
    bool startPlaying(std::function<void()> afterPlaying);
    bool continuePlaying();
    void onFrameReceived(const uint8_t *frame, unsigned frameSize, rtsp::FrameTiming timing);
    /// Seconds since the previous frame (at creation: since creation).
    double secondsSinceLastFrame() const;
    int codec() const { return codec_; }

private:
    Live555MediaSink(rtsp::MediaSubsession &subsession, Streaming_MediaControl &control, std::string url);
    /// The bytes that go in front of the frame now; their count.
    unsigned makePrefix();
    void noteFrameTime(int64_t ns);

    uint8_t prefix_[kPrefixRoom] = {};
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
