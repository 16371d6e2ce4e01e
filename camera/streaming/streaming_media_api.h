// Streaming_MediaAPI: one running stream (a live preview or the playback of one camera file).
// It owns the stream's media control, runs the stream's thread (joined at stop, never
// detached), waits for the start's outcome and forwards frames, formats, audio switches, pause,
// resume, seek and length to the frame control and the media control.
//
// A start (init, startStream) and a stop may come from different threads: the connection watch
// stops the stream of a camera it found lost while a start on another thread waits for its
// outcome. lifeMutex_ keeps the making and the teardown of the stream's parts apart; the start
// waits for its outcome without it, so such a stop never waits for the start's bound.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "streaming_media_control.h"

namespace wcam {

class Streaming_MediaAPI {
public:
    virtual ~Streaming_MediaAPI();

    int init();
    int startStream(const std::string &url, int isVideoPb, int reserved, int disableAudio, int checkJpegStart,
                    int decodeAac);
    int stopStream();
    int enableAudioStream();
    int disableAudioStream();
    bool isStreaming() const;
    bool containsVideoStream() const;
    bool containsAudioStream() const;
    int getNextVideoFrame(WcamFrameBuffer *frame);
    int lendNextVideoFrame(int maxSize, const WcamFrameConsumer &consume);
    int getNextAudioFrame(WcamFrameBuffer *frame);
    int getVideoFormat(MediaVideoFormat *format);
    int getAudioFormat(WcamAudioFormat *format);
    int startSaveFile(const std::string &path, const std::string &name, int fileType, int withAudio);
    int stopSaveFile();
    int pause();
    int resume();
    int seek(double seconds);
    int getLength(double *seconds);
    virtual bool isStreamInactive() = 0;
    /// Any thread, without waiting on the camera: a start waiting for its outcome fails now (its
    /// stream torn down by the start itself), a PAUSE/PLAY waiting for its reply fails, and every
    /// later start of this stream fails at once. For a teardown that must not wait on a camera
    /// that stopped answering.
    void interrupt();

    Streaming_MediaControl *control() { return control_.get(); }
    const std::string &url() const { return url_; }
    bool isVideoPb() const { return control_ && control_->isVideoPb; }

protected:
    // Sets the stream up afresh with the flags of the last startStream and plays it from `from`.
    int openStream(double from);
    // A seek that the stream can no longer carry (the camera has sent the whole file and the
    // stream has closed): the stream is opened again and played from `seconds`.
    int reopenAt(double seconds);

    virtual std::unique_ptr<Streaming_MediaControl> createMediaControl() = 0;
    virtual int do_stopStream() = 0;
    virtual int runStreamThread() = 0;
    /// interrupt()'s part for the kind of stream, under lifeMutex_ with control_ made.
    virtual void do_interrupt() {}

    std::atomic<bool> paused_{false};
    // Set by interrupt() before it takes lifeMutex_; read by openStream under it.
    std::atomic<bool> interrupted_{false};
    // Guards control_ being made, the stream's thread being started and joined (thread_ of the
    // remote stream) and the stop's teardown of the control's parts. Never held while a start
    // waits for its outcome; the stream's own threads never take it.
    std::mutex lifeMutex_;
    std::unique_ptr<Streaming_MediaControl> control_;
    std::string url_;
    // The flags of the last startStream, for a stream opened again.
    struct StartFlags {
        int isVideoPb = 0, disableAudio = 0, checkJpegStart = 0, decodeAac = 0;
    } startFlags_;
};

class Streaming_MediaAPI_Remote : public Streaming_MediaAPI {
public:
    Streaming_MediaAPI_Remote(int sessionId, int transportType, const StreamOptions &options = {})
        : sessionId_(sessionId), transportType_(transportType), options_(options)
    {
    }
    ~Streaming_MediaAPI_Remote() override;
    bool isStreamInactive() override;

protected:
    std::unique_ptr<Streaming_MediaControl> createMediaControl() override;
    int do_stopStream() override;
    int runStreamThread() override;
    void do_interrupt() override;

private:
    Streaming_MediaControl_Remote &remote() { return static_cast<Streaming_MediaControl_Remote &>(*control_); }
    int sessionId_;
    [[maybe_unused]] int transportType_;  // connection mode of the session, kept for the RTSP transport choice
    const StreamOptions options_;
    std::thread thread_;
};

class Streaming_MediaAPI_Local : public Streaming_MediaAPI {
public:
    explicit Streaming_MediaAPI_Local(int sessionId, const StreamOptions &options = {})
        : sessionId_(sessionId), options_(options)
    {
    }
    bool isStreamInactive() override { return false; }

protected:
    std::unique_ptr<Streaming_MediaControl> createMediaControl() override;
    int do_stopStream() override;
    int runStreamThread() override;

private:
    int sessionId_;
    const StreamOptions options_;
};

}  // namespace wcam
