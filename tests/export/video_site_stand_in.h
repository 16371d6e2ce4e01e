// A stand-in for the video site on 127.0.0.1: the authorisation page redirects to the given
// loopback URI with a code and the state, the token endpoint checks the PKCE verifier, the
// resumable upload hashes the chunks it takes (keeping no body) and can break a PUT, and the
// list endpoints answer from tables.
#pragma once

#include "http_stand_in.h"

#include <publish/video_site_auth.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <atomic>
#include <string>

namespace export_test {

class VideoSiteStandIn {
public:
    VideoSiteStandIn()
    {
        auto &s = http.server;
        // Stores the code_challenge so that /token can check the verifier against it later, which
        // means /auth must be visited before the code exchange. It then redirects to the caller's
        // redirect_uri with the fixed `code` and the caller's own state, unless `redirectState` is
        // set, in which case that value replaces the state.
        s.Get("/auth", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(mutex);
            challenge = req.get_param_value("code_challenge");
            std::string state = redirectState.empty() ? req.get_param_value("state") : redirectState;
            res.status = 302;
            res.set_header("Location", req.get_param_value("redirect_uri") + "?code=" + code + "&state=" + state);
        });
        s.Post("/token", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(mutex);
            std::string grant = req.get_param_value("grant_type");
            if (grant == "authorization_code") {
                // The exchange succeeds only when both the code and the challenge match. The code
                // must equal `code`, and pkceChallenge of the sent verifier must equal the
                // challenge stored by the last /auth. `verifierChecked` holds the outcome of the
                // latest exchange only, so a later failing exchange resets it to false.
                bool verified = req.get_param_value("code") == code &&
                                tavrix::videosite::pkceChallenge(req.get_param_value("code_verifier")) == challenge;
                verifierChecked = verified;
                if (!verified) {
                    res.status = 400;
                    res.set_content(R"({"error":"invalid_grant"})", "application/json");
                    return;
                }
                res.set_content(nlohmann::json{{"access_token", "AT-first-9b1"},
                                               {"refresh_token", "RT-keep-77"},
                                               {"expires_in", 3600},
                                               {"id_token", idToken("someone@example.org")}}
                                    .dump(),
                                "application/json");
            } else if (grant == "refresh_token" && req.get_param_value("refresh_token") == "RT-keep-77") {
                ++refreshes;
                res.set_content(R"({"access_token":"AT-fresh-3c2","expires_in":3600})", "application/json");
            } else {
                res.status = 400;
                res.set_content(R"({"error":"invalid_grant"})", "application/json");
            }
        });
        s.Post("/upload/videos", [this](const httplib::Request &req, httplib::Response &res) {
            // With `failInsert` set, the insert is answered with 403 before the session lock is
            // taken. The previous session's digest, `received` and `uploadSize` are therefore left
            // as they were.
            if (failInsert) {
                res.status = 403;
                res.set_content(R"({"error":{"code":403,"message":"quota"}})", "application/json");
                return;
            }
            std::lock_guard lock(sessionMutex);
            // Parsing without exceptions means a body that is not JSON leaves `insert` as a
            // discarded value instead of failing the handler.
            insert = nlohmann::json::parse(req.body, nullptr, false);
            // A missing X-Upload-Content-Length header counts as size 0.
            uploadSize = std::stoll(req.get_header_value("X-Upload-Content-Length").empty()
                                        ? "0"
                                        : req.get_header_value("X-Upload-Content-Length"));
            // Each insert restarts the digest and sets `received` to 0, so a new session hashes
            // from byte 0. The Location always names the same session path, so only one session
            // exists at a time.
            EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr);
            received = 0;
            res.status = 200;
            res.set_header("Location", http.base() + "/upload/session/1");
        });
        s.Put("/upload/session/1", [this](const httplib::Request &req, httplib::Response &res,
                                          const httplib::ContentReader &reader) { onPut(req, res, reader); });
        s.Get("/api/channels", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(mutex);
            res.set_content(channels.dump(), "application/json");
        });
        s.Get("/api/playlistItems", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(mutex);
            res.set_content(playlistItems.dump(), "application/json");
        });
        s.Get("/api/videos", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(mutex);
            res.set_content(videos.dump(), "application/json");
        });
        // Only the name "good" returns `thumbnailPng`. Any other name matched by the pattern gets
        // 404.
        s.Get(R"(/thumb/(\w+)\.png)", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(mutex);
            if (req.matches[1] == "good")
                res.set_content(thumbnailPng, "image/png");
            else
                res.status = 404;
        });
        http.start();
    }

    // Points the auth, token, API and upload addresses at this loopback server. The remaining two
    // settings are fixed strings.
    tavrix::videosite::SiteSettings settings(const std::string &clientId = "123456789012-client") const
    {
        return {clientId,
                http.base() + "/auth",
                http.base() + "/token",
                http.base() + "/api",
                http.base() + "/upload",
                "watch.example",
                "https://site.example/auth/youtube"};
    }

    // Builds an unsigned three-part token from base64url of a header, base64url of a payload with
    // the given email and sub "1", and a literal "sig".
    static std::string idToken(const std::string &email)
    {
        using tavrix::videosite::base64UrlEncode;
        return base64UrlEncode(R"({"alg":"none"})") + "." +
               base64UrlEncode(nlohmann::json{{"email", email}, {"sub", "1"}}.dump()) + ".sig";
    }

    // Finalises a copy of the context, so the running digest can keep taking bytes after this
    // call. The 32-byte SHA-256 result becomes 64 lowercase hex characters, and `text` has 65
    // bytes to hold the terminating NUL that snprintf writes.
    std::string hashHex()
    {
        std::lock_guard lock(sessionMutex);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_MD_CTX_copy_ex(copy.get(), hash.get());
        unsigned char d[32];
        EVP_DigestFinal_ex(copy.get(), d, nullptr);
        char text[65];
        for (int i = 0; i < 32; ++i)
            std::snprintf(text + 2 * i, 3, "%02x", d[i]);
        return text;
    }

    HttpStandIn http;
    std::mutex mutex;  // guards challenge, redirectState and the list replies
    std::string code = "C0DE-42";
    std::string challenge;
    std::string redirectState;  // when set, /auth redirects with this state instead
    std::atomic<bool> verifierChecked{false};
    std::atomic<int> refreshes{0};
    std::atomic<bool> failInsert{false};

    // Upload session (one PUT at a time: the client sends them in turn); read under the lock.
    std::mutex sessionMutex;
    nlohmann::json insert;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    std::int64_t uploadSize = 0;
    std::int64_t received = 0;
    // Counts every PUT, including status queries and those refused with 400, so `breakPut` numbers
    // are counted the same way.
    int puts = 0;
    int breakPut = -1;             // this PUT (1-based) keeps half of its bytes and fails
    std::int64_t largestPut = 0;   // the longest chunk body seen

    // List replies and thumbnail, set by the test under `mutex`.
    nlohmann::json channels = nlohmann::json::object();
    nlohmann::json playlistItems = nlohmann::json::object();
    nlohmann::json videos = nlohmann::json::object();
    std::string thumbnailPng;

