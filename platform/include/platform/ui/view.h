// The view tree as data: views with frame, visibility, alpha, transform and layer properties,
// and the controls screens are made of. Every view has a stable id that tests and scripts use.
//
// Index
//   Layer, Path        decoration of a view's layer
//   View               the base: geometry, tree, animatable properties
//   Label, Button, ImageView, Spinner, ProgressBar, Slider, TextField, ScrollView
//   Animator           timed changes of alpha, transform and centre on the main queue's clock
#pragma once

#include <platform/clock.h>
#include <platform/image/image.h>
#include <platform/ui/geometry.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

// ---- Layer ----

/// A shadow or clip path: a list of elements in the view's coordinates.
struct PathElement {
    enum Kind { MoveTo, LineTo, QuadTo, Oval, Close } kind;
    Point point;       // MoveTo, LineTo, QuadTo's end
    Point control;     // QuadTo
    Rect rect;         // Oval
};
using Path = std::vector<PathElement>;

struct Layer {
    double cornerRadius = 0;
    bool masksToBounds = false;
    double borderWidth = 0;
    Color borderColor = Color::black();
    Color shadowColor = Color::black();
    double shadowOpacity = 0;
    Size shadowOffset{0, -3};
    double shadowRadius = 3;
    std::optional<Path> shadowPath;
    bool shouldRasterize = false;
};

// ---- View ----

class GestureRecognizer;

class View : public std::enable_shared_from_this<View> {
public:
    explicit View(std::string id = "", Rect frame = {});
    virtual ~View() = default;
    View(const View &) = delete;
    View &operator=(const View &) = delete;

    /// What kind of control this is ("View", "Label", "Button", ...), for drawing and tests.
    virtual const char *kind() const { return "View"; }

    const std::string &id() const { return id_; }
    void setId(std::string id) { id_ = std::move(id); }

    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    /// Gives the view the size `size` (its origin kept) and moves its subviews with their edges,
    /// the way a screen laid out in code follows a turn of the window: a subview that spans at
    /// least half of its parent on an axis keeps both its margins there (it stretches, and what
    /// is inside it follows the same way), a centred one stays centred, any other keeps its
    /// distance to the nearer edge. A subview whose own layout reads its size does it again
    /// when its screen is told of the new size.
    void resizeKeepingEdges(Size size);
    Rect bounds() const { return Rect{{0, 0}, frame_.size}; }
    Point center() const { return {frame_.midX(), frame_.midY()}; }
    /// Moves the view (animatable).
    void setCenter(Point center);

    bool hidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);  // animatable
    Transform transform() const { return transform_; }
    void setTransform(Transform t);  // animatable

    Color backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(Color c) { backgroundColor_ = c; }
    /// An image drawn as the background (the platform's pattern colour).
    const std::string &backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(std::string name) { backgroundImage_ = std::move(name); }
    bool clipsToBounds() const { return layer_.masksToBounds; }
    int autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(int mask) { autoresizingMask_ = mask; }
    bool userInteractionEnabled() const { return interaction_; }
    void setUserInteractionEnabled(bool on) { interaction_ = on; }

    Layer &layer() { return layer_; }
    const Layer &layer() const { return layer_; }

    // Tree.
    void addSubview(std::shared_ptr<View> child);
    void removeFromSuperview();
    View *superview() const { return superview_; }
    const std::vector<std::shared_ptr<View>> &subviews() const { return subviews_; }
    /// This view or the first descendant with `id` (depth first), or null.
    std::shared_ptr<View> findById(const std::string &id);

    // Gesture recognisers attached to this view (platform/ui/gestures.h).
    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>> &gestureRecognizers() const { return recognizers_; }

    // Presentation: what is on screen at `now` while an animation runs.
    double presentationAlpha(TimePoint now) const;
    Transform presentationTransform(TimePoint now) const;
    Point presentationCenter(TimePoint now) const;
    bool isAnimating(TimePoint now) const;

private:
    friend class Animator;
    enum class Property { Alpha, Transform, Center };
    struct Running {
        Property property;
        double from[6];
        double to[6];
        TimePoint start;
        Duration duration;
        int curve;
    };
    void record(Property p, const double *from, const double *to, int n);
    const Running *running(Property p, TimePoint now) const;

    std::string id_;
    Rect frame_;
    bool hidden_ = false;
    double alpha_ = 1;
    Transform transform_;
    Color backgroundColor_ = Color::clear();
    std::string backgroundImage_;
    int autoresizingMask_ = 0;
    bool interaction_ = true;
    Layer layer_;
    View *superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<Running> running_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
};

// ---- Controls ----

enum class TextAlignment { Left, Center, Right };

class Label : public View {
public:
    using View::View;
    const char *kind() const override { return "Label"; }
    std::string text;
    double fontSize = 17;
    bool bold = false;
    Color textColor = Color::black();
    TextAlignment alignment = TextAlignment::Left;
    int numberOfLines = 1;  // 0: any number
};

/// A button; touch-down handlers run when the finger lands, tap handlers when it lifts inside.
class Button : public View {
public:
    using View::View;
    const char *kind() const override { return "Button"; }

