// EventLoop: the single-threaded scheduler of one stream. It polls its sockets, runs delayed
// tasks, and runs triggers that any thread may fire (through an eventfd). run() returns when the
// watch variable turns nonzero or stop() is called from another thread. The loop sleeps until a
// socket is readable, a task is due or the eventfd is written (triggers, stop): an idle stream
// costs no wake-ups. The watch variable is meant to be set by the loop's own handlers; one set
// by another thread without a stop() is still seen within kWatchCheck. Text written to it is
// collected and handed on line by line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace wcam::rtsp {

class EventLoop {
public:
    using LineSink = std::function<void(const std::string &line)>;
    using TaskId = uint64_t;
    using TriggerId = unsigned;
    static constexpr std::chrono::milliseconds kWatchCheck{500};

    explicit EventLoop(LineSink lines = {});
    ~EventLoop();
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;

    /// False when the wake-up descriptor could not be made.
    bool valid() const { return wakeFd_ >= 0; }

    // Loop thread only.
    void setReader(int fd, std::function<void()> onReadable);
    void removeReader(int fd);
    TaskId schedule(std::chrono::microseconds delay, std::function<void()> task);
    void unschedule(TaskId id);

    // Any thread.
    TriggerId createTrigger(std::function<void()> handler);
    void deleteTrigger(TriggerId id);
    void fireTrigger(TriggerId id);
    void stop();

    /// Runs until `watch` is nonzero or stop() was called. The stop request is consumed.
    void run(std::atomic<char> &watch);

    /// Environment text: complete lines go to the line sink.
    EventLoop &operator<<(std::string_view text);
    EventLoop &operator<<(double v);
    EventLoop &operator<<(long long v);
    EventLoop &operator<<(int v) { return *this << static_cast<long long>(v); }
    EventLoop &operator<<(unsigned v) { return *this << static_cast<long long>(v); }
    void flushText();

private:
    void drainWake();
    void runTriggers();

    int wakeFd_ = -1;
    std::atomic<bool> stopRequested_{false};
    std::map<int, std::function<void()>> readers_;
    struct Task {
        std::chrono::steady_clock::time_point due;
        std::function<void()> fn;
    };
    std::map<TaskId, Task> tasks_;
    TaskId nextTask_ = 1;

    std::mutex triggerMutex_;  // guards triggers_ and nextTrigger_
    std::map<TriggerId, std::function<void()>> triggers_;
    TriggerId nextTrigger_ = 0;
    std::atomic<uint64_t> pending_{0};

    LineSink lines_;
    std::string text_;
};

}  // namespace wcam::rtsp
