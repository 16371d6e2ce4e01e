// The process defaults of the streaming side gathered into one value.
#include "stream_options.h"

#include "streaming_media_control.h"

namespace wcam {

StreamOptions defaultStreamOptions()
{
    StreamOptions options;
    options.rtspPort = rtspPort();
    options.framePathFactory = defaultFramePathFactory();
    options.timings = defaultStreamTimings();
    options.frameArrivalProbe = defaultFrameArrivalProbe();
    options.eventHook = defaultStreamEventHook();
    options.eventParamsHook = defaultStreamEventParamsHook();
    return options;
}

}  // namespace wcam
