// The session object against the camera simulator in-process: preparation retries and their
// sleeps, teardown, the connection-time work (clock text in a fixed zone, 0xD7F0, the
// calibration file byte for byte), the remembered camera name, code labels, the value lists
// (refilled in place on the main queue, time-lapse lists kept), the working directory left
// alone, and no password in either log.
#include "camera_fixture.h"

#include <tavrix_app/session/sdk_session.h>

#include "camera/control/ptp_peer.h"
#include "platform/temp_dir.h"
#include "session_options.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <future>
#include <ctime>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace tavrix;
namespace fs = std::filesystem;

namespace {

struct Session : CameraFixture {
    // Bounded wait on other threads' progress.
    static bool waitUntil(const std::function<bool()> &pred)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

std::vector<uint8_t> readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Catches fewer or more than five attempts, a missing sleep after the last one, and the last
// session object dropped before the next teardown.
TEST_F(Session, FiveRefusalsFiveSleepsLastSessionKept)
{
    sim.setInitFail(true);
    EXPECT_FALSE(offMain([] { return session().prepareSession(); }));
    EXPECT_EQ(sim.ptpConnectionCount(), 5u);
    ASSERT_EQ(sleepCount(), 5u);
    for (auto d : sleeps)
        EXPECT_EQ(d, platform::seconds(0.5));
    EXPECT_FALSE(session().isSessionPrepared());
    EXPECT_TRUE(session().hasLibrarySession()) << "the fifth session object stays";
    EXPECT_TRUE(offMain([] { return session().destroySession(); }));
    EXPECT_FALSE(session().hasLibrarySession());
    EXPECT_FALSE(offMain([] { return session().destroySession(); })) << "nothing left to tear down";
}

// Catches attempts that do not start clean and a success reported late or not at all.
TEST_F(Session, RefusalLiftedDuringSecondSleepSucceedsAtThird)
{
    sim.setInitFail(true);
    onSleep = [this](std::size_t n) {
        if (n == 2)
            sim.setInitFail(false);
    };
    EXPECT_TRUE(offMain([] { return session().prepareSession(); }));
    EXPECT_EQ(sim.ptpConnectionCount(), 3u);
    EXPECT_EQ(sleepCount(), 2u);
    EXPECT_TRUE(session().isSessionPrepared());
    EXPECT_TRUE(session().checkWifiConnection());
}

// Catches a teardown (the window's close) that waits on the lock of a connection attempt for as
// long as a misbehaving camera holds that attempt (here without any deadline of its own): the
// attempt gives up, makes no further one, the teardown ends, and a later connection (the
// screen's Reconnect) works.
TEST_F(Session, TeardownEndsAConnectionAttemptThatHangs)
{
    constexpr auto kGenerous = std::chrono::seconds(60);
    for (ptppeer::Behaviour b : {ptppeer::Behaviour::TrickleInitAck, ptppeer::Behaviour::SlowResponse}) {
        SCOPED_TRACE(ptppeer::name(b));
        ptppeer::Peer peer(b);
        auto options = std::make_shared<wcam::SessionOptions>();
        options->ptpIpPort = peer.port();
        options->ptpDeadline = std::chrono::hours(1);
        session().setLibraryOptions(options);
        auto connecting = std::async(std::launch::async, [] {
            return session().runConnection([] { return session().prepareSession(); });
        });
        ASSERT_TRUE(peer.waitMisbehaving()) << "the connection attempt did not reach the peer";
        auto destroyed = std::async(std::launch::async, [] { return session().destroySession(); });
        const bool ended = destroyed.wait_for(kGenerous) == std::future_status::ready;
        EXPECT_TRUE(ended) << "destroySession still waiting on the connection attempt";
        if (!ended)
            peer.stop();  // lets the attempt, and then the teardown, end
        destroyed.get();
        ASSERT_EQ(connecting.wait_for(kGenerous), std::future_status::ready)
            << "the connection attempt still running after the teardown";
        EXPECT_FALSE(connecting.get());
        EXPECT_EQ(sleepCount(), 0u) << "a further attempt was made";
        EXPECT_TRUE(peer.waitClientClosed());
        EXPECT_FALSE(session().hasLibrarySession());
        EXPECT_FALSE(session().isSessionPrepared());
    }
    session().setLibraryOptions(nullptr);
    EXPECT_TRUE(offMain([] { return session().runConnection([] { return session().prepareSession(); }); }));
    EXPECT_TRUE(session().checkWifiConnection());
}

// Catches a teardown without session that keeps a stale calibration file or claims success.
TEST_F(Session, DestroyWithoutSessionStillRemovesCalibrationFile)
{
    std::ofstream(SDKSession::calibrationFilePath()) << "stale";
    EXPECT_FALSE(offMain([] { return session().destroySession(); }));
    EXPECT_FALSE(fs::exists(SDKSession::calibrationFilePath()));
    EXPECT_FALSE(session().checkWifiConnection());
}

// Catches the camera clock written in the wrong zone or format, 0xD7F0 not written, and the
// calibration file not fetched whole into the private temporary folder or left after teardown.
TEST_F(Session, ConnectionTimeWorkWithFixedClockAndZone)
{
    ::setenv("TZ", "XST-2", 1);  // two hours east of UTC, no daylight saving
    ::tzset();
    using namespace std::chrono;
    // 1 September 2016, 09:34:44.5 UTC = 11:34:44.5 in that zone.
    auto when = sys_days{year{2016} / September / 1} + hours(9) + minutes(34) + seconds(44) + milliseconds(500);
    session().setWallClock([when] { return system_clock::time_point(when); });
    ASSERT_TRUE(connect());
    EXPECT_EQ(sim.propertyString(0x5011), "20160901T113444.5");
    EXPECT_EQ(sim.propertyValue(0xD7F0), 1u);
    fs::path config = SDKSession::calibrationFilePath();
    EXPECT_EQ(config.parent_path(), platform::Paths::tmp());
    EXPECT_EQ(fs::status(config.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all)
        << "the calibration file lies in the private temporary folder";
    ASSERT_TRUE(fs::exists(config));
    EXPECT_EQ(readFile(config), sim.objectContent(31)) << "the camera's CONFIG.INI, byte for byte";
    EXPECT_TRUE(offMain([] { return session().destroySession(); }));
    EXPECT_FALSE(fs::exists(config));
}

// Catches a download attempted for an empty calibration path, or an old file surviving.
TEST_F(Session, EmptyCalibrationPathMeansNoFile)
{
    sim.setPropertyString(0xD801, "");
    std::ofstream(SDKSession::calibrationFilePath()) << "from an earlier camera";
    ASSERT_TRUE(connect());
    EXPECT_FALSE(fs::exists(SDKSession::calibrationFilePath()));
    EXPECT_EQ(sim.ftpCommands().size(), 0u) << "nothing was downloaded";
}

// Catches connection-time work that fails without a word: a property list, clock, connected mark
// or calibration path the camera did not take or give left the camera's clock unset or the live
// view without its calibration, and nothing said why. Each property is listed when the session is
// prepared and refused from then on.
TEST_F(Session, ConnectionTimeWorkThatFailsSaysWhy)
{
    struct Case {
        const char *name;
        uint16_t refused;  // 0: the property list itself unread (no library object)
        const char *logged;
    };
    const Case kCases[] = {
        {"property list", 0, "the camera's property list could not be read: the camera's clock is not set"},
        {"clock", 0x5011, "the camera's clock could not be set"},
        {"connected mark", 0xD7F0, "the camera could not be told the application is connected"},
        {"calibration path", 0xD801, "the calibration file's path could not be read; no calibration file"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture captured(platform::LogCapture::Quiet);
        if (c.refused == 0) {
            offMain([] { session().fetchCameraAbilities(); });  // before any session: no list
        } else {
            ASSERT_TRUE(offMain([] { return session().prepareSession(); }));
            sim.setPropertyAbsent(c.refused, true);
            offMain([] { session().initialClients(); });
            sim.setPropertyAbsent(c.refused, false);
            offMain([] { return session().destroySession(); });
        }
        EXPECT_TRUE(captured.contains(c.logged)) << captured.text();
    }
}

// Catches the "send statistics again" mark not cleared for a new camera, cleared for the same
// one, and an unreadable name stored or taken as new.
TEST_F(Session, CameraNameRemembered)
{
    struct Case {
        const char *name;
        std::optional<std::string> stored;
        std::string cameraName;
        bool markCleared;
        std::optional<std::string> storedAfter;
    };
    const Case kCases[] = {
        {"same camera", "Tavrix One", "Tavrix One", false, "Tavrix One"},
        {"new camera", "Tavrix One", "Tavrix Two", true, "Tavrix Two"},
        {"first camera", std::nullopt, "Tavrix One", true, "Tavrix One"},
        {"unreadable name", "Tavrix One", "", true, "Tavrix One"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const auto defaults = platform::UserDefaults::standard();
        defaults->remove("last_camera_name");
        if (c.stored)
            defaults->setString("last_camera_name", *c.stored);
        defaults->setBool("info_send_mark", true);
        if (!c.cameraName.empty()) {
            sim.setPropertyString(0x501E, c.cameraName);
            ASSERT_TRUE(connect());
        } else {
            offMain([] { session().saveCameraInfo(); });  // no library object: the name reads as nothing
        }
        EXPECT_EQ(defaults->getBool("info_send_mark"), !c.markCleared);
        EXPECT_EQ(defaults->getString("last_camera_name"), c.storedAfter);
        offMain([] { return session().destroySession(); });
    }
}

// Catches unknown codes labelled as known ones (or localised).
TEST(SessionLabels, UnknownCodesKeepTheirFixedLabels)
{
    EXPECT_EQ(SDKSession::getWhiteBallanceFormat(6), "Undefined");
    EXPECT_EQ(SDKSession::getDateStampWithValue(0), "undefined");
    EXPECT_EQ(SDKSession::getWhiteBallanceFormat(1), platform::L("wb_auto"));
    EXPECT_EQ(SDKSession::getDateStampWithValue(3), platform::L("date_time"));
}

// Catches lists replaced instead of refilled (a screen holding one would miss the refresh),
// refilled off the main queue, and time-lapse lists emptied by a camera without time-lapses.
TEST_F(Session, ValueListsRefilledInPlaceOnMainAndTimelapseListsKept)
{
    ValueList sizes = session().supportImageSizeDict();
    ValueList intervals = session().supportTimelapseInterval();
    // The session object is one per process: an earlier test's camera may have filled them.
    sizes->clear();
    intervals->clear();
    ASSERT_TRUE(connect());
    EXPECT_TRUE(sizes->empty()) << "filled before the main queue ran";
    ASSERT_TRUE(mainUntil([&] { return !sizes->empty() && !intervals->empty(); }));
    EXPECT_EQ(session().supportImageSizeDict(), sizes) << "the same list, refilled";
    EXPECT_EQ((*sizes)[0], (ValueItem{"3840x1920", "3840x1920"}));
    ASSERT_FALSE(session().supportVideoSizeDict()->empty());
    EXPECT_EQ(session().supportVideoSizeDict()->front().show_text, session().supportVideoSizeDict()->front().value + "fps");
    ASSERT_EQ(session().supportTimelapseTypes()->size(), 2u);
    EXPECT_EQ(session().supportTimelapseTypes()->front().value, platform::L("tab_video"));
    auto keptIntervals = *intervals;
    offMain([] { return session().destroySession(); });

    sim.setPropertyValue(0xD700, 0x03);  // photo and video, no time-lapse
    sim.setPropertyEnum(0x5003, {});     // so the refresh is seen below
    sim.setPropertyStringEnum(0x5003, {"1920x960"});
    ASSERT_TRUE(connect());
    ASSERT_TRUE(mainUntil([&] { return sizes->size() == 1; }));
    EXPECT_FALSE(session().mCamera()->hasTimeLapseCapbility());
    EXPECT_EQ(*intervals, keptIntervals) << "the earlier camera's time-lapse lists stay";
}

// Catches the connection questions screens ask on the main thread waiting for a teardown that
// waits on the camera: a teardown holds the session for as long as a call inside a wrapper is
// unanswered (here for a grace long enough to watch), and the answers must come while it still
// does.
TEST_F(Session, ConnectionQuestionsDoNotWaitForATeardown)
{
    constexpr uint16_t kGetDevicePropValue = 0x1015;
    session().setTeardownGrace(std::chrono::minutes(2));
    ASSERT_TRUE(connect());
    sim.setHoldOperation(kGetDevicePropValue, true);
    auto read = std::async(std::launch::async, [] { return session().mProperties()->retrieveWhiteBalanceValue(); });
    ASSERT_TRUE(sim.waitDataHeld()) << "the read held by the camera";
    std::atomic<bool> tornDown{false};
    auto teardown = std::async(std::launch::async, [&] {
        session().destroySession();
        tornDown = true;
    });
    // The teardown has the session once it released the first wrapper (no call in that one).
    ASSERT_TRUE(waitUntil([] { return !offMain([] { return session().mCameraControl()->delEventListener(1, nullptr); }); }))
        << "the teardown's start";
    EXPECT_TRUE(session().checkWifiConnection()) << "the library still counts the camera as connected";
    EXPECT_TRUE(session().hasLibrarySession());
    EXPECT_FALSE(tornDown) << "answered only after the teardown";
    sim.setHoldOperation(kGetDevicePropValue, false);
    sim.releaseData();
    teardown.get();
    read.get();
    EXPECT_FALSE(session().checkWifiConnection());
    EXPECT_FALSE(session().hasLibrarySession());
}

// Catches a teardown that cuts off a camera that answers (no goodbye said: the session-end mode
// and CloseSession), whether a call was in flight or not, and one that waits for a call the camera
// does not answer (held here, at a deadline of 30 s) instead of ending it after the grace; the
// goodbye is then not tried on the shut connection.
TEST_F(Session, TeardownSaysGoodbyeUnlessACallOutlastsTheGrace)
{
    constexpr uint16_t kGetDevicePropValue = 0x1015, kCloseSession = 0x1003;
    struct Case {
        const char *name;
        int replyDelayMs;  // every answer of the camera
        bool held;         // the read in flight is not answered
        bool goodbye;
    };
    const Case kCases[] = {
        {"nothing in flight", 0, false, true},
        {"a call answered within the grace", 60, false, true},
        {"a call the camera holds", 0, true, false},
    };
    CameraEndpoint e = session().endpoint();
    e.ptpDeadlineSeconds = 30;
    session().setEndpoint(e);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(connect());
        sim.clearRecords();
        sim.setReplyDelayMs(c.replyDelayMs);
        std::future<std::optional<unsigned>> read;
        if (c.held || c.replyDelayMs > 0) {
            sim.setHoldOperation(kGetDevicePropValue, c.held);
            read = std::async(std::launch::async, [] { return session().mProperties()->retrieveWhiteBalanceValue(); });
            ASSERT_TRUE(waitUntil([&] { return opsWithCode(kGetDevicePropValue) > 0; })) << "the read in flight";
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(offMain([] { return session().destroySession(); }));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("[ teardown ] %s: %.2f s\n", c.name, seconds);
        EXPECT_LT(seconds, 2.5) << "the teardown waited on the camera";
        if (read.valid()) {
            EXPECT_EQ(read.get().has_value(), !c.held) << "the read's answer";
        }
        EXPECT_EQ(opsWithCode(kCloseSession) > 0, c.goodbye) << "CloseSession";
        sim.setHoldOperation(kGetDevicePropValue, false);
        sim.releaseData();
        sim.setReplyDelayMs(0);
    }
}

// Catches a file log or any other file opened in the process's working directory.
TEST_F(Session, NothingWrittenToTheWorkingDirectory)
{
    TempDir work;
    fs::path before = fs::current_path();
    fs::current_path(work.path);
    ASSERT_TRUE(connect());
    offMain([] { return session().destroySession(); });
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(work.path));
}

// Catches the camera's or the FTP password in the application log or the library's log lines.
TEST_F(Session, NoPasswordInEitherLog)
{
    TempDir logs;
    std::mutex linesMutex;
    std::string lines;
    WcamLog *wlog = WcamLog::getInstance();
    session();  // made first: it switches the library log off
    wlog->setLineCallback([&](const std::string &line) {
        std::lock_guard lock(linesMutex);
        lines += line;
    });
    wlog->setLogDirectory(logs.path.string());
    wlog->enableFileLog(true);
    wlog->enablePtpLog(true);
    wlog->enableRtpLog(true);
    wlog->setPtpLogLevel(0);
    wlog->setRtpLogLevel(0);
    ASSERT_TRUE(connect());
    offMain([] { return session().destroySession(); });
    wlog->enableFileLog(false);
    wlog->setLineCallback(nullptr);
    std::lock_guard lock(linesMutex);
    EXPECT_NE(lines.find("prepareSession"), std::string::npos) << "the library log was on";
    EXPECT_EQ(lines.find(kPassword), std::string::npos);
    EXPECT_EQ(lines.find("PASS vavuvuv"), std::string::npos);
    EXPECT_NE(log.find("password ***"), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(log.find("vavuvuv"), std::string::npos);
}

// Catches a wake-up reported as done although the library cannot wake a camera.
TEST(SessionWake, WakeUpIsNeverReportedDone)
{
    EXPECT_FALSE(SDKSession::getInstance().wakeUpCameraWithMac("00:11:22:33:44:55"));
}

// Catches the library's file log switched on before its folder is set (its first file then
// opens in the working directory).
TEST_F(Session, LogcatWritesIntoItsDatedFolderOnly)
{
    TempDir work;
    fs::path before = fs::current_path();
    fs::current_path(work.path);
    session().startLogcat();
    ASSERT_TRUE(connect());
    offMain([] { return session().destroySession(); });
    WcamLog::getInstance()->enableFileLog(false);
    WcamLog::getInstance()->enableConsoleLog(false);
    fs::current_path(before);
    for (const auto &entry : fs::directory_iterator(work.path))
        ADD_FAILURE() << "written to the working directory: " << entry.path();
    std::size_t folders = 0, files = 0;
    for (const auto &entry : fs::directory_iterator(platform::Paths::documents()))
        if (entry.is_directory() && entry.path().filename().string().size() == 15) {
            ++folders;
            for (const auto &f : fs::directory_iterator(entry.path()))
                files += f.is_regular_file();
        }
    EXPECT_EQ(folders, 1u) << "one dated folder, yyyyMMdd-HHmmss";
    EXPECT_GE(files, 1u);
}
