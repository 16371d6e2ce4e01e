// The "Camera" storyboard: the container with the search screen as its initial screen.
#include <tavrix_app/camera_screens/camera_navigation_controller.h>
#include <camera_screens/camera_setting_controller.h>
#include <camera_screens/search_camera_controller.h>
#include <camera_screens/singal_choise_controller.h>

#include <platform/ui/widgets.h>

namespace tavrix {

void registerCameraStoryboard()
{
    using platform::ui::Storyboard;
    Storyboard::registerScreen("Camera", "CameraNavigation", [] {
        return platform::ui::makeScreen<CameraNavigationController>(platform::ui::makeScreen<SearchCameraController>());
    });
    Storyboard::setInitial("Camera", "CameraNavigation");
    Storyboard::registerScreen("Camera", "SearchCamera", [] { return platform::ui::makeScreen<SearchCameraController>(); });
    Storyboard::registerScreen("Camera", "CameraSettingController",
                               [] { return platform::ui::makeScreen<CameraSettingController>(); });
    Storyboard::registerScreen("Camera", "SingalChoise", [] { return platform::ui::makeScreen<SingalChoiseController>(); });
}

}  // namespace tavrix
