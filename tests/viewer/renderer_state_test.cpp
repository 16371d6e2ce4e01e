// The renderer's state against the rules of its fetches, controls and tear-down, in a headless
// context with a manual clock and mediagen's files: what each mark source reads and stores, the
// album fetch's three outcomes (and that "converted" is decided per picture), the scale tables,
// gyro switching, the bars' timer, releases, quitting mid-fetch and the image drop rule.
#include "viewer_fixture.h"

#include <viewer/player/player_storyboard.h>

#include <pano/mesh.h>
#include <platform/strings.h>
#include <platform/ui/alert.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>

using namespace viewertest;
using namespace tavrix;

namespace {

struct RendererState : ViewerFixture {
    void writeMediaFiles()
    {
        record = mediagen::buildRecord({});
        jpeg = (temp.path / "photo.jpg").string();
        mp4 = (temp.path / "video.mp4").string();
        ASSERT_TRUE(mediagen::writeFile(jpeg, mediagen::insertExif(mediagen::jpegSkeleton(true, false), record)));
        ASSERT_TRUE(mediagen::writeFile(mp4, mediagen::mp4WithRecord(record)));
    }
    void writeConfig()
    {
        ASSERT_TRUE(mediagen::writeFile((platform::Paths::tmp() / "CONFIG.INI").string(),
                                        mediagen::calibrationIni(mediagen::buildRecord({}))));
    }
    mediagen::Bytes record;
    std::string jpeg, mp4;
};

}  // namespace

// Catches a mark source read from the wrong place, the camera identifier not stored (or stored
// by the wrong types), and types 5 and above reading anything.
TEST_F(RendererState, MarkSourcesByMediaType)
{
    writeMediaFiles();
    auto c = makeController(RenderTypeImage);
    const auto ud = platform::UserDefaults::standard();
    struct Case {
        const char *name;
        int type;
        bool config;
        bool success;
        std::optional<std::string> uuid;  // the stored "last_camera_uuid" afterwards
    };
    const Case cases[] = {
        {"local video", MarkMediaTypeLocalVideo, false, true, std::nullopt},
        {"local photo", MarkMediaTypeLocalPhoto, false, true, std::nullopt},
        {"live preview, no file", MarkMediaTypeLivePreview, false, false, ""},
        {"camera video, no file", MarkMediaTypeCameraVideo, false, false, std::nullopt},
        {"camera video", MarkMediaTypeCameraVideo, true, true, std::nullopt},
        {"camera photo", MarkMediaTypeCameraPhoto, true, true, std::nullopt},
        {"live preview", MarkMediaTypeLivePreview, true, true, "TAVRIX-SIM-0001"},
        {"other", MarkMediaTypeOther, false, true, std::nullopt},
        {"seven", 7, false, true, std::nullopt},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::filesystem::remove(platform::Paths::tmp() / "CONFIG.INI");
        ud->remove("last_camera_uuid");
        if (k.config)
            writeConfig();
        auto marks = c->markBuffers();
        std::fill(marks->left.begin(), marks->left.end(), -7.0f);
        std::string path = k.type == MarkMediaTypeLocalVideo ? mp4 : jpeg;
        int result = c->main_fetchMarkData(path, 1920, 960, k.type);
        EXPECT_EQ(result < 1000, k.success) << result;
        EXPECT_EQ(ud->getString("last_camera_uuid"), k.uuid);
        bool untouched = marks->left[100] == -7.0f;
        EXPECT_EQ(untouched, !k.success || k.type >= MarkMediaTypeOther);
    }
}

