// Publishing one local file to a service: the listener of an upload's course, the publisher base
// that turns its commands into events, the file to publish, and one entry of the service's list
// of uploads.
//
// Threading: publishers are made, commanded and heard on the main thread; a subclass that works
// on a background queue hops back to the main queue before it tells the listener.
#pragma once

#include <media/items/common_media.h>
#include <tavrix_app/shell/custom_progress_view.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace tavrix {

/// Hears one upload. The upload ends with exactly one of onFailed, onCanceled or onFinished
/// (a cancelled upload of the own service says onCanceled twice: once at the cancel, once when
/// its transfer has wound down).
class OnPublishEventListener {
public:
    virtual ~OnPublishEventListener() = default;
    virtual void onStart() = 0;
    /// Share of the file sent so far, 0 to 100.
    virtual void onProgress(int percent) = 0;
    /// A message for the user, or none (a service that gave no description).
    virtual void onFailed(const std::optional<std::string> &message) = 0;
    virtual void onCanceled() = 0;
    virtual void onFinished() = 0;
};

/// A local file waiting for upload, and what is sent with it. It is a media item like the album's
/// and the card's: `mPath` is the local path, `mediaType` 0 for a video and 1 otherwise.
class PublishFile : public CommonMedia {
public:
    enum MediaType : std::uint64_t { kVideo = 0, kOther = 1 };

    PublishFile() { isLocalFile = true; setMediaType(kOther); }
    /// From a local path (a "file://" URL is taken as its path): the title is the local time
    /// `when` as "yyyyMMddHHmmss", a dot and the path's extension unchanged; the description
    /// "upload_default_desc"; the type video when the name says so (Utils::isVideoFile).
    explicit PublishFile(const std::string &pathOrFileUrl, std::time_t when = std::time(nullptr));

    std::string pTitle;
    std::string pDesc;
};

/// The base: commands send their event to the listener, when one is set.
class BasePublisher : public PublishCancelling, public std::enable_shared_from_this<BasePublisher> {
public:
    ~BasePublisher() override = default;

    /// Held weakly: the listener is the screen that owns this publisher.
    void setEventListener(std::weak_ptr<OnPublishEventListener> listener) { eventListener_ = std::move(listener); }
    std::shared_ptr<OnPublishEventListener> eventListener() const { return eventListener_.lock(); }

    /// The file to upload; a publisher always has one (an empty one until set).
    PublishFile &publishBean() { return *publishBean_; }
    void setPublishBean(std::shared_ptr<PublishFile> file)
    {
        if (file)
            publishBean_ = std::move(file);
    }

    /// Preparation before an upload; the owning screen calls it each time its view appears.
    virtual void initailParams() {}
    /// Undoes initailParams; called each time the owning screen's view disappears.
    virtual void uninitial() {}

    virtual void startPublish();
    void cancelPublish() override;
    virtual void stopPublish();

protected:
    std::shared_ptr<PublishFile> publishBean_ = std::make_shared<PublishFile>();

private:
    std::weak_ptr<OnPublishEventListener> eventListener_;
};

/// One entry of the own service's list of uploads.
class PublishedItem {
public:
    enum State : std::int64_t { kWaiting = 0, kPassed = 1, kRefused = 2 };

    /// Reads the entry's keys; "status" is taken as an integer from a number or from a text's
    /// leading digits; a missing key leaves its text empty and the state 0.
    void setJsonData(const nlohmann::json &object);

    std::int64_t iState = 0;
    std::string mFileID;
    std::string mName;
    std::string mDesc;
    std::string commonURL;
    std::string shareURL;
    std::string thumbnailURL;
    std::string uploadTime;
    std::string refusedReason;
};

/// The integer value of a JSON number or numeric text, as the platform's integer conversion
/// reads it: leading blanks, a sign and digits (saturating); anything else is 0.
std::int64_t jsonIntegerValue(const nlohmann::json &value);

}  // namespace tavrix
