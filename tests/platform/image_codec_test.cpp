// Image layer codecs: JPEG decode of every sampling against libjpeg-turbo's encoder, JPEG and PNG
// round trips, hostile inputs (truncated, corrupt, oversized headers) as errors, aspect fill and
// fit, and a video's frame at a time from a file ffmpeg wrote.
#include <platform/image/codec.h>

#include "platform/temp_dir.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// A smooth colour picture: gradients in each channel, alpha 255.
Image gradient(int w, int h)
{
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = img.row(y) + 4 * x;
            p[0] = uint8_t(x * 255 / std::max(1, w - 1));
            p[1] = uint8_t(y * 255 / std::max(1, h - 1));
            p[2] = uint8_t(128 + 100 * std::sin((x + y) * 0.05));
            p[3] = 255;
        }
    return img;
}

double meanAbsDiff(const Image &a, const Image &b)
{
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.width != b.width || a.height != b.height)
        return 1e9;
    double sum = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(a.row(y)[4 * x + c]) - int(b.row(y)[4 * x + c]));
    return sum / (double(a.width) * a.height * 3);
}

std::vector<uint8_t> turboJpeg(const Image &img, int subsampling)
{
    tjhandle tj = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    int r = tjCompress2(tj, img.pixels.data(), img.width, int(img.stride()), img.height, TJPF_RGBA, &out, &size,
                        subsampling, 95, 0);
    std::vector<uint8_t> bytes;
    if (r == 0)
        bytes.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// Grey pictures are compared on luma only.
double meanAbsLuma(const Image &a, const Image &b)
{
    double sum = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const uint8_t *p = a.row(y) + 4 * x, *q = b.row(y) + 4 * x;
            double la = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            sum += std::abs(la - q[0]);
        }
    return sum / (double(a.width) * a.height);
}

// The whole picture averaged over blocks of `d` x `d` (the edge blocks over what they hold): what
// a decode reduced by `d` stands for.
Image boxReduced(const Image &whole, int d)
{
    Image out((whole.width + d - 1) / d, (whole.height + d - 1) / d);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 4; ++c) {
                int sum = 0, n = 0;
                for (int yy = y * d; yy < std::min(whole.height, y * d + d); ++yy)
                    for (int xx = x * d; xx < std::min(whole.width, x * d + d); ++xx, ++n)
                        sum += whole.row(yy)[4 * xx + c];
                out.row(y)[4 * x + c] = uint8_t((sum + n / 2) / n);
            }
    return out;
}

}  // namespace

// Catches a sampling whose chroma planes are placed, sized or converted wrongly (colour shifts,
// smeared rows at band edges, odd sizes cut).
TEST(ImageCodec, DecodesEverySamplingLikeTheReference)
{
    struct Case {
        const char *name;
        int subsampling;
        int w, h;
    };
    const Case kCases[] = {
        {"4:2:0", TJSAMP_420, 96, 64},  {"4:2:0 odd", TJSAMP_420, 97, 51}, {"4:2:2", TJSAMP_422, 80, 40},
        {"4:4:4", TJSAMP_444, 70, 33},  {"4:4:0", TJSAMP_440, 64, 48},     {"grey", TJSAMP_GRAY, 50, 30},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Image source = gradient(c.w, c.h);
        auto bytes = turboJpeg(source, c.subsampling);
        ASSERT_FALSE(bytes.empty());
        std::string error;
        auto decoded = decodeJpeg(bytes.data(), bytes.size(), &error);
        ASSERT_TRUE(decoded) << error;
        EXPECT_EQ(decoded->width, c.w);
        EXPECT_EQ(decoded->height, c.h);
        if (c.subsampling == TJSAMP_GRAY)
            EXPECT_LT(meanAbsLuma(source, *decoded), 3.0);
        else
            EXPECT_LT(meanAbsDiff(source, *decoded), 3.0);
        EXPECT_EQ(decoded->row(c.h - 1)[4 * (c.w - 1) + 3], 255);
    }
}

