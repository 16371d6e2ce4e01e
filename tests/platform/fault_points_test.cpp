// Storage faults on demand at the platform layers: the fault object's counting, and the settings
// write, the album's add and the album's removal run to exhaustion by the fault driver (every
// write, sync, rename and allocation they make fails once, or the disk fills from there on).
#include <platform/fault_points.h>
#include <platform/fileio.h>
#include <platform/photo_library.h>
#include <platform/services.h>
#include <platform/user_defaults.h>

#include "fault_driver.h"
#include "platform/installed_services.h"
#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <new>
#include <set>

using namespace platform;
namespace fs = std::filesystem;

namespace {

Services withFaults(std::shared_ptr<FaultPoints> faults)
{
    Services services;
    services.faultPoints = std::move(faults);
    return services;
}

std::string readText(const fs::path &file)
{
    FileBytes read = readWholeFile(file, 1 << 20);
    return std::string(read.bytes.begin(), read.bytes.end());
}

// What a consistent album looks like on disk: every row's file is there, every file is some
// row's, and no temporary copy is left.
void checkAlbum(PhotoLibrary &library, std::int64_t album, const fs::path &folder, FaultOutcome &outcome)
{
    std::set<std::string> named;
    for (const PhotoAsset &asset : library.fetchAssets(album)) {
        named.insert(asset.path.filename().string());
        std::error_code ec;
        if (!fs::is_regular_file(asset.path, ec))
            outcome.problems.push_back("a row without its file: " + asset.name);
    }
    for (const auto &entry : fs::directory_iterator(folder / "files"))
        if (!named.count(entry.path().filename().string()))
            outcome.problems.push_back("a file without its row: " + entry.path().filename().string());
    for (const std::string &partial : partialFilesUnder(folder))
        outcome.problems.push_back("a partial file: " + partial);
}

}  // namespace

// Catches a fault object that counts sites of another kind, fails the wrong point, or stops
// failing a disk that stays full.
TEST(FaultPoints, FailsTheNthPointOfItsKind)
{
    FaultPoints once(FaultKind::IoError, 2);
    EXPECT_EQ(once.check(FaultSite::Allocate), 0);
    EXPECT_EQ(once.check(FaultSite::Write), 0);
    EXPECT_FALSE(once.fired());
    EXPECT_EQ(once.check(FaultSite::Sync), EIO);
    EXPECT_TRUE(once.fired());
    EXPECT_EQ(once.check(FaultSite::Rename), 0);
    EXPECT_EQ(once.seen(), 3u);

    FaultPoints full(FaultKind::NoSpace, 1, /*persistent=*/true);
    EXPECT_EQ(full.check(FaultSite::Write), ENOSPC);
    EXPECT_EQ(full.check(FaultSite::Rename), ENOSPC);

    FaultPoints memory(FaultKind::NoMemory, 1);
    EXPECT_EQ(memory.check(FaultSite::Write), 0);
    EXPECT_THROW(memory.check(FaultSite::Allocate), std::bad_alloc);
    EXPECT_EQ(memory.check(FaultSite::Allocate), 0);
}

