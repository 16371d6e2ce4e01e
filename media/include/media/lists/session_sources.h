// The media layer's seams over the camera session: the camera list's file source, the camera
// cells' picture source and camera items' deletion all go through SDKSession's file-operation
// wrapper. The application installs them at start over its camera port's session; tests install
// their own or these.
#pragma once

#include <media/media_seams.h>

namespace tavrix {

class SDKSession;

/// Seams whose camera file source, picture source and deleter use `session`'s file-operation
/// wrapper (the session object outlives them: it is never destroyed); the operation sleeper is
/// left empty (operations really sleep).
MediaSeams sessionMediaSeams(SDKSession &session);

}  // namespace tavrix
