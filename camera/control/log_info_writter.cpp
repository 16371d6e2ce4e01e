// LogInfoWritter: line format, console, alternating log files and the asynchronous ring.
#include "log_info_writter.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace wcam {

namespace {

// Any channel number other than 0 or 1 is labelled "sdk".
const char *channelName(int channel)
{
    switch (channel) {
    case 0: return "rtp";
    case 1: return "ptp";
    default: return "sdk";
    }
}

// Level 0 and any unknown level print as "verbose".
const char *levelName(int level)
{
    switch (level) {
    case 1: return "info";
    case 2: return "warn";
    case 3: return "error";
    default: return "verbose";
    }
}

// The stamp is taken once, at construction, so both halves of one process carry the same stamp;
// localtime_r keeps this free of shared static state.
std::string makeStartStamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64] = {};
    std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d_%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return stamp;
}

void stampNow(LogRecord &record)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    record.seconds = static_cast<long>(tv.tv_sec);
    record.microseconds = static_cast<int>(tv.tv_usec);
    record.thread = pthread_self();
}

} // namespace

// pattern_ starts as ".", so log files go to the current directory until configure() names another
// one.
LogInfoWritter::LogInfoWritter() : pattern_("."), startStamp_(makeStartStamp())
{
    writerThread_ = std::thread([this] { writerLoop(); });
}

// running_ is cleared under ringMutex_ so that takeReadSlot's predicate sees it and wakes. The
// thread is joined before the file is closed, so a line it is still writing finishes first.
LogInfoWritter::~LogInfoWritter()
{
    {
        std::lock_guard lock(ringMutex_);
        running_ = false;
    }
    ringCond_.notify_all();
    if (writerThread_.joinable())
        writerThread_.join();
    std::lock_guard lock(fileMutex_);
    if (file_)
        std::fclose(file_);
}

// ---- Lines ----

std::string LogInfoWritter::buildLine(const LogRecord &record)
{
    constexpr size_t kMaxLine = 511; // the 512-byte line buffer with its terminating zero
    char prefix[kMaxLine + 1] = {};
    std::snprintf(prefix, sizeof prefix, "%ld %06d -- %03d %03d: %05lu\t %s %s  [%s: ", record.seconds,
                  record.microseconds, record.ringPosition, record.ringPosition,
                  static_cast<unsigned long>(record.thread), channelName(record.channel), levelName(record.level),
                  record.tag.c_str());
    std::string line(prefix);
    // Cut the text, not the line's end, so every line keeps its "]\n" and lines never merge.
    size_t room = line.size() + 2 < kMaxLine ? kMaxLine - line.size() - 2 : 0;
    // For a 60-character prefix, room is 511 - 60 - 2 = 449. The text is cut to 449 characters,
    // and the line ends at 60 + 449 + 2 = 511.
    line.append(record.text, 0, std::min(room, record.text.size()));
    line += "]\n";
    if (line.size() > kMaxLine) { // only an oversized tag gets here
        // When the prefix alone is 509 characters or more, room is 0. The line is then cut to 510
        // characters plus "\n", so its closing "]" is lost.
        line.resize(kMaxLine - 1);
        line += "\n";
    }
    return line;
}

void LogInfoWritter::write(int channel, int level, const std::string &tag, const std::string &text)
{
    // The synchronous path formats on the caller's thread and never touches the ring, so
    // ringPosition stays 0 in its lines.
    if (synchronous_) {
        LogRecord record;
        record.channel = channel;
        record.level = level;
        record.tag = tag;
        record.text = text;
        stampNow(record);
        formatLine(record);
        return;
    }
    {
        std::lock_guard lock(ringMutex_);
        // The position is the 1-based count before wrapping. For example, slot 99 is stamped 100,
        // and writeIndex_ wraps to 0.
        int index = writeIndex_;
        ++writeIndex_;
        int position = writeIndex_;
        if (writeIndex_ >= kRingSize)
            writeIndex_ = 0;
        // Equal indices read as an empty ring to the reader. Without this jump, a full ring would
        // look empty, and all 100 queued records would never be written.
        if (writeIndex_ == readIndex_) {
            // The writer fell a whole ring behind: skip the 50 oldest records.
            for (int i = 0; i < kRingSize / 2; ++i)
                ring_[(readIndex_ + i) % kRingSize].busy = false;
            readIndex_ = (readIndex_ + kRingSize / 2) % kRingSize;
        }
        LogRecord &slot = ring_[index];
        if (slot.busy)
            return; // still waiting to be written: this line is dropped
        slot.channel = channel;
        slot.level = level;
        slot.tag = tag;
        slot.text = text;
        stampNow(slot);
        slot.ringPosition = position;
        // busy is set last, still under the lock. The reader takes only busy slots and clears the
        // flag when it copies one out.
        slot.busy = true;
    }
    ringCond_.notify_one();
}

void LogInfoWritter::formatLine(const LogRecord &record)
{
    // The switches and the callback are copied under their mutexes and used after the locks are
    // released. setLineCallback or configure can therefore run during output, and the callback
    // runs with no library lock held.
    bool fileOn, consoleOn;
    {
        std::lock_guard lock(fileMutex_);
        fileOn = fileOn_;
        consoleOn = consoleOn_;
    }
    std::function<void(const std::string &)> callback;
    {
        std::lock_guard lock(callbackMutex_);
        callback = callback_;
    }
    // When nothing consumes the line, it is never built.
    if (!fileOn && !consoleOn && !callback)
        return;
    std::string line = buildLine(record);
    if (fileOn)
        writeToFile(line);
    if (consoleOn) {
        // Levels 2 (warn) and 3 (error) go to stderr; all lower levels go to stdout.
        FILE *out = record.level >= 2 ? stderr : stdout;
        std::fputs(line.c_str(), out);
        std::fflush(out);
    }
    if (callback)
        callback(line);
}

