// The trim slider's geometry as plain values: the range and the selection, where each thumb and
// the play bar sit and how far they may be dragged, the value under a thumb, and which image the
// thumbs show. VXCustomSlider draws it; tests drive it without any view.
//
// Coordinates are the slider's own, in points: W x H the slider, t = H the thumb size, g = t / 2,
// b = (W - t) / (valueMax - valueMin) points per unit, and a value v sits at x(v) = g + b * v
// (values count from 0 at the track's start; valueMin only enters the scale and the clamps).
// With an empty or negative range nothing can be selected: both thumbs sit at the track's ends
// and read valueMin.
#pragma once

namespace tavrix {

/// One draggable thing: its frame (by centre) and the range its centre may be dragged in.
struct ThumbGeometry {
    double cx = 0, cy = 0;
    double width = 0, height = 0;
    double limitLeft = 0, limitRight = 0;
};

/// What the thumbs show: "slider_control_gray" with the whole range selected, else "_checked".
inline constexpr const char *kSliderImageChecked = "slider_control_checked";
inline constexpr const char *kSliderImageGray = "slider_control_gray";

class SliderGeometry {
public:
    enum class Thumb { Left, Right, PlayBar };

    /// The slider's size; `initWithFrame`'s rule: at least 48 wide, always 24 high.
    static double frameWidth(double requested) { return requested < 48 ? 48 : requested; }
    static constexpr double kFrameHeight = 24;

    /// Lays the parts out for a W x H slider (the owner calls it once the size is final).
    void initialParams(double width, double height);

    double width() const { return width_; }
    double height() const { return height_; }

    // Values. The setters never report anything; they place what they move.
    double valueMin() const { return valueMin_; }
    double valueMax() const { return valueMax_; }
    double valueMinCurrent() const { return valueMinCurrent_; }
    double valueMaxCurrent() const { return valueMaxCurrent_; }
    double playProgress() const { return playProgress_; }
    void setValueMin(double v);
    void setValueMax(double v);
    void setValueMinCurrent(double v);
    void setValueMaxCurrent(double v);
    void setPlayProgress(double p);

    /// The play bar onto the left thumb (shown) or hidden.
    void setPlayBarShow(bool show);
    bool playBarShown() const { return playBarShown_; }
    /// The play bar onto the right thumb (the owner hides it 0.3 s later).
    void playToEnd();

    /// Points per unit; 0 with an empty range.
    double scale() const;
    /// Centre x of value v.
    double x(double v) const;
    /// The value under centre x (the exact inverse of x(); the track's ends read 0 and the range).
    double valueAt(double centreX) const;

    const ThumbGeometry &thumb(Thumb which) const { return which == Thumb::Left ? left_ : which == Thumb::Right ? right_ : play_; }
    /// The grey track and the green span between the thumbs: x, y, width, height.
    struct Bar {
        double x = 0, y = 0, width = 0, height = 0;
    };
    const Bar &track() const { return track_; }
    const Bar &span() const { return span_; }

    /// A drag moved `which` by `dx` points: its centre, kept inside its limits. Returns the new x.
    double drag(Thumb which, double dx);
    /// After a thumb moved by a drag: the other thumb's limit, the span and the selection follow.
    /// Returns true when the thumbs' image changed.
    bool thumbDragged(Thumb which);

    /// 1: the thumbs show "slider_control_checked", 0: "slider_control_gray".
    int imageTag() const { return imageTag_; }
    const char *imageName() const { return imageTag_ == 1 ? kSliderImageChecked : kSliderImageGray; }

private:
    void place(Thumb which);
    void refitSpan();
    bool emptyRange() const { return !(valueMax_ - valueMin_ > 0); }

    double width_ = 0, height_ = 0;
    double valueMin_ = 0, valueMax_ = 100;
    double valueMinCurrent_ = 0, valueMaxCurrent_ = 100;
    double playProgress_ = 0;
    bool playBarShown_ = false;
    int imageTag_ = 0;
    ThumbGeometry left_, right_, play_;
    Bar track_, span_;
};

}  // namespace tavrix
