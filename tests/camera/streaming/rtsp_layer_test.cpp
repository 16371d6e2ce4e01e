// The client layer's text parsers: SDP, RTSP replies and their headers, URLs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtsp/event_loop.h"
#include "rtsp/media_session.h"
#include "rtsp/rtp_depacketizer.h"
#include "rtsp/rtp_packet.h"
#include "rtsp/rtp_receiver.h"
#include "rtsp/rtp_reorder.h"
#include "rtsp/rtsp_message.h"
#include "rtsp/sdp.h"
#include "rtsp/sdp_config.h"

using namespace wcam::rtsp;

namespace {

const char kFileSdp[] =
    "v=0\r\n"
    "o=- 1 1 IN IP4 127.0.0.1\r\n"
    "s=camsim\r\n"
    "t=0 0\r\n"
    "a=control:*\r\n"
    "a=range:npt=0-3.000\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;profile-level-id=42C01F;sprop-parameter-sets=Z0LAH9kAUBbsBEAAAAMAQAAADwPGDJI=,aMuMsg==\r\n"
    "a=framerate:30\r\n"
    "a=x-dimensions:320,160\r\n"
    "a=control:track1\r\n"
    "m=audio 0 RTP/AVP 97\r\n"
    "a=rtpmap:97 mpeg4-generic/44100/2\r\n"
    "a=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3;config=1210\r\n"
    "a=control:track2\r\n"
    "m=audio 0 RTP/AVP 11\r\n"
    "a=control:track3\r\n";

}  // namespace

// Catches attributes attached to the wrong media line, names not upper-cased, static types and
// default channel counts lost.
TEST(Sdp, ParsesSessionAndMediaLines)
{
    auto s = parseSdp(kFileSdp);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->control, "*");
    EXPECT_DOUBLE_EQ(s->playEnd, 3.0);
    ASSERT_EQ(s->media.size(), 3u);
    const SdpMedia &v = s->media[0];
    EXPECT_EQ(v.medium, "video");
    EXPECT_EQ(v.payloadType, 96);
    EXPECT_EQ(v.codecName, "H264");
    EXPECT_EQ(v.clockRate, 90000u);
    EXPECT_EQ(v.channels, 1u);
    EXPECT_EQ(v.control, "track1");
    EXPECT_DOUBLE_EQ(v.frameRate, 30);
    EXPECT_EQ(v.width, 320u);
    EXPECT_EQ(v.height, 160u);
    EXPECT_EQ(v.fmtpValue("packetization-mode"), "1");
    const SdpMedia &a = s->media[1];
    EXPECT_EQ(a.codecName, "MPEG4-GENERIC");
    EXPECT_EQ(a.clockRate, 44100u);
    EXPECT_EQ(a.channels, 2u);
    EXPECT_EQ(a.fmtpValue("config"), "1210");
    EXPECT_EQ(a.fmtpValue("sizelength"), "13");
    const SdpMedia &l = s->media[2];
    EXPECT_EQ(l.codecName, "L16");
    EXPECT_EQ(l.clockRate, 44100u);
    EXPECT_EQ(l.channels, 1u);
}

