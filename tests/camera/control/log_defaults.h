// The library log is one per process and its switches outlive a test: tests that change them
// put them back to how a process starts, so no other test of the program sees their settings.
#pragma once

#include <gtest/gtest.h>

#include <wcam/wcam_log.h>

namespace logtest {

inline void restoreLogDefaults()
{
    WcamLog *log = WcamLog::getInstance();
    log->enableFileLog(false);
    log->enableConsoleLog(false);
    log->enableRtpLog(true);
    log->enablePtpLog(true);
    log->setRtpLogLevel(1);
    log->setPtpLogLevel(1);
    log->setSynchronous(true);
    log->setLineCallback(nullptr);
}

// A fixture for tests of the log's switches: each starts from, and leaves, the defaults.
struct LogDefaultsFixture : ::testing::Test {
    void SetUp() override { restoreLogDefaults(); }
    void TearDown() override { restoreLogDefaults(); }
};

}  // namespace logtest
