// WcamLog: how the application steers the camera library's own diagnostic log.
#pragma once

#include <functional>
#include <string>

/// Process-wide log switches. Channels: "rtp" (streams), "ptp" (camera control and every public
/// call), "sdk" (general; always written when an output is on). Levels: 0 verbose, 1 info,
/// 2 warn, 3 error. No output is on by default.
class WcamLog {
public:
    static WcamLog *getInstance();

    /// On: opens the log file under the current directory pattern (closing an open one first).
    /// When the file cannot be opened, file output stays off and the reason goes to stderr.
    void enableFileLog(bool enable);
    /// A non-empty directory replaces the log folder (files "wcam_sdk_<stamp>_<a|b>.log");
    /// an open log file moves there at once. An empty string keeps the current folder.
    void setLogDirectory(const std::string &directory);
    /// Console output: levels 0 and 1 to stdout, 2 and 3 to stderr.
    void enableConsoleLog(bool enable);
    void enableRtpLog(bool enable);
    void enablePtpLog(bool enable);
    void setRtpLogLevel(int level);
    void setPtpLogLevel(int level);
    /// Lines are written on the calling thread (true, the default) or by the writer thread.
    void setSynchronous(bool synchronous);
    /// Called with every finished line (ending in "\n"); an empty function removes it.
    void setLineCallback(std::function<void(const std::string &)> callback);

private:
    WcamLog() = default;
};
