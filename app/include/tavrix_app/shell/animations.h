// View effects: timed animations that can make the caller wait (pumping the main queue), layer
// decorations, shadow shapes, and a ready-made blinking opacity animation.
#pragma once

#include <platform/ui/view.h>

namespace platform {
class MainQueue;
}

#include <memory>
#include <string>

namespace tavrix {

class Animations {
public:
    using ViewPtr = std::shared_ptr<platform::ui::View>;

    // Timed animations. With `wait` the call returns only after the completion ran, running
    // `queue` (the main queue; it must be given with `wait`) in 0.01 s steps of its clock
    // meanwhile; without it the call returns at once. Main thread only.
    static void zoomIn(const ViewPtr &view, float duration, bool wait, platform::MainQueue *queue = nullptr);
    static void zoomOut(const ViewPtr &view, float duration, bool wait, platform::MainQueue *queue = nullptr);
    static void buttonPressAnimate(const ViewPtr &view, float duration, bool wait, platform::MainQueue *queue = nullptr);
    static void fadeIn(const ViewPtr &view, float duration, bool wait, platform::MainQueue *queue = nullptr);
    static void fadeOut(const ViewPtr &view, float duration, bool wait, platform::MainQueue *queue = nullptr);
    static void moveLeft(const ViewPtr &view, float duration, bool wait, float length,
                         platform::MainQueue *queue = nullptr);
    static void moveRight(const ViewPtr &view, float duration, bool wait, float length,
                          platform::MainQueue *queue = nullptr);
    static void moveUp(const ViewPtr &view, float duration, bool wait, float length,
                       platform::MainQueue *queue = nullptr);
    static void moveDown(const ViewPtr &view, float duration, bool wait, float length,
                         platform::MainQueue *queue = nullptr);
    static void rotate(const ViewPtr &view, float duration, bool wait, int angle,
                       platform::MainQueue *queue = nullptr);

    // Decorations.
    static void frameAndShadow(const ViewPtr &view);
    static void roundedCorners(const ViewPtr &view);
    static void background(const ViewPtr &view, const std::string &imageName);
    /// "NoShadow", "Trapezoidal", "Elliptical" or "Curl"; any other name sets the shadow
    /// properties without a path.
    static void shadowOnView(const ViewPtr &view, const std::string &shadowType);

    /// Opacity 1 -> 0, reversing, 3 repeats, kept at its end; the caller attaches it.
    static platform::ui::BasicAnimation opacity_Animation(float duration);
};

}  // namespace tavrix
