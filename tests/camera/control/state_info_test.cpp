// The state and info API objects against the camera simulator: the six flags (read without a
// lock and without camera traffic), the product name and firmware strings, and the library
// version.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <camsim/simulator.h>
#include <wcam/wcam.h>

#include "mode_manager.h"
#include "ptp/ptp_codes.h"
#include "ptp/ptpip_settings.h"
#include "sdk_config.h"
#include "wcam_session_pimpl.h"
#include "sim_session_fixture.h"

using namespace wcam;

namespace {

class StateInfo : public SimSessionFixture {
protected:
    void prepare()
    {
        ASSERT_EQ(session_.prepareSession("127.0.0.1", "u", "p", options_), 0);
        sim_.clearRecords();
    }
    size_t propertyTraffic() const
    {
        size_t n = 0;
        for (const auto &r : sim_.receivedOperations())
            n += r.code == ptp::kOpGetDevicePropDesc || r.code == ptp::kOpGetDevicePropValue ||
                 r.code == ptp::kOpSetDevicePropValue;
        return n;
    }
};

// Bounded wait for a condition that another thread makes true.
bool waitUntil(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

// Catches a version that needs a session: checked in a new process of the program, where no
// session exists yet (the "threadsafe" style starts the program anew for this test alone).
TEST(StateInfoStatic, SdkVersionBeforeAnySession)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "version %s\n", WcamInfo::getSDKVersion().c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "version v1\\.9\\.15\n");
    GTEST_FLAG_SET(death_test_style, style);
}

// Catches name and firmware reads that return the wrong property, change a mode that needs no
// change, or report a failed read as text.
TEST_F(StateInfo, ProductNameAndFirmware)
{
    sim_.setPropertyString(0x501E, "camsim 360 X");
    sim_.setPropertyString(0x501F, "1.0.7");
    prepare();
    WcamInfo *info = session_.getInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getCameraProductName(), "camsim 360 X");
    EXPECT_EQ(info->getCameraFWVersion(), "1.0.7");
    ASSERT_EQ(session_.impl()->changeCameraMode(2), 0);
    sim_.clearRecords();
    EXPECT_EQ(info->getCameraFWVersion(), "1.0.7");
    EXPECT_EQ(sim_.propertyValue(0xD604), 2u) << "file playback needs no change for a read";
    sim_.setPropertyAbsent(0x501E, true);
    EXPECT_EQ(info->getCameraProductName(), "");
}

// Catches a read that goes on (or returns stale text) when the camera cannot be put in a
// suitable mode: here it is in mode 4 and does not offer still mode 3.
TEST_F(StateInfo, EmptyWhenTheModeCannotChange)
{
    sim_.setPropertyString(0x501E, "camsim 360 X");
    sim_.setPropertyValue(0xD604, 4);
    sim_.setModeEnum({1, 2, 4, 17});
    prepare();
    EXPECT_EQ(session_.getInfo()->getCameraProductName(), "");
    EXPECT_EQ(session_.getInfo()->getCameraFWVersion(), "");
    size_t nameReads = 0;
    for (const auto &r : sim_.receivedOperations())
        nameReads += r.code == ptp::kOpGetDevicePropValue && !r.params.empty() && r.params[0] == 0x501E;
    EXPECT_EQ(nameReads, 0u);
    EXPECT_EQ(sim_.propertyValue(0xD604), 4u);
}

// Catches state reads that take the client lock, ask the camera, or miss a flag; and the
// adoption of a running recording or time-lapse at connection not showing in the state.
TEST_F(StateInfo, FlagsFollowWithoutLockOrTraffic)
{
    prepare();
    WcamState *st = session_.getState();
    ModeManager *mm = session_.impl()->getModeManager();
    struct Flag {
        const char *name;
        void (ModeManager::*set)(bool);
        bool (WcamState::*get)();
    };
    const Flag kFlags[] = {
        {"streaming", &ModeManager::setMediaStreamOn, &WcamState::isStreaming},
        {"recording", &ModeManager::setVideoRecordOn, &WcamState::isMovieRecording},
        {"busy", &ModeManager::setCameraBusy, &WcamState::isCameraBusy},
        {"playing", &ModeManager::setVideoPlaybackOn, &WcamState::isMoviePlaying},
        {"time-lapse still", &ModeManager::setTimelapseStillOn, &WcamState::isTimeLapseStillOn},
        {"time-lapse video", &ModeManager::setTimelapseVideoOn, &WcamState::isTimeLapseVideoOn},
    };
    std::lock_guard held(session_.impl()->ptpClientMutex()); // a state read must not wait for it
    for (const Flag &f : kFlags) {
        SCOPED_TRACE(f.name);
        EXPECT_FALSE((st->*f.get)());
        (mm->*f.set)(true);
        EXPECT_TRUE((st->*f.get)());
        for (const Flag &other : kFlags) {
            if (&other != &f) {
                EXPECT_FALSE((st->*other.get)()) << other.name;
            }
        }
        (mm->*f.set)(false);
        EXPECT_FALSE((st->*f.get)());
    }
    EXPECT_EQ(propertyTraffic(), 0u);
}

// Catches a running recording or time-lapse found at connection that the state does not report.
TEST_F(StateInfo, ModesAdoptedAtConnectionShowInTheState)
{
    struct Case {
        uint16_t mode;
        bool (WcamState::*get)();
    };
    const Case kCases[] = {{17, &WcamState::isMovieRecording},
                           {7, &WcamState::isTimeLapseStillOn},
                           {8, &WcamState::isTimeLapseVideoOn}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.mode);
        sim_.setPropertyValue(0xD604, c.mode);
        WcamSession s;
        ASSERT_EQ(s.prepareSession("127.0.0.1", "u", "p", options_), 0);
        EXPECT_TRUE((s.getState()->*c.get)());
        EXPECT_FALSE(s.getState()->isStreaming());
        s.destroySession();
    }
}

// Catches a state that does not follow the camera's own recording notices (delivered by the
// session's dispatcher thread while the state is read on this one).
TEST_F(StateInfo, RecordingFlagFollowsTheCamerasEvents)
{
    prepare();
    WcamState *st = session_.getState();
    ASSERT_FALSE(st->isMovieRecording());
    sim_.sendVendorEvent(0xD001, 17);
    EXPECT_TRUE(waitUntil([&] { return st->isMovieRecording(); }));
    sim_.sendVendorEvent(0xD001, 1);
    EXPECT_TRUE(waitUntil([&] { return !st->isMovieRecording(); }));
}
