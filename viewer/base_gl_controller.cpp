// The panorama screen's facade: widgets, gestures and sensors; the drawing is PanoramaRenderer's,
// the rules and the mark-data reads PanoramaNavigationFlow's.
//
// Index
//   Loading          viewDidLoad, parameters, GL set-up, program, gestures, sensors
//   Pictures         image upload (any thread offers, main uploads), video frame upload
//   Mark data        the reads' ends, models
//   Controls         view mode, gyro, upside down, reset, bars
//   Frames           the per-frame step, buffers, drawing
//   Navigation       pinch, pan, fling, motion step, delegate rules
//   Quitting         back action, release, tear-down
#include <viewer/base_gl_controller.h>

#include <tavrix_app/shell/animations.h>
#include <tavrix_app/shell/app_delegate.h>

#include <platform/gl/gl_functions.h>
#include <platform/log.h>
#include <platform/queues.h>
#include <platform/strings.h>
#include <platform/ui/alert.h>
#include <platform/ui/device.h>
#include <platform/ui/window.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrix {
namespace {

PanoramaNavigationFlow::Phase phaseOf(const platform::ui::GestureRecognizer &recognizer)
{
    switch (recognizer.state()) {
    case platform::ui::GestureState::Began:
        return PanoramaNavigationFlow::Phase::Began;
    case platform::ui::GestureState::Changed:
        return PanoramaNavigationFlow::Phase::Changed;
    case platform::ui::GestureState::Ended:
        return PanoramaNavigationFlow::Phase::Ended;
    default:
        return PanoramaNavigationFlow::Phase::Other;
    }
}

}  // namespace

BaseGLController::BaseGLController(std::string id, AppContextRef context)
    : platform::ui::Screen(std::move(id)), context_(requireContext(std::move(context))),
      navigation_(context_->flowQueues(), context_->userDefaults())
{
    frameDriver_ = std::make_shared<platform::gl::FrameDriver>([this] { update(); }, [this] { glkViewDrawInRect(); });
}

BaseGLController::~BaseGLController() = default;

void BaseGLController::setControlOutlets(const ControlOutlets &outlets)
{
    ballModeBtn = outlets.modes[0];
    glassModeBtn = outlets.modes[1];
    domeModeBtn = outlets.modes[2];
    planetModeBtn = outlets.modes[3];
    gyroCheckerBtn = outlets.gyro;
    upsideDownBtn = outlets.upsideDown;
    // The projection choice and the two switches show which is on.
    for (const auto &button : {ballModeBtn, glassModeBtn, domeModeBtn, planetModeBtn, gyroCheckerBtn, upsideDownBtn})
        if (button)
            button->toggle = true;
    barLayoutA = outlets.barA;
    barLayoutB = outlets.barB;
}

// ---- Loading ----

void BaseGLController::viewDidLoad()
{
    // The window clears to opaque black before the panorama; the widgets are painted after it,
    // so the root view itself must not paint over the picture.
    view()->setBackgroundColor(platform::ui::Color::clear());
    if (!mGLView) {
        mGLView = std::make_shared<platform::ui::GlView>("glView", view()->bounds());
        view()->addSubview(mGLView);
    }
    if (glViewSize.width <= 0 || glViewSize.height <= 0)
        glViewSize = mGLView->frame().size;
    mGLView->setFrameDriver(frameDriver_);
    navigation_.viewLoaded();
    setInitialParameters();
    setupGL();
    addGestures();
    setupGyroscope();
}

void BaseGLController::viewWillAppear(bool)
{
    if (auto *window = context_->keyWindow())
        window->setIdleTimerDisabled(true);
}

void BaseGLController::viewWillDisappear(bool)
{
    if (auto *window = context_->keyWindow())
        window->setIdleTimerDisabled(false);
}