    void addTouchDown(std::function<void()> handler) { touchDown_.push_back(std::move(handler)); }
    void addTap(std::function<void()> handler) { tap_.push_back(std::move(handler)); }
    bool hasTouchDown() const { return !touchDown_.empty(); }
    /// The finger lands: runs the touch-down handlers.
    void touchDown();
    /// The finger lifts inside: runs the tap handlers.
    void touchUpInside();
    /// A whole tap: touchDown() then touchUpInside(). Does nothing when disabled.
    void tap();

    /// A titled button with a thin white outline and rounded corners, as the bars use.
    static std::shared_ptr<Button> outlined(const std::string &id, const std::string &title, Rect frame);

    std::string title;
    std::string imageName;
    double fontSize = 17;
    bool bold = false;
    Color titleColor = Color::white();
    bool enabled = true;
    bool selected = false;
    bool toggle = false;  // an on/off switch: the window draws its selected state as "on"
    int tag = 0;

private:
    std::vector<std::function<void()>> touchDown_;
    std::vector<std::function<void()>> tap_;
};

enum class ContentMode { ScaleToFill, AspectFit, AspectFill };

class ImageView : public View {
public:
    using View::View;
    const char *kind() const override { return "ImageView"; }
    std::string imageName;
    /// A picture made in memory (a thumbnail); drawn instead of `imageName` when set. The window
    /// uploads it as a texture.
    std::shared_ptr<const Image> image;
    ContentMode contentMode = ContentMode::ScaleToFill;
};

class Spinner : public View {
public:
    using View::View;
    const char *kind() const override { return "Spinner"; }
    void startAnimating() { animating = true; }
    void stopAnimating() { animating = false; }
    bool animating = false;
    bool white = false;
};

class ProgressBar : public View {
public:
    using View::View;
    const char *kind() const override { return "ProgressBar"; }
    double progress = 0;  // 0..1
};

/// A horizontal slider from 0 to `maximumValue`. The finger lands (touch-down handlers), drags
/// (value-changed handlers after each move) and lifts inside (touch-up-inside handlers). A
/// maximum of 0 holds the value at 0.
class Slider : public View {
public:
    using View::View;
    const char *kind() const override { return "Slider"; }

    double value() const { return value_; }
    /// Clamps to 0..maximumValue; runs no handler (the program moved it). `animated` is the
    /// platform's animated move: the value is set at once here.
    void setValue(double value, bool animated = false);
    double maximumValue() const { return maximum_; }
    /// Clamps the value into the new range.
    void setMaximumValue(double maximum);

    void addTouchDown(std::function<void()> handler) { touchDown_.push_back(std::move(handler)); }
    void addValueChanged(std::function<void()> handler) { valueChanged_.push_back(std::move(handler)); }
    void addTouchUpInside(std::function<void()> handler) { touchUpInside_.push_back(std::move(handler)); }

    /// How far outside its frame a finger that dragged the thumb may lift and still end the
    /// touch inside, as the platform's controls track a touch: a thumb dragged along the track is
    /// rarely let go within the track's own few points of height.
    static constexpr double kTouchUpSlop = 70;

    // The user's hand (the window, tests and scripts). Nothing happens while disabled.
    void touchDown();
    /// Moves to `value` (clamped) and runs the value-changed handlers when it changed.
    void dragTo(double value);
    void touchUpInside();
    /// A whole touch at `value`: down, drag, up inside.
    void slide(double value);

    bool enabled = true;

private:
    double value_ = 0;
    double maximum_ = 1;
    std::vector<std::function<void()>> touchDown_, valueChanged_, touchUpInside_;
};

class TextField : public View {
public:
    using View::View;
    const char *kind() const override { return "TextField"; }
    std::string text;
    std::string placeholder;
    bool secure = false;
};

/// A scrolling area: content offset and size, with scrolling and bouncing switches.
class ScrollView : public View {
public:
    using View::View;
    const char *kind() const override { return "ScrollView"; }
    Point contentOffset;
    Size contentSize;
    bool scrollEnabled = true;
    bool bounces = true;
};

// ---- Animator ----

/// Timing curves of view animations.
enum AnimationCurve { kCurveEaseInOut = 0, kCurveEaseIn = 1, kCurveEaseOut = 2, kCurveLinear = 3 };

/// One animation as it was asked for, handed to the services' animationRecorder when a test
/// installs one (nothing is kept otherwise).
struct AnimationRecord {
    std::string name;
    double duration = 0;
    int curve = kCurveEaseInOut;
    TimePoint start;
    int changes = 0;
};

/// A layer animation described as data (key path, values, timing); the caller attaches it.
struct BasicAnimation {
    std::string keyPath;
    double fromValue = 0;
    double toValue = 0;
    double duration = 0;
    bool autoreverses = false;
    double repeatCount = 0;
    bool removedOnCompletion = true;
    std::string fillMode = "removed";
};

class Animator {
public:
    /// Runs `changes` now, turning the alpha, transform and centre it sets into animations of
    /// `duration` seconds on the main queue's clock; `completion(true)` runs on the main queue
    /// when they end. A zero duration applies the changes at once (completion still queued).
    /// The current services' animationRecorder, when set, receives the animation's record.
    static void animate(double duration, const std::function<void()> &changes,
                        std::function<void(bool)> completion = nullptr, int curve = kCurveEaseInOut,
                        const std::string &name = "");
    /// Eases progress 0..1 by a curve.
    static double ease(int curve, double t);

    /// The changes being collected by animate() on this thread (internal).
    struct Transaction;
    static Transaction *current();
};

}  // namespace platform::ui
