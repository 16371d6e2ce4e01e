#include <platform/video/av_log.h>

#include <platform/log.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cctype>
#include <cstring>

namespace platform::av {
namespace {

void toAppLog(void *context, int level, const char *fmt, va_list args)
{
    if (level > AV_LOG_WARNING)
        return;
    // libav* may send one line in pieces; each thread keeps its own "at the start of a line" state,
    // which decides whether the piece gets the "[codec @ 0x...]" prefix.
    thread_local int printPrefix = 1;
    char line[1024];
    av_log_format_line2(context, level, fmt, args, line, sizeof line, &printPrefix);
    size_t n = std::strlen(line);
    while (n > 0 && std::isspace(static_cast<unsigned char>(line[n - 1])))
        line[--n] = '\0';
    if (n > 0)
        logLine("ffmpeg: %s", line);
}

}  // namespace

void routeLogToAppLog()
{
    av_log_set_callback(toAppLog);
}

}  // namespace platform::av
