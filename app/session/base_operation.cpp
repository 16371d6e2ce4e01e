// The operation base: blocks, the finished flag and the one end per run.
#include <tavrix_app/session/base_operation.h>

#include <stdexcept>

namespace tavrix {

BaseOperation::BaseOperation(std::shared_ptr<platform::MainQueue> mainQueue) : mainQueue_(std::move(mainQueue))
{
    if (!mainQueue_)
        throw std::invalid_argument("BaseOperation: no main queue");
}

void BaseOperation::setStartedBlock(Block block)
{
    std::lock_guard lock(mutex_);
    startedBlock_ = std::move(block);
}

void BaseOperation::setFinishedBlock(Block block)
{
    std::lock_guard lock(mutex_);
    finishedBlock_ = std::move(block);
}

void BaseOperation::setFailedBlock(Block block)
{
    std::lock_guard lock(mutex_);
    failedBlock_ = std::move(block);
}

void BaseOperation::setCancelBlock(Block block)
{
    std::lock_guard lock(mutex_);
    cancelBlock_ = std::move(block);
}

void BaseOperation::reportStarted()
{
    Block started;
    {
        std::lock_guard lock(mutex_);
        started = startedBlock_;
    }
    if (started)
        started();
}

void BaseOperation::reportFinished()
{
    end(End::Finished);
}

void BaseOperation::reportFailed()
{
    end(End::Failed);
}

void BaseOperation::reportCancelled()
{
    end(End::Cancelled);
}

void BaseOperation::rearm()
{
    std::lock_guard lock(mutex_);
    ++run_;
    isFinished_ = false;
}

void BaseOperation::end(End how)
{
    std::uint64_t run;
    {
        std::lock_guard lock(mutex_);
        run = run_;
    }
    if (mainQueue_->isMainThread()) {
        endOnMain(how, run);
        return;
    }
    // The operation may be released by its owner meanwhile: the queued end keeps it.
    auto self = weak_from_this().lock();
    if (!self)
        return;  // not owned by a shared_ptr (or being destroyed): nobody to report to
    mainQueue_->post([self, how, run] { self->endOnMain(how, run); });
}

void BaseOperation::endOnMain(End how, std::uint64_t run)
{
    Block block;
    {
        std::lock_guard lock(mutex_);
        if (run != run_ || isFinished_)
            return;  // this run already ended, or a new run began since
        isFinished_ = true;
        switch (how) {
        case End::Finished: block = finishedBlock_; break;
        case End::Failed: block = failedBlock_; break;
        case End::Cancelled: block = cancelBlock_; break;
        }
    }
    if (block)
        block();
}

}  // namespace tavrix
