// The share sheet and the publishing screens on the screen model: which activities a sheet
// offers and where its items go, the completion, the upload history (replies, deletes by
// identifier, refused deletes), the cell states, one-key sharing through a recording opener,
// the upload form's rules, and the video-site screen's signed-in state and default texts.
#include "media/media_context.h"
#include <export/publish/kv_uploader_controller.h>
#include <publish/share_util.h>
#include <publish/youtube_view_controller.h>
#include <export/share/activitys_view_controller.h>

#include <tavrix_app/shell/seams.h>

#include "app/app_fixture.h"
#include "app/overlay_texts.h"
#include "http_stand_in.h"
#include "recording_url_opener.h"
#include "test_files.h"
#include "video_site_stand_in.h"

#include <platform/ui/alert.h>
#include <platform/ui/window.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrix;
using namespace platform::ui;
using namespace export_test;

namespace {

struct PublishScreens : AppFixture {
    void SetUp() override
    {
        services.urlOpener = opener;
        AppFixture::SetUp();
        registerConverterStoryboard(installedContext());
        window = std::make_unique<Window>(Size{375, 667});
        window->makeKeyAndVisible();
        root = std::make_shared<Screen>("root");
        window->setRootScreen(root);
        platform::UserDefaults::standard()->setString("DeviceUUID", "0F8E6C1A-2B3D-4E5F-8A9B-0C1D2E3F4A5B");
    }
    void TearDown() override
    {
        opener->join();
        window.reset();
        AppFixture::TearDown();
    }
    void settings(const nlohmann::json &values)
    {
        std::ofstream(home.path / "settings.json") << values.dump();
        openServices();
        registerConverterStoryboard(installedContext());  // its screens read the settings just opened
        platform::UserDefaults::standard()->setString("DeviceUUID", "0F8E6C1A-2B3D-4E5F-8A9B-0C1D2E3F4A5B");
    }
    bool runUntil(const std::function<bool()> &pred)
    {
        return platform::MainQueue::shared()->runUntil(pred, std::chrono::seconds(60));
    }
    /// What a share sheet uses: the recording opener (the rest: the installed services).
    AppContextRef sheetContext() const
    {
        auto given = std::make_shared<platform::Services>();
        given->urlOpener = opener;
        auto context = std::make_shared<AppContext>();
        context->services = given;
        return completedContext(*context);
    }
    std::shared_ptr<ActivitysViewController> sheetOf(std::vector<std::string> items) const
    {
        return std::make_shared<ActivitysViewController>(sheetContext(), std::move(items));
    }
    static std::vector<std::string> types(const ActivitysViewController &sheet)
    {
        std::vector<std::string> out;
        for (const auto &a : sheet.shownActivities())
            out.push_back(a->activityType());
        return out;
    }

    std::unique_ptr<Window> window;
    std::shared_ptr<Screen> root;
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
};

// ---- Share sheet ----

// The video activity looks at the first item only, lower-cased; the excluded standard types
// never show, and a caller's own activities change nothing.
TEST_F(PublishScreens, SheetOffersTheVideoSiteForAFirstVideo)
{
    struct Case {
        const char *name;
        std::vector<std::string> items;
        bool youtube;
    } cases[] = {
        {"empty", {}, false},
        {"upper-case MOV", {"file:///d/CLIP.MOV"}, true},
        {"mp4", {"file:///d/a.mp4"}, true},
        {"photo then video", {"file:///d/a.jpg", "file:///d/b.mp4"}, false},
        {"video then photo", {"file:///d/b.mp4", "file:///d/a.jpg"}, true},
        {"3gp is not offered", {"file:///d/a.3gp"}, false},
    };
    std::vector<std::string> excluded = {kActivityTypePrint,           kActivityTypeCopyToPasteboard,
                                         kActivityTypeAssignToContact, kActivityTypeAddToReadingList,
                                         kActivityTypeSaveToCameraRoll, kActivityTypeMessage};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ActivitysViewController sheet(sheetContext(), c.items,
                                      {std::make_shared<YoukuActivity>(), std::make_shared<QuiroActivity>()});
        auto shown = types(sheet);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "YouTubeActivity"), c.youtube ? 1 : 0);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "YoukuActivity"), 0);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "QuiroActivity"), 0);
        for (const auto &type : excluded)
            EXPECT_EQ(std::count(shown.begin(), shown.end(), type), 0) << type;
        EXPECT_EQ(sheet.excludedActivityTypes(), excluded);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), kActivityTypeOpen), c.items.empty() ? 0 : 1);
    }
}