void BaseGLController::setInitialParameters()
{
    navigation_.resetMarks();
    navigation_.resetControls();  // ball mode, gyro off, not upside down
    int tag = 0;
    for (const auto &button : {ballModeBtn, glassModeBtn, domeModeBtn, planetModeBtn}) {
        if (button)
            button->tag = tag;
        ++tag;
    }
    if (ballModeBtn)
        ballModeBtn->selected = true;
    for (const auto &button : {gyroCheckerBtn, domeModeBtn, planetModeBtn})
        if (button)
            button->selected = false;
    if (auto *app = context_->application())
        kScreenScale = app->kScreenScale();
}

void BaseGLController::setupGL()
{
    frameDriver_->setPreferredFramesPerSecond(30);
    renderer_.setup();
    bindBuffers();
}

void BaseGLController::buildProgram()
{
    renderer_.buildProgram();
}

void BaseGLController::addGestures()
{
    using namespace platform::ui;
    auto receive = [this](GestureRecognizer &r, View *touched) { return gestureRecognizerShouldReceiveTouch(r, touched); };
    auto together = [this](GestureRecognizer &a, GestureRecognizer &b) { return shouldRecognizeSimultaneously(a, b); };
    auto pinch = std::make_shared<PinchGestureRecognizer>();
    pinch->setAction([this](GestureRecognizer &g) { pinchForZoom(static_cast<PinchGestureRecognizer &>(g)); });
    auto tap = std::make_shared<TapGestureRecognizer>();
    tap->setAction([this](GestureRecognizer &) { onTapGesture(); });
    auto pan = std::make_shared<PanGestureRecognizer>();
    pan->maximumNumberOfTouches = 1;
    pan->setAction([this](GestureRecognizer &g) { panGesture(static_cast<PanGestureRecognizer &>(g)); });
    for (const std::shared_ptr<GestureRecognizer> &r : std::initializer_list<std::shared_ptr<GestureRecognizer>>{pinch, tap, pan}) {
        r->shouldReceiveTouch = receive;
        r->shouldRecognizeSimultaneously = together;
        view()->addGestureRecognizer(r);
    }
}

void BaseGLController::setupGyroscope()
{
    navigation_.startMotion();
    motionManager_ = context_->motionSource();
    if (motionManager_->hasAccelerometer())
        motionManager_->startAccelerometer();
    if (motionManager_->hasMagnetometer())
        motionManager_->startMagnetometer();
    if (motionManager_->hasGyroscope())
        motionManager_->startGyroscope();
}

// ---- Pictures ----

bool BaseGLController::imageLoadInFlight() const
{
    std::lock_guard lock(imageSlotMutex_);
    return imageUploadPosted_;
}

void BaseGLController::setupTextureWithImage(std::shared_ptr<const platform::Image> image)
{
    if (!image)
        return;
    {
        // One slot per screen: a picture still waiting for its upload is replaced by the newer
        // one, so the picture drawn is always the one offered last (a quick page, a switch
        // turned off and on within a frame), and one upload task at most is queued.
        std::lock_guard lock(imageSlotMutex_);
        pendingImage_ = std::move(image);
        if (imageUploadPosted_)
            return;
        imageUploadPosted_ = true;
    }
    std::weak_ptr<platform::ui::Screen> weak = weak_from_this();
    context_->mainQueue()->post([weak] {
        if (auto self = std::static_pointer_cast<BaseGLController>(weak.lock()))
            self->uploadPendingImage();
    });
}

void BaseGLController::uploadPendingImage()
{
    std::shared_ptr<const platform::Image> image;
    {
        std::lock_guard lock(imageSlotMutex_);
        image = std::move(pendingImage_);
        pendingImage_.reset();
        imageUploadPosted_ = false;
    }
    if (image)
        renderer_.uploadImage(*image);  // a failed upload keeps the previous picture
}

void BaseGLController::setEmptyImage()
{
    setupTextureWithImage(nullptr);  // an empty picture has no image: nothing is loaded
}


void BaseGLController::displayPixelBuffer(std::shared_ptr<const platform::Nv12Frame> frame)
{
    if (!frame || !renderer_.uploadFrame(*frame))
        return;  // the handed-over reference goes with `frame`
    frame.reset();
    // A live picture is shown as it comes, not at the next regular frame.
    if (frameDriver_)
        frameDriver_->requestDraw();
}

