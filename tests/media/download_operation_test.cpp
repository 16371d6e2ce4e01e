// DownloadOperation against the camera simulator's FTP server on 127.0.0.1 and a photo library
// in a test folder: the order of work and its count, the imports and their side files, the
// download folder's naming rule, no resume onto stale files, cancel, pause and restart, and the
// one end block of every run.
#include "media/media_context.h"
#include "operation_fixture.h"

#include <media/cache/mark_data_files.h>
#include "operations/download_name.h"
#include <media/operations/download_operation.h>

#include <mediagen/container_writer.h>
#include <mediagen/record_builder.h>

#include <platform/paths.h>

#include "camera/test_clock.h"
#include "session_options.h"
#include "process_io.h"

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace tavrix;
namespace fs = std::filesystem;

namespace {

/// Records what the box read at every progress report, once per change.
struct RecordingDownload : DownloadOperation {
    using DownloadOperation::DownloadOperation;
    void updateProgress(float fraction) override
    {
        DownloadOperation::updateProgress(fraction);
        if (auto box = progressDialog(); box && (labels.empty() || labels.back() != box->percentLabel->text))
            labels.push_back(box->percentLabel->text);
        fractions.push_back(fraction);
    }
    std::vector<std::string> labels;
    std::vector<float> fractions;
};

std::vector<uint8_t> pattern(std::size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return bytes;
}

struct Download : OperationFixture {
    std::shared_ptr<RecordingDownload> make(std::shared_ptr<EditPool> pool, bool withAlbum = true)
    {
        auto op = std::make_shared<RecordingDownload>(std::move(pool), installedContext());
        op->initial();
        if (withAlbum)
            op->setSelfCollection(platform::PhotoCollection{album, kAlbumTitle});
        op->setFinishedBlock([this] { ends.push_back("finished"); });
        op->setFailedBlock([this] { ends.push_back("failed"); });
        op->setCancelBlock([this] { ends.push_back("cancelled"); });
        return op;
    }
    /// Starts and runs the main queue until a block ran, then drains (a second block would show).
    void runToEnd(const std::shared_ptr<RecordingDownload> &op)
    {
        op->startDownload();
        ASSERT_TRUE(mainUntil([&] { return !ends.empty(); }));
        drain();
    }
    std::vector<platform::PhotoAsset> assets() { return library->fetchAssets(album); }
    static fs::path downloads() { return platform::Paths::documents() / kDownloadFolderName; }
    std::size_t retrCount()
    {
        std::size_t n = 0;
        for (const auto &c : sim.ftpCommands())
            n += c.rfind("RETR", 0) == 0;
        return n;
    }
    std::vector<std::string> ends;
};

}  // namespace

// Catches a pool worked off in the wrong order, a count that does not follow the file in work,
// and photos that get no image asset or get a side file.
TEST_F(Download, WorksFromTheEndAndCounts)
{
    ASSERT_TRUE(connect());
    auto a = cameraItem(10), b = cameraItem(11), c = cameraItem(12);
    auto op = make(poolOf({a, b, c}));
    runToEnd(op);
    EXPECT_EQ(ends, std::vector<std::string>{"finished"});
    // The box reads the file in work when the main thread gets to a report, so on a busy machine
    // a count may be passed over; what it shows only rises, from the files of this pool, to the
    // last one.
    ASSERT_FALSE(op->labels.empty());
    for (std::size_t k = 0; k < op->labels.size(); ++k) {
        EXPECT_TRUE(op->labels[k] == "1/3" || op->labels[k] == "2/3" || op->labels[k] == "3/3") << op->labels[k];
        if (k > 0) {
            EXPECT_LT(op->labels[k - 1], op->labels[k]);
        }
    }
    EXPECT_EQ(op->labels.back(), "3/3");
    EXPECT_EQ(op->successCount(), 3);
    EXPECT_EQ(op->getPoolSize(), 0u);
    auto list = assets();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "IMG_0003.JPG");
    EXPECT_EQ(list[1].name, "IMG_0002.JPG");
    EXPECT_EQ(list[2].name, "IMG_0001.JPG");
    for (const auto &asset : list) {
        EXPECT_EQ(asset.kind, platform::PhotoAssetKind::Image);
        EXPECT_FALSE(fs::exists(platform::Paths::documents() / "DB" / (fs::path(asset.name).stem().string() + ".QZ")));
    }
    EXPECT_EQ(bytesOf(list[2].path), sim.objectContent(10));
    EXPECT_TRUE(!fs::exists(downloads()) || fs::is_empty(downloads()));  // nothing left behind
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->progressDialog());
}

