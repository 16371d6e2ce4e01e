// The photo enhancer's core: size rules, the chroma gain and scale tables, the core run over one
// planar 4:2:0 picture, the chroma pass, the shared bilinear resize and the colour conversions.
//
// Index
//   - Allocation        the enhancer's allocations and their test seam
//   - Size rules        working levels and the smallest pictures that can be enhanced
//   - Core              tables G and T, create, run (denoise, tone map, chroma gain), destroy
//   - Resize            bilinear with 10-bit fractions, two cached source rows
//   - Colour            RGBA <-> planar 4:2:0, full-range BT.601 in 16-bit fixed point
#include "enhance_core.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

// ---- Allocation ----

namespace pano {
namespace {
// Per thread, so that tests injecting failures do not disturb enhancements on other threads.
thread_local int tFailCountdown = -1;
}  // namespace

// Counts down with each call: a countdown of -1 means failures are off. A countdown of 0 fails
// this call once and then switches failures off. A positive countdown is decremented and lets the
// call succeed. Example: after enhanceFailAllocation(2), the first and second calls succeed and
// the third returns true.
bool enhanceAllocationFails()
{
    if (tFailCountdown < 0)
        return false;
    if (tFailCountdown == 0) {
        tFailCountdown = -1;
        return true;
    }
    --tFailCountdown;
    return false;
}

void enhanceFailAllocation(int nth)
{
    // Any negative argument becomes -1, so every negative value switches failures off.
    tFailCountdown = nth < 0 ? -1 : nth;
}

std::unique_ptr<uint8_t[]> enhanceAllocBytes(size_t count)
{
    // Consults the test seam before touching the heap, so an injected failure looks exactly like
    // running out of memory.
    if (enhanceAllocationFails())
        return nullptr;
    // A count of 0 still allocates one byte, so null always means failure and never an empty
    // request.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[count == 0 ? 1 : count]);
}

namespace {
// Process-wide cap on band threads; atomic because enhanceSetMaxThreads may run while other
// threads cut bands.
std::atomic<int> gMaxThreads{8};
}  // namespace

void enhanceSetMaxThreads(int threads)
{
    gMaxThreads = std::clamp(threads, 1, 8);
}

// The band count is the smallest of the usable cores, the work (one band per 2^18 pixels) and the
// row units. Each of these is at least 1. Example: a 1920 x 1080 luma plane with align 2 on 8
// cores gives min(8, 2073600 / 262144 = 7, 540) = 7 bands.
int enhanceBandCount(int rows, int align, size_t pixels)
{
    constexpr size_t kPixelsPerThread = 1 << 18;
    // hardware_concurrency may report 0, and the outer max keeps at least one core.
    const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), unsigned(gMaxThreads.load())));
    const size_t byWork = std::max<size_t>(1, pixels / kPixelsPerThread);
    const int byRows = std::max(1, rows / std::max(align, 1));
    return int(std::min<size_t>({size_t(std::min(cores, 8u)), byWork, size_t(byRows)}));
}

void enhanceRunBands(int rows, int align, size_t pixels, const std::function<void(int, int)> &work)
{
    const int bands = enhanceBandCount(rows, align, pixels);
    if (bands <= 1) {
        work(0, rows);
        return;
    }
    // Rows are cut in whole units of `align` rows. The last unit may be short, so every bound is
    // clamped to `rows`. Example: 5 rows with align 2 give 3 units, and a bound of 6 becomes 5.
    const int units = (rows + align - 1) / align;
    std::vector<std::jthread> threads;
    threads.reserve(size_t(bands - 1));
    for (int b = 1; b < bands; ++b) {
        // Band b spans units [units*b/bands, units*(b+1)/bands). Consecutive bands share their
        // bound, so the bands cover all rows with no overlap. Example: 540 units in 7 bands start
        // band 1 at row 154.
        const int first = std::min(rows, units * b / bands * align);
        const int last = std::min(rows, units * (b + 1) / bands * align);
        threads.emplace_back([&work, first, last] { work(first, last); });
    }
    // Band 0 runs on the calling thread while the others run on their jthreads, so only bands - 1
    // threads are started.
    work(0, std::min(rows, units / bands * align));
    // The jthreads join here, before the caller's buffers go away.
}

}  // namespace pano

// ---- Size rules ----