// Catches a clock range taken as npt and an x-framerate ignored.
TEST(Sdp, RangesAndVariants)
{
    struct Case {
        const char *name;
        const char *text;
        bool ok;
        double fps;
        std::string absStart;
    };
    const Case cases[] = {
        {"x-framerate", "v=0\nm=video 0 RTP/AVP 26\na=x-framerate:15\n", true, 15, ""},
        {"clock range", "v=0\na=range:clock=20261214T090000Z-20261214T090010Z\nm=video 0 RTP/AVP 26\n",
         true, 0, "20261214T090000Z"},
        {"no version", "m=video 0 RTP/AVP 26\n", false, 0, ""},
        {"garbage", "\x01\x02=\n==\nm=\na=rtpmap:\n", false, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto s = parseSdp(c.text);
        ASSERT_EQ(s.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_DOUBLE_EQ(s->media.at(0).frameRate, c.fps);
        EXPECT_EQ(s->media.at(0).codecName, "JPEG");
        EXPECT_EQ(s->absStartTime, c.absStart);
    }
}

// Catches a reply accepted before its body is complete, and oversized headers or bodies.
TEST(RtspReply, FramingAndLimits)
{
    struct Case {
        const char *name;
        std::string text;
        ParseStatus status;
    };
    const std::string big(kMaxHeaderBytes + 10, 'a');
    const Case cases[] = {
        {"plain", "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n", ParseStatus::kDone},
        {"cut short", "RTSP/1.0 200", ParseStatus::kNeedMore},
        {"body pending", "RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", ParseStatus::kNeedMore},
        {"body too big", "RTSP/1.0 200 OK\r\nContent-Length: 65537\r\n\r\n", ParseStatus::kError},
        {"negative length", "RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", ParseStatus::kError},
        {"header too big", "RTSP/1.0 200 OK\r\nX: " + big, ParseStatus::kError},
        {"not rtsp", "HTTP/1.1 200 OK\r\n\r\n", ParseStatus::kError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtspReply r;
        size_t used = 0;
        EXPECT_EQ(parseRtspReply(c.text, r, &used), c.status);
    }
    RtspReply r;
    size_t used = 0;
    std::string two = "RTSP/1.0 404 Not Found\r\nCSeq: 3\r\nContent-Length: 2\r\n\r\nxyRTSP/1.0 200 OK\r\n";
    ASSERT_EQ(parseRtspReply(two, r, &used), ParseStatus::kDone);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.reason, "Not Found");
    EXPECT_EQ(r.cseq(), 3);
    EXPECT_EQ(r.body, "xy");
    EXPECT_EQ(two.substr(used), "RTSP/1.0 200 OK\r\n");
}

// Catches RTP-Info entries split inside a URL query and session timeouts lost.
TEST(RtspReply, HeaderValues)
{
    auto info = parseRtpInfo("url=rtsp://h:8554/H264?W=720&H=400/track1;seq=65530;rtptime=4294967000,"
                             "url=rtsp://h:8554/H264?W=720&H=400/track2;seq=7");
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].url, "rtsp://h:8554/H264?W=720&H=400/track1");
    EXPECT_TRUE(info[0].hasSeq);
    EXPECT_EQ(info[0].seq, 65530);
    EXPECT_EQ(info[0].rtptime, 4294967000u);
    EXPECT_FALSE(info[1].hasRtptime);
    SessionHeader s;
    ASSERT_TRUE(parseSessionHeader("ABCD1234;timeout=60", &s));
    EXPECT_EQ(s.id, "ABCD1234");
    EXPECT_EQ(s.timeout, 60);
    uint16_t a = 0, b = 0;
    ASSERT_TRUE(parseServerPorts("RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971", &a, &b));
    EXPECT_EQ(a, 6970);
    EXPECT_EQ(b, 6971);
    EXPECT_FALSE(parseServerPorts("RTP/AVP;unicast", &a, &b));
}