// Catches a side file on the wrong asset (two videos whose recording dates run against the order
// of import), a tail taken by the camera's size, a short video's tail cut or unpadded, and a
// second import of one name replacing the first one's side file.
TEST_F(Download, VideosGetTheirOwnSideFiles)
{
    const auto longVideo = pattern(20000, 1), shortVideo = pattern(5000, 2);
    sim.setObjectContent(20, longVideo);
    sim.setObjectContent(21, shortVideo);
    sim.setObjectDate(20, "20240101T100000");  // video 2 was recorded before video 1
    sim.setObjectDate(21, "20230101T100000");
    ASSERT_TRUE(connect());
    auto v1 = cameraItem(20), v2 = cameraItem(21), again = cameraItem(20);
    auto op = make(poolOf({again, v2, v1}));
    runToEnd(op);
    EXPECT_EQ(ends, std::vector<std::string>{"finished"});
    EXPECT_EQ(op->successCount(), 3);
    std::map<std::string, std::vector<uint8_t>> tails{
        {"VID_0001.MOV", std::vector<uint8_t>(longVideo.end() - 8000, longVideo.end())},
        {"VID_0002.MP4", shortVideo},
    };
    tails["VID_0002.MP4"].resize(8000, 0);
    auto list = assets();
    ASSERT_EQ(list.size(), 3u);
    std::set<std::string> names;
    for (const auto &asset : list) {
        SCOPED_TRACE(asset.name);
        names.insert(asset.name);
        EXPECT_EQ(asset.kind, platform::PhotoAssetKind::Video);
        auto side = readSideFile(asset.name);
        ASSERT_TRUE(side);
        const std::string source = asset.name.find("VID_0002") == 0 ? "VID_0002.MP4" : "VID_0001.MOV";
        EXPECT_EQ(*side, tails[source]);
        EXPECT_EQ(bytesOf(asset.path), source == "VID_0002.MP4" ? shortVideo : longVideo);
    }
    EXPECT_EQ(names.size(), 3u);  // the same camera name twice: two assets, two side files
}

// Catches a download written twice: the file that arrived is copied into the album instead of
// being renamed into place (both lie on one file system here), so the bytes handed to write(2)
// come to twice the clip's size. Prints the counts with the clip's size.
TEST_F(Download, LargeClipIsWrittenOnce)
{
    const auto before = processIo();
    if (!before)
        GTEST_SKIP() << "/proc/self/io cannot be read";
    constexpr std::size_t kClip = 48u << 20;
    const auto clip = pattern(kClip, 6);
    sim.setObjectContent(20, clip);
    ASSERT_TRUE(connect());
    auto op = make(poolOf({cameraItem(20)}));
    const ProcessIo start = *processIo();
    runToEnd(op);
    const ProcessIo end = *processIo();
    EXPECT_EQ(ends, std::vector<std::string>{"finished"});
    const auto list = assets();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(fs::file_size(list[0].path), kClip);
    EXPECT_TRUE(bytesOf(list[0].path) == clip) << "the album holds the camera's bytes";
    const std::uint64_t written = end.wchar - start.wchar;
    std::cout << "download of a " << kClip << "-byte clip: wchar " << written << " bytes, write_bytes "
              << end.writeBytes - start.writeBytes << " bytes\n";
    RecordProperty("clip_bytes", std::to_string(kClip));
    RecordProperty("wchar_bytes", std::to_string(written));
    // The clip once, and the index, journal and side file around it.
    constexpr std::uint64_t kMargin = 1u << 20;
    EXPECT_LE(written, kClip + kMargin) << "the clip was written more than once";
    EXPECT_TRUE(!fs::exists(downloads()) || fs::is_empty(downloads()));
}

