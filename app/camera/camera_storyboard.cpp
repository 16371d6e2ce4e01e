// The "Camera" storyboard: the container with the search screen as its initial screen.
#include <camera/camera_navigation_controller.h>
#include <camera/camera_setting_controller.h>
#include <camera/search_camera_controller.h>
#include <camera/singal_choise_controller.h>

#include <platform/ui/widgets.h>

namespace tavrix {

// Registers four factories under the "Camera" storyboard. Every call to a factory makes a new
// controller, so the container entry and "SearchCamera" each produce their own search screen.
void registerCameraStoryboard()
{
    using platform::ui::Storyboard;
    // The container entry is built around a fresh SearchCameraController as its root. The
    // setInitial call that follows makes this entry the screen the storyboard opens on.
    Storyboard::registerScreen("Camera", "CameraNavigation", [] {
        return std::make_shared<CameraNavigationController>(std::make_shared<SearchCameraController>());
    });
    Storyboard::setInitial("Camera", "CameraNavigation");
    Storyboard::registerScreen("Camera", "SearchCamera", [] { return std::make_shared<SearchCameraController>(); });
    Storyboard::registerScreen("Camera", "CameraSettingController",
                               [] { return std::make_shared<CameraSettingController>(); });
    Storyboard::registerScreen("Camera", "SingalChoise", [] { return std::make_shared<SingalChoiseController>(); });
}

}  // namespace tavrix
