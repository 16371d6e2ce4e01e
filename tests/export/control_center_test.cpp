// The export task queue with faked entries (recording what they were given) and, where a case
// needs it, the real video entry: the argument vector, the photo quality code, item states and
// the removal of a stopped output, item order, the finish block once per start, stops before
// the task starts and in the gap before the entry, and the trimmed length of a real export (ffprobe).
#include "media/media_context.h"
#include <export/queue/control_center.h>

#include "convert/export_port.h"

#include "export_fixture.h"

#include <app_version.h>
#include <mediagen/container_writer.h>
#include <mediagen/fisheye_renderer.h>
#include <pano/warp_map.h>
#include <platform/image/codec.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/notification_center.h>
#include <platform/services.h>

#include "platform/installed_services.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace tavrix;

struct Call {
    bool video = false;
    std::vector<std::string> words;
    std::string input, output;
    int rotation = 0, quality = -99, markLength = -1;
    bool markNull = false;
    bool stopRequested = false;
};

struct QueueFixture : ::testing::Test {
    void SetUp() override
    {
        clock = std::make_shared<platform::ManualClock>();
        platform::Services services;
        services.mainQueue = std::make_shared<platform::MainQueue>(clock);
        installTestServices(std::move(services));
        platform::MainQueue::shared()->bindToCurrentThread();
        dir = fs::temp_directory_path() / ("control_center_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        platform::Services::uninstall();
        fs::remove_all(dir);
    }

    // Entries that record each call and answer `results` in turn (0 when they run out).
    TranscodeEntries fakes()
    {
        TranscodeEntries e;
        e.video = [this](const std::atomic<bool> *stop, int argc, char **argv, int rotation, int, int,
                         const std::uint8_t *mark, int length) {
            Call c;
            c.video = true;
            c.words.assign(argv, argv + argc);
            c.rotation = rotation;
            c.markNull = mark == nullptr;
            c.markLength = length;
            c.stopRequested = stop && stop->load();
            return record(c);
        };
        e.image = [this](const char *in, const char *out, int rotation, int, int quality, const std::uint8_t *mark,
                         int length, const PanoPhotoFacts &) {
            Call c;
            c.input = in;
            c.output = out;
            c.rotation = rotation;
            c.quality = quality;
            c.markNull = mark == nullptr;
            c.markLength = length;
            return record(c);
        };
        return e;
    }
    int record(const Call &c)
    {
        std::lock_guard lock(mutex);
        calls.push_back(c);
        const int r = next < results.size() ? results[next] : 0;
        ++next;
        return r;
    }
    static MediaPtr item(std::uint64_t type, const std::string &path)
    {
        auto m = std::make_shared<CommonMedia>();
        m->setMediaType(type);
        m->setMPath(path);
        return m;
    }
    // Starts and runs the main queue until the finish block ran; returns how often it ran.
    int runToFinish(ControlCenter &c, const std::vector<MediaPtr> &items)
    {
        int finished = 0;
        c.setFinishBlock([&] { ++finished; });
        c.startTranscode(items);
        EXPECT_TRUE(platform::MainQueue::shared()->runUntil([&] { return finished > 0; }, std::chrono::seconds(60)));
        platform::MainQueue::shared()->runOnce();
        return finished;
    }

    std::shared_ptr<platform::ManualClock> clock;
    fs::path dir;
    std::mutex mutex;
    std::vector<Call> calls;
    std::vector<int> results;
    size_t next = 0;
};

// Catches a wrong vector: word count, bit rate, frame rate, cut start and length, rotation, and a
// record length beyond the buffer.
TEST_F(QueueFixture, VideoWords)
{
    struct Case {
        std::uint64_t quality;
        size_t words;
        const char *rate;
    };
    for (const Case &q : {Case{0, 21, "4096k"}, Case{1, 19, "10240k"}, Case{std::uint64_t(-1), 19, "10240k"}}) {
        SCOPED_TRACE(q.quality);
        calls.clear();
        auto c = std::make_shared<ControlCenter>(platform::MainQueue::shared(), fakes());
        c->setStartTime(75.9);
        c->setEndTime(130.2);
        c->setOutputPath("/tmp/out.MP4");
        c->setTransQuality(q.quality);
        c->setTransAngle(3);
        c->setMarkData(std::vector<std::uint8_t>(9000, 7));
        EXPECT_EQ(runToFinish(*c, {item(MarkLocalVideo, "/media/in.mov")}), 1);
        ASSERT_EQ(calls.size(), 1u);
        const auto &w = calls[0].words;
        ASSERT_EQ(w.size(), q.words);
        const std::vector<std::string> head = {"ffmpeg", "-d", "-ss", "00:01:15.900", "-t", "00:00:54.300", "-i",
                                               "/media/in.mov", "-profile:v", "main", "-preset", "superfast",
                                               "-b:v", q.rate, "-refs", "1", "-bf", "0"};
        EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + 18), head);
        if (q.quality == 0) {
            EXPECT_EQ(w[18], "-r");
            EXPECT_EQ(w[19], "15");
        }
        EXPECT_EQ(w.back(), "/tmp/out.MP4");
        EXPECT_EQ(calls[0].rotation, 270);
        EXPECT_EQ(calls[0].markLength, 8000);
    }
}

