// The own service's publisher against pyftpdlib and an HTTP stand-in: the remote layout from an
// injected clock, the registration's fields, the replies that confirm or fail it, the listener's
// sequences for success, failure and cancel, and what is never sent or logged.
#include "media/media_context.h"
#include <export/publish/belmar_publisher.h>
#include <publish/ftp_upload.h>

#include "app/app_fixture.h"
#include "ftp_test_util.h"
#include "http_stand_in.h"
#include "publish_events.h"

#include <platform/digest.h>
#include <platform/queues.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

using namespace tavrix;
using namespace export_test;

namespace {

const char *kDevice = "0F8E6C1A-2B3D-4E5F-8A9B-0C1D2E3F4A5B";

// 16:05:10 on 3 June 2019, local time.
std::time_t june3()
{
    std::tm tm{};
    tm.tm_year = 2019 - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 3;
    tm.tm_hour = 16;
    tm.tm_min = 5;
    tm.tm_sec = 10;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

struct BelmarPublisherTest : AppFixture {
    void SetUp() override
    {
        AppFixture::SetUp();
        platform::UserDefaults::standard()->setString("DeviceUUID", kDevice);
    }
    void TearDown() override
    {
        ftp_upload_release();
        AppFixture::TearDown();
    }

    void configure(const std::string &ftpHost, const std::string &httpBase)
    {
        nlohmann::json settings = {{"upload_ftp_host", ftpHost}, {"upload_http_base", httpBase}};
        std::ofstream(home.path / "settings.json") << settings.dump();
        openServices();
        platform::UserDefaults::standard()->setString("DeviceUUID", kDevice);
    }

    // Replies to "uploadFileinfo" with `status` and `body`.
    void serveRegistration(int status, std::string body)
    {
        http.server.Post("/index.php/Data/uploadFileinfo",
                         [status, body](const httplib::Request &, httplib::Response &res) {
                             res.status = status;
                             res.set_content(body, "application/json");
                         });
        http.start();
    }

    std::shared_ptr<BelmarPublisher> makePublisher(const std::string &path)
    {
        auto publisher = std::make_shared<BelmarPublisher>(installedContext());
        publisher->setWallClock(june3);
        publisher->setPublishBean(std::make_shared<PublishFile>(path, june3()));
        publisher->setEventListener(listener);
        publisher->initailParams();
        return publisher;
    }

    // Runs the main queue until the upload has ended.
    bool runToEnd()
    {
        return platform::MainQueue::shared()->runUntil([&] { return listener->ended(); }, std::chrono::seconds(60));
    }

    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    HttpStandIn http;
    TempDir local;
};

// The whole road: the file lands in the hour folder (12-hour clock) of the device under the
// 24-hour time stamp, and the registration carries its fields in order with the file's MD5.
TEST_F(BelmarPublisherTest, UploadsIntoTheLayoutAndRegisters)
{
    UploadServer ftp({});
    serveRegistration(200, R"({"status":1})");
    configure("127.0.0.1:" + std::to_string(ftp.process->port()), http.base());
    std::string content = randomBytes(300000, 9);
    writeFile(local.path / "ALBUM_EXPORT.mov", content);

    auto publisher = makePublisher((local.path / "ALBUM_EXPORT.mov").string());
    publisher->publishBean().pTitle = "a&b=c";
    publisher->startPublish();
    ASSERT_TRUE(runToEnd());

    EXPECT_EQ(listener->events, (std::vector<std::string>{"start", "finished"}));
    std::string remote = std::string("/Tavrix 360/UPLOAD/2019060304/") + kDevice + "/20190603160510.mp4";
    EXPECT_EQ(publisher->remoteFtpPath(), remote);
    EXPECT_EQ(readFile(ftp.serveRoot() / remote.substr(1)), content);

    ASSERT_TRUE(http.waitForCount(1));  // the stand-in records after it has answered
    auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest &r = requests[0];
    EXPECT_EQ(r.method, "POST");
    std::vector<std::string> names;
    for (std::size_t start = 0; start < r.body.size();) {
        std::size_t end = r.body.find('&', start);
        std::string pair = r.body.substr(start, end - start);
        names.push_back(pair.substr(0, pair.find('=')));
        start = end == std::string::npos ? r.body.size() : end + 1;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"platform_id", "device_id", "app_id", "title", "desc", "ftpfilename",
                                               "action", "md5"}));
    EXPECT_EQ(r.param("title"), "a&b=c");
    EXPECT_EQ(r.param("device_id"), kDevice);
    EXPECT_EQ(r.param("ftpfilename"), remote);
    EXPECT_EQ(r.param("md5"), platform::md5FileHex(local.path / "ALBUM_EXPORT.mov"));
    EXPECT_EQ(r.param("platform_id"), "1");
    EXPECT_EQ(r.param("action"), "0");

    // The account's password never reaches the application's log.
    EXPECT_EQ(log.find("E92F4D07A3"), std::string::npos);
    EXPECT_NE(log.find("remoteFTPPath = " + remote), std::string::npos);
}

