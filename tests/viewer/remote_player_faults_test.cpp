// The camera video player against a camera that misbehaves at each step that talks to it: play
// pressed, the video playing on (the stream and the camera side's connection watch), pause, a
// seek, and back, each against the simulator's faults (silent, an answer that trickles, an error
// response, the connection closed) on its PTP/IP operations and its RTSP requests, with the
// PTP/IP deadline and the RTSP reply wait at one second. For every pair: the user is told once,
// in the words of the cause, when the camera went at a question it was asked (at most once
// otherwise); no play state, length or position is shown that the camera
// did not give; and the screen is never left busy. No camera call runs on the main thread: the
// wrappers stop the program on one.
#include "camera_fault_modes.h"
#include "remote_player_fixture.h"

#include "ptp/ptp_codes.h"
#include "session_options.h"

#include <tavrix_app/shell/utils.h>

#include <platform/strings.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace tavrix;
using namespace platform::ui;
namespace ptp = wcam::ptp;

namespace {

// What the player's own calls ask the camera over PTP/IP: the small question that tells a lost
// camera from a refusing one, and the mode a stream's start or stop may set. The camera side's
// connection watch is left its polls: only a silent camera leaves them unanswered.
constexpr std::initializer_list<std::uint16_t> kPlayerOps = {ptp::kOpGetDevicePropDesc, ptp::kOpGetDevicePropValue,
                                                             ptp::kOpSetDevicePropValue};
// What it asks over RTSP: the stream's start, pause, play again (a seek too) and stop.
constexpr std::initializer_list<const char *> kStreamMethods = {"OPTIONS", "DESCRIBE", "SETUP",        "PLAY",
                                                                "PAUSE",   "TEARDOWN", "GET_PARAMETER"};

// Real time without news after which a fault's consequences are taken to have shown: longer than
// a call's deadline and the connection watch's wait on a stream, with room for a loaded machine.
constexpr auto kQuietFor = std::chrono::seconds(3);

// The messages the player may use for a failure of its own, and the camera side's loss.
const char *const kMessageKeys[] = {"camera_disconnect", "play_remote_stream_error", "operation_failed",
                                    "connect_camera_error"};

struct PlayerFaults : remoteplayer::RemotePlayer, ::testing::WithParamInterface<std::tuple<int, CameraFault>> {
    void SetUp() override
    {
        RemotePlayer::SetUp();
        if (HasFatalFailure())
            return;
        // A quick connection watch: a camera that stopped answering is found lost within the test.
        wcam::SDKConfig::getInstance()->setConnectionCheck(1, 1, 0.1);
        // The session's own bounds, short: one second for a PTP/IP exchange and an RTSP reply.
        auto options = std::make_shared<wcam::SessionOptions>();
        options->ptpIpPort = sim.ptpPort();
        options->ftpPort = sim.ftpPort();
        options->ptpDeadline = std::chrono::seconds(1);
        options->stream.rtspPort = sim.rtspPort();
        options->stream.timings.startWait = std::chrono::seconds(5);
        options->stream.timings.replyWait = std::chrono::seconds(1);
        session().setLibraryOptions(std::move(options));
        // The camera sends its file five times faster than it plays: the playback's cache fills,
        // and its pictures start, within a second instead of five.
        sim.rtsp()->setPace(5);
    }
    void TearDown() override
    {
        // The camera goes for good: calls it left unanswered end at once, not by their deadlines.
        sim.stop();
        if (container) {
            container->deleConnectionListener();
            platform::NotificationCenter::shared()->removeAll(container.get());
        }
        container.reset();
        RemotePlayer::TearDown();
        session().setLibraryOptions(nullptr);
        wcam::SDKConfig::getInstance()->setConnectionCheck(3, 15, 1.5);
    }

    // The camera side as the search screen leaves it (listening for the camera's loss).
    bool openCameraSide()
    {
        if (!connect())
            return false;
        container = std::make_shared<CameraNavigationController>(std::make_shared<Screen>("LiveView"), context);
        container->addConnectionListener();
        root->present(container, false);
        drain();
        return true;
    }
    // The player over the camera side, without waiting for it to play (a fault may keep it from that).
    void presentPlayer()
    {
        player = std::make_shared<RemotePlayerController>(context);
        player->setPlaybackEnvironment(env);
        container->topScreen()->present(player, false);
        drain();
    }
    bool playing()
    {
        if (!openCameraSide())
            return false;
        presentPlayer();
        return until([&] { return player->iState() == 1 && player->isReady(); }) &&
               until([&] { return player->playbackManager()->hasCurrentTime(); });
    }
    bool paused()
    {
        if (!playing())
            return false;
        player->playpauseBtn->tap();
        return until([&] { return player->iState() == 2 && player->isReady(); });
    }

