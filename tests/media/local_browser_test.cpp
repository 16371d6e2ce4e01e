// LocalMediaBrowser over a test album in a headless GL context: paging and its count, the
// enhancement toggle per item and its one computation, the record buffer's sources, the
// unsupported video's delete, the export copies handed to the share seam or the export screen,
// and what is refused while a copy runs.
#include "media/media_context.h"
#include "browser_stage.h"
#include "installed_media_seams.h"
#include "media_fixture.h"

#include <media/browser/local_media_browser.h>
#include <media/cache/mark_data_files.h>
#include <media/library/media_library_controller.h>
#include <media/lists/local_media_manager.h>

#include <mediagen/clip_writer.h>
#include <mediagen/container_writer.h>
#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <pano/warp_map.h>
#include <tavrix_app/shell/screen_targets.h>
#include <tavrix_app/shell/seams.h>

#include <platform/gl/gl_context.h>
#include <platform/strings.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

using namespace tavrix;
using namespace platform::ui;

namespace {

/// The export screen's stand-in: records what the browser handed it.
struct ExportStandIn : Screen, LocalFileTarget, RenderTypeTarget, MarkBufferTarget, AlbumItemTarget {
    ExportStandIn() : Screen("ConvertViewController") {}
    void setAlbumItem(const std::shared_ptr<LocalMedia> &i) override { item = i; }
    void setLocalFileURL(const std::string &u) override { url = u; }
    void setRenderType(int t) override { renderType = t; }
    void setMarkBufferData(const std::vector<std::uint8_t> &d) override { marks = d; }
    std::string url;
    int renderType = -1;
    std::vector<std::uint8_t> marks;
    std::shared_ptr<LocalMedia> item;
};

struct Browser : MediaFixture, BrowserStage {
    void SetUp() override
    {
        MediaFixture::SetUp();
        auto seams = std::make_shared<AppSeams>();
        seams->shareSheetPresenter = [this](const std::vector<std::string> &urls, std::function<void()> done,
                                            std::shared_ptr<View>) {
            shared = urls;
            shareDone = std::move(done);
        };
        ASSERT_NO_FATAL_FAILURE(openBrowserStage(sourceDir, seams));
        Storyboard::registerScreen("Converter", "ConvertNavigation", [this] {
            exportScreen = std::make_shared<ExportStandIn>();
            return std::make_shared<NavigationContainer>("ConvertNavigation", exportScreen);
        });
    }
    void TearDown() override
    {
        platform::GlobalQueues::shared()->waitIdle();
        platform::MainQueue::shared()->runOnce();
        browser.reset();
        window.reset();
        MediaFixture::TearDown();
    }
    /// A 2:1 picture without record (already a panorama) or a dual-fisheye photo with its record.
    std::filesystem::path photo(const std::string &name, bool fisheye = false, uint8_t grey = 128)
    {
        if (!fisheye)
            return writeJpeg(name, 64, 32, grey);
        auto rgba = mediagen::renderDualFisheye(mediagen::defaultCalibration(), 256, 128, PANO_PIXEL_RGBA);
        platform::Image img(256, 128);
        std::copy(rgba.begin(), rgba.end(), img.pixels.begin());
        return writeFile(name, mediagen::insertExif(platform::encodeJpeg(img, 90), mediagen::buildRecord()));
    }
    std::filesystem::path clip(const std::string &name)
    {
        mediagen::ClipSpec spec;
        spec.width = 256;
        spec.height = 128;
        spec.frames = 3;
        spec.audio = false;
        auto path = home.path / "sources" / name;
        std::filesystem::create_directories(path.parent_path());
        std::string error;
        EXPECT_TRUE(mediagen::writeClip(spec, path.string(), &error)) << error;
        return path;
    }
    void addAll(const std::vector<std::pair<std::filesystem::path, platform::PhotoAssetKind>> &files)
    {
        int minute = 0;
        for (const auto &[file, kind] : files)
            add(file, kind, 2026, 5, 3, 10, minute++);
        LocalMediaManager::sharedLibrary().setOnDataSourceChange(observer);
        reloadAlbum();
    }
    /// Opens the browser on list item `index` and waits for its load.
    void open(std::size_t index)
    {
        auto &list = LocalMediaManager::sharedLibrary();
        auto items = list.getMediaList();
        ASSERT_LT(index, items.size());
        list.setSelected(items[index]);
        openSelected();
    }
    void openSelected()
    {
        browser = std::dynamic_pointer_cast<LocalMediaBrowser>(Storyboard::instantiate("Main", "LocalMediaBrowser"));
        ASSERT_TRUE(browser);
        browser->setRenderType(RenderTypeImage);
        presenter->present(browser, false);
        waitLoaded();
    }
    void waitLoaded()
    {
        ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return browser->isLoadFinished; }, std::chrono::seconds(60)));
    }

    std::shared_ptr<LocalMediaBrowser> browser;
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
    std::shared_ptr<ExportStandIn> exportScreen;
    std::vector<std::string> shared;
    std::function<void()> shareDone;
};

}  // namespace

