// The RTSP media client of a stream: set-up, formats, PLAY and close.
//
// Index: ---- Client and state ---- ---- Start ---- ---- Formats ---- ---- Ending ----
#include "live555_media_client.h"

#include <wcam/wcam_error.h>

#include <cerrno>
#include <cstdio>

#include "codec_map.h"
#include "h264_sps.h"
#include "live555_media_sink.h"
#include "rtsp/sdp_config.h"
#include "sdk_log.h"
#include "stream_events.h"
#include "streaming_media_control.h"

namespace wcam {

namespace {

constexpr const char *kApiTag = "media_api";

rtsp::EventLoop &env(Live555MediaClient *c) { return c->loop(); }

// "[URL:"<url>"]: " in front of the handlers' progress lines.
rtsp::EventLoop &prefixed(Live555MediaClient *c)
{
    return env(c) << "[URL:\"" << c->url() << "\"]: ";
}

const char *yesNo(bool v) { return v ? "true" : "false"; }

}  // namespace

// ---- Client and state ----

Live555MediaState::~Live555MediaState()
{
    // The sinks are cleared first, then the stream timer is unscheduled through the session's own
    // loop, and only then is the session released, so no sink outlives the subsessions it was
    // created on. The timer is unscheduled only when a session exists, because the loop is reached
    // through it.
    sinks.clear();
    if (session && streamTimerTask)
        session->loop().unschedule(streamTimerTask);
    session.reset();
}

// Linear search over the (subsession, sink) pairs; null when the subsession has no sink. There is
// at most one pair per opened stream, because a slot gets a sink only while its opened flag is
// false.
Live555MediaSink *Live555MediaState::sinkOf(rtsp::MediaSubsession *sub)
{
    for (auto &[s, sink] : sinks)
        if (s == sub)
            return sink.get();
    return nullptr;
}

// Erases the first pair for `sub` and so destroys its sink; a subsession without a sink leaves the
// list unchanged.
void Live555MediaState::closeSink(rtsp::MediaSubsession *sub)
{
    for (auto it = sinks.begin(); it != sinks.end(); ++it)
        if (it->first == sub) {
            sinks.erase(it);
            return;
        }
}

Live555MediaClient::Live555MediaClient(rtsp::EventLoop &loop, Streaming_MediaControl_Remote &c, const std::string &url,
                                       const std::string &userAgent)
    : rtsp::RtspClient(loop, url, userAgent), control(c)
{
    sdkLog(kChannelRtp, kLevelInfo, "Live555MediaClient", "create rtsp client....");
}

Live555MediaClient::~Live555MediaClient()
{
    sdkLog(kChannelRtp, kLevelInfo, "Live555MediaClient", "close rtsp client....");
    // Requests still in flight learn of the close now, while their handlers can still see this
    // client whole; the base destructor would call them with only its own part left.
    resetConnection(ECANCELED);
}

// `verbosity` and `tunnelPort` are accepted but unused. When `connect` fails, the half-made client
// is destroyed on return, so its destructor runs `resetConnection(ECANCELED)` before the caller
// ever sees it.
std::unique_ptr<Live555MediaClient> Live555MediaClient::create(rtsp::EventLoop &loop, Streaming_MediaControl_Remote &control,
                                                               const std::string &url, int verbosity,
                                                               const std::string &applicationName, int tunnelPort,
                                                               std::string *error)
{
    (void)verbosity;
    (void)tunnelPort;
    std::unique_ptr<Live555MediaClient> c(
        new Live555MediaClient(loop, control, url, applicationName + " (Tavrix 360 streaming)"));
    if (!c->connect(control.sessionId, 0, error))
        return nullptr;
    return c;
}

// ---- Start ----

bool createRtspClientForStream(rtsp::EventLoop &loop, const char *applicationName, Streaming_MediaControl_Remote &control)
{
    // Builds the client, stores it in `control`, and starts the DESCRIBE → SETUP (one per chosen
    // subsession) → PLAY chain. The chain ends in `reportStart(false)` on success or in
    // `closeRtspStream` plus `reportStart(true)` at any failing step.
    std::string error;
    auto client = Live555MediaClient::create(loop, control, control.url, 1, applicationName, 0, &error);
    if (!client) {
        loop << "Failed to create a RTSP client for URL \"" << control.url << "\": " << error << "\n";
        return false;
    }
    // Stored before DESCRIBE is sent: `closeRtspStream` acts only on the client that is
    // `control.client`, so a failure handler could not close a client that was never stored here.
    control.client = std::move(client);
    control.hasClient = true;
    control.client->sendDescribeCommand(onDescribeReply);
    return true;
}

// A plain `static_cast`; it relies on every handler in this file being registered through a
// `Live555MediaClient`.
static Live555MediaClient *asClient(rtsp::RtspClient *c) { return static_cast<Live555MediaClient *>(c); }

// A nonzero `resultCode` means the request failed, and `resultString` then holds the error; on
// success it holds the SDP text. Each failure path closes the stream before reporting the failed
// start.
void onDescribeReply(rtsp::RtspClient *rc, int resultCode, std::string resultString)
{
    Live555MediaClient *client = asClient(rc);
    Streaming_MediaControl_Remote &control = client->control;
    if (control.closed)
        return;  // the stream was closed while the request was out
    Live555MediaState &scs = client->state;
    if (resultCode != 0) {
        prefixed(client) << "Failed to get a SDP description: " << resultString << "\n";
        closeRtspStream(client);
        control.reportStart(true);
        return;
    }
    prefixed(client) << "Got a SDP description:\n" << resultString << "\n";
    std::string error;
    scs.session = rtsp::MediaSession::createNew(client->loop(), resultString, &error);
    if (!scs.session) {
        prefixed(client) << "Failed to create a MediaSession object from the SDP description: " << error << "\n";
        closeRtspStream(client);
        control.reportStart(true);
        return;
    }
    // The RTP and RTCP sockets listen on the interface that reaches the camera, for the camera.
    scs.session->setEndpoints(client->localAddress(), client->peerAddress());
    if (!scs.session->hasSubsessions()) {
        prefixed(client) << "This session has no media subsessions (i.e., no \"m=\" lines)\n";
        closeRtspStream(client);
        control.reportStart(true);
        return;
    }
    // Resets the cursor that `setupStreamSubsessions` keeps in the state across SETUP round trips.
    scs.iterator = 0;
    setupStreamSubsessions(client);
}

// A resumable walk over the subsessions. It sends at most one SETUP per call and returns, and
// `onSetupReply` calls back in to continue from `scs.iterator`. Only when the walk has passed the
// last subsession does it build the frame pipeline and send PLAY.
void setupStreamSubsessions(Live555MediaClient *client)
{
    Streaming_MediaControl_Remote &control = client->control;
    Live555MediaState &scs = client->state;
    auto &subs = scs.session->subsessions();
    while (scs.iterator < subs.size()) {
        // The cursor moves past `sub` before its SETUP is sent, so `onSetupReply` finds this
        // subsession at `iterator - 1`.
        rtsp::MediaSubsession *sub = subs[scs.iterator++].get();
        sdkLog(kChannelRtp, kLevelInfo, kApiTag, "subsession: %p, codecName: %s", static_cast<void *>(sub),
               sub->codecName().c_str());
        sdkLog(kChannelRtp, kLevelInfo, kApiTag, "subsession: %p, mediumName: %s", static_cast<void *>(sub),
               sub->mediumName().c_str());
        int id = codecIdFromName(sub->codecName().c_str());
        if (id == kCodecUnknown) {
            // An unknown codec is skipped; the set-up goes on with the next subsession.
            sdkLog(kChannelRtp, kLevelInfo, kApiTag, "The peer stream's codec(%s) is unknown!!", sub->codecName().c_str());
            continue;
        }
        sdkLog(kChannelRtp, kLevelInfo, kApiTag, "videoCodec: %s", yesNo(isVideoCodec(id)));
        sdkLog(kChannelRtp, kLevelInfo, kApiTag, "audioCodec: %s", yesNo(isAudioCodec(id)));
        // The first video subsession takes the video slot; audio takes the audio slot only if it
        // did not take video. For example, H264, H264, AAC gives H264 #1 as video, skips H264 #2
        // and gives AAC as audio. If the SETUP for H264 #1 failed, its slot is cleared first, so
        // H264 #2 would take it instead.
        bool asVideo = !scs.videoSubsession && isVideoCodec(id);
        bool asAudio = !asVideo && !scs.audioSubsession && isAudioCodec(id);
        if (!asVideo && !asAudio) {
            // A third or a second video/audio subsession is skipped as well.
            sdkLog(kChannelRtp, kLevelInfo, kApiTag, "extra subsession (%s) skipped", sub->codecName().c_str());
            continue;
        }
        std::string error;
        // A failed initiate leaves both slots free for a later subsession.
        if (!sub->initiate(&error)) {
            env(client) << "Failed to initiate the \"" << sub->codecName() << "\" subsession: " << error << "\n";
            continue;
        }
        env(client) << "Initiated the \"" << sub->codecName() << "\" subsession (client ports "
                    << sub->clientPortNum() << "-" << (sub->clientPortNum() + 1) << ")\n";
        (asVideo ? scs.videoSubsession : scs.audioSubsession) = sub;
        client->sendSetupCommand(*sub, onSetupReply);
        return;
    }
    sdkLog(kChannelRtp, kLevelInfo, kApiTag, "scs.vidSubsession: %s", scs.videoSubsession ? "not null" : "is null");
    sdkLog(kChannelRtp, kLevelInfo, kApiTag, "scs.audSubsession: %s", scs.audioSubsession ? "not null" : "is null");
    int r = finishStreamSetup(control, scs);
    if (r != 0) {
        // Nothing can carry frames: close now rather than leave the set-up running.
        closeRtspStream(client);
        control.reportStart(true);
        return;
    }
    // A stream asked for but not opened is switched off, so later stages do not wait for it.
    if (!control.videoStreamOpened)
        control.videoEnabled = false;
    if (!control.audioStreamOpened)
        control.audioEnabled = false;
    rtsp::MediaSession &session = *scs.session;
    // An SDP with an absolute time range plays that range. Otherwise PLAY starts at `playFrom` at
    // scale 1.0.
    if (!session.absStartTime().empty()) {
        client->sendPlayCommand(session, onPlayReply, session.absStartTime(), session.absEndTime(), 1.0f);
    } else {
        // For example, a range of 0 to 120 gives 120, which `onPlayReply` reports as "for up to
        // 120 seconds". A range with both ends at 0 gives 0, and nothing is added.
        scs.duration = session.playEndTime() - session.playStartTime();
        client->sendPlayCommand(session, onPlayReply, control.playFrom.load(), -1.0, 1.0f);
    }
}

// Runs once per SETUP. On failure it drops the chosen slot, unless that stream is already open,
// and resumes the walk. On success it opens a sink for each chosen slot not yet opened, then
// resumes the walk.
void onSetupReply(rtsp::RtspClient *rc, int resultCode, std::string resultString)
{
    Live555MediaClient *client = asClient(rc);
    Streaming_MediaControl_Remote &control = client->control;
    if (control.closed)
        return;
    Live555MediaState &scs = client->state;
    if (resultCode != 0) {
        env(client) << "Failed to set up subsession: " << resultString << "\n";
        // The subsession chosen for this SETUP is dropped from the choice.
        rtsp::MediaSubsession *sub = scs.session->subsessions()[scs.iterator - 1].get();
        if (scs.videoSubsession == sub && !control.videoStreamOpened)
            scs.videoSubsession = nullptr;
        if (scs.audioSubsession == sub && !control.audioStreamOpened)
            scs.audioSubsession = nullptr;
        setupStreamSubsessions(client);
        return;
    }
    // Set on every successful SETUP; `onPlayReply` refreshes the range once more after PLAY.
    control.session = scs.session.get();
    control.rangeStart = scs.session->playStartTime();
    control.rangeEnd = scs.session->playEndTime();
    struct Kind {
        rtsp::MediaSubsession *sub;
        bool video;
    };
    // The loop covers both slots; a slot already opened by an earlier reply is skipped, so its
    // sink is never made twice.
    for (Kind k : {Kind{scs.videoSubsession, true}, Kind{scs.audioSubsession, false}}) {
        if (!k.sub)
            continue;
        std::atomic<bool> &opened = k.video ? control.videoStreamOpened : control.audioStreamOpened;
        if (opened)
            continue;
        env(client) << "Set up the \"" << k.sub->codecName() << "\" subsession (client ports " << k.sub->clientPortNum()
                    << "-" << (k.sub->clientPortNum() + 1) << ")\n";
        int id = codecIdFromName(k.sub->codecName().c_str());
        if (id == kCodecUnknown || (k.video ? !isVideoCodec(id) : !isAudioCodec(id))) {
            sdkLog(kChannelRtp, kLevelInfo, kApiTag,
                   k.video ? "The peer stream's codec(%d %s) is unknown or not video codec!!"
                           : "The peer stream's codec(%d %s) is unknown or not audio codec!!",
                   id, k.sub->codecName().c_str());
            continue;
        }
        // The flag is set before the sink exists and is put back on failure, so
        // `finishStreamSetup` then treats this stream as not opened.
        opened = true;
        (k.video ? control.videoCodec : control.audioCodec) = id;
        auto sink = Live555MediaSink::createNew(*k.sub, control, control.url);
        if (!sink) {
            env(client) << "Failed to create a data sink for the \"" << k.sub->codecName()
                        << "\" subsession: out of memory\n";
            opened = false;
            continue;
        }
        env(client) << "Created a data sink for the \"" << k.sub->codecName() << "\" subsession\n";
        k.sub->miscPtr = client;
        // The raw pointer is taken before ownership moves into `sinks`.
        Live555MediaSink *raw = sink.get();
        scs.sinks.emplace_back(k.sub, std::move(sink));
        rtsp::MediaSubsession *sub = k.sub;
        // Both the end-of-data callback and the RTCP BYE reach `onSubsessionEnded` for this
        // subsession. `closeRtspStream` clears the BYE handlers so they cannot fire after the
        // close.
        raw->startPlaying([client, sub] { onSubsessionEnded(client, sub); });
        if (auto *rtcp = sub->rtcpInstance())
            rtcp->setByeHandler([client, sub] { onSubsessionBye(client, sub); });
    }
    sdkLog(kChannelRtp, kLevelInfo, kApiTag, "scs.vidSubsession: %s", scs.videoSubsession ? "not null" : "is null");
    sdkLog(kChannelRtp, kLevelInfo, kApiTag, "scs.audSubsession: %s", scs.audioSubsession ? "not null" : "is null");
    sdkLog(kChannelRtp, kLevelInfo, kApiTag, "scs.videoStreamOpened: %s", yesNo(control.videoStreamOpened));
    sdkLog(kChannelRtp, kLevelInfo, kApiTag, "scs.audioStreamOpened: %s", yesNo(control.audioStreamOpened));
    setupStreamSubsessions(client);
}

// Every reply handler first ignores replies that arrive after `closeRtspStream`. Here success
// refreshes the play range and reports a start without error.
void onPlayReply(rtsp::RtspClient *rc, int resultCode, std::string resultString)
{
    Live555MediaClient *client = asClient(rc);
    Streaming_MediaControl_Remote &control = client->control;
    if (control.closed)
        return;
    if (resultCode != 0) {
        prefixed(client) << "Failed to start playing session: " << resultString << "\n";
        closeRtspStream(client);
        control.reportStart(true);
        return;
    }
    rtsp::MediaSession &s = *client->state.session;
    control.rangeStart = s.playStartTime();
    control.rangeEnd = s.playEndTime();
    prefixed(client) << "Started playing session";
    if (client->state.duration > 0)
        env(client) << " (for up to " << client->state.duration << " seconds)";
    env(client) << "...\n";
    control.reportStart(false);
}

// ---- Formats ----

int finishStreamSetup(Streaming_MediaControl_Remote &control, Live555MediaState &state)
{
    // Builds the frame queue and frame control from the opened streams and stores them in
    // `control` only when every step succeeds. On failure the locals are destroyed and a code is
    // returned: a queue that cannot be made or set up gives `WCAM_ERR_BUFFER_TOO_SMALL`, a missing
    // frame control gives `WCAM_ERR_SETUP_FAILED`, and a failing frame-control init gives its own
    // code.
    MediaVideoFormat video;
    WcamAudioFormat audio;
    fillMediaFormats(control, state, video, audio);
    auto queue = control.factory->createFrameQueue(control);
    if (!queue)
        return WCAM_ERR_BUFFER_TOO_SMALL;
    bool hasAudio = control.audioStreamOpened, hasVideo = control.videoStreamOpened;
    double videoRate = hasVideo ? video.getFps() : 0;
    // For example, 8000 Hz × 1 channel × 16 bits gives 128000 bits per second. A stream that is
    // not opened passes 0.
    double audioRate = hasAudio ? double(audio.getFrequency()) * audio.getNChannels() * audio.getSampleBits() : 0;
    if (queue->init(control.isVideoPb, hasAudio, control.audioCodec, hasVideo, control.videoCodec, videoRate, audioRate) != 0)
        return WCAM_ERR_BUFFER_TOO_SMALL;
    auto frameControl = control.factory->createFrameControl(control);
    if (!frameControl)
        return WCAM_ERR_SETUP_FAILED;
    if (int r = frameControl->init(queue.get()); r != 0)
        return r;
    frameControl->setVideoFormat(video);
    frameControl->setAudioFormat(audio);
    control.frameControl = std::move(frameControl);
    control.frameQueue = std::move(queue);
    return WCAM_OK;
}

// Fills each format only from a slot whose stream was opened. When both are open, the logged
// payload format is the audio one, because audio is read last.
void fillMediaFormats(Streaming_MediaControl_Remote &control, Live555MediaState &state, MediaVideoFormat &video,
                      WcamAudioFormat &audio)
{
    int payloadFormat = -1;
    if (control.videoStreamOpened && state.videoSubsession) {
        rtsp::MediaSubsession &v = *state.videoSubsession;
        video.setCodecName(v.codecName());
        video.setMediumName(v.mediumName());
        video.setCodec(control.videoCodec);
        video.setWidth(int(v.videoWidth()));
        video.setHeight(int(v.videoHeight()));
        // No frame rate in the description: 30, so the frame interval stays finite.
        video.setFps(v.videoFPS() > 0 ? int(v.videoFPS() + 0.5) : 30);
        if (control.videoCodec == kCodecH264) {
            // The parameter sets must come first: the SPS size step reads csd0, which
            // `fillH264CodecConfig` writes.
            fillH264CodecConfig(video, v);
            fillVideoSizeInfoFromSPS(video, v);
        }
        payloadFormat = v.rtpPayloadFormat();
    }
    if (control.audioStreamOpened && state.audioSubsession) {
        rtsp::MediaSubsession &a = *state.audioSubsession;
        audio.setCodec(control.audioCodec);
        // The audio rate is taken from the RTP timestamp clock of the subsession.
        audio.setFrequency(int(a.rtpTimestampFrequency()));
        audio.setNChannels(int(a.numChannels()));
        audio.setSampleBits(sampleBitsForCodec(control.audioCodec));
        if (control.audioCodec == kCodecAac) {
            std::vector<uint8_t> config = rtsp::parseHexConfig(a.fmtpValue("config"));
            sdkLog(kChannelSdk, kLevelInfo, "faad2_cfg", "config size: %d", int(config.size()));
            // No configuration: the decoder is not set up with garbage.
            control.aacConfig = config;
            if (!config.empty())
                control.factory->initAacDecoder(config.data(), int(config.size()));
        }
        payloadFormat = a.rtpPayloadFormat();
    }
    sdkLog(kChannelSdk, kLevelInfo, kApiTag, "codec %d", audio.getCodec());
    sdkLog(kChannelSdk, kLevelInfo, kApiTag, "frequency %d", audio.getFrequency());
    sdkLog(kChannelSdk, kLevelInfo, kApiTag, "NChannels %d", audio.getNChannels());
    sdkLog(kChannelSdk, kLevelInfo, kApiTag, "sampleBits %d", audio.getSampleBits());
    sdkLog(kChannelSdk, kLevelInfo, kApiTag, "payloadFormat %d", payloadFormat);
}

// Prints nothing when verbose RTP logging is off or the input is null or negative. Bytes go out in
// rows of eight, and a short last row is padded with zeros while `size:` shows its real count;
// e.g. 10 bytes print rows with 8 and 2.
void __dump_data(const uint8_t *data, int size)
{
    if (sdkLogLevelOff(kChannelRtp, kLevelVerbose) != 0 || data == nullptr || size < 0)
        return;
    const char *tag = "media_spi_h264";
    sdkLog(kChannelRtp, kLevelVerbose, tag, "-----------------------------------------");
    sdkLog(kChannelRtp, kLevelVerbose, tag, "total size: %d", size);
    for (int i = 0; i < size; i += 8) {
        uint8_t b[8] = {};
        int n = size - i < 8 ? size - i : 8;
        for (int j = 0; j < n; ++j)
            b[j] = data[i + j];
        sdkLog(kChannelRtp, kLevelVerbose, tag, "size: %d, 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x", n,
               b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    }
    sdkLog(kChannelRtp, kLevelVerbose, tag, "-----------------------------------------");
}

// Only the first two `sprop-parameter-sets` records are used: record 0 becomes csd0 and record 1
// becomes csd1. Any further records are ignored.
void fillH264CodecConfig(MediaVideoFormat &video, rtsp::MediaSubsession &sub)
{
    auto records = rtsp::parseSpropParameterSets(sub.fmtpValue("sprop-parameter-sets"));
    sdkLog(kChannelRtp, kLevelInfo, "media_spi_h264", "numsPropRecords: %d", int(records.size()));
    for (size_t i = 0; i < records.size() && i < 2; ++i) {
        // A zero byte followed by a three-byte start code. This is the form `h264_get_spspps` and
        // `hxxx_strip_AnnexB_startcode` expect in front of the parameter set.
        std::vector<uint8_t> csd = {0, 0, 0, 1};
        csd.insert(csd.end(), records[i].begin(), records[i].end());
        if (csd.size() > size_t(MediaVideoFormat::kCsdCapacity))
            continue;  // does not fit: the csd stays empty
        __dump_data(csd.data(), int(csd.size()));
        if (i == 0) {
            video.setCsd0(csd.data(), int(csd.size()));
            sdkLog(kChannelRtp, kLevelInfo, "media_spi_h264", "csd_0_size: %d", video.getCsd0Size());
        } else {
            video.setCsd1(csd.data(), int(csd.size()));
            sdkLog(kChannelRtp, kLevelInfo, "media_spi_h264", "csd_1_size: %d", video.getCsd1Size());
        }
    }
}

// Runs the three SPS steps and logs which one failed. It returns 0 on success and -1 otherwise,
// and the outputs are left untouched on failure.
int h264_sps_video_size(const uint8_t *buf, uint32_t len, unsigned *width, unsigned *height)
{
    switch (h264SpsVideoSize(buf, len, width, height)) {
    case SpsStep::kOk: return 0;
    case SpsStep::kGetSpsPps: sdkLog(kChannelRtp, kLevelInfo, "h264_dec_sps", "h264_get_spspps error"); break;
    case SpsStep::kStripStartCode:
        sdkLog(kChannelRtp, kLevelInfo, "h264_dec_sps", "hxxx_strip_AnnexB_startcode error");
        break;
    case SpsStep::kDecode: sdkLog(kChannelRtp, kLevelInfo, "h264_dec_sps", "test vlc h264, h264_decode_sps error"); break;
    }
    return -1;
}

// Needs csd0; the subsession argument is unused. If the SPS cannot be decoded, it still returns
// true when the SDP already gave a width or height, which are then kept.
bool fillVideoSizeInfoFromSPS(MediaVideoFormat &video, rtsp::MediaSubsession &)
{
    if (video.getCsd0Size() <= 0)
        return false;
    unsigned w = 0, h = 0;
    if (h264_sps_video_size(video.getCsd0(), uint32_t(video.getCsd0Size()), &w, &h) != 0)
        return video.getWidth() > 0 || video.getHeight() > 0;
    // The size is the cropped one; an uncropped 1920x1088 coding still means 1080 lines.
    if (w == 1920 && h == 1088)
        h = 1080;
    video.setWidth(int(w));
    video.setHeight(int(h));
    sdkLog(kChannelRtp, kLevelInfo, "fillVideoSizeInfoFromSPS", "line: %d, width: %d, height: %d", __LINE__, int(w),
           int(h));
    return true;
}

// ---- Ending ----

void onSubsessionEnded(Live555MediaClient *client, rtsp::MediaSubsession *sub)
{
    // Drops the ended subsession's sink. When it was the last sink, it sends TEARDOWN with no
    // reply handler and closes. `closeRtspStream` then finds no sinks left, so it does not send a
    // second TEARDOWN.
    Live555MediaState &scs = client->state;
    scs.closeSink(sub);
    if (!scs.sinks.empty()) {
        // The others play on; a seek has to open the stream again to hear from this one.
        client->control.subsessionEnded = true;
        return;
    }
    if (scs.session)
        client->sendTeardownCommand(*scs.session, nullptr);
    closeRtspStream(client);
}

void onSubsessionBye(Live555MediaClient *client, rtsp::MediaSubsession *sub)
{
    // Marks the end of the queue only for a subsession that carries an opened stream, using the
    // session's play end, or 0 without a session. The BYE handler is cleared so a repeated BYE
    // does nothing.
    Streaming_MediaControl_Remote &control = client->control;
    Live555MediaState &scs = client->state;
    bool opened = (sub == scs.videoSubsession && control.videoStreamOpened) ||
                  (sub == scs.audioSubsession && control.audioStreamOpened);
    if (opened && control.frameQueue)
        control.frameQueue->markStreamEnd(scs.session ? scs.session->playEndTime() : 0);
    env(client) << "Received RTCP \"BYE\" on \"" << sub->codecName() << "\" subsession\n";
    if (auto *rtcp = sub->rtcpInstance())
        rtcp->setByeHandler(nullptr);
    onSubsessionEnded(client, sub);
}

// Closes only the client currently held in `control`, and only once: `closed` is tested and set
// under `closeMutex`. Late replies, a second end callback or another thread calling this then
// return early. The remaining steps run without the lock.
void closeRtspStream(Live555MediaClient *client)
{
    if (client == nullptr)
        return;
    Streaming_MediaControl_Remote &control = client->control;
    {
        std::lock_guard lock(control.closeMutex);
        if (control.closed || control.client.get() != client)
            return;
        control.closed = 1;
    }
    control.failPendingCommand();
    if (control.frameQueue) {
        // The queue is unpaused before it is closed.
        control.frameQueue->setPaused(false, true);
        control.frameQueue->close();
    }
    Live555MediaState &scs = client->state;
    // Taken before `sinks` is cleared; TEARDOWN is sent only if some sink was still playing.
    bool anySink = !scs.sinks.empty();
    if (scs.session)
        for (auto &sub : scs.session->subsessions()) {
            if (auto *rtcp = sub->rtcpInstance())
                rtcp->setByeHandler(nullptr);
            if (uint64_t foreign = sub->foreignDatagrams(); foreign > 0)
                sdkLog(kChannelRtp, kLevelInfo, kApiTag, "%s subsession: %llu datagrams from other sources dropped",
                       sub->codecName().c_str(), static_cast<unsigned long long>(foreign));
        }
    scs.sinks.clear();
    if (anySink && scs.session)
        client->sendTeardownCommand(*scs.session, nullptr);
    prefixed(client) << "Closing the stream.\n";
    // The client may be the one whose handler is running: it is freed once the loop has ended.
    control.session = nullptr;
    control.hasClient = false;
    control.retiredClient = std::move(control.client);
    control.videoEnabled = false;
    control.audioEnabled = false;
    control.videoStreamOpened = false;
    control.audioStreamOpened = false;
    // The closed event is queued last, after every flag in `control` has been reset.
    queueStreamEvent(kEventStreamClosed, control.sessionId);
}

}  // namespace wcam
