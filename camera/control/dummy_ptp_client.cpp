// DummyPTPClient: the fixed answers that need more than one expression.
#include "dummy_ptp_client.h"

#include <wcam/wcam_error.h>

namespace wcam {

DummyPTPClient::DummyPTPClient(int /*sessionId*/, const std::string & /*address*/) {}

int DummyPTPClient::getImageResolution(int /*handle*/, int *width, int *height)
{
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    return WCAM_OK;
}

int DummyPTPClient::getDevicePropDesc(int, int, int, DevicePropDesc **, int)
{
    return WCAM_ERR_OPERATION_FAILED;
}

int DummyPTPClient::getSDStorageId(int &)
{
    return WCAM_ERR_NOT_AVAILABLE;
}

} // namespace wcam
