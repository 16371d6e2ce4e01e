// The panorama screen's rules without widgets, GL or sensors: a PanoramaNavigationFlow over
// plain models, driven by tables of events (reads, draw switches, back; mode choices; pans,
// pinches and flings; motion readings) and checked on the state, its logged transitions and the
// current model's camera; and its mark reads on queues the test runs by hand.
#include <viewer/panorama_navigation_flow.h>

#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>
#include <platform/log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace tavrix;

namespace {

using S = PanoramaState;
using Phase = PanoramaNavigationFlow::Phase;
using Holding = PanoramaNavigationFlow::Holding;

// The queues of a flow that reads nothing in the background: none.
platform::FlowQueues noReads()
{
    return {};
}

constexpr double kPi = 3.14159265358979323846;

// A model without a mesh: the camera's angles and zoom are all the flow touches.
struct PlainModel : ShapeModel {};

// Four plain models (index = mode) with the ball's zoom limits.
PanoramaNavigationFlow::ModelArray fourModels()
{
    PanoramaNavigationFlow::ModelArray models;
    for (int i = 0; i < 4; ++i) {
        auto m = std::make_shared<PlainModel>();
        m->minScale = 0.8f;
        m->normalScale = m->scaleValue = 1.0f;
        m->maxScale = 1.7f;
        models.push_back(m);
    }
    return models;
}

// A flow with its models in, the ball selected, and the log lines it writes from here on.
struct LoggedFlow {
    PanoramaNavigationFlow flow{noReads()};
    std::optional<platform::LogCapture> log;  // from the selection of the ball on
    LoggedFlow()
    {
        flow.setModels(fourModels());
        flow.selectMode(GLModeBall, false);
        log.emplace(platform::LogCapture::Quiet);
    }
    std::vector<std::string> transitions() const { return log->linesAfter("panorama: "); }
};

// Work and main queues the test runs by hand: a read's steps happen exactly when it says.
struct HandQueues {
    std::vector<std::function<void()>> work, main;
    platform::FlowQueues queues()
    {
        platform::FlowQueues q;
        q.work = [this](platform::QueuePriority, std::function<void()> task) { work.push_back(std::move(task)); };
        q.main = [this](std::function<void()> task) { main.push_back(std::move(task)); };
        return q;
    }
    static void runAll(std::vector<std::function<void()>> &tasks)
    {
        std::vector<std::function<void()>> now;
        now.swap(tasks);
        for (auto &task : now)
            task();
    }
};

// An album item's record buffer (8000 bytes) holding the default dual-lens calibration.
std::vector<std::uint8_t> dualRecord()
{
    mediagen::RecordSpec spec;
    spec.lensData = mediagen::lensDataBytes(mediagen::defaultCalibration());
    const mediagen::Bytes record = mediagen::buildRecord(spec);
    std::vector<std::uint8_t> buffer(8000, 0);
    std::copy_n(record.begin(), std::min<std::size_t>(record.size(), buffer.size()), buffer.begin());
    return buffer;
}

enum class Event { Load, Fetch, ReadOk, ReadFailed, DrawOn, DrawOff, Release, Back };

void apply(PanoramaNavigationFlow &flow, Event e)
{
    switch (e) {
    case Event::Load:
        flow.viewLoaded();
        break;
    case Event::Fetch:
        flow.fetchStarted();
        break;
    case Event::ReadOk:
        flow.fetchFinished(true);
        break;
    case Event::ReadFailed:
        flow.fetchFinished(false);
        break;
    case Event::DrawOn:
        flow.setDrawing(true);
        break;
    case Event::DrawOff:
        flow.setDrawing(false);
        break;
    case Event::Release:
        flow.released();
        break;
    case Event::Back:
        flow.quit();
        break;
    }
}

}  // namespace

