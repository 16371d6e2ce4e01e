// The stitching hooks between two exports: a photo export running while a video export waits.
#include "export_fixture.h"

#include "imagelib/photo_fixtures.h"

#include <export/transcode/pano_transcode.h>
#include "transcode/stitch_hooks.h"
#include "transcode/transcode_entry.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace exporttest;

int exportClip(Words &w, const std::vector<uint8_t> &mark, std::function<void(long pass)> passHook)
{
    pano::TranscodeRunOptions options;
    options.passHook = std::move(passHook);
    return pano::transcodeVideoWords(options, w.argc(), w.argv(), 0, 0, 0, mark.data(), int(mark.size()));
}

// Catches the video export holding the shared lens lock (or anything else the photo export needs)
// for its whole run: a photo export completes while the video export waits at a pass.
TEST(StitchHooks, PhotoExportRunsBesideAVideoExport)
{
    const std::string in = dualClip(320, 160, 30);
    const fs::path dir = tempDir();
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    auto holdAtPass5 = [&](long pass) {
        if (pass != 5)
            return;
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    const auto mark = markOf(in);
    int videoResult = -99;
    std::thread video([&] {
        Words w = queueWords(in, (dir / "v.mp4").string(), "00:00:00", "00:00:01");
        videoResult = exportClip(w, mark, holdAtPass5);
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return held; });
    }
    photo_fixtures::TempDir photos;
    const auto photo = photo_fixtures::withRecord(photo_fixtures::turboJpeg(640, 320, TJSAMP_420),
                                                  photo_fixtures::dualSpec());
    const std::string pin = photos.file("in.jpg", photo);
    EXPECT_EQ(photo_fixtures::exportPhoto(pin, photos.name("out.jpg"), photo_fixtures::markOf(photo)), 0);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    video.join();
    EXPECT_EQ(videoResult, 0);
}

}  // namespace
