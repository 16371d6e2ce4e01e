// The panorama screen's rules: picture state, mark reads, view mode, switches, touches and motion.
#include <viewer/panorama_navigation_flow.h>

#include <pano/mesh.h>

#include <platform/paths.h>
#include <platform/queues.h>
#include <platform/user_defaults.h>

#include <algorithm>
#include <cmath>

namespace tavrix {
namespace {

constexpr double kPi = 3.14159265358979323846;

float radians(double degrees)
{
    return static_cast<float>(degrees * kPi / 180.0);
}

// The mark read behind every file read: the library's code, the buffers filled on success.
// A live preview's read stores the camera's identifier in `defaults` (when given).
int readMarkData(const std::string &path, int width, int height, int mediaType, MarkBuffers &marks,
                 platform::UserDefaults *defaults)
{
    // The library writes the marks straight into the two buffers of marks.
    float *left = marks.left.data(), *right = marks.right.data();
    // Built for every media type, though only the calibration-file reads use it.
    std::string config = (platform::Paths::tmp() / "CONFIG.INI").string();
    switch (mediaType) {
    case MarkMediaTypeLocalVideo:
        return pano_mesh_from_mp4(path.c_str(), width, height, left, right);
    case MarkMediaTypeLocalPhoto:
        return pano_mesh_from_jpeg(path.c_str(), width, height, left, right);
    case MarkMediaTypeLivePreview: {
        // 36 characters plus a terminator; the terminator is forced below, so the stored string
        // ends there even when the library fills every byte.
        char uuid[37] = {};
        int result = pano_mesh_from_calibration_file(config.c_str(), width, height, uuid, left, right);
        uuid[36] = '\0';
        // The identifier is stored whatever result the read returned.
        if (defaults)
            defaults->setString("last_camera_uuid", uuid);
        return result;
    }
    case MarkMediaTypeCameraVideo:
    case MarkMediaTypeCameraPhoto:
        return pano_mesh_from_calibration_file(config.c_str(), width, height, nullptr, left, right);
    // An unknown media type returns 0 and leaves the buffers untouched.
    default:
        return 0;
    }
}

}  // namespace

PanoramaNavigationFlow::PanoramaNavigationFlow(platform::FlowQueues queues,
                                               std::shared_ptr<platform::UserDefaults> defaults)
    : queues_(std::move(queues)), defaults_(std::move(defaults))
{
}

// A value outside the enum gives "?".
const char *panoramaStateName(PanoramaState state)
{
    switch (state) {
    case PanoramaState::Loading:
        return "loading";
    case PanoramaState::Fetching:
        return "fetching";
    case PanoramaState::Drawing:
        return "drawing";
    case PanoramaState::Stopped:
        return "stopped";
    case PanoramaState::Quitting:
        return "quitting";
    }
    return "?";
}

// ---- The picture state ----
// Quitting is final: a read that ends after the back press, or a picture that arrives then,
// must not start drawing a screen whose GL is gone. A release without quitting (a lost camera
// leaves the screen up under its alert) holds drawing off the same way until the view loads
// again: a frame drawn with the deleted program, vertex array and buffers reads whatever the
// driver finds bound, and crashes in it.

void PanoramaNavigationFlow::viewLoaded()
{
    if (quitting())
        return;
    released_ = false;  // the view's load sets the GL up again
    transition(PanoramaState::Loading);
}

void PanoramaNavigationFlow::fetchStarted()
{
    if (!quitting())
        transition(PanoramaState::Fetching);
}

void PanoramaNavigationFlow::fetchFinished(bool success)
{
    // A failed read, or one that ends while released, stops instead of drawing.
    if (!quitting())
        transition(success && !released_ ? PanoramaState::Drawing : PanoramaState::Stopped);
}

void PanoramaNavigationFlow::setDrawing(bool on)
{
    if (quitting())
        return;
    // Turning drawing on while released is ignored; turning it off acts only from Drawing, so
    // Loading and Fetching stay as they are.
    if (on && !released_)
        transition(PanoramaState::Drawing);
    else if (!on && state() == PanoramaState::Drawing)
        transition(PanoramaState::Stopped);
}

void PanoramaNavigationFlow::released()
{
    // Not guarded by quitting: the flag is set in any state, but only Drawing moves to Stopped.
    released_ = true;
    if (state() == PanoramaState::Drawing)
        transition(PanoramaState::Stopped);
}

void PanoramaNavigationFlow::quit()
{
    // Unconditional; none of the calls above leaves Quitting.
    transition(PanoramaState::Quitting);
}

// ---- View mode, models and switches ----

void PanoramaNavigationFlow::resetControls()
{
    // Leaves the models and the current model alone.
    mode_ = GLModeBall;
    gyroActive_ = false;
    upsideDown_ = false;
}

bool PanoramaNavigationFlow::selectMode(int mode, bool hasGyroscope)
{
    mode_ = mode;
    // The models array is indexed by mode number. A mode out of range, or any mode before models
    // exist, leaves no current model.
    current_ = mode >= 0 && static_cast<std::size_t>(mode) < models_.size() ? models_[static_cast<std::size_t>(mode)]
                                                                             : nullptr;
    // The result is true only when the gyroscope's state flips. For example, Ball to Glasses gives
    // true, and Glasses again gives false; without a gyroscope it is always false.
    if (!hasGyroscope)
        return false;
    const bool want = mode == GLModeGlasses;
    if (want == gyroActive_)
        return false;
    gyroActive_ = want;
    return true;
}

void PanoramaNavigationFlow::setUpsideDown(bool upsideDown)
{
    upsideDown_ = upsideDown;
    // Every model is updated, so a later mode switch keeps the same orientation.
    for (const auto &m : models_)
        m->setUpsideDown(upsideDown);
}

void PanoramaNavigationFlow::resetView()
{
    if (current_)
        current_->resetModel();
}

void PanoramaNavigationFlow::setModels(ModelArray models)
{
    // current_ still holds the model it had until the next selectMode.
    models_ = std::move(models);
    modelsCreated_ = true;
}

// ---- Mark data ----
// Each read fills buffers and models of its own on the work queue and hands them over on the
// main queue, so two overlapping reads never write what the other or the main thread reads.
// The tasks hold the main queue's function and the completion, never the flow.

PanoramaNavigationFlow::ModelArray PanoramaNavigationFlow::createModels(int width, int height, bool isPreview,
                                                                        bool converted, const MarkBuffers &marks)
{
    // One row per mode, in the order selectMode indexes: ball, glasses, dome, planet.
    struct Row {
        bool planet;
        float minScale, normalScale, maxScale;
        bool yLimited;
    };
    static const Row kRows[4] = {
        {false, 0.81f, 0.81f, 1.7f, false},  // ball
        {false, 1.5f, 1.5f, 1.7f, false},    // glasses
        {false, 1.65f, 1.65f, 1.65f, true},  // dome
        {true, 0.86f, 0.86f, 1.65f, false},  // planet
    };
    ModelArray models;
    for (const Row &row : kRows) {
        std::shared_ptr<BallModel> m = row.planet ? std::make_shared<PlanetModel>(width, height)
                                                  : std::make_shared<BallModel>(width, height);
        m->minScale = row.minScale;
        // Each model starts at its normal scale.
        m->normalScale = m->scaleValue = row.normalScale;
        m->maxScale = row.maxScale;
        m->isYLimited = row.yLimited;
        m->isPreviewMode = isPreview;
        // A converted (equirectangular) picture gets empty shape parameters; any other uses the
        // read's left and right marks.
        if (converted)
            m->initialShapeParams({});
        else
            m->initialShapeParamsLeft(marks.left, marks.right);
        models.push_back(m);
    }
    return models;
}

void PanoramaNavigationFlow::readFile(const std::string &path, int width, int height, int mediaType, bool converted,
                                      ReadDone done)
{
    fetchStarted();
    // The task captures the main queue's function, the defaults and the completion by value, never
    // this, so it may outlive the flow.
    queues_.work(platform::QueuePriority::Default, [main = queues_.main, defaults = defaults_, done = std::move(done), path,
                                                    width, height, mediaType, converted]() mutable {
        MarkRead read;
        read.marks = std::make_shared<MarkBuffers>();
        read.result = readMarkData(path, width, height, mediaType, *read.marks, defaults.get());
        read.preview = mediaType == MarkMediaTypeLivePreview;
        // Models are built only on success; a failed read is handed back without models.
        if (read.success())
            read.models = createModels(width, height, read.preview, converted, *read.marks);
        main([done = std::move(done), read = std::move(read)]() mutable { done(std::move(read)); });
    });
}

void PanoramaNavigationFlow::readRecord(std::vector<std::uint8_t> record, int width, int height, ReadDone done)
{
    fetchStarted();
    queues_.work(platform::QueuePriority::Default, [main = queues_.main, done = std::move(done),
                                                    record = std::move(record), width, height]() mutable {
        MarkRead read;
        read.marks = std::make_shared<MarkBuffers>();
        // Capped at 1 << 30 so the size fits the library's int length.
        const int length = static_cast<int>(std::min<std::size_t>(record.size(), 1u << 30));
        read.result = pano_mesh_from_buffer(record.data(), length, width, height, read.marks->left.data(),
                                            read.marks->right.data());
        if (read.success()) {
            read.converted = false;
            read.models = createModels(width, height, false, false, *read.marks);
        } else if (width == 2 * height) {
            // No record on a 2:1 picture: it is already equirectangular.
            read.converted = true;
            read.models = createModels(width, height, false, true, *read.marks);
            // The library's failing code is replaced by 0 for this picture.
            read.result = 0;
        }
        // A failed record on any other shape comes back with its code and no models.
        main([done = std::move(done), read = std::move(read)]() mutable { done(std::move(read)); });
    });
}

// Builds no models: takeRead then swaps only the buffers and keeps the models in use.
void PanoramaNavigationFlow::readUpdate(const std::string &path, int width, int height, int mediaType, ReadDone done)
{
    fetchStarted();
    queues_.work(platform::QueuePriority::Default, [main = queues_.main, defaults = defaults_, done = std::move(done), path,
                                                    width, height, mediaType]() mutable {
        MarkRead read;
        read.marks = std::make_shared<MarkBuffers>();
        read.result = readMarkData(path, width, height, mediaType, *read.marks, defaults.get());
        main([done = std::move(done), read = std::move(read)]() mutable { done(std::move(read)); });
    });
}

// Runs on the calling thread and writes into the flow's own buffers, creating them first when none
// are held.
int PanoramaNavigationFlow::readNow(const std::string &path, int width, int height, int mediaType)
{
    if (!markBuffers_)
        resetMarks();
    return readMarkData(path, width, height, mediaType, *markBuffers_, defaults_.get());
}

bool PanoramaNavigationFlow::takeRead(MarkRead &read)
{
    // A refused read is left as it was; nothing of the flow changes.
    if (quitting() || !read.success())
        return false;
    markBuffers_ = std::move(read.marks);
    // An empty model list (from readUpdate) keeps the current models.
    if (!read.models.empty())
        setModels(std::move(read.models));
    return true;
}

// ---- Touches ----

std::optional<double> PanoramaNavigationFlow::pinch(Phase phase, double scale)
{
    // A value comes back only on Began, so the caller can seed its gesture from the present zoom.
    ShapeModel *m = current_.get();
    if (!m)
        return std::nullopt;
    switch (phase) {
    case Phase::Began:
        return m->scaleValue;  // continue from the present zoom
    case Phase::Changed: {
        float s = static_cast<float>(scale);
        // Clamped to the model's range; for the ball, 2.0 becomes 1.7 and 0.5 becomes 0.81.
        s = std::min(s, m->maxScale);
        s = std::max(s, m->minScale);
        m->scaleValue = s;
        break;
    }
    default:
        break;
    }
    return std::nullopt;
}

void PanoramaNavigationFlow::pan(Phase phase, platform::ui::Point p, platform::ui::Point velocity)
{
    switch (phase) {
    case Phase::Began:
        touching_ = true;
        prevTouchPoint_ = p;
        // A new touch stops any fling still running.
        stopFling();
        break;
    case Phase::Changed:
        if (ShapeModel *m = current_.get()) {
            // The camera moves half a point against the drag: dragging 10 points right gives
            // cameraX -5.
            m->cameraX += static_cast<float>((p.x - prevTouchPoint_.x) * -0.5);
            m->cameraY += static_cast<float>((p.y - prevTouchPoint_.y) * -0.5);
        }
        prevTouchPoint_ = p;
        break;
    case Phase::Ended:
        // The release velocity is kept for flingStep to coast on.
        velocity_ = velocity;
        touching_ = false;
        break;
    default:  // a cancelled pan changes nothing
        break;
    }
}

void PanoramaNavigationFlow::flingStep()
{
    prevTouchPoint_ = {};
    // The velocity decays by 10% per frame and stops once both axes fall below 10. For example,
    // 100 stops on the 22nd step (100 × 0.9^22 ≈ 9.8). Each step moves the camera by 0.005 ×
    // velocity.
    velocity_.x *= 0.9;
    velocity_.y *= 0.9;
    if (std::abs(0.01 * velocity_.x) < 0.1 && std::abs(0.01 * velocity_.y) < 0.1) {
        velocity_ = {};
        return;
    }
    if (ShapeModel *m = current_.get()) {
        m->cameraX -= static_cast<float>(0.01 * velocity_.x * 0.5);
        m->cameraY -= static_cast<float>(0.01 * velocity_.y * 0.5);
    }
}

// ---- Frames ----

void PanoramaNavigationFlow::startMotion()
{
    // A new calculator starts with fresh smoothing state; three zero angles make motionStep and
    // camera use the motion pitch.
    calculator_ = std::make_unique<OrientationCalculator>();
    vrRotation_.assign(3, 0.0f);
}

void PanoramaNavigationFlow::stopMotion()
{
    calculator_.reset();
    vrRotation_.clear();
}

void PanoramaNavigationFlow::beginFrame()
{
    // Coasting runs only while no finger is down.
    if (!touching_ && (velocity_.x != 0 || velocity_.y != 0))
        flingStep();
    // The motion pitch is cleared each frame, so camera adds none unless motionStep ran after
    // beginFrame.
    if (!vrRotation_.empty())
        vrRotation_[1] = 0;
}

void PanoramaNavigationFlow::motionStep(const std::array<double, 3> &a, const std::array<double, 3> &e,
                                        std::array<double, 3> rate, Holding holding)
{
    ShapeModel *m = current_.get();
    // Does nothing without motion started, three angles, and a current model.
    if (!calculator_ || vrRotation_.size() < 3 || !m)
        return;
    float accel[3] = {static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2])};
    float magn[3] = {static_cast<float>(e[0]), static_cast<float>(e[1]), static_cast<float>(e[2])};
    calculator_->getOrientationData(vrRotation_.data(), accel, magn);
    // rate is a copy, so the dead band leaves the caller's values alone.
    for (double &r : rate)
        if (std::abs(r) <= 0.25)
            r = 0;  // dead band
    // Landscape uses rate[0], with the sign flipped for the right side, and portrait uses rate[1];
    // both are scaled by 2. For example, rate[0] = 0.5 held landscape left adds 1.0.
    if (holding == Holding::LandscapeLeft)
        m->cameraX += static_cast<float>(rate[0] * 0.02 * 100);
    else if (holding == Holding::LandscapeRight)
        m->cameraX += static_cast<float>(rate[0] * -0.02 * 100);
    else
        m->cameraX -= static_cast<float>(rate[1] * 0.02 * 100);
}

