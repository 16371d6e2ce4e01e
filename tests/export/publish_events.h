// A listener that writes down the events of one upload, in order.
#pragma once

#include <export/publish/publisher.h>

#include <string>
#include <vector>

namespace export_test {

// Records one upload's publisher events for a test to read: start, failed, canceled and finished
// go into events in call order, each progress percent into progress, and the latest failure
// message into failure. ended() is true only while the last event is failed or finished, so a
// trailing cancel does not count.
struct RecordingListener : tavrix::OnPublishEventListener {
    void onStart() override { events.push_back("start"); }
    void onProgress(int percent) override { progress.push_back(percent); }
    void onFailed(const std::optional<std::string> &message) override
    {
        events.push_back("failed");
        failure = message;
    }
    void onCanceled() override { events.push_back("canceled"); }
    void onFinished() override { events.push_back("finished"); }

    bool ended() const
    {
        return !events.empty() && (events.back() == "failed" || events.back() == "finished");
    }

    std::vector<std::string> events;
    std::vector<int> progress;
    std::optional<std::string> failure;
};

}  // namespace export_test
