// The live-view screen: a facade over LiveViewFlow (its camera port: live_view_port.cpp).
// Index: loading and layout, appearing, pictures, what the flow shows, buttons
// and hooks, view modes, alerts, application and connection, events.
#include <live/device_preview_controller.h>
#include <live/live_view_port.h>

#include <tavrix_app/camera_screens/camera_navigation_controller.h>
#include <tavrix_app/session/camera_port.h>
#include <tavrix_app/session/sdk_session.h>
#include <tavrix_app/shell/animations.h>
#include <tavrix_app/shell/custom_toast.h>
#include <tavrix_app/shell/utils.h>

#include <platform/audio/system_sound.h>
#include <platform/log.h>
#include <platform/paths.h>
#include <platform/queues.h>
#include <platform/services.h>
#include <platform/strings.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tavrix {

using namespace platform::ui;

namespace {

// Height in points of the bottom bar. layout() puts bottomView at h - 110, and the GL viewport's
// height is cut by the same amount. A 375 x 667 portrait window gives a bar from y 557 and a
// viewport of 375 x 557.
constexpr double kBottomHeight = 110;
// Seconds each mode button takes to fade in when the indicator opens the row, or to fade out when
// it folds with animation.
constexpr double kModeFade = 0.1;
// Delay before an opened row of mode buttons folds itself through previewModeIndicatorAction. A
// fold or the glasses action resets leftTimer_ first, which cancels the delay.
constexpr double kLeftTimerSeconds = 3.0;
constexpr double kBlinkPeriod = 0.5;  // one way of the take button's blink

// Buttons start with an empty frame, so they have no size until layout() gives them their real
// frames.
std::shared_ptr<Button> makeButton(const std::string &id, const std::string &image)
{
    auto b = std::make_shared<Button>(id, Rect{});
    b->imageName = image;
    return b;
}

// `environment` with the defaults filled in: the camera and the queues it names none of are
// `context`'s.
LiveEnvironment inContext(LiveEnvironment environment, const AppContext &context)
{
    // Only the fields the environment leaves empty take the context's values; a camera or queue
    // passed in is kept.
    if (!environment.camera)
        environment.camera = context.cameraPort();
    if (!environment.mainQueue)
        environment.mainQueue = context.mainQueue();
    if (!environment.globalQueues)
        environment.globalQueues = context.globalQueues();
    // resolved() runs after the defaults are filled, so it sees the context's camera and queues as
    // well.
    return environment.resolved();
}

}  // namespace

// Turns a handle from weakSelf() back into this screen's type. It is null once the screen is gone,
// and every deferred callback here checks for that before it acts.
std::shared_ptr<DevicePreviewController> DevicePreviewController::lock(const Self &weak)
{
    return std::static_pointer_cast<DevicePreviewController>(weak.lock());
}

// The screen as the preview manager's target. viewDidAppear hands it over and viewWillDisappear
// clears it, so the manager reaches the screen only while it is shown.
std::weak_ptr<LivePreviewTarget> DevicePreviewController::weakTarget()
{
    return std::static_pointer_cast<DevicePreviewController>(shared_from_this());
}

// Each initializer reads members set before it: the manager and port use env_, the port uses the
// manager and listener, and the flow uses the port. These members must therefore stay declared in
// this order.
DevicePreviewController::DevicePreviewController(AppContextRef context, LiveEnvironment environment)
    : BaseGLController("DevicePreview", std::move(context)),
      env_(inContext(std::move(environment), *this->context())),
      mPreviewMgr_(std::make_shared<H264PreviewManager>(env_)),
      previewListener_(std::make_shared<SDKEventListener>(this->context()->cameraPort()->session())),
      port_(std::make_shared<SessionLiveViewPort>(env_.camera, env_.source, mPreviewMgr_, previewListener_)),
      flow_(std::make_shared<LiveViewFlow>(port_, this->context()->flowQueues()))
{
}

DevicePreviewController::~DevicePreviewController()
{
    // Stops the manager's preview with a null completion, so the stream stops with the screen.
    mPreviewMgr_->stopPreviewOperation(nullptr);
}

