// Grid cells and their thumbnails: `MediaCell` (thumbnail, play mark, size or duration label,
// check mark in edit mode, converted mark) and `LazyImageView`, the thumbnail view that fetches
// camera thumbnails and composes panoramas in the background.
//
// Index of the loads (each ends on the main thread; every failure keeps the placeholder):
//   camera      quick view (photo) or thumbnail (video) from the camera, 2:1 composed with the
//               camera's CONFIG.INI at 320 x 160, cached by handle
//   album photo first 8000 bytes for the record, picture at 320 x 160 aspect fill, composed
//               with the record, cached by name when it had one
//   album video side file, else the file's last 8000 bytes, poster at 320 x 160 aspect fit,
//               composed likewise
//   by path     (unused by the screens) a local file or web address
//
// Threads: configuration, `identityTag` and every display on the main thread; fetch, decode and
// compose on global queues, at most one camera fetch and one album load per core at a time (the
// camera's fetches on one work queue, each grid's album loads on its own: platform/work_queue.h
// says why newest first, the limit and the wake). A load shows its picture only while the cell
// still shows its item.
#pragma once

#include <media/cache/image_cache.h>
#include <media/items/common_media.h>

#include <tavrix_app/shell/app_context.h>

#include <platform/ui/view.h>
#include <platform/work_queue.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::ui {
class Window;
}

namespace tavrix {

/// A camera file's picture bytes (a JPEG in a frame buffer), as the session's file operations
/// give them.
struct CameraPictureBytes {
    std::vector<std::uint8_t> buffer;  // the frame buffer, buffer.size() its byte size
    int frameSize = 0;                 // bytes of the frame held (0 or less: none)
};

/// Where camera thumbnails come from: the session's file-operation wrapper, the one of the view's
/// context's MediaSeams (none: every fetch ends without a picture). Blocking; called on global queues. Null
/// result: no wrapper or nothing came.
class CameraPictureSource {
public:
    virtual ~CameraPictureSource() = default;
    virtual std::unique_ptr<CameraPictureBytes> getThumbnail(const WcamFile &file) = 0;
    virtual std::unique_ptr<CameraPictureBytes> getQuickview(const WcamFile &file) = 0;
};

/// Decodes camera picture bytes: the frame size is checked against the buffer (0 < size <=
/// buffer), then the image layer decodes; a 2:1 picture is composed to 320 x 160 with the
/// calibration file at `configIni` (the decoded picture when that fails). Null when nothing
/// decodes.
ImagePtr cameraThumbnailFrom(const CameraPictureBytes &bytes, std::uint64_t mediaType,
                             const std::filesystem::path &configIni);

/// Same-size compose of a 2:1 picture with a record buffer; the source itself when the record
/// or the proportions do not allow it. `composed` tells which.
ImagePtr composeWithRecord(const ImagePtr &source, const std::vector<std::uint8_t> &record, bool *composed = nullptr);
/// The same into a `width` x `height` picture (2:1) from a 2:1 source of any size.
ImagePtr composeWithRecord(const ImagePtr &source, const std::vector<std::uint8_t> &record, int width, int height,
                           bool *composed = nullptr);

class LazyImageView : public platform::ui::ImageView {
public:
    /// `context`: the main queue the loads end on and the media seams the camera's pictures come
    /// through and whose thumbnail cache keeps them.
    explicit LazyImageView(std::string id, AppContextRef context);
    ~LazyImageView() override;

    /// True while a camera fetch of this view runs (main thread).
    bool isProcessing() const { return isProcessing_; }

    /// Shows the picture with a 0.2 s fade and clears isProcessing (main thread).
    void setLazeImage(ImagePtr picture);
    /// Shows the picture on the main queue, faded when asked; isProcessing untouched.
    void setImageAsync(ImagePtr picture, bool animation);
    /// Shows a placeholder picture by name (main thread).
    void showPlaceholder(const std::string &name = "noimage");

    /// Shows a camera thumbnail, fetching it when the cache has none and no fetch runs.
    void setRemoteThumbnail(const std::shared_ptr<CameraMedia> &item);
    /// The view no longer shows a camera item: a running fetch ends without showing its picture.
    void forgetRemoteItem() { remoteItem_.reset(); }

