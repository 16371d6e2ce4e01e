// The video site's insert of one video: a resumable upload streamed from the file in 8 MiB
// chunks, resuming at the site's offset after a broken chunk.
#pragma once

#include <publish/video_site_auth.h>

#include <platform/flow.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {
class Alert;
}

namespace tavrix {

class YouTubeUploadVideo;

class YouTubeUploadVideoDelegate {
public:
    virtual ~YouTubeUploadVideoDelegate() = default;
    /// The inserted video's resource, or none on failure. Main thread.
    virtual void uploadYouTubeVideo(YouTubeUploadVideo &uploader, const std::optional<nlohmann::json> &video) = 0;
};

class YouTubeUploadVideo : public std::enable_shared_from_this<YouTubeUploadVideo> {
public:
    static constexpr std::int64_t kChunkSize = 8 * 1024 * 1024;
    /// Consecutive broken chunks after which the upload gives up.
    static constexpr int kMaxBrokenChunks = 5;

    /// `queues`: the background queue the upload runs on and the main queue the delegate hears on.
    explicit YouTubeUploadVideo(platform::FlowQueues queues) : queues_(std::move(queues)) {}

    void setDelegate(std::weak_ptr<YouTubeUploadVideoDelegate> delegate) { delegate_ = std::move(delegate); }

    /// Shows the wait indicator and uploads on a background queue; the delegate hears the end.
    void uploadYouTubeVideoWithService(std::shared_ptr<videosite::VideoSiteService> service, const std::string &path,
                                       const std::string &title, const std::string &description);

    /// The video resource sent with the insert.
    static nlohmann::json videoResource(const std::string &title, const std::string &description);

    /// The whole upload on the calling thread: the video's resource, or none (`error` says why,
    /// without any token).
    static std::optional<nlohmann::json> uploadBlocking(const videosite::SiteSettings &settings,
                                                        const std::string &accessToken, const std::string &path,
                                                        const std::string &title, const std::string &description,
                                                        std::string *error);

private:
    const platform::FlowQueues queues_;
    std::weak_ptr<YouTubeUploadVideoDelegate> delegate_;
    std::shared_ptr<platform::ui::Alert> waitIndicator_;
};

/// Parses a "Range: bytes=0-N" reply header: the count of bytes the site holds (N + 1), or 0.
std::int64_t receivedFromRange(const std::string &range, std::int64_t size);

}  // namespace tavrix
