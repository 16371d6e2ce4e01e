// Per-subsession frame sink: npt, statistics, H.264 prefixing and the hand-off to the queue.
#include "live555_media_sink.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <new>

#include "codec_map.h"
#include "rtsp/sdp_config.h"
#include "sdk_log.h"
#include "streaming_media_control.h"

namespace wcam {

namespace {

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr const char *kTag = "media_sink";

}  // namespace

std::unique_ptr<Live555MediaSink> Live555MediaSink::createNew(rtsp::MediaSubsession &subsession,
                                                              Streaming_MediaControl &control, const std::string &url)
{
    return std::unique_ptr<Live555MediaSink>(new Live555MediaSink(subsession, control, url));
}

Live555MediaSink::Live555MediaSink(rtsp::MediaSubsession &subsession, Streaming_MediaControl &control, std::string url)
    : subsession_(subsession), control_(control), url_(std::move(url)),
      codec_(codecIdFromName(subsession.codecName().c_str()))
{
    if (codec_ == kCodecH264) {
        dropUtil_ = control.factory->createDropUtil();
        if (dropUtil_)
            dropUtil_->init(control.sessionId, true, subsession.videoFPS() > 0 ? subsession.videoFPS() : 30.0, 0.0);
    }
    statistics_ = control.factory->createStatistics();
    if (statistics_)
        statistics_->start(control.sessionId, codec_);
    noteFrameTime(nowNs());
}

Live555MediaSink::~Live555MediaSink()
{
    if (auto *src = subsession_.readSource())
        src->stopGettingFrames();
    dropUnit();
    if (statistics_)
        statistics_->stop();
    // The connection watch reads the control's copy: this sink no longer delivers.
    (isVideoCodec(codec_) ? control_.lastVideoFrameNs : control_.lastAudioFrameNs) = 0;
}

void Live555MediaSink::noteFrameTime(int64_t ns)
{
    lastFrameTime_ = ns;
    (isVideoCodec(codec_) ? control_.lastVideoFrameNs : control_.lastAudioFrameNs) = ns;
}

double Live555MediaSink::secondsSinceLastFrame() const { return double(nowNs() - lastFrameTime_.load()) / 1e9; }

bool Live555MediaSink::startPlaying(std::function<void()> afterPlaying)
{
    afterPlaying_ = std::move(afterPlaying);
    return continuePlaying();
}

bool Live555MediaSink::continuePlaying()
{
    rtsp::RtpReceiver *src = subsession_.readSource();
    if (!src)
        return false;
    rtsp::RtpReceiver::AfterGettingPiece pieces;
    if (codec_ == kCodecH264)
        pieces = [this](rtsp::RtpReceiver::Piece piece, uint8_t header, const uint8_t *bytes, unsigned size,
                        rtsp::FrameTiming t) { onPieceReceived(piece, header, bytes, size, t); };
    src->getNextFrameView(
        [this](const uint8_t *frame, unsigned size, rtsp::FrameTiming t) { onFrameReceived(frame, size, t); },
        [this] {
            dropUnit();
            if (afterPlaying_) {
                auto fn = afterPlaying_;
                fn();
            }
        },
        std::move(pieces));
    return true;
}

unsigned Live555MediaSink::makePrefix()
{
    const bool parameterSets = prefixParameterSets_;
    prefixParameterSets_ = false;
    return buildPrefix(parameterSets);
}

unsigned Live555MediaSink::buildPrefix(bool parameterSets)
{
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    if (!parameterSets) {
        sdkLog(kChannelRtp, kLevelVerbose, kTag, "append h264 start code");
        std::memcpy(prefix_, kStartCode, 4);
        return 4;
    }
    sdkLog(kChannelRtp, kLevelInfo, kTag, "append h264 sps/pps info");
    auto records = rtsp::parseSpropParameterSets(subsession_.fmtpValue("sprop-parameter-sets"));
    size_t total = 4;
    for (const auto &r : records)
        total += r.size() + 4;
    if (total > kPrefixRoom) {
        sdkLog(kChannelRtp, kLevelError, kTag, "pre leaved fReceiveBuffer header size is not enough");
        return 0;
    }
    uint8_t *w = prefix_;
    std::memcpy(w, kStartCode, 4);
    w += 4;
    for (const auto &r : records) {
        std::memcpy(w, r.data(), r.size());
        w += r.size();
        std::memcpy(w, kStartCode, 4);
        w += 4;
    }
    return unsigned(total);
}

void Live555MediaSink::dropUnit()
{
    if (unitQueued_)
        if (Streaming_FrameQueue *queue = control_.frameQueue.get())
            queue->abortFrame();
    unitOpen_ = false;
    unitQueued_ = false;
}

void Live555MediaSink::onPieceReceived(rtsp::RtpReceiver::Piece piece, uint8_t header, const uint8_t *bytes,
                                       unsigned size, rtsp::FrameTiming timing)
{
    using Piece = rtsp::RtpReceiver::Piece;
    const unsigned room = kReceiveBufferSize - kPrefixRoom;
    Streaming_FrameQueue *queue = control_.frameQueue.get();
    if (piece == Piece::kStart) {
        dropUnit();
        unitOpen_ = true;
        unitHeader_ = header;
        unitSize_ = 1;
        // The prefix the unit's end will make: nothing that decides it can change before then,
        // as no other frame is handed over while the unit is open.
        const bool idr = h264_frame_drop_util::isIDRFrame(&unitHeader_, 1);
        unitPrefix_ = buildPrefix(prefixParameterSets_ || (idr && !firstIdrSeen_));
        // A closed stream takes nothing: the unit's end tells so, as a whole frame's would.
        unitQueued_ = !control_.closed && queue && queue->openFrame(codec_) == 0;
        if (unitQueued_) {
            queue->appendFrame(prefix_, int(unitPrefix_));
            queue->appendFrame(&unitHeader_, 1);
        }
    } else if (piece == Piece::kDrop) {
        dropUnit();
        return;
    } else if (!unitOpen_) {
        if (piece == Piece::kEnd && !control_.closed)
            continuePlaying();
        return;
    }
    unitSize_ = size <= UINT_MAX - unitSize_ ? unitSize_ + size : UINT_MAX;
    if (!queue)
        unitQueued_ = false;  // the queue went while the unit came: nothing holds it
    if (unitQueued_ && unitSize_ > room) {
        // Cut short by the receive size: dropped whole at its end.
        queue->abortFrame();
        unitQueued_ = false;
    }
    if (unitQueued_ && size > 0)
        queue->appendFrame(bytes, int(size));
    if (piece != Piece::kEnd)
        return;
    unitOpen_ = false;
    handOver(&unitHeader_, unitSize_, true, timing);
}

void Live555MediaSink::onFrameReceived(const uint8_t *received, unsigned receivedSize, rtsp::FrameTiming timing)
{
    dropUnit();  // a whole frame ends a unit whose end was lost
    handOver(received, receivedSize, false, timing);
}

void Live555MediaSink::handOver(const uint8_t *received, unsigned receivedSize, bool open, rtsp::FrameTiming timing)
{
    // Frames are taken up to the receive size (an H.264 frame leaves room for its prefix); the
    // rest of a larger one counts as cut off.
    const unsigned room = codec_ == kCodecH264 ? kReceiveBufferSize - kPrefixRoom : kReceiveBufferSize;
    const unsigned frameSize = receivedSize <= room ? receivedSize : room;
    const unsigned truncatedBytes = receivedSize - frameSize;
    double npt = subsession_.getNormalPlayTime(timing);
    if (subsession_.usedFirstTimestampForNpt() && !loggedFirstTsNpt_) {
        loggedFirstTsNpt_ = true;
        sdkLog(kChannelRtp, kLevelInfo, kTag, "no RTP-Info: npt counts from the first frame's timestamp");
    }
    if (statistics_)
        statistics_->count(int(frameSize), npt);
    // From here on the open frame, if any, is the queue's to store or drop.
    const bool queued = open && unitQueued_;
    unitQueued_ = false;
    if (control_.closed) {
        sdkLog(kChannelRtp, kLevelInfo, kTag,
               "stream closed, I will drop all incoming frames(from 0x%.4f), but this should not happen!", npt);
        if (queued)
            if (Streaming_FrameQueue *queue = control_.frameQueue.get())
                queue->abortFrame();
        return;
    }
    const uint8_t *frame = received;
    unsigned size = frameSize, prefixSize = 0;
    char tag = 'N';
    bool keep = true;
    if (truncatedBytes > 0) {
        if (queued)
            if (Streaming_FrameQueue *queue = control_.frameQueue.get())
                queue->abortFrame();
        // A frame cut short by the buffer is not a frame: drop it whole.
        sdkLog(kChannelRtp, kLevelError, kTag, "frame truncated by %u bytes, dropped", truncatedBytes);
        if (codec_ == kCodecH264 && dropUtil_)
            dropUtil_->markFrameDropped(true, npt);
        keep = false;
    } else if (codec_ == kCodecH264) {
        bool idr = h264_frame_drop_util::isIDRFrame(frame, int(size));
        tag = idr ? 'I' : 'P';
        if (idr && !firstIdrSeen_) {
            prefixParameterSets_ = true;
            firstIdrSeen_ = true;
        }
        keep = dropUtil_ ? dropUtil_->i_frame(frame, int(size), npt) : true;
        if (keep && open) {
            // Written in front of the unit when it opened.
            prefixParameterSets_ = false;
            prefixSize = unitPrefix_;
        } else if (keep) {
            prefixSize = makePrefix();
        }
    }
    if (truncatedBytes == 0) {
        // Told before the queue has it, so a reader never sees a frame before its arrival.
        if (FrameArrivalProbe probe = control_.frameArrivalProbe)
            probe(codec_, npt, nowNs());
        Streaming_FrameQueue *queue = control_.frameQueue.get();
        if (!queue || (open && !queued)) {
            // No queue (the set-up did not finish), or none when the unit opened: nothing can
            // take the frame.
            if (codec_ == kCodecH264 && dropUtil_)
                dropUtil_->markFrameDropped(true, npt);
        } else {
            int r = open ? queue->commitFrame(keep, npt)
                         : queue->putFrameParts(codec_, prefix_, int(prefixSize), frame, int(size), keep, npt);
            if (r != 0) {
                if (codec_ == kCodecH264 && dropUtil_)
                    dropUtil_->markFrameDropped(true, npt);
                sdkLog(kChannelRtp, kLevelInfo, kTag, "!!!put failed: %d, %s", r, keep ? "false" : "true");
            }
        }
    }
    int64_t now = nowNs();
    double interval = double(now - lastFrameTime_.load()) / 1e9;
    noteFrameTime(now);
    if (sdkLogLevelOff(kChannelRtp, kLevelVerbose) == 0)
        sdkLog(kChannelRtp, kLevelVerbose, kTag,
               "codec: 0x%02x, income interval%s %.4f, f_npt: %.4f, tag: %c, destFrameSize: %d", codec_,
               interval >= 0.1 ? " E:" : "", interval * 1000.0, npt, tag, int(prefixSize + size));
    if (!control_.closed)
        continuePlaying();
}

}  // namespace wcam
