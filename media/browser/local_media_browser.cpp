// The local media browser.
//
// Index: ---- Helpers ---- ---- Set-up and loading ---- ---- Enhancement ---- ---- Share and export ----
//        ---- Play, delete, leave ----
#include <media/browser/local_media_browser.h>

#include <media/cache/mark_data_files.h>
#include <media/lists/local_media_manager.h>
#include <media/media_libraries.h>
#include <media/media_seams.h>

#include <tavrix_app/shell/screen_targets.h>
#include <tavrix_app/shell/seams.h>
#include <tavrix_app/shell/utils.h>

#include <pano/pano_enhance.h>

#include <platform/fileio.h>
#include <platform/image/codec.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/paths.h>
#include <platform/photo_library.h>
#include <platform/queues.h>
#include <platform/strings.h>


namespace tavrix {
using namespace platform::ui;
namespace fs = std::filesystem;

// ---- Helpers ----

namespace {

constexpr std::uintmax_t kMaxPhotoBytes = 256u * 1024 * 1024;

std::vector<std::uint8_t> readWhole(const fs::path &file)
{
    return platform::readWholeFile(file, kMaxPhotoBytes).bytes;
}

/// The first 8000 bytes of `bytes`, zero-padded.
std::vector<std::uint8_t> recordOf(const std::vector<std::uint8_t> &bytes)
{
    std::vector<std::uint8_t> record(kMarkDataLength, 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), record.size()), record.begin());
    return record;
}

std::shared_ptr<LocalMedia> localOf(const MediaPtr &item)
{
    return std::dynamic_pointer_cast<LocalMedia>(item);
}

}  // namespace

fs::path LocalMediaBrowser::exportCopyPath(bool photo)
{
    return platform::Paths::documents() / (photo ? "ALBUM_EXPORT.jpg" : "ALBUM_EXPORT.mov");
}

// ---- Set-up and loading ----

LocalMediaBrowser::LocalMediaBrowser(AppContextRef context)
    : MediaBrowser("LocalMediaBrowser", std::move(context)), seams_(context_->appSeams())
{
}

LocalMediaBrowser::~LocalMediaBrowser()
{
    if (auto centre = context_->notificationCenter())
        centre->removeAll(this);
}

bool LocalMediaBrowser::isVideo() const
{
    return currentMedia && currentMedia->mediaType() == MarkLocalVideo;
}

void LocalMediaBrowser::viewDidLoad()
{
    MediaBrowser::viewDidLoad();
    LocalMediaManager &list = albumListOf(*mediaSeamsOf(*context_));
    std::tie(mediaList, currentIndex) = placeSelected(list.getMediaList(), list.getSelected());
    currentMedia = mediaList.empty() ? nullptr : mediaList[currentIndex];
    markBuffer = std::make_shared<std::vector<std::uint8_t>>(kMarkDataLength, 0);
    setUpItem();
    indicatorView->startAnimating();
    isLoadFinished = false;
    showIndex();
    platform::addWeakObserver(*context_->notificationCenter(), kLocalMediaListDidChangeNotification,
                              std::static_pointer_cast<LocalMediaBrowser>(shared_from_this()),
                              &LocalMediaBrowser::albumListChanged);
    getAlbumThumbnail();
}

void LocalMediaBrowser::albumListChanged()
{
    auto shown = localOf(currentMedia);
    if (!shown)
        return;
    std::vector<MediaPtr> list = albumListOf(*mediaSeamsOf(*context_)).latestMediaList();
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto item = localOf(list[i]);
        if (item && item->asset().id == shown->asset().id) {
            list[i] = currentMedia;  // the object shown stays: its loads refer to it
            mediaList = std::move(list);
            currentIndex = i;
            showIndex();
            return;
        }
    }
    // The item shown is no longer listed: the browser keeps its list until it is left.
}

void LocalMediaBrowser::setUpItem()
{
    // Every item starts unenhanced, with the toggle its own kind needs.
    originalImageRef.reset();
    enhancedImageRef.reset();
    imageEnhanceToggle->selected = false;
    imageEnhanceToggle->enabled = false;
    const bool video = isVideo();
    // The toggle sits left of the toolbar, outside it: hiding it leaves the toolbar where it is,
    // against the bar's right edge (moved right, its last button would leave the window).
    imageEnhanceToggle->setHidden(video);
}

