// The live-view screen.
// Index: loading and layout, appearing and the stream start, pictures, indicators, capture,
// recording, card checks, mode switch, library and settings, view modes, leaving, events.
#include <live/device_preview_controller.h>

#include <tavrix_app/camera_screens/camera_navigation_controller.h>
#include <tavrix_app/session/sdk_session.h>
#include <tavrix_app/shell/animations.h>
#include <tavrix_app/shell/custom_toast.h>
#include <tavrix_app/shell/utils.h>

#include <platform/audio/system_sound.h>
#include <platform/log.h>
#include <platform/paths.h>
#include <platform/queues.h>
#include <platform/strings.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tavrix {

using namespace platform::ui;

namespace {

constexpr double kBottomHeight = 110;
constexpr double kModeFade = 0.1;
constexpr double kLeftTimerSeconds = 3.0;
constexpr double kBlinkPeriod = 0.5;  // one way of the take button's blink
constexpr int kMinRecordingSeconds = 2;

SDKSession &session()
{
    return SDKSession::getInstance();
}

void playSound(const char *name)
{
    if (auto player = platform::SystemSound::shared())
        player->play(name);
}

std::shared_ptr<Button> makeButton(const std::string &id, const std::string &image)
{
    auto b = std::make_shared<Button>(id, Rect{});
    b->imageName = image;
    return b;
}

}  // namespace

std::shared_ptr<DevicePreviewController> DevicePreviewController::lock(const Self &weak)
{
    return std::static_pointer_cast<DevicePreviewController>(weak.lock());
}

std::weak_ptr<LivePreviewTarget> DevicePreviewController::weakTarget()
{
    return std::static_pointer_cast<DevicePreviewController>(shared_from_this());
}

DevicePreviewController::DevicePreviewController(LiveEnvironment environment)
    : BaseGLController("DevicePreview"), env_(environment.resolved()),
      mPreviewMgr_(std::make_shared<H264PreviewManager>(env_))
{
}

DevicePreviewController::~DevicePreviewController()
{
    mPreviewMgr_->stopPreviewOperation(nullptr);
}

// ---- Loading and layout ----

void DevicePreviewController::loadView()
{
    Size size = Window::key() ? Window::key()->size() : Size{375, 667};
    setView(std::make_shared<View>("DevicePreview", Rect{{0, 0}, size}));
}

void DevicePreviewController::viewDidLoad()
{
    auto root = view();
    mGLView = std::make_shared<GlView>("glView", root->bounds());
    root->addSubview(mGLView);

    bottomView = std::make_shared<View>("preview_bottom", Rect{});
    bottomView->setBackgroundColor({0, 0, 0, 0.55});
    mediaLibraryButton = makeButton("preview_library", "btn_library");
    mediaLibraryButton->title = "";
    takeButton = makeButton("preview_take", "take_photo_mode_nor");
    takeModeSwitcher = makeButton("preview_mode_switch", "mode_photo");
    for (const auto &b : {mediaLibraryButton, takeButton, takeModeSwitcher})
        bottomView->addSubview(b);
    root->addSubview(bottomView);

    backButton = makeButton("preview_back", "btn_back_nor");
    settingButton = makeButton("preview_setting", "btn_setting");
    upsideSwitcher = makeButton("preview_upside", "btn_upside");
    sensorSwitcher = makeButton("preview_gyro", "btn_gyro");
    batteryIndicator = std::make_shared<ImageView>("preview_battery", Rect{});
    batteryIndicator->contentMode = ContentMode::AspectFit;
    resolutionIndicator = std::make_shared<ImageView>("preview_resolution", Rect{});
    resolutionIndicator->contentMode = ContentMode::AspectFit;
    deviceLeftSpaceLabel = std::make_shared<Label>("preview_left_space", Rect{});
    deviceLeftSpaceLabel->textColor = Color::white();
    deviceLeftSpaceLabel->fontSize = 14;
    timeLabelView = std::make_shared<View>("preview_time_view", Rect{});
    timeLabelView->setBackgroundColor({0, 0, 0, 0.45});
    timeLabelView->layer().cornerRadius = 12;
    timeLabel = std::make_shared<Label>("preview_time", Rect{});
    timeLabel->textColor = Color::white();
    timeLabel->alignment = TextAlignment::Center;
    timeLabelView->addSubview(timeLabel);
    timelapseIndicator = std::make_shared<ImageView>("preview_timelapse_flag", Rect{});
    timelapseIndicator->contentMode = ContentMode::AspectFit;
    loadingBar = std::make_shared<Spinner>("preview_loading", Rect{});
    loadingBar->white = true;
    previewModeIndicator = makeButton("preview_mode_indicator", "proj_littleplanet_off");
    p_glassMode = makeButton("preview_glass", "glasses_normal");
    p_ballMode = makeButton("preview_ball", "proj_littleplanet_off");
    p_domeMode = makeButton("preview_dome", "indome_normal");
    p_planetMode = makeButton("preview_planet", "planet_normal");
    resetButton = makeButton("preview_reset", "btn_reset");
    for (const auto &b : {p_glassMode, p_ballMode, p_domeMode, p_planetMode, resetButton}) {
        b->setAlpha(0);
        root->addSubview(b);
    }
    for (const std::shared_ptr<View> &v :
         std::vector<std::shared_ptr<View>>{backButton, settingButton, upsideSwitcher, sensorSwitcher,
                                            batteryIndicator, resolutionIndicator, deviceLeftSpaceLabel,
                                            timeLabelView, timelapseIndicator, previewModeIndicator, loadingBar})
        root->addSubview(v);

    auto on = [this](void (DevicePreviewController::*action)()) {
        Self weak = weakSelf();
        return [weak, action] {
            if (auto self = lock(weak))
                ((*self).*action)();
        };
    };
    takeButton->addTap(on(&DevicePreviewController::takeAction));
    takeModeSwitcher->addTap(on(&DevicePreviewController::takeModeSwitch));
    mediaLibraryButton->addTap(on(&DevicePreviewController::mediaLibraryAction));
    settingButton->addTap(on(&DevicePreviewController::settingAction));
    backButton->addTap(on(&DevicePreviewController::disconnectAction));
    previewModeIndicator->addTap(on(&DevicePreviewController::previewModeIndicatorAction));
    p_ballMode->addTap(on(&DevicePreviewController::ballModeAction));
    p_domeMode->addTap(on(&DevicePreviewController::domeModeAction));
    p_planetMode->addTap(on(&DevicePreviewController::planetModeAction));
    p_glassMode->addTap(on(&DevicePreviewController::glassModeAction));
    resetButton->addTap(on(&DevicePreviewController::resetButtonAction));
    upsideSwitcher->addTap(on(&DevicePreviewController::upsideDownAction));
    sensorSwitcher->addTap(on(&DevicePreviewController::sensorSwicher));

    // The renderer's outlets before its own loading.
    ballModeBtn = p_ballMode;
    domeModeBtn = p_domeMode;
    glassModeBtn = p_glassMode;
    planetModeBtn = p_planetMode;
    gyroCheckerBtn = sensorSwitcher;
    upsideDownBtn = upsideSwitcher;
    sensorSwitcher->toggle = true;  // the two switches show when they are on
    upsideSwitcher->toggle = true;
    layout();
    BaseGLController::viewDidLoad();
    glViewSize = {root->bounds().width(), root->bounds().height() - kBottomHeight};
    // The renderer draws into the whole view: its viewport (glViewSize) starts paddingBottom above
    // the view's bottom. A GL view cut to the viewport's height put the picture that much higher
    // again, its top part lost above the window (in landscape a half ball under the top bar).
    mGLView->setFrame(root->bounds());

    mCurrentActionMode_ = PreviewActionModePhoto;
    mlastMode_ = GLModeBall;
    isReady_ = false;
    clickSaveMark_ = false;
    setTakeImages({"take_photo_mode_nor", "take_photo_mode_pre", ""});
    mPreviewMgr_->setVideoType(renderType());
    initialParams();
}

