// FFmpeg's messages reach the application's log: warnings and errors as "ffmpeg:" lines, the
// encoders' info-level statistics not at all (they used to fill the terminal after every demo
// recording).
#include <platform/log.h>
#include <platform/video/av_log.h>

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(AvLog, WarningsReachTheLogAndChatterDoesNot)
{
    platform::LogCapture log;
    platform::av::routeLogToAppLog();

    av_log(nullptr, AV_LOG_INFO, "frame I:1 Avg QP:20.00\n");
    av_log(nullptr, AV_LOG_ERROR, "moov atom not found\n");
    av_log(nullptr, AV_LOG_WARNING, "first half, ");
    av_log(nullptr, AV_LOG_WARNING, "second half\n");
    av_log(nullptr, AV_LOG_DEBUG, "a debug line\n");

    av_log_set_callback(av_log_default_callback);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"ffmpeg: moov atom not found", "ffmpeg: first half,",
                                               "ffmpeg: second half"}));
}
