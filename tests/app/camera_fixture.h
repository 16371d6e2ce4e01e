// The application environment of app_fixture.h with the camera simulator running in-process on
// 127.0.0.1 (its own PTP/IP, FTP and RTSP ports) as the session object's camera, and the
// preparation's sleeps recorded instead of slept.
#pragma once

#include "app_fixture.h"

#include <tavrix_app/session/sdk_session.h>

// Every test program that uses this fixture links wcam_internal: SetUp is one inline function
// for the whole program, so it must read the same in every file that includes it.
#include "ftp_download.h"
#include "sdk_config.h"

#include <platform/ui/alert.h>
#include <platform/ui/window.h>

#include <camsim/rtsp_server.h>
#include <camsim/simulator.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

// The messages of the alerts the window shows now, oldest first.
inline std::vector<std::string> visibleAlertMessages(const platform::ui::Window &window)
{
    std::vector<std::string> out;
    for (const auto &a : window.alerts())
        if (a->isVisible())
            out.push_back(a->message());
    return out;
}

struct CameraFixture : AppFixture {
    void SetUp() override
    {
        AppFixture::SetUp();
        // The connection watch at its usual pace: a case before this one in the process may have
        // left it fast (one failed poll in 0.1 s is a loss), which a loaded machine then meets.
        wcam::SDKConfig::getInstance()->setConnectionCheck(3, 15, 1.5);
        // The library's one-time FTP setup keeps OpenSSL state per thread that runs it: run it on
        // this thread, not on a pooled worker that may outlive the test.
        { wcam::FtpDownload warmUp; }
        ASSERT_TRUE(sim.start());
        tavrix::CameraEndpoint e;
        e.address = "127.0.0.1";
        e.ptpipPort = sim.ptpPort();
        e.ftpPort = sim.ftpPort();
        e.rtspPort = sim.rtspPort();
        e.user = "anonymous";
        e.password = kPassword;
        e.ftpUser = "vavuvuv";
        e.ftpPassword = "vavuvuv";
        session().setEndpoint(e);
        session().setTeardownGrace(tavrix::SDKSession::kInFlightGrace);  // a case before may have changed it
        session().setSleeper([this](platform::Duration d) {
            std::lock_guard lock(sleepMutex);
            sleeps.push_back(d);
            if (onSleep)
                onSleep(sleeps.size());
        });
    }
    void TearDown() override
    {
        std::async(std::launch::async, [] { return session().destroySession(); }).get();  // off the main thread, as the screens do
        platform::GlobalQueues::shared()->waitIdle();
        sim.stop();
        AppFixture::TearDown();
    }
    static tavrix::SDKSession &session() { return tavrix::SDKSession::getInstance(); }
    // `f()` on another thread, waited for: camera calls a test makes itself.
    template <typename F>
    static auto offMain(F &&f)
    {
        return std::async(std::launch::async, std::forward<F>(f)).get();
    }
    // Prepares and builds the clients as the connect screen does: on a thread of its own, as the
    // test's thread is the main one, which never asks the camera.
    bool connect()
    {
        return offMain([] {
            if (!session().prepareSession())
                return false;
            session().initialClients();
            return true;
        });
    }
    // Runs the main queue until `pred` holds (bounded: a hang fails instead of blocking).
    bool mainUntil(const std::function<bool()> &pred)
    {
        return platform::MainQueue::shared()->runUntil(pred, std::chrono::seconds(30));
    }
    // Runs the main queue with the clock moving until `pred` holds (bounded in real time).
    bool pumpUntil(const std::function<bool()> &pred)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            clock->advance(0.05);
            platform::MainQueue::shared()->runOnce();
            platform::MainQueue::shared()->waitForWork(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Lets every background task end, then the main queue run what they posted.
    void drain()
    {
        for (int i = 0; i < 3; ++i) {
            platform::GlobalQueues::shared()->waitIdle();
            settle(0.6);
        }
    }
    std::size_t opsWithCode(uint16_t code)
    {
        std::size_t n = 0;
        for (const auto &op : sim.receivedOperations())
            n += op.code == code;
        return n;
    }
    std::size_t sleepCount()
    {
        std::lock_guard lock(sleepMutex);
        return sleeps.size();
    }

    static constexpr const char *kPassword = "anonymous-secret@tavrix360.invalid";
    camsim::Simulator sim;
    std::mutex sleepMutex;  // guards sleeps, onSleep
    std::vector<platform::Duration> sleeps;
    std::function<void(std::size_t)> onSleep;  // called with the number of sleeps so far
};
