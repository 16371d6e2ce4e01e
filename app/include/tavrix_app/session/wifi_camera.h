// WifiCamera: the connected camera's identity and current settings as plain values, so screens
// can show them without asking the camera each time.
//
// A refresh reads every value on a background queue into a copy and publishes the whole copy
// at once under the snapshot's mutex (held only to copy): readers (any thread, the main one too)
// never wait on the camera and see one refresh or the next, never a mix. A value the camera did
// not answer is unknown (std::nullopt) until a refresh reads it; a refresh that cannot read a value
// it knew keeps the last known one. The time-lapse flag is sticky for the snapshot's life (false:
// not known to be capable); a refresh that finds no time-lapse capability keeps the time-lapse
// codes it had, and one whose mode list the camera did not give keeps the flag as it was.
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
        bool isUpside = false;  // false while unknown
        bool hasTimeLapseCapbility = false;
        std::optional<unsigned> currentDateStamp;
        std::optional<unsigned> currentWBMode;
        std::optional<unsigned> currentTimeLapseDuration;
        std::optional<unsigned> currentTimeLapseInterval;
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
    /// context's). `afterRefresh` (if any) runs first, on the refresh's own queue, for more camera
    /// work that needs the fresh values.
    void updateParam(std::function<void()> completion = nullptr, std::function<void()> afterRefresh = nullptr);

    Values values() const;
    bool isUpside() const { return values().isUpside; }
    bool hasTimeLapseCapbility() const { return values().hasTimeLapseCapbility; }
    std::optional<unsigned> currentDateStamp() const { return values().currentDateStamp; }
    std::optional<unsigned> currentWBMode() const { return values().currentWBMode; }
    std::optional<unsigned> currentTimeLapseDuration() const { return values().currentTimeLapseDuration; }
    std::optional<unsigned> currentTimeLapseInterval() const { return values().currentTimeLapseInterval; }
    std::optional<std::string> producName() const { return values().producName; }
    std::optional<std::string> currentImageSize() const { return values().currentImageSize; }
    std::optional<std::string> currentVideoSize() const { return values().currentVideoSize; }
    std::optional<std::string> sdkVersion() const { return values().sdkVersion; }
    std::optional<std::string> hwVersion() const { return values().hwVersion; }

    /// 4 video time-lapse, 3 photo time-lapse; never read from the camera.
    int timelapsePreviewMode() const;
    void setTimelapsePreviewMode(int mode);

    /// The refresh's work, on the calling thread (updateParam runs it on the global queue); it asks
    /// the camera, so never on the main thread.
    void refreshNow();

private:
    explicit WifiCamera(SDKSession &session) : session_(session) {}

    SDKSession &session_;
    mutable std::mutex mutex_;  // guards values_ and timelapsePreviewMode_
    Values values_;
    int timelapsePreviewMode_ = 4;
};

}  // namespace tavrix
