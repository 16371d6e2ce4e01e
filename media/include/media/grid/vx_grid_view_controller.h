// The date-sectioned media grid: one section per day with a 30-point header, two 2:1 thumbnail
// columns in portrait and three in landscape, a spinner while the list loads, a label when it is
// empty, and an edit mode in which taps mark items. It observes its list, which asks it before
// replacing what is shown. Base of the album and camera pages and of the home screen.
//
// A grid is made with the application's context: the window it is shown in, and what its cells
// use (the main queue, the media seams).
//
// Life cycle: on screen (observer registered, stopUpdate clear) between did-appear and
// did-disappear. Lists of more than 100 items fetch no camera thumbnails while a drag or its
// deceleration runs; the grid reloads when scrolling stops. Main thread only.
#pragma once

#include <media/lists/media_data_source.h>

#include <tavrix_app/shell/app_context.h>

#include <platform/ui/screen.h>
#include <platform/ui/widgets.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tavrix {

struct AlbumLoads;

inline constexpr const char *kHeaderIdentifier = "HeaderIdentifier";
inline constexpr const char *kMediaCellIdentifier = "MediaCellIdentifier";

/// The day header of a section.
class SectionTitleView : public platform::ui::View {
public:
    explicit SectionTitleView(std::string id = "SectionTitleView");
    const char *kind() const override { return "SectionTitleView"; }
    std::shared_ptr<platform::ui::Label> sectionName;
};

/// What a media page reports to the screen that holds it: the edit pool's size after a tap.
class SelectFeedbackTarget {
public:
    virtual ~SelectFeedbackTarget() = default;
    virtual void selectFeedback(std::uint64_t count, std::uint64_t total) = 0;
};

/// What a media page tells the screen that holds it when it came on screen (a page turn ended).
class PageShownTarget {
public:
    virtual ~PageShownTarget() = default;
    virtual void pageDidShow(const platform::ui::Screen &page) = 0;
};

class VXGridViewController : public platform::ui::Screen, public IDataSourceChange {
public:
    /// `context`: the window the grid is shown in and what its cells use.
    explicit VXGridViewController(std::string id, AppContextRef context);
    ~VXGridViewController() override;

    std::shared_ptr<platform::ui::Grid> baseCollectionView;
    std::shared_ptr<platform::ui::Spinner> baseLoadingBar;
    std::shared_ptr<platform::ui::Label> noFile;
    /// The list shown (the lists are process-wide single instances).
    IMediaDataSource *mDataSource = nullptr;
    platform::ui::Size cellSize{186, 93};
    bool isViewShowed = false;
    bool isScrolling = false;
    bool isEditModeOn = false;
    bool stopUpdate = false;

    /// Reloads the list itself when reUpdate is set, else only the view.
    virtual void updateData();
    /// Read through here, so a subclass may answer it.
    virtual bool reUpdate() const { return reUpdate_; }
    void setReUpdate(bool on) { reUpdate_ = on; }

    bool isAllowedChange() override;
    void notifyDataSourceChange() override;
    /// The list could not be read: no "no files" label for it, and the next update asks again.
    void notifyLoadFailed(bool cameraAnswered) override;

    /// A tap outside edit mode: the item becomes the list's selected one.
    virtual void mediaClick(const MediaPtr &item);
    /// A tap in edit mode toggled an item; `count` is the pool's new size.
    virtual void selectFeedback(std::uint64_t count);
    bool isSelectedEmpty();
    /// Cell size from the main screen's bounds: landscape (longer - 5) / 3, portrait
    /// (shorter - 3) / 2, height half the width; then the view reloads.
    void screenOrientationChanged(bool landscape);

    /// The main screen's size (the context's window's; 375 x 667 without one).
    platform::ui::Size mainScreenSize() const;

    int supportedOrientations() override { return platform::ui::kOrientationMaskAll; }

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    const AppContextRef context_;  // never null

    std::shared_ptr<platform::ui::View> cellForItem(int section, int item);
    std::shared_ptr<platform::ui::View> headerForSection(int section);
    void didSelectItem(int section, int item);
    void scrollingStopped();

private:
    bool reUpdate_ = false;
    /// The album loads of this grid's cells: their queue and the frame they owe (made with the
    /// view; the cells and the loads still running hold it too).
    std::shared_ptr<AlbumLoads> albumLoads_;
};

/// A page of the media library: its item opens the page's browser over the library screen
/// (parentController), which also hears the page's selections and its coming on screen.
///
/// A list that could not be read is asked for again while the page is on screen: a camera that
/// did not answer is asked a small question every kAskAgainSeconds (on the main queue's clock)
/// until it answers, and then for its list; one that answered is asked for its list once more at
/// once. Meanwhile the spinner turns. Only a second refusal by a camera that answers is said (the
/// library screen's "operation failed"), once; the camera side's loss ends the asking.
class LibraryGridPage : public VXGridViewController {
public:
    static constexpr double kAskAgainSeconds = 2.0;

    std::weak_ptr<platform::ui::Screen> parentController;
    void mediaClick(const MediaPtr &item) override;
    void selectFeedback(std::uint64_t count) override;
    void notifyDataSourceChange() override;
    void notifyLoadFailed(bool cameraAnswered) override;
    /// The camera side said the camera is lost: the page asks no more and says nothing.
    void cameraLost();
    /// Whether the page waits for the camera to ask for its list again.
    bool askingAgain() const { return asking_; }

protected:
    /// `browserStoryboard` and `browserId` name the browser screen an item opens.
    LibraryGridPage(std::string id, std::string browserStoryboard, std::string browserId, AppContextRef context);
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void askAgainNow();
    void askAgainLater();
    /// On screen, not editing, the camera not said lost, and this round of asking still current.
    bool stillAsking(std::uint64_t round) const;
    void stopAsking();

    std::string browserStoryboard_, browserId_;
    // Main thread only.
    std::uint64_t askRound_ = 0;  // a later round (or its end) drops the earlier one's steps
    bool asking_ = false;
    int refusals_ = 0;  // failed listings in a row by a camera that answered
    bool cameraLost_ = false;
};

/// The album page of the media library: the album list of its context's media seams.
class LocalGridController : public LibraryGridPage {
public:
    explicit LocalGridController(AppContextRef context);

protected:
    void viewDidLoad() override;
};

/// The camera page of the media library: the camera list of its context's media seams.
class CameraGridController : public LibraryGridPage {
public:
    explicit CameraGridController(AppContextRef context);

protected:
    void viewDidLoad() override;
};

/// Registers the grid pages ("Main" "LocalGrid", "Camera" "CameraGrid") and the cell and header
/// nibs, made with `context`.
void registerMediaScreens(AppContextRef context);

}  // namespace tavrix
