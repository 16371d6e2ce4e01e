// StreamingMediaClient: the answers of a client that holds no stream.
#include "streaming_media_client.h"

#include <wcam/wcam_error.h>

namespace wcam {

StreamingMediaClient::StreamingMediaClient(int sessionId, const std::string &peerAddress, int connectionMode)
    : sessionId_(sessionId), peerAddress_(peerAddress), connectionMode_(connectionMode)
{
}

StreamingMediaClient::~StreamingMediaClient() = default;

int StreamingMediaClient::startMediaStream(const std::string &, int, int, int, int, int)
{
    return WCAM_ERR_NOT_AVAILABLE;
}

int StreamingMediaClient::stopMediaStream() { return WCAM_ERR_NO_STREAM; }
int StreamingMediaClient::enableAudioStream() { return WCAM_OK; }
int StreamingMediaClient::disableAudioStream() { return WCAM_OK; }

bool StreamingMediaClient::isStreaming()
{
    return overridden_ ? overrideStreaming_.load() : false;
}

bool StreamingMediaClient::isStreamInactive()
{
    return overridden_ ? overrideInactive_.load() : true;
}

bool StreamingMediaClient::containsVideoStream() { return false; }
bool StreamingMediaClient::containsAudioStream() { return false; }
int StreamingMediaClient::getNextVideoFrame(WcamFrameBuffer *) { return WCAM_ERR_NO_STREAM; }
int StreamingMediaClient::getNextAudioFrame(WcamFrameBuffer *) { return WCAM_ERR_NO_STREAM; }
int StreamingMediaClient::getAudioFormat(WcamAudioFormat *) { return WCAM_ERR_NO_STREAM; }
int StreamingMediaClient::startSaveFile(const std::string &, const std::string &, int, int) { return WCAM_ERR_NO_STREAM; }
int StreamingMediaClient::stopSaveFile() { return WCAM_ERR_NO_STREAM; }
int StreamingMediaClient::pause() { return WCAM_ERR_NO_STREAM; }
int StreamingMediaClient::resume() { return WCAM_ERR_NO_STREAM; }
int StreamingMediaClient::seek(double) { return WCAM_ERR_NO_STREAM; }
int StreamingMediaClient::getLength(double *) { return WCAM_ERR_NO_STREAM; }

void StreamingMediaClient::overrideStreamState(std::optional<StreamStateOverride> state)
{
    if (state) {
        overrideStreaming_ = state->streaming;
        overrideInactive_ = state->inactive;
    }
    overridden_ = state.has_value();
}

} // namespace wcam