// Catches a reduced decode that reduces too far (a side below the size asked for), reduces a
// picture that cannot be reduced, sizes its planes or bands wrongly for a sampling (smeared or
// shifted rows and columns, odd sizes cut or overrun), or differs from the whole decode averaged
// over blocks of the same size by more than rounding and chroma placement explain.
TEST(ImageCodec, CoveringDecodeReducesNoFurtherThanAsked)
{
    struct Case {
        const char *name;
        int subsampling;
        int w, h;
        int minW, minH;
        int denominator, wantW, wantH;
        double limit;  // chroma reduced by 16 and stretched back differs from 8 x 8 averages
    };
    const Case kCases[] = {
        {"4:2:0 by 8", TJSAMP_420, 1280, 640, 160, 80, 8, 160, 80, 8.0},
        {"4:2:0 by 4, the height decides", TJSAMP_420, 1280, 640, 100, 100, 4, 320, 160, 4.0},
        {"4:2:0 odd by 8", TJSAMP_420, 1001, 501, 100, 50, 8, 126, 63, 8.0},
        {"4:2:2 by 2", TJSAMP_422, 640, 320, 300, 150, 2, 320, 160, 3.0},
        {"4:4:4 odd by 4", TJSAMP_444, 333, 171, 80, 40, 4, 84, 43, 3.0},
        {"4:4:0 by 8", TJSAMP_440, 512, 256, 64, 32, 8, 64, 32, 8.0},
        {"grey by 2", TJSAMP_GRAY, 200, 100, 90, 45, 2, 100, 50, 3.0},
        {"too small to reduce", TJSAMP_420, 300, 150, 320, 160, 1, 300, 150, 3.0},
        {"nothing asked: whole", TJSAMP_420, 256, 128, 0, 0, 1, 256, 128, 3.0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Image source = gradient(c.w, c.h);
        auto bytes = turboJpeg(source, c.subsampling);
        ASSERT_FALSE(bytes.empty());
        std::string error;
        auto reduced = decodeJpegCovering(bytes.data(), bytes.size(), c.minW, c.minH, &error);
        ASSERT_TRUE(reduced) << error;
        EXPECT_EQ(reduced->width, c.wantW);
        EXPECT_EQ(reduced->height, c.wantH);
        auto whole = decodeJpeg(bytes.data(), bytes.size());
        ASSERT_TRUE(whole);
        const Image box = boxReduced(*whole, c.denominator);
        if (c.subsampling == TJSAMP_GRAY)
            EXPECT_LT(meanAbsLuma(box, *reduced), c.limit);
        else
            EXPECT_LT(meanAbsDiff(box, *reduced), c.limit);
        // The last row and column are written (a band or plane cut short leaves them zero).
        const uint8_t *corner = reduced->row(reduced->height - 1) + 4 * (reduced->width - 1);
        EXPECT_EQ(corner[3], 255);
        EXPECT_GT(int(corner[0]) + corner[1] + corner[2], 100);
    }
}

// Catches the encoder's planes or the PNG rows being laid out wrongly.
TEST(ImageCodec, JpegAndPngRoundTrip)
{
    Image source = gradient(321, 161);
    auto jpeg = encodeJpeg(source, 100);
    ASSERT_FALSE(jpeg.empty());
    auto back = decodeImage(jpeg.data(), jpeg.size());
    ASSERT_TRUE(back);
    EXPECT_LT(meanAbsDiff(source, *back), 3.0);  // 4:2:0 chroma of a fast-changing blue

    source.row(3)[4 * 5 + 3] = 17;  // PNG keeps alpha
    auto png = encodePng(source);
    ASSERT_FALSE(png.empty());
    auto pngBack = decodeImage(png.data(), png.size());
    ASSERT_TRUE(pngBack);
    EXPECT_EQ(pngBack->pixels, source.pixels);
    int w = 0, h = 0;
    ASSERT_TRUE(readImageSize(png.data(), png.size(), &w, &h));
    EXPECT_EQ(w, 321);
    EXPECT_EQ(h, 161);
}

// Catches outside bytes that over-read, abort or allocate what a header claims.
TEST(ImageCodec, HostileInputIsAnError)
{
    Image source = gradient(64, 32);
    auto jpeg = encodeJpeg(source, 90);
    auto png = encodePng(source);
    ASSERT_FALSE(jpeg.empty());
    ASSERT_FALSE(png.empty());

    auto withSize = [](std::vector<uint8_t> bytes, bool isJpeg, int w, int h) {
        if (isJpeg) {
            for (size_t i = 2; i + 9 < bytes.size(); ++i)
                if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
                    bytes[i + 5] = uint8_t(h >> 8);
                    bytes[i + 6] = uint8_t(h);
                    bytes[i + 7] = uint8_t(w >> 8);
                    bytes[i + 8] = uint8_t(w);
                    break;
                }
        } else {
            for (int k = 0; k < 4; ++k) {
                bytes[16 + k] = uint8_t(uint32_t(w) >> (24 - 8 * k));
                bytes[20 + k] = uint8_t(uint32_t(h) >> (24 - 8 * k));
            }
        }
        return bytes;
    };
    auto corrupt = [](std::vector<uint8_t> bytes) {
        for (size_t i = bytes.size() / 3; i < bytes.size() - 2; i += 7)
            bytes[i] ^= 0x5A;
        return bytes;
    };
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    const Case kCases[] = {
        {"empty", {}},
        {"jpeg truncated to half", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
        {"jpeg header only", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20)},
        {"jpeg corrupt", corrupt(jpeg)},
        {"jpeg 60000 x 60000", withSize(jpeg, true, 60000, 60000)},
        {"jpeg 9000 x 9000 (81 Mpixel)", withSize(jpeg, true, 9000, 9000)},
        {"jpeg 0 wide", withSize(jpeg, true, 0, 32)},
        {"png truncated", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2)},
        {"png corrupt", corrupt(png)},
        {"png 60000 x 60000", withSize(png, false, 60000, 60000)},
        {"random", std::vector<uint8_t>(1000, 0xA7)},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto image = decodeImage(c.bytes.data(), c.bytes.size(), &error);
        // A corrupt entropy segment may still decode to some picture; it must then be whole.
        if (image) {
            EXPECT_EQ(image->width, 64);
            EXPECT_EQ(image->pixels.size(), size_t(64) * 32 * 4);
        } else {
            EXPECT_FALSE(error.empty());
        }
        const std::string name = c.name;
        if (name.find("truncated") != std::string::npos || name.find(" x ") != std::string::npos ||
            c.bytes.size() < 30) {
            EXPECT_FALSE(image);
        }
    }
}

