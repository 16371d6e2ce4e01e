// The warp's innermost loop: bilinear luma samples of consecutive table entries, in a portable
// form and an AVX2 form with identical output, and the tables in the layout the kernels read
// (internal).
#pragma once

#include <pano/warp_map.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace pano {

/// `bytes` of uninitialised memory for a large table, freed with std::free; null when memory runs
/// out. Tables of several megabytes are placed on huge-page boundaries and offered huge pages, so
/// that filling them costs a few hundred page faults instead of tens of thousands.
void *allocateTable(size_t bytes);

/// A fixed-size array left uninitialised at allocation, so that the threads that fill it are the
/// first to touch its pages (a zero fill on one thread would fault them all in on that thread).
template <class T>
class RawArray {
public:
    /// Throws std::bad_alloc.
    void allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        data_.reset(static_cast<T *>(allocateTable(n * sizeof(T))));
        if (!data_)
            throw std::bad_alloc();
        size_ = n;
    }
    T *data() { return data_.get(); }
    const T *data() const { return data_.get(); }
    size_t size() const { return size_; }
    T &operator[](size_t k) { return data_.get()[k]; }
    const T &operator[](size_t k) const { return data_.get()[k]; }

private:
    struct Free {
        void operator()(T *p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> data_;
    size_t size_ = 0;
};

/// A YUV map's table as the AVX2 luma kernel reads it, entry for entry: one dword holding the
/// offset y·stride + x of the top-left sample in its low 24 bits and the fraction wx1 in its top
/// byte, and the fraction wy1 in a byte array of its own (the other two weights are 255 minus
/// these, as in every entry the builders make). The kernel waits on memory, not on arithmetic: 5
/// bytes per entry stream faster than 6 or 8, and a ready offset spares unpacking each entry.
/// `entries` is the map's own table, which the portable kernel reads: comparing the two forms also
/// checks this copy.
struct LumaTable {
    const PanoWarpEntry *entries = nullptr;
    RawArray<uint32_t> offsetX;  ///< offset | wx1 << 24
    RawArray<uint8_t> fractionY;
};

/// The largest plane (stride · rows) whose offsets a LumaTable holds.
constexpr size_t kLumaTableMaxPlane = size_t(1) << 24;

/// The copy of the n entries of `e` for a plane of `stride` bytes per row, of at most
/// kLumaTableMaxPlane bytes. Throws std::bad_alloc.
LumaTable makeLumaTable(const PanoWarpEntry *e, size_t n, size_t stride);

/// The same in two steps, for builders that fill a table band by band from several threads:
/// allocate room for n entries of `e` (throws std::bad_alloc), then copy entries [from, to).
void allocateLumaTable(LumaTable &t, const PanoWarpEntry *e, size_t n);
void fillLumaTable(LumaTable &t, size_t from, size_t to, size_t stride);

/// Writes out[k] = ((r0[x]·wx0 + r0[x+1]·wx1)·wy0 + (r1[x]·wx0 + r1[x+1]·wx1)·wy1 + 0x8000) >> 16
/// for the entries at..at+n-1 of `t` (r0 = row y, r1 = row y + 1 of the plane). The AVX2 form
/// reads four bytes at each sample position, so up to 2 bytes after the last pixel of the plane
/// must be readable (a YUV frame's chroma planes follow its luma plane). `stride` is the one the
/// table was made for.
using LumaRunFn = void (*)(const uint8_t *plane, size_t stride, const LumaTable &t, size_t at, uint8_t *out,
                           int n);

void warpLumaRunPortable(const uint8_t *plane, size_t stride, const LumaTable &t, size_t at, uint8_t *out, int n);
void warpLumaRunAvx2(const uint8_t *plane, size_t stride, const LumaTable &t, size_t at, uint8_t *out, int n);

/// The kernel in use: AVX2 where the processor has it, unless switched off.
LumaRunFn warpLumaRun();

/// Writes out[i] = (y / 2)·(stride / 2) + x / 2, the offset of the chroma sample under the luma
/// sample y·stride + x held in the low 24 bits of packed[2·i], for i below n: a 2 x 2 output
/// block's nearest chroma sample is the one under its top-left entry. `stride` is below 32768.
using ChromaOffsetsFn = void (*)(const uint32_t *packed, size_t stride, uint32_t *out, int n);

void chromaOffsetsPortable(const uint32_t *packed, size_t stride, uint32_t *out, int n);
void chromaOffsetsAvx2(const uint32_t *packed, size_t stride, uint32_t *out, int n);

/// The form in use, chosen as warpLumaRun's.
ChromaOffsetsFn chromaOffsets();

/// The samples at those offsets: outU[i] = u[c_i], outV[i] = v[c_i] for i below n. The v plane
/// must follow the u plane directly, both of at least 3 bytes: the AVX2 form reads the 4 bytes
/// from u + c_i and the 4 bytes ending at v + c_i.
using ChromaSamplesFn = void (*)(const uint32_t *packed, size_t stride, const uint8_t *u, const uint8_t *v,
                                 uint8_t *outU, uint8_t *outV, int n);

void chromaSamplesPortable(const uint32_t *packed, size_t stride, const uint8_t *u, const uint8_t *v,
                           uint8_t *outU, uint8_t *outV, int n);
void chromaSamplesAvx2(const uint32_t *packed, size_t stride, const uint8_t *u, const uint8_t *v, uint8_t *outU,
                       uint8_t *outV, int n);

/// The form in use, chosen as warpLumaRun's.
ChromaSamplesFn chromaSamples();

/// The same samples from chroma planes that lie apart (each in a buffer of its own): the AVX2
/// form reads the 4 bytes from u + c_i and from v + c_i, so 3 bytes after the last sample of each
/// plane must be readable.
void chromaSamplesApartAvx2(const uint32_t *packed, size_t stride, const uint8_t *u, const uint8_t *v,
                            uint8_t *outU, uint8_t *outV, int n);

/// The form in use for planes apart, chosen as warpLumaRun's (the portable form reads only the
/// samples themselves).
ChromaSamplesFn chromaSamplesApart();

/// The same samples read straight from the map's entries e[0] .. e[n - 1], for maps made without
/// the kernel's copy (a map applied once costs less without it than the copy saves). The AVX2 form
/// unpacks the entries itself; it needs `stride` below 32768 and, as above, 2 readable bytes after
/// the last pixel.
using LumaEntriesFn = void (*)(const uint8_t *plane, size_t stride, const PanoWarpEntry *e, uint8_t *out, int n);

void warpLumaEntriesPortable(const uint8_t *plane, size_t stride, const PanoWarpEntry *e, uint8_t *out, int n);
void warpLumaEntriesAvx2(const uint8_t *plane, size_t stride, const PanoWarpEntry *e, uint8_t *out, int n);

/// The entry kernel in use, chosen as warpLumaRun's.
LumaEntriesFn warpLumaEntries();

/// Writes out[i] = (a[i]·(255 - w[i]) + b[i]·w[i] + 128) >> 8 for i below n: the samples of the
/// leaving and the entering lens blended across a seam ramp. `out` may be `a`.
using RampBlendFn = void (*)(const uint8_t *a, const uint8_t *b, const uint8_t *w, uint8_t *out, int n);

void rampBlendPortable(const uint8_t *a, const uint8_t *b, const uint8_t *w, uint8_t *out, int n);
void rampBlendAvx2(const uint8_t *a, const uint8_t *b, const uint8_t *w, uint8_t *out, int n);

/// The form in use, chosen as warpLumaRun's.
RampBlendFn rampBlend();

/// Whether the processor runs the AVX2 form.
bool warpSimdAvailable();

/// Switches the SIMD form off (false) or back on; for tests that compare the two forms.
void warpSetSimdEnabled(bool enabled);

/// A stretch of output columns of a horizontal map whose entries are consecutive in their tables:
/// from table `a` at `ia` on, blended towards table `b` at `ib` on when `ramp` (weights per column
/// from the plan).
struct ColumnRun {
    int x0, n;
    int a, b;
    int32_t ia, ib;
    bool ramp;
};

/// A horizontal map's column plan cut into runs (the same for every row). Throws std::bad_alloc.
std::vector<ColumnRun> columnRuns(const PanoWarpMap *m);

}  // namespace pano

/// A YUV map's tables in the kernels' own layout: the luma copies of its first and second table.
/// A 2 x 2 output block's nearest chroma sample is the one under the luma sample of its top-left
/// entry, so the chroma offsets come from the luma offsets of the row just read, not from a table
/// of their own.
struct PanoWarpYuvTables {
    pano::LumaTable first;
    pano::LumaTable second;
    std::vector<pano::ColumnRun> columns;  ///< horizontal maps: the column runs, cut once
};
