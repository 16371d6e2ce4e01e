// Form-encoded HTTP POST through libcurl, run on a background worker, and a plain GET.
#pragma once

#include <platform/clock.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct HttpResult {
    long status = 0;       // the HTTP status, 0 when no answer came
    std::string body;
    std::string error;     // "" when an answer came
    /// Only a 2xx answer is success.
    bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

class HttpClient {
public:
    /// Posts the fields, each name and value percent-encoded, as
    /// application/x-www-form-urlencoded, on a global-queue worker; `done` runs on that worker.
    /// With TAVRIX_LOOPBACK_ONLY set, a URL whose host is not on 127.0.0.0/8 fails at once.
    static void postForm(const std::string &url, const FormFields &fields, Duration timeout,
                         std::function<void(const HttpResult &)> done);
    /// The same, on the calling thread.
    static HttpResult postFormBlocking(const std::string &url, const FormFields &fields, Duration timeout);
    /// GETs the URL on the calling thread (no redirects; at most 16 MiB of body), under the same
    /// loopback rule.
    static HttpResult getBlocking(const std::string &url, Duration timeout);
    /// The encoded body: "a=1&b=x%20y".
    static std::string encodeForm(const FormFields &fields);
    /// False when TAVRIX_LOOPBACK_ONLY is set and the URL's host is not an address on
    /// 127.0.0.0/8 (names are refused: they would need a lookup). Every libcurl user asks it.
    static bool urlAllowed(const std::string &url);
    /// True when TAVRIX_LOOPBACK_ONLY is set (not "0").
    static bool loopbackOnly();
    /// True when the URL's host is an address on 127.0.0.0/8.
    static bool isLoopbackUrl(const std::string &url);
};

}  // namespace platform
