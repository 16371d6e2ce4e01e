// Grid cells and their thumbnail loads.
//
// Index
//   - Camera picture source and composes
//   - LazyImageView: display, camera fetch
//   - LazyImageView: path loaders
//   - MediaCell: configuration, album loads, layout
#include "grid/media_cell.h"

#include <media/cache/mark_data_files.h>
#include <media/media_libraries.h>
#include <media/media_seams.h>

#include <tavrix_app/shell/animations.h>
#include <tavrix_app/shell/utils.h>

#include <platform/http_client.h>
#include <platform/image/codec.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/paths.h>
#include <platform/queues.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>
#include <platform/work_queue.h>

#include <pano/compose.h>
#include <pano/mesh.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrix {
namespace {

constexpr int kThumbWidth = 320;
constexpr int kThumbHeight = 160;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool endsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::uint8_t> markBuffer(std::optional<std::vector<std::uint8_t>> bytes)
{
    std::vector<std::uint8_t> buffer(kMarkDataLength, 0);  // shorter sources leave zeros
    if (bytes)
        std::copy_n(bytes->begin(), std::min(bytes->size(), buffer.size()), buffer.begin());
    return buffer;
}

// A thumbnail that came is drawn at the window's next frame soon, not at the next regular one:
// on opening, the first screen's pictures would otherwise wait most of a frame for it. Not while
// the cell's grid scrolls: the window's regular frames count from an early one, so the pictures
// of each screen scrolled into view pushed the scroll's next frames back (by two thirds of a
// frame each, on an 8-core machine) and the motion went slower; its next frame draws them.
//
// Nor while another album load of the grid still owes its picture: the first screen's loads end
// within a few milliseconds of each other, and an early frame for each one kept the screen's last
// picture waiting up to a quarter frame behind the early frame of the one before. The last load
// to hand over (or to end without a picture) asks for the frame that draws them all.
void requestWindowDraw(AlbumLoads &loads)
{
    loads.drawWaiting = false;
    if (platform::ui::Window *window = loads.window ? loads.window() : nullptr)
        window->requestDraw();
}

// Main thread, after an album load's end ran there (`cell`: the cell its picture went to).
void askForFrame(AlbumLoads &loads, const MediaCell *cell)
{
    if (cell) {
        const auto *grid = dynamic_cast<const platform::ui::Grid *>(cell->superview());
        loads.drawWaiting = !(grid && grid->movedAtLastLayout());
    }
    if (loads.drawWaiting && loads.owed.load() == 0)
        requestWindowDraw(loads);
}

// One album load's debt, counted from when it is queued: paid just before its picture is posted
// to the main thread, or when the load ends without one (then the main thread looks whether the
// frame waits for it).
class OwedPicture {
public:
    /// `main`: the queue the load's end runs on.
    OwedPicture(std::shared_ptr<AlbumLoads> loads, std::shared_ptr<platform::MainQueue> main)
        : loads_(std::move(loads)), main_(std::move(main))
    {
        ++loads_->owed;
    }
    OwedPicture(const OwedPicture &) = delete;
    OwedPicture &operator=(const OwedPicture &) = delete;
    ~OwedPicture()
    {
        if (!paid_ && --loads_->owed == 0)
            main_->post([loads = loads_] { askForFrame(*loads, nullptr); });
    }
    void pay()
    {
        if (!paid_)
            --loads_->owed;
        paid_ = true;
    }
    AlbumLoads &loads() const { return *loads_; }
    const std::shared_ptr<AlbumLoads> &shared() const { return loads_; }
    platform::MainQueue &main() const { return *main_; }

private:
    std::shared_ptr<AlbumLoads> loads_;
    const std::shared_ptr<platform::MainQueue> main_;
    bool paid_ = false;
};

// Camera fetches have a queue of their own, so a slow camera never holds up the album's pictures.
platform::WorkQueue &cameraFetches()
{
    // Never destroyed: fetches may run at exit.
    static auto *fetches = new std::shared_ptr<platform::WorkQueue>(std::make_shared<platform::WorkQueue>());
    return **fetches;
}

}  // namespace

// ---- Camera picture composes ----

