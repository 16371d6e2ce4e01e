// The files, state and info API objects: date merge of listings, argument and buffer refusals
// before any camera traffic, the closed-channel path, the state flags, and the property value
// conversions they share; then the files API against the camera simulator: listing, thumbnails,
// quick views, deletes, and FTP downloads with cancel, cut connections and resume.
#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <camsim/simulator.h>
#include <wcam/wcam.h>
#include <wcam/wcam_playback.h>
#include <wcam/wcam_state.h>
#include <wcam/wcam_info.h>

#include "mode_manager.h"
#include "patient_sockets.h"
#include "ptp/ptp_codes.h"
#include "property_value.h"
#include "sdk_config.h"
#include "session_options.h"
#include "wcam_playback_pimpl.h"
#include "wcam_session_pimpl.h"
#include "platform/wait_for.h"

using namespace wcam;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> dates(const std::vector<WcamFile> &files)
{
    std::vector<std::string> out;
    for (const auto &f : files)
        out.push_back(f.getPath() + "@" + f.getDate());
    return out;
}

WcamFile dated(const char *path, const char *date)
{
    return WcamFile(1, WCAM_FILE_TYPE_IMAGE, path, 10, date, 0, 0, 0.0);
}

struct OfflineSession {
    WcamSession s;
    OfflineSession()
    {
        SDKConfig::getInstance()->setOffline(true);
        EXPECT_EQ(s.prepareSession("127.0.0.1", "u", "p"), 0);
    }
    ~OfflineSession() { SDKConfig::getInstance()->setOffline(false); }
};

} // namespace

// Catches a merge that sorts oldest first, reorders equal dates, or ignores the caller's entries.
TEST(FilesApi, MergeByDateNewestFirstStable)
{
    std::vector<WcamFile> list;
    WcamPlayback_pimpl::mergeByDate(list, {dated("/a", "20170102T000000"), dated("/b", "20170101T000000"),
                                           dated("/c", "20170102T000000")});
    EXPECT_EQ(dates(list), (std::vector<std::string>{"/a@20170102T000000", "/c@20170102T000000",
                                                     "/b@20170101T000000"}));
    // Entries already in the list take part; a proper prefix is the smaller date.
    WcamPlayback_pimpl::mergeByDate(list, {dated("/d", "20170101T000000Z"), dated("/e", "20170101")});
    EXPECT_EQ(dates(list), (std::vector<std::string>{"/a@20170102T000000", "/c@20170102T000000",
                                                     "/d@20170101T000000Z", "/b@20170101T000000",
                                                     "/e@20170101"}));
}

// Catches a fast merge that differs from inserting each file before the first older entry: random
// dates with many ties and prefixes, into callers' lists that are newest first (the fast path) and
// ones that are not (the walk), compared by path and date.
TEST(FilesApi, MergeByDateEqualsInsertionOneByOne)
{
    std::mt19937 rng(11);
    const char *kDates[] = {"20170101", "20170101T000000", "20170101T000000Z", "20170102T000000", "", "2018"};
    auto randomList = [&](size_t n, const char *tag) {
        std::vector<WcamFile> v;
        for (size_t i = 0; i < n; ++i) {
            const std::string path = "/" + std::string(tag) + std::to_string(i);
            v.push_back(dated(path.c_str(), kDates[rng() % 6]));
        }
        return v;
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<WcamFile> caller = randomList(rng() % 12, "c");
        if (round % 2 == 0)
            std::stable_sort(caller.begin(), caller.end(),
                             [](const WcamFile &a, const WcamFile &b) { return b.getDate() < a.getDate(); });
        const std::vector<WcamFile> incoming = randomList(rng() % 30, "i");
        std::vector<WcamFile> expected = caller;
        for (const WcamFile &f : incoming) {
            auto it = expected.begin();
            while (it != expected.end() && !(it->getDate() < f.getDate()))
                ++it;
            expected.insert(it, f);
        }
        WcamPlayback_pimpl::mergeByDate(caller, incoming);
        EXPECT_EQ(dates(caller), dates(expected)) << round;
    }
}