// Catches the sticky "converted" flag: a record-less 2:1 picture followed by one with a record
// must draw the second from its mesh; a record-less 4:3 picture fails without touching models.
TEST_F(RendererState, AlbumFetchOutcomes)
{
    auto c = makeController(RenderTypeImage);
    auto withRecord = recordBuffer(mediagen::defaultCalibration());
    std::vector<uint8_t> none(8000, 0);

    c->fetchAlbumMarkDataOnBack(none, 2000, 1000);
    ASSERT_TRUE(waitResults(*c, 1));
    EXPECT_TRUE(c->results[0]);
    EXPECT_TRUE(c->isFileConverted());
    EXPECT_TRUE(c->isReadyToDraw());
    ASSERT_EQ(c->modelsArray().size(), 4u);
    // A plain sphere: poles on the Y axis.
    EXPECT_NEAR(c->modelsArray()[0]->modelVertexData[1], 1.0f, 1e-6);

    auto before = c->modelsArray();
    c->fetchAlbumMarkDataOnBack(none, 1600, 1200);
    ASSERT_TRUE(waitResults(*c, 2));
    EXPECT_FALSE(c->results[1]);
    EXPECT_FALSE(c->isReadyToDraw());
    EXPECT_EQ(c->modelsArray(), before);

    c->fetchAlbumMarkDataOnBack(withRecord, 1920, 960);
    ASSERT_TRUE(waitResults(*c, 3));
    EXPECT_TRUE(c->results[2]);
    EXPECT_FALSE(c->isFileConverted());
    EXPECT_NE(c->modelsArray(), before);
    EXPECT_NEAR(c->modelsArray()[0]->modelVertexData[0], 1.0f, 1e-6);  // dual-lens: poles on X
    EXPECT_EQ(c->currentModel(), c->modelsArray()[0].get());

    // The next picture of a browser keeps the mesh and only changes the size.
    auto mesh = c->modelsArray()[0]->modelTexcoordData;
    auto other = mediagen::defaultCalibration(2, 200.0f);
    std::string jpeg = (temp.path / "next.jpg").string();
    mediagen::RecordSpec spec;
    spec.lensData = mediagen::lensDataBytes(other);
    ASSERT_TRUE(mediagen::writeFile(jpeg, mediagen::insertExif(mediagen::jpegSkeleton(true, false), mediagen::buildRecord(spec))));
    c->updateMarkDataOnBack(jpeg, 3840, 1920, MarkMediaTypeLocalPhoto);
    ASSERT_TRUE(waitResults(*c, 4));
    EXPECT_TRUE(c->results[3]);
    EXPECT_EQ(c->modelsArray()[0]->modelTexcoordData, mesh);
    EXPECT_EQ(c->modelsArray()[0]->texcoordW, 3840);
}

// Catches scale tables applied to the wrong model, idiom or orientation, or maxScale changed.
TEST_F(RendererState, ScaleTables)
{
    auto c = makeController(RenderTypeImage);
    c->fetchAlbumMarkDataOnBack(std::vector<uint8_t>(8000, 0), 2000, 1000);
    ASSERT_TRUE(waitResults(*c, 1));
    struct Case {
        platform::ui::InterfaceIdiom idiom;
        bool landscape;
        std::array<float, 4> scales;
    };
    const Case cases[] = {
        {platform::ui::InterfaceIdiom::Pad, true, {0.81f, 1.65f, 1.65f, 1.65f}},
        {platform::ui::InterfaceIdiom::Pad, false, {0.72f, 1.0f, 1.0f, 1.0f}},
        {platform::ui::InterfaceIdiom::Phone, true, {0.81f, 1.5f, 1.65f, 0.93f}},
        {platform::ui::InterfaceIdiom::Phone, false, {0.65f, 1.0f, 1.0f, 0.78f}},
    };
    const float kMax[4] = {1.7f, 1.7f, 1.65f, 1.65f};
    for (const Case &k : cases) {
        services.interfaceIdiom = k.idiom;
        reinstallServices();  // the fetch above has finished: no thread uses the services
        c->updateModel(k.landscape);
        for (std::size_t i = 0; i < 4; ++i) {
            const ShapeModel &m = *c->modelsArray()[i];
            EXPECT_FLOAT_EQ(m.minScale, k.scales[i]) << i;
            EXPECT_FLOAT_EQ(m.normalScale, k.scales[i]) << i;
            EXPECT_FLOAT_EQ(m.scaleValue, k.scales[i]) << i;
            EXPECT_FLOAT_EQ(m.maxScale, kMax[i]) << i;
        }
    }
    EXPECT_TRUE(c->modelsArray()[2]->isYLimited);
    EXPECT_FALSE(c->modelsArray()[1]->isYLimited);
}

