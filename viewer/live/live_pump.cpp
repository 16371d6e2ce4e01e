// The live-view video pumps' shared part: the screen under its lock, the NV12 buffer, and the
// frame loop of the pumps that own the stream.
#include <live/live_pump.h>

namespace tavrix {

namespace {

constexpr double kLoopSleep = 0.005;
constexpr int kMaxSide = 8192;

}  // namespace

LiveVideoPump::LiveVideoPump(std::weak_ptr<LivePreviewTarget> glController, LiveEnvironment environment)
    : env_(environment.resolved()), glController_(std::move(glController))
{
}

std::shared_ptr<LivePreviewTarget> LiveVideoPump::glController() const
{
    std::lock_guard lock(targetMutex_);
    return glController_.lock();
}

void LiveVideoPump::setGlController(std::weak_ptr<LivePreviewTarget> glController)
{
    std::lock_guard lock(targetMutex_);
    glController_ = std::move(glController);
}

void LiveVideoPump::allocateNv12(std::vector<uint8_t> &buffer) const
{
    const int w = videoW_, h = videoH_;
    if (buffer.empty() && w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide)
        buffer.assign(static_cast<std::size_t>(w) * h * 3 / 2, 0);
}

void LiveVideoPump::pullFramesUntilStopped(WcamFrameBuffer &frame, std::vector<uint8_t> &data,
                                           const std::function<bool()> &handle)
{
    while (!isCancelled()) {
        bool pause = true;
        if (env_.source->getNextVideoFrame(frame)) {
            if (!isPreviewing_)
                break;
            const int size = frame.getFrameSize();
            if (size > 0 && size <= frame.getBufferSize()) {
                data.assign(frame.getBuffer(), frame.getBuffer() + size);
                pause = handle();
            }
        }
        if (pause)
            env_.clock->sleepFor(platform::seconds(kLoopSleep));
        if (!isPreviewing_)
            break;
    }
    env_.source->stopPreview();
}

}  // namespace tavrix
