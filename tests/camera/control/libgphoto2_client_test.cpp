// The PTP/IP client (LibGphoto2) against the camera simulator: liveness and vendor operations,
// device properties, capture, events, files, downloads and storage.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <functional>
#include <filesystem>
#include <future>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include <camsim/simulator.h>
#include <wcam/wcam_error.h>

#include "camera/test_clock.h"
#include "patient_sockets.h"
#include "ptp/fs_tree.h"
#include "ptp/libgphoto2.h"
#include "ptp/ptp_codes.h"
#include "ptp/ptpip_packet.h"

using namespace wcam;

namespace {

// Stands in for the event registry: records queued events and delivers 0x400D to the listener
// registered for event 35, as the dispatcher does.
class RecordingHooks : public PtpEventHooks {
public:
    int addListener(int eventId, int, WcamListener *l) override
    {
        std::lock_guard lock(m);
        if (eventId == 35)
            capture = l;
        return 0;
    }
    int removeListener(int eventId, int, WcamListener *l) override
    {
        std::lock_guard lock(m);
        if (eventId == 35 && capture == l)
            capture = nullptr;
        return 0;
    }
    int attachClient(int, PTPClient *c) override
    {
        std::lock_guard lock(m);
        attached = c;
        return 0;
    }
    int queueEvent(int code, int, int p1, int p2, int p3) override
    {
        WcamListener *l = nullptr;
        {
            std::lock_guard lock(m);
            events.push_back({code, p1, p2, p3});
            if (code == 0x400D)
                l = capture;
        }
        if (l) {
            WcamEvent e(35, 7);
            l->onEvent(&e);
        }
        return 0;
    }
    bool waitFor(int code, int count = 1)
    {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(m);
                int n = 0;
                for (auto &e : events)
                    n += e[0] == code;
                if (n >= count)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::mutex m;
    WcamListener *capture = nullptr;
    PTPClient *attached = nullptr;
    std::vector<std::array<int, 4>> events;
};

class Client : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.start()); }
    void TearDown() override
    {
        if (client_)
            client_->disconnect();
        client_.reset();
        sim_.stop();
    }
    // A client on the steady clock unless the test gives its own.
    LibGphoto2 &connect(std::shared_ptr<wcam::StreamClock> clock = nullptr)
    {
        client_ = std::make_unique<LibGphoto2>(7, "127.0.0.1", 0, sim_.ptpPort(), &hooks_, std::move(clock));
        EXPECT_TRUE(client_->connect());
        return *client_;
    }
    size_t count(uint16_t code)
    {
        size_t n = 0;
        for (auto &op : sim_.receivedOperations())
            n += op.code == code;
        return n;
    }

    PatientSockets patient_;  // the tests of the time-outs themselves lower it again
    camsim::Simulator sim_;
    RecordingHooks hooks_;
    std::unique_ptr<LibGphoto2> client_;
};

// Catches a liveness check that passes without a healthy camera answer.
TEST_F(Client, WifiCheckFollowsTheCamera)
{
    // The silent camera is given up after the mode's own time-out.
    SDKConfig::getInstance()->setLeastSocketTimeout(0);
    LibGphoto2 &c = connect();
    EXPECT_TRUE(c.wifiCheck());
    EXPECT_TRUE(c.checkConnection());
    EXPECT_EQ(hooks_.attached, &c);
    sim_.setResponse(0x9601, 0x2002);
    EXPECT_FALSE(c.wifiCheck());
    sim_.setResponse(0x9601, std::nullopt);
    sim_.setSilent(true);
    EXPECT_FALSE(c.wifiCheck());
    sim_.setSilent(false);
    sim_.closeConnections();
    EXPECT_FALSE(c.wifiCheck());
}

// Catches a client that does not take the least socket time-out: with it raised (by the
// fixture), a camera that answers later than the mode's 2 s is waited for.
TEST_F(Client, LeastSocketTimeoutWaitsForALateCamera)
{
    sim_.setReplyDelayMs(2500);
    LibGphoto2 &c = connect();
    sim_.setReplyDelayMs(0);
    EXPECT_TRUE(c.checkConnection());
    EXPECT_TRUE(c.wifiCheck());
}