ImagePtr cameraThumbnailFrom(const CameraPictureBytes &bytes, std::uint64_t mediaType,
                             const std::filesystem::path &configIni)
{
    // The frame size comes from the camera: it must lie inside the buffer.
    if (bytes.frameSize <= 0 || static_cast<std::size_t>(bytes.frameSize) > bytes.buffer.size())
        return nullptr;
    std::shared_ptr<platform::Image> decoded =
        platform::decodeJpeg(bytes.buffer.data(), static_cast<std::size_t>(bytes.frameSize));
    if (!decoded)
        return nullptr;
    if (decoded->width != 2 * decoded->height || (mediaType != MarkCameraPhoto && mediaType != MarkCameraVideo))
        return decoded;
    auto out = std::make_shared<platform::Image>(kThumbWidth, kThumbHeight);
    const int r = pano_compose_from_calibration_file(configIni.c_str(), decoded->width, decoded->height,
                                                     decoded->pixels.data(), out->pixels.data(), kThumbWidth,
                                                     kThumbHeight);
    if (r >= 1000)
        return decoded;
    return out;
}

ImagePtr composeWithRecord(const ImagePtr &source, const std::vector<std::uint8_t> &record, bool *composed)
{
    return composeWithRecord(source, record, source ? source->width : 0, source ? source->height : 0, composed);
}

ImagePtr composeWithRecord(const ImagePtr &source, const std::vector<std::uint8_t> &record, int width, int height,
                           bool *composed)
{
    if (composed)
        *composed = false;
    if (!source || source->empty() || source->width != 2 * source->height || width <= 0 || width != 2 * height)
        return source;
    std::vector<std::uint8_t> mark = record;
    mark.resize(kMarkDataLength, 0);
    auto out = std::make_shared<platform::Image>(width, height);
    const int r = pano_compose_from_buffer(mark.data(), static_cast<int>(mark.size()), source->width, source->height,
                                           source->pixels.data(), out->pixels.data(), out->width, out->height);
    if (r >= 1000)
        return source;
    if (composed)
        *composed = true;
    return out;
}

// ---- LazyImageView: display, camera fetch ----

LazyImageView::LazyImageView(std::string id, AppContextRef context)
    : ImageView(std::move(id)), context_(requireContext(std::move(context)))
{
    imageName = "noimage";
    contentMode = platform::ui::ContentMode::AspectFill;
}

LazyImageView::~LazyImageView() { waitForLoaders(); }

ImageCache &LazyImageView::cache() const { return imageCacheOf(*mediaSeamsOf(*context_)); }

void LazyImageView::setLazeImage(ImagePtr picture)
{
    isProcessing_ = false;
    image = std::move(picture);
    Animations::fadeIn(std::static_pointer_cast<View>(shared_from_this()), 0.2f, false);
}

void LazyImageView::setImageAsync(ImagePtr picture, bool animation)
{
    std::weak_ptr<View> weak = weak_from_this();
    context_->mainQueue()->post([weak, picture = std::move(picture), animation] {
        auto self = std::static_pointer_cast<LazyImageView>(weak.lock());
        if (!self)
            return;
        self->image = picture;
        if (animation)
            Animations::fadeIn(self, 0.2f, false);
    });
}

void LazyImageView::showPlaceholder(const std::string &name)
{
    image.reset();
    imageName = name;
    setAlpha(1);
}

void LazyImageView::setRemoteThumbnail(const std::shared_ptr<CameraMedia> &item)
{
    if (!item)
        return;
    remoteItem_ = item;
    if (ImagePtr cached = cache().imageFromFileKey(item->iFile())) {
        isProcessing_ = false;
        image = cached;
        setAlpha(1);
        return;
    }
    if (isProcessing_) {
        showPlaceholder();  // this item's fetch starts when the running one ends
        return;
    }
    isProcessing_ = true;
    showPlaceholder();
    std::weak_ptr<View> weak = weak_from_this();
    cameraFetches().async([weak, item] {
        if (auto self = std::static_pointer_cast<LazyImageView>(weak.lock()))
            self->getRemoteThumbnail(item);
    });
}

void LazyImageView::getRemoteThumbnail(std::shared_ptr<CameraMedia> item)
{
    ImagePtr picture;
    const WcamFile *file = item->iFile();
    const std::uint64_t type = item->mediaType();
    if (file && (type == MarkCameraPhoto || type == MarkCameraVideo)) {
        if (std::shared_ptr<CameraPictureSource> source = mediaSeamsOf(*context_)->cameraPictureSource) {
            std::unique_ptr<CameraPictureBytes> bytes =
                type == MarkCameraPhoto ? source->getQuickview(*file) : source->getThumbnail(*file);
            if (bytes)
                picture = cameraThumbnailFrom(*bytes, type, platform::Paths::tmp() / "CONFIG.INI");
        }
        if (picture)
            cache().storeImageForFileKey(picture, file);
    }
    const int handle = file ? file->getHandle() : -1;
    std::weak_ptr<View> weak = weak_from_this();
    context_->mainQueue()->post([weak, picture, handle] {
        if (auto self = std::static_pointer_cast<LazyImageView>(weak.lock()))
            self->finishFetch(picture, handle);
    });
}

