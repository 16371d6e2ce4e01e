// The library's own frame path, the default join of a frame in parts, and the process defaults of
// the factory and the arrival probe.
#include "frame_path.h"

#include <atomic>
#include <climits>
#include <mutex>
#include <vector>

#include "faad2_dec.h"
#include "h264_frame_drop.h"
#include "network_stream_statistics_impl.h"
#include "streaming_frame_control.h"
#include "streaming_frame_queue.h"
#include "streaming_media_control.h"

namespace wcam {

namespace {

// The factory for the library's own classes. The timings are copied when it is made, so its
// statistics keep the period and clock of that moment.
class LibraryFramePath : public FramePathFactory {
public:
    explicit LibraryFramePath(const StreamTimings &timings) : timings_(timings) {}
    std::unique_ptr<Streaming_FrameQueue> createFrameQueue(Streaming_MediaControl &control) override
    {
        return std::make_unique<Streaming_FrameQueueImpl>(control);
    }
    std::unique_ptr<Streaming_FrameControl> createFrameControl(Streaming_MediaControl &control) override
    {
        // The frame control takes its clock from the media control's timings, not from this
        // factory's copy; only the statistics use timings_.clock.
        return std::make_unique<Streaming_FrameControlImpl>(control, control.timings.clock);
    }
    std::unique_ptr<h264_frame_drop_util> createDropUtil() override { return std::make_unique<H264FrameDrop>(); }
    std::unique_ptr<network_stream_statistics> createStatistics() override
    {
        return std::make_unique<NetworkStreamStatistics>(timings_.statisticsPeriod, timings_.clock);
    }
    // Each stream's frame control owns its decoder (built from the media control's copy of the
    // configuration); this only tells whether FAAD2 takes the configuration.
    bool initAacDecoder(const uint8_t *config, int size) override
    {
        // The probe decoder closes its FAAD2 handle when it goes out of scope on return, so only
        // the accept or refuse answer remains.
        faad2_dec probe;
        return probe.init(config, size);
    }

private:
    const StreamTimings timings_;
};

// gMutex guards gFactory alone. gProbe is a plain function pointer, so an atomic is enough for it.
std::mutex gMutex;
std::shared_ptr<FramePathFactory> gFactory;  // guarded by gMutex; null: the library's own
std::atomic<FrameArrivalProbe> gProbe{nullptr};

}  // namespace

// Input is checked before any copy, giving -5 for a negative length, a null pointer with a nonzero
// length, or a total above INT_MAX. For example, head 4 and body INT_MAX-3 fails because 4 > 3. A
// zero length with a null pointer passes and inserts nothing.
int Streaming_FrameQueue::putFrameParts(int codec, const uint8_t *head, int headLength, const uint8_t *body,
                                        int bodyLength, bool keep, double npt)
{
    if (headLength < 0 || bodyLength < 0 || headLength > INT_MAX - bodyLength || (headLength > 0 && !head) ||
        (bodyLength > 0 && !body))
        return -5;
    std::vector<uint8_t> joined;
    joined.reserve(size_t(headLength) + size_t(bodyLength));
    joined.insert(joined.end(), head, head + headLength);
    joined.insert(joined.end(), body, body + bodyLength);
    return putFrame(codec, joined.data(), int(joined.size()), keep, npt);
}

int Streaming_FrameQueue::openFrame(int codec)
{
    joined_.clear();
    joinedCodec_ = codec;
    joinedOpen_ = true;
    return 0;
}

int Streaming_FrameQueue::appendFrame(const uint8_t *data, int length)
{
    // Keeping the total at or under INT_MAX makes int(frame.size()) in commitFrame exact.
    if (!joinedOpen_ || length < 0 || (length > 0 && !data) || joined_.size() > size_t(INT_MAX - length))
        return -5;
    joined_.insert(joined_.end(), data, data + length);
    return 0;
}

int Streaming_FrameQueue::commitFrame(bool keep, double npt)
{
    if (!joinedOpen_)
        return -5;
    // The frame is marked closed and its bytes moved out before storing, and joined_ is cleared.
    // This leaves the next openFrame an empty buffer whatever putFrame answers.
    joinedOpen_ = false;
    std::vector<uint8_t> frame = std::move(joined_);
    joined_.clear();
    // A null head of length 0 passes putFrameParts' checks, so the bytes are copied once more into
    // its joined vector.
    return putFrameParts(joinedCodec_, nullptr, 0, frame.data(), int(frame.size()), keep, npt);
}

void Streaming_FrameQueue::abortFrame()
{
    // Does nothing harmful when no frame is open.
    joinedOpen_ = false;
    joined_.clear();
}

std::shared_ptr<FramePathFactory> makeLibraryFramePath(const StreamTimings &timings)
{
    return std::make_shared<LibraryFramePath>(timings);
}

// Only sessions prepared after this call take the new probe as their default.
void setFrameArrivalProbe(FrameArrivalProbe probe) { gProbe = probe; }
FrameArrivalProbe defaultFrameArrivalProbe() { return gProbe.load(); }

void setFramePathFactory(std::shared_ptr<FramePathFactory> factory)
{
    std::lock_guard lock(gMutex);
    gFactory = std::move(factory);
}

std::shared_ptr<FramePathFactory> defaultFramePathFactory()
{
    // A copy of the pointer is returned under the lock, so a later setFramePathFactory cannot
    // destroy a factory a caller still holds.
    std::lock_guard lock(gMutex);
    return gFactory;
}

}  // namespace wcam