namespace {

/// Reads an album item's record and picture (a photo, or a video's poster) and hands them to
/// `deliver` (blocking; a global queue's worker). `seams` hear the load start.
template <class Deliver>
void loadAlbumItem(const MediaSeams &seams, const LocalMedia &item, const Deliver &deliver)
{
    albumLoadStarts(seams, item.mName());
    const platform::PhotoAsset &asset = item.asset();
    const MediaSize size = item.mSize();
    const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
    if (item.mediaType() != MarkLocalVideo) {
        // Whatever the image layer reads is shown, whatever the file is called.
        const std::vector<std::uint8_t> bytes = readWhole(asset.path);
        std::shared_ptr<platform::Image> image = bytes.empty() ? nullptr : platform::decodeImage(bytes.data(), bytes.size());
        if (image && width > 0 && height > 0 && (image->width != width || image->height != height))
            image = platform::scaleImage(*image, width, height, platform::ImageFit::AspectFill);
        deliver(recordOf(bytes), image, true);
        return;
    }
    std::vector<std::uint8_t> record;
    if (auto side = readSideFile(item.mName()))
        record = recordOf(*side);
    else if (auto tail = readFileBytes(asset.path, -static_cast<std::int64_t>(kMarkDataLength), kMarkDataLength))
        record = recordOf(*tail);
    else
        record.assign(kMarkDataLength, 0);
    std::shared_ptr<platform::Image> poster = platform::PhotoLibrary::requestImage(
        asset, width > 0 ? width : 0, height > 0 ? height : 0, platform::ImageFit::AspectFill);
    deliver(std::move(record), poster, false);
}

}  // namespace

void LocalMediaBrowser::getAlbumThumbnail()
{
    isLoadFinished = false;
    const std::uint64_t generation = ++loadGeneration_;
    auto item = localOf(currentMedia);
    std::weak_ptr<Screen> weak = weak_from_this();
    auto deliver = [weak, generation, item, main = context_->mainQueue()](
                       std::vector<std::uint8_t> record, std::shared_ptr<platform::Image> image, bool photo) {
        main->post([weak, generation, record = std::move(record), image, photo]() mutable {
            auto self = std::static_pointer_cast<LocalMediaBrowser>(weak.lock());
            if (!self || generation != self->loadGeneration_ || self->willQuit() || !self->markBuffer)
                return;
            self->posterPending_ = false;
            *self->markBuffer = std::move(record);
            if (photo && image) {
                self->originalImageRef = image;
                self->imageEnhanceToggle->enabled = true;
            }
            self->showImage(image);
        });
    };
    if (!item) {
        deliver({}, nullptr, true);
        return;
    }
    posterPending_ = item->mediaType() == MarkLocalVideo;
    if (posterPending_) {
        // A decoder stuck in a damaged file must not leave the spinner turning with no word: past
        // the limit the load ends as a video that cannot be played, and a late poster is dropped.
        context_->mainQueue()->postAfter(platform::seconds(kPosterTimeoutSeconds), [weak, generation] {
            auto self = std::static_pointer_cast<LocalMediaBrowser>(weak.lock());
            if (!self || generation != self->loadGeneration_ || !self->posterPending_ || self->willQuit())
                return;
            platform::logLine("album video poster: no picture after %.0f s", kPosterTimeoutSeconds);
            ++self->loadGeneration_;
            self->posterPending_ = false;
            self->showImage(nullptr);
        });
    }
    context_->globalQueues()->async(platform::QueuePriority::Default, [item, deliver, seams = mediaSeamsOf(*context_)] {
        try {
            loadAlbumItem(*seams, *item, deliver);
        } catch (const std::exception &e) {
            // Whatever failed, the load ends: the photo's or the video's failure message.
            platform::logLine("album item load failed: %s", e.what());
            deliver({}, nullptr, item->mediaType() != MarkLocalVideo);
        }
    });
}

void LocalMediaBrowser::showImage(std::shared_ptr<const platform::Image> image)
{
    if (!image) {
        if (isVideo())
            handleVideoThumbailFailed();
        else
            showAlertDialog(platform::L("invalid_file"), "", 0, platform::L("confirm"));
        indicatorView->stopAnimating();
        isLoadFinished = true;
        return;
    }
    currentImgRef = image;
    auto item = localOf(currentMedia);
    int width = item ? item->asset().pixelWidth : 0, height = item ? item->asset().pixelHeight : 0;
    if (width <= 0 || height <= 0)
        width = image->width, height = image->height;
    // The fetch works on its own copy of the record: leaving frees nothing it reads.
    fetchAlbumMarkDataOnBack(*markBuffer, width, height);
    setupTextureWithImage(image);
}

void LocalMediaBrowser::handleVideoThumbailFailed()
{
    const MediaSize size = currentMedia ? currentMedia->mSize() : MediaSize{};
    const bool is1440 = size.width == 1440 || size.height == 1440;
    showQuitAlert(platform::L(is1440 ? "unsupport_1440p" : "unsupport_video"), platform::L("confirm"));
}

