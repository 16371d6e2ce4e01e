// The delight band: its size and place per rotation, what its rows sample, and the formats and
// widths that get none.
#include <pano/delight_band.h>
#include <pano/warp_map.h>

#include <mediagen/record_builder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct MapDeleter {
    void operator()(PanoWarpMap *m) const { pano_dual_map_destroy(m); }
};
using MapPtr = std::unique_ptr<PanoWarpMap, MapDeleter>;

// With rotation 0 the band replaces the last out_width/20 rows; everything above is the remap.
TEST(DelightBand, BottomRowsForRotation0)
{
    const PanoCalibration cal = mediagen::defaultCalibration();
    MapPtr with(pano_dual_map_create(&cal, 640, 320, 1920, 960, PANO_PIXEL_YUV420, 0, 1));
    MapPtr without(pano_dual_map_create(&cal, 640, 320, 1920, 960, PANO_PIXEL_YUV420, 0, 0));
    ASSERT_TRUE(with && without);
    EXPECT_EQ(with->band_height, 96);
    const Bytes in(pano_frame_size(0, 640, 320), 128);
    Bytes a(pano_frame_size(0, 1920, 960)), b(a.size());
    pano_dual_map_apply_threads(with.get(), in.data(), a.data(), 3);
    pano_dual_map_apply(without.get(), in.data(), b.data());
    Bytes band(1920 * 96 * 3 / 2);
    pano_delight_band_build_yuv420(band.data(), 1920, 96);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 864 * 1920, b.begin()));
    EXPECT_TRUE(std::equal(band.begin(), band.begin() + 96 * 1920, a.begin() + 864 * 1920));
    // Chroma: the band's 48 rows at the bottom of each chroma plane.
    const size_t plane = 960 * 480;
    EXPECT_TRUE(std::equal(band.begin() + 96 * 1920, band.begin() + 96 * 1920 + 48 * 960,
                           a.begin() + 1920 * 960 + (480 - 48) * 960));
    EXPECT_TRUE(std::equal(band.begin() + 96 * 1920 + 48 * 960, band.end(), a.begin() + 1920 * 960 + plane + (480 - 48) * 960));
}

// With rotation 180 band pixel (j, i) lands at (w - 1 - j, bh - 1 - i).
TEST(DelightBand, TopRowsTurnedForRotation180)
{
    const PanoCalibration cal = mediagen::defaultCalibration();
    MapPtr m(pano_dual_map_create(&cal, 640, 320, 640, 320, PANO_PIXEL_RGBA, 180, 1));
    ASSERT_TRUE(m);
    const int w = 640, bh = 32;
    ASSERT_EQ(m->band_height, bh);
    const Bytes in(pano_frame_size(3, 640, 320), 128);
    Bytes out(pano_frame_size(3, w, 320));
    pano_dual_map_apply(m.get(), in.data(), out.data());
    Bytes band(size_t(w) * bh * 4);
    pano_delight_band_build_rgba(band.data(), w, bh);
    for (int i = 0; i < bh; ++i)
        for (int j = 0; j < w; ++j)
            for (int b = 0; b < 4; ++b)
                ASSERT_EQ(out[size_t(((bh - 1 - i) * w + (w - 1 - j)) * 4 + b)], band[size_t((i * w + j) * 4 + b)]);
    EXPECT_EQ(out[size_t(bh * w * 4)], 127);  // the remap below the band
}

// Row 0 samples the picture's outer ring, the last row the neighbourhood of its centre.
TEST(DelightBand, RowsSampleFromRingToCentre)
{
    const int w = 400, bh = 20;
    Bytes band(size_t(w) * bh * 4);
    pano_delight_band_build_rgba(band.data(), w, bh);
    const uint8_t *pic = pano_delight_picture_rgba();
    // Column 0 looks along angle 0: row 0 at (254, 128), exactly a picture pixel.
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(band[size_t(b)], pic[(128 * 256 + 254) * 4 + b]);
    // The last row circles the centre at radius 126 / bh = 6.3: the picture's green is radial.
    const uint8_t nearCentre = pic[(128 * 256 + 134) * 4 + 1];
    for (int j = 0; j < w; j += 13)
        EXPECT_NEAR(band[size_t(((bh - 1) * w + j) * 4 + 1)], nearCentre, 3) << j;
    for (int i = 0; i < 256 * 256; ++i) {
        const uint8_t y = pano_delight_picture_yuv420()[i];
        ASSERT_TRUE(y >= 161 && y <= 255);
    }
}

// RGB24 maps and widths under 40 (band height below 2) get no band and draw none.
TEST(DelightBand, NoBandWhereNoneFits)
{
    const PanoCalibration cal = mediagen::defaultCalibration();
    MapPtr rgb(pano_dual_map_create(&cal, 640, 320, 640, 320, PANO_PIXEL_RGB24, 0, 1));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->band_enabled, 0);
    EXPECT_EQ(rgb->band, nullptr);
    MapPtr narrow(pano_dual_map_create(&cal, 640, 320, 38, 19, PANO_PIXEL_RGBA, 0, 1));
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->band_enabled, 0);
    const Bytes in(pano_frame_size(3, 640, 320), 128);
    Bytes out(pano_frame_size(3, 38, 19), 0);
    pano_dual_map_apply(narrow.get(), in.data(), out.data());
    EXPECT_EQ(out, Bytes(out.size(), 127));
    MapPtr vertical(pano_dual_map_create(&cal, 640, 320, 640, 320, PANO_PIXEL_RGBA, 90, 1));
    ASSERT_TRUE(vertical);
    EXPECT_EQ(vertical->band_enabled, 0);
    // Direct calls with a band under 2 rows write nothing.
    Bytes frame(38 * 19 * 4, 5);
    pano_delight_band_apply_rgba(frame.data(), out.data(), 38, 19, 1, 0);
    EXPECT_EQ(frame, Bytes(frame.size(), 5));
}

}  // namespace
