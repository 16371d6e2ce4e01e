// The library log is one per process and its switches outlive a test: tests that change them
// put them back to how a process starts, so no other test of the program sees their settings,
// and wait for the records they queued to be written, so none reaches the next test's callback.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include <wcam/wcam_log.h>

#include "log_info_writter.h"
#include "sdk_log.h"

namespace logtest {

inline void restoreLogDefaults()
{
    WcamLog *log = WcamLog::getInstance();
    log->setSynchronous(true);
    wcam::LogInfoWritter &writer = wcam::SDKLogger::getInstance()->writer();
    writer.pauseReader(false);
    EXPECT_TRUE(writer.waitUntilWritten(std::chrono::seconds(20)))
        << "the log's writer thread never wrote the records queued before";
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