// Catches sign or width mistakes when values leave a descriptor.
TEST(FilesApi, PropertyValueConversionByType)
{
    PropertyValue v;
    v.i8 = -2;
    v.u8 = 0xFE;
    v.i16 = -2;
    v.u16 = 0xFFFE;
    v.i32 = -2;
    v.u32 = 0xFFFFFFFE;
    struct Case {
        int type;
        uint32_t expect;
    };
    const Case kCases[] = {{kPtpDataInt8, 0xFFFFFFFE},  {kPtpDataUint8, 0xFE},         {kPtpDataInt16, 0xFFFFFFFE},
                           {kPtpDataUint16, 0xFFFE},    {kPtpDataInt32, 0xFFFFFFFE},   {kPtpDataUint32, 0xFFFFFFFE},
                           {kPtpDataString, 0xFFFFFFFF}, {0x0007, 0xFFFFFFFF}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(propertyValueToUint32(v, c.type), c.expect);
    }
    // A UINT8 value read at UINT32 keeps its value (a wider read of the same bits).
    PropertyValue small = propertyValueFromUint32(60, kPtpDataUint8);
    EXPECT_EQ(propertyValueToUint32(small, kPtpDataUint8, kPtpDataUint32), 60u);
    EXPECT_EQ(propertyValueToUint32(propertyValueFromUint32(0x1FF, kPtpDataUint16), kPtpDataUint16, kPtpDataInt8),
              0xFFFFFFFFu);
}