// The trim ranges of the cut tests: the thumbs' times and the words they must give.
struct CutCase {
    double start, end;
    const char *ss, *t;
};
const CutCase kCuts[] = {
    {75.9, 130.2, "00:01:15.900", "00:00:54.300"},
    {1.0, 5.0, "00:00:01.000", "00:00:04.000"},
    {1.6, 5.4, "00:00:01.600", "00:00:03.800"},
    {0.0, 0.3, "00:00:00.000", "00:00:00.300"},
    {2.9999999, 6.0004, "00:00:03.000", "00:00:03.000"},
    {3661.0011, 3725.25, "01:01:01.001", "00:01:04.249"},
};

// Catches a cut that ends before the end thumb: whole seconds taken from the start and from the
// length, each on its own, lose up to a second at each end (75.9 to 130.2 gave 75 and 54, ending
// at 129 s).
TEST_F(QueueFixture, CutWordsCarryTheThumbsTimes)
{
    for (const CutCase &cut : kCuts) {
        SCOPED_TRACE(cut.ss);
        calls.clear();
        auto c = std::make_shared<ControlCenter>(platform::MainQueue::shared(), fakes());
        c->setStartTime(cut.start);
        c->setEndTime(cut.end);
        c->setOutputPath("/tmp/out.MP4");
        runToFinish(*c, {item(MarkLocalVideo, "/media/in.mov")});
        ASSERT_EQ(calls.size(), 1u);
        const auto &w = calls[0].words;
        ASSERT_GT(w.size(), 6u);
        EXPECT_EQ(w[2], "-ss");
        EXPECT_EQ(w[3], cut.ss);
        EXPECT_EQ(w[4], "-t");
        EXPECT_EQ(w[5], cut.t);
    }
}

// Catches an exported file shorter or longer than the trim range: the queue's words through the
// real transcoder on a generated clip, the output's video measured by ffprobe, within one frame.
TEST_F(QueueFixture, ExportLastsTheTrimRange)
{
    constexpr int kFps = 10;
    mediagen::ClipSpec spec;
    spec.width = 320;
    spec.height = 160;
    spec.fps = kFps;
    spec.frames = 131 * kFps;
    spec.audio = false;
    spec.marks = false;
    const std::string in = exporttest::clip("cut_320x160_131s", spec);
    const std::vector<std::uint8_t> mark = exporttest::markOf(in);
    for (const CutCase &cut : kCuts) {
        if (cut.end > 131 || cut.end - cut.start < 1.0)
            continue;  // beyond the clip, or too short to measure against a frame
        SCOPED_TRACE(cut.ss);
        const fs::path out = dir / "cut.mp4";
        fs::remove(out);
        auto c = std::make_shared<ControlCenter>(platform::MainQueue::shared());  // the library's own entries
        c->setStartTime(cut.start);
        c->setEndTime(cut.end);
        c->setOutputPath(out.string());
        c->setTransQuality(1);  // the source's frame rate
        c->setTransAngle(0);
        c->setMarkData(mark);
        runToFinish(*c, {item(MarkLocalVideo, in)});
        ASSERT_EQ(c->transState(), TransStateDone);
        const nlohmann::json info = exporttest::probe(out.string(), false);
        const nlohmann::json *video = exporttest::streamOf(info, "video");
        ASSERT_TRUE(video) << info.dump();
        ASSERT_TRUE(video->contains("duration")) << info.dump();
        const double seconds = std::stod((*video)["duration"].get<std::string>());
        EXPECT_NEAR(seconds, cut.end - cut.start, 1.0 / kFps);
    }
}

