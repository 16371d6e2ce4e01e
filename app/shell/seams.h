// Seams between the shell and the screens above it: functions the shell's screens call, set by
// the executable (main/) to the real screens, by tests to fakes.
#pragma once

#include <session/base_operation.h>

#include <platform/ui/screen.h>
#include <platform/ui/view.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrix {

/// Shows the share sheet over the file URLs ("file://" + percent-encoded path) on the window's
/// top screen, anchored at `anchor` where a sheet needs one. `completion` runs exactly once,
/// on the main thread, when the sheet has gone, whatever the user did.
using ShareSheetPresenter = std::function<void(const std::vector<std::string> &fileUrls,
                                               std::function<void()> completion,
                                               std::shared_ptr<platform::ui::View> anchor)>;
void setShareSheetPresenter(ShareSheetPresenter presenter);
/// Calls the presenter that is set; with none, runs `completion` at once.
void presentShareSheet(const std::vector<std::string> &fileUrls, std::function<void()> completion,
                       std::shared_ptr<platform::ui::View> anchor = nullptr);

class EditPool;  // a media list's self-locking edit pool; the shell never looks inside

/// A delete job over an edit pool: it takes the pool's items from the end, so callers see the
/// pool emptied; its progress box shows over the screen it was made for.
/// It ends through BaseOperation's finished, failed and cancel blocks.
class DeleteJob : public BaseOperation {
public:
    virtual void startDelete() = 0;
};

/// Makes the delete job of the album's edit pool over `screen`.
using DeleteOperationMaker =
    std::function<std::shared_ptr<DeleteJob>(EditPool &pool, const std::shared_ptr<platform::ui::Screen> &screen)>;
void setDeleteOperationMaker(DeleteOperationMaker maker);
/// The job from the maker that is set; null with none.
std::shared_ptr<DeleteJob> makeDeleteOperation(EditPool &pool, const std::shared_ptr<platform::ui::Screen> &screen);

}  // namespace tavrix
