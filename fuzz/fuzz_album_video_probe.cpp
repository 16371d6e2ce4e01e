// Fuzzes video probing of album files (any bytes saved as a video): the facts, the poster and a later
// frame through libavformat with the application's whitelists, which must refuse playlists, concat
// lists and other containers that name further files or URLs.
#include <platform/image/codec.h>

#include "fuzz_temp_file.h"

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::TempFolder folder;
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    if (size > 1 << 20 || !folder.ok() || !folder.write("album.mp4", data, size))
        return 0;
    const auto file = folder.path() / "album.mp4";
    platform::VideoInfo info;
    std::string error;
    if (platform::probeVideo(file, &info, &error)) {
        // The poster (the header's description alone when it suffices) and a later frame.
        (void)platform::videoFrameAt(file, 0, 64, 64, platform::FrameOrder::Rgba, &error);
        (void)platform::videoFrameAt(file, 0.5, 64, 64, platform::FrameOrder::Rgba, &error);
    }
    return 0;
}
