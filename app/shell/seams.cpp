// The shell's seams.
#include <shell/seams.h>

#include <mutex>

namespace tavrix {
namespace {

std::mutex gMutex;  // guards gShare
ShareSheetPresenter gShare;
DeleteOperationMaker gDelete;

}  // namespace

void setShareSheetPresenter(ShareSheetPresenter presenter)
{
    std::lock_guard lock(gMutex);
    gShare = std::move(presenter);
}

void presentShareSheet(const std::vector<std::string> &fileUrls, std::function<void()> completion,
                       std::shared_ptr<platform::ui::View> anchor)
{
    ShareSheetPresenter presenter;
    {
        std::lock_guard lock(gMutex);
        presenter = gShare;
    }
    if (presenter)
        presenter(fileUrls, std::move(completion), std::move(anchor));
    else if (completion)
        completion();
}

void setDeleteOperationMaker(DeleteOperationMaker maker)
{
    std::lock_guard lock(gMutex);
    gDelete = std::move(maker);
}

std::shared_ptr<DeleteJob> makeDeleteOperation(EditPool &pool, const std::shared_ptr<platform::ui::Screen> &screen)
{
    DeleteOperationMaker maker;
    {
        std::lock_guard lock(gMutex);
        maker = gDelete;
    }
    return maker ? maker(pool, screen) : nullptr;
}

}  // namespace tavrix
