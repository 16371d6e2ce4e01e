// The white-balance popup.
#include <live/wb_setting_view.h>

#include <tavrix_app/shell/animations.h>

namespace tavrix {

using namespace platform::ui;

WBSettingView::WBSettingView(std::shared_ptr<platform::MainQueue> main, std::string id, Rect frame)
    : View(std::move(id), frame), main_(std::move(main))
{
    // The popup starts hidden; show() reveals it.
    setHidden(true);
    layoutSubviews();
}

void WBSettingView::addRadioButton(const std::shared_ptr<Button> &button)
{
    addSubview(button);
    // The tap closure holds only weak references, so the button it is stored in does not keep the
    // view or itself alive.
    std::weak_ptr<View> weakSelf = weak_from_this();
    std::weak_ptr<Button> weakButton = button;
    button->addTap([weakSelf, weakButton] {
        auto self = std::static_pointer_cast<WBSettingView>(weakSelf.lock());
        auto pressed = weakButton.lock();
        if (self && pressed)
            self->changeAction(*pressed);
    });
}

void WBSettingView::show()
{
    setHidden(false);
    // Each show replaces hideTimer_ with a new one-shot timer that calls hide after kHideSeconds.
    Animations::fadeIn(std::static_pointer_cast<View>(shared_from_this()), kFadeSeconds, false);
    std::weak_ptr<View> weakSelf = weak_from_this();
    hideTimer_ = std::make_unique<platform::Timer>(main_, platform::seconds(kHideSeconds), false,
                                                   [weakSelf] {
                                                       if (auto self = std::static_pointer_cast<WBSettingView>(weakSelf.lock()))
                                                           self->hide();
                                                   });
}

void WBSettingView::hide()
{
    // keep holds a strong reference to the view while the fade-out is handed the view and the main
    // queue.
    auto keep = std::static_pointer_cast<View>(shared_from_this());
    Animations::fadeOut(keep, kFadeSeconds, true, main_.get());
    setHidden(true);
    if (hideTimer_) {
        hideTimer_->invalidate();
        hideTimer_.reset();
    }
}

void WBSettingView::setWBIndex(unsigned index)
{
    // The radio buttons are collected once, on the first call, from the direct Button subviews;
    // buttons added later are not picked up.
    if (radioButtons_.empty())
        for (const auto &child : subviews())
            if (auto button = std::dynamic_pointer_cast<Button>(child))
                radioButtons_.push_back(button);
    for (const auto &button : radioButtons_)
        button->selected = button->tag >= 0 && static_cast<unsigned>(button->tag) == index;
    currentWB_ = index;
}

void WBSettingView::changeAction(Button &button)
{
    // Tapping the current choice just closes the popup. Any other choice goes to the controller,
    // and currentWB_ only changes when setWBIndex is called.
    if (button.tag >= 0 && static_cast<unsigned>(button.tag) == currentWB_) {
        hide();
        return;
    }
    auto controller = controllerRef_.lock();
    if (auto *receiver = dynamic_cast<WBParamReceiver *>(controller.get()))
        receiver->changeWBParam(static_cast<unsigned>(button.tag));
}

void WBSettingView::layoutSubviews()
{
    layer().cornerRadius = kCornerRadius;
    layer().masksToBounds = true;
}

}  // namespace tavrix
