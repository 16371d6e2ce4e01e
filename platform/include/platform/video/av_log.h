// FFmpeg's own messages in the application's log.
//
// Left alone, libav* print to stderr at "info" level: every encoder's statistics, every decoder's
// notes. The application keeps warnings and errors, prefixed "ffmpeg:", in its one log; the
// chatter below a warning is dropped.
#pragma once

namespace platform::av {

/// Sends libav*'s messages of warning level or worse to platform::logLine from now on.
/// Call once, before threads that use FFmpeg start.
void routeLogToAppLog();

}  // namespace platform::av