    // ---- Path-based loaders ----
    /// Shows a file's thumbnail (type 1 photo, 0 video), loading it on a thread when needed.
    void setThumbnailImage(const std::string &path, std::uint64_t type);
    /// A simple photo thumbnail at most 320 x 160, cached under the whole path.
    void getPhotoThumbnail(const std::string &path);
    /// A picture from a web address, cached under the address. Blocking: call off the main thread.
    void getWebImage(const std::string &address);
    /// Joins the path loaders' threads (tests; the destructor does it too).
    void waitForLoaders();
    bool isPathLoading() const { return pathLoading_; }

private:
    void getRemoteThumbnail(std::shared_ptr<CameraMedia> item);
    void getVideoThumbnail(const std::string &path);
    void getPhotoThumbnail2(const std::string &path);
    void finishFetch(ImagePtr picture, int handle);
    /// Caches a loader's picture under `key` and shows it on the main queue while the view lives.
    void cacheAndShow(const ImagePtr &picture, const std::string &key);
    /// The thumbnail cache of the context's media seams. Any thread.
    ImageCache &cache() const;

    const AppContextRef context_;              // never null
    bool isProcessing_ = false;                // main thread
    std::shared_ptr<CameraMedia> remoteItem_;  // the camera item shown (main thread)
    std::atomic<bool> pathLoading_{false};
    std::mutex threadsMutex_;  // guards threads_
    std::vector<std::thread> threads_;
};

/// The album loads of one grid and the frame they owe its window: the grid makes it and hands it
/// to each cell it makes; its loads and the main-queue ends of them keep it alive.
///
/// A thumbnail that came asks the window for its next frame soon (Window::requestDraw), unless
/// the grid scrolls (its next frame draws it) or another load of the grid still owes its picture
/// (the last one to end asks, once for all).
struct AlbumLoads {
    /// `windowOfGrid`: the window the grid is shown in, or null; asked on the main thread (null
    /// function: the loads ask no window).
    explicit AlbumLoads(std::function<platform::ui::Window *()> windowOfGrid);

    const std::shared_ptr<platform::WorkQueue> queue;  // newest first, one per core, woken after the main task
    std::atomic<int> owed{0};  // loads queued that have not handed their picture over (any thread)
    bool drawWaiting = false;  // a still grid's picture came while loads were owed (main thread)
    const std::function<platform::ui::Window *()> window;
};

class MediaCell : public platform::ui::View {
public:
    /// A cell of no grid: its album loads are its own and ask no window for a frame. `context`:
    /// the main queue its loads end on, the media seams they tell and the thumbnail cache they
    /// fill.
    explicit MediaCell(std::string id, AppContextRef context);
    /// A cell of the grid whose loads these are, made with the grid's context.
    explicit MediaCell(std::shared_ptr<AlbumLoads> loads, AppContextRef context,
                       std::string id = "MediaCell");
    const char *kind() const override { return "MediaCell"; }

    std::shared_ptr<LazyImageView> lazeImageView;
    std::shared_ptr<platform::ui::Label> cellTextLabel;
    std::shared_ptr<platform::ui::ImageView> playButton;
    std::shared_ptr<platform::ui::ImageView> checkButton;
    std::shared_ptr<platform::ui::ImageView> indicator;
    bool isEditModeOn = false;
    /// The album item whose picture the cell waits for (main thread).
    std::string identityTag;

    /// Configures the cell for a camera item; no fetch when `needLoadImage` is false.
    void setViewData(const std::shared_ptr<CameraMedia> &item, bool needLoadImage);
    /// Configures the cell for an album item (the size is that of the cell; unused).
    void setLocalViewData(const std::shared_ptr<LocalMedia> &item, platform::ui::Size targetSize);
    /// The item's side-file bytes, or nothing.
    static std::optional<std::vector<std::uint8_t>> localMarkData(const std::string &name);

    /// Places the subviews for the cell's frame (the grid sets the frame first).
    void layoutSubviews();

private:
    void handleImageThumbnail(const std::shared_ptr<LocalMedia> &item);
    void handleVideoThumbnail(const std::shared_ptr<LocalMedia> &item);
    /// The thumbnail cache of the context's media seams.
    ImageCache &cache() const;

    const AppContextRef context_;  // never null
    const std::shared_ptr<AlbumLoads> albumLoads_;
};

}  // namespace tavrix
