// PCM output through OpenAL: open, queue, clean, source control and the main-queue cleaner.
// Index: ContextScope, open and close, queueing, source control, cleaner.
#include <player/gw_openal_helper.h>

// Defined before the OpenAL headers so alext.h declares extension prototypes such as
// alcSetThreadContext, which ContextScope calls directly.
#define AL_ALEXT_PROTOTYPES 1
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <platform/clock.h>
#include <platform/log.h>
#include <platform/main_queue.h>

#include <mutex>
#include <stdexcept>
#include <utility>

namespace tavrix {

// The player's state lives behind a shared_ptr so that the cleaner can hold it weakly: once the
// helper is destroyed, a pending tick finds nothing to lock and ends.
struct GWOpenALHelper::Shared {
    explicit Shared(std::shared_ptr<platform::MainQueue> queue) : cleanerQueue(std::move(queue)) {}

    const std::shared_ptr<platform::MainQueue> cleanerQueue;  // never null
    std::mutex mutex;  // guards every field below
    ALCdevice *device = nullptr;
    ALCcontext *context = nullptr;
    ALuint source = 0;
    bool hasSource = false;
    int freq = 0;
    int format = 0;
    float removedBufferLength = 0;  // seconds before the source's offset; buffers are never rebased
    double allPlayedBufferLength = 0;
    bool cleanerRequested = false;
    bool closed = false;  // clean() ran: the cleaner stops itself, inserts fail

    // The *Locked helpers expect `mutex` held and the context current on this thread.
    void cleanBuffersLocked();
    void playLocked();
    void closeLocked();
};

namespace {

// At 0.01 s, a source playing 0.1 s chunks has each played buffer deleted within about a tenth of
// its length.
constexpr double kCleanInterval = 0.01;  // seconds between the cleaner's ticks

// Makes a player's context current for this thread only, for the span of one locked call; the
// process-wide current context and other threads are left alone.
class ContextScope {
public:
    // A null context makes the scope do nothing, so the calls inside it run against whatever
    // context this thread already has.
    explicit ContextScope(ALCcontext *context) : active_(context != nullptr)
    {
        if (active_)
            alcSetThreadContext(context);
    }
    ~ContextScope()
    {
        if (active_)
            alcSetThreadContext(nullptr);
    }
    ContextScope(const ContextScope &) = delete;
    ContextScope &operator=(const ContextScope &) = delete;

private:
    bool active_;
};

// If the query fails and writes nothing, the source reads as AL_INITIAL, so play() and insert will
// try to start it.
ALint sourceState(ALuint source)
{
    ALint state = AL_INITIAL;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
}

}  // namespace

// For example, (2, 16) gives kFormatStereo16, while (1, 24) or (6, 16) gives 0, which initOpenAL
// refuses.
int GWOpenALHelper::formatFor(int channels, int bits)
{
    if (channels == 1 && bits == 8)
        return kFormatMono8;
    if (channels == 1 && bits == 16)
        return kFormatMono16;
    if (channels == 2 && bits == 8)
        return kFormatStereo8;
    if (channels == 2 && bits == 16)
        return kFormatStereo16;
    return 0;
}

// Throws before any state exists, so a helper that has been built always has a cleaner queue.
GWOpenALHelper::GWOpenALHelper(std::shared_ptr<platform::MainQueue> cleanerQueue)
{
    if (!cleanerQueue)
        throw std::invalid_argument("GWOpenALHelper: no main queue for the cleaner");
    shared_ = std::make_shared<Shared>(std::move(cleanerQueue));
}

// Marks the state closed, so a cleaner tick already posted to the main queue returns without
// touching OpenAL.
GWOpenALHelper::~GWOpenALHelper()
{
    clean();
}

// ---- Open and close ----

bool GWOpenALHelper::initOpenAL(int frequency, int channels, int sampleBits)
{
    // A pair outside the four formats could never fill a buffer: refuse it before opening
    // anything, so the pump ends as it does without a device instead of polling for ever.
    const int format = formatFor(channels, sampleBits);
    // A frequency of 0 or less is refused as well; 44100 Hz, 2 channels and 16 bits passes with
    // kFormatStereo16.
    if (format == 0 || frequency <= 0) {
        platform::logLine("audio: unsupported format %d Hz, %d channels, %d bits", frequency, channels,
                          sampleBits);
        return false;
    }

    Shared &s = *shared_;
    {
        std::lock_guard lock(s.mutex);
        // After clean() the helper cannot be opened again; a new stream needs a new helper.
        if (s.closed)
            return false;
        // A repeated init keeps the device, context and source it already has and replaces only
        // the frequency and format.
        if (!s.device)
            s.device = alcOpenDevice(nullptr);
        if (!s.device) {
            platform::logLine("audio: no output device");
            return false;
        }
        if (!s.context)
            s.context = alcCreateContext(s.device, nullptr);
        if (!s.context) {
            // Closes the device opened just above, so a failed init leaves nothing open.
            s.closeLocked();
            platform::logLine("audio: no context on the output device");
            return false;
        }
        ContextScope scope(s.context);
        if (!s.hasSource) {
            // Discards any earlier error, so the check after alGenSources sees only that call's
            // result.
            alGetError();
            alGenSources(1, &s.source);
            if (alGetError() != AL_NO_ERROR) {
                s.closeLocked();
                platform::logLine("audio: no source");
                return false;
            }
            s.hasSource = true;
            alSourcei(s.source, AL_LOOPING, AL_FALSE);
            alSourcef(s.source, AL_GAIN, 1.0f);
        }
        alGetError();  // read and discard
        s.freq = frequency;
        s.format = format;
        // Only the first successful init posts a cleaner; later inits must not start a second
        // chain of ticks.
        if (s.cleanerRequested)
            return true;
        s.cleanerRequested = true;
    }

    // The cleaner holds the player weakly and checks the closed flag at each tick: a clean()
    // that runs before the first tick, or a player that has gone away, stops it. Each tick
    // arms the next one, so nothing but the pending task exists, and it holds no reference.
    scheduleCleaner(shared_, shared_->cleanerQueue.get());
    return true;
}

void GWOpenALHelper::scheduleCleaner(const std::weak_ptr<Shared> &weak, platform::MainQueue *queue)
{
    // The raw queue pointer is used only after lock() has succeeded, while the Shared that owns
    // the queue through cleanerQueue is still alive.
    queue->postAfter(platform::seconds(kCleanInterval), [weak, queue] {
        auto s = weak.lock();
        if (!s)
            return;
        {
            std::lock_guard lock(s->mutex);
            if (s->closed)
                return;
            ContextScope scope(s->context);
            s->cleanBuffersLocked();
        }
        // The next tick is posted after the mutex is released, so posting never waits on the
        // player's lock.
        scheduleCleaner(weak, queue);
    });
}

// The order matters: stop the source, delete the buffers it reports as played, detach the rest,
// and delete the source while the context is current. Only then, with the scope ended, destroy the
// context and close the device.
void GWOpenALHelper::Shared::closeLocked()
{
    if (context) {
        {
            ContextScope scope(context);
            if (hasSource) {
                alSourceStop(source);
                cleanBuffersLocked();
                alSourcei(source, AL_BUFFER, 0);  // detaches anything still queued
                alDeleteSources(1, &source);
                hasSource = false;
            }
        }
        alcDestroyContext(context);
        context = nullptr;
    }
    if (device) {
        alcCloseDevice(device);
        device = nullptr;
    }
}

void GWOpenALHelper::clean()
{
    Shared &s = *shared_;
    {
        std::lock_guard lock(s.mutex);
        // A second call returns here, which makes the destructor's clean() harmless after an
        // explicit one.
        if (s.closed)
            return;
        s.closed = true;
        s.closeLocked();
    }
}

// Open means that both the context and the source exist, which is exactly the state that
// initOpenAL returns true for.
bool GWOpenALHelper::isOpen() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->context != nullptr && shared_->hasSource;
}

