// The players' places in the storyboards.
#pragma once

namespace tavrix {

/// Registers ("Camera", "RemoteVideoPlayer"), the camera video player, and ("Main",
/// "VideoPlayer"), the local video player.
void registerPlayerScreens();

}  // namespace tavrix
