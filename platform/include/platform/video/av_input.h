// What libavformat may open for the application: files only, and only the MP4/QuickTime family.
//
// A camera or album "video" is a file someone else made. Left to probe freely, libavformat would
// follow a playlist (HLS, concat lists, image sequences) to other files or to URLs; every opener of
// outside media (video probing and frames, the local player, the transcoder) sets these.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <string>

namespace platform::av {

inline constexpr const char *kInputProtocols = "file";
inline constexpr const char *kInputFormats = "mov,mp4,m4a,3gp,3g2,mj2";

/// Adds both whitelists to `options` (an opener's dictionary for avformat_open_input). With custom
/// I/O (no protocol is opened) `withProtocols` false leaves the protocol list out.
inline void setInputWhitelists(AVDictionary **options, bool withProtocols = true)
{
    if (withProtocols)
        av_dict_set(options, "protocol_whitelist", kInputProtocols, 0);
    av_dict_set(options, "format_whitelist", kInputFormats, 0);
}

/// The URL of a local file: "file:" in front, so a name with a colon is a file, never a protocol.
inline std::string fileUrl(const std::filesystem::path &path)
{
    return "file:" + path.string();
}

}  // namespace platform::av
