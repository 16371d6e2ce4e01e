// Event adaptors: library listeners that turn one camera event into one call of a screen's
// receiver method with an application event number, and SDKEventListener, through which a
// screen binds and unbinds its set of them.
//
// Each adaptor holds its target by shared_ptr (a bound screen stays alive until it unbinds)
// and calls it synchronously on the library's dispatcher thread; the receivers move to the main
// queue themselves and must not call into the session object from there (see sdk_session.h).
#pragma once

#include <wcam/wcam_event.h>

#include <memory>
#include <mutex>

namespace tavrix {

class SDKSession;

// ---- Receivers ----

/// Application preview events (value always 0).
enum PreviewEventType : int {
    PreviewEventBatteryLevel = 1,
    PreviewEventSDCardFull = 2,
    PreviewEventCaptureStart = 3,
    PreviewEventCaptureComplete = 4,
    PreviewEventTimelapseStop = 7,
};

enum PlayerEventType : int {
    PlayerEventCacheState = 8,     // value: the event's first int (1 caching)
    PlayerEventCacheProgress = 9,  // value: percent
    PlayerEventVideoDone = 10,
    PlayerEventStreamError = 11,
};

/// The camera event number for a lost connection.
inline constexpr int kCameraEventDisconnected = 0;

class OnPreviewEventListener {
public:
    virtual ~OnPreviewEventListener() = default;
    virtual void handlePreivewEvent(int event, int value) = 0;
};

class OnPlayerEventListener {
public:
    virtual ~OnPlayerEventListener() = default;
    virtual void handlePlayerEvent(int event, int value) = 0;
};

/// Passes preview events on to a target held weakly: a screen binds one of these instead of itself,
/// so a listener that outlives it (or that it owns) never keeps it alive.
class WeakPreviewEventForwarder : public OnPreviewEventListener {
public:
    explicit WeakPreviewEventForwarder(std::weak_ptr<OnPreviewEventListener> target) : target_(std::move(target)) {}
    void handlePreivewEvent(int event, int value) override
    {
        if (auto target = target_.lock())
            target->handlePreivewEvent(event, value);
    }

private:
    const std::weak_ptr<OnPreviewEventListener> target_;
};

/// Passes player events on to a target held weakly (as WeakPreviewEventForwarder).
class WeakPlayerEventForwarder : public OnPlayerEventListener {
public:
    explicit WeakPlayerEventForwarder(std::weak_ptr<OnPlayerEventListener> target) : target_(std::move(target)) {}
    void handlePlayerEvent(int event, int value) override
    {
        if (auto target = target_.lock())
            target->handlePlayerEvent(event, value);
    }

private:
    const std::weak_ptr<OnPlayerEventListener> target_;
};

class OnCameraEventListener {
public:
    virtual ~OnCameraEventListener() = default;
    virtual void handleCameraEvent(int event) = 0;
};

/// trunc(value) as an int: NaN gives 0, values beyond the int range the nearest end.
int truncateToInt(double value);

// ---- Adaptors ----

/// The part every adaptor shares: its target, which releaseTarget() lets go of early (an
/// unbound adaptor that the library may still hold calls nothing).
template <class Target>
class TargetedListener : public WcamListener {
public:
    explicit TargetedListener(std::shared_ptr<Target> target) : target_(std::move(target)) {}
    void releaseTarget()
    {
        std::shared_ptr<Target> gone;
        std::lock_guard lock(mutex_);
        gone.swap(target_);
    }

protected:
    std::shared_ptr<Target> target() const
    {
        std::lock_guard lock(mutex_);
        return target_;
    }

private:
    mutable std::mutex mutex_;  // guards target_
    std::shared_ptr<Target> target_;
};

class Listeners : public TargetedListener<OnCameraEventListener> {
public:
    using TargetedListener::TargetedListener;
    void onEvent(WcamEvent *) override {}
    void sendCameraEvent(int event);
};

class PreviewListeners : public TargetedListener<OnPreviewEventListener> {
public:
    using TargetedListener::TargetedListener;
    /// Capture complete (35) becomes 4; other ids nothing.
    void onEvent(WcamEvent *event) override;
    void sendPreviewEvent(int event, int value);
};

class PlayerListeners : public TargetedListener<OnPlayerEventListener> {
public:
    using TargetedListener::TargetedListener;
    void onEvent(WcamEvent *) override {}
    void sendPlayerEvent(int event, int value);
};

/// Any event: handleCameraEvent(0).
class ConnectionListener : public Listeners {
public:
    using Listeners::Listeners;
    void onEvent(WcamEvent *event) override;
};

/// Any event: handlePreivewEvent(Event, 0).
template <PreviewEventType Event>
class FixedPreviewListener : public PreviewListeners {
public:
    using PreviewListeners::PreviewListeners;
    void onEvent(WcamEvent *) override { sendPreviewEvent(Event, 0); }
};

using BatteryLevelListener = FixedPreviewListener<PreviewEventBatteryLevel>;
using SDCardFullListener = FixedPreviewListener<PreviewEventSDCardFull>;
using CaptureStartListener = FixedPreviewListener<PreviewEventCaptureStart>;
using TimelapseStopListener = FixedPreviewListener<PreviewEventTimelapseStop>;

class CacheStateChangeListener : public PlayerListeners {
public:
    using PlayerListeners::PlayerListeners;
    void onEvent(WcamEvent *event) override;
};

class CacheProgressListener : public PlayerListeners {
public:
    using PlayerListeners::PlayerListeners;
    void onEvent(WcamEvent *event) override;
};

class VideoServerStreamErrorListener : public PlayerListeners {
public:
    using PlayerListeners::PlayerListeners;
    void onEvent(WcamEvent *event) override;
};

class VideoDoneListener : public PlayerListeners {
public:
    using PlayerListeners::PlayerListeners;
    void onEvent(WcamEvent *event) override;
};

// ---- SDKEventListener ----

/// One screen's adaptors. Binding registers them with the control wrapper of the given session
/// object's current session (this session only); a bind over a bound set unbinds it first.
/// Unbinding unregisters them, lets go of the target at once, and frees each adaptor when the
/// library has dropped it, else hands it to the session object until the library session is
/// gone. Any thread.
class SDKEventListener {
public:
    /// `session`: the session object the adaptors bind through; it outlives the listener.
    explicit SDKEventListener(SDKSession &session) : session_(session) {}
    ~SDKEventListener();  // unbinds both sets
    SDKEventListener(const SDKEventListener &) = delete;
    SDKEventListener &operator=(const SDKEventListener &) = delete;

