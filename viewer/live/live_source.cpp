// The live view's defaults (the camera port's stream, OpenAL output) and the stream-to-sample rewrite.
#include <live/live_source.h>

#include <player/gw_openal_helper.h>

#include <tavrix_app/session/camera_port.h>
#include <tavrix_app/shell/app_context.h>

#include <platform/main_queue.h>

#include <algorithm>
#include <mutex>

namespace tavrix {

namespace {

// The camera port's preview stream, taken at each stream start and held until the next: the
// frames go to the held stream without a lookup in the session. A stream of a session torn down
// since answers nothing (no frame), as the session's own would.
class SessionLiveSource : public LiveSource {
public:
    explicit SessionLiveSource(std::shared_ptr<CameraPort> camera)
        : camera_(camera), stream_(std::move(camera), &CameraPort::previewStream)
    {
    }

    std::optional<WcamVideoFormat> getCurrentStreamingInfo() override
    {
        return camera_->session().mProperties()->getCurrentStreamingInfo();
    }
    std::optional<int> getPreviewCacheTime() override
    {
        return camera_->session().mProperties()->getPreviewCacheTime();
    }
    void setPreviewCacheParam(int ms) override { camera_->session().mConfig()->setPreviewCacheParam(ms); }
    bool startPreview(int mode, const WcamVideoFormat &format) override
    {
        return stream_.renew()->startPreview(mode, format);
    }
    bool stopPreview() override { return stream()->stopPreview(); }
    WcamVideoFormat previewFormat() override { return stream()->previewFormat(); }
    bool getNextVideoFrame(WcamFrameBuffer &frame) override { return stream()->getNextVideoFrame(frame); }
    bool lendNextVideoFrame(int maxSize, const WcamFrameConsumer &consume) override
    {
        return stream()->lendNextVideoFrame(maxSize, consume);
    }
    bool getNextAudioFrame(WcamFrameBuffer &frame) override { return stream()->getNextAudioFrame(frame); }
    int getAudioFormat(WcamAudioFormat &format) override { return stream()->getAudioFormat(format); }

private:
    // The stream of the last start; before any start, the port's current one, taken once.
    std::shared_ptr<PreviewStream> stream() { return stream_.held(); }

