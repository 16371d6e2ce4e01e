// WcamInfo and its implementation: the camera's product name and firmware version.
#include <wcam/wcam_info.h>

#include <mutex>

#include <wcam/wcam_camera_property.h>

#include "api_scope.h"
#include "ptp_client.h"
#include "socket_util.h"
#include "wcam_info_pimpl.h"
#include "wcam_session_pimpl.h"

using namespace wcam;

// The timeout is fixed once from the connection mode. A null session takes mode 0's value, but
// readString calls through session_, so it needs a real session.
WcamInfo_pimpl::WcamInfo_pimpl(WcamSession_pimpl *session)
    : session_(session), timeout_(defaultSocketTimeout(session ? session->getConnectionMode() : 0))
{
}

// Any failure returns an empty string: the mode check, a missing client or a failed read. Callers
// cannot tell a failure from an empty value.
std::string WcamInfo_pimpl::readString(const char *api, int code)
{
    // The lock covers the mode preparation and the read, so calls that take the same mutex cannot
    // change the mode in between.
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope(api);
    if (session_->prepareCameraMode(3, keepModes_) != 0)
        return "";
    PTPClient *client = session_->getPTPClient();
    if (!client)
        return "";
    PropertyValue value;
    // The value is always requested as a string type, whatever the property code.
    if (client->getDevicePropValue(code, kPtpDataString, &value, timeout_) != 0)
        return "";
    return value.str;
}

std::string WcamInfo_pimpl::getCameraProductName()
{
    return readString("getCameraProductName", WCAM_PROPERTY_PRODUCT_NAME);
}

std::string WcamInfo_pimpl::getCameraFWVersion()
{
    return readString("getCameraFWVersion", WCAM_PROPERTY_FW_VERSION);
}

std::string WcamInfo::getCameraProductName() { return impl_->getCameraProductName(); }
std::string WcamInfo::getCameraFWVersion() { return impl_->getCameraFWVersion(); }