// Catches a custom operation that ignores the returned value, and standby's mapping.
TEST_F(Client, CustomOperationAndStandby)
{
    LibGphoto2 &c = connect();
    EXPECT_TRUE(c.customOperation(0xC005, 0, 0));
    EXPECT_EQ(c.toStandby(), 0);
    sim_.setResponse(0x9601, 0xA601, 0x1234);
    EXPECT_FALSE(c.customOperation(0xC005, 0, 0));
    EXPECT_EQ(c.toStandby(), WCAM_ERR_FAILED);
    EXPECT_FALSE(c.zoomIn());
}

// Catches descriptors and values decoded into the wrong member, refused values reported as
// success, and setters that succeed without a camera.
TEST_F(Client, DevicePropertiesRoundTrip)
{
    LibGphoto2 offline(1, "127.0.0.1", 0, sim_.ptpPort(), &hooks_);
    PropertyValue v;
    DevicePropDesc *desc = nullptr;
    EXPECT_EQ(offline.getDevicePropValue(0xD604, 4, &v, 2), WCAM_ERR_NO_HANDLER);
    EXPECT_EQ(offline.setDevicePropValue(0xD604, 4, &v, 2), WCAM_ERR_NO_HANDLER);
    EXPECT_EQ(offline.getDevicePropDesc(0xD604, 4, 2, &desc, 2), WCAM_ERR_FAILED);
    EXPECT_EQ(desc, nullptr);

    LibGphoto2 &c = connect();
    ASSERT_EQ(c.getDevicePropDesc(0xD604, 4, 2, &desc, 2), WCAM_OK);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->formFlag, DevicePropDesc::kFormEnumeration);
    EXPECT_EQ(desc->currentValue.u16, 3);
    EXPECT_EQ(desc->enumeration.size(), 9u);
    ASSERT_EQ(c.getDevicePropDesc(0xD610, 6, 1, &desc, 2), WCAM_OK);  // replaces the first
    EXPECT_EQ(desc->formFlag, DevicePropDesc::kFormRange);
    EXPECT_EQ(desc->range.max.u32, 100u);
    c.freeDevicePropDesc(desc);
    desc = nullptr;
    EXPECT_EQ(c.getDevicePropDesc(0xD999, 4, 0, &desc, 2), WCAM_ERR_FAILED);
    EXPECT_EQ(desc, nullptr);

    v.u16 = 17;
    EXPECT_EQ(c.setDevicePropValue(0xD604, 4, &v, 2), WCAM_OK);
    EXPECT_EQ(sim_.propertyValue(0xD604), 17u);
    v.u16 = 6;
    EXPECT_EQ(c.setDevicePropValue(0xD604, 4, &v, 2), WCAM_ERR_OPERATION_FAILED);
    PropertyValue got;
    ASSERT_EQ(c.getDevicePropValue(0xD604, 4, &got, 2), WCAM_OK);
    EXPECT_EQ(got.u16, 17);
    PropertyValue text;
    text.str = "20270102T030405";
    EXPECT_EQ(c.setDevicePropValue(0x5011, 0xFFFF, &text, 2), WCAM_OK);
    ASSERT_EQ(c.getDevicePropValue(0x5011, 0xFFFF, &got, 2), WCAM_OK);
    EXPECT_EQ(got.str, "20270102T030405");
    EXPECT_EQ(c.getDevicePropValue(0xD999, 4, &got, 2), WCAM_ERR_OPERATION_FAILED);
    std::vector<uint16_t> codes;
    ASSERT_EQ(c.getSupportedProperties(codes), WCAM_OK);
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0xD604), codes.end());
}

// Receive time-outs (whole seconds) of this process's sockets connected to `port`.
static std::vector<long> peerTimeouts(uint16_t port)
{
    std::vector<long> out;
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        timeval tv{};
        socklen_t tvLen = sizeof tv;
        if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &tvLen) == 0)
            out.push_back(long(tv.tv_sec));
    }
    return out;
}