// ---- Loading and layout ----

void DevicePreviewController::loadView()
{
    Window *window = context()->keyWindow();
    // Without a key window the view starts at a 375 x 667 portrait size; layout() resizes it to
    // the window once one exists.
    Size size = window ? window->size() : Size{375, 667};
    setView(std::make_shared<View>("DevicePreview", Rect{{0, 0}, size}));
}

// Builds every widget with an empty frame and wires the taps. It then hands the renderer its
// outlets and lays everything out before the base loading runs, because the base loading reads
// those outlets.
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
    // The five mode buttons start invisible; only a tap on the indicator fades them in.
    for (const auto &b : {p_glassMode, p_ballMode, p_domeMode, p_planetMode, resetButton}) {
        b->setAlpha(0);
        root->addSubview(b);
    }
    for (const std::shared_ptr<View> &v :
         std::vector<std::shared_ptr<View>>{backButton, settingButton, upsideSwitcher, sensorSwitcher,
                                            batteryIndicator, resolutionIndicator, deviceLeftSpaceLabel,
                                            timeLabelView, timelapseIndicator, previewModeIndicator, loadingBar})
        root->addSubview(v);

    // Wraps a member action in a tap handler that holds the screen weakly. The buttons therefore
    // do not keep the screen alive, and a tap after the screen is gone does nothing.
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
    // The viewport leaves out the bottom bar: a 375 x 667 view gives 375 x 557.
    glViewSize = {root->bounds().width(), root->bounds().height() - kBottomHeight};
    // The renderer draws into the whole view: its viewport (glViewSize) starts paddingBottom above
    // the view's bottom. A GL view cut to the viewport's height put the picture that much higher
    // again, its top part lost above the window (in landscape a half ball under the top bar).
    mGLView->setFrame(root->bounds());

    // Remembered so that leaving the glasses layout returns to dome or ball; the view starts in
    // ball mode.
    mlastMode_ = GLModeBall;
    // The aliasing constructor points at the screen's LiveViewDisplay side while sharing the
    // screen's own ownership count, so the flow's weak reference expires exactly when the screen
    // does.
    auto self = std::static_pointer_cast<DevicePreviewController>(shared_from_this());
    // The display is a private side of the screen: the flow holds it weakly, sharing its owner.
    flow_->setDisplay(std::shared_ptr<LiveViewDisplay>(self, static_cast<LiveViewDisplay *>(self.get())));
    // Camera events from the port arrive in handlePreivewEvent.
    port_->setEventTarget(std::static_pointer_cast<OnPreviewEventListener>(self));
    // The initial set has no selected image, so applyTakeButtonState shows the normal image even
    // while the button is selected.
    setTakeImages({"take_photo_mode_nor", "take_photo_mode_pre", ""});
    // The manager is told the renderer's video type before any stream starts.
    mPreviewMgr_->setVideoType(renderType());
    initialParams();
}

void DevicePreviewController::initialParams()
{
    // The system sounds are opened on their first play; nothing to make here.
}

// With no window the screen counts as portrait, and a square window does too.
bool DevicePreviewController::isPortrait() const
{
    auto *window = context()->keyWindow();
    return !window || window->size().height >= window->size().width;
}

// Fixed point frames. The bar's children are placed inside bottomView, and the top row sits at y
// 20 to 64. For w = 375 the take button runs from x 151.5 to 223.5. The mode buttons are placed
// last because they follow the indicator's new centre and the orientation.
void DevicePreviewController::layout()
{
    Window *window = context()->keyWindow();
    Size size = window ? window->size() : view()->bounds().size;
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
    // Glasses sits one kModeButtonSpacing step from the indicator's centre and reset sits five
    // steps away. Each button is a 44-point square centred on its step.
    const std::shared_ptr<Button> order[5] = {p_glassMode, p_ballMode, p_domeMode, p_planetMode, resetButton};
    for (int i = 0; i < 5; ++i) {
        const double offset = kModeButtonSpacing * (i + 1);
        Point at = isPortrait() ? Point{c.x, c.y - offset} : Point{c.x + offset, c.y};
        order[i]->setFrame(makeRect(at.x - 22, at.y - 22, 44, 44));
    }
}

