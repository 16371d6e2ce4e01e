// Toasts over the context's window.
#include <tavrix_app/shell/custom_toast.h>

#include <platform/main_queue.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>

#include <atomic>
#include <cfloat>
#include <mutex>
#include <vector>

namespace tavrix {
using namespace platform::ui;

namespace {

// Numbers each toast so its button and label get distinct ids, toastN and toastN.label; the atomic
// increment keeps the numbers distinct across threads.
std::atomic<int> gToastCounter{0};

// The toasts on screen, each with its window. A new toast replaces every one it would cover:
// drawn over each other, neither text could be read. Toasts live on the main thread; the lock
// only keeps the list whole.
struct ShownToast {
    // Only compared against the key window in place, to limit replacement to toasts on the same
    // window.
    const Window *window;
    // Weak so the list never keeps a toast alive; entries whose toast has gone are pruned at the
    // next place.
    std::weak_ptr<CustomToast> toast;
};
std::mutex gShownMutex;
std::vector<ShownToast> gShown;  // guarded by gShownMutex

// Strict comparisons: rectangles that only share an edge do not overlap, e.g. a at x 0 width 100
// and b at x 100 give 100 < 100, false.
bool overlaps(const Rect &a, const Rect &b)
{
    return a.x() < b.x() + b.width() && b.x() < a.x() + a.width() && a.y() < b.y() + b.height() &&
           b.y() < a.y() + a.height();
}

}  // namespace

CustomToast::CustomToast(AppContextRef context, std::string text)
    : context_(requireContext(std::move(context))), notifications_(context_->notificationCenter()),
      text_(std::move(text))
{
    int n = ++gToastCounter;
    // Measured at size 14 and bold, as the label draws, then padded by 12 points each way: text
    // measuring 100 by 20 gives a 112 by 32 label.
    Size measured = context_->textMeasurer()->measure(text_, 14, true, 280);
    label_ = std::make_shared<Label>("toast" + std::to_string(n) + ".label",
                                     makeRect(0, 0, measured.width + 12, measured.height + 12));
    label_->text = text_;
    label_->fontSize = 14;
    label_->bold = true;
    label_->textColor = Color::white();
    label_->setBackgroundColor(Color::clear());
    label_->alignment = TextAlignment::Center;
    label_->numberOfLines = 0;

    // The button is exactly the label's size, so any touch on the toast reaches its touch-down
    // handler.
    contentView_ = std::make_shared<Button>("toast" + std::to_string(n),
                                            makeRect(0, 0, label_->frame().width(), label_->frame().height()));
    contentView_->setBackgroundColor({0.2, 0.2, 0.2, 0.75});
    contentView_->layer().cornerRadius = 5;
    contentView_->layer().borderWidth = 1;
    contentView_->layer().borderColor = {0.5, 0.5, 0.5, 0.5};
    contentView_->setAutoresizingMask(2);
    contentView_->addSubview(label_);
    // Starts transparent; showAnimation fades it in over 0.3 seconds.
    contentView_->setAlpha(0);
}

std::shared_ptr<CustomToast> CustomToast::initWithText(const AppContextRef &context, const std::string &text)
{
    std::shared_ptr<CustomToast> toast(new CustomToast(context, text));
    std::weak_ptr<CustomToast> weak = toast;
    // Handlers capture a weak pointer, so neither the button nor the notification center keeps the
    // toast alive; the observer is removed in the destructor.
    toast->contentView_->addTouchDown([weak] {
        if (auto t = weak.lock())
            t->toastTaped();
    });
    toast->observer_ = toast->notifications_->addObserver(
        platform::kOrientationDidChangeNotification, toast.get(), [weak](const platform::Notification &) {
            if (auto t = weak.lock())
                t->deviceOrientationDidChanged();
        });
    return toast;
}

CustomToast::~CustomToast()
{
    notifications_->removeObserver(observer_);
}

void CustomToast::showWithText(const AppContextRef &context, const std::string &text)
{
    // Three seconds before the fade-out starts.
    showWithText(context, text, 3);
}

void CustomToast::showWithText(const AppContextRef &context, const std::string &text, double duration)
{
    // The returned pointer is dropped on return; the closure posted by place holds the toast until
    // its hide, and without a key window the toast is destroyed here.
    auto toast = initWithText(context, text);
    toast->setDuration(duration);
    toast->show();
}

void CustomToast::showWithTextTopOffset(const AppContextRef &context, const std::string &text, double topOffset)
{
    showWithTextTopOffset(context, text, topOffset, 3);
}

void CustomToast::showWithTextTopOffset(const AppContextRef &context, const std::string &text, double topOffset,
                                        double duration)
{
    auto toast = initWithText(context, text);
    toast->setDuration(duration);
    toast->showFromTopOffset(topOffset);
}

void CustomToast::showWithTextBottomOffset(const AppContextRef &context, const std::string &text,
                                           double bottomOffset)
{
    showWithTextBottomOffset(context, text, bottomOffset, 3);
}

void CustomToast::showWithTextBottomOffset(const AppContextRef &context, const std::string &text,
                                           double bottomOffset, double duration)
{
    auto toast = initWithText(context, text);
    toast->setDuration(duration);
    toast->showFromBottomOffset(bottomOffset);
}

void CustomToast::place(Point centre)
{
    Window *window = context_->keyWindow();
    if (!window)
        return;
    contentView_->setCenter(centre);
    // Covered toasts are gathered under the lock but dismissed only after it is released.
    std::vector<std::shared_ptr<CustomToast>> covered;
    {
        std::lock_guard lock(gShownMutex);
        std::erase_if(gShown, [](const ShownToast &shown) { return shown.toast.expired(); });
        for (const ShownToast &shown : gShown) {
            auto other = shown.toast.lock();
            // Only other live toasts on the same window whose frame meets this one's, checked
            // after the new centre is set.
            if (other && other.get() != this && shown.window == window &&
                overlaps(other->contentView_->frame(), contentView_->frame()))
                covered.push_back(other);
        }
        gShown.push_back({window, weak_from_this()});
    }
    for (const auto &other : covered)
        other->dismissToast();  // at once: its own delayed hide later finds it gone
    window->addOverlay(contentView_);
    showAnimation();
    // The delayed hide keeps the toast alive until it has run.
    auto self = shared_from_this();
    // After duration_ seconds the 0.3 second fade-out starts, and dismissToast runs when it
    // completes.
    context_->mainQueue()->postAfter(platform::seconds(duration_), [self] { self->hideAnimation(); });
}

void CustomToast::show()
{
    if (Window *window = context_->keyWindow())
        place(window->center());
}

void CustomToast::showFromTopOffset(double offset)
{
    // The offset places the top edge: with offset 20 and a box 32 high the centre y is 36.
    if (Window *window = context_->keyWindow())
        place({window->center().x, offset + contentView_->frame().height() / 2});
}

void CustomToast::showFromBottomOffset(double offset)
{
    // The offset is measured up from the bottom edge: window height 667, offset 20 and a box 32
    // high give centre y 631 and bottom edge 647.
    if (Window *window = context_->keyWindow())
        place({window->center().x, window->size().height - (offset + contentView_->frame().height() / 2)});
}

void CustomToast::showAnimation()
{
    auto box = contentView_;
    Animator::animate(0.3, [box] { box->setAlpha(1); }, nullptr, kCurveEaseIn, "show");
}

void CustomToast::hideAnimation()
{
    auto box = contentView_;
    auto self = shared_from_this();  // the running fade-out keeps the toast alive
    Animator::animate(0.3, [box] { box->setAlpha(0); }, [self](bool) { self->dismissToast(); }, kCurveEaseOut, "hide");
}

void CustomToast::dismissToast()
{
    // Removes the view from whichever window is key when called.
    if (Window *window = context_->keyWindow())
        window->removeOverlay(contentView_.get());
}

// Tapping and rotation only fade the toast out early; the delayed hide posted by place still runs
// later.
void CustomToast::toastTaped()
{
    hideAnimation();
}

void CustomToast::deviceOrientationDidChanged()
{
    hideAnimation();
}

}  // namespace tavrix