// Catches null frame buffers, null files and small thumbnail buffers reaching the camera.
TEST(FilesApi, RefusalsBeforeAnyTraffic)
{
    OfflineSession o;
    WcamPlayback *pb = o.s.getPlayback();
    ASSERT_NE(pb, nullptr);
    WcamFile file(5, WCAM_FILE_TYPE_IMAGE, "/DCIM/A.JPG", 100);
    WcamFrameBuffer small(38399), exact(38400);
    EXPECT_EQ(pb->getThumbnail(&file, nullptr), WCAM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pb->getQuickview(&file, nullptr), WCAM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pb->getThumbnail(nullptr, &exact), WCAM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pb->getThumbnail(&file, &small), WCAM_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(pb->getThumbnail(&file, &exact), 0);
    EXPECT_EQ(pb->getQuickview(&file, &small), 0) << "a quick view has no size rule";
    EXPECT_EQ(pb->deleteFile(nullptr), WCAM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pb->downloadFile(nullptr, "/tmp/x"), WCAM_ERR_INVALID_ARGUMENT);
    WcamFile injected(5, WCAM_FILE_TYPE_IMAGE, "/DCIM/A.JPG\r\nDELE /DCIM/B.JPG", 100);
    EXPECT_EQ(pb->downloadFile(&injected, "/tmp/never-created-by-wcam"), WCAM_ERR_INVALID_PATH);
    EXPECT_FALSE(o.s.impl()->getModeManager()->isCameraBusy()) << "busy mark cleared after the transfer";
}

// Catches a close on a channel that was never opened doing anything but saying so.
TEST(FilesApi, CloseChannelOnAFreshSession)
{
    std::mutex m;
    std::vector<std::string> lines;
    WcamLog::getInstance()->setLineCallback([&](const std::string &l) {
        std::lock_guard lock(m);
        lines.push_back(l);
    });
    WcamLog::getInstance()->setSynchronous(true);
    {
        OfflineSession o;
        EXPECT_EQ(o.s.impl()->getPlaybackImpl()->closeFileTransChannel(), 0);
    }
    WcamLog::getInstance()->setLineCallback(nullptr);
    bool found = false;
    for (const auto &l : lines)
        found |= l.find("the channel is close") != std::string::npos;
    EXPECT_TRUE(found);
}

// Catches state reads that do not follow the mode manager's flags.
TEST(FilesApi, StateFollowsTheFlags)
{
    EXPECT_EQ(WcamInfo::getSDKVersion(), "v1.9.15");
    OfflineSession o;
    WcamState *st = o.s.getState();
    ModeManager *mm = o.s.impl()->getModeManager();
    EXPECT_FALSE(st->isStreaming() || st->isMovieRecording() || st->isCameraBusy() || st->isMoviePlaying() ||
                 st->isTimeLapseStillOn() || st->isTimeLapseVideoOn());
    mm->setMediaStreamOn(true);
    mm->setVideoRecordOn(true);
    mm->setCameraBusy(true);
    mm->setVideoPlaybackOn(true);
    mm->setTimelapseStillOn(true);
    mm->setTimelapseVideoOn(true);
    EXPECT_TRUE(st->isStreaming() && st->isMovieRecording() && st->isCameraBusy() && st->isMoviePlaying() &&
                st->isTimeLapseStillOn() && st->isTimeLapseVideoOn());
    mm->setMediaStreamOn(false);
    EXPECT_FALSE(st->isStreaming());
}

// ---- Against the camera simulator ----

namespace {

// Bounded wait on a condition another thread makes true.
template <typename Pred> bool eventually(Pred pred, std::chrono::milliseconds limit = 30s)
{
    return testwait::waitFor(pred, limit, 2ms);
}

std::vector<uint8_t> readBytes(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint64_t sizeOf(const fs::path &p)
{
    std::error_code ec;
    uint64_t n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = uint8_t(seed >> 16);
    }
    return v;
}

class FilesOnSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.start());
        options_.ptpIpPort = sim_.ptpPort();
        options_.ftpPort = sim_.ftpPort();
        char tmpl[] = "/tmp/wcam_files_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        sessions_.clear();
        SDKConfig::getInstance()->setOffline(false);
        sim_.stop();
        fs::remove_all(dir_);
    }
    // A session over PTP/IP to the simulator.
    WcamSession &online()
    {
        SDKConfig::getInstance()->setOffline(false);
        sessions_.push_back(std::make_unique<WcamSession>());
        EXPECT_EQ(sessions_.back()->prepareSession("127.0.0.1", "u", "p", options_), 0);
        return *sessions_.back();
    }
    // A session that only downloads: the FTP side does not need the PTP one.
    WcamSession &downloader()
    {
        SDKConfig::getInstance()->setOffline(true);
        sessions_.push_back(std::make_unique<WcamSession>());
        EXPECT_EQ(sessions_.back()->prepareSession("127.0.0.1", "u", "p", options_), 0);
        SDKConfig::getInstance()->setOffline(false);
        return *sessions_.back();
    }
    size_t opsWithCode(uint16_t code)
    {
        size_t n = 0;
        for (const auto &op : sim_.receivedOperations())
            n += op.code == code;
        return n;
    }
    bool ftpSaw(const std::string &prefix)
    {
        for (const auto &c : sim_.ftpCommands())
            if (c.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    WcamFile simFile(uint32_t handle, uint64_t size = 0)
    {
        return WcamFile(int(handle), WCAM_FILE_TYPE_VIDEO, sim_.objectPath(handle), size);
    }

    PatientSockets patient_;
    camsim::Simulator sim_;
    SessionOptions options_;  // the simulator's ports; every session of the test is prepared with them
    fs::path dir_;
    std::vector<std::unique_ptr<WcamSession>> sessions_;
};

} // namespace

// Catches a listing merged oldest first, one that reorders equal dates, or one that ignores the
// entries the caller's list already held.
TEST_F(FilesOnSim, ListingMergesByDateNewestFirst)
{
    sim_.setObjectDate(10, "20261202T100000"); // later
    sim_.setObjectDate(11, "20261202T080000"); // earlier
    sim_.setObjectDate(12, "20261202T100000"); // later again
    WcamSession &s = online();
    std::vector<WcamFile> files{dated("/HELD/BEFORE.JPG", "20261202T090000")};
    ASSERT_EQ(s.getPlayback()->listFiles(WCAM_FILE_TYPE_IMAGE, files), 0);
    EXPECT_EQ(dates(files), (std::vector<std::string>{
                                "/DCIM/PHOTO/IMG_0001.JPG@20261202T100000", "/DCIM/PHOTO/IMG_0003.JPG@20261202T100000",
                                "/HELD/BEFORE.JPG@20261202T090000", "/DCIM/PHOTO/IMG_0002.JPG@20261202T080000"}));
    EXPECT_EQ(sim_.propertyValue(0xD604), 2u) << "listing runs in the files mode";
}