void DevicePreviewController::initialParams()
{
    // The system sounds are opened on their first play; nothing to make here.
}

bool DevicePreviewController::isPortrait() const
{
    auto *window = Window::key();
    return !window || window->size().height >= window->size().width;
}

void DevicePreviewController::layout()
{
    Size size = Window::key() ? Window::key()->size() : view()->bounds().size;
    view()->setFrame(Rect{{0, 0}, size});
    const double w = size.width, h = size.height;
    bottomView->setFrame(makeRect(0, h - kBottomHeight, w, kBottomHeight));
    mediaLibraryButton->setFrame(makeRect(24, 30, 50, 50));
    takeButton->setFrame(makeRect(w / 2 - 36, 19, 72, 72));
    takeModeSwitcher->setFrame(makeRect(w - 74, 30, 50, 50));
    backButton->setFrame(makeRect(0, 20, 44, 44));
    batteryIndicator->setFrame(makeRect(52, 32, 36, 18));
    resolutionIndicator->setFrame(makeRect(96, 28, 40, 26));
    deviceLeftSpaceLabel->setFrame(makeRect(140, 28, 90, 26));
    settingButton->setFrame(makeRect(w - 44, 20, 44, 44));
    upsideSwitcher->setFrame(makeRect(w - 88, 20, 44, 44));
    sensorSwitcher->setFrame(makeRect(w - 132, 20, 44, 44));
    timeLabelView->setFrame(makeRect(w / 2 - 60, 70, 120, 28));
    timeLabel->setFrame(makeRect(0, 0, 120, 28));
    timelapseIndicator->setFrame(makeRect(w / 2 + 66, 72, 24, 24));
    loadingBar->setFrame(makeRect(w / 2 - 20, (h - kBottomHeight) / 2 - 20, 40, 40));
    previewModeIndicator->setFrame(makeRect(12, h - kBottomHeight - 56, 44, 44));
    placeModeButtons();
}

void DevicePreviewController::placeModeButtons()
{
    // In a line from the indicator's centre, 52 points apart: upwards in portrait, else to the right.
    const Point c = previewModeIndicator->center();
    const std::shared_ptr<Button> order[5] = {p_glassMode, p_ballMode, p_domeMode, p_planetMode, resetButton};
    for (int i = 0; i < 5; ++i) {
        const double offset = kModeButtonSpacing * (i + 1);
        Point at = isPortrait() ? Point{c.x, c.y - offset} : Point{c.x + offset, c.y};
        order[i]->setFrame(makeRect(at.x - 22, at.y - 22, 44, 44));
    }
}

// ---- Appearing and the stream start ----

void DevicePreviewController::viewWillAppear(bool animated)
{
    BaseGLController::viewWillAppear(animated);
    loadingBar->startAnimating();
}

void DevicePreviewController::viewDidAppear(bool animated)
{
    BaseGLController::viewDidAppear(animated);
    screenRotationAction();
    paddingBottom = static_cast<float>(bottomView->frame().height());
    if (modelCreateSuccess())
        BaseGLController::setIsReadyToDraw(true);
    mPreviewMgr_->setGlController(weakTarget());
    if (!session().checkWifiConnection()) {
        loadingBar->stopAnimating();
        showAlertView("camera_disconnect", 2);
        return;
    }
    auto state = session().mCameraState();
    if (state->isMovieRecording()) {
        mCurrentActionMode_ = state->isTimeLapseVideoOn() ? PreviewActionModeTimelapse : PreviewActionModeVideo;
        isCameraBusy_ = true;
        timeLabelView->setHidden(false);
        setTakeButtonSelected(true);
        takeModeSwitcher->setHidden(true);
        mediaLibraryButton->setHidden(true);
        startBlink();
    }
    bindPreviewListener();
    updateUI();
    handlePreviewStart();
}