// Catches gyro mode switched by the view mode on a device without a gyroscope, or left on when
// glasses mode is left on one that has it.
TEST_F(RendererState, GyroSwitching)
{
    for (bool hasGyro : {false, true}) {
        SCOPED_TRACE(hasGyro ? "with gyroscope" : "without gyroscope");
        useMotion(std::make_shared<platform::motion::ScriptedMotionSource>(true, true, hasGyro));
        auto c = makeController(RenderTypeImage);
        c->gyroCheckerBtn = std::make_shared<platform::ui::Button>("gyro");
        EXPECT_EQ(motion->gyroscopeActive(), hasGyro);  // sensors run from view load
        c->setGLMode(GLModeGlasses);
        EXPECT_EQ(c->isGyroModeActive(), hasGyro);
        EXPECT_EQ(c->gyroCheckerBtn->selected, hasGyro);
        c->setGLMode(GLModeDome);
        EXPECT_FALSE(c->isGyroModeActive());
        c->toggleGyroEnable();  // the toggle works either way
        EXPECT_TRUE(c->isGyroModeActive());
        c->handleBackAction();
        EXPECT_FALSE(motion->gyroscopeActive());
        EXPECT_FALSE(motion->accelerometerActive());
    }
}

// Catches a mode outside 0 to 3 drawing (or not clearing) the frame.
TEST_F(RendererState, UnknownModeClearsOnly)
{
    auto c = makeController(RenderTypeImage);
    auto image = std::make_shared<platform::Image>(64, 32);
    for (std::size_t i = 0; i < image->pixels.size(); ++i)
        image->pixels[i] = i % 4 == 3 ? 255 : 200;  // opaque: blending would scale by alpha
    c->setupTextureWithImage(image);
    c->fetchAlbumMarkDataOnBack(std::vector<uint8_t>(8000, 0), 64, 32);
    ASSERT_TRUE(waitResults(*c, 1));
    c->frameDriver()->step();
    EXPECT_EQ(ctx->readPixels().row(kHeight / 2)[kWidth * 2], 200);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    c->setGLMode(7);
    c->frameDriver()->step();
    auto cleared = ctx->readPixels();
    for (uint8_t v : cleared.pixels)
        ASSERT_EQ(v, 0);
}

// Catches a second tap that leaves the timer running (it would show the bars again) and a single
// tap whose bars never hide.
TEST_F(RendererState, BarsAndTheirTimer)
{
    auto c = makeController(RenderTypeImage);
    c->barLayoutA = std::make_shared<platform::ui::View>("barA");
    c->barLayoutB = std::make_shared<platform::ui::View>("barB");
    c->barLayoutA->setAlpha(0);
    c->barLayoutB->setAlpha(0);
    auto settle = [&](double s) {
        clock->advance(s);
        platform::MainQueue::shared()->runOnce();
    };
    c->onTapGesture();
    EXPECT_TRUE(c->isBarShow());
    EXPECT_EQ(c->barLayoutB->alpha(), 1.0);
    settle(2);
    c->onTapGesture();
    EXPECT_FALSE(c->isBarShow());
    EXPECT_TRUE(c->prefersStatusBarHidden());
    settle(10);
    EXPECT_FALSE(c->isBarShow());
    EXPECT_EQ(c->barLayoutA->alpha(), 0.0);

    c->onTapGesture();
    EXPECT_TRUE(c->isBarShow());
    settle(4.9);
    EXPECT_TRUE(c->isBarShow());
    settle(0.2);
    EXPECT_FALSE(c->isBarShow());
    EXPECT_EQ(c->barLayoutA->alpha(), 0.0);
}

// Catches objects released twice, and a fetch that writes into freed buffers or leaves the
// screen up after the user quit during the read.
TEST_F(RendererState, ReleaseTwiceAndQuitMidFetch)
{
    writeMediaFiles();
    platform::ui::Window window({640, 320});
    window.makeKeyAndVisible();
    auto root = std::make_shared<platform::ui::Screen>("root");
    window.setRootScreen(root);
    auto c = makeController(RenderTypeImage);
    root->present(c, false);
    ASSERT_EQ(root->presentedScreen(), c);
    EXPECT_TRUE(window.idleTimerDisabled());

    c->fetchMarkDataOnBack(jpeg, 1920, 960, MarkMediaTypeLocalPhoto);
    auto marks = c->markBuffers();
    std::weak_ptr<MarkBuffers> weak = marks;
    marks.reset();
    c->handleBackAction();  // the read may still be running: it keeps its own reference
    EXPECT_EQ(c->markBuffers(), nullptr);
    c->releaseGL();  // twice: nothing left to release
    ASSERT_TRUE(waitResults(*c, 1));
    EXPECT_FALSE(c->isReadyToDraw());
    platform::MainQueue::shared()->runUntil([&] { return weak.expired(); }, std::chrono::seconds(60));
    EXPECT_TRUE(weak.expired());
    clock->advance(1.0);
    platform::MainQueue::shared()->runOnce();
    EXPECT_EQ(root->presentedScreen(), nullptr);
    EXPECT_FALSE(window.idleTimerDisabled());
}