// Only a JSON object whose "status" is the number 1 confirms; a text "1", text that is not
// JSON (which used to leave the dialog up with no event) and a server error all fail.
TEST_F(BelmarPublisherTest, RegistrationRepliesThatFail)
{
    struct Case {
        const char *name;
        int status;
        const char *body;
        const char *event;
    } cases[] = {
        {"status text", 200, R"({"status":"1"})", "failed"},
        {"not JSON", 200, "abc", "failed"},
        {"status 0", 200, R"({"status":0})", "failed"},
        {"no status", 200, R"({})", "failed"},
        {"server error", 500, R"({"status":1})", "failed"},
    };
    UploadServer ftp({});
    std::mutex m;
    int index = 0;
    http.server.Post("/index.php/Data/uploadFileinfo", [&](const httplib::Request &, httplib::Response &res) {
        std::lock_guard lock(m);
        res.status = cases[index].status;
        res.set_content(cases[index].body, "application/json");
    });
    http.start();
    configure("127.0.0.1:" + std::to_string(ftp.process->port()), http.base());
    writeFile(local.path / "a.jpg", "jpeg bytes");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        listener->events.clear();
        auto publisher = makePublisher((local.path / "a.jpg").string());
        publisher->startPublish();
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(listener->events, (std::vector<std::string>{"start", c.event}));
        EXPECT_EQ(listener->failure, platform::L("upload_failed"));
        std::lock_guard lock(m);
        ++index;
    }
}

// Without a service address, or without an upload host, an upload fails at once, sending nothing.
TEST_F(BelmarPublisherTest, MissingHostsFailWithoutTraffic)
{
    UploadServer ftp({});
    serveRegistration(200, R"({"status":1})");
    writeFile(local.path / "a.jpg", "jpeg bytes");

    configure("127.0.0.1:" + std::to_string(ftp.process->port()), "");
    auto publisher = makePublisher((local.path / "a.jpg").string());
    publisher->startPublish();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(listener->events.back(), "failed");
    EXPECT_EQ(http.count(), 0u);

    listener->events.clear();
    configure("", http.base());
    publisher = makePublisher((local.path / "a.jpg").string());
    publisher->startPublish();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(listener->events, (std::vector<std::string>{"start", "failed"}));
    EXPECT_EQ(http.count(), 0u);
    EXPECT_EQ(countCommand(ftp.log(), "USER"), 1);  // the first upload only
}

// An empty file never reaches 100 %: it is a failure, not a silent cancel, and is not registered.
// A missing file fails the same way.
TEST_F(BelmarPublisherTest, EmptyAndMissingFilesFail)
{
    UploadServer ftp({});
    serveRegistration(200, R"({"status":1})");
    configure("127.0.0.1:" + std::to_string(ftp.process->port()), http.base());
    writeFile(local.path / "empty.mp4", "");
    for (const char *name : {"empty.mp4", "missing.mp4"}) {
        SCOPED_TRACE(name);
        listener->events.clear();
        auto publisher = makePublisher((local.path / name).string());
        publisher->startPublish();
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(listener->events, (std::vector<std::string>{"start", "failed"}));
    }
    EXPECT_EQ(http.count(), 0u);
}

// A cancel is heard at once and again when the transfer has wound down; never a failure, and
// nothing is registered. The file is a pipe so the cancel lands mid-transfer.
TEST_F(BelmarPublisherTest, CancelSaysCanceledTwice)
{
    UploadServer ftp({});
    serveRegistration(200, R"({"status":1})");
    configure("127.0.0.1:" + std::to_string(ftp.process->port()), http.base());
    std::string fifo = (local.path / "pipe.mp4").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    auto publisher = makePublisher(fifo);
    publisher->startPublish();
    int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string chunk = randomBytes(50000, 3);
    ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), ssize_t(chunk.size()));
    publisher->cancelPublish();
    ::close(fd);
    ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return listener->events.size() == 3; },
                                                       std::chrono::seconds(60)));
    platform::GlobalQueues::shared()->waitIdle();
    platform::MainQueue::shared()->runOnce();
    EXPECT_EQ(listener->events, (std::vector<std::string>{"start", "canceled", "canceled"}));
    EXPECT_EQ(http.count(), 0u);
    EXPECT_EQ(countCommand(ftp.log(), "SIZE"), 0);
}

// Progress ticks come once a second of the main queue's clock while the transfer runs.
TEST_F(BelmarPublisherTest, ProgressTicksEverySecond)
{
    UploadServer ftp({});
    serveRegistration(200, R"({"status":1})");
    configure("127.0.0.1:" + std::to_string(ftp.process->port()), http.base());
    std::string fifo = (local.path / "pipe.mp4").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto publisher = makePublisher(fifo);
    publisher->startPublish();
    int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    settle(0.5);
    EXPECT_TRUE(listener->progress.empty());
    settle(0.6);
    settle(1.0);
    EXPECT_EQ(listener->progress.size(), 2u);
    publisher->cancelPublish();
    ::close(fd);
    ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return listener->events.size() == 3; },
                                                       std::chrono::seconds(60)));
}

}  // namespace
