// Event adaptors and the per-screen adaptor set.
#include <tavrix_app/session/event_adaptors.h>

#include <tavrix_app/session/sdk_session.h>

#include <cmath>
#include <limits>

namespace tavrix {

// Drops the fraction toward zero and clamps to the int range, with NaN giving 0: 42.7 gives 42,
// -3.9 gives -3, and 1e12 gives the int maximum.
int truncateToInt(double value)
{
    if (std::isnan(value))
        return 0;
    double t = std::trunc(value);
    if (t >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (t <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(t);
}

// ---- Adaptors ----

void Listeners::sendCameraEvent(int event)
{
    // Each send forwards only while target() yields a target; otherwise the event is dropped.
    if (auto t = target())
        t->handleCameraEvent(event);
}

void PreviewListeners::onEvent(WcamEvent *event)
{
    // Only capture-complete events pass, with value 0; a null event or any other id is ignored.
    if (event && event->getEventId() == WCAM_EVENT_CAPTURE_COMPLETE)
        sendPreviewEvent(PreviewEventCaptureComplete, 0);
}

void PreviewListeners::sendPreviewEvent(int event, int value)
{
    if (auto t = target())
        t->handlePreivewEvent(event, value);
}

void PlayerListeners::sendPlayerEvent(int event, int value)
{
    if (auto t = target())
        t->handlePlayerEvent(event, value);
}

void ConnectionListener::onEvent(WcamEvent *)
{
    sendCameraEvent(kCameraEventDisconnected);
}

void CacheStateChangeListener::onEvent(WcamEvent *event)
{
    // A null event is reported as state 0 rather than dropped.
    sendPlayerEvent(PlayerEventCacheState, event ? event->getIntParam1() : 0);
}

void CacheProgressListener::onEvent(WcamEvent *event)
{
    // The fraction becomes a whole percent: 0.375 gives 37.5 and then 37.
    sendPlayerEvent(PlayerEventCacheProgress, event ? truncateToInt(event->getDoubleParam1() * 100.0) : 0);
}

void VideoServerStreamErrorListener::onEvent(WcamEvent *event)
{
    sendPlayerEvent(PlayerEventStreamError, event ? truncateToInt(event->getDoubleParam1()) : 0);
}

void VideoDoneListener::onEvent(WcamEvent *event)
{
    sendPlayerEvent(PlayerEventVideoDone, event ? truncateToInt(event->getDoubleParam1()) : 0);
}

// ---- SDKEventListener ----

namespace {

// Stores a type-erased release lambda that casts back to the concrete adaptor, so unbindSlot can
// call releaseTarget through the base pointer. The slot owns the adaptor after registration, while
// the library holds only its raw pointer.
template <class Adaptor, class Target>
void bindSlot(auto &slot, int eventId, const std::shared_ptr<Target> &target, CameraControl &control)
{
    auto adaptor = std::make_unique<Adaptor>(target);
    slot.eventId = eventId;
    slot.release = [](WcamListener *l) { static_cast<Adaptor *>(l)->releaseTarget(); };
    control.addEventListener(eventId, adaptor.get());  // the result is not needed: unbind copes
    slot.listener = std::move(adaptor);
}

}  // namespace

// Both adaptor sets are taken out of the library before the members holding them are destroyed.
SDKEventListener::~SDKEventListener()
{
    std::lock_guard lock(mutex_);
    unbindPreviewLocked();
    unbindPlayerLocked();
}

// An empty slot is left alone. When the library keeps the adaptor, the session holds it until a
// later teardown, since library threads may still call it.
void SDKEventListener::unbindSlot(Slot &slot)
{
    if (!slot.listener)
        return;
    auto control = session_.mCameraControl();
    bool dropped = control->delEventListener(slot.eventId, slot.listener.get());
    // The target is released before ownership is given up, so an adaptor still reachable by the
    // library reaches no screen.
    slot.release(slot.listener.get());
    if (dropped)
        slot.listener.reset();  // the library returned only after any delivery to it
    else
        session_.retireListener(std::move(slot.listener));
    slot.listener.reset();
}

void SDKEventListener::bindPreviewEventListener(std::shared_ptr<OnPreviewEventListener> target)
{
    std::lock_guard lock(mutex_);
    // Rebinding first unbinds the old set, so no adaptor from a previous target stays registered.
    unbindPreviewLocked();
    auto control = session_.mCameraControl();
    // All five preview adaptors forward to the same target.
    bindSlot<BatteryLevelListener>(batterListern, WCAM_EVENT_BATTERY_LEVEL_CHANGED, target, *control);
    bindSlot<SDCardFullListener>(sdcardFullListener, WCAM_EVENT_SDCARD_FULL, target, *control);
    bindSlot<CaptureStartListener>(captureStartListner, WCAM_EVENT_CAPTURE_STARTED, target, *control);
    bindSlot<PreviewListeners>(captureCompleteListener, WCAM_EVENT_CAPTURE_COMPLETE, target, *control);
    bindSlot<TimelapseStopListener>(timelapseStop, WCAM_EVENT_TIMELAPSE_STOPPED, target, *control);
}

void SDKEventListener::unbindPreviewLocked()
{
    // These are the slots bindPreviewEventListener fills, so a slot added there must also be added
    // here.
    for (Slot *slot : {&batterListern, &sdcardFullListener, &captureStartListner, &captureCompleteListener, &timelapseStop})
        unbindSlot(*slot);
}

void SDKEventListener::unbindPreviewEventListener()
{
    std::lock_guard lock(mutex_);
    unbindPreviewLocked();
}

void SDKEventListener::bindPlayerEventListener(std::shared_ptr<OnPlayerEventListener> target)
{
    std::lock_guard lock(mutex_);
    unbindPlayerLocked();
    auto control = session_.mCameraControl();
    bindSlot<CacheStateChangeListener>(cacheStateListener, WCAM_EVENT_VIDEO_CACHE_STATE_CHANGED, target, *control);
    bindSlot<CacheProgressListener>(cacheProgressListener, WCAM_EVENT_VIDEO_CACHING_PROGRESS, target, *control);
    bindSlot<VideoServerStreamErrorListener>(streamErrorListener, WCAM_EVENT_SERVER_STREAM_ERROR, target, *control);
    bindSlot<VideoDoneListener>(videoDoneListener, WCAM_EVENT_VIDEO_PLAYING_ENDED, target, *control);
}

void SDKEventListener::unbindPlayerLocked()
{
    // These are the slots bindPlayerEventListener fills, so a slot added there must also be added
    // here.
    for (Slot *slot : {&cacheStateListener, &cacheProgressListener, &streamErrorListener, &videoDoneListener})
        unbindSlot(*slot);
}

void SDKEventListener::unbindPlayerEventListener()
{
    std::lock_guard lock(mutex_);
    unbindPlayerLocked();
}

bool SDKEventListener::previewBound() const
{
    std::lock_guard lock(mutex_);
    // Only the battery slot is checked, because bind fills all five preview slots together and
    // unbind empties them all.
    return batterListern.listener != nullptr;
}

bool SDKEventListener::playerBound() const
{
    std::lock_guard lock(mutex_);
    // The cache-state slot stands for the set, because the four player slots are bound and unbound
    // together.
    return cacheStateListener.listener != nullptr;
}

}  // namespace tavrix
