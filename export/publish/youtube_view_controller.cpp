// The video-site upload screen and its sign-in screen.
#include <publish/youtube_view_controller.h>

#include <tavrix_app/shell/utils.h>

#include <platform/app_settings.h>
#include <platform/log.h>
#include <platform/strings.h>
#include <platform/ui/alert.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>

namespace tavrix {
using namespace platform::ui;

namespace {

Size screenSize(const AppContext &context)
{
    Window *window = context.keyWindow();
    // Without a key window the layout falls back to 375 x 667.
    return window ? window->size() : Size{375, 667};
}

std::shared_ptr<Button> barButton(const std::string &id, const std::string &title)
{
    // Every bar button gets the same 80 x 44 frame.
    auto button = std::make_shared<Button>(id, makeRect(0, 0, 80, 44));
    button->title = title;
    return button;
}

}  // namespace

std::string defaultVideoTitle(std::time_t when)
{
    std::tm local{};
    // localtime_r fills the caller's tm instead of a shared static one.
    localtime_r(&when, &local);
    char names[64] = {}, zone[16] = {};
    // Weekday and month names and the zone abbreviation come from the C library's current locale.
    std::strftime(names, sizeof names, "%A %B", &local);
    std::strftime(zone, sizeof zone, "%Z", &local);
    // 0 becomes 12, 13 becomes 1, 12 stays 12; AM/PM is then chosen from tm_hour below 12.
    int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    // The calendar year, not the week-based one; the application's name stays outside the
    // pattern, so no character of it is read as a field.
    char date[160] = {};
    // The result reads "Weekday Month D, YYYY H:MM AM, Zone", minutes padded to two digits.
    std::snprintf(date, sizeof date, "%s %d, %d %d:%02d %s, %s", names, local.tm_mday, local.tm_year + 1900, hour,
                  local.tm_min, local.tm_hour < 12 ? "AM" : "PM", zone);
    return platform::L("app_name") + " Uploaded File (" + date + ")";
}

std::string defaultVideoDescription()
{
    return "Uploaded from " + platform::L("app_name");
}

// ---- VideoSiteAuthController ----

VideoSiteAuthController::VideoSiteAuthController(AppContextRef context, videosite::SiteSettings settings,
                                                 Finished finished)
    : BaseViewController("VideoSiteAuth"), context_(requireContext(std::move(context))),
      settings_(std::move(settings)), finished_(std::move(finished))
{
}

void VideoSiteAuthController::viewDidLoad()
{
    // The screen has a cancel button, a centered hint at 35% of the height, and a spinning
    // indicator under it.
    BaseViewController::viewDidLoad();
    Size size = screenSize(*context_);
    navigationItem().title = platform::L("sign_in");
    auto cancel = barButton("auth.cancel", platform::L("cancel_string"));
    // The closures hold only a weak reference, so the button does not keep the screen alive; the
    // cast is needed because weak_from_this gives a Screen.
    std::weak_ptr<Screen> weak = weak_from_this();
    cancel->addTap([weak] {
        if (auto self = std::dynamic_pointer_cast<VideoSiteAuthController>(weak.lock()))
            self->cancelAction();
    });
    navigationItem().leftButton = cancel;
    auto hint = std::make_shared<Label>("auth.hint", makeRect(24, size.height * 0.35, size.width - 48, 80));
    hint->text = platform::L("continue_in_browser");
    hint->alignment = TextAlignment::Center;
    hint->numberOfLines = 0;
    view()->addSubview(hint);
    auto spinner = std::make_shared<Spinner>("auth.spinner", makeRect(size.width / 2 - 18, size.height * 0.35 + 96, 37, 37));
    spinner->startAnimating();
    view()->addSubview(spinner);
}

void VideoSiteAuthController::viewDidAppear(bool animated)
{
    BaseViewController::viewDidAppear(animated);
    // The flow is made once; appearing again, e.g. after the browser returns, does not start a
    // second one.
    if (flow_)
        return;
    flow_ = std::make_unique<videosite::LoopbackAuthFlow>(settings_, context_->mainQueue(), context_->urlOpener());
    std::weak_ptr<Screen> weak = weak_from_this();
    flow_->start([weak](std::optional<videosite::VideoSiteToken> token, const std::string &error) {
        auto self = std::dynamic_pointer_cast<VideoSiteAuthController>(weak.lock());
        if (!self)
            return;
        // The screen pops itself only when it is still on top, so a screen pushed over it is not
        // popped instead.
        if (self->navigationContainer() && self->navigationContainer()->topScreen() == self)
            self->navigationContainer()->popScreen(true);
        // finished_ hears the token, or nullopt and the error, after the pop.
        if (self->finished_)
            self->finished_(token, error);
    });
}

void VideoSiteAuthController::cancelAction()
{
    // When a flow exists only the flow is cancelled here; the screen pops itself only when no flow
    // was made.
    if (flow_)
        flow_->cancel();
    else if (navigationContainer())
        navigationContainer()->popScreen(true);
}

// ---- YouTubeViewController ----

YouTubeViewController::YouTubeViewController(AppContextRef context)
    : BaseViewController("YouTubeViewController"), context_(requireContext(std::move(context))),
      wallClock_([] { return std::time(nullptr); })
{
}

YouTubeViewController::~YouTubeViewController() = default;

void YouTubeViewController::loadView()
{
    Size size = screenSize(*context_);
    // The root view is sized to the screen and drawn white.
    auto root = std::make_shared<View>("YouTubeViewController", Rect{{0, 0}, size});
    root->setBackgroundColor(Color::white());
    setView(root);
}

void YouTubeViewController::viewDidLoad()
{
    BaseViewController::viewDidLoad();
    Size size = screenSize(*context_);
    navigationItem().title = platform::L("publish_str");
    auto cancel = barButton("youtube.cancel", platform::L("cancel_string"));
    std::weak_ptr<Screen> weak = weak_from_this();
    // Each tap asks this helper for a strong reference, so the controls hold only weak ones and do
    // nothing once the screen is gone.
    auto self = [weak] { return std::dynamic_pointer_cast<YouTubeViewController>(weak.lock()); };
    cancel->addTap([self] {
        if (auto s = self())
            s->cancelAction();
    });
    navigationItem().leftButton = cancel;

    accountButton_ = std::make_shared<Button>("youtube.account", makeRect(16, 76, size.width - 32, 36));
    accountButton_->titleColor = Color{0.1, 0.4, 0.9, 1};
    accountButton_->addTap([self] {
        if (auto s = self())
            s->accountButtonAction();
    });
    view()->addSubview(accountButton_);
    fileLabel_ = std::make_shared<Label>("youtube.file", makeRect(16, 116, size.width - 32, 22));
    // Only the file's name is shown, not its folder.
    fileLabel_->text = std::filesystem::path(filePathOfUrl(uploadFileURL_)).filename().string();
    fileLabel_->fontSize = 13;
    fileLabel_->textColor = Color{0.4, 0.4, 0.4, 1};
    view()->addSubview(fileLabel_);
    form_ = UploadForm::build(*view(), "youtube", 146);
    form_.uploadButton->addTap([self] {
        if (auto s = self())
            s->uploadAction();
    });
    // The controller is the uploader's delegate, so it must already be owned by a shared_ptr when
    // the view loads.
    mUploader_ = std::make_shared<YouTubeUploadVideo>(context_->flowQueues());
    mUploader_->setDelegate(std::dynamic_pointer_cast<YouTubeUploadVideoDelegate>(shared_from_this()));
    // Upload stays off until doAuthentication below settles the signed-in state.
    form_.uploadButton->enabled = false;
    doAuthentication();
}

void YouTubeViewController::doAuthentication()
{
    // The service is made once from the app settings and reused; each call reloads the saved
    // token.
    if (!youtubeService_) {
        auto settings = videosite::SiteSettings::fromAppSettings(*context_->appSettings());
        youtubeService_ = std::make_shared<videosite::VideoSiteService>(std::move(settings));
    }
    youtubeService_->loadSaved();
    if (isAuthorized()) {
        userEmailId_ = youtubeService_->email();
        updateUI(true);
        return;
    }
    updateUI(false);
    // Without a client id an alert with tag 0 is shown and no sign-in screen is pushed.
    if (youtubeService_->settings().clientId.empty()) {
        // Without the application's client id the site's sign-in cannot start: say so, rather
        // than open a sign-in screen that closes again without a word.
        platform::logLine("publishing to the video site is not set up: no client id is set (setting videosite_client_id)");
        showAlertView(platform::L("videosite_not_set_up"), 0);
        return;
    }
    // Outside a navigation container no sign-in screen appears.
    if (NavigationContainer *container = navigationContainer())
        container->pushScreen(createAuthController(), true);
}

bool YouTubeViewController::isAuthorized() const
{
    return youtubeService_ && youtubeService_->isAuthorized();
}

std::shared_ptr<VideoSiteAuthController> YouTubeViewController::createAuthController()
{
    std::weak_ptr<Screen> weak = weak_from_this();
    // The sign-in result reaches finishedWithAuth only while this screen still exists.
    return platform::ui::makeScreen<VideoSiteAuthController>(
        context_, youtubeService_->settings(),
        [weak](std::optional<videosite::VideoSiteToken> token, const std::string &error) {
            if (auto self = std::dynamic_pointer_cast<YouTubeViewController>(weak.lock()))
                self->finishedWithAuth(token, error);
        });
}

void YouTubeViewController::finishedWithAuth(const std::optional<videosite::VideoSiteToken> &token,
                                             const std::string &error)
{
    // Any failed sign-in calls signOut and shows the signed-out state; the error is only logged.
    if (!token) {
        platform::logLine("Authentication Error = %s", error.c_str());
        youtubeService_->signOut();
        updateUI(false);
        return;
    }
    // The token is handed to the service and its email becomes the account button's title.
    youtubeService_->setToken(*token);
    userEmailId_ = token->email;
    updateUI(true);
}

void YouTubeViewController::updateUI(bool signedIn)
{
    form_.uploadButton->enabled = signedIn;
    form_.uploadButton->setAlpha(signedIn ? 1.0 : 0.4);
    // Signed out, the account button offers sign-in and the upload button is dimmed to 0.4.
    accountButton_->title = signedIn ? userEmailId_ : platform::L("sign_in");
}

void YouTubeViewController::accountButtonAction()
{
    // Signed out, the button starts sign-in; signed in, it offers a sheet whose choice 0
    // actionSheetClicked takes as logout.
    if (!isAuthorized()) {
        doAuthentication();
        return;
    }
    auto sheet = std::make_shared<ActionSheet>("", platform::L("cancel_string"), platform::L("logout_str"),
                                               std::vector<std::string>{});
    std::weak_ptr<Screen> weak = weak_from_this();
    sheet->onClick = [weak](ActionSheet &, int index) {
        if (auto self = std::dynamic_pointer_cast<YouTubeViewController>(weak.lock()))
            self->actionSheetClicked(index);
    };
    sheet->show();
}

void YouTubeViewController::actionSheetClicked(int index)
{
    // Only choice 0 signs out, and only when a service exists.
    if (index != 0 || !youtubeService_)
        return;
    youtubeService_->signOut();
    userEmailId_.clear();
    updateUI(false);
}

void YouTubeViewController::uploadAction()
{
    // Fields are resigned before their text is read; empty fields get the default title and
    // description.
    form_.resignAll();
    std::string title = form_.titleField->text;
    if (title.empty())
        title = defaultVideoTitle(wallClock_());
    std::string description = form_.desField->text;
    if (description.empty())
        description = defaultVideoDescription();
    mUploader_->uploadYouTubeVideoWithService(youtubeService_, filePathOfUrl(uploadFileURL_), title, description);
}

void YouTubeViewController::uploadYouTubeVideo(YouTubeUploadVideo &, const std::optional<nlohmann::json> &video)
{
    // Success shows an alert tagged 1, which closes the screen when tapped; failure uses tag 0 and
    // leaves it open.
    if (video)
        showAlertView(platform::L("upload_success"), 1);
    else
        showAlertView(platform::L("upload_failed"), 0);
}

void YouTubeViewController::showAlertView(const std::string &message, int tag)
{
    // A single confirm button; the tag carries which alert was shown.
    auto alert = std::make_shared<Alert>("", message, platform::L("confirm"), std::vector<std::string>{});
    alert->tag = tag;
    std::weak_ptr<Screen> weak = weak_from_this();
    alert->onClick = [weak](Alert &a, int index) {
        if (auto self = std::dynamic_pointer_cast<YouTubeViewController>(weak.lock()))
            self->alertClicked(a.tag, index);
    };
    alert->show();
}

void YouTubeViewController::alertClicked(int tag, int)
{
    // Any button of the success alert closes the screen; other alerts just go away.
    if (tag == 1)
        cancelAction();
}

void YouTubeViewController::cancelAction()
{
    form_.resignAll();
    Screen *container = navigationContainer();
    // The navigation container is dismissed when there is one, otherwise this screen; nothing
    // happens when neither was presented.
    Screen *target = container ? container : this;
    if (target->presentingScreen())
        target->dismiss(true);
}

}  // namespace tavrix