// Only the first (video) item reaches the upload screen, as its file URL.
TEST_F(PublishScreens, OnlyTheFirstItemReachesTheVideoSiteScreen)
{
    auto sheet = sheetOf({"file:///d/b%20c.mp4", "file:///d/a.jpg"});
    root->present(sheet, false);
    sheet->select(0);
    auto presented = std::dynamic_pointer_cast<NavigationContainer>(sheet->presentedScreen());
    ASSERT_TRUE(presented);
    auto screen = std::dynamic_pointer_cast<YouTubeViewController>(presented->screens().front());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->uploadFileURL(), "file:///d/b%20c.mp4");
    EXPECT_EQ(filePathOfUrl(screen->uploadFileURL()), "/d/b c.mp4");
    EXPECT_NE(log.find("YouTubeActivity activityViewController"), std::string::npos);
}

// The completion runs once, whatever is pressed and however often.
TEST_F(PublishScreens, CompletionRunsOnce)
{
    int calls = 0;
    std::string lastType;
    auto sheet = sheetOf(std::vector<std::string>{"file:///d/a.jpg"});
    sheet->setCompletionHandler([&](const std::string &type, bool) {
        ++calls;
        lastType = type;
    });
    root->present(sheet, false);
    sheet->select(0);  // open
    sheet->cancel();
    sheet->select(0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lastType, kActivityTypeOpen);
    EXPECT_EQ(opener->opened(), (std::vector<std::string>{"file:///d/a.jpg"}));
    settle(1.0);  // the dismissal's animation
    EXPECT_FALSE(root->presentedScreen());

    // Through the shell's seam, cancelled.
    AppSeams seams;
    seams.shareSheetPresenter = [&](const std::vector<std::string> &urls, std::function<void()> completion,
                                    std::shared_ptr<View>) {
        presentActivitySheet(sheetContext(), *root, urls, std::move(completion));
    };
    int seamCalls = 0;
    seams.presentShareSheet({"file:///d/a.mp4"}, [&] { ++seamCalls; });
    auto shown = std::dynamic_pointer_cast<ActivitysViewController>(root->presentedScreen());
    ASSERT_TRUE(shown);
    shown->cancel();
    shown->cancel();
    EXPECT_EQ(seamCalls, 1);
}

// Catches "Open" giving the user no word: a toast says the desktop was asked, or that it could
// not be.
TEST_F(PublishScreens, OpenSaysWhatHappened)
{
    for (const bool works : {true, false}) {
        opener->result = works;
        auto sheet = sheetOf(std::vector<std::string>{"file:///d/a.jpg"});
        root->present(sheet, false);
        sheet->select(0);  // open
        const auto texts = overlayTexts(*window);
        const std::string want = platform::L(works ? "open_started" : "open_failed");
        EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
        settle(5.0);  // the dismissal and the toast end
    }
}

