// The players' places in the storyboards.
#include <viewer/player/player_storyboard.h>

#include "player/remote_player_controller.h"
#include "player/video_player_view_controller.h"

#include <platform/ui/widgets.h>

namespace tavrix {

void registerPlayerScreens()
{
    using platform::ui::Storyboard;
    Storyboard::registerScreen("Camera", "RemoteVideoPlayer", [] { return platform::ui::makeScreen<RemotePlayerController>(); });
    Storyboard::registerScreen("Main", "VideoPlayer", [] { return platform::ui::makeScreen<VideoPlayerViewController>(); });
}

}  // namespace tavrix
