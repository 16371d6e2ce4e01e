// Form posts through libcurl, and the set-up every libcurl transfer starts from.
#include <platform/http_client.h>

#include <platform/queues.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <openssl/crypto.h>

namespace platform {
namespace {

struct UrlFree {
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
};

long milliseconds(Duration d)
{
    // The conversion truncates, so 1500 microseconds becomes 1 ms.
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// This is libcurl's write callback. Returning a count other than size * count makes libcurl fail
// the transfer with a write error. The 16 MiB cap applies to the whole body collected so far, not
// to each chunk.
std::size_t appendBody(char *data, std::size_t size, std::size_t count, void *user)
{
    auto *body = static_cast<std::string *>(user);
    constexpr std::size_t kMaxBody = 16 * 1024 * 1024;
    if (body->size() + size * count > kMaxBody)
        return 0;  // aborts the transfer: replies here are small
    body->append(data, size * count);
    return size * count;
}

bool loopbackOnly()
{
    // Any non-empty value other than "0" turns the mode on. The variable is read on every call, so
    // a later change to the environment takes effect at the next check.
    const char *env = std::getenv("TAVRIX_LOOPBACK_ONLY");
    return env && *env && std::string(env) != "0";
}

bool isLoopbackHost(const std::string &url)
{
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    char *host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return false;
    std::string h = host;
    curl_free(host);
    in_addr addr{};
    if (inet_pton(AF_INET, h.c_str(), &addr) == 1)
        return (ntohl(addr.s_addr) >> 24) == 127;
    return false;  // names would need a lookup: not allowed in loopback-only runs
}

}  // namespace

void curlGlobalInitOnce()
{
    static std::once_flag once;
    // call_once runs the global initialisation exactly once, even when transfers on several
    // threads reach this together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string percentEncode(std::string_view value)
{
    // curl_easy_escape may return null; that case gives an empty string. The length is cast to
    // int.
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())), curl_free);
    return escaped ? std::string(escaped.get()) : std::string();
}

// ---- The transfer set-up ----

CurlTransfer::CurlTransfer(const std::string &url, const TransferOptions &options)
{
    // The address check comes before any libcurl set-up; a refused transfer has no handle and
    // keeps only the reason.
    if (!HttpClient::urlAllowed(url)) {
        refusal_ = "refused: not a loopback address";
        return;
    }
    curlGlobalInitOnce();
    // The buffer starts as an empty string, so errorText can tell whether libcurl wrote a message
    // into it.
    errorBuffer_ = std::make_unique<char[]>(CURL_ERROR_SIZE);
    errorBuffer_[0] = '\0';
    handle_ = curl_easy_init();
    if (!handle_) {
        refusal_ = "cannot start the HTTP client";
        return;
    }
    CURL *c = handle_;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options.protocols.c_str());
    // Redirects are not followed, so the transfer stays on the host that urlAllowed checked.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts; signals are process-wide and these
    // transfers run on pool threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer_.get());
    // A zero duration leaves libcurl's default in place for each of these limits.
    if (options.timeout.count() != 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, milliseconds(options.timeout));
    if (options.connectTimeout.count() != 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(options.connectTimeout));
    if (options.stallTimeout.count() != 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // The transfer aborts when it stays below 1 byte a second for this many whole seconds.
        // 2500 ms gives 2 s, and 300 ms is raised to 1 s.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, milliseconds(options.stallTimeout) / 1000));
    }
    if (options.serverResponseTimeout.count() != 0) {
        // Rounds up, so 1500 ms becomes 2 s and a sub-second wait never becomes 0.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(options.serverResponseTimeout).count();
        curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(seconds));
    }
}

CurlTransfer::~CurlTransfer()
{
    if (handle_)
        curl_easy_cleanup(handle_);
}

std::string CurlTransfer::errorText(int code) const
{
    // libcurl's specific message is preferred; the generic text for the code is used when the
    // buffer is empty.
    if (errorBuffer_ && errorBuffer_[0])
        return errorBuffer_.get();
    return curl_easy_strerror(static_cast<CURLcode>(code));
}

// ---- The client ----

bool HttpClient::urlAllowed(const std::string &url)
{
    // Every URL is allowed unless loopback-only mode is on.
    return !loopbackOnly() || isLoopbackHost(url);
}

bool HttpClient::loopbackOnly()
{
    return platform::loopbackOnly();
}

bool HttpClient::isLoopbackUrl(const std::string &url)
{
    return isLoopbackHost(url);
}

std::string HttpClient::encodeForm(const FormFields &fields)
{
    // Pairs are joined with '&' in the order fields yields them, and names and values are escaped
    // separately: {{"a b","1"},{"c","x&y"}} gives "a%20b=1&c=x%26y".
    std::string body;
    for (const auto &[name, value] : fields) {
        if (!body.empty())
            body += '&';
        body += percentEncode(name);
        body += '=';
        body += percentEncode(value);
    }
    return body;
}

namespace {

// One blocking request over http(s), no redirects: a GET, or a form POST when `formBody` is set.
HttpResult performRequest(const std::string &url, const std::string *formBody, Duration timeout)
{
    // When the transfer fails, error is set and status keeps its default value.
    HttpResult result;
    TransferOptions options;
    options.timeout = timeout;
    // The same duration bounds both the connection phase and the whole transfer.
    options.connectTimeout = timeout;
    CurlTransfer transfer(url, options);
    if (!transfer) {
        result.error = transfer.refusal();
        return result;
    }
    CURL *c = transfer.handle();
    if (formBody) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // CURLOPT_POSTFIELDS does not copy the data, so formBody must outlive curl_easy_perform;
        // the caller's string lasts for this whole call.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, formBody->c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(formBody->size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
    // Bytes arrive through appendBody; a reply over its cap makes curl_easy_perform fail.
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &result.body);
    CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        result.error = transfer.errorText(code);
        return result;
    }
    // Status is read only on success. An HTTP error status such as 404 still returns with an empty
    // error.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
}

}  // namespace

HttpResult HttpClient::postFormBlocking(const std::string &url, const FormFields &fields, Duration timeout)
{
    std::string body = encodeForm(fields);
    return performRequest(url, &body, timeout);
}

HttpResult HttpClient::getBlocking(const std::string &url, Duration timeout)
{
    return performRequest(url, nullptr, timeout);
}

void HttpClient::postForm(const std::string &url, const FormFields &fields, Duration timeout,
                          std::function<void(const HttpResult &)> done)
{
    // url and fields are copied into the task because the caller's objects may be gone by the time
    // it runs. done is called on the pool thread.
    GlobalQueues::shared()->async([url, fields, timeout, done = std::move(done)] {
        HttpResult result = postFormBlocking(url, fields, timeout);
        // Pool threads can live until exit: free OpenSSL's per-thread state now.
        OPENSSL_thread_stop();
        if (done)
            done(result);
    });
}

}  // namespace platform