void LazyImageView::finishFetch(ImagePtr picture, int handle)
{
    const WcamFile *shown = remoteItem_ ? remoteItem_->iFile() : nullptr;
    const bool stillShown = shown && shown->getHandle() == handle;
    if (picture && stillShown) {
        setLazeImage(std::move(picture));
        return;
    }
    isProcessing_ = false;
    // The cell was given another camera item meanwhile: its fetch starts now.
    if (!stillShown && remoteItem_)
        setRemoteThumbnail(remoteItem_);
}

// ---- LazyImageView: path loaders ----

void LazyImageView::waitForLoaders()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(threadsMutex_);
        threads.swap(threads_);
    }
    for (auto &t : threads)
        if (t.joinable())
            t.join();
}

void LazyImageView::setThumbnailImage(const std::string &path, std::uint64_t type)
{
    if (path.empty())
        return;
    const std::string key = std::filesystem::path(path).filename().string();
    if (ImagePtr cached = cache().imageFromKey(key)) {
        pathLoading_ = false;
        image = cached;
        return;
    }
    if (pathLoading_)
        return;
    showPlaceholder();
    if (type != MarkLocalPhoto && type != MarkLocalVideo)
        return;
    pathLoading_ = true;
    std::lock_guard lock(threadsMutex_);
    // The loader thread holds only this view's address: the destructor joins it first.
    threads_.emplace_back([this, path, type] {
        if (type == MarkLocalPhoto)
            getPhotoThumbnail2(path);
        else
            getVideoThumbnail(path);
    });
}

void LazyImageView::getVideoThumbnail(const std::string &path)
{
    ImagePtr picture;
    double seconds = 5.0;
    for (int attempt = 0; attempt < 10 && !picture; ++attempt) {
        std::shared_ptr<platform::Image> frame =
            platform::videoFrameAt(path, seconds, kThumbWidth, kThumbHeight, platform::FrameOrder::Bgra);
        if (!frame)
            continue;  // no frame: the same time again
        // The frame comes as BGRA; swapping bytes 0 and 2 of what is shown makes it RGBA. A
        // compose that fails gives the frame itself, as it came.
        std::shared_ptr<platform::Image> result = frame;
        if (frame->width == 2 * frame->height) {
            auto out = std::make_shared<platform::Image>(kThumbWidth, kThumbHeight);
            const int r = pano_compose_from_mp4(path.c_str(), frame->width, frame->height, frame->pixels.data(),
                                                out->pixels.data(), kThumbWidth, kThumbHeight);
            if (r < 1000)
                result = out;
        }
        for (std::size_t i = 0; i + 3 < result->pixels.size(); i += 4)
            std::swap(result->pixels[i], result->pixels[i + 2]);
        picture = result;
    }
    if (picture)
        cacheAndShow(picture, std::filesystem::path(path).filename().string());
    pathLoading_ = false;
}

void LazyImageView::getPhotoThumbnail2(const std::string &path)
{
    ImagePtr picture;
    if (std::shared_ptr<platform::Image> decoded = platform::decodeImageFile(path)) {
        if (decoded->width == 2 * decoded->height) {
            auto out = std::make_shared<platform::Image>(kThumbWidth, kThumbHeight);
            const int r = pano_compose_from_jpeg(path.c_str(), decoded->width, decoded->height, decoded->pixels.data(),
                                                 out->pixels.data(), kThumbWidth, kThumbHeight);
            picture = r < 1000 ? ImagePtr(out) : ImagePtr(decoded);
        } else {
            picture = platform::scaleImage(*decoded, kThumbWidth, kThumbWidth, platform::ImageFit::AspectFit);
        }
    }
    if (picture)
        cacheAndShow(picture, std::filesystem::path(path).filename().string());
    pathLoading_ = false;
}

