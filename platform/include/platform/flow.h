// The frame every screen's flow is built on: one state whose every change is logged in one
// spelling, the queues its blocking steps and their results run on, and the weak hop back to the
// main queue.
//
//   StateMachine<State>  the flow's state; transition() logs "<flow>: <old> -> <new>" with the
//                        state names the flow gives (transitionLine() is that line, for tests)
//   FlowQueues           work at a priority (blocking camera calls, file copies, album saves),
//                        the main queue, delayed main tasks and repeating timers, built from the
//                        services (FlowQueues::of) or by a test from its own hand-run queues
//   FlowQueues::postMain a task on the main queue that runs only while its owner still lives,
//                        locked there: the owner is never released on a worker thread by it
//
// Threads. A StateMachine is used on the main thread only. FlowQueues may be copied and called
// from any thread; its main-queue members post to the queue the flow was given.
#pragma once

#include <platform/clock.h>
#include <platform/queues.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

struct Services;
class Timer;

/// The line a flow's state change is logged as: "<flow>: <from> -> <to>".
std::string transitionLine(std::string_view flow, std::string_view from, std::string_view to);

/// Writes transitionLine(flow, from, to) to the log.
void logTransition(const char *flow, const char *from, const char *to);

/// A flow's one state. Every change goes through transition(), which logs it; the names are the
/// flow's own (`name` gives a state's, never null).
template <typename State> class StateMachine {
public:
    using Names = const char *(*)(State);

    StateMachine(const char *flow, Names name, State initial) : flow_(flow), name_(name), state_(initial) {}

    State state() const { return state_; }
    const char *flow() const { return flow_; }
    const char *name(State state) const { return name_(state); }

    /// Makes `next` the state and logs the change; false (nothing logged) when it is the state
    /// already.
    bool transition(State next)
    {
        if (next == state_)
            return false;
        logTransition(flow_, name_(state_), name_(next));
        state_ = next;
        return true;
    }

private:
    const char *const flow_;
    const Names name_;
    State state_;
};

/// Where a flow's steps run. Every member is set (of() sets them all; a test sets the ones its
/// flow uses).
struct FlowQueues {
    /// Blocking steps, at a priority.
    std::function<void(QueuePriority, Task)> work;
    /// Results and screen updates, in the order posted.
    std::function<void(Task)> main;
    /// `task` on the main queue once `delay` has passed on the main queue's clock.
    std::function<void(Duration, Task)> mainAfter;
    /// A repeating timer on the main queue: `fire` runs there every `interval` until the timer is
    /// invalidated or destroyed (its owner's life bounds it). Null when the main queue has gone.
    std::function<std::unique_ptr<Timer>(Duration interval, std::function<void()> fire)> repeating;

    /// The global queues and the main queue of `services`. The queues are held weakly: a flow may
    /// outlive the services it was made with (a test's go first), and a task posted after its
    /// queue has gone is dropped. A queue the value leaves empty is the accessor's
    /// (GlobalQueues::shared(), MainQueue::shared()), looked up at each use.
    static FlowQueues of(const Services &services);

    /// Runs `step(owner)` on the main queue if `owner` still lives then. The owner is locked on
    /// the main thread only, so the hop never makes a worker thread its last holder.
    template <typename Owner, typename Step> void postMain(std::weak_ptr<Owner> owner, Step step) const
    {
        main([owner = std::move(owner), step = std::move(step)]() mutable {
            if (std::shared_ptr<Owner> alive = owner.lock())
                step(*alive);
        });
    }
};

}  // namespace platform
