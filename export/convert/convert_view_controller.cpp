// The export screen (see convert_view_controller.h).
//
// Index: progress notification, loading, video preview, export, progress and time
// left, finish, settings and share, stop and back, registration.
#include <export/convert/convert_view_controller.h>
#include "convert/export_port.h"

#include <export/share/activity.h>

#include <media/browser/local_media_browser.h>
#include <media/lists/local_media_manager.h>
#include <media/media_libraries.h>
#include <tavrix_app/shell/animations.h>
#include <tavrix_app/shell/navigation.h>
#include <tavrix_app/shell/seams.h>
#include <tavrix_app/shell/utils.h>

#include <platform/image/codec.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/paths.h>
#include <platform/photo_library.h>
#include <platform/queues.h>
#include <platform/services.h>
#include <platform/strings.h>
#include <platform/ui/device.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <utility>

namespace tavrix {

using namespace platform::ui;

namespace {

// Photos larger than this on either side are scaled to fit a 2048 × 2048 box keeping their aspect:
// 6000 × 3000 becomes 2048 × 1024.
constexpr int kMaxPhotoSide = 2048;
// Height of the bottom panel; the picture gets the rest, clamped at 0. On a 375 × 667 view the
// panel starts at y 437.
constexpr double kBottomHeight = 230;
const Color kBarColor{0, 0, 0, 0.55};
const Color kBottomColor{0.11, 0.11, 0.12, 1};


std::shared_ptr<Label> makeLabel(const std::string &id, Rect frame, double fontSize = 13,
                                 TextAlignment alignment = TextAlignment::Left)
{
    auto l = std::make_shared<Label>(id, frame);
    l->fontSize = fontSize;
    l->textColor = Color::white();
    l->alignment = alignment;
    return l;
}

}  // namespace

// ---- Progress notification ----

void post_convert_progress(void *user, float percent)
{
    // user carries the notification centre as a raw pointer; a null one posts nothing. The percent
    // travels as a float, the only type updateProgress unpacks.
    if (auto *center = static_cast<platform::NotificationCenter *>(user))
        center->post(kConvertProgressNotification, percent);
}

// ---- Life ----

ConvertViewController::ConvertViewController(AppContextRef context)
    : BaseGLController("ConvertViewController", context), context_(requireContext(std::move(context))),
      seams_(context_->appSeams())
{
}

// The flow is released before the player is cleaned up.
ConvertViewController::~ConvertViewController()
{
    flow_.reset();  // its time-left timer stops with it unless the running export still holds the flow
    if (videoPlayer_)
        videoPlayer_->cleanUp();
}

std::shared_ptr<ConvertViewController> ConvertViewController::self()
{
    // Requires that the controller is owned by a shared_ptr; otherwise shared_from_this throws
    // std::bad_weak_ptr.
    return std::static_pointer_cast<ConvertViewController>(shared_from_this());
}

void ConvertViewController::setLocalFileURL(const std::string &url)
{
    // The presenter hands a plain path string; filePathOfUrl's result is what every later load and
    // removal uses.
    localFilePath_ = filePathOfUrl(url);
}

const std::string &ConvertViewController::lastConvertFilePath() const
{
    static const std::string none;
    // A static empty string keeps the returned reference valid when there is no flow.
    return flow_ ? flow_->lastConvertFilePath() : none;
}

bool ConvertViewController::isVideo() const
{
    return transMedia_ && transMedia_->mediaType() == MarkLocalVideo;
}

// ---- Loading ----

void ConvertViewController::layoutViews()
{
    // Frames are absolute. Example at 375 × 667: bottomTop is 437 and the spinner sits at (167.5,
    // 198.5), centred in the picture area.
    const Rect bounds = view()->bounds();
    const double w = bounds.width();
    const double bottomTop = std::max(0.0, bounds.height() - kBottomHeight);
    view()->setBackgroundColor(Color::black());

    // The GL view is the whole screen; the picture is drawn above the bottom layout (glViewSize
    // and paddingBottom).
    mGLView = std::make_shared<GlView>("glView", bounds);
    view()->addSubview(mGLView);
    loadingBar = std::make_shared<Spinner>("loadingBar", makeRect(w / 2 - 20, bottomTop / 2 - 20, 40, 40));
    loadingBar->white = true;
    view()->addSubview(loadingBar);

    topCover = std::make_shared<View>("topCover", makeRect(0, 20, w, 44));
    topCover->setBackgroundColor(kBarColor);
    backButton = Button::outlined("back", "Back", makeRect(6, 4, 64, 36));
    // The taps capture this raw; the controller owns the views that hold them.
    backButton->addTap([this] { backAction(); });
    shareButton = Button::outlined("share", "Share", makeRect(w - 76, 4, 70, 36));
    // Invisible until an export's result is offered for sharing, when showShareActivity raises it
    // to 1.
    shareButton->setAlpha(0);
    shareButton->addTap([this] { shareAction(); });
    topCover->addSubview(backButton);
    topCover->addSubview(shareButton);
    view()->addSubview(topCover);

    bottomLayout = std::make_shared<View>("bottomLayout", makeRect(0, bottomTop, w, kBottomHeight));
    bottomLayout->setBackgroundColor(kBottomColor);

    seekBarLayout = std::make_shared<View>("seekBarLayout", makeRect(0, 0, w, 54));
    playButton = Button::outlined("play", "Play", makeRect(8, 6, 48, 30));
    playButton->fontSize = 13;
    playButton->addTap([this] { playAction(); });
    vxSlider = std::make_shared<VXCustomSlider>(context_->mainQueue(), "vxSlider", makeRect(64, 6, w - 72, 30));
    startTimeLabel = makeLabel("startTime", makeRect(64, 38, 100, 14), 11);
    endTimeLabel = makeLabel("endTime", makeRect(w - 108, 38, 100, 14), 11, TextAlignment::Right);
    for (const std::shared_ptr<View> &v : std::vector<std::shared_ptr<View>>{playButton, vxSlider, startTimeLabel,
                                                                            endTimeLabel})
        seekBarLayout->addSubview(v);
    bottomLayout->addSubview(seekBarLayout);

    rotationLabel = makeLabel("rotationLabel", makeRect(8, 60, 92, 28), 14);
    rotationSegment = std::make_shared<SegmentedControl>("rotationSegment", makeRect(104, 60, w - 112, 28),
                                                         std::vector<std::string>{"0°", "90°", "180°", "270°"});
    rotationSegment->setSelectedSegmentIndex(0);
    rotationSegment->valueChanged = [this] { rotaionValueChanged(); };
    qualityLabel = makeLabel("qualityLabel", makeRect(8, 96, 92, 28), 14);
    // Titles stay empty until viewDidLoad fills them; the selected index goes into the request as
    // the quality.
    qualitySegment = std::make_shared<SegmentedControl>("qualitySegment", makeRect(104, 96, w - 112, 28),
                                                        std::vector<std::string>{"", ""});
    qualitySegment->setSelectedSegmentIndex(0);
    qualitySegment->valueChanged = [this] { qualityValueChanged(); };
    progressView = std::make_shared<ProgressBar>("progressView", makeRect(8, 134, w - 16, 4));
    timeLeftLabel = makeLabel("timeLeft", makeRect(8, 142, w - 16, 18), 12, TextAlignment::Center);
    convertButton = Button::outlined("convert", "", makeRect(40, 166, w - 80, 44));
    convertButton->bold = true;
    convertButton->setBackgroundColor(Color{0.0, 0.48, 1.0, 1.0});
    convertButton->enabled = false;  // a video's is enabled by its first picture, a photo's by its mark data
    convertButton->addTap([this] { convertAction(); });
    convertImageLoadingbar = std::make_shared<Spinner>("convertImageLoadingbar", makeRect(w - 76, 176, 24, 24));
    convertImageLoadingbar->white = true;
    for (const std::shared_ptr<View> &v : std::vector<std::shared_ptr<View>>{
             rotationLabel, rotationSegment, qualityLabel, qualitySegment, progressView, timeLeftLabel, convertButton,
             convertImageLoadingbar})
        bottomLayout->addSubview(v);
    view()->addSubview(bottomLayout);
}

void ConvertViewController::viewDidLoad()
{
    layoutViews();
    // Set before the base viewDidLoad runs: the picture area ends at the panel's top and
    // paddingBottom is the panel's height.
    glViewSize = Size{view()->bounds().width(), bottomLayout->frame().y()};
    paddingBottom = float(bottomLayout->frame().height());
    BaseGLController::viewDidLoad();

    rotationLabel->text = platform::L("convert_rotation");
    qualityLabel->text = platform::L("convert_quality");
    qualitySegment->setTitle(0, platform::L("quality_normal"));
    qualitySegment->setTitle(1, platform::L("quality_high"));
    convertNormalTitle_ = platform::L("start_to_share");
    setConvertStopTitle(0);
    vxSlider->initialParams();
    vxSlider->setDelegate(std::static_pointer_cast<VXCustomSliderDelegate>(self()));
    mController_ = std::make_shared<ControlCenter>(context_->mainQueue(), entries_);
    // The flow drives exports through a port over the control center and reports back to this
    // controller as its output; the flow exists before any button can reach it.
    flow_ = std::make_shared<ExportFlow>(std::make_shared<ControlCenterExportPort>(mController_, context_),
                                         std::static_pointer_cast<ExportFlowOutput>(self()), context_->flowQueues());
    loadingBar->startAnimating();
    timeLeftLabel->text = Utils::timeFormat(0);
    timeLeftLabel->setHidden(true);

    // markBuffer_ always has PANO_MARK_DATA_LENGTH bytes: a shorter handed record leaves the tail
    // zero, a longer one is cut, an empty one leaves all zeros.
    markBuffer_.assign(PANO_MARK_DATA_LENGTH, 0);
    std::copy_n(markBufferData_.begin(), std::min<std::size_t>(markBufferData_.size(), markBuffer_.size()),
                markBuffer_.begin());

    // The item is the one the presenter handed (never the list's selection, which paging or
    // another screen may have moved); the file it exports is the export copy.
    transMedia_.reset();
    // A new LocalMedia is built from the album item's asset, so setMPath below changes only this
    // screen's item.
    if (albumItem_)
        transMedia_ = std::make_shared<LocalMedia>(albumItem_->asset());
    if (!transMedia_) {
        // Opened on a file alone: the item is described from the file itself.
        platform::PhotoAsset asset;
        asset.path = localFilePath_;
        asset.name = std::filesystem::path(localFilePath_).filename().string();
        platform::VideoInfo info;
        // A video whose probe fails is described as an image; the image size read's result is not
        // checked, so the sizes may stay at their defaults.
        if (renderType() == RenderTypeVideo && platform::probeVideo(localFilePath_, &info)) {
            asset.kind = platform::PhotoAssetKind::Video;
            asset.pixelWidth = info.width;
            asset.pixelHeight = info.height;
            asset.duration = info.duration;
        } else {
            asset.kind = platform::PhotoAssetKind::Image;
            platform::readImageFileSize(localFilePath_, &asset.pixelWidth, &asset.pixelHeight);
        }
        transMedia_ = std::make_shared<LocalMedia>(asset);
    }
    // Points the item at the export copy, the file the export reads.
    transMedia_->setMPath(localFilePath_);
    refreshConvertTitle();
    // A photo starts decoding at once; a video's picture comes from the player set up after the
    // fetch succeeds.
    if (transMedia_->mediaType() == MarkLocalPhoto)
        showImageRef();
}

void ConvertViewController::showImageRef()
{
    std::weak_ptr<ConvertViewController> weak = self();
    const std::string path = localFilePath_;
    // Decoding runs on a global queue; the weak reference lets a closing screen go, and the
    // texture is set only if it still exists.
    context_->globalQueues()->async(platform::QueuePriority::Default, [weak, path] {
        std::string error;
        std::shared_ptr<platform::Image> image = platform::decodeImageFile(path, &error);
        if (!image) {
            platform::logLine("export: cannot decode %s: %s", path.c_str(), error.c_str());
            return;
        }
        if (image->width > kMaxPhotoSide || image->height > kMaxPhotoSide)
            image = platform::scaleImage(*image, kMaxPhotoSide, kMaxPhotoSide, platform::ImageFit::AspectFit);
        if (auto screen = weak.lock(); screen && image)
            screen->setupTextureWithImage(image);
    });
}

void ConvertViewController::viewDidAppear(bool animated)
{
    BaseGLController::viewDidAppear(animated);
    // After closeScreen set left_, no new fetch starts.
    if (left_ || !transMedia_)
        return;
    int width = 0, height = 0;
    // A photo's size comes from the asset's pixel size, a video's from mSize.
    if (transMedia_->mediaType() == MarkLocalPhoto) {
        width = transMedia_->asset().pixelWidth;
        height = transMedia_->asset().pixelHeight;
    } else {
        width = int(transMedia_->mSize().width);
        height = int(transMedia_->mSize().height);
    }
    // viewDidAppear runs again each time the share sheet closes, so this fetch repeats with the
    // same padded buffer.
    fetchAlbumMarkDataOnBack(markBuffer_, width, height);
}

void ConvertViewController::viewDidDisappear(bool animated)
{
    BaseGLController::viewDidDisappear(animated);
    // The player is torn down whenever the screen leaves sight; the next successful fetch builds a
    // new one.
    clearPlayer();
}

void ConvertViewController::fetchDataFeedBack(bool success)
{
    // Failure, leaving or quitting goes to the base as false without touching the player.
    if (!success || left_ || willQuit()) {
        BaseGLController::fetchDataFeedBack(false);
        return;
    }
    if (isVideo()) {
        setUpVideoPlayer();
        // The screen fetches the item again each time it comes back (the share sheet is a screen
        // over it): only the first fetch sets the range; later ones keep the thumbs the user set.
        if (!std::exchange(trimRangeSet_, true)) {
            const double duration = transMedia_->duration();
            startTime_ = 0;
            endTime_ = duration;
            vxSlider->setPlayBarShow(false);
            vxSlider->setValueMin(0);
            vxSlider->setValueMax(duration);
            vxSlider->setValueMaxCurrent(duration);
            vxSlider->setValueMinCurrent(0);
        }
        endTimeLabel->text = Utils::lengthFormat(endTime_);
        startTimeLabel->text = Utils::lengthFormat(startTime_);
    } else {
        // A photo has no seek bar or play button, and convert is enabled at once.
        convertButton->enabled = true;
        playButton->setHidden(true);
        seekBarLayout->setHidden(true);
        timeLeftLabel->setHidden(true);
        loadingBar->stopAnimating();
    }
    BaseGLController::fetchDataFeedBack(true);
}

// ---- Video preview ----

void ConvertViewController::setUpVideoPlayer()
{
    // Any older player is torn down first, so a repeated fetch or playerHasNoBuffer never leaves
    // two players with this delegate.
    clearPlayer();
    if (localFilePath_.empty())
        return;
    videoPlayer_ = SPHVideoPlayer::initVideoPlayerWithURL(localFilePath_, context_);
    videoPlayer_->setDelegate(std::static_pointer_cast<SPHVideoPlayerDelegate>(self()));
    videoPlayer_->prepareToPlay();
}

void ConvertViewController::clearPlayer()
{
    if (!videoPlayer_)
        return;
    videoPlayer_->pause();
    videoPlayer_->setDelegate({});
    videoPlayer_->cleanUp();
    videoPlayer_.reset();
}

namespace {
// A zero or negative duration gives 0 rather than a division by zero; 15 s of 60 s gives 0.25.
double progressOf(double seconds, double duration)
{
    return duration > 0 ? seconds / duration : 0;
}
}  // namespace

void ConvertViewController::isReadyToPlay()
{
    if (!videoPlayer_)
        return;
    // Once the user has pressed play, playing resumes from the trim start; before that the player
    // runs muted only until its first picture arrives, which setNewTextureFromVideoPlayer then
    // pauses.
    if (isPreviewOn_) {
        playButton->setHidden(true);
        videoPlayer_->play();
        videoPlayer_->seekPositionAtProgress(progressOf(vxSlider->valueMinCurrent(), videoPlayer_->getVideoDuration()),
                                             false);
    } else {
        videoPlayer_->playWithVolume(0);  // silent, only to obtain the first picture
    }
}

void ConvertViewController::update()
{
    // With duration 0.7 and t = 1.05 s: fmod gives 1.05, phase 1.5, f 0.5, so the alpha is 1 +
    // (0.3 − 1) × 0.5 = 0.65.
    if (pulseStart_ && convertButton && mAlphaAnim_) {
        // The pulse: opacity from 1 to 0.3 and back, one way per duration.
        const platform::ui::BasicAnimation &a = *mAlphaAnim_;
        const double t = std::chrono::duration<double>(context_->mainQueue()->clock().now() - *pulseStart_).count();
        const double phase = std::fmod(std::max(0.0, t), 2 * a.duration) / a.duration;
        const double f = phase <= 1 ? phase : 2 - phase;
        convertButton->setAlpha(a.fromValue + (a.toValue - a.fromValue) * f);
    }
    BaseGLController::update();
    // New video pictures are taken only while the player plays and the GL view can draw.
    if (isReadyToDraw() && renderType() == RenderTypeVideo && videoPlayer_ && videoPlayer_->isPlaying())
        setNewTextureFromVideoPlayer();
}

void ConvertViewController::setNewTextureFromVideoPlayer()
{
    if (!videoPlayer_ || !videoPlayer_->canProvideFrame())
        return;
    std::shared_ptr<const platform::Nv12Frame> frame = videoPlayer_->getCurrentFramePicture();
    if (!frame)
        return;
    displayPixelBuffer(std::move(frame));
    // Before the user plays, the first picture enables convert and shows the controls.
    if (!isPreviewOn_) {
        // The first picture stands still until the user plays.
        convertButton->enabled = true;
        videoPlayer_->pause();
        playButton->setHidden(false);
        seekBarLayout->setHidden(false);
        loadingBar->stopAnimating();
    }
}

void ConvertViewController::playAction()
{
    if (!videoPlayer_)
        return;
    // Playback starts at the left thumb, converted to a fraction of the player's duration.
    isPreviewOn_ = true;
    vxSlider->setPlayBarShow(true);
    playButton->setHidden(true);
    videoPlayer_->play();
    videoPlayer_->seekPositionAtProgress(progressOf(vxSlider->valueMinCurrent(), videoPlayer_->getVideoDuration()),
                                         false);
}

void ConvertViewController::progressDidUpdate(double progress)
{
    if (!videoPlayer_)
        return;
    // The fraction times the duration gives seconds: 0.5 of 40 s is 20 s. Reaching the right thumb
    // pauses the preview and shows play again.
    const double t = videoPlayer_->getVideoDuration() * progress;
    vxSlider->setPlayProgress(t);
    if (t >= vxSlider->valueMaxCurrent()) {
        videoPlayer_->pause();
        vxSlider->playToEnd();
        playButton->setHidden(false);
    }
}

void ConvertViewController::playFinished()
{
    if (videoPlayer_)
        videoPlayer_->pause();
    playButton->setHidden(false);
    // Cleared so the next ready-to-play shows a still picture instead of playing on.
    isPreviewOn_ = false;
}

void ConvertViewController::playerHasNoBuffer()
{
    // A stalled player is replaced by a new one on the same file.
    setUpVideoPlayer();
}

void ConvertViewController::customSliderValueChanged(VXCustomSlider *slider)
{
    if (!slider)
        return;
    // Only one thumb counts as moved: the start wins, and the end is checked only when the start
    // stayed. Both times are still re-read from the slider below.
    const bool startMoved = startTime_ != slider->valueMinCurrent();
    const bool endMoved = !startMoved && endTime_ != slider->valueMaxCurrent();
    if (startMoved || endMoved) {
        if (isPreviewOn_) {
            if (videoPlayer_)
                videoPlayer_->pause();
            slider->setPlayBarShow(false);
            playButton->setHidden(false);
            isPreviewOn_ = false;
        }
        // Seeks to the moved thumb so the picture shows that moment.
        const double moved = startMoved ? slider->valueMinCurrent() : slider->valueMaxCurrent();
        if (videoPlayer_)
            videoPlayer_->seekPositionAtProgress(progressOf(moved, videoPlayer_->getVideoDuration()), false);
        startTime_ = slider->valueMinCurrent();
        endTime_ = slider->valueMaxCurrent();
        startTimeLabel->text = Utils::lengthFormat(startTime_);
        endTimeLabel->text = Utils::lengthFormat(endTime_);
    }
    // Runs even when nothing moved, to draw any picture the player has ready.
    setNewTextureFromVideoPlayer();
}

// ---- Export ----

void ConvertViewController::convertAction()
{
    if (!flow_ || !transMedia_)
        return;
    ExportRequest request;
    request.media = transMedia_;
    request.video = isVideo();
    request.photo = transMedia_->mediaType() == MarkLocalPhoto;
    // The output goes to the temporary folder, named by the date string with .JPG for a photo and
    // .MP4 otherwise.
    request.outputPath = (platform::Paths::tmp() / (Utils::dateString() + (request.photo ? ".JPG" : ".MP4"))).string();
    request.startTime = startTime_;
    request.endTime = endTime_;
    // The segments' 0-based indexes are passed as they stand.
    request.quality = std::uint64_t(std::int64_t(qualitySegment->selectedSegmentIndex()));
    request.rotation = std::uint64_t(std::int64_t(rotationSegment->selectedSegmentIndex()));
    // The request carries the record as handed, not the padded markBuffer_.
    request.markData = markBufferData_;
    flow_->convert(request);
}

void ConvertViewController::exportStarting(bool video)
{
    // A photo export shows the small spinner; a video export stops any preview first and shows the
    // time left.
    if (!video) {
        timeLeftLabel->setHidden(true);
        convertImageLoadingbar->startAnimating();
    } else {
        if (isPreviewOn_ && videoPlayer_)
            videoPlayer_->pause();
        vxSlider->setPlayBarShow(false);
        playButton->setHidden(false);
        isPreviewOn_ = false;
        timeLeftLabel->setHidden(false);
    }
    setConvertStopTitle(0);
}

void ConvertViewController::showRunning(bool running)
{
    updateUI(running);
    if (!running)
        return;
    shareButton->setAlpha(0);
    // The animation's values are built once and kept; update() computes the pulse from
    // pulseStart_, so each new run restarts at full opacity.
    if (!mAlphaAnim_) {
        platform::ui::BasicAnimation a;
        a.keyPath = "opacity";
        a.fromValue = 1.0;
        a.toValue = 0.3;
        a.duration = 0.7;
        a.autoreverses = true;
        a.repeatCount = FLT_MAX;
        a.removedOnCompletion = false;
        a.fillMode = "forwards";
        mAlphaAnim_ = a;
    }
    pulseStart_ = context_->mainQueue()->clock().now();
}

// ---- Progress and time left ----

void ConvertViewController::updateProgress(const platform::Notification &notification)
{
    // Only a float payload is taken; the flow decides what to show from it.
    if (const float *percent = std::any_cast<float>(&notification.object); percent && flow_)
        flow_->progressReported(double(*percent));
}

void ConvertViewController::showProgress(double percent)
{
    // The percent runs 0–100: 42.5 gives a bar at 0.425 and the title suffix "(42.5%)".
    progressView->progress = percent / 100.0;
    setConvertStopTitle(percent);
}

void ConvertViewController::updateTimeLeft()
{
    if (flow_)
        flow_->timeLeftTick();
}

void ConvertViewController::showTimeLeft(std::int64_t seconds)
{
    if (timeLeftLabel->hidden())
        timeLeftLabel->setHidden(false);
    // A negative count shows the label but keeps its old text.
    if (seconds >= 0)
        timeLeftLabel->text = Utils::timeFormat(int(seconds));
}

// ---- Finish ----

void ConvertViewController::showSaving(bool saving)
{
    if (saving) {
        // The states are saved so the end of the save can restore them.
        enabledBeforeSave_ = {convertButton->enabled, backButton->enabled};
        convertButton->enabled = false;
        backButton->enabled = false;
        return;
    }
    // A video's first picture may have enabled convert meanwhile (presses were refused anyway).
    convertButton->enabled = convertButton->enabled || enabledBeforeSave_.first;
    backButton->enabled = enabledBeforeSave_.second;
}

void ConvertViewController::setConvertStopTitle(double percent)
{
    char text[64];
    // One decimal plus a percent sign in brackets, appended to the localised stop text.
    std::snprintf(text, sizeof text, "(%.1f%%)", percent);
    convertStopTitle_ = platform::L("convert_stop") + text;
    refreshConvertTitle();
}

void ConvertViewController::refreshConvertTitle()
{
    // The stop title shows only while selected, which updateUI sets for the running export.
    if (convertButton)
        convertButton->title = convertButton->selected ? convertStopTitle_ : convertNormalTitle_;
}

void ConvertViewController::removeConvertAnimations()
{
    pulseStart_.reset();
    if (convertButton)
        convertButton->setAlpha(1);
}

void ConvertViewController::clearProgress()
{
    progressView->progress = 0;
    timeLeftLabel->text = Utils::timeFormat(0);
    timeLeftLabel->setHidden(true);
}

void ConvertViewController::updateUI(bool running)
{
    // The settings, slider and play button are locked for the run; the bar is reset both when a
    // run starts and when it ends.
    convertButton->selected = running;
    qualitySegment->setEnabled(!running);
    rotationSegment->setEnabled(!running);
    vxSlider->setUserInteractionEnabled(!running);
    playButton->enabled = !running;
    progressView->progress = 0;
    if (!running) {
        setConvertStopTitle(0);
        timeLeftLabel->text = Utils::timeFormat(0);
        timeLeftLabel->setHidden(true);
        removeConvertAnimations();
        convertImageLoadingbar->stopAnimating();
    }
    refreshConvertTitle();
}

// ---- Settings and share ----

void ConvertViewController::rotaionValueChanged()
{
    // The preview turns with the choice, so the user sees the panorama the export will write.
    if (rotationSegment)
        setPictureRotation(std::max(0, rotationSegment->selectedSegmentIndex()) * 90);
    // Any change of a setting is reported to the flow.
    if (flow_)
        flow_->settingsChanged();
}

void ConvertViewController::hideShare()
{
    if (shareButton->alpha() > 0)
        shareButton->setAlpha(0);
}

void ConvertViewController::qualityValueChanged()
{
    rotaionValueChanged();  // both settings invalidate the last output alike
}

void ConvertViewController::shareAction()
{
    if (flow_)
        flow_->share();
}

void ConvertViewController::showShareActivity(const std::string &path)
{
    shareButton->setAlpha(1);
    // The sheet's anchor: 50 points above the GL view's bottom, under the share button (or at
    // two thirds of the width when the button has no place).
    const Point centre = shareButton->center();
    // Adds each ancestor's x offset up to the root view: at width 375 the button's centre x is 334
    // in topCover at x 0, so the anchor lands at (334, 387).
    double x = centre.x;
    for (View *p = shareButton->superview(); p && p != view().get(); p = p->superview())
        x += p->frame().x();
    // A zero centre falls back to two thirds of the picture width.
    if (centre.x == 0 && centre.y == 0)
        x = glViewSize.width * 2.0 / 3.0;
    // The old anchor is removed so only one stays in the view.
    if (shareAnchor_)
        shareAnchor_->removeFromSuperview();
    shareAnchor_ = std::make_shared<View>("shareAnchor", makeRect(x, glViewSize.height - 50, 0, 0));
    view()->addSubview(shareAnchor_);
    seams_->presentShareSheet({fileUrlOfPath(path)}, [] {}, shareAnchor_);
}

void ConvertViewController::onTapGesture()
{
    if (!topCover)
        return;
    // Toggles the top bar: any opacity other than full fades it in over 0.1 s, full fades it out
    // over 0.2 s.
    if (topCover->alpha() != 1.0)
        Animations::fadeIn(topCover, 0.1f, false);
    else
        Animations::fadeOut(topCover, 0.2f, false);
}

// ---- Stop and back ----

void ConvertViewController::backAction()
{
    // Back goes through the flow, which may ask before stopping a running export; without a flow
    // the screen closes at once.
    if (flow_)
        flow_->back();
    else
        closeScreen();
}

void ConvertViewController::askToStop(int tag)
{
    showConfirmDialog("", platform::L("converting_alert"), tag);
    // showAlert just stored the new alert as lastAlert_; keeping it weakly lets a dismissed alert
    // be freed.
    stopQuestion_ = lastAlert_;
}

void ConvertViewController::withdrawStopQuestion()
{
    auto up = stopQuestion_.lock();
    stopQuestion_.reset();
    // The reference is dropped in any case; only a visible alert is dismissed.
    if (up && up->isVisible())
        up->dismiss();
}

void ConvertViewController::showMessage(const std::string &key)
{
    showAlertView(platform::L(key), 0);
}

void ConvertViewController::stopPulse()
{
    removeConvertAnimations();
}

void ConvertViewController::alertViewClicked(Alert &alert, int buttonIndex)
{
    // The tag given in askToStop tells the flow which question was answered.
    if (flow_)
        flow_->stopAnswered(alert.tag, buttonIndex);
}

void ConvertViewController::backToPrePage()
{
    if (flow_)
        flow_->leave();  // deletes the last export, then closes the screen
    else
        closeScreen();
}

void ConvertViewController::closeScreen()
{
    // left_ stops viewDidAppear and fetchDataFeedBack from starting more work.
    left_ = true;
    // The export copy it was opened on (the album's file under a second name) and the opener's
    // names of what it shared serve nothing once it goes; a file it was opened on otherwise is
    // not this screen's to remove.
    for (const bool photo : {true, false})
        if (!localFilePath_.empty() && std::filesystem::path(localFilePath_) == LocalMediaBrowser::exportCopyPath(photo))
            Utils::removeLocalFile(localFilePath_);
    Utils::removeOpenerLinks();
    markBuffer_.clear();
    // shrink_to_fit releases the buffer's memory, which clear alone keeps.
    markBuffer_.shrink_to_fit();
    releaseGL();
    // Dismisses the navigation container when there is one, so the whole modal goes; otherwise
    // this screen alone.
    if (NavigationContainer *nav = navigationContainer())
        nav->dismiss(true);
    else
        dismiss(true);
}

void ConvertViewController::showConfirmDialog(const std::string &title, const std::string &message, int tag)
{
    // Cancel plus one confirm button; the flow reads the pressed index.
    showAlert(title, message, platform::L("cancel_string"), {platform::L("confirm")}, tag);
}

void ConvertViewController::showAlertView(const std::string &message, int tag)
{
    showAlert("", message, platform::L("confirm"), {}, tag);
}

void ConvertViewController::showAlert(const std::string &title, const std::string &message,
                                      const std::string &cancelTitle, std::vector<std::string> otherTitles, int tag)
{
    auto alert = std::make_shared<Alert>(title, message, cancelTitle, std::move(otherTitles));
    alert->tag = tag;
    std::weak_ptr<ConvertViewController> weak = self();
    // The weak reference keeps an open alert from holding the screen alive.
    alert->onClick = [weak](Alert &a, int index) {
        if (auto screen = weak.lock())
            screen->alertViewClicked(a, index);
    };
    lastAlert_ = alert;
    alert->show();
}

// ---- Registration ----

void registerConvertScreen(AppContextRef context)
{
    context = requireContext(std::move(context));
    // Each instantiate builds a new navigation controller with a new export screen on top, which
    // convertScreenOf then finds.
    Storyboard::registerScreen("Converter", "ConvertNavigation", [context] {
        return platform::ui::makeScreen<VXNavigationController>("ConvertNavigation",
                                                                platform::ui::makeScreen<ConvertViewController>(context));
    });
}

std::shared_ptr<ConvertViewController> convertScreenOf(const std::shared_ptr<Screen> &screen)
{
    auto nav = std::dynamic_pointer_cast<NavigationContainer>(screen);
    // Null when neither the top screen nor the screen itself is an export screen.
    return std::dynamic_pointer_cast<ConvertViewController>(nav ? nav->topScreen() : screen);
}

}  // namespace tavrix
