// The stitching hooks inside the transcoder driver: the encoder set-up's sizes and refusals, the
// single-lens centre by frame shape, each exported frame against the image library's own warp of
// the decoded source (PSNR), padded and odd-shaped sources, and the 2:1 track height in the MP4
// (by ffprobe and by reading the track headers). Their threads are the codecs' own, so they run
// outside the thread sanitizer's suite; stitch_hooks_test holds the one between exports.
#include "export_fixture.h"

#include <export/transcode/pano_transcode.h>
#include "transcode/stitch_hooks.h"
#include "transcode/transcode_driver.h"
#include "turned_panorama.h"

#include <mediagen/demo_scene.h>

#include <pano/warp_map.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

using namespace exporttest;

int exportClip(Words &w, const std::vector<uint8_t> &mark, int rotation = 0)
{
    return pano_transcode_video(w.argc(), w.argv(), rotation, 0, 0, mark.data(), int(mark.size()));
}

double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The height (whole pixels) of every track header under moov/trak, in track order.
std::vector<uint32_t> trackHeights(const std::vector<uint8_t> &file)
{
    std::vector<uint32_t> heights;
    std::function<void(size_t, size_t)> walk = [&](size_t at, size_t end) {
        while (at + 8 <= end) {
            const uint32_t size = be32(&file[at]);
            const std::string type(reinterpret_cast<const char *>(&file[at + 4]), 4);
            if (size < 8 || at + size > end)
                return;
            if (type == "moov" || type == "trak")
                walk(at + 8, at + size);
            if (type == "tkhd") {
                const uint8_t version = file[at + 8];
                const size_t heightAt = at + 8 + (version == 1 ? 92 : 80);
                if (heightAt + 4 <= at + size)
                    heights.push_back(be32(&file[heightAt]) >> 16);
            }
            at += size;
        }
    };
    walk(0, file.size());
    return heights;
}

