// Camera file names (bytes from the camera's file list) through the download folder's naming
// rule: the local path must be a plain file name directly inside Documents/Downloads/<handle>.
// Input: 4 bytes of handle, then the name.
#include "operations/download_name.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    std::uint32_t handle = 0;
    std::memcpy(&handle, data, 4);
    const std::string name(reinterpret_cast<const char *>(data + 4), size - 4);
    const std::filesystem::path documents = "/documents";
    const std::filesystem::path folder = documents / tavrix::kDownloadFolderName / std::to_string(handle);
    const std::filesystem::path path = tavrix::downloadFilePath(documents, handle, name);
    const std::string file = tavrix::downloadFileName(name);
    // Plain: not empty, not a dot name, no separator or control byte; and the path is the folder
    // and that name, also after normalisation.
    if (file.empty() || file == "." || file == ".." || file.size() > 255)
        std::abort();
    for (unsigned char c : file)
        if (c == '/' || c < 0x20 || c == 0x7F)
            std::abort();
    if (path.parent_path() != folder || path.filename() != file || path.lexically_normal() != path)
        std::abort();
    if (file != name && file != tavrix::kFallbackDownloadName)
        std::abort();
    return 0;
}