// Catches paging that does not wrap, counts that do not follow, and paging while loading or
// with one item.
TEST_F(Browser, PagingWrapsAndCounts)
{
    std::vector<std::pair<std::filesystem::path, platform::PhotoAssetKind>> files;
    for (int i = 0; i < 10; ++i)
        files.push_back({photo("p" + std::to_string(i) + ".jpg", false, uint8_t(20 * i)), platform::PhotoAssetKind::Image});
    addAll(files);
    open(2);
    EXPECT_EQ(browser->indexLabel->text, "3/10");
    browser->currentIndex = 9;
    browser->nextPageAction();
    EXPECT_EQ(browser->indexLabel->text, "1/10");
    browser->nextPageAction();  // still loading: refused
    EXPECT_EQ(browser->indexLabel->text, "1/10");
    waitLoaded();
    browser->lastPageAction();
    EXPECT_EQ(browser->indexLabel->text, "10/10");
    EXPECT_EQ(browser->currentMedia, LocalMediaManager::sharedLibrary().getMediaList()[9]);
    EXPECT_EQ(MediaBrowser::pageIndex(0, 1, true), std::nullopt);
    EXPECT_EQ(MediaBrowser::pageIndex(0, 0, false), std::nullopt);
}

// Catches an index taken once at loading: after an export added an item to the album the browser
// still read "1/5" with six items. A reload of the album list moves the count and the place of
// the item shown (the new one sorts before it), and paging reaches the new item. The grid below
// the browser is hidden and refuses to change its cells: the browser follows the album all the
// same (with a video export it kept "2/2" over three items).
TEST_F(Browser, IndexFollowsTheAlbum)
{
    std::vector<std::pair<std::filesystem::path, platform::PhotoAssetKind>> files;
    for (int i = 0; i < 5; ++i)
        files.push_back({photo("p" + std::to_string(i) + ".jpg", false, uint8_t(30 * i)), platform::PhotoAssetKind::Image});
    addAll(files);
    open(0);
    EXPECT_EQ(browser->indexLabel->text, "1/5");
    observer->allowed = false;  // the grid, hidden behind the browser
    const MediaPtr shown = browser->currentMedia;
    add(photo("earlier.jpg", false, 200), platform::PhotoAssetKind::Image, 2026, 5, 3, 9, 0);
    reloadAlbum();
    EXPECT_EQ(browser->indexLabel->text, "2/6");
    EXPECT_EQ(browser->currentMedia, shown);
    ASSERT_EQ(browser->mediaList.size(), 6u);
    browser->lastPageAction();
    EXPECT_EQ(browser->indexLabel->text, "1/6");
}

// Catches the index label too narrow for a card of thousands of files: "2005/2005" broke into
// "2005/20" over "05". Four digits a side fit, and the label stays clear of the enhance toggle.
TEST_F(Browser, IndexLabelHoldsFourDigitCounts)
{
    addAll({{photo("p.jpg", false, 40), platform::PhotoAssetKind::Image}});
    open(0);
    const auto &label = *browser->indexLabel;
    const platform::ui::Size needed = platform::ui::EstimatingMeasurer().measure("9999/9999", label.fontSize, label.bold, 1e6);
    EXPECT_GE(label.frame().width(), needed.width);
    ASSERT_FALSE(browser->imageEnhanceToggle->hidden());
    EXPECT_LE(label.frame().x() + label.frame().width(), browser->imageEnhanceToggle->frame().x());
}