// Catches a record length larger than the buffer (an over-read) or a missing buffer passed on.
TEST_F(QueueFixture, RecordLength)
{
    struct Case {
        size_t size;
        int length;
        bool null;
    };
    for (const Case &m : {Case{100, 100, false}, Case{0, 0, true}, Case{8000, 8000, false}}) {
        SCOPED_TRACE(m.size);
        calls.clear();
        auto c = std::make_shared<ControlCenter>(platform::MainQueue::shared(), fakes());
        c->setMarkData(std::vector<std::uint8_t>(m.size, 1));
        runToFinish(*c, {item(MarkLocalPhoto, "/a.jpg"), item(MarkLocalVideo, "/b.mov")});
        ASSERT_EQ(calls.size(), 2u);
        for (const Call &call : calls) {
            EXPECT_EQ(call.markLength, m.length);
            EXPECT_EQ(call.markNull, m.null);
        }
    }
}

// Catches the photo quality code for an unselected, normal, high and unknown segment.
TEST_F(QueueFixture, PhotoQualityCodes)
{
    struct Case {
        std::uint64_t quality;
        int code;
    };
    for (const Case &q : {Case{std::uint64_t(-1), 0}, Case{0, 1}, Case{1, 2}, Case{5, 2}}) {
        SCOPED_TRACE(q.code);
        calls.clear();
        auto c = std::make_shared<ControlCenter>(platform::MainQueue::shared(), fakes());
        c->setTransQuality(q.quality);
        c->setOutputPath("/tmp/p.JPG");
        runToFinish(*c, {item(MarkLocalPhoto, "/in.jpg")});
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].quality, q.code);
        EXPECT_EQ(calls[0].input, "/in.jpg");
        EXPECT_EQ(calls[0].output, "/tmp/p.JPG");
    }
}

// Catches results mapped to the wrong state, and a stopped output left behind (or a failed one
// removed by the queue: that is the screen's job).
TEST_F(QueueFixture, ResultStates)
{
    struct Case {
        int result;
        std::uint64_t state;
        bool fileKept;
    };
    for (const Case &r : {Case{0, TransStateDone, true}, Case{2000, TransStateIdle, false},
                          Case{-1, TransStateFailed, true}, Case{1007, TransStateFailed, true}}) {
        SCOPED_TRACE(r.result);
        const fs::path out = dir / "out.MP4";
        std::ofstream(out) << "partial";
        results = {r.result};
        next = 0;
        auto c = std::make_shared<ControlCenter>(platform::MainQueue::shared(), fakes());
        c->setOutputPath(out.string());
        std::uint64_t stateAtFinish = 99;
        bool fileAtFinish = false;
        c->setFinishBlock([&] {
            stateAtFinish = c->transState();
            fileAtFinish = fs::exists(out);
        });
        c->startTranscode({item(MarkLocalVideo, "/in.mov")});
        ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return stateAtFinish != 99; }, std::chrono::seconds(60)));
        EXPECT_EQ(stateAtFinish, r.state);
        EXPECT_EQ(fileAtFinish, r.fileKept);
        EXPECT_FALSE(c->isRunning());
        fs::remove(out);
    }
}

