// faad2_dec: an AAC decoder (FAAD2) that turns the access units of one stream into 16-bit PCM
// in the caller's buffer, at the stream's own sample rate and channel count. Each stream owns
// its own decoder, so a new stream never re-initialises the decoder another stream is still
// using. Not thread-safe: one thread decodes at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace wcam {

class faad2_dec {
public:
    faad2_dec() = default;
    ~faad2_dec();
    faad2_dec(const faad2_dec &) = delete;
    faad2_dec &operator=(const faad2_dec &) = delete;

    /// Opens a decoder for the stream's AudioSpecificConfig, replacing any previous one. False
    /// (no decoder left) when FAAD2 refuses the configuration.
    bool init(const uint8_t *config, int length);
    /// Decodes one access unit into `out` (capacity `capacity` bytes). `*outSize` starts at 0 and
    /// becomes the bytes of 16-bit PCM produced (0 for the first unit after init, which yields
    /// no samples). False without a decoder, on a decode error, or when the PCM would not fit.
    bool decode(const uint8_t *in, int length, uint8_t *out, int capacity, int *outSize);

    bool ready() const { return decoder_ != nullptr; }
    unsigned long sampleRate() const { return sampleRate_; }
    /// Channels of the PCM handed out (the stream's own count).
    int channels() const { return channels_; }

private:
    void close();

    void *decoder_ = nullptr;  // NeAACDecHandle
    unsigned long sampleRate_ = 0;
    int channels_ = 0;
    // FAAD2 turns a mono stream into two equal channels (room for parametric stereo): such
    // output is decoded here and folded back to one channel.
    bool foldToMono_ = false;
    std::vector<uint8_t> scratch_;
};

}  // namespace wcam
