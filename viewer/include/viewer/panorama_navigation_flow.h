// PanoramaNavigationFlow: the rules of a panorama screen without its widgets or GL. It holds the
// screen's picture state (whether frames draw), the view mode and the models it selects, the gyro
// and upside-down switches, and turns touches and motion readings into the current model's
// camera (cameraX, cameraY, scaleValue) and each frame's projection and view matrices.
//
// It also reads a picture's mark data (the two lenses' meshes) and builds the picture's models:
// the blocking read runs on the work queue it was given, its end comes back on the main queue to
// the completion the screen passed, which hands the outcome to takeRead().
//
// The screen (BaseGLController) reads its widgets and sensors, tells the flow what happened and
// shows what the flow decided (button selections, the renderer's model and matrices).
//
// Threads. Main thread only, except the reads' blocking steps, which touch nothing of the flow's:
// each read fills buffers and models of its own, and its tasks hold no pointer to the flow (the
// flow goes with its screen, which a read may outlive).
//
// States (every change goes through transition(), which logs "panorama: old -> new"):
//
//   Loading --fetch--> Fetching --read, models--> Drawing
//                               --read failed--> Stopped
//   Drawing --the screen stops drawing, GL released--> Stopped --the screen draws again--> Drawing
//   after the GL released: nothing draws (a read's end goes to Stopped) until the view loads again
//   any --back--> Quitting (nothing draws again; a later fetch's end or draw request changes nothing)
#pragma once

#include <viewer/gl_mode.h>
#include <viewer/orientation_calculator.h>
#include <viewer/shape_model.h>

#include <platform/flow.h>
#include <platform/gl/mat4.h>
#include <platform/ui/geometry.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace tavrix {

/// Where a picture's mark data comes from.
enum MarkSourceType : int {
    MarkMediaTypeLocalVideo = 0,
    MarkMediaTypeLocalPhoto = 1,
    MarkMediaTypeLivePreview = 2,
    MarkMediaTypeCameraVideo = 3,
    MarkMediaTypeCameraPhoto = 4,
    MarkMediaTypeOther = 5,
};

/// The two lenses' mark meshes (PanoMarkMesh layout: 52 rows of 181 (x, y) pairs each),
/// zero-filled. Each read fills buffers of its own and hands them over on the main queue, so no
/// buffers the flow holds are ever written off the main thread.
struct MarkBuffers {
    static constexpr std::size_t kFloats = BallModel::kMarkFloats;
    std::vector<float> left = std::vector<float>(kFloats, 0.0f);
    std::vector<float> right = std::vector<float>(kFloats, 0.0f);
};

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

    /// A mark read's outcome, handed to the read's completion on the main queue.
    struct MarkRead {
        int result = 0;  ///< the library's code: below 1000 is success
        bool success() const { return result < 1000; }
        std::shared_ptr<MarkBuffers> marks;  ///< the read's own buffers
        ModelArray models;                   ///< the picture's four models; none for an update
        bool preview = false;                ///< a live preview's models
        std::optional<bool> converted;       ///< an album item's own answer: already equirectangular
    };
    using ReadDone = std::function<void(MarkRead read)>;

    /// `queues`: work runs the reads' blocking steps (default priority), main hands their ends
    /// back (a flow that never reads in the background may be given none). `defaults`: where a
    /// live preview's read stores the camera's identifier ("last_camera_uuid"); null: nowhere.
    explicit PanoramaNavigationFlow(platform::FlowQueues queues,
                                    std::shared_ptr<platform::UserDefaults> defaults = nullptr);

    // ---- The picture state ----
    PanoramaState state() const { return machine_.state(); }
    bool readyToDraw() const { return state() == PanoramaState::Drawing; }
    bool quitting() const { return state() == PanoramaState::Quitting; }
    /// The view loaded: nothing draws until a picture's models are in.
    void viewLoaded();
    /// A mark read started.
    void fetchStarted();
    /// A mark read ended (main thread); `success`: its models are in.
    void fetchFinished(bool success);
    /// The screen turns drawing on or off itself (a live picture arrived, a video stopped...).
    void setDrawing(bool on);
    /// The GL objects were released: nothing to draw with until the view loads again (a read
    /// ending or a draw request meanwhile leaves the screen not drawing).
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

    // ---- Mark data ----
    /// Reads the marks of the picture at `path` (its media type says where they are) and builds
    /// its four models (`converted`: a plain sphere); `done` gets them on the main queue.
    void readFile(const std::string &path, int width, int height, int mediaType, bool converted, ReadDone done);
    /// The same from an album item's record buffer. A 2:1 picture without a record is already
    /// equirectangular: a success with a plain sphere and `converted` set.
    void readRecord(std::vector<std::uint8_t> record, int width, int height, ReadDone done);
    /// Reads the marks only: the next picture of a browser keeps its models, which take its size.
    void readUpdate(const std::string &path, int width, int height, int mediaType, ReadDone done);
    /// The read in the calling thread, into the flow's own buffers; the library's code.
    int readNow(const std::string &path, int width, int height, int mediaType);
    /// A read's end (main thread): a successful one's marks, and its models when it built any,
    /// become the flow's, unless the screen quits. True when they were taken.
    bool takeRead(MarkRead &read);
    const std::shared_ptr<MarkBuffers> &markBuffers() const { return markBuffers_; }
    /// Fresh zero-filled buffers (the view loads) or none (the GL released; a read still running
    /// keeps its own).
    void resetMarks() { markBuffers_ = std::make_shared<MarkBuffers>(); }
    void dropMarks() { markBuffers_.reset(); }
    /// The four models for a picture (any thread; touches nothing of the flow's).
    static ModelArray createModels(int width, int height, bool isPreview, bool converted, const MarkBuffers &marks);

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
    void transition(PanoramaState to) { machine_.transition(to); }

    platform::FlowQueues queues_;
    const std::shared_ptr<platform::UserDefaults> defaults_;  // any thread (the reads' workers)
    std::shared_ptr<MarkBuffers> markBuffers_;
    platform::StateMachine<PanoramaState> machine_{"panorama", panoramaStateName, PanoramaState::Loading};
    bool released_ = false;  // the GL objects are gone: Drawing is not entered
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