void DevicePreviewController::bindPreviewListener()
{
    // Through a weak forwarder: the event listener is the screen's own member, so binding the
    // screen itself would keep the two alive for ever.
    previewListener_->bindPreviewEventListener(std::make_shared<WeakPreviewEventForwarder>(
        std::dynamic_pointer_cast<OnPreviewEventListener>(shared_from_this())));
}

int DevicePreviewController::getPreviewMode(int actionMode) const
{
    if (actionMode == PreviewActionModePhoto)
        return 1;
    if (actionMode == PreviewActionModeTimelapse)
        return session().mCamera()->timelapsePreviewMode();
    return 2;
}

void DevicePreviewController::handlePreviewStart()
{
    if (!session().checkWifiConnection())
        return;
    isSDCardFullWarn_ = false;
    isReady_ = false;
    if (mCurrentActionMode_ != PreviewActionModePhoto && isCameraBusy_) {
        totalTimes_ = session().mProperties()->getCustomizePropertyIntValue(kPropertyRecordingSeconds);
        timeLabel->text = Utils::timeFormat(totalTimes_);
        Self weak = weakSelf();
        countTimer_ = std::make_unique<platform::Timer>(platform::MainQueue::shared(), platform::seconds(1), true,
                                                        [weak] {
                                                            if (auto self = lock(weak))
                                                                self->updateTimeLabel();
                                                        });
    }
    const int previewMode = getPreviewMode(mCurrentActionMode_);
    Self weak = weakSelf();
    auto manager = mPreviewMgr_;
    platform::GlobalQueues::shared().async(platform::QueuePriority::High, [weak, manager, previewMode] {
        const bool started = manager->setCameraPreviewMode(previewMode);
        platform::MainQueue::shared().post([weak, started] {
            if (auto self = lock(weak))
                self->previewStarted(started);
        });
    });
}

void DevicePreviewController::previewStarted(bool started)
{
    if (willQuit_)
        return;
    if (!started) {
        // A stream that did not start would leave the pump waiting for frames that never come.
        loadingBar->stopAnimating();
        showAlertView("connect_camera_error", 2);
        return;
    }
    if (modelCreateSuccess()) {
        isReady_ = true;
        loadingBar->stopAnimating();
        mPreviewMgr_->startPreviewOperation();
    } else if (mPreviewMgr_->previewW() > 0 && mPreviewMgr_->previewH() > 0) {
        fetchMarkDataOnBack((platform::Paths::tmp() / SDKSession::kCalibrationFileName).string(),
                            mPreviewMgr_->previewW(), mPreviewMgr_->previewH(), MarkMediaTypeLivePreview);
    } else {
        // Without a stream size there is nothing to build the panorama for.
        loadingBar->stopAnimating();
        showAlertView("connect_camera_error", 2);
    }
    updateDeviceBatteryLevel();
}

void DevicePreviewController::fetchDataFeedBack(bool success)
{
    loadingBar->stopAnimating();
    isReady_ = true;
    if (!success) {
        showAlertView("invalid_device", 2);
        return;
    }
    BaseGLController::fetchDataFeedBack(true);
    if (willQuit())
        return;
    mPreviewMgr_->startPreviewOperation();
}

// ---- Pictures ----

void DevicePreviewController::setIsReadyToDraw(bool ready)
{
    BaseGLController::setIsReadyToDraw(ready);
}

void DevicePreviewController::displayPixelBuffer(std::shared_ptr<const platform::Nv12Frame> frame)
{
    if (!frame)
        return;
    ++picturesShown_;
    lastPicture_ = frame;
    BaseGLController::displayPixelBuffer(std::move(frame));
}

void DevicePreviewController::setupTextureWithImage(std::shared_ptr<const platform::Image> image)
{
    BaseGLController::setupTextureWithImage(std::move(image));
}

// ---- Indicators ----

int DevicePreviewController::calcImageSizeToMB(const std::string &size)
{
    // "4000x3000": two whole positive numbers around one "x"; anything else shows no indicator.
    const std::size_t x = size.find('x');
    if (x == std::string::npos || x == 0 || x + 1 >= size.size())
        return 0;
    char *end = nullptr;
    const std::string ws = size.substr(0, x), hs = size.substr(x + 1);
    const long w = std::strtol(ws.c_str(), &end, 10);
    if (*end != '\0' || w <= 0)
        return 0;
    const long h = std::strtol(hs.c_str(), &end, 10);
    if (*end != '\0' || h <= 0)
        return 0;
    const float mb = static_cast<float>(w) * static_cast<float>(h) / 1000000.0f;
    return static_cast<int>(std::lround(mb));
}

std::string DevicePreviewController::movieIndicatorImage(const std::string &size)
{
    auto starts = [&](const char *prefix) { return size.rfind(prefix, 0) == 0; };
    if (starts("1920x1080") || starts("1440x1080"))
        return "movie_1080";
    if (starts("1920x1440"))
        return "movie_1440";
    if (starts("1920"))
        return "movie_fhd";
    return "movie_hd";
}

std::string DevicePreviewController::freeImagesText(int free) const
{
    return std::to_string(free);
}

