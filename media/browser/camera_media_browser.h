// CameraMediaBrowser: one camera file as a panorama without downloading it. A photo is shown by
// its quick view, a video by its thumbnail, both with the camera's calibration file as mark
// data; it pages through the camera's files, downloads the file into the album, deletes it from
// the camera, and hands a video to the camera video player.
//
// Main thread; camera calls on global queues. It watches the application's resign-active and
// become-active notices itself while on screen: going to the background cancels its jobs (they
// are not restarted), coming back reconnects when the camera is gone.
#pragma once

#include <media/browser/media_browser.h>
#include <media/operations/download_operation.h>

#include <tavrix_app/shell/navigation.h>

#include <platform/image/image.h>
#include <platform/photo_library.h>

#include <memory>
#include <optional>

namespace tavrix {

class CameraMediaBrowser : public MediaBrowser, public DisconnectAware {
public:
    explicit CameraMediaBrowser(AppContextRef context);

    void backAction() override;
    /// The quick view (photo) or thumbnail (video) of the item through `session`'s file
    /// operations, decoded; null when the camera sent none or it cannot be read, with
    /// `*undecodable` (when given) set true only for bytes that came but are no picture.
    /// Blocking: background threads.
    static std::shared_ptr<platform::Image> getRemoteQuickView(SDKSession &session, const MediaPtr &item,
                                                               bool *undecodable = nullptr);

    void alertViewClickedButtonAtIndex(platform::ui::Alert &alert, int buttonIndex) override;
    void handleDisconnected() override;
    void applicationEnterBack();
    void applicationBecomeActive();
    /// With the camera still connected, says the picture did not come (or, `undecodable`, that
    /// what came is no picture) and leaves on its button.
    void checkCameraState(bool undecodable = false);
    /// Says the camera is lost, once: through the camera side when the browser is in one.
    void cameraLost();
    /// Whether the camera side already said the camera is lost.
    bool cameraLossShown() const;
    /// After a failed action: asks the camera a small question off the main thread, then says the
    /// loss (no answer) or `textKey` (an answer), once.
    void tellFailureOnceAnswered(const std::string &textKey);
    void deleteFinish() override;

    std::shared_ptr<const platform::Image> currentImgRef;
    std::optional<platform::PhotoCollection> selfCollection;
    std::shared_ptr<DownloadOperation> downloadRef;

protected:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void loadCurrent() override;
    bool isVideo() const override;
    void loadFailed() override;
    bool hasDownload() const override { return true; }
    void downloadAction() override;
    void deleteAction() override;
    void playVideoAction() override;
    void actionSheetClicked(platform::ui::ActionSheet &sheet, int buttonIndex) override;

private:
    void load(bool first);
    platform::ui::Screen *holderContainer() const;
    std::uint64_t loadGeneration_ = 0;  // a later load's picture wins over an earlier one's
};

}  // namespace tavrix
