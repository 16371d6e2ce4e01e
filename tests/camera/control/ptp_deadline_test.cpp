// The bounds of the PTP/IP client against a camera that never stops sending or sends very
// slowly: each exchange ends at its deadline (set small here) or at once when the peer is out of
// step, the connection is closed then, a flood of events does not starve the commands, and a
// connection attempt can be interrupted from another thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>

#include <wcam/wcam_error.h>
#include <wcam/wcam_session.h>

#include "ptp/libgphoto2.h"
#include "ptp/ptp_codes.h"
#include "ptp/ptp_driver.h"
#include "ptp/ptp_session.h"
#include "ptp/ptpip_connection.h"
#include "ptp_peer.h"
#include "sdk_config.h"
#include "session_options.h"

using namespace std::chrono_literals;
using ptppeer::Behaviour;
using ptppeer::Peer;
using namespace wcam::ptp;

namespace {

// The exchanges' bound in these tests; the generous waits below only catch a client that never
// gives up (they are not the bound under test).
constexpr std::chrono::milliseconds kDeadline{1500};
constexpr auto kGenerous = 60s;
constexpr int kPatientSeconds = 30;  // the sockets' receive time-out: only the deadline ends a trickle

// Runs `call` on a thread of its own; when it has not returned after kGenerous the peer is
// stopped (which ends the call) and the test fails naming what it waited for.
template <class F>
auto boundedCall(Peer &peer, const std::string &what, F call)
{
    auto result = std::async(std::launch::async, std::move(call));
    if (result.wait_for(kGenerous) != std::future_status::ready) {
        ADD_FAILURE() << what << " still running after " << kGenerous.count() << " s";
        peer.stop();
    }
    return result.get();
}

// Catches a handshake or transaction held for as long as the peer keeps sending (an endless data
// phase, data of another transaction), or for as long as it trickles (a response or init ack a
// byte at a time): each ends at its deadline with the time-out code, or at once with the
// protocol error, and the peer sees its connection closed.
TEST(PtpDeadline, MisbehavingPeerEndsTheExchange)
{
    struct Case {
        Behaviour behaviour;
        bool openFails;     // the handshake itself fails
        bool askDataset;    // the misbehaviour answers GetDeviceInfo after a good OpenSession
        uint16_t expected;
    };
    const Case kCases[] = {
        {Behaviour::FloodData, false, false, kErrData},
        {Behaviour::FloodOtherTid, false, false, kErrData},
        {Behaviour::SlowResponse, false, false, kErrTimeout},
        {Behaviour::TrickleInitAck, true, false, kErrTimeout},
        {Behaviour::TrickleData, false, true, kErrTimeout},
        {Behaviour::FloodDataset, false, true, kErrData},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(ptppeer::name(c.behaviour));
        Peer peer(c.behaviour);
        ASSERT_NE(peer.port(), 0);
        PtpIpConnection conn;
        PtpSession session(conn);
        const uint16_t rc = boundedCall(peer, std::string("a client of a peer that ") + ptppeer::name(c.behaviour),
                                        [&]() -> uint16_t {
                                            PtpIpConnection::Options o;
                                            o.host = "127.0.0.1";
                                            o.port = peer.port();
                                            o.timeoutSec = kPatientSeconds;
                                            o.deadline = kDeadline;
                                            if (uint16_t r = conn.open(o); r != kRcOk || c.openFails)
                                                return r;
                                            uint16_t r = session.openSession(1);
                                            if (r != kRcOk || !c.askDataset)
                                                return r;
                                            VectorSink sink(PtpSession::kMaxDataset);
                                            return session.transact(kOpGetDeviceInfo, {}, nullptr, &sink);
                                        });
        EXPECT_EQ(rc, c.expected);
        EXPECT_TRUE(peer.misbehaving());
        EXPECT_TRUE(peer.waitClientClosed()) << "the connection stayed open after the exchange ended";
        if (!c.openFails) {
            EXPECT_TRUE(conn.broken());
            // Nothing more is read from a connection that is out of step.
            uint32_t value = 0;
            Container resp;
            EXPECT_EQ(session.transact(kOpCustom, {0xD001, value, 0}, &resp), kErrIo);
        }
    }
}

// Catches a dataset read that accepts whatever total the camera announces and lets the bytes of
// a slow stream earn it time: storage IDs announced at 64 MiB are refused at once as out of step,
// and a handle list within its cap (the largest but the property list's) trickled just above the
// earning rate ends at the deadline.
TEST(PtpDeadline, DatasetReadLivesWithinTheDeadline)
{
    struct Case {
        const char *name;
        uint16_t op;
        uint64_t announced;
        uint16_t expected;
    };
    const Case kCases[] = {
        {"storage IDs at 64 MiB, above every cap", kOpGetStorageIDs, 64ull << 20, kErrData},
        {"handles at 1 MiB, within their cap", kOpGetObjectHandles, 1 << 20, kErrTimeout},
    };
    static_assert((1 << 20) <= PtpDriver::kMaxHandleList);
    constexpr uint64_t kAboveEarning = PtpSession::kSaneRate * 5 / 4;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Peer peer(Behaviour::StreamDataset, c.announced, kAboveEarning, c.op);
        PtpDriver driver;
        ASSERT_EQ(driver.cameraInit(peer.portText(), kPatientSeconds, kDeadline), 0);
        std::vector<uint32_t> ids;
        EXPECT_EQ(boundedCall(peer, "a list from a peer that streams it slowly",
                              [&] {
                                  return c.op == kOpGetStorageIDs ? driver.getStorageIds(ids)
                                                                  : driver.getObjectHandles(0x10001, 0, 0, ids);
                              }),
                  c.expected);
        EXPECT_TRUE(peer.misbehaving());
        EXPECT_TRUE(peer.waitClientClosed()) << "the connection stayed open after the read ended";
        EXPECT_TRUE(ids.empty());
    }
}

