// StreamingMediaClient: start rules and thin forwards to the running stream.
#include "streaming_media_client.h"

#include <wcam/wcam_error.h>

#include "rtsp_settings.h"
#include "sdk_log.h"
#include "streaming_media_api.h"

namespace wcam {

// The hooks take the session id and the two event callbacks from the options; no stream exists
// until startMediaStream makes one.
StreamingMediaClient::StreamingMediaClient(int sessionId, const std::string &peerAddress, int connectionMode,
                                           const StreamOptions &options)
    : sessionId_(sessionId), peerAddress_(peerAddress), connectionMode_(connectionMode), options_(options),
      hooks_(sessionId, options.eventHook, options.eventParamsHook)
{
}

StreamingMediaClient::~StreamingMediaClient()
{
    // The stream is taken out of api_ under apiMutex_ and stopped after the lock is released, so
    // the stop, which may join the stream's thread, never holds the client's lock.
    std::shared_ptr<Streaming_MediaAPI> api;
    {
        std::lock_guard lock(apiMutex_);
        api = std::move(api_);
    }
    if (api)
        api->stopStream();
}

// A shared copy keeps the stream alive for the caller even if a stop or a new start drops api_
// while the call is running.
std::shared_ptr<Streaming_MediaAPI> StreamingMediaClient::current()
{
    std::lock_guard lock(apiMutex_);
    return api_;
}

int StreamingMediaClient::startMediaStream(const std::string &path, int isVideoPb, int reserved, int disableAudio,
                                           int checkJpegStart, int decodeAac)
{
    bool local = path.size() >= 8 && path.rfind("file://", 0) == 0;
    std::string url = local ? path.substr(7) : rtspUrl(peerAddress_, options_.rtspPort, path);
    if (auto api = current()) {
        if (api->isStreaming()) {
            // The same URL of the same kind already streaming counts as success and is not
            // restarted, even though it is logged as an error.
            if (api->url() == url && api->isVideoPb() == (isVideoPb != 0)) {
                sdkLog(kChannelRtp, kLevelError, "live555Media",
                       "media stream is already started. should close stream first.");
                return WCAM_OK;
            }
            // A running preview is never replaced by a playback, or the reverse: the start is
            // refused and the running stream is left alone.
            if (api->isVideoPb() != (isVideoPb != 0))
                return WCAM_ERR_STREAM_NOT_ALLOWED;  // a preview and a playback do not share the camera
        }
        // Not streaming (or another path of the same kind): this stream gives way.
        {
            std::lock_guard lock(apiMutex_);
            api_.reset();
        }
        // api_ is cleared before the stop, so a forward or an interrupt arriving meanwhile finds
        // no stream instead of the one being torn down.
        api->stopStream();
    }
    std::shared_ptr<Streaming_MediaAPI> api;
    if (local)
        api = std::make_shared<Streaming_MediaAPI_Local>(sessionId_, options_);
    else
        api = std::make_shared<Streaming_MediaAPI_Remote>(sessionId_, connectionMode_, options_);
    {
        std::lock_guard lock(apiMutex_);
        // interrupted_ is read under the same mutex that interrupt() sets it under, so either this
        // start is refused or api_ is published before the interrupt reads it.
        if (interrupted_) {
            sdkLog(kChannelRtp, kLevelError, "live555Media", "start media stream refused: the client was interrupted");
            return WCAM_ERR_OPERATION_FAILED;
        }
        api_ = api;  // an interrupt from now on reaches this stream
    }
    // init and startStream run outside apiMutex_; a stream that fails to start stays in api_ until
    // the next start or stop replaces it.
    int r = api->init();
    if (r == 0)
        r = api->startStream(url, isVideoPb, reserved, disableAudio, checkJpegStart, decodeAac);
    if (r != 0) {
        sdkLog(kChannelRtp, kLevelError, "live555Media", "start media stream failed");
        return r;
    }
    return WCAM_OK;
}

int StreamingMediaClient::stopMediaStream()
{
    std::shared_ptr<Streaming_MediaAPI> api;
    {
        std::lock_guard lock(apiMutex_);
        api = std::move(api_);
    }
    // Stopping with no stream reports WCAM_ERR_NO_STREAM, whereas the audio switches below succeed
    // when there is no stream.
    if (!api)
        return WCAM_ERR_NO_STREAM;
    api->stopStream();
    sdkLog(kChannelRtp, kLevelInfo, "live555Media", "stop media stream done.");
    return WCAM_OK;
}

void StreamingMediaClient::interrupt()
{
    std::shared_ptr<Streaming_MediaAPI> api;
    {
        std::lock_guard lock(apiMutex_);
        // Setting the flag and reading api_ in one locked step lets the check in startMediaStream
        // refuse later starts, while a stream already published receives the interrupt.
        interrupted_ = true;
        api = api_;
    }
    if (api)
        api->interrupt();
}

int StreamingMediaClient::enableAudioStream()
{
    auto api = current();
    // With no stream, enabling or disabling audio does nothing and returns WCAM_OK.
    return api ? api->enableAudioStream() : WCAM_OK;
}

int StreamingMediaClient::disableAudioStream()
{
    auto api = current();
    return api ? api->disableAudioStream() : WCAM_OK;
}

bool StreamingMediaClient::isStreaming()
{
    // While an override is set, it replaces the real state in isStreaming and isStreamInactive
    // only; the other queries still read the stream.
    if (overridden_)
        return overrideStreaming_;
    auto api = current();
    return api && api->isStreaming();
}

bool StreamingMediaClient::isStreamInactive()
{
    if (overridden_)
        return overrideInactive_;
    auto api = current();
    // Having no stream counts as inactive.
    return api ? api->isStreamInactive() : true;
}

bool StreamingMediaClient::containsVideoStream()
{
    auto api = current();
    return api && api->containsVideoStream();
}

bool StreamingMediaClient::containsAudioStream()
{
    auto api = current();
    return api && api->containsAudioStream();
}

int StreamingMediaClient::getNextVideoFrame(WcamFrameBuffer *frame)
{
    auto api = current();
    return api ? api->getNextVideoFrame(frame) : WCAM_ERR_NO_STREAM;
}

int StreamingMediaClient::lendNextVideoFrame(int maxSize, const WcamFrameConsumer &consume)
{
    auto api = current();
    return api ? api->lendNextVideoFrame(maxSize, consume) : WCAM_ERR_NO_STREAM;
}

int StreamingMediaClient::getNextAudioFrame(WcamFrameBuffer *frame)
{
    auto api = current();
    return api ? api->getNextAudioFrame(frame) : WCAM_ERR_NO_STREAM;
}

int StreamingMediaClient::getVideoFormat(MediaVideoFormat *format)
{
    auto api = current();
    return api ? api->getVideoFormat(format) : WCAM_ERR_NO_STREAM;
}

int StreamingMediaClient::getAudioFormat(WcamAudioFormat *format)
{
    auto api = current();
    return api ? api->getAudioFormat(format) : WCAM_ERR_NO_STREAM;
}

int StreamingMediaClient::startSaveFile(const std::string &path, const std::string &name, int fileType, int withAudio)
{
    auto api = current();
    return api ? api->startSaveFile(std::string(path), std::string(name), fileType, withAudio) : WCAM_ERR_NO_STREAM;
}

int StreamingMediaClient::stopSaveFile()
{
    auto api = current();
    return api ? api->stopSaveFile() : WCAM_ERR_NO_STREAM;
}

int StreamingMediaClient::pause()
{
    auto api = current();
    return api ? api->pause() : WCAM_ERR_NO_STREAM;
}

int StreamingMediaClient::resume()
{
    auto api = current();
    return api ? api->resume() : WCAM_ERR_NO_STREAM;
}

int StreamingMediaClient::seek(double seconds)
{
    auto api = current();
    return api ? api->seek(seconds) : WCAM_ERR_NO_STREAM;
}

int StreamingMediaClient::getLength(double *seconds)
{
    auto api = current();
    return api ? api->getLength(seconds) : WCAM_ERR_NO_STREAM;
}

void StreamingMediaClient::overrideStreamState(std::optional<StreamStateOverride> state)
{
    // For example, {streaming = true, inactive = false} makes the client report streaming and
    // active whatever api_ holds; passing no state ends the override and leaves the old values
    // unused.
    if (state) {
        overrideStreaming_ = state->streaming;
        overrideInactive_ = state->inactive;
    }
    overridden_ = state.has_value();
}

} // namespace wcam
