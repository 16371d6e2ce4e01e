// Fuzzes the platform's H.264 decoder with random units after valid parameter sets: the input is
// cut into NAL units (each first byte gives the unit's length, up to 255), every unit goes behind
// its 4-byte length, and groups of units are decoded as samples; sometimes a length is made to
// lie. The parameter sets are those of a 64x32 baseline stream.
#include <platform/video/decoder_threads.h>
#include <platform/video/h264_decoder.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

const std::vector<uint8_t> kSps = {0x67, 0x42, 0xc0, 0x0a, 0xd9, 0x04, 0x5b, 0x01, 0x10, 0x00, 0x00, 0x03,
                                   0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xc0, 0xf1, 0x22, 0x64, 0x80};
const std::vector<uint8_t> kPps = {0x68, 0xcb, 0x83, 0xcb, 0x20};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One decoder per input: in-band parameter sets outlive a flush, so a reused decoder would
    // carry one input's sets into the next. Its thread is the caller's alone.
    static const bool oneThread = (platform::setDecoderThreadLimit(1), true);
    (void)oneThread;
    auto decoder = platform::H264Decoder::create(kSps, kPps);
    if (!decoder)
        return 0;
    std::vector<uint8_t> sample;
    std::size_t at = 0;
    int units = 0;
    while (data && at < size) {
        const std::size_t length = data[at++];
        const std::size_t take = length < size - at ? length : size - at;
        // Every seventh unit claims more than it holds.
        const uint32_t claimed = static_cast<uint32_t>(units % 7 == 6 ? take + 1000 : take);
        sample.insert(sample.end(), {uint8_t(claimed >> 24), uint8_t(claimed >> 16), uint8_t(claimed >> 8),
                                     uint8_t(claimed)});
        sample.insert(sample.end(), data + at, data + at + take);
        at += take;
        if (++units % 3 == 0 || at >= size) {
            std::shared_ptr<const platform::Nv12Frame> picture;
            decoder->decode(sample.data(), sample.size(), 0, &picture);
            sample.clear();
        }
    }
    return 0;
}
