// The camera list and camera cells through the session's file-operation wrapper against the
// camera simulator on 127.0.0.1: the card's photos and videos listed, a video's 2:1 thumbnail
// composed with the CONFIG.INI downloaded at connection, a photo's quick view, a deletion.
#include "media/media_context.h"
#include "app/camera_fixture.h"

#include <media/cache/image_cache.h>
#include "grid/media_cell.h"
#include <media/lists/camera_media_manager.h>
#include <media/lists/session_sources.h>
#include <media/media_libraries.h>

#include <mediagen/container_writer.h>
#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <pano/warp_map.h>

#include <platform/image/codec.h>

using namespace tavrix;

namespace {

struct Observer : IDataSourceChange {
    int notified = 0;
    bool isAllowedChange() override { return true; }
    void notifyDataSourceChange() override { ++notified; }
};

std::vector<uint8_t> fisheyeJpeg(int w, int h)
{
    auto rgba = mediagen::renderDualFisheye(mediagen::defaultCalibration(), w, h, PANO_PIXEL_RGBA);
    platform::Image img(w, h);
    std::copy(rgba.begin(), rgba.end(), img.pixels.begin());
    return platform::encodeJpeg(img, 95);
}

struct CameraMediaFixture : CameraFixture {
    void SetUp() override
    {
        CameraFixture::SetUp();
        sim.setObjectContent(31, mediagen::calibrationIni(mediagen::buildRecord()));  // CONFIG.INI
        sim.setThumbnailContent(20, fisheyeJpeg(640, 320));
        sim.setQuickViewContent(10, fisheyeJpeg(64, 48));
        MediaLibraries::startAnew();  // nothing cached or listed by an earlier test
        MediaSeams::install(sessionMediaSeams(session()));
    }
    void TearDown() override
    {
        platform::GlobalQueues::shared()->waitIdle();
        platform::MainQueue::shared()->runOnce();
        MediaSeams::uninstall();
        CameraMediaManager::sharedLibrary().reset();
        CameraFixture::TearDown();
    }
};

}  // namespace

// Catches the session path losing files, keeping text or other files, or pictures not coming
// through the wrapper's buffers.
TEST_F(CameraMediaFixture, CardListedAndThumbnailsComposed)
{
    ASSERT_TRUE(connect());
    auto observer = std::make_shared<Observer>();
    auto &list = CameraMediaManager::sharedLibrary();
    list.setOnDataSourceChange(observer);
    list.reloadData();
    ASSERT_TRUE(mainUntil([&] { return observer->notified > 0; }));
    EXPECT_EQ(list.getMediaCount(), 5u);  // three photos, two videos; the text and CONFIG.INI left out
    std::shared_ptr<CameraMedia> video, photo;
    for (const auto &item : list.getMediaList()) {
        auto camera = std::static_pointer_cast<CameraMedia>(item);
        if (camera->iFile()->getHandle() == 20)
            video = camera;
        if (camera->iFile()->getHandle() == 10)
            photo = camera;
    }
    ASSERT_TRUE(video && photo);
    EXPECT_EQ(video->mediaType(), MarkCameraVideo);
    EXPECT_EQ(video->fileSize, 600000.0);

    auto cell = std::make_shared<MediaCell>("MediaCell", installedContext());
    cell->setViewData(video, true);
    ASSERT_TRUE(mainUntil([&] { return !cell->lazeImageView->isProcessing(); }));
    ASSERT_TRUE(cell->lazeImageView->image);
    const platform::Image &shown = *cell->lazeImageView->image;
    ASSERT_EQ(shown.width, 320);
    auto want = mediagen::renderPanorama(320, 160, PANO_PIXEL_RGBA, 0);
    double sum = 0;
    int n = 0;
    for (int y = 8; y < 152; ++y)
        for (int x = 0; x < 320; ++x) {
            if (std::abs(x - 80) < 12 || std::abs(x - 240) < 12)
                continue;
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(shown.row(y)[4 * x + c]) - int(want[(size_t(y) * 320 + x) * 4 + c]));
            n += 3;
        }
    EXPECT_LT(sum / n, 6.0);
    EXPECT_TRUE(ImageCache::sharedImageCache().imageFromFileKey(video->iFile()));

    cell->setViewData(photo, true);  // a photo's grid picture is its quick view (4:3: as it is)
    ASSERT_TRUE(mainUntil([&] { return !cell->lazeImageView->isProcessing(); }));
    ASSERT_TRUE(cell->lazeImageView->image);
    EXPECT_EQ(cell->lazeImageView->image->width, 64);

    EXPECT_TRUE(offMain([&] { return photo->deleteSelf(); }));  // the delete operation's worker asks
    EXPECT_FALSE(ImageCache::sharedImageCache().imageFromFileKey(photo->iFile()));
    list.reloadData();
    ASSERT_TRUE(mainUntil([&] { return observer->notified > 1; }));
    EXPECT_EQ(list.getMediaCount(), 4u);
}
