// The settings snapshot against the camera simulator in-process (values, the upside-down rule,
// the sticky time-lapse flag, no session, a fresh snapshot) and the operation base (a silent
// end, pause and restart, one end block per run).
#include "camera_fixture.h"

#include <tavrix_app/session/base_operation.h>
#include <tavrix_app/session/wifi_camera.h>

#include <thread>

using namespace tavrix;

namespace {

struct Snapshot : CameraFixture {
    // Refreshes and runs the main queue until the completion ran there.
    bool refresh(const std::shared_ptr<WifiCamera> &camera)
    {
        bool done = false;
        bool onMain = false;
        camera->updateParam([&] {
            done = true;
            onMain = platform::MainQueue::shared()->isMainThread();
        });
        return mainUntil([&] { return done; }) && onMain;
    }
};

}  // namespace

// Catches a snapshot that misses or mixes up the camera's values.
TEST_F(Snapshot, HoldsTheCamerasValues)
{
    sim.setPropertyString(0x501E, "Tavrix One");
    sim.setPropertyString(0x501F, "FW 2.1");
    sim.setPropertyValue(0x5005, 3);
    sim.setPropertyValue(0xD607, 2);
    sim.setPropertyValue(0xD614, 1);
    sim.setPropertyValue(0x501B, 5);
    sim.setPropertyValue(0x501A, 10);
    ASSERT_TRUE(connect());
    auto camera = session().mCamera();
    ASSERT_TRUE(refresh(camera));
    WifiCamera::Values v = camera->values();
    EXPECT_EQ(v.producName, "Tavrix One");
    EXPECT_EQ(v.hwVersion, "FW 2.1");
    EXPECT_EQ(v.sdkVersion, "v1.9.15");
    EXPECT_EQ(v.currentWBMode, 3u);
    EXPECT_EQ(v.currentDateStamp, 2u);
    EXPECT_TRUE(v.isUpside);
    EXPECT_EQ(v.currentImageSize, "3840x1920");
    EXPECT_FALSE(v.currentVideoSize.value_or("").empty());
    EXPECT_TRUE(v.hasTimeLapseCapbility);
    EXPECT_EQ(v.currentTimeLapseInterval, 5u);
    EXPECT_EQ(v.currentTimeLapseDuration, 10u);
}

// Catches any value other than 1 counted as upside down, and a time-lapse flag that falls back.
TEST_F(Snapshot, UpsideDownOnlyOnOneAndStickyTimelapseFlag)
{
    sim.setPropertyValue(0xD614, 2);
    ASSERT_TRUE(connect());
    auto camera = session().mCamera();
    ASSERT_TRUE(refresh(camera));
    EXPECT_FALSE(camera->isUpside());
    ASSERT_TRUE(camera->hasTimeLapseCapbility());
    std::optional<unsigned> interval = camera->currentTimeLapseInterval();
    ASSERT_TRUE(interval.has_value());
    sim.setPropertyValue(0xD700, 0x03);  // the camera stops listing time-lapses
    ASSERT_TRUE(refresh(camera));
    EXPECT_TRUE(camera->hasTimeLapseCapbility()) << "the flag is kept for the snapshot's life";
    EXPECT_EQ(camera->currentTimeLapseInterval(), interval);
}

// Catches a mode list the camera did not give taken for a camera without time-lapses, silently:
// a refresh whose mode read fails keeps the capability as last known (and still refreshes the
// time-lapse settings of a capable camera), a fresh snapshot whose first read fails knows none,
// and the log says which it was.
TEST_F(Snapshot, FailedModeReadKeepsTheLastKnownCapabilityAndSaysSo)
{
    ASSERT_TRUE(connect());
    auto camera = session().mCamera();
    ASSERT_TRUE(refresh(camera));
    ASSERT_TRUE(camera->hasTimeLapseCapbility());
    sim.setPropertyAbsent(0xD700, true);  // listed at the connection, refused from now on
    sim.setPropertyValue(0x501B, 5);
    ASSERT_TRUE(refresh(camera));
    EXPECT_TRUE(camera->hasTimeLapseCapbility());
    EXPECT_EQ(camera->currentTimeLapseInterval(), 5u) << "a capable camera's settings still refreshed";
    EXPECT_NE(log.find("the camera's modes could not be read; the time-lapse capability stays as last known "
                       "(time-lapses)"),
              std::string::npos)
        << log;

    auto fresh = WifiCamera::create(session());
    ASSERT_TRUE(refresh(fresh));
    EXPECT_FALSE(fresh->hasTimeLapseCapbility());
    EXPECT_NE(log.find("stays as last known (none known)"), std::string::npos) << log;
}

