// A look at the screen taken on the main thread while another thread holds some work back (a
// save, a camera answer): once the work waits, the probe is posted to the main queue, and the
// work goes on when the probe has run. A main thread stuck in that work never runs it: the work
// then goes on after a bound, too late for the probe to count as run while held.
#pragma once

#include <platform/main_queue.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace testheld {

class HeldProbe {
public:
    explicit HeldProbe(std::function<void()> probe) : state_(std::make_shared<State>())
    {
        state_->probe = std::move(probe);
    }

    // On the holding thread, once the work waits: posts the probe and waits until it has run,
    // for 20 s at the most or until cancel().
    void runWhileHeld()
    {
        auto state = state_;
        platform::MainQueue::shared()->post([state] {
            {
                std::lock_guard lock(state->mutex);
                if (!state->alive)
                    return;
            }
            state->probe();
            std::lock_guard lock(state->mutex);
            state->ran = true;
            state->ranWhileHeld = !state->released;
            state->changed.notify_all();
        });
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(20),
                                   [&] { return state_->ran || !state_->alive; });
    }
    // The work goes on: a probe that runs after this does not count as run while held.
    void release()
    {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
    }
    // The owner goes: a probe still queued (the main thread was stuck) does nothing, and a wait in
    // runWhileHeld() ends.
    void cancel()
    {
        std::lock_guard lock(state_->mutex);
        state_->alive = false;
        state_->changed.notify_all();
    }
    // The probe ran while the work was still held back.
    bool ranWhileHeld()
    {
        std::lock_guard lock(state_->mutex);
        return state_->ranWhileHeld;
    }
    // The work went on (release() came).
    bool released()
    {
        std::lock_guard lock(state_->mutex);
        return state_->released;
    }

private:
    // Shared with the posted probe, which may outlive its owner when the main thread was stuck.
    struct State {
        std::mutex mutex;  // guards every field below but probe (main thread only)
        std::condition_variable changed;
        std::function<void()> probe;
        bool ran = false, ranWhileHeld = false, released = false, alive = true;
    };
    const std::shared_ptr<State> state_;
};

}  // namespace testheld