// Catches camera names used as local paths: whatever the camera calls a file, nothing of the
// documents folder outside the download folder changes.
TEST_F(Download, CameraNamesStayInsideTheDownloadFolder)
{
    ASSERT_TRUE(connect());
    const fs::path docs = platform::Paths::documents();
    fs::create_directories(docs / "DB");
    fs::create_directories(docs / "a");
    std::ofstream(docs / "DB" / "keep.QZ") << "side";
    std::ofstream(docs / "ALBUM_EXPORT.mov") << "copy";
    std::ofstream(docs / "a" / "b") << "nested";
    std::ofstream(docs / "DB.txt") << "other";
    const auto before = treeOf(docs);
    std::vector<MediaPtr> items;
    for (const char *path : {"/DCIM/PHOTO/..", "", "/DCIM/PHOTO/DB", "/DCIM/a/b", "/DCIM/PHOTO/ALBUM_EXPORT.mov", "/"}) {
        items.push_back(std::make_shared<CameraMedia>(WcamFile(10, 1, path, 310000, "20240101T100000", 64, 32, 0)));
    }
    auto op = make(poolOf(items));
    runToEnd(op);
    EXPECT_EQ(ends, std::vector<std::string>{"finished"});
    EXPECT_EQ(treeOf(docs), before);
    for (auto it = fs::recursive_directory_iterator(downloads()); it != fs::recursive_directory_iterator(); ++it)
        EXPECT_FALSE(it->is_regular_file()) << it->path();
}

// Catches a transfer resumed onto a stale partial file, or a stale file of the camera's size
// taken as complete without a transfer: the import must be the camera's bytes.
TEST_F(Download, StaleFilesAreNeitherResumedNorTaken)
{
    const auto content = pattern(310000, 9);
    sim.setObjectContent(10, content);
    ASSERT_TRUE(connect());
    auto photo = cameraItem(10);
    struct Case {
        const char *name;
        std::size_t staleSize;
    };
    for (const Case &c : {Case{"partial", 1000}, Case{"camera's size", content.size()}}) {
        SCOPED_TRACE(c.name);
        ends.clear();
        sim.clearRecords();
        const fs::path stale = downloadFilePath(platform::Paths::documents(), 10, "IMG_0001.JPG");
        fs::create_directories(stale.parent_path());
        std::ofstream(stale, std::ios::binary) << std::string(c.staleSize, 'x');
        auto op = make(poolOf({photo}));
        runToEnd(op);
        EXPECT_EQ(ends, std::vector<std::string>{"finished"});
        EXPECT_EQ(bytesOf(assets().back().path), content);
        EXPECT_EQ(retrCount(), 1u);
        for (const auto &command : sim.ftpCommands())
            EXPECT_TRUE(command.rfind("REST", 0) != 0 || command == "REST 0") << command;
    }
}

// Catches a cancel that runs another block, leaves the partial download, or goes on with A.
TEST_F(Download, CancelDuringTheSecondOfThree)
{
    sim.setObjectContent(12, pattern(3000, 3));
    sim.setObjectContent(11, pattern(400000, 4));
    sim.setFtpThrottleBytesPerSec(100000);
    ASSERT_TRUE(connect());
    auto a = cameraItem(10), b = cameraItem(11), c = cameraItem(12);
    auto op = make(poolOf({a, b, c}));
    op->startDownload();
    const fs::path partial = downloadFilePath(platform::Paths::documents(), 11, "IMG_0002.JPG");
    ASSERT_TRUE(mainUntil([&] { return op->currentIndex() == 2 && fs::exists(partial) && fs::file_size(partial) > 0; }));
    op->operationCancel();
    drain();
    EXPECT_EQ(ends, std::vector<std::string>{"cancelled"});
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(assets().size(), 1u);
    EXPECT_EQ(op->successCount(), 1);
    EXPECT_FALSE(op->progressDialog());
}

// Catches a pause that loses the items left, retries the interrupted one, or ends the run.
TEST_F(Download, PauseDuringBThenRestart)
{
    sim.setObjectContent(12, pattern(3000, 3));
    sim.setObjectContent(11, pattern(400000, 4));
    sim.setObjectContent(10, pattern(3000, 5));
    sim.setFtpThrottleBytesPerSec(100000);
    ASSERT_TRUE(connect());
    auto a = cameraItem(10), b = cameraItem(11), c = cameraItem(12);
    auto op = make(poolOf({a, b, c}));
    op->startDownload();
    const fs::path partial = downloadFilePath(platform::Paths::documents(), 11, "IMG_0002.JPG");
    ASSERT_TRUE(mainUntil([&] { return op->currentIndex() == 2 && fs::exists(partial) && fs::file_size(partial) > 0; }));
    op->operationPaused();
    drain();
    EXPECT_TRUE(ends.empty());
    EXPECT_FALSE(op->isFinished());
    EXPECT_TRUE(op->progressDialog());  // the box stays while paused
    EXPECT_FALSE(fs::exists(partial));
    sim.clearRecords();
    op->operationRestart();
    ASSERT_TRUE(mainUntil([&] { return !ends.empty(); }));
    drain();
    EXPECT_EQ(ends, std::vector<std::string>{"finished"});
    EXPECT_EQ(op->totalCount(), 3);
    EXPECT_EQ(op->successCount(), 2);
    EXPECT_EQ(retrCount(), 1u);  // A only: B is not tried again
    EXPECT_EQ(op->labels.back(), "3/3");
    auto list = assets();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name, "IMG_0001.JPG");
}

