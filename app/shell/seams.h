// Seams between the shell and the screens above it: functions the shell's screens call, set by
// the executable (main/) to the real screens, by tests to fakes.
#pragma once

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

}  // namespace tavrix
