// The keyword tag the video site's uploads carry, made from a playlist identifier.
#pragma once

#include <optional>
#include <string>

namespace tavrix {

class UploadController {
public:
    /// "Zelta360" + the identifier without one leading "PL" and without every character that is
    /// not a Unicode letter, digit or mark, cut to 30 code points. Invalid UTF-8 bytes are dropped.
    static std::string generateKeywordFromPlaylistId(const std::optional<std::string> &playlistId);
};

}  // namespace tavrix