void DevicePreviewController::updateUI()
{
    if (!isViewLoaded())
        return;
    upsideSwitcher->selected = isUpsideDown();
    switch (mCurrentActionMode_) {
    case PreviewActionModePhoto:
        takeModeSwitcher->imageName = "mode_photo";
        setTakeImages({"take_photo_mode_nor", "take_photo_mode_pre", ""});
        break;
    case PreviewActionModeVideo:
        takeModeSwitcher->imageName = "mode_video";
        setTakeImages({"btn_record_pre", "", "btn_record_stop_normal"});
        break;
    default:
        takeModeSwitcher->imageName = "mode_timelapse";
        setTakeImages({"time_take_nor", "", "btn_record_stop_normal"});
        break;
    }
    timeLabelView->setHidden(mCurrentActionMode_ == PreviewActionModePhoto);
    timeLabel->text = Utils::timeFormat(0);
    const int timelapseMode = session().mCamera()->timelapsePreviewMode();
    timelapseIndicator->setHidden(mCurrentActionMode_ != PreviewActionModeTimelapse);
    timelapseIndicator->imageName = timelapseMode == 4 ? "flag_timelapse_video" : "flag_timelapse_capture";
    auto camera = session().mCamera();
    auto control = session().mCameraControl();
    if (mCurrentActionMode_ == PreviewActionModePhoto ||
        (mCurrentActionMode_ == PreviewActionModeTimelapse && timelapseMode != 4)) {
        const int mb = calcImageSizeToMB(camera->currentImageSize().value_or(""));
        if (mb > 0) {
            char name[32];
            std::snprintf(name, sizeof name, "image_size_%dm", mb);
            resolutionIndicator->imageName = name;
        } else {
            resolutionIndicator->imageName.clear();
        }
        deviceLeftSpaceLabel->text = freeImagesText(control->getFreeSpaceInImages());
    } else {
        resolutionIndicator->imageName = movieIndicatorImage(camera->currentVideoSize().value_or(""));
        deviceLeftSpaceLabel->text = Utils::timeFormat(control->getRecordingRemainTime());
    }
}

void DevicePreviewController::updateDeviceBatteryLevel()
{
    const int level = session().mCameraControl()->getCurrentBatteryLevel();
    if (level < 0)
        return;
    batteryIndicator->imageName = Utils::getBatteryImage(level);
}

void DevicePreviewController::setTakeImages(TakeImages images)
{
    takeImages_ = std::move(images);
    applyTakeButtonState();
}

void DevicePreviewController::setTakeButtonSelected(bool selected)
{
    takeButton->selected = selected;
    applyTakeButtonState();
}

void DevicePreviewController::applyTakeButtonState()
{
    if (!takeButton)
        return;
    takeButton->imageName =
        takeButton->selected && !takeImages_.selected.empty() ? takeImages_.selected : takeImages_.normal;
}

void DevicePreviewController::startBlink()
{
    blinking_ = true;
    blinkStart_ = platform::MainQueue::shared().clock().now();
}

void DevicePreviewController::stopBlink()
{
    blinking_ = false;
    if (takeButton)
        takeButton->setAlpha(1.0);
}

void DevicePreviewController::update()
{
    if (blinking_ && takeButton) {
        // Opacity 1.0 -> 0.3 and back, half a second each way, for as long as the recording runs.
        const double t = std::chrono::duration<double>(platform::MainQueue::shared().clock().now() - blinkStart_).count();
        const double phase = std::fmod(t, 2 * kBlinkPeriod) / kBlinkPeriod;
        const double k = phase <= 1 ? phase : 2 - phase;
        takeButton->setAlpha(1.0 - 0.7 * k);
    }
    BaseGLController::update();
}

// ---- Capture ----

void DevicePreviewController::takeAction()
{
    if (!isReady_ || takeChecking_)
        return;
    if (!session().checkWifiConnection()) {
        showAlertView("camera_disconnect", 0);
        return;
    }
    // The card checks are camera round trips that can take seconds: they run on a global queue
    // and the answer is acted on back on main. Meanwhile the take button, the mode switcher and
    // the library stay off, so neither a second press nor a mode change overtakes the checks.
    takeChecking_ = true;
    setButtonsEnabled(false);
    TakeChecks asked;
    asked.mode = mCurrentActionMode_;
    asked.recording = isCameraBusy_;
    Self weak = weakSelf();
    platform::GlobalQueues::shared().async(platform::QueuePriority::Default, [weak, asked] {
        TakeChecks answer = asked;
        auto control = session().mCameraControl();
        answer.card = control->isSDCardExist();
        if (answer.card != 0) {
            if (asked.mode == PreviewActionModePhoto)
                answer.freeImages = control->getFreeSpaceInImages();
            else if (!asked.recording)
                answer.remainSeconds = control->getRecordingRemainTime();
        }
        platform::MainQueue::shared().post([weak, answer] {
            if (auto self = lock(weak))
                self->takeChecked(answer);
        });
    });
}

void DevicePreviewController::takeChecked(const TakeChecks &checks)
{
    takeChecking_ = false;
    setButtonsEnabled(true);
    // The screen moved on while the camera answered (left, stopped, or a recording ended on its
    // own): the press no longer fits what the user sees, and is dropped.
    if (willQuit_ || !isReady_ || checks.mode != mCurrentActionMode_ || checks.recording != isCameraBusy_)
        return;
    // A negative answer is a failed query, not a missing card: the camera decides then.
    if (checks.card == 0) {
        showAlertView("sdcard_missing", 0);
        return;
    }
    switch (mCurrentActionMode_) {
    case PreviewActionModePhoto:
        takePhotoAction(checks.freeImages);
        break;
    case PreviewActionModeVideo:
        takeVideoAction(checks.remainSeconds);
        break;
    default:
        takeTimelapseAction(checks.remainSeconds);
        break;
    }
}