// Catches RTP-Info lists written with white space after the commas merged into one entry (the
// video track then takes the audio track's seq and rtptime), quoted URLs split at their commas,
// and numbers with junk behind them taken as numbers.
TEST(RtspReply, RtpInfoLists)
{
    struct Case {
        const char *name;
        const char *value;
        std::vector<std::string> entries;  // "url seq rtptime", "-" for an absent number
    };
    const Case kCases[] = {
        {"no space", "url=rtsp://h/f/stream=0;seq=15001;rtptime=357334391,url=rtsp://h/f/stream=1;seq=26526;rtptime=1820456490",
         {"rtsp://h/f/stream=0 15001 357334391", "rtsp://h/f/stream=1 26526 1820456490"}},
        {"one space", "url=rtsp://h/f/stream=0;seq=15001;rtptime=357334391, url=rtsp://h/f/stream=1;seq=26526;rtptime=1820456490",
         {"rtsp://h/f/stream=0 15001 357334391", "rtsp://h/f/stream=1 26526 1820456490"}},
        {"tabs and spaces around parameters", "url=rtsp://h/f/track1 ;\tseq=1 ; rtptime=2 ,\t url=rtsp://h/f/track2;seq=3;rtptime=4\t",
         {"rtsp://h/f/track1 1 2", "rtsp://h/f/track2 3 4"}},
        {"three entries", "url=rtsp://h/f/track1;seq=1;rtptime=10, url=rtsp://h/f/track2;seq=2;rtptime=20,  url=rtsp://h/f/track3;seq=3;rtptime=30",
         {"rtsp://h/f/track1 1 10", "rtsp://h/f/track2 2 20", "rtsp://h/f/track3 3 30"}},
        {"quoted url with a comma in its path", "url=\"rtsp://h/a, url=b/track1\";seq=5;rtptime=6, url=\"rtsp://h/a,b/track2\";seq=7;rtptime=8",
         {"rtsp://h/a, url=b/track1 5 6", "rtsp://h/a,b/track2 7 8"}},
        {"comma in an unquoted query", "url=rtsp://h/H264?W=720,400/track1;seq=1;rtptime=2",
         {"rtsp://h/H264?W=720,400/track1 1 2"}},
        {"entry without rtptime", "url=rtsp://h/f/track1;seq=9, url=rtsp://h/f/track2;seq=7;rtptime=1",
         {"rtsp://h/f/track1 9 -", "rtsp://h/f/track2 7 1"}},
        {"trailing junk after a number", "url=rtsp://h/f/track1;seq=12x;rtptime=5, url=rtsp://h/f/track2;seq=3;rtptime=357334391 junk, url=rtsp://h/f/track3;seq=4;rtptime=6",
         {"rtsp://h/f/track3 4 6"}},
        {"empty", "", {}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (const RtpInfoEntry &e : parseRtpInfo(c.value))
            got.push_back(e.url + " " + (e.hasSeq ? std::to_string(e.seq) : "-") + " " +
                          (e.hasRtptime ? std::to_string(e.rtptime) : "-"));
        EXPECT_EQ(got, c.entries);
    }
}

// Catches the control path put after the query's end or a doubled slash.
TEST(RtspUrl, ControlAndAuthority)
{
    EXPECT_EQ(resolveControlUrl("rtsp://h:8554/H264?W=720&H=400&BR=5000000", "track1"),
              "rtsp://h:8554/H264?W=720&H=400&BR=5000000/track1");
    EXPECT_EQ(resolveControlUrl("rtsp://h/a/", "track2"), "rtsp://h/a/track2");
    EXPECT_EQ(resolveControlUrl("rtsp://h/a", "*"), "rtsp://h/a");
    EXPECT_EQ(resolveControlUrl("rtsp://h/a", "rtsp://x/y"), "rtsp://x/y");
    std::string host, path;
    uint16_t port = 0;
    ASSERT_TRUE(parseRtspUrl("rtsp://127.0.0.1:8554/H264?W=1", &host, &port, &path));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 8554);
    EXPECT_EQ(path, "/H264?W=1");
    ASSERT_TRUE(parseRtspUrl("rtsp://cam/x", &host, &port, &path));
    EXPECT_EQ(port, 554);
    EXPECT_FALSE(parseRtspUrl("http://cam/x", &host, &port, &path));
    EXPECT_FALSE(parseRtspUrl("rtsp://cam:0/x", &host, &port, &path));
}

// Catches base64 records merged or hex configs accepted when malformed.
TEST(SdpConfig, SpropAndHex)
{
    auto recs = parseSpropParameterSets("Z0LAHw==,aMuMsg==,,!!");
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0], (std::vector<uint8_t>{0x67, 0x42, 0xc0, 0x1f}));
    EXPECT_EQ(recs[1], (std::vector<uint8_t>{0x68, 0xcb, 0x8c, 0xb2}));
    EXPECT_EQ(parseHexConfig("1210"), (std::vector<uint8_t>{0x12, 0x10}));
    EXPECT_TRUE(parseHexConfig("").empty());
    EXPECT_TRUE(parseHexConfig("121").empty());
    EXPECT_TRUE(parseHexConfig("12zz").empty());
    const uint8_t raw[] = {1, 2, 3, 4, 5};
    std::vector<uint8_t> back;
    ASSERT_TRUE(base64Decode(base64Encode(raw, 5), back));
    EXPECT_EQ(back, std::vector<uint8_t>(raw, raw + 5));
}

// Catches reordering that breaks at the 16-bit wrap or delivers duplicates.
TEST(RtpReorder, AcrossSequenceWrap)
{
    RtpReorderBuffer buf(8);
    std::vector<uint16_t> got;
    std::vector<bool> gaps;
    auto deliver = [&](RtpReorderBuffer::Packet &p, bool gap) {
        got.push_back(p.seq);
        gaps.push_back(gap);
    };
    auto push = [&](uint16_t seq) { buf.push({seq, {}, std::chrono::steady_clock::now()}, deliver); };
    for (uint16_t s : {65533, 65535, 65534, 1, 0, 0, 65534, 2})
        push(s);
    EXPECT_EQ(got, (std::vector<uint16_t>{65533, 65534, 65535, 0, 1, 2}));
    // A lost packet: the window fills and delivery goes on with a gap mark.
    got.clear();
    gaps.clear();
    for (uint16_t s = 4; s < 4 + 9; ++s)
        push(s);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), 4);
    EXPECT_TRUE(gaps.front());
    buf.flushAll(deliver);
    EXPECT_EQ(got.back(), 12);
}

