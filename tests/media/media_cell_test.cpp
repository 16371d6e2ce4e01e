// Grid cells against generated media: camera thumbnails composed with the camera's CONFIG.INI
// (compared with the pattern mediagen drew), album photos and videos with and without records
// and side files, the name gate, labels, marks, reuse, and hostile camera bytes.
#include "media_fixture.h"

#include <media/cache/mark_data_files.h>
#include "grid/media_cell.h"

#include <mediagen/container_writer.h>
#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <pano/warp_map.h>

#include <platform/paths.h>
#include <platform/queues.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

using namespace tavrix;
namespace fs = std::filesystem;
using K = platform::PhotoAssetKind;

namespace {

platform::Image dualFisheye(int w, int h)
{
    auto bytes = mediagen::renderDualFisheye(mediagen::defaultCalibration(), w, h, PANO_PIXEL_RGBA);
    platform::Image img(w, h);
    std::copy(bytes.begin(), bytes.end(), img.pixels.begin());
    return img;
}

std::vector<uint8_t> jpegOf(const platform::Image &img) { return platform::encodeJpeg(img, 95); }

// A camera answering with scripted bytes and counting its requests.
struct ScriptedCamera : CameraPictureSource {
    std::vector<uint8_t> thumbnail, quickview;
    int frameSizeOverride = 0;  // nonzero: reported frame size
    bool answer = true;
    std::atomic<int> thumbnails{0}, quickviews{0};
    std::unique_ptr<CameraPictureBytes> make(const std::vector<uint8_t> &bytes)
    {
        if (!answer)
            return nullptr;
        auto out = std::make_unique<CameraPictureBytes>();
        out->buffer = bytes;
        out->buffer.resize(bytes.size() + 64);
        out->frameSize = frameSizeOverride ? frameSizeOverride : int(bytes.size());
        return out;
    }
    std::unique_ptr<CameraPictureBytes> getThumbnail(const WcamFile &) override
    {
        ++thumbnails;
        return make(thumbnail);
    }
    std::unique_ptr<CameraPictureBytes> getQuickview(const WcamFile &) override
    {
        ++quickviews;
        return make(quickview);
    }
};

// A camera whose quick views wait at a gate the test opens, counting the fetches in flight.
struct GatedCamera : CameraPictureSource {
    std::mutex mutex;  // guards the fields below
    std::condition_variable changed;
    bool open = false;
    int inFlight = 0, maxInFlight = 0, done = 0;
    std::vector<uint8_t> quickview;
    std::unique_ptr<CameraPictureBytes> getThumbnail(const WcamFile &) override { return nullptr; }
    std::unique_ptr<CameraPictureBytes> getQuickview(const WcamFile &) override
    {
        std::unique_lock lock(mutex);
        ++inFlight;
        maxInFlight = std::max(maxInFlight, inFlight);
        changed.notify_all();
        // Bounded: a gate never opened fails the test's own wait, not this worker forever.
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
        --inFlight;
        ++done;
        changed.notify_all();
        auto out = std::make_unique<CameraPictureBytes>();
        out->buffer = quickview;
        out->frameSize = int(quickview.size());
        return out;
    }
    /// Waits (bounded) until `pred` holds under the lock; false when it did not.
    bool waitFor(const std::function<bool()> &pred)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), pred);
    }
};

