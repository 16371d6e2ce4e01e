// Wires the media libraries to the camera session: the camera list's file source, the camera
// cells' picture source and camera items' deletion all go through SDKSession's file-operation
// wrapper. The application installs them at start; tests install their own.
#pragma once

namespace tavrix {

void installSessionMediaSources();

}  // namespace tavrix
