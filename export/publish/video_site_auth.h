// Signing in to the video site: the installed-application flow with a loopback redirect and
// PKCE, the saved authorisation (a file readable only by the user), its refresh, and sign-out.
//
// Index: VideoSiteToken · TokenStore · helpers (PKCE, redirect request, id_token) ·
//        LoopbackAuthFlow · VideoSiteService
#pragma once

#include <platform/clock.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace platform {
class AppSettings;
class MainQueue;
namespace share {
class UrlOpener;
}
}  // namespace platform

namespace tavrix::videosite {

// ---- VideoSiteToken ----

/// An authorisation: the access token with its expiry (wall-clock seconds), the refresh token
/// and the account's e-mail address.
struct VideoSiteToken {
    std::string accessToken;
    std::string refreshToken;
    std::int64_t expiresAt = 0;
    std::string email;

    bool canAuthorize() const { return !accessToken.empty() || !refreshToken.empty(); }
    /// Expired, or within a minute of it, at wall-clock time `now`.
    bool expired(std::time_t now) const { return accessToken.empty() || now + 60 >= expiresAt; }
};

// ---- TokenStore ----

/// The saved authorisation: one JSON file, mode 0600, replaced whole (write, fsync, rename).
class TokenStore {
public:
    /// The default file: the data folder's "Zelta360".
    TokenStore();
    explicit TokenStore(std::filesystem::path file) : file_(std::move(file)) {}

    std::optional<VideoSiteToken> load() const;
    bool save(const VideoSiteToken &token) const;
    void remove() const;
    const std::filesystem::path &file() const { return file_; }

private:
    std::filesystem::path file_;
};

// ---- Helpers ----

/// A PKCE verifier (43 characters of base64url from 32 random bytes) and its S256 challenge.
struct Pkce {
    std::string verifier;
    std::string challenge;
};
Pkce makePkce();
/// base64url of SHA-256 of the verifier, without padding.
std::string pkceChallenge(const std::string &verifier);
/// 32 random bytes as base64url text.
std::string randomState();
std::string base64UrlEncode(const std::string &bytes);
/// Decodes base64url (padding optional); none on a character outside the alphabet.
std::optional<std::string> base64UrlDecode(const std::string &text);

/// What the browser brought to the loopback listener: the request target's query.
struct RedirectQuery {
    std::string code;
    std::string state;
    std::string error;
};
/// Parses a request target ("/?code=...&state=..."); none when it is not one (too long, a
/// bad escape, no code and no error).
std::optional<RedirectQuery> parseRedirectTarget(const std::string &target);

/// The "email" claim of an id_token's payload, or "" (the token comes straight from the token
/// endpoint over TLS, so its signature is not checked).
std::string emailFromIdToken(const std::string &idToken);

/// A token endpoint's reply: the new token (keeping `previous`'s refresh token and e-mail when
/// the reply has none), or none with `error` set.
std::optional<VideoSiteToken> parseTokenReply(const std::string &body, std::time_t now,
                                              const VideoSiteToken &previous, std::string *error);

/// The settings of the site, read once.
struct SiteSettings {
    std::string clientId;
    std::string authUrl;
    std::string tokenUrl;
    std::string apiBase;
    std::string uploadBase;
    std::string watchHost;
    std::string scope;
    static SiteSettings fromAppSettings(const platform::AppSettings &settings);
};

// ---- LoopbackAuthFlow ----

/// One sign-in: a listener on 127.0.0.1 (ephemeral port) takes the browser's redirect, the code
/// is exchanged at the token endpoint. `done` runs once on `mainQueue`: a token, or none and an
/// error text (no token or code in it). The authorisation URL goes to `opener`.
class LoopbackAuthFlow {
public:
    using Done = std::function<void(std::optional<VideoSiteToken>, const std::string &error)>;
    static constexpr std::chrono::minutes kWaitLimit{5};

    LoopbackAuthFlow(SiteSettings settings, std::shared_ptr<platform::MainQueue> mainQueue,
                     std::shared_ptr<platform::share::UrlOpener> opener);
    ~LoopbackAuthFlow();  // cancels and joins
    LoopbackAuthFlow(const LoopbackAuthFlow &) = delete;
    LoopbackAuthFlow &operator=(const LoopbackAuthFlow &) = delete;

    /// Starts listening and hands the authorisation URL to the URL opener. With no client id,
    /// or a token URL a token may not go to, `done` gets an error at once, sending nothing.
    void start(Done done);
    /// Ends the wait; `done` gets the error "cancelled".
    void cancel();

    const std::string &authorizationUrl() const { return authorizationUrl_; }
    const std::string &redirectUri() const { return redirectUri_; }

private:
    void run();
    void finish(std::optional<VideoSiteToken> token, std::string error);

    SiteSettings settings_;
    const std::shared_ptr<platform::MainQueue> mainQueue_;
    const std::shared_ptr<platform::share::UrlOpener> opener_;
    Pkce pkce_;
    std::string state_;
    std::string authorizationUrl_;
    std::string redirectUri_;
    Done done_;

    std::unique_ptr<httplib::Server> server_;
    std::mutex mutex_;  // guards code_, error_, cancelled_
    std::condition_variable wake_;
    std::optional<std::string> code_;
    std::string error_;
    bool cancelled_ = false;
    std::atomic<bool> listenEnded_{false};  // the listener's loop has returned
    std::thread serverThread_;
    std::thread worker_;  // last: joined before the fields it uses go
};

// ---- VideoSiteService ----

/// The signed-in state the screen and the uploader share: the token, its refresh and its file.
/// Safe from any thread.
class VideoSiteService {
public:
    explicit VideoSiteService(SiteSettings settings, TokenStore store = TokenStore());

    const SiteSettings &settings() const { return settings_; }
    /// Reads the saved authorisation; true when it can authorise requests.
    bool loadSaved();
    bool isAuthorized() const;
    std::string email() const;
    /// Keeps and saves a new authorisation.
    void setToken(const VideoSiteToken &token);
    /// Forgets the authorisation and deletes its file.
    void signOut();
    /// A valid access token, refreshed at the token endpoint when expired (blocking; saved);
    /// "" when there is none. `now` is the wall clock.
    std::string freshAccessToken(std::time_t now = std::time(nullptr));

private:
    SiteSettings settings_;
    TokenStore store_;
    mutable std::mutex mutex_;  // guards token_
    std::optional<VideoSiteToken> token_;
};

}  // namespace tavrix::videosite
