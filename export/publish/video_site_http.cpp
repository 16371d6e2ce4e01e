// HTTP requests of the video site's client.
#include <publish/video_site_http.h>

#include <platform/http_client.h>

#include <cctype>
#include <curl/curl.h>
#include <memory>

namespace tavrix::videosite {
// Body::read may return kReadAbort to stop an upload, and readBody hands that value straight to
// curl, so the two must agree.
static_assert(kReadAbort == CURL_READFUNC_ABORT);
namespace {

// This deleter frees the whole header list on every return path, after curl_easy_perform is done
// with it.
struct ListFree {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

std::size_t appendBody(char *data, std::size_t size, std::size_t count, void *user)
{
    auto *body = static_cast<std::string *>(user);
    // Returning less than the chunk size makes curl abort the transfer. A reply larger than
    // kMaxBody therefore ends with an error instead of growing further.
    if (body->size() + size * count > kMaxBody)
        return 0;
    body->append(data, size * count);
    return size * count;
}

std::size_t takeHeader(char *data, std::size_t size, std::size_t count, void *user)
{
    auto *headers = static_cast<std::map<std::string, std::string> *>(user);
    std::string line(data, size * count);
    if (line.starts_with("HTTP/"))
        headers->clear();  // a new response (after 100 Continue): keep only its headers
    // Lines without a colon are skipped, such as the status line and the blank end line. Once more
    // than 200 headers are stored, no more are added.
    auto colon = line.find(':');
    if (colon == std::string::npos || headers->size() > 200)
        return size * count;
    // Names are lowercased, so "Content-Type: text/html\r\n" is stored as "content-type" with
    // value "text/html". A repeated header keeps its last value.
    std::string name = line.substr(0, colon);
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    (*headers)[name] = value;
    return size * count;
}

std::size_t readBody(char *buffer, std::size_t size, std::size_t count, void *user)
{
    auto *body = static_cast<const Body *>(user);
    // Whatever Body::read returns, a byte count or kReadAbort, goes straight back to curl.
    return body->read(buffer, size * count);
}

}  // namespace

// A token may go over https to any allowed URL, but over plain http only to a loopback address.
bool tokenUrlAllowed(const std::string &url)
{
    if (!platform::HttpClient::urlAllowed(url))
        return false;
    if (url.starts_with("https://"))
        return true;
    return url.starts_with("http://") && platform::HttpClient::isLoopbackUrl(url);
}

std::string escape(const std::string &value)
{
    return platform::percentEncode(value);
}

Reply request(const std::string &method, const std::string &url, const std::string &bearer,
              const std::vector<std::string> &headers, const Body &body, platform::Duration timeout)
{
    Reply reply;
    if (!platform::HttpClient::urlAllowed(url)) {
        reply.error = "refused: not a loopback address";  // before the token rule's refusal
        return reply;
    }
    // Only requests that carry a bearer token face the https rule; a request without a token may
    // use any allowed URL.
    if (!bearer.empty() && !tokenUrlAllowed(url)) {
        reply.error = "refused: a token goes only over https";
        return reply;
    }
    platform::TransferOptions options;
    options.connectTimeout = timeout;
    options.stallTimeout = timeout;  // a stalled transfer ends; a long one that moves does not
    platform::CurlTransfer transfer(url, options);
    // A transfer that could not be set up returns its refusal text, and curl is never run.
    if (!transfer) {
        reply.error = transfer.refusal();
        return reply;
    }
    CURL *c = transfer.handle();
    std::unique_ptr<curl_slist, ListFree> list;
    // curl_slist_append returns the new list head, so ownership goes back into the unique_ptr
    // after each append.
    auto add = [&](const std::string &h) { list.reset(curl_slist_append(list.release(), h.c_str())); };
    for (const auto &h : headers)
        add(h);
    if (!bearer.empty())
        add("Authorization: Bearer " + bearer);
    add("Expect:");  // no 100-continue round trip
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    // A non-negative size streams the body through readBody with that declared length. Otherwise
    // POST and PUT send body.bytes from memory, and other methods send no body. The verb always
    // comes from CURLOPT_CUSTOMREQUEST.
    if (body.size >= 0) {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size));
        curl_easy_setopt(c, CURLOPT_READFUNCTION, readBody);
        // &body must stay valid through curl_easy_perform. It is the caller's reference, which
        // outlives this call.
        curl_easy_setopt(c, CURLOPT_READDATA, &body);
    } else if (method == "POST" || method == "PUT") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.bytes.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.bytes.size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, takeHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.headers);
    CURLcode code = curl_easy_perform(c);
    // The status is read even when the transfer failed; curl reports 0 when no response arrived. A
    // non-2xx status does not set an error here.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    if (code != CURLE_OK)
        reply.error = transfer.errorText(code);
    return reply;
}

Reply get(const std::string &url, platform::Duration timeout)
{
    // Sends a GET with no token, no extra headers and a default Body.
    return request("GET", url, "", {}, Body{}, timeout);
}

}  // namespace tavrix::videosite
