// Storage faults in the exports, run to exhaustion by the fault driver: a video export through the
// real transcoder and a photo export through the real stitch, each by the export queue, then the
// album save of what came out. After every run: no partial output, no album row without its file
// nor file without its row, the user told (the queue's failed state, or the album save's false),
// and the cause in the log.
#include "export_fixture.h"

#include <export/queue/control_center.h>
#include <media/items/common_media.h>

#include <mediagen/container_writer.h>
#include <mediagen/record_builder.h>

#include <platform/fault_points.h>
#include <platform/image/codec.h>
#include <platform/image/image.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/photo_library.h>
#include <platform/services.h>

#include "fault_driver.h"
#include "platform/installed_services.h"

#include <cstring>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace tavrix;
using namespace exporttest;

struct ExportFaults : ::testing::Test {
    void SetUp() override
    {
        platform::FaultPoints registers(platform::FaultKind::IoError, 0);  // the index goes through the checks
        dir = tempDir();
        std::string error;
        library = platform::PhotoLibrary::open(dir / "Photos", &error);
        ASSERT_TRUE(library) << error;
        album = library->createCollection("Tavrix 360", &error);
        ASSERT_GT(album, 0) << error;
        useFaults(nullptr);
    }
    void TearDown() override
    {
        platform::Services::uninstall();
        library.reset();
        fs::remove_all(dir);
    }
    void useFaults(std::shared_ptr<platform::FaultPoints> faults)
    {
        platform::Services services;
        services.mainQueue = std::make_shared<platform::MainQueue>(std::make_shared<platform::ManualClock>());
        services.faultPoints = std::move(faults);
        installTestServices(std::move(services));
        platform::MainQueue::shared()->bindToCurrentThread();
    }
    // One export by the queue, as the export screen starts it, to its end; whether it failed on a
    // full disk goes to `diskFull`.
    std::uint64_t exportOne(const MediaPtr &media, const std::vector<std::uint8_t> &mark, const fs::path &output)
    {
        auto c = std::make_shared<ControlCenter>(platform::MainQueue::shared());
        c->setOutputPath(output.string());
        c->setTransAngle(0);
        c->setTransQuality(0);
        c->setStartTime(0);
        c->setEndTime(1);
        c->setMarkData(mark);
        bool finished = false;
        c->setFinishBlock([&] { finished = true; });
        c->startTranscode({media});
        EXPECT_TRUE(platform::MainQueue::shared()->runUntil([&] { return finished; }, std::chrono::seconds(120)))
            << "the export never finished";
        platform::MainQueue::shared()->runOnce();
        diskFull = c->lastFailureDiskFull();
        return c->transState();
    }
    // The export screen's save: the output into the album, the failure logged as the screen does.
    bool saveToAlbum(const fs::path &output, platform::PhotoAssetKind kind)
    {
        std::string error;
        const bool saved =
            library->addAsset(album, output, kind, std::nullopt, &error, platform::AddSource::OwnKeptFile).id != 0;
        if (!saved)
            platform::logLine("album save failed: %s", error.c_str());
        return saved;
    }
    // Runs export and save under `faults`, the way the screen does, and judges the disk.
    FaultOutcome exportAndSave(const std::shared_ptr<platform::FaultPoints> &faults, const MediaPtr &media,
                               const std::vector<std::uint8_t> &mark, platform::PhotoAssetKind kind)
    {
        const fs::path output = dir / (kind == platform::PhotoAssetKind::Video ? "out.mp4" : "out.jpg");
        const std::size_t before = library->fetchAssets(album).size();
        useFaults(faults);
        const std::uint64_t state = exportOne(media, mark, output);
        FaultOutcome outcome;
        bool saved = false;
        if (state == TransStateDone)
            saved = saveToAlbum(output, kind);
        useFaults(nullptr);
        // The screen: "convert failed" for a failed export, "album save failed" for a failed save.
        outcome.succeeded = state == TransStateDone && saved;
        outcome.toldUser = !outcome.succeeded;
        std::error_code ec;
        if (state != TransStateDone && fs::exists(output, ec))
            outcome.problems.push_back("a failed export left its output");
        // The words the screen chooses: only a write that found no space is a full disk.
        const bool noSpace = faults->kind() == platform::FaultKind::NoSpace;
        if (state == TransStateFailed && faults->fired() && diskFull != noSpace)
            outcome.problems.push_back(noSpace ? "a failed export on a full disk not told as one"
                                               : "a failed export told as a full disk");
        const auto assets = library->fetchAssets(album);
        if ((assets.size() == before + 1) != saved)
            outcome.problems.push_back("the album does not match the save's result");
        std::set<std::string> named;
        for (const platform::PhotoAsset &asset : assets) {
            named.insert(asset.path.filename().string());
            if (!fs::is_regular_file(asset.path, ec))
                outcome.problems.push_back("a row without its file: " + asset.name);
        }
        for (const auto &entry : fs::directory_iterator(dir / "Photos" / "files"))
            if (!named.count(entry.path().filename().string()))
                outcome.problems.push_back("a file without its row: " + entry.path().filename().string());
        for (const std::string &partial : partialFilesUnder(dir))
            outcome.problems.push_back("a partial file: " + partial);
        fs::remove(output, ec);  // the screen removes its export once it leaves
        return outcome;
    }

    fs::path dir;
    bool diskFull = false;  // the last export failed on a full disk
    std::unique_ptr<platform::PhotoLibrary> library;
    std::int64_t album = 0;
};

MediaPtr localItem(std::uint64_t type, const std::string &path)
{
    auto m = std::make_shared<CommonMedia>();
    m->setMediaType(type);
    m->setMPath(path);
    return m;
}

}  // namespace

// Catches a video export that keeps a part of its output after a failed write, reports a failed
// write as done, leaves "transcode ret = -1" as the only trace of a full disk, or whose album save
// leaves a copy without its row.
TEST_F(ExportFaults, VideoExportAndAlbumSave)
{
    const std::string clip = dualClip(320, 160, 10, /*audio=*/false);
    const auto mark = markOf(clip);
    const int runs = exhaustFaults([&](const std::shared_ptr<platform::FaultPoints> &faults) {
        return exportAndSave(faults, localItem(MarkLocalVideo, clip), mark, platform::PhotoAssetKind::Video);
    });
    RecordProperty("runs", runs);
}

// Catches a photo export whose failed write is not logged with its cause, leaves a part of a
// panorama, or is reported as done.
TEST_F(ExportFaults, PhotoExportAndAlbumSave)
{
    platform::Image picture(128, 64);
    std::fill(picture.pixels.begin(), picture.pixels.end(), 90);
    const std::vector<std::uint8_t> photo =
        mediagen::insertExif(platform::encodeJpeg(picture, 90), mediagen::buildRecord(mediagen::RecordSpec{}));
    const fs::path input = dir / "photo.jpg";
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char *>(photo.data()), std::streamsize(photo.size()));
    std::vector<std::uint8_t> mark(8000, 0);
    std::memcpy(mark.data(), photo.data(), std::min(photo.size(), mark.size()));
    const int runs = exhaustFaults([&](const std::shared_ptr<platform::FaultPoints> &faults) {
        return exportAndSave(faults, localItem(MarkLocalPhoto, input.string()), mark, platform::PhotoAssetKind::Image);
    });
    RecordProperty("runs", runs);
}
