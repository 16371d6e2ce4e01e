// The album's delete job: removes the edit pool's items one by one from the last, 0.3 s apart on
// the main queue's clock, with the progress box over the screen; cancelling stops before the
// next item.
#pragma once

#include <media/lists/edit_pool.h>
#include <tavrix_app/shell/custom_progress_view.h>
#include <tavrix_app/shell/seams.h>

#include <platform/ui/screen.h>

#include <cstddef>
#include <memory>

namespace tavrix {

class AlbumDeleteOperation : public DeleteJob {
public:
    static constexpr double kStepSeconds = 0.3;

    AlbumDeleteOperation(EditPool &pool, std::weak_ptr<platform::ui::Screen> screen);

    void startDelete() override;
    void operationCancel() override;

    std::shared_ptr<CustomProgressView> progressView() const { return progress_; }

private:
    void step();
    void closeProgress();
    void showCount();

    EditPool &pool_;
    std::weak_ptr<platform::ui::Screen> screen_;
    std::shared_ptr<CustomProgressView> progress_;
    std::size_t total_ = 0;
    std::size_t done_ = 0;
    bool cancelled_ = false;  // main thread only, like the steps
};

}  // namespace tavrix