// Catches a file the program cannot read offered in the sheet, whose Open handed the desktop the
// original path and told the user nothing: the sheet is not offered, one alert says the file
// cannot be read (also for two such files), and the share's completion runs once. Run as root,
// the test reads as an unprivileged user on its own thread (root reads any file).
TEST_F(PublishScreens, UnreadableFileIsNotOffered)
{
    namespace fs = std::filesystem;
    const fs::path dir = home.path / "unreadable";
    fs::create_directories(dir);
    fs::permissions(home.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const char *name : {"a.jpg", "b.mp4"}) {
        std::ofstream(dir / name) << "a picture";
        fs::permissions(dir / name, fs::perms::none);
    }
    struct ReadAsNobody {
        const bool root = ::geteuid() == 0;
        ReadAsNobody()
        {
            if (root)
                ::setfsuid(65534);  // this thread only; the privileges come back with fsuid 0
        }
        ~ReadAsNobody()
        {
            if (root)
                ::setfsuid(0);
        }
    };
    for (const std::vector<std::string> &urls :
         {std::vector<std::string>{fileUrlOfPath((dir / "a.jpg").string())},
          std::vector<std::string>{fileUrlOfPath((dir / "a.jpg").string()), fileUrlOfPath((dir / "b.mp4").string())}}) {
        SCOPED_TRACE(urls.size());
        int completions = 0;
        {
            ReadAsNobody nobody;
            const int fd = ::open((dir / "a.jpg").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            ASSERT_LT(fd, 0) << "the file is still readable";
            presentActivitySheet(sheetContext(), *root, urls, [&] { ++completions; });
        }
        EXPECT_EQ(root->presentedScreen(), nullptr) << "the sheet was offered";
        ASSERT_EQ(window->alerts().size(), 1u);
        EXPECT_EQ(window->alerts()[0]->message(), platform::L("share_cannot_read"));
        EXPECT_EQ(completions, 1);
        EXPECT_TRUE(opener->opened().empty());
        window->alerts()[0]->click(0);
        EXPECT_TRUE(window->alerts().empty());
    }
}

// Catches "Open" on an album item handing the desktop the browser's export copy, which the sheet's
// end removes before the desktop's application has read it: the file the opener gets outlives it.
TEST_F(PublishScreens, OpenedFileOutlivesTheSharedCopy)
{
    const auto copy = home.path / "Documents" / "ALBUM_EXPORT.jpg";
    std::filesystem::create_directories(copy.parent_path());
    std::ofstream(copy) << "the picture";
    auto sheet = sheetOf(std::vector<std::string>{fileUrlOfPath(copy.string())});
    root->present(sheet, false);
    sheet->select(0);  // open
    std::filesystem::remove(copy);  // as the album browser does when the sheet completes
    const auto opened = opener->opened();
    ASSERT_EQ(opened.size(), 1u);
    std::ifstream kept(filePathOfUrl(opened[0]));
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "the picture") << opened[0];
    settle(5.0);  // the dismissal and the toast end
}