// Catches bar buttons whose titles touch their borders: "Planet" among seven equal shares of an
// upright window, "Enhance" in the toolbar's fixed width. Upright and turned, every title has
// room inside its border and the buttons stay apart and inside the window.
TEST_F(Browser, BarTitlesHaveRoomUprightAndTurned)
{
    addAll({{photo("p.jpg", false, 40), platform::PhotoAssetKind::Image}});
    window->setSize({375, 667});
    open(0);
    ASSERT_FALSE(browser->imageEnhanceToggle->hidden());
    {
        SCOPED_TRACE("upright");
        expectTitlesHaveRoom({browser->barLayoutA, browser->barLayoutB}, 4);
    }
    ASSERT_TRUE(window->rotate(kOrientationLandscapeLeft));
    {
        SCOPED_TRACE("turned");
        expectTitlesHaveRoom({browser->barLayoutA, browser->barLayoutB}, 4);
    }
    // The index label keeps its four digits a side, clear of the toggle.
    EXPECT_LE(browser->indexLabel->frame().x() + browser->indexLabel->frame().width(),
              browser->imageEnhanceToggle->frame().x());
}

// Catches the toggle set up from the first item only: a video hides it, paging to a photo
// brings it back; the toolbar (Delete last) stays inside the bar for both, where a video used to
// push it 50 points past the right edge; the enhancement runs once and paging resets it; a photo
// not named .jpg still shows.
TEST_F(Browser, EnhancementFollowsTheItem)
{
    addAll({{photo("first.jpeg", true), platform::PhotoAssetKind::Image}, {clip("v.mp4"), platform::PhotoAssetKind::Video}});
    open(1);
    const double barWidth = browser->toolbar->superview()->frame().width();
    const double atVideo = browser->toolbar->frame().x();
    EXPECT_LE((browser->toolbar->frame().x() + browser->toolbar->frame().width()), barWidth);
    EXPECT_TRUE(browser->imageEnhanceToggle->hidden());
    EXPECT_FALSE(browser->playButton->hidden());
    waitLoaded();
    browser->nextPageAction();  // to the .jpeg photo
    waitLoaded();
    EXPECT_TRUE(alertTexts().empty());
    EXPECT_FALSE(browser->imageEnhanceToggle->hidden());
    EXPECT_TRUE(browser->imageEnhanceToggle->enabled);
    EXPECT_DOUBLE_EQ(browser->toolbar->frame().x(), atVideo);
    EXPECT_LE((browser->toolbar->frame().x() + browser->toolbar->frame().width()), barWidth);
    EXPECT_TRUE(browser->playButton->hidden());

    browser->enhanceToggle();
    ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return !browser->isProcessing; }, std::chrono::seconds(60)));
    EXPECT_TRUE(browser->imageEnhanceToggle->selected);
    ASSERT_TRUE(browser->enhancedImageRef);
    browser->enhanceToggle();
    EXPECT_FALSE(browser->imageEnhanceToggle->selected);
    EXPECT_EQ(browser->currentImgRef, browser->originalImageRef);
    browser->enhanceToggle();
    EXPECT_TRUE(browser->imageEnhanceToggle->selected);
    EXPECT_EQ(browser->currentImgRef, browser->enhancedImageRef);
    EXPECT_EQ(browser->enhanceCount, 1);

    browser->nextPageAction();
    EXPECT_FALSE(browser->imageEnhanceToggle->selected);
    EXPECT_FALSE(browser->enhancedImageRef);
    EXPECT_TRUE(browser->imageEnhanceToggle->hidden());
    waitLoaded();
}

// Catches a video's record taken from its tail when its side file exists.
TEST_F(Browser, SideFileBeatsTheTail)
{
    auto video = clip("v.mp4");
    addAll({{video, platform::PhotoAssetKind::Video}});
    const std::string name = LocalMediaManager::sharedLibrary().getMediaList()[0]->mName();
    std::vector<std::uint8_t> side(8000);
    for (std::size_t i = 0; i < side.size(); ++i)
        side[i] = std::uint8_t(i * 31 + 7);
    ASSERT_TRUE(writeSideFile(name, side.data(), side.size()));
    open(0);
    ASSERT_TRUE(browser->markBuffer);
    EXPECT_EQ(*browser->markBuffer, side);
}