// ---- Mark data ----

int BaseGLController::main_fetchMarkData(const std::string &path, int width, int height, int mediaType)
{
    return navigation_.readNow(path, width, height, mediaType);
}

// The reads' completions hold the screen weakly: a screen left during a read is gone, and its
// last reference is never dropped on a worker.

void BaseGLController::readEnded(PanoramaNavigationFlow::MarkRead read)
{
    const bool preview = read.preview;
    const std::optional<bool> converted = read.converted;
    if (navigation_.takeRead(read)) {
        if (converted)
            isFileConverted_ = *converted;  // this picture's own answer, not a sticky one
        if (preview && statusBarOrientation() != platform::ui::kOrientationPortrait)
            updateModel(true);
        setGLMode(glMode());
    }
    fetchDataFeedBack(read.success());
}

void BaseGLController::fetchMarkDataOnBack(const std::string &path, int width, int height, int mediaType)
{
    std::weak_ptr<BaseGLController> weak = std::static_pointer_cast<BaseGLController>(shared_from_this());
    navigation_.readFile(path, width, height, mediaType, isFileConverted_,
                         [weak](PanoramaNavigationFlow::MarkRead read) {
                             if (auto self = weak.lock())
                                 self->readEnded(std::move(read));
                         });
}

void BaseGLController::fetchAlbumMarkDataOnBack(std::vector<uint8_t> record, int width, int height)
{
    std::weak_ptr<BaseGLController> weak = std::static_pointer_cast<BaseGLController>(shared_from_this());
    navigation_.readRecord(std::move(record), width, height, [weak](PanoramaNavigationFlow::MarkRead read) {
        if (auto self = weak.lock())
            self->readEnded(std::move(read));
    });
}

void BaseGLController::updateMarkDataOnBack(const std::string &path, int width, int height, int mediaType)
{
    std::weak_ptr<BaseGLController> weak = std::static_pointer_cast<BaseGLController>(shared_from_this());
    navigation_.readUpdate(path, width, height, mediaType, [weak, width, height](PanoramaNavigationFlow::MarkRead read) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!self->willQuit()) {
            if (self->navigation_.takeRead(read))
                self->updateGLModels(width, height);  // on main: the models are in use here
            self->bindBuffers();
        }
        self->fetchDataFeedBack(read.success());
    });
}

void BaseGLController::fetchDataFeedBack(bool success)
{
    if (willQuit()) {
        releaseGL();
        dismiss(true);
    }
    navigation_.fetchFinished(success);
}

void BaseGLController::updateGLModels(int width, int height)
{
    std::span<const float> left;
    if (const auto &marks = navigation_.markBuffers())
        left = marks->left;
    for (const auto &m : navigation_.models())
        m->update(width, height, left);
}

void BaseGLController::updateModel(bool notPortrait)
{
    // Columns: pad landscape, pad portrait, phone landscape, phone portrait.
    static const float kScales[4][4] = {
        {0.81f, 0.72f, 0.81f, 0.65f},
        {1.65f, 1.0f, 1.5f, 1.0f},
        {1.65f, 1.0f, 1.65f, 1.0f},
        {1.65f, 1.0f, 0.93f, 0.78f},
    };
    bool pad = platform::ui::interfaceIdiom() != platform::ui::InterfaceIdiom::Phone;
    int column = (pad ? 0 : 2) + (notPortrait ? 0 : 1);
    const ModelArray &models = navigation_.models();
    for (std::size_t i = 0; i < models.size() && i < 4; ++i) {
        float v = kScales[i][column];
        models[i]->minScale = v;
        models[i]->normalScale = v;
        models[i]->scaleValue = v;
    }
}

void BaseGLController::updateFaspect()
{
    double w = glViewSize.width, h = glViewSize.height;
    if (h <= 0)
        return;
    faspect = static_cast<float>(glMode() == GLModeGlasses ? (w / 2) / h : w / h);
}