// ---- Appearing ----

void DevicePreviewController::viewWillAppear(bool animated)
{
    BaseGLController::viewWillAppear(animated);
    // The spinner runs until the flow calls setSpinner(false), the screen disappears, or
    // closeCameraSide stops it.
    loadingBar->startAnimating();
}

void DevicePreviewController::viewDidAppear(bool animated)
{
    BaseGLController::viewDidAppear(animated);
    // Lays out first and sets glViewSize for the current orientation. paddingBottom then takes the
    // bar's actual frame height.
    screenRotationAction();
    paddingBottom = static_cast<float>(bottomView->frame().height());
    // Drawing starts here only when a model has already been built.
    if (modelCreateSuccess())
        BaseGLController::setIsReadyToDraw(true);
    mPreviewMgr_->setGlController(weakTarget());
    syncContainer();
    // The flow is told last, after the manager has its target and the port has its container.
    flow_->appear();
}

// Gives the port the camera navigation container the screen is in, if any. This runs before each
// flow call that may push screens, answer alerts, go back or change application state, so the port
// uses the current container.
void DevicePreviewController::syncContainer()
{
    if (auto *container = cameraContainerOf(*this))
        port_->setContainer(std::static_pointer_cast<CameraNavigationController>(container->shared_from_this()));
}

int DevicePreviewController::getPreviewMode(int actionMode) const
{
    return flow_->previewModeFor(actionMode);
}

void DevicePreviewController::handlePreviewStart()
{
    flow_->handlePreviewStart();
}

void DevicePreviewController::fetchDataFeedBack(bool success)
{
    // Only a success reaches the base. The flow hears every result, and its second flag is true
    // only for a success while willQuit() holds; a failure sends (false, false).
    if (success)
        BaseGLController::fetchDataFeedBack(true);
    flow_->marksFetched(success, success && willQuit());
}

void DevicePreviewController::viewWillDisappear(bool animated)
{
    BaseGLController::viewWillDisappear(animated);
    loadingBar->stopAnimating();
    // The manager loses its target before drawing stops, and the flow hears about the
    // disappearance last.
    mPreviewMgr_->setGlController({});
    BaseGLController::setIsReadyToDraw(false);
    flow_->disappear();
}

// ---- Pictures ----

void DevicePreviewController::setIsReadyToDraw(bool ready)
{
    BaseGLController::setIsReadyToDraw(ready);
}

// Null frames are dropped without being counted. Every other frame is counted and kept as
// lastPicture_ before the base draws it.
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


// ---- What the flow shows ----

int DevicePreviewController::calcImageSizeToMB(const std::string &size)
{
    return LiveViewFlow::imageSizeToMB(size);
}

std::string DevicePreviewController::movieIndicatorImage(const std::string &size)
{
    return LiveViewFlow::movieIndicatorImage(size);
}

void DevicePreviewController::updateUI()
{
    showIndicators(flow_->indicators());
}

void DevicePreviewController::showIndicators(const LiveViewIndicators &indicators)
{
    // Before the view loads the widgets do not exist, so nothing is updated.
    if (!isViewLoaded())
        return;
    upsideSwitcher->selected = isUpsideDown();
    takeModeSwitcher->imageName = indicators.switcherImage;
    setTakeImages({indicators.takeNormal, indicators.takeHighlighted, indicators.takeSelected});
    timeLabelView->setHidden(indicators.timeHidden);
    // Every refresh sets the clock back to 0:00 text; while recording, showClock sets it again
    // each tick.
    timeLabel->text = Utils::timeFormat(0);
    timelapseIndicator->setHidden(indicators.timelapseHidden);
    timelapseIndicator->imageName = indicators.timelapseImage;
    resolutionIndicator->imageName = indicators.resolutionImage;
    deviceLeftSpaceLabel->text = indicators.leftSpace;
}

