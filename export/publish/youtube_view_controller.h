// The video-site upload screen: sign-in (saved authorisation, or the browser sign-in screen),
// the account button with sign-out, and the upload of one video with a title and a description.
#pragma once

#include <export/publish/upload_form.h>
#include <publish/video_site_auth.h>
#include <publish/youtube_upload_video.h>
#include <export/share/activity.h>

#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/navigation.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace tavrix {

/// The title used when the field is empty: "<app name> Uploaded File (<weekday> <month> <day>,
/// <calendar year> <h:mm> <AM/PM>, <zone>)" of the local time `when`.
std::string defaultVideoTitle(std::time_t when);
/// The description used when the field is empty: "Uploaded from <app name>".
std::string defaultVideoDescription();

/// The sign-in screen: tells the user to continue in the browser, runs the loopback flow, and
/// hands the result back. Cancel ends the wait.
class VideoSiteAuthController : public BaseViewController {
public:
    using Finished = std::function<void(std::optional<videosite::VideoSiteToken>, const std::string &error)>;
    /// `context`: the window it fills, the main queue and the URL opener of the sign-in.
    VideoSiteAuthController(AppContextRef context, videosite::SiteSettings settings, Finished finished);
    void cancelAction();

protected:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

private:
    const AppContextRef context_;  // never null
    videosite::SiteSettings settings_;
    Finished finished_;
    std::unique_ptr<videosite::LoopbackAuthFlow> flow_;
};

class YouTubeViewController : public BaseViewController,
                              public UploadFileTarget,
                              public YouTubeUploadVideoDelegate {
public:
    /// `context`: the window it fills, the site's settings, the queues of the upload and what
    /// the sign-in uses.
    explicit YouTubeViewController(AppContextRef context);
    ~YouTubeViewController() override;

    void setUploadFileURL(const std::string &fileUrl) override { uploadFileURL_ = fileUrl; }
    const std::string &uploadFileURL() const { return uploadFileURL_; }

    void doAuthentication();
    bool isAuthorized() const;
    std::shared_ptr<VideoSiteAuthController> createAuthController();
    void finishedWithAuth(const std::optional<videosite::VideoSiteToken> &token, const std::string &error);
    void updateUI(bool signedIn);
    void accountButtonAction();
    void actionSheetClicked(int index);
    void uploadAction();
    void uploadYouTubeVideo(YouTubeUploadVideo &uploader, const std::optional<nlohmann::json> &video) override;
    void showAlertView(const std::string &message, int tag);
    void alertClicked(int tag, int index);
    void cancelAction();

    /// The wall clock of the default title (tests inject one).
    void setWallClock(std::function<std::time_t()> clock) { wallClock_ = std::move(clock); }

    UploadForm &form() { return form_; }
    std::shared_ptr<platform::ui::Button> accountButton() const { return accountButton_; }
    std::shared_ptr<platform::ui::Button> uploadButton() const { return form_.uploadButton; }
    std::shared_ptr<videosite::VideoSiteService> youtubeService() const { return youtubeService_; }
    const std::string &userEmailId() const { return userEmailId_; }

    int supportedOrientations() override { return platform::ui::kOrientationPortrait; }

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    const AppContextRef context_;  // never null
    std::string uploadFileURL_;
    std::shared_ptr<videosite::VideoSiteService> youtubeService_;
    std::shared_ptr<YouTubeUploadVideo> mUploader_;
    std::string userEmailId_;
    UploadForm form_;
    std::shared_ptr<platform::ui::Label> fileLabel_;
    std::shared_ptr<platform::ui::Button> accountButton_;
    std::function<std::time_t()> wallClock_;
};

}  // namespace tavrix
