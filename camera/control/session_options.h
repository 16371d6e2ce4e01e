// SessionOptions: what one session is given when it is prepared, and keeps for its whole life: the
// clock of the control side's waits and timers, the camera's PTP/IP and FTP ports, the FTP
// account, the maker of its online PTP client, and the streaming side's options
// (stream_options.h). A value left at its defaults is
// the library's own behaviour, whatever the process setters hold; tests build one per case.
//
// defaultSessionOptions() is what the process setters hold (setControlClock, setPtpIpPort,
// setFtpPort, setFtpAccount, setPtpClientFactory and the streaming side's; WcamConfig's ports and FTP account write
// them): the three-argument WcamSession::prepareSession takes a copy of it then, so a setter
// changes the sessions prepared afterwards and never one that runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ftp_settings.h"
#include "ptp_client_factory.h"
#include "ptp/ptpip_settings.h"
#include "stream_clock.h"
#include "stream_options.h"

namespace wcam {

struct SessionOptions {
    /// The connection watch's polls, the capture-complete wait, the PTP client's capture wait,
    /// the FTP readiness checks and the FTP transfers' stall bound; null is taken as the steady clock.
    std::shared_ptr<StreamClock> clock = StreamClock::steady();
    /// 0 is taken as the default port (15740, 21).
    uint16_t ptpIpPort = kDefaultPtpIpPort;
    uint16_t ftpPort = kDefaultFtpPort;
    /// The FTP account the downloads log in with; the password is never logged.
    std::string ftpUser = kDefaultFtpUser;
    std::string ftpPassword = kDefaultFtpPassword;
    /// The bound of one PTP/IP exchange from its start (the init handshake with OpenSession's
    /// transaction, each later transaction; a data phase earns more while its bytes come at a sane
    /// rate). Past it the connection ends. 0 is taken as the default.
    std::chrono::milliseconds ptpDeadline = kDefaultPtpDeadline;
    /// Makes the online PTP client (each connection attempt makes one); empty: the PTP/IP client.
    PtpClientFactory ptpClientFactory;
    StreamOptions stream;
};

/// A copy of the process's defaults, as the process setters left them.
SessionOptions defaultSessionOptions();

/// `options` with its zero ports and null clocks replaced by the library's defaults.
SessionOptions withDefaultsFilledIn(SessionOptions options);

}  // namespace wcam