// Catches a read that ends after the screen released its GL objects (a lost camera releases
// them and stays under its alert) turning drawing back on: every frame then drew with the
// deleted program, vertex array and buffers.
TEST_F(RendererState, ReadEndingAfterTheReleaseDrawsNothing)
{
    writeMediaFiles();
    auto c = makeController(RenderTypeImage);
    c->fetchMarkDataOnBack(jpeg, 1920, 960, MarkMediaTypeLocalPhoto);
    c->releaseGL();
    ASSERT_TRUE(waitResults(*c, 1));
    EXPECT_TRUE(c->results[0]);
    EXPECT_FALSE(c->isReadyToDraw());
    c->setIsReadyToDraw(true);  // a live picture arriving late
    EXPECT_FALSE(c->isReadyToDraw());
}

// Catches a renderer that draws after its tear-down: with its program, vertex array and buffers
// deleted, the draw read whatever the driver had bound and crashed in it.
TEST_F(RendererState, TornDownRendererDrawsNoModel)
{
    const MarkBuffers marks;
    const BaseGLController::ModelArray models = BaseGLController::createModels(704, 352, true, true, marks);
    ASSERT_FALSE(models.empty());
    for (const int renderType : {RenderTypeImage, RenderTypeVideo}) {
        PanoramaRenderer renderer;
        renderer.setRenderType(renderType);
        renderer.setup();
        renderer.bindModel(models[0].get());
        renderer.tearDown();
        PanoramaRenderer::Viewport viewport;
        viewport.width = kWidth;
        viewport.height = kHeight;
        const platform::gl::Mat4 identity;
        renderer.drawFrame(models[0].get(), GLModeBall, identity, identity, viewport, false);
        glFinish();
        EXPECT_EQ(renderer.program(), nullptr) << renderType;
    }
}

// Catches two uploads queued for offers made within one frame (the newer replaces the older
// in the slot), an oversized picture replacing the one shown, and the slot left busy after a
// failed load.
TEST_F(RendererState, ImageOffersDuringLoadAndOversized)
{
    auto c = makeController(RenderTypeImage);
    auto a = std::make_shared<platform::Image>(16, 8), b = std::make_shared<platform::Image>(32, 16);
    c->setupTextureWithImage(a);
    c->setupTextureWithImage(b);  // waiting: replaces a
    EXPECT_TRUE(c->imageLoadInFlight());
    platform::MainQueue::shared()->runOnce();
    EXPECT_FALSE(c->imageLoadInFlight());
    GLuint first = c->imageTexture();
    ASSERT_NE(first, 0u);
    // One upload for the two offers: no second task replaces the texture.
    platform::MainQueue::shared()->runOnce();
    EXPECT_EQ(c->imageTexture(), first);

    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    c->setupTextureWithImage(std::make_shared<platform::Image>(maxSize + 1, 1));
    platform::MainQueue::shared()->runOnce();
    EXPECT_TRUE(logged("GL Error = "));
    EXPECT_EQ(c->imageTexture(), first);
    EXPECT_FALSE(c->imageLoadInFlight());
    c->setupTextureWithImage(b);  // the next is taken
    platform::MainQueue::shared()->runOnce();
    EXPECT_NE(c->imageTexture(), first);
    EXPECT_NE(c->imageTexture(), 0u);
    c->setEmptyImage();
    EXPECT_FALSE(c->imageLoadInFlight());
}

