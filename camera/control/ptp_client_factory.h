// The factory that makes the session's online PTP client. The default makes none, so an
// online prepare fails cleanly until a transport installs itself; tests install fakes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ptp_client.h"

namespace wcam {

using PtpClientFactory =
    std::function<std::unique_ptr<PTPClient>(int sessionId, const std::string &address, int connectionMode)>;

/// Replaces the factory; an empty function restores the default (no client). Returns the old one.
PtpClientFactory setPtpClientFactory(PtpClientFactory factory);
/// A new, unconnected client from the current factory, or null.
std::unique_ptr<PTPClient> makePtpClient(int sessionId, const std::string &address, int connectionMode);

} // namespace wcam