struct CellFixture : MediaFixture {
    void SetUp() override
    {
        MediaFixture::SetUp();
        camera = std::make_shared<ScriptedCamera>();
        MediaSeams seams;
        seams.cameraPictureSource = camera;
        context = mediaContext(std::move(seams));
        mediagen::writeFile((platform::Paths::tmp() / "CONFIG.INI").string(),
                            mediagen::calibrationIni(mediagen::buildRecord()));
        // The cells' album loads are one grid's, shown in the key window (each test's own).
        loads = std::make_shared<AlbumLoads>([] { return platform::ui::Window::key(); });
        cell = std::make_shared<MediaCell>(loads, context);
        cell->setFrame(platform::ui::makeRect(0, 0, 186, 93));
    }
    void TearDown() override
    {
        cell.reset();
        platform::GlobalQueues::shared()->waitIdle();
        MediaFixture::TearDown();
    }
    // Lets the background loads finish and their main-queue ends run.
    void drain()
    {
        for (int i = 0; i < 4; ++i) {
            platform::GlobalQueues::shared()->waitIdle();
            platform::MainQueue::shared()->runOnce();
        }
    }
    std::shared_ptr<LocalMedia> albumItem(const platform::AddedAsset &added)
    {
        for (auto &asset : library->fetchAssets(album))
            if (asset.id == added.id)
                return std::make_shared<LocalMedia>(asset, &LocalMediaManager::sharedLibrary(),
                                                    &ImageCache::sharedImageCache());
        return nullptr;
    }
    std::shared_ptr<ScriptedCamera> camera;
    tavrix::AppContextRef context;  // the cells': the scripted camera as their picture source
    std::shared_ptr<AlbumLoads> loads;
    std::shared_ptr<MediaCell> cell;
};

// Mean |difference| of RGB between a composed thumbnail and the pattern's panorama, leaving out
// the columns around the two seams (a quarter and three quarters across).
double meanOffSeams(const platform::Image &got, const mediagen::Bytes &want)
{
    double sum = 0;
    int n = 0;
    for (int y = 8; y < got.height - 8; ++y)
        for (int x = 0; x < got.width; ++x) {
            const int q = got.width / 4;
            if (std::abs(x - q) < 12 || std::abs(x - 3 * q) < 12)
                continue;
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(got.row(y)[4 * x + c]) - int(want[(size_t(y) * got.width + x) * 4 + c]));
            n += 3;
        }
    return sum / n;
}

}  // namespace

// Catches a 2:1 camera thumbnail not composed with the camera's calibration (or composed wrongly),
// not cached by handle, and a 4:3 one altered.
TEST_F(CellFixture, CameraThumbnailComposedWithTheCalibrationFile)
{
    camera->thumbnail = jpegOf(dualFisheye(640, 320));
    auto video = std::make_shared<CameraMedia>(WcamFile(11, 2, "/DCIM/V.MP4", 10485760, "20160503101500", 0, 0, 0));
    video->fileSize = 10485760;
    cell->setViewData(video, true);
    EXPECT_TRUE(cell->lazeImageView->isProcessing());
    EXPECT_EQ(cell->lazeImageView->imageName, "noimage");
    drain();
    ASSERT_TRUE(cell->lazeImageView->image);
    EXPECT_FALSE(cell->lazeImageView->isProcessing());
    const platform::Image &shown = *cell->lazeImageView->image;
    ASSERT_EQ(shown.width, 320);
    ASSERT_EQ(shown.height, 160);
    EXPECT_LT(meanOffSeams(shown, mediagen::renderPanorama(320, 160, PANO_PIXEL_RGBA, 0)), 6.0);
    EXPECT_EQ(ImageCache::sharedImageCache().imageFromFileKey(video->iFile()), cell->lazeImageView->image);
    EXPECT_EQ(cell->cellTextLabel->text, "10.0M");
    EXPECT_FALSE(cell->playButton->hidden());
    EXPECT_FALSE(cell->cellTextLabel->hidden());

    // A 4:3 thumbnail is shown as it came; a photo's picture is its quick view.
    camera->quickview = jpegOf(platform::Image(64, 48));
    auto photo = std::make_shared<CameraMedia>(WcamFile(12, 1, "/DCIM/P.JPG", 100, "20160503101500", 0, 0, 0));
    cell->setViewData(photo, true);
    drain();
    ASSERT_TRUE(cell->lazeImageView->image);
    EXPECT_EQ(cell->lazeImageView->image->width, 64);
    EXPECT_EQ(camera->quickviews.load(), 1);
    EXPECT_TRUE(cell->playButton->hidden());
    EXPECT_TRUE(cell->cellTextLabel->hidden());
}

