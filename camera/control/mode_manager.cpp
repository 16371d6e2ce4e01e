// ModeManager: transition table, mode checks and writes, the cached 0xD604 descriptor.
//
// Index: ---- Construction ---- ---- Client and mode reads ---- ---- Mode changes ----
#include "mode_manager.h"

#include <algorithm>

#include <wcam/wcam_camera_property.h>
#include <wcam/wcam_error.h>

#include "property_value.h"
#include "ptp_client.h"
#include "sdk_log.h"

namespace wcam {

namespace {

/// Targets that may be entered while a live stream runs (file playback may not).
bool inStreamingSet(int mode)
{
    // Playback (2), session end (4), kModeUnknown and any unlisted value fall to false, so
    // checkCameraMode refuses them as targets while mediaStreamOn_ is set.
    switch (mode) {
    case kModeVideo:
    case kModeStill:
    case kModeTimelapseStillRunning:
    case kModeTimelapseVideoRunning:
    case kModeTimelapseStillReady:
    case kModeTimelapseVideoReady:
    case kModeRecording:
        return true;
    default:
        return false;
    }
}

void trace(const char *operation, int position, PTPClient *client)
{
    sdkLog(kChannelSdk, kLevelInfo, "crash_test", "%s %d, ptpClient: %p", operation, position,
           static_cast<void *>(client));
}

} // namespace

// ---- Construction ----

ModeManager::ModeManager()
    : transitions_{
          {kModeVideo, {2, 3, 17, 8, 9, 10}},
          {kModePlayback, {3, 1, 9, 10}},
          {kModeStill, {2, 1, 7, 9, 10}},
          {kModeSessionEnd, {3, 2, 1, 17, 9, 10}},
          {kModeTimelapseStillRunning, {3, 9}},
          {kModeTimelapseVideoRunning, {1, 10}},
          {kModeTimelapseStillReady, {2, 1, 3, 7, 10}},
          {kModeTimelapseVideoReady, {2, 1, 3, 8, 9}},
          {kModeRecording, {1}},
      }
{
}

ModeManager::~ModeManager()
{
    sdkLog(kChannelSdk, kLevelInfo, "crash_test", "%s %d", "~ModeManager", 0);
    // After markCameraLost no write is attempted, so teardown never waits on a camera that cannot
    // answer; otherwise setCameraMode may itself fetch the descriptor before writing.
    if (cameraLost_)
        sdkLog(kChannelSdk, kLevelInfo, "ModeManager", "camera lost: session end not announced");
    else
        setCameraMode(kModeSessionEnd); // the session ends: result ignored
    // Taken only after setCameraMode returns: that call locks descMutex_ itself, and std::mutex is
    // not recursive.
    std::lock_guard lock(descMutex_);
    if (modeDesc_) {
        // A record made by the client still attached is freed through that client's
        // freeDevicePropDesc; one from any other maker, or with no client attached, is deleted
        // directly.
        if (PTPClient *client = client_.load(); client && client == descOwner_)
            client->freeDevicePropDesc(modeDesc_);
        else
            delete modeDesc_;
        modeDesc_ = nullptr;
    }
}

std::vector<int> ModeManager::allowedTargets(int from) const
{
    // Returned by value, so the caller holds its own vector; e.g. from 17 it is {1}, and from 5,
    // which has no entry, it is {}.
    auto it = transitions_.find(from);
    return it == transitions_.end() ? std::vector<int>{} : it->second;
}

// ---- Client and mode reads ----

void ModeManager::attachPTPClient(PTPClient *client, int timeoutSeconds)
{
    trace("attachPTPClient", 0, client);
    {
        std::lock_guard lock(descMutex_);
        if (modeDesc_ && descOwner_ != client) {
            // The client that made the cached descriptor may be gone already (the session deletes
            // the old client before it attaches the new one); descriptors are plain heap records.
            delete modeDesc_;
            modeDesc_ = nullptr;
        }
    }
    client_ = client;
    timeout_ = timeoutSeconds;
    // A failed read yields kModeUnknown, which is then stored; checkCameraMode answers
    // WCAM_ERR_MODE_UNKNOWN for every other target until a later attach or setCurrentMode.
    const int mode = getCurrentCameraMode();
    currentMode_ = mode;
    // Flags are only set here, never cleared; clearing them is left to the setters.
    switch (mode) {
    case kModeTimelapseStillRunning:
        timelapseStillOn_ = true;
        break;
    case kModeTimelapseVideoRunning:
        timelapseVideoOn_ = true;
        break;
    case kModeRecording:
        videoRecordOn_ = true;
        break;
    default:
        sdkLog(kChannelPtp, kLevelInfo, "ModeManager", "curMode %d not applied", mode);
        break;
    }
}

int ModeManager::fetchDescriptorLocked(PTPClient *client)
{
    if (modeDesc_ && descOwner_ != client) {
        delete modeDesc_;
        modeDesc_ = nullptr;
    }
    int rc = client->getDevicePropDesc(WCAM_PROPERTY_CAMERA_MODE, kPtpDataUint16, DevicePropDesc::kFormEnumeration, &modeDesc_,
                                       timeout_);
    // Ownership follows whether a record came back, not rc, so any record left after a failure is
    // still freed through its maker.
    descOwner_ = modeDesc_ ? client : nullptr;
    // A zero rc with no record counts as failure, so a 0 return lets callers dereference
    // modeDesc_.
    if (rc == 0 && !modeDesc_)
        rc = WCAM_ERR_FAILED;
    return rc;
}

int ModeManager::getCurrentCameraMode()
{
    PTPClient *client = client_;
    trace("getCurrentCameraMode", 0, client);
    int mode = kModeUnknown;
    if (client) {
        std::lock_guard lock(descMutex_);
        // The descriptor is refetched on every call, cached or not; a failed fetch skips the value
        // read and leaves kModeUnknown.
        if (fetchDescriptorLocked(client) == 0) {
            PropertyValue value;
            if (client->getDevicePropValue(WCAM_PROPERTY_CAMERA_MODE, kPtpDataUint16, &value, timeout_) == 0)
                mode = value.u16;
        }
    }
    sdkLog(kChannelPtp, kLevelInfo, "ModeManager", "CurrentCameraMode: %d", mode);
    return mode;
}

int ModeManager::getSupportedCameraModes(std::vector<int> &modes)
{
    PTPClient *client = client_;
    trace("getSupportedCameraModes", 0, client);
    if (!client)
        return WCAM_ERR_NO_PTP_CLIENT;
    std::lock_guard lock(descMutex_);
    // A cached record from the same client is reused, so the list is as old as the last fetch.
    if (!modeDesc_ || descOwner_ != client) {
        if (int rc = fetchDescriptorLocked(client); rc != 0)
            return rc;
    }
    modes.clear();
    for (const PropertyValue &v : modeDesc_->enumeration)
        modes.push_back(int(propertyValueToUint32(v, modeDesc_->dataType, kPtpDataUint16)));
    return 0;
}

// ---- Mode changes ----

bool ModeManager::setCameraMode(int mode)
{
    PTPClient *client = client_;
    trace("setCameraMode", 0, client);
    if (!client)
        return false;
    std::lock_guard lock(descMutex_);
    if (!modeDesc_ || descOwner_ != client) {
        if (fetchDescriptorLocked(client) != 0)
            return false;
    }
    bool listed = false;
    for (const PropertyValue &v : modeDesc_->enumeration) {
        // The argument's full width against the zero-extended entry: 0x10003 is not mode 3.
        if (uint32_t(mode) == propertyValueToUint32(v, modeDesc_->dataType, kPtpDataUint16)) {
            listed = true;
            break;
        }
    }
    if (!listed) {
        sdkLog(kChannelPtp, kLevelInfo, "set_mode", "[CameraMode]not support: %d", mode);
        return false;
    }
    // The full 32-bit match above means the low 16 bits kept in u16 equal mode.
    PropertyValue value = propertyValueFromUint32(uint32_t(mode), kPtpDataUint16);
    return client->setDevicePropValue(WCAM_PROPERTY_CAMERA_MODE, kPtpDataUint16, &value, timeout_) == 0;
}

int ModeManager::checkCameraMode(int target)
{
    // One load, so every check below judges the same value even if another thread calls
    // setCurrentMode.
    const int current = currentMode_;
    sdkLog(kChannelPtp, kLevelInfo, "ModeManager", "curMode: %d, to mode: %d", current, target);
    if (target == current)
        return WCAM_OK;
    // The checks run in a fixed order and the first failure names the error: from 3 with
    // cameraBusy_ set, target 2 gives WCAM_ERR_CAMERA_BUSY although 3 lists 2.
    auto it = transitions_.find(current);
    if (it == transitions_.end()) {
        sdkLog(kChannelPtp, kLevelError, "ModeManager", "curMode %d error!", current);
        return WCAM_ERR_MODE_UNKNOWN;
    }
    if (cameraBusy_) {
        sdkLog(kChannelPtp, kLevelError, "ModeManager", "pre action is in executing!");
        return WCAM_ERR_CAMERA_BUSY;
    }
    // Example: stream on, current 1, target 2 is refused here before the table is read; target 3
    // goes on and passes, as 1 lists 3.
    if (mediaStreamOn_ && !inStreamingSet(target)) {
        sdkLog(kChannelPtp, kLevelError, "ModeManager", "valid but cannot change mode!");
        return WCAM_ERR_MODE_CHANGE_FAILED;
    }
    // E.g. from 17 only 1 is listed, so 17 to 3 gives WCAM_ERR_MODE_NOT_ALLOWED.
    if (std::find(it->second.begin(), it->second.end(), target) == it->second.end())
        return WCAM_ERR_MODE_NOT_ALLOWED;
    if (!client_.load()) {
        sdkLog(kChannelPtp, kLevelError, "ModeManager", "need ptpClient, pls create WcamPlayback or WcamControl first!");
        return WCAM_ERR_NO_PTP_CLIENT;
    }
    // setCameraMode loads client_ again and runs the enumeration check; any false from it becomes
    // WCAM_ERR_MODE_CHANGE_FAILED.
    if (!setCameraMode(target))
        return WCAM_ERR_MODE_CHANGE_FAILED;
    currentMode_ = target;
    return WCAM_OK;
}

int ModeManager::prepareCameraMode(int expectedMode, std::vector<int> keepModes)
{
    const int current = currentMode_;
    // A current mode in keepModes counts as good enough and no write is made: expected 3 with
    // current 1 and 1 in keepModes returns 0 and the camera stays in 1.
    if (current == expectedMode || std::find(keepModes.begin(), keepModes.end(), current) != keepModes.end()) {
        sdkLog(kChannelSdk, kLevelInfo, "mode_check", "do not need to change mode 2, expectMode: %d, curMode: %d",
               expectedMode, current);
        return WCAM_OK;
    }
    return checkCameraMode(expectedMode);
}

} // namespace wcam
