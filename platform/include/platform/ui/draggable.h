// Views that follow a finger: the window hands them a press, each move and the release, with the
// finger's position in the view's own coordinates (as they are when the event arrives).
#pragma once

#include <platform/ui/geometry.h>

namespace platform::ui {

class Draggable {
public:
    virtual ~Draggable() = default;
    virtual void touchBegan(Point inView) = 0;
    virtual void touchMoved(Point inView) = 0;
    virtual void touchEnded() = 0;
};

}  // namespace platform::ui
