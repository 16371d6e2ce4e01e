// The stream's event loop: poll over the registered sockets and the wake-up eventfd.
#include "event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace wcam::rtsp {

using Clock = std::chrono::steady_clock;

EventLoop::EventLoop(LineSink lines) : lines_(std::move(lines))
{
    // Non-blocking, so drainWake can read until the counter is empty; if eventfd fails, wakeFd_
    // stays negative and the wake-up writes are skipped.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

EventLoop::~EventLoop()
{
    flushText();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void EventLoop::setReader(int fd, std::function<void()> onReadable) { readers_[fd] = std::move(onReadable); }
void EventLoop::removeReader(int fd) { readers_.erase(fd); }

EventLoop::TaskId EventLoop::schedule(std::chrono::microseconds delay, std::function<void()> task)
{
    TaskId id = nextTask_++;
    tasks_[id] = {Clock::now() + delay, std::move(task)};
    return id;
}

void EventLoop::unschedule(TaskId id) { tasks_.erase(id); }

EventLoop::TriggerId EventLoop::createTrigger(std::function<void()> handler)
{
    std::lock_guard lock(triggerMutex_);
    // Ids are bits of the 64-bit pending_ mask, so at most 64 are handed out; ids are not reused
    // after deleteTrigger, and ~0u means none is left.
    if (nextTrigger_ >= 64)
        return ~0u;
    TriggerId id = nextTrigger_++;
    triggers_[id] = std::move(handler);
    return id;
}

void EventLoop::deleteTrigger(TriggerId id)
{
    std::lock_guard lock(triggerMutex_);
    triggers_.erase(id);
}

void EventLoop::fireTrigger(TriggerId id)
{
    if (id >= 64)
        return;
    // Repeated fires before the loop wakes merge into one bit, so the handler runs once for them.
    pending_.fetch_or(uint64_t{1} << id);
    uint64_t one = 1;
    if (wakeFd_ >= 0)
        (void)!::write(wakeFd_, &one, sizeof one);
}

void EventLoop::stop()
{
    stopRequested_ = true;
    uint64_t one = 1;
    if (wakeFd_ >= 0)
        (void)!::write(wakeFd_, &one, sizeof one);
}

void EventLoop::drainWake()
{
    uint64_t v;
    while (::read(wakeFd_, &v, sizeof v) > 0) {
    }
}

void EventLoop::runTriggers()
{
    uint64_t bits = pending_.exchange(0);
    // Walks the set bits from id 0 upward; the handler is copied under the lock and called without
    // it, so it may create or delete triggers.
    for (TriggerId id = 0; bits; ++id, bits >>= 1) {
        if (!(bits & 1))
            continue;
        std::function<void()> fn;
        {
            std::lock_guard lock(triggerMutex_);
            auto it = triggers_.find(id);
            if (it != triggers_.end())
                fn = it->second;
        }
        if (fn)
            fn();
    }
}

void EventLoop::run(std::atomic<char> &watch)
{
    std::vector<pollfd> fds;
    // Runs until watch becomes nonzero or stop is called; the stop flag is cleared at the end so
    // the loop can run again.
    while (watch.load() == 0 && !stopRequested_.load()) {
        auto timeout = kWatchCheck;
        Clock::time_point now = Clock::now();
        for (const auto &[id, t] : tasks_) {
            if (t.due <= now) {
                timeout = std::chrono::milliseconds(0);
                break;
            }
            // Milliseconds are truncated, so one is added to keep poll from waking just before the
            // task is due: 2.7 ms left gives 2 + 1 = 3 ms.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now) + std::chrono::milliseconds(1);
            if (left < timeout)
                timeout = left;
        }
        fds.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        for (const auto &[fd, fn] : readers_)
            fds.push_back({fd, POLLIN, 0});
        int r = ::poll(fds.data(), fds.size(), int(timeout.count()));
        if (r > 0) {
            if (fds[0].revents)
                drainWake();
            // Triggers are checked after any poll wake-up, not only one caused by the eventfd.
            runTriggers();
            for (size_t i = 1; i < fds.size() && watch.load() == 0; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP)))
                    continue;
                auto it = readers_.find(fds[i].fd);
                if (it == readers_.end())
                    continue;  // removed by an earlier handler
                // Copied before the call, so a handler that removes itself or another reader does
                // not destroy the running function.
                auto fn = it->second;
                fn();
            }
        }
        // Due tasks, each removed before it runs (it may schedule others).
        now = Clock::now();
        for (;;) {
            if (watch.load() != 0)
                break;
            // Picks the earliest task due by the time read before this pass; a task scheduled with
            // zero delay inside the pass is due after that time and runs on the next iteration,
            // whose timeout is then zero.
            auto due = tasks_.end();
            for (auto it = tasks_.begin(); it != tasks_.end(); ++it)
                if (it->second.due <= now && (due == tasks_.end() || it->second.due < due->second.due))
                    due = it;
            if (due == tasks_.end())
                break;
            auto fn = std::move(due->second.fn);
            tasks_.erase(due);
            fn();
        }
    }
    stopRequested_ = false;
    flushText();
}

EventLoop &EventLoop::operator<<(std::string_view text)
{
    for (char c : text) {
        if (c == '\n') {
            if (lines_)
                lines_(text_);
            text_.clear();
        } else if (text_.size() < 4096) {
            text_ += c;
        }
    }
    return *this;
}

EventLoop &EventLoop::operator<<(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return *this << std::string_view(buf);
}

EventLoop &EventLoop::operator<<(long long v) { return *this << std::string_view(std::to_string(v)); }

// Hands out a last line that has no newline, as at loop end and destruction.
void EventLoop::flushText()
{
    if (!text_.empty() && lines_)
        lines_(text_);
    text_.clear();
}

}  // namespace wcam::rtsp
