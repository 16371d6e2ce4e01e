// A photo exported turned: every pixel of the panorama at 90, 180 and 270 degrees shows what the
// unturned export of the same photo shows in that direction on the sphere, so a turn leaves no
// area uncovered and puts nothing elsewhere.
#include "photo_fixtures.h"
#include "turned_panorama.h"

#include <mediagen/demo_scene.h>
#include <mediagen/fisheye_renderer.h>
#include <pano/jpgcodec.h>
#include <pano/warp_map.h>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdio>

namespace {

using namespace photo_fixtures;

// The demo camera's photo: its scene through the default calibration, 1920 x 960, encoded by the
// library's encoder, with the record in its Exif segment.
Bytes demoPhoto(const TempDir &dir, int w, int h)
{
    const Bytes yuv = mediagen::renderDualFisheye(mediagen::defaultCalibration(), w, h, PANO_PIXEL_YUV420,
                                                  mediagen::FactorLayout::HorizonAxis,
                                                  mediagen::demoScene(PANO_PIXEL_YUV420));
    const std::string path = dir.name("scene.jpg");
    FILE *f = std::fopen(path.c_str(), "wb");
    JpgCodecEncodeStream stream{};
    stream.output = f;
    stream.width = w;
    stream.height = h;
    stream.inputFormat = JPGCODEC_IN_YUV420P;
    JpgCodecEncoder *e = nullptr;
    EXPECT_EQ(jpgcodec_encoder_create(&e, &stream), 0);
    const int32_t q = 92;
    jpgcodec_encoder_set_param(e, JPGCODEC_ENC_QUALITY, &q, 4);
    const size_t W = size_t(w), H = size_t(h);
    uint8_t *base = const_cast<uint8_t *>(yuv.data());
    JpgCodecPlanes planes{{base, base + W * H, base + W * H + (W / 2) * (H / 2)}};
    const int32_t strides[3] = {w, w / 2, w / 2};
    EXPECT_EQ(jpgcodec_encoder_write_rows(e, &planes, strides, 0, h), 0);
    EXPECT_EQ(jpgcodec_encoder_finish(e), 0);
    jpgcodec_encoder_destroy(e);
    std::fclose(f);
    return withRecord(*mediagen::readFile(path), dualSpec());
}

// The luma plane of a JPEG file, decoded by libjpeg-turbo (a decoder independent of ours).
Bytes lumaOf(const std::string &path, int *w, int *h)
{
    const Bytes jpeg = *mediagen::readFile(path);
    tjhandle tj = tjInitDecompress();
    int subsampling = 0, colours = 0;
    Bytes luma;
    if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), w, h, &subsampling, &colours) == 0) {
        luma.resize(size_t(*w) * size_t(*h));
        if (tjDecompress2(tj, jpeg.data(), jpeg.size(), luma.data(), *w, 0, *h, TJPF_GRAY, 0) != 0)
            luma.clear();
    }
    tjDestroy(tj);
    return luma;
}

// Catches a turned photo export with an area no lens fills (seen as dark rounded gaps along the
// top and bottom edges), a lens placed or scaled otherwise than in the unturned export, or a
// turn the wrong way round.
TEST(TurnedExport, PhotoAtEachTurnShowsTheUnturnedExportTurnedOnTheSphere)
{
    TempDir dir;
    const int w = 1920, h = 960;
    const Bytes photo = demoPhoto(dir, w, h);
    const std::string in = dir.file("in.jpg", photo);
    const std::string flat = dir.name("out0.jpg");
    ASSERT_EQ(exportPhoto(in, flat, markOf(photo), 0), 0);
    int fw = 0, fh = 0;
    const Bytes unturned = lumaOf(flat, &fw, &fh);
    ASSERT_EQ(fw, w);
    ASSERT_EQ(fh, w / 2);
    for (int rotation : {90, 180, 270}) {
        SCOPED_TRACE(rotation);
        const std::string out = dir.name("out" + std::to_string(rotation) + ".jpg");
        ASSERT_EQ(exportPhoto(in, out, markOf(photo), rotation), 0);
        int tw = 0, th = 0;
        const Bytes turned = lumaOf(out, &tw, &th);
        ASSERT_EQ(tw, w);
        ASSERT_EQ(th, w / 2);
        // Tables of this size overlap by 52 columns or rows; ramps of 48, plus a margin.
        const turntest::TurnComparison c =
            turntest::compareTurned(unturned.data(), turned.data(), w, w / 2, rotation, 24 + 8);
        ASSERT_GT(c.compared, size_t(w) * size_t(w / 2) * 3 / 4);
        // Sharp edges of the scene (letters, grid lines) resample differently in the two
        // pictures; a gap or a misplaced lens differs over whole areas.
        EXPECT_LE(c.meanError, 3.0) << c.describe();
        EXPECT_LE(c.grossFraction(), 0.003) << c.describe();
    }
}

}  // namespace