// Catches "Open" handing the desktop's application the album's own file (an export copy is the
// album file under a second name; an editor saving in place would write into the album), an
// export no one else names copied where a link does, and the earlier Open's names cleared
// through a linked tmp/ (which deleted the user's files in the folder it points at).
TEST_F(PublishScreens, OpenerGetsItsOwnNameAndNothingIsRemovedThroughALink)
{
    namespace fs = std::filesystem;
    auto inode = [](const fs::path &f) {
        struct stat st {};
        return ::stat(f.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    auto openOne = [&](const fs::path &file) -> fs::path {
        const std::size_t before = opener->opened().size();
        auto sheet = sheetOf(std::vector<std::string>{fileUrlOfPath(file.string())});
        root->present(sheet, false);
        sheet->select(0);  // open
        settle(5.0);       // the dismissal and the toast end
        const auto opened = opener->opened();
        EXPECT_EQ(opened.size(), before + 1);
        return opened.empty() ? fs::path() : fs::path(filePathOfUrl(opened.back()));
    };
    const fs::path documents = home.path / "Documents";
    fs::create_directories(documents);
    std::ofstream(documents / "album.jpg") << "the album's picture";
    fs::create_hard_link(documents / "album.jpg", documents / "ALBUM_EXPORT.jpg");
    std::ofstream(documents / "export.jpg") << "an export";

    const fs::path forAlbum = openOne(documents / "ALBUM_EXPORT.jpg");
    EXPECT_NE(inode(forAlbum), inode(documents / "album.jpg")) << "a copy, not the album's file";
    std::ofstream(forAlbum) << "saved in place by an editor";
    std::ifstream album(documents / "album.jpg");
    std::string text;
    std::getline(album, text);
    EXPECT_EQ(text, "the album's picture");

    const fs::path forExport = openOne(documents / "export.jpg");
    EXPECT_EQ(inode(forExport), inode(documents / "export.jpg")) << "a name of its own, no copy";
    EXPECT_FALSE(fs::exists(forAlbum)) << "each Open replaces the earlier ones";

    // tmp/ a link to a folder of the user's: Open works through it but clears nothing there.
    const fs::path users = home.path / "elsewhere";
    fs::create_directories(users / "open");
    std::ofstream(users / "open" / "precious.txt") << "the user's";
    fs::rename(home.path / "tmp", home.path / "tmp.real");
    fs::create_directory_symlink(users, home.path / "tmp");
    const fs::path throughLink = openOne(documents / "export.jpg");
    EXPECT_TRUE(fs::exists(users / "open" / "precious.txt"));
    EXPECT_TRUE(fs::exists(throughLink));
    fs::remove(home.path / "tmp");
    fs::rename(home.path / "tmp.real", home.path / "tmp");
}

// The activities' contract as the sheet reads it.
TEST_F(PublishScreens, CustomActivitiesContract)
{
    YouTubeActivity youtube;
    FacebookActivity facebook(root);
    QuiroActivity quiro;
    YoukuActivity youku;
    EXPECT_EQ(youtube.activityTitle(), "YouTube");
    EXPECT_EQ(facebook.activityTitle(), "FACEBOOK");
    EXPECT_EQ(quiro.activityTitle(), platform::L("app_name"));
    EXPECT_EQ(youku.activityTitle(), "YouKu");
    EXPECT_TRUE(facebook.canPerformWithActivityItems({}));
    EXPECT_TRUE(quiro.canPerformWithActivityItems({}));
    EXPECT_FALSE(youku.canPerformWithActivityItems({}));
    EXPECT_TRUE(youku.canPerformWithActivityItems({"file:///a.MP4"}));
    EXPECT_EQ(youku.activityViewController(), nullptr);

    quiro.prepareWithActivityItems({"file:///d/x.jpg", "file:///d/y.jpg"});
    auto container = std::dynamic_pointer_cast<NavigationContainer>(quiro.activityViewController());
    ASSERT_TRUE(container);
    EXPECT_TRUE(std::dynamic_pointer_cast<KVUploaderController>(container->topScreen()));

    facebook.prepareWithActivityItems({"file:///d/ALBUM_EXPORT.jpg"});
    auto share = std::dynamic_pointer_cast<FacebookViewController>(facebook.activityViewController());
    ASSERT_TRUE(share);
    EXPECT_EQ(share->contentKind(), "photo");
    share->setUploadPath("/d/ALBUM_EXPORT.JPG");
    EXPECT_EQ(share->contentKind(), "video");
}

// ---- Upload form and upload screen ----

// A line break in the description closes the keyboard and is not inserted.
TEST_F(PublishScreens, LineBreakInTheDescriptionIsRefused)
{
    View root(std::string("r"), makeRect(0, 0, 375, 667));
    UploadForm form = UploadForm::build(root, "f", 0);
    form.titleFieldAction();
    EXPECT_EQ(form.keyboardOwner, "desc");
    EXPECT_FALSE(form.textViewShouldChange("\n"));
    EXPECT_EQ(form.keyboardOwner, "");
    EXPECT_TRUE(form.textViewShouldChange("a\n"));
    EXPECT_TRUE(form.textViewShouldChange("x"));
}

// The upload screen's events: the dialog shows progress, failure shows "upload_failed" only,
// a finished upload opens the history.
TEST_F(PublishScreens, UploadScreenFollowsItsPublisher)
{
    writeFile(home.path / "a.jpg", "jpeg");
    auto container = std::dynamic_pointer_cast<NavigationContainer>(Storyboard::instantiate("Converter", "Quiro"));
    ASSERT_TRUE(container);
    auto screen = std::dynamic_pointer_cast<KVUploaderController>(container->topScreen());
    screen->setUploadFileURL(fileUrlOfPath((home.path / "a.jpg").string()));
    root->present(container, false);
    EXPECT_EQ(screen->form().desField->text, platform::L("upload_default_desc"));
    EXPECT_TRUE(screen->form().titleField->text.ends_with(".jpg"));

    screen->onStart();
    EXPECT_EQ(screen->uploadProgressDialog()->superview(), screen->view().get());
    screen->onProgress(42);
    EXPECT_EQ(screen->uploadProgressDialog()->percentLabel->text, "42%");
    screen->onFailed(std::string("server said no"));
    EXPECT_EQ(screen->uploadProgressDialog()->superview(), nullptr);
    ASSERT_EQ(window->alerts().size(), 1u);
    EXPECT_EQ(window->alerts()[0]->message(), platform::L("upload_failed"));
    window->alerts()[0]->click(0);

    screen->onStart();
    screen->onFinished();
    EXPECT_EQ(screen->uploadProgressDialog()->superview(), nullptr);
    EXPECT_TRUE(std::dynamic_pointer_cast<HistoryListController>(container->presentedScreen()));
}

// ---- History ----

struct HistoryScreens : PublishScreens {
    void SetUp() override
    {
        PublishScreens::SetUp();
        http.server.Post("/index.php/Data/getFilelist", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(m);
            res.set_content(listReply, "application/json");
        });
        http.server.Post("/index.php/Data/deleteFile", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(m);
            res.status = deleteStatus;
            res.set_content(deleteReply, "application/json");
        });
        http.start();
        settings({{"upload_http_base", http.base()}});
    }
    std::shared_ptr<HistoryListController> open()
    {
        auto history = std::dynamic_pointer_cast<HistoryListController>(Storyboard::instantiate("Converter", "HistoryList"));
        root->present(history, false);
        return history;
    }
    void waitIdle(const std::shared_ptr<HistoryListController> &history)
    {
        ASSERT_TRUE(runUntil([&] { return !history->indicatorView()->animating; }));
    }
    static std::string entries(std::initializer_list<std::pair<const char *, int>> items)
    {
        nlohmann::json data = nlohmann::json::array();
        for (auto [id, state] : items)
            data.push_back({{"file_id", id}, {"title", std::string("T") + id}, {"status", state},
                            {"share_url", "https://share.example/v?id=1&x=2"}, {"desc", "nice view"},
                            {"thumbnail_url", "https://share.example/t.jpg"}});
        return nlohmann::json{{"status", 1}, {"data", data}}.dump();
    }

    std::mutex m;  // guards the replies
    std::string listReply = entries({{"a", 0}, {"b", 1}, {"c", 2}});
    int deleteStatus = 200;
    std::string deleteReply = R"({"status":1})";
    HttpStandIn http;  // last: stopped before the replies its handlers read go
};