// Catches a small dataset read with a large one's cap: an ObjectInfo of a few hundred bytes at
// most (and the storage and device information, a property's description and value) announced
// at 1 MiB and trickled at 80 KiB/s held the client for 13 s within a 30 s deadline. Each read
// takes at most what its dataset can hold, so this one is refused as soon as it is announced.
TEST(PtpDeadline, SmallDatasetsHaveSmallCaps)
{
    struct Case {
        const char *name;
        uint16_t op;
        std::function<uint16_t(PtpDriver &)> read;
    };
    const Case kCases[] = {
        {"ObjectInfo", kOpGetObjectInfo, [](PtpDriver &d) { ObjectInfoData o; return d.getObjectInfo(1, o); }},
        {"StorageInfo", kOpGetStorageInfo, [](PtpDriver &d) { StorageInfoData s; return d.getStorageInfo(0x10001, s); }},
        {"DeviceInfo", kOpGetDeviceInfo, [](PtpDriver &d) { DeviceInfoData i; return d.getDeviceInfo(i); }},
        {"DevicePropDesc", kOpGetDevicePropDesc, [](PtpDriver &d) { PropDescData p; return d.getDevicePropDesc(0x5001, p); }},
        {"DevicePropValue", kOpGetDevicePropValue,
         [](PtpDriver &d) { WireValue v; return d.getDevicePropValue(0x5001, kTypeUint8, v); }},
        {"StorageIDs", kOpGetStorageIDs, [](PtpDriver &d) { std::vector<uint32_t> ids; return d.getStorageIds(ids); }},
    };
    constexpr auto kCameraDeadline = 30s;
    constexpr uint64_t kTrickle = 80u * 1024;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Peer peer(Behaviour::StreamDataset, 1 << 20, kTrickle, c.op);
        PtpDriver driver;
        ASSERT_EQ(driver.cameraInit(peer.portText(), kPatientSeconds, kCameraDeadline), 0);
        const auto start = std::chrono::steady_clock::now();
        const uint16_t rc = boundedCall(peer, std::string(c.name) + " of a peer that trickles 1 MiB of it",
                                        [&] { return c.read(driver); });
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::printf("%s announced at 1 MiB: refused after %lld ms (the trickle takes %llu ms)\n", c.name,
                    (long long)took.count(), (unsigned long long)((1u << 20) * 1000 / kTrickle));
        EXPECT_EQ(rc, kErrData);
        EXPECT_LT(took, 5s) << "the read waited for the trickle";
        EXPECT_TRUE(peer.waitClientClosed()) << "the connection stayed open after the refused dataset";
    }
}

