// Form-encoded HTTP POST through libcurl, run on a background worker, and a plain GET; and the
// one set-up of a libcurl transfer that every libcurl user of the application starts from.
#pragma once

#include <platform/clock.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef void CURL;  // libcurl's easy handle, as <curl/curl.h> declares it

namespace platform {

/// What differs between the application's transfers; a zero duration leaves libcurl's default.
struct TransferOptions {
    /// The protocols the transfer may use (libcurl's list: "http,https", "ftp").
    std::string protocols = "http,https";
    /// The whole transfer.
    Duration timeout{};
    /// Setting up the connection.
    Duration connectTimeout{};
    /// A transfer that moves nothing for this long ends; a long one that moves does not.
    Duration stallTimeout{};
    /// Each answer of an FTP server (whole seconds, rounded up).
    Duration serverResponseTimeout{};
};

/// A libcurl easy handle set up as every transfer here is: its URL, only the given protocols, no
/// redirects, no signals (transfers run on worker threads), no verbose output (it would print
/// credentials), the given timeouts, and an error buffer. The URL must pass
/// HttpClient::urlAllowed (the loopback rule); otherwise, or when libcurl cannot start, there is
/// no handle and refusal() says why. The caller adds what its transfer needs and performs it.
class CurlTransfer {
public:
    CurlTransfer(const std::string &url, const TransferOptions &options);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer &) = delete;
    CurlTransfer &operator=(const CurlTransfer &) = delete;

    /// Null when refused.
    CURL *handle() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    /// Why there is no handle: "refused: not a loopback address" or "cannot start the HTTP client".
    const std::string &refusal() const { return refusal_; }
    /// The text of a failed curl_easy_perform (its CURLcode): libcurl's detailed message when it
    /// wrote one, else the code's general text.
    std::string errorText(int code) const;

private:
    CURL *handle_ = nullptr;
    std::string refusal_;
    std::unique_ptr<char[]> errorBuffer_;
};

/// libcurl's process-wide set-up, done once (it is not thread-safe: callers on the main thread
/// may do it early). Every CurlTransfer does it too.
void curlGlobalInitOnce();

/// Percent-encodes every byte but letters, digits and "-._~".
std::string percentEncode(std::string_view value);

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
