// What libavformat may open for the application: files only, and only the MP4/QuickTime family.
//
// A camera or album "video" is a file someone else made. Left to probe freely, libavformat would
// follow a playlist (HLS, concat lists, image sequences) to other files or to URLs; every opener of
// outside media (video probing and frames, the local player, the transcoder) sets these.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

/// A local file held open for libavformat, refused unless it is a regular file. A FIFO or a device
/// would block libavformat's own open (a FIFO with no writer, for ever) or never end: the file is
/// opened here without blocking and checked, and libavformat opens that same file again through
/// /proc, so a file swapped in between is never the one read.
class RegularInput {
public:
    RegularInput() = default;
    ~RegularInput()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RegularInput(const RegularInput &) = delete;
    RegularInput &operator=(const RegularInput &) = delete;

    /// 0, or a negative AVERROR: the system's error for a file that cannot be opened,
    /// AVERROR(EINVAL) for one that is not a regular file.
    int open(const std::filesystem::path &path)
    {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0)
            return AVERROR(errno);
        if (!S_ISREG(st.st_mode))
            return AVERROR(EINVAL);
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        url_ = ::access(proc.c_str(), R_OK) == 0 ? fileUrl(proc) : fileUrl(path);
        return 0;
    }
    /// What to give avformat_open_input.
    const std::string &url() const { return url_; }

private:
    int fd_ = -1;
    std::string url_;
};

}  // namespace platform::av
