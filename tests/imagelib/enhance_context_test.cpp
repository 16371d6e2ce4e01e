// The enhancer context and the enhancement entry: layouts, write-back, sizes, and failures that
// must leave the caller's picture untouched.
#include "enhance_core.h"

#include <pano/pano_enhance.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A picture with edges, gradients and flat areas, so that every pass changes something.
std::vector<uint8_t> testRgba(int w, int h, uint8_t alpha = 0)
{
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *px = &p[(size_t(y) * size_t(w) + size_t(x)) * 4];
            const bool block = ((x / 8) + (y / 8)) % 2 == 0;
            px[0] = alpha;
            px[1] = uint8_t(block ? 40 + (x * 3) % 50 : 180 + (y % 7));
            px[2] = uint8_t((x * 255) / std::max(w - 1, 1));
            px[3] = uint8_t(block ? 30 : (x * y) % 256);
        }
    return p;
}

PanoImageDesc rgbaDesc(std::vector<uint8_t> &p, int w, int h)
{
    PanoImageDesc d{};
    d.format = PANO_IMAGE_RGBA;
    d.width = w;
    d.height = h;
    d.planes[0] = p.data();
    d.strides[0] = w;
    return d;
}

int runContext(const PanoImageDesc &in, const PanoImageDesc &out, unsigned iso, int enable = 1)
{
    const PanoEnhanceSetup setup{enable, 4, 0, 0, 1};
    PanoEnhancer *e = pano_enhancer_create(&setup, &in);
    if (!e)
        return -100;
    int r = pano_enhancer_set_input(e, &in);
    if (r == 0)
        r = pano_enhancer_run(e, &out, iso);
    pano_enhancer_destroy(e);
    return r;
}

// Copies a w x h RGBA picture into its even size by repeating the last column and row.
std::vector<uint8_t> padEven(const std::vector<uint8_t> &p, int w, int h)
{
    const int pw = w + (w & 1), ph = h + (h & 1);
    std::vector<uint8_t> out(size_t(pw) * size_t(ph) * 4);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
            std::memcpy(&out[(size_t(y) * size_t(pw) + size_t(x)) * 4],
                        &p[(size_t(std::min(y, h - 1)) * size_t(w) + size_t(std::min(x, w - 1))) * 4], 4);
    return out;
}

std::vector<uint8_t> crop(const std::vector<uint8_t> &p, int pw, int w, int h)
{
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(&out[size_t(y) * size_t(w) * 4], &p[size_t(y) * size_t(pw) * 4], size_t(w) * 4);
    return out;
}

// Catches chroma taken as 2 x 2 averages or from the wrong rows, and alpha kept or misplaced.
TEST(EnhanceColour, ChromaFromSinglePixelsAndAlphaFirst)
{
    // Even rows pure red, odd rows pure blue.
    std::vector<uint8_t> rgba(4 * 2 * 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t *px = &rgba[size_t(y * 4 + x) * 4];
            px[0] = 9;
            px[1] = y == 0 ? 255 : 0;
            px[3] = y == 0 ? 0 : 255;
        }
    std::vector<uint8_t> yuv(pano_yuv420_size(4, 2));
    ASSERT_EQ(pano_rgba_to_yuv420(rgba.data(), yuv.data(), 4, 2), 0);
    EXPECT_EQ(yuv[0], (19595 * 255) >> 16);
    EXPECT_EQ(yuv[4], (7471 * 255) >> 16);
    const int blueY = (7471 * 255) >> 16, redY = (19595 * 255) >> 16;
    // Cr from the odd (blue) row, Cb from the even (red) row.
    EXPECT_EQ(yuv[8], std::clamp((((0 - blueY) * 46727) >> 16) + 128, 0, 255));
    EXPECT_EQ(yuv[10], std::clamp((((0 - redY) * 36962) >> 16) + 128, 0, 255));

    std::vector<uint8_t> back(rgba.size(), 0);
    ASSERT_EQ(pano_yuv420_to_rgba(yuv.data(), back.data(), 4, 2), 0);
    for (size_t i = 0; i < back.size(); i += 4)
        EXPECT_EQ(back[i], 255);
    EXPECT_EQ(pano_rgba_to_yuv420(nullptr, yuv.data(), 4, 2), -1);
    EXPECT_EQ(pano_yuv420_to_rgba(yuv.data(), nullptr, 4, 2), -1);
}