// Catches a property call whose own time-out is not applied, or stays on the command socket
// after the call instead of the client's default.
TEST_F(Client, PropertyCallTimeoutsAreRestored)
{
    // The client's own default time-out, the mode's 2 s, is what the calls restore.
    SDKConfig::getInstance()->setLeastSocketTimeout(0);
    LibGphoto2 &c = connect();
    const uint16_t port = sim_.ptpPort();
    auto longest = [&] {
        auto t = peerTimeouts(port);
        return t.empty() ? 0L : *std::max_element(t.begin(), t.end());
    };
    ASSERT_EQ(longest(), 2L);
    PropertyValue v;
    v.u16 = 3;
    DevicePropDesc *desc = nullptr;
    const std::vector<std::tuple<const char *, uint16_t, std::function<int()>>> calls = {
        {"get value", ptp::kOpGetDevicePropValue, [&] { return c.getDevicePropValue(0xD604, 4, &v, 7); }},
        {"set value", ptp::kOpSetDevicePropValue, [&] { return c.setDevicePropValue(0xD604, 4, &v, 7); }},
        {"get descriptor", ptp::kOpGetDevicePropDesc, [&] { return c.getDevicePropDesc(0xD604, 4, 2, &desc, 7); }},
    };
    for (const auto &[name, code, call] : calls) {
        SCOPED_TRACE(name);
        // The camera holds its answer while the call waits for it: the call's time-out is on
        // the socket then, however late this thread looks.
        sim_.setHoldOperation(code, true);
        std::future<int> result = std::async(std::launch::async, call);
        ASSERT_TRUE(sim_.waitDataHeld());
        sim_.setHoldOperation(code, false);
        EXPECT_EQ(longest(), 7L) << "the call's own time-out was applied";
        sim_.releaseData();
        EXPECT_EQ(result.get(), WCAM_OK);
        EXPECT_EQ(longest(), 2L) << "the default restored";
    }
    c.freeDevicePropDesc(desc);
}

// Catches a capture wait that misses the completion, ends on another capture's completion, or
// gives up before or after fifteen seconds without one.
TEST_F(Client, CaptureWaitsForItsOwnCompletion)
{
    using namespace std::chrono_literals;
    auto clock = std::make_shared<testutil::TestClock>(testutil::TestClock::Sleeps::Block);
    LibGphoto2 &c = connect(clock);
    EXPECT_TRUE(c.capturePhoto());
    sim_.setCaptureDelayMs(0);  // the completion may arrive before the wait begins
    EXPECT_TRUE(c.capturePhoto());

    // A completion from an earlier trigger must not end a later capture's wait.
    ASSERT_TRUE(c.triggerCapture());
    ASSERT_TRUE(hooks_.waitFor(0x400D, 3));
    sim_.setNoCaptureComplete(true);
    const int64_t start = clock->nowUs();
    auto capture = std::async(std::launch::async, [&] { return c.capturePhoto(); });
    // Should an assertion end the test early, time runs out for the wait before the future joins it.
    struct EndWait {
        testutil::TestClock &clock;
        ~EndWait() { clock.advance(1h); }
    } endWait{*clock};
    ASSERT_TRUE(clock->runTo(start + std::chrono::microseconds(15s - 1ms).count(), 1)) << "the wait is on the clock";
    EXPECT_EQ(capture.wait_for(0s), std::future_status::timeout) << "still waiting 1 ms before fifteen seconds";
    clock->advance(1ms);
    ASSERT_EQ(capture.wait_for(30s), std::future_status::ready) << "given up at fifteen seconds";
    EXPECT_FALSE(capture.get());
    sim_.setResponse(0x100E, 0x2019);
    EXPECT_FALSE(c.triggerCapture());
}

// Catches events dropped or passed on with the wrong parameters, and a disconnect that leaves
// the client attached to the event handler.
TEST_F(Client, EventsReachTheRegistry)
{
    LibGphoto2 &c = connect();
    sim_.sendEvent(0x4002, {10, 1});
    sim_.sendVendorEvent(0xE300, 5);
    ASSERT_TRUE(hooks_.waitFor(0xC601));
    {
        std::lock_guard lock(hooks_.m);
        ASSERT_GE(hooks_.events.size(), 2u);
        EXPECT_EQ(hooks_.events[0], (std::array<int, 4>{0x4002, 10, 1, 0}));
        EXPECT_EQ(hooks_.events[1], (std::array<int, 4>{0xC601, 0xE300, 5, 0}));
    }
    EXPECT_TRUE(c.disconnect());
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(hooks_.attached, nullptr);
    EXPECT_EQ(hooks_.capture, nullptr);
    EXPECT_FALSE(c.wifiCheck());
}