// Catches the alert without the application's name or with other texts.
TEST_F(RendererState, NoGyroscopeAlert)
{
    platform::ui::Window window({640, 320});
    window.makeKeyAndVisible();
    auto c = makeController(RenderTypeImage);
    c->showAlertNoGyroscopeAvaliable();
    ASSERT_EQ(window.alerts().size(), 1u);
    EXPECT_EQ(window.alerts()[0]->title(), platform::L("app_name"));
    EXPECT_EQ(window.alerts()[0]->message(), "Gyroscope is not avaliable on your device");
    EXPECT_EQ(window.alerts()[0]->buttons(), std::vector<std::string>{"OK"});
}

// Catches a fetch that keeps its screen alive from its worker: the last reference (and the
// destructor with its GL deletes) could then be dropped on a worker without a GL context. A
// screen the user left during a read is destroyed at once, here on the main thread, and the
// fetch's end finds nothing to do.
TEST_F(RendererState, FetchHoldsItsScreenWeakly)
{
    writeMediaFiles();
    auto c = makeController(RenderTypeImage);
    controllers.clear();
    std::weak_ptr<TestController> weak = c;
    c->fetchMarkDataOnBack(jpeg, 1920, 960, MarkMediaTypeLocalPhoto);
    c->fetchAlbumMarkDataOnBack(recordBuffer(mediagen::defaultCalibration()), 1920, 960);
    c->updateMarkDataOnBack(jpeg, 1920, 960, MarkMediaTypeLocalPhoto);
    c.reset();
    EXPECT_TRUE(weak.expired()) << "a fetch in flight kept the screen alive";
    // The three fetches end on the main queue without a screen.
    std::size_t ran = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ran < 3 && std::chrono::steady_clock::now() < deadline) {
        ran += platform::MainQueue::shared()->runOnce();
        platform::MainQueue::shared()->waitForWork(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(ran, 3u) << "the fetches' ends on the main queue";
}

// Catches fetches writing the buffers the screen (and another fetch) reads: each fetch reads
// into buffers of its own and hands them over on the main queue; the screen's buffers from
// before are never written.
TEST_F(RendererState, EachFetchFillsItsOwnBuffers)
{
    writeMediaFiles();
    auto c = makeController(RenderTypeImage);
    const auto withRecord = recordBuffer(mediagen::defaultCalibration());
    struct Case {
        const char *name;
        std::function<void()> start;
    };
    const Case cases[] = {
        {"fetch", [&] { c->fetchMarkDataOnBack(jpeg, 1920, 960, MarkMediaTypeLocalPhoto); }},
        {"album fetch", [&] { c->fetchAlbumMarkDataOnBack(withRecord, 1920, 960); }},
        {"update", [&] { c->updateMarkDataOnBack(jpeg, 1920, 960, MarkMediaTypeLocalPhoto); }},
    };
    std::size_t results = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto before = c->markBuffers();
        ASSERT_NE(before, nullptr);
        std::fill(before->left.begin(), before->left.end(), -7.0f);
        const MarkBuffers copy = *before;
        k.start();
        k.start();  // two overlapping fetches, as a quick swipe makes
        results += 2;
        ASSERT_TRUE(waitResults(*c, results)) << "both fetches' ends";
        EXPECT_EQ(before->left, copy.left) << "a fetch wrote the screen's buffers";
        EXPECT_EQ(before->right, copy.right);
        ASSERT_NE(c->markBuffers(), nullptr);
        EXPECT_NE(c->markBuffers(), before) << "the fetch's buffers handed over";
        EXPECT_NE(c->markBuffers()->left[100], -7.0f);
    }
}

// Catches an application screen made without the main-thread deleter: its last reference,
// dropped on a worker, would delete it (and its GL objects) there.
TEST_F(RendererState, StoryboardScreensHaveTheMainThreadDeleter)
{
    registerPlayerScreens(installedContext());
    for (const char *id : {"VideoPlayer", "RemoteVideoPlayer"}) {
        SCOPED_TRACE(id);
        auto screen = platform::ui::Storyboard::instantiate(id == std::string("VideoPlayer") ? "Main" : "Camera", id);
        ASSERT_NE(screen, nullptr);
        EXPECT_NE(std::get_deleter<platform::ui::MainThreadScreenDeleter>(screen), nullptr);
    }
}
