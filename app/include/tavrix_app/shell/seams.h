// Seams between the shell and the screens above it: functions the screens call, gathered in one
// value (AppSeams) that the executable (main/) builds over the real screens and a test fixture
// over fakes. The application object holds it and the storyboard factories hand it to the
// screens they make, so wiring them is construction, not a global set in the right order.
#pragma once

#include <tavrix_app/session/base_operation.h>

#include <platform/photo_library.h>
#include <platform/ui/geometry.h>
#include <platform/ui/screen.h>
#include <platform/ui/view.h>

#include <wcam/wcam_file.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

/// Shows the share sheet over the file URLs ("file://" + percent-encoded path) on the window's
/// top screen, anchored at `anchor` where a sheet needs one. `completion` runs exactly once,
/// on the main thread, when the sheet has gone, whatever the user did.
using ShareSheetPresenter = std::function<void(const std::vector<std::string> &fileUrls,
                                               std::function<void()> completion,
                                               std::shared_ptr<platform::ui::View> anchor)>;

class EditPool;  // a media list's self-locking edit pool; the shell never looks inside
struct AppContext;  // app_context.h, which holds these seams

/// A delete job over an edit pool: it takes the pool's items from the end, so callers see the
/// pool emptied; its progress box shows over the screen it was made for.
/// It ends through BaseOperation's finished, failed and cancel blocks.
class DeleteJob : public BaseOperation {
public:
    using BaseOperation::BaseOperation;
    virtual void startDelete() = 0;
};

/// Makes the delete job of the album's edit pool over `screen`, which was made with `context`.
using DeleteOperationMaker = std::function<std::shared_ptr<DeleteJob>(
    EditPool &pool, const std::shared_ptr<platform::ui::Screen> &screen, const std::shared_ptr<const AppContext> &context)>;

// ---- Players ----

/// The camera list's selected file, as the camera video player reads it when it loads.
struct CameraFileSelection {
    WcamFile file;
    std::string mName;
};
using SelectedCameraFileSource = std::function<std::optional<CameraFileSelection>()>;

/// The album list's selected video, as the local video player reads and updates it.
class AlbumVideoItem {
public:
    virtual ~AlbumVideoItem() = default;
    /// The album asset (its id and file).
    virtual platform::PhotoAsset asset() const = 0;
    virtual std::string mName() const = 0;
    /// Pixel size; the player writes the video's natural size back when it is ready.
    virtual platform::ui::Size mSize() const = 0;
    virtual void setMSize(platform::ui::Size size) = 0;
};
using SelectedAlbumVideoSource = std::function<std::shared_ptr<AlbumVideoItem>()>;

/// A download of one camera file into the album, with its progress box over the screen it was
/// made for. It ends through one of BaseOperation's finished and failed blocks; it shows no end
/// message of its own.
class CameraFileDownload : public BaseOperation {
public:
    using BaseOperation::BaseOperation;
    virtual void startDownload() = 0;
    /// Files downloaded and imported.
    virtual int successCount() const = 0;
    /// Whether a file failed because the disk is full: its failure is told in those words.
    virtual bool diskFull() const { return false; }
    /// The words of a download that saved nothing: the disk full, or the general failure.
    std::string failedTextKey() const { return diskFull() ? "download_disk_full" : "download_failed"; }
};
using CameraFileDownloadMaker = std::function<std::shared_ptr<CameraFileDownload>(
    const CameraFileSelection &file, const std::shared_ptr<platform::ui::Screen> &screen,
    const platform::PhotoCollection &album, const std::shared_ptr<const AppContext> &context)>;

/// The seams as one value. A member left empty is a seam the program does without: the callers
/// below then do nothing (and a share sheet's completion runs at once).
struct AppSeams {
    ShareSheetPresenter shareSheetPresenter;
    DeleteOperationMaker deleteOperationMaker;
    SelectedCameraFileSource selectedCameraFileSource;
    SelectedAlbumVideoSource selectedAlbumVideoSource;
    CameraFileDownloadMaker cameraFileDownloadMaker;
    /// Drops the thumbnail cache's camera and memory parts (a memory warning).
    std::function<void()> thumbnailCacheClearer;

    /// Calls the presenter; with none, runs `completion` at once.
    void presentShareSheet(const std::vector<std::string> &fileUrls, std::function<void()> completion,
                           std::shared_ptr<platform::ui::View> anchor = nullptr) const;
    /// The maker's job; null with none.
    std::shared_ptr<DeleteJob> makeDeleteOperation(EditPool &pool, const std::shared_ptr<platform::ui::Screen> &screen,
                                                   const std::shared_ptr<const AppContext> &context) const;
    /// The source's selection; nothing with none or without a selection.
    std::optional<CameraFileSelection> selectedCameraFile() const;
    /// The source's selection; null with none or without a selection.
    std::shared_ptr<AlbumVideoItem> selectedAlbumVideo() const;
    /// The maker's job; null with none.
    std::shared_ptr<CameraFileDownload> makeCameraFileDownload(const CameraFileSelection &file,
                                                               const std::shared_ptr<platform::ui::Screen> &screen,
                                                               const platform::PhotoCollection &album,
                                                               const std::shared_ptr<const AppContext> &context) const;
    void clearThumbnailCaches() const;
};

/// The seams a screen is made with, shared by every screen of the program and never changed
/// once built. Never null where a screen holds it (seamsOrNone gives the empty value).
using AppSeamsRef = std::shared_ptr<const AppSeams>;
/// `seams`, or an empty value (every seam absent) when null.
AppSeamsRef seamsOrNone(AppSeamsRef seams);

}  // namespace tavrix
