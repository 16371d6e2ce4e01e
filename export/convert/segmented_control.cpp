// The segment buttons (see segmented_control.h).
#include <export/convert/segmented_control.h>

namespace tavrix {

using namespace platform::ui;

namespace {
// kTint draws the border of the control and of each segment, and fills the selected segment while
// the control is enabled.
const Color kTint{0.0, 0.48, 1.0, 1.0};
const Color kDimTint{0.0, 0.48, 1.0, 0.5};  // a disabled control's selected segment
}

SegmentedControl::SegmentedControl(std::string id, Rect frame, std::vector<std::string> titles)
    : View(std::move(id), frame)
{
    // Each segment gets an equal share of the width: a frame 300 wide with three titles gives w =
    // 100, so the segments sit at x 0, 100 and 200. With no titles, w is 0 and no buttons are
    // made.
    const double w = titles.empty() ? 0 : frame.width() / double(titles.size());
    layer().cornerRadius = 4;
    layer().borderWidth = 1;
    layer().borderColor = kTint;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto b = std::make_shared<Button>(this->id() + "." + std::to_string(i),
                                          makeRect(double(i) * w, 0, w, frame.height()));
        b->title = titles[i];
        b->fontSize = 14;
        b->tag = int(i);
        b->layer().borderWidth = 1;
        b->layer().borderColor = kTint;
        const int index = int(i);
        // The index is captured by value, so each button's tap reaches its own segment.
        b->addTap([this, index] { tapSegment(index); });
        segments_.push_back(b);
        addSubview(b);
    }
    refresh();
}

void SegmentedControl::setSelectedSegmentIndex(int index)
{
    // An index out of range clears the selection: 5 on a three-segment control gives -1, and no
    // segment is filled.
    selected_ = index >= 0 && index < numberOfSegments() ? index : -1;
    refresh();
}

void SegmentedControl::setTitle(int index, const std::string &title)
{
    if (auto b = segment(index))
        b->title = title;
}

std::string SegmentedControl::titleAt(int index) const
{
    auto b = segment(index);
    return b ? b->title : std::string();
}

void SegmentedControl::setEnabled(bool enabled)
{
    enabled_ = enabled;
    refresh();
}

void SegmentedControl::tapSegment(int index)
{
    // tapSegment checks enabled_ itself, since it can be called directly and not only through a
    // button.
    if (!enabled_ || index < 0 || index >= numberOfSegments())
        return;
    selected_ = index;
    refresh();
    // selected_ and the fills are updated first, so valueChanged already reads the new selection.
    if (valueChanged)
        valueChanged();
}

std::shared_ptr<Button> SegmentedControl::segment(int index) const
{
    return index >= 0 && index < numberOfSegments() ? segments_[std::size_t(index)] : nullptr;
}

void SegmentedControl::refresh()
{
    setUserInteractionEnabled(enabled_);
    for (int i = 0; i < numberOfSegments(); ++i) {
        Button &b = *segments_[std::size_t(i)];
        b.selected = i == selected_;
        b.enabled = enabled_;  // the window dims a disabled segment's title; the fill is ours to dim
        // Unselected segments have a clear fill, so only their border shows.
        b.setBackgroundColor(b.selected ? (enabled_ ? kTint : kDimTint) : Color::clear());
        b.titleColor = Color::white();
    }
}

}  // namespace tavrix