void DevicePreviewController::takePhotoAction(int freeImages)
{
    if (freeImages < 1) {
        showAlertView("sdcard_not_enough_space_for_photo", 0);
        return;
    }
    takeButton->enabled = false;
    loadingBar->startAnimating();
    env_.source->stopPreview();
    Self weak = weakSelf();
    mPreviewMgr_->stopPreviewOperation([weak] {
        platform::MainQueue::shared().post([weak] {
            auto self = lock(weak);
            if (!self)
                return;
            self->isCameraBusy_ = true;
            self->isPhotoCaptureCompleted_ = false;
            platform::GlobalQueues::shared().async(platform::QueuePriority::Default, [weak] {
                const bool triggered = session().mCameraControl()->triggerCapturePhoto();
                if (triggered)
                    return;  // the picture comes back as preview event 4
                platform::MainQueue::shared().post([weak] {
                    if (auto self = lock(weak))
                        self->restartAfterRefusedPhoto();
                });
            });
        });
    });
}

void DevicePreviewController::restartAfterRefusedPhoto()
{
    // No capture-complete event comes for a refused trigger: bring the preview back.
    showAlertView("operation_failed", 0);
    restartPhotoPreview(false);
}

void DevicePreviewController::restartPhotoPreview(bool afterCapture)
{
    Self weak = weakSelf();
    auto manager = mPreviewMgr_;
    platform::GlobalQueues::shared().async(platform::QueuePriority::Default, [weak, manager, afterCapture] {
        if (afterCapture) {
            // The card's new free count is a camera round trip too; the label shows it before the
            // stream comes back (the main queue runs these in order).
            const int freeImages = session().mCameraControl()->getFreeSpaceInImages();
            platform::MainQueue::shared().post([weak, freeImages] {
                if (auto self = lock(weak))
                    self->deviceLeftSpaceLabel->text = self->freeImagesText(freeImages);
            });
        }
        const bool started = manager->setCameraPreviewMode(1);
        platform::MainQueue::shared().post([weak, started, afterCapture] {
            auto self = lock(weak);
            if (!self)
                return;
            self->loadingBar->stopAnimating();
            if (started)
                self->mPreviewMgr_->startPreviewOperation();
            else if (afterCapture)
                self->showAlertView("operation_failed", 0);  // not a silent endless spinner
            self->takeButton->enabled = true;
            self->isCameraBusy_ = false;
        });
    });
}

void DevicePreviewController::handlePhotoCaptureComplete()
{
    if (mCurrentActionMode_ == PreviewActionModeTimelapse || isPhotoCaptureCompleted_)
        return;
    isPhotoCaptureCompleted_ = true;
    playSound("shutter");
    restartPhotoPreview(true);
}

// ---- Recording ----

void DevicePreviewController::takeVideoAction(int remainSeconds)
{
    takeRecordingAction(false, remainSeconds);
}

void DevicePreviewController::takeTimelapseAction(int remainSeconds)
{
    takeRecordingAction(true, remainSeconds);
}

void DevicePreviewController::takeRecordingAction(bool timelapse, int remainSeconds)
{
    // A press while recording stops it; a new recording needs room on the card (and, for a
    // time-lapse, an interval and a duration).
    if (isCameraBusy_) {
        stopRecording(false);
        return;
    }
    if (remainSeconds < 1) {
        showAlertView("sdcard_not_enough_space_for_video", 0);
        return;
    }
    if (timelapse) {
        auto camera = session().mCamera();
        if (camera->currentTimeLapseInterval() == 0 || camera->currentTimeLapseDuration() == 0) {
            showAlertView("timelapse_off", 0);
            return;
        }
    }
    playSound("beep");
    Self weak = weakSelf();
    platform::GlobalQueues::shared().async(platform::QueuePriority::Default, [weak, timelapse] {
        auto control = session().mCameraControl();
        const bool accepted = timelapse ? control->startTimeLapse() : control->startMovieRecord();
        platform::MainQueue::shared().post([weak, accepted] {
            if (auto self = lock(weak))
                self->recordingStarted(accepted);
        });
    });
}

void DevicePreviewController::recordingStarted(bool accepted)
{
    if (accepted)
        hanldeVideoCapture(true);
}

void DevicePreviewController::stopRecording(bool force)
{
    // No stop within the first 2 s of a recording, unless the card is full.
    if (!force && totalTimes_ < kMinRecordingSeconds)
        return;
    stopBlink();
    const bool timelapse = mCurrentActionMode_ == PreviewActionModeTimelapse;
    Self weak = weakSelf();
    platform::GlobalQueues::shared().async(platform::QueuePriority::Default, [weak, timelapse] {
        auto control = session().mCameraControl();
        const bool accepted = timelapse ? control->stopTimeLapse() : control->stopVideoCapture();
        if (!accepted)
            return;  // a refusal changes nothing
        platform::MainQueue::shared().post([weak] {
            if (auto self = lock(weak)) {
                self->hanldeVideoCapture(false);
                playSound("beep");
            }
        });
    });
}

void DevicePreviewController::handleTimelapseTimeup()
{
    platform::logLine("Timelapse stop event++++++");
    stopBlink();
    Self weak = weakSelf();
    platform::GlobalQueues::shared().async(platform::QueuePriority::Default, [weak] {
        const bool accepted = session().mCameraControl()->stopTimeLapse();
        platform::MainQueue::shared().post([weak, accepted] {
            auto self = lock(weak);
            if (!self)
                return;
            if (accepted)
                playSound("beep");
            self->hanldeVideoCapture(false);
        });
    });
}

