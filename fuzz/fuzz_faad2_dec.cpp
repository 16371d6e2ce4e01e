// Fuzzes the AAC decoder set-up and decoding: an AudioSpecificConfig from the stream's
// description (its channel configuration is read by hand), then access units from the network.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "faad2_dec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t configLength = data[0] % 8;
    if (size < 1 + configLength)
        return 0;
    wcam::faad2_dec dec;
    if (!dec.init(data + 1, int(configLength)))
        return 0;
    std::vector<uint8_t> out(data[0] & 0x80 ? 2048 : 17640);
    const uint8_t *au = data + 1 + configLength;
    int length = int(size - 1 - configLength);
    // The first unit yields no samples: decode the same bytes twice.
    for (int i = 0; i < 2; ++i) {
        int produced = -1;
        dec.decode(au, length, out.data(), int(out.size()), &produced);
        if (produced < 0 || produced > int(out.size()))
            __builtin_trap();
    }
    return 0;
}