    /// Events 36, 17, 82, 35, 81 -> 1, 2, 3, 4, 7.
    void bindPreviewEventListener(std::shared_ptr<OnPreviewEventListener> target);
    void unbindPreviewEventListener();
    /// Events 70, 69, 65, 67 -> 8, 9, 11, 10.
    void bindPlayerEventListener(std::shared_ptr<OnPlayerEventListener> target);
    void unbindPlayerEventListener();

    bool previewBound() const;
    bool playerBound() const;

private:
    struct Slot {
        int eventId = 0;
        std::unique_ptr<WcamListener> listener;
        void (*release)(WcamListener *) = nullptr;  // lets go of the target
    };
    void unbindPreviewLocked();
    void unbindPlayerLocked();
    void unbindSlot(Slot &slot);

    SDKSession &session_;
    mutable std::mutex mutex_;  // guards every slot; bind and unbind run one at a time
    // Preview set, in binding order.
    Slot batterListern, sdcardFullListener, captureStartListner, captureCompleteListener, timelapseStop;
    // Slots for recording start and stop: the bind methods leave them empty.
    Slot videoRecordOff, videoRecordOn;
    // Player set, in binding order.
    Slot cacheStateListener, cacheProgressListener, streamErrorListener, videoDoneListener;
};

}  // namespace tavrix