// Catches camera fetches each taking a pool worker of their own (a screenful of cells, more
// when scrolling, all blocking on the camera and decoding at once), instead of at most one per
// core with the rest queued, and a queued fetch that never runs.
TEST_F(CellFixture, CameraFetchesRunAtMostOnePerCore)
{
    auto gated = std::make_shared<GatedCamera>();
    gated->quickview = jpegOf(platform::Image(64, 48));
    MediaSeams seams;
    seams.cameraPictureSource = gated;
    const AppContextRef gatedContext = mediaContext(std::move(seams));
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int views = cores + 4;
    std::vector<std::shared_ptr<LazyImageView>> shown;
    for (int i = 0; i < views; ++i) {
        shown.push_back(std::make_shared<LazyImageView>("lazeImageView", gatedContext));
        shown.back()->setRemoteThumbnail(
            std::make_shared<CameraMedia>(WcamFile(100 + i, 1, "/DCIM/P" + std::to_string(i) + ".JPG", 100,
                                                   "20160503101500", 0, 0, 0)));
    }
    // However the test ends, the gate opens, so no worker is left waiting at it.
    struct OpenAtEnd {
        GatedCamera &camera;
        ~OpenAtEnd()
        {
            std::lock_guard lock(camera.mutex);
            camera.open = true;
            camera.changed.notify_all();
        }
    } openAtEnd{*gated};
    ASSERT_TRUE(gated->waitFor([&] { return gated->inFlight >= cores; })) << "waited for " << cores << " fetches";
    // Every task handed to the pool before this one has been taken by a worker when it runs.
    bool behind = false;  // guarded by gated->mutex
    platform::GlobalQueues::shared()->async([&] {
        std::lock_guard lock(gated->mutex);
        behind = true;
        gated->changed.notify_all();
    });
    ASSERT_TRUE(gated->waitFor([&] { return behind; })) << "waited for the pool's task behind the fetches";
    {
        std::lock_guard lock(gated->mutex);
        gated->open = true;
    }
    gated->changed.notify_all();
    ASSERT_TRUE(gated->waitFor([&] { return gated->done == views; })) << "waited for every fetch";
    drain();
    {
        std::lock_guard lock(gated->mutex);
        EXPECT_LE(gated->maxInFlight, cores);
    }
    for (const auto &view : shown) {
        EXPECT_TRUE(view->image);
        EXPECT_FALSE(view->isProcessing());
    }
}

// Catches a fetch that got nothing leaving the view busy (no later fetch), and hostile frame
// sizes or bytes over-reading or aborting instead of keeping the placeholder.
TEST_F(CellFixture, CameraFetchWithoutAPictureKeepsThePlaceholder)
{
    const auto good = jpegOf(dualFisheye(64, 32));
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int frameSize;
        bool answer;
    };
    auto truncated = good;
    truncated.resize(good.size() / 2);
    auto huge = good;
    for (size_t i = 2; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;  // 60000 x 60000
            break;
        }
    const Case kCases[] = {
        {"no buffer", good, 0, false},
        {"frame size 0", good, -100000, true},
        {"frame size -1", good, -1, true},
        {"frame size buffer + 1", good, int(good.size()) + 65, true},
        {"truncated", truncated, 0, true},
        {"60000 x 60000 declared", huge, 0, true},
        {"not a picture", std::vector<uint8_t>(500, 7), 0, true},
    };
    int handle = 100;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        camera->thumbnail = c.bytes;
        camera->answer = c.answer;
        camera->frameSizeOverride = c.frameSize == -100000 ? 0 : c.frameSize;
        if (c.frameSize == -100000)
            camera->thumbnail.clear();  // an empty frame
        auto item = std::make_shared<CameraMedia>(WcamFile(++handle, 2, "/V.MP4", 1, "20160503", 0, 0, 0));
        const int before = camera->thumbnails;
        cell->setViewData(item, true);
        drain();
        EXPECT_FALSE(cell->lazeImageView->image);
        EXPECT_EQ(cell->lazeImageView->imageName, "noimage");
        EXPECT_FALSE(cell->lazeImageView->isProcessing());
        cell->setViewData(item, true);  // the next request fetches again
        drain();
        EXPECT_EQ(camera->thumbnails - before, 2);
    }
}