    // Runs the main queue as `tick` does, noting every alert and toast the user was given.
    void watchTick()
    {
        tick(0.01);
        for (const auto &a : window->alerts())
            if (seenAlerts.insert(a.get()).second)
                told.push_back(keyOf(a->message()));
        for (const auto &overlay : window->overlays()) {
            if (seenOverlays.insert(overlay.get()).second) {
                keptOverlays.push_back(overlay);  // one toast, one pointer: none is freed while watched
                std::function<void(const View &)> walk = [&](const View &v) {
                    if (auto *label = dynamic_cast<const Label *>(&v); label && !label->text.empty())
                        told.push_back(keyOf(label->text));
                    for (const auto &child : v.subviews())
                        walk(*child);
                };
                walk(*overlay);
            }
        }
    }
    static std::string keyOf(const std::string &message)
    {
        for (const char *key : kMessageKeys)
            if (message == platform::L(key))
                return key;
        return message;
    }
    // Runs the main queue until the player is not busy (each call it made has its deadline) and
    // nothing new has come for kQuietFor: no alert, no toast, no change of the player's state.
    // Bounded; false when the player stayed busy.
    bool settleFaults()
    {
        const auto start = std::chrono::steady_clock::now();
        auto changed = start;
        std::string state;
        std::size_t toldSoFar = told.size();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
            watchTick();
            const auto now = std::chrono::steady_clock::now();
            const std::string s = player && player->flow() ? playbackStateName(player->flow()->state()) : "";
            if (s != state || told.size() != toldSoFar) {
                state = s;
                toldSoFar = told.size();
                changed = now;
            }
            if (atRest() && now - changed >= kQuietFor)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return atRest();
    }
    bool atRest() const { return !player || player->isReady() || player->willQuit(); }
    // What the camera was asked, and waited for, that the fault `f` answers wrongly; "" when
    // nothing (silence meets every question, the connection watch's polls included). A stream's
    // TEARDOWN is a goodbye whose answer nobody waits for: a camera that trickles or closes there
    // has not failed anyone; nor has one that does so to the stream of a player the user has left
    // (its library may have paused the stream as the back press came). The records were cleared
    // at the fault.
    std::string faultMet(CameraFault f)
    {
        if (f == CameraFault::Silent)
            return "everything";
        const bool left = player && player->willQuit();
        std::string met;
        for (const auto &op : sim.receivedOperations())
            for (std::uint16_t code : kPlayerOps)
                if (op.code == code)
                    met += "PTP/IP " + std::to_string(code) + "; ";
        for (const auto &request : sim.rtsp()->requests())
            for (const char *method : kStreamMethods)
                if (request.method == method && request.method != "TEARDOWN" && !left)
                    met += request.method + "; ";
        return met;
    }
    std::string recentLog() const
    {
        const std::string all = log.str();
        std::size_t at = all.size();
        for (int lines = 0; lines < 60 && at > 0; ++lines)
            at = all.rfind('\n', at - 1);
        return at == std::string::npos ? all : all.substr(at);
    }

    std::shared_ptr<CameraNavigationController> container;
    std::set<const void *> seenAlerts, seenOverlays;
    std::vector<std::shared_ptr<View>> keptOverlays;
    std::vector<std::string> told;  // alerts and toasts, in the order they came
};

struct Row {
    const char *name;
    bool played;                                 // a picture came before the fault
    std::function<bool(PlayerFaults &)> before;  // with the camera well; false: the set-up failed
    std::function<void(PlayerFaults &)> act;     // with the fault on
};

// A pause is not among them: once its cache is full the library holds the camera's stream paused
// itself, and the user's pause then only holds the pictures back.
const Row kRows[] = {
    {"play pressed", false, [](PlayerFaults &t) { return t.openCameraSide(); },
     [](PlayerFaults &t) { t.presentPlayer(); }},
    // The library's own pauses and resumes as its cache fills and drains, and the stream itself.
    {"playing on", true, [](PlayerFaults &t) { return t.playing(); }, [](PlayerFaults &) {}},
    {"resume", true, [](PlayerFaults &t) { return t.paused(); },
     [](PlayerFaults &t) { t.player->playpauseBtn->tap(); }},
    // Beyond what the playback holds: the seek is the camera's.
    {"seek", true, [](PlayerFaults &t) { return t.playing(); },
     [](PlayerFaults &t) { t.player->playSlider->slide(0.9); }},
    {"back", true, [](PlayerFaults &t) { return t.playing(); }, [](PlayerFaults &t) { t.player->backBtn->tap(); }},
};

std::string caseName(const ::testing::TestParamInfo<std::tuple<int, CameraFault>> &info)
{
    return faultCaseName(kRows[std::get<0>(info.param)].name, std::get<1>(info.param));
}

}  // namespace

