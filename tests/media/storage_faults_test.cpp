// Storage faults in the media layers, run to exhaustion by the fault driver: a camera video
// downloaded from the simulator over FTP and imported into the album, an album item deleted, a
// thumbnail written to the cache; and a download whose own writes hit the file size limit.
// After every run: no partial file, no album row without its file nor file without its row, the
// user told, and the cause in the log.
#include "media/media_context.h"
#include "operation_fixture.h"

#include <media/cache/mark_data_files.h>
#include <media/operations/download_operation.h>

#include <platform/fault_points.h>
#include <platform/paths.h>

#include "fault_driver.h"

#include <csignal>
#include <set>
#include <sys/resource.h>

using namespace tavrix;
namespace fs = std::filesystem;

namespace {

// The album's index goes through the fault check points once a FaultPoints exists: one is made
// before any fixture opens the library.
const bool kIndexChecked = [] {
    platform::FaultPoints registers(platform::FaultKind::IoError, 0);
    return true;
}();

std::vector<uint8_t> pattern(std::size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    return bytes;
}

struct StorageFaults : OperationFixture {
    /// Puts `faults` into the installed services (empty: none). Only between runs.
    void useFaults(std::shared_ptr<platform::FaultPoints> faults)
    {
        services.faultPoints = std::move(faults);
        reinstallServices();
    }
    /// What the album and the data folder hold after a run, as problems.
    void checkDisk(FaultOutcome &outcome)
    {
        std::set<std::string> named;
        for (const platform::PhotoAsset &asset : library->fetchAssets(album)) {
            named.insert(asset.path.filename().string());
            std::error_code ec;
            if (!fs::is_regular_file(asset.path, ec))
                outcome.problems.push_back("a row without its file: " + asset.name);
        }
        for (const auto &entry : fs::directory_iterator(home.path / "Photos" / "files"))
            if (!named.count(entry.path().filename().string()))
                outcome.problems.push_back("a file without its row: " + entry.path().filename().string());
        for (const std::string &partial : partialFilesUnder(home.path))
            outcome.problems.push_back("a partial file: " + partial);
        const fs::path downloads = platform::Paths::documents() / platform::Paths::kDownloadsFolderName;
        std::error_code ec;
        if (fs::exists(downloads, ec) && !fs::is_empty(downloads, ec))
            for (const auto &entry : fs::recursive_directory_iterator(downloads))
                if (entry.is_regular_file())
                    outcome.problems.push_back("a download left behind: " + entry.path().string());
    }
    /// Downloads `item` alone into the album and runs to its one end.
    std::shared_ptr<DownloadOperation> download(const MediaPtr &item)
    {
        auto pool = std::make_shared<EditPool>();
        pool->toggle(item);
        auto op = std::make_shared<DownloadOperation>(pool, installedContext());
        op->initial();
        op->setSelfCollection(platform::PhotoCollection{album, kAlbumTitle});
        ends.clear();
        op->setFinishedBlock([this] { ends.push_back("finished"); });
        op->setFailedBlock([this] { ends.push_back("failed"); });
        op->setCancelBlock([this] { ends.push_back("cancelled"); });
        op->startDownload();
        EXPECT_TRUE(mainUntil([&] { return !ends.empty(); })) << "the download never ended";
        drain();
        return op;
    }
    std::vector<std::string> ends;
};

}  // namespace

// Catches a download whose import fails part-way and leaves a copy in the album without its row
// (or a row without its copy), a downloaded file left in the downloads folder, a failed import
// reported to the user as downloaded, or a failure whose cause the log does not name.
TEST_F(StorageFaults, DownloadAndImportLeaveAWholeItemOrNone)
{
    ASSERT_TRUE(kIndexChecked);
    const std::vector<uint8_t> content = pattern(20000, 5);
    sim.setObjectContent(20, content);
    ASSERT_TRUE(connect());
    const auto video = cameraItem(20);
    ASSERT_TRUE(video);
    const int runs = exhaustFaults([&](const std::shared_ptr<platform::FaultPoints> &faults) {
        const std::size_t before = library->fetchAssets(album).size();
        useFaults(faults);
        const auto op = download(video);
        useFaults(nullptr);
        FaultOutcome outcome;
        const std::vector<platform::PhotoAsset> after = library->fetchAssets(album);
        const bool added = after.size() == before + 1;
        // What the albums' screens show: the camera browser's "download failed" alert when
        // nothing was saved, the summary's failed count otherwise.
        outcome.succeeded = ends == std::vector<std::string>{"finished"} && op->successCount() == 1;
        outcome.toldUser = !ends.empty() && op->successCount() == 0;
        if (outcome.succeeded != added)
            outcome.problems.push_back("the album does not match what the user was told");
        if (added && bytesOf(after.back().path) != content)
            outcome.problems.push_back("the album's copy is not the camera's file");
        // The side file repeats the video's last bytes, which the album reads from the video when
        // it is missing: an import whose item is whole has lost nothing when its side file failed
        // (missing, or in place when only its folder sync failed), as long as no part of one is left.
        if (added) {
            const auto side = readSideFile(after.back().name);
            std::vector<uint8_t> tail(content.end() - 8000, content.end());
            if (side && *side != tail)
                outcome.problems.push_back("the side file is not the video's record");
            outcome.absorbed = true;
        }
        checkDisk(outcome);
        return outcome;
    });
    RecordProperty("runs", runs);
}

