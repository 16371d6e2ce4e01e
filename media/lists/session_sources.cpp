// The media libraries' camera sources over SDKSession's file-operation wrapper.
#include <media/lists/session_sources.h>

#include "grid/media_cell.h"
#include <media/lists/camera_media_manager.h>

#include <tavrix_app/session/sdk_session.h>

#include <algorithm>

namespace tavrix {
namespace {

class SessionFiles : public CameraFileSource {
public:
    std::vector<WcamFile> getFileList(int typeMask) override
    {
        return SDKSession::getInstance().mFileOperation()->getFileList(typeMask);
    }
};

// Copies what the frame buffer holds: at most its frame size, never past the buffer, keeping
// the reported frame size so the caller's check sees a size above the buffer.
std::unique_ptr<CameraPictureBytes> copyOut(const std::unique_ptr<WcamFrameBuffer> &frame)
{
    if (!frame || !frame->getBuffer())
        return nullptr;
    auto out = std::make_unique<CameraPictureBytes>();
    out->frameSize = frame->getFrameSize();
    const int take = std::clamp(frame->getFrameSize(), 0, frame->getBufferSize());
    out->buffer.assign(frame->getBuffer(), frame->getBuffer() + take);
    if (frame->getFrameSize() > frame->getBufferSize())
        out->frameSize = take + 1;
    return out;
}

class SessionPictures : public CameraPictureSource {
public:
    std::unique_ptr<CameraPictureBytes> getThumbnail(const WcamFile &file) override
    {
        return copyOut(SDKSession::getInstance().mFileOperation()->getThumbnail(file));
    }
    std::unique_ptr<CameraPictureBytes> getQuickview(const WcamFile &file) override
    {
        return copyOut(SDKSession::getInstance().mFileOperation()->getQuickview(file));
    }
};

bool deleteOnCamera(const WcamFile &file) { return SDKSession::getInstance().mFileOperation()->deleteFile(file); }

}  // namespace

MediaSeams sessionMediaSeams()
{
    MediaSeams seams;
    seams.cameraFileSource = std::make_shared<SessionFiles>();
    seams.cameraPictureSource = std::make_shared<SessionPictures>();
    seams.cameraFileDeleter = &deleteOnCamera;
    return seams;
}

}  // namespace tavrix
