// PanoramaNavigationFlow: the rules of a panorama screen without its widgets or GL. It holds the
// screen's picture state (whether frames draw), the view mode and the models it selects, the gyro
// and upside-down switches, and turns touches and motion readings into the current model's
// camera (cameraX, cameraY, scaleValue) and each frame's projection and view matrices.
//
// The screen (BaseGLController) reads its widgets and sensors, tells the flow what happened and
// shows what the flow decided (button selections, the renderer's model and matrices).
//
// Threads. Main thread only.
//
// States (every change goes through transition(), which logs "panorama: old -> new"):
//
//   Loading --fetch--> Fetching --read, models--> Drawing
//                               --read failed--> Stopped
//   Drawing --the screen stops drawing, GL released--> Stopped --the screen draws again--> Drawing
//   any --back--> Quitting (nothing draws again; a later fetch's end or draw request changes nothing)
#pragma once

#include <viewer/gl_mode.h>
#include <viewer/orientation_calculator.h>
#include <viewer/shape_model.h>

#include <platform/gl/mat4.h>
#include <platform/ui/geometry.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

enum class PanoramaState {
    Loading,   // no picture's models yet
    Fetching,  // a mark read is on its way: nothing draws meanwhile
    Drawing,   // models and a picture: every frame draws
    Stopped,   // not drawing: a failed read, the GL released, or the screen turned drawing off
    Quitting,  // the screen leaves
};

const char *panoramaStateName(PanoramaState state);

class PanoramaNavigationFlow {
public:
    using ModelArray = std::vector<std::shared_ptr<ShapeModel>>;

    /// A gesture's phase, as its recogniser reports it.
    enum class Phase { Began, Changed, Ended, Other };
    /// How the device is held (the status bar's orientation), for the motion step.
    enum class Holding { LandscapeLeft, LandscapeRight, Other };

    // ---- The picture state ----
    PanoramaState state() const { return state_; }
    bool readyToDraw() const { return state_ == PanoramaState::Drawing; }
    bool quitting() const { return state_ == PanoramaState::Quitting; }
    /// The view loaded: nothing draws until a picture's models are in.
    void viewLoaded();
    /// A mark read started.
    void fetchStarted();
    /// A mark read ended (main thread); `success`: its models are in.
    void fetchFinished(bool success);
    /// The screen turns drawing on or off itself (a live picture arrived, a video stopped...).
    void setDrawing(bool on);
    /// The GL objects were released: nothing to draw with.
    void released();
    /// The screen leaves.
    void quit();

    // ---- View mode, models and switches ----
    /// The loaded state of the controls: ball mode, gyro off, not upside down (the current
    /// model stays until a mode is selected).
    void resetControls();
    int mode() const { return mode_; }
    /// Selects `mode`'s model (none for a mode without one). With a gyroscope the gyro follows
    /// the mode: on in glasses mode, off in the others. True when that changed the gyro.
    bool selectMode(int mode, bool hasGyroscope);
    bool gyroActive() const { return gyroActive_; }
    void toggleGyro() { gyroActive_ = !gyroActive_; }
    bool upsideDown() const { return upsideDown_; }
    /// Turns every model.
    void setUpsideDown(bool upsideDown);
    /// The current model's camera back where it started.
    void resetView();
    void setModels(ModelArray models);
    const ModelArray &models() const { return models_; }
    bool modelsCreated() const { return modelsCreated_; }
    ShapeModel *current() const { return current_.get(); }

    // ---- Touches ----
    /// A pinch: at its start the zoom it continues from (the current scale); while it changes,
    /// the current model's scale follows it within the model's limits. Nothing without a model.
    std::optional<double> pinch(Phase phase, double scale);
    /// A one-finger pan turning the camera half a degree per point; its end leaves `velocity`
    /// (points per second) to the fling. A cancelled pan changes nothing.
    void pan(Phase phase, platform::ui::Point location, platform::ui::Point velocity);
    /// A touch reached the panorama: a running fling stops.
    void stopFling() { velocity_ = {}; }
    bool touching() const { return touching_; }
    platform::ui::Point velocity() const { return velocity_; }
    /// One fling step: the velocity decays by a tenth and turns the camera, until it is slow.
    void flingStep();

    // ---- Frames ----
    /// The motion readings' state (tilt smoothing and heading, pitch, roll), made at view load
    /// and dropped with the GL.
    void startMotion();
    void stopMotion();
    const std::vector<float> &vrRotation() const { return vrRotation_; }
    /// The frame's start: the fling runs when no pan holds the camera, and the tilt's pitch is
    /// forgotten (the motion step sets it again in gyro mode).
    void beginFrame();
    /// The gyro mode's step: the tilt from gravity and the magnetic field, and the rotation
    /// rate (radians per second, a dead band of 0.25) turning the camera by the way the device is held.
    void motionStep(const std::array<double, 3> &acceleration, const std::array<double, 3> &magneticField,
                    std::array<double, 3> rotationRate, Holding holding);
    /// The current model's projection (field of view 82 degrees, 120 in planet mode, narrowed
    /// by the zoom) and view (the camera's yaw and pitch, the tilt's pitch added, after
    /// `pictureRotation`); false (both left as they are) without a model.
    bool camera(float aspect, const platform::gl::Mat4 &pictureRotation, platform::gl::Mat4 &projection,
                platform::gl::Mat4 &modelView);

private:
    void transition(PanoramaState to);

    PanoramaState state_ = PanoramaState::Loading;
    int mode_ = 0;
    bool gyroActive_ = false;
    bool upsideDown_ = false;
    ModelArray models_;
    std::shared_ptr<ShapeModel> current_;
    bool modelsCreated_ = false;
    platform::ui::Point velocity_, prevTouchPoint_;
    bool touching_ = false;
    std::unique_ptr<OrientationCalculator> calculator_;
    std::vector<float> vrRotation_;
};

}  // namespace tavrix