// The list: status 1 replaces it (an empty array empties it), another status keeps it, text
// that is not JSON is logged and changes nothing.
TEST_F(HistoryScreens, ListRepliesReplaceOrKeep)
{
    auto history = open();
    waitIdle(history);
    ASSERT_EQ(history->historyList().size(), 3u);
    EXPECT_EQ(history->historyList()[1].mFileID, "b");
    ASSERT_TRUE(http.waitForCount(1));
    EXPECT_EQ(http.requests()[0].param("pnum"), "500");

    history->handleResultJson(JSONValue(R"({"status":0})"));
    EXPECT_EQ(history->historyList().size(), 3u);
    history->handleResultJson(JSONValue("<html>"));
    EXPECT_EQ(history->historyList().size(), 3u);
    EXPECT_NE(log.find("fetchResultError ::"), std::string::npos);
    history->handleResultJson(JSONValue(R"({"status":1,"data":[]})"));
    EXPECT_TRUE(history->historyList().empty());
}

// A delete leaves the list only when the service agreed, and by identifier: a refresh between
// the delete and its reply must not remove another entry.
TEST_F(HistoryScreens, DeletesByIdentifierOnlyWhenAgreed)
{
    auto history = open();
    waitIdle(history);
    {
        std::lock_guard lock(m);
        deleteReply = R"({"status":0,"msg":"no"})";
    }
    history->tableView()->commitDeleteRow(0);
    waitIdle(history);
    EXPECT_EQ(history->historyList().size(), 3u);  // refused: kept
    {
        std::lock_guard lock(m);
        deleteStatus = 500;
        deleteReply = "";
    }
    history->tableView()->commitDeleteRow(0);
    waitIdle(history);
    EXPECT_EQ(history->historyList().size(), 3u);

    {
        std::lock_guard lock(m);
        deleteStatus = 200;
        deleteReply = R"({"status":1})";
    }
    history->removeMyRecord(0);  // "a"
    // The list changes before the reply is handled: "a" now sits at row 2.
    history->handleResultJson(JSONValue(entries({{"c", 2}, {"b", 1}, {"a", 0}})));
    waitIdle(history);
    ASSERT_TRUE(runUntil([&] { return history->historyList().size() == 2; }));
    EXPECT_EQ(history->historyList()[0].mFileID, "c");
    EXPECT_EQ(history->historyList()[1].mFileID, "b");
    // The stand-in records after it has answered, each request on its own thread: wait for all
    // four, and pick the deletes out by path, as they may be recorded in any order.
    ASSERT_TRUE(http.waitForCount(4));
    std::vector<std::string> deleted;
    for (const RecordedRequest &r : http.requests())
        if (r.path == "/index.php/Data/deleteFile")
            deleted.push_back(r.param("file_ids"));
    EXPECT_EQ(deleted, (std::vector<std::string>{"a", "a", "a"}));
}