struct ListCase {
    const char *name;
    camsim::TreeVariant tree;
    int mask;
};

// Catches wrong types, masks, sizes, frame rates and values inherited from a previous object.
TEST_F(Client, ListFilesTypesMasksAndDefaults)
{
    LibGphoto2 &c = connect();
    std::vector<WcamFile> files;
    ASSERT_EQ(c.listFiles(16, files, 5), WCAM_OK);
    std::set<std::string> others;
    for (auto &f : files)
        others.insert(f.getPath());
    EXPECT_EQ(others, (std::set<std::string>{"/DCIM", "/DCIM/PHOTO", "/DCIM/VIDEO", "/MISC", "/MISC/CONFIG.INI"}));

    files.clear();
    ASSERT_EQ(c.listFiles(2, files, 5), WCAM_OK);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].getPath(), "/DCIM/VIDEO/VID_0002.MP4");
    EXPECT_EQ(files[1].getType(), 2);
    EXPECT_DOUBLE_EQ(files[1].getFrameRate(), 29.97);

    files.clear();
    ASSERT_EQ(c.listFiles(1, files, 5), WCAM_OK);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_DOUBLE_EQ(files[0].getFrameRate(), 30.0);
    EXPECT_EQ(files[0].getSize(), 310000u);
    EXPECT_EQ(files[0].getDate(), "20261202T090100");
    EXPECT_EQ(files[0].getWidth(), 3840u);

    sim_.setTree(camsim::TreeVariant::HugeObject);
    files.clear();
    ASSERT_EQ(c.listFiles(2, files, 5), WCAM_OK);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2].getSize(), 5ull << 30);

    sim_.setTree(camsim::TreeVariant::LackingProperties);
    files.clear();
    ASSERT_EQ(c.listFiles(31, files, 5), WCAM_OK);
    auto lacking = std::find_if(files.begin(), files.end(), [](auto &f) { return f.getHandle() == 11; });
    ASSERT_NE(lacking, files.end());
    EXPECT_EQ(lacking->getType(), 16);  // not the JPEG before it
    EXPECT_EQ(lacking->getSize(), 0u);
    EXPECT_EQ(lacking->getDate(), "");
    EXPECT_DOUBLE_EQ(lacking->getFrameRate(), 30.0);
    EXPECT_EQ(lacking->getPath(), "/IMG_0002.JPG");  // no parent property: the top level

    sim_.setTree(camsim::TreeVariant::NoFrameRate);
    files.clear();
    ASSERT_EQ(c.listFiles(2, files, 5), WCAM_OK);
    for (auto &f : files)
        EXPECT_DOUBLE_EQ(f.getFrameRate(), 30.0);
}

// Catches a card looked for in the wrong storage, or "no card" reported as a failure.
TEST_F(Client, StorageLookups)
{
    struct Case { const char *name; camsim::StorageLayout layout; int list; bool exists; };
    const Case kCases[] = {{"card", camsim::StorageLayout::Card, WCAM_OK, true},
                           {"internal first", camsim::StorageLayout::InternalFirst, WCAM_OK, true},
                           {"internal only", camsim::StorageLayout::InternalOnly, WCAM_ERR_NO_SD_CARD, false},
                           {"none", camsim::StorageLayout::None, WCAM_ERR_NO_SD_CARD, false}};
    for (const Case &k : kCases) {
        SCOPED_TRACE(k.name);
        sim_.setStorageLayout(k.layout);
        LibGphoto2 c(3, "127.0.0.1", 0, sim_.ptpPort(), &hooks_);
        ASSERT_TRUE(c.connect());
        std::vector<WcamFile> files;
        EXPECT_EQ(c.listFiles(31, files, 5), k.list);
        bool exists = !k.exists;
        EXPECT_EQ(c.isSDCardExist(&exists), WCAM_OK);
        EXPECT_EQ(exists, k.exists);
        int id = 0;
        EXPECT_EQ(c.getSDStorageId(id), k.exists ? WCAM_OK : WCAM_ERR_NO_SD_CARD);
        int images = 0;
        EXPECT_EQ(c.getFreeSpaceInImages(&images), k.exists ? WCAM_OK : WCAM_ERR_NO_SD_CARD);
        c.disconnect();
    }
}

