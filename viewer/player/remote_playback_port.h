// The camera video player's port (see RemotePlaybackPort in remote_playback_flow.h): the camera
// port's file playback (taken when a play is prepared), the stream's pumps (a PlaybackManager over the screen) and the player
// events' listener.
#pragma once

#include "player/playback_manager.h"
#include "player/remote_playback_flow.h"
#include "player/remote_player_controller.h"

#include <tavrix_app/session/camera_port.h>
#include <tavrix_app/session/event_adaptors.h>

#include <platform/user_defaults.h>

#include <functional>
#include <memory>
#include <mutex>

namespace tavrix {

class RemotePlayerController::SessionPlaybackPort : public RemotePlaybackPort {
public:
    /// `defaults`: where the position is kept across the background.
    SessionPlaybackPort(std::weak_ptr<RemotePlayerController> screen, std::shared_ptr<CameraPort> camera,
                        std::shared_ptr<platform::UserDefaults> defaults);

    /// The current pumps (any thread).
    std::shared_ptr<PlaybackManager> manager() const;
    void setManager(std::shared_ptr<PlaybackManager> manager);

    bool connected() override;
    bool reconnect() override;
    std::function<double()> preparation() override;
    bool streamHasSize() override;
    void startPumps() override;
    void pausePumps(bool paused) override;
    void stopPumps(std::function<void()> done) override;
    bool hasPumps() override;
    void newPumps() override;
    void dropPumps() override;
    bool pauseStream() override;
    bool resumeStream() override;
    bool seekStream(double seconds) override;
    void stopStream() override;
    void unbindEvents() override;
    void watchConnection(bool on) override;
    bool cameraLostAlertShown() override;
    bool reportCameraLost() override;
    bool cameraAnswers() override;
    void savePosition(double seconds) override;
    double savedPosition() override;

private:
    /// The playback taken when the play was prepared; before that, the port's current one.
    std::shared_ptr<VideoPlayback> playback();

    const std::weak_ptr<RemotePlayerController> screen_;
    const std::shared_ptr<CameraPort> camera_;
    const std::shared_ptr<platform::UserDefaults> defaults_;
    const std::shared_ptr<SDKEventListener> listener_;  // thread-safe
    mutable std::mutex managerMutex_;  // guards manager_ (handleDisconnected reads it off main), playback_
    std::shared_ptr<PlaybackManager> manager_;
    std::shared_ptr<VideoPlayback> playback_;
};

}  // namespace tavrix