// Catches fill and fit swapped, or the aspect ratio lost.
TEST(ImageCodec, AspectFillAndFit)
{
    struct Case {
        int w, h, tw, th;
        ImageFit fit;
        int ew, eh;
    };
    const Case kCases[] = {
        {4000, 3000, 320, 160, ImageFit::AspectFill, 320, 240},
        {4000, 3000, 320, 160, ImageFit::AspectFit, 213, 160},
        {2048, 1024, 320, 160, ImageFit::AspectFill, 320, 160},
        {2048, 1024, 320, 160, ImageFit::AspectFit, 320, 160},
        {100, 400, 320, 160, ImageFit::AspectFit, 40, 160},
    };
    for (const Case &c : kCases) {
        int w = 0, h = 0;
        fittedSize(c.w, c.h, c.tw, c.th, c.fit, &w, &h);
        EXPECT_EQ(w, c.ew);
        EXPECT_EQ(h, c.eh);
    }

    auto scaled = scaleImage(gradient(400, 300), 320, 160, ImageFit::AspectFill);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width, 320);
    EXPECT_EQ(scaled->height, 240);
    EXPECT_FALSE(scaleImage(Image(), 320, 160, ImageFit::AspectFit));
}

// Catches a frame taken before the asked time, wrong colours, or a frame past the end.
TEST(ImageCodec, VideoFrameAtATime)
{
    TempDir dir;
    const fs::path video = dir.path / "clip.mp4";
    // Red for the first 2 s, then blue; 4 s in all.
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=128x64:d=2:r=10 -f lavfi -i color=c=blue:s=128x64:d=2:r=10 "
        "-filter_complex concat=n=2:v=1 -c:v libx264 -pix_fmt yuv420p -g 5 " + video.string();
    ASSERT_EQ(std::system(command.c_str()), 0);

    VideoInfo info;
    ASSERT_TRUE(probeVideo(video, &info));
    EXPECT_EQ(info.width, 128);
    EXPECT_EQ(info.height, 64);
    EXPECT_NEAR(info.duration, 4.0, 0.2);

    auto first = videoFrameAt(video, 0);
    ASSERT_TRUE(first);
    EXPECT_GT(first->row(10)[0], 200);
    EXPECT_LT(first->row(10)[2], 60);
    auto later = videoFrameAt(video, 3.0, 64, 64);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->width, 64);
    EXPECT_EQ(later->height, 32);
    EXPECT_LT(later->row(10)[0], 60);
    EXPECT_GT(later->row(10)[2], 200);
    auto bgra = videoFrameAt(video, 3.0, 0, 0, FrameOrder::Bgra);
    ASSERT_TRUE(bgra);
    EXPECT_GT(bgra->row(10)[0], 200);  // blue first
    EXPECT_FALSE(videoFrameAt(video, 5.0));
    EXPECT_FALSE(videoFrameAt(dir.path / "missing.mp4", 0));
}