// Catches the album name gate (upper-case .JPG refused, .jpeg or .heic decoded), a record-less
// 2:1 photo cached or not marked converted, and a photo with a record not cached.
TEST_F(CellFixture, AlbumPhotosRecordsNamesAndCache)
{
    const auto plain2to1 = jpegOf(dualFisheye(2048, 1024));
    const auto withRecord = mediagen::insertExif(plain2to1, mediagen::buildRecord());
    auto flat = add(writeFile("FLAT.JPG", plain2to1), K::Image, 2016, 5, 3, 9, 0);
    auto pano = add(writeFile("PANO.JPG", withRecord), K::Image, 2016, 5, 3, 10, 0);
    auto jpeg = add(writeFile("other.jpeg", withRecord), K::Image, 2016, 5, 3, 11, 0);
    auto heic = add(writeFile("other.heic", withRecord), K::Image, 2016, 5, 3, 12, 0);

    auto flatItem = albumItem(flat);
    cell->setLocalViewData(flatItem, {186, 93});
    drain();
    EXPECT_TRUE(flatItem->isConverted);
    EXPECT_FALSE(cell->indicator->hidden());
    ASSERT_TRUE(cell->lazeImageView->image);
    EXPECT_EQ(cell->lazeImageView->image->width, 320);
    EXPECT_FALSE(ImageCache::sharedImageCache().imageFromKey("FLAT.JPG"));
    EXPECT_EQ(flatItem->mPath(), "");

    auto panoItem = albumItem(pano);
    cell->setLocalViewData(panoItem, {186, 93});
    EXPECT_TRUE(cell->indicator->hidden());
    drain();
    EXPECT_FALSE(panoItem->isConverted);
    auto cached = ImageCache::sharedImageCache().imageFromKey("PANO.JPG");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cell->lazeImageView->image, cached);
    EXPECT_LT(meanOffSeams(*cached, mediagen::renderPanorama(320, 160, PANO_PIXEL_RGBA, 0)), 8.0);
    // Next time it comes from the cache at once, without any album request.
    cell->setLocalViewData(albumItem(flat), {186, 93});
    cell->setLocalViewData(panoItem, {186, 93});
    EXPECT_EQ(cell->lazeImageView->image, cached);

    for (const auto &refused : {jpeg, heic}) {
        SCOPED_TRACE(refused.name);
        cell->setLocalViewData(albumItem(refused), {186, 93});
        drain();
        EXPECT_FALSE(cell->lazeImageView->image);
        EXPECT_EQ(cell->lazeImageView->imageName, "noimage.png");
    }
}