private:
    void onPut(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader)
    {
        std::lock_guard lock(sessionMutex);
        ++puts;
        std::string range = req.get_header_value("Content-Range");
        std::int64_t first = -1, last = -1, total = -1;
        bool statusQuery = range.rfind("bytes */", 0) == 0;
        if (!statusQuery && std::sscanf(range.c_str(), "bytes %ld-%ld/%ld", &first, &last, &total) != 3) {
            res.status = 400;
            return;
        }
        // Bytes at or beyond `keepUntil` are never hashed. For a status query, keepUntil equals
        // `received`, so nothing is added.
        std::int64_t keepUntil = statusQuery ? received : last + 1;
        bool breaking = puts == breakPut;
        // The broken PUT keeps only the first half of its range. For example, with bytes 0-999
        // keepUntil becomes 500, so bytes 0 to 499 are hashed and 503 is returned.
        if (breaking)
            keepUntil = first + (last + 1 - first) / 2;
        std::int64_t at = first, length = 0;
        reader([&](const char *data, size_t n) {
            std::int64_t end = std::min(at + static_cast<std::int64_t>(n), keepUntil);
            // Only bytes that continue exactly at `received` are hashed. A resent overlap is
            // skipped by offsetting into `data`, and a piece starting after `received` is dropped.
            // For example, with received=300, at=200, n=200 and keepUntil=1000, end is 400, so 100
            // bytes are hashed from data+100 and received becomes 400.
            if (at <= received && end > received) {
                EVP_DigestUpdate(hash.get(), data + (received - at), static_cast<size_t>(end - received));
                received = end;
            }
            at += static_cast<std::int64_t>(n);
            length += static_cast<std::int64_t>(n);
            // Returning true drains the whole body even when bytes are not kept, so `length`
            // counts every byte sent for `largestPut`.
            return true;
        });
        largestPut = std::max(largestPut, length);
        if (breaking) {
            res.status = 503;
            return;
        }
        // Once every announced byte has arrived the reply is 200 with a video resource. Otherwise
        // it is 308, and its Range header names the last byte held, with no header when nothing
        // has been received yet.
        if (received == uploadSize) {
            res.status = 200;
            res.set_content(R"({"id":"vid-1","snippet":{"title":"t"}})", "application/json");
            return;
        }
        res.status = 308;
        if (received > 0)
            res.set_header("Range", "bytes=0-" + std::to_string(received - 1));
    }
};

}  // namespace export_test