// Catches an unsupported 1440 video that cannot be removed from the browser.
TEST_F(Browser, Unsupported1440VideoIsDeleted)
{
    auto bad = writeFile("broken.mp4", std::vector<uint8_t>(4000, 0x5A));
    addAll({{bad, platform::PhotoAssetKind::Video}});
    auto listed = std::static_pointer_cast<LocalMedia>(LocalMediaManager::sharedLibrary().getMediaList()[0]);
    platform::PhotoAsset asset = listed->asset();
    asset.pixelWidth = 1440;
    asset.pixelHeight = 720;
    LocalMediaManager::sharedLibrary().setSelected(
        std::make_shared<LocalMedia>(asset, &LocalMediaManager::sharedLibrary(), &ImageCache::sharedImageCache()));
    openSelected();
    ASSERT_EQ(alertTexts(), std::vector<std::string>{platform::L("unsupport_1440p")});
    auto alert = window->alerts().back();
    ASSERT_EQ(alert->buttons().size(), 2u);
    alert->click(1);  // "confirm": delete
    ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return browser->willQuit(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(library->fetchAssets(album).empty());
}

// Catches a converted photo's copy that differs from the asset, outlives the share sheet, or is
// exported; and a fisheye photo shared raw instead of going to the export screen.
TEST_F(Browser, PhotoExportCopies)
{
    auto flat = photo("flat.jpg");
    auto fisheye = photo("fish.jpg", true);
    addAll({{flat, platform::PhotoAssetKind::Image}, {fisheye, platform::PhotoAssetKind::Image}});
    open(0);
    ASSERT_TRUE(browser->isFileConverted());
    browser->shareAction();
    ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return !shared.empty(); }, std::chrono::seconds(60)));
    const auto copy = LocalMediaBrowser::exportCopyPath(true);
    EXPECT_EQ(shared[0], "file://" + copy.string());
    std::ifstream in(copy, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ifstream src(flat, std::ios::binary);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{std::istreambuf_iterator<char>(src), std::istreambuf_iterator<char>()}));
    shareDone();
    EXPECT_FALSE(std::filesystem::exists(copy));

    shared.clear();
    browser->nextPageAction();
    waitLoaded();
    ASSERT_FALSE(browser->isFileConverted());
    browser->shareAction();
    ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return exportScreen != nullptr; }, std::chrono::seconds(60)));
    EXPECT_TRUE(shared.empty());
    EXPECT_EQ(exportScreen->renderType, RenderTypeImage);
    EXPECT_EQ(exportScreen->url, "file://" + copy.string());
    std::ifstream fish(fisheye, std::ios::binary);
    std::vector<uint8_t> head(8000);
    fish.read(reinterpret_cast<char *>(head.data()), 8000);
    head.resize(static_cast<std::size_t>(fish.gcount()));
    head.resize(8000, 0);
    EXPECT_EQ(exportScreen->marks, head);
}

// Catches the export screen left to find its item in the album list's selection, which paging
// leaves on the item the browser was opened on: Share after paging hands the screen the item
// shown (and makes it the selection, as Play does); a page turned while the share's copy is made
// neither opens the export screen nor shares that copy as the item now shown.
TEST_F(Browser, ShareHandsTheItemShown)
{
    auto video = clip("v.mp4");
    auto fisheye = photo("fish.jpg", true);
    addAll({{video, platform::PhotoAssetKind::Video}, {fisheye, platform::PhotoAssetKind::Image}});
    auto &list = LocalMediaManager::sharedLibrary();
    const auto items = list.getMediaList();
    ASSERT_EQ(items.size(), 2u);
    const std::size_t videoIndex = items[0]->mediaType() == MarkLocalVideo ? 0 : 1;
    open(videoIndex);
    browser->lastPageAction();
    waitLoaded();
    const MediaPtr shown = browser->currentMedia;
    ASSERT_EQ(shown->mediaType(), MarkLocalPhoto);
    browser->shareAction();
    ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return exportScreen != nullptr; }, std::chrono::seconds(60)));
    EXPECT_EQ(exportScreen->item, shown);
    EXPECT_EQ(exportScreen->renderType, RenderTypeImage);
    EXPECT_EQ(list.getSelected(), shown);

    // Share, then a page turned before the copy is in place.
    presenter->dismiss(false);
    browser.reset();
    exportScreen.reset();
    open(1 - videoIndex);
    browser->shareAction();
    browser->nextPageAction();
    platform::GlobalQueues::shared()->waitIdle();
    platform::MainQueue::shared()->runOnce();
    waitLoaded();
    platform::MainQueue::shared()->runOnce();
    EXPECT_EQ(exportScreen, nullptr);
    EXPECT_TRUE(shared.empty());
    EXPECT_FALSE(std::filesystem::exists(LocalMediaBrowser::exportCopyPath(true)));
}

