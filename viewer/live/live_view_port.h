// The live view's camera port over the application's camera port (the session's wrappers), the preview
// stream and its pump, and the screen's event listener (see LiveViewCameraPort in live_view_flow.h).
#pragma once

#include <live/h264_preview_manager.h>
#include <live/live_source.h>
#include <live/live_view_flow.h>

#include <tavrix_app/session/event_adaptors.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tavrix {

class CameraNavigationController;
class CameraPort;
class SDKSession;

/// Which calls reach the camera and where they run is the LiveViewCameraPort's contract: the
/// session-state and settings-snapshot reads on the main thread, the wrappers (camera reads,
/// shots, the stream, event registrations) on the flow's work queue only.
/// Its own state: the event target and the container, set on the main thread; the container is
/// read from background queues too, so it is locked.
class SessionLiveViewPort : public LiveViewCameraPort {
public:
    SessionLiveViewPort(std::shared_ptr<CameraPort> camera, std::shared_ptr<LiveSource> source,
                        std::shared_ptr<H264PreviewManager> manager, std::shared_ptr<SDKEventListener> listener);
    void setEventTarget(std::weak_ptr<OnPreviewEventListener> target) { target_ = std::move(target); }
    void setContainer(std::weak_ptr<CameraNavigationController> container);

    bool connected() override;
    bool hasTimelapse() override;
    int timelapsePreviewMode() override;
    std::optional<bool> timelapseSet() override;
    std::optional<std::string> imageSize() override;
    std::optional<std::string> videoSize() override;

    Recording cameraRecording() override;
    std::optional<int> batteryLevel() override;
    int cardState() override;
    std::optional<int> cardClass() override;
    std::optional<int> freeImages() override;
    std::optional<int> remainSeconds() override;
    std::optional<int> recordedSeconds() override;
    bool triggerCapture() override;
    bool startRecording(bool timelapse) override;
    bool stopRecording(bool timelapse) override;
    bool startStream(int previewMode) override;
    void stopStream() override;
    void startPump() override;
    void stopPump(std::function<void()> done) override;
    void bindEvents() override;
    void unbindEvents() override;
    void addConnectionListener() override;
    void dropConnectionListener() override;
    void destroySession() override;
    bool probe() override;

private:
    std::shared_ptr<CameraNavigationController> container();

    SDKSession &session() const;

    const std::shared_ptr<CameraPort> camera_;
    const std::shared_ptr<LiveSource> source_;
    const std::shared_ptr<H264PreviewManager> manager_;
    const std::shared_ptr<SDKEventListener> listener_;
    std::weak_ptr<OnPreviewEventListener> target_;  // main thread
    std::mutex mutex_;                              // guards container_
    std::weak_ptr<CameraNavigationController> container_;
};

}  // namespace tavrix