void DevicePreviewController::updateDeviceBatteryLevel()
{
    flow_->batteryChanged();
}

void DevicePreviewController::showBattery(int level)
{
    batteryIndicator->imageName = Utils::getBatteryImage(level);
}

void DevicePreviewController::showToast(const std::string &key)
{
    CustomToast::showWithText(context(), platform::L(key));
}

void DevicePreviewController::playSound(const std::string &name)
{
    // Plays only when the context has a sound player; otherwise nothing is played.
    if (auto player = context()->soundPlayer())
        player->play(name);
}

void DevicePreviewController::setSpinner(bool on)
{
    if (on)
        loadingBar->startAnimating();
    else
        loadingBar->stopAnimating();
}

// Covers only the three bottom-bar buttons; back, settings and the mode buttons stay as they are.
void DevicePreviewController::setButtonsEnabled(bool enabled)
{
    takeModeSwitcher->enabled = enabled;
    takeButton->enabled = enabled;
    mediaLibraryButton->enabled = enabled;
}

void DevicePreviewController::setTakeEnabled(bool enabled)
{
    takeButton->enabled = enabled;
}

// While recording, the take button is selected, the switcher and library button are hidden, the
// clock is shown and the take button blinks. Stopping sets the button opaque and the clock to
// zero, then the clock label flashes.
void DevicePreviewController::showRecording(bool on)
{
    setTakeButtonSelected(on);
    takeModeSwitcher->setHidden(on);
    mediaLibraryButton->setHidden(on);
    if (on) {
        timeLabelView->setHidden(false);
        startBlink();
        timeLabel->setAlpha(1.0);
        return;
    }
    stopBlink();
    timeLabel->text = Utils::timeFormat(0);
    // The clock blinks three times as it goes back to zero.
    auto label = timeLabel;
    const auto queue = context()->mainQueue();
    // Fade-outs start at 0, 0.5 and 1.0 s and fade-ins at 0.25, 0.75 and 1.25 s, each lasting 0.25
    // s, so the label ends opaque after 1.5 s. The label is captured by its own pointer, not
    // through the screen.
    for (int i = 0; i < 3; ++i) {
        queue->postAfter(platform::seconds(i * 0.5), [label] {
            Animator::animate(0.25, [&] { label->setAlpha(0.0); });
        });
        queue->postAfter(platform::seconds(i * 0.5 + 0.25), [label] {
            Animator::animate(0.25, [&] { label->setAlpha(1.0); });
        });
    }
}

void DevicePreviewController::setBlinking(bool on)
{
    if (on)
        startBlink();
    else
        stopBlink();
}

void DevicePreviewController::showClock(int seconds)
{
    timeLabel->text = Utils::timeFormat(seconds);
}

void DevicePreviewController::runClock(bool on)
{
    // Any running clock timer is cancelled first, so repeated calls never leave two timers
    // ticking.
    if (countTimer_) {
        countTimer_->invalidate();
        countTimer_.reset();
    }
    if (!on)
        return;
    Self weak = weakSelf();
    // Repeats every second and holds the screen weakly. Each tick goes to the flow through
    // updateTimeLabel, and the flow then calls showClock.
    countTimer_ = std::make_unique<platform::Timer>(context()->mainQueue(), platform::seconds(1), true, [weak] {
        if (auto self = lock(weak))
            self->updateTimeLabel();
    });
}

void DevicePreviewController::updateTimeLabel()
{
    flow_->tick();
}

void DevicePreviewController::showLeftSpace(const std::string &text)
{
    deviceLeftSpaceLabel->text = text;
}

// Ready once a model exists. Otherwise, when the manager knows a non-zero stream size, mark data
// is fetched for that size from the calibration file in the temporary folder, and the answer is
// Fetching. A zero width or height starts nothing and answers NoSize.
LiveViewPanorama DevicePreviewController::panoramaForStream()
{
    if (modelCreateSuccess())
        return LiveViewPanorama::Ready;
    if (mPreviewMgr_->previewW() > 0 && mPreviewMgr_->previewH() > 0) {
        fetchMarkDataOnBack((platform::Paths::tmp() / SDKSession::kCalibrationFileName).string(),
                            mPreviewMgr_->previewW(), mPreviewMgr_->previewH(), MarkMediaTypeLivePreview);
        return LiveViewPanorama::Fetching;
    }
    return LiveViewPanorama::NoSize;
}

