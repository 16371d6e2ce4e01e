// The base of every panorama screen, and its facade: it owns the widgets and the gestures' and
// sensors' wiring, and hands the rest to two parts. PanoramaRenderer
// holds the GL program, the buffers of the current model, the picture's textures and the draw;
// PanoramaNavigationFlow holds the rules: the mark-data reads, whether frames draw, the view mode
// and the four projection models it selects from, the gyro and upside-down switches, and the touch and motion
// navigation that turns the camera inside the current model.
//
// Life cycle. The presenter sets the render type; the subclass sets its outlets (mGLView, the
// mode buttons, the bars, glViewSize, paddingBottom) in its own viewDidLoad and then calls the
// base, which makes the program, buffers, gestures and sensors. A fetch reads the mark data on
// the global queue and ends in fetchDataFeedBack() on the main queue; from a successful one on,
// each frame (the GL view's frame driver: update(), then glkViewDrawInRect()) draws the current
// model with the latest picture. handleBackAction() quits and releases everything.
//
// Threads. Everything runs on the main thread with a current GL context, except: the mark read
// and model building (global queue, into buffers of the fetch's own, handed over with the models
// on the main queue; the fetch holds the screen weakly), setupTextureWithImage() (any thread: the
// newest offer waits in the screen's one slot, replacing an older one not yet uploaded; the upload
// runs as a main-queue task) and displayPixelBuffer() (main thread).
#pragma once

#include <viewer/orientation_calculator.h>
#include <viewer/panorama_navigation_flow.h>
#include <viewer/panorama_renderer.h>
#include <viewer/shape_model.h>
#include <viewer/sph_gl_program.h>

#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/screen_targets.h>

#include <platform/gl/frame_driver.h>
#include <platform/gl/mat4.h>
#include <platform/image/image.h>
#include <platform/main_queue.h>
#include <platform/motion/motion_source.h>
#include <platform/ui/gestures.h>
#include <platform/ui/gl_view.h>
#include <platform/ui/screen.h>

#include <GLES2/gl2.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrix {

class BaseGLController : public platform::ui::Screen, public RenderTypeTarget {
public:
    using ModelArray = std::vector<std::shared_ptr<ShapeModel>>;

    /// `context`: the queues, defaults, motion source, window and application object the screen
    /// uses.
    explicit BaseGLController(std::string id, AppContextRef context);
    ~BaseGLController() override;

    // ---- Settings and outlets (set before the view loads) ----
    void setRenderType(int renderType) override
    {
        renderType_ = renderType;
        renderer_.setRenderType(renderType);
    }
    int renderType() const { return renderType_; }
    std::shared_ptr<platform::ui::GlView> mGLView;
    std::shared_ptr<platform::ui::View> barLayoutA, barLayoutB;
    std::shared_ptr<platform::ui::Button> ballModeBtn, glassModeBtn, gyroCheckerBtn, domeModeBtn, planetModeBtn,
        upsideDownBtn;
    /// The outlets above at once: the view-mode buttons, the gyro and upside-down buttons (null
    /// where a screen has none) and the two bars the tap shows and hides.
    struct ControlOutlets {
        std::array<std::shared_ptr<platform::ui::Button>, 4> modes;  // ball, glasses, dome, planet
        std::shared_ptr<platform::ui::Button> gyro, upsideDown;
        std::shared_ptr<platform::ui::View> barA, barB;
    };
    void setControlOutlets(const ControlOutlets &outlets);
    platform::ui::Size glViewSize;
    float paddingBottom = 0;
    float faspect = 1;
    double kScreenScale = 1.0;

    // ---- State ----
    int glMode() const { return navigation_.mode(); }
    bool isReadyToDraw() const { return navigation_.readyToDraw(); }
    /// Virtual, like the two picture entries below: a screen that keeps its own books on them
    /// (the live view counts what it showed) sees every call, also one made through this class.
    virtual void setIsReadyToDraw(bool ready) { navigation_.setDrawing(ready); }
    bool modelCreateSuccess() const { return navigation_.modelsCreated(); }
    bool isFileConverted() const { return isFileConverted_; }
    void setIsFileConverted(bool converted) { isFileConverted_ = converted; }
    bool isBarShow() const { return isBarShow_; }
    bool isUpsideDown() const { return navigation_.upsideDown(); }
    bool isGyroModeActive() const { return navigation_.gyroActive(); }
    bool isTouching() const { return navigation_.touching(); }
    bool willQuit() const { return navigation_.quitting(); }
    const ModelArray &modelsArray() const { return navigation_.models(); }
    ShapeModel *currentModel() const { return navigation_.current(); }
    platform::ui::Point velocityValue() const { return navigation_.velocity(); }
    const platform::gl::Mat4 &modelViewProjectionMatrix() const { return renderer_.modelViewProjectionMatrix(); }
    const float *vrRotationData() const
    {
        return navigation_.vrRotation().empty() ? nullptr : navigation_.vrRotation().data();
    }
    /// The rules behind the screen: picture state, view mode, switches, touches, motion.
    const PanoramaNavigationFlow &navigation() const { return navigation_; }
    SPHGLProgram *program() const { return renderer_.program(); }
    std::shared_ptr<MarkBuffers> markBuffers() const { return navigation_.markBuffers(); }
    /// The frame loop the GL view drives (update, then draw) at 30 frames per second.
    std::shared_ptr<platform::gl::FrameDriver> frameDriver() const { return frameDriver_; }
    /// GL names of the current picture (tests read them).
    GLuint imageTexture() const { return renderer_.imageTexture(); }
    GLuint lumaTexture() const { return renderer_.lumaTexture(); }
    GLuint chromaTexture() const { return renderer_.chromaTexture(); }
    /// Draws the straightforward way: every triangle with the program that blends the two lenses,
    /// the depth test and blending on. The faster drawing is checked against it.
    void setReferenceDrawing(bool reference) { renderer_.setReferenceDrawing(reference); }

