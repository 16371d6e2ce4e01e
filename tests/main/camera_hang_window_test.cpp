// The program against a camera that never stops sending or sends very slowly: closing the window
// while a connection attempt hangs ends the program, and the connecting screen ends in its alert
// with a Reconnect that tries again. Runs tavrix360 under Xvfb against a fake camera of the test
// on 127.0.0.1.
#include "camera/control/ptp_peer.h"
#include "main/window_run.h"
#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using ptppeer::Behaviour;
using windowrun::kPastGuide;

// How long a run may take before it is called hung and killed: generous (its scripts take about
// ten seconds on a loaded machine), and far below what waiting on the camera would take (five
// attempts of a trickled handshake, each as long as the camera likes).
constexpr int kGenerousSeconds = 180;

// Runs tavrix360 on `script` with a data folder whose camera is `peer`, killed when it is still
// running after kGenerousSeconds.
windowrun::ProgramRun runAgainst(const TempDir &dir, const ptppeer::Peer &peer, const std::string &script,
                                 const std::string &extraSettings = "")
{
    const fs::path home = dir.path / "home";
    fs::create_directories(home);
    std::ofstream(home / "settings.json") << R"({"camera_address": "127.0.0.1", "camera_ptpip_port": ")"
                                          << peer.port() << "\"" << extraSettings << "}";
    std::ofstream(dir.path / "script.txt") << script;
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    return windowrun::runOnOwnXvfb("timeout -s KILL " + std::to_string(kGenerousSeconds) + " " +
                                   std::string(TAVRIX360_BINARY) + " --home " + home.string() + " --script " +
                                   (dir.path / "script.txt").string());
}

bool killed(const windowrun::ProgramRun &run)
{
    return run.status != -1 && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 128 + 9;
}

}  // namespace

// Catches the window's close waiting for ever on the lock of a connection attempt that a camera
// holds by flooding its data phase, or by trickling its handshake: the program ends once its
// script (which closes the window) is done. Escape leaves the connecting screen meanwhile (the
// attempt runs on behind it).
TEST(CameraHangWindow, CloseDuringAHangingConnectionEndsTheProgram)
{
    struct Case {
        Behaviour behaviour;
        const char *then;  // what the script does after two seconds of the attempt
    };
    const Case kCases[] = {
        {Behaviour::FloodData, ""},
        {Behaviour::TrickleInitAck, "key Escape\nwait-top Home 30\n"},
    };
    for (const Case &c : kCases) {
        const Behaviour b = c.behaviour;
        SCOPED_TRACE(ptppeer::name(b));
        TempDir dir;
        ptppeer::Peer peer(b);
        ASSERT_NE(peer.port(), 0);
        // The script closes the window two seconds into the connection attempt.
        const std::string script = std::string(kPastGuide) +
                                   "tap home_camera\nwait-text search_result Connecting... 30\nhold 2\n" + c.then;
        const windowrun::ProgramRun run = runAgainst(dir, peer, script);
        EXPECT_TRUE(peer.misbehaving()) << "the connection attempt never reached the peer\n" << run.out;
        EXPECT_FALSE(killed(run)) << "tavrix360 still running " << kGenerousSeconds
                                  << " s after it started, its window closed during a connection to a peer that "
                                  << ptppeer::name(b) << "\n" << run.out;
        EXPECT_EQ(run.status, 0) << run.out;
    }
}

// Catches a connecting screen that says "Connecting..." for ever to a camera that trickles its
// handshake: with the exchange's bound set to a second, the attempts end in the one alert, and
// Reconnect tries again (the peer sees a new connection) and ends the same way.
TEST(CameraHangWindow, ConnectingScreenEndsInItsAlertAndReconnects)
{
    TempDir dir;
    ptppeer::Peer peer(Behaviour::TrickleInitAck);
    ASSERT_NE(peer.port(), 0);
    const std::string script = std::string(kPastGuide) +
                               "tap home_camera\nwait-text search_result Connecting... 30\n"
                               "wait-button OK 120\naudit\npress OK\nframes 3\naudit\n"
                               "wait-text search_result Could not connect to the camera 30\n"
                               "wait-view search_reconnect 30\ntap search_reconnect\n"
                               "wait-text search_result Connecting... 30\n"
                               "wait-button OK 120\npress OK\nframes 3\n"
                               "wait-text search_result Could not connect to the camera 30\n";
    const windowrun::ProgramRun run = runAgainst(dir, peer, script, R"(, "camera_ptpip_deadline": "1")");
    ASSERT_FALSE(killed(run)) << run.out;
    ASSERT_EQ(run.status, 0) << run.out;
    // One alert: its one button takes every press, and once it is answered none is left over the
    // screen's own two controls (Quit, Reconnect).
    EXPECT_NE(run.out.find("audit line 13: 1 controls reachable top=SearchCamera"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("audit line 16: 2 controls reachable top=SearchCamera"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("camera session: attempt 1", run.out.find("audit line 16")), std::string::npos)
        << "Reconnect made no new attempt\n" << run.out;
}
