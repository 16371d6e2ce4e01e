// A publisher for a video service whose uploader calls back with start, progress, success and
// failure. Nothing in the application provides such an uploader yet.
#pragma once

#include <export/publish/publisher.h>

#include <nlohmann/json_fwd.hpp>

namespace tavrix {

class YoukuPublisher : public BasePublisher {
public:
    // The uploader's callbacks; each reaches the listener only when one is set.
    void onStart();
    void onProgressUpdate(int percent);
    /// The result is not read.
    void onSuccess(const nlohmann::json &result);
    /// Tells onFailed with the failure's "desc" text, or with no message when it has none.
    void onFailure(const nlohmann::json &failure);
};

}  // namespace tavrix
