// ModeManager: client attachment (mode transitions come with the camera modes).
#include "mode_manager.h"

#include <wcam/wcam_error.h>

#include "sdk_log.h"

namespace wcam {

void ModeManager::attachPTPClient(PTPClient *client, int timeoutSeconds)
{
    client_ = client;
    timeout_ = timeoutSeconds;
    sdkLog(kChannelPtp, kLevelInfo, "ModeManager", "attach client %p, timeout %d", static_cast<void *>(client),
           timeoutSeconds);
}

int ModeManager::checkCameraMode(int /*target*/)
{
    return WCAM_ERR_MODE_UNKNOWN;
}

int ModeManager::prepareCameraMode(int /*expectedMode*/, std::vector<int> /*keepModes*/)
{
    return WCAM_ERR_MODE_UNKNOWN;
}

} // namespace wcam
