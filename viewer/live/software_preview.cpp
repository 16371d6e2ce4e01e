// The software live-view pumps: FFmpeg decoding to RGBA images, and the PCM sound pumps.
#include <live/software_preview.h>

#include <platform/log.h>

#include <cstring>

namespace tavrix {

namespace {

constexpr double kFullSleep = 0.010;
constexpr double kNoFrameSleep = 0.002;  // a request that found no frame: no busy loop

}  // namespace

// ---- H264VideoOperation ----

H264VideoOperation::H264VideoOperation(std::weak_ptr<LivePreviewTarget> glController, LiveEnvironment environment)
    : LiveVideoPump(std::move(glController), std::move(environment)),
      videoFrameBufferA_(std::make_unique<WcamFrameBuffer>(kBufferSize))
{
}

void H264VideoOperation::initialParams()
{
    allocateNv12(nv12Buffer_);
}

void H264VideoOperation::main()
{
    isPreviewing_ = true;
    h264Extractor_ = std::make_unique<VideoFrameExtractor>(videoW_, videoH_);
    pullFramesUntilStopped(*videoFrameBufferA_, imageData_, [this] {
        h264Extractor_->fillData(imageData_.data(), static_cast<int>(imageData_.size()));
        if (auto image = h264Extractor_->CGImageRefFromAVPicture()) {
            ++offered_;
            if (auto target = glController())
                target->setupTextureWithImage(std::move(image));
        }
        return true;
    });
    releaseBuffer();
}

void H264VideoOperation::releaseBuffer()
{
    videoFrameBufferA_.reset();
    h264Extractor_.reset();
    imageData_.clear();
    imageData_.shrink_to_fit();
    nv12Buffer_.clear();
    nv12Buffer_.shrink_to_fit();
}

// ---- Live audio ----

LiveAudioOperation::LiveAudioOperation(std::weak_ptr<LivePreviewTarget> glController, LiveEnvironment environment)
    : env_(environment.resolved()), audioFrameBuffer_(std::make_unique<WcamFrameBuffer>(kBufferSize)),
      al_(env_.makeOutput()), glController_(std::move(glController))
{
}

void LiveAudioOperation::main()
{
    WcamAudioFormat format;
    env_.source->getAudioFormat(format);
    // An output that does not open (no sound device) takes no sound, but the frames are still
    // taken and dropped: left in the camera library they fill its sound cache, every later one
    // is refused there, and the pictures lose the sound clock they are paced on.
    if (!al_ || !al_->initOpenAL(format.getFrequency(), format.getNChannels(), format.getSampleBits())) {
        platform::logLine("live audio: no sound (%d Hz, %d channels, %d bits), the frames are dropped",
                          format.getFrequency(), format.getNChannels(), format.getSampleBits());
        if (al_) {
            al_->clean();
            al_.reset();
        }
    }
    WcamFrameBuffer &frame = *audioFrameBuffer_;
    while (!isCancelled()) {
        if (al_ && al_->getInfo() >= kMaxQueuedBuffers) {
            env_.clock->sleepFor(platform::seconds(kFullSleep));
            continue;
        }
        if (!env_.source->getNextAudioFrame(frame)) {
            env_.clock->sleepFor(platform::seconds(kNoFrameSleep));
            continue;
        }
        const int size = frame.getFrameSize();
        if (size <= 0 || size > frame.getBufferSize() || !al_)
            continue;
        audioData_.assign(frame.getBuffer(), frame.getBuffer() + size);
        al_->insertPCMDataToQueue(audioData_.data(), size);
        ++queued_;
    }
    releaseBuffer();
}

void LiveAudioOperation::releaseBuffer()
{
    audioFrameBuffer_.reset();
    audioData_.clear();
    audioData_.shrink_to_fit();
    if (al_) {
        al_->clean();
        al_.reset();
    }
}

}  // namespace tavrix