void pano_enhance_tone_plan(int width, int height, PanoTonePlan *plan)
{
    *plan = PanoTonePlan{};
    // Widened to 64 bits so that large sizes cannot overflow the product; negative sizes count as
    // 0 pixels.
    const uint64_t pixels = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
    // Up to 600000 pixels gives 2 levels, up to 2999999 gives 3, and beyond that 4. Example: 1000
    // x 700 = 700000 pixels gives 3 levels of 500x350, 250x175 and 125x87, with weights
    // 0.4/0.3/0.3.
    int levels = 2;
    if (pixels > 600000)
        levels = 3;
    if (pixels > 2999999)
        levels = 4;
    plan->levels = levels;
    for (int k = 0; k < levels; ++k) {
        plan->width[k] = width >> (k + 1);
        plan->height[k] = height >> (k + 1);
    }
    if (pixels <= 600000) {
        plan->weights[0] = 0.6f;
        plan->weights[1] = 0.4f;
        plan->weights[2] = 0.0f;
    } else {
        plan->weights[0] = 0.4f;
        plan->weights[1] = 0.3f;
        plan->weights[2] = 0.3f;
    }
}

bool pano_enhance_size_supported(int width, int height)
{
    // The upper bound keeps the rounding up to an even size below from overflowing int.
    if (width < 16 || height < 16 || width > std::numeric_limits<int>::max() - 1 ||
        height > std::numeric_limits<int>::max() - 1)
        return false;
    const int w = width + (width & 1);
    const int h = height + (height & 1);
    if (((w / 4) & ~1) < 2 || ((h / 4) & ~1) < 2)
        return false;
    PanoTonePlan plan;
    pano_enhance_tone_plan(w, h, &plan);
    // Deep pyramids can reject narrow pictures. Example: 16 x 200000 has 3.2 M pixels, so it gets
    // 4 levels, and level 3 is 16 >> 4 = 1 wide, so the size is refused.
    for (int k = 0; k < plan.levels; ++k)
        if (plan.width[k] < 2 || plan.height[k] < 2)
            return false;
    return true;
}