void DevicePreviewController::hanldeVideoCapture(bool on)
{
    isCameraBusy_ = on;
    if (countTimer_) {
        countTimer_->invalidate();
        countTimer_.reset();
    }
    totalTimes_ = 0;
    if (on) {
        isSDCardFullWarn_ = false;
        Self weak = weakSelf();
        countTimer_ = std::make_unique<platform::Timer>(platform::MainQueue::shared(), platform::seconds(1), true,
                                                        [weak] {
                                                            if (auto self = lock(weak))
                                                                self->updateTimeLabel();
                                                        });
        setTakeButtonSelected(true);
        takeModeSwitcher->setHidden(true);
        mediaLibraryButton->setHidden(true);
        startBlink();
        timeLabel->setAlpha(1.0);
    } else {
        setTakeButtonSelected(false);
        takeModeSwitcher->setHidden(false);
        mediaLibraryButton->setHidden(false);
        timeLabel->text = Utils::timeFormat(0);
        // The clock blinks three times as it goes back to zero.
        auto label = timeLabel;
        for (int i = 0; i < 3; ++i) {
            platform::MainQueue::shared().postAfter(platform::seconds(i * 0.5), [label] {
                Animator::animate(0.25, [&] { label->setAlpha(0.0); });
            });
            platform::MainQueue::shared().postAfter(platform::seconds(i * 0.5 + 0.25), [label] {
                Animator::animate(0.25, [&] { label->setAlpha(1.0); });
            });
        }
        deviceLeftSpaceLabel->text = Utils::timeFormat(session().mCameraControl()->getRecordingRemainTime());
    }
}

void DevicePreviewController::updateTimeLabel()
{
    ++totalTimes_;
    timeLabel->text = Utils::timeFormat(totalTimes_);
}

// ---- Card checks ----

void DevicePreviewController::handleSDCardisFull()
{
    if (isSDCardFullWarn_)
        return;
    auto control = session().mCameraControl();
    if (mCurrentActionMode_ != PreviewActionModePhoto) {
        if (control->getRecordingRemainTime() <= 0) {
            isSDCardFullWarn_ = true;
            showAlertView("sdcard_not_enough_space_for_video", 0);
            // The current mode's stop, past the 2 s guard: a full card ends the recording now.
            if (isCameraBusy_)
                stopRecording(true);
        }
    } else if (control->getFreeSpaceInImages() <= 0) {
        isSDCardFullWarn_ = true;
        showAlertView("sdcard_not_enough_space_for_photo", 0);
    }
}

bool DevicePreviewController::isSDCardSupport()
{
    if (session().mCameraControl()->isSDCardExist() == 0) {
        showAlertView("sdcard_missing", 0);
        return false;
    }
    if (session().mProperties()->getCustomizePropertyIntValue(kPropertyCardClass) <= 5) {
        showAlertView("sdcard_not_support", 0);
        return false;
    }
    return true;
}

// ---- Mode switch ----

void DevicePreviewController::setButtonsEnabled(bool enabled)
{
    takeModeSwitcher->enabled = enabled;
    takeButton->enabled = enabled;
    mediaLibraryButton->enabled = enabled;
}

void DevicePreviewController::takeModeSwitch()
{
    if (isCameraBusy_) {
        CustomToast::showWithText(platform::L("can_not_switch_on_recording"));
        return;
    }
    if (!isReady_)
        return;
    if (!session().checkWifiConnection()) {
        showAlertView("camera_disconnect", 0);
        return;
    }
    const bool capable = session().mCamera()->hasTimeLapseCapbility();
    const int next = (mCurrentActionMode_ + 1) % (capable ? 3 : 2);
    if (mCurrentActionMode_ == PreviewActionModePhoto || (mCurrentActionMode_ == PreviewActionModeVideo && capable))
        if (!isSDCardSupport())
            return;
    isReady_ = false;
    isCameraBusy_ = true;
    loadingBar->startAnimating();
    setButtonsEnabled(false);
    Self weak = weakSelf();
    auto manager = mPreviewMgr_;
    const int previewMode = getPreviewMode(next);
    manager->stopPreviewOperation([weak, manager, next, previewMode] {
        platform::GlobalQueues::shared().async(platform::QueuePriority::High, [weak, manager, next, previewMode] {
            const bool started = manager->setCameraPreviewMode(previewMode);
            platform::MainQueue::shared().post([weak, started, next] {
                auto self = lock(weak);
                if (!self)
                    return;
                if (started) {
                    self->mPreviewMgr_->startPreviewOperation();
                    playSound("beep");
                    self->mCurrentActionMode_ = next;
                    self->updateUI();
                } else {
                    self->showAlertView("operation_failed", 0);
                }
                self->isCameraBusy_ = false;
                self->isReady_ = true;
                self->loadingBar->stopAnimating();
                self->setButtonsEnabled(true);
            });
        });
    });
}

// ---- Library and settings ----

void DevicePreviewController::mediaLibraryAction()
{
    openScreen("MediaLibraryController", false);
}

void DevicePreviewController::settingAction()
{
    openScreen("CameraSettingController", mCurrentActionMode_ == PreviewActionModeTimelapse);
}

void DevicePreviewController::openScreen(const std::string &identifier, bool timelapse)
{
    if (isCameraBusy_ || !isReady_ || clickSaveMark_)
        return;
    auto screen = Storyboard::instantiate("Camera", identifier);
    if (!screen) {
        platform::logLine("live view: the screen \"%s\" is not available", identifier.c_str());
        return;
    }
    clickSaveMark_ = true;
    const bool library = identifier == "MediaLibraryController";
    if (!library)
        if (auto target = std::dynamic_pointer_cast<TimelapseSettingTarget>(screen))
            target->setIsTimelapseOn(timelapse);
    Self weak = weakSelf();
    auto source = env_.source;
    auto listener = previewListener_;
    mPreviewMgr_->stopPreviewOperation([weak, source, listener, screen, library] {
        platform::GlobalQueues::shared().async(platform::QueuePriority::Default, [weak, source, listener, screen,
                                                                                  library] {
            listener->unbindPreviewEventListener();
            source->stopPreview();
            platform::MainQueue::shared().post([weak, screen, library] {
                auto self = lock(weak);
                if (!self)
                    return;
                auto *container = cameraContainerOf(*self);
                if (!container) {
                    self->clickSaveMark_ = false;
                    return;
                }
                container->pushViewController(screen, Transition::MoveIn,
                                              library ? Transition::FromLeft : Transition::FromRight);
            });
        });
    });
}