// Catches a sender's restarted numbering handed on as if it continued the stream: the first
// packet after the jump must carry the gap mark, or a depacketiser joins fragments of the old
// stream to the new one.
TEST(RtpReorder, RestartedNumberingIsAGap)
{
    struct Case {
        const char *name;
        uint16_t restart;
    };
    const Case kCases[] = {{"far back", 45300}, {"far ahead", 9000}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        RtpReorderBuffer buf(32);
        std::vector<std::pair<uint16_t, bool>> got;
        auto deliver = [&](RtpReorderBuffer::Packet &p, bool gap) { got.emplace_back(p.seq, gap); };
        for (uint16_t s : {uint16_t(2000), uint16_t(2001), c.restart, uint16_t(c.restart + 1)})
            buf.push({s, {}, std::chrono::steady_clock::now()}, deliver);
        buf.flushAll(deliver);
        const std::vector<std::pair<uint16_t, bool>> want = {
            {2000, false}, {2001, false}, {c.restart, true}, {uint16_t(c.restart + 1), false}};
        EXPECT_EQ(got, want);
    }
}

// Catches npt that jumps by 2^32 ticks when the RTP timestamp wraps after RTP-Info's rtptime,
// or that ignores the PLAY start and scale.
TEST(RtpNpt, AcrossTimestampWrap)
{
    EventLoop loop;
    std::string error;
    auto session = MediaSession::createNew(
        loop, "v=0\r\ns=x\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n", &error);
    ASSERT_TRUE(session) << error;
    ASSERT_EQ(session->subsessions().size(), 1u);
    MediaSubsession &sub = *session->subsessions()[0];
    session->setPlayRange(10.0, -1.0);
    sub.setRtpInfo(7, 0xffffff00u);
    FrameTiming t;
    t.rtpTimestamp = 0xffffff00u + 90000u;  // one second later, past the wrap
    EXPECT_NEAR(sub.getNormalPlayTime(t), 11.0, 1e-9);
    t.rtpTimestamp = 0xffffff00u - 9000u;  // a frame from before the PLAY point
    EXPECT_NEAR(sub.getNormalPlayTime(t), 9.9, 1e-9);
    session->setScale(2.0f);
    t.rtpTimestamp = 0xffffff00u + 45000u;
    EXPECT_NEAR(sub.getNormalPlayTime(t), 11.0, 1e-9);
}

// Catches RTP headers parsed past the datagram (CSRC, extension, padding).
TEST(RtpPacket, HeaderBounds)
{
    std::vector<uint8_t> ok = {0x80, 0xe0, 0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 2, 0xaa, 0xbb};
    RtpHeader h;
    ASSERT_TRUE(parseRtpPacket(ok.data(), ok.size(), &h));
    EXPECT_TRUE(h.marker);
    EXPECT_EQ(h.payloadType, 96);
    EXPECT_EQ(h.seq, 0x1234);
    EXPECT_EQ(h.payloadSize, 2u);
    auto bad = ok;
    bad[0] = 0x8f;  // 15 CSRCs beyond the end
    EXPECT_FALSE(parseRtpPacket(bad.data(), bad.size(), &h));
    bad = ok;
    bad[0] = 0xa0;  // padding
    bad.back() = 9;
    EXPECT_FALSE(parseRtpPacket(bad.data(), bad.size(), &h));
    bad = ok;
    bad[0] = 0x90;  // extension header with a huge length
    EXPECT_FALSE(parseRtpPacket(bad.data(), bad.size(), &h));
    std::vector<uint8_t> sr = {0x80, 200, 0, 6, 0, 0, 0, 9, 0, 0, 0, 1, 0x80, 0, 0, 0, 0, 0, 0x10, 0,
                               0, 0, 0, 0, 0, 0, 0, 0, 0x81, 203, 0, 1, 0, 0, 0, 9};
    RtcpInfo info;
    ASSERT_TRUE(parseRtcpCompound(sr.data(), sr.size(), &info));
    EXPECT_TRUE(info.hasSenderReport);
    EXPECT_EQ(info.rtpTimestamp, 0x1000u);
    EXPECT_TRUE(info.bye);
    auto rr = buildReceiverReport(5, "tavrix");
    EXPECT_EQ(rr.size() % 4, 0u);
}

