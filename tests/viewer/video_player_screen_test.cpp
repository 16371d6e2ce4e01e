// The local video player on album videos written here (libx264 MP4s with frame numbers in luma
// and an AAC tone, the camera's record added to the moov), on a manual clock with OpenAL's null
// backend and a headless GL context: landscape drawing size, readiness, the slider, the end,
// starvation, background and foreground, and a failed mark read.
#include "app/test_context.h"
#include <player/video_player_view_controller.h>

#include "viewer_fixture.h"

#include "platform/test_video.h"

#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/seams.h>

#include <mediagen/container_writer.h>

#include <platform/notification_center.h>
#include <platform/photo_library.h>
#include <platform/queues.h>
#include <platform/ui/window.h>

#include <fstream>
#include <iterator>

using namespace tavrix;
using namespace platform::ui;

namespace {

// The album item as the local list hands it out.
struct Item : AlbumVideoItem {
    platform::PhotoAsset a;
    std::string name = "VID_TEST.MP4";
    Size size;
    platform::PhotoAsset asset() const override { return a; }
    std::string mName() const override { return name; }
    Size mSize() const override { return size; }
    void setMSize(Size s) override { size = s; }
};

struct VideoPlayerScreen : viewertest::ViewerFixtureT<640, 320> {
    void SetUp() override
    {
        setenv("ALSOFT_DRIVERS", "null", 1);
        ViewerFixtureT::SetUp();
        std::string error;
        library = platform::PhotoLibrary::open(temp.path / "Photos", &error);
        ASSERT_TRUE(library) << error;
        album = library->createCollection("Tavrix 360", &error);
        ASSERT_GT(album, 0) << error;
        window = std::make_unique<Window>(Size{375, 667});
        window->makeKeyAndVisible();
        root = std::make_shared<Screen>("Root");
        window->setRootScreen(root);
        item = std::make_shared<Item>();
        auto made = std::make_shared<AppSeams>();
        made->selectedAlbumVideoSource = [this] { return std::static_pointer_cast<AlbumVideoItem>(item); };
        // The screen's context: the fixture's services with a notification centre of its own,
        // the album's selection and the window.
        auto given = std::make_shared<AppContext>();
        auto own = std::make_shared<platform::Services>(services);
        own->notificationCenter = center;
        given->services = own;
        given->seams = made;
        given->shell = tavrix_test::shellWith(window.get());
        context = completedContext(*given);
    }
    void TearDown() override
    {
        if (player)
            player->backAction(true);
        platform::GlobalQueues::shared()->waitIdle();
        drain();
        // The dismissal and what the player left on the queue for later run out: the screen holds
        // the context, whose queue holds them, and they hold the screen.
        for (int i = 0; i < 5; ++i) {
            clock->advance(2.0);
            drain();
        }
        player.reset();
        window.reset();
        library.reset();
        ViewerFixtureT::TearDown();
    }
    // An album video: `seconds` long, with the camera's record unless `withRecord` is false.
    void addVideo(double seconds, int width = 320, int height = 160, bool withRecord = true)
    {
        const auto path = temp.path / "made.mp4";
        testvideo::Options o;
        o.width = width;
        o.height = height;
        o.fps = 10;
        o.gop = 10;
        o.seconds = seconds;
        ASSERT_TRUE(testvideo::write(path.string(), o));
        cal = mediagen::defaultCalibration(0, static_cast<float>(height) * 0.45f);
        record = viewertest::recordBuffer(cal);
        if (withRecord) {
            std::ifstream in(path, std::ios::binary);
            mediagen::Bytes mp4((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            in.close();
            mediagen::RecordSpec spec;
            spec.lensData = mediagen::lensDataBytes(cal);
            ASSERT_TRUE(mediagen::appendRecordToMp4(mp4, mediagen::buildRecord(spec)));
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(mp4.data()), static_cast<std::streamsize>(mp4.size()));
        }
        std::string error;
        auto added = library->addAsset(album, path, platform::PhotoAssetKind::Video, std::nullopt, &error);
        ASSERT_GT(added.id, 0) << error;
        for (const auto &a : library->fetchAssets(album))
            if (a.id == added.id)
                item->a = a;
        item->size = {static_cast<double>(width), static_cast<double>(height)};
    }
    void open(bool withRecord = true)
    {
        player = std::make_shared<VideoPlayerViewController>(context);
        if (withRecord)
            player->setMarkBufferData(record);
        root->present(player, false);
        drain();
    }
    void drain()
    {
        for (int i = 0; i < 20; ++i)
            platform::MainQueue::shared()->runOnce();
    }
    bool until(const std::function<bool()> &pred)
    {
        return platform::MainQueue::shared()->runUntil(pred, std::chrono::seconds(60));
    }
    void openReady()
    {
        open();
        ASSERT_TRUE(until([&] { return player->videoPlayer() && player->isReadyToDraw(); }));
    }
    // One frame of the GL view: the renderer's step pulls a picture.
    void frame(double seconds = 1.0 / 30)
    {
        clock->advance(seconds);
        platform::MainQueue::shared()->runOnce();
        player->update();
    }
    // Frames until a picture was handed out at or after `t` seconds of item time.
    bool framesUntilTime(double t)
    {
        for (int i = 0; i < 3000; ++i) {
            frame();
            if (player->lastFrameTime() >= t)
                return true;
        }
        return false;
    }

    std::unique_ptr<platform::PhotoLibrary> library;
    std::int64_t album = 0;
    std::unique_ptr<Window> window;
    std::shared_ptr<Screen> root;
    std::shared_ptr<Item> item;
    PanoCalibration cal{};
    std::vector<uint8_t> record;
    std::shared_ptr<VideoPlayerViewController> player;
    std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
    AppContextRef context;  // the album's selection is `item`; the centre `center`
};

// Catches a drawing area that follows a portrait view, and a ready player that neither shows
// its length, plays, nor reaches the sphere.
TEST_F(VideoPlayerScreen, ReadyPlaysAndDraws)
{
    addVideo(4);
    openReady();
    EXPECT_EQ(player->glViewSize.width, 667);
    EXPECT_EQ(player->glViewSize.height, 375);
    EXPECT_EQ(player->videoNameLabel->text, "VID_TEST.MP4");
    EXPECT_EQ(player->timeLeftLabel->text, "00:00:04");
    EXPECT_TRUE(player->videoPlayer()->isPlaying());
    EXPECT_TRUE(player->playpauseBtn->selected);
    EXPECT_FALSE(player->indicatorView->animating);
    EXPECT_EQ(item->size.width, 320);
    ASSERT_TRUE(framesUntilTime(0.5));
    EXPECT_NE(player->lumaTexture(), 0u) << "no picture reached the sphere";
}

// Catches a slider that shows the elapsed instead of the remaining time or seeks elsewhere.
TEST_F(VideoPlayerScreen, SliderSeeks)
{
    addVideo(100);
    openReady();
    ASSERT_NEAR(player->videoDuration(), 100, 0.2);
    player->playSlider->touchDown();
    EXPECT_TRUE(player->isSeeking());
    player->playSlider->dragTo(0.25);
    EXPECT_EQ(player->timeLeftLabel->text, "00:01:15");
    player->playSlider->touchUpInside();
    EXPECT_NEAR(player->videoPlayer()->engine()->currentTime(), 25.0, 0.01);
    EXPECT_TRUE(player->videoPlayer()->isPlaying());
    // Progress reports are ignored until the seek has settled.
    player->progressDidUpdate(0.9);
    EXPECT_DOUBLE_EQ(player->playSlider->value(), 0.25);
    frame(0.6);
    EXPECT_FALSE(player->isSeeking());
}

// Catches a video whose end leaves the screen open.
TEST_F(VideoPlayerScreen, EndClosesTheScreen)
{
    addVideo(2);
    openReady();
    for (int i = 0; i < 400 && !player->willQuit(); ++i)
        frame(0.05);
    EXPECT_TRUE(player->willQuit());
    EXPECT_FALSE(player->videoPlayer());
}

// Catches a starved player rebuilt at 0 (a large video would loop in its first second).
TEST_F(VideoPlayerScreen, StarvationResumesAtTheLastPicture)
{
    addVideo(6);
    openReady();
    ASSERT_TRUE(framesUntilTime(2.0));
    const double last = player->lastFrameTime();
    player->playerHasNoBuffer();
    EXPECT_TRUE(player->indicatorView->animating);
    ASSERT_TRUE(player->videoPlayer());
    EXPECT_FALSE(player->videoPlayer()->isPlaying()) << "a new player, preparing";
    ASSERT_TRUE(until([&] { return player->videoPlayer() && player->videoPlayer()->isPlaying(); }));
    EXPECT_NEAR(player->videoPlayer()->engine()->currentTime(), last, 0.05);
    EXPECT_FALSE(player->indicatorView->animating);
}

// Catches a foreground that resumes by itself, or a play press that leaves needRestart set (a
// later rebuild would then never play).
TEST_F(VideoPlayerScreen, BackgroundAndForeground)
{
    addVideo(4);
    openReady();
    center->post(platform::kDidEnterBackgroundNotification);
    EXPECT_FALSE(player->videoPlayer()->isPlaying());
    EXPECT_TRUE(player->needRestart());
    EXPECT_FALSE(player->isReadyToDraw());
    center->post(platform::kWillEnterForegroundNotification);
    EXPECT_TRUE(player->isReadyToDraw());
    EXPECT_FALSE(player->videoPlayer()->isPlaying());
    EXPECT_FALSE(player->playpauseBtn->selected);
    player->playpauseBtn->tap();
    EXPECT_TRUE(player->videoPlayer()->isPlaying());
    EXPECT_FALSE(player->needRestart());
}

// Catches a foreground that turns drawing on without models after a failed mark read, and a
// back press during the read that frees what the read still uses (ASan).
TEST_F(VideoPlayerScreen, FailedFetchDrawsNothing)
{
    addVideo(2, 320, 240, /*withRecord=*/false);
    open(/*withRecord=*/false);
    ASSERT_TRUE(until([&] { return !player->indicatorView->animating; }));
    EXPECT_FALSE(player->videoPlayer());
    center->post(platform::kDidEnterBackgroundNotification);
    center->post(platform::kWillEnterForegroundNotification);
    EXPECT_FALSE(player->isReadyToDraw());
    player->update();  // a frame step without models draws nothing and does not crash
}

// A screen that draws only in landscape but is shown upright, as the album's panorama browser.
struct LandscapeOnlyScreen : Screen {
    LandscapeOnlyScreen() : Screen("LandscapeOnly") {}
    int supportedOrientations() override { return kOrientationMaskLandscape; }
};

// Catches a player that leaves the window in landscape over a screen below that refuses to turn
// upright (the album's browser): it would keep its upright layout in a landscape window, and the
// device's turn would be refused from then on.
TEST_F(VideoPlayerScreen, LeavingTurnsTheWindowUprightAgain)
{
    addVideo(2);
    auto below = std::make_shared<LandscapeOnlyScreen>();
    root->present(below, false);
    drain();
    player = std::make_shared<VideoPlayerViewController>(context);
    player->setMarkBufferData(record);
    below->present(player, false);
    ASSERT_TRUE(until([&] { return player->videoPlayer() && player->isReadyToDraw(); }));
    ASSERT_EQ(window->orientation(), kOrientationLandscapeLeft) << "the player turned the window";
    ASSERT_EQ(window->size(), (Size{667, 375}));
    player->backAction(true);
    for (int i = 0; i < 100 && below->presentedScreen(); ++i)
        frame(0.05);
    ASSERT_FALSE(below->presentedScreen()) << "the player left";
    drain();
    EXPECT_EQ(window->orientation(), kOrientationPortrait);
    EXPECT_EQ(window->size(), (Size{375, 667}));
}

// Catches a player whose clock starts while the screen is still coming in: ready during the
// presentation, it would have played part of a short clip (all of a 2 s one on a slow machine)
// before the screen and its landscape window were there, and closed at once.
TEST_F(VideoPlayerScreen, ReadyDuringThePresentationPlaysOnceShown)
{
    addVideo(2);
    player = std::make_shared<VideoPlayerViewController>(context);
    player->setMarkBufferData(record);
    root->present(player, true);  // the manual clock holds the presentation until frames run
    ASSERT_TRUE(until([&] { return player->videoPlayer() && player->videoPlayer()->canProvideFrame(); }));
    drain();
    EXPECT_FALSE(player->videoPlayer()->isPlaying()) << "playing before the screen is shown";
    EXPECT_TRUE(player->indicatorView->animating);
    for (int i = 0; i < 100 && root->presentedScreen() && !player->videoPlayer()->isPlaying(); ++i)
        frame(0.05);
    ASSERT_TRUE(player->videoPlayer()->isPlaying()) << "not playing once shown";
    EXPECT_NEAR(player->videoPlayer()->engine()->currentTime(), 0.0, 0.01) << "from the start";
    EXPECT_TRUE(player->playpauseBtn->selected);
    EXPECT_FALSE(player->indicatorView->animating);
    EXPECT_EQ(window->size(), (Size{667, 375}));
}

TEST_F(VideoPlayerScreen, BackDuringTheFetch)
{
    addVideo(2);
    open();
    player->backAction(true);
    EXPECT_TRUE(player->willQuit());
    platform::GlobalQueues::shared()->waitIdle();
    drain();
    EXPECT_FALSE(player->videoPlayer());
}

}  // namespace
