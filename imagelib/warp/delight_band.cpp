// The delight band: the procedural pole picture, its unwrapping into a band, and the band's
// placement into remapped frames.
#include <pano/delight_band.h>

#include "warp/delight_band_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kSize = PANO_DELIGHT_PICTURE_SIZE;
constexpr double kTwoPi = 6.2831853071796;

struct Picture {
    std::vector<uint8_t> yuv;
    std::vector<uint8_t> rgba;
};

// Light concentric rings with a slow turn of hue, so the unwrapped band shows where it samples.
const Picture &picture()
{
    // Built on first use; static local initialisation runs once even when first calls race.
    static const Picture p = [] {
        Picture q;
        // Planar 4:2:0 layout: a kSize x kSize luma plane, then U and V quarter planes. Chroma
        // starts at 128; luma and RGBA are overwritten below.
        q.yuv.assign(size_t(kSize * kSize * 3 / 2), 128);
        q.rgba.assign(size_t(kSize * kSize * 4), 255);
        uint8_t *u = q.yuv.data() + kSize * kSize;
        uint8_t *v = u + (kSize / 2) * (kSize / 2);
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                // Distances are measured from pixel (128, 128), and capping r at 126 holds the
                // outer ring constant beyond that radius.
                const double dx = x - 128.0, dy = y - 128.0;
                const double r = std::min(126.0, std::hypot(dx, dy));
                const double a = std::atan2(dy, dx);
                // Luma stays within 161..255: the cosine term lies in 0..1 and the fade (1 - r /
                // 252) in 0.5..1. At r = 0 it is 161 + 94 = 255.
                const int luma = 161 + int(94.0 * (0.5 + 0.5 * std::cos(r * 0.15)) * (1.0 - r / 252.0));
                q.yuv[size_t(y * kSize + x)] = uint8_t(luma);
                uint8_t *px = &q.rgba[size_t(y * kSize + x) * 4];
                // Red and blue move by up to 20 with the angle, capped at 255.
                px[0] = uint8_t(std::min(255, luma + int(20 * std::cos(a))));
                px[1] = uint8_t(luma);
                px[2] = uint8_t(std::min(255, luma + int(20 * std::sin(a))));
                px[3] = 255;
                // Chroma is taken at even pixels, one sample for each 2x2 block.
                if (x % 2 == 0 && y % 2 == 0) {
                    u[(y / 2) * (kSize / 2) + x / 2] = uint8_t(128 + int(12 * std::cos(a)));
                    v[(y / 2) * (kSize / 2) + x / 2] = uint8_t(128 + int(12 * std::sin(a)));
                }
            }
        }
        return q;
    }();
    return p;
}

// Bilinear sample of one byte plane with floating-point weights, rounded and limited to 255.
uint8_t sample(const uint8_t *plane, int stride, int bpp, int byte, double x, double y)
{
    // The clamp keeps ix + 1 and iy + 1 at most 255, so the four taps stay inside the first 256
    // rows and columns.
    x = std::clamp(x, 0.0, 254.0);
    y = std::clamp(y, 0.0, 254.0);
    const int ix = int(x), iy = int(y);
    const double fx = x - ix, fy = y - iy;
    auto at = [&](int xx, int yy) { return double(plane[yy * stride + xx * bpp + byte]); };
    const double v = (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
                     fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
    // The weights sum to 1, so v is never negative; +0.5 rounds it.
    return uint8_t(std::min(255.0, v + 0.5));
}

}  // namespace

const uint8_t *pano_delight_picture_yuv420()
{
    return picture().yuv.data();
}

const uint8_t *pano_delight_picture_rgba()
{
    return picture().rgba.data();
}

void pano_delight_band_build_yuv420(uint8_t *band, int width, int height)
{
    if (!band || width < 2 || height < 2)
        return;
    const uint8_t *py = pano_delight_picture_yuv420();
    const uint8_t *pu = py + kSize * kSize;
    const uint8_t *pv = pu + (kSize / 2) * (kSize / 2);
    const size_t w = size_t(width), h = size_t(height);
    uint8_t *bu = band + w * h;
    uint8_t *bv = bu + (w / 2) * (h / 2);
    // Band row i samples radius 126 - i * 126 / height, running from the outer ring inwards, and
    // column j samples angle j * 2pi / width. For height 63, dr is 2 and rows 0 and 1 read radii
    // 126 and 124.
    const double dr = 126.0 / height;
    const double da = kTwoPi / width;
    // The loops walk 2x2 blocks so that each block's chroma comes from one point; the di and dj
    // bounds handle odd sizes.
    for (size_t i = 0; i < h; i += 2) {
        const double r0 = 126.0 - double(i) * 126.0 / height;
        const double r1 = r0 - dr;
        double a = 0;
        for (size_t j = 0; j < w; j += 2, a += 2 * da) {
            for (size_t di = 0; di < 2 && i + di < h; ++di) {
                for (size_t dj = 0; dj < 2 && j + dj < w; ++dj) {
                    const double r = di ? r1 : r0, an = a + (dj ? da : 0.0);
                    band[(i + di) * w + j + dj] = sample(py, kSize, 1, 0, 128 + r * std::cos(an), 128 + r * std::sin(an));
                }
            }
            // Chroma is the nearest sample at the block's top-left radius and angle; the
            // coordinates are halved into the quarter planes, so x 200.6 and y 100 read index 50 *
            // (kSize / 2) + 100.
            if (i / 2 < h / 2 && j / 2 < w / 2) {
                const double x = std::clamp(128 + r0 * std::cos(a), 0.0, 254.0);
                const double y = std::clamp(128 + r0 * std::sin(a), 0.0, 254.0);
                const size_t c = size_t(int(y / 2)) * (kSize / 2) + size_t(int(x / 2));
                bu[(i / 2) * (w / 2) + j / 2] = pu[c];
                bv[(i / 2) * (w / 2) + j / 2] = pv[c];
            }
        }
    }
}