// The child of KilledMidTransferLeavesNothingAfterALaunch, run in a process of its own: a download
// into the parent's data folder, throttled so that it is still under way when the parent kills it.
TEST_F(Download, DISABLED_ChildDownloadsUntilKilled)
{
    const char *home = std::getenv("TAVRIX_TEST_KILLED_DOWNLOAD_HOME");
    if (!home)
        GTEST_SKIP() << "run by KilledMidTransferLeavesNothingAfterALaunch";
    ASSERT_TRUE(platform::Paths::init(std::string(home)));
    sim.setObjectContent(11, pattern(400000, 4));
    sim.setFtpThrottleBytesPerSec(10000);
    ASSERT_TRUE(connect());
    auto op = make(poolOf({cameraItem(11)}));
    op->startDownload();
    mainUntil([&] { return !ends.empty(); });  // the parent kills us long before
}

// Catches the partial file of a download whose process was killed (SIGKILL, no clean-up at all)
// staying in Documents/Downloads/<handle>/ for good: the next launch must empty that folder.
TEST_F(Download, KilledMidTransferLeavesNothingAfterALaunch)
{
    const fs::path partial = downloadFilePath(platform::Paths::documents(), 11, "IMG_0002.JPG");
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back("TAVRIX_TEST_KILLED_DOWNLOAD_HOME=" + platform::Paths::home().string());
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=Download.DISABLED_ChildDownloadsUntilKilled";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char *argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    // Wait (bounded) until the child's transfer has written part of the file, then kill it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool underWay = false, exited = false;
    int status = 0;
    while (!underWay && !exited && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        underWay = fs::exists(partial, ec) && fs::file_size(partial, ec) > 0 && !ec;
        exited = ::waitpid(child, &status, WNOHANG) == child;
        if (!underWay && !exited)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!exited) {
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(underWay) << "the child's download never got under way in " << partial;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended before it was killed";
    ASSERT_TRUE(fs::exists(partial));  // what the killed run left behind

    AppDelegate launch(installedContext());
    launch.createCacheDir();
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(partial.parent_path()));
    EXPECT_TRUE(fs::is_directory(downloads()) && fs::is_empty(downloads()));
}

namespace {

/// The control clock a test drives, given to the session object as its library sessions' own
/// options (with the simulator's ports; the FTP account is the library's default, the
/// simulator's): the library's process defaults are left as they are. The session's connection
/// watch sleeps on this clock, so the session is destroyed with time running before the session
/// object is given back to the process defaults.
struct DrivenControlClock {
    explicit DrivenControlClock(camsim::Simulator &sim)
    {
        auto options = std::make_shared<wcam::SessionOptions>();
        options->clock = clock;
        options->ptpIpPort = sim.ptpPort();
        options->ftpPort = sim.ftpPort();
        tavrix::SDKSession::getInstance().setLibraryOptions(std::move(options));
    }
    ~DrivenControlClock()
    {
        clock->runDuring([] { tavrix::SDKSession::getInstance().destroySession(); }, std::chrono::seconds(1));
        tavrix::SDKSession::getInstance().setLibraryOptions(nullptr);
    }
    std::shared_ptr<testutil::TestClock> clock =
        std::make_shared<testutil::TestClock>(testutil::TestClock::Sleeps::Block);
};

}  // namespace