// Catches a second share, a back or a delete while a video's copy is made, and a copy handed
// with the wrong render type.
TEST_F(Browser, VideoCopyRefusesMeanwhile)
{
    auto video = clip("v.mp4");
    addAll({{video, platform::PhotoAssetKind::Video}});
    open(0);
    browser->shareAction();
    ASSERT_TRUE(browser->isCopying);
    browser->shareAction();
    browser->backAction();
    EXPECT_FALSE(browser->willQuit());
    browser->deleteAction();
    EXPECT_TRUE(window->sheets().empty());
    ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return !browser->isCopying; }, std::chrono::seconds(60)));
    platform::MainQueue::shared()->runOnce();
    const auto copy = LocalMediaBrowser::exportCopyPath(false);
    ASSERT_TRUE(std::filesystem::exists(copy));
    EXPECT_EQ(std::filesystem::file_size(copy), std::filesystem::file_size(video));
    if (exportScreen)
        EXPECT_EQ(exportScreen->renderType, RenderTypeVideo);
    else
        EXPECT_EQ(shared.size(), 1u);
}

// Catches the record buffer freed under the mark fetch when the user leaves during the load
// (run under AddressSanitizer).
TEST_F(Browser, BackDuringTheMarkFetch)
{
    addAll({{photo("fish.jpg", true), platform::PhotoAssetKind::Image}});
    auto &list = LocalMediaManager::sharedLibrary();
    list.setSelected(list.getMediaList()[0]);
    browser = std::dynamic_pointer_cast<LocalMediaBrowser>(Storyboard::instantiate("Main", "LocalMediaBrowser"));
    ASSERT_TRUE(browser);
    presenter->present(browser, false);
    // The picture arrives and the fetch starts; leave before it ends.
    ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return browser->currentImgRef != nullptr; },
                                                       std::chrono::seconds(60)));
    browser->backAction();
    EXPECT_FALSE(browser->markBuffer);
    platform::GlobalQueues::shared()->waitIdle();
    platform::MainQueue::shared()->runOnce();
    EXPECT_TRUE(browser->willQuit());
    settle(1.0);
    EXPECT_FALSE(presenter->presentedScreen());
}

namespace {

/// Rewrites the 32-bit size of the file's top-level `moov` box to `size`; false when there is none.
bool claimMoovSize(const std::filesystem::path &file, std::uint32_t size)
{
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    const std::uintmax_t total = std::filesystem::file_size(file);
    std::uintmax_t at = 0;
    while (at + 8 <= total) {
        unsigned char head[8];
        io.seekg(static_cast<std::streamoff>(at));
        if (!io.read(reinterpret_cast<char *>(head), 8))
            return false;
        const std::uint32_t boxSize = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) |
                                      (std::uint32_t(head[2]) << 8) | head[3];
        if (std::string(reinterpret_cast<char *>(head) + 4, 4) == "moov") {
            const unsigned char out[4] = {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
                                          static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
            io.seekp(static_cast<std::streamoff>(at));
            return static_cast<bool>(io.write(reinterpret_cast<const char *>(out), 4));
        }
        if (boxSize < 8)
            return false;
        at += boxSize;
    }
    return false;
}

// The browser laid out for `window`: its view, the panorama's drawing size and aspect, the bars.
void expectLaidOutFor(LocalMediaBrowser &b, const Window &window)
{
    const Size size = window.size();
    EXPECT_EQ(b.view()->bounds().size, size);
    EXPECT_EQ(b.glViewSize, size);
    EXPECT_FLOAT_EQ(b.faspect, static_cast<float>(size.width / size.height));
    EXPECT_EQ(b.barLayoutA->frame().width(), size.width);
    EXPECT_EQ(b.barLayoutB->frame().width(), size.width);
    const Rect bottom = b.barLayoutB->frame();
    EXPECT_EQ(bottom.y() + bottom.height(), size.height) << "the bottom bar at the window's bottom";
}

}  // namespace

