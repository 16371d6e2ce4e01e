// Where a camera file is downloaded to before its import: a folder of its own per camera
// handle under Documents/Downloads, so no camera name can reach another file of the documents
// folder (the album's side files, the export copies, earlier downloads).
#pragma once

#include <platform/paths.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavrix {

inline constexpr const char *kDownloadFolderName = platform::Paths::kDownloadsFolderName;
inline constexpr const char *kFallbackDownloadName = "download";

/// The file name a camera name becomes: the name itself when it is a plain file name (not
/// empty, not "." or "..", no "/" and no control character, at most 255 bytes), else
/// "download".
std::string downloadFileName(const std::string &cameraName);

/// <documents>/Downloads/<handle>/<downloadFileName(name)>; the handle is printed unsigned.
std::filesystem::path downloadFilePath(const std::filesystem::path &documents, std::uint32_t handle,
                                       const std::string &cameraName);

}  // namespace tavrix
