// The progress box of long-running work, with a cancel button passed on to the work's owner.
#pragma once

#include <platform/ui/widgets.h>

#include <memory>

namespace tavrix {

/// Anything a progress box can be told to cancel.
class CancelTarget {
public:
    virtual ~CancelTarget() = default;
};

/// Implemented by operations that answer operationCancel.
class OperationCancelling : public virtual CancelTarget {
public:
    virtual void operationCancel() = 0;
};

/// Implemented by publishers that answer cancelPublish.
class PublishCancelling : public virtual CancelTarget {
public:
    virtual void cancelPublish() = 0;
};

class CustomProgressView : public platform::ui::ProgressView {
public:
    CustomProgressView();

    /// Loads the "CustomProgressView" interface file; null when it is not registered.
    static std::shared_ptr<CustomProgressView> instanceView();

    /// The cancel button's action: cancels the operation when one is set and still alive (only
    /// when it answers operationCancel; the publisher is then not considered), else the publisher
    /// when it answers cancelPublish. The box itself stays as it is.
    void cancelAction();

    // The owners are held weakly: a box never keeps finished work alive.
    void setOperationDelegate(std::weak_ptr<CancelTarget> operation) { operationDelegate_ = std::move(operation); }
    void setPublishDelegate(std::weak_ptr<CancelTarget> publisher) { publishDelegate_ = std::move(publisher); }

private:
    std::weak_ptr<CancelTarget> operationDelegate_;
    std::weak_ptr<CancelTarget> publishDelegate_;
};

}  // namespace tavrix
