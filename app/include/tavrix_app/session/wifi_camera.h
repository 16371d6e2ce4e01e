// WifiCamera: the connected camera's identity and current settings as plain values, so screens
// can show them without asking the camera each time.
//
// A refresh reads every value on a background queue into a copy and publishes the whole copy
// at once under the snapshot's mutex: readers (any thread) see one refresh or the next, never
// a mix. The time-lapse flag is sticky for the snapshot's life; a refresh that finds no
// time-lapse capability keeps the time-lapse codes it had.
//
// A snapshot belongs to one session object: it reads that session's current wrappers and
// refreshes on the queues of that session's context.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavrix {

class SDKSession;

class WifiCamera : public std::enable_shared_from_this<WifiCamera> {
public:
    /// The values a refresh fills.
    struct Values {
        bool isUpside = false;
        bool hasTimeLapseCapbility = false;
        unsigned currentDateStamp = 0;
        unsigned currentWBMode = 0;
        unsigned currentTimeLapseDuration = 0;
        unsigned currentTimeLapseInterval = 0;
        std::optional<std::string> producName;
        std::optional<std::string> currentImageSize;
        std::optional<std::string> currentVideoSize;
        std::optional<std::string> sdkVersion;
        std::optional<std::string> hwVersion;
    };

    /// A fresh snapshot of `session`'s camera (which outlives it): empty values, time-lapse
    /// preview mode 4 (video time-lapse).
    static std::shared_ptr<WifiCamera> create(SDKSession &session);

    /// Refreshes from the session's current wrappers on a global queue of default priority and
    /// returns at once; `completion` (if any) then runs on the main queue (both the session
    /// context's).
    void updateParam(std::function<void()> completion = nullptr);

    Values values() const;
    bool isUpside() const { return values().isUpside; }
    bool hasTimeLapseCapbility() const { return values().hasTimeLapseCapbility; }
    unsigned currentDateStamp() const { return values().currentDateStamp; }
    unsigned currentWBMode() const { return values().currentWBMode; }
    unsigned currentTimeLapseDuration() const { return values().currentTimeLapseDuration; }
    unsigned currentTimeLapseInterval() const { return values().currentTimeLapseInterval; }
    std::optional<std::string> producName() const { return values().producName; }
    std::optional<std::string> currentImageSize() const { return values().currentImageSize; }
    std::optional<std::string> currentVideoSize() const { return values().currentVideoSize; }
    std::optional<std::string> sdkVersion() const { return values().sdkVersion; }
    std::optional<std::string> hwVersion() const { return values().hwVersion; }

    /// 4 video time-lapse, 3 photo time-lapse; never read from the camera.
    int timelapsePreviewMode() const;
    void setTimelapsePreviewMode(int mode);

    /// The refresh's work, on the calling thread (updateParam runs it on the global queue).
    void refreshNow();

private:
    explicit WifiCamera(SDKSession &session) : session_(session) {}

    SDKSession &session_;
    mutable std::mutex mutex_;  // guards values_ and timelapsePreviewMode_
    Values values_;
    int timelapsePreviewMode_ = 4;
};

}  // namespace tavrix
