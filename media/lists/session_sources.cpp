// The media libraries' camera sources over SDKSession's file-operation wrapper.
#include <media/lists/session_sources.h>

#include "grid/media_cell.h"
#include <media/lists/camera_media_manager.h>

#include <tavrix_app/session/camera_port.h>
#include <tavrix_app/session/sdk_session.h>

#include <algorithm>

namespace tavrix {
namespace {

class SessionFiles : public CameraFileSource {
public:
    explicit SessionFiles(SDKSession &session) : session_(session) {}
    std::optional<std::vector<WcamFile>> getFileList(int typeMask) override
    {
        return session_.mFileOperation()->getFileList(typeMask);
    }
    bool answers() override { return CameraPort(session_).answers(); }

private:
    SDKSession &session_;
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
    explicit SessionPictures(SDKSession &session) : session_(session) {}
    std::unique_ptr<CameraPictureBytes> getThumbnail(const WcamFile &file) override
    {
        return copyOut(session_.mFileOperation()->getThumbnail(file));
    }
    std::unique_ptr<CameraPictureBytes> getQuickview(const WcamFile &file) override
    {
        return copyOut(session_.mFileOperation()->getQuickview(file));
    }

private:
    SDKSession &session_;
};

}  // namespace

MediaSeams sessionMediaSeams(SDKSession &session)
{
    MediaSeams seams;
    seams.cameraFileSource = std::make_shared<SessionFiles>(session);
    seams.cameraPictureSource = std::make_shared<SessionPictures>(session);
    seams.cameraFileDeleter = [&session](const WcamFile &file) { return session.mFileOperation()->deleteFile(file); };
    return seams;
}

}  // namespace tavrix
