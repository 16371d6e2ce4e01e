// LocalMediaBrowser: one item of the application's album as a panorama: a photo itself (its
// first 8000 bytes hold its record), or a video's poster frame (its record from the side file,
// else the video's last 8000 bytes). It pages through the album, enhances photos, plays videos,
// deletes the item, and hands an export copy (Documents/ALBUM_EXPORT.jpg or .mov) to the share
// sheet (a picture that is already a 2:1 panorama) or to the export screen (one still in
// fisheye form).
//
// Main thread; file reads, decoding, the enhancement and the video copy run on global queues
// and come back through the main queue. Each item sets up its own enhancement state.
#pragma once

#include <media/browser/media_browser.h>

#include <tavrix_app/shell/seams.h>

#include <platform/image/image.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace tavrix {

class LocalMediaBrowser : public MediaBrowser {
public:
    /// `seams`: the share sheet the picture is shared through.
    explicit LocalMediaBrowser(AppContextRef context);
    ~LocalMediaBrowser() override;

    void backAction() override;
    void alertViewClickedButtonAtIndex(platform::ui::Alert &alert, int buttonIndex) override;

    void enhanceToggle() override;
    void shareAction() override;
    void playVideoAction() override;
    void deleteAction() override;

    /// The enhanced copy of `image` (the enhancer works on alpha, red, green, blue bytes);
    /// null when it cannot be enhanced. Any thread.
    static std::shared_ptr<platform::Image> getEnhanceImage(const platform::Image &image, const std::string &path);
    /// Documents/ALBUM_EXPORT.jpg and .mov.
    static std::filesystem::path exportCopyPath(bool photo);

    std::shared_ptr<const platform::Image> currentImgRef, originalImageRef, enhancedImageRef;
    /// The item's record buffer (8000 bytes); shared with the loads that fill it.
    std::shared_ptr<std::vector<std::uint8_t>> markBuffer;
    bool isProcessing = false;
    bool isCopying = false;
    /// Enhancements computed so far (each photo is enhanced at most once).
    int enhanceCount = 0;

protected:
    void viewDidLoad() override;
    void loadCurrent() override;
    bool isVideo() const override;
    void loadFailed() override;
    bool hasShare() const override { return true; }
    bool hasEnhance() const override { return true; }
    void actionSheetClicked(platform::ui::ActionSheet &sheet, int buttonIndex) override;

    /// How long a video's poster may take (main-queue clock) before the load ends as a video that
    /// cannot be played.
    static constexpr double kPosterTimeoutSeconds = 30.0;

private:
    const AppSeamsRef seams_;

    void setUpItem();
    void getAlbumThumbnail();
    void showImage(std::shared_ptr<const platform::Image> image);
    void handleVideoThumbailFailed();
    void showShareActivity(const std::filesystem::path &file);
    /// Opens the export screen on `item` (the one shown when Share was pressed) and its copy.
    void showConvertController(const std::shared_ptr<LocalMedia> &item, bool photo);
    void showQuitAlert(const std::string &message, const std::string &otherButton);
    void deleteCurrent(bool thenLeave);
    /// The album list was reloaded: the browser pages through the new one, at the item it shows.
    void albumListChanged();

    std::uint64_t loadGeneration_ = 0;
    bool posterPending_ = false;  // a video's poster is being made for loadGeneration_
};

}  // namespace tavrix
