// Camera file records with hostile names, paths and dates through the camera list's grouping,
// and their names through the thumbnail cache's and side files' path rules, which must keep
// every file inside its folder. Input: records of [type][date length][date][path length][path].
#include <media/cache/image_cache.h>
#include <media/cache/mark_data_files.h>
#include <media/lists/camera_media_manager.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The file counts as inside only when, after normalising, it is exactly one component below the
// folder and keeps its own name: "/tmp/fuzz-cache/photo/a.jpg" against ".../photo" gives "a.jpg"
// and passes, while ".../photo/../x" normalises to ".../x", gives "../x" and fails.
bool inside(const std::filesystem::path &file, const std::filesystem::path &folder)
{
    const auto rel = file.lexically_normal().lexically_relative(folder);
    return !rel.empty() && *rel.begin() != ".." && rel.filename() == file.filename() &&
           std::distance(rel.begin(), rel.end()) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<WcamFile> files;
    size_t at = 0;
    int handle = 0;
    // Each record uses at least its two header bytes, so the loop always ends, and at most 64
    // files are built.
    while (at + 2 <= size && files.size() < 64) {
        // The type byte modulo 5 picks one power of two from 1 to 16.
        const int type = 1 << (data[at] % 5);
        size_t dateLength = data[at + 1];
        at += 2;
        // Both lengths are clamped to the bytes left, so a cut-off record takes what remains.
        dateLength = std::min(dateLength, size - at);
        std::string date(reinterpret_cast<const char *>(data + at), dateLength);
        at += dateLength;
        // When the input ends before the path length byte, the path is empty.
        size_t pathLength = at < size ? data[at++] : 0;
        pathLength = std::min(pathLength, size - at);
        std::string path(reinterpret_cast<const char *>(data + at), pathLength);
        at += pathLength;
        files.emplace_back(++handle, type, path, 10, date, 0, 0, 0.0);
    }
    std::uint64_t count = 0;
    auto groups = tavrix::CameraMediaManager::groupFiles(files, &count, {});
    std::uint64_t listed = 0;
    for (const auto &group : groups)
        listed += group->mediaSet.size();
    // The group sizes must add up to the count the grouping reports.
    if (listed != count)
        __builtin_trap();

    const std::filesystem::path tmp = "/tmp/fuzz-cache";
    for (const WcamFile &file : files) {
        for (const std::string &key : {file.getName(), file.getPath()}) {
            // A cache path, when one is given, must lie directly in the photo or video subfolder.
            if (auto disk = tavrix::ImageCache::diskPath(key, tmp)) {
                if (!inside(*disk, tmp / "photo") && !inside(*disk, tmp / "video"))
                    __builtin_trap();
            }
            if (auto side = tavrix::sideFilePath(key)) {
                // A side file must sit in a folder named DB and must not be a dot name.
                if (side->parent_path().filename() != "DB" || side->filename() == ".." || side->filename() == ".")
                    __builtin_trap();
            }
        }
    }
    return 0;
}
