// The own service's screens: the upload screen (title, description, progress dialog, history
// after a finished upload), the upload history with review states, delete and one-key share,
// and the history's cell.
#pragma once

#include <export/publish/belmar_publisher.h>
#include <export/publish/json_extensions.h>
#include <export/publish/publisher.h>
#include <export/publish/upload_form.h>
#include <export/share/activity.h>

#include <tavrix_app/shell/custom_progress_view.h>
#include <tavrix_app/shell/navigation.h>

#include <platform/http_client.h>
#include <platform/ui/widgets.h>

#include <memory>
#include <string>
#include <vector>

namespace tavrix {

// ---- KVUploaderController ----

class KVUploaderController : public BaseViewController, public UploadFileTarget, public OnPublishEventListener {
public:
    explicit KVUploaderController(AppContextRef context);

    void setUploadFileURL(const std::string &fileUrl) override { uploadFileURL_ = fileUrl; }

    void uploadAction();
    void cancelAction();
    void historyList();

    void onStart() override;
    void onProgress(int percent) override;
    void onFailed(const std::optional<std::string> &message) override;
    void onCanceled() override;
    void onFinished() override;

    UploadForm &form() { return form_; }
    std::shared_ptr<BelmarPublisher> publisher() const { return publisher_; }
    std::shared_ptr<CustomProgressView> uploadProgressDialog() const { return uploadProgressDialog_; }

    int supportedOrientations() override { return platform::ui::kOrientationPortrait; }

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    std::string uploadFileURL_;
    const AppContextRef context_;  // never null
    std::shared_ptr<BelmarPublisher> publisher_;
    std::shared_ptr<CustomProgressView> uploadProgressDialog_;
    UploadForm form_;
};

// ---- HistoryCell ----

class OnCellActionListener {
public:
    virtual ~OnCellActionListener() = default;
    virtual void onShareAction(const PublishedItem &item) = 0;
};

class HistoryCell : public platform::ui::View {
public:
    static constexpr const char *kReuseIdentifier = "HistoryCell_ID";
    static constexpr double kHeight = 60;

    HistoryCell();
    const char *kind() const override { return "HistoryCell"; }

    void layoutSubviews();
    void setData(const PublishedItem &item);
    void onShareAction();

    std::weak_ptr<OnCellActionListener> delegate;
    PublishedItem itemRef;
    std::shared_ptr<platform::ui::Label> nameLabel;
    std::shared_ptr<platform::ui::View> stateIndicator;
    std::shared_ptr<platform::ui::Label> stateLabel;
    std::shared_ptr<platform::ui::Button> shareButton;
};

// ---- HistoryListController ----

class HistoryListController : public BaseViewController, public OnCellActionListener {
public:
    explicit HistoryListController(AppContextRef context);

    void reloadHistoryData();
    void requestFinished(const platform::HttpResult &reply);
    void requestFailed(const std::string &error);
    void handleResultJson(const JSONParsed &value);
    /// Deletes the entry of `row` on the service; it leaves the list once the service agreed.
    void removeMyRecord(int row);
    void onRefreshData();
    void cancelAction();
    void onShareAction(const PublishedItem &item) override;

    const std::vector<PublishedItem> &historyList() const { return historyList_; }
    std::shared_ptr<platform::ui::Table> tableView() const { return mTableView_; }
    std::shared_ptr<platform::ui::Spinner> indicatorView() const { return mIndicatorView_; }

    int supportedOrientations() override { return platform::ui::kOrientationPortrait; }

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void stopIndicator();

    const AppContextRef context_;  // never null
    std::vector<PublishedItem> historyList_;
    std::shared_ptr<platform::ui::Table> mTableView_;
    std::shared_ptr<platform::ui::Spinner> mIndicatorView_;
    std::shared_ptr<platform::ui::Label> mTitleLabel_;
};

// ---- Other publishing screens ----

/// Shares one local photo or video on the social network; its share dialog is the share sheet.
class FacebookViewController : public BaseViewController, public UploadPathTarget {
public:
    /// `context`: the window it fills and what its share sheet uses.
    explicit FacebookViewController(AppContextRef context);
    void setUploadPath(const std::string &path) override { uploadPath_ = path; }

    /// "photo" for the extension "jpg" exactly, otherwise "video".
    std::string contentKind() const;
    /// The share dialog in its mode 2: the share sheet over the file.
    void upload();
    void login() {}

protected:
    void viewDidLoad() override;

private:
    const AppContextRef context_;  // never null
    std::string uploadPath_;
};

class YoukuUploaderController : public BaseViewController {
public:
    YoukuUploaderController() : BaseViewController("YoukuUploaderController") {}
};

/// Registers the "Converter" storyboard's scenes and the "HistoryCell" interface file.
/// Registers the upload screens, made with `context`.
void registerConverterStoryboard(AppContextRef context);

}  // namespace tavrix