// Catches a picture state that draws when it must not (during a read, after a failed read, a
// release or back, or on a read's end or a draw request after a release: those frames drew with
// the deleted GL objects and crashed in the driver) or misses a transition in the log, which must
// read "old -> new" for each.
TEST(PanoramaFlowState, EventsMoveThePictureState)
{
    struct Row {
        const char *what;
        std::vector<Event> events;
        S end;
        std::vector<std::string> logged;
    };
    using E = Event;
    const Row rows[] = {
        {"a read's models start drawing", {E::Load, E::Fetch, E::ReadOk}, S::Drawing,
         {"loading -> fetching", "fetching -> drawing"}},
        {"a failed read draws nothing", {E::Load, E::Fetch, E::ReadFailed}, S::Stopped,
         {"loading -> fetching", "fetching -> stopped"}},
        {"a new read stops drawing until it ends", {E::Fetch, E::ReadOk, E::Fetch}, S::Fetching,
         {"loading -> fetching", "fetching -> drawing", "drawing -> fetching"}},
        {"the GL released stops drawing", {E::Fetch, E::ReadOk, E::Release}, S::Stopped,
         {"loading -> fetching", "fetching -> drawing", "drawing -> stopped"}},
        {"a release before any picture changes nothing", {E::Load, E::Release}, S::Loading, {}},
        {"a read ending after the release draws nothing", {E::Fetch, E::Release, E::ReadOk}, S::Stopped,
         {"loading -> fetching", "fetching -> stopped"}},
        {"a draw request after the release draws nothing", {E::DrawOn, E::Release, E::DrawOn}, S::Stopped,
         {"loading -> drawing", "drawing -> stopped"}},
        {"a reload after the release draws again", {E::DrawOn, E::Release, E::Load, E::DrawOn}, S::Drawing,
         {"loading -> drawing", "drawing -> stopped", "stopped -> loading", "loading -> drawing"}},
        {"the screen turns drawing on and off", {E::DrawOn, E::DrawOff, E::DrawOn}, S::Drawing,
         {"loading -> drawing", "drawing -> stopped", "stopped -> drawing"}},
        {"drawing off during a read leaves the read", {E::Fetch, E::DrawOff}, S::Fetching, {"loading -> fetching"}},
        {"a reload forgets the picture", {E::DrawOn, E::Load}, S::Loading, {"loading -> drawing", "drawing -> loading"}},
        {"back during a read: its end, a draw request and a new read change nothing",
         {E::Fetch, E::Back, E::ReadOk, E::DrawOn, E::Fetch, E::Load, E::Release}, S::Quitting,
         {"loading -> fetching", "fetching -> quitting"}},
        {"back while drawing", {E::DrawOn, E::Back}, S::Quitting, {"loading -> drawing", "drawing -> quitting"}},
    };
    for (const Row &row : rows) {
        LoggedFlow f;
        for (Event e : row.events)
            apply(f.flow, e);
        EXPECT_EQ(f.flow.state(), row.end) << row.what << ": " << panoramaStateName(f.flow.state());
        EXPECT_EQ(f.flow.readyToDraw(), row.end == S::Drawing) << row.what;
        EXPECT_EQ(f.flow.quitting(), row.end == S::Quitting) << row.what;
        EXPECT_EQ(f.transitions(), row.logged) << row.what;
    }
}