// Cells show the three review states with their texts and colours; only a passed entry shares.
TEST_F(HistoryScreens, CellStates)
{
    struct Case {
        int state;
        const char *text;
        Color color;
        bool share;
    } cases[] = {
        {0, "p_state_waiting", {1, 0.85, 0, 1}, false},
        {1, "p_state_passed", {0.1, 0.75, 0.2, 1}, true},
        {2, "p_state_refused", {0.9, 0.1, 0.1, 1}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        HistoryCell cell;
        PublishedItem item;
        item.iState = c.state;
        item.mName = "name";
        cell.setData(item);
        EXPECT_EQ(cell.stateLabel->text, platform::L(c.text));
        EXPECT_EQ(cell.stateIndicator->backgroundColor().r, c.color.r);
        EXPECT_EQ(cell.stateIndicator->backgroundColor().g, c.color.g);
        EXPECT_EQ(cell.shareButton->enabled, c.share);
        EXPECT_EQ(cell.nameLabel->text, "name");
        // A state of no meaning leaves text and colour.
        item.iState = 7;
        cell.setData(item);
        EXPECT_EQ(cell.stateLabel->text, platform::L(c.text));
        EXPECT_FALSE(cell.shareButton->enabled);
    }
    auto history = open();
    waitIdle(history);
    EXPECT_EQ(history->tableView()->rowHeight, 60);
    auto cell = std::dynamic_pointer_cast<HistoryCell>(history->tableView()->cellForRow(1));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->shareButton->enabled);
}