// Catches a transfer the camera falls silent in (both connections kept open, nothing more sent)
// waiting for ever with its progress box up: once nothing came for the transfer's bound on the
// control clock, the file fails, its partial file goes and the run ends once, as for a cut one.
TEST_F(Download, CameraSilentMidTransferFails)
{
    sim.setObjectContent(11, pattern(400000, 4));
    DrivenControlClock control(sim);  // the session's transfers count on it
    ASSERT_TRUE(connect());
    sim.setFtpStallAfterBytes(1000);  // after the connection's own transfer
    const fs::path partial = downloadFilePath(platform::Paths::documents(), 11, "IMG_0002.JPG");
    auto op = make(poolOf({cameraItem(11)}));
    op->startDownload();
    ASSERT_TRUE(mainUntil([&] {
        std::error_code ec;
        return fs::file_size(partial, ec) == 1000 && !ec;
    })) << "the bytes the camera sent before it fell silent, in " << partial;
    // The camera sends nothing more: move the transfer's clock on until the run ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ends.empty() && std::chrono::steady_clock::now() < deadline) {
        control.clock->advance(std::chrono::seconds(1));
        platform::MainQueue::shared()->runOnce();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(ends.empty()) << "the run's end after the camera fell silent";
    drain();
    EXPECT_EQ(ends, std::vector<std::string>{"failed"});
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_TRUE(assets().empty());
    EXPECT_FALSE(op->progressDialog());
}

// Catches a one-file run that reports twice (failed then finished, cancelled then failed).
TEST_F(Download, OneFileRunsEndOnce)
{
    sim.setObjectContent(11, pattern(400000, 4));
    ASSERT_TRUE(connect());
    const fs::path partial = downloadFilePath(platform::Paths::documents(), 11, "IMG_0002.JPG");
    auto inTransfer = [&](const std::shared_ptr<RecordingDownload> &op) {
        return mainUntil([&] { return op->currentIndex() == 1 && fs::exists(partial) && fs::file_size(partial) > 0; });
    };

    // A transfer the camera cuts short.
    sim.setFtpCloseAfterBytes(1000);
    auto failing = make(poolOf({cameraItem(11)}));
    runToEnd(failing);
    EXPECT_EQ(ends, std::vector<std::string>{"failed"});
    EXPECT_FALSE(fs::exists(partial));
    sim.setFtpCloseAfterBytes(0);

    sim.setFtpThrottleBytesPerSec(100000);
    ends.clear();
    auto cancelled = make(poolOf({cameraItem(11)}));
    cancelled->startDownload();
    ASSERT_TRUE(inTransfer(cancelled));
    cancelled->operationCancel();
    drain();
    EXPECT_EQ(ends, std::vector<std::string>{"cancelled"});

    ends.clear();
    auto paused = make(poolOf({cameraItem(11)}));
    paused->startDownload();
    ASSERT_TRUE(inTransfer(paused));
    paused->operationPaused();
    ASSERT_TRUE(mainUntil([&] { return !ends.empty(); }));
    drain();
    EXPECT_EQ(ends, std::vector<std::string>{"failed"});
    EXPECT_TRUE(paused->isFinished());
    EXPECT_FALSE(paused->progressDialog());
    EXPECT_TRUE(assets().empty());
}

// Catches a cancel lost between the worker's check and the transfer's start: the library clears
// its cancel as a download begins, so the file downloaded to its end and was imported though
// Cancel was pressed. The worker is held right after its check while Cancel is pressed.
TEST_F(Download, CancelJustBeforeTheTransferStartsEndsIt)
{
    sim.setObjectContent(11, pattern(400000, 4));
    ASSERT_TRUE(connect());
    std::mutex gate;
    std::condition_variable changed;
    bool held = false, released = false;
    onTransferStarts = [&](const std::string &) {
        std::unique_lock lock(gate);
        held = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    };
    const fs::path partial = downloadFilePath(platform::Paths::documents(), 11, "IMG_0002.JPG");
    auto op = make(poolOf({cameraItem(11)}));
    sim.clearRecords();
    op->startDownload();
    ASSERT_TRUE(mainUntil([&] {
        std::lock_guard lock(gate);
        return held;
    })) << "the worker between its check and the transfer";
    op->operationCancel();
    {
        std::lock_guard lock(gate);
        released = true;
    }
    changed.notify_all();
    drain();
    EXPECT_EQ(ends, std::vector<std::string>{"cancelled"});
    EXPECT_EQ(retrCount(), 0u) << "the cancelled transfer never began";
    EXPECT_TRUE(assets().empty());
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(op->successCount(), 0);
}