void LazyImageView::getPhotoThumbnail(const std::string &path)
{
    std::shared_ptr<platform::Image> decoded = platform::decodeImageFile(path);
    if (!decoded)
        return;
    const float fx = static_cast<float>(decoded->width) / kThumbWidth;
    const float fy = static_cast<float>(decoded->height) / kThumbHeight;
    ImagePtr picture = decoded;
    if (fx > 1 || fy > 1) {
        const float divisor = std::max(fx, fy);
        const int w = std::max(1, static_cast<int>(static_cast<float>(decoded->width) / divisor));
        const int h = std::max(1, static_cast<int>(static_cast<float>(decoded->height) / divisor));
        picture = platform::scaleImage(*decoded, w, h, platform::ImageFit::AspectFit);
    }
    if (picture)
        cacheAndShow(picture, path);
}

void LazyImageView::getWebImage(const std::string &address)
{
    platform::HttpResult response = platform::HttpClient::getBlocking(address, std::chrono::seconds(30));
    if (!response.ok())
        return;
    std::shared_ptr<platform::Image> decoded = platform::decodeImage(
        reinterpret_cast<const std::uint8_t *>(response.body.data()), response.body.size());
    if (!decoded)
        return;
    cacheAndShow(decoded, address);
}

void LazyImageView::cacheAndShow(const ImagePtr &picture, const std::string &key)
{
    // Shown first: the cache's file write need not hold the picture back.
    std::weak_ptr<View> weak = weak_from_this();
    context_->mainQueue()->post([weak, picture] {
        if (auto self = std::static_pointer_cast<LazyImageView>(weak.lock()))
            self->setLazeImage(picture);
    });
    cache().storeImageForKey(picture, key);
}

// ---- MediaCell ----

AlbumLoads::AlbumLoads(std::function<platform::ui::Window *()> windowOfGrid)
    : queue(std::make_shared<platform::WorkQueue>(platform::WorkQueue::Wake::AfterMainTask)),
      window(std::move(windowOfGrid))
{
}

MediaCell::MediaCell(std::string id, AppContextRef context)
    : MediaCell(std::make_shared<AlbumLoads>(nullptr), std::move(context), std::move(id))
{
}

MediaCell::MediaCell(std::shared_ptr<AlbumLoads> loads, AppContextRef context, std::string id)
    : View(std::move(id), platform::ui::makeRect(0, 0, 186, 93)),
      context_(requireContext(std::move(context))),
      albumLoads_(std::move(loads))
{
    lazeImageView = std::make_shared<LazyImageView>(this->id() + ".image", context_);
    cellTextLabel = std::make_shared<platform::ui::Label>(this->id() + ".label");
    cellTextLabel->fontSize = 12;
    cellTextLabel->textColor = platform::ui::Color::white();
    cellTextLabel->alignment = platform::ui::TextAlignment::Right;
    playButton = std::make_shared<platform::ui::ImageView>(this->id() + ".play");
    playButton->imageName = "media_play";
    playButton->contentMode = platform::ui::ContentMode::AspectFit;
    checkButton = std::make_shared<platform::ui::ImageView>(this->id() + ".check");
    checkButton->imageName = "media_check";
    checkButton->contentMode = platform::ui::ContentMode::AspectFit;
    indicator = std::make_shared<platform::ui::ImageView>(this->id() + ".converted");
    indicator->imageName = "media_converted";
    indicator->contentMode = platform::ui::ContentMode::AspectFit;
    for (auto view : std::initializer_list<std::shared_ptr<View>>{lazeImageView, playButton, cellTextLabel, indicator,
                                                                  checkButton}) {
        view->setHidden(view != lazeImageView);
        addSubview(view);
    }
    setBackgroundColor({0.08, 0.08, 0.09, 1});
    layoutSubviews();
}

void MediaCell::layoutSubviews()
{
    using platform::ui::makeRect;
    const double w = frame().width(), h = frame().height();
    lazeImageView->setFrame(makeRect(0, 0, w, h));
    lazeImageView->layer().cornerRadius = 1.0;
    lazeImageView->layer().masksToBounds = true;
    const double mark = std::min(40.0, h * 0.45);
    playButton->setFrame(makeRect((w - mark) / 2, (h - mark) / 2, mark, mark));
    cellTextLabel->setFrame(makeRect(4, h - 18, w - 8, 16));
    checkButton->setFrame(makeRect(w - 26, 4, 22, 22));
    indicator->setFrame(makeRect(4, 4, 28, 14));
}

