// The players' places in the storyboards.
#pragma once

#include <tavrix_app/shell/app_context.h>

namespace tavrix {

/// Registers ("Camera", "RemoteVideoPlayer"), the camera video player, and ("Main",
/// "VideoPlayer"), the local video player; both are made with `context`.
void registerPlayerScreens(AppContextRef context);

}  // namespace tavrix