// Catches a refresh without session that crashes, invents values, or skips its completion.
TEST_F(Snapshot, NoSessionGivesEmptyValuesAndStillCompletesOnMain)
{
    auto camera = WifiCamera::create(session());
    EXPECT_EQ(camera->timelapsePreviewMode(), 4) << "a fresh snapshot previews video time-lapses";
    ASSERT_TRUE(refresh(camera));
    WifiCamera::Values v = camera->values();
    EXPECT_EQ(v.producName, std::nullopt);
    EXPECT_EQ(v.sdkVersion, std::nullopt);
    EXPECT_EQ(v.currentImageSize, std::nullopt);
    EXPECT_EQ(v.currentWBMode, std::nullopt);
    EXPECT_FALSE(v.hasTimeLapseCapbility);
    EXPECT_EQ(camera->timelapsePreviewMode(), 4);
}

namespace {

// A job whose test drives its reports.
class TestOperation : public BaseOperation {
public:
    using BaseOperation::BaseOperation;
    void start()
    {
        rearm();
        reportStarted();
    }
    void finish() { reportFinished(); }
    void fail() { reportFailed(); }
    void operationCancel() override
    {
        ++cancels;
        reportCancelled();
    }
    void operationPaused() override { ++pauses; }
    void operationRestart() override
    {
        ++restarts;
        start();
    }
    int cancels = 0, pauses = 0, restarts = 0;
};

struct Operations : AppFixture {};

}  // namespace

// Catches a job without blocks that fails to end, and base hooks that do something.
TEST_F(Operations, NoBlocksEndSilently)
{
    auto plain = std::make_shared<BaseOperation>(services.mainQueue);
    plain->operationCancel();
    plain->operationPaused();
    plain->operationRestart();
    EXPECT_FALSE(plain->isFinished()) << "the base's hooks change nothing";

    auto job = std::make_shared<TestOperation>(services.mainQueue);
    job->start();
    job->finish();
    EXPECT_TRUE(job->isFinished());
}

// Catches a paused job reported finished (then it is never restarted) or restarted twice.
TEST_F(Operations, PausedJobIsRestartedOnce)
{
    auto job = std::make_shared<TestOperation>(services.mainQueue);
    int started = 0;
    job->setStartedBlock([&] { ++started; });
    job->start();
    job->operationPaused();
    ASSERT_FALSE(job->isFinished());
    if (!job->isFinished())
        job->operationRestart();
    EXPECT_EQ(job->restarts, 1);
    EXPECT_EQ(started, 2);
    job->finish();
    EXPECT_TRUE(job->isFinished());
    if (!job->isFinished())
        job->operationRestart();
    EXPECT_EQ(job->restarts, 1) << "a finished job is not restarted";
}

// Catches a cancel while a finish waits on the main queue running both end blocks.
TEST_F(Operations, CancelAfterQueuedFinishRunsOneBlock)
{
    auto job = std::make_shared<TestOperation>(services.mainQueue);
    int finished = 0, cancelled = 0, failed = 0;
    job->setFinishedBlock([&] { ++finished; });
    job->setCancelBlock([&] { ++cancelled; });
    job->setFailedBlock([&] { ++failed; });
    job->start();
    std::thread worker([&] { job->finish(); });  // the end waits for the main queue
    worker.join();
    EXPECT_FALSE(job->isFinished());
    job->operationCancel();  // the user cancels on the main thread first
    settle(0);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(finished, 0);
    std::thread late([&] { job->fail(); });
    late.join();
    settle(0);
    EXPECT_EQ(failed, 0) << "one end per run";
    EXPECT_TRUE(job->isFinished());

    job->start();  // a new run ends anew
    job->finish();
    EXPECT_EQ(finished, 1);
}