void LocalMediaBrowser::showQuitAlert(const std::string &message, const std::string &otherButton)
{
    if (willQuit())
        return;
    showAlertDialog(message, otherButton, 0, platform::L("cancel_string"));
}

void LocalMediaBrowser::loadFailed()
{
    showQuitAlert(platform::L("invalid_file"), "");
}

void LocalMediaBrowser::loadCurrent()
{
    setUpItem();
    getAlbumThumbnail();
}

// ---- Enhancement ----

std::shared_ptr<platform::Image> LocalMediaBrowser::getEnhanceImage(const platform::Image &image, const std::string &path)
{
    if (image.width <= 0 || image.height <= 0)
        return nullptr;
    const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    if (image.pixels.size() < pixels * 4)
        return nullptr;
    // The enhancer's byte order: alpha, red, green, blue.
    std::vector<std::uint8_t> argb(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        argb[4 * i] = image.pixels[4 * i + 3];
        argb[4 * i + 1] = image.pixels[4 * i];
        argb[4 * i + 2] = image.pixels[4 * i + 1];
        argb[4 * i + 3] = image.pixels[4 * i + 2];
    }
    if (pano_enhance_image(path.empty() ? nullptr : path.c_str(), argb.data(), image.width, image.height) != 0)
        return nullptr;
    auto out = std::make_shared<platform::Image>(image.width, image.height);
    for (std::size_t i = 0; i < pixels; ++i) {
        out->pixels[4 * i] = argb[4 * i + 1];
        out->pixels[4 * i + 1] = argb[4 * i + 2];
        out->pixels[4 * i + 2] = argb[4 * i + 3];
        out->pixels[4 * i + 3] = argb[4 * i];
    }
    return out;
}

void LocalMediaBrowser::enhanceToggle()
{
    if (isProcessing || !imageEnhanceToggle->enabled)
        return;
    if (imageEnhanceToggle->selected) {
        if (originalImageRef) {
            currentImgRef = originalImageRef;
            setupTextureWithImage(originalImageRef);
        }
        imageEnhanceToggle->selected = false;
        return;
    }
    if (enhancedImageRef) {
        currentImgRef = enhancedImageRef;
        setupTextureWithImage(enhancedImageRef);
        imageEnhanceToggle->selected = true;
        return;
    }
    if (!originalImageRef)
        return;
    indicatorView->startAnimating();
    isProcessing = true;
    ++enhanceCount;
    auto original = originalImageRef;
    const MediaPtr item = currentMedia;
    const std::string path = item ? item->mPath() : std::string();
    std::weak_ptr<Screen> weak = weak_from_this();
    context_->globalQueues()->async(platform::QueuePriority::Default, [weak, original, item, path,
                                                                       main = context_->mainQueue()] {
        std::shared_ptr<const platform::Image> enhanced = getEnhanceImage(*original, path);
        main->post([weak, enhanced, item] {
            auto self = std::static_pointer_cast<LocalMediaBrowser>(weak.lock());
            if (!self)
                return;
            self->isProcessing = false;
            self->indicatorView->stopAnimating();
            if (self->currentMedia != item || self->willQuit())
                return;  // paged away meanwhile: this picture is not the one shown
            if (!enhanced) {
                platform::logLine("local browser: the photo could not be enhanced");
                return;
            }
            self->enhancedImageRef = enhanced;
            self->currentImgRef = enhanced;
            self->setupTextureWithImage(enhanced);
            self->imageEnhanceToggle->selected = true;
        });
    });
}

// ---- Share and export ----

void LocalMediaBrowser::shareAction()
{
    auto item = localOf(currentMedia);
    if (!item || isCopying)
        return;
    const bool photo = !isVideo();
    indicatorView->startAnimating();
    isCopying = !photo;  // back and delete wait for a video's copy
    const fs::path source = item->asset().path;
    const fs::path target = exportCopyPath(photo);
    std::weak_ptr<Screen> weak = weak_from_this();
    context_->globalQueues()->async(platform::QueuePriority::Default, [weak, item, source, target, photo,
                                                                       main = context_->mainQueue()] {
        std::string error;
        bool ok = false;
        // The album's own file under a second name where it can be (no byte written): the share
        // and the export screen only read it, and removing it leaves the album file alone.
        if (auto ec = platform::linkOrCopyFile(source, target, 0600)) {
            error = ec.message();
        } else {
            std::error_code sizeError;
            ok = !photo || fs::file_size(target, sizeError) > 0;  // an empty picture is no picture
        }
        if (!ok)
            Utils::removeLocalFile(target.string());  // no earlier item's copy for the share to take
        main->post([weak, item, target, photo, ok, error] {
            auto self = std::static_pointer_cast<LocalMediaBrowser>(weak.lock());
            if (!self)
                return;
            self->isCopying = false;
            if (ok && self->currentMedia != item) {
                // Paged away during the copy: neither the sheet nor the export screen may take
                // this copy for the item now shown, whose picture and record are another's.
                Utils::removeLocalFile(target.string());
                if (self->isLoadFinished)
                    self->indicatorView->stopAnimating();
                return;
            }
            if (!ok) {
                self->indicatorView->stopAnimating();
                Utils::showAlert("", error.empty() ? platform::L("invalid_file") : error);
                return;
            }
            if (self->isFileConverted())
                self->showShareActivity(target);
            else {
                self->indicatorView->stopAnimating();
                self->showConvertController(item, photo);
            }
        });
    });
}