// Catches a set-up that accepts sources it cannot stitch or gives the wrong picture size.
TEST(StitchHooks, SetUpSizesAndRefusals)
{
    pano::StitchParams dual;
    dual.lensMode = PANO_LENS_DUAL;
    dual.calibration = mediagen::defaultCalibration();
    pano::StitchParams single;
    single.lensMode = PANO_LENS_SINGLE;
    single.single = mediagen::defaultSingleLens();
    pano::StitchParams none;
    none.lensMode = 1009;
    struct Case {
        const char *name;
        const pano::StitchParams *params;
        int w, h;
        int result, ow, oh;
    };
    const Case cases[] = {
        {"dual 1920x960", &dual, 1920, 960, 0, 1920, 960},
        {"dual 1920x900", &dual, 1920, 900, 0, 1920, 960},
        {"dual 2048 wide", &dual, 2048, 1024, AVERROR(EINVAL), 0, 0},
        {"single 1440x1080", &single, 1440, 1080, 0, 1440, 720},
        {"single 1920x1080", &single, 1920, 1080, 0, 1920, 960},
        {"single 2048 wide", &single, 2048, 1080, AVERROR(EINVAL), 0, 0},
        {"no lens 1280x720", &none, 1280, 720, 0, 1280, 720},
        {"no lens 2048 wide", &none, 2048, 1080, AVERROR(EINVAL), 0, 0},
        {"dual odd height", &dual, 640, 321, AVERROR(EINVAL), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pano::EncoderStitch stitch;
        int ow = 0, oh = 0;
        EXPECT_EQ(pano_encoder_stitch_setup(&stitch, *c.params, c.w, c.h, &ow, &oh), c.result);
        if (c.result == 0) {
            EXPECT_EQ(ow, c.ow);
            EXPECT_EQ(oh, c.oh);
        }
        pano_encoder_stitch_release(&stitch);
    }
}

// Catches a centre x computed for the wrong frame shape.
TEST(StitchHooks, SingleLensCentreByShape)
{
    const PanoSingleLensParams lens = mediagen::defaultSingleLens(1000.0f, 500.0f, 530.0f);
    struct Case {
        int w, h, cx;
    };
    const float s960 = float(960.0 / 1080.0);
    const Case cases[] = {
        {1440, 1080, 1000 - 240},
        {1728, 960, 11 + int(s960 * 1000.0f)},
        {1080, 1080, 1000 - 420},
        {1920, 1080, 1000},
        {1280, 720, int(float(720.0 / 1080.0) * 1000.0f)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const pano::SingleLensPlacement p = pano::singleLensPlacement(c.w, c.h, lens);
        EXPECT_EQ(p.cx, c.cx);
        const float s = float(double(c.h) / 1080.0);
        EXPECT_EQ(p.cy, int(s * 500.0f));
        EXPECT_EQ(p.radius, int(s * 530.0f));
    }
}

// Catches frames passed on when they should be stitched, stitched when they should pass, and a
// frame of another size read with the set-up's.
TEST(StitchHooks, FramePath)
{
    pano::StitchParams dual;
    dual.lensMode = PANO_LENS_DUAL;
    dual.calibration = mediagen::defaultCalibration();
    pano::EncoderStitch stitch;
    int ow = 0, oh = 0;
    ASSERT_EQ(pano_encoder_stitch_setup(&stitch, dual, 64, 32, &ow, &oh), 0);
    AVFrame *out = reinterpret_cast<AVFrame *>(1);
    EXPECT_EQ(pano_encoder_stitch_frame(&stitch, nullptr, &out), 0);  // a flush passes
    EXPECT_EQ(out, nullptr);
    AVFrame *frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 64;
    frame->height = 32;
    ASSERT_EQ(av_frame_get_buffer(frame, 64), 0);
    EXPECT_EQ(pano_encoder_stitch_frame(&stitch, frame, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 64);
    EXPECT_EQ(out->height, 32);
    av_frame_free(&out);
    frame->width = 62;
    EXPECT_EQ(pano_encoder_stitch_frame(&stitch, frame, &out), AVERROR(EINVAL));
    pano_encoder_stitch_release(&stitch);
    pano::StitchParams none;
    ASSERT_EQ(pano_encoder_stitch_setup(&stitch, none, 62, 32, &ow, &oh), 0);
    EXPECT_EQ(pano_encoder_stitch_frame(&stitch, frame, &out), 0);
    EXPECT_EQ(out, nullptr);
    av_frame_free(&frame);
}

// A w x h 4:2:0 frame of `pixels` (packed planes): each plane in a buffer of its own followed by
// `tail` spare bytes, with rows `pad` bytes longer than the plane's width.
AVFrame *frameOf(const std::vector<uint8_t> &pixels, int w, int h, size_t tail, int pad)
{
    AVFrame *frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = w;
    frame->height = h;
    const uint8_t *from = pixels.data();
    for (int i = 0; i < 3; ++i) {
        const int pw = i == 0 ? w : w / 2, ph = i == 0 ? h : h / 2;
        frame->linesize[i] = pw + pad;
        frame->buf[i] = av_buffer_alloc(size_t(frame->linesize[i]) * size_t(ph - 1) + size_t(pw) + tail);
        frame->data[i] = frame->buf[i]->data;
        for (int row = 0; row < ph; ++row, from += pw)
            std::memcpy(frame->data[i] + size_t(row) * size_t(frame->linesize[i]), from, size_t(pw));
    }
    return frame;
}

// Catches a frame read in place (no packed copy) that stitches differently from the same pixels
// copied: planes swapped or read with the wrong line size, and a frame read in place whose buffers
// end at its planes' last pixels (the map's kernels read a few bytes further: under the address
// sanitizer an over-read). Each against the image library's warp of the packed pixels.
TEST(StitchHooks, FramesReadInPlaceMatchCopiedFrames)
{
    const int w = 128, h = 64;
    pano::StitchParams dual;
    dual.lensMode = PANO_LENS_DUAL;
    dual.calibration = mediagen::defaultCalibration();
    dual.threads = 2;
    pano::EncoderStitch stitch;
    int ow = 0, oh = 0;
    ASSERT_EQ(pano_encoder_stitch_setup(&stitch, dual, w, h, &ow, &oh), 0);
    std::vector<uint8_t> pixels(size_t(w) * h * 3 / 2);
    uint32_t seed = 7;
    for (uint8_t &b : pixels) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    std::vector<uint8_t> expected(size_t(ow) * size_t(oh) * 3 / 2);
    pano_dual_map_apply(stitch.warpMap.get(), pixels.data(), expected.data());
    struct Case {
        const char *name;
        size_t tail;
        int pad;
    };
    const Case cases[] = {{"in place", 64, 0}, {"padded rows", 64, 32}, {"no tail", 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AVFrame *frame = frameOf(pixels, w, h, c.tail, c.pad);
        AVFrame *out = nullptr;
        ASSERT_EQ(pano_encoder_stitch_frame(&stitch, frame, &out), 0);
        ASSERT_NE(out, nullptr);
        std::vector<uint8_t> got(expected.size());
        ASSERT_EQ(av_image_copy_to_buffer(got.data(), int(got.size()), out->data, out->linesize, AV_PIX_FMT_YUV420P,
                                          ow, oh, 1),
                  int(got.size()));
        EXPECT_EQ(got, expected);
        av_frame_free(&out);
        av_frame_free(&frame);
    }
    pano_encoder_stitch_release(&stitch);
}

// Catches a stitched export whose frames differ from the image library's warp of the same decoded
// source: wrong rotation, chroma planes swapped or sheared by padded strides (1440 wide).
TEST(StitchHooks, FramesMatchTheWarpMap)
{
    struct Case {
        int w, h, rotation;
    };
    const Case cases[] = {{640, 320, 0}, {640, 320, 90}, {640, 320, 180}, {640, 320, 270}, {1440, 720, 0}};
    const fs::path dir = tempDir();
    const PanoCalibration cal = mediagen::defaultCalibration();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " at " + std::to_string(c.rotation));
        const std::string in = dualClip(c.w, c.h, 10);
        const std::string out = (dir / ("r" + std::to_string(c.w) + "_" + std::to_string(c.rotation) + ".mp4")).string();
        Words w = queueWords(in, out, "00:00:00", "00:00:01");
        ASSERT_EQ(exportClip(w, markOf(in), c.rotation), 0);
        std::vector<Picture> sources;
        decodeFrames(in, [&](const Picture &p) {
            sources.push_back(p);
            return true;
        });
        std::unique_ptr<PanoWarpMap, pano::WarpMapDeleter> map(
            pano_dual_map_create(&cal, c.w, c.h, c.w, c.w / 2, PANO_PIXEL_YUV420, c.rotation, 0));
        ASSERT_TRUE(map);
        size_t index = 0;
        double worst = 99;
        decodeFrames(out, [&](const Picture &p) {
            EXPECT_EQ(p.width, c.w);
            EXPECT_EQ(p.height, c.w / 2);
            if (index >= sources.size())
                return false;
            std::vector<uint8_t> expected(p.i420.size());
            pano_dual_map_apply(map.get(), sources[index].i420.data(), expected.data());
            worst = std::min(worst, psnr(p.i420, expected));
            ++index;
            return true;
        });
        EXPECT_EQ(index, 10u);
        EXPECT_GT(worst, 38.0);
    }
}

// Catches a video exported turned by 90 degrees with an area no lens fills or a lens placed
// otherwise than in the unturned export: the demo camera's scene, at its clip size, exported at 0
// and at 90, the first frame of one turned on the sphere against the other's.
TEST(StitchHooks, TurnedVideoShowsTheUnturnedExportTurnedOnTheSphere)
{
    mediagen::ClipSpec spec;
    spec.width = 768;
    spec.height = 384;
    spec.frames = 2;
    spec.audio = false;
    spec.marks = false;
    spec.pattern = mediagen::demoScene(PANO_PIXEL_YUV420);
    const std::string in = clip("demo_scene_768x384_2", spec);
    const fs::path dir = tempDir();
    std::vector<uint8_t> first[2];
    const int rotations[2] = {0, 90};
    for (int k = 0; k < 2; ++k) {
        const std::string out = (dir / ("turn" + std::to_string(rotations[k]) + ".mp4")).string();
        Words w = queueWords(in, out, "00:00:00", "00:00:01");
        ASSERT_EQ(exportClip(w, markOf(in), rotations[k]), 0);
        decodeFrames(out, [&](const Picture &p) {
            EXPECT_EQ(p.width, 768);
            EXPECT_EQ(p.height, 384);
            first[k].assign(p.i420.begin(), p.i420.begin() + ptrdiff_t(size_t(p.width) * size_t(p.height)));
            return false;
        });
        ASSERT_EQ(first[k].size(), 768u * 384u);
    }
    // Tables of this size overlap by 20 rows or columns: ramps of that width, plus a margin.
    const turntest::TurnComparison c = turntest::compareTurned(first[0].data(), first[1].data(), 768, 384, 90, 10 + 6);
    ASSERT_GT(c.compared, 768u * 384u * 3 / 4);
    EXPECT_LE(c.meanError, 3.5) << c.describe();
    EXPECT_LE(c.grossFraction(), 0.005) << c.describe();
}

// Catches a 2:1 size missing from the MP4's track headers, and an audio track given a height.
TEST(StitchHooks, TrackHeightIsHalfTheWidth)
{
    const std::string in = dualClip(1920, 960, 5);
    const fs::path dir = tempDir();
    const std::string out = (dir / "full.mp4").string();
    Words w = queueWords(in, out, "00:00:00", "00:00:01");
    ASSERT_EQ(exportClip(w, markOf(in)), 0);
    const nlohmann::json info = probe(out, false);
    const nlohmann::json *v = streamOf(info, "video");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["width"], 1920);
    EXPECT_EQ((*v)["height"], 960);
    EXPECT_EQ(trackHeights(readAll(out)), (std::vector<uint32_t>{960, 0}));
}

// Catches sources of other shapes: a dual frame less than half as high as wide (over-read under
// ASan), single-lens frames stitched to w x w/2, and a source too wide for the encoder.
TEST(StitchHooks, OtherSourceShapes)
{
    const fs::path dir = tempDir();
    struct Case {
        const char *name;
        std::string in;
        int result, ow, oh;
    };
    const Case cases[] = {
        {"dual 1920x900", dualClip(1920, 900, 3, false), 0, 1920, 960},
        {"single 1440x1080", singleClip(1440, 1080, 3), 0, 1440, 720},
        {"single 1920x1080", singleClip(1920, 1080, 3), 0, 1920, 960},
        {"dual 2048x1024", dualClip(2048, 1024, 2, false), AVERROR(EINVAL), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = (dir / (std::string(c.name).substr(0, 6) + std::to_string(c.ow) + ".mp4")).string();
        Words w = queueWords(c.in, out, "00:00:00", "00:00:01");
        ASSERT_EQ(exportClip(w, markOf(c.in)), c.result);
        if (c.result != 0) {
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        const nlohmann::json info = probe(out, false);
        const nlohmann::json *v = streamOf(info, "video");
        ASSERT_TRUE(v);
        EXPECT_EQ((*v)["width"], c.ow);
        EXPECT_EQ((*v)["height"], c.oh);
    }
}

}  // namespace
