// The export screen in the window under Xvfb: a generated dual-lens clip and photo are added to
// the album and exported from the screen by the script's taps; the screenshots show the panorama
// and the share sheet, and the album holds the new 2:1 items afterwards.
#include "platform/temp_dir.h"

#include <mediagen/clip_writer.h>
#include <mediagen/container_writer.h>
#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <shell/app_delegate.h>

#include <pano/warp_map.h>
#include <platform/image/codec.h>
#include <platform/photo_library.h>

#include <gtest/gtest.h>

#include <stb_image.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string runUnderXvfb(const std::string &args, int *status)
{
    std::string command = "xvfb-run -a -s '-screen 0 1024x768x24' " + std::string(TAVRIX360_BINARY) + " " + args + " 2>&1";
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the GL driver's own allocations are not ours
    std::string out;
    std::FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    *status = ::pclose(pipe);
    return out;
}

/// The spread of a screenshot's pixels inside a rectangle: a drawn panorama is far from flat.
double spreadIn(const std::string &file, int x0, int y0, int x1, int y1)
{
    int w = 0, h = 0, n = 0;
    unsigned char *data = stbi_load(file.c_str(), &w, &h, &n, 3);
    if (!data)
        return -1;
    double sum = 0, sum2 = 0;
    int count = 0;
    for (int y = y0; y < std::min(y1, h); ++y)
        for (int x = x0; x < std::min(x1, w); ++x)
            for (int c = 0; c < 3; ++c) {
                const double v = data[(std::size_t(y) * w + x) * 3 + c];
                sum += v;
                sum2 += v * v;
                ++count;
            }
    stbi_image_free(data);
    const double mean = sum / std::max(count, 1);
    return std::sqrt(std::max(0.0, sum2 / std::max(count, 1) - mean * mean));
}

}  // namespace

// Catches an export screen that cannot be reached in the window, a panorama that is not drawn
// there, and a clip or photo that does not end as a new 2:1 album item with its share sheet.
TEST(ConvertWindow, ClipAndPhotoExportedFromTheScreenUnderXvfb)
{
    TempDir dir;
    const fs::path home = dir.path / "home";
    const char *keep = std::getenv("TAVRIX_WINDOW_SHOTS");  // a folder to keep the pictures in
    const fs::path shots = keep && *keep ? fs::path(keep) : dir.path;

    mediagen::ClipSpec spec;
    spec.width = 960;
    spec.height = 480;
    spec.frames = 60;
    const std::string clip = (dir.path / "clip.mp4").string();
    std::string error;
    ASSERT_TRUE(mediagen::writeClip(spec, clip, &error)) << error;

    const PanoCalibration cal = mediagen::defaultCalibration();
    mediagen::Bytes rgba = mediagen::renderDualFisheye(cal, 1024, 512, PANO_PIXEL_RGBA);
    platform::Image picture(1024, 512);
    picture.pixels.assign(rgba.begin(), rgba.end());
    mediagen::RecordSpec record;
    record.lensData = mediagen::lensDataBytes(cal);
    const std::string photo = (dir.path / "photo.jpg").string();
    ASSERT_TRUE(mediagen::writeFile(photo, mediagen::insertExif(platform::encodeJpeg(picture, 90),
                                                                mediagen::buildRecord(record))));

    struct Run {
        const char *name;
        std::string file;
        bool video;
    };
    for (const Run &r : {Run{"video", clip, true}, Run{"photo", photo, false}}) {
        SCOPED_TRACE(r.name);
        const std::string loaded = (shots / (std::string("convert_") + r.name + ".png")).string();
        const std::string shared = (shots / (std::string("convert_") + r.name + "_shared.png")).string();
        // The picture is decoded off the main thread and the export runs in real time, frames as
        // fast as they can: the script waits for the picture and for the share sheet. (The waits'
        // bounds only end a run that would never pass; the script language asks for one.)
        const std::string script = "frames 3\nconvert " + r.file + "\nwait-top ConvertViewController 120\n"
                                   "wait-idle loadingBar 120\nwait-picture ConvertViewController 120\nframes 30\n"
                                   "screenshot " + loaded + "\ntap convert\n"
                                   "wait-top ActivitysViewController 240\nframes 5\nscreenshot " + shared + "\n"
                                   "tap share.cancel\nframes 20\nexpect-top ConvertViewController\n"
                                   "tap back\nframes 20\n";
        const fs::path scriptFile = dir.path / (std::string(r.name) + ".txt");
        std::ofstream(scriptFile) << script;
        int status = -1;
        const std::string out = runUnderXvfb("--home " + home.string() + " --script " + scriptFile.string(), &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find("screenshot " + loaded + " top=ConvertViewController"), std::string::npos) << out;
        EXPECT_NE(out.find("screenshot " + shared + " top=ActivitysViewController"), std::string::npos) << out;
        EXPECT_GT(spreadIn(loaded, 40, 100, 335, 400), 12) << "no panorama in " << loaded;
    }

    std::string why;
    auto library = platform::PhotoLibrary::open(home / "Photos", &why);
    ASSERT_TRUE(library) << why;
    std::int64_t album = 0;
    for (const auto &c : library->collections())
        if (c.title == tavrix::kAlbumTitle)
            album = c.id;
    ASSERT_GT(album, 0);
    int exportedVideos = 0, exportedPhotos = 0;
    for (const auto &asset : library->fetchAssets(album)) {
        if (asset.name == "clip.mp4" || asset.name == "photo.jpg")
            continue;
        EXPECT_EQ(asset.pixelWidth, 2 * asset.pixelHeight) << asset.name;
        exportedVideos += asset.kind == platform::PhotoAssetKind::Video;
        exportedPhotos += asset.kind == platform::PhotoAssetKind::Image;
    }
    EXPECT_EQ(exportedVideos, 1);
    EXPECT_EQ(exportedPhotos, 1);
}
