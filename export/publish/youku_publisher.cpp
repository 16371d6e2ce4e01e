// The uploader-callback publisher.
#include <publish/youku_publisher.h>

#include <nlohmann/json.hpp>

namespace tavrix {

void YoukuPublisher::onStart()
{
    if (auto listener = eventListener())
        listener->onStart();
}

void YoukuPublisher::onProgressUpdate(int percent)
{
    if (auto listener = eventListener())
        listener->onProgress(percent);
}

void YoukuPublisher::onSuccess(const nlohmann::json &)
{
    // The result is not read here; success only ends the publish through stopPublish, and the
    // listener gets no success call from this method.
    stopPublish();
}

void YoukuPublisher::onFailure(const nlohmann::json &failure)
{
    auto listener = eventListener();
    if (!listener)
        return;
    std::optional<std::string> message;
    // Without a listener nothing is parsed. A failure that is not an object, has no "desc", or has
    // a non-string one such as {"desc": 5} leaves message empty, so onFailed gets std::nullopt.
    if (failure.is_object()) {
        auto it = failure.find("desc");
        if (it != failure.end() && it->is_string())
            message = it->get<std::string>();
    }
    listener->onFailed(message);
}

}  // namespace tavrix