// Catches whole NAL units copied on their way to a sink that takes lent frames (the sink's store
// would no longer be their only copy), units lent ahead of a frame still queued, and a STAP-A's
// units cut at the wrong places.
TEST(RtpReceiverHandOut, WholeUnitsAreLentFromTheDatagramItself)
{
    EventLoop loop;
    RtpReceiver receiver(loop, -1, 96, 90000, std::make_unique<H264Depacketizer>());
    std::vector<std::vector<uint8_t>> frames;
    std::vector<const uint8_t *> places;
    std::function<void()> ask = [&] {
        receiver.getNextFrameView(
            [&](const uint8_t *frame, unsigned size, FrameTiming) {
                frames.emplace_back(frame, frame + size);
                places.push_back(frame);
                ask();
            },
            {});
    };
    // Queued before anyone asks (the first packets wait for a second to fix the start), so
    // handed out first.
    const std::vector<std::vector<uint8_t>> early = {
        {0x80, 0x60, 0, 1, 0, 0, 0, 10, 0, 0, 0, 7, 0x67, 0x42, 0xc0, 0x1f},
        {0x80, 0x60, 0, 2, 0, 0, 0, 10, 0, 0, 0, 7, 0x68, 0xce, 0x3c, 0x80},
    };
    for (const auto &d : early)
        receiver.handleDatagram(d.data(), d.size());
    ask();
    ASSERT_EQ(frames.size(), 2u);
    // While the sink waits: a single unit, then a STAP-A of two.
    const std::vector<uint8_t> single = {0x80, 0x60, 0, 3, 0, 0, 0, 20, 0, 0, 0, 7, 0x41, 0x9a, 0x01};
    const std::vector<uint8_t> stap = {0x80, 0x60, 0, 4, 0, 0, 0, 30, 0, 0,    0,    7,
                                       0x18, 0,    2, 0x06, 0x05, 0, 3, 0x41, 0x9b, 0x02};
    receiver.handleDatagram(single.data(), single.size());
    receiver.handleDatagram(stap.data(), stap.size());
    const std::vector<std::vector<uint8_t>> expected = {{0x67, 0x42, 0xc0, 0x1f},
                                                        {0x68, 0xce, 0x3c, 0x80},
                                                        {0x41, 0x9a, 0x01},
                                                        {0x06, 0x05},
                                                        {0x41, 0x9b, 0x02}};
    ASSERT_EQ(frames, expected);
    EXPECT_EQ(places[2], single.data() + 12);
    EXPECT_EQ(places[3], stap.data() + 15);
    EXPECT_EQ(places[4], stap.data() + 19);
    EXPECT_TRUE(receiver.isCurrentlyAwaitingData());
}

// Catches a lent frame that differs from the copied one, and a request made from inside the
// hand-out (as a sink asks for its next frame) that is lost while more frames wait.
TEST(RtpReceiverHandOut, LentFramesMatchCopiedOnes)
{
    // Two single-NAL-unit packets and an FU-A picture in two fragments, all waiting before the
    // first request.
    const std::vector<std::vector<uint8_t>> datagrams = {
        {0x80, 0x60, 0, 1, 0, 0, 0, 10, 0, 0, 0, 7, 0x67, 0x42, 0xc0, 0x1f},
        {0x80, 0x60, 0, 2, 0, 0, 0, 10, 0, 0, 0, 7, 0x68, 0xce, 0x3c, 0x80},
        {0x80, 0x60, 0, 3, 0, 0, 0, 10, 0, 0, 0, 7, 0x7c, 0x85, 1, 2, 3},
        {0x80, 0xe0, 0, 4, 0, 0, 0, 10, 0, 0, 0, 7, 0x7c, 0x45, 4, 5},
    };
    const std::vector<std::vector<uint8_t>> expected = {
        {0x67, 0x42, 0xc0, 0x1f}, {0x68, 0xce, 0x3c, 0x80}, {0x65, 1, 2, 3, 4, 5}};
    for (bool lend : {false, true}) {
        SCOPED_TRACE(lend ? "lent" : "copied");
        EventLoop loop;
        RtpReceiver receiver(loop, -1, 96, 90000, std::make_unique<H264Depacketizer>());
        for (const auto &d : datagrams)
            receiver.handleDatagram(d.data(), d.size());
        std::vector<std::vector<uint8_t>> frames;
        std::vector<uint8_t> buffer(64);
        std::function<void()> ask = [&] {
            if (lend)
                receiver.getNextFrameView(
                    [&](const uint8_t *frame, unsigned size, FrameTiming) {
                        frames.emplace_back(frame, frame + size);
                        ask();
                    },
                    {});
            else
                receiver.getNextFrame(
                    buffer.data(), unsigned(buffer.size()),
                    [&](unsigned size, unsigned truncated, FrameTiming) {
                        EXPECT_EQ(truncated, 0u);
                        frames.emplace_back(buffer.begin(), buffer.begin() + size);
                        ask();
                    },
                    {});
        };
        ask();
        EXPECT_EQ(frames, expected);
        EXPECT_TRUE(receiver.isCurrentlyAwaitingData());
        receiver.stopGettingFrames();
        EXPECT_FALSE(receiver.isCurrentlyAwaitingData());
    }
}

