// The players' places in the storyboards.
#include <viewer/player/player_storyboard.h>

#include "player/remote_player_controller.h"
#include "player/video_player_view_controller.h"

#include <platform/ui/widgets.h>

namespace tavrix {

void registerPlayerScreens(AppSeamsRef seams)
{
    using platform::ui::Storyboard;
    seams = seamsOrNone(std::move(seams));
    Storyboard::registerScreen("Camera", "RemoteVideoPlayer",
                               [seams] { return platform::ui::makeScreen<RemotePlayerController>(seams); });
    Storyboard::registerScreen("Main", "VideoPlayer",
                               [seams] { return platform::ui::makeScreen<VideoPlayerViewController>(seams); });
}

}  // namespace tavrix
