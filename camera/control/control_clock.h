// The clock of the control side's waits and timers: the connection watch's poll and round
// sleeps, the capture-complete wait behind the fast poll, the PTP client's capture wait and the
// FTP readiness checks. The steady clock unless a test puts in a clock it drives.
#pragma once

#include <memory>

#include "stream_clock.h"

namespace wcam {

/// The clock sessions and PTP clients made from now on take (each keeps the one it took); null
/// puts back the steady clock.
void setControlClock(std::shared_ptr<StreamClock> clock);
/// Never null.
std::shared_ptr<StreamClock> controlClock();

}  // namespace wcam
