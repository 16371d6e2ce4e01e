// SearchCameraController: the camera side's first screen. It checks that the computer is on
// the camera's network, shows the network's name, connects in the background and, on success,
// registers the connection watch and fades into the live view; on failure it says so (no camera
// there, or one that answered and failed) and offers a reconnect button. It reconnects each time
// it comes into view and each time the application becomes active while it is on top; leaving it
// while it connects ends the attempts.
#pragma once

#include <tavrix_app/camera_screens/device_base_controller.h>
#include <camera_screens/reachability.h>

#include <platform/ui/widgets.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrix {

class SearchCameraController : public DeviceBaseController, public EnterBackAware, public BecomeActiveAware {
public:
    /// How a connection attempt ended.
    enum class ConnectOutcome {
        Connected,
        NotFound,  // nothing answered at the camera's address (or the computer is off its network)
        Failed,    // a camera answered and then failed
    };

    explicit SearchCameraController(AppContextRef context)
        : DeviceBaseController("SearchCamera", std::move(context))
    {
    }

    void applicationEnterBack() override;
    void applicationBecomeActive() override;

    /// The reconnect button: spinner, "connecting", the network's name, then a connection on a
    /// global queue (one at a time per process: a second request waits for the first's outcome).
    void reConnectAction();
    /// The connection's outcome, main queue; only the latest request's outcome is acted on, and
    /// only while the screen is on top and the application active.
    void connectResult(ConnectOutcome outcome, std::uint64_t request);
    /// The joined WiFi network's name, "" without one.
    std::string checkSSID() const;
    /// Back to the home screen; an attempt still running is given up (its teardown on a worker,
    /// which a later attempt waits for).
    void quitCamera();

    bool viewVisiable() const { return viewVisiable_; }
    std::shared_ptr<Reachability> wifiReachability() const { return wifiReachability_; }
    std::shared_ptr<platform::ui::Label> ssidLabel() const { return ssidLabel_; }
    std::shared_ptr<platform::ui::Label> resultLabel() const { return resultLabel_; }
    std::shared_ptr<platform::ui::Spinner> loadingBar() const { return loadingBar_; }
    std::shared_ptr<platform::ui::Button> reConnectBtn() const { return reConnectBtn_; }
    std::shared_ptr<platform::ui::Button> quitButton() const { return quitButton_; }

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    /// The background step: hotspot test, then prepare, check and build the clients.
    static ConnectOutcome connect(const AppContext &context);

    std::shared_ptr<Reachability> wifiReachability_;
    bool viewVisiable_ = false;  // main queue
    std::uint64_t request_ = 0;  // main queue: the latest reConnectAction
    bool attempting_ = false;    // main queue: the latest request's outcome has not come
    std::shared_ptr<platform::ui::Label> ssidLabel_;
    std::shared_ptr<platform::ui::Label> resultLabel_;
    std::shared_ptr<platform::ui::Spinner> loadingBar_;
    std::shared_ptr<platform::ui::Button> reConnectBtn_;
    std::shared_ptr<platform::ui::Button> quitButton_;
};

}  // namespace tavrix
