// HTTP requests of the video site's client on libcurl: JSON API calls with a bearer token, and
// the rule for where a token may go.
#pragma once

#include <platform/clock.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavrix::videosite {

struct Reply {
    long status = 0;                            // 0 when no answer came
    std::string body;                           // at most kMaxBody bytes
    std::map<std::string, std::string> headers;  // names lower-cased; the last of a name wins
    std::string error;                          // "" when an answer came
    bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

/// Bodies of API replies are small; a longer one fails the request.
inline constexpr std::size_t kMaxBody = 4 * 1024 * 1024;

/// True when a token may be sent to `url`: https, or http to a host on 127.0.0.0/8; and, with
/// TAVRIX_LOOPBACK_ONLY set, only a host on 127.0.0.0/8.
bool tokenUrlAllowed(const std::string &url);

/// A Body::read result that aborts the request (libcurl's read-abort code).
inline constexpr std::size_t kReadAbort = 0x10000000;

/// Where a request's body comes from: the bytes, or a reader for a streamed body of `size` bytes.
struct Body {
    std::string bytes;
    std::int64_t size = -1;                                        // streamed when >= 0
    std::function<std::size_t(char *, std::size_t)> read;          // returns 0 at the end
};

/// One request. `bearer` (when not empty) goes in an Authorization header and only to a URL
/// that tokenUrlAllowed accepts (otherwise the request fails unsent). Never logs headers.
Reply request(const std::string &method, const std::string &url, const std::string &bearer,
              const std::vector<std::string> &headers, const Body &body, platform::Duration timeout);

/// A GET of a small resource (a thumbnail) without a token; follows no redirects.
Reply get(const std::string &url, platform::Duration timeout);

/// Percent-encodes a query value.
std::string escape(const std::string &value);

}  // namespace tavrix::videosite
