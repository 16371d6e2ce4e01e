// Runs a task on another thread's queue and blocks the caller until it has run.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform {

// Hands a task that runs `task` to `post` and waits until it has finished; the caller keeps
// `task` alive for the wait.
template <class Post>
void postAndWait(Post &&post, const std::function<void()> &task)
{
    std::mutex doneMutex;
    std::condition_variable doneCond;
    bool done = false;
    post([&] {
        task();
        std::lock_guard lock(doneMutex);
        done = true;
        doneCond.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneCond.wait(lock, [&] { return done; });
}

}  // namespace platform
