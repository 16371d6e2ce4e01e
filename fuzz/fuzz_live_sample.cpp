// Fuzzes the live view's rewrite of a stream frame into a decoder sample: the first byte picks
// whether the frame is the stream's first, the rest is the frame. The rewrite made in place must
// agree with the copying one byte for byte, and a frame either refuses must be left as it came.
// The parameter sets are those of a 64x32 baseline stream.
#include <live/live_source.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const std::vector<uint8_t> kSps = {0x67, 0x42, 0xc0, 0x0a, 0xd9, 0x04, 0x5b, 0x01, 0x10, 0x00, 0x00, 0x03,
                                   0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xc0, 0xf1, 0x22, 0x64, 0x80};
const std::vector<uint8_t> kPps = {0x68, 0xcb, 0x83, 0xcb, 0x20};
constexpr int kCapacity = 614400;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!data || size < 1 || size - 1 > static_cast<size_t>(kCapacity))
        return 0;
    const bool first = data[0] & 1;
    const std::vector<uint8_t> input(data + 1, data + size);
    std::vector<uint8_t> copied;
    const int n = static_cast<int>(input.size());
    const bool kept = tavrix::annexBToSample(input.data(), n, kCapacity, first, kSps, kPps, copied);
    std::vector<uint8_t> frame = input, fallback;
    const uint8_t *sample = nullptr;
    std::size_t sampleSize = 0;
    const bool keptInPlace =
        tavrix::annexBToSampleInPlace(frame.data(), n, kCapacity, first, kSps, kPps, fallback, &sample, &sampleSize);
    if (kept != keptInPlace)
        std::abort();
    if (!kept) {
        if (frame != input)
            std::abort();
        return 0;
    }
    if (std::vector<uint8_t>(sample, sample + sampleSize) != copied)
        std::abort();
    return 0;
}
