// Opening the export screen on an album item, as the album's browser does: the item's file is
// copied to the browser's export copy (LocalMediaBrowser::exportCopyPath) off the main thread,
// then the item becomes the album list's selection and the screen gets that copy, the render type
// and the item's record buffer.
#pragma once

#include <media/items/common_media.h>
#include <tavrix_app/shell/app_context.h>

#include <platform/queues.h>
#include <platform/ui/screen.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrix {

/// The record buffer of an album item: a photo's first 8000 bytes; a video's side file, else
/// its last 8000 bytes. Empty when the file cannot be read.
std::vector<std::uint8_t> albumItemRecord(const LocalMedia &item);

/// Where the export copy is written: a task runner off the main thread. The default (an empty
/// one) is a default-priority global queue of the context; tests hold the task to look at the
/// window meanwhile.
using ExportCopyQueue = std::function<void(platform::Task)>;

/// Writes the item's export copy on `queue` (a video's copy takes as long as its size), then on
/// the main queue of `context` makes the item the album list's selection and presents the export
/// screen modally over `over`. `over` is held weakly while the copy runs. `done` runs on the main queue:
/// true once presented; false (nothing presented) when the copy cannot be made (logged, a partial
/// copy removed) or `over` has gone meanwhile.
void presentConvertScreen(const AppContextRef &context, const std::shared_ptr<platform::ui::Screen> &over,
                          const std::shared_ptr<LocalMedia> &item, std::function<void(bool presented)> done,
                          ExportCopyQueue queue = {});

/// Adds `file` to the album "Tavrix 360" (the context's album) and presents the export screen on
/// the new item over `over` (the window's script uses it) as presentConvertScreen does. False with a reason in
/// `*error` when the file cannot be added (then `done` never runs); otherwise `done` tells, as
/// above, with the reason when nothing was presented.
bool presentConvertScreenOnFile(const AppContextRef &context, const std::shared_ptr<platform::ui::Screen> &over,
                                const std::filesystem::path &file, std::string *error,
                                std::function<void(bool presented, const std::string &why)> done);

}  // namespace tavrix