void DevicePreviewController::viewWillDisappear(bool animated)
{
    BaseGLController::viewWillDisappear(animated);
    loadingBar->stopAnimating();
    mPreviewMgr_->setGlController({});
    BaseGLController::setIsReadyToDraw(false);
    clickSaveMark_ = false;
}

// ---- View modes and layout ----

void DevicePreviewController::ballModeAction()
{
    mlastMode_ = GLModeBall;
    onModeChangeAction(p_ballMode.get());
}

void DevicePreviewController::domeModeAction()
{
    mlastMode_ = GLModeDome;
    onModeChangeAction(p_domeMode.get());
}

void DevicePreviewController::planetModeAction()
{
    mlastMode_ = GLModePlanet;
    onModeChangeAction(p_planetMode.get());
}

void DevicePreviewController::glassModeAction()
{
    leftTimer_.reset();
    previewModeIndicatorAction();
    setVRModeEnable(true);
    onModeChangeAction(p_glassMode.get());
}

void DevicePreviewController::resetButtonAction()
{
    resetAction();
}

void DevicePreviewController::upsideDownAction()
{
    if (!isReady_)
        return;
    upsideSwitcher->selected = !upsideSwitcher->selected;
    setUpsideDown(upsideSwitcher->selected);
}

void DevicePreviewController::sensorSwicher()
{
    toggleGyroEnable();
}

void DevicePreviewController::setVRModeEnable(bool on)
{
    const Size size = view()->bounds().size;
    if (on) {
        backButton->selected = true;
        paddingBottom = 0;
        glViewSize = size;
        setWidgetAlpha(0);
    } else {
        backButton->selected = false;
        paddingBottom = static_cast<float>(bottomView->frame().height());
        glViewSize = {size.width, size.height - paddingBottom};
        onModeChangeAction(mlastMode_ == GLModeDome ? p_domeMode.get() : p_ballMode.get());
        // The mode buttons are folded: the indicator shows the mode the view returns to, not the
        // one it showed before the glasses.
        if (!modeButtonsShown_)
            showModeOnIndicator();
        setWidgetAlpha(1);
    }
    mGLView->setFrame(view()->bounds());
}

void DevicePreviewController::setWidgetAlpha(double alpha)
{
    for (const std::shared_ptr<View> &v :
         std::vector<std::shared_ptr<View>>{bottomView, upsideSwitcher, sensorSwitcher, settingButton, batteryIndicator,
                                            deviceLeftSpaceLabel, resolutionIndicator, previewModeIndicator})
        v->setAlpha(alpha);
    if (alpha == 0)
        for (const auto &b : {p_glassMode, p_ballMode, p_domeMode, resetButton, p_planetMode})
            b->setAlpha(alpha);
}

void DevicePreviewController::showModeButtons()
{
    for (const auto &b : {resetButton, p_glassMode, p_ballMode, p_domeMode, p_planetMode})
        Animations::fadeIn(b, kModeFade, false);
    modeButtonsShown_ = true;
    previewModeIndicator->imageName = isPortrait() ? "arrow_down" : "btn_back_nor";
    Self weak = weakSelf();
    leftTimer_ = std::make_unique<platform::Timer>(platform::MainQueue::shared(), platform::seconds(kLeftTimerSeconds),
                                                   false, [weak] {
                                                       if (auto self = lock(weak))
                                                           self->previewModeIndicatorAction();
                                                   });
}

void DevicePreviewController::foldModeButtons(bool animated)
{
    for (const auto &b : {resetButton, p_glassMode, p_ballMode, p_domeMode, p_planetMode}) {
        if (animated)
            Animations::fadeOut(b, kModeFade, false);
        else
            b->setAlpha(0);
    }
    modeButtonsShown_ = false;
    previewModeIndicator->selected = false;
    showModeOnIndicator();
    leftTimer_.reset();
}

void DevicePreviewController::showModeOnIndicator()
{
    switch (glMode()) {
    case GLModeDome:
        previewModeIndicator->imageName = "indome_normal";
        break;
    case GLModeBall:
        previewModeIndicator->imageName = "proj_littleplanet_off";
        break;
    case GLModePlanet:
        previewModeIndicator->imageName = "planet_normal";
        break;
    default:
        break;  // glasses: unchanged
    }
}

void DevicePreviewController::previewModeIndicatorAction()
{
    if (!modeButtonsShown_)
        showModeButtons();
    else
        foldModeButtons(true);
}

void DevicePreviewController::screenRotationAction()
{
    if (!isViewLoaded())
        return;
    if (modeButtonsShown_)
        foldModeButtons(false);
    layout();
    paddingBottom = glMode() == GLModeGlasses ? 0.0f : static_cast<float>(kBottomHeight);
    const Size size = view()->bounds().size;
    const double shortSide = std::min(size.width, size.height), longSide = std::max(size.width, size.height);
    glViewSize = isPortrait() ? Size{shortSide, longSide - paddingBottom} : Size{longSide, shortSide - paddingBottom};
    mGLView->setFrame(view()->bounds());
    onRenderViewChanged(!isPortrait());
}

// ---- Leaving ----

