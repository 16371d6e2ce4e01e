// Opening the export screen on an album item, as the album's browser does: the item becomes the
// album list's selection, its file is copied to the browser's export copy
// (LocalMediaBrowser::exportCopyPath), and the screen gets that copy, the render type and the
// item's record buffer.
#pragma once

#include <items/common_media.h>

#include <platform/ui/screen.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavrix {

/// The record buffer of an album item: a photo's first 8000 bytes; a video's side file, else
/// its last 8000 bytes. Empty when the file cannot be read.
std::vector<std::uint8_t> albumItemRecord(const LocalMedia &item);

/// Makes the item the album list's selection, writes its export copy and presents the export
/// screen modally over `over`. False (nothing presented, logged) when the copy cannot be made.
bool presentConvertScreen(platform::ui::Screen &over, const std::shared_ptr<LocalMedia> &item);

/// Adds `file` to the album "Tavrix 360" and presents the export screen on the new item over
/// `over` (the window's script uses it). False with a reason in `*error`.
bool presentConvertScreenOnFile(platform::ui::Screen &over, const std::filesystem::path &file, std::string *error);

}  // namespace tavrix
