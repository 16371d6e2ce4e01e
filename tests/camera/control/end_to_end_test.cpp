// One connection to the camera simulator run the way the application runs it: prepare, read the
// supported properties, set the camera's clock and the connected flag, fetch the calibration
// file it names, list and download a file, take a photo and follow its events, record, run a
// time-lapse, and destroy the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <camsim/simulator.h>
#include <wcam/wcam.h>

#include "EventRecorder.h"
#include "mode_manager.h"
#include "patient_sockets.h"
#include "sdk_config.h"
#include "session_options.h"
#include "wcam_session_pimpl.h"
#include "platform/wait_for.h"

using namespace wcam;
using namespace std::chrono_literals;
using wcam::test::EventRecorder;
namespace fs = std::filesystem;

namespace {

template <typename Pred> bool eventually(Pred pred, std::chrono::milliseconds limit = 30s)
{
    return testwait::waitFor(pred, limit, 5ms);
}

std::vector<uint8_t> readBytes(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The events of one id the application's listener saw, in order.
std::vector<EventRecorder::Seen> seenOf(const EventRecorder &r, int id)
{
    std::vector<EventRecorder::Seen> out;
    for (const auto &s : r.seen())
        if (s.eventId == id)
            out.push_back(s);
    return out;
}

} // namespace

// Catches any step of the connection sequence that breaks another: a mode left behind that
// refuses the next operation, events that do not reach the application or lack the new file's
// path, a download that stops at a mode change, or a destroy that leaves the camera's mode.
TEST(EndToEnd, ConnectionSequenceAgainstTheSimulator)
{
    PatientSockets patient;
    camsim::Simulator sim;
    ASSERT_TRUE(sim.start());
    SessionOptions options;
    options.ptpIpPort = sim.ptpPort();
    options.ftpPort = sim.ftpPort();
    SDKConfig::getInstance()->setOffline(false);
    char tmpl[] = "/tmp/wcam_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;

    EventRecorder app;
    const int kEvents[] = {WCAM_EVENT_CAPTURE_STARTED, WCAM_EVENT_FILE_ADDED_WITH_PATH, WCAM_EVENT_CAPTURE_COMPLETE,
                           WCAM_EVENT_MOVIE_RECORD_STARTED, WCAM_EVENT_MOVIE_RECORD_STOPPED};
    {
        WcamSession session;
        ASSERT_EQ(session.prepareSession("127.0.0.1", "u", "p", options), 0);
        WcamControl *control = session.getControl();
        WcamProperty *property = session.getProperty();
        WcamPlayback *playback = session.getPlayback();
        for (int id : kEvents)
            ASSERT_EQ(control->addEventListener(id, &app), 0);

        // Supported properties, clock and connected flag.
        std::vector<WcamCameraProperty> codes;
        ASSERT_EQ(property->getSupportedProperties(codes), 0);
        EXPECT_NE(std::find(codes.begin(), codes.end(), WCAM_PROPERTY_CALIBRATION_PATH), codes.end());
        ASSERT_EQ(property->setPropertyValue(WCAM_PROPERTY_DATE_TIME, std::string("20261214T131500.0")), 0);
        EXPECT_EQ(sim.propertyString(0x5011), "20261214T131500.0");
        ASSERT_EQ(property->setPropertyValue(WCAM_PROPERTY_CONNECTED_APP, 1u), 0);
        EXPECT_EQ(sim.propertyValue(0xD7F0), 1u);

        // The calibration file the camera names.
        std::string calibration;
        ASSERT_EQ(property->getCurrentPropertyValue(WCAM_PROPERTY_CALIBRATION_PATH, calibration), 0);
        EXPECT_EQ(calibration, "/MISC/CONFIG.INI");
        WcamFile config(0, WCAM_FILE_TYPE_OTHER, calibration, 0);
        ASSERT_EQ(playback->downloadFile(&config, (dir / "CONFIG.INI").string()), 0);
        EXPECT_EQ(readBytes(dir / "CONFIG.INI"), sim.objectContent(31));

        // List and download.
        std::vector<WcamFile> files;
        ASSERT_EQ(playback->listFiles(WCAM_FILE_TYPE_IMAGE | WCAM_FILE_TYPE_VIDEO, files), 0);
        ASSERT_FALSE(files.empty());
        WcamFile &first = files.front();
        ASSERT_EQ(playback->downloadFile(&first, (dir / "first").string()), 0);
        EXPECT_EQ(readBytes(dir / "first"), sim.objectContent(uint32_t(first.getHandle())));

        // A photo: started, the new file with its path, complete; then the new file downloads.
        ASSERT_EQ(control->capturePhoto(), 0);
        ASSERT_TRUE(eventually([&] { return !seenOf(app, WCAM_EVENT_CAPTURE_COMPLETE).empty(); }));
        std::vector<int> order;
        for (const auto &s : app.seen())
            order.push_back(s.eventId);
        EXPECT_EQ(order, (std::vector<int>{WCAM_EVENT_CAPTURE_STARTED, WCAM_EVENT_FILE_ADDED_WITH_PATH,
                                           WCAM_EVENT_CAPTURE_COMPLETE}));
        const auto added = seenOf(app, WCAM_EVENT_FILE_ADDED_WITH_PATH);
        ASSERT_EQ(added.size(), 1u);
        ASSERT_EQ(added[0].path.rfind("/DCIM/PHOTO/", 0), 0u) << added[0].path;
        WcamFile shot(0, WCAM_FILE_TYPE_IMAGE, added[0].path, 0);
        ASSERT_EQ(playback->downloadFile(&shot, (dir / "shot.jpg").string()), 0);
        EXPECT_FALSE(readBytes(dir / "shot.jpg").empty());
        EXPECT_TRUE(eventually([] { return SDKConfig::getInstance()->getPollInterval() != 0.1; }));

        // A time-lapse from still mode.
        ASSERT_EQ(control->startTimeLapse(), 0);
        EXPECT_TRUE(session.getState()->isTimeLapseStillOn());
        EXPECT_EQ(sim.propertyValue(0xD604), 7u);
        ASSERT_EQ(control->stopTimeLapse(), 0);
        EXPECT_FALSE(session.getState()->isTimeLapseStillOn());
        EXPECT_EQ(sim.propertyValue(0xD604), 9u);

        // A recording, from video mode as the live view's mode switch leaves it.
        ASSERT_EQ(session.impl()->changeCameraMode(kModeVideo), 0);
        ASSERT_EQ(control->startMovieRecord(), 0);
        EXPECT_TRUE(session.getState()->isMovieRecording());
        ASSERT_TRUE(eventually([&] { return !seenOf(app, WCAM_EVENT_MOVIE_RECORD_STARTED).empty(); }));
        ASSERT_EQ(control->stopMovieRecord(), 0);
        EXPECT_FALSE(session.getState()->isMovieRecording());
        ASSERT_TRUE(eventually([&] { return !seenOf(app, WCAM_EVENT_MOVIE_RECORD_STOPPED).empty(); }));
        EXPECT_EQ(sim.propertyValue(0xD604), 1u);

        for (int id : kEvents)
            EXPECT_EQ(control->delEventListener(id, &app), 0);
        EXPECT_EQ(session.destroySession(), 1);
    }
    EXPECT_EQ(sim.propertyValue(0xD604), 4u) << "the session's end is written to the camera";
    sim.stop();
    fs::remove_all(dir);
}

// Catches a card listing given up while the camera still writes a recording just stopped: the
// camera answers the listing only once that file is on the card (here three seconds, as on a
// busy camera), and with a two-second limit the library opened right after a recording came up
// empty for good.
TEST(EndToEnd, ListingWaitsForTheFileTheCameraStillWrites)
{
    PatientSockets patient;
    camsim::Simulator sim;
    ASSERT_TRUE(sim.start());
    sim.setCaptureHook([](const camsim::CaptureRequest &) {
        std::this_thread::sleep_for(3s);  // the camera writing the file
        camsim::CapturedFile f;
        f.name = "SLOW_0001.MP4";
        f.video = true;
        f.content = std::vector<uint8_t>(4096, 0x5a);
        f.width = 64;
        f.height = 32;
        f.frameRate = 30000;
        return std::vector<camsim::CapturedFile>{f};
    });
    SessionOptions options;
    options.ptpIpPort = sim.ptpPort();
    options.ftpPort = sim.ftpPort();
    SDKConfig::getInstance()->setOffline(false);
    {
        WcamSession session;
        ASSERT_EQ(session.prepareSession("127.0.0.1", "u", "p", options), 0);
        ASSERT_EQ(session.impl()->changeCameraMode(kModeVideo), 0);
        ASSERT_EQ(session.getControl()->startMovieRecord(), 0);
        ASSERT_EQ(session.getControl()->stopMovieRecord(), 0);
        std::vector<WcamFile> files;
        // Until the camera's event that the recording ended has moved the library's mode back, a
        // listing is refused at once (the mode allows no change yet); the file is still being
        // written when that event comes.
        int rc = WCAM_ERR_MODE_NOT_ALLOWED;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while ((rc = session.getPlayback()->listFiles(WCAM_FILE_TYPE_IMAGE | WCAM_FILE_TYPE_VIDEO, files)) ==
                   WCAM_ERR_MODE_NOT_ALLOWED &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_EQ(rc, 0) << "the listing was refused or gave up while the camera wrote the file";
        EXPECT_NE(std::find_if(files.begin(), files.end(),
                               [](const WcamFile &f) { return f.getPath().ends_with("SLOW_0001.MP4"); }),
                  files.end());
        session.destroySession();
    }
    sim.stop();
}