// Catches an export's log lines that carry bare numbers ("start ImageStitch", "image ret = 1001",
// "transcode ret = -28"): each item's lines must say what was exported, into which file, and the
// result in words, with the system's text where the result carries one.
TEST_F(QueueFixture, LogSaysWhatWasExportedAndHowItEnded)
{
    struct Case {
        const char *name;
        std::uint64_t type;
        int result;
        std::vector<std::string> words;  // each must appear in the item's result line
    };
    const Case kCases[] = {
        {"video done", MarkLocalVideo, 0, {"video export of /clip.mov: done"}},
        {"video stopped", MarkLocalVideo, 2000, {"video export of /clip.mov: stopped by the user"}},
        {"full disk", MarkLocalVideo, AVERROR(ENOSPC), {"video export of /clip.mov: failed", std::strerror(ENOSPC)}},
        {"lens data", MarkLocalVideo, 1007, {"failed", "lens data"}},
        {"driver failure", MarkLocalVideo, -1, {"failed", "could not be read"}},
        {"photo done", MarkLocalPhoto, 0, {"photo export of /clip.mov: done"}},
        {"photo input", MarkLocalPhoto, 1001, {"photo export of /clip.mov: failed", "cannot be opened"}},
        {"photo codec", MarkLocalPhoto, 0x8003, {"failed", "JPEG"}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        results = {c.result};
        next = 0;
        platform::LogCapture log(platform::LogCapture::Quiet);
        auto center = std::make_shared<ControlCenter>(platform::MainQueue::shared(), fakes());
        center->setOutputPath((dir / "out.file").string());
        center->setStartTime(1.5);
        center->setEndTime(4.0);
        runToFinish(*center, {item(c.type, "/clip.mov")});
        const std::string text = log.text();
        // The start line names the input, the output and (for a clip) the cut.
        const std::string start = c.type == MarkLocalVideo ? "video export: /clip.mov from 00:00:01.500 for 00:00:02.500"
                                                           : "photo export: /clip.mov";
        EXPECT_NE(text.find(start), std::string::npos) << text;
        EXPECT_NE(text.find("into " + (dir / "out.file").string()), std::string::npos) << text;
        for (const std::string &w : c.words)
            EXPECT_NE(text.find(w), std::string::npos) << "no \"" << w << "\" in\n" << text;
        EXPECT_EQ(text.find("ret ="), std::string::npos) << text;
        EXPECT_EQ(text.find("ImageStitch"), std::string::npos) << text;
    }
}

// Catches items taken in the wrong order or given different outputs.
TEST_F(QueueFixture, ItemsInTheOrderGiven)
{
    auto c = std::make_shared<ControlCenter>(platform::MainQueue::shared(), fakes());
    c->setOutputPath("/tmp/same.JPG");
    EXPECT_EQ(runToFinish(*c, {item(MarkLocalPhoto, "/A.jpg"), item(MarkLocalPhoto, "/B.jpg")}), 1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].input, "/A.jpg");
    EXPECT_EQ(calls[1].input, "/B.jpg");
    EXPECT_EQ(calls[0].output, calls[1].output);
    EXPECT_EQ(c->getPoolSize(), 0u);
    EXPECT_EQ(c->currentMedia()->mPath(), "/B.jpg");
}

// Catches an unselected rotation reaching the transcoder as anything it accepts.
TEST_F(QueueFixture, UnselectedRotationFails)
{
    auto c = std::make_shared<ControlCenter>(platform::MainQueue::shared());  // the library's own entries
    c->setTransAngle(std::uint64_t(-1));
    c->setOutputPath((dir / "never.MP4").string());
    runToFinish(*c, {item(MarkLocalVideo, (dir / "none.mov").string())});
    EXPECT_EQ(c->transState(), TransStateFailed);
    EXPECT_FALSE(fs::exists(dir / "never.MP4"));
}

// A GPano attribute's value as the file's panorama packet states it ("" when it states none).
std::string packetValue(const std::vector<std::uint8_t> &file, const std::string &name)
{
    const std::string text(file.begin(), file.begin() + std::ptrdiff_t(std::min<std::size_t>(file.size(), 8192)));
    const std::string key = "GPano:" + name + "=\"";
    const std::size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + key.size();
    return text.substr(from, text.find('"', from) - from);
}

