// Signing in to the video site and keeping the authorisation.
//
// Index: TokenStore · helpers · LoopbackAuthFlow · VideoSiteService
#include <publish/video_site_auth.h>

#include <publish/video_site_http.h>

#include <platform/app_settings.h>
#include <platform/fileio.h>
#include <platform/http_client.h>
#include <platform/json_read.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/paths.h>
#include <platform/share/url_opener.h>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <sstream>
#include <sys/stat.h>

namespace tavrix::videosite {
namespace fs = std::filesystem;
using nlohmann::json;

// ---- TokenStore ----

TokenStore::TokenStore() : file_(platform::Paths::home() / "Zelta360") {}

// Gives none when the file can't be read, isn't a JSON object, has an "expires_at" the helper
// flags as malformed, or holds neither an access nor a refresh token. String members of another
// type read as "".
std::optional<VideoSiteToken> TokenStore::load() const
{
    platform::FileBytes read = platform::readWholeFile(file_, 64 * 1024);
    if (!read.ok())
        return std::nullopt;
    // This is the non-throwing parse: bad JSON gives a discarded value, which then fails the
    // object check instead of throwing.
    json j = json::parse(read.bytes.begin(), read.bytes.end(), nullptr, false);
    if (!j.is_object())
        return std::nullopt;
    VideoSiteToken token;
    auto str = [&](const char *key) {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    token.accessToken = str("access_token");
    token.refreshToken = str("refresh_token");
    token.email = str("email");
    bool malformed = false;
    // A missing "expires_at" leaves 0, so the access token counts as expired and its first use
    // goes through a refresh. A malformed value rejects the whole file.
    token.expiresAt = platform::jsonNumberMember<std::int64_t>(j, "expires_at", &malformed).value_or(token.expiresAt);
    if (malformed)
        return std::nullopt;
    // A file with only a refresh token still loads, since canAuthorize needs just one of the two
    // tokens.
    if (!token.canAuthorize())
        return std::nullopt;
    return token;
}

bool TokenStore::save(const VideoSiteToken &token) const
{
    // It writes the same four keys that load() reads back, so a saved token round-trips.
    json j = {{"access_token", token.accessToken}, {"refresh_token", token.refreshToken},
              {"expires_at", token.expiresAt}, {"email", token.email}};
    // Owner-only: the file holds the refresh token.
    return !platform::writeFileAtomically(file_, j.dump(), 0600);
}

void TokenStore::remove() const
{
    std::error_code ec;
    // The error_code overload keeps a missing file or a failed delete from throwing. The outcome
    // is ignored, so sign-out goes on either way.
    fs::remove(file_, ec);
}

// ---- Helpers ----

std::string base64UrlEncode(const std::string &bytes)
{
    // This is the URL-safe alphabet: '-' and '_' stand where standard base64 has '+' and '/', and
    // no '=' padding is ever appended.
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        // Only the low bits of buffer are ever read, and bits stays below 14, so the older bits
        // shifted out of the 32-bit word do no harm.
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            // Takes the top 6 of the pending bits. For example, "M" (0x4D) gives 8 pending bits;
            // 010011 = 19 yields 'T' and leaves 2 bits.
            out += kAlphabet[(buffer >> bits) & 0x3F];
        }
    }
    // Leftover 2 or 4 bits are padded with zeros on the right. For "M" the remaining 01 becomes
    // 010000 = 16, 'Q', so "M" encodes to "TQ". 32 bytes give 43 characters.
    if (bits > 0)
        out += kAlphabet[(buffer << (6 - bits)) & 0x3F];
    return out;
}

