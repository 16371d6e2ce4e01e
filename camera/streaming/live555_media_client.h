// The library's client of the camera's RTSP server for one stream: DESCRIBE, SETUP of the
// first video and first audio subsession (RTP over UDP) with a sink each, the stream's formats,
// frame queue and frame control, PLAY, and the close when the camera ends the stream. Runs on
// the stream's event-loop thread (closeRtspStream also on the stopping thread once the loop has
// ended).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wcam/wcam_stream_format.h>

#include "media_video_format.h"
#include "rtsp/media_session.h"
#include "rtsp/rtsp_client.h"

namespace wcam {

class Streaming_MediaControl_Remote;
class Live555MediaSink;

class Live555MediaState {
public:
    virtual ~Live555MediaState();

    size_t iterator = 0;  // next subsession to set up
    std::unique_ptr<rtsp::MediaSession> session;
    rtsp::MediaSubsession *audioSubsession = nullptr;
    rtsp::MediaSubsession *videoSubsession = nullptr;
    rtsp::EventLoop::TaskId streamTimerTask = 0;
    double duration = 0;
    // Sinks per subsession (closed before the session goes).
    std::vector<std::pair<rtsp::MediaSubsession *, std::unique_ptr<Live555MediaSink>>> sinks;

    Live555MediaSink *sinkOf(rtsp::MediaSubsession *subsession);
    void closeSink(rtsp::MediaSubsession *subsession);
};

class Live555MediaClient : public rtsp::RtspClient {
public:
    /// Null with a message when the URL is malformed or the connection fails.
    static std::unique_ptr<Live555MediaClient> create(rtsp::EventLoop &loop, Streaming_MediaControl_Remote &control,
                                                      const std::string &url, int verbosity,
                                                      const std::string &applicationName, int tunnelPort,
                                                      std::string *error);
    ~Live555MediaClient() override;

    Live555MediaState state;
    Streaming_MediaControl_Remote &control;

private:
    Live555MediaClient(rtsp::EventLoop &loop, Streaming_MediaControl_Remote &control, const std::string &url,
                       const std::string &userAgent);
};

bool createRtspClientForStream(rtsp::EventLoop &loop, const char *applicationName, Streaming_MediaControl_Remote &control);
void onDescribeReply(rtsp::RtspClient *client, int resultCode, std::string resultString);
void onSetupReply(rtsp::RtspClient *client, int resultCode, std::string resultString);
void onPlayReply(rtsp::RtspClient *client, int resultCode, std::string resultString);
void setupStreamSubsessions(Live555MediaClient *client);
int finishStreamSetup(Streaming_MediaControl_Remote &control, Live555MediaState &state);
void fillMediaFormats(Streaming_MediaControl_Remote &control, Live555MediaState &state, MediaVideoFormat &video,
                      WcamAudioFormat &audio);
void fillH264CodecConfig(MediaVideoFormat &video, rtsp::MediaSubsession &subsession);
bool fillVideoSizeInfoFromSPS(MediaVideoFormat &video, rtsp::MediaSubsession &subsession);
void onSubsessionEnded(Live555MediaClient *client, rtsp::MediaSubsession *subsession);
void onSubsessionBye(Live555MediaClient *client, rtsp::MediaSubsession *subsession);
void closeRtspStream(Live555MediaClient *client);
void __dump_data(const uint8_t *data, int size);

/// The logged size step of the SPS routine ("h264_dec_sps" lines on failure): 0 or -1.
int h264_sps_video_size(const uint8_t *buf, uint32_t len, unsigned *width, unsigned *height);

}  // namespace wcam