// Builds the library or settings screen now and returns the push to run later. An empty function
// is returned, with a log line, when the storyboard lacks the screen.
std::function<bool()> DevicePreviewController::prepareScreen(bool library, bool timelapseOn)
{
    const std::string identifier = library ? "MediaLibraryController" : "CameraSettingController";
    auto screen = Storyboard::instantiate("Camera", identifier);
    if (!screen) {
        platform::logLine("live view: the screen \"%s\" is not available", identifier.c_str());
        return {};
    }
    // Only the settings screen gets the time-lapse flag, and only when it accepts one.
    if (!library)
        if (auto target = std::dynamic_pointer_cast<TimelapseSettingTarget>(screen))
            target->setIsTimelapseOn(timelapseOn);
    Self weak = weakSelf();
    // Returns false when the screen is gone or sits in no camera container. Otherwise the library
    // moves in from the left and the settings from the right.
    return [weak, screen, library] {
        auto self = lock(weak);
        auto *container = self ? cameraContainerOf(*self) : nullptr;
        if (!container)
            return false;
        container->pushViewController(screen, Transition::MoveIn, library ? Transition::FromLeft : Transition::FromRight);
        return true;
    };
}

// GL is released before the container is dismissed; without a container only the release happens.
void DevicePreviewController::closeCameraSide(bool stopSpinner)
{
    if (stopSpinner)
        loadingBar->stopAnimating();
    releaseGL();
    if (auto *container = cameraContainerOf(*this))
        container->dismiss(true);
}

void DevicePreviewController::releaseDrawing()
{
    releaseGL();
}

void DevicePreviewController::showCameraLost()
{
    // The camera side's alert is the one: its connection watch will not add a second, and its
    // button closes the camera side. Outside one, the screen's own fatal alert says the same.
    if (auto *container = cameraContainerOf(*this)) {
        container->showDisconnectAlert();
        return;
    }
    // The tag comes back through alertViewClickedButtonAtIndex to the flow's alertButton.
    showAlertView("camera_disconnect", 2);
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
    // Does nothing until the take button exists.
    if (!takeButton)
        return;
    // A selected button with no selected image falls back to the normal image.
    takeButton->imageName =
        takeButton->selected && !takeImages_.selected.empty() ? takeImages_.selected : takeImages_.normal;
}

// Only the start time is stored; update() works out the opacity from the elapsed time on every
// frame, so no timer is needed.
void DevicePreviewController::startBlink()
{
    blinking_ = true;
    blinkStart_ = context()->mainQueue()->clock().now();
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
        const double t = std::chrono::duration<double>(context()->mainQueue()->clock().now() - blinkStart_).count();
        // For example, t = 0.25 s gives phase 0.5 and opacity 0.65, t = 0.5 s gives k = 1 and
        // opacity 0.3, and t = 0.75 s gives phase 1.5, k = 0.5 and opacity 0.65 again.
        const double phase = std::fmod(t, 2 * kBlinkPeriod) / kBlinkPeriod;
        const double k = phase <= 1 ? phase : 2 - phase;
        takeButton->setAlpha(1.0 - 0.7 * k);
    }
    // The base update runs every frame, whether or not the button is blinking.
    BaseGLController::update();
}


// ---- Buttons and hooks ----

void DevicePreviewController::takeAction()
{
    flow_->take();
}

void DevicePreviewController::takeModeSwitch()
{
    flow_->switchMode();
}

void DevicePreviewController::mediaLibraryAction()
{
    flow_->openLibrary();
}

void DevicePreviewController::settingAction()
{
    flow_->openSettings();
}

void DevicePreviewController::handlePhotoCaptureComplete()
{
    flow_->photoComplete();
}

