// What a session's streaming side is given when the session is prepared: the RTSP port, the frame
// path its streams are built from, the timings and clock they wait and pace on, and the probes
// through which tests and benchmarks watch frames and events. A value left at its defaults is the
// library's own behaviour. defaultStreamOptions() is what the process setters hold (the RTSP port
// of WcamConfig::setCameraPorts among them); a session prepared through the three-argument
// WcamSession::prepareSession takes a copy of it then, and keeps that copy for its whole life.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "frame_path.h"
#include "rtsp_settings.h"
#include "stream_clock.h"
#include "stream_events.h"

namespace wcam {

/// How long a start waits for the stream to come up and a PAUSE/PLAY for its reply, the periods
/// of the frame path, and the clock it paces and keeps deadlines on.
struct StreamTimings {
    std::chrono::milliseconds startWait{30000};
    std::chrono::milliseconds replyWait{5000};
    /// Caching-progress events of file playback.
    std::chrono::milliseconds notifyPeriod{250};
    /// Per-sink statistics reports.
    std::chrono::milliseconds statisticsPeriod{500};
    /// Longest a file playback stays in caching after its video ran dry.
    std::chrono::milliseconds cachingLimit{11000};
    /// The steady clock unless a test puts in its own; null is taken as the steady clock.
    std::shared_ptr<StreamClock> clock = StreamClock::steady();
};

struct StreamOptions {
    /// The camera's RTSP port; 0 is taken as 554.
    uint16_t rtspPort = kDefaultRtspPort;
    /// The frame path of every stream; null: the library's own.
    std::shared_ptr<FramePathFactory> framePathFactory;
    StreamTimings timings;
    /// Called by the RTP sinks for every frame they hand to the queue; null costs nothing.
    FrameArrivalProbe frameArrivalProbe = nullptr;
    /// Called for every stream event of the session besides its listeners, on the thread that
    /// raises it; must return fast and may not stop the stream.
    StreamEventHook eventHook;
    StreamEventParamsHook eventParamsHook;
};

/// A copy of the process's defaults, as the process setters left them (the library's own values
/// where none was set).
StreamOptions defaultStreamOptions();

}  // namespace wcam
