// The publisher base and its items: events only with a listener, the file's title and type, the
// service entries' state conversion, the Youku callbacks, the JSON extensions and the digests.
#include <export/publish/json_extensions.h>
#include <export/publish/publisher.h>
#include <publish/upload_service.h>
#include <publish/youku_publisher.h>

#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/utils.h>

#include <platform/app_settings.h>
#include <platform/services.h>
#include <platform/strings.h>

#include "platform/installed_services.h"
#include "publish_events.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tavrix;
using export_test::RecordingListener;
using nlohmann::json;

namespace {

struct PublisherTest : ::testing::Test {
    void SetUp() override
    {
        const char *source = std::getenv("TAVRIX_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(platform::loadStrings(std::filesystem::path(source) / "resources/strings/en.json"));
    }
};

// Without a listener the commands must still run, sending nothing (and not crash).
TEST_F(PublisherTest, CommandsWithoutAListenerSendNothing)
{
    auto publisher = std::make_shared<BasePublisher>();
    publisher->startPublish();
    publisher->cancelPublish();
    publisher->stopPublish();

    auto listener = std::make_shared<RecordingListener>();
    publisher->setEventListener(listener);
    publisher->startPublish();
    publisher->cancelPublish();
    publisher->stopPublish();
    EXPECT_EQ(listener->events, (std::vector<std::string>{"start", "canceled", "finished"}));

    // A listener that went away is no listener.
    listener.reset();
    publisher->startPublish();
}

// The title is the time stamp, a dot and the extension as written; the type follows the name; a
// file URL is percent-decoded to its path.
TEST_F(PublisherTest, PublishFileTitleAndType)
{
    std::time_t when = std::time(nullptr);
    struct Case {
        const char *path;
        std::uint64_t type;
        const char *extension;
        const char *local;  // the file's path
    } cases[] = {
        {"/d/ALBUM_EXPORT.mov", PublishFile::kVideo, "mov", "/d/ALBUM_EXPORT.mov"},
        {"file:///d/ALBUM_EXPORT.MP4", PublishFile::kVideo, "MP4", "/d/ALBUM_EXPORT.MP4"},
        {"file:///d/My%20Clip%25.mp4", PublishFile::kVideo, "mp4", "/d/My Clip%.mp4"},
        {"/d/ALBUM_EXPORT.jpg", PublishFile::kOther, "jpg", "/d/ALBUM_EXPORT.jpg"},
        {"/d/noextension", PublishFile::kOther, "", "/d/noextension"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        PublishFile file(c.path, when);
        const CommonMedia &item = file;  // read as any media item is
        EXPECT_EQ(item.mediaType(), c.type);
        EXPECT_TRUE(item.isLocalFile);
        EXPECT_EQ(file.pTitle, Utils::dateString(when) + "." + c.extension);
        EXPECT_EQ(file.pDesc, platform::L("upload_default_desc"));
        EXPECT_EQ(item.mPath(), c.local);
    }
}

// "status" may come as a number or a numeric text; anything else, or none, is state 0.
TEST_F(PublisherTest, PublishedItemReadsStatusAndTexts)
{
    struct Case {
        const char *name;
        json status;
        std::int64_t state;
    } cases[] = {
        {"number", 2, 2},
        {"text", "2", 2},
        {"text with blank and sign", " -1", -1},
        {"text with tail", "1x", 1},
        {"not a number", "abc", 0},
        {"real", 1.9, 1},
        {"null", nullptr, 0},
        {"huge text", "99999999999999999999", INT64_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PublishedItem item;
        item.setJsonData(json{{"status", c.status}});
        EXPECT_EQ(item.iState, c.state);
    }

    PublishedItem item;
    item.setJsonData(json{{"file_id", 17}, {"title", "t"}, {"desc", "d"}, {"url", "u"}, {"thumbnail_url", "th"},
                          {"share_url", "s"}, {"add_time", "2019"}, {"reason", "r"}});
    EXPECT_EQ(item.iState, 0);
    EXPECT_EQ(item.mFileID, "17");
    EXPECT_EQ(item.mName, "t");
    EXPECT_EQ(item.mDesc, "d");
    EXPECT_EQ(item.commonURL, "u");
    EXPECT_EQ(item.thumbnailURL, "th");
    EXPECT_EQ(item.shareURL, "s");
    EXPECT_EQ(item.uploadTime, "2019");
    EXPECT_EQ(item.refusedReason, "r");
}

// The Youku uploader's callbacks map onto the listener; a failure without "desc" has no message.
TEST_F(PublisherTest, YoukuCallbacksReachTheListener)
{
    auto publisher = std::make_shared<YoukuPublisher>();
    publisher->onFailure(json::object());  // no listener: nothing
    auto listener = std::make_shared<RecordingListener>();
    publisher->setEventListener(listener);
    publisher->onStart();
    publisher->onProgressUpdate(40);
    publisher->onFailure(json{{"code", 3}});
    EXPECT_FALSE(listener->failure.has_value());
    publisher->onFailure(json{{"desc", "quota"}});
    EXPECT_EQ(listener->failure, "quota");
    publisher->onSuccess(json::object());
    EXPECT_EQ(listener->events, (std::vector<std::string>{"start", "failed", "failed", "finished"}));
    EXPECT_EQ(listener->progress, (std::vector<int>{40}));
}

// JSONValue always answers: a value, or an error object for text that is not JSON.
TEST(JsonExtensions, ValueOrErrorAndRoundTrip)
{
    JSONParsed object = JSONValue(R"({"status": 1})");
    ASSERT_TRUE(object.isObject());
    EXPECT_TRUE(object.value["status"].is_number());
    EXPECT_EQ(object.value["status"], 1);

    for (const char *bad : {"abc", "", "{", "{\"a\":1}x", "\xff"}) {
        SCOPED_TRACE(bad);
        JSONParsed parsed = JSONValue(bad);
        EXPECT_TRUE(parsed.isError());
        EXPECT_FALSE(parsed.isObject());
        EXPECT_FALSE(parsed.description().empty());
    }

    json value = {{"a", 1}, {"b", {true, nullptr, "x"}}, {"c", {{"d", 2.5}}}};
    auto text = JSONString(value);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(JSONValue(*text).value, value);
    EXPECT_FALSE(JSONString(json("\xff")).has_value());
}

// The two string digests: standard MD5 and HMAC-SHA1 under the "hmac_key" setting.
TEST(Digests, StandardValuesInLowerCaseHex)
{
    const platform::AppSettings settings(appSettingDefaults(), "/nonexistent");
    EXPECT_EQ(md5Encrypt(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Encrypt("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5Encrypt("\xc3\xa9"), "66ddcd97cfdeabb2f6fb8a999b4bc76f");  // UTF-8 bytes of "é"
    // Computed independently: printf abc | openssl dgst -sha1 -hmac pubSeal
    EXPECT_EQ(hmacSha1(settings, "abc"), "dfcd7484de16dcaea6d7b26a2441d93895d50e96");
}

}  // namespace

namespace {

// The remote layout: each segment escaped for the URL, and no segment may leave it.
TEST(UploadLayout, EscapesSegmentsAndRefusesEscapes)
{
    const std::string id = "0F8E6C1A-2B3D-4E5F-8A9B-0C1D2E3F4A5B";
    auto ok = upload_service::remotePath("Tavrix 360", "2019060304", id, "20190603160510.mp4");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->path, "/Tavrix 360/UPLOAD/2019060304/" + id + "/20190603160510.mp4");
    EXPECT_EQ(ok->urlPath, "/Tavrix%20360/UPLOAD/2019060304/" + id + "/20190603160510.mp4");
    struct Case {
        const char *name;
        std::string app, device;
    } cases[] = {
        {"dot dot", "..", id},
        {"dot", ".", id},
        {"slash", "a/b", id},
        {"empty", "", id},
        {"control character", "a\nb", id},
        {"device id not a UUID", "Tavrix 360", "../x"},
        {"device id too short", "Tavrix 360", "0F8E6C1A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(upload_service::remotePath(c.app, "2019060304", c.device, "a.mp4"));
    }
    // The hour folder is on the 12-hour clock, as the server lays out its folders.
    std::tm tm{};
    tm.tm_year = 119;
    tm.tm_mon = 5;
    tm.tm_mday = 3;
    tm.tm_hour = 16;
    tm.tm_isdst = -1;
    EXPECT_EQ(upload_service::subDirName(std::mktime(&tm)), "2019060304");
    tm.tm_hour = 0;
    EXPECT_EQ(upload_service::subDirName(std::mktime(&tm)), "2019060312");
}

}  // namespace