// Catches a run that leaves alpha, depends on the ISO value, or enhances something other than
// the one input it was given.
TEST(EnhanceContext, OneInputRunMatchesTheCore)
{
    const int w = 64, h = 48;
    std::vector<uint8_t> a = testRgba(w, h, 17), b = a;
    PanoImageDesc da = rgbaDesc(a, w, h), db = rgbaDesc(b, w, h);
    ASSERT_EQ(runContext(da, da, 100), 0);
    ASSERT_EQ(runContext(db, db, 3200), 0);
    EXPECT_EQ(a, b);
    for (size_t i = 0; i < a.size(); i += 4)
        ASSERT_EQ(a[i], 255);

    // The same picture through the conversions and the core by hand.
    std::vector<uint8_t> src = testRgba(w, h, 17), yuv(pano_yuv420_size(w, h)), expect(src.size());
    pano_rgba_to_yuv420(src.data(), yuv.data(), w, h);
    PanoEnhanceCore *core = pano_enhance_core_create(w, h);
    ASSERT_NE(core, nullptr);
    ASSERT_EQ(pano_enhance_core_run(core, yuv.data()), 0);
    pano_enhance_core_destroy(core);
    pano_yuv420_to_rgba(yuv.data(), expect.data(), w, h);
    EXPECT_EQ(a, expect);
    EXPECT_NE(a, src);

    // Written into the output descriptor, not into the input.
    std::vector<uint8_t> in = testRgba(w, h), out(in.size(), 0), before = in;
    ASSERT_EQ(runContext(rgbaDesc(in, w, h), rgbaDesc(out, w, h), 0), 0);
    EXPECT_EQ(in, before);
    EXPECT_EQ(out, expect);
}

// Catches layout faults: semi-planar, planar and packed inputs of one picture must give one result.
TEST(EnhanceContext, LayoutsAgree)
{
    const int w = 32, h = 32;
    std::vector<uint8_t> rgba = testRgba(w, h);
    std::vector<uint8_t> planar(pano_yuv420_size(w, h));
    pano_rgba_to_yuv420(rgba.data(), planar.data(), w, h);
    const size_t ysize = size_t(w * h), csize = size_t(w / 2 * h / 2);

    std::vector<uint8_t> semi(ysize + 2 * csize);
    std::memcpy(semi.data(), planar.data(), ysize);
    for (size_t k = 0; k < csize; ++k) {
        semi[ysize + 2 * k] = planar[ysize + k];
        semi[ysize + 2 * k + 1] = planar[ysize + csize + k];
    }
    std::vector<uint8_t> packed(size_t(w) * size_t(h) * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &packed[size_t(y) * size_t(w) * 2 + size_t(x) * 2];
            p[0] = planar[size_t(y * w + x)];
            const size_t c = size_t((y / 2) * (w / 2) + x / 2);
            p[1] = (x % 2 == 0) ? planar[ysize + c] : planar[ysize + csize + c];
        }

    PanoImageDesc dp{PANO_IMAGE_YUV420P, w, h, {planar.data()}, {w, w / 2, w / 2}};
    PanoImageDesc ds{PANO_IMAGE_YUV420SP, w, h, {semi.data(), semi.data() + ysize, semi.data() + ysize + 1}, {w, w}};
    PanoImageDesc dk{PANO_IMAGE_YUV422_PACKED, w, h, {packed.data(), packed.data() + 1, packed.data() + 3}, {2 * w}};
    ASSERT_EQ(runContext(dp, dp, 0), 0);
    ASSERT_EQ(runContext(ds, ds, 0), 0);
    ASSERT_EQ(runContext(dk, dk, 0), 0);
    for (size_t i = 0; i < ysize; ++i) {
        ASSERT_EQ(semi[i], planar[i]) << i;
        ASSERT_EQ(packed[2 * i], planar[i]) << i;
    }
    for (size_t k = 0; k < csize; ++k) {
        ASSERT_EQ(semi[ysize + 2 * k], planar[ysize + k]);
        ASSERT_EQ(semi[ysize + 2 * k + 1], planar[ysize + csize + k]);
    }
    // Packed write-back: each 4:2:0 sample in both rows of its pair.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            const size_t c = size_t((y / 2) * (w / 2) + x / 2);
            const uint8_t *p = &packed[size_t(y) * size_t(w) * 2 + size_t(x) * 2];
            ASSERT_EQ(p[1], planar[ysize + c]);
            ASSERT_EQ(p[3], planar[ysize + csize + c]);
        }
}

// Catches a run with the enable word 0 that still writes, and runs without an input.
TEST(EnhanceContext, DisabledOrIncompleteRunsWriteNothing)
{
    const int w = 32, h = 32;
    std::vector<uint8_t> p = testRgba(w, h), before = p;
    PanoImageDesc d = rgbaDesc(p, w, h);
    EXPECT_EQ(runContext(d, d, 0, /*enable=*/0), 0);
    EXPECT_EQ(p, before);

    const PanoEnhanceSetup setup{1, 4, 0, 0, 1};
    PanoEnhancer *e = pano_enhancer_create(&setup, &d);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(pano_enhancer_run(e, &d, 0), 0);  // no input set
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(pano_enhancer_set_input(e, &d), 0);
    EXPECT_NE(pano_enhancer_set_input(e, &d), 0);  // a seventh has no slot
    std::vector<uint8_t> other = testRgba(48, 32);
    PanoImageDesc wrongSize = rgbaDesc(other, 48, 32);
    EXPECT_NE(pano_enhancer_run(e, &wrongSize, 0), 0);
    pano_enhancer_destroy(e);
    EXPECT_EQ(p, before);

    const PanoEnhanceSetup seven{1, 4, 0, 0, 7};
    EXPECT_EQ(pano_enhancer_create(&seven, &d), nullptr);
    EXPECT_EQ(pano_enhancer_destroy(nullptr), 0);
}