// Catches a mode that selects the wrong model (or a stale one for a mode without a model), and a
// gyro that does not follow the mode (on in glasses, off elsewhere) on a device with a gyroscope,
// or that moves on a device without one.
TEST(PanoramaFlowMode, ModeSelectsItsModelAndTheGyroFollows)
{
    struct Row {
        int mode;
        bool hasGyroscope, gyroBefore;
        int model;  // index of the current model, -1 none
        bool gyroAfter, changed;
    };
    const Row rows[] = {
        {GLModeGlasses, true, false, 1, true, true},   {GLModeBall, true, true, 0, false, true},
        {GLModeDome, true, false, 2, false, false},    {GLModePlanet, true, true, 3, false, true},
        {GLModeGlasses, true, true, 1, true, false},   {GLModeGlasses, false, false, 1, false, false},
        {GLModePlanet, false, true, 3, true, false},   {7, true, false, -1, false, false},
        {-1, false, false, -1, false, false},
    };
    for (const Row &row : rows) {
        PanoramaNavigationFlow flow{noReads()};
        flow.setModels(fourModels());
        flow.selectMode(GLModeDome, false);  // a stale model to be replaced
        if (row.gyroBefore)
            flow.toggleGyro();
        const bool changed = flow.selectMode(row.mode, row.hasGyroscope);
        const std::string what = "mode " + std::to_string(row.mode) + (row.hasGyroscope ? " with" : " without") +
                                 " a gyroscope, gyro " + (row.gyroBefore ? "on" : "off");
        EXPECT_EQ(flow.mode(), row.mode) << what;
        EXPECT_EQ(flow.current(), row.model < 0 ? nullptr : flow.models()[std::size_t(row.model)].get()) << what;
        EXPECT_EQ(flow.gyroActive(), row.gyroAfter) << what;
        EXPECT_EQ(changed, row.changed) << what;
    }
}

// Catches switches that forget a model (upside-down reaches every model, not just the current)
// or a reset of the controls that keeps the gyro or the upside-down view.
TEST(PanoramaFlowMode, SwitchesReachEveryModelAndResetClearsThem)
{
    PanoramaNavigationFlow flow{noReads()};
    flow.setModels(fourModels());
    EXPECT_TRUE(flow.modelsCreated());
    flow.selectMode(GLModePlanet, false);
    flow.setUpsideDown(true);
    flow.toggleGyro();
    for (const auto &m : flow.models())
        EXPECT_TRUE(m->isUpsideDown);
    EXPECT_TRUE(flow.upsideDown());
    EXPECT_TRUE(flow.gyroActive());
    flow.resetControls();
    EXPECT_EQ(flow.mode(), GLModeBall);
    EXPECT_FALSE(flow.upsideDown());
    EXPECT_FALSE(flow.gyroActive());
    EXPECT_EQ(flow.current(), flow.models()[3].get()) << "the model changes with the next mode chosen";
}

// Catches a pan that turns the wrong way or by the wrong amount, a cancelled pan that starts a
// fling, and a fling velocity taken before the finger left.
TEST(PanoramaFlowTouch, PanTurnsHalfADegreePerPointAndLeavesItsVelocity)
{
    struct Step {
        Phase phase;
        double x, y, vx, vy;
    };
    struct Row {
        const char *what;
        std::vector<Step> steps;
        float cameraX, cameraY;
        bool touching;
        double vx, vy;
    };
    const Row rows[] = {
        {"a drag right and down turns left and up",
         {{Phase::Began, 100, 100, 0, 0}, {Phase::Changed, 110, 100, 0, 0}, {Phase::Changed, 110, 120, 0, 0}},
         -5, -10, true, 0, 0},
        {"the end leaves the velocity to the fling",
         {{Phase::Began, 0, 0, 0, 0}, {Phase::Changed, -8, 4, 0, 0}, {Phase::Ended, -8, 4, 300, -200}},
         4, -2, false, 300, -200},
        {"a cancelled pan changes nothing more",
         {{Phase::Began, 0, 0, 0, 0}, {Phase::Changed, 2, 2, 0, 0}, {Phase::Other, 50, 50, 900, 900}},
         -1, -1, true, 0, 0},
        {"a new pan starts from its own point",
         {{Phase::Began, 0, 0, 0, 0}, {Phase::Changed, 10, 0, 0, 0}, {Phase::Ended, 10, 0, 0, 0},
          {Phase::Began, 500, 500, 0, 0}, {Phase::Changed, 504, 500, 0, 0}},
         -7, 0, true, 0, 0},
    };
    for (const Row &row : rows) {
        PanoramaNavigationFlow flow{noReads()};
        flow.setModels(fourModels());
        flow.selectMode(GLModeBall, false);
        for (const Step &s : row.steps)
            flow.pan(s.phase, {s.x, s.y}, {s.vx, s.vy});
        EXPECT_FLOAT_EQ(flow.current()->cameraX, row.cameraX) << row.what;
        EXPECT_FLOAT_EQ(flow.current()->cameraY, row.cameraY) << row.what;
        EXPECT_EQ(flow.touching(), row.touching) << row.what;
        EXPECT_EQ(flow.velocity().x, row.vx) << row.what;
        EXPECT_EQ(flow.velocity().y, row.vy) << row.what;
    }
}

