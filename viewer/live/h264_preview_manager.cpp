// The H.264 live preview: the stream start, the manager's pump control and the decoding pump.
// Index: stream format, H264HDOperation, H264PreviewManager.
#include <live/h264_preview_manager.h>

#include "picture_stall_watch.h"

#include <platform/log.h>
#include <platform/main_queue.h>

#include <cstring>

namespace tavrix {

namespace {

constexpr double kLoopSleep = 0.005;
constexpr double kNoFirstFrameSleep = 0.002;  // waiting for the first frame: no busy loop

// ---- Stream format ----

// The one stream format of the process (this manager kind's).
PreviewFormatSlot gFormat;

}  // namespace

WcamVideoFormat H264PreviewManager::streamFormat()
{
    std::lock_guard lock(gFormat.mutex);
    return gFormat.format ? *gFormat.format : WcamVideoFormat();
}

// ---- H264HDOperation ----

H264HDOperation::H264HDOperation(std::weak_ptr<LivePreviewTarget> glController, LiveEnvironment environment)
    : LiveVideoPump(std::move(glController), std::move(environment))
{
}

H264HDOperation::~H264HDOperation() = default;

bool H264HDOperation::initH264Env()
{
    const WcamVideoFormat format = env_.source->previewFormat();
    const int spsSize = format.getCsd_0_size() - 4;
    const int ppsSize = format.getCsd_1_size() - 4;
    if (spsSize < 0 || ppsSize < 0 || !format.getCsd_0() || !format.getCsd_1())
        return false;
    sps_.assign(format.getCsd_0() + 4, format.getCsd_0() + 4 + spsSize);
    pps_.assign(format.getCsd_1() + 4, format.getCsd_1() + 4 + ppsSize);
    int status = 0;
    decoder_ = env_.makeDecoder(sps_, pps_, &status);
    if (!decoder_) {
        platform::logLine("IOS8VT: reset decoder session failed status=%d", status != 0 ? status : -1);
        return false;  // without a decoder the screen shows its start failure
    }
    return true;
}

void H264HDOperation::decodeAndDisplayH264Frame(const std::vector<uint8_t> &sample, double timestamp)
{
    decodeAndDisplay(sample.data(), sample.size(), timestamp);
}

void H264HDOperation::decodeAndDisplay(const uint8_t *sample, std::size_t size, double timestamp)
{
    std::shared_ptr<const platform::Nv12Frame> picture;
    const int status = decoder_ ? decoder_->decode(sample, size, timestamp, &picture)
                                : platform::H264Decoder::kInvalidSession;
    report(status, std::move(picture));
}

void H264HDOperation::report(int status, std::shared_ptr<const platform::Nv12Frame> picture)
{
    if (status == platform::H264Decoder::kBadData)
        platform::logLine("IOS8VT: decode failed status=%d(Bad data)", status);
    else if (status == platform::H264Decoder::kInvalidSession)
        platform::logLine("IOS8VT: Invalid session, reset decoder session");
    else if (status != 0)
        platform::logLine("IOS8VT: decode failed status=%d", status);
    offerPicture(weak_from_this(), std::move(picture));
}

void H264HDOperation::handleFrame(const WcamFrameView &frame, bool first)
{
    const int size = frame.frameSize;
    if (size <= 0 || size > kBufferSize || frame.partSize[0] < 0 || frame.partSize[1] < 0 ||
        frame.partSize[0] > size - frame.partSize[1] || (frame.partSize[0] > 0 && !frame.part[0]) ||
        (frame.partSize[1] > 0 && !frame.part[1]))
        return;
    // The lent bytes are gathered straight into the decoder's packet, and the sample is made
    // there: the one copy between the library's storage and the decoder. The first frame's
    // parameter sets in front (the decoder was made with the format's) are passed over by the
    // sample's rewrite, the one place they are known.
    const std::size_t gathered = static_cast<std::size_t>(size);
    uint8_t *room = decoder_ ? decoder_->sampleBuffer(gathered) : nullptr;
    if (!room)
        return;
    uint8_t *to = room;
    for (int i = 0; i < 2; ++i) {
        const std::size_t length = static_cast<std::size_t>(frame.partSize[i]);
        if (length == 0)
            continue;
        std::memcpy(to, frame.part[i], length);
        to += length;
    }
    const uint8_t *sample = nullptr;
    std::size_t sampleSize = 0;
    if (!annexBToSampleInPlace(room, static_cast<int>(gathered), kBufferSize, first, sps_, pps_, sample_, &sample,
                               &sampleSize))
        return;
    if (sample == sample_.data()) {
        // A layout the rewrite cannot do in place: the copy it made is decoded.
        decodeAndDisplay(sample, sampleSize, frame.presentationTime);
        return;
    }
    std::shared_ptr<const platform::Nv12Frame> picture;
    const int status =
        decoder_->decodeSampleBuffer(static_cast<std::size_t>(sample - room), frame.presentationTime, &picture);
    report(status, std::move(picture));
}

bool H264HDOperation::pollFrame(bool first, double interval)
{
    const platform::TimePoint start = env_.clock->now();
    if (env_.source->lendNextVideoFrame(kBufferSize, [&](const WcamFrameView &frame) {
            if (isPreviewing_)
                handleFrame(frame, first);
        }))
        return true;
    // The camera library already waits before it answers that no frame is ready: a poll that
    // took the interval is not followed by a wait of the pump's own. One that came back at once
    // (a stream gone, a source that does not wait) waits the rest, so the pump never spins.
    const platform::Duration rest = platform::seconds(interval) - (env_.clock->now() - start);
    if (rest > platform::Duration::zero())
        env_.clock->sleepFor(rest);
    return false;
}

void H264HDOperation::main()
{
    isPreviewing_ = true;
    if (!initH264Env()) {
        if (auto target = glController())
            target->handlePreviewFailed();
        releaseBuffer();
        return;
    }
    // Armed now, as the stream was asked to play: a camera that never sends a picture ends the
    // wait for the first one as surely as one whose pictures stop.
    PictureStallWatch watch(*env_.clock, kLiveFirstPictureSeconds, kLivePictureStallSeconds);
    for (;;) {
        if (!isPreviewing_ || isCancelled()) {
            releaseBuffer();
            return;
        }
        if (pollFrame(true, kNoFirstFrameSleep))
            break;
        if (watch.stalled()) {
            reportStall(false);
            releaseBuffer();
            return;
        }
    }
    watch.picture();
    while (isPreviewing_ && !isCancelled()) {
        // After a frame the next is asked for at once: the library spaces the frames it hands out.
        if (pollFrame(false, kLoopSleep)) {
            if (!isPreviewing_)
                break;
            watch.picture();
        } else if (watch.stalled()) {
            reportStall(true);
            break;
        }
    }
    releaseBuffer();
}

void H264HDOperation::releaseBuffer()
{
    sample_.clear();
    sample_.shrink_to_fit();
    decoder_.reset();
    sps_.clear();
    pps_.clear();
    holdsBuffers_ = false;
}

// ---- H264PreviewManager ----

H264PreviewManager::H264PreviewManager(LiveEnvironment environment)
    : LivePreviewManager(std::move(environment), kMinPreviewCacheMs, gFormat)
{
}

void H264PreviewManager::startPreviewOperation()
{
    std::shared_ptr<LivePreviewTarget> target;
    {
        std::lock_guard lock(mutex_);
        if (!videoBranch_ || videoBranch_->isCancelled())
            videoBranch_ = std::make_shared<H264HDOperation>(glController_, env_);
        auto pump = std::static_pointer_cast<H264HDOperation>(videoBranch_);
        pump->setVideoWidth(previewW_);
        pump->setVideoHeight(previewH_);
        pump->initialParams();
        if (queues_.empty()) {
            // One queue for the pump, kept until the stop.
            queues_.push_back(std::make_shared<platform::OperationQueue>(1));
            queues_.back()->addOperation(pump);
        }
        target = glController_.lock();
    }
    if (target)
        target->setIsReadyToDraw(true);
}

std::shared_ptr<H264HDOperation> H264PreviewManager::videoBranch() const
{
    std::lock_guard lock(mutex_);
    return std::static_pointer_cast<H264HDOperation>(videoBranch_);
}

}  // namespace tavrix
