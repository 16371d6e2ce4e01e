// The process log's captures: every live capture receives every line, whatever other captures
// come and go on any thread, and a quiet one keeps lines off stderr only while it lives.
#include <platform/log.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The lines of `capture` that hold `part`.
Lines linesWith(const platform::LogCapture &capture, const std::string &part)
{
    Lines out;
    for (const std::string &line : capture.lines())
        if (line.find(part) != std::string::npos)
            out.push_back(line);
    return out;
}

}  // namespace

// Catches a second reader replacing the first (which then hears nothing), or one reader's end
// leaving another deaf.
TEST(LogCaptures, EveryLiveCaptureReceivesEveryLine)
{
    platform::LogCapture outer;
    platform::logLine("log-capture-test one");
    {
        platform::LogCapture inner;
        platform::logLine("log-capture-test two");
        EXPECT_EQ(linesWith(inner, "log-capture-test"), Lines{"log-capture-test two"});
    }
    platform::logLine("log-capture-test three");
    platform::LogCapture later;
    EXPECT_EQ(linesWith(outer, "log-capture-test"),
              (Lines{"log-capture-test one", "log-capture-test two", "log-capture-test three"}));
    EXPECT_TRUE(linesWith(later, "log-capture-test").empty());
    EXPECT_TRUE(outer.contains("capture-test two"));
    EXPECT_FALSE(outer.contains("capture-test four"));
    EXPECT_NE(outer.text().find("log-capture-test one\nlog-capture-test two\n"), std::string::npos);
}

// Catches a line written on another thread reaching a capture after its destructor returned
// (a write into freed memory, which the sanitizers name), and lines lost or doubled for a
// capture that lives throughout.
TEST(LogCaptures, CapturesEndWhileAnotherThreadWrites)
{
    platform::LogCapture throughout(platform::LogCapture::Quiet);  // the writer's lines stay off stderr
    std::atomic<bool> stop{false};
    std::atomic<int> written{0}, allowed{0};  // the writer runs at most 64 lines ahead of the rounds
    std::thread writer([&] {
        for (int i = 0; !stop;) {
            if (i >= allowed) {
                std::this_thread::yield();
                continue;
            }
            platform::logLine("log-capture-writer %d", i);
            written = ++i;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool heard = true;
    for (int round = 0; round < 200 && heard; ++round) {
        auto brief = std::make_unique<platform::LogCapture>(round % 2 ? platform::LogCapture::Quiet
                                                                        : platform::LogCapture::Shown);
        allowed = written + 64;
        // Each capture ends while the writer is writing: it waits for a line first.
        while (!brief->contains("log-capture-writer") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        heard = brief->contains("log-capture-writer");
        brief.reset();
    }
    stop = true;
    writer.join();
    EXPECT_TRUE(heard) << "a capture waited 30 s for a line of the writer";

    const Lines lines = linesWith(throughout, "log-capture-writer ");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(written.load()));
    for (std::size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], "log-capture-writer " + std::to_string(i));
}

// Catches a quiet capture that leaves lines on stderr, or keeps stderr quiet after it ends.
TEST(LogCaptures, QuietKeepsLinesOffStderrWhileItLives)
{
    testing::internal::CaptureStderr();
    platform::logLine("log-capture-test before");
    std::vector<std::string> heard;
    {
        platform::LogCapture quiet(platform::LogCapture::Quiet);
        {
            platform::LogCapture shown;  // a shown capture beside it does not undo the quiet
            platform::logLine("log-capture-test during");
        }
        heard = linesWith(quiet, "log-capture-test");
    }
    platform::logLine("log-capture-test after");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(heard, Lines{"log-capture-test during"});
    EXPECT_NE(err.find("log-capture-test before\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("log-capture-test during"), std::string::npos) << err;
    EXPECT_NE(err.find("log-capture-test after\n"), std::string::npos) << err;
}