// Catches a fling that does not decay by a tenth a frame, keeps turning once slow, or survives a
// touch on the panorama or a new pan.
TEST(PanoramaFlowTouch, FlingDecaysPerFrameUntilSlow)
{
    struct Row {
        const char *what;
        double vx, vy;
        int frames;
        float cameraX, cameraY;
        double vxAfter, vyAfter;
    };
    const Row rows[] = {
        {"one frame: 90 % of the velocity, a hundredth of it halved", 100, 0, 1, -0.45f, 0, 90, 0},
        {"two frames", 100, 0, 2, -0.855f, 0, 81, 0},
        {"both axes", 40, -200, 1, -0.18f, 0.9f, 36, -180},
        {"slow after the decay: stops without turning", 11, 10, 1, 0, 0, 0, 0},
    };
    for (const Row &row : rows) {
        PanoramaNavigationFlow flow{noReads()};
        flow.setModels(fourModels());
        flow.selectMode(GLModeBall, false);
        flow.pan(Phase::Began, {0, 0}, {});
        flow.pan(Phase::Ended, {0, 0}, {row.vx, row.vy});
        for (int i = 0; i < row.frames; ++i)
            flow.beginFrame();
        EXPECT_NEAR(flow.current()->cameraX, row.cameraX, 1e-4) << row.what;
        EXPECT_NEAR(flow.current()->cameraY, row.cameraY, 1e-4) << row.what;
        EXPECT_NEAR(flow.velocity().x, row.vxAfter, 1e-9) << row.what;
        EXPECT_NEAR(flow.velocity().y, row.vyAfter, 1e-9) << row.what;
    }
    for (bool newPan : {false, true}) {
        PanoramaNavigationFlow flow{noReads()};
        flow.setModels(fourModels());
        flow.selectMode(GLModeBall, false);
        flow.pan(Phase::Ended, {0, 0}, {500, 500});
        if (newPan)
            flow.pan(Phase::Began, {0, 0}, {});
        else
            flow.stopFling();
        flow.beginFrame();
        EXPECT_EQ(flow.current()->cameraX, 0) << (newPan ? "a new pan" : "a touch") << " stops the fling";
    }
}

// Catches a pinch that jumps (not continuing from the present zoom) or leaves the model's limits.
TEST(PanoramaFlowTouch, PinchZoomsWithinTheModelsLimits)
{
    struct Row {
        Phase phase;
        double scale;
        std::optional<double> startsFrom;
        float scaleAfter;
    };
    const Row rows[] = {
        {Phase::Began, 5.0, 1.2, 1.2f},  {Phase::Changed, 1.5, std::nullopt, 1.5f},
        {Phase::Changed, 2.5, std::nullopt, 1.7f}, {Phase::Changed, 0.2, std::nullopt, 0.8f},
        {Phase::Ended, 0.2, std::nullopt, 1.2f},  {Phase::Other, 0.2, std::nullopt, 1.2f},
    };
    for (const Row &row : rows) {
        PanoramaNavigationFlow flow{noReads()};
        flow.setModels(fourModels());
        flow.selectMode(GLModeBall, false);
        flow.current()->scaleValue = 1.2f;
        const std::optional<double> from = flow.pinch(row.phase, row.scale);
        ASSERT_EQ(from.has_value(), row.startsFrom.has_value()) << "scale " << row.scale;
        if (from) {
            EXPECT_NEAR(*from, *row.startsFrom, 1e-6);
        }
        EXPECT_FLOAT_EQ(flow.current()->scaleValue, row.scaleAfter) << "scale " << row.scale;
    }
    PanoramaNavigationFlow none{noReads()};
    EXPECT_FALSE(none.pinch(Phase::Began, 1.0).has_value()) << "no model, nothing to zoom";
}

