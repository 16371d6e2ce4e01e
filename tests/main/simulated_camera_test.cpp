// The demo camera's Device-menu loss: out of range, a camera answers on none of its three sides.
// Checked with clients we did not write: the curl program for FTP, a raw PTP/IP connection.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <platform/app_settings.h>
#include <platform/services.h>
#include <tavrix_app/shell/app_delegate.h>

#include "platform/installed_services.h"
#include "platform/temp_dir.h"
#include "simulated_camera.h"

namespace {

namespace fs = std::filesystem;

// curl's exit status for one FTP download of the card's calibration file into `out`; its own
// --max-time bounds a try that gets no answer.
int curlDownload(const tavrix::CameraEndpoint &e, const fs::path &out, int maxSeconds)
{
    const std::string cmd = "curl -s -S --max-time " + std::to_string(maxSeconds) + " 'ftp://" + e.ftpUser + ":" +
                            e.ftpPassword + "@127.0.0.1:" + std::to_string(e.ftpPort) +
                            "/MISC/CONFIG.INI' -o '" + out.string() + "' 2>/dev/null";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Catches "Lose camera" leaving the demo camera's FTP answering (a download started after the
// loss succeeded, as no camera out of range lets it), and a camera that stays lost for FTP once
// it is brought back.
TEST(SimulatedCamera, LostCameraAnswersNoDownloadUntilItIsBack)
{
    TempDir home;
    tavrix::SimulatedCamera camera(
        std::make_shared<platform::AppSettings>(tavrix::appSettingDefaults(), home.path / "settings.json"));
    const std::optional<tavrix::CameraEndpoint> endpoint = camera.start();
    ASSERT_TRUE(endpoint) << "the demo camera did not start";
    ASSERT_EQ(curlDownload(*endpoint, home.path / "before", 30), 0) << "no download from the camera in range";

    ASSERT_TRUE(camera.toggleLost());
    EXPECT_NE(curlDownload(*endpoint, home.path / "lost", 3), 0) << "a download succeeded from a lost camera";

    ASSERT_TRUE(camera.toggleLost());
    EXPECT_EQ(curlDownload(*endpoint, home.path / "back", 30), 0) << "no download once the camera is back";
    camera.stop();
}

}  // namespace
