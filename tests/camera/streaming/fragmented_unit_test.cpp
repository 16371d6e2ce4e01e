// H.264 units that come in FU-A fragments: lent by the receiver piece by piece and joined in the
// live queue's ring (no joined copy before it), with what a lost fragment, an interrupting unit,
// a closed stream, a unit beyond the receive size and a reader lending meanwhile do to them.
// Datagrams are fed to the receiver directly: nothing here waits for the network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec_map.h"
#include "fake_media_control.h"
#include "frame_path.h"
#include "frame_ring.h"
#include "live555_media_sink.h"
#include "rtsp/event_loop.h"
#include "rtsp/media_session.h"
#include "rtsp/rtp_depacketizer.h"
#include "rtsp/rtp_receiver.h"
#include "streaming_frame_queue.h"
#include "byte_pattern.h"

using namespace wcam;
using testutil::patternBytes;
using namespace wcam::rtsp;

namespace {

// One datagram: an RTP header (payload type 96) and its payload.
std::vector<uint8_t> rtp(uint16_t seq, uint32_t ts, const std::vector<uint8_t> &payload, bool marker = false)
{
    std::vector<uint8_t> d = {0x80,
                              static_cast<uint8_t>(0x60 | (marker ? 0x80 : 0)),
                              static_cast<uint8_t>(seq >> 8),
                              static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(ts >> 24),
                              static_cast<uint8_t>(ts >> 16),
                              static_cast<uint8_t>(ts >> 8),
                              static_cast<uint8_t>(ts),
                              0,
                              0,
                              0x12,
                              0x34};
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// The FU-A fragments of `nal` (header byte first), `pieceSize` bytes of it per fragment.
std::vector<std::vector<uint8_t>> fragments(const std::vector<uint8_t> &nal, size_t pieceSize)
{
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 1; at < nal.size(); at += pieceSize) {
        const size_t n = std::min(pieceSize, nal.size() - at);
        std::vector<uint8_t> p = {static_cast<uint8_t>((nal[0] & 0xe0) | 28),
                                  static_cast<uint8_t>((at == 1 ? 0x80 : 0) | (at + n == nal.size() ? 0x40 : 0) |
                                                       (nal[0] & 0x1f))};
        p.insert(p.end(), nal.begin() + static_cast<long>(at), nal.begin() + static_cast<long>(at + n));
        out.push_back(std::move(p));
    }
    return out;
}

// The receiver's reorder window, and a unit that fills it to give up a loss.
constexpr size_t kReorderWindow = 32;
const std::vector<uint8_t> kFiller = {0x06, 0x05, 0x01};

std::vector<uint8_t> nalUnit(uint8_t header, size_t size, uint8_t seed)
{
    std::vector<uint8_t> nal = patternBytes(size, seed);
    nal[0] = header;
    return nal;
}

// ---- Receiver ----

// What a sink taking pieces sees: frames joined from pieces and whole ones, and each kDrop.
struct PieceSink {
    explicit PieceSink(RtpReceiver &r) : receiver(r) {}
    void ask()
    {
        receiver.getNextFrameView(
            [this](const uint8_t *frame, unsigned size, FrameTiming) {
                EXPECT_FALSE(open) << "a whole frame while a unit is open";
                frames.emplace_back(frame, frame + size);
                ask();
            },
            {},
            [this](RtpReceiver::Piece piece, uint8_t header, const uint8_t *bytes, unsigned size, FrameTiming) {
                switch (piece) {
                case RtpReceiver::Piece::kStart:
                    EXPECT_FALSE(open) << "a start without the end or drop of the unit before";
                    open = true;
                    joined.assign(1, header);
                    break;
                case RtpReceiver::Piece::kDrop:
                    EXPECT_TRUE(open);
                    open = false;
                    ++drops;
                    return;
                default:
                    EXPECT_TRUE(open) << "a piece without its start";
                    break;
                }
                if (size > 0)
                    joined.insert(joined.end(), bytes, bytes + size);
                if (piece == RtpReceiver::Piece::kEnd) {
                    open = false;
                    frames.push_back(joined);
                    ++units;
                    ask();
                }
            });
    }
    RtpReceiver &receiver;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> joined;
    bool open = false;
    int drops = 0;
    int units = 0;  // frames that came as pieces
};

// Catches a unit lent in pieces that joins to other bytes than the copied frame, a lost or
// interrupted unit that is not dropped (its stale bytes joined to the next one), a unit begun
// before the sink waited that is lost or half lent, and pieces still handed to a sink whose
// request was replaced in the middle of a unit.
TEST(FragmentedUnitReceiver, PiecesJoinToTheFramesTheCopyPathGives)
{
    const auto idr = nalUnit(0x65, 341, 1), p1 = nalUnit(0x41, 200, 2), p2 = nalUnit(0x41, 150, 3);
    const std::vector<uint8_t> single = {0x41, 9, 9, 9};
    const auto idrF = fragments(idr, 100), p1F = fragments(p1, 80), p2F = fragments(p2, 60);
    ASSERT_EQ(idrF.size(), 4u);
    ASSERT_EQ(p1F.size(), 3u);
    ASSERT_EQ(p2F.size(), 3u);
    struct Case {
        const char *name;
        std::vector<std::vector<uint8_t>> payloads;  // one datagram each
        int lostBefore;  // a sequence number is lost before this datagram (-1: none)
        int askAfter;    // the sink asks after this many datagrams (0: before the first)
        int renewAfter;  // the sink's request is replaced after this many (-1: never)
        std::vector<std::vector<uint8_t>> frames;
        int drops, units;
    };
    const Case cases[] = {
        {"units in order", {idrF[0], idrF[1], idrF[2], idrF[3], single, p1F[0], p1F[1], p1F[2]}, -1, 0, -1,
         {idr, single, p1}, 0, 2},
        {"fragment lost mid-unit", {idrF[0], idrF[1], idrF[3], p1F[0], p1F[1], p1F[2]}, 2, 0, -1, {p1}, 1, 1},
        {"unit interrupted by another", {idrF[0], idrF[1], single, idrF[2], idrF[3], p2F[0], p2F[1], p2F[2]}, -1, 0,
         -1, {single, p2}, 1, 1},
        {"new start drops the open unit", {idrF[0], p1F[0], p1F[1], p1F[2]}, -1, 0, -1, {p1}, 1, 1},
        {"unit begun before the sink asked", {idrF[0], idrF[1], idrF[2], idrF[3], p1F[0], p1F[1], p1F[2]}, -1, 2,
         -1, {idr, p1}, 0, 0},
        {"request replaced mid-unit", {idrF[0], idrF[1], idrF[2], idrF[3], p1F[0], p1F[1], p1F[2]}, -1, 0, 2, {p1},
         0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EventLoop loop;
        RtpReceiver receiver(loop, -1, 96, 90000, std::make_unique<H264Depacketizer>());
        PieceSink sink(receiver);
        uint16_t seq = 1;
        for (size_t i = 0; i <= c.payloads.size(); ++i) {
            if (static_cast<int>(i) == c.askAfter)
                sink.ask();
            if (static_cast<int>(i) == c.renewAfter) {
                sink.open = false;  // the new request knows nothing of the unit
                sink.ask();
            }
            if (i == c.payloads.size())
                break;
            if (static_cast<int>(i) == c.lostBefore)
                ++seq;
            const auto d = rtp(seq++, 1000, c.payloads[i]);
            receiver.handleDatagram(d.data(), d.size());
        }
        // A loss is given up when the reorder window is full: filler units push it out.
        for (size_t i = 0; i < kReorderWindow; ++i) {
            const auto d = rtp(seq++, 2000, kFiller);
            receiver.handleDatagram(d.data(), d.size());
        }
        ASSERT_FALSE(sink.open);
        sink.ask();  // hands out what was queued before the sink asked
        std::vector<std::vector<uint8_t>> frames;
        for (const auto &f : sink.frames)
            if (f != kFiller)
                frames.push_back(f);
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(sink.drops, c.drops);
        EXPECT_EQ(sink.units, c.units);
        EXPECT_TRUE(receiver.isCurrentlyAwaitingData());
    }
}

// ---- Sink into the live queue ----

// Drops H.264 output from a lost frame to the next IDR picture; records the drops.
class DropUntilIdr : public h264_frame_drop_util {
public:
    void init(int, bool, double, double) override {}
    bool i_frame(const uint8_t *nal, int length, double) override
    {
        if (*dropping && !isIDRFrame(nal, length))
            return false;
        *dropping = false;
        return true;
    }
    void markFrameDropped(bool, double) override
    {
        *dropping = true;
        ++*dropped;
    }
    std::shared_ptr<bool> dropping = std::make_shared<bool>(false);
    std::shared_ptr<int> dropped = std::make_shared<int>(0);
};

// The library's queue and a drop state whose record the test keeps; no statistics thread.
class ChainFramePath : public FramePathFactory {
public:
    std::unique_ptr<Streaming_FrameQueue> createFrameQueue(Streaming_MediaControl &control) override
    {
        return std::make_unique<Streaming_FrameQueueImpl>(control);
    }
    std::unique_ptr<Streaming_FrameControl> createFrameControl(Streaming_MediaControl &) override { return nullptr; }
    std::unique_ptr<h264_frame_drop_util> createDropUtil() override
    {
        auto util = std::make_unique<DropUntilIdr>();
        dropping = util->dropping;
        dropped = util->dropped;
        return util;
    }
    std::unique_ptr<network_stream_statistics> createStatistics() override { return nullptr; }
    bool initAacDecoder(const uint8_t *, int) override { return false; }
    std::shared_ptr<bool> dropping;
    std::shared_ptr<int> dropped;
};

const char kH264Sdp[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=camsim\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;profile-level-id=42C00C;"
    "sprop-parameter-sets=Z0LADNkBQVsBEAAAAwAQAAADA8DxQqSA,aMuDyyA=\r\n"
    "a=framerate:30\r\na=x-dimensions:320,160\r\na=control:track1\r\n";

// Subsession, sink and live queue as a stream runs them, the datagrams fed to the receiver.
struct Chain {
    Chain()
    {
        std::string error;
        session = MediaSession::createNew(loop, kH264Sdp, &error);
        EXPECT_TRUE(session && session->hasSubsessions()) << error;
        sockaddr_in loopback{};
        loopback.sin_family = AF_INET;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        session->setEndpoints(loopback, loopback);
        sub = session->subsessions()[0].get();
        EXPECT_TRUE(sub->initiate(&error)) << error;
        control.factory = path;
        control.videoCodec = kCodecH264;
        auto q = std::make_unique<Streaming_FrameQueueImpl>(control);
        EXPECT_EQ(q->init(false, false, 0, true, kCodecH264, 30.0, 0.0), 0);
        queue = q.get();
        control.frameQueue = std::move(q);
        sink = Live555MediaSink::createNew(*sub, control, "rtsp://127.0.0.1/test");
        sink->startPlaying({});
    }
    ~Chain()
    {
        sink.reset();
        control.frameQueue.reset();
    }
    void feed(const std::vector<uint8_t> &payload, bool marker = false)
    {
        const auto d = rtp(seq++, ts, payload, marker);
        sub->readSource()->handleDatagram(d.data(), d.size());
    }
    void feedUnit(const std::vector<uint8_t> &nal, size_t pieceSize)
    {
        const auto pieces = fragments(nal, pieceSize);
        for (size_t i = 0; i < pieces.size(); ++i)
            feed(pieces[i], i + 1 == pieces.size());
        ts += 3000;
    }
    void feedWhole(const std::vector<uint8_t> &nal)
    {
        feed(nal, true);
        ts += 3000;
    }
    // The frames the queue stored, taken out of its ring.
    std::vector<std::vector<uint8_t>> stored()
    {
        std::vector<std::vector<uint8_t>> frames;
        FrameRing *ring = queue->videoRing();
        std::vector<uint8_t> out(static_cast<size_t>(ring->size()));
        int64_t len = 0;
        int codec = 0;
        double npt = 0;
        while (ring->get(out.data(), ring->size(), &len, &codec, &npt) == 0)
            frames.emplace_back(out.begin(), out.begin() + len);
        return frames;
    }

    EventLoop loop;
    std::unique_ptr<MediaSession> session;
    MediaSubsession *sub = nullptr;
    std::shared_ptr<ChainFramePath> path = std::make_shared<ChainFramePath>();
    testutil::FakeMediaControl control{7, false};
    Streaming_FrameQueueImpl *queue = nullptr;
    std::unique_ptr<Live555MediaSink> sink;
    uint16_t seq = 1;
    uint32_t ts = 90000;
};

// A stored frame: the start code (after the parameter sets for the stream's first IDR picture),
// then the NAL unit.
bool isStoredAs(const std::vector<uint8_t> &frame, const std::vector<uint8_t> &nal)
{
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    return frame.size() >= nal.size() + 4 &&
           std::equal(nal.begin(), nal.end(), frame.end() - static_cast<long>(nal.size())) &&
           std::memcmp(frame.data() + frame.size() - nal.size() - 4, kStartCode, 4) == 0 &&
           std::memcmp(frame.data(), kStartCode, 4) == 0;
}

// Catches a unit joined in the ring that differs from the same picture sent whole (prefix,
// parameter sets, byte order across the ring's end), and a unit joined in front of its own
// prefix.
TEST(FragmentedUnitChain, UnitInFragmentsIsStoredAsTheSamePictureSentWhole)
{
    const auto idr = nalUnit(0x65, 5000, 1), p = nalUnit(0x41, 3001, 2);
    Chain whole, pieces;
    whole.feedWhole(idr);
    whole.feedWhole(p);
    pieces.feedUnit(idr, 1400);
    pieces.feedUnit(p, 1400);
    const auto expected = whole.stored();
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_TRUE(isStoredAs(expected[0], idr));
    EXPECT_GT(expected[0].size(), idr.size() + 4);  // the parameter sets in front
    EXPECT_TRUE(isStoredAs(expected[1], p));
    EXPECT_EQ(pieces.stored(), expected);
    EXPECT_FALSE(pieces.queue->videoRing()->isOpen());
}

// Catches a unit whose fragment was lost, that the stream closed in the middle of, or that
// outgrew the receive size being stored cut short or left open in the ring (its bytes taken
// for good); a unit beyond the receive size not dropping the output to the next IDR picture.
TEST(FragmentedUnitChain, UnitThatCannotBeCompletedIsDroppedWhole)
{
    const auto idr = nalUnit(0x65, 3000, 1), p = nalUnit(0x41, 3000, 2), idr2 = nalUnit(0x65, 2000, 3);
    const auto huge = nalUnit(0x41, Live555MediaSink::kReceiveBufferSize, 4);
    struct Case {
        const char *name;
        const char *what;  // "loss", "close", "huge"
    };
    const Case cases[] = {{"fragment lost", "loss"}, {"stream closed mid-unit", "close"},
                          {"unit beyond the receive size", "huge"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        chain.feedUnit(idr, 1400);
        const std::string what = c.what;
        const auto &victim = what == "huge" ? huge : p;
        const auto pieces = fragments(victim, 1400);
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i == 1 && what == "loss")
                ++chain.seq;  // lost
            if (i == 1 && what == "close")
                chain.control.closed = 1;
            chain.feed(pieces[i], i + 1 == pieces.size());
            if (what == "huge" && i == 0) {
                EXPECT_TRUE(chain.queue->videoRing()->isOpen());
            }
        }
        chain.ts += 3000;
        if (what == "loss")
            for (size_t i = 0; i < kReorderWindow; ++i)
                chain.feedWhole(kFiller);
        EXPECT_FALSE(chain.queue->videoRing()->isOpen());
        if (what == "close") {
            const auto frames = chain.stored();
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_TRUE(isStoredAs(frames[0], idr));
            continue;
        }
        chain.feedUnit(p, 1400);  // after "huge": dropped until the next IDR picture
        chain.feedUnit(idr2, 1400);
        std::vector<std::vector<uint8_t>> frames;
        for (const auto &f : chain.stored())
            if (!isStoredAs(f, kFiller))
                frames.push_back(f);
        std::vector<const std::vector<uint8_t> *> nals = {&idr};
        if (what == "loss")
            nals.push_back(&p);  // nothing told the drop state: the lost unit never arrived
        nals.push_back(&idr2);
        ASSERT_EQ(frames.size(), nals.size());
        for (size_t i = 0; i < nals.size(); ++i)
            EXPECT_TRUE(isStoredAs(frames[i], *nals[i])) << "frame " << i;
        if (what == "huge") {
            EXPECT_GT(*chain.path->dropped, 0);
        } else {
            EXPECT_EQ(*chain.path->dropped, 0);
        }
        // Every byte taken out is free again: a frame as large as the ring fits.
        FrameRing *ring = chain.queue->videoRing();
        auto full = patternBytes(static_cast<size_t>(ring->size()), 5);
        EXPECT_EQ(ring->put(full.data(), ring->size(), kCodecH264, 9.0), 0);
    }
}

// Catches a unit's fragments written over a frame the reader holds lent, and a unit that would
// need those bytes stored over them instead of being dropped (and the output dropped to the next
// IDR picture).
TEST(FragmentedUnitChain, ReaderLendingWhileAUnitComesKeepsItsFrame)
{
    Chain chain;
    const auto idr = nalUnit(0x65, 3000, 1), p = nalUnit(0x41, 4000, 2), p2 = nalUnit(0x41, 4000, 3);
    chain.feedUnit(idr, 1400);
    FrameRing *ring = chain.queue->videoRing();
    LentFrame lent;
    ASSERT_EQ(ring->lend(&lent), 0);
    auto lentBytes = [&lent] {
        std::vector<uint8_t> v(lent.part[0], lent.part[0] + lent.partLength[0]);
        if (lent.part[1])
            v.insert(v.end(), lent.part[1], lent.part[1] + lent.partLength[1]);
        return v;
    };
    const std::vector<uint8_t> held = lentBytes();
    ASSERT_TRUE(isStoredAs(held, idr));

    chain.feedUnit(p, 1400);  // fits beside the lent frame
    EXPECT_EQ(lentBytes(), held);
    ASSERT_EQ(ring->frameCount(), 1);
    // Leave 2000 bytes free: the next unit would need the lent frame's.
    const int64_t room = ring->size() - lent.length - ring->usedBytes() - 2000;
    const auto filler = patternBytes(static_cast<size_t>(room), 7);
    ASSERT_EQ(ring->put(filler.data(), room, kCodecH264, 8.0), 0);
    chain.feedUnit(p2, 1400);
    EXPECT_EQ(lentBytes(), held);
    EXPECT_FALSE(ring->isOpen());
    EXPECT_EQ(*chain.path->dropped, 1);
    EXPECT_TRUE(*chain.path->dropping);
    ring->giveBack();

    const auto frames = chain.stored();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(isStoredAs(frames[0], p));
    EXPECT_EQ(frames[1], filler);
}

}  // namespace
