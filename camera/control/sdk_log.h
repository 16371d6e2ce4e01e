// The camera library's log: channel and level filter, the one line writer, and SDKLogger, the
// switches behind the public WcamLog.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace wcam {

inline constexpr int kChannelRtp = 0;
inline constexpr int kChannelPtp = 1;
inline constexpr int kChannelSdk = 2;

inline constexpr int kLevelVerbose = 0;
inline constexpr int kLevelInfo = 1;
inline constexpr int kLevelWarn = 2;
inline constexpr int kLevelError = 3;

/// Size of the line and message buffers: a message carries at most 511 characters.
inline constexpr int kLogLineSize = 512;

class LogInfoWritter;

/// The six switches of the log and its writer. Created on first use, never destroyed, so
/// threads that still log at process exit find it alive.
class SDKLogger {
public:
    static SDKLogger *getInstance();

    void setFileLogOn(bool on);
    void setConsoleLogOn(bool on);
    void setRtpLogOn(bool on) { rtpOn_ = on; }
    void setPtpLogOn(bool on) { ptpOn_ = on; }
    void setRtpLevel(int level) { rtpLevel_ = level; }
    void setPtpLevel(int level) { ptpLevel_ = level; }
    void setLogDirectory(const std::string &directory);
    void setSynchronous(bool synchronous);
    void setLineCallback(std::function<void(const std::string &)> callback);

    bool isFileLogOn() const { return fileOn_; }
    bool isConsoleLogOn() const { return consoleOn_; }

    /// 0 = write, -1 = drop (see sdkLogLevelOff).
    int isOff(int channel, int level) const;
    void write(int channel, int level, const char *tag, const char *text);

    LogInfoWritter &writer() { return *writer_; }

private:
    SDKLogger();

    std::atomic<bool> fileOn_{false};
    std::atomic<bool> consoleOn_{false};
    std::atomic<bool> rtpOn_{true};
    std::atomic<bool> ptpOn_{true};
    std::atomic<int> rtpLevel_{1};
    std::atomic<int> ptpLevel_{1};
    LogInfoWritter *writer_; // owned; never deleted (see getInstance)
};

/// 0 when a line of this channel and level is to be written, -1 when it is dropped. Channel 0
/// follows the rtp switch and level, channel 1 the ptp ones; any other channel gives -1.
int sdkLogLevelOff(int channel, int level);

/// Writes one line without filtering; a null tag becomes "mobile_sdk".
void sdkLogWrite(int channel, int level, const char *tag, const char *text);

/// Filters, then formats into a zeroed 512-byte buffer and writes. Channel 2 (sdk) is written
/// without asking the filter: only the output switches can silence it.
void sdkLog(int channel, int level, const char *tag, const char *fmt, ...) __attribute__((format(printf, 4, 5)));

} // namespace wcam
