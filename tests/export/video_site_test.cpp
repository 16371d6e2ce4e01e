// The video site's client against an in-process stand-in: the keyword tag, sign-in with state
// and PKCE over a loopback redirect, the 0600 token file, refresh and sign-out, the resumable
// insert (resource, headers, 8 MiB chunks streamed from the file, resume after a broken chunk),
// the listing, and that no token reaches the log.
#include <publish/upload_controller.h>
#include <publish/video_site_auth.h>
#include <publish/video_site_http.h>
#include <publish/youtube_get_uploads.h>
#include <publish/youtube_upload_video.h>

#include "app/app_fixture.h"
#include "test_files.h"
#include "recording_url_opener.h"
#include "video_site_stand_in.h"
#include "heap_in_use.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace tavrix;
using namespace tavrix::videosite;
using namespace export_test;

namespace {

std::string sha256Hex(const std::string &data)
{
    unsigned char d[32];
    EVP_Digest(data.data(), data.size(), d, nullptr, EVP_sha256(), nullptr);
    char text[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", d[i]);
    return text;
}

// The keyword: one leading "PL" dropped, only letters, digits and marks kept, cut to 30.
TEST(UploadKeyword, MadeFromThePlaylistId)
{
    struct Case {
        const char *name;
        std::optional<std::string> id;
        std::string keyword;
    } cases[] = {
        {"playlist", std::string("PLAYLIST"), "Zelta360AYLIST"},
        {"none", std::nullopt, "Zelta360"},
        {"punctuation", std::string("PL-x y_z"), "Zelta360xyz"},
        {"PL only once", std::string("PLPLa"), "Zelta360PLa"},
        {"forty letters", std::string(40, 'a'), "Zelta360" + std::string(22, 'a')},
        {"letters of other scripts", std::string("\xc3\xa9\xe6\x97\xa5-\xd9\xa3"), "Zelta360\xc3\xa9\xe6\x97\xa5\xd9\xa3"},
        {"combining mark kept", std::string("e\xcc\x81!"), "Zelta360e\xcc\x81"},
        {"invalid bytes dropped", std::string("a\xff\xc3"), "Zelta360a"},
        {"cut counts code points", std::string(30, '\x41') + "", "Zelta360" + std::string(22, 'A')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UploadController::generateKeywordFromPlaylistId(c.id), c.keyword);
    }
    // 30 code points, not bytes: 22 two-byte letters fit after the prefix.
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "\xc3\xa9";
    std::string keyword = UploadController::generateKeywordFromPlaylistId(many);
    EXPECT_EQ(keyword.size(), 8u + 22u * 2u);
}

// Redirect targets from the browser: only a query with a code or an error is one.
TEST(VideoSiteRedirect, ParsesTheQuery)
{
    auto q = parseRedirectTarget("/?state=a%2Bb&code=4%2F0x+y");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->code, "4/0x y");
    EXPECT_EQ(q->state, "a+b");
    EXPECT_TRUE(parseRedirectTarget("/?error=access_denied&state=s"));
    EXPECT_FALSE(parseRedirectTarget("/"));
    EXPECT_FALSE(parseRedirectTarget("/?state=s"));
    EXPECT_FALSE(parseRedirectTarget("/?code=%zz"));
    EXPECT_FALSE(parseRedirectTarget("/?code=%4"));
    EXPECT_FALSE(parseRedirectTarget("x?code=1"));
    EXPECT_FALSE(parseRedirectTarget("/?code=" + std::string(9000, 'a')));
}

// The id_token's payload carries the e-mail; anything malformed gives none.
TEST(VideoSiteRedirect, EmailFromIdToken)
{
    EXPECT_EQ(emailFromIdToken(VideoSiteStandIn::idToken("a@b.c")), "a@b.c");
    EXPECT_EQ(emailFromIdToken("abc"), "");
    EXPECT_EQ(emailFromIdToken("a.!!.c"), "");
    EXPECT_EQ(emailFromIdToken("a." + base64UrlEncode("[1]") + ".c"), "");
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Catches a token reply whose lifetime is a number no integer holds (1e300 reached get<long>:
// undefined behaviour, under UBSan a float-to-integer overflow) being taken instead of refused
// as malformed, while an ordinary lifetime is still taken.
TEST(VideoSiteTokenReply, NumbersOutOfRangeAreMalformed)
{
    struct Case {
        const char *name;
        const char *reply;
        std::optional<std::int64_t> expiresAt;
    };
    const Case kCases[] = {
        {"ordinary", R"({"access_token": "AT", "expires_in": 3599})", 1000 + 3599},
        {"none given", R"({"access_token": "AT"})", 1000 + 3600},
        {"far too large", R"({"access_token": "AT", "expires_in": 1e300})", std::nullopt},
        {"far too small", R"({"access_token": "AT", "expires_in": -1e300})", std::nullopt},
        {"past int64", R"({"access_token": "AT", "expires_in": 18446744073709551615})", std::nullopt},
        {"a fraction", R"({"access_token": "AT", "expires_in": 2.5})", std::nullopt},
        {"text", R"({"access_token": "AT", "expires_in": "3600"})", std::nullopt},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto token = parseTokenReply(c.reply, 1000, VideoSiteToken{}, &error);
        ASSERT_EQ(token.has_value(), c.expiresAt.has_value()) << error;
        if (token)
            EXPECT_EQ(token->expiresAt, *c.expiresAt);
        else
            EXPECT_EQ(error, "the token reply is malformed");
    }
}

struct VideoSiteTest : AppFixture {
    void TearDown() override
    {
        opener->join();
        AppFixture::TearDown();
    }
    bool runUntil(const std::function<bool()> &pred)
    {
        return platform::MainQueue::shared()->runUntil(pred, std::chrono::seconds(60));
    }

    VideoSiteStandIn site;
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
};

// The whole sign-in: the browser's redirect brings the code with our state, the stand-in
// checks the PKCE verifier against the challenge, and the e-mail comes from the id_token.
TEST_F(VideoSiteTest, SignInWithStateAndPkce)
{
    opener->browse = true;
    LoopbackAuthFlow flow(site.settings(), platform::MainQueue::shared(), opener);
    std::optional<VideoSiteToken> token;
    std::string error = "pending";
    flow.start([&](std::optional<VideoSiteToken> t, const std::string &e) {
        token = t;
        error = e;
    });
    ASSERT_TRUE(runUntil([&] { return error != "pending"; }));
    ASSERT_TRUE(token) << error;
    EXPECT_EQ(token->accessToken, "AT-first-9b1");
    EXPECT_EQ(token->refreshToken, "RT-keep-77");
    EXPECT_EQ(token->email, "someone@example.org");
    EXPECT_TRUE(site.verifierChecked);
    ASSERT_EQ(opener->opened().size(), 1u);
    std::string url = opener->opened()[0];
    EXPECT_NE(url.find("code_challenge_method=S256"), std::string::npos);
    EXPECT_NE(url.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
    EXPECT_NE(url.find("scope=https%3A%2F%2Fsite.example%2Fauth%2Fyoutube%20openid%20email"), std::string::npos);
    opener->join();
    EXPECT_EQ(opener->redirectStatus(), 200);
    EXPECT_EQ(log.find("AT-first-9b1"), std::string::npos);
    EXPECT_EQ(log.find("C0DE-42"), std::string::npos);
}

// A redirect with another state is refused and never exchanged; the wait ends by cancel.
TEST_F(VideoSiteTest, AWrongStateIsRefused)
{
    opener->browse = true;
    {
        std::lock_guard lock(site.mutex);
        site.redirectState = "forged";
    }
    LoopbackAuthFlow flow(site.settings(), platform::MainQueue::shared(), opener);
    std::string error = "pending";
    flow.start([&](std::optional<VideoSiteToken> t, const std::string &e) {
        EXPECT_FALSE(t);
        error = e;
    });
    opener->join();
    EXPECT_EQ(opener->redirectStatus(), 400);
    flow.cancel();
    ASSERT_TRUE(runUntil([&] { return error != "pending"; }));
    EXPECT_EQ(error, "cancelled");
    for (const auto &r : site.http.requests())
        EXPECT_NE(r.path, "/token");
}

// A sign-in cancelled or dropped the moment it started still ends: the loopback listener used
// to miss a stop that came before its loop had begun, and its join then waited for ever.
TEST_F(VideoSiteTest, ASignInDroppedAtOnceEnds)
{
    for (int round = 0; round < 20; ++round) {
        LoopbackAuthFlow flow(site.settings(), platform::MainQueue::shared(), opener);
        flow.start([](std::optional<VideoSiteToken>, const std::string &) {});
        if (round % 2)
            flow.cancel();
    }
    EXPECT_EQ(opener->opened().size(), 20u);
    EXPECT_EQ(site.http.count(), 0u);
}

// Without a client id, sign-in fails at once and sends nothing (no browser, no request).
TEST_F(VideoSiteTest, NoClientIdNoTraffic)
{
    LoopbackAuthFlow flow(site.settings(""), platform::MainQueue::shared(), opener);
    std::string error = "pending";
    flow.start([&](std::optional<VideoSiteToken> t, const std::string &e) {
        EXPECT_FALSE(t);
        error = e;
    });
    ASSERT_TRUE(runUntil([&] { return error != "pending"; }));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(opener->opened().empty());
    EXPECT_EQ(site.http.count(), 0u);
}

// The authorisation file is readable only by the user, survives a new service, is refreshed
// when expired (keeping the refresh token and e-mail), and goes with sign-out.
TEST_F(VideoSiteTest, TokenFileRefreshAndSignOut)
{
    TokenStore store(home.path / "Zelta360");
    auto service = std::make_shared<VideoSiteService>(site.settings(), store);
    VideoSiteToken token{"AT-old-1", "RT-keep-77", 1000, "someone@example.org"};
    service->setToken(token);
    struct stat st{};
    ASSERT_EQ(::stat((home.path / "Zelta360").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto again = std::make_shared<VideoSiteService>(site.settings(), store);
    ASSERT_TRUE(again->loadSaved());
    EXPECT_EQ(again->email(), "someone@example.org");
    EXPECT_EQ(again->freshAccessToken(/*now=*/2000), "AT-fresh-3c2");
    EXPECT_EQ(site.refreshes, 1);
    EXPECT_EQ(again->freshAccessToken(2001), "AT-fresh-3c2");  // not expired now: no refresh
    EXPECT_EQ(site.refreshes, 1);
    auto reloaded = store.load();
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->refreshToken, "RT-keep-77");
    EXPECT_EQ(reloaded->email, "someone@example.org");

    again->signOut();
    EXPECT_FALSE(again->isAuthorized());
    EXPECT_FALSE(std::filesystem::exists(home.path / "Zelta360"));
    EXPECT_EQ(log.find("AT-"), std::string::npos);
    EXPECT_EQ(log.find("RT-keep"), std::string::npos);
}

// A token is never sent over plain http to another host.
TEST(VideoSiteHttp, TokensOnlyOverHttpsOrLoopback)
{
    unsetenv("TAVRIX_LOOPBACK_ONLY");
    EXPECT_TRUE(tokenUrlAllowed("https://site.example/token"));
    EXPECT_TRUE(tokenUrlAllowed("http://127.0.0.1:8080/token"));
    EXPECT_FALSE(tokenUrlAllowed("http://site.example/token"));
    EXPECT_FALSE(tokenUrlAllowed("ftp://127.0.0.1/token"));
    setenv("TAVRIX_LOOPBACK_ONLY", "1", 1);
    EXPECT_FALSE(tokenUrlAllowed("https://site.example/token"));
}

// The insert: resource with both tags and public privacy, part "snippet,status", the MIME
// type and the bearer token; the file arrives whole in 8 MiB chunks.
TEST_F(VideoSiteTest, InsertCarriesTheResourceAndStreamsChunks)
{
    std::string content = randomBytes(20 * 1024 * 1024 + 123, 11);
    writeFile(home.path / "clip.mp4", content);
    std::string error;
    auto video = YouTubeUploadVideo::uploadBlocking(site.settings(), "AT-up-5", (home.path / "clip.mp4").string(),
                                                    "title", "desc", &error);
    ASSERT_TRUE(video) << error;
    EXPECT_EQ((*video)["id"], "vid-1");

    auto requests = site.http.requests();
    ASSERT_GE(requests.size(), 1u);
    const RecordedRequest &insert = requests[0];
    EXPECT_EQ(insert.path, "/upload/videos");
    EXPECT_EQ(insert.param("part"), "snippet,status");
    EXPECT_EQ(insert.param("uploadType"), "resumable");
    EXPECT_EQ(insert.header("Authorization"), "Bearer AT-up-5");
    EXPECT_EQ(insert.header("X-Upload-Content-Type"), "video/*");
    {
        std::lock_guard lock(site.sessionMutex);
        EXPECT_EQ(site.insert["snippet"]["tags"], (nlohmann::json{"Zelta360", "Zelta360AYLIST"}));
        EXPECT_EQ(site.insert["status"]["privacyStatus"], "public");
        EXPECT_EQ(site.insert["snippet"]["title"], "title");
        EXPECT_EQ(site.puts, 3);
        EXPECT_EQ(site.largestPut, YouTubeUploadVideo::kChunkSize);
    }
    EXPECT_EQ(site.hashHex(), sha256Hex(content));
}

// A broken chunk is resumed at the offset the site reports, and the copy is still whole.
TEST_F(VideoSiteTest, ABrokenChunkResumesAtTheSitesOffset)
{
    std::string content = randomBytes(17 * 1024 * 1024, 12);
    writeFile(home.path / "clip.mp4", content);
    {
        std::lock_guard lock(site.sessionMutex);
        site.breakPut = 2;
    }
    std::string error;
    auto video = YouTubeUploadVideo::uploadBlocking(site.settings(), "AT-up-5", (home.path / "clip.mp4").string(),
                                                    "t", "d", &error);
    ASSERT_TRUE(video) << error;
    EXPECT_EQ(site.hashHex(), sha256Hex(content));
    bool asked = false;
    for (const auto &r : site.http.requests())
        asked |= r.header("Content-Range") == "bytes */" + std::to_string(content.size());
    EXPECT_TRUE(asked);
}

// Refused inserts and missing files end as failures.
TEST_F(VideoSiteTest, ErrorsFail)
{
    writeFile(home.path / "clip.mp4", "abc");
    std::string error;
    site.failInsert = true;
    EXPECT_FALSE(YouTubeUploadVideo::uploadBlocking(site.settings(), "AT", (home.path / "clip.mp4").string(), "t", "d",
                                                    &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(YouTubeUploadVideo::uploadBlocking(site.settings(), "AT", (home.path / "none.mp4").string(), "t",
                                                    "d", &error));
    EXPECT_FALSE(YouTubeUploadVideo::uploadBlocking(site.settings(), "", (home.path / "clip.mp4").string(), "t", "d",
                                                    &error));
}

// A 256 MiB file goes up in 8 MiB chunks without being held in memory: the old upload read
// the whole video first. The live heap is sampled through the upload (it holds in every build);
// the resident set is checked too where no sanitizer's allocator keeps freed blocks.
TEST_F(VideoSiteTest, ALargeFileIsStreamed)
{
    constexpr std::int64_t kSize = 256LL * 1024 * 1024;
    std::string path = (home.path / "big.mp4").string();
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ::close(fd);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const std::size_t heapBefore = testheap::heapInUseBytes();
    std::atomic<bool> uploading{true};
    std::atomic<std::size_t> heapPeak{heapBefore};
    std::thread sampler([&] {
        while (uploading) {
            heapPeak = std::max(heapPeak.load(), testheap::heapInUseBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::string error;
    auto video = YouTubeUploadVideo::uploadBlocking(site.settings(), "AT", path, "t", "d", &error);
    uploading = false;
    sampler.join();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_TRUE(video) << error;
    std::lock_guard lock(site.sessionMutex);
    EXPECT_EQ(site.puts, 32);
    EXPECT_EQ(site.received, kSize);
    EXPECT_LT(heapPeak.load() - heapBefore, std::size_t(64) * 1024 * 1024) << "the upload held the file in memory";
#ifndef TAVRIX_TEST_SANITIZED
    EXPECT_LT((after.ru_maxrss - before.ru_maxrss) * 1024, 64L * 1024 * 1024);
#endif
}

// The listing keeps public videos whose thumbnail loads, drawn at 70 x 70, in reply order.
TEST_F(VideoSiteTest, ListingKeepsPublicVideosWithThumbnails)
{
    std::unique_lock lock(site.mutex);
    site.thumbnailPng = readFile(sourceDir / "resources/images/battery_0.png");
    site.channels = {{"items", {{{"contentDetails", {{"relatedPlaylists", {{"uploads", "UU1"}}}}}}}}};
    site.playlistItems = {{"items",
                           {{{"contentDetails", {{"videoId", "a"}}}},
                            {{"contentDetails", {{"videoId", "b"}}}},
                            {{"contentDetails", {{"videoId", "c"}}}}}}};
    auto video = [&](const char *id, const char *privacy, const char *thumb) {
        return nlohmann::json{{"id", id},
                              {"status", {{"privacyStatus", privacy}}},
                              {"snippet",
                               {{"title", std::string("T") + id},
                                {"thumbnails", {{"default", {{"url", site.http.base() + "/thumb/" + thumb + ".png"}}}}}}},
                              {"statistics", {{"viewCount", "12"}}},
                              {"contentDetails", {{"duration", "PT1M2S"}}}};
    };
    site.videos = {{"items", {video("a", "public", "good"), video("b", "private", "good"), video("c", "public", "bad"),
                              video("d", "public", "good")}}};
    lock.unlock();
    bool noChannel = true;
    auto list = YouTubeGetUploads::listBlocking(site.settings(), "AT", &noChannel);
    ASSERT_TRUE(list);
    EXPECT_FALSE(noChannel);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].getYouTubeId(), "a");
    EXPECT_EQ((*list)[1].getYouTubeId(), "d");
    EXPECT_EQ((*list)[0].thumbnail->width, 70);
    EXPECT_EQ((*list)[0].thumbnail->height, 70);
    EXPECT_EQ((*list)[0].getViews(), "12");
    EXPECT_EQ((*list)[0].getDuration(), "PT1M2S");
    EXPECT_EQ((*list)[0].getTitle(), "Ta");
    EXPECT_EQ((*list)[1].getWatchUri(), "http://watch.example/watch?v=d");  // the listing's site

    lock.lock();
    site.channels = {{"items", nlohmann::json::array()}};
    lock.unlock();
    list = YouTubeGetUploads::listBlocking(site.settings(), "AT", &noChannel);
    EXPECT_TRUE(noChannel);
}

// The watch address and the tag helper.
TEST_F(VideoSiteTest, VideoDataViews)
{
    VideoData data;
    data.video = {{"id", "xyz"}};
    data.watchHost = "www.youtube.com";
    EXPECT_EQ(data.getWatchUri(), "http://www.youtube.com/watch?v=xyz");
    EXPECT_EQ(data.addTags({"a"})["tags"], (nlohmann::json{"a"}));
    EXPECT_EQ(data.addTags({"b"})["tags"], (nlohmann::json{"a", "b"}));
}

}  // namespace
