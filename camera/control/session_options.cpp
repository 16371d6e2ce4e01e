// The process defaults of a session's options gathered into one value.
#include "session_options.h"

#include <utility>

#include "control_clock.h"

namespace wcam {

SessionOptions defaultSessionOptions()
{
    // Starts from the struct's own defaults, then overwrites each field with what the process
    // setters currently hold.
    SessionOptions options;
    options.clock = controlClock();
    options.ptpIpPort = ptpIpPort();
    options.ptpDeadline = ptpDeadline();
    options.ftpPort = ftpPort();
    options.ftpUser = ftpUser();
    options.ftpPassword = ftpPassword();
    options.ptpClientFactory = defaultPtpClientFactory();
    // The streaming side's options are taken as one whole value.
    options.stream = defaultStreamOptions();
    return options;
}

SessionOptions withDefaultsFilledIn(SessionOptions options)
{
    // Each zero or null field is replaced on its own and set ones are kept: ptpIpPort 0 becomes
    // kDefaultPtpIpPort, 8080 stays 8080.
    if (!options.clock)
        options.clock = StreamClock::steady();
    if (options.ptpIpPort == 0)
        options.ptpIpPort = kDefaultPtpIpPort;
    // A negative deadline counts as unset too, not only 0.
    if (options.ptpDeadline.count() <= 0)
        options.ptpDeadline = kDefaultPtpDeadline;
    if (options.ftpPort == 0)
        options.ftpPort = kDefaultFtpPort;
    if (options.stream.rtspPort == 0)
        options.stream.rtspPort = kDefaultRtspPort;
    // The stream timings have their own clock, filled separately; the top-level clock is not
    // copied into it.
    if (!options.stream.timings.clock)
        options.stream.timings.clock = StreamClock::steady();
    return options;
}

}  // namespace wcam
