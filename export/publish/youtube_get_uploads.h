// The signed-in account's public uploads on the video site, with their thumbnails.
#pragma once

#include <publish/video_site_auth.h>

#include <platform/flow.h>
#include <platform/image/image.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

/// One listed video: its resource, and its thumbnail drawn at 70 x 70 and at full size.
class VideoData {
public:
    nlohmann::json video;
    /// The site's watch host (the listing's settings, "videosite_watch_host").
    std::string watchHost;
    std::shared_ptr<const platform::Image> thumbnail;
    std::shared_ptr<const platform::Image> fullImage;

    std::string getYouTubeId() const;
    std::string getTitle() const;
    std::string getThumbUri() const;
    /// "http://" + watchHost + "/watch?v=" + the id.
    std::string getWatchUri() const;
    std::string getDuration() const;
    std::string getViews() const;
    /// Appends the tags to the snippet's tags (or sets them) and returns the snippet.
    nlohmann::json addTags(const std::vector<std::string> &tags);
};

class YouTubeGetUploads;

class YouTubeGetUploadsDelegate {
public:
    virtual ~YouTubeGetUploadsDelegate() = default;
    /// The list, or none on failure. Main thread.
    virtual void getYouTubeUploads(YouTubeGetUploads &lister, const std::optional<std::vector<VideoData>> &videos) = 0;
};

class YouTubeGetUploads : public std::enable_shared_from_this<YouTubeGetUploads> {
public:
    static constexpr int kThumbnailSide = 70;

    /// `queues`: the background queue the listing runs on and the main queue the delegate hears on.
    explicit YouTubeGetUploads(platform::FlowQueues queues) : queues_(std::move(queues)) {}

    void setDelegate(std::weak_ptr<YouTubeGetUploadsDelegate> delegate) { delegate_ = std::move(delegate); }
    /// Lists on a background queue; the delegate hears the result on the main queue. With no
    /// channel nothing more happens (the delegate is not told).
    void getYouTubeUploadsWithService(std::shared_ptr<videosite::VideoSiteService> service);

    /// The listing on the calling thread: none on an API error; an empty list without a channel
    /// (`noChannel` set).
    static std::optional<std::vector<VideoData>> listBlocking(const videosite::SiteSettings &settings,
                                                              const std::string &accessToken, bool *noChannel);

private:
    const platform::FlowQueues queues_;
    std::weak_ptr<YouTubeGetUploadsDelegate> delegate_;
};

/// Decodes a JPEG or PNG picture (at most 4096 x 4096); none when it is not one.
std::shared_ptr<platform::Image> decodePicture(const std::string &bytes);
/// Redraws a picture at the given size (box filter).
std::shared_ptr<platform::Image> redraw(const platform::Image &image, int width, int height);

}  // namespace tavrix
