// The process default of the control side's clock (a session's own is SessionOptions::clock): the
// connection watch's poll and round sleeps, the capture-complete wait behind the fast poll, the
// PTP client's capture wait, the FTP readiness checks and the transfers' stall bound.
#pragma once

#include <memory>

#include "stream_clock.h"

namespace wcam {

/// The clock of sessions prepared from now on without options of their own (each keeps the one it
/// took); null puts back the steady clock.
void setControlClock(std::shared_ptr<StreamClock> clock);
/// Never null.
std::shared_ptr<StreamClock> controlClock();

}  // namespace wcam