// Catches an album photo's thumbnail from the reduced decode (composed straight from it) that
// differs from the one a whole decode, fitted and then composed, gives: a wrong reduction, a map
// for the wrong sizes, or a picture shifted, flipped or cut.
TEST_F(CellFixture, ReducedDecodeThumbnailMatchesTheWholeDecode)
{
    const int kWidths[] = {1280, 2048, 3840};
    for (int width : kWidths) {
        SCOPED_TRACE(width);
        const std::string name = "R" + std::to_string(width) + ".JPG";
        const fs::path file =
            writeFile(name, mediagen::insertExif(jpegOf(dualFisheye(width, width / 2)), mediagen::buildRecord()));
        auto item = albumItem(add(file, K::Image, 2016, 5, 3, 9, width % 60));
        ASSERT_TRUE(item);
        cell->setLocalViewData(item, {186, 93});
        drain();
        auto shown = ImageCache::sharedImageCache().imageFromKey(item->mName());
        ASSERT_TRUE(shown);
        ASSERT_EQ(shown->width, 320);
        ASSERT_EQ(shown->height, 160);

        auto whole = platform::decodeImageFile(file);
        ASSERT_TRUE(whole);
        auto fitted = platform::scaleImage(*whole, 320, 160, platform::ImageFit::AspectFill);
        ASSERT_TRUE(fitted);
        auto head = readFileBytes(file, 0, kMarkDataLength);
        ASSERT_TRUE(head);
        std::vector<uint8_t> record = *head;
        record.resize(kMarkDataLength, 0);
        bool composed = false;
        auto reference = composeWithRecord(fitted, record, &composed);
        ASSERT_TRUE(composed);
        double sum = 0;
        int far = 0;
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 320; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int d = std::abs(int(shown->row(y)[4 * x + c]) - int(reference->row(y)[4 * x + c]));
                    sum += d;
                    far += d > 32;
                }
        EXPECT_LT(sum / (320 * 160 * 3), 1.5);
        EXPECT_LT(far, 320 * 160 * 3 / 100);  // sharp edges may move by part of a pixel, no more
    }
}

// Catches an album thumbnail that came between frames waiting for the window's next regular
// frame: showing it must ask the key window for a draw (a photo with a record, one without, and a
// short video's plain poster), and nothing asks before the picture is there.
TEST_F(CellFixture, AlbumThumbnailAsksTheWindowForADraw)
{
    const fs::path small = home.path / "tiny.mp4";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=32x16:d=1:r=5 -c:v libx264 "
                           "-pix_fmt yuv420p " + small.string()).c_str()), 0);
    const auto plain = jpegOf(dualFisheye(512, 256));
    const struct {
        const char *what;
        fs::path file;
        K kind;
    } cases[] = {
        {"photo with a record", writeFile("REC.JPG", mediagen::insertExif(plain, mediagen::buildRecord())), K::Image},
        {"photo without a record", writeFile("PLAIN.JPG", plain), K::Image},
        {"short video", small, K::Video},
    };
    platform::ui::Window window({375, 667});
    window.makeKeyAndVisible();
    int minute = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto item = albumItem(add(c.file, c.kind, 2016, 5, 3, 9, minute++));
        ASSERT_TRUE(item);
        window.takeDrawRequest();
        cell->setLocalViewData(item, {186, 93});
        EXPECT_FALSE(window.drawRequested());  // the load ends on the main queue, not yet run
        drain();
        ASSERT_TRUE(cell->lazeImageView->image);
        EXPECT_TRUE(window.drawRequested());
    }
}

// Catches thumbnails that came while their grid scrolls asking for early frames: each one
// restarted the window's regular frames, so the scroll's own frames came later and the scroll
// went slower. Once the grid stands still (its last layout saw no motion), they ask again.
TEST_F(CellFixture, AlbumThumbnailsOfAScrollingGridWaitForItsFrames)
{
    const auto withRecord = mediagen::insertExif(jpegOf(dualFisheye(512, 256)), mediagen::buildRecord());
    platform::ui::Window window({375, 667});
    window.makeKeyAndVisible();
    auto grid = std::make_shared<platform::ui::Grid>("grid", platform::ui::makeRect(0, 0, 375, 667));
    grid->cellSize = {186, 93};
    grid->numberOfSections = [] { return 1; };
    grid->itemsInSection = [](int) { return 60; };
    grid->cellForItem = [this](int, int item) { return item == 8 ? std::shared_ptr<platform::ui::View>(cell) : nullptr; };
    grid->layoutVisible();
    ASSERT_EQ(cell->superview(), grid.get());
    const struct {
        const char *what;
        double scrollBy;  // before the frame's layout
        bool asks;
    } frames[] = {
        {"scrolling", 40, false},
        {"still scrolling", 40, false},
        {"standing still", 0, true},
    };
    int minute = 0;
    for (const auto &f : frames) {
        SCOPED_TRACE(f.what);
        grid->setContentOffset({0, grid->contentOffset().y + f.scrollBy});
        grid->layoutVisible();
        ASSERT_EQ(cell->superview(), grid.get());
        const std::string name = "S" + std::to_string(minute) + ".JPG";
        auto item = albumItem(add(writeFile(name, withRecord), K::Image, 2016, 5, 3, 12, minute++));
        ASSERT_TRUE(item);
        window.takeDrawRequest();
        cell->setLocalViewData(item, {186, 93});
        drain();
        ASSERT_TRUE(cell->lazeImageView->image);
        EXPECT_EQ(window.drawRequested(), f.asks);
    }
    cell->removeFromSuperview();  // the fixture's cell outlives this grid
}