// Catches a thumbnail copied into a buffer that is too small, and sizes of the wrong kind.
TEST_F(Client, ThumbnailsQuickViewsAndSizes)
{
    LibGphoto2 &c = connect();
    auto thumb = sim_.thumbnail(11);
    ASSERT_EQ(thumb.size(), 38400u);
    std::vector<uint8_t> buf(thumb.size(), 0x55);
    unsigned written = 0;
    EXPECT_EQ(c.downloadToBuffer(11, "", 0, buf.data(), int(buf.size() - 1), &written), WCAM_ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0x55; }));
    ASSERT_EQ(c.downloadToBuffer(11, "", 0, buf.data(), int(buf.size()), &written), WCAM_OK);
    EXPECT_EQ(written, thumb.size());
    EXPECT_EQ(buf, thumb);

    auto qv = sim_.quickView(10);
    buf.assign(qv.size(), 0x55);
    EXPECT_EQ(c.downloadToBuffer(10, "", 1, buf.data(), int(buf.size() - 1), &written), WCAM_ERR_PTP_OPERATION);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0x55; }));
    ASSERT_EQ(c.downloadToBuffer(10, "", 1, buf.data(), int(buf.size()), &written), WCAM_OK);
    EXPECT_EQ(written, qv.size());
    EXPECT_EQ(buf, qv);

    WcamFile image(10), movie(20);
    EXPECT_EQ(c.getImageSize(&image, 0), 20000);
    EXPECT_EQ(c.getImageSize(&image, 2), 310000);
    EXPECT_EQ(c.getImageSize(&image, 1), WCAM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(c.getImageSize(&movie, 0), WCAM_ERR_INVALID_ARGUMENT);
    int w = 0, h = 0;
    ASSERT_EQ(c.getImageResolution(10, &w, &h), WCAM_OK);
    EXPECT_EQ(w, 3840);
    EXPECT_EQ(h, 1920);
}

// Catches an object information read reported as done when the camera refused it: a missing
// handle, a null record and no camera give false and leave no valid record behind.
TEST_F(Client, ObjectInfoSaysWhetherItWasRead)
{
    LibGphoto2 &c = connect();
    ObjectInfoRecord info;
    ASSERT_TRUE(c.getObjectInfo(10, &info));
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.compressedSize, 310000u);
    EXPECT_STREQ(info.fileName, "IMG_0001.JPG");

    EXPECT_FALSE(c.getObjectInfo(999, &info));
    EXPECT_FALSE(info.valid) << "the record of the earlier read stays as if it were this one's";
    EXPECT_FALSE(c.getObjectInfo(10, nullptr));
    c.disconnect();
    EXPECT_FALSE(c.getObjectInfo(10, &info));
    EXPECT_FALSE(info.valid);
}

// Catches a download into a buffer that the camera answers OK without any data reported as a
// success of 0 bytes (copied from the empty collection's null data, which the sanitizer build
// stops on): a thumbnail, a quick view or a picture without data is a failed download, and the
// buffer stays as it was.
TEST_F(Client, DownloadIntoABufferWithoutDataFails)
{
    struct Case {
        const char *name;
        int kind;
        int handle;
        int expected;
    };
    const Case kCases[] = {
        {"thumbnail with an empty data phase", kImageKindThumbnail, 11, WCAM_ERR_GENERIC},
        {"picture with an empty data phase", kImageKindObject, 10, WCAM_ERR_GENERIC},
        {"quick view with an empty data phase", kImageKindQuickView, 10, WCAM_ERR_PTP_OPERATION},
        {"quick view answered OK without a data phase", kImageKindQuickView, 10, WCAM_ERR_PTP_OPERATION},
    };
    for (const Case &k : kCases) {
        SCOPED_TRACE(k.name);
        sim_.setThumbnailContent(11, {});
        sim_.setObjectContent(10, {});
        sim_.setQuickViewContent(10, {});
        LibGphoto2 &c = connect();
        if (std::string(k.name).find("without a data phase") != std::string::npos) {
            wcam::ptp::Container ok;
            ok.code = wcam::ptp::kRcOk;
            ok.transactionId = 1;  // the first transaction after OpenSession
            sim_.setNextRawReply(wcam::ptp::buildResponse(ok));
        }
        std::vector<uint8_t> buf(64, 0x55);
        unsigned written = 12345;
        EXPECT_EQ(c.downloadToBuffer(k.handle, "", k.kind, buf.data(), int(buf.size()), &written), k.expected);
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0x55; }));
        c.disconnect();
    }
}