    const std::shared_ptr<CameraPort> camera_;
    HeldHandle<PreviewStream> stream_;
};

// Length of the start code at `i` (3 or 4), or 0.
int startCodeAt(const uint8_t *d, int size, int i)
{
    if (i + 3 <= size && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
        return 3;
    if (i + 4 <= size && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1)
        return 4;
    return 0;
}

bool sameUnit(const uint8_t *unit, int length, const std::vector<uint8_t> &set)
{
    return !set.empty() && static_cast<std::size_t>(length) == set.size() && std::equal(set.begin(), set.end(), unit);
}

// Where the unit that starts at `at` ends: the offset of the next start code (`size` when there is
// none), its length in *codeLength (0 when there is none).
int nextStartCode(const uint8_t *d, int size, int at, int *codeLength)
{
    *codeLength = 0;
    for (int next = at; next < size; ++next)
        if (d[next] == 0 && (*codeLength = startCodeAt(d, size, next)) != 0)
            return next;
    return size;
}

// A unit of the first frame that is one of the parameter sets the decoder was made with.
bool knownSet(const uint8_t *unit, int length, const std::vector<uint8_t> &sps, const std::vector<uint8_t> &pps)
{
    return sameUnit(unit, length, sps) || sameUnit(unit, length, pps);
}

}  // namespace

bool LiveSource::lendNextVideoFrame(int maxSize, const WcamFrameConsumer &consume)
{
    if (maxSize <= 0 || !consume)
        return false;
    // The thread's own: pumps of one source may overlap while a stopped one ends.
    thread_local std::unique_ptr<WcamFrameBuffer> copyBuffer_;
    if (!copyBuffer_ || copyBuffer_->getBufferSize() != maxSize)
        copyBuffer_ = std::make_unique<WcamFrameBuffer>(maxSize);
    if (!getNextVideoFrame(*copyBuffer_))
        return false;
    const int size = copyBuffer_->getFrameSize();
    if (size <= 0 || size > copyBuffer_->getBufferSize())
        return true;  // a frame came, with nothing in it
    WcamFrameView view;
    view.part[0] = copyBuffer_->getBuffer();
    view.partSize[0] = size;
    view.frameSize = size;
    view.presentationTime = copyBuffer_->getPresentationTime();
    view.codec = copyBuffer_->getCodec();
    consume(view);
    return true;
}

LiveEnvironment LiveEnvironment::resolved() const
{
    LiveEnvironment env = *this;
    requireStreamEnvironment(env.source || env.camera, env.mainQueue != nullptr, env.globalQueues != nullptr);
    if (!env.source)
        env.source = std::make_shared<SessionLiveSource>(env.camera);
    if (!env.clock)
        env.clock = std::make_shared<platform::SteadyClock>();
    if (!env.makeDecoder)
        env.makeDecoder = [](const std::vector<uint8_t> &sps, const std::vector<uint8_t> &pps, int *status) {
            return platform::H264Decoder::create(sps, pps, status);
        };
    if (!env.makeOutput)
        env.makeOutput = [queue = env.mainQueue] { return makeOpenALOutput(queue); };
    return env;
}

bool annexBToSample(const uint8_t *data, int size, int capacity, bool firstFrame, const std::vector<uint8_t> &sps,
                    const std::vector<uint8_t> &pps, std::vector<uint8_t> &out)
{
    out.clear();
    // The size comes from the stream: a frame is a start code and at least one byte, within
    // the buffer it was copied into.
    if (!data || size <= 4 || size > capacity)
        return false;
    int at = startCodeAt(data, size, 0);
    if (at == 0)
        return false;
    bool leading = firstFrame;
    while (at < size) {
        // The unit runs to the next start code (its trailing zero bytes belong to that code).
        int codeLength = 0;
        const int next = nextStartCode(data, size, at, &codeLength);
        int end = next;
        while (end > at && data[end - 1] == 0)
            --end;
        const int length = end - at;
        if (length > 0) {
            const uint8_t *unit = data + at;
            if (leading && knownSet(unit, length, sps, pps)) {
                // the decoder was made with these sets
            } else {
                leading = false;
                out.push_back(static_cast<uint8_t>(length >> 24));
                out.push_back(static_cast<uint8_t>(length >> 16));
                out.push_back(static_cast<uint8_t>(length >> 8));
                out.push_back(static_cast<uint8_t>(length));
                out.insert(out.end(), unit, unit + length);
            }
        }
        if (next >= size)
            break;
        at = next + codeLength;
    }
    return !out.empty();
}

bool annexBToSampleInPlace(uint8_t *data, int size, int capacity, bool firstFrame, const std::vector<uint8_t> &sps,
                           const std::vector<uint8_t> &pps, std::vector<uint8_t> &fallback, const uint8_t **sample,
                           std::size_t *sampleSize)
{
    *sample = nullptr;
    *sampleSize = 0;
    if (!data || size <= 4 || size > capacity)
        return false;
    // The units as annexBToSample cuts them; `write` false only checks that each can take its
    // length in place of its start code, true writes the lengths. The first pass leaves the
    // frame as it is, so a layout that needs the copy still finds its start codes.
    int first = -1;  // offset of the first unit kept, start code included
    auto walk = [&](bool write) {
        if (startCodeAt(data, size, 0) != 4)
            return false;
        int at = 4;
        bool leading = firstFrame;
        while (at < size) {
            int codeLength = 0;
            const int next = nextStartCode(data, size, at, &codeLength);
            // An empty unit, zero bytes left at a unit's end, a 3-byte code, or a start code that
            // ends the frame (an empty last unit, which the sample must not carry) leave no room
            // for the lengths: the copy is made instead.
            const int length = next - at;
            if (length == 0 || data[next - 1] == 0 || (next < size && (codeLength != 4 || next + 4 >= size)))
                return false;
            const uint8_t *unit = data + at;
            if (!(leading && knownSet(unit, length, sps, pps))) {
                leading = false;
                if (first < 0)
                    first = at - 4;
                if (write) {
                    data[at - 4] = static_cast<uint8_t>(length >> 24);
                    data[at - 3] = static_cast<uint8_t>(length >> 16);
                    data[at - 2] = static_cast<uint8_t>(length >> 8);
                    data[at - 1] = static_cast<uint8_t>(length);
                }
            }
            if (next >= size)
                break;
            at = next + 4;
        }
        return first >= 0;
    };
    if (walk(false)) {
        walk(true);
        *sample = data + first;
        *sampleSize = static_cast<std::size_t>(size - first);
        return true;
    }
    if (!annexBToSample(data, size, capacity, firstFrame, sps, pps, fallback))
        return false;
    *sample = fallback.data();
    *sampleSize = fallback.size();
    return true;
}

}  // namespace tavrix
