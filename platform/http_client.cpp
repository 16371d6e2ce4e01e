// Form posts through libcurl.
#include <platform/http_client.h>

#include <platform/queues.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <openssl/crypto.h>

namespace platform {
namespace {

struct CurlFree {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct UrlFree {
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
};

void initOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

bool HttpClient::urlAllowed(const std::string &url)
{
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
    initOnce();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    std::string body;
    for (const auto &[name, value] : fields) {
        char *n = curl_easy_escape(curl.get(), name.data(), static_cast<int>(name.size()));
        char *v = curl_easy_escape(curl.get(), value.data(), static_cast<int>(value.size()));
        if (!body.empty())
            body += '&';
        body += n ? n : "";
        body += '=';
        body += v ? v : "";
        curl_free(n);
        curl_free(v);
    }
    return body;
}

namespace {

// One blocking request over http(s), no redirects: a GET, or a form POST when `formBody` is set.
HttpResult performRequest(const std::string &url, const std::string *formBody, Duration timeout)
{
    HttpResult result;
    if (loopbackOnly() && !isLoopbackHost(url)) {
        result.error = "refused: not a loopback address";
        return result;
    }
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        result.error = "cannot start the HTTP client";
        return result;
    }
    char errorText[CURL_ERROR_SIZE] = {};
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    if (formBody) {
        curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, formBody->c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(formBody->size()));
    } else {
        curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(ms));
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ms));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorText);
    CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK) {
        result.error = errorText[0] ? errorText : curl_easy_strerror(code);
        return result;
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
    return result;
}

}  // namespace

HttpResult HttpClient::postFormBlocking(const std::string &url, const FormFields &fields, Duration timeout)
{
    initOnce();
    std::string body = encodeForm(fields);
    return performRequest(url, &body, timeout);
}

HttpResult HttpClient::getBlocking(const std::string &url, Duration timeout)
{
    initOnce();
    return performRequest(url, nullptr, timeout);
}

void HttpClient::postForm(const std::string &url, const FormFields &fields, Duration timeout,
                          std::function<void(const HttpResult &)> done)
{
    GlobalQueues::shared().async([url, fields, timeout, done = std::move(done)] {
        HttpResult result = postFormBlocking(url, fields, timeout);
        // Pool threads can live until exit: free OpenSSL's per-thread state now.
        OPENSSL_thread_stop();
        if (done)
            done(result);
    });
}

}  // namespace platform