bool PanoramaNavigationFlow::camera(float aspect, const platform::gl::Mat4 &pictureRotation,
                                    platform::gl::Mat4 &projection, platform::gl::Mat4 &modelView)
{
    ShapeModel *m = current_.get();
    if (!m)
        return false;
    // For example, 82 degrees at the ball's scale 0.81 widens to about 101 degrees, and at 1.7
    // narrows to about 48.
    double fov = radians(mode_ == GLModePlanet ? 120.0 : 82.0) / m->scaleValue;
    projection = platform::gl::Mat4::perspective(static_cast<float>(fov), aspect, 0.1f, 100.0f);
    // The model's parameters are checked before its camera values are read.
    m->checkParams(upsideDown_);
    // Upside down, the yaw is mirrored.
    float yaw = upsideDown_ ? -m->cameraX : m->cameraX;
    float pitch = m->cameraY + (vrRotation_.empty() ? 0.0f : vrRotation_[1]);
    // The picture's rotation applies first, then yaw, then pitch, then the move along z by
    // cameraZ.
    modelView = platform::gl::Mat4::translation(0, 0, m->cameraZ) * platform::gl::Mat4::rotationX(radians(pitch)) *
                platform::gl::Mat4::rotationY(radians(yaw)) * pictureRotation;
    return true;
}

}  // namespace tavrix