int GWOpenALHelper::frequency() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->freq;
}

int GWOpenALHelper::format() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->format;
}

// ---- Queueing ----

bool GWOpenALHelper::insertPCMDataToQueue(const uint8_t *data, int size)
{
    Shared &s = *shared_;
    std::lock_guard lock(s.mutex);
    if (!s.hasSource || s.closed)
        return false;
    ContextScope scope(s.context);
    // Reading the error also clears it; a pending error from an earlier call makes this chunk fail
    // and be lost, but the next insert starts clean.
    if (alGetError() != AL_NO_ERROR || data == nullptr || size <= 0)
        return false;
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR)
        return false;
    // The buffer takes the format and frequency of the last init; for example, 17640 bytes of
    // stereo 16-bit at 44100 Hz is 17640 / 4 / 44100 = 0.1 s.
    alBufferData(buffer, s.format, data, size, s.freq);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &buffer);
        return false;
    }
    alSourceQueueBuffers(s.source, 1, &buffer);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &buffer);
        return false;
    }
    // Restarts a source that ran dry and stopped, or one that has never played, so queueing alone
    // keeps the sound going.
    s.playLocked();
    return true;
}

void GWOpenALHelper::Shared::cleanBuffersLocked()
{
    if (!hasSource)
        return;
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    // Each processed buffer is unqueued and deleted one at a time, counting down from the number
    // the source reported.
    while (processed-- > 0) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
        alDeleteBuffers(1, &buffer);
    }
}

