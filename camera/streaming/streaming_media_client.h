// StreamingMediaClient: the session's entry point to the streaming side. It holds at most one
// running stream (a Streaming_MediaAPI); every stream operation forwards to it, with a fixed
// answer when there is none. The stream is held through a shared pointer taken under a mutex,
// so the connection watch's isStreamInactive never meets a stream being deleted.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <wcam/wcam_frame_buffer.h>
#include <wcam/wcam_stream_format.h>

#include "media_video_format.h"
#include "stream_events.h"
#include "stream_options.h"

namespace wcam {

class Streaming_MediaAPI;

class StreamingMediaClient {
public:
    /// Its streams take `options` (the session's); the hooks they carry are registered for
    /// `sessionId` while the client lives.
    StreamingMediaClient(int sessionId, const std::string &peerAddress, int connectionMode,
                         const StreamOptions &options = {});
    /// Stops a stream that is still running.
    virtual ~StreamingMediaClient();
    StreamingMediaClient(const StreamingMediaClient &) = delete;
    StreamingMediaClient &operator=(const StreamingMediaClient &) = delete;

    /// Starts a stream: "file://" paths the local player, others "rtsp://" + peer address (with the
    /// options' RTSP port when it is not 554) + path. 0 when it runs (or already runs for this path
    /// and kind); WCAM_ERR_OPERATION_FAILED when it failed (the failed stream is held and
    /// stopMediaStream still gives 0); WCAM_ERR_STREAM_NOT_ALLOWED while the other kind runs.
    virtual int startMediaStream(const std::string &path, int isVideoPb, int reserved, int disableAudio,
                                 int checkJpegStart, int decodeAac);
    /// WCAM_ERR_NO_STREAM without a stream.
    virtual int stopMediaStream();
    /// Any thread, without waiting on the camera: a start or a PAUSE/PLAY waiting on the camera
    /// fails now, and every later start fails at once (WCAM_ERR_OPERATION_FAILED). A running
    /// stream runs on until it is stopped. For a teardown that must not wait on the camera.
    void interrupt();
    virtual int enableAudioStream();
    virtual int disableAudioStream();
    /// False without a stream.
    virtual bool isStreaming();
    /// True without a stream: no RTP data arrives.
    virtual bool isStreamInactive();
    virtual bool containsVideoStream();
    virtual bool containsAudioStream();
    virtual int getNextVideoFrame(WcamFrameBuffer *frame);
    virtual int lendNextVideoFrame(int maxSize, const WcamFrameConsumer &consume);
    virtual int getNextAudioFrame(WcamFrameBuffer *frame);
    virtual int getVideoFormat(MediaVideoFormat *format);
    virtual int getAudioFormat(WcamAudioFormat *format);
    virtual int startSaveFile(const std::string &path, const std::string &name, int fileType, int withAudio);
    virtual int stopSaveFile();
    virtual int pause();
    virtual int resume();
    virtual int seek(double seconds);
    virtual int getLength(double *seconds);

    int getSessionId() const { return sessionId_; }
    const std::string &getPeerAddress() const { return peerAddress_; }
    int getConnectionMode() const { return connectionMode_; }

    /// Test seam: makes isStreaming / isStreamInactive report a stream's state without a real
    /// stream (connection-watch tests). std::nullopt restores the real answers.
    struct StreamStateOverride {
        bool streaming;
        bool inactive;
    };
    void overrideStreamState(std::optional<StreamStateOverride> state);

private:
    std::shared_ptr<Streaming_MediaAPI> current();

    const int sessionId_;
    const std::string peerAddress_;
    const int connectionMode_;
    const StreamOptions options_;
    std::mutex apiMutex_;
    std::shared_ptr<Streaming_MediaAPI> api_;  // guarded by apiMutex_
    bool interrupted_ = false;                 // guarded by apiMutex_; never cleared
    std::atomic<bool> overridden_{false};
    std::atomic<bool> overrideStreaming_{false};
    std::atomic<bool> overrideInactive_{true};
    // Removed after the destructor has stopped the stream, so no event of it finds the hooks gone.
    StreamEventHookRegistration hooks_;
};

} // namespace wcam
