// The factory that makes the session's online PTP client. The default makes the PTP/IP client
// (LibGphoto2); tests install fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ptp_client.h"
#include "stream_clock.h"

namespace wcam {

using PtpClientFactory =
    std::function<std::unique_ptr<PTPClient>(int sessionId, const std::string &address, int connectionMode)>;

/// Replaces the factory; an empty function restores the default (the PTP/IP client). Returns the old one.
PtpClientFactory setPtpClientFactory(PtpClientFactory factory);
/// A new, unconnected client from the current factory (null only when a test factory gives none);
/// the PTP/IP client connects to `port` and waits on `clock`.
std::unique_ptr<PTPClient> makePtpClient(int sessionId, const std::string &address, int connectionMode, uint16_t port,
                                         std::shared_ptr<StreamClock> clock);

} // namespace wcam