// Catches an album video whose moov box claims about 4 GB leaving the browser's spinner turning
// with no message: its poster either shows or the load ends in the "cannot be played" message.
TEST_F(Browser, VideoWithAnOversizedMoovEndsTheLoad)
{
    auto video = clip("big_moov.mp4");
    ASSERT_TRUE(claimMoovSize(video, 0xFFFFFF00u));
    addAll({{video, platform::PhotoAssetKind::Video}});
    ASSERT_EQ(LocalMediaManager::sharedLibrary().getMediaList().size(), 1u);
    open(0);
    EXPECT_FALSE(browser->indicatorView->animating);
    const bool shown = browser->currentImgRef != nullptr;
    if (!shown) {
        EXPECT_EQ(alertTexts(), std::vector<std::string>{platform::L("unsupport_video")});
    }
}

// Catches an album video whose poster decode never ends (here the test holds its load) leaving
// the spinner turning with no message: past the poster's time limit the load ends in the "cannot
// be played" message, and the late answer changes nothing.
TEST_F(Browser, StalledPosterEndsInTheCannotBePlayedMessage)
{
    auto video = clip("stalls.mp4");
    addAll({{video, platform::PhotoAssetKind::Video}});
    const auto assets = library->fetchAssets(album);
    ASSERT_EQ(assets.size(), 1u);
    std::ofstream(assets[0].path, std::ios::binary | std::ios::trunc) << "no video in here";
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false, open = false;
    };
    auto gate = std::make_shared<Gate>();
    MediaSeams seams;
    seams.albumLoadStarts = [gate](const std::string &) {
        std::unique_lock lock(gate->mutex);
        gate->reached = true;
        gate->changed.notify_all();
        // Bounded: a test that fails before it opens the gate still ends.
        gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->open; });
    };
    InstalledMediaSeams installed(std::move(seams));
    auto openGate = [gate] {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->changed.notify_all();
    };
    auto &list = LocalMediaManager::sharedLibrary();
    list.setSelected(list.getMediaList()[0]);
    browser = std::dynamic_pointer_cast<LocalMediaBrowser>(Storyboard::instantiate("Main", "LocalMediaBrowser"));
    if (!browser)
        openGate();
    ASSERT_TRUE(browser);
    browser->setRenderType(RenderTypeImage);
    presenter->present(browser, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!browser->isLoadFinished && std::chrono::steady_clock::now() < deadline) {
        clock->advance(1.0);
        platform::MainQueue::shared()->runOnce();
        platform::MainQueue::shared()->waitForWork(std::chrono::milliseconds(10));
    }
    bool reached = false;
    {
        std::unique_lock lock(gate->mutex);
        reached = gate->reached;
    }
    const bool finished = browser->isLoadFinished;
    const bool animating = browser->indicatorView->animating;
    const auto alerts = alertTexts();
    // The held load answers now: late, with no picture.
    openGate();
    EXPECT_TRUE(reached) << "the poster's load never started";
    EXPECT_TRUE(finished) << "the load's end";
    EXPECT_FALSE(animating);
    EXPECT_EQ(alerts, std::vector<std::string>{platform::L("unsupport_video")});
    platform::GlobalQueues::shared()->waitIdle();
    platform::MainQueue::shared()->runOnce();
    EXPECT_EQ(alertTexts(), std::vector<std::string>{platform::L("unsupport_video")});
}