void BaseGLController::onRenderViewChanged(bool notPortrait)
{
    updateFaspect();
    updateModel(notPortrait);
}

// ---- Controls ----

void BaseGLController::setGLMode(int mode)
{
    const bool gyroChanged = navigation_.selectMode(mode, motionManager_ && motionManager_->hasGyroscope());
    updateFaspect();
    bindBuffers();
    if (gyroChanged && gyroCheckerBtn)
        gyroCheckerBtn->selected = navigation_.gyroActive();
}

void BaseGLController::onModeChangeAction(platform::ui::Button *sender)
{
    if (!sender)
        return;
    for (const auto &button : {ballModeBtn, glassModeBtn, domeModeBtn, planetModeBtn})
        if (button)
            button->selected = false;
    sender->selected = true;
    setGLMode(sender->tag);
}

void BaseGLController::toggleGyroEnable()
{
    navigation_.toggleGyro();
    if (gyroCheckerBtn)
        gyroCheckerBtn->selected = !gyroCheckerBtn->selected;
}

void BaseGLController::setUpsideDown(bool upsideDown)
{
    navigation_.setUpsideDown(upsideDown);
    if (upsideDownBtn)
        upsideDownBtn->selected = upsideDown;
}

void BaseGLController::setPictureRotation(int degrees)
{
    // The sphere's axes: +X lens 1's axis (ahead), +Y up, +Z to lens 1's right. An export with
    // rotation 180 turns the panorama upside down about the view ahead; 270 puts lens 1's axis
    // at the top row and 90 at the bottom. The preview draws the picture seen in a direction
    // where the export's panorama shows it: the columns are the images of X, Y and Z.
    using platform::gl::Mat4;
    Mat4 m;
    switch (degrees) {
    case 90:
        m.m = {0, -1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 0, 0, 1};
        break;
    case 180:
        m.m = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
        break;
    case 270:
        m.m = {0, 1, 0, 0, 0, 0, -1, 0, -1, 0, 0, 0, 0, 0, 0, 1};
        break;
    default:
        degrees = 0;
        break;
    }
    pictureRotation_ = degrees;
    pictureRotationMatrix_ = m;
}

void BaseGLController::resetAction()
{
    navigation_.resetView();
}

void BaseGLController::onTapGesture()
{
    if (!barLayoutA)
        return;
    if (barLayoutA->alpha() == 1.0) {
        isBarShow_ = false;
        Animations::fadeOut(barLayoutA, 0.2f, false);
        if (barLayoutB)
            Animations::fadeOut(barLayoutB, 0.2f, false);
        if (autoHideTimer_ && autoHideTimer_->isValid())
            autoHideTimer_->invalidate();
    } else {
        isBarShow_ = true;
        Animations::fadeIn(barLayoutA, 0.1f, false);
        if (barLayoutB)
            Animations::fadeIn(barLayoutB, 0.1f, false);
        autoHideTimer_ = std::make_unique<platform::Timer>(context_->mainQueue(), platform::seconds(5.0), false,
                                                           [this] { onTapGesture(); });
    }
}

void BaseGLController::showAlertNoGyroscopeAvaliable()
{
    auto alert = std::make_shared<platform::ui::Alert>(platform::L("app_name"), "Gyroscope is not avaliable on your device",
                                                       "OK", std::vector<std::string>{});
    alert->show();
}

// ---- Frames ----

int BaseGLController::statusBarOrientation() const
{
    auto *window = context_->keyWindow();
    return window ? window->orientation() : platform::ui::kOrientationPortrait;
}

void BaseGLController::bindBuffers()
{
    renderer_.bindModel(currentModel());
}

