// A row of segment buttons of which at most one is selected (index -1: none), as the export
// screen's rotation and quality choices use it. Main thread only.
#pragma once

#include <platform/ui/view.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrix {

class SegmentedControl : public platform::ui::View {
public:
    /// One button per title, ids "<id>.<index>", side by side across `frame`.
    SegmentedControl(std::string id, platform::ui::Rect frame, std::vector<std::string> titles);

    int numberOfSegments() const { return int(segments_.size()); }
    /// -1 when none is selected.
    int selectedSegmentIndex() const { return selected_; }
    /// Selects a segment (out of range: none) without telling valueChanged.
    void setSelectedSegmentIndex(int index);
    void setTitle(int index, const std::string &title);
    std::string titleAt(int index) const;
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    /// The user picks segment `index`: selects it and tells valueChanged (disabled: nothing).
    void tapSegment(int index);
    std::shared_ptr<platform::ui::Button> segment(int index) const;

    /// Told after the user changed the selection.
    std::function<void()> valueChanged;

private:
    void refresh();

    std::vector<std::shared_ptr<platform::ui::Button>> segments_;
    int selected_ = -1;
    bool enabled_ = true;
};

}  // namespace tavrix