// Catches a photo export whose panorama packet states fixed dates (2016-07-13), a fixed heading
// (306 degrees) or the user's turn as the camera's pose (a viewer honouring it turns the picture
// back), dates a photo by the moment it joined the album, or names a fixed software: through the
// queue's own photo entry, at every turn, the pose is 0; the date is the photo's Exif one, else
// the capture date the album kept for it, else none; the software is this program and version.
TEST_F(QueueFixture, PhotoPacketStatesTheCaptureDateNoTurnAndThisProgram)
{
    const int w = 512, h = 256;
    const PanoCalibration cal = mediagen::defaultCalibration();
    const mediagen::Bytes rgba = mediagen::renderDualFisheye(cal, w, h, PANO_PIXEL_RGBA);
    platform::Image image(w, h);
    image.pixels.assign(rgba.begin(), rgba.end());
    const mediagen::Bytes jpeg = platform::encodeJpeg(image, 90);
    ASSERT_FALSE(jpeg.empty());
    mediagen::ExifOptions dated;
    dated.dateTime = "2019:12:31 23:59:58";
    struct Case {
        const char *name;
        mediagen::ExifOptions exif;
        std::optional<std::int64_t> captured;  // what the album kept as the capture date
        const char *date;                      // "": none stated
    };
    const Case cases[] = {
        {"Exif date, none kept", dated, std::nullopt, "2019-12-31T23:59:58"},
        {"Exif date beside a kept one", dated, 1614834367, "2019-12-31T23:59:58"},
        {"no Exif date, the camera's kept", {}, 1614834367, "2021-03-04T05:06:07Z"},
        {"no Exif date, only the import's moment", {}, std::nullopt, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const mediagen::Bytes photo = mediagen::insertExif(jpeg, mediagen::buildRecord(), c.exif);
        ASSERT_FALSE(photo.empty());
        const fs::path in = dir / "photo.jpg";
        std::ofstream(in, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(photo.data()), std::streamsize(photo.size()));
        platform::PhotoAsset asset;
        asset.kind = platform::PhotoAssetKind::Image;
        asset.created = 1700000000;  // when it joined the album: never a capture date
        asset.captured = c.captured;
        asset.path = in.string();
        auto media = std::make_shared<LocalMedia>(asset);
        media->setMPath(in.string());
        for (const std::uint64_t angle : {0u, 1u, 2u, 3u}) {  // the rotation segment: 0, 90, 180, 270
            SCOPED_TRACE(angle);
            const fs::path out = dir / ("out" + std::to_string(angle) + ".jpg");
            auto center = std::make_shared<ControlCenter>(platform::MainQueue::shared());  // the library's own entries
            center->setOutputPath(out.string());
            center->setTransAngle(angle);
            center->setMarkData(std::vector<std::uint8_t>(
                photo.begin(), photo.begin() + std::min<std::ptrdiff_t>(8000, std::ptrdiff_t(photo.size()))));
            runToFinish(*center, {media});
            ASSERT_EQ(center->transState(), TransStateDone);
            const std::vector<std::uint8_t> file = exporttest::readAll(out.string());
            EXPECT_EQ(packetValue(file, "FirstPhotoDate"), c.date);
            EXPECT_EQ(packetValue(file, "LastPhotoDate"), c.date);
            for (const char *pose : {"PoseHeadingDegrees", "PosePitchDegrees", "PoseRollDegrees"})
                EXPECT_EQ(packetValue(file, pose), "0.0") << pose;
            EXPECT_EQ(packetValue(file, "StitchingSoftware"), std::string("Tavrix 360 ") + kCFBundleShortVersionString);
            fs::remove(out);
        }
    }
}

// Catches an empty start that never finishes or changes the state.
TEST_F(QueueFixture, EmptyStartFinishesOnce)
{
    auto c = std::make_shared<ControlCenter>(platform::MainQueue::shared(), fakes());
    c->setTransState(TransStateDone);
    EXPECT_EQ(runToFinish(*c, {}), 1);
    EXPECT_EQ(c->transState(), TransStateDone);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(c->isRunning());
}

// Catches a stop before the task started that skips the finish block (the screen would stay busy).
TEST_F(QueueFixture, StopBeforeTheTaskStarts)
{
    // The queue's worker waits at its start until the stop has been made.
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    platform::Services held = *platform::Services::current();
    held.threadStartHook = [&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return go; });
    };
    platform::Services::uninstall();
    platform::Services::install(held);
    auto c = std::make_shared<ControlCenter>(platform::MainQueue::shared(), fakes());
    int finished = 0;
    c->setFinishBlock([&] { ++finished; });
    c->startTranscode({item(MarkLocalVideo, "/in.mov")});
    c->stop();
    {
        std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return finished > 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(c->isRunning());
}