void BaseGLController::update()
{
    if (!isReadyToDraw() || willQuit())
        return;
    navigation_.beginFrame();
    ShapeModel *m = currentModel();
    if (m && isGyroModeActive())
        applyMotion();
    platform::gl::Mat4 projection, modelView;
    navigation_.camera(faspect, pictureRotationMatrix_, projection, modelView);

    PanoramaRenderer::Viewport viewport;
    viewport.scale = kScreenScale == 3.0 ? 2.6 : kScreenScale;
    if (mGLView && mGLView->framebufferScale() > 0)
        viewport.scale = mGLView->framebufferScale();  // the window scales the screen to its own size
    viewport.x0 = mGLView ? mGLView->framebufferX() : 0;
    viewport.y0 = mGLView ? mGLView->framebufferY() : 0;
    viewport.width = glViewSize.width;
    viewport.height = glViewSize.height;
    viewport.paddingBottom = paddingBottom;
    renderer_.drawFrame(m, glMode(), projection, modelView, viewport, isFileConverted_);
}

void BaseGLController::glkViewDrawInRect()
{
    if (isReadyToDraw())
        renderer_.useProgram();
}

void BaseGLController::drawArraysGL()
{
    if (!isReadyToDraw() || !currentModel())
        return;
    renderer_.drawModel(*currentModel(), isFileConverted_);
}


// ---- Navigation ----

void BaseGLController::pinchForZoom(platform::ui::PinchGestureRecognizer &recognizer)
{
    if (std::optional<double> from = navigation_.pinch(phaseOf(recognizer), recognizer.scale()))
        recognizer.setScale(*from);  // continue from the present zoom
}

void BaseGLController::panGesture(platform::ui::PanGestureRecognizer &recognizer)
{
    const PanoramaNavigationFlow::Phase phase = phaseOf(recognizer);
    navigation_.pan(phase, recognizer.location(),
                    phase == PanoramaNavigationFlow::Phase::Ended ? recognizer.velocity() : platform::ui::Point{});
}

void BaseGLController::setAdditionalMovement()
{
    navigation_.flingStep();
}

bool BaseGLController::gestureRecognizerShouldReceiveTouch(platform::ui::GestureRecognizer &, platform::ui::View *touched)
{
    if (!touched || std::strcmp(touched->kind(), "GlView") != 0)
        return false;
    disableExtraMovement();
    return true;
}

bool BaseGLController::shouldRecognizeSimultaneously(platform::ui::GestureRecognizer &first,
                                                     platform::ui::GestureRecognizer &other)
{
    return dynamic_cast<platform::ui::PanGestureRecognizer *>(&first) &&
           dynamic_cast<platform::ui::TapGestureRecognizer *>(&other);
}

void BaseGLController::applyMotion()
{
    if (!motionManager_)
        return;
    using Holding = PanoramaNavigationFlow::Holding;
    const int orientation = statusBarOrientation();
    const Holding holding = orientation == platform::ui::kOrientationLandscapeLeft    ? Holding::LandscapeLeft
                            : orientation == platform::ui::kOrientationLandscapeRight ? Holding::LandscapeRight
                                                                                       : Holding::Other;
    navigation_.motionStep(motionManager_->acceleration(), motionManager_->magneticField(),
                           motionManager_->rotationRate(), holding);
}

// ---- Quitting ----

void BaseGLController::handleBackAction()
{
    navigation_.quit();
    if (autoHideTimer_ && autoHideTimer_->isValid())
        autoHideTimer_->invalidate();
    if (motionManager_) {
        if (motionManager_->gyroscopeActive())
            motionManager_->stopGyroscope();
        if (motionManager_->magnetometerActive())
            motionManager_->stopMagnetometer();
        if (motionManager_->accelerometerActive())
            motionManager_->stopAccelerometer();
    }
    releaseGL();
    dismiss(true);
}

void BaseGLController::tearDownGL()
{
    navigation_.released();
    renderer_.tearDown();
    for (const auto &m : navigation_.models())
        m->releaseCapacity();
    navigation_.stopMotion();
}

void BaseGLController::releaseGL()
{
    tearDownGL();
    navigation_.dropMarks();  // a read still running keeps its own buffers
}

}  // namespace tavrix
