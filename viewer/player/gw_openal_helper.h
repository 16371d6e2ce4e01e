// Raw PCM output through OpenAL: one device, one context and one source per player, one OpenAL
// buffer per chunk a pump hands in, and a 0.01 s cleaner on the main queue it is given that deletes the
// buffers the source has played.
//
// Threading: a pump thread opens, inserts, queries and cleans; the cleaner runs on the main
// thread. Every OpenAL call of a player runs under its mutex with the player's own context made
// current for the calling thread only (alcSetThreadContext), so two players, or a player and any
// other OpenAL user in the process, never switch each other's context.
//
// Life: closed -> initOpenAL() -> open (source idle) -> first insert -> playing; the source stops
// by itself when it runs dry and the next insert plays it again -> clean() -> closed. The
// destructor cleans.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {
class MainQueue;
}

namespace tavrix {

class GWOpenALHelper {
public:
    // OpenAL buffer formats by channels and bits.
    static constexpr int kFormatMono8 = 0x1100;
    static constexpr int kFormatMono16 = 0x1101;
    static constexpr int kFormatStereo8 = 0x1102;
    static constexpr int kFormatStereo16 = 0x1103;

    /// The buffer format for a channel count and sample size; 0 for any pair outside the four.
    static int formatFor(int channels, int bits);

    /// `cleanerQueue`: the main queue the cleaner runs on; never null (std::invalid_argument).
    explicit GWOpenALHelper(std::shared_ptr<platform::MainQueue> cleanerQueue);
    ~GWOpenALHelper();  // clean()
    GWOpenALHelper(const GWOpenALHelper &) = delete;
    GWOpenALHelper &operator=(const GWOpenALHelper &) = delete;

    /// Opens the default output device, a context and a source, and starts the cleaner. Returns
    /// false, having closed whatever it opened, when there is no device or no context, or when the
    /// channel and bit pair is none of the four formats (nothing could ever be queued).
    bool initOpenAL(int frequency, int channels, int sampleBits);

    /// Queues one chunk of PCM in the open format and keeps the source playing. False (nothing
    /// queued, the chunk lost) without data, when closed, or on any OpenAL error; the error state
    /// is read, so the next insert starts clean.
    bool insertPCMDataToQueue(const uint8_t *data, int size);

    /// Buffers queued on the source, played ones included until the cleaner removes them.
    int getInfo();
    /// Buffers the source has played and not yet removed.
    int processedBuffers();
    /// Unqueues and deletes every played buffer.
    void cleanBuffers();

    /// Source control; a state the source is already in is not repeated. pause() also cleans.
    void play();
    void pause();
    void stop();
    /// True while the source plays.
    bool isPlaying();

    /// Source gain (1.0 at open); values below 0 count as 0.
    void setGain(float gain);

    /// Playback position in seconds: the base plus the source's offset; the last value when the
    /// query fails.
    double timestamp();

    int frequency() const;
    int format() const;
    bool isOpen() const;

    /// Stops the cleaner and closes source, context and device. Safe to call more than once and
    /// before the cleaner was ever made (it then never starts).
    void clean();

private:
    struct Shared;
    static void scheduleCleaner(const std::weak_ptr<Shared> &weak, platform::MainQueue *queue);
    std::shared_ptr<Shared> shared_;
};

/// Where a pump's sound goes: a GWOpenALHelper in the application, a fake in tests.
class PcmOutput {
public:
    virtual ~PcmOutput() = default;
    virtual bool initOpenAL(int frequency, int channels, int sampleBits) = 0;
    virtual bool insertPCMDataToQueue(const uint8_t *data, int size) = 0;
    virtual int getInfo() = 0;
    virtual void clean() = 0;
};

/// A PcmOutput playing through a GWOpenALHelper of its own, cleaned on `cleanerQueue`.
std::unique_ptr<PcmOutput> makeOpenALOutput(std::shared_ptr<platform::MainQueue> cleanerQueue);

}  // namespace tavrix
