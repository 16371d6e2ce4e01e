// Shared internals of the JPEG codec: the handle allocator, the stream I/O and the fixed tables.
#include "jpgcodec_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pano::jpg {

// ---- Allocation ----

bool Allocator::init(void *context, JpgCodecAllocFn allocate, JpgCodecFreeFn release) {
    // The slot table exists only when the caller supplies an allocate function; without one every
    // block comes from malloc.
    context_ = context;
    allocate_ = allocate;
    free_ = release;
    if (allocate_) {
        slots_ = static_cast<void **>(std::calloc(kSlots, sizeof(void *)));
        // init fails only when the slot table itself cannot be allocated.
        if (!slots_)
            return false;
    }
    return true;
}

void *Allocator::allocate(size_t bytes) {
    // Requests above 2^40 bytes are refused, which also keeps bytes + 16 far from wrapping.
    if (bytes > (size_t(1) << 40))
        return nullptr;
    // The extra 16 bytes leave room to round up to a 16-byte boundary and to store the distance
    // back to the raw block.
    const size_t total = bytes + 16;
    void *raw = nullptr;
    if (allocate_ && slots_) {
        // The caller's function is tried only when a slot is free; when it returns null the slot
        // stays free and malloc serves the block instead.
        for (int i = 0; i < kSlots; ++i) {
            if (!slots_[i]) {
                raw = allocate_(total, context_);
                if (raw)
                    slots_[i] = raw;
                break;
            }
        }
    }
    if (!raw)
        raw = std::malloc(total);
    if (!raw)
        return nullptr;
    auto base = reinterpret_cast<uintptr_t>(raw);
    // A 16-aligned raw block gives aligned = base + 16 and back 16; a raw block ending in 8 gives
    // aligned = base + 8 and back 8.
    uintptr_t aligned = (base + 16) & ~uintptr_t(15);
    uint64_t back = aligned - base;
    // The distance lives in the 8 bytes just below the returned pointer, where release reads it.
    std::memcpy(reinterpret_cast<void *>(aligned - 8), &back, 8);
    // Every block is handed out zeroed; indexCreate relies on this for its filled array.
    std::memset(reinterpret_cast<void *>(aligned), 0, bytes);
    return reinterpret_cast<void *>(aligned);
}

void Allocator::release(void *block) {
    if (!block)
        return;
    uint64_t back = 0;
    auto aligned = reinterpret_cast<uintptr_t>(block);
    // Recovers the raw block from the distance stored by allocate.
    std::memcpy(&back, reinterpret_cast<void *>(aligned - 8), 8);
    void *raw = reinterpret_cast<void *>(aligned - back);
    // A raw block found in the slot table came from the caller's function; freeing its slot makes
    // room for a later allocation.
    if (slots_) {
        for (int i = 0; i < kSlots; ++i) {
            if (slots_[i] == raw) {
                slots_[i] = nullptr;
                if (free_) {
                    free_(raw, context_);
                    return;
                }
                break;
            }
        }
    }
    std::free(raw);
}

// Frees only the slot table; blocks still held in slots are not released here.
void Allocator::shutdown() {
    std::free(slots_);
    slots_ = nullptr;
}

// ---- Stream I/O ----

int64_t Io::read(void *buffer, int64_t count) {
    // A null stream or a count of zero or less returns 0 without touching the stream.
    if (!stream || count <= 0)
        return 0;
    // With a function set the stream is the caller's handle and every operation goes through it;
    // otherwise the stream is a FILE pointer.
    if (fn) {
        JpgCodecIoArg arg{};
        arg.data.buffer = buffer;
        arg.data.count = count;
        return fn(JPGCODEC_IO_READ, stream, &arg);
    }
    return int64_t(std::fread(buffer, 1, size_t(count), static_cast<FILE *>(stream)));
}

int64_t Io::write(const void *buffer, int64_t count) {
    if (!stream || count <= 0)
        return 0;
    if (fn) {
        JpgCodecIoArg arg{};
        arg.data.buffer = const_cast<void *>(buffer);
        arg.data.count = count;
        return fn(JPGCODEC_IO_WRITE, stream, &arg);
    }
    return int64_t(std::fwrite(buffer, 1, size_t(count), static_cast<FILE *>(stream)));
}

int64_t Io::flush() {
    if (!stream)
        return 0;
    if (fn)
        return fn(JPGCODEC_IO_FLUSH, stream, nullptr);
    // fflush gives 0 on success and EOF on failure.
    return std::fflush(static_cast<FILE *>(stream));
}

int64_t Io::seek(int64_t whence, int64_t offset) {
    if (!stream)
        return 0;
    if (fn) {
        JpgCodecIoArg arg{};
        arg.seek.whence = whence;
        arg.seek.offset = offset;
        return fn(JPGCODEC_IO_SEEK, stream, &arg);
    }
    // whence goes to fseek unchanged, so it must carry the values of SEEK_SET, SEEK_CUR and
    // SEEK_END.
    return std::fseek(static_cast<FILE *>(stream), long(offset), int(whence));
}

int64_t Io::tell() {
    if (!stream)
        return 0;
    if (fn)
        return fn(JPGCODEC_IO_TELL, stream, nullptr);
    // Returns ftell's byte position, or -1 on failure.
    return std::ftell(static_cast<FILE *>(stream));
}

// ---- Tables ----

const uint8_t kNaturalToZigzag[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

// Row-major 8x8 table: entry 8 is row 1, column 0.
const uint8_t kStdLumaQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

const uint8_t kStdChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Entry k counts the codes of length k + 1 bits; the counts add up to 12, the length of the
// matching value list.
const uint8_t kStdDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kStdDcLumaVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kStdDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kStdDcChromaVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// The counts add up to 2 + 1 + 3 + 3 + 2 + 4 + 3 + 5 + 5 + 4 + 4 + 1 + 125 = 162, the length of
// kStdAcLumaVals.
const uint8_t kStdAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125};
const uint8_t kStdAcLumaVals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// These counts also add up to 162, the length of kStdAcChromaVals.
const uint8_t kStdAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119};
const uint8_t kStdAcChromaVals[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Entry 9 (row 1, column 1) is round(16384 * 1.38704^2) = 31521, where 1.38704 is the factor of
// index 1.
const uint16_t kAanScale[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  22725, 31521, 29692, 26722, 22725,
    17855, 12299, 6270,  21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  19266, 26722,
    25172, 22654, 19266, 15137, 10426, 5315,  16384, 22725, 21407, 19266, 16384, 12873, 8867,
    4520,  12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,  8867,  12299, 11585, 10426,
    8867,  6967,  4799,  2446,  4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247};

} // namespace pano::jpg
