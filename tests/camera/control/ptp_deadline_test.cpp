// The bounds of the PTP/IP client against a camera that never stops sending or sends very
// slowly: each exchange ends at its deadline (set small here) or at once when the peer is out of
// step, the connection is closed then, a flood of events does not starve the commands, and a
// connection attempt can be interrupted from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <wcam/wcam_error.h>
#include <wcam/wcam_session.h>

#include "ptp/libgphoto2.h"
#include "ptp/ptp_codes.h"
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
