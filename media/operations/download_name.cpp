// The download folder's naming rule.
#include "operations/download_name.h"

#include <media/cache/image_cache.h>

namespace tavrix {

// A name that ImageCache::isPlainName rejects is not cleaned up; it is replaced whole by
// kFallbackDownloadName.
std::string downloadFileName(const std::string &cameraName)
{
    return ImageCache::isPlainName(cameraName) ? cameraName : std::string(kFallbackDownloadName);
}

std::filesystem::path downloadFilePath(const std::filesystem::path &documents, std::uint32_t handle,
                                       const std::string &cameraName)
{
    // Each handle gets its own folder, so two files with the same camera name, or two that both
    // fall back to the same name, never share a path.
    return documents / kDownloadFolderName / std::to_string(handle) / downloadFileName(cameraName);
}

}  // namespace tavrix
