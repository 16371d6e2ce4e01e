// Digests, form posts, network information and local notifications.
#include <platform/digest.h>
#include <platform/http_client.h>
#include <platform/log.h>
#include <platform/network_info.h>
#include <platform/notifier.h>

#include "platform/loopback_http_server.h"
#include "platform/temp_dir.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

using namespace platform;
using test_support::decodeFormField;
using test_support::LoopbackHttpServer;
using namespace std::chrono_literals;

// Catches wrong digests and a file digest that differs from the string one.
TEST(Digest, KnownVectors)
{
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    struct Case { std::string key, data, mac; };
    const Case kRfc2202[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const auto &c : kRfc2202)
        EXPECT_EQ(hmacSha1Hex(c.key, c.data), c.mac);
    TempDir dir;
    std::ofstream(dir.path / "f") << "abc";
    EXPECT_EQ(md5FileHex(dir.path / "f"), md5Hex("abc"));
    EXPECT_EQ(md5FileHex(dir.path / "missing"), "");
}

// Catches unescaped "&", "=", spaces or UTF-8 corrupting the fields the server receives.
TEST(HttpClient, FormFieldsArriveIntact)
{
    LoopbackHttpServer server(200, true, "{\"s\":1}");
    FormFields fields = {{"name", "a&b=c d"}, {"city", "Zürich 東京"}, {"empty", ""}};
    std::promise<HttpResult> done;
    HttpClient::postForm("http://127.0.0.1:" + std::to_string(server.port) + "/360app/index.php/Data/devicecount",
                         fields, 5s, [&](const HttpResult &r) { done.set_value(r); });
    std::string body = server.firstBody();
    HttpResult result = done.get_future().get();
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.body, "{\"s\":1}");
    // Split on the separators the client must not leave in values.
    std::vector<std::pair<std::string, std::string>> got;
    std::size_t start = 0;
    while (start <= body.size()) {
        auto amp = body.find('&', start);
        std::string pair = body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        auto eq = pair.find('=');
        got.push_back({decodeFormField(pair.substr(0, eq)), decodeFormField(pair.substr(eq + 1))});
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    EXPECT_EQ(got, fields);
}

// Catches a 500 answer reported as success.
TEST(HttpClient, ServerErrorIsNotSuccess)
{
    LoopbackHttpServer server(500, true);
    HttpResult r = HttpClient::postFormBlocking("http://127.0.0.1:" + std::to_string(server.port) + "/", {{"a", "1"}}, 5s);
    EXPECT_EQ(r.status, 500);
    EXPECT_FALSE(r.ok());
}

// Catches a missing server or a silent one hanging or reported as success.
TEST(HttpClient, NoServerOrTimeoutIsAnError)
{
    int port;
    {
        LoopbackHttpServer closed(200, true);
        port = closed.port;
        // connect once so the server thread ends, then the port is free again
        HttpClient::postFormBlocking("http://127.0.0.1:" + std::to_string(port) + "/", {}, 5s);
    }
    HttpResult none = HttpClient::postFormBlocking("http://127.0.0.1:" + std::to_string(port) + "/", {}, 2s);
    EXPECT_FALSE(none.ok());
    EXPECT_FALSE(none.error.empty());

    LoopbackHttpServer silent(200, false);
    HttpResult slow = HttpClient::postFormBlocking("http://127.0.0.1:" + std::to_string(silent.port) + "/", {{"a", "b"}}, 300ms);
    EXPECT_FALSE(slow.ok());
    EXPECT_FALSE(slow.error.empty());
}

// Catches a loopback-only run sending to an outside address.
TEST(HttpClient, LoopbackOnlyRefusesOtherHosts)
{
    ::setenv("TAVRIX_LOOPBACK_ONLY", "1", 1);
    HttpResult r = HttpClient::postFormBlocking("http://192.0.2.1/x", {{"a", "b"}}, 1s);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find("loopback"), std::string::npos);
    HttpResult named = HttpClient::postFormBlocking("http://example.invalid/x", {}, 1s);
    EXPECT_NE(named.error.find("loopback"), std::string::npos);
}

