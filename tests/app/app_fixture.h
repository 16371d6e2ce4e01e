// A fresh application environment per test: data folder, defaults, settings, string table,
// photo library, notifier, and a main queue on a manual clock.
#pragma once

#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/user_guide.h>

#include <platform/app_settings.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/notifier.h>
#include <platform/paths.h>
#include <platform/photo_library.h>
#include <platform/strings.h>
#include <platform/user_defaults.h>

#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>

/// The lines the application logged during a test. Worker threads log while the test reads (the
/// log calls its sink outside its own lock), so every access takes this one.
class CapturedLog {
public:
    void append(const std::string &line)
    {
        std::lock_guard lock(mutex_);
        text_ += line;
        text_ += '\n';
    }
    std::string str() const
    {
        std::lock_guard lock(mutex_);
        return text_;
    }
    operator std::string() const { return str(); }
    template <typename... Args> std::size_t find(const Args &...args) const
    {
        std::lock_guard lock(mutex_);
        return text_.find(args...);
    }
    friend std::ostream &operator<<(std::ostream &out, const CapturedLog &log) { return out << log.str(); }

private:
    mutable std::mutex mutex_;  // guards text_
    std::string text_;
};

struct AppFixture : ::testing::Test {
    void SetUp() override
    {
        platform::setLogToStderr(false);
        platform::setLogSink([this](const std::string &line) { log.append(line); });
        const char *source = std::getenv("TAVRIX_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        sourceDir = source;
        ASSERT_TRUE(platform::loadStrings(sourceDir / "resources/strings/en.json"));
        ASSERT_TRUE(platform::Paths::init(home.path.string()));
        openServices();
        clock = std::make_shared<platform::ManualClock>();
        platform::MainQueue::setShared(std::make_shared<platform::MainQueue>(clock));
        tavrix::registerMainStoryboard();
    }
    void openServices()
    {
        platform::UserDefaults::setStandard(std::make_shared<platform::UserDefaults>(home.path / "defaults.json"));
        platform::AppSettings::setShared(
            std::make_shared<platform::AppSettings>(tavrix::appSettingDefaults(), home.path / "settings.json"));
        std::string error;
        platform::PhotoLibrary::setShared(platform::PhotoLibrary::open(home.path / "Photos", &error));
        platform::Notifier::setShared(std::make_shared<platform::Notifier>(home.path / "notifications"));
    }
    void TearDown() override
    {
        platform::setLogSink(nullptr);
        platform::PhotoLibrary::setShared(nullptr);
        platform::UserDefaults::setStandard(nullptr);
    }
    void settle(double s)
    {
        clock->advance(s);
        platform::MainQueue::shared()->runOnce();
    }

    TempDir home;
    std::filesystem::path sourceDir;
    std::shared_ptr<platform::ManualClock> clock;
    CapturedLog log;
};
