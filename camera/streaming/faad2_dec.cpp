// AAC to 16-bit PCM through FAAD2.
#include "faad2_dec.h"

#include <neaacdec.h>

#include <algorithm>
#include <cstring>

#include "sdk_log.h"

namespace wcam {

namespace {
constexpr const char *kTag = "faad2_dec";

// The channel configuration of an AudioSpecificConfig (object type, rate index or explicit
// rate, then four bits of channels); -1 when the bytes end first.
int channelConfiguration(const uint8_t *config, int length)
{
    uint64_t bits = 0;
    int have = 0, pos = 0;
    auto take = [&](int n) -> int {
        while (have < n) {
            if (pos >= length)
                return -1;
            bits = (bits << 8) | config[pos++];
            have += 8;
        }
        have -= n;
        return int((bits >> have) & ((1u << n) - 1));
    };
    int objectType = take(5);
    if (objectType == 31 && take(6) < 0)
        return -1;
    int rateIndex = take(4);
    if (rateIndex == 15 && (take(12) < 0 || take(12) < 0))
        return -1;
    return rateIndex < 0 ? -1 : take(4);
}

}  // namespace

faad2_dec::~faad2_dec() { close(); }

void faad2_dec::close()
{
    if (decoder_)
        NeAACDecClose(static_cast<NeAACDecHandle>(decoder_));
    decoder_ = nullptr;
}

bool faad2_dec::init(const uint8_t *config, int length)
{
    close();
    sampleRate_ = 0;
    channels_ = 0;
    if (!config || length <= 0)
        return false;
    NeAACDecHandle h = NeAACDecOpen();
    if (!h)
        return false;
    NeAACDecConfigurationPtr conf = NeAACDecGetCurrentConfiguration(h);
    conf->outputFormat = FAAD_FMT_16BIT;
    conf->downMatrix = 0;
    // PCM at the rate the stream announces: no doubling for a possible implicit SBR layer.
    conf->dontUpSampleImplicitSBR = 1;
    NeAACDecSetConfiguration(h, conf);
    unsigned long rate = 0;
    unsigned char channels = 0;
    // NeAACDecInit2 returns a plain char, which is unsigned on some targets: read it signed.
    auto r = static_cast<signed char>(
        NeAACDecInit2(h, const_cast<unsigned char *>(config), static_cast<unsigned long>(length), &rate, &channels));
    if (r < 0) {
        sdkLog(kChannelSdk, kLevelError, kTag, "Error initializing decoder library, %d.\n", int(r));
        NeAACDecClose(h);
        return false;
    }
    bool monoStream = channelConfiguration(config, length) == 1;
    decoder_ = h;
    sampleRate_ = rate;
    foldToMono_ = monoStream && channels == 2;
    channels_ = foldToMono_ ? 1 : channels;
    sdkLog(kChannelSdk, kLevelInfo, kTag, "faad2_dec init done, samplerate: %ld, channels: %d", long(rate),
           int(channels));
    return true;
}

bool faad2_dec::decode(const uint8_t *in, int length, uint8_t *out, int capacity, int *outSize)
{
    *outSize = 0;
    if (!decoder_ || !in || length <= 0 || !out || capacity <= 0)
        return false;
    NeAACDecFrameInfo info{};
    // Mono folded from two channels needs twice the room before folding.
    uint8_t *dest = out;
    unsigned long room = static_cast<unsigned long>(capacity);
    if (foldToMono_) {
        // At most 2048 samples of 8 channels come out of one unit: no more room than that.
        room = std::min(room * 2, 2048ul * 8 * 2);
        if (scratch_.size() < room)
            scratch_.resize(room);
        dest = scratch_.data();
    }
    void *sampleBuffer = dest;
    NeAACDecDecode2(static_cast<NeAACDecHandle>(decoder_), &info, const_cast<unsigned char *>(in),
                    static_cast<unsigned long>(length), &sampleBuffer, room);
    if (info.error != 0) {
        sdkLog(kChannelRtp, kLevelError, kTag, "decode failed. [%d-->%s]\n", int(info.error),
               NeAACDecGetErrorMessage(info.error));
        return false;
    }
    // `samples` counts every channel's samples: 16-bit output is two bytes each.
    unsigned long bytes = info.samples * 2;
    if (foldToMono_ && info.channels == 2) {
        // Both channels carry the same signal: keep the first of each pair.
        unsigned long frames = info.samples / 2;
        bytes = frames * 2;
        if (bytes > static_cast<unsigned long>(capacity))
            return false;
        for (unsigned long i = 0; i < frames; ++i)
            std::memcpy(out + i * 2, dest + i * 4, 2);
    }
    if (bytes > static_cast<unsigned long>(capacity)) {
        sdkLog(kChannelRtp, kLevelError, kTag, "decode output too large: %lu > %d", bytes, capacity);
        return false;
    }
    *outSize = int(bytes);
    if (bytes > 0 && sdkLogLevelOff(kChannelRtp, kLevelVerbose) == 0)
        sdkLog(kChannelRtp, kLevelVerbose, kTag, "decode output size: [%lu].\n", bytes);
    return true;
}

}  // namespace wcam