// Catches packets of the play before a seek handed on after the seek's PLAY answer named the
// new play's first packet: they were sent from the old position, and their timestamps, read
// against the new play's RTP-Info, came out as frames of the wrong time (an audio frame of 4.99 s
// stamped 0.000). Also the fragment of an old picture left open and joined to the new play's
// first one. Cases: old packets behind the new ones, before them, and an old fragment open.
TEST(RtpReceiverNewPlay, PacketsFromBeforeThePlayAreDropped)
{
    auto packet = [](uint16_t seq, uint32_t ts, std::vector<uint8_t> payload) {
        std::vector<uint8_t> d = {0x80, 0x60, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24), uint8_t(ts >> 16),
                                  uint8_t(ts >> 8), uint8_t(ts), 0, 0, 0, 7};
        d.insert(d.end(), payload.begin(), payload.end());
        return d;
    };
    struct Case {
        const char *name;
        bool oldFirst;      // an old packet arrives before the answer too
        bool openFragment;  // the old play ends on the first fragment of a picture
    };
    const Case kCases[] = {{"old packets after the answer", false, false},
                           {"old packets on both sides", true, false},
                           {"an old picture left open", true, true}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        EventLoop loop;
        RtpReceiver receiver(loop, -1, 96, 90000, std::make_unique<H264Depacketizer>());
        std::vector<std::vector<uint8_t>> frames;
        std::vector<uint32_t> stamps;
        std::function<void()> ask = [&] {
            receiver.getNextFrameView(
                [&](const uint8_t *frame, unsigned size, FrameTiming t) {
                    frames.emplace_back(frame, frame + size);
                    stamps.push_back(t.rtpTimestamp);
                    ask();
                },
                {});
        };
        ask();
        // The old play: numbers 500 on, at the old position (timestamp 449100, 4.99 s).
        for (uint16_t s = 500; s < 503; ++s)
            receiver.handleDatagram(packet(s, 449100, {0x41, 0x9a, uint8_t(s)}).data(), 15);
        if (c.oldFirst)
            receiver.handleDatagram(packet(503, 449100, {0x41, 0x9a, 3}).data(), 15);
        if (c.openFragment)
            receiver.handleDatagram(packet(504, 452100, {0x7c, 0x85, 9, 9}).data(), 16);
        const size_t oldFrames = frames.size();
        // The seek's PLAY is answered: its play starts at number 900 (timestamp 0).
        receiver.startAt(900);
        receiver.handleDatagram(packet(505, 452100, {0x7c, 0x45, 8, 8}).data(), 16);
        receiver.handleDatagram(packet(900, 0, {0x65, 1, 2}).data(), 15);
        receiver.handleDatagram(packet(506, 455100, {0x41, 0x9a, 6}).data(), 15);
        receiver.handleDatagram(packet(901, 3000, {0x7c, 0x85, 4}).data(), 15);
        receiver.handleDatagram(packet(902, 3000, {0x7c, 0x45, 5}).data(), 15);
        ask();  // frames joined from fragments are queued: asking again hands them out
        const std::vector<std::vector<uint8_t>> after(frames.begin() + long(oldFrames), frames.end());
        const std::vector<std::vector<uint8_t>> want = {{0x65, 1, 2}, {0x65, 4, 5}};
        EXPECT_EQ(after, want);
        for (size_t i = oldFrames; i < stamps.size(); ++i)
            EXPECT_LT(stamps[i], 449100u) << "a frame of the old position after the seek";
        EXPECT_EQ(receiver.stalePackets(), 2u);
    }
}
