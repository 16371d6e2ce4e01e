// The maker of a session's online PTP client: the session's options name one (tests give fakes),
// or the PTP/IP client (LibGphoto2) is made.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ptp_client.h"
#include "stream_clock.h"

namespace wcam {

using PtpClientFactory =
    std::function<std::unique_ptr<PTPClient>(int sessionId, const std::string &address, int connectionMode)>;

/// The process default (defaultSessionOptions()): sessions prepared afterwards without options of
/// their own take it. An empty function restores the PTP/IP client. Returns the old one.
PtpClientFactory setPtpClientFactory(PtpClientFactory factory);
PtpClientFactory defaultPtpClientFactory();
/// A new, unconnected client from `factory` (null only when it gives none), or without one the
/// PTP/IP client, connecting to `port`, waiting on `clock`, each exchange bounded by `deadline`.
std::unique_ptr<PTPClient> makePtpClient(const PtpClientFactory &factory, int sessionId, const std::string &address,
                                         int connectionMode, uint16_t port, std::shared_ptr<StreamClock> clock,
                                         std::chrono::milliseconds deadline);

} // namespace wcam