void GWOpenALHelper::cleanBuffers()
{
    std::lock_guard lock(shared_->mutex);
    ContextScope scope(shared_->context);
    shared_->cleanBuffersLocked();
}

int GWOpenALHelper::getInfo()
{
    Shared &s = *shared_;
    std::lock_guard lock(s.mutex);
    if (!s.hasSource)
        return 0;
    ContextScope scope(s.context);
    // Only the queued count is returned; it includes played buffers the cleaner has not yet
    // removed, and the audio pump compares it with its queue limit.
    ALint processed = 0, queued = 0, offset = 0;
    alGetSourcei(s.source, AL_BUFFERS_PROCESSED, &processed);
    alGetSourcei(s.source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(s.source, AL_BYTE_OFFSET, &offset);
    return queued;
}

int GWOpenALHelper::processedBuffers()
{
    Shared &s = *shared_;
    std::lock_guard lock(s.mutex);
    if (!s.hasSource)
        return 0;
    ContextScope scope(s.context);
    ALint processed = 0;
    alGetSourcei(s.source, AL_BUFFERS_PROCESSED, &processed);
    return processed;
}

// ---- Source control ----

void GWOpenALHelper::Shared::playLocked()
{
    // alSourcePlay on a source that is already playing restarts it from its first queued buffer,
    // so it is called only when the source is not playing.
    if (hasSource && sourceState(source) != AL_PLAYING)
        alSourcePlay(source);
}

void GWOpenALHelper::play()
{
    std::lock_guard lock(shared_->mutex);
    ContextScope scope(shared_->context);
    shared_->playLocked();
}

void GWOpenALHelper::pause()
{
    Shared &s = *shared_;
    std::lock_guard lock(s.mutex);
    if (!s.hasSource)
        return;
    ContextScope scope(s.context);
    // Played buffers are removed at once, so getInfo counts only what is still to be heard while
    // the stream is paused.
    if (sourceState(s.source) != AL_PAUSED)
        alSourcePause(s.source);
    s.cleanBuffersLocked();
}

void GWOpenALHelper::stop()
{
    Shared &s = *shared_;
    std::lock_guard lock(s.mutex);
    if (!s.hasSource)
        return;
    ContextScope scope(s.context);
    if (sourceState(s.source) != AL_STOPPED)
        alSourceStop(s.source);
}

bool GWOpenALHelper::isPlaying()
{
    Shared &s = *shared_;
    std::lock_guard lock(s.mutex);
    if (!s.hasSource)
        return false;
    ContextScope scope(s.context);
    return sourceState(s.source) == AL_PLAYING;
}

void GWOpenALHelper::setGain(float gain)
{
    Shared &s = *shared_;
    std::lock_guard lock(s.mutex);
    if (!s.hasSource)
        return;
    ContextScope scope(s.context);
    // Values below 0 and NaN both fail the `> 0` test and set the gain to 0.
    alSourcef(s.source, AL_GAIN, gain > 0 ? gain : 0.0f);
}

double GWOpenALHelper::timestamp()
{
    Shared &s = *shared_;
    std::lock_guard lock(s.mutex);
    // Without a source, the last known position is returned unchanged.
    if (!s.hasSource)
        return s.allPlayedBufferLength;
    ContextScope scope(s.context);
    alGetError();
    // The -1 start and the error check leave the stored position as it was when the query fails;
    // with a base of 0 and an offset of 2.5, the result is 2.5 s.
    ALfloat offset = -1;
    alGetSourcef(s.source, AL_SEC_OFFSET, &offset);
    if (alGetError() == AL_NO_ERROR && offset >= 0)
        s.allPlayedBufferLength = s.removedBufferLength + offset;
    return s.allPlayedBufferLength;
}

// ---- PcmOutput ----

namespace {

// Adapts the helper to PcmOutput; destroying this object runs the helper's destructor, which
// cleans.
class OpenALOutput : public PcmOutput {
public:
    explicit OpenALOutput(std::shared_ptr<platform::MainQueue> cleanerQueue) : al_(std::move(cleanerQueue)) {}
    bool initOpenAL(int frequency, int channels, int bits) override { return al_.initOpenAL(frequency, channels, bits); }
    bool insertPCMDataToQueue(const uint8_t *data, int size) override { return al_.insertPCMDataToQueue(data, size); }
    int getInfo() override { return al_.getInfo(); }
    void clean() override { al_.clean(); }

private:
    GWOpenALHelper al_;
};

}  // namespace

// Each call builds a separate helper, with its own device, context, source and cleaner on
// `cleanerQueue`.
std::unique_ptr<PcmOutput> makeOpenALOutput(std::shared_ptr<platform::MainQueue> cleanerQueue)
{
    return std::make_unique<OpenALOutput>(std::move(cleanerQueue));
}

}  // namespace tavrix