void DevicePreviewController::handleTimelapseTimeup()
{
    flow_->timelapseEnded();
}

void DevicePreviewController::handleSDCardisFull()
{
    flow_->cardFull();
}

void DevicePreviewController::disconnectAction()
{
    // A selected back button marks the glasses layout, which setVRModeEnable(true) sets.
    if (backButton->selected) {
        setVRModeEnable(false);  // back leaves the glasses layout, not the screen
        return;
    }
    syncContainer();
    flow_->back();
}

void DevicePreviewController::quitAndClean()
{
    syncContainer();
    // Acts as if button 1 of an alert tagged 1 had been pressed.
    flow_->alertButton(1, 1);
}

void DevicePreviewController::alertViewClickedButtonAtIndex(Alert &alert, int buttonIndex)
{
    syncContainer();
    flow_->alertButton(alert.tag, buttonIndex);
}

// ---- View modes and layout ----

void DevicePreviewController::ballModeAction()
{
    // The ball, dome and planet actions remember their mode for the return from glasses; glasses
    // itself is never remembered.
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
    // Cancels the auto-fold timer, then folds the shown row through the indicator action before
    // the glasses layout starts.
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
    // Ignored until the flow is ready. The switch's selected state and the renderer's upside-down
    // state change together.
    if (!flow_->isReady())
        return;
    upsideSwitcher->selected = !upsideSwitcher->selected;
    setUpsideDown(upsideSwitcher->selected);
}

void DevicePreviewController::sensorSwicher()
{
    toggleGyroEnable();
}

// On: a full-view viewport, the widgets hidden and back selected, so back leaves the glasses
// layout. Off: the viewport is shortened by the bar, 375 x 667 giving 375 x 557, and the mode
// returns to dome if dome was last, else ball, so a remembered planet comes back as ball.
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

// The take and library buttons live inside bottomView and follow it. The back button is not in the
// list and stays visible.
void DevicePreviewController::setWidgetAlpha(double alpha)
{
    for (const std::shared_ptr<View> &v :
         std::vector<std::shared_ptr<View>>{bottomView, upsideSwitcher, sensorSwitcher, settingButton, batteryIndicator,
                                            deviceLeftSpaceLabel, resolutionIndicator, previewModeIndicator})
        v->setAlpha(alpha);
    // The mode buttons are only forced to alpha 0 here. Restoring alpha 1 leaves them hidden until
    // the indicator opens them.
    if (alpha == 0)
        for (const auto &b : {p_glassMode, p_ballMode, p_domeMode, resetButton, p_planetMode})
            b->setAlpha(alpha);
}

