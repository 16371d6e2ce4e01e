// The log's filter and write functions, SDKLogger and the public WcamLog.
#include "sdk_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <wcam/wcam_log.h>

#include "log_info_writter.h"

namespace wcam {

SDKLogger *SDKLogger::getInstance()
{
    // Made once, thread-safely, and never destroyed: library threads may log while the
    // process exits.
    static SDKLogger *instance = new SDKLogger();
    return instance;
}

// The writer is owned here and never deleted, matching the never-destroyed logger.
SDKLogger::SDKLogger() : writer_(new LogInfoWritter()) {}

void SDKLogger::setFileLogOn(bool on)
{
    writer_->configure(on, std::string());
    // fileOn_ mirrors what the writer reports, not what was asked, so isFileLogOn tells whether a
    // file is really being written.
    fileOn_ = writer_->isFileOn(); // stays off when the file could not be opened
}

void SDKLogger::setConsoleLogOn(bool on)
{
    // consoleOn_ is kept only to answer isConsoleLogOn; the writer holds its own copy of the
    // switch.
    consoleOn_ = on;
    writer_->setConsoleOn(on);
}

void SDKLogger::setLogDirectory(const std::string &directory)
{
    // Passes the file switch as it stands, so changing the directory never turns file logging on
    // or off by itself.
    writer_->configure(fileOn_, directory);
    fileOn_ = writer_->isFileOn();
}

void SDKLogger::setSynchronous(bool synchronous)
{
    writer_->setSynchronous(synchronous);
}

void SDKLogger::setLineCallback(std::function<void(const std::string &)> callback)
{
    writer_->setLineCallback(std::move(callback));
}

int SDKLogger::isOff(int channel, int level) const
{
    if (channel == kChannelRtp)
        return rtpOn_ && level >= rtpLevel_ ? 0 : -1;
    if (channel == kChannelPtp)
        return ptpOn_ && level >= ptpLevel_ ? 0 : -1;
    // Channel 2 also lands here with -1; sdkLog skips this filter for it, but a direct
    // sdkLogLevelOff call for channel 2 says drop.
    return -1;
}

void SDKLogger::write(int channel, int level, const char *tag, const char *text)
{
    // A null text becomes an empty string, so the writer never receives a null pointer.
    writer_->write(channel, level, tag ? tag : "mobile_sdk", text ? text : "");
}

int sdkLogLevelOff(int channel, int level)
{
    return SDKLogger::getInstance()->isOff(channel, level);
}

void sdkLogWrite(int channel, int level, const char *tag, const char *text)
{
    SDKLogger::getInstance()->write(channel, level, tag, text);
}

void sdkLog(int channel, int level, const char *tag, const char *fmt, ...)
{
    // The filter runs before formatting, so a dropped line costs no vsnprintf.
    if (channel != kChannelSdk && sdkLogLevelOff(channel, level) != 0)
        return;
    char text[kLogLineSize] = {};
    va_list args;
    va_start(args, fmt);
    // vsnprintf writes at most 511 characters plus the terminator; a longer message is cut, never
    // overflowing.
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    sdkLogWrite(channel, level, tag, text);
}

} // namespace wcam

// ---- WcamLog ----

WcamLog *WcamLog::getInstance()
{
    // Made once and never deleted, like SDKLogger; every WcamLog setter only forwards to
    // SDKLogger.
    static WcamLog *instance = new WcamLog();
    return instance;
}

void WcamLog::enableFileLog(bool enable)
{
    wcam::SDKLogger::getInstance()->setFileLogOn(enable);
}

void WcamLog::setLogDirectory(const std::string &directory)
{
    wcam::SDKLogger::getInstance()->setLogDirectory(directory);
}

void WcamLog::enableConsoleLog(bool enable)
{
    wcam::SDKLogger::getInstance()->setConsoleLogOn(enable);
}

void WcamLog::enableRtpLog(bool enable)
{
    // Only flips the rtp switch; the rtp level is kept, so turning it back on restores the same
    // filtering.
    wcam::SDKLogger::getInstance()->setRtpLogOn(enable);
}

void WcamLog::enablePtpLog(bool enable)
{
    wcam::SDKLogger::getInstance()->setPtpLogOn(enable);
}

void WcamLog::setRtpLogLevel(int level)
{
    wcam::SDKLogger::getInstance()->setRtpLevel(level);
}

void WcamLog::setPtpLogLevel(int level)
{
    wcam::SDKLogger::getInstance()->setPtpLevel(level);
}

void WcamLog::setSynchronous(bool synchronous)
{
    wcam::SDKLogger::getInstance()->setSynchronous(synchronous);
}

void WcamLog::setLineCallback(std::function<void(const std::string &)> callback)
{
    wcam::SDKLogger::getInstance()->setLineCallback(std::move(callback));
}
