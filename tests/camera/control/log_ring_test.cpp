// The log's asynchronous ring: overflow handling and the writer thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include <wcam/wcam_log.h>

#include "log_defaults.h"
#include "log_info_writter.h"
#include "sdk_log.h"

using namespace wcam;

namespace {
// Static: the writer thread may still be leaving the callback when a test ends.
std::mutex m;
std::condition_variable cv;
std::vector<std::string> lines;
std::atomic<int> seen{0};

// Each test starts from the log's defaults and leaves them behind.
struct LogRing : logtest::LogDefaultsFixture {};
} // namespace

// Catches a ring that overwrites unread records or never skips when a burst overtakes the writer.
TEST_F(LogRing, BurstOverRingSkipsFiftyOldest)
{
    LogInfoWritter &writer = SDKLogger::getInstance()->writer();
    WcamLog::getInstance()->setLineCallback([](const std::string &l) {
        std::lock_guard lock(m);
        lines.push_back(l);
        cv.notify_all();
    });
    {
        std::lock_guard lock(m);
        lines.clear();
    }
    WcamLog::getInstance()->setSynchronous(false);
    // The fixture waited for earlier records to be written; the ring is empty, wherever they left
    // its indices.
    ASSERT_TRUE(writer.waitUntilWritten(std::chrono::seconds(20))) << "the ring never emptied";
    writer.pauseReader(true);
    const int start = writer.writeIndex();
    ASSERT_EQ(writer.readIndex(), start) << "the ring never emptied";
    for (int i = 0; i < 101; ++i)
        sdkLogWrite(kChannelSdk, kLevelInfo, "burst", ("record " + std::to_string(i) + ";").c_str());
    EXPECT_EQ(writer.readIndex(), (start + 50) % LogInfoWritter::kRingSize);
    EXPECT_EQ(writer.writeIndex(), (start + 1) % LogInfoWritter::kRingSize);
    writer.pauseReader(false);

    std::unique_lock lock(m);
    // Records 50..99 are still waiting; 0..49 were skipped and record 100 found its slot free.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return lines.size() >= 51; }));
    lock.unlock();
    WcamLog::getInstance()->setSynchronous(true);
    writer.pauseReader(true); // nothing more arrives
    std::lock_guard hold(m);
    EXPECT_EQ(lines.size(), 51u);
    EXPECT_NE(lines.front().find("record 50;"), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("record 100;"), std::string::npos) << lines.back();
    for (const auto &l : lines)
        EXPECT_EQ(l.find("record 7;"), std::string::npos);
    writer.pauseReader(false);  // the writer thread serves the program's later tests
}

// Catches races between logging threads and the writer thread (run under TSan).
TEST_F(LogRing, ConcurrentWritersAndSwitches)
{
    WcamLog::getInstance()->setLineCallback([](const std::string &) { ++seen; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                if (i % 50 == 0)
                    WcamLog::getInstance()->setSynchronous(t % 2 == 0);
                sdkLog(kChannelPtp, kLevelInfo, "thread", "t%d i%d", t, i);
            }
        });
    for (int i = 0; i < 20; ++i) {
        WcamLog::getInstance()->enablePtpLog(i % 2 == 0);
        WcamLog::getInstance()->setPtpLogLevel(i % 3);
    }
    for (auto &th : threads)
        th.join();
    WcamLog::getInstance()->setSynchronous(true);
    int before = seen.load();
    sdkLog(kChannelSdk, kLevelInfo, "thread", "after the burst");
    EXPECT_GT(seen.load(), before) << "a synchronous sdk line is written at once";
    WcamLog::getInstance()->setLineCallback(nullptr);
}
