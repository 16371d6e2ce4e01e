// The device statistics report against an HTTP server in this process on 127.0.0.1.
#include "app/test_context.h"
#include <tavrix_app/stats/device_info_sender.h>

#include <app_version.h>

#include "app/app_fixture.h"
#include "platform/loopback_http_server.h"

#include <platform/network_info.h>
#include <platform/queues.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

using namespace tavrix;

namespace {

using RecordingServer = test_support::LoopbackHttpServer;
using test_support::decodeFormField;

// The form fields of a request body, decoded as a server does.
std::map<std::string, std::string> formOf(const std::string &request)
{
    std::map<std::string, std::string> out;
    std::string body = request.substr(request.find("\r\n\r\n") + 4);
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t amp = body.find('&', start);
        std::string pair = body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (!pair.empty()) {
            auto eq = pair.find('=');
            out[decodeFormField(pair.substr(0, eq))] = eq == std::string::npos ? "" : decodeFormField(pair.substr(eq + 1));
        }
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    return out;
}

struct DeviceReport : AppFixture {
    void SetUp() override
    {
        network = std::make_shared<platform::FakeNetworkInfo>();
        network->internet = true;
        services.networkInfo = network;
        AppFixture::SetUp();
        defaults().setString("last_camera_uuid", "CAM-UUID-1");
    }
    void TearDown() override
    {
        platform::GlobalQueues::shared()->waitIdle();
        AppFixture::TearDown();
    }
    static platform::UserDefaults &defaults() { return *platform::UserDefaults::standard(); }
    void useHost(const std::string &host)
    {
        std::ofstream(home.path / "settings.json") << "{\"stats_host\": \"" << host << "\"}";
        services.appSettings = std::make_shared<platform::AppSettings>(appSettingDefaults(), home.path / "settings.json");
        reinstallServices();
    }
    void send()
    {
        DeviceInfoSender(installedContext(), timeout).autoSend();
        platform::GlobalQueues::shared()->waitIdle();
    }
    std::shared_ptr<platform::FakeNetworkInfo> network;
    platform::Duration timeout = HttpHelper::kTimeout;  // the reports' wait for an answer
};

}  // namespace

// Catches a report sent (or the store changed) when it must not be: no internet, already sent,
// no camera identity, or no service host configured.
TEST_F(DeviceReport, NothingSentWhenNotDue)
{
    struct Case {
        const char *name;
        bool internet;
        std::optional<bool> mark;
        std::optional<std::string> uuid;
        bool withHost;
    };
    const Case cases[] = {
        {"no internet", false, std::nullopt, "CAM-1", true},
        {"already sent", true, true, "CAM-1", true},
        {"no camera identity", true, std::nullopt, std::nullopt, true},
        {"empty camera identity", true, std::nullopt, "", true},
        {"no stats_host", true, std::nullopt, "CAM-1", false},
    };
    RecordingServer server(200, true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        network->internet = c.internet;
        defaults().remove("info_send_mark");
        if (c.mark)
            defaults().setBool("info_send_mark", *c.mark);
        defaults().remove("last_camera_uuid");
        if (c.uuid)
            defaults().setString("last_camera_uuid", *c.uuid);
        if (c.withHost)
            useHost("http://127.0.0.1:" + std::to_string(server.port));
        else
            useHost("");
        send();
        EXPECT_TRUE(server.requests().empty());
        EXPECT_EQ(defaults().getBool("info_send_mark"), c.mark);
        EXPECT_EQ(defaults().getString("last_camera_uuid"), c.uuid);
    }
}

// Catches a missing or renamed field, an unencoded value that splits the form, "camera_name"
// sent when never stored, or the mark not set after an accepted report.
TEST_F(DeviceReport, AcceptedReportArrivesIntactAndMarksSent)
{
    for (int status : {200, 204}) {
        for (bool withName : {true, false}) {
            SCOPED_TRACE(std::to_string(status) + (withName ? " with name" : " without name"));
            RecordingServer server(status, true);
            useHost("http://127.0.0.1:" + std::to_string(server.port));
            defaults().remove("info_send_mark");
            defaults().setString("last_camera_uuid", "uuid a&b=c d");
            if (withName)
                defaults().setString("last_camera_name", "Cam & Co = 360 \xC3\xA9t\xC3\xA9");
            else
                defaults().remove("last_camera_name");
            send();
            auto requests = server.requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].rfind("POST /360app/index.php/Data/devicecount HTTP/1.1\r\n", 0), 0u);
            auto form = formOf(requests[0]);
            EXPECT_EQ(form.at("device_id"), defaults().getString("DeviceUUID").value_or("?"));
            EXPECT_EQ(form.at("os_type"), "1");
            EXPECT_FALSE(form.at("os_version").empty());
            EXPECT_FALSE(form.at("vendor").empty());
            EXPECT_EQ(form.at("app_version"), kCFBundleVersion);
            EXPECT_EQ(form.at("camera_uuid"), "uuid a&b=c d");
            ASSERT_TRUE(form.count("camera_mac"));
            EXPECT_EQ(form.at("camera_mac"), "");
            if (withName)
                EXPECT_EQ(form.at("camera_name"), "Cam & Co = 360 \xC3\xA9t\xC3\xA9");
            else
                EXPECT_EQ(form.count("camera_name"), 0u);
            EXPECT_EQ(form.size(), withName ? 8u : 7u);
            EXPECT_EQ(defaults().getBool("info_send_mark"), true);
            EXPECT_EQ(defaults().getString("last_camera_uuid"), "");
        }
    }
}

// Catches a refused, failed or timed-out report counted as sent; the identity is still emptied,
// so a second call sends nothing.
TEST_F(DeviceReport, RefusedOrFailedReportIsNotMarked)
{
    timeout = std::chrono::milliseconds(300);
    // A port bound without listening refuses connections, and stays this test's while it runs
    // (a server's port given up could be handed to another test's server meanwhile).
    const int refusing = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(refusing, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr *>(&addr), &length), 0);
    const int closedPort = ntohs(addr.sin_port);
    struct Case {
        const char *name;
        int status;
        bool answer;
        bool closed;
    };
    const Case cases[] = {
        {"404", 404, true, false},
        {"500", 500, true, false},
        {"closed port", 0, true, true},
        {"silent server", 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server(c.status, c.answer);
        useHost("http://127.0.0.1:" + std::to_string(c.closed ? closedPort : server.port));
        defaults().remove("info_send_mark");
        defaults().setString("last_camera_uuid", "CAM-1");
        send();
        EXPECT_EQ(defaults().getBool("info_send_mark"), std::nullopt);
        EXPECT_EQ(defaults().getString("last_camera_uuid"), "");
        // Under load the client may give up before the server has read the request.
        if (!c.closed) {
            EXPECT_TRUE(server.waitForRequests(1));
        }
        const std::size_t before = server.requests().size();
        EXPECT_EQ(before, c.closed ? 0u : 1u);
        send();
        EXPECT_EQ(server.requests().size(), before);
    }
    ::close(refusing);
}

// Catches a new device identity made for every report instead of the stored one.
TEST_F(DeviceReport, DeviceIdentityIsMadeOnceAndReused)
{
    defaults().remove("DeviceUUID");
    DeviceBean first(defaults());
    EXPECT_EQ(first.deviceID.size(), 36u);
    EXPECT_EQ(defaults().getString("DeviceUUID"), first.deviceID);
    DeviceBean second(defaults());
    EXPECT_EQ(second.deviceID, first.deviceID);
    EXPECT_EQ(second.cameraMAC, "");
}