// ---- Files ----

std::string LogInfoWritter::fileNameLocked() const
{
    // The name leaves out any account word: it is only the library prefix, stamp and half.
    return pattern_ + "/wcam_sdk_" + startStamp_ + "_" + (halfA_ ? "a" : "b") + ".log";
}

// Opening with "w+" truncates, so each switch of halves overwrites the older file. On disk there
// are at most two files, a and b, per start stamp.
void LogInfoWritter::openLogFile()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    std::string name = fileNameLocked();
    file_ = std::fopen(name.c_str(), "w+");
    // A failed open turns file output off until configure() turns it on again.
    fileOn_ = file_ != nullptr;
    if (!file_)
        std::fprintf(stderr, "wcam log: cannot open %s: %s; file output is off\n", name.c_str(), std::strerror(errno));
}

void LogInfoWritter::writeToFile(const std::string &line)
{
    std::lock_guard lock(fileMutex_);
    if (!file_)
        return;
    // The size is checked before writing, so a file can exceed kHalfLimit by at most one line of
    // up to 511 bytes.
    long position = std::ftell(file_);
    if (position >= kHalfLimit) {
        halfA_ = !halfA_;
        openLogFile();
        if (!file_)
            return;
    }
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
}

void LogInfoWritter::configure(bool fileOn, const std::string &directory)
{
    std::lock_guard lock(fileMutex_);
    // An empty directory keeps the previous one. Turning the file on again reopens the current
    // half, which truncates it.
    if (!directory.empty())
        pattern_ = directory;
    if (fileOn) {
        openLogFile();
    } else {
        fileOn_ = false;
        if (file_) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }
}

void LogInfoWritter::setConsoleOn(bool on)
{
    std::lock_guard lock(fileMutex_);
    consoleOn_ = on;
}

void LogInfoWritter::setSynchronous(bool synchronous)
{
    // The switch affects only later write() calls. Records already in the ring are still written
    // by the writer thread.
    synchronous_ = synchronous;
}

void LogInfoWritter::setLineCallback(std::function<void(const std::string &)> callback)
{
    std::lock_guard lock(callbackMutex_);
    callback_ = std::move(callback);
}

std::string LogInfoWritter::currentFileName() const
{
    std::lock_guard lock(fileMutex_);
    return fileNameLocked();
}

std::string LogInfoWritter::pattern() const
{
    std::lock_guard lock(fileMutex_);
    return pattern_;
}

bool LogInfoWritter::isFileOn() const
{
    std::lock_guard lock(fileMutex_);
    return fileOn_;
}

// ---- Asynchronous ring ----

int LogInfoWritter::readIndex() const
{
    std::lock_guard lock(ringMutex_);
    return readIndex_;
}

int LogInfoWritter::writeIndex() const
{
    std::lock_guard lock(ringMutex_);
    return writeIndex_;
}

void LogInfoWritter::pauseReader(bool paused)
{
    {
        std::lock_guard lock(ringMutex_);
        readerPaused_ = paused;
    }
    ringCond_.notify_all();
}

bool LogInfoWritter::takeReadSlot(LogRecord &out)
{
    std::unique_lock lock(ringMutex_);
    // A stop always wakes the reader. Otherwise it waits for an unpaused reader and a non-empty
    // ring, for at most 500 ms, so writerLoop rechecks running_ regularly.
    auto ready = [&] { return !running_ || (!readerPaused_ && readIndex_ != writeIndex_); };
    if (!ready())
        ringCond_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(500), ready);
    // The same test is checked again because the wait may have ended by timeout.
    if (!running_ || readerPaused_ || readIndex_ == writeIndex_)
        return false;
    int index = readIndex_;
    readIndex_ = (readIndex_ + 1) % kRingSize;
    LogRecord &slot = ring_[index];
    // A slot cleared by the overflow skip has nothing to write. readIndex_ has already moved past
    // it, so the next call goes on to the following slot.
    if (!slot.busy)
        return false;
    out = slot;
    slot.busy = false;
    // writing_ is set under the same lock that advances readIndex_. Otherwise waitUntilWritten
    // could see equal indices while this record is still being formatted.
    writing_ = true;
    return true;
}

bool LogInfoWritter::waitUntilWritten(std::chrono::steady_clock::duration timeout)
{
    std::unique_lock lock(ringMutex_);
    return writtenCond_.wait_for(lock, timeout, [&] { return readIndex_ == writeIndex_ && !writing_; });
}

void LogInfoWritter::writerLoop()
{
    for (;;) {
        {
            std::lock_guard lock(ringMutex_);
            if (!running_)
                return;
        }
        LogRecord record;
        if (takeReadSlot(record)) {
            // The line is formatted without ringMutex_ held, so callers of write() never wait on
            // file or console output.
            formatLine(record);
            std::lock_guard lock(ringMutex_);
            writing_ = false;
        }
        writtenCond_.notify_all(); // also after a skipped slot, which can leave the ring empty
    }
}

} // namespace wcam
