// LogInfoWritter: formats log lines and sends them to the two alternating log files, the
// console and an optional line callback; synchronously, or through a 100-record ring read by
// a writer thread.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace wcam {

/// One queued or immediate log line.
struct LogRecord {
    bool busy = false;
    int channel = 0;
    int level = 0;
    std::string tag;
    std::string text;
    pthread_t thread{};
    long seconds = 0;
    int microseconds = 0;
    int ringPosition = 0;
};

class LogInfoWritter {
public:
    static constexpr int kRingSize = 100;
    static constexpr long kHalfLimit = 0xF00000; // bytes per file before the other half is used

    LogInfoWritter();
    ~LogInfoWritter();
    LogInfoWritter(const LogInfoWritter &) = delete;
    LogInfoWritter &operator=(const LogInfoWritter &) = delete;

    void write(int channel, int level, const std::string &tag, const std::string &text);

    /// Turns file output on or off and, for a non-empty directory, moves the log there.
    void configure(bool fileOn, const std::string &directory);
    void setConsoleOn(bool on);
    void setSynchronous(bool synchronous);
    void setLineCallback(std::function<void(const std::string &)> callback);

    /// Builds the finished line: at most 511 characters and always ending in "\n".
    static std::string buildLine(const LogRecord &record);

    // For tests.
    std::string currentFileName() const;
    std::string pattern() const;
    std::string startStamp() const { return startStamp_; }
    bool isFileOn() const;
    int readIndex() const;
    int writeIndex() const;
    /// Stops the writer thread from taking records (tests fill the ring, then let it run).
    void pauseReader(bool paused);
    /// Waits until the writer thread has written every queued record, the one it holds included;
    /// false if that takes longer than `timeout` (a paused reader never empties the ring).
    bool waitUntilWritten(std::chrono::steady_clock::duration timeout);

private:
    void formatLine(const LogRecord &record);
    void writeToFile(const std::string &line);
    void openLogFile();               // needs fileMutex_
    std::string fileNameLocked() const; // needs fileMutex_
    void writerLoop();
    bool takeReadSlot(LogRecord &out);

    // Output switches and the file; fileMutex_ guards the file, its name parts and the switches.
    mutable std::mutex fileMutex_;
    bool fileOn_ = false;
    bool consoleOn_ = false;
    FILE *file_ = nullptr;
    std::string pattern_;     // directory + "/" + template with %s for the stamp and the half
    bool halfA_ = true;
    const std::string startStamp_;
    std::atomic<bool> synchronous_{true};

    std::mutex callbackMutex_;
    std::function<void(const std::string &)> callback_;

    // The ring: slots, indices and busy flags change under ringMutex_.
    mutable std::mutex ringMutex_;
    std::condition_variable ringCond_;
    std::array<LogRecord, kRingSize> ring_;
    int writeIndex_ = 0;
    int readIndex_ = 0;
    bool readerPaused_ = false;
    bool writing_ = false; // the writer thread holds a record taken from the ring
    std::condition_variable writtenCond_;
    bool running_ = true;
    std::thread writerThread_; // last: started when everything it uses exists
};

} // namespace wcam
