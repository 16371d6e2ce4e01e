// The media layer's seams over the camera session: the camera list's file source, the camera
// cells' picture source and camera items' deletion all go through SDKSession's file-operation
// wrapper. The application installs them at start; tests install their own or these.
#pragma once

#include <media/media_seams.h>

namespace tavrix {

/// Seams whose camera file source, picture source and deleter use the session's file-operation
/// wrapper; the operation sleeper is left empty (operations really sleep).
MediaSeams sessionMediaSeams();

}  // namespace tavrix
