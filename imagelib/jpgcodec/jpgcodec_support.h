// Shared internals of the JPEG codec: the handle allocator, the stream I/O and the fixed tables.
#pragma once

#include <pano/jpgcodec.h>

#include <cstddef>
#include <cstdint>

namespace pano::jpg {

// ---- Allocation ----
// Blocks are 16-aligned with the distance back to the raw block stored in the 8 bytes below; the
// caller's allocate function serves the first 18 live blocks, the system the rest.
class Allocator {
public:
    static constexpr int kSlots = 18;

    bool init(void *context, JpgCodecAllocFn allocate, JpgCodecFreeFn release);
    void *allocate(size_t bytes); // zeroed; null on failure
    void release(void *block);
    void shutdown(); // releases the slot table (blocks must have been released)

private:
    void *context_ = nullptr;
    JpgCodecAllocFn allocate_ = nullptr;
    JpgCodecFreeFn free_ = nullptr;
    void **slots_ = nullptr;
};

// ---- Stream I/O ----
struct Io {
    void *stream = nullptr;
    JpgCodecIoFn fn = nullptr;

    int64_t read(void *buffer, int64_t count);
    int64_t write(const void *buffer, int64_t count);
    int64_t flush();
    int64_t seek(int64_t whence, int64_t offset); // 0 on success
    int64_t tell();
};

// ---- Tables ----
// Natural position of each zig-zag position; the extra entries map overruns to 63.
inline constexpr uint8_t kZigzagToNatural[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};
extern const uint8_t kNaturalToZigzag[64];
extern const uint8_t kStdLumaQuant[64];   // natural order
extern const uint8_t kStdChromaQuant[64]; // natural order
extern const uint8_t kStdDcLumaBits[16];
extern const uint8_t kStdDcLumaVals[12];
extern const uint8_t kStdDcChromaBits[16];
extern const uint8_t kStdDcChromaVals[12];
extern const uint8_t kStdAcLumaBits[16];
extern const uint8_t kStdAcLumaVals[162];
extern const uint8_t kStdAcChromaBits[16];
extern const uint8_t kStdAcChromaVals[162];
extern const uint16_t kAanScale[64]; // round(16384 s_u s_v), natural order

inline int clampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

} // namespace pano::jpg