// Catches a poster (the first frame) that differs from the frame found with the whole stream
// probe: the poster is read from the header's description alone when that suffices, which must
// not change the frame picked (B-frames reordered, another stream before the video, two videos).
TEST(ImageCodec, VideoPosterMatchesProbedFirstFrame)
{
    TempDir dir;
    const std::string red = "-f lavfi -i color=c=red:s=96x48:d=1:r=10 ";
    const std::string blue = "-f lavfi -i color=c=blue:s=96x48:d=1:r=10 ";
    const std::string tone = "-f lavfi -i sine=d=1 ";
    const std::pair<const char *, std::string> kClips[] = {
        {"B-frames", red + "-c:v libx264 -bf 3 -pix_fmt yuv420p"},
        {"sound first", tone + red + "-map 0:a -map 1:v -c:v libx264 -pix_fmt yuv420p -c:a aac"},
        {"two videos", red + blue + "-map 0:v -map 1:v -c:v libx264 -pix_fmt yuv420p"},
        {"MPEG-4 part 2", red + "-c:v mpeg4"},
    };
    for (const auto &[name, arguments] : kClips) {
        SCOPED_TRACE(name);
        const fs::path video = dir.path / "poster.mp4";
        const std::string command = "ffmpeg -loglevel error -y " + arguments + " " + video.string();
        ASSERT_EQ(std::system(command.c_str()), 0);
        // A time just past 0 still asks for the first frame, through the whole probe.
        auto probed = videoFrameAt(video, 1e-6, 64, 64);
        auto poster = videoFrameAt(video, 0, 64, 64);
        ASSERT_TRUE(probed);
        ASSERT_TRUE(poster);
        EXPECT_EQ(poster->width, probed->width);
        EXPECT_EQ(poster->height, probed->height);
        EXPECT_TRUE(poster->pixels == probed->pixels);
        EXPECT_GT(poster->row(10)[0], 200);  // red: the first video stream's
    }
}

// Catches video probing following what an album "video" names: a concat list or an HLS playlist
// saved as .mp4 made libavformat open the other file it refers to (or a URL), while the player and
// the transcoder already refused them. Both must be refused; the real file still opens.
TEST(ImageCodec, VideoProbingOpensNoPlaylist)
{
    TempDir dir;
    const fs::path clip = dir.path / "clip.mp4";
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=64x32:d=1:r=10 "
                                "-c:v libx264 -pix_fmt yuv420p " + clip.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    VideoInfo info;
    ASSERT_TRUE(probeVideo(clip, &info));

    const std::pair<const char *, std::string> kLists[] = {
        {"concat list", "ffconcat version 1.0\nfile 'clip.mp4'\n"},
        {"HLS playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nclip.mp4\n#EXT-X-ENDLIST\n"},
    };
    for (const auto &[name, text] : kLists) {
        SCOPED_TRACE(name);
        const fs::path album = dir.path / "album.mp4";
        std::ofstream(album, std::ios::trunc) << text;
        VideoInfo listed;
        std::string error;
        EXPECT_FALSE(probeVideo(album, &listed, &error));
        EXPECT_EQ(error, "cannot open the video file");
        EXPECT_FALSE(videoFrameAt(album, 0));
    }
}