// Catches a motion step that turns by the wrong axis for the way the device is held, ignores the
// dead band, or runs before the motion state exists.
TEST(PanoramaFlowMotion, RotationRateTurnsByHowTheDeviceIsHeld)
{
    struct Row {
        double rx, ry;
        Holding holding;
        float turn;
    };
    const Row rows[] = {
        {1.0, 0.0, Holding::LandscapeLeft, 2.0f},   {1.0, 0.0, Holding::LandscapeRight, -2.0f},
        {0.0, 1.0, Holding::Other, -2.0f},          {1.0, 0.0, Holding::Other, 0.0f},
        {0.25, 0.0, Holding::LandscapeLeft, 0.0f},  {-0.5, 0.0, Holding::LandscapeLeft, -1.0f},
        {0.0, 0.25, Holding::Other, 0.0f},
    };
    const std::array<double, 3> gravity{0, 0, 9.8}, north{0.5, 0, 0};
    for (const Row &row : rows) {
        PanoramaNavigationFlow flow{noReads()};
        flow.setModels(fourModels());
        flow.selectMode(GLModeGlasses, true);
        flow.startMotion();
        flow.motionStep(gravity, north, {row.rx, row.ry, 0}, row.holding);
        EXPECT_NEAR(flow.current()->cameraX, row.turn, 1e-5) << row.rx << ", " << row.ry;
        ASSERT_EQ(flow.vrRotation().size(), 3u);
    }
    PanoramaNavigationFlow off{noReads()};
    off.setModels(fourModels());
    off.selectMode(GLModeBall, false);
    off.motionStep(gravity, north, {1, 1, 1}, Holding::LandscapeLeft);
    EXPECT_EQ(off.current()->cameraX, 0) << "no motion state: nothing turns";
    off.startMotion();
    off.stopMotion();
    EXPECT_TRUE(off.vrRotation().empty());
}

// Catches a projection with the wrong field of view for the mode or the zoom, and a view that
// does not mirror the yaw upside down or ignores the tilt's pitch.
TEST(PanoramaFlowFrame, CameraFollowsModeZoomAndUpsideDown)
{
    struct Row {
        int mode;
        float scale;
        double fovDegrees;
    };
    const Row rows[] = {{GLModeBall, 1.0f, 82}, {GLModeGlasses, 1.0f, 82}, {GLModeDome, 1.0f, 82},
                        {GLModePlanet, 1.0f, 120}, {GLModeBall, 2.0f, 41}, {GLModePlanet, 1.5f, 80}};
    for (const Row &row : rows) {
        PanoramaNavigationFlow flow{noReads()};
        flow.setModels(fourModels());
        flow.selectMode(row.mode, false);
        flow.current()->scaleValue = row.scale;
        platform::gl::Mat4 projection, modelView;
        ASSERT_TRUE(flow.camera(1.0f, {}, projection, modelView));
        EXPECT_NEAR(projection.at(1, 1), 1.0 / std::tan(row.fovDegrees * kPi / 360.0), 1e-4)
            << "mode " << row.mode << " scale " << row.scale;
    }

    // Upside down, a yaw of 30 degrees looks where a yaw of -30 looks the right way up.
    auto view = [](bool upsideDown, float yaw) {
        PanoramaNavigationFlow flow{noReads()};
        flow.setModels(fourModels());
        flow.selectMode(GLModeBall, false);
        flow.setUpsideDown(upsideDown);
        flow.current()->cameraX = yaw;
        flow.current()->cameraY = 10;
        platform::gl::Mat4 projection, modelView;
        flow.camera(1.0f, {}, projection, modelView);
        return modelView;
    };
    const platform::gl::Mat4 a = view(true, 30), b = view(false, -30), c = view(false, 30);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[std::size_t(i)], b.m[std::size_t(i)], 1e-6) << i;
    EXPECT_GT(std::abs(a.at(0, 2) - c.at(0, 2)), 0.1) << "upside down mirrors the yaw";

    PanoramaNavigationFlow none{noReads()};
    platform::gl::Mat4 projection, modelView;
    EXPECT_FALSE(none.camera(1.0f, {}, projection, modelView)) << "no model, no camera";
}

