// The progress box with cancel.
#include <tavrix_app/shell/custom_progress_view.h>

#include <platform/strings.h>

namespace tavrix {

CustomProgressView::CustomProgressView() : ProgressView("CustomProgressView")
{
    cancelButton->title = platform::L("cancel_string");
    cancelButton->addTap([this] { cancelAction(); });
}

std::shared_ptr<CustomProgressView> CustomProgressView::instanceView()
{
    // Null when the nib registered as CustomProgressView yields a view of another type.
    return std::dynamic_pointer_cast<CustomProgressView>(platform::ui::Storyboard::loadNib("CustomProgressView"));
}

void CustomProgressView::cancelAction()
{
    // A live operation delegate takes precedence: the return means the publish delegate is never
    // asked then, even when the operation is not OperationCancelling.
    if (auto operation = operationDelegate_.lock()) {
        if (auto *answering = dynamic_cast<OperationCancelling *>(operation.get()))
            answering->operationCancel();
        return;
    }
    // Reached only when no operation delegate is set or it has expired.
    if (auto publisher = publishDelegate_.lock())
        if (auto *answering = dynamic_cast<PublishCancelling *>(publisher.get()))
            answering->cancelPublish();
}

}  // namespace tavrix