// One-key share: the platforms with a page; Twitter's page gets "description: link", encoded;
// the opener's answer decides the alert.
TEST_F(HistoryScreens, OneKeyShareOpensThePlatformsPage)
{
    ShareUtil share(installedContext());
    EXPECT_EQ(share.sharePlatforms(), (std::vector<int>{1, 11}));
    auto history = open();
    waitIdle(history);
    auto cell = std::dynamic_pointer_cast<HistoryCell>(history->tableView()->cellForRow(1));
    ASSERT_TRUE(cell);
    cell->shareButton->tap();
    EXPECT_NE(log.find("OnShareAction = Tb"), std::string::npos);
    ASSERT_EQ(window->sheets().size(), 1u);
    auto sheet = window->sheets()[0];
    EXPECT_EQ(sheet->buttons(), (std::vector<std::string>{"Sina Weibo", "Twitter", platform::L("cancel_string")}));
    sheet->click(1);
    ASSERT_EQ(opener->opened().size(), 1u);
    EXPECT_EQ(opener->opened()[0],
              "https://twitter.com/intent/tweet?text=nice%20view%3A%20https%3A%2F%2Fshare.example%2Fv%3Fid%3D1%26x%3D2");
    ASSERT_EQ(window->alerts().size(), 1u);
    EXPECT_EQ(window->alerts()[0]->title(), platform::L("tips"));
    EXPECT_EQ(window->alerts()[0]->message(), platform::L("share_success"));
    window->alerts()[0]->click(0);

    opener->result = false;
    EXPECT_FALSE(share.shareTo(11, "t", "", "l", "d"));
    ASSERT_EQ(window->alerts().size(), 1u);
    EXPECT_EQ(window->alerts()[0]->message(), platform::L("share_failed"));
    EXPECT_EQ(share.shareUrl(22, "t", "i", "l", "d"), "");
    EXPECT_EQ(share.shareUrl(1, "t", "i{text}", "l", "d"),
              "https://service.weibo.com/share/share.php?url=l&title=d%3A%20l&pic=i%7Btext%7D");
}

// ---- Video-site screen ----

// The default title names the calendar year: 30 December 2019 lies in week 1 of 2020.
TEST(VideoSiteTexts, DefaultTitleAndDescription)
{
    const char *source = std::getenv("TAVRIX_SOURCE_DIR");
    ASSERT_TRUE(platform::loadStrings(std::filesystem::path(source) / "resources/strings/en.json"));
    std::tm tm{};
    tm.tm_year = 2019 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 30;
    tm.tm_hour = 16;
    tm.tm_min = 5;
    tm.tm_isdst = -1;
    std::string title = defaultVideoTitle(std::mktime(&tm));
    EXPECT_TRUE(title.starts_with("Tavrix 360 Uploaded File (Monday December 30, 2019 4:05 PM, ")) << title;
    EXPECT_EQ(defaultVideoDescription(), "Uploaded from Tavrix 360");
}

struct VideoSiteScreen : PublishScreens {
    void SetUp() override
    {
        PublishScreens::SetUp();
        auto s = site.settings();
        settings({{"videosite_client_id", s.clientId},
                  {"videosite_auth_url", s.authUrl},
                  {"videosite_token_url", s.tokenUrl},
                  {"videosite_api_base", s.apiBase},
                  {"videosite_upload_base", s.uploadBase},
                  {"videosite_scope", s.scope}});
    }
    std::shared_ptr<YouTubeViewController> open(const std::string &file)
    {
        auto container = std::dynamic_pointer_cast<NavigationContainer>(Storyboard::instantiate("Converter", "YouTube"));
        auto screen = std::dynamic_pointer_cast<YouTubeViewController>(container->topScreen());
        screen->setUploadFileURL(fileUrlOfPath(file));
        screen->setWallClock([] { return std::time_t(1577721900); });
        root->present(container, false);
        return screen;
    }
    VideoSiteStandIn site;
};

// A saved authorisation enables upload at once and names the account; sign-out deletes it;
// cancelling the sheet changes nothing.
TEST_F(VideoSiteScreen, SavedTokenSignsInAtOnce)
{
    videosite::TokenStore().save({"AT-saved", "RT-keep-77", std::time(nullptr) + 3600, "someone@example.org"});
    auto screen = open((home.path / "clip.mp4").string());
    EXPECT_TRUE(screen->uploadButton()->enabled);
    EXPECT_EQ(screen->accountButton()->title, "someone@example.org");
    EXPECT_TRUE(site.http.requests().empty());

    screen->accountButton()->tap();
    ASSERT_EQ(window->sheets().size(), 1u);
    window->sheets()[0]->click(window->sheets()[0]->cancelIndex());
    EXPECT_TRUE(screen->uploadButton()->enabled);
    screen->accountButton()->tap();
    window->sheets()[0]->click(0);
    EXPECT_FALSE(screen->uploadButton()->enabled);
    EXPECT_EQ(screen->accountButton()->title, platform::L("sign_in"));
    EXPECT_FALSE(std::filesystem::exists(platform::Paths::home() / "Zelta360"));
}