// Catches an album read whose outcome is taken wrongly: a record's dual-lens models, a 2:1
// picture without a record as a plain sphere (converted), another picture without one refused
// with the earlier models and buffers kept; and a read that ends after back installing anything.
TEST(PanoramaFlowReads, AlbumReadOutcomesAreTakenOnTheMainQueue)
{
    struct Row {
        const char *what;
        bool record;
        int width, height;
        bool back;  // the screen leaves while the read runs
        bool success, taken;
        std::optional<bool> converted;
        S end;
    };
    const Row rows[] = {
        {"a record: dual-lens models", true, 1920, 960, false, true, true, false, S::Drawing},
        {"2:1 without a record: a plain sphere", false, 2000, 1000, false, true, true, true, S::Drawing},
        {"4:3 without a record: refused", false, 1600, 1200, false, false, false, std::nullopt, S::Stopped},
        {"a record, back during the read", true, 1920, 960, true, true, false, false, S::Quitting},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        HandQueues hand;
        PanoramaNavigationFlow flow(hand.queues());
        flow.resetMarks();
        flow.setModels(fourModels());
        const auto modelsBefore = flow.models();
        const auto marksBefore = flow.markBuffers();
        std::optional<PanoramaNavigationFlow::MarkRead> ended;
        flow.readRecord(row.record ? dualRecord() : std::vector<std::uint8_t>(8000, 0), row.width, row.height,
                        [&](PanoramaNavigationFlow::MarkRead read) { ended = std::move(read); });
        EXPECT_EQ(flow.state(), S::Fetching);
        ASSERT_EQ(hand.work.size(), 1u);
        EXPECT_TRUE(hand.main.empty());
        HandQueues::runAll(hand.work);
        EXPECT_FALSE(ended) << "the end comes on the main queue only";
        EXPECT_EQ(flow.models(), modelsBefore) << "nothing changes before the end";
        if (row.back)
            flow.quit();
        ASSERT_EQ(hand.main.size(), 1u);
        HandQueues::runAll(hand.main);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->success(), row.success);
        EXPECT_EQ(ended->converted, row.converted);
        EXPECT_EQ(flow.takeRead(*ended), row.taken);
        flow.fetchFinished(ended->success());
        EXPECT_EQ(flow.state(), row.end);
        if (row.taken) {
            ASSERT_EQ(flow.models().size(), 4u);
            EXPECT_NE(flow.models(), modelsBefore);
            EXPECT_NE(flow.markBuffers(), marksBefore);
            // A dual-lens sphere has its poles on the X axis, a plain one on the Y axis.
            const auto &vertices = flow.models()[0]->modelVertexData;
            EXPECT_NEAR(vertices[*row.converted ? 1 : 0], 1.0f, 1e-6);
        } else {
            EXPECT_EQ(flow.models(), modelsBefore);
            EXPECT_EQ(flow.markBuffers(), marksBefore);
        }
    }
}

// Catches a read whose tasks use the flow: the screen (and its flow) may be gone before the read
// runs or ends, and the read must still end at its completion without touching it.
TEST(PanoramaFlowReads, AReadOutlivesItsFlow)
{
    HandQueues hand;
    int ends = 0;
    bool success = false;
    {
        PanoramaNavigationFlow flow(hand.queues());
        flow.readRecord(dualRecord(), 1920, 960, [&](PanoramaNavigationFlow::MarkRead read) {
            ++ends;
            success = read.success() && read.models.size() == 4 && read.marks;
        });
    }
    HandQueues::runAll(hand.work);
    HandQueues::runAll(hand.main);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(success);
}