size_t pano_yuv420_size(int width, int height)
{
    if (width < 1 || height < 1)
        return 0;
    const size_t w = size_t(width), h = size_t(height);
    // Luma plus two chroma planes of half size rounded up. Example: 5 x 3 gives 15 + 2 * 3 * 2 =
    // 27 bytes.
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

// ---- Core ----

namespace {

// The upper gain limit (in 1/256): 350 for luma up to 39, then falling by one per level to 301 at
// 89, and 300 from 90 on.
int gainCap(int n)
{
    if (n <= 39)
        return 350;
    if (n <= 89)
        return 390 - n;
    return 300;
}

// The gain and scale tables depend on no picture: they are filled once per process and shared
// by every core, as filling them costs more than enhancing a small picture.
struct ChromaTables {
    int32_t gain[256 * 256];
    uint8_t scale[768 * 256];
};

void fillChromaTables(ChromaTables &t)
{
    for (int n = 0; n < 256; ++n) {
        const int cap = gainCap(n);
        // With an old luma of 0 the division is replaced by the factor 256 * n, that is, o is
        // treated as 1.
        t.gain[n * 256] = std::max(210, std::min(cap, 256 * n));
        for (int o = 1; o < 256; ++o)
            t.gain[n * 256 + o] = std::max(210, std::min(cap, (256 * n) / o));
    }
    for (int j = 0; j < 768; ++j)
        for (int c = 0; c < 256; ++c)
            t.scale[j * 256 + c] = uint8_t(std::clamp(((c - 128) * j + 32896) >> 8, 0, 255));
}

const ChromaTables &chromaTables()
{
    static ChromaTables tables;  // static storage: nothing to allocate, nothing that can fail
    // A function-local static is initialised exactly once, and concurrent first callers wait for
    // the fill to finish.
    static const bool filled = (fillChromaTables(tables), true);
    (void)filled;
    return tables;
}

}  // namespace

PanoEnhanceCore *pano_enhance_core_create(int width, int height)
{
    if (!pano_enhance_size_supported(width, height))
        return nullptr;
    if (pano::enhanceAllocationFails())
        return nullptr;
    // Held in a unique_ptr, so each null return below frees the core and any buffer already
    // allocated.
    std::unique_ptr<PanoEnhanceCore> core(new (std::nothrow) PanoEnhanceCore);
    if (!core)
        return nullptr;
    core->width = width;
    core->height = height;
    core->workWidth = width + (width & 1);
    core->workHeight = height + (height & 1);
    const size_t bytes = pano_yuv420_size(core->workWidth, core->workHeight);
    core->work = pano::enhanceAllocBytes(bytes);
    if (!core->work)
        return nullptr;
    // The padded buffer exists only for an odd width or height; pano_enhance_core_run uses its
    // presence to decide whether to pad and crop.
    if ((width & 1) || (height & 1)) {
        core->padded = pano::enhanceAllocBytes(bytes);
        if (!core->padded)
            return nullptr;
    }
    const ChromaTables &tables = chromaTables();
    core->gain = tables.gain;
    core->scale = tables.scale;
    return core.release();
}

void pano_enhance_core_destroy(PanoEnhanceCore *core)
{
    delete core;
}

void pano_enhance_chroma_gain(const PanoEnhanceCore *core, const uint8_t *oldPicture, uint8_t *newPicture)
{
    const size_t w = size_t(core->workWidth), h = size_t(core->workHeight);
    const size_t cw = w / 2, ch = h / 2;
    const uint8_t *oldY = oldPicture;
    const uint8_t *newY = newPicture;
    const uint8_t *oldCr = oldPicture + w * h;
    const uint8_t *oldCb = oldCr + cw * ch;
    uint8_t *newCr = newPicture + w * h;
    uint8_t *newCb = newCr + cw * ch;
    const int32_t *gain = core->gain;
    const uint8_t *scale = core->scale;
    for (size_t i = 0; i < ch; ++i) {
        const uint8_t *o0 = oldY + 2 * i * w, *o1 = o0 + w;
        const uint8_t *n0 = newY + 2 * i * w, *n1 = n0 + w;
        for (size_t j = 0; j < cw; ++j) {
            const size_t x = 2 * j;
            // Compares the rounded mean of each 2 x 2 luma block before and after. Example: old
            // 100, 101, 102, 103 gives (406 + 2) >> 2 = 102.
            const int lo = (o0[x] + o0[x + 1] + o1[x] + o1[x + 1] + 2) >> 2;
            const int ln = (n0[x] + n0[x + 1] + n1[x] + n1[x + 1] + 2) >> 2;
            const int g = gain[ln * 256 + lo];
            const size_t at = i * cw + j;
            newCr[at] = scale[g * 256 + oldCr[at]];
            // Cb is scaled by a gain 10 smaller than Cr. Since g stays in 210..350, the rows g and
            // g - 10 always lie inside the 768 rows of the scale table.
            newCb[at] = scale[(g - 10) * 256 + oldCb[at]];
        }
    }
}

namespace {

// Copies an odd-sized planar picture into the even working size, repeating its last column
// and row; the chroma planes already have the working size's dimensions.
void padPicture(const uint8_t *src, int width, int height, uint8_t *dst, int workWidth, int workHeight)
{
    const size_t w = size_t(width), h = size_t(height), ww = size_t(workWidth), wh = size_t(workHeight);
    // Example: a 5 x 3 picture worked at 6 x 4 gets column 5 copied from column 4 and row 3 from
    // row 2.
    for (size_t y = 0; y < wh; ++y) {
        const uint8_t *from = src + std::min(y, h - 1) * w;
        uint8_t *to = dst + y * ww;
        std::memcpy(to, from, w);
        if (ww > w)
            to[w] = from[w - 1];
    }
    // For odd sizes, (w + 1) / 2 equals ww / 2, so the source's chroma planes already have the
    // working size and are copied whole.
    const size_t chroma = 2 * (ww / 2) * (wh / 2);
    std::memcpy(dst + ww * wh, src + w * h, chroma);
}

void cropPicture(const uint8_t *src, int workWidth, int workHeight, uint8_t *dst, int width, int height)
{
    const size_t w = size_t(width), h = size_t(height), ww = size_t(workWidth), wh = size_t(workHeight);
    for (size_t y = 0; y < h; ++y)
        std::memcpy(dst + y * w, src + y * ww, w);
    const size_t chroma = 2 * (ww / 2) * (wh / 2);
    std::memcpy(dst + w * h, src + ww * wh, chroma);
}

}  // namespace

int pano_enhance_core_run(PanoEnhanceCore *core, uint8_t *yuv)
{
    if (!core || !yuv)
        return -1;
    const int w = core->workWidth, h = core->workHeight;
    const size_t bytes = pano_yuv420_size(w, h);
    uint8_t *picture = yuv;
    if (core->padded) {
        padPicture(yuv, core->width, core->height, core->padded.get(), w, h);
        picture = core->padded.get();
    }
    uint8_t *work = core->work.get();
    // The copy fills the working buffer completely, chroma planes included, before the passes
    // write into it; the chroma gain later reads its old chroma from there.
    std::memcpy(work, picture, bytes);
    // Denoise into the working copy, tone map back into the picture: neither writes its
    // destination before its own allocations succeeded, so a failure leaves the picture as it was.
    if (pano_enhance_denoise(picture, work, w, h) != 0)
        return -1;
    if (pano_enhance_tone_map(work, picture, w, h) != 0)
        return -1;
    pano_enhance_chroma_gain(core, work, picture);
    // The crop runs only after every pass succeeded, so the caller's buffer is touched only on
    // success.
    if (core->padded)
        cropPicture(picture, w, h, yuv, core->width, core->height);
    return 0;
}

// ---- Resize ----

namespace {

// Index, next index and 10-bit fraction of each target position.
void resizeTable(int src, int dst, int32_t *index, int32_t *next, int32_t *frac)
{
    const float ratio = float(src) / float(dst);
    for (int x = 0; x < dst; ++x) {
        // Maps pixel centres to pixel centres. Example: 4 to 2 gives p = 0.5 and 2.5, so pairs
        // (0,1) and (2,3), each with fraction 512.
        const float p = float((x + 0.5) * double(ratio) - 0.5);
        const int i = std::max(int(p), 0);
        if (src == 1) {
            index[x] = 0;
            next[x] = 0;
            frac[x] = 0;
        } else if (i < src - 1) {
            index[x] = i;
            next[x] = i + 1;
            frac[x] = int32_t(std::floor(std::min(std::max(p - float(i), 0.0f), 1.0f) * 1024.0f));
        } else {
            // Positions at or past the last source sample blend the final pair with fraction 1024,
            // which yields the last sample exactly. Example: 2 to 4 at x = 3 gives p = 1.25, so
            // index 0, next 1, fraction 1024.
            index[x] = src - 2;
            next[x] = src - 1;
            frac[x] = 1024;
        }
    }
}

inline int lerp10(int a, int b, int f)
{
    // Rounded blend in 1/1024: f = 0 gives a, and f = 1024 gives b exactly.
    return a + ((f * (b - a) + 512) >> 10);
}

}  // namespace

int pano_resize_gray(const uint8_t *src, int srcWidth, int srcHeight, uint8_t *dst, int dstWidth, int dstHeight)
{
    if (!src || !dst || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1)
        return -1;
    std::vector<int32_t> table;
    std::vector<int32_t> rows;
    const size_t dw = size_t(dstWidth), dh = size_t(dstHeight);
    if (!pano::enhanceAllocVector(table, 3 * dw + 3 * dh) || !pano::enhanceAllocVector(rows, 2 * dw))
        return -1;
    int32_t *xi = table.data(), *xn = xi + dw, *xf = xn + dw;
    int32_t *yi = xf + dw, *yn = yi + dh, *yf = yn + dh;
    resizeTable(srcWidth, dstWidth, xi, xn, xf);
    resizeTable(srcHeight, dstHeight, yi, yn, yf);

    // The horizontal pass keeps values in 0..255 without extra fraction bits, so the vertical
    // blend reuses lerp10 and the result fits a byte.
    int32_t *first = rows.data(), *second = first + dw;
    long firstRow = -1, secondRow = -1;
    auto across = [&](long row, int32_t *out) {
        const uint8_t *s = src + size_t(row) * size_t(srcWidth);
        for (size_t x = 0; x < dw; ++x)
            out[x] = lerp10(s[xi[x]], s[xn[x]], xf[x]);
    };
    for (size_t y = 0; y < dh; ++y) {
        const long top = yi[y], bottom = yn[y];
        if (firstRow != top) {
            // Since next is always index + 1 for sources wider than one row, stepping down one
            // source row reuses the old bottom row as the new top row and computes only one new
            // row.
            if (secondRow == top) {  // moving down one source row: keep the computed row
                std::swap(first, second);
                firstRow = top;
                secondRow = -1;
            } else {
                across(top, first);
                firstRow = top;
            }
        }
        if (secondRow != bottom) {
            across(bottom, second);
            secondRow = bottom;
        }
        uint8_t *out = dst + y * dw;
        const int f = yf[y];
        for (size_t x = 0; x < dw; ++x)
            out[x] = uint8_t(lerp10(first[x], second[x], f));
    }
    return 0;
}

// ---- Colour ----

namespace {
inline uint8_t clampByte(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}
inline int lumaOf(const uint8_t *px)
{
    // Reads bytes 1 to 3 as R, G and B, with byte 0 as alpha. The weights 0.299, 0.587 and 0.114
    // in 1/65536 add up to exactly 65536, so white stays 255.
    return (19595 * px[1] + 38470 * px[2] + 7471 * px[3]) >> 16;
}
}  // namespace

int pano_rgba_to_yuv420(const uint8_t *rgba, uint8_t *yuv, int width, int height)
{
    if (!rgba || !yuv || width < 1 || height < 1)
        return -1;
    const size_t w = size_t(width), h = size_t(height);
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t *luma = yuv;
    uint8_t *cr = yuv + w * h;
    uint8_t *cb = cr + cw * ch;
    for (size_t y = 0; y < h; ++y) {
        const uint8_t *row = rgba + y * w * 4;
        for (size_t x = 0; x < w; ++x)
            luma[y * w + x] = uint8_t(lumaOf(row + 4 * x));
    }
    for (size_t i = 0; i < ch; ++i) {
        // Each chroma sample is one pixel's: Cr from the odd row, Cb from the even row.
        const uint8_t *odd = rgba + std::min(2 * i + 1, h - 1) * w * 4;
        const uint8_t *even = rgba + 2 * i * w * 4;
        for (size_t j = 0; j < cw; ++j) {
            const uint8_t *pr = odd + 8 * j;
            const uint8_t *pb = even + 8 * j;
            // Cr = 0.713 (R - Y) and Cb = 0.564 (B - Y), both in 1/65536 and centred on 128.
            // Example: for a 4 x 4 picture, chroma sample (1, 1) takes Cr from pixel (3, 2) and Cb
            // from pixel (2, 2).
            cr[i * cw + j] = clampByte((((pr[1] - lumaOf(pr)) * 46727) >> 16) + 128);
            cb[i * cw + j] = clampByte((((pb[3] - lumaOf(pb)) * 36962) >> 16) + 128);
        }
    }
    return 0;
}

int pano_yuv420_to_rgba(const uint8_t *yuv, uint8_t *rgba, int width, int height)
{
    if (!rgba || !yuv || width < 1 || height < 1)
        return -1;
    const size_t w = size_t(width), h = size_t(height);
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint8_t *luma = yuv;
    const uint8_t *crPlane = yuv + w * h;
    const uint8_t *cbPlane = crPlane + cw * ch;
    // Each chroma sample is repeated over its 2 x 2 block. The constants 179, 135 and 226 remove
    // 128 times each factor, so Cr = Cb = 128 gives R = G = B = Y.
    for (size_t i = 0; i < h; ++i) {
        uint8_t *out = rgba + i * w * 4;
        const uint8_t *crRow = crPlane + (i / 2) * cw;
        const uint8_t *cbRow = cbPlane + (i / 2) * cw;
        for (size_t j = 0; j < w; ++j) {
            const int y = luma[i * w + j];
            const int cr = crRow[j / 2];
            const int cb = cbRow[j / 2];
            // Alpha is written fully opaque; the input's alpha is not kept by the conversion to
            // 4:2:0.
            out[4 * j] = 255;
            out[4 * j + 1] = clampByte(y + ((cr * 91881) >> 16) - 179);
            out[4 * j + 2] = clampByte(y - ((cb * 22544 + cr * 46793) >> 16) + 135);
            out[4 * j + 3] = clampByte(y + ((cb * 116129) >> 16) - 226);
        }
    }
    return 0;
}
