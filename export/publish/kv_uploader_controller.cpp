// The own service's screens and the other publishing screens.
//
// Index: KVUploaderController · HistoryCell · HistoryListController · FacebookViewController ·
//        storyboard "Converter"
#include <export/publish/kv_uploader_controller.h>

#include <publish/share_util.h>
#include <publish/upload_service.h>
#include <publish/youtube_view_controller.h>
#include <export/share/activitys_view_controller.h>

#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/utils.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/strings.h>
#include <platform/ui/window.h>
#include <platform/user_defaults.h>

#include <algorithm>
#include <filesystem>

namespace tavrix {
using namespace platform::ui;

namespace {

// Without a key window the layout uses a fixed 375 by 667 size.
Size screenSize(const AppContext &context)
{
    Window *window = context.keyWindow();
    return window ? window->size() : Size{375, 667};
}

std::string deviceId(const AppContext &context)
{
    if (AppDelegate *app = context.application())
        return app->deviceID();
    return context.userDefaults()->getString("DeviceUUID").value_or("");
}

std::shared_ptr<Button> barButton(const std::string &id, const std::string &title, Rect frame)
{
    auto button = std::make_shared<Button>(id, frame);
    button->title = title;
    return button;
}

// Returns a getter for a weak reference to the screen, cast to T; taps, table callbacks and
// network replies capture it, so they never keep the screen alive and get null once it is gone or
// is not a T.
template <typename T>
std::function<std::shared_ptr<T>()> weakSelf(Screen &screen)
{
    std::weak_ptr<Screen> weak = screen.weak_from_this();
    return [weak] { return std::dynamic_pointer_cast<T>(weak.lock()); };
}

}  // namespace

// ---- KVUploaderController ----

KVUploaderController::KVUploaderController(AppContextRef context)
    : BaseViewController("KVUploaderController"), context_(requireContext(std::move(context)))
{
}

void KVUploaderController::loadView()
{
    auto root = std::make_shared<View>("KVUploaderController", Rect{{0, 0}, screenSize(*context_)});
    root->setBackgroundColor(Color::white());
    setView(root);
}

// The form is built 84 points down and the history button 296 below that; the publisher is made
// here, before viewDidAppear loads its account, with this screen as its listener and the upload
// file's path as its bean.
void KVUploaderController::viewDidLoad()
{
    BaseViewController::viewDidLoad();
    Size size = screenSize(*context_);
    navigationItem().title = platform::L("publish_str");
    auto self = weakSelf<KVUploaderController>(*this);
    auto cancel = barButton("quiro.cancel", platform::L("cancel_string"), makeRect(0, 0, 80, 44));
    cancel->addTap([self] {
        if (auto s = self())
            s->cancelAction();
    });
    navigationItem().leftButton = cancel;
    form_ = UploadForm::build(*view(), "quiro", 84);
    form_.uploadButton->addTap([self] {
        if (auto s = self())
            s->uploadAction();
    });
    auto history = barButton("quiro.history", platform::L("my_upload_list"), makeRect(16, 84 + 296, size.width - 32, 40));
    history->titleColor = Color{0.1, 0.4, 0.9, 1};
    history->addTap([self] {
        if (auto s = self())
            s->historyList();
    });
    view()->addSubview(history);

    publisher_ = std::make_shared<BelmarPublisher>(context_);
    publisher_->setPublishBean(std::make_shared<PublishFile>(filePathOfUrl(uploadFileURL_)));
    // A dynamic cast: the publisher gets a null listener unless this screen is an
    // OnPublishEventListener.
    publisher_->setEventListener(std::dynamic_pointer_cast<OnPublishEventListener>(shared_from_this()));
    form_.titleField->text = publisher_->publishBean().pTitle;
    form_.desField->text = publisher_->publishBean().pDesc;

    // A null result from instanceView falls back to a plain progress view.
    uploadProgressDialog_ = CustomProgressView::instanceView();
    if (!uploadProgressDialog_)
        uploadProgressDialog_ = std::make_shared<CustomProgressView>();
    uploadProgressDialog_->setPublishDelegate(publisher_);
    // Covers the whole screen, but is added only when an upload starts (onStart).
    uploadProgressDialog_->setFrame(view()->frame());
    uploadProgressDialog_->titleLabel->text = platform::L("upload_str");
    uploadProgressDialog_->cancelButton->title = platform::L("cancel_string");
}

void KVUploaderController::viewDidAppear(bool animated)
{
    BaseViewController::viewDidAppear(animated);
    // The account is loaded on each appearance and released on each disappearance; an upload in
    // flight keeps its own copy.
    publisher_->initailParams();
}

void KVUploaderController::viewDidDisappear(bool animated)
{
    BaseViewController::viewDidDisappear(animated);
    publisher_->uninitial();
}

// The fields' text is copied into the bean before the start, because the publisher reads the title
// and description later for the server notification.
void KVUploaderController::uploadAction()
{
    form_.resignAll();
    publisher_->publishBean().pTitle = form_.titleField->text;
    publisher_->publishBean().pDesc = form_.desField->text;
    publisher_->startPublish();
}

// Dismisses the navigation container this screen sits in when there is one, and only when it was
// presented; otherwise the tap does nothing.
void KVUploaderController::cancelAction()
{
    form_.resignAll();
    Screen *container = navigationContainer();
    Screen *target = container ? container : this;
    if (target->presentingScreen())
        target->dismiss(true);
}

// Nothing happens when the storyboard has no "HistoryList" screen registered.
void KVUploaderController::historyList()
{
    auto history = Storyboard::instantiate("Converter", "HistoryList");
    if (!history)
        return;
    Screen *container = navigationContainer();
    (container ? container : this)->present(history, true);
}

void KVUploaderController::onStart()
{
    uploadProgressDialog_->progressBar->progress = 0;
    uploadProgressDialog_->percentLabel->text = "0%";
    // Added only when not already shown, so a second start does not add the dialog twice.
    if (!uploadProgressDialog_->superview())
        view()->addSubview(uploadProgressDialog_);
}

void KVUploaderController::onProgress(int percent)
{
    // Percent 0 to 100 becomes the bar's 0 to 1: 42 gives 0.42 and "42%".
    uploadProgressDialog_->progressBar->progress = percent / 100.0;
    uploadProgressDialog_->percentLabel->text = std::to_string(percent) + "%";
}

// The publisher's message is ignored; the alert always shows the same localized text.
void KVUploaderController::onFailed(const std::optional<std::string> &)
{
    uploadProgressDialog_->removeFromSuperview();
    Utils::showAlert("", platform::L("upload_failed"));
}

void KVUploaderController::onCanceled()
{
    uploadProgressDialog_->removeFromSuperview();
}

void KVUploaderController::onFinished()
{
    uploadProgressDialog_->removeFromSuperview();
    // After a finished upload the history list is presented, where the new file appears once the
    // service lists it.
    historyList();
}

// ---- HistoryCell ----

HistoryCell::HistoryCell() : View("HistoryCell", makeRect(0, 0, 375, kHeight))
{
    setBackgroundColor(Color::white());
    nameLabel = std::make_shared<Label>("HistoryCell.name", makeRect(12, 6, 185, 26));
    nameLabel->bold = true;
    stateIndicator = std::make_shared<View>("HistoryCell.indicator", makeRect(12, 38, 10, 10));
    stateLabel = std::make_shared<Label>("HistoryCell.state", makeRect(28, 32, 170, 22));
    stateLabel->fontSize = 13;
    // The right end stays free for the table's delete button.
    shareButton = std::make_shared<Button>("HistoryCell.share", makeRect(205, 12, 80, 36));
    shareButton->title = platform::L("share_str");
    shareButton->setBackgroundColor({0.1, 0.45, 0.9, 1});
    shareButton->layer().cornerRadius = 5;
    shareButton->addTap([this] { onShareAction(); });
    for (auto v : std::initializer_list<std::shared_ptr<View>>{nameLabel, stateIndicator, stateLabel, shareButton})
        addSubview(v);
    // Run once here so the indicator is round before the table lays the cell out.
    layoutSubviews();
}

void HistoryCell::layoutSubviews()
{
    stateIndicator->layer().masksToBounds = true;
    // A radius of half the 10-point indicator makes it a circle.
    stateIndicator->layer().cornerRadius = 5;
}

void HistoryCell::setData(const PublishedItem &item)
{
    // Kept as a copy so the share button reports this row's item.
    itemRef = item;
    nameLabel->text = item.mName;
    switch (item.iState) {
    case PublishedItem::kWaiting:
        stateLabel->text = platform::L("p_state_waiting");
        stateIndicator->setBackgroundColor({1, 0.85, 0, 1});
        break;
    case PublishedItem::kPassed:
        stateLabel->text = platform::L("p_state_passed");
        stateIndicator->setBackgroundColor({0.1, 0.75, 0.2, 1});
        break;
    case PublishedItem::kRefused:
        stateLabel->text = platform::L("p_state_refused");
        stateIndicator->setBackgroundColor({0.9, 0.1, 0.1, 1});
        break;
    default:
        break;  // no state of its own: left as it was
    }
    // Sharing is possible only for a passed item; otherwise the button is dimmed to 0.35.
    shareButton->enabled = item.iState == PublishedItem::kPassed;
    shareButton->setAlpha(shareButton->enabled ? 1.0 : 0.35);
}

void HistoryCell::onShareAction()
{
    // The delegate is weak; with no listener left the tap does nothing.
    if (auto listener = delegate.lock())
        listener->onShareAction(itemRef);
}

// ---- HistoryListController ----

HistoryListController::HistoryListController(AppContextRef context)
    : BaseViewController("HistoryListController"), context_(requireContext(std::move(context)))
{
}

void HistoryListController::loadView()
{
    auto root = std::make_shared<View>("HistoryListController", Rect{{0, 0}, screenSize(*context_)});
    root->setBackgroundColor({0.94, 0.94, 0.96, 1});
    setView(root);
}

// A 64-point bar holds the close button, a centred title with 90 points free on each side, and the
// refresh button; the table fills the rest below it, and the first load starts only after the
// table exists, since its reply reloads the table.
void HistoryListController::viewDidLoad()
{
    BaseViewController::viewDidLoad();
    Size size = screenSize(*context_);
    auto self = weakSelf<HistoryListController>(*this);
    auto bar = std::make_shared<View>("history.bar", makeRect(0, 0, size.width, 64));
    bar->setBackgroundColor({0.1, 0.1, 0.12, 1});
    view()->addSubview(bar);
    mTitleLabel_ = std::make_shared<Label>("history.title", makeRect(90, 20, size.width - 180, 44));
    mTitleLabel_->text = platform::L("my_upload_list");
    mTitleLabel_->textColor = Color::white();
    mTitleLabel_->bold = true;
    mTitleLabel_->alignment = TextAlignment::Center;
    view()->addSubview(mTitleLabel_);
    auto close = barButton("history.close", platform::L("close_str"), makeRect(4, 20, 80, 44));
    close->addTap([self] {
        if (auto s = self())
            s->cancelAction();
    });
    view()->addSubview(close);
    auto refresh = barButton("history.refresh", platform::L("refresh_str"), makeRect(size.width - 94, 20, 90, 44));
    refresh->addTap([self] {
        if (auto s = self())
            s->onRefreshData();
    });
    view()->addSubview(refresh);

    mTableView_ = std::make_shared<Table>("history.table", makeRect(0, 64, size.width, size.height - 64));
    mTableView_->setBackgroundColor(Color::white());
    mTableView_->registerNib("HistoryCell", HistoryCell::kReuseIdentifier);
    mTableView_->rowHeight = HistoryCell::kHeight;
    mTableView_->highlightsRows = false;
    mTableView_->deleteTitle = platform::L("delete_str");
    // Zero rows once the controller is gone.
    mTableView_->numberOfRows = [self] {
        auto s = self();
        return s ? static_cast<int>(s->historyList_.size()) : 0;
    };
    // A row outside the list or a reused cell that is not a HistoryCell gives no cell; the
    // delegate is set on each use because a reused cell may carry another row's data.
    mTableView_->cellForRow = [self](int row) -> std::shared_ptr<View> {
        auto s = self();
        if (!s || row < 0 || row >= static_cast<int>(s->historyList_.size()))
            return nullptr;
        auto cell = std::dynamic_pointer_cast<HistoryCell>(
            s->mTableView_->dequeueReusableCell(HistoryCell::kReuseIdentifier, row));
        if (!cell)
            return nullptr;
        cell->delegate = std::dynamic_pointer_cast<OnCellActionListener>(s);
        cell->setData(s->historyList_[static_cast<std::size_t>(row)]);
        return cell;
    };
    mTableView_->canEditRow = [](int) { return true; };
    // Every row can be deleted; the delete goes to the service and the row leaves the list only
    // after the service accepts it.
    mTableView_->commitDelete = [self](int row) {
        if (auto s = self())
            s->removeMyRecord(row);
    };
    view()->addSubview(mTableView_);
    mIndicatorView_ = std::make_shared<Spinner>("history.indicator", makeRect(size.width / 2 - 18, size.height / 2, 37, 37));
    view()->addSubview(mIndicatorView_);
    reloadHistoryData();
}

void HistoryListController::stopIndicator()
{
    // Stopped only while it animates, so a second stop does nothing.
    if (mIndicatorView_->animating)
        mIndicatorView_->stopAnimating();
}

// The spinner starts first; a missing service address is reported through the main queue like a
// reply. A failure's text is the reply's error, or "HTTP 500" for status 500 when that error is
// empty.
void HistoryListController::reloadHistoryData()
{
    mIndicatorView_->startAnimating();
    std::string url = upload_service::actionUrl(*context_->appSettings(), "getFilelist");
    auto self = weakSelf<HistoryListController>(*this);
    if (url.empty()) {
        context_->mainQueue()->post([self] {
            if (auto s = self())
                s->requestFailed("no service address is set");
        });
        return;
    }
    platform::HttpClient::postForm(url, upload_service::getFilelistFields(deviceId(*context_)),
                                   platform::seconds(upload_service::kPostTimeoutSeconds),
                                   [self, main = context_->mainQueue()](const platform::HttpResult &reply) {
                                       main->post([self, reply] {
                                           auto s = self();
                                           if (!s)
                                               return;
                                           if (reply.ok())
                                               s->requestFinished(reply);
                                           else
                                               s->requestFailed(reply.error.empty()
                                                                    ? "HTTP " + std::to_string(reply.status)
                                                                    : reply.error);
                                       });
                                   });
}

void HistoryListController::requestFinished(const platform::HttpResult &reply)
{
    // The spinner stops whether or not the body parses.
    handleResultJson(JSONValue(reply.body));
    stopIndicator();
}

void HistoryListController::requestFailed(const std::string &error)
{
    platform::logLine("fetchFailed:%s", error.c_str());
    stopIndicator();
}

void HistoryListController::handleResultJson(const JSONParsed &value)
{
    // A reply that is not an object is logged by its first 200 characters and leaves the list as
    // it was.
    if (!value.isObject()) {
        platform::logLine("fetchResultError ::%s", value.description().substr(0, 200).c_str());
        return;
    }
    // Only a reply the service helper accepts replaces the list and reloads the table; otherwise
    // the old rows stay.
    if (auto items = upload_service::historyFromReply(value)) {
        historyList_ = std::move(*items);
        mTableView_->reloadData();
    }
}

void HistoryListController::removeMyRecord(int row)
{
    if (row < 0 || row >= static_cast<int>(historyList_.size()))
        return;
    // The identifier is copied now, because the row number may point elsewhere once the reply
    // arrives.
    std::string fileId = historyList_[static_cast<std::size_t>(row)].mFileID;
    std::string url = upload_service::actionUrl(*context_->appSettings(), "deleteFile");
    mIndicatorView_->startAnimating();
    auto self = weakSelf<HistoryListController>(*this);
    // Without a service address nothing is sent, the spinner stops and the row stays.
    if (url.empty()) {
        stopIndicator();
        return;
    }
    platform::HttpClient::postForm(
        url, upload_service::deleteFileFields(fileId), platform::seconds(upload_service::kPostTimeoutSeconds),
        [self, fileId, main = context_->mainQueue()](const platform::HttpResult &reply) {
            main->post([self, fileId, reply] {
                auto s = self();
                if (!s)
                    return;
                s->stopIndicator();
                if (!upload_service::deleteAccepted(reply)) {
                    platform::logLine("deleteFile refused: %s (HTTP %ld)", reply.error.c_str(), reply.status);
                    return;
                }
                // By identifier: a refresh may have reordered the list since the delete was sent.
                std::erase_if(s->historyList_, [&](const PublishedItem &item) { return item.mFileID == fileId; });
                s->mTableView_->reloadData();
            });
        });
}

void HistoryListController::onRefreshData()
{
    reloadHistoryData();
}

void HistoryListController::cancelAction()
{
    // The list and table are emptied before the dismissal, which happens only when this screen was
    // presented.
    historyList_.clear();
    mTableView_->reloadData();
    if (presentingScreen())
        dismiss(true);
}

void HistoryListController::onShareAction(const PublishedItem &item)
{
    platform::logLine("OnShareAction = %s", item.mName.c_str());
    // Shares the item's name, thumbnail, share address and description, anchored on this screen's
    // view.
    ShareUtil(context_).oneKeyShareWithContent(item.mName, item.thumbnailURL, item.shareURL, item.mDesc, view());
}

// ---- FacebookViewController ----

FacebookViewController::FacebookViewController(AppContextRef context)
    : BaseViewController("FacebookController"), context_(requireContext(std::move(context)))
{
}

std::string FacebookViewController::contentKind() const
{
    // Only an exact lowercase ".jpg" extension counts as a photo: "a.jpg" gives "photo", while
    // "a.JPG" or "a.png" give "video".
    std::string extension = std::filesystem::path(uploadPath_).extension().string();
    return extension == ".jpg" ? "photo" : "video";
}

void FacebookViewController::viewDidLoad()
{
    BaseViewController::viewDidLoad();
    Size size = screenSize(*context_);
    auto self = weakSelf<FacebookViewController>(*this);
    // The login button is centred on the screen; the share button's frame is centred on the point
    // (100, 100).
    auto login = barButton("facebook.login", platform::L("sign_in"), makeRect(size.width / 2 - 90, size.height / 2 - 22, 180, 44));
    login->setBackgroundColor({0.23, 0.35, 0.6, 1});
    login->addTap([self] {
        if (auto s = self())
            s->login();
    });
    view()->addSubview(login);
    auto share = barButton("facebook.share", platform::L("share_str"), makeRect(100 - 60, 100 - 22, 120, 44));
    share->setBackgroundColor({0.23, 0.35, 0.6, 1});
    share->addTap([self] {
        if (auto s = self())
            s->upload();
    });
    view()->addSubview(share);
}

void FacebookViewController::upload()
{
    platform::logLine("share %s content of %s", contentKind().c_str(),
                      std::filesystem::path(uploadPath_).filename().c_str());
    // Presents the system share sheet with the file's URL; the completion only logs the chosen
    // activity when it completed.
    auto sheet = platform::ui::makeScreen<ActivitysViewController>(
        context_, std::vector<std::string>{fileUrlOfPath(uploadPath_)});
    sheet->setCompletionHandler([](const std::string &type, bool completed) {
        if (completed)
            platform::logLine("ret = %s", type.c_str());
    });
    present(sheet, true);
}

// ---- Storyboard "Converter" ----

void registerConverterStoryboard(AppContextRef context)
{
    // The context is checked once and captured by the factories that need it; "YouTube" and
    // "Quiro" come wrapped in navigation controllers, which is why the uploader's cancel dismisses
    // its container, and "HistoryCell" is registered so the history table can build its cells.
    context = requireContext(std::move(context));
    Storyboard::registerScreen("Converter", "YouTube", [context] {
        return platform::ui::makeScreen<VXNavigationController>("YouTube",
                                                                platform::ui::makeScreen<YouTubeViewController>(context));
    });
    Storyboard::registerScreen("Converter", "Quiro", [context] {
        return platform::ui::makeScreen<VXNavigationController>("Quiro",
                                                                platform::ui::makeScreen<KVUploaderController>(context));
    });
    Storyboard::registerScreen("Converter", "HistoryList",
                               [context] { return platform::ui::makeScreen<HistoryListController>(context); });
    Storyboard::registerScreen("Converter", "FacebookController",
                               [context] { return platform::ui::makeScreen<FacebookViewController>(context); });
    Storyboard::registerScreen("Converter", "YoukuUploader", [] { return platform::ui::makeScreen<YoukuUploaderController>(); });
    Storyboard::registerNib("HistoryCell", [] { return std::make_shared<HistoryCell>(); });
}

}  // namespace tavrix
