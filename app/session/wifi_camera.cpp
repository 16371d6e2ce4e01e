// The camera settings snapshot.
#include <tavrix_app/session/wifi_camera.h>

#include <tavrix_app/session/sdk_session.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/queues.h>

#include <algorithm>

namespace tavrix {

std::shared_ptr<WifiCamera> WifiCamera::create(SDKSession &session)
{
    return std::shared_ptr<WifiCamera>(new WifiCamera(session));
}

void WifiCamera::updateParam(std::function<void()> completion, std::function<void()> afterRefresh)
{
    const AppContextRef context = session_.context();
    context->globalQueues()->async(platform::QueuePriority::Default,
                                   [self = shared_from_this(), main = context->mainQueue(),
                                    completion = std::move(completion), afterRefresh = std::move(afterRefresh)] {
                                       self->refreshNow();
                                       if (afterRefresh)
                                           afterRefresh();
                                       if (completion)
                                           main->post(completion);
                                   });
}

void WifiCamera::refreshNow()
{
    // Each step asks the session object for its wrapper anew: a refresh overlapping a new
    // connection or a teardown reads whatever is current, released wrappers answering nothing.
    SDKSession &session = session_;
    Values read;
    read.producName = session.mCameraInfo()->getCameraName();
    read.sdkVersion = session.mCameraInfo()->getSDKVersion();
    read.hwVersion = session.mCameraInfo()->getCameraVersion();
    const std::optional<unsigned> upside = session.mProperties()->retrieveCurrentUpsideDown();
    read.currentDateStamp = session.mProperties()->retrieveDateStamp();
    read.currentImageSize = session.mProperties()->retrieveImageSize();
    read.currentVideoSize = session.mProperties()->retrieveVideoSize();
    read.currentWBMode = session.mProperties()->retrieveWhiteBalanceValue();
    // The capability only ever grows: a camera that listed time-lapses keeps them, and a mode list
    // the camera did not give leaves the capability as last known (a failed read is not a camera
    // without time-lapses).
    const std::optional<std::vector<int>> modes = session.mCameraControl()->getSupportedModes();
    const bool known = hasTimeLapseCapbility();
    if (!modes)
        platform::logLine("camera settings: the camera's modes could not be read; the time-lapse capability "
                          "stays as last known (%s)",
                          known ? "time-lapses" : "none known");
    const bool timeLapse = (modes && std::find(modes->begin(), modes->end(), 3) != modes->end()) || known;
    if (timeLapse) {
        read.currentTimeLapseInterval = session.mProperties()->retrieveTimelapseInterval();
        read.currentTimeLapseDuration = session.mProperties()->retrieveTimelapseDuration();
    }

    // What the camera did not answer stays as it was known: a failed read is never a value.
    auto keep = [](auto &fresh, const auto &known) {
        if (!fresh)
            fresh = known;
    };
    std::lock_guard lock(mutex_);
    Values fresh = std::move(read);
    fresh.isUpside = upside ? *upside == 1 : values_.isUpside;
    fresh.hasTimeLapseCapbility = values_.hasTimeLapseCapbility || timeLapse;
    keep(fresh.producName, values_.producName);
    keep(fresh.sdkVersion, values_.sdkVersion);
    keep(fresh.hwVersion, values_.hwVersion);
    keep(fresh.currentDateStamp, values_.currentDateStamp);
    keep(fresh.currentImageSize, values_.currentImageSize);
    keep(fresh.currentVideoSize, values_.currentVideoSize);
    keep(fresh.currentWBMode, values_.currentWBMode);
    keep(fresh.currentTimeLapseInterval, values_.currentTimeLapseInterval);
    keep(fresh.currentTimeLapseDuration, values_.currentTimeLapseDuration);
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