// The listing's size: the largest a camera may send (64 MiB), but under ThreadSanitizer, where
// the transfer and the tree of 64 MiB take 20 s and over 1 GB on two cores, 8 MiB: the hold
// below shows the lock the same way at any size.
#if defined(__SANITIZE_THREAD__)
constexpr uint64_t kListingBytes = 8ull << 20;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr uint64_t kListingBytes = 8ull << 20;
#else
constexpr uint64_t kListingBytes = PtpDriver::kMaxPropList;
#endif
#else
constexpr uint64_t kListingBytes = PtpDriver::kMaxPropList;
#endif

// Catches a listing that holds the client for its whole processing: a 64 MiB property list
// (129,300 objects with names of 254 characters) was parsed, made a tree and a list and logged
// object by object under the client's lock, so every other call, the connection watch's check
// among them, waited far longer than the list's transfer. The listing is held right after its
// transfer; a check made then must take less time than that transfer.
TEST(PtpListing, OtherCallsWaitNoLongerThanTheListsTransfer)
{
    Peer peer(Behaviour::BigListing, kListingBytes);
    ASSERT_NE(peer.port(), 0);
    // The transfer's own bound is far above what it takes: only the lock is under test.
    wcam::LibGphoto2 client(0, "127.0.0.1", 0, peer.port(), nullptr, nullptr, 120s);
    ASSERT_TRUE(boundedCall(peer, "connect", [&] { return client.connect(); }));
    std::mutex gate;
    std::condition_variable changed;
    bool held = false, released = false;
    client.setListedHook([&] {
        std::unique_lock lock(gate);
        held = true;
        changed.notify_all();
        changed.wait_for(lock, kGenerous, [&] { return released; });
    });
    auto release = [&] {
        {
            std::lock_guard lock(gate);
            released = true;
        }
        changed.notify_all();
    };
    const auto start = std::chrono::steady_clock::now();
    auto listing = std::async(std::launch::async, [&] {
        std::vector<WcamFile> files;
        const int rc = client.listFiles(1, files, kPatientSeconds);
        EXPECT_TRUE(files.empty()) << "the card holds no photos";
        return rc;
    });
    {
        std::unique_lock lock(gate);
        ASSERT_TRUE(changed.wait_for(lock, kGenerous, [&] { return held; })) << "the listing's transfer did not end";
    }
    const auto transfer = std::chrono::steady_clock::now() - start;
    const auto asked = std::chrono::steady_clock::now();
    auto check = std::async(std::launch::async, [&] { return client.checkConnection(); });
    // Waiting far longer than the transfer took tells a check held behind the listing.
    const bool answered = check.wait_for(std::max<std::chrono::steady_clock::duration>(transfer * 4, 10s)) ==
                          std::future_status::ready;
    const auto waited = std::chrono::steady_clock::now() - asked;
    release();
    const bool checked = check.get();
    const auto ms = [](auto d) { return (long long)std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::printf("listing of %llu objects in %llu MiB: transfer %lld ms; a check made after it waited %lld ms\n",
                (unsigned long long)Peer::listingObjects(kListingBytes), (unsigned long long)(kListingBytes >> 20),
                ms(transfer), ms(waited));
    EXPECT_TRUE(answered) << "the check waited behind the listing's processing";
    EXPECT_TRUE(checked);
    EXPECT_LT(waited, transfer) << "the check waited longer than the list's transfer";
    EXPECT_EQ(listing.get(), WCAM_OK);
    client.disconnect();
}

// Catches a data phase the client no longer keeps (a thumbnail its buffer refused, a download it
// cancelled while the camera streams on) that still earns time under the client's lock, and a
// stated size that earns a stream just above the sane rate all the time it asks for: each call
// fails once its bound has passed, the connection ends, and a call another thread made meanwhile
// (waiting for the client's lock) then returns.
TEST(PtpDeadline, DataTheClientDoesNotKeepEarnsNothing)
{
    enum class Call { Thumbnail, CancelledDownload, Download };
    struct Case {
        const char *name;
        Behaviour behaviour;
        uint64_t announced;
        uint64_t rate;
        Call call;
        int result;  // what the call reports: the refusal, the cancel, or the time-out
    };
    const Case kCases[] = {
        {"thumbnail refused by its buffer", Behaviour::StreamThumb, 32ull << 20, 160u * 1024, Call::Thumbnail,
         WCAM_ERR_BUFFER_TOO_SMALL},
        {"download cancelled", Behaviour::StreamObject, 64ull << 20, 256u * 1024, Call::CancelledDownload, -112},
        {"download at the sane rate's edge", Behaviour::StreamObject, 64ull << 20, 80u * 1024, Call::Download, -10},
    };
    const std::string dir = ::testing::TempDir();
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Peer peer(c.behaviour, c.announced, c.rate);
        wcam::LibGphoto2 client(0, "127.0.0.1", 0, peer.port(), nullptr, nullptr, kDeadline);
        ASSERT_TRUE(boundedCall(peer, "connect", [&] { return client.connect(); }));
        const std::string path = dir + "/wcam-stream-" + std::to_string(::getpid()) + ".jpg";
        auto transfer = std::async(std::launch::async, [&] {
            if (c.call == Call::Thumbnail) {
                std::vector<uint8_t> buffer(1 << 20);
                unsigned written = 0;
                return client.downloadToBuffer(1, "", wcam::kImageKindThumbnail, buffer.data(), int(buffer.size()),
                                               &written);
            }
            int outcome = 0;
            EXPECT_EQ(client.downloadToPath(1, path.c_str(), &outcome), WCAM_OK);
            return outcome;
        });
        ASSERT_TRUE(peer.waitStreamed(c.rate / 2)) << "the data phase did not start";
        if (c.call == Call::CancelledDownload)
            client.cancelDownload();
        auto other = std::async(std::launch::async, [&] { return client.wifiCheck(); });
        const bool ended = transfer.wait_for(kGenerous) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the transfer still running after " << kGenerous.count() << " s";
        EXPECT_EQ(other.wait_for(ended ? kGenerous : 0s), std::future_status::ready)
            << "the other thread's call still waiting for the client";
        if (!ended)
            peer.stop();  // ends the transfer, so the futures can be collected
        EXPECT_EQ(transfer.get(), c.result) << "a refused or cancelled transfer reports why it was given up";
        EXPECT_FALSE(other.get()) << "the connection outlived the transfer's bound";
        EXPECT_TRUE(peer.waitClientClosed());
        EXPECT_FALSE(std::filesystem::exists(path)) << "a partial download was left behind";
        client.disconnect();
    }
}

