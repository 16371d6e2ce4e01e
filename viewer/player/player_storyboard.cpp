// The players' places in the storyboards.
#include <viewer/player/player_storyboard.h>

#include "player/remote_player_controller.h"
#include "player/video_player_view_controller.h"

#include <platform/ui/widgets.h>

namespace tavrix {

// Registers the camera player under the "Camera" storyboard and the local player under "Main".
// requireContext resolves the context once, and both factories capture it, so every screen they
// make shares it.
void registerPlayerScreens(AppContextRef context)
{
    using platform::ui::Storyboard;
    context = requireContext(std::move(context));
    Storyboard::registerScreen("Camera", "RemoteVideoPlayer",
                               [context] { return platform::ui::makeScreen<RemotePlayerController>(context); });
    Storyboard::registerScreen("Main", "VideoPlayer",
                               [context] { return platform::ui::makeScreen<VideoPlayerViewController>(context); });
}

}  // namespace tavrix