void DevicePreviewController::showModeButtons()
{
    for (const auto &b : {resetButton, p_glassMode, p_ballMode, p_domeMode, p_planetMode})
        Animations::fadeIn(b, kModeFade, false);
    modeButtonsShown_ = true;
    // While the row is open, the indicator shows a closing arrow: down in portrait, back in
    // landscape.
    previewModeIndicator->imageName = isPortrait() ? "arrow_down" : "btn_back_nor";
    Self weak = weakSelf();
    leftTimer_ = std::make_unique<platform::Timer>(context()->mainQueue(), platform::seconds(kLeftTimerSeconds),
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
    // The indicator goes back to showing the current mode, and any pending auto-fold is cancelled.
    previewModeIndicator->selected = false;
    showModeOnIndicator();
    leftTimer_.reset();
}

void DevicePreviewController::showModeOnIndicator()
{
    // Reads the renderer's current mode. In glasses mode the indicator keeps its image.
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

void DevicePreviewController::viewWillTransitionToSize(Size)
{
    // Only the widgets are moved here; the GL viewport sizes are set again in
    // screenRotationAction.
    if (isViewLoaded())
        layout();
}

void DevicePreviewController::screenRotationAction()
{
    if (!isViewLoaded())
        return;
    // An open row is folded at once, without fading, because its line changes direction with the
    // orientation.
    if (modeButtonsShown_)
        foldModeButtons(false);
    layout();
    paddingBottom = glMode() == GLModeGlasses ? 0.0f : static_cast<float>(kBottomHeight);
    const Size size = view()->bounds().size;
    const double shortSide = std::min(size.width, size.height), longSide = std::max(size.width, size.height);
    // Sizes are taken from the short and long sides. In portrait 375 x 667 becomes 375 x 557, and
    // in landscape 667 x 265; glasses mode subtracts nothing.
    glViewSize = isPortrait() ? Size{shortSide, longSide - paddingBottom} : Size{longSide, shortSide - paddingBottom};
    mGLView->setFrame(view()->bounds());
    onRenderViewChanged(!isPortrait());
}

// ---- Alerts ----

void DevicePreviewController::showAlertView(const std::string &key, int tag)
{
    std::weak_ptr<AlertReceiver> receiver = std::static_pointer_cast<DevicePreviewController>(shared_from_this());
    // The alert is kept as lastAlert_, and its clicks reach this screen as its receiver.
    lastAlert_ = showReceiverAlert(receiver, platform::L(key), tag);
}

void DevicePreviewController::showConfirmDialog(const std::string &key, int tag)
{
    // A cancel button and one confirm button. Clicks reach alertViewClickedButtonAtIndex, and from
    // there the flow with this tag, only while the screen is alive.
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


// ---- Application and connection ----

void DevicePreviewController::applicationEnterBack()
{
    // The container is synced before the flow handles the background or active change.
    syncContainer();
    flow_->enterBackground();
}

void DevicePreviewController::applicationBecomeActive()
{
    syncContainer();
    flow_->becomeActive();
}

void DevicePreviewController::handleDisconnected()
{
    flow_->handleDisconnected();
}

void DevicePreviewController::handlePreviewFailed()
{
    // Deferred to the main queue. When it runs, a disconnect alert already shown by the container
    // takes precedence and the failure is dropped.
    Self weak = weakSelf();
    context()->mainQueue()->post([weak] {
        auto self = lock(weak);
        if (!self)
            return;
        // A lost camera stops its stream too: the container's alert about it is the one to answer.
        if (auto *container = cameraContainerOf(*self); container && container->disconnectAlert())
            return;
        self->flow_->previewFailed();
    });
}

void DevicePreviewController::handlePreviewStalled()
{
    // Deferred to the main queue and dropped if the screen is gone by then.
    Self weak = weakSelf();
    context()->mainQueue()->post([weak] {
        if (auto self = lock(weak))
            self->flow_->streamLost();
    });
}

void DevicePreviewController::cameraLostShown()
{
    flow_->cameraLostShown();
}

// ---- Events ----

namespace {

// What a camera event means to the live view, for the log's reader.
const char *previewEventMeaning(int event)
{
    switch (event) {
    case PreviewEventBatteryLevel:
        return "the battery level changed";
    case PreviewEventSDCardFull:
        return "the memory card is full";
    case PreviewEventCaptureStart:
        return "a capture started (nothing to do)";
    case PreviewEventCaptureComplete:
        return "the still capture is complete";
    case PreviewEventTimelapseStop:
        return "the time-lapse ended";
    default:
        return "not one the live view acts on";
    }
}

}  // namespace

// The second argument is ignored. The event is logged at once on the calling thread, and the
// action runs later on the main queue.
void DevicePreviewController::handlePreivewEvent(int event, int)
{
    platform::logLine("live view: camera event %d: %s", event, previewEventMeaning(event));
    Self weak = weakSelf();
    context()->mainQueue()->post([weak, event] {
        auto self = lock(weak);
        if (!self)
            return;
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

void registerLiveViewScreens(AppContextRef context)
{
    // The resolved context is captured by the factory, so every instantiation of ("Camera",
    // "DevicePreview") makes a new screen on that same context.
    context = requireContext(std::move(context));
    Storyboard::registerScreen("Camera", "DevicePreview",
                               [context] { return platform::ui::makeScreen<DevicePreviewController>(context); });
}

}  // namespace tavrix