// Catches a file layer routine that skips a check point, keeps a half-written temporary file, or
// lets a bad_alloc escape instead of returning ENOMEM.
TEST(FaultPoints, FileLayerRoutinesFailWholeAndClean)
{
    TempDir dir;
    std::ofstream(dir.path / "source.bin", std::ios::binary) << std::string(200 * 1024, 'x');
    struct Case {
        const char *name;
        std::string written;  // what the target holds after a success
        std::function<std::error_code()> run;
    };
    const Case cases[] = {
        {"atomic write", "new content",
         [&] { return writeFileAtomically(dir.path / "target", std::string_view("new content"), 0600); }},
        {"durable copy", std::string(200 * 1024, 'x'),
         [&] { return copyFileDurably(dir.path / "source.bin", dir.path / "target", 0600); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exhaustFaults([&](const std::shared_ptr<FaultPoints> &faults) {
            FaultOutcome outcome;
            if (writeFileAtomically(dir.path / "target", std::string_view("old"), 0600)) {
                outcome.problems.push_back("cannot set the target up");
                return outcome;
            }
            InstalledServices services(withFaults(faults));
            const std::error_code ec = c.run();
            outcome.succeeded = !ec;
            outcome.toldUser = bool(ec);
            if (ec) {
                logLine("write failed: %s", ec.message().c_str());  // what every caller does
                if (ec.value() != faults->error())
                    outcome.problems.push_back("the error is " + ec.message());
            }
            // Only a failed folder sync, after the rename, leaves the new bytes in place.
            const std::string now = readText(dir.path / "target");
            if (now != "old" && now != c.written)
                outcome.problems.push_back("the target is neither the old nor the new file");
            if (!ec && now != c.written)
                outcome.problems.push_back("success, but the target lacks the new bytes");
            for (const std::string &partial : partialFilesUnder(dir.path))
                outcome.problems.push_back("a partial file: " + partial);
            return outcome;
        });
    }
}

// Catches a settings write that reports success when the file did not take it, or a failure
// that leaves a temporary file or names no cause in the log.
TEST(FaultPoints, SettingsWriteSaysWhenItFailed)
{
    TempDir dir;
    const fs::path file = dir.path / "defaults.json";
    exhaustFaults([&](const std::shared_ptr<FaultPoints> &faults) {
        std::error_code ec;
        fs::remove(file, ec);
        FaultOutcome outcome;
        {
            UserDefaults({file}).setString("before", "kept");
        }
        InstalledServices services(withFaults(faults));
        UserDefaults defaults(file);
        const bool saved = defaults.setString("last_camera_name", "camera");
        outcome.succeeded = saved;
        outcome.toldUser = !saved;
        const std::string text = readText(file);
        if (text.find("\"before\": \"kept\"") == std::string::npos)
            outcome.problems.push_back("the earlier value is gone: " + text);
        if (saved && text.find("last_camera_name") == std::string::npos)
            outcome.problems.push_back("reported saved but the file lacks the value");
        for (const std::string &partial : partialFilesUnder(dir.path))
            outcome.problems.push_back("a partial file: " + partial);
        return outcome;
    });
}

// Catches an album add that leaves a file without its row or a row without its file when a
// copy, a sync, a rename or the index's own write fails, or that fails without saying why.
TEST(FaultPoints, AlbumAddIsWholeOrNothing)
{
    TempDir dir;
    const fs::path source = dir.path / "clip.jpg";
    std::ofstream(source, std::ios::binary) << std::string(100 * 1024, 'j');
    exhaustFaults([&](const std::shared_ptr<FaultPoints> &faults) {
        const fs::path folder = dir.path / "Photos";
        std::error_code ec;
        fs::remove_all(folder, ec);
        std::string error;
        std::int64_t album = 0;
        {
            auto setup = PhotoLibrary::open(folder, &error);
            album = setup ? setup->createCollection("Tavrix 360", &error) : 0;
        }
        FaultOutcome outcome;
        std::unique_ptr<PhotoLibrary> library;  // closed after the faults end: its job is over by then
        InstalledServices services(withFaults(faults));
        library = PhotoLibrary::open(folder, &error);
        if (!library) {
            logLine("album: cannot open: %s", error.c_str());
            outcome.toldUser = true;
            return outcome;
        }
        const std::int64_t id = library->addAsset(album, source, PhotoAssetKind::Image, std::nullopt, &error).id;
        outcome.succeeded = id != 0;
        outcome.toldUser = id == 0;
        if (id == 0)
            logLine("album: add failed: %s", error.c_str());
        checkAlbum(*library, album, folder, outcome);
        return outcome;
    });
}

// Catches an album removal that drops a row but keeps its file (or the reverse) when the
// index's write or sync fails, or that fails without saying why.
TEST(FaultPoints, AlbumRemovalIsWholeOrNothing)
{
    TempDir dir;
    const fs::path source = dir.path / "one.jpg";
    std::ofstream(source, std::ios::binary) << std::string(10 * 1024, 'j');
    exhaustFaults([&](const std::shared_ptr<FaultPoints> &faults) {
        const fs::path folder = dir.path / "Photos";
        std::error_code ec;
        fs::remove_all(folder, ec);
        std::string error;
        std::int64_t album = 0, id = 0;
        {
            auto setup = PhotoLibrary::open(folder, &error);
            album = setup->createCollection("Tavrix 360", &error);
            id = setup->addAsset(album, source, PhotoAssetKind::Image, std::nullopt, &error).id;
        }
        FaultOutcome outcome;
        std::unique_ptr<PhotoLibrary> library;  // closed after the faults end: its job is over by then
        InstalledServices services(withFaults(faults));
        library = PhotoLibrary::open(folder, &error);
        if (!library) {
            logLine("album: cannot open: %s", error.c_str());
            outcome.toldUser = true;
            return outcome;
        }
        const bool removed = library->removeAssets(album, {id}, &error);
        outcome.succeeded = removed;
        outcome.toldUser = !removed;
        if (!removed)
            logLine("album: removal failed: %s", error.c_str());
        checkAlbum(*library, album, folder, outcome);
        if (removed != library->fetchAssets(album).empty())
            outcome.problems.push_back("the result does not match the album");
        return outcome;
    });
}