ImageCache &MediaCell::cache() const { return imageCacheOf(*mediaSeamsOf(*context_)); }

std::optional<std::vector<std::uint8_t>> MediaCell::localMarkData(const std::string &name)
{
    return readSideFile(name);
}

void MediaCell::setViewData(const std::shared_ptr<CameraMedia> &item, bool needLoadImage)
{
    if (!item)
        return;
    identityTag.clear();  // no album load may show here any more
    layoutSubviews();
    if (needLoadImage) {
        lazeImageView->setRemoteThumbnail(item);
    } else {
        lazeImageView->forgetRemoteItem();
        lazeImageView->showPlaceholder();
        if (ImagePtr cached = cache().imageFromFileKey(item->iFile()))
            lazeImageView->image = cached;
    }
    cellTextLabel->text = Utils::sizeFormat(item->fileSize);
    indicator->setHidden(true);
    const bool video = item->mediaType() == MarkLocalVideo || item->mediaType() == MarkCameraVideo;
    playButton->setHidden(!video);
    cellTextLabel->setHidden(!video);
    checkButton->setHidden(!(isEditModeOn && item->isSelected));
}

void MediaCell::setLocalViewData(const std::shared_ptr<LocalMedia> &item, platform::ui::Size)
{
    if (!item)
        return;
    layoutSubviews();
    // From here on only this item's picture may show: loads of an earlier item are filtered.
    identityTag = item->mName();
    lazeImageView->forgetRemoteItem();
    lazeImageView->showPlaceholder("noimage.png");
    indicator->setHidden(!item->isConverted);
    if (item->mediaType() == MarkLocalPhoto)
        handleImageThumbnail(item);
    else if (item->mediaType() == MarkLocalVideo)
        handleVideoThumbnail(item);
    item->setMPath("");
    cellTextLabel->text = Utils::lengthFormat(item->duration());
    const bool video = item->mediaType() == MarkLocalVideo;
    playButton->setHidden(!video);
    cellTextLabel->setHidden(!video);
    checkButton->setHidden(!(isEditModeOn && item->isSelected));
}

namespace {

// A photo's thumbnail from its decoded picture: a 2:1 picture with the camera's lens data is
// composed straight into the thumbnail when the decode is at most twice the thumbnail's size (the
// warp's sampling stays fine at that step); otherwise the picture is first fitted as before.
ImagePtr photoThumbnail(const ImagePtr &decoded, const std::vector<std::uint8_t> &record, bool *composed)
{
    *composed = false;
    if (decoded->width == 2 * decoded->height && decoded->width <= 2 * kThumbWidth) {
        ImagePtr shown = composeWithRecord(decoded, record, kThumbWidth, kThumbHeight, composed);
        if (*composed)
            return shown;
    }
    ImagePtr fitted = platform::scaleImage(*decoded, kThumbWidth, kThumbHeight, platform::ImageFit::AspectFill);
    if (!fitted)
        return nullptr;
    return composeWithRecord(fitted, record, composed);
}

// The end of an album load on a worker: record check, compose, cache, then the main thread shows
// it when the cell still waits for this item. `decodedPhoto`: the picture is a photo's decode
// (any size), else a poster already fitted to the thumbnail. `cache`: the cell's.
void composeAndShow(ImageCache &cache, OwedPicture &owed, std::weak_ptr<MediaCell> weak, std::shared_ptr<LocalMedia> item,
                    std::uint64_t stamp, ImagePtr picture, std::vector<std::uint8_t> record,
                    bool decodedPhoto = false)
{
    const bool hasRecord = pano_record_has_calibration(record.data(), static_cast<int>(record.size())) == 1;
    const MediaSize size = item->mSize();
    const bool converted = !hasRecord && size.width > 0 && size.width == 2 * size.height;
    bool composed = false;
    ImagePtr shown = decodedPhoto ? photoThumbnail(picture, record, &composed) : composeWithRecord(picture, record);
    if (!shown)
        return;
    const std::string name = item->mName();
    if (hasRecord)
        cache.storeImageInMemory(shown, name, stamp);
    owed.pay();
    owed.main().post([weak, item, shown, converted, name, loads = owed.shared()] {
        if (converted)
            item->isConverted = true;
        auto cell = weak.lock();
        if (!cell || cell->identityTag != name) {
            askForFrame(*loads, nullptr);
            return;
        }
        if (converted)
            cell->indicator->setHidden(false);
        cell->lazeImageView->image = shown;
        cell->lazeImageView->setAlpha(1);
        askForFrame(*loads, cell.get());
    });
    // The cache file after the picture is on its way, and after the loads queued meanwhile:
    // encoding and writing it took a fifth of a load, and the screen's next load waited for it.
    // An item removed meanwhile gets none (the stamp was read when the load was queued).
    if (hasRecord)
        owed.loads().queue->afterTasks(
            [store = &cache, shown, name, stamp] { store->writeImageFile(shown, name, stamp); });
}

}  // namespace