// Catches, for one action against one fault: a camera call on the main thread (the window froze
// for the camera's deadline), a screen left busy by a call that never ends, a failure told twice
// or in another cause's words (a lost camera as a stream error), and a play state, length or
// position shown that the camera never gave.
TEST_P(PlayerFaults, ToldOnceInItsWordsAndNothingUnreadShown)
{
    const Row &r = kRows[std::get<0>(GetParam())];
    const CameraFault f = std::get<1>(GetParam());
    ASSERT_TRUE(r.before(*this)) << recentLog();
    sim.clearRecords();
    sim.rtsp()->clearRequests();
    injectCameraFault(sim, f, kPlayerOps);
    injectStreamFault(sim, f, kStreamMethods);
    r.act(*this);
    ASSERT_TRUE(player);
    EXPECT_TRUE(settleFaults()) << "the player stayed busy; state " << player->iState() << "\n" << recentLog();
    // A stream shown as playing moves on, or within the player's own bound for pictures that
    // stopped (and the camera's answer to its question) is told lost and no longer shown so.
    if (player->playpauseBtn->selected && !player->willQuit()) {
        auto manager = player->playbackManager();
        ASSERT_TRUE(manager);
        const double at = manager->hasCurrentTime() ? manager->getCurrentTimeSec() : -1;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPlaybackProbeSeconds) +
                           std::chrono::seconds(3);
        bool moved = false;
        while (std::chrono::steady_clock::now() < bound && player->playpauseBtn->selected && !moved) {
            watchTick();
            moved = manager->getCurrentTimeSec() > at + 0.2;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(moved || !player->playpauseBtn->selected) << "shown as playing; no picture came\n" << recentLog();
        if (!moved) {
            EXPECT_TRUE(settleFaults()) << "the player stayed busy\n" << recentLog();
        }
    }

    // A camera that stopped answering, or answered past its deadline or closed at a question it
    // was asked, is gone: that must be told, once. A refusal, or a fault no question met, is told
    // at most once.
    const std::string met = faultMet(f);
    const bool mustTell = f != CameraFault::Error && !met.empty();
    if (mustTell && told.empty()) {
        // The library's own PLAY (its cache drained) may have met the fault late: what the
        // playback holds plays out first, then the player's bound for stopped pictures runs.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (told.empty() && std::chrono::steady_clock::now() < bound) {
            watchTick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(settleFaults()) << "the player stayed busy\n" << recentLog();
    }
    std::string toldText;
    for (const std::string &key : told)
        toldText += key + "; ";
    std::printf("[          ] the fault met: %s\n", met.empty() ? "nothing" : met.c_str());
    if (mustTell) {
        EXPECT_EQ(told.size(), 1u) << "not told exactly once: " << toldText << "; the fault met " << met << "\n"
                                   << recentLog();
    } else {
        EXPECT_LE(told.size(), 1u) << "told more than once: " << toldText << "\n" << recentLog();
    }
    for (const std::string &key : told) {
        const bool lost = key == "camera_disconnect";
        // A camera that answers with a refusal is not gone; one that does not answer is.
        const bool fits = f == CameraFault::Error
                              ? key == "play_remote_stream_error" || key == "operation_failed" || lost
                              : lost;
        EXPECT_TRUE(fits) << key << " for " << cameraFaultName(f) << "\n" << recentLog();
    }
    // A screen still up claims no play state its stream lost: no playing look, no slider moving.
    const bool stopped = !told.empty() || player->isLeaving() || player->iState() == 0;
    if (!player->willQuit() && stopped) {
        EXPECT_FALSE(player->playpauseBtn->selected) << "the playing look on a stream that is not playing; "
                                                     << playbackStateName(player->flow()->state()) << "\n"
                                                     << recentLog();
        EXPECT_FALSE(player->sliderTimerRunning()) << "the slider follows a stream that is not playing";
    }
    // The length is the camera's own, or none; nothing is drawn or counted that never came.
    const double length = player->videoDuration();
    EXPECT_TRUE(length == 0 || std::abs(length - 10.0) < 0.01) << length;
    if (!r.played) {
        EXPECT_EQ(player->imageTexture(), 0u) << "a picture drawn that never came";
        EXPECT_EQ(player->timeLeftLabel->text, Utils::timeFormat(0)) << "a length shown that never came";
        EXPECT_FALSE(player->playbackManager() && player->playbackManager()->hasCurrentTime());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PlayerFaults,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kRows))),
                                            ::testing::ValuesIn(kCameraFaults)),
                         caseName);
