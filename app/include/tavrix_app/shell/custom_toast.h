// Short messages in a rounded, semi-transparent box over the window that fade out after a few
// seconds, a touch, or a device rotation. Whoever shows one hands it the context whose window,
// text measurer, main queue and notification centre it uses.
#pragma once

#include <tavrix_app/shell/app_context.h>

#include <platform/notification_center.h>
#include <platform/ui/view.h>

#include <memory>
#include <string>

namespace tavrix {

class CustomToast : public std::enable_shared_from_this<CustomToast> {
public:
    // Each makes a toast over `context`'s window and shows it at once: at the window centre, from
    // the top or from the bottom, for 3 s or the given time. A null context is a programming error.
    static void showWithText(const AppContextRef &context, const std::string &text);
    static void showWithText(const AppContextRef &context, const std::string &text, double duration);
    static void showWithTextTopOffset(const AppContextRef &context, const std::string &text, double topOffset);
    static void showWithTextTopOffset(const AppContextRef &context, const std::string &text, double topOffset,
                                      double duration);
    static void showWithTextBottomOffset(const AppContextRef &context, const std::string &text, double bottomOffset);
    static void showWithTextBottomOffset(const AppContextRef &context, const std::string &text, double bottomOffset,
                                         double duration);

    /// Builds the label and the box (alpha 0) for `text`, measured by `context`'s text measurer,
    /// 3 s display time; it hides on the rotations `context`'s notification centre tells.
    static std::shared_ptr<CustomToast> initWithText(const AppContextRef &context, const std::string &text);
    ~CustomToast();

    void setDuration(double duration) { duration_ = duration; }
    double duration() const { return duration_; }
    void show();
    void showFromTopOffset(double offset);
    void showFromBottomOffset(double offset);
    void showAnimation();
    void hideAnimation();
    void dismissToast();
    void toastTaped();
    void deviceOrientationDidChanged();

    const std::string &text() const { return text_; }
    std::shared_ptr<platform::ui::Button> contentView() const { return contentView_; }
    std::shared_ptr<platform::ui::Label> label() const { return label_; }

private:
    CustomToast(AppContextRef context, std::string text);
    void place(platform::ui::Point centre);

    const AppContextRef context_;  // never null
    const std::shared_ptr<platform::NotificationCenter> notifications_;  // the rotation observer's
    std::string text_;
    std::shared_ptr<platform::ui::Label> label_;
    std::shared_ptr<platform::ui::Button> contentView_;
    double duration_ = 3;
    platform::NotificationCenter::Token observer_ = 0;
};

}  // namespace tavrix