// Accepts '+' and '/' as well as '-' and '_'. It stops at the first '=' and ignores everything
// after it, and returns none on any other character, whitespace included.
std::optional<std::string> base64UrlDecode(const std::string &text)
{
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-' || c == '+')
            v = 62;
        else if (c == '_' || c == '/')
            v = 63;
        else if (c == '=')
            break;
        else
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // Each byte is emitted once 8 bits are pending. For "TQ": 19, then 19<<6|16 = 1232 with 12
        // bits, so (1232 >> 4) & 0xFF = 77, 'M'. The last 4 bits are padding and are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

namespace {

std::string randomBytes(std::size_t n)
{
    std::string bytes(n, '\0');
    // RAND_bytes returns 1 only on success. The exception passes out through makePkce and
    // randomState to their callers.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("no random bytes");  // the system's random source failed
    return bytes;
}

}  // namespace

std::string pkceChallenge(const std::string &verifier)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(verifier.data()), verifier.size(), digest);
    // SHA-256 gives 32 bytes, so the challenge is always 43 base64url characters.
    return base64UrlEncode(std::string(reinterpret_cast<const char *>(digest), sizeof digest));
}

Pkce makePkce()
{
    Pkce p;
    // 32 random bytes give a 43-character verifier, the shortest length PKCE permits.
    p.verifier = base64UrlEncode(randomBytes(32));
    p.challenge = pkceChallenge(p.verifier);
    return p;
}

std::string randomState()
{
    // This has the same 43-character form as the verifier. The listener's handler compares it
    // exactly against the redirect's state.
    return base64UrlEncode(randomBytes(32));
}

std::optional<RedirectQuery> parseRedirectTarget(const std::string &target)
{
    constexpr std::size_t kMaxTarget = 8192;
    // Only a target of at most 8192 bytes that starts with "/" and has a query is considered. An
    // empty target fails here before target[0] is read.
    if (target.size() > kMaxTarget || target.empty() || target[0] != '/')
        return std::nullopt;
    auto q = target.find('?');
    if (q == std::string::npos)
        return std::nullopt;
    std::string query = target.substr(q + 1);
    // The fragment is cut off before the split, so "state=x#y" gives state "x".
    if (auto hash = query.find('#'); hash != std::string::npos)
        query.erase(hash);
    RedirectQuery out;
    // The <= lets an empty query or a trailing '&' still produce one empty pair, which matches no
    // name and is skipped. The break at the end stops after the last pair.
    for (std::size_t start = 0; start <= query.size();) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string pair = query.substr(start, end - start);
        start = end + 1;
        auto eq = pair.find('=');
        std::string name = pair.substr(0, eq);
        // A pair without '=' gets an empty value. Names are compared as written, without any
        // decoding.
        std::string raw = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        std::string value;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '+') {
                value += ' ';
            } else if (raw[i] == '%') {
                // A '%' needs two hex digits after it. "%4" at the end, or "%zz", rejects the
                // whole target instead of keeping a partial value.
                if (i + 2 >= raw.size() || !std::isxdigit(static_cast<unsigned char>(raw[i + 1])) ||
                    !std::isxdigit(static_cast<unsigned char>(raw[i + 2])))
                    return std::nullopt;
                // For example, "a%20b+c" decodes to "a b c".
                value += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                value += raw[i];
            }
        }
        // Unknown names are ignored, and a repeated name keeps its last value.
        if (name == "code")
            out.code = value;
        else if (name == "state")
            out.state = value;
        else if (name == "error")
            out.error = value;
        if (end == query.size())
            break;
    }
    // A redirect with only a state is not a sign-in answer. The state itself is not checked here;
    // the listener compares it.
    if (out.code.empty() && out.error.empty())
        return std::nullopt;
    return out;
}