// Catches a camera file that grew after it was listed imported cut at its listed size as if
// whole: the camera answers SIZE with the listed size and goes on sending 1 MiB more.
TEST_F(Download, OverrunIsNotImported)
{
    sim.setObjectContent(11, pattern(400000, 4));
    ASSERT_TRUE(connect());
    sim.setFtpSendExtraBytes(1 << 20);
    const fs::path partial = downloadFilePath(platform::Paths::documents(), 11, "IMG_0002.JPG");
    auto op = make(poolOf({cameraItem(11)}));
    sim.clearRecords();
    runToEnd(op);
    EXPECT_EQ(ends, std::vector<std::string>{"failed"});
    EXPECT_TRUE(assets().empty());
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(op->successCount(), 0);
    EXPECT_EQ(retrCount(), 1u);
}

// Catches an empty pool that never ends.
TEST_F(Download, EmptyPoolFinishesAtOnce)
{
    auto op = make(std::make_shared<EditPool>());
    runToEnd(op);
    EXPECT_EQ(ends, std::vector<std::string>{"finished"});
    EXPECT_EQ(op->successCount(), 0);
}

// Catches a division by a camera size of 0 and fractions outside the bar.
TEST(DownloadProgress, FractionIsClamped)
{
    struct Case {
        std::uint64_t have, want;
        float fraction;
    };
    for (const Case &c : {Case{5, 0, 0.0f}, Case{0, 0, 0.0f}, Case{50, 100, 0.5f}, Case{300, 100, 1.0f}, Case{100, 100, 1.0f}})
        EXPECT_FLOAT_EQ(DownloadOperation::progressFraction(c.have, c.want), c.fraction) << c.have << "/" << c.want;
}

// Catches camera dates read wrongly: the import's creation date comes from them.
TEST(DownloadProgress, CameraDates)
{
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 13;
    tm.tm_min = 7;
    tm.tm_sec = 9;
    tm.tm_isdst = -1;
    const auto want = static_cast<std::int64_t>(std::mktime(&tm));
    EXPECT_EQ(DownloadOperation::cameraDateSeconds("20240305T130709"), want);
    EXPECT_EQ(DownloadOperation::cameraDateSeconds("20240305 130709"), want);
    EXPECT_FALSE(DownloadOperation::cameraDateSeconds("2024"));
    EXPECT_FALSE(DownloadOperation::cameraDateSeconds("20241305"));
    EXPECT_FALSE(DownloadOperation::cameraDateSeconds("abcd0305"));
}

// Catches a name rule that lets a camera name out of its folder.
TEST(DownloadName, PlainNamesOnly)
{
    const fs::path docs = "/docs";
    struct Case {
        std::string name, file;
    };
    for (const Case &c : {Case{"IMG_1.JPG", "IMG_1.JPG"}, Case{"", "download"}, Case{"..", "download"}, Case{".", "download"},
                          Case{"a/b", "download"}, Case{std::string("a\nb"), "download"}, Case{"DB", "DB"},
                          Case{std::string(300, 'x'), "download"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(downloadFilePath(docs, 7, c.name), docs / "Downloads" / "7" / c.file);
    }
    EXPECT_EQ(downloadFilePath(docs, 0xFFFFFFFFu, "a"), docs / "Downloads" / "4294967295" / "a");
}

// Catches the camera video player's download seam giving another job, or one over another file.
TEST_F(Download, PlayerSeamGivesThisOperation)
{
    ASSERT_TRUE(connect());
    AppSeams seams;
    seams.cameraFileDownloadMaker = mediaCameraFileDownloadMaker();
    auto item = cameraItem(20);
    auto screen = std::make_shared<platform::ui::Screen>("Player");
    auto job = seams.makeCameraFileDownload(CameraFileSelection{*item->iFile(), item->mName()}, screen,
                                            platform::PhotoCollection{album, kAlbumTitle}, installedContext());
    auto op = std::dynamic_pointer_cast<DownloadOperation>(job);
    ASSERT_TRUE(op);
    op->setFinishedBlock([this] { ends.push_back("finished"); });
    op->setFailedBlock([this] { ends.push_back("failed"); });
    op->startDownload();
    ASSERT_TRUE(mainUntil([&] { return !ends.empty(); }));
    drain();
    EXPECT_EQ(ends, std::vector<std::string>{"finished"});
    ASSERT_EQ(assets().size(), 1u);
    EXPECT_EQ(assets()[0].name, "VID_0001.MOV");
}
