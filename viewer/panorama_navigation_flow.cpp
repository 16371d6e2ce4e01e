// The panorama screen's rules: picture state, view mode, switches, touches and motion.
#include <viewer/panorama_navigation_flow.h>

#include <platform/log.h>

#include <algorithm>
#include <cmath>

namespace tavrix {
namespace {

constexpr double kPi = 3.14159265358979323846;

float radians(double degrees)
{
    return static_cast<float>(degrees * kPi / 180.0);
}

}  // namespace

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

void PanoramaNavigationFlow::transition(PanoramaState to)
{
    if (to == state_)
        return;
    platform::logLine("panorama: %s -> %s", panoramaStateName(state_), panoramaStateName(to));
    state_ = to;
}

// ---- The picture state ----
// Quitting is final: a read that ends after the back press, or a picture that arrives then,
// must not start drawing a screen whose GL is gone.

void PanoramaNavigationFlow::viewLoaded()
{
    if (!quitting())
        transition(PanoramaState::Loading);
}

void PanoramaNavigationFlow::fetchStarted()
{
    if (!quitting())
        transition(PanoramaState::Fetching);
}

void PanoramaNavigationFlow::fetchFinished(bool success)
{
    if (!quitting())
        transition(success ? PanoramaState::Drawing : PanoramaState::Stopped);
}

void PanoramaNavigationFlow::setDrawing(bool on)
{
    if (quitting())
        return;
    if (on)
        transition(PanoramaState::Drawing);
    else if (state_ == PanoramaState::Drawing)
        transition(PanoramaState::Stopped);
}

void PanoramaNavigationFlow::released()
{
    if (state_ == PanoramaState::Drawing)
        transition(PanoramaState::Stopped);
}

void PanoramaNavigationFlow::quit()
{
    transition(PanoramaState::Quitting);
}

// ---- View mode, models and switches ----

void PanoramaNavigationFlow::resetControls()
{
    mode_ = GLModeBall;
    gyroActive_ = false;
    upsideDown_ = false;
}

bool PanoramaNavigationFlow::selectMode(int mode, bool hasGyroscope)
{
    mode_ = mode;
    current_ = mode >= 0 && static_cast<std::size_t>(mode) < models_.size() ? models_[static_cast<std::size_t>(mode)]
                                                                             : nullptr;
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
    models_ = std::move(models);
    modelsCreated_ = true;
}

// ---- Touches ----

std::optional<double> PanoramaNavigationFlow::pinch(Phase phase, double scale)
{
    ShapeModel *m = current_.get();
    if (!m)
        return std::nullopt;
    switch (phase) {
    case Phase::Began:
        return m->scaleValue;  // continue from the present zoom
    case Phase::Changed: {
        float s = static_cast<float>(scale);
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
        stopFling();
        break;
    case Phase::Changed:
        if (ShapeModel *m = current_.get()) {
            m->cameraX += static_cast<float>((p.x - prevTouchPoint_.x) * -0.5);
            m->cameraY += static_cast<float>((p.y - prevTouchPoint_.y) * -0.5);
        }
        prevTouchPoint_ = p;
        break;
    case Phase::Ended:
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
    if (!touching_ && (velocity_.x != 0 || velocity_.y != 0))
        flingStep();
    if (!vrRotation_.empty())
        vrRotation_[1] = 0;
}

void PanoramaNavigationFlow::motionStep(const std::array<double, 3> &a, const std::array<double, 3> &e,
                                        std::array<double, 3> rate, Holding holding)
{
    ShapeModel *m = current_.get();
    if (!calculator_ || vrRotation_.size() < 3 || !m)
        return;
    float accel[3] = {static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2])};
    float magn[3] = {static_cast<float>(e[0]), static_cast<float>(e[1]), static_cast<float>(e[2])};
    calculator_->getOrientationData(vrRotation_.data(), accel, magn);
    for (double &r : rate)
        if (std::abs(r) <= 0.25)
            r = 0;  // dead band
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
    double fov = radians(mode_ == GLModePlanet ? 120.0 : 82.0) / m->scaleValue;
    projection = platform::gl::Mat4::perspective(static_cast<float>(fov), aspect, 0.1f, 100.0f);
    m->checkParams(upsideDown_);
    float yaw = upsideDown_ ? -m->cameraX : m->cameraX;
    float pitch = m->cameraY + (vrRotation_.empty() ? 0.0f : vrRotation_[1]);
    modelView = platform::gl::Mat4::translation(0, 0, m->cameraZ) * platform::gl::Mat4::rotationX(radians(pitch)) *
                platform::gl::Mat4::rotationY(radians(yaw)) * pictureRotation;
    return true;
}

}  // namespace tavrix