void MediaCell::handleImageThumbnail(const std::shared_ptr<LocalMedia> &item)
{
    const std::string name = item->mName();
    if (ImagePtr cached = cache().imageFromKey(name)) {
        lazeImageView->image = cached;
        return;
    }
    // Only names the album's picture decoders read: "jpg" and "png" (lower-cased).
    const std::string lowered = lower(name);
    if (!endsWith(lowered, "jpg") && !endsWith(lowered, "png"))
        return;
    std::weak_ptr<MediaCell> weak = std::static_pointer_cast<MediaCell>(shared_from_this());
    auto owed = std::make_shared<OwedPicture>(albumLoads_, context_->mainQueue());
    ImageCache *const store = &cache();
    const std::uint64_t stamp = store->keyStamp(name);
    albumLoads_->queue->async([weak, item, owed, stamp, seams = mediaSeamsOf(*context_), store] {
        albumLoadStarts(*seams, item->mName());
        auto head = readFileBytes(item->asset().path, 0, kMarkDataLength);
        if (!head)
            return;
        std::vector<std::uint8_t> record = markBuffer(std::move(head));
        // No more of the picture is decoded than covers the thumbnail.
        const platform::PhotoAsset &asset = item->asset();
        ImagePtr picture = asset.kind == platform::PhotoAssetKind::Video
                               ? platform::PhotoLibrary::requestImage(asset, kThumbWidth, kThumbHeight,
                                                                      platform::ImageFit::AspectFill)
                               : platform::decodeImageFileCovering(asset.path, kThumbWidth, kThumbHeight);
        if (!picture)
            return;
        composeAndShow(*store, *owed, weak, item, stamp, picture, std::move(record),
                       asset.kind != platform::PhotoAssetKind::Video);
    });
}

void MediaCell::handleVideoThumbnail(const std::shared_ptr<LocalMedia> &item)
{
    const std::string name = item->mName();
    if (ImagePtr cached = cache().imageFromKey(name)) {
        lazeImageView->image = cached;
        return;
    }
    std::weak_ptr<MediaCell> weak = std::static_pointer_cast<MediaCell>(shared_from_this());
    auto owed = std::make_shared<OwedPicture>(albumLoads_, context_->mainQueue());
    ImageCache *const store = &cache();
    const std::uint64_t stamp = store->keyStamp(name);
    albumLoads_->queue->async([weak, item, name, owed, stamp, seams = mediaSeamsOf(*context_), store] {
        albumLoadStarts(*seams, name);
        // The side file, else the file's last 8000 bytes; a file that cannot be read that far
        // gets its plain poster.
        std::optional<std::vector<std::uint8_t>> mark = localMarkData(name);
        if (!mark) {
            auto tail = readFileBytes(item->asset().path, -static_cast<std::int64_t>(kMarkDataLength), kMarkDataLength);
            if (!tail || tail->size() < kMarkDataLength) {
                ImagePtr poster = platform::PhotoLibrary::requestImage(item->asset(), kThumbWidth, kThumbHeight,
                                                                       platform::ImageFit::AspectFit);
                if (!poster)
                    return;
                owed->pay();
                owed->main().post([weak, poster, name, loads = owed->shared()] {
                    auto cell = weak.lock();
                    if (!cell || cell->identityTag != name) {
                        askForFrame(*loads, nullptr);
                        return;
                    }
                    cell->lazeImageView->image = poster;
                    Animations::fadeIn(cell->lazeImageView, 0.2f, false);
                    askForFrame(*loads, cell.get());
                });
                return;
            }
            mark = std::move(tail);
        }
        ImagePtr poster = platform::PhotoLibrary::requestImage(item->asset(), kThumbWidth, kThumbHeight,
                                                               platform::ImageFit::AspectFit);
        if (!poster)
            return;
        composeAndShow(*store, *owed, weak, item, stamp, poster, markBuffer(std::move(mark)));
    });
}

}  // namespace tavrix