// Catches each of a screen's thumbnails asking for its own early frame: every early frame
// restarts the window's frames, so the screen's last picture waited up to a quarter frame behind
// the one before. A picture that came while another album load still owes its own asks for no
// frame; the last load to end asks, even one that ends without a picture (a video whose file is
// no video here; the test holds its load at its start until the photo's picture came).
TEST_F(CellFixture, AlbumThumbnailsAskForOneFrameWhenTheLastLoadEnds)
{
    const fs::path small = home.path / "gate.mp4";
    std::ofstream(small, std::ios::binary) << "no video in here";
    auto video = albumItem(add(small, K::Video, 2016, 5, 3, 13, 0));
    ASSERT_TRUE(video);
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false, open = false;
    };
    auto gate = std::make_shared<Gate>();
    const std::string held = video->mName();
    MediaSeams seams;
    seams.cameraPictureSource = camera;
    seams.albumLoadStarts = [gate, held](const std::string &name) {
        if (name != held)
            return;
        std::unique_lock lock(gate->mutex);
        gate->reached = true;
        gate->changed.notify_all();
        // Bounded: a test that fails before it opens the gate still ends.
        gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->open; });
    };
    const AppContextRef heldContext = mediaContext(std::move(seams));  // the video cell's: its load is held
    auto openGate = [gate] {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->changed.notify_all();
    };
    const auto withRecord = mediagen::insertExif(jpegOf(dualFisheye(512, 256)), mediagen::buildRecord());
    auto photo = albumItem(add(writeFile("FIRST.JPG", withRecord), K::Image, 2016, 5, 3, 13, 1));
    if (!photo)
        openGate();
    ASSERT_TRUE(photo);
    platform::ui::Window window({375, 667});
    window.makeKeyAndVisible();
    window.takeDrawRequest();

    auto videoCell = std::make_shared<MediaCell>(loads, heldContext);
    videoCell->setLocalViewData(video, {186, 93});
    cell->setLocalViewData(photo, {186, 93});
    auto queue = platform::MainQueue::shared();
    const bool photoCame =
        queue->runUntil([&] { return cell->lazeImageView->image != nullptr; }, std::chrono::seconds(30));
    const bool askedEarly = window.drawRequested();
    bool reached = false;
    {
        std::unique_lock lock(gate->mutex);
        reached = gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->reached; });
    }
    openGate();  // whatever came before, so that no load stays held after the test
    ASSERT_TRUE(reached) << "the video's load never started";
    ASSERT_TRUE(photoCame) << "the photo's thumbnail never came";
    EXPECT_FALSE(askedEarly);  // the video's load still owed its picture then
    EXPECT_TRUE(queue->runUntil([&] { return window.drawRequested(); }, std::chrono::seconds(30)))
        << "the last load's end asked for no frame";
    EXPECT_FALSE(videoCell->lazeImageView->image);
}