    // ---- Pictures ----
    /// Offers a picture from any thread; it replaces one offered before that is not uploaded yet.
    virtual void setupTextureWithImage(std::shared_ptr<const platform::Image> image);
    /// Uploads a bi-planar frame as the luma and chroma textures (video render type, main thread).
    /// The pointer is the handed-over reference: dropped after the upload, or at once.
    virtual void displayPixelBuffer(std::shared_ptr<const platform::Nv12Frame> frame);
    void setEmptyImage();
    /// Replaces the GL upload (tests without a context).
    void setImageUploadSeam(ImageUploadSeam seam) { renderer_.setImageUploadSeam(std::move(seam)); }
    /// True while an offered picture waits for its upload (any thread).
    bool imageLoadInFlight() const;

    // ---- Mark data and models ----
    /// Fills the buffers synchronously; the library's code (below 1000: success).
    int main_fetchMarkData(const std::string &path, int width, int height, int mediaType);
    void fetchMarkDataOnBack(const std::string &path, int width, int height, int mediaType);
    void updateMarkDataOnBack(const std::string &path, int width, int height, int mediaType);
    /// `record` is a media item's record buffer (PANO_MARK_DATA_LENGTH bytes).
    void fetchAlbumMarkDataOnBack(std::vector<uint8_t> record, int width, int height);
    /// The end of every fetch (main queue); subclasses call the base on success.
    virtual void fetchDataFeedBack(bool success);
    /// The four models for a picture (any thread; touches nothing of the controller's).
    static ModelArray createModels(int width, int height, bool isPreview, bool converted, const MarkBuffers &marks)
    {
        return PanoramaNavigationFlow::createModels(width, height, isPreview, converted, marks);
    }
    void updateGLModels(int width, int height);
    void updateModel(bool notPortrait);
    void onRenderViewChanged(bool notPortrait);

    // ---- Controls ----
    void setGLMode(int mode);
    void onModeChangeAction(platform::ui::Button *sender);
    void toggleGyroEnable();
    void setUpsideDown(bool upsideDown);
    /// Turns the picture on the sphere as an export with that rotation (0, 90, 180 or 270
    /// degrees; any other: 0) turns its panorama, so the preview shows what the export gives.
    void setPictureRotation(int degrees);
    int pictureRotation() const { return pictureRotation_; }
    /// The turn of the dual-lens sphere (lens 1's axis on +X, up +Y) that setPictureRotation set:
    /// the model matrix the frame step applies before the camera's.
    const platform::gl::Mat4 &pictureRotationMatrix() const { return pictureRotationMatrix_; }
    void resetAction();
    virtual void onTapGesture();
    void showAlertNoGyroscopeAvaliable();

    // ---- Frames ----
    /// The per-frame step: camera, clear, draw.
    virtual void update();
    void glkViewDrawInRect();
    void drawArraysGL();
    void bindBuffers();

    // ---- Navigation ----
    void pinchForZoom(platform::ui::PinchGestureRecognizer &recognizer);
    void panGesture(platform::ui::PanGestureRecognizer &recognizer);
    void setAdditionalMovement();
    void disableExtraMovement() { navigation_.stopFling(); }
    bool gestureRecognizerShouldReceiveTouch(platform::ui::GestureRecognizer &recognizer, platform::ui::View *touched);
    bool shouldRecognizeSimultaneously(platform::ui::GestureRecognizer &first, platform::ui::GestureRecognizer &other);
    /// The motion step of the per-frame step (gyro mode).
    void applyMotion();

    // ---- Quitting ----
    void handleBackAction();
    void releaseGL();
    void tearDownGL();

    // ---- Presentation ----
    bool shouldAutorotate() override { return true; }
    int supportedOrientations() override { return platform::ui::kOrientationMaskLandscape; }
    int preferredOrientation() override { return platform::ui::kOrientationLandscapeLeft; }
    bool prefersStatusBarHidden() override { return !isBarShow_; }

protected:
    /// What the screen was made with; never null.
    const AppContextRef &context() const { return context_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void setInitialParameters();
    void setupGL();
    void buildProgram();
    void addGestures();
    void setupGyroscope();
    /// The drawing's aspect from glViewSize (half the width in glasses mode).
    void updateFaspect();

private:
    /// The end of a read that builds models (main queue): takes them unless the screen quits.
    void readEnded(PanoramaNavigationFlow::MarkRead read);
    /// The upload task (main queue): uploads the picture in the slot.
    void uploadPendingImage();
    int statusBarOrientation() const;

    const AppContextRef context_;  // never null; before the flow, which is made from it
    int renderType_ = 0;

    // The program, buffers, pictures and the draw.
    PanoramaRenderer renderer_;

    // Mark reads, picture state, view mode, models, switches, touches and motion.
    PanoramaNavigationFlow navigation_;

    std::shared_ptr<platform::motion::MotionSource> motionManager_;
    std::unique_ptr<platform::Timer> autoHideTimer_;

    int pictureRotation_ = 0;
    platform::gl::Mat4 pictureRotationMatrix_;
    bool isFileConverted_ = false;
    bool isBarShow_ = false;

    std::shared_ptr<platform::gl::FrameDriver> frameDriver_;

    // The picture slot (setupTextureWithImage): guarded by imageSlotMutex_.
    mutable std::mutex imageSlotMutex_;
    std::shared_ptr<const platform::Image> pendingImage_;
    bool imageUploadPosted_ = false;  // an upload task is queued for the slot
};

}  // namespace tavrix
