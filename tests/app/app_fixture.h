// A fresh application environment per test: data folder, defaults, settings, string table,
// photo library, notifier, and a main queue on a manual clock.
#pragma once

#include "app/test_context.h"
#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/user_guide.h>

#include <platform/app_settings.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/notification_center.h>
#include <platform/notifier.h>
#include <platform/paths.h>
#include <platform/photo_library.h>
#include <platform/services.h>
#include <platform/strings.h>
#include <platform/user_defaults.h>

#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

/// The lines the application logged while the fixture lived, each followed by a newline; they
/// stay off stderr meanwhile.
class CapturedLog {
public:
    std::string str() const { return capture_.text(); }
    operator std::string() const { return str(); }
    template <typename... Args> std::size_t find(const Args &...args) const { return str().find(args...); }
    friend std::ostream &operator<<(std::ostream &out, const CapturedLog &log) { return out << log.str(); }

private:
    platform::LogCapture capture_{platform::LogCapture::Quiet};
};

// The fixture's services are one value, installed in SetUp and uninstalled in TearDown. A derived
// fixture that replaces a service (a fake network, a recording URL opener) puts it in `services`
// before calling AppFixture::SetUp(), so the value is whole when it is installed.
struct AppFixture : ::testing::Test {
    ~AppFixture() override
    {
        // A derived fixture's members go after TearDown; what their destructors made on first
        // use must not stay current for the next test of the process.
        platform::Services::uninstall();
        // A task still waiting on the test's clock (a toast's dismissal) holds its screen, whose
        // context holds these services and so the queue: dropped, they let all of it go.
        if (services.mainQueue)
            services.mainQueue->discardPending();
    }
    void SetUp() override
    {
        const char *source = std::getenv("TAVRIX_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        sourceDir = source;
        ASSERT_TRUE(platform::loadStrings(sourceDir / "resources/strings/en.json"));
        ASSERT_TRUE(platform::Paths::init(home.path.string()));
        clock = std::make_shared<platform::ManualClock>();
        services.mainQueue = std::make_shared<platform::MainQueue>(clock);
        // A centre of the test's own: what an earlier test's contexts still hold (its main
        // queue's unrun tasks keep their screens) hears nothing this test posts.
        if (!services.notificationCenter)
            services.notificationCenter = std::make_shared<platform::NotificationCenter>();
        openServices();
    }
    /// Opens the defaults, settings, photo library and notifier from the data folder anew, as the
    /// next launch would, and installs the fixture's services with them. Only where no thread
    /// uses services.
    void openServices()
    {
        services.userDefaults = std::make_shared<platform::UserDefaults>(home.path / "defaults.json");
        services.appSettings =
            std::make_shared<platform::AppSettings>(tavrix::appSettingDefaults(), home.path / "settings.json");
        std::string error;
        services.photoLibrary = platform::PhotoLibrary::open(home.path / "Photos", &error);
        services.notifier = std::make_shared<platform::Notifier>(home.path / "notifications");
        reinstallServices();
    }
    /// Makes `services` (changed by the test) current in place of the installed value. Only where
    /// no thread uses services.
    void reinstallServices()
    {
        platform::Services::uninstall();
        platform::Services::install(services);
        // The main storyboard's screens and the session object read a context over the value
        // just installed.
        tavrix::registerMainStoryboard(tavrix::installedContext());
        tavrix::SDKSession::getInstance().setContext(tavrix::installedContext());
    }
    void TearDown() override
    {
        tavrix::SDKSession::getInstance().setContext(nullptr);
        platform::Services::uninstall();
        // The library and the defaults close before the data folder goes; the main queue stays
        // until the fixture goes, since what a derived fixture still holds may use it as it goes.
        services.photoLibrary.reset();
        services.userDefaults.reset();
    }
    void settle(double s)
    {
        clock->advance(s);
        platform::MainQueue::shared()->runOnce();
    }

    CapturedLog log;  // first: receives what the other members log as they go
    TempDir home;
    std::filesystem::path sourceDir;
    std::shared_ptr<platform::ManualClock> clock;
    platform::Services services;
};
