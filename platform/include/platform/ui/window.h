// The window: the root screen, the overlays above it (alerts, sheets, toasts) and the device's
// orientation.
#pragma once

#include <platform/ui/screen.h>

#include <functional>
#include <memory>
#include <vector>

namespace platform::ui {

class Alert;
class ActionSheet;

class Window {
public:
    explicit Window(Size size);
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    /// The key window, or null.
    static Window *key();
    void makeKeyAndVisible();
    bool isVisible() const { return visible_; }

    Size size() const { return size_; }
    void setSize(Size size) { size_ = size; }
    Rect bounds() const { return Rect{{0, 0}, size_}; }
    Point center() const { return {size_.width / 2, size_.height / 2}; }

    /// Replaces the root screen; while visible the screens get the usual life-cycle events.
    void setRootScreen(std::shared_ptr<Screen> root);
    std::shared_ptr<Screen> rootScreen() const { return root_; }
    /// The screen the user sees: through presented screens and container tops.
    std::shared_ptr<Screen> topScreen() const;

    // Overlays above the screens (toasts, progress dialogs placed on the window).
    void addOverlay(std::shared_ptr<View> view);
    void removeOverlay(const View *view);
    const std::vector<std::shared_ptr<View>> &overlays() const { return overlays_; }

    // Alerts and action sheets being shown, oldest first.
    const std::vector<std::shared_ptr<Alert>> &alerts() const { return alerts_; }
    const std::vector<std::shared_ptr<ActionSheet>> &sheets() const { return sheets_; }

    /// The device turned to `orientation`: posts the orientation-change notification and turns
    /// the window when the top screen allows it. True when the window turned.
    bool rotate(int orientation);
    /// Turns the window back to `orientation` whatever the top screen supports, and posts the
    /// notification: a screen that turned the window for itself restores it when it has gone,
    /// over a screen below that would refuse the turn.
    void turnBack(int orientation);
    int orientation() const { return orientation_; }

    /// Asks the host for the next frame soon (main thread): something shown changed between
    /// frames (a thumbnail came), and the regular frame may be most of an interval away. The host
    /// then runs a frame a quarter interval after the last one at the earliest, as it does for a
    /// GL screen's frame driver; takeDrawRequest() tells and clears the request when a frame runs.
    void requestDraw() { drawRequested_ = true; }
    bool drawRequested() const { return drawRequested_; }
    bool takeDrawRequest()
    {
        const bool requested = drawRequested_;
        drawRequested_ = false;
        return requested;
    }

    /// Whether nothing shown moves by itself at `now`: no view animates, no spinner turns, no
    /// panorama is shown, no screen slides or is presented, no alert or sheet is still coming in
    /// (or holds a turning spinner) and no draw was asked for. Input and main-queue tasks are the
    /// host's to count: with those, such a window draws the same picture frame after frame.
    bool atRest(TimePoint now) const;

    /// Keeps the screen from dimming while on (the application's idle timer switched off). The
    /// host's hook (the desktop: SDL's screen saver) hears every change.
    void setIdleTimerDisabled(bool disabled);
    bool idleTimerDisabled() const { return idleTimerDisabled_; }
    /// The host's hook of this window (main thread).
    void setIdleTimerHook(std::function<void(bool disabled)> hook) { idleTimerHook_ = std::move(hook); }

private:
    void turn(int orientation);
    /// Tells the screens of the window its new size (Screen::viewWillTransitionToSize).
    void layOutScreens();

    friend class Alert;
    friend class ActionSheet;

    Size size_;
    bool visible_ = false;
    int orientation_ = kOrientationPortrait;
    bool idleTimerDisabled_ = false;
    bool drawRequested_ = false;  // main thread
    std::function<void(bool)> idleTimerHook_;
    std::shared_ptr<Screen> root_;
    std::vector<std::shared_ptr<View>> overlays_;
    std::vector<std::shared_ptr<Alert>> alerts_;
    std::vector<std::shared_ptr<ActionSheet>> sheets_;
};

}  // namespace platform::ui
