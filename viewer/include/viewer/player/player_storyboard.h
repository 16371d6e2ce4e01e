// The players' places in the storyboards.
#pragma once

#include <tavrix_app/shell/seams.h>

namespace tavrix {

/// Registers ("Camera", "RemoteVideoPlayer"), the camera video player, and ("Main",
/// "VideoPlayer"), the local video player; both are made with `seams`.
void registerPlayerScreens(AppSeamsRef seams);

}  // namespace tavrix
