// WcamConfig: the application's handle on the camera library's tunable values.
#pragma once

#include <string>

class WcamConfig {
public:
    static WcamConfig *getInstance();

    /// Sets the live preview's output delay and input delay (ms) for the next preview.
    void setPreviewCacheParam(int outDelayTimeMs, int putDelayTimeMS);

    /// The ports of the camera's PTP/IP, FTP and RTSP servers, used by connections made
    /// afterwards; 0 restores a port's default (15740, 21, 554). Returns 0, or
    /// WCAM_ERR_INVALID_ARGUMENT with nothing changed when a port lies outside 0..65535.
    int setCameraPorts(int ptpipPort, int ftpPort, int rtspPort);
    /// The account of the camera's FTP server for downloads started afterwards; both texts are
    /// copied. The password is never logged.
    void setFtpAccount(const std::string &user, const std::string &password);
    /// The bound in seconds of one exchange with the camera over PTP/IP (the connection's
    /// handshake, each command with its data and answer) for sessions prepared afterwards; a
    /// download earns more while its data keeps coming. 0 restores the default (20 s). Returns 0,
    /// or WCAM_ERR_INVALID_ARGUMENT with nothing changed for a negative value or one above an hour.
    int setPtpDeadline(int seconds);

private:
    WcamConfig() = default;
};
