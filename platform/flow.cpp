// The flows' frame: the one spelling of a transition, and the queues built from the services.
#include <platform/flow.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/services.h>

namespace platform {

// Builds "flow: from -> to" in a single allocation; the extra 6 reserved bytes cover ": " and " ->
// ". For example ("login", "idle", "busy") gives "login: idle -> busy".
std::string transitionLine(std::string_view flow, std::string_view from, std::string_view to)
{
    std::string line;
    line.reserve(flow.size() + from.size() + to.size() + 6);
    line.append(flow).append(": ").append(from).append(" -> ").append(to);
    return line;
}

void logTransition(const char *flow, const char *from, const char *to)
{
    // The line is passed as the argument of "%s", not as the format itself, so a percent sign in a
    // flow or state name prints as it is.
    logLine("%s", transitionLine(flow, from, to).c_str());
}

namespace {

// The services' queue when the value names one (held weakly), else the accessor's at each use.
template <typename Queue> class QueueRef {
public:
    // named_ records whether the services supplied a queue. A supplied queue that has since been
    // destroyed makes get() return null; it does not fall back to the accessor.
    QueueRef(const std::shared_ptr<Queue> &given, std::shared_ptr<Queue> (*accessor)())
        : given_(given), named_(given != nullptr), accessor_(accessor)
    {
    }
    std::shared_ptr<Queue> get() const { return named_ ? given_.lock() : accessor_(); }

private:
    std::weak_ptr<Queue> given_;
    bool named_;
    std::shared_ptr<Queue> (*accessor_)();
};

}  // namespace

// Each closure holds its QueueRef by value. When no queue can be reached, work, main and mainAfter
// drop the task without running it, and repeating returns null.
FlowQueues FlowQueues::of(const Services &services)
{
    const QueueRef<GlobalQueues> global(services.globalQueues, &GlobalQueues::shared);
    const QueueRef<MainQueue> mainQueue(services.mainQueue, &MainQueue::shared);
    FlowQueues q;
    q.work = [global](QueuePriority priority, Task task) {
        if (auto queues = global.get())
            queues->async(priority, std::move(task));
    };
    q.main = [mainQueue](Task task) {
        if (auto queue = mainQueue.get())
            queue->post(std::move(task));
    };
    q.mainAfter = [mainQueue](Duration delay, Task task) {
        if (auto queue = mainQueue.get())
            queue->postAfter(delay, std::move(task));
    };
    q.repeating = [mainQueue](Duration interval, std::function<void()> fire) -> std::unique_ptr<Timer> {
        auto queue = mainQueue.get();
        if (!queue)
            return nullptr;
        // The timer keeps a strong reference to the queue it was given.
        return std::make_unique<Timer>(std::move(queue), interval, true, std::move(fire));
    };
    return q;
}

}  // namespace platform