// Catches a browser that keeps the layout of the window it was opened in: turned while on show,
// or turned under a screen shown over it (the video player turns the window and turns it back
// when it leaves), it would draw a portrait layout in a landscape window or the other way round.
TEST_F(Browser, LaidOutForTheWindowItIsIn)
{
    addAll({{photo("a.jpg"), platform::PhotoAssetKind::Image}});
    open(0);
    ASSERT_EQ(browser->view()->bounds().size, window->size());
    const Size first = window->size();

    {
        SCOPED_TRACE("turned while on show");
        ASSERT_TRUE(window->rotate(kOrientationLandscapeLeft));
        ASSERT_NE(window->size(), first);
        expectLaidOutFor(*browser, *window);
    }
    {
        SCOPED_TRACE("turned under a screen shown over it");
        auto cover = std::make_shared<Screen>("Cover");
        browser->present(cover, false);
        platform::MainQueue::shared()->runOnce();
        window->turnBack(kOrientationPortrait);
        ASSERT_EQ(window->size(), first);
        cover->dismiss(false);
        platform::MainQueue::shared()->runOnce();
        expectLaidOutFor(*browser, *window);
    }
}

// Catches a picture offered while another waited for its upload being dropped, not shown: a page
// whose picture came while another panorama's load was in flight, and the enhancement switched
// off and on again within one frame, left the previous picture drawn under the item (and the
// switch) the user sees. Each step ends with the drawn picture being the one the browser shows.
TEST_F(Browser, DrawnPictureIsTheItemShown)
{
    addAll({{photo("dark.jpg", false, 30), platform::PhotoAssetKind::Image},
            {photo("mid.jpg", false, 130), platform::PhotoAssetKind::Image},
            {photo("light.jpg", false, 230), platform::PhotoAssetKind::Image}});
    open(0);
    const platform::Image *drawn = nullptr;  // the picture of the last upload
    GLuint nextTexture = 1u << 20;           // made-up names: nothing here draws
    const ImageUploadSeam seam{[&](const platform::Image &image, unsigned *) -> GLuint {
                                   drawn = &image;
                                   return nextTexture++;
                               },
                               [](GLuint) {}};
    browser->setImageUploadSeam(seam);
    auto other = std::make_shared<BaseGLController>("other panorama", installedContext());
    other->setImageUploadSeam(seam);
    auto &queue = *platform::MainQueue::shared();
    auto expectDrawnIsShown = [&](int grey) {
        ASSERT_TRUE(browser->currentImgRef);
        EXPECT_EQ(drawn, browser->currentImgRef.get());
        ASSERT_TRUE(drawn);
        EXPECT_NEAR(drawn->pixels[0], grey, 8) << "the drawn picture is another item's";
    };

    {
        SCOPED_TRACE("a page whose picture comes while another panorama's load is in flight");
        browser->nextPageAction();
        platform::GlobalQueues::shared()->waitIdle();  // the item's picture is read, its delivery queued
        other->setupTextureWithImage(std::make_shared<platform::Image>(8, 4));
        waitLoaded();
        queue.runOnce();
        EXPECT_EQ(browser->indexLabel->text, "2/3");
        expectDrawnIsShown(130);
    }
    {
        SCOPED_TRACE("the enhancement switched off and on within one frame");
        browser->enhanceToggle();
        ASSERT_TRUE(queue.runUntil([&] { return !browser->isProcessing; }, std::chrono::seconds(60)));
        queue.runOnce();
        ASSERT_TRUE(browser->imageEnhanceToggle->selected);
        ASSERT_EQ(drawn, browser->enhancedImageRef.get());
        browser->enhanceToggle();  // off: the original offered
        browser->enhanceToggle();  // on again before the frame: the enhanced one offered
        queue.runOnce();
        EXPECT_TRUE(browser->imageEnhanceToggle->selected);
        EXPECT_EQ(drawn, browser->enhancedImageRef.get()) << "the switch reads on, the original is drawn";
    }
    {
        SCOPED_TRACE("two pages in a row");
        waitLoaded();
        browser->nextPageAction();
        waitLoaded();
        queue.runOnce();
        EXPECT_EQ(browser->indexLabel->text, "3/3");
        expectDrawnIsShown(230);
    }
}