void DevicePreviewController::showAlertView(const std::string &key, int tag)
{
    std::weak_ptr<AlertReceiver> receiver = std::static_pointer_cast<DevicePreviewController>(shared_from_this());
    lastAlert_ = showReceiverAlert(receiver, platform::L(key), tag);
}

void DevicePreviewController::showConfirmDialog(const std::string &key, int tag)
{
    auto alert = std::make_shared<Alert>("", platform::L(key), platform::L("cancel_string"),
                                         std::vector<std::string>{platform::L("confirm")});
    alert->tag = tag;
    Self weak = weakSelf();
    alert->onClick = [weak](Alert &a, int index) {
        if (auto self = lock(weak))
            self->alertViewClickedButtonAtIndex(a, index);
    };
    alert->show();
    lastAlert_ = alert;
}

void DevicePreviewController::alertViewClickedButtonAtIndex(Alert &alert, int buttonIndex)
{
    if (alert.tag == 1) {
        if (buttonIndex == 1)
            quitAndClean();
    } else if (alert.tag == 2) {
        // A fatal alert closes the camera side: the stream, the listeners and the session go
        // with it, not only the GL and the screen.
        willQuit_ = true;
        isReady_ = false;
        loadingBar->startAnimating();
        teardown();
    }
}

void DevicePreviewController::disconnectAction()
{
    if (backButton->selected) {
        setVRModeEnable(false);
        return;
    }
    if (!isReady_ || willQuit_)
        return;
    if (session().checkWifiConnection()) {
        showConfirmDialog("confirm_disconnect_camera", 1);
        return;
    }
    loadingBar->startAnimating();
    teardown();
}

void DevicePreviewController::quitAndClean()
{
    willQuit_ = true;
    isReady_ = false;
    loadingBar->startAnimating();
    teardown();
}

void DevicePreviewController::teardown()
{
    if (countTimer_) {
        countTimer_->invalidate();
        countTimer_.reset();
    }
    Self weak = weakSelf();
    auto source = env_.source;
    auto listener = previewListener_;
    std::weak_ptr<Screen> container;
    if (auto *c = cameraContainerOf(*this))
        container = c->weak_from_this();
    mPreviewMgr_->stopPreviewOperation([weak, source, listener, container] {
        platform::GlobalQueues::shared().async(platform::QueuePriority::Low, [weak, source, listener, container] {
            listener->unbindPreviewEventListener();
            source->stopPreview();
            if (auto c = std::static_pointer_cast<CameraNavigationController>(container.lock()))
                c->deleConnectionListener();
            session().destroySession();
            platform::MainQueue::shared().post([weak] {
                if (auto self = lock(weak))
                    self->closeCameraSide();
            });
        });
    });
}

void DevicePreviewController::closeCameraSide()
{
    loadingBar->stopAnimating();
    releaseGL();
    isReady_ = true;
    if (auto *container = cameraContainerOf(*this))
        container->dismiss(true);
}

// ---- Application and connection ----

void DevicePreviewController::applicationEnterBack()
{
    if (countTimer_) {
        countTimer_->invalidate();
        countTimer_.reset();
    }
    mPreviewMgr_->stopPreviewOperation(nullptr);
    previewListener_->unbindPreviewEventListener();
    auto *container = cameraContainerOf(*this);
    if (container)
        container->deleConnectionListener();
    auto source = env_.source;
    platform::GlobalQueues::shared().async(platform::QueuePriority::Default, [source] {
        source->stopPreview();
        session().destroySession();
    });
    releaseGL();
    if (container)
        container->dismiss(true);
}

void DevicePreviewController::applicationBecomeActive()
{
    loadingBar->startAnimating();
    if (session().checkWifiConnection()) {
        if (auto *container = cameraContainerOf(*this))
            container->addConnectionListener();
        bindPreviewListener();
        updateUI();
        handlePreviewStart();
    } else {
        loadingBar->stopAnimating();
        showAlertView("connect_camera_error", 2);
    }
}

void DevicePreviewController::handleDisconnected()
{
    Self weak = weakSelf();
    platform::MainQueue::shared().post([weak] {
        if (auto self = lock(weak))
            self->loadingBar->startAnimating();
    });
    previewListener_->unbindPreviewEventListener();
    mPreviewMgr_->stopPreviewOperation(nullptr);
    platform::MainQueue::shared().post([weak] {
        if (auto self = lock(weak))
            self->releaseGL();
    });
}

void DevicePreviewController::handlePreviewFailed()
{
    Self weak = weakSelf();
    platform::MainQueue::shared().post([weak] {
        auto self = lock(weak);
        if (!self)
            return;
        // A lost camera stops its stream too: the container's alert about it is the one to answer.
        if (auto *container = cameraContainerOf(*self); container && container->disconnectAlert())
            return;
        self->showAlertView("connect_camera_error", 2);
        self->loadingBar->stopAnimating();
    });
}

// ---- Events ----

void DevicePreviewController::handlePreivewEvent(int event, int)
{
    platform::logLine("preview++++++event = %d", event);
    Self weak = weakSelf();
    platform::MainQueue::shared().post([weak, event] {
        auto self = lock(weak);
        if (!self)
            return;
        switch (event) {
        case PreviewEventBatteryLevel:
            self->updateDeviceBatteryLevel();
            break;
        case PreviewEventSDCardFull:
            self->handleSDCardisFull();
            break;
        case PreviewEventCaptureComplete:
            self->handlePhotoCaptureComplete();
            break;
        case PreviewEventTimelapseStop:
            self->handleTimelapseTimeup();
            break;
        default:
            break;
        }
    });
}

void registerLiveViewScreens()
{
    Storyboard::registerScreen("Camera", "DevicePreview", [] { return platform::ui::makeScreen<DevicePreviewController>(); });
}

}  // namespace tavrix
