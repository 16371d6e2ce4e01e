// The camera video player's port (see remote_playback_port.h).
#include "player/remote_playback_port.h"

#include <tavrix_app/camera_screens/camera_navigation_controller.h>
#include <tavrix_app/session/camera_port.h>

#include <platform/user_defaults.h>

#include <utility>

namespace tavrix {

namespace {

// The camera container the player belongs to: its own, or that of the screen it was presented
// over (the camera browser presents it modally).
CameraNavigationController *containerOf(const platform::ui::Screen &screen)
{
    for (const platform::ui::Screen *s = &screen; s; s = s->presentingScreen()) {
        if (auto *c = dynamic_cast<const CameraNavigationController *>(s))
            return const_cast<CameraNavigationController *>(c);
        if (auto *c = cameraContainerOf(*s))
            return c;
    }
    return nullptr;
}

}  // namespace

RemotePlayerController::SessionPlaybackPort::SessionPlaybackPort(std::weak_ptr<RemotePlayerController> screen,
                                                                 std::shared_ptr<CameraPort> camera,
                                                                 std::shared_ptr<platform::UserDefaults> defaults)
    : screen_(std::move(screen)), camera_(std::move(camera)), defaults_(std::move(defaults)),
      listener_(std::make_shared<SDKEventListener>(camera_->session()))
{
}

// ---- The pumps ----

std::shared_ptr<PlaybackManager> RemotePlayerController::SessionPlaybackPort::manager() const
{
    std::lock_guard lock(managerMutex_);
    return manager_;
}

void RemotePlayerController::SessionPlaybackPort::setManager(std::shared_ptr<PlaybackManager> manager)
{
    std::shared_ptr<PlaybackManager> old;
    {
        std::lock_guard lock(managerMutex_);
        old = std::exchange(manager_, std::move(manager));
    }
    if (old)
        old->setGlController(nullptr);  // the manager and its pumps let go of this screen
}

bool RemotePlayerController::SessionPlaybackPort::streamHasSize()
{
    auto m = manager();
    return m && m->playbackW() > 0 && m->playbackH() > 0;
}

void RemotePlayerController::SessionPlaybackPort::startPumps()
{
    if (auto m = manager())
        m->startPlayback();
}

void RemotePlayerController::SessionPlaybackPort::pausePumps(bool paused)
{
    if (auto m = manager())
        m->pausePlaying(paused);
}

void RemotePlayerController::SessionPlaybackPort::stopPumps(std::function<void()> done)
{
    if (auto m = manager())
        m->stopPlayback(std::move(done));
    else if (done)
        done();
}

bool RemotePlayerController::SessionPlaybackPort::hasPumps()
{
    return manager() != nullptr;
}

void RemotePlayerController::SessionPlaybackPort::newPumps()
{
    if (auto screen = screen_.lock())
        setManager(std::make_shared<PlaybackManager>(screen, screen->pumpEnvironment()));
}

void RemotePlayerController::SessionPlaybackPort::dropPumps()
{
    setManager(nullptr);
}

// ---- The session and its file stream ----

std::shared_ptr<VideoPlayback> RemotePlayerController::SessionPlaybackPort::playback()
{
    std::lock_guard lock(managerMutex_);
    if (!playback_)
        playback_ = camera_->videoPlayback();
    return playback_;
}

bool RemotePlayerController::SessionPlaybackPort::connected()
{
    return camera_->session().checkWifiConnection();
}

bool RemotePlayerController::SessionPlaybackPort::reconnect()
{
    SDKSession &session = camera_->session();
    return session.runConnection([&session] {
        if (!session.prepareSession())
            return false;
        session.initialClients();
        return true;
    });
}

std::function<double()> RemotePlayerController::SessionPlaybackPort::preparation()
{
    auto screen = screen_.lock();
    auto manager = this->manager();
    auto file = screen ? screen->currentMedia_ : std::nullopt;
    auto listener = listener_;
    {
        // The play's playback: its pause, seek and stop go to it.
        std::lock_guard lock(managerMutex_);
        playback_ = camera_->videoPlayback();
    }
    // Known weakly: the bound adaptors live as long as the library holds them, and a strong
    // target there (or in this closure) would keep a dropped screen alive.
    std::shared_ptr<WeakPlayerEventForwarder> forwarder =
        screen ? std::make_shared<WeakPlayerEventForwarder>(std::static_pointer_cast<OnPlayerEventListener>(screen))
               : nullptr;
    return [manager, file, listener, forwarder]() -> double {
        if (forwarder)
            listener->bindPlayerEventListener(forwarder);
        return manager ? manager->preparePlayback(file ? &file->file : nullptr) : 0.0;
    };
}

bool RemotePlayerController::SessionPlaybackPort::pauseStream()
{
    return playback()->pauseVideoPlay();
}

bool RemotePlayerController::SessionPlaybackPort::resumeStream()
{
    return playback()->resumeVideoPlay();
}

bool RemotePlayerController::SessionPlaybackPort::seekStream(double seconds)
{
    if (!playback()->videoSeek(seconds))
        return false;
    // Until a picture of the new place comes, the slider stays where it was let go rather
    // than going back to the last picture's time from before the seek.
    if (auto m = manager())
        m->forgetCurrentTime();
    return true;
}

void RemotePlayerController::SessionPlaybackPort::stopStream()
{
    playback()->stopVideoPlay();
}

void RemotePlayerController::SessionPlaybackPort::unbindEvents()
{
    listener_->unbindPlayerEventListener();
}

// ---- The camera side ----

void RemotePlayerController::SessionPlaybackPort::watchConnection(bool on)
{
    auto screen = screen_.lock();
    CameraNavigationController *container = screen ? containerOf(*screen) : nullptr;
    if (!container)
        return;
    if (on)
        container->addConnectionListener();
    else
        container->deleConnectionListener();
}

bool RemotePlayerController::SessionPlaybackPort::cameraLostAlertShown()
{
    auto screen = screen_.lock();
    CameraNavigationController *container = screen ? containerOf(*screen) : nullptr;
    return container && container->disconnectAlert();
}

bool RemotePlayerController::SessionPlaybackPort::reportCameraLost()
{
    auto screen = screen_.lock();
    CameraNavigationController *container = screen ? containerOf(*screen) : nullptr;
    if (!container)
        return false;
    container->showDisconnectAlert();
    return true;
}

bool RemotePlayerController::SessionPlaybackPort::cameraAnswers()
{
    return camera_->answers();
}

// ---- The position kept across the background ----

void RemotePlayerController::SessionPlaybackPort::savePosition(double seconds)
{
    defaults_->setDouble(kLastPositionKey, seconds);
}

double RemotePlayerController::SessionPlaybackPort::savedPosition()
{
    return defaults_->getDouble(kLastPositionKey).value_or(0);
}

}  // namespace tavrix