void pano_delight_band_build_rgba(uint8_t *band, int width, int height)
{
    if (!band || width < 2 || height < 2)
        return;
    const uint8_t *pic = pano_delight_picture_rgba();
    const float da = float(kTwoPi / width);
    for (int i = 0; i < height; ++i) {
        const double r = 126.0 - double(i) * 126.0 / height;
        float a = 0;
        for (int j = 0; j < width; ++j, a += da) {
            uint8_t *px = band + (size_t(i) * size_t(width) + size_t(j)) * 4;
            for (int b = 0; b < 4; ++b)
                px[b] = sample(pic, kSize * 4, 4, b, 128 + r * std::cos(a), 128 + r * std::sin(a));
        }
    }
}

namespace pano {

void delightBandRows(uint8_t *frame, const uint8_t *band, int format, int width, int height,
                     int bandHeight, int rotation, int firstRow, int endRow)
{
    // Only rotations 0 and 180 are placed; other values write nothing.
    if (!frame || !band || width < 2 || bandHeight < 2 || bandHeight > height)
        return;
    if (rotation != 0 && rotation != 180)
        return;
    const size_t w = size_t(width), bh = size_t(bandHeight);
    // Rotation 0 puts the band at the bottom of the frame, and 180 puts it at the top, turned half
    // a circle. For height 100 and band 20, rotation 0 fills frame rows 80..99.
    const size_t top = rotation == 0 ? size_t(height) - bh : 0;  // first frame row of the band
    if (format != 0) {
        for (size_t i = 0; i < bh; ++i) {
            const size_t fr = top + i;
            // Rows outside [firstRow, endRow) belong to another slice of a banded apply.
            if (fr < size_t(firstRow) || fr >= size_t(endRow))
                continue;
            uint8_t *dst = frame + fr * w * 4;
            if (rotation == 0) {
                std::memcpy(dst, band + i * w * 4, w * 4);
            } else {
                // For 180 degrees, band row bh - 1 - i is written with its pixels in reverse
                // order.
                const uint8_t *src = band + (bh - 1 - i) * w * 4;
                for (size_t x = 0; x < w; ++x)
                    std::memcpy(dst + x * 4, src + (w - 1 - x) * 4, 4);
            }
        }
        return;
    }
    // YUV: luma rows, then the band's chroma rows at the bottom (or top) of the chroma planes.
    for (size_t i = 0; i < bh; ++i) {
        const size_t fr = top + i;
        if (fr < size_t(firstRow) || fr >= size_t(endRow))
            continue;
        uint8_t *dst = frame + fr * w;
        if (rotation == 0) {
            std::memcpy(dst, band + i * w, w);
        } else {
            const uint8_t *src = band + (bh - 1 - i) * w;
            for (size_t x = 0; x < w; ++x)
                dst[x] = src[w - 1 - x];
        }
    }
    const size_t cw = w / 2, cbh = bh / 2;
    // Frame chroma rows round up for odd heights, while the band has bh / 2 chroma rows; ctop
    // aligns the band's chroma to the bottom for rotation 0.
    const size_t frameChromaRows = (size_t(height) + 1) / 2;
    uint8_t *fu = frame + w * size_t(height);
    uint8_t *fv = fu + cw * frameChromaRows;
    const uint8_t *bu = band + w * bh;
    const uint8_t *bv = bu + cw * cbh;
    const size_t ctop = rotation == 0 ? frameChromaRows - cbh : 0;
    for (size_t i = 0; i < cbh; ++i) {
        const size_t fr = ctop + i;
        // A chroma row is written by the slice whose range holds its first luma row 2 * fr.
        if (2 * fr < size_t(firstRow) || 2 * fr >= size_t(endRow))
            continue;
        for (auto [fp, bp] : {std::pair<uint8_t *, const uint8_t *>{fu, bu}, {fv, bv}}) {
            uint8_t *dst = fp + fr * cw;
            if (rotation == 0) {
                std::memcpy(dst, bp + i * cw, cw);
            } else {
                const uint8_t *src = bp + (cbh - 1 - i) * cw;
                for (size_t x = 0; x < cw; ++x)
                    dst[x] = src[cw - 1 - x];
            }
        }
    }
}

}  // namespace pano

void pano_delight_band_apply_yuv420(uint8_t *frame, const uint8_t *band, int width, int height,
                                    int band_height, int rotation)
{
    // The whole frame as one range, with 0 selecting YUV 4:2:0.
    pano::delightBandRows(frame, band, 0, width, height, band_height, rotation, 0, height);
}

void pano_delight_band_apply_rgba(uint8_t *frame, const uint8_t *band, int width, int height,
                                  int band_height, int rotation)
{
    // Any non-zero format selects 4-byte pixels.
    pano::delightBandRows(frame, band, 3, width, height, band_height, rotation, 0, height);
}