// Catches the main thread waking a worker for each album load it queues while it configures a
// screen of cells: under load the woken workers took its core between two cells. The loads start
// once its task ends, and then all of them.
TEST_F(CellFixture, AlbumLoadsStartWhenTheMainThreadsTaskEnds)
{
    const auto withRecord = mediagen::insertExif(jpegOf(dualFisheye(512, 256)), mediagen::buildRecord());
    std::vector<std::shared_ptr<MediaCell>> cells;
    for (int i = 0; i < 3; ++i) {
        auto item = albumItem(add(writeFile("W" + std::to_string(i) + ".JPG", withRecord), K::Image, 2016, 5, 3, 15, i));
        ASSERT_TRUE(item);
        cells.push_back(std::make_shared<MediaCell>(loads, context));
        cells.back()->setLocalViewData(item, {186, 93});
    }
    platform::GlobalQueues::shared()->waitIdle();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(ImageCache::sharedImageCache().imageFromKey("W" + std::to_string(i) + ".JPG")) << i;
    drain();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(cells[std::size_t(i)]->lazeImageView->image);
        EXPECT_TRUE(ImageCache::sharedImageCache().imageFromKey("W" + std::to_string(i) + ".JPG"));
    }
}

// Catches a thumbnail whose load ran while its item was deleted coming back as a cache file or
// memory entry of the deleted item (the file is written after the screen's loads).
TEST_F(CellFixture, AlbumThumbnailOfAnItemDeletedMeanwhileIsNotCached)
{
    const auto withRecord = mediagen::insertExif(jpegOf(dualFisheye(512, 256)), mediagen::buildRecord());
    auto item = albumItem(add(writeFile("GONE.JPG", withRecord), K::Image, 2016, 5, 3, 14, 0));
    ASSERT_TRUE(item);
    reloadAlbum();  // the list knows its album, which the delete needs
    cell->setLocalViewData(item, {186, 93});
    ASSERT_TRUE(item->deleteSelf());
    drain();
    EXPECT_FALSE(fs::exists(*ImageCache::diskPath("GONE.JPG", platform::Paths::tmp())));
    EXPECT_FALSE(ImageCache::sharedImageCache().imageFromKey("GONE.JPG"));
}

// Catches a reused cell showing the panorama of the item it showed before.
TEST_F(CellFixture, ReusedCellNeverShowsTheEarlierItem)
{
    const auto withRecord = mediagen::insertExif(jpegOf(dualFisheye(512, 256)), mediagen::buildRecord());
    auto first = albumItem(add(writeFile("A.JPG", withRecord), K::Image, 2016, 5, 3, 10, 0));
    auto second = albumItem(add(writeFile("B.heic", withRecord), K::Image, 2016, 5, 3, 11, 0));
    cell->setLocalViewData(first, {186, 93});   // its load runs ...
    cell->setLocalViewData(second, {186, 93});  // ... while the cell shows another item
    drain();
    EXPECT_FALSE(cell->lazeImageView->image);
    EXPECT_EQ(cell->identityTag, "B.heic");
    EXPECT_TRUE(ImageCache::sharedImageCache().imageFromKey("A.JPG"));  // composed and cached all the same
}

// Catches a camera picture landing in a cell that shows another item by the time it arrives:
// another camera item (whose own fetch then starts) or an album item.
TEST_F(CellFixture, LateCameraPicturesStayOutOfReusedCells)
{
    camera->thumbnail = jpegOf(platform::Image(64, 48));
    auto first = std::make_shared<CameraMedia>(WcamFile(41, 2, "/A.MP4", 1, "20160503", 0, 0, 0));
    auto second = std::make_shared<CameraMedia>(WcamFile(42, 2, "/B.MP4", 1, "20160503", 0, 0, 0));
    cell->setViewData(first, true);
    cell->setViewData(second, true);  // the first fetch still runs
    drain();
    EXPECT_EQ(camera->thumbnails.load(), 2);  // the second item's fetch followed the first
    EXPECT_EQ(cell->lazeImageView->image, ImageCache::sharedImageCache().imageFromFileKey(second->iFile()));

    auto third = std::make_shared<CameraMedia>(WcamFile(43, 2, "/C.MP4", 1, "20160503", 0, 0, 0));
    cell->setViewData(third, true);
    auto local = albumItem(add(writeFile("x.heic", {1, 2, 3}), K::Image, 2016, 5, 3, 10, 0));
    cell->setLocalViewData(local, {186, 93});
    drain();
    EXPECT_FALSE(cell->lazeImageView->image);
    EXPECT_EQ(cell->lazeImageView->imageName, "noimage.png");
}