// Catches odd sizes read or written past their planes (ASan), and a result that differs from
// enhancing the edge-padded even picture.
TEST(EnhanceSizes, OddSizesEqualThePaddedPictureCropped)
{
    for (auto [w, h] : {std::pair{33, 17}, std::pair{1001, 601}, std::pair{16, 31}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::vector<uint8_t> odd = testRgba(w, h);
        std::vector<uint8_t> even = padEven(odd, w, h);
        ASSERT_EQ(pano_enhance_image(nullptr, odd.data(), w, h), 0);
        ASSERT_EQ(pano_enhance_image(nullptr, even.data(), w + (w & 1), h + (h & 1)), 0);
        EXPECT_EQ(odd, crop(even, w + (w & 1), w, h));
    }
}

// Catches row bands that change the result: one thread and eight must give the same bytes.
TEST(EnhanceSizes, BandsOnThreadsGiveTheSameBytes)
{
    const int w = 1200, h = 901;
    std::vector<uint8_t> one = testRgba(w, h), many = one;
    pano::enhanceSetMaxThreads(1);
    ASSERT_EQ(pano_enhance_image(nullptr, one.data(), w, h), 0);
    pano::enhanceSetMaxThreads(8);
    ASSERT_EQ(pano_enhance_image(nullptr, many.data(), w, h), 0);
    EXPECT_EQ(one, many);
}

// Catches pictures too small or too elongated being worked on (empty coarse image, 1-wide
// levels) instead of being refused with the picture untouched.
TEST(EnhanceSizes, RefusedSizesLeaveThePicture)
{
    for (auto [w, h] : {std::pair{15, 40}, std::pair{40, 15}, std::pair{100000, 6}, std::pair{16, 200000},
                        std::pair{0, 20}, std::pair{-4, 20}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::vector<uint8_t> p = w > 0 ? std::vector<uint8_t>(size_t(w) * size_t(h) * 4, 3) : std::vector<uint8_t>(16, 3);
        const std::vector<uint8_t> before = p;
        EXPECT_EQ(pano_enhance_image(nullptr, p.data(), w, h), PANO_ERR_NO_MEMORY);
        EXPECT_EQ(p, before);
    }
    EXPECT_EQ(pano_enhance_image(nullptr, nullptr, 64, 64), PANO_ERR_NO_MEMORY);
}

// Catches allocation failures after create reported as success or leaving a half-written
// picture: every allocation in turn is made to fail.
TEST(EnhanceSizes, AllocationFailuresLeaveThePicture)
{
    const int w = 40, h = 34;
    std::vector<uint8_t> good = testRgba(w, h);
    ASSERT_EQ(pano_enhance_image(nullptr, good.data(), w, h), 0);
    int failures = 0;
    for (int nth = 0; nth < 200; ++nth) {
        std::vector<uint8_t> p = testRgba(w, h);
        const std::vector<uint8_t> before = p;
        pano::enhanceFailAllocation(nth);
        const int r = pano_enhance_image(nullptr, p.data(), w, h);
        pano::enhanceFailAllocation(-1);
        if (r == 0) {
            EXPECT_EQ(p, good);
            break;
        }
        ++failures;
        ASSERT_EQ(r, PANO_ERR_NO_MEMORY) << nth;
        ASSERT_EQ(p, before) << nth;
    }
    EXPECT_GT(failures, 5);  // the create, set-input, run, core and pass allocations
    EXPECT_LT(failures, 200);
}

// Catches the entry refusing a photo without Exif data instead of enhancing it with ISO 0.
TEST(EnhanceImage, NotAJpegIsStillEnhanced)
{
    const std::string path = testing::TempDir() + "enhance_not_jpeg.png";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("\x89PNG not a jpeg", f);
    std::fclose(f);
    unsigned iso = 5;
    EXPECT_EQ(pano_exif_read_iso(path.c_str(), &iso), -1);
    std::vector<uint8_t> p = testRgba(32, 32), q = p;
    EXPECT_EQ(pano_enhance_image(path.c_str(), p.data(), 32, 32), 0);
    EXPECT_EQ(pano_enhance_image("/nonexistent/x.jpg", q.data(), 32, 32), 0);
    EXPECT_EQ(p, q);
    EXPECT_NE(p, testRgba(32, 32));
    std::remove(path.c_str());
}

}  // namespace
