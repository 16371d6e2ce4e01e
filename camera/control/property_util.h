// PropertyUtil: the camera's preview cache time (property 0xD7FE), read once while a session is
// prepared and on the application's request.
#pragma once

#include <cstdint>

class WcamSession_pimpl;

namespace wcam {

class PropertyUtil {
public:
    explicit PropertyUtil(WcamSession_pimpl *session) : session_(session) {}

    /// The preview cache time in milliseconds: 100 unless the camera lists 0xD7FE, else its value.
    /// 0, WCAM_ERR_FAILED without a capability record, or the read's error (`ms` then untouched).
    int getPreviewCacheTime(int &ms);

    /// The generic integer read (UINT32, long time-out) under the session's PTP-client mutex,
    /// with the camera kept in a mode that accepts property calls: 0, the mode check's result,
    /// or WCAM_ERR_FAILED when the descriptor cannot be fetched.
    static int readUint32(WcamSession_pimpl *session, int code, uint32_t &value);

private:
    WcamSession_pimpl *session_;
};

} // namespace wcam
