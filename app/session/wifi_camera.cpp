// The camera settings snapshot.
#include <tavrix_app/session/wifi_camera.h>

#include <tavrix_app/session/sdk_session.h>

#include <platform/main_queue.h>
#include <platform/queues.h>

#include <algorithm>

namespace tavrix {

std::shared_ptr<WifiCamera> WifiCamera::create(SDKSession &session)
{
    return std::shared_ptr<WifiCamera>(new WifiCamera(session));
}

void WifiCamera::updateParam(std::function<void()> completion)
{
    const AppContextRef context = session_.context();
    context->globalQueues()->async(platform::QueuePriority::Default,
                                   [self = shared_from_this(), main = context->mainQueue(),
                                    completion = std::move(completion)] {
                                       self->refreshNow();
                                       if (completion)
                                           main->post(completion);
                                   });
}

void WifiCamera::refreshNow()
{
    // Each step asks the session object for its wrapper anew: a refresh overlapping a new
    // connection or a teardown reads whatever is current, released wrappers giving neutral values.
    SDKSession &session = session_;
    Values fresh;
    fresh.producName = session.mCameraInfo()->getCameraName();
    fresh.sdkVersion = session.mCameraInfo()->getSDKVersion();
    fresh.hwVersion = session.mCameraInfo()->getCameraVersion();
    fresh.isUpside = session.mProperties()->retrieveCurrentUpsideDown() == 1;
    fresh.currentDateStamp = session.mProperties()->retrieveDateStamp();
    fresh.currentImageSize = session.mProperties()->retrieveImageSize();
    fresh.currentVideoSize = session.mProperties()->retrieveVideoSize();
    fresh.currentWBMode = session.mProperties()->retrieveWhiteBalanceValue();
    std::vector<int> modes = session.mCameraControl()->getSupportedModes();
    bool timeLapse = std::find(modes.begin(), modes.end(), 3) != modes.end() || hasTimeLapseCapbility();
    if (timeLapse) {
        fresh.currentTimeLapseInterval = session.mProperties()->retrieveTimelapseInterval();
        fresh.currentTimeLapseDuration = session.mProperties()->retrieveTimelapseDuration();
    }

    std::lock_guard lock(mutex_);
    fresh.hasTimeLapseCapbility = values_.hasTimeLapseCapbility || timeLapse;
    if (!timeLapse) {
        fresh.currentTimeLapseInterval = values_.currentTimeLapseInterval;
        fresh.currentTimeLapseDuration = values_.currentTimeLapseDuration;
    }
    values_ = std::move(fresh);
}

WifiCamera::Values WifiCamera::values() const
{
    std::lock_guard lock(mutex_);
    return values_;
}

int WifiCamera::timelapsePreviewMode() const
{
    std::lock_guard lock(mutex_);
    return timelapsePreviewMode_;
}

void WifiCamera::setTimelapsePreviewMode(int mode)
{
    std::lock_guard lock(mutex_);
    timelapsePreviewMode_ = mode;
}

}  // namespace tavrix