// Catches the thumbnail size rule applied wrongly, a thumbnail larger than the buffer copied
// anyway, a quick view stopped before the camera, and deletes reported wrongly.
TEST_F(FilesOnSim, ThumbnailsQuickViewsAndDeletes)
{
    WcamSession &s = online();
    WcamPlayback *pb = s.getPlayback();
    WcamFile img1(10, WCAM_FILE_TYPE_IMAGE, "/DCIM/PHOTO/IMG_0001.JPG", 310000);
    WcamFile img2(11, WCAM_FILE_TYPE_IMAGE, "/DCIM/PHOTO/IMG_0002.JPG", 320000); // thumbnail 38400 bytes
    WcamFile img3(12, WCAM_FILE_TYPE_IMAGE, "/DCIM/PHOTO/IMG_0003.JPG", 330000); // thumbnail 40000 bytes
    WcamFrameBuffer below(38399), exact(38400), small(1000);

    sim_.clearRecords();
    EXPECT_EQ(pb->getThumbnail(&img1, &below), WCAM_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(opsWithCode(ptp::kOpGetThumb), 0u) << "refused before any traffic";

    ASSERT_EQ(pb->getThumbnail(&img2, &exact), 0);
    std::vector<uint8_t> thumb = sim_.thumbnail(11);
    ASSERT_EQ(exact.getFrameSize(), int(thumb.size()));
    EXPECT_TRUE(std::equal(thumb.begin(), thumb.end(), exact.getBuffer()));

    EXPECT_EQ(pb->getThumbnail(&img3, &exact), WCAM_ERR_BUFFER_TOO_SMALL);

    sim_.clearRecords();
    EXPECT_EQ(pb->getQuickview(&img1, &small), WCAM_ERR_PTP_OPERATION);
    EXPECT_EQ(opsWithCode(ptp::kOpQuickView), 1u) << "a quick view has no size rule of its own";
    EXPECT_FALSE(s.impl()->getModeManager()->isCameraBusy());

    WcamFile notes(30, WCAM_FILE_TYPE_TEXT, "/MISC/NOTES.TXT", 1200);
    EXPECT_EQ(pb->deleteFile(&notes), 0);
    EXPECT_EQ(sim_.objectPath(30), "");
    EXPECT_EQ(pb->deleteFile(&notes), WCAM_ERR_FAILED);
}

// Catches a file the camera lists before its folder listed with an empty path, so its download
// asks the camera for "": every file comes with its full path, and the moved one downloads whole.
TEST_F(FilesOnSim, ChildListedBeforeItsFolderKeepsItsPath)
{
    WcamSession &s = online();
    const int kAll = WCAM_FILE_TYPE_IMAGE | WCAM_FILE_TYPE_VIDEO | WCAM_FILE_TYPE_AUDIO | WCAM_FILE_TYPE_TEXT;
    auto listing = [&] {
        std::vector<WcamFile> files;
        EXPECT_EQ(s.getPlayback()->listFiles(kAll, files), 0);
        std::set<std::pair<int, std::string>> paths;
        for (const WcamFile &f : files)
            paths.emplace(f.getHandle(), f.getPath());
        return std::make_pair(files, paths);
    };
    const auto normal = listing().second;
    sim_.setTree(camsim::TreeVariant::ChildBeforeParent);
    auto [files, reordered] = listing();
    EXPECT_EQ(reordered, normal);
    for (const auto &[handle, path] : reordered)
        EXPECT_EQ(path, sim_.objectPath(uint32_t(handle)));

    auto moved = std::find_if(files.begin(), files.end(), [](const WcamFile &f) { return f.getHandle() == 10; });
    ASSERT_NE(moved, files.end()) << "the file listed first is missing";
    ASSERT_EQ(moved->getPath(), "/DCIM/PHOTO/IMG_0001.JPG");
    const fs::path local = dir_ / "IMG_0001.JPG";
    ASSERT_EQ(s.getPlayback()->downloadFile(&*moved, local.string()), 0);
    EXPECT_EQ(readBytes(local), sim_.objectContent(10));
    EXPECT_TRUE(ftpSaw("RETR /DCIM/PHOTO/IMG_0001.JPG"));
}

// Catches the calibration file's download failing for a record that carries only its path.
TEST_F(FilesOnSim, CalibrationFileByPathAlone)
{
    WcamSession &s = downloader();
    WcamFile config(0, 16, "/MISC/CONFIG.INI", 0);
    const fs::path local = dir_ / "CONFIG.INI";
    ASSERT_EQ(s.getPlayback()->downloadFile(&config, local.string()), 0);
    EXPECT_EQ(readBytes(local), sim_.objectContent(31));
    EXPECT_TRUE(ftpSaw("RETR /MISC/CONFIG.INI"));
}

// Catches a download written through a link planted at its local path into the file it names.
TEST_F(FilesOnSim, LocalPathThatIsALinkIsNotWrittenThrough)
{
    WcamSession &s = downloader();
    WcamFile config(0, 16, "/MISC/CONFIG.INI", 0);
    const fs::path victim = dir_ / "victim.txt";
    { std::ofstream(victim) << "keep"; }
    const fs::path local = dir_ / "CONFIG.INI";
    fs::create_symlink(victim, local);
    EXPECT_NE(s.getPlayback()->downloadFile(&config, local.string()), 0);
    EXPECT_EQ(readBytes(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_TRUE(fs::is_symlink(local));
}

// Catches a cancel that is lost, deletes the part received, or breaks the resume after it.
TEST_F(FilesOnSim, CancelMidTransferKeepsThePartAndResumes)
{
    const std::vector<uint8_t> content = pattern(256 * 1024, 1);
    sim_.setObjectContent(20, content);
    sim_.setFtpThrottleBytesPerSec(256 * 1024);
    WcamSession &s = downloader();
    WcamFile file = simFile(20, content.size());
    const fs::path local = dir_ / "VID_0001.MOV";
    auto running = std::async(std::launch::async, [&] { return s.getPlayback()->downloadFile(&file, local.string()); });
    ASSERT_TRUE(eventually([&] { return sizeOf(local) > 0; }));
    EXPECT_EQ(s.getPlayback()->cancelFileDownload(), 0);
    ASSERT_EQ(running.get(), 1);
    const uint64_t part = sizeOf(local);
    ASSERT_GT(part, 0u);
    ASSERT_LT(part, content.size());

    sim_.setFtpThrottleBytesPerSec(0);
    sim_.clearRecords();
    ASSERT_EQ(s.getPlayback()->downloadFile(&file, local.string()), 0) << "a new download is not cancelled";
    EXPECT_EQ(readBytes(local), content);
    EXPECT_TRUE(ftpSaw("REST " + std::to_string(part)));
}

// Catches a cancel lost because it came while the camera was still logging the client in.
TEST_F(FilesOnSim, CancelDuringASlowLogin)
{
    sim_.setFtpLoginDelayMs(1500);
    WcamSession &s = downloader();
    WcamFile file = simFile(20);
    const fs::path local = dir_ / "VID_0001.MOV";
    auto running = std::async(std::launch::async, [&] { return s.getPlayback()->downloadFile(&file, local.string()); });
    ASSERT_TRUE(eventually([&] { return ftpSaw("PASS"); }));
    s.getPlayback()->cancelFileDownload();
    EXPECT_EQ(running.get(), 1);
    EXPECT_FALSE(ftpSaw("RETR"));
}

// Catches a cancel flag shared between sessions: one session's cancel must not end another's.
TEST_F(FilesOnSim, CancelStaysWithItsSession)
{
    const std::vector<uint8_t> a = pattern(192 * 1024, 2), b = pattern(192 * 1024, 3);
    sim_.setObjectContent(20, a);
    sim_.setObjectContent(10, b);
    sim_.setFtpThrottleBytesPerSec(256 * 1024);
    WcamSession &first = downloader();
    WcamSession &second = downloader();
    WcamFile fa = simFile(20, a.size()), fb = simFile(10, b.size());
    const fs::path la = dir_ / "a.mov", lb = dir_ / "b.jpg";
    auto runA = std::async(std::launch::async, [&] { return first.getPlayback()->downloadFile(&fa, la.string()); });
    auto runB = std::async(std::launch::async, [&] { return second.getPlayback()->downloadFile(&fb, lb.string()); });
    ASSERT_TRUE(eventually([&] { return sizeOf(la) > 0 && sizeOf(lb) > 0; }));
    first.getPlayback()->cancelFileDownload();
    EXPECT_EQ(runA.get(), 1);
    EXPECT_EQ(runB.get(), 0);
    EXPECT_EQ(readBytes(lb), b);
}

// Catches a connection the camera drops mid-transfer reported as success or losing the part.
TEST_F(FilesOnSim, ConnectionClosedMidTransfer)
{
    sim_.setFtpCloseAfterBytes(100000);
    WcamSession &s = downloader();
    WcamFile file = simFile(20, 600000);
    const fs::path local = dir_ / "VID_0001.MOV";
    EXPECT_EQ(s.getPlayback()->downloadFile(&file, local.string()), 1);
    EXPECT_EQ(sizeOf(local), 100000u);
    sim_.setFtpCloseAfterBytes(0);
    ASSERT_EQ(s.getPlayback()->downloadFile(&file, local.string()), 0);
    EXPECT_EQ(readBytes(local), sim_.objectContent(20));
}

// Catches a session that takes its camera's ports or FTP account from what the process holds when
// it connects or transfers, instead of from the options it was prepared with: two sessions,
// prepared one after the other for two cameras (the second with an account of its own), each
// download from their own camera, logged in with their own account.
TEST_F(FilesOnSim, EachSessionKeepsItsOwnCamera)
{
    camsim::Options otherCamera;
    otherCamera.ftpUser = "second";
    otherCamera.ftpPassword = "second-secret";
    camsim::Simulator other(otherCamera);
    ASSERT_TRUE(other.start());
    const std::vector<uint8_t> mine = pattern(64 * 1024, 4), theirs = pattern(64 * 1024, 5);
    sim_.setObjectContent(20, mine);
    other.setObjectContent(20, theirs);

    WcamSession &first = online();
    SessionOptions otherOptions;
    otherOptions.ptpIpPort = other.ptpPort();
    otherOptions.ftpPort = other.ftpPort();
    otherOptions.ftpUser = otherCamera.ftpUser;
    otherOptions.ftpPassword = otherCamera.ftpPassword;
    WcamSession second;
    ASSERT_EQ(second.prepareSession("127.0.0.1", "u", "p", otherOptions), 0);
    EXPECT_FALSE(other.receivedOperations().empty()) << "the second session connected elsewhere";

    WcamFile file = simFile(20, mine.size());
    const fs::path la = dir_ / "first.mov", lb = dir_ / "second.mov";
    EXPECT_EQ(first.getPlayback()->downloadFile(&file, la.string()), 0);
    EXPECT_EQ(second.getPlayback()->downloadFile(&file, lb.string()), 0);
    EXPECT_EQ(readBytes(la), mine);
    EXPECT_EQ(readBytes(lb), theirs);
    auto sawUser = [](const std::vector<std::string> &commands, const std::string &user) {
        return std::find(commands.begin(), commands.end(), "USER " + user) != commands.end();
    };
    EXPECT_TRUE(sawUser(sim_.ftpCommands(), "vavuvuv"));
    EXPECT_TRUE(sawUser(other.ftpCommands(), "second"));
    second.destroySession();  // before its camera stops
}
