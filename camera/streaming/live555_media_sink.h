// Live555MediaSink: receives the frames of one RTP subsession on the stream's loop thread,
// computes their npt, counts them, makes the start code (and, when due, the parameter sets) that
// go in front of an H.264 frame, asks the drop state whether a frame is kept, and hands prefix
// and frame to the frame queue, which stores them together. The receiver lends each frame for
// the time of the call, so the queue's copy is the only one made here; an H.264 unit that comes
// in fragments is lent piece by piece and joined in the queue's open frame.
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
    void onPieceReceived(rtsp::RtpReceiver::Piece piece, uint8_t header, const uint8_t *bytes, unsigned size,
                         rtsp::FrameTiming timing);
    /// Seconds since the previous frame (at creation: since creation).
    double secondsSinceLastFrame() const;
    int codec() const { return codec_; }

private:
    Live555MediaSink(rtsp::MediaSubsession &subsession, Streaming_MediaControl &control, std::string url);
    /// The bytes that go in front of the frame now; their count.
    unsigned makePrefix();
    /// Writes the prefix with or without the parameter sets into prefix_; its size.
    unsigned buildPrefix(bool parameterSets);
    /// A received frame: `frame` holds its first bytes (with `open`, the unit's header only: its
    /// bytes are in the queue's open frame).
    void handOver(const uint8_t *frame, unsigned receivedSize, bool open, rtsp::FrameTiming timing);
    /// Drops the unit being joined, if any.
    void dropUnit();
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
    // The unit being joined from pieces: its header byte, the bytes received, whether the queue
    // holds it open, and the prefix written in front of it (as the unit's end would make it).
    bool unitOpen_ = false;
    uint8_t unitHeader_ = 0;
    unsigned unitSize_ = 0;
    bool unitQueued_ = false;
    unsigned unitPrefix_ = 0;
};

}  // namespace wcam