// An item whose type read waits for the test: the gap between the task's start and the entry.
struct GatedMedia : CommonMedia {
    std::mutex *m = nullptr;
    std::condition_variable *cv = nullptr;
    bool *reached = nullptr;
    bool *release = nullptr;
    std::uint64_t mediaType() const override
    {
        std::unique_lock lock(*m);
        *reached = true;
        cv->notify_all();
        cv->wait(lock, [&] { return *release; });
        return MarkLocalVideo;
    }
};

// Catches a stop made after the task started but before the transcoder cleared its flag being
// lost: the export must end as stopped and its output be removed.
TEST_F(QueueFixture, StopInTheGapBeforeTheEntry)
{
    std::mutex m;
    std::condition_variable cv;
    bool reached = false, release = false;
    auto media = std::make_shared<GatedMedia>();
    media->m = &m;
    media->cv = &cv;
    media->reached = &reached;
    media->release = &release;
    const fs::path out = dir / "gap.MP4";
    std::ofstream(out) << "x";
    auto c = std::make_shared<ControlCenter>(platform::MainQueue::shared(), fakes());
    c->setOutputPath(out.string());
    int finished = 0;
    c->setFinishBlock([&] { ++finished; });
    c->startTranscode({media});
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return reached; });
    }
    c->stop();
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return finished > 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(c->transState(), TransStateIdle);
    EXPECT_FALSE(fs::exists(out));
    for (const Call &call : calls)
        EXPECT_TRUE(call.stopRequested);
}

// Catches the controller's stop request surviving into the next start.
TEST_F(QueueFixture, NextStartClearsTheStop)
{
    auto c = std::make_shared<ControlCenter>(platform::MainQueue::shared(), fakes());
    c->stop();
    runToFinish(*c, {item(MarkLocalVideo, "/in.mov")});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].stopRequested);
    EXPECT_EQ(c->transState(), TransStateDone);
}

}  // namespace

// Catches a program that ends while an export runs: its worker went on writing the file while the
// process tore down (a crash at exit), or the end waited for the whole export.
TEST_F(QueueFixture, TheProgramsEndStopsARunningExportAndWaitsForIt)
{
    std::atomic<bool> entered{false}, left{false};
    TranscodeEntries entries = fakes();
    entries.video = [&](const std::atomic<bool> *stop, int, char **, int, int, int, const std::uint8_t *, int) {
        entered = true;
        for (int i = 0; i < 60000 && !(stop && stop->load()); ++i)  // a minute at most
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        left = true;
        return PANO_TRANSCODE_STOPPED;
    };
    auto controller = std::make_shared<ControlCenter>(platform::MainQueue::shared(), entries);
    const AppContextRef context = installedContext();
    ControlCenterExportPort port(controller, context);
    ExportRequest request;
    request.media = item(MarkLocalVideo, "/in.mov");
    request.video = true;
    request.outputPath = (dir / "out.mp4").string();
    request.endTime = 10;
    port.start(request, [] {}, [](double) {});
    for (int i = 0; i < 60000 && !entered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(entered);

    context->notificationCenter()->post(platform::kWillTerminateNotification);
    EXPECT_TRUE(left) << "the end went on before the export had stopped";
    EXPECT_TRUE(controller->stopAndWait(std::chrono::milliseconds(0)));
    port.endProgressReports();
    platform::MainQueue::shared()->runOnce();  // the finish breaks the controller's cycle
}
