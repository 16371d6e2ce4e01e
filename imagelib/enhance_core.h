// Internals of the photo enhancer: the core that enhances one planar 4:2:0 picture, its passes
// (luma noise filter, tone mapping, chroma gain), the shared bilinear resize and the size rules.
#pragma once

#include <pano/pano_enhance.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// ---- Size rules ----

/// The working levels of the tone mapping for a (padded, even) picture size.
struct PanoTonePlan {
    int levels = 0;        ///< pyramid levels made (2 to 4)
    int width[4] = {};     ///< level sizes: W/2, W/4, then W/8 and W/16 for large pictures
    int height[4] = {};
    float weights[3] = {}; ///< weights of the coarse level and its two box means
};

/// Fills the tone mapping's plan for a W x H picture.
void pano_enhance_tone_plan(int width, int height, PanoTonePlan *plan);

/// True when a W x H picture can be enhanced: both at least 16, and, at the even size it is
/// worked at, every pyramid level and the noise filter's coarse image at least 2 samples each way.
bool pano_enhance_size_supported(int width, int height);

// ---- Core ----

/// Enhances one planar 4:2:0 picture of a fixed size; odd sizes are worked at the next even
/// size by repeating the last column and row, and cropped back.
struct PanoEnhanceCore {
    int width = 0, height = 0;           ///< the picture's size
    int workWidth = 0, workHeight = 0;   ///< even working size
    std::unique_ptr<uint8_t[]> work;     ///< K: planar copy at the working size
    std::unique_ptr<uint8_t[]> padded;   ///< P at the working size (odd pictures only)
    const int32_t *gain = nullptr;       ///< G[n][o], 256 x 256 (shared by all cores)
    const uint8_t *scale = nullptr;      ///< T[j][c], 768 x 256 (shared by all cores)
};

/// Returns a core with its tables filled, or null when memory runs out or the size is
/// unsupported.
PanoEnhanceCore *pano_enhance_core_create(int width, int height);
/// Enhances `yuv` (pano_yuv420_size(W, H) bytes) in place. Returns 0, or -1 when memory runs out
/// (the picture is then unchanged).
int pano_enhance_core_run(PanoEnhanceCore *core, uint8_t *yuv);
void pano_enhance_core_destroy(PanoEnhanceCore *core);

/// Scales both chroma planes of `newPicture` from those of `oldPicture` by the luma gain
/// (even working size of the core).
void pano_enhance_chroma_gain(const PanoEnhanceCore *core, const uint8_t *oldPicture, uint8_t *newPicture);

// ---- Shared resize ----

/// Bilinear resize of a tightly packed 8-bit plane with 10-bit fractions. Returns -1 when a size
/// is below 1 or an address is null, else 0.
int pano_resize_gray(const uint8_t *src, int srcWidth, int srcHeight, uint8_t *dst, int dstWidth, int dstHeight);

// ---- Luma noise filter ----

/// Range weights R[d] = floor(1024 exp(-0.08 d)).
void pano_denoise_range_weights(int32_t weights[256]);
/// Range mean of value v over the coarse window of the tile (tx, ty).
int pano_denoise_range_mean(const uint8_t *coarse, int coarseWidth, int coarseHeight, int tx, int ty, int v,
                            const int32_t weights[256]);
/// Strongest directional gradient of the 5 x 5 window (cut at the borders) around (y, x).
int pano_denoise_gradient(const uint8_t *luma, int width, int height, int y, int x);
/// Blend of value v with range mean s for gradient g.
int pano_denoise_blend(int v, int s, int g);
/// The pass: `dst` receives the filtered `src`. Returns 0, or -1 when the size is too small for
/// a coarse image of 2 x 2 or memory runs out (dst untouched).
int pano_enhance_denoise(const uint8_t *src, uint8_t *dst, int width, int height);

// ---- Tone mapping ----

struct PanoToneTables {
    float target[256];   ///< X: target log brightness
    float base[256];     ///< b: base curve
    float strength;      ///< S
    int32_t D[256], A[256], B[256], C[256];
    uint8_t E[6050];
};

struct PanoUpscaleTable {
    std::vector<int32_t> colIndex, colFrac, rowIndex, rowFrac;
};

/// Two box means (sizes box1, box2) of a w x h level (w, h >= 2) and its mean brightness.
/// Returns -1 for a level under 2 x 2 or memory running out, else 0.
int pano_enhance_box_means(const uint8_t *level, int w, int h, int box1, int box2, uint8_t *map1, uint8_t *map2,
                           int *mean);
/// Black point (first level whose running count exceeds 0.3 % of the pixels) and white share.
void pano_enhance_histogram(const uint8_t *luma, int width, int height, int *blackPoint, float *whiteShare);
void pano_enhance_tone_tables(int mean, int blackPoint, float whiteShare, float strength, float detailGain,
                              const float weights[3], PanoToneTables *tables);
/// Position tables for enlarging a w x h level to W x H. Returns -1 when memory runs out.
int pano_upscale_table(int w, int h, int width, int height, PanoUpscaleTable *table);
/// The pass: `dst` receives the tone-mapped `src`. Returns 0, or -1 when the size is unsupported
/// or memory runs out (dst untouched).
int pano_enhance_tone_map(const uint8_t *src, uint8_t *dst, int width, int height);

// ---- Allocation ----

namespace pano {

/// Allocates `count` bytes, or null when memory runs out.
std::unique_ptr<uint8_t[]> enhanceAllocBytes(size_t count);
/// True when the next enhancer allocation shall fail (test seam, see enhanceFailAllocation).
bool enhanceAllocationFails();
/// Test seam: the `nth` enhancer allocation from now on this thread fails (0 = the next one);
/// -1 switches failures off.
void enhanceFailAllocation(int nth);

/// Runs `work(first, last)` over row bands [first, last) of `rows` rows, cut at multiples of
/// `align`, on up to 8 threads for large pictures (one band on the caller's thread for small
/// ones). The bands must be independent, so the result is the same however they are cut.
void enhanceRunBands(int rows, int align, size_t pixels, const std::function<void(int, int)> &work);
/// Most threads the passes use (1 to 8; default 8). Process-wide.
void enhanceSetMaxThreads(int threads);
/// Bands the next enhanceRunBands call of this thread will use at most (its callers allocate
/// per-band buffers up front).
int enhanceBandCount(int rows, int align, size_t pixels);

template <typename T>
bool enhanceAllocVector(std::vector<T> &v, size_t count)
{
    if (enhanceAllocationFails())
        return false;
    try {
        v.assign(count, T{});
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::length_error &) {
        return false;
    }
    return true;
}

}  // namespace pano
