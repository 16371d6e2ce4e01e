// The live view's camera port (see live_view_port.h).
#include <live/live_view_port.h>

#include <tavrix_app/camera_screens/camera_navigation_controller.h>
#include <tavrix_app/session/camera_port.h>
#include <tavrix_app/session/wifi_camera.h>

#include <wcam/wcam_camera_property.h>

#include <utility>

namespace tavrix {

// The event target is not a constructor argument; setEventTarget has to run before bindEvents,
// which builds its forwarder from target_ as it stands at that moment.
SessionLiveViewPort::SessionLiveViewPort(std::shared_ptr<CameraPort> camera, std::shared_ptr<LiveSource> source,
                                         std::shared_ptr<H264PreviewManager> manager,
                                         std::shared_ptr<SDKEventListener> listener)
    : camera_(std::move(camera)), source_(std::move(source)), manager_(std::move(manager)),
      listener_(std::move(listener))
{
}

// Each camera call fetches the session from camera_ afresh, so every read below goes to whatever
// session the camera port returns at that time.
SDKSession &SessionLiveViewPort::session() const
{
    return camera_->session();
}

void SessionLiveViewPort::setContainer(std::weak_ptr<CameraNavigationController> container)
{
    // Swapping the weak reference under the lock keeps a concurrent container() from reading it
    // halfway through the assignment.
    std::lock_guard lock(mutex_);
    container_ = std::move(container);
}

std::shared_ptr<CameraNavigationController> SessionLiveViewPort::container()
{
    std::lock_guard lock(mutex_);
    // Only the promotion to a strong pointer happens under the lock; callers then use the
    // controller unlocked. It is null once the controller is gone.
    return container_.lock();
}

// ---- What the session and its settings snapshot hold ----

bool SessionLiveViewPort::connected()
{
    return session().checkWifiConnection();
}

bool SessionLiveViewPort::hasTimelapse()
{
    return session().mCamera()->hasTimeLapseCapbility();
}

int SessionLiveViewPort::timelapsePreviewMode()
{
    return session().mCamera()->timelapsePreviewMode();
}

std::optional<bool> SessionLiveViewPort::timelapseSet()
{
    // One value read as off is enough to say "off"; otherwise an unread one leaves it unknown.
    const WifiCamera::Values values = session().mCamera()->values();
    const std::optional<unsigned> interval = values.currentTimeLapseInterval;
    const std::optional<unsigned> duration = values.currentTimeLapseDuration;
    // Worked cases: interval 5 with duration unread gives nullopt; interval unread with duration 0
    // gives false; interval 5 with duration 10 gives true.
    if ((interval && *interval == 0) || (duration && *duration == 0))
        return false;
    if (!interval || !duration)
        return std::nullopt;
    return true;
}

std::optional<std::string> SessionLiveViewPort::imageSize()
{
    return session().mCamera()->currentImageSize();
}

std::optional<std::string> SessionLiveViewPort::videoSize()
{
    return session().mCamera()->currentVideoSize();
}

// ---- Camera reads (through the wrappers: work queue) ----

LiveViewCameraPort::Recording SessionLiveViewPort::cameraRecording()
{
    auto state = session().mCameraState();
    // The movie flag comes first and the time-lapse flag second, in Recording's member order.
    return {state->isMovieRecording(), state->isTimeLapseVideoOn()};
}

std::optional<int> SessionLiveViewPort::batteryLevel()
{
    return session().mCameraControl()->getCurrentBatteryLevel();
}

int SessionLiveViewPort::cardState()
{
    // The card state is passed on as the int the control returns, not narrowed to a bool.
    return session().mCameraControl()->isSDCardExist();
}

std::optional<int> SessionLiveViewPort::cardClass()
{
    return session().mProperties()->getCustomizePropertyIntValue(WCAM_PROPERTY_SD_CARD_GRADE);
}

std::optional<int> SessionLiveViewPort::freeImages()
{
    return session().mCameraControl()->getFreeSpaceInImages();
}

std::optional<int> SessionLiveViewPort::remainSeconds()
{
    return session().mCameraControl()->getRecordingRemainTime();
}

std::optional<int> SessionLiveViewPort::recordedSeconds()
{
    return session().mProperties()->getCustomizePropertyIntValue(WCAM_PROPERTY_RECORDED_SECONDS);
}

// ---- Shots and recordings ----

bool SessionLiveViewPort::triggerCapture()
{
    return session().mCameraControl()->triggerCapturePhoto();
}

bool SessionLiveViewPort::startRecording(bool timelapse)
{
    auto control = session().mCameraControl();
    // The flag picks the call pair: startTimeLapse goes with stopTimeLapse, and startMovieRecord
    // goes with stopVideoCapture. stopRecording must get the same flag that startRecording got, or
    // it calls the other stop.
    return timelapse ? control->startTimeLapse() : control->startMovieRecord();
}

bool SessionLiveViewPort::stopRecording(bool timelapse)
{
    auto control = session().mCameraControl();
    return timelapse ? control->stopTimeLapse() : control->stopVideoCapture();
}

// ---- The stream and its pump ----

bool SessionLiveViewPort::startStream(int previewMode)
{
    // The stream is started through the preview manager but stopped through the live source
    // (stopStream).
    return manager_->setCameraPreviewMode(previewMode);
}

void SessionLiveViewPort::stopStream()
{
    source_->stopPreview();
}

void SessionLiveViewPort::startPump()
{
    manager_->startPreviewOperation();
}

void SessionLiveViewPort::stopPump(std::function<void()> done)
{
    // done goes to the manager unchanged; when it runs is up to the manager.
    manager_->stopPreviewOperation(std::move(done));
}

// ---- Events and the session ----

void SessionLiveViewPort::bindEvents()
{
    // Through a weak forwarder: the event listener is the screen's own member, so binding the
    // screen itself would keep the two alive for ever.
    listener_->bindPreviewEventListener(std::make_shared<WeakPreviewEventForwarder>(target_));
}

void SessionLiveViewPort::unbindEvents()
{
    listener_->unbindPreviewEventListener();
}

void SessionLiveViewPort::addConnectionListener()
{
    // With no container set, or once it is gone, adding a listener does nothing; the same holds
    // for dropping one below.
    if (auto c = container())
        c->addConnectionListener();
}

void SessionLiveViewPort::dropConnectionListener()
{
    if (auto c = container())
        c->deleConnectionListener();
}

void SessionLiveViewPort::destroySession()
{
    session().destroySession();
}

bool SessionLiveViewPort::probe()
{
    // Unlike the reads above, the probe asks the camera port itself rather than its session.
    return camera_->answers();
}

}  // namespace tavrix