// Empty fields upload with the dated title and "Uploaded from ..."; success shows
// "upload_success" and its button closes the screen.
TEST_F(VideoSiteScreen, UploadWithEmptyFields)
{
    writeFile(home.path / "clip.mp4", randomBytes(100000, 4));
    videosite::TokenStore().save({"AT-saved", "RT-keep-77", std::time(nullptr) + 3600, "someone@example.org"});
    auto screen = open((home.path / "clip.mp4").string());
    screen->uploadButton()->tap();
    ASSERT_FALSE(window->alerts().empty());  // the wait indicator
    ASSERT_TRUE(runUntil([&] {
        return !window->alerts().empty() && window->alerts().back()->message() == platform::L("upload_success");
    }));
    {
        std::lock_guard lock(site.sessionMutex);
        std::string title = site.insert["snippet"]["title"];
        EXPECT_TRUE(title.starts_with("Tavrix 360 Uploaded File (")) << title;
        EXPECT_EQ(site.insert["snippet"]["description"], "Uploaded from Tavrix 360");
    }
    window->alerts().back()->click(0);
    settle(1.0);
    EXPECT_FALSE(root->presentedScreen());
    EXPECT_EQ(log.find("AT-saved"), std::string::npos);
}

// Catches a sign-in without a client id that failed without a word: each attempt (opening the
// screen, then "Sign in") shows one alert naming the missing setting, and the screen stays
// signed out with upload disabled.
TEST_F(VideoSiteScreen, NoClientIdStaysSignedOut)
{
    settings({{"videosite_client_id", ""}});
    auto screen = open((home.path / "clip.mp4").string());
    EXPECT_FALSE(screen->uploadButton()->enabled);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1)
            screen->accountButton()->tap();
        settle(1.0);
        ASSERT_EQ(window->alerts().size(), 1u) << "attempt " << attempt;
        EXPECT_NE(window->alerts()[0]->message().find("videosite_client_id"), std::string::npos)
            << window->alerts()[0]->message();
        window->alerts()[0]->click(0);
        EXPECT_TRUE(window->alerts().empty());
        EXPECT_FALSE(screen->uploadButton()->enabled);
        EXPECT_EQ(screen->accountButton()->title, platform::L("sign_in"));
        EXPECT_EQ(screen->navigationContainer()->topScreen(), screen);
    }
    EXPECT_NE(log.find("no client id is set"), std::string::npos);
    EXPECT_TRUE(opener->opened().empty());
}

}  // namespace

namespace {

// An upload the site refuses ends in "upload_failed", and the screen stays open to try again.
TEST_F(VideoSiteScreen, RefusedUploadShowsUploadFailed)
{
    writeFile(home.path / "clip.mp4", randomBytes(1000, 5));
    videosite::TokenStore().save({"AT-saved", "RT-keep-77", std::time(nullptr) + 3600, "someone@example.org"});
    site.failInsert = true;
    auto screen = open((home.path / "clip.mp4").string());
    screen->form().titleField->text = "mine";
    screen->uploadButton()->tap();
    ASSERT_TRUE(runUntil([&] {
        return !window->alerts().empty() && window->alerts().back()->message() == platform::L("upload_failed");
    }));
    window->alerts().back()->click(0);
    settle(1.0);
    EXPECT_TRUE(root->presentedScreen());
    EXPECT_EQ(log.find("AT-saved"), std::string::npos);
    EXPECT_NE(log.find("An error occurred: "), std::string::npos);
}

}  // namespace
