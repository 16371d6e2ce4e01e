// The process-wide frame-path factory.
#include "frame_path.h"

#include <mutex>

namespace wcam {

namespace {

class NoFramePath : public FramePathFactory {
public:
    std::unique_ptr<Streaming_FrameQueue> createFrameQueue(Streaming_MediaControl &) override { return nullptr; }
    std::unique_ptr<Streaming_FrameControl> createFrameControl(Streaming_MediaControl &) override { return nullptr; }
    std::unique_ptr<h264_frame_drop_util> createDropUtil() override { return nullptr; }
    std::unique_ptr<network_stream_statistics> createStatistics() override { return nullptr; }
    bool initAacDecoder(const uint8_t *, int) override { return false; }
};

std::mutex gMutex;
std::shared_ptr<FramePathFactory> gFactory;

}  // namespace

void setFramePathFactory(std::shared_ptr<FramePathFactory> factory)
{
    std::lock_guard lock(gMutex);
    gFactory = std::move(factory);
}

std::shared_ptr<FramePathFactory> framePathFactory()
{
    std::lock_guard lock(gMutex);
    if (!gFactory)
        gFactory = std::make_shared<NoFramePath>();
    return gFactory;
}

}  // namespace wcam