void LocalMediaBrowser::showShareActivity(const fs::path &file)
{
    indicatorView->stopAnimating();
    seams_->presentShareSheet({fileUrlOfPath(file.string())}, [file] { Utils::removeLocalFile(file.string()); }, shareButton);
}

void LocalMediaBrowser::showConvertController(const std::shared_ptr<LocalMedia> &item, bool photo)
{
    // The list's selection follows the item as Play's does; the screen itself is handed the item.
    albumListOf(*mediaSeamsOf(*context_)).setSelected(item);
    auto screen = Storyboard::instantiate("Converter", "ConvertNavigation");
    if (!screen)
        return;  // logged by the registry
    std::shared_ptr<Screen> target = screen;
    if (auto *nav = dynamic_cast<NavigationContainer *>(screen.get()); nav && nav->topScreen())
        target = nav->topScreen();
    if (auto album = std::dynamic_pointer_cast<AlbumItemTarget>(target))
        album->setAlbumItem(item);
    if (auto file = std::dynamic_pointer_cast<LocalFileTarget>(target))
        file->setLocalFileURL(fileUrlOfPath(exportCopyPath(photo).string()));
    if (auto render = std::dynamic_pointer_cast<RenderTypeTarget>(target))
        render->setRenderType(photo ? RenderTypeImage : RenderTypeVideo);
    if (auto marks = std::dynamic_pointer_cast<MarkBufferTarget>(target); marks && markBuffer)
        marks->setMarkBufferData(*markBuffer);
    present(screen, true);
}

// ---- Play, delete, leave ----

void LocalMediaBrowser::playVideoAction()
{
    if (!currentMedia)
        return;
    albumListOf(*mediaSeamsOf(*context_)).setSelected(currentMedia);
    auto player = Storyboard::instantiate("Main", "VideoPlayer");
    if (!player)
        return;  // logged by the registry
    if (auto render = std::dynamic_pointer_cast<RenderTypeTarget>(player))
        render->setRenderType(RenderTypeVideo);
    if (auto marks = std::dynamic_pointer_cast<MarkBufferTarget>(player); marks && markBuffer)
        marks->setMarkBufferData(*markBuffer);
    present(player, true);
}

void LocalMediaBrowser::deleteAction()
{
    if (isCopying)
        return;
    showActionSheet("", platform::L("cancel_string"), platform::L("start_delete"), 1, SheetStyle::Destructive);
}

void LocalMediaBrowser::actionSheetClicked(ActionSheet &sheet, int buttonIndex)
{
    if (sheet.tag == 1 && buttonIndex == kSheetConfirmIndex)
        deleteCurrent(false);
}

void LocalMediaBrowser::deleteCurrent(bool thenLeave)
{
    if (!currentMedia)
        return;
    auto pool = std::make_shared<EditPool>();
    pool->assign({currentMedia});
    deleteRef = DeleteOperation::initWithOperationArray(pool, context_);
    deleteRef->setControllerRef(weak_from_this());
    std::weak_ptr<Screen> weak = weak_from_this();
    deleteRef->setFinishedBlock([weak, thenLeave] {
        auto self = std::static_pointer_cast<LocalMediaBrowser>(weak.lock());
        if (!self)
            return;
        if (thenLeave) {
            self->deleteRef.reset();
            self->backAction();
        } else {
            self->deleteFinish();
        }
    });
    deleteRef->startDelete();
}

void LocalMediaBrowser::alertViewClickedButtonAtIndex(Alert &, int buttonIndex)
{
    if (buttonIndex == 1)
        deleteCurrent(true);  // "confirm" of the unsupported-video alert: delete, then leave
    else
        backAction();
}

void LocalMediaBrowser::backAction()
{
    if (isCopying)
        return;
    originalImageRef.reset();
    enhancedImageRef.reset();
    markBuffer.reset();
    // What this screen made for a share or an export serves nothing once it goes.
    for (const bool photo : {true, false})
        Utils::removeLocalFile(exportCopyPath(photo).string());
    Utils::removeOpenerLinks();
    handleBackAction();
}

}  // namespace tavrix
