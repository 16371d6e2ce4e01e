// The "Camera" storyboard: the container with the search screen as its initial screen.
#include <tavrix_app/camera_screens/camera_navigation_controller.h>
#include <camera_screens/camera_setting_controller.h>
#include <camera_screens/search_camera_controller.h>
#include <camera_screens/singal_choise_controller.h>

#include <platform/ui/widgets.h>

namespace tavrix {

// Registers four screen factories under "Camera". Each factory captures the same context, so every
// screen built later from this storyboard shares it.
void registerCameraStoryboard(AppContextRef context)
{
    using platform::ui::Storyboard;
    // requireContext is applied once, before any factory captures the context, so all four
    // factories hold its one result.
    context = requireContext(std::move(context));
    // Each call builds a fresh container with a new search screen as its root, and both get the
    // context.
    Storyboard::registerScreen("Camera", "CameraNavigation", [context] {
        return platform::ui::makeScreen<CameraNavigationController>(
            platform::ui::makeScreen<SearchCameraController>(context), context);
    });
    // The container entry is the initial one. The other three entries each build a lone screen on
    // every call.
    Storyboard::setInitial("Camera", "CameraNavigation");
    Storyboard::registerScreen("Camera", "SearchCamera",
                               [context] { return platform::ui::makeScreen<SearchCameraController>(context); });
    Storyboard::registerScreen("Camera", "CameraSettingController",
                               [context] { return platform::ui::makeScreen<CameraSettingController>(context); });
    Storyboard::registerScreen("Camera", "SingalChoise",
                               [context] { return platform::ui::makeScreen<SingalChoiseController>(context); });
}

}  // namespace tavrix