// Counts what the client's event thread hands on.
class CountingHooks : public wcam::PtpEventHooks {
public:
    int addListener(int, int, WcamListener *) override { return 0; }
    int removeListener(int, int, WcamListener *) override { return 0; }
    int attachClient(int, wcam::PTPClient *) override { return 0; }
    int queueEvent(int, int, int, int, int) override
    {
        {
            std::lock_guard lock(m);
            ++queued;
        }
        changed.notify_all();
        return 0;
    }
    uint64_t count()
    {
        std::lock_guard lock(m);
        return queued;
    }
    // Waits (bounded) until at least `n` events were handed on.
    bool waitQueued(uint64_t n)
    {
        std::unique_lock lock(m);
        return changed.wait_for(lock, kGenerous, [&] { return queued >= n; });
    }

private:
    std::mutex m;
    std::condition_variable changed;
    uint64_t queued = 0;
};

// Catches a flood on the event connection passed on to the dispatcher as fast as it comes (whose
// conversions take the client's lock) or starving the commands: events are taken at a bounded
// rate, commands keep being answered, and the client disconnects.
TEST(PtpDeadline, EventFloodIsTakenAtABoundedRate)
{
    Peer peer(Behaviour::FloodEvents);
    CountingHooks hooks;
    wcam::LibGphoto2 client(0, "127.0.0.1", 0, peer.port(), &hooks, nullptr, kDeadline);
    const auto start = std::chrono::steady_clock::now();  // no event can be taken before it
    ASSERT_TRUE(boundedCall(peer, "connect", [&] { return client.connect(); }));
    ASSERT_TRUE(peer.waitMisbehaving()) << "the peer's event flood did not start";
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(boundedCall(peer, "a command during the event flood", [&] { return client.wifiCheck(); }));
    // The burst and two seconds' worth after it: a client that takes every event it is sent gets
    // there at once, one that keeps the rate only after two seconds.
    using wcam::LibGphoto2;
    const uint64_t target = LibGphoto2::kEventBurst + 2 * LibGphoto2::kEventsPerSecond;
    ASSERT_TRUE(hooks.waitQueued(target)) << "the flood stalled at " << hooks.count() << " events taken";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t queued = hooks.count();
    EXPECT_LE(double(queued), LibGphoto2::kEventBurst + LibGphoto2::kEventsPerSecond * (seconds + 1))
        << queued << " events taken in " << seconds << " s";
    EXPECT_TRUE(boundedCall(peer, "disconnect during the event flood", [&] { return client.disconnect(); }));
}