// Catches a video's record read from its file when a side file exists, a short video not
// getting its plain poster, and a wrong duration label.
TEST_F(CellFixture, AlbumVideosSideFilesAndShortFiles)
{
    const fs::path clip = home.path / "clip.mp4";
    const fs::path small = home.path / "small.mp4";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=s=256x128:d=5:r=10 -c:v libx264 "
                           "-pix_fmt yuv420p " + clip.string() + " && ffmpeg -loglevel error -y -f lavfi -i "
                           "color=c=red:s=32x16:d=1:r=5 -c:v libx264 -pix_fmt yuv420p " + small.string()).c_str()), 0);
    auto bytes = mediagen::readFile(clip.string());
    ASSERT_TRUE(bytes);
    ASSERT_GT(bytes->size(), 8000u);
    auto withSide = add(clip, K::Video, 2016, 5, 3, 10, 0);
    auto record = mediagen::buildRecord();
    ASSERT_TRUE(writeSideFile(withSide.name, record.data(), record.size()));
    auto item = albumItem(withSide);
    cell->setLocalViewData(item, {186, 93});
    EXPECT_FALSE(cell->playButton->hidden());
    drain();
    // The file's own end holds no record: a cached panorama can only come from the side file.
    EXPECT_TRUE(ImageCache::sharedImageCache().imageFromKey(withSide.name));
    EXPECT_FALSE(item->isConverted);

    ASSERT_LT(fs::file_size(small), 8000u);
    auto tiny = add(small, K::Video, 2016, 5, 3, 11, 0);
    cell->setLocalViewData(albumItem(tiny), {186, 93});
    drain();
    ASSERT_TRUE(cell->lazeImageView->image);  // its plain poster, fitted
    EXPECT_EQ(cell->lazeImageView->image->width, 320);
    EXPECT_GT(cell->lazeImageView->image->row(80)[4 * 160], 200);  // red
    EXPECT_FALSE(ImageCache::sharedImageCache().imageFromKey(tiny.name));

    // A clip under a second read 00:00:00, as if it had no length.
    struct Length {
        double seconds;
        const char *label;
    };
    for (const Length &l : {Length{75.9, "00:01:15"}, Length{0.3, "00:00:00.3"}}) {
        platform::PhotoAsset asset = item->asset();
        asset.duration = l.seconds;
        cell->setLocalViewData(std::make_shared<LocalMedia>(asset), {186, 93});
        EXPECT_EQ(cell->cellTextLabel->text, l.label);
        drain();
    }
}

// Catches the check mark shown outside edit mode or missing on a selected item in it.
TEST_F(CellFixture, CheckMarkFollowsEditModeAndSelection)
{
    auto item = std::make_shared<CameraMedia>(WcamFile(5, 1, "/P.JPG", 1, "20160503", 0, 0, 0));
    item->isSelected = true;
    cell->isEditModeOn = false;
    cell->setViewData(item, false);
    EXPECT_TRUE(cell->checkButton->hidden());
    cell->isEditModeOn = true;
    cell->setViewData(item, false);
    EXPECT_FALSE(cell->checkButton->hidden());
    item->isSelected = false;
    cell->setViewData(item, false);
    EXPECT_TRUE(cell->checkButton->hidden());
    EXPECT_EQ(camera->quickviews.load(), 0);  // no fetch without needLoadImage
}