// Catches an album delete that removes the row but keeps the file or the reverse when the index
// cannot be written, one that reports success, or one whose cause the log does not name.
TEST_F(StorageFaults, AlbumDeleteIsWholeOrNothing)
{
    const fs::path source = home.path / "sources" / "clip.jpg";
    fs::create_directories(source.parent_path());
    std::ofstream(source, std::ios::binary) << std::string(4000, 'c');
    // The album list knows its album once it has loaded. It is kept across the runs: the faults
    // reach the library through the installed services, and the list a later install would make
    // has not loaded.
    LocalMediaManager &albumList = LocalMediaManager::sharedLibrary();
    albumList.reloadData();
    ASSERT_TRUE(mainUntil([&] { return !albumList.isReloading(); }));
    exhaustFaults([&](const std::shared_ptr<platform::FaultPoints> &faults) {
        std::string error;
        const platform::AddedAsset added =
            library->addAsset(album, source, platform::PhotoAssetKind::Image, std::nullopt, &error);
        FaultOutcome outcome;
        if (added.id == 0) {
            outcome.problems.push_back("cannot set up: " + error);
            return outcome;
        }
        platform::PhotoAsset asset;
        for (const platform::PhotoAsset &a : library->fetchAssets(album))
            if (a.id == added.id)
                asset = a;
        useFaults(faults);
        const bool deleted = albumList.deleteLocalItem(LocalMedia(asset));
        useFaults(nullptr);
        outcome.succeeded = deleted;
        outcome.toldUser = !deleted;  // the delete operation counts it as failed
        std::error_code ec;
        bool listed = false;
        for (const platform::PhotoAsset &a : library->fetchAssets(album))
            listed = listed || a.id == added.id;
        if (deleted == listed)
            outcome.problems.push_back("the album does not match the delete's result");
        checkDisk(outcome);
        // Every run starts from an album without the item.
        if (listed)
            library->removeAssets(album, {added.id}, &error);
        return outcome;
    });
}

// Catches a thumbnail write that leaves a part of a picture in the cache (which every later look
// would show), a failed write that loses the picture on screen, or one not logged with its cause.
TEST_F(StorageFaults, ThumbnailWriteKeepsThePictureAndNoPartOfIt)
{
    auto &cache = ImageCache::sharedImageCache();
    auto picture = std::make_shared<platform::Image>(32, 16);
    std::fill(picture->pixels.begin(), picture->pixels.end(), 120);
    const fs::path file = platform::Paths::tmp() / "photo" / "IMG_0042.jpg";
    exhaustFaults([&](const std::shared_ptr<platform::FaultPoints> &faults) {
        cache.removeImageForKey("IMG_0042.JPG");
        useFaults(faults);
        cache.storeImageForKey(picture, "IMG_0042.JPG");
        useFaults(nullptr);
        FaultOutcome outcome;
        std::error_code ec;
        const bool onDisk = fs::exists(file, ec);
        outcome.succeeded = onDisk;
        // A cache the next look makes again: the user keeps the picture, no message is owed.
        outcome.absorbed = true;
        if (!cache.imageFromKey("IMG_0042.JPG"))
            outcome.problems.push_back("the picture is gone from the screen's cache");
        cache.clearMemory();
        if (onDisk && !platform::decodeImageFile(file))
            outcome.problems.push_back("the cache file does not decode");
        checkDisk(outcome);
        return outcome;
    });
}

// Catches a download that fails on the disk (here the process's file size limit, which makes the
// local write fail as a full disk does) and does not say why in the log, keeps the partial file,
// or is reported as downloaded.
TEST_F(StorageFaults, DownloadThatCannotBeWrittenNamesTheCause)
{
    sim.setObjectContent(21, pattern(400000, 9));
    ASSERT_TRUE(connect());
    const auto video = cameraItem(21);
    ASSERT_TRUE(video);
    platform::LogCapture log(platform::LogCapture::Quiet);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    rlimit limited = before;
    limited.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto op = download(video);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(ends, std::vector<std::string>{"failed"});
    EXPECT_EQ(op->successCount(), 0);
    EXPECT_TRUE(log.contains(std::strerror(EFBIG))) << log.text();
    EXPECT_TRUE(library->fetchAssets(album).empty());
    FaultOutcome outcome;
    checkDisk(outcome);
    EXPECT_EQ(outcome.problems, std::vector<std::string>{});
}
