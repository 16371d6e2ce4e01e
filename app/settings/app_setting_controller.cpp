/*
 * Builds the app's settings screen and its about screen, and registers both with the storyboard
 * under "Main". The settings screen shows two rows: the clear-cache row and the about row.
 * Choosing the first shows a loading panel, then a background queue empties tmp/photo and
 * tmp/video under the data folder and waits. The main queue then hides the panel and shows a toast
 * with the bytes freed. Table callbacks, the back button and the clearing task hold only weak
 * references to the screen's views, so a closed screen answers zero rows and ignores late results.
 */
#include <settings/app_setting_controller.h>

#include <app_version.h>

#include <platform/data_folder.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/paths.h>
#include <platform/queues.h>
#include <platform/strings.h>
#include <platform/ui/window.h>
#include <tavrix_app/shell/custom_toast.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

namespace tavrix {
using namespace platform::ui;

namespace {

Size screenSize(const AppContext &context)
{
    Window *window = context.keyWindow();
    // Without a key window the layout falls back to a 375 by 667 screen.
    return window ? window->size() : Size{375, 667};
}

void sleepOnWorker(const AppSettingController::Sleeper &sleeper, platform::Duration d)
{
    // A set sleeper replaces the real wait; an empty one blocks the worker thread for the full
    // duration.
    if (sleeper)
        sleeper(d);
    else
        std::this_thread::sleep_for(d);
}

/// The bytes of the regular files at or under `entry`, links not followed.
std::uintmax_t bytesUnder(const std::filesystem::path &entry)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // symlink_status judges a link at `entry` as a link rather than its target, so a link counts
    // as 0 bytes.
    const fs::file_status status = fs::symlink_status(entry, ec);
    if (ec)
        return 0;
    if (fs::is_regular_file(status)) {
        const std::uintmax_t size = fs::file_size(entry, ec);
        return ec ? 0 : size;
    }
    if (!fs::is_directory(status))
        return 0;
    std::uintmax_t total = 0;
    // The walk stops at the first iteration error, so a partly unreadable tree gives a partial
    // total rather than 0.
    for (fs::recursive_directory_iterator it(entry, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        // is_regular_file follows links, so the is_symlink check is what keeps links to files out
        // of the total.
        if (it->is_regular_file(sizeError) && !it->is_symlink(sizeError)) {
            const std::uintmax_t size = it->file_size(sizeError);
            if (!sizeError)
                total += size;
        }
    }
    return total;
}

/// Removes every file and subfolder of the cache folder `relative` (under the data folder `home`),
/// keeping the folder; errors are logged. A folder on the way that is a symbolic link is left
/// alone: what it points at is not the cache's. Returns the bytes that went (links, which stay,
/// are not counted).
std::uintmax_t emptyFolder(const std::filesystem::path &home, const std::filesystem::path &relative)
{
    std::error_code ec;
    std::filesystem::path refused;
    const platform::FolderFd folder = platform::openOwnFolder(home, relative, ec, &refused);
    if (!folder.valid()) {
        // A cache folder that does not exist yet is the normal empty case and is not logged; other
        // refusals are.
        if (ec.value() != ENOENT)
            platform::logLine("%s", platform::leftAloneReason(refused.string(), ec).c_str());
        return 0;
    }
    // Freed bytes are the drop in the total, e.g. 5000 before and 1200 after gives 3800. If the
    // folder grew meanwhile, the result is 0 rather than an unsigned wrap-around.
    const std::uintmax_t before = bytesUnder(home / relative);
    platform::emptyOwnFolder(folder, (home / relative).string());
    const std::uintmax_t after = bytesUnder(home / relative);
    return before > after ? before - after : 0;
}

/// "0 bytes", "512 bytes", "3.5 KB", "12.0 MB", "1.2 GB".
std::string bytesText(std::uintmax_t bytes)
{
    char text[48];
    const double b = static_cast<double>(bytes);
    // Each unit is chosen by raw size and shown to one decimal: 3584 gives "3.5 KB", while 1048575
    // stays in KB and rounds to "1024.0 KB".
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%ju bytes", bytes);
    else if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KB", b / 1024);
    else if (bytes < 1024ull * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MB", b / (1024 * 1024));
    else
        std::snprintf(text, sizeof text, "%.1f GB", b / (1024.0 * 1024 * 1024));
    return text;
}

/// The toast's text: the string table's sentence with its "%s" replaced by the amount.
std::string freedMessage(std::uintmax_t bytes)
{
    std::string text = platform::L("cache_cleared_format");
    // Only the first "%s" is replaced; a string without one is shown unchanged.
    if (const std::size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, bytesText(bytes));
    return text;
}

std::shared_ptr<Button> makeBackButton(const std::string &id, std::weak_ptr<Screen> weak)
{
    // A 44 by 44 button sits under the 20-point top strip. The cast makes a screen of another type
    // ignore the tap.
    auto back = std::make_shared<Button>(id, makeRect(0, 20, 44, 44));
    back->imageName = "btn_back_nor";
    back->addTouchDown([weak] {
        if (auto self = std::dynamic_pointer_cast<AppSettingController>(weak.lock()))
            self->backAction();
    });
    return back;
}

}  // namespace

void AppSettingController::loadView()
{
    Size size = screenSize(*context_);
    auto root = std::make_shared<View>("AppSetting", Rect{{0, 0}, size});
    titleLabel_ = std::make_shared<Label>("app_setting_title", makeRect(44, 20, size.width - 88, 44));
    titleLabel_->textColor = Color::white();
    titleLabel_->alignment = TextAlignment::Center;
    titleLabel_->bold = true;
    root->addSubview(titleLabel_);
    backButton_ = makeBackButton("app_setting_back", weak_from_this());
    root->addSubview(backButton_);
    // The table fills everything below the 64-point header.
    settingTable_ = std::make_shared<Table>("setting_table", makeRect(0, 64, size.width, size.height - 64));
    root->addSubview(settingTable_);
    // A centred 180 by 80 panel stays hidden until a clearing starts.
    loadingView_ = std::make_shared<CornerBackground>(
        "setting_loading", makeRect(size.width / 2 - 90, size.height / 2 - 40, 180, 80));
    loadingView_->setBackgroundColor(Color{0, 0, 0, 0.7});
    loadingMsg_ = std::make_shared<Label>("setting_loading_msg", makeRect(10, 20, 160, 40));
    loadingMsg_->textColor = Color::white();
    loadingMsg_->alignment = TextAlignment::Center;
    loadingView_->addSubview(loadingMsg_);
    loadingView_->setHidden(true);
    root->addSubview(loadingView_);
    setView(root);
}

void AppSettingController::viewDidLoad()
{
    Screen::viewDidLoad();
    view()->setBackgroundImage("app_main_bg");
    // The rows are cleared first so a repeated load does not add the two rows twice.
    settingArray_.clear();
    titleLabel_->text = platform::L("app_setting");
    navigationItem().title = titleLabel_->text;
    loadingMsg_->text = platform::L("cache_clearing");
    initialSettingParams();

    std::weak_ptr<Screen> weak = weak_from_this();
    settingTable_->numberOfRows = [weak]() -> int {
        auto self = std::static_pointer_cast<AppSettingController>(weak.lock());
        return self ? static_cast<int>(self->settingArray_.size()) : 0;
    };
    settingTable_->rowAt = [weak](int row) -> TableRow {
        auto self = std::static_pointer_cast<AppSettingController>(weak.lock());
        TableRow out;
        // A row index outside the array, or a screen already gone, yields an empty row.
        if (!self || row < 0 || row >= static_cast<int>(self->settingArray_.size()))
            return out;
        const SettingParam &param = self->settingArray_[static_cast<std::size_t>(row)];
        out.title = param.paramName;
        // Read-only rows show their value, or nothing when unset, and navigation rows show only
        // the disclosure mark. The action row shows neither.
        if (param.type == SettingRowReadOnly) {
            out.detail = param.strValue.value_or("");
            out.disclosure = true;
        } else if (param.type == SettingRowNavigation) {
            out.disclosure = true;
        }
        return out;
    };
    settingTable_->didSelect = [weak](int row) {
        if (auto self = std::static_pointer_cast<AppSettingController>(weak.lock()))
            self->didSelectRow(row);
    };
    settingTable_->reloadData();
}

void AppSettingController::initialSettingParams()
{
    SettingParam clear(SettingRowAction);
    clear.paramName = platform::L("clear_cache");
    settingArray_.push_back(clear);
    SettingParam about(SettingRowNavigation);
    about.paramName = platform::L("about");
    settingArray_.push_back(about);
}

void AppSettingController::backAction()
{
    if (NavigationContainer *container = navigationContainer())
        container->popScreen(true);
}

void AppSettingController::didSelectRow(int row)
{
    // The choice goes by row index, not by row kind.
    if (row == 0) {
        clearCacheAction();
    } else if (row == 1) {
        // Nothing happens without a navigation container or when "AboutController" cannot be
        // instantiated from "Main".
        if (NavigationContainer *container = navigationContainer())
            if (auto about = Storyboard::instantiate("Main", "AboutController"))
                container->pushScreen(about, true);
    }
}

void AppSettingController::clearCacheAction()
{
    loadingMsg_->text = platform::L("cache_clearing");
    loadingView_->setHidden(false);
    // Only a weak handle to the panel crosses threads, so the task never keeps the screen's views
    // alive.
    std::weak_ptr<CornerBackground> panel = loadingView_;
    const std::filesystem::path home = platform::Paths::home();
    const auto main = context_->mainQueue();
    // The worker captures copies of the path, queue, sleeper and context, and never touches the
    // controller itself.
    context_->globalQueues()->async(platform::QueuePriority::Default, [panel, home, main, sleeper = sleeper_, context = context_] {
        // The total is the sum for both folders; a folder that could not be opened adds 0.
        std::uintmax_t freed = emptyFolder(home, "tmp/photo");
        freed += emptyFolder(home, "tmp/video");
        // Long enough for the message to be read even when there was nothing to remove.
        sleepOnWorker(sleeper, std::chrono::milliseconds(500));
        // Hiding the panel and showing the toast happen on the main queue, after the wait.
        main->post([panel, freed, context] {
            auto view = panel.lock();
            if (!view)
                return;  // the screen went: nothing to end
            view->setHidden(true);
            // The user is told what the clearing gave back, nothing freed included.
            platform::logLine("settings: cache cleared, %ju bytes freed", freed);
            CustomToast::showWithText(context, freedMessage(freed));
        });
    });
}

// ---- AboutViewController ----

void AboutViewController::loadView()
{
    Size size = screenSize(*context_);
    auto root = std::make_shared<View>("AboutController", Rect{{0, 0}, size});
    // The helper makes centred, white, unlimited-line labels inset 20 points on each side and adds
    // them to the root. It captures `root` and `size` by reference, so it is only valid inside
    // this method.
    auto label = [&](const std::string &id, double y, double h, double font, bool bold) {
        auto l = std::make_shared<Label>(id, makeRect(20, y, size.width - 40, h));
        l->textColor = Color::white();
        l->alignment = TextAlignment::Center;
        l->fontSize = font;
        l->bold = bold;
        l->numberOfLines = 0;
        root->addSubview(l);
        return l;
    };
    // Title, version and description stack from 20% of the height down, 40 points apart, and the
    // company line sits 80 points above the bottom.
    titleLabel_ = label("about_title", size.height * 0.2, 36, 26, true);
    versionLabel_ = label("about_version", size.height * 0.2 + 40, 24, 15, false);
    appDescLabel_ = label("about_desc", size.height * 0.2 + 80, 120, 14, false);
    companyInfolabel_ = label("about_company", size.height - 80, 40, 12, false);
    companyInfolabel_->text = "Tavrix 360 team. All rights reserved.";
    setView(root);
}

void AboutViewController::viewDidLoad()
{
    BaseViewController::viewDidLoad();
    view()->setBackgroundImage("app_main_bg");
    titleLabel_->text = platform::L("app_name");
    // The version text is the build's short version string, not a localized one.
    versionLabel_->text = kCFBundleShortVersionString;
    appDescLabel_->text = platform::L("app_desc");
}

void registerSettingsScreens(AppContextRef context)
{
    // The checked context is captured by each factory, so every screen made from the storyboard
    // gets the same context.
    context = requireContext(std::move(context));
    Storyboard::registerScreen("Main", "AppSetting",
                               [context] { return platform::ui::makeScreen<AppSettingController>(context); });
    Storyboard::registerScreen("Main", "AboutController",
                               [context] { return platform::ui::makeScreen<AboutViewController>(context); });
}

}  // namespace tavrix
