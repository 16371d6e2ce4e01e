// Alerts and action sheets: titles, buttons by index, a tag, and a click handler.
#pragma once

#include <platform/ui/view.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

enum class AlertStyle { Default, SecureTextInput, LoginAndPasswordInput };

/// How long an alert or action sheet takes to come in once shown (the screen dims behind it);
/// after that one that holds nothing moving stands still.
constexpr Duration kOverlayAppearTime = std::chrono::milliseconds(250);

/// Buttons: the cancel button (when given) at index 0, then the others in order.
class Alert : public std::enable_shared_from_this<Alert> {
public:
    Alert(std::string title, std::string message, std::string cancelTitle, std::vector<std::string> otherTitles);

    const std::string &title() const { return title_; }
    const std::string &message() const { return message_; }
    const std::vector<std::string> &buttons() const { return buttons_; }
    int cancelIndex() const { return hasCancel_ ? 0 : -1; }

    int tag = 0;
    AlertStyle style() const { return style_; }
    /// Makes the text fields of the style (one secure field; or login and secure password).
    void setStyle(AlertStyle style);
    const std::vector<std::shared_ptr<TextField>> &textFields() const { return fields_; }
    /// Views placed in the alert (a spinner in the wait box).
    View &content() { return *content_; }
    std::shared_ptr<View> contentView() { return content_; }

    std::function<void(Alert &, int)> onClick;
    /// When set, the first button after the cancel button is enabled only while it answers true
    /// (asked again at every draw and click, so it follows the text fields as the user types).
    std::function<bool(const Alert &)> shouldEnableFirstOtherButton;

    /// The index of the first button after the cancel button, or -1 when there is none.
    int firstOtherIndex() const;
    /// Whether button `index` can be pressed now (false out of range).
    bool isButtonEnabled(int index) const;

    /// Shows it on the key window.
    void show();
    /// Presses button `index`: the handler runs, then the alert goes. Out of range, or a
    /// disabled button: nothing.
    void click(int index);
    /// Removes it without a click.
    void dismiss();
    bool isVisible() const { return visible_; }
    /// When show() put it up, on the main queue's clock.
    TimePoint shownAt() const { return shownAt_; }

private:
    std::string title_, message_;
    std::vector<std::string> buttons_;
    bool hasCancel_ = false;
    AlertStyle style_ = AlertStyle::Default;
    std::vector<std::shared_ptr<TextField>> fields_;
    std::shared_ptr<View> content_;
    bool visible_ = false;
    TimePoint shownAt_{};
};

/// Buttons: the destructive one (when given) at index 0, then the others, the cancel button last.
class ActionSheet : public std::enable_shared_from_this<ActionSheet> {
public:
    ActionSheet(std::string title, std::string cancelTitle, std::string destructiveTitle,
                std::vector<std::string> otherTitles);

    const std::string &title() const { return title_; }
    const std::vector<std::string> &buttons() const { return buttons_; }
    int destructiveIndex() const { return hasDestructive_ ? 0 : -1; }
    int cancelIndex() const { return hasCancel_ ? static_cast<int>(buttons_.size()) - 1 : -1; }

    int tag = 0;
    std::function<void(ActionSheet &, int)> onClick;

    void show();
    void click(int index);
    void dismiss();
    bool isVisible() const { return visible_; }
    /// When show() put it up, on the main queue's clock.
    TimePoint shownAt() const { return shownAt_; }

private:
    std::string title_;
    std::vector<std::string> buttons_;
    bool hasDestructive_ = false;
    bool hasCancel_ = false;
    bool visible_ = false;
    TimePoint shownAt_{};
};

}  // namespace platform::ui