// Takes the middle part of "header.payload.signature". A missing dot, bad base64url, a non-object
// payload or a non-string "email" all give "".
std::string emailFromIdToken(const std::string &idToken)
{
    auto first = idToken.find('.');
    if (first == std::string::npos)
        return {};
    auto second = idToken.find('.', first + 1);
    if (second == std::string::npos)
        return {};
    auto payload = base64UrlDecode(idToken.substr(first + 1, second - first - 1));
    if (!payload)
        return {};
    json claims = json::parse(*payload, nullptr, false);
    if (!claims.is_object())
        return {};
    auto it = claims.find("email");
    return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// `error` must not be null, since every failure path writes through it.
std::optional<VideoSiteToken> parseTokenReply(const std::string &body, std::time_t now,
                                              const VideoSiteToken &previous, std::string *error)
{
    json j = json::parse(body, nullptr, false);
    if (!j.is_object()) {
        *error = "the token reply is not JSON";
        return std::nullopt;
    }
    auto str = [&](const char *key) {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // A reply with an "error" string is refused even when it also carries an access token.
    if (std::string e = str("error"); !e.empty()) {
        *error = e;  // the site's error code, e.g. "invalid_grant": no secret in it
        return std::nullopt;
    }
    // Starting from `previous` keeps the old refresh token and e-mail when a refresh reply omits
    // them. The access token and the expiry are always replaced.
    VideoSiteToken token = previous;
    token.accessToken = str("access_token");
    if (token.accessToken.empty()) {
        *error = "the token reply has no access token";
        return std::nullopt;
    }
    if (std::string refresh = str("refresh_token"); !refresh.empty())
        token.refreshToken = refresh;
    // A lifetime that is no integer of ours (1e300, text, 2.5) makes the whole reply malformed:
    // converting it unchecked is undefined behaviour, guessing one is worse than signing in again.
    bool malformed = false;
    // A missing "expires_in" defaults to 3600 seconds.
    std::int64_t expiresIn = platform::jsonNumberMember<std::int64_t>(j, "expires_in", &malformed).value_or(3600);
    if (malformed) {
        *error = "the token reply is malformed";
        return std::nullopt;
    }
    // The value is clamped to 0..315,360,000 seconds (ten years). For example, now 1000 with
    // expires_in 3600 gives expiresAt 4600, which expired() treats as expired from 4540 on.
    expiresIn = std::clamp<std::int64_t>(expiresIn, 0, 10 * 365 * 86400);
    token.expiresAt = static_cast<std::int64_t>(now) + expiresIn;
    if (std::string email = emailFromIdToken(str("id_token")); !email.empty())
        token.email = email;
    return token;
}

SiteSettings SiteSettings::fromAppSettings(const platform::AppSettings &s)
{
    // The brace order must match the field order of SiteSettings: client id, auth URL, token URL,
    // API base, upload base, watch host, scope.
    return {s.get("videosite_client_id"), s.get("videosite_auth_url"),  s.get("videosite_token_url"),
            s.get("videosite_api_base"),  s.get("videosite_upload_base"), s.get("videosite_watch_host"),
            s.get("videosite_scope")};
}

// ---- LoopbackAuthFlow ----

LoopbackAuthFlow::LoopbackAuthFlow(SiteSettings settings, std::shared_ptr<platform::MainQueue> mainQueue,
                                   std::shared_ptr<platform::share::UrlOpener> opener)
    : settings_(std::move(settings)), mainQueue_(std::move(mainQueue)), opener_(std::move(opener))
{
}

// The order matters. The flag wakes run(), which stops the listener, and the worker is joined
// before the server it uses is stopped again. Stopping here also covers a listener that no worker
// ever stopped.
LoopbackAuthFlow::~LoopbackAuthFlow()
{
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        done_ = nullptr;  // the owner is going: nobody to tell
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
    if (server_)
        server_->stop();
    if (serverThread_.joinable())
        serverThread_.join();
}

// done_ is taken out under the lock, so the callback runs at most once; once the destructor has
// cleared it, nothing is posted. The callback runs on the main queue with copies of the token and
// the error.
void LoopbackAuthFlow::finish(std::optional<VideoSiteToken> token, std::string error)
{
    Done done;
    {
        std::lock_guard lock(mutex_);
        done = std::move(done_);
        done_ = nullptr;
    }
    if (done)
        mainQueue_->post([done, token, error] { done(token, error); });
}

void LoopbackAuthFlow::start(Done done)
{
    // This is set before any thread of this flow exists, so the lock is not yet needed.
    done_ = std::move(done);
    if (settings_.clientId.empty()) {
        finish(std::nullopt, "no client id is set (setting videosite_client_id)");
        return;
    }
    // These checks come before anything is generated or bound, so a refused configuration opens no
    // port. The token URL must pass tokenUrlAllowed (https, or http on loopback); the auth URL
    // needs only the general rule.
    if (!tokenUrlAllowed(settings_.tokenUrl) || !platform::HttpClient::urlAllowed(settings_.authUrl)) {
        finish(std::nullopt, "the sign-in addresses are not allowed");
        return;
    }
    // Both values are made before the listener starts, because its handler compares state_.
    pkce_ = makePkce();
    state_ = randomState();

    server_ = std::make_unique<httplib::Server>();
    // The redirect carries only a short query, and a slow or idle local client is dropped after 5
    // seconds.
    server_->set_payload_max_length(4096);
    server_->set_read_timeout(5, 0);
    server_->set_write_timeout(5, 0);
    server_->set_keep_alive_max_count(1);
    // Any path is accepted and only the query matters. Only the first redirect with the right
    // state counts: after code_ or error_ is set, and for a wrong or missing state, the reply is
    // 400.
    server_->Get(R"(/.*)", [this](const httplib::Request &req, httplib::Response &res) {
        std::string target = req.target;
        auto query = parseRedirectTarget(target);
        std::lock_guard lock(mutex_);
        if (!query || query->state != state_ || code_ || !error_.empty()) {
            res.status = 400;
            res.set_content("This sign-in link is not valid.", "text/plain");
            return;
        }
        // The site's error text is cut to 100 characters before it can reach the callback.
        if (!query->error.empty())
            error_ = "the site refused the sign-in: " + query->error.substr(0, 100);
        else
            code_ = query->code;
        res.set_content("Signed in. You can close this window.", "text/plain");
        // This wakes run(), which waits on the same mutex and condition.
        wake_.notify_all();
    });
    int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        finish(std::nullopt, "cannot listen for the sign-in");
        return;
    }
    redirectUri_ = "http://127.0.0.1:" + std::to_string(port) + "/";
    serverThread_ = std::thread([this] {
        server_->listen_after_bind();
        // This is set when the listen loop returns, even at once, so the wait below cannot spin
        // forever on a listener that never ran.
        listenEnded_ = true;
    });
    // The listener's stop() does nothing until its loop has begun: a sign-in cancelled or
    // dropped at once would leave it serving and its join waiting for ever.
    while (!server_->is_running() && !listenEnded_)
        std::this_thread::yield();

    // "openid email" asks for an id_token carrying the e-mail claim that parseTokenReply reads.
    std::string scope = settings_.scope + " openid email";
    // The parameters are joined with '&' when the configured URL already has a query. The
    // challenge and state are base64url, so they need no escaping.
    authorizationUrl_ = settings_.authUrl + (settings_.authUrl.find('?') == std::string::npos ? "?" : "&") +
                        "response_type=code&client_id=" + escape(settings_.clientId) +
                        "&redirect_uri=" + escape(redirectUri_) + "&scope=" + escape(scope) +
                        "&code_challenge=" + pkce_.challenge + "&code_challenge_method=S256&state=" + state_;
    // The worker starts before the browser is asked to open, so the wait limit covers the whole
    // sign-in. A browser that fails to open is only logged, and the flow waits for timeout or
    // cancel.
    worker_ = std::thread([this] { run(); });
    if (!opener_->open(authorizationUrl_))
        platform::logLine("video site: the browser could not be started");
}

void LoopbackAuthFlow::cancel()
{
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    // After finish has run, done_ is null and cancelling has no visible effect.
    wake_.notify_all();
}

void LoopbackAuthFlow::run()
{
    std::string code, error;
    {
        std::unique_lock lock(mutex_);
        auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        // The predicate guards against spurious wakeups. A false result means the deadline passed
        // with nothing set.
        bool ended = wake_.wait_until(lock, deadline, [&] { return cancelled_ || code_ || !error_.empty(); });
        // When several conditions hold at once, a cancel wins over the site's error, and the
        // site's error wins over the code.
        if (!ended)
            error = "the sign-in timed out";
        else if (cancelled_)
            error = "cancelled";
        else if (!error_.empty())
            error = error_;
        else
            code = *code_;
    }
    // The listener is stopped outside the lock; no further redirect is taken once the wait is
    // over.
    server_->stop();
    if (code.empty()) {
        finish(std::nullopt, error);
        return;
    }
    // The exchange repeats the redirect URI and adds the verifier matching the challenge that was
    // sent. It blocks the worker thread for up to 30 seconds.
    platform::HttpResult reply = platform::HttpClient::postFormBlocking(
        settings_.tokenUrl,
        {{"code", code}, {"client_id", settings_.clientId}, {"code_verifier", pkce_.verifier},
         {"grant_type", "authorization_code"}, {"redirect_uri", redirectUri_}},
        std::chrono::seconds(30));
    if (!reply.error.empty()) {
        finish(std::nullopt, "the token request failed: " + reply.error);
        return;
    }
    std::string parseError;
    // An empty previous token is passed because a first sign-in has nothing to keep.
    auto token = parseTokenReply(reply.body, std::time(nullptr), VideoSiteToken{}, &parseError);
    if (!token) {
        finish(std::nullopt, "the token request failed: " + parseError);
        return;
    }
    finish(token, "");
}

// ---- VideoSiteService ----

VideoSiteService::VideoSiteService(SiteSettings settings, TokenStore store)
    : settings_(std::move(settings)), store_(std::move(store))
{
}

bool VideoSiteService::loadSaved()
{
    // The file is read outside the lock. A result of none also replaces any token held before.
    auto saved = store_.load();
    std::lock_guard lock(mutex_);
    token_ = saved;
    // load() already refuses tokens that cannot authorise, so this is true exactly when a saved
    // token was read.
    return token_ && token_->canAuthorize();
}

bool VideoSiteService::isAuthorized() const
{
    std::lock_guard lock(mutex_);
    return token_ && token_->canAuthorize();
}

std::string VideoSiteService::email() const
{
    std::lock_guard lock(mutex_);
    return token_ ? token_->email : std::string();
}

void VideoSiteService::setToken(const VideoSiteToken &token)
{
    {
        std::lock_guard lock(mutex_);
        // The token is kept in memory even when saving it fails; that failure is only logged.
        token_ = token;
    }
    if (!store_.save(token))
        platform::logLine("video site: the authorisation could not be saved");
}

void VideoSiteService::signOut()
{
    {
        std::lock_guard lock(mutex_);
        // Memory is cleared first, then the file. A failed delete leaves the file for the next
        // loadSaved to read.
        token_.reset();
    }
    store_.remove();
}

// Works on a copy taken under the lock, so the blocking refresh holds no lock. "Expired" includes
// the last 60 seconds before expiresAt.
std::string VideoSiteService::freshAccessToken(std::time_t now)
{
    std::optional<VideoSiteToken> token;
    {
        std::lock_guard lock(mutex_);
        token = token_;
    }
    if (!token)
        return {};
    if (!token->expired(now))
        return token->accessToken;
    // With no refresh token, or a token URL that may not receive one, the expired token is not
    // used and "" is returned.
    if (token->refreshToken.empty() || !tokenUrlAllowed(settings_.tokenUrl))
        return {};
    platform::HttpResult reply = platform::HttpClient::postFormBlocking(
        settings_.tokenUrl,
        {{"client_id", settings_.clientId}, {"refresh_token", token->refreshToken}, {"grant_type", "refresh_token"}},
        std::chrono::seconds(30));
    std::string error;
    // A transport error skips parsing. The current token is passed as previous, so its refresh
    // token survives a reply without one.
    auto fresh = reply.error.empty() ? parseTokenReply(reply.body, now, *token, &error) : std::nullopt;
    if (!fresh) {
        // Logs the transport error when there is one, otherwise the parse error.
        platform::logLine("video site: the refresh failed: %s", reply.error.empty() ? error.c_str() : reply.error.c_str());
        return {};
    }
    // The refreshed token replaces the held one and is saved to the file.
    setToken(*fresh);
    return fresh->accessToken;
}

}  // namespace tavrix::videosite