// Catches a connection attempt that only its own deadline can end: interrupted from another
// thread it gives up at once, and the client never connects again.
TEST(PtpDeadline, InterruptEndsAConnectionAttempt)
{
    Peer peer(Behaviour::TrickleInitAck);
    wcam::LibGphoto2 client(0, "127.0.0.1", 0, peer.port(), nullptr, nullptr, 3600s);
    auto connected = std::async(std::launch::async, [&] { return client.connect(); });
    ASSERT_TRUE(peer.waitMisbehaving()) << "the handshake did not reach the peer";
    client.interrupt();
    ASSERT_EQ(connected.wait_for(kGenerous), std::future_status::ready)
        << "connect still waiting on the trickled init ack after the interrupt";
    EXPECT_FALSE(connected.get());
    EXPECT_TRUE(peer.waitClientClosed());
    EXPECT_FALSE(client.connect());
}

// Catches a session whose prepare waits on a trickling camera until the deadline, with nothing
// another thread can do about it: abortConnection ends it, and the session can be torn down.
TEST(PtpDeadline, AbortConnectionEndsAPrepare)
{
    wcam::SDKConfig::getInstance()->setOffline(false);  // an offline session would never reach the peer
    Peer peer(Behaviour::TrickleInitAck);
    WcamSession session;
    wcam::SessionOptions options;
    options.ptpIpPort = peer.port();
    options.ptpDeadline = 3600s;
    auto prepared = std::async(std::launch::async, [&] {
        return session.prepareSession("127.0.0.1", "user", "secret", options);
    });
    ASSERT_TRUE(peer.waitMisbehaving()) << "the handshake did not reach the peer";
    session.abortConnection();
    ASSERT_EQ(prepared.wait_for(kGenerous), std::future_status::ready)
        << "prepareSession still waiting on the trickled init ack after abortConnection";
    EXPECT_EQ(prepared.get(), WCAM_ERR_PREPARE_FAILED);
    EXPECT_EQ(session.prepareSession("127.0.0.1", "user", "secret", options), WCAM_ERR_PREPARE_FAILED);
    session.destroySession();
}

// Catches a prepare that waits as long as the camera likes: against each misbehaving peer it
// fails within the session's deadline (one failure, the session unprepared).
TEST(PtpDeadline, PrepareFailsAgainstEachMisbehavingPeer)
{
    wcam::SDKConfig::getInstance()->setOffline(false);  // an offline session would never reach the peer
    for (Behaviour b : {Behaviour::FloodData, Behaviour::FloodOtherTid, Behaviour::SlowResponse,
                        Behaviour::TrickleInitAck}) {
        SCOPED_TRACE(ptppeer::name(b));
        Peer peer(b);
        WcamSession session;
        wcam::SessionOptions options;
        options.ptpIpPort = peer.port();
        options.ptpDeadline = kDeadline;
        EXPECT_EQ(boundedCall(peer, std::string("prepareSession against a peer that ") + ptppeer::name(b),
                              [&] { return session.prepareSession("127.0.0.1", "user", "secret", options); }),
                  WCAM_ERR_PREPARE_FAILED);
        EXPECT_FALSE(session.checkWifiConnection());
        EXPECT_TRUE(peer.waitClientClosed());
    }
}

}  // namespace