// Catches the one transfer set-up handing out a handle for an outside address, or letting a
// transfer use a protocol its caller did not allow (an FTP upload's handle sent to an http URL).
TEST(CurlTransferSetup, LoopbackRuleAndAllowedProtocols)
{
    ::setenv("TAVRIX_LOOPBACK_ONLY", "1", 1);
    LoopbackHttpServer server(200, true, "ok");
    const std::string local = "http://127.0.0.1:" + std::to_string(server.port) + "/";
    struct Case {
        std::string url;
        std::string protocols;
        bool handle;
        CURLcode result;
    };
    const Case cases[] = {
        {"http://192.0.2.1/x", "http,https", false, CURLE_OK},
        {"http://example.invalid/x", "http,https", false, CURLE_OK},
        {local, "ftp", true, CURLE_UNSUPPORTED_PROTOCOL},
        {local, "http,https", true, CURLE_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url + " over " + c.protocols);
        TransferOptions options;
        options.protocols = c.protocols;
        options.connectTimeout = 30s;
        CurlTransfer transfer(c.url, options);
        ASSERT_EQ(transfer.handle() != nullptr, c.handle) << transfer.refusal();
        if (!c.handle) {
            EXPECT_EQ(transfer.refusal(), "refused: not a loopback address");
            continue;
        }
        std::string body;
        curl_easy_setopt(transfer.handle(), CURLOPT_WRITEFUNCTION,
                         +[](char *data, std::size_t size, std::size_t count, void *user) {
                             static_cast<std::string *>(user)->append(data, size * count);
                             return size * count;
                         });
        curl_easy_setopt(transfer.handle(), CURLOPT_WRITEDATA, &body);
        const CURLcode result = curl_easy_perform(transfer.handle());
        EXPECT_EQ(result, c.result) << transfer.errorText(result);
        if (result != CURLE_OK) {
            EXPECT_FALSE(transfer.errorText(result).empty());
        }
    }
    EXPECT_EQ(server.requests().size(), 1u);  // only the allowed transfer reached the server
}

// Catches the loopback address not counting as directly reachable, and a made-up network name.
TEST(NetworkInfo, LoopbackReachableAndNoWifiName)
{
    SystemNetworkInfo info;
    EXPECT_TRUE(info.isDirectlyReachable("127.0.0.1"));
    EXPECT_FALSE(info.isDirectlyReachable("not an address"));
    // The test machines have no wireless interface.
    EXPECT_EQ(info.joinedNetworkName(), "");
    FakeNetworkInfo fake;
    fake.reachable.insert("192.168.1.1");
    fake.networkName = "CAM-1";
    EXPECT_TRUE(fake.isDirectlyReachable("192.168.1.1"));
    EXPECT_EQ(fake.joinedNetworkName(), "CAM-1");
}

// Catches notifications not listed after delivery or surviving cancelAll, and a crash file ignored.
TEST(Notifier, PendingUntilCancelled)
{
    TempDir dir;
    Notifier notifier(dir.path / "notifications");
    notifier.registerSettings(6);
    EXPECT_EQ(notifier.registeredTypes(), 6);
    notifier.presentNow({"", "first", "confirm", "default"});
    std::ofstream(notifier.crashReportPath()) << "crash body";
    auto pending = notifier.pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].body, "crash body");
    EXPECT_EQ(pending[1].body, "first");
    notifier.cancelAll();
    EXPECT_TRUE(notifier.pending().empty());
}

// Catches a notification record with a field of the wrong type (or a number out of range)
// throwing out of pending() at start-up instead of being skipped while the others are kept.
TEST(Notifier, BadRecordIsSkippedOthersKept)
{
    const std::pair<const char *, const char *> kBad[] = {
        {"id a number", R"({"id": 7, "body": "x", "action": "", "sound": "", "time": 1})"},
        {"time a text", R"({"id": "b", "body": "x", "action": "", "sound": "", "time": "soon"})"},
        {"time out of range", R"({"id": "b", "body": "x", "action": "", "sound": "", "time": 1e300})"},
        {"body an object", R"({"id": "b", "body": {}, "action": "", "sound": "", "time": 1})"},
        {"an array", R"([1, 2])"},
    };
    for (const auto &[name, record] : kBad) {
        SCOPED_TRACE(name);
        TempDir dir;
        Notifier notifier(dir.path / "notifications");
        notifier.presentNow({"good", "kept", "confirm", "default"});
        std::ofstream(dir.path / "notifications" / "bad.json") << record;
        platform::LogCapture capture;
        std::vector<LocalNotification> pending;
        EXPECT_NO_THROW(pending = notifier.pending());
        const std::string log = capture.text();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].body, "kept");
        EXPECT_NE(log.find("bad.json"), std::string::npos) << log;
    }
}