// Catches a cancelled or failed download reported as success or leaving a partial file.
TEST_F(Client, DownloadToPathSuccessCancelAndFailure)
{
    LibGphoto2 &c = connect();
    auto dir = std::filesystem::temp_directory_path() / ("wcam-dl-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string ok = (dir / "ok.jpg").string();
    int outcome = 0;
    ASSERT_EQ(c.downloadToPath(10, ok.c_str(), &outcome), WCAM_OK);
    EXPECT_EQ(outcome, 310000);
    std::ifstream in(ok, std::ios::binary);
    std::vector<uint8_t> got{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(got, sim_.objectContent(10));

    std::string failed = (dir / "missing.jpg").string();
    ASSERT_EQ(c.downloadToPath(999, failed.c_str(), &outcome), WCAM_OK);
    EXPECT_LT(outcome, 0);
    EXPECT_FALSE(std::filesystem::exists(failed));

    // Cancel from another thread while the big video streams in: the camera holds the data phase
    // after its first packet, the cancel is made while it is held, then the rest flows, so the
    // cancel always lands inside the transfer however the threads are scheduled.
    sim_.setHoldData(true);
    std::string cancelled = (dir / "big.mp4").string();
    std::thread canceller([&] {
        if (!sim_.waitDataHeld())
            return;  // the download ended without a data phase: the checks below fail
        c.cancelDownload();
        sim_.releaseData();
    });
    EXPECT_EQ(c.downloadToPath(21, cancelled.c_str(), &outcome), WCAM_OK);
    sim_.setHoldData(false);
    canceller.join();
    EXPECT_EQ(outcome, -112);
    EXPECT_FALSE(std::filesystem::exists(cancelled));
    std::filesystem::remove_all(dir);
}

// Catches stale cached sizes after a handle is deleted or the camera reports it removed.
TEST_F(Client, ObjectInfoCacheForgetsRemovedObjects)
{
    LibGphoto2 &c = connect();
    WcamFile image(12);
    EXPECT_EQ(c.getImageSize(&image, 2), 330000);
    EXPECT_TRUE(c.deleteObject(12));
    EXPECT_LT(c.getImageSize(&image, 2), 0);
    EXPECT_FALSE(c.deleteObject(12));

    WcamFile other(11);
    EXPECT_EQ(c.getImageSize(&other, 2), 320000);
    sim_.setObjectContent(11, std::vector<uint8_t>(1234, 1));
    sim_.sendEvent(0x4003, {11});
    ASSERT_TRUE(hooks_.waitFor(0x4003, 2));  // the delete above raised the first
    EXPECT_EQ(c.getImageSize(&other, 2), 1234);
}

// Catches the list of removed or changed handles growing by one per event without bound while
// nothing reads object information (a camera flooding those events), and a cache that keeps a
// changed object's old size once the list has overflowed.
TEST_F(Client, FloodOfChangedEventsKeepsTheStaleListBounded)
{
    LibGphoto2 &c = connect();
    WcamFile other(11);
    EXPECT_EQ(c.getImageSize(&other, 2), 320000);
    sim_.setObjectContent(11, std::vector<uint8_t>(1234, 1));
    const int flood = int(3 * LibGphoto2::kMaxStaleHandles);
    sim_.sendEvent(0x4007, {11});
    for (int i = 1; i < flood; ++i)
        sim_.sendEvent(i % 2 ? 0x4007 : 0x4003, {uint32_t(1000 + i)});
    bool arrived = false;
    for (int i = 0; i < 6000 && !arrived; ++i) {
        {
            std::lock_guard lock(hooks_.m);
            int n = 0;
            for (auto &e : hooks_.events)
                n += e[0] == 0x4007 || e[0] == 0x4003;
            arrived = n >= flood;
        }
        if (!arrived)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(arrived) << "the flood of removed and changed events never reached the registry";
    EXPECT_LE(c.staleHandlesHeld(), LibGphoto2::kMaxStaleHandles);
    EXPECT_EQ(c.getImageSize(&other, 2), 1234);
    EXPECT_EQ(c.staleHandlesHeld(), 0u);
}

// Catches a path walk that loops on a cycle, runs past a ':' folder or misses the top.
TEST_F(Client, ObjectPathOnEveryTree)
{
    struct Case { const char *name; camsim::TreeVariant tree; uint32_t handle; const char *path; };
    const Case kCases[] = {
        {"normal", camsim::TreeVariant::Normal, 10, "/DCIM/PHOTO/IMG_0001.JPG"},
        {"folder", camsim::TreeVariant::Normal, 3, "/DCIM/VIDEO"},
        {"colon top folder", camsim::TreeVariant::ColonTopFolder, 10, "/DCIM/PHOTO/IMG_0001.JPG"},
        {"child before parent", camsim::TreeVariant::ChildBeforeParent, 10, "/DCIM/PHOTO/IMG_0001.JPG"},
        {"parent cycle", camsim::TreeVariant::ParentCycle, 10, "/DCIM/PHOTO/IMG_0001.JPG"},
        {"unknown", camsim::TreeVariant::Normal, 999, "/"},
    };
    LibGphoto2 &c = connect();
    for (const Case &k : kCases) {
        SCOPED_TRACE(k.name);
        sim_.setTree(k.tree);
        std::string path = c.getObjectPath(int(k.handle));
        if (k.tree == camsim::TreeVariant::ParentCycle)
            EXPECT_NE(path.find("IMG_0001.JPG"), std::string::npos);  // ends, whatever it found
        else
            EXPECT_EQ(path, k.path);
    }
}

// Catches a format that reaches an internal store, a read-only card, or works offline.
TEST_F(Client, FormatOnlyTheCard)
{
    LibGphoto2 offline(1, "127.0.0.1", 0, sim_.ptpPort(), &hooks_);
    EXPECT_FALSE(offline.formatStorage(5));
    EXPECT_EQ(count(0x100F), 0u);
    sim_.setStorageLayout(camsim::StorageLayout::InternalFirst);
    LibGphoto2 &c = connect();
    EXPECT_TRUE(c.formatStorage(5));
    auto ops = sim_.receivedOperations();
    for (auto &op : ops) {
        if (op.code == 0x100F) {
            EXPECT_EQ(op.params.at(0), sim_.cardStorageId());
        }
    }
    EXPECT_EQ(count(0x100F), 1u);
    sim_.setStorageLayout(camsim::StorageLayout::ReadOnly);
    EXPECT_TRUE(c.formatStorage(5));
    EXPECT_EQ(count(0x100F), 1u);
}

// Catches a child listed before its folder left out of the tree (its path empty), an object whose
// parents form a cycle, lead nowhere or pass through a file given a path, a handle listed twice
// taking a second place, and a deep chain listed bottom up losing its shallow folders.
TEST(FsTreeTest, PathsFromThePropertyList)
{
    using ptp::PropListEntry;
    using ptp::WireValue;
    auto entry = [](uint32_t h, uint16_t code, WireValue v) {
        PropListEntry e;
        e.handle = h;
        e.code = code;
        e.value = std::move(v);
        return e;
    };
    auto obj = [&](std::vector<PropListEntry> &l, uint32_t h, uint32_t parent, bool folder, const std::string &name) {
        l.push_back(entry(h, 0xDC02, WireValue::ofUnsigned(4, folder ? 0x3001 : 0x3801)));
        l.push_back(entry(h, 0xDC0B, WireValue::ofUnsigned(6, parent)));
        l.push_back(entry(h, 0xDC44, WireValue::ofString(name)));
    };
    std::vector<PropListEntry> l;
    obj(l, 9, 2, false, "EARLY.JPG");  // before its folder and that folder's folder
    obj(l, 1, 0, true, "DCIM");
    obj(l, 2, 1, true, "JPG");
    obj(l, 3, 2, false, "B.JPG");
    obj(l, 4, 0, false, "ROOT.TXT");
    l.push_back(entry(5, 0xDC44, WireValue::ofString("NOPARENT")));  // lacks parent: the root
    obj(l, 22, 21, false, "IN.CYCLE");
    obj(l, 20, 21, true, "A");
    obj(l, 21, 20, true, "B");
    obj(l, 23, 99, false, "ORPHAN.JPG");
    obj(l, 24, 4, false, "UNDER.FILE");
    obj(l, 25, 25, true, "SELF");
    obj(l, 3, 0, false, "AGAIN.JPG");  // a handle listed twice keeps its first place
    // A chain of folders 1000 (top) .. 1069, listed deepest first, a file in the deepest.
    obj(l, 2000, 1069, false, "DEEP.JPG");
    for (uint32_t h = 1069; h >= 1000; --h)
        obj(l, h, h == 1000 ? 0 : h - 1, true, "D");
    FsTree tree(l);
    std::string depth64;
    for (int i = 0; i < FsTree::kMaxDepth; ++i)
        depth64 += "/D";
    const std::pair<uint32_t, std::string> kPaths[] = {
        {9, "/DCIM/JPG/EARLY.JPG"}, {3, "/DCIM/JPG/B.JPG"}, {2, "/DCIM/JPG"}, {0, "/"}, {4, "/ROOT.TXT"},
        {5, "/NOPARENT"}, {20, ""}, {21, ""}, {22, ""}, {23, ""}, {24, ""}, {25, ""}, {77, ""},
        {1000, "/D"}, {1000 + FsTree::kMaxDepth - 1, depth64}, {1000 + FsTree::kMaxDepth, ""}, {2000, ""},
    };
    for (const auto &[handle, path] : kPaths) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(tree.getPath(handle), path);
        EXPECT_EQ(tree.contains(handle), !path.empty());
    }
    tree.printTree();
}

// Catches a listing that breaks on a full card: a property list of thousands of objects comes in
// one data phase of many packets, every generated file must come back with its path under its
// numbered folder, its size and its date, and only the photos for the photo mask.
TEST(ClientFullCard, ListsEveryGeneratedFile)
{
    camsim::Options options;
    options.generatedFiles = 2500;
    PatientSockets patient;
    camsim::Simulator sim(options);
    ASSERT_TRUE(sim.start());
    RecordingHooks hooks;
    LibGphoto2 c(7, "127.0.0.1", 0, sim.ptpPort(), &hooks);
    ASSERT_TRUE(c.connect());

    std::map<std::string, const camsim::SimObject *> expected;
    const std::vector<camsim::SimObject> objects = sim.objects();
    for (const camsim::SimObject &o : objects)
        if (!o.isFolder())
            expected[sim.objectPath(o.handle)] = &o;
    ASSERT_EQ(expected.size(), 2507u);  // the usual 7 and the generated ones
    ASSERT_EQ(expected.count("/DCIM/102MEDIA/IMG_02000.JPG"), 1u);
    ASSERT_EQ(expected.count("/DCIM/102MEDIA/VID_02499.MP4"), 1u);

    std::vector<WcamFile> files;
    ASSERT_EQ(c.listFiles(1 | 2 | 4 | 8, files, 5), WCAM_OK);
    size_t photos = 0;
    for (const WcamFile &f : files) {
        auto it = expected.find(f.getPath());
        ASSERT_NE(it, expected.end()) << f.getPath();
        EXPECT_EQ(f.getSize(), it->second->size) << f.getPath();
        EXPECT_EQ(f.getDate(), it->second->date) << f.getPath();
        photos += f.getType() == 1;
    }
    EXPECT_EQ(files.size(), 2506u);  // all but the file of the "other" type
    std::vector<WcamFile> onlyPhotos;
    ASSERT_EQ(c.listFiles(1, onlyPhotos, 5), WCAM_OK);
    EXPECT_EQ(onlyPhotos.size(), photos);
    EXPECT_EQ(photos, 3u + 2000u);  // every fifth generated file is a video
    c.disconnect();
    sim.stop();
}

}  // namespace
