// The video export's entry before the driver runs: argument checks, the queue's words and record
// (mediagen's records) read into one request, the process-wide export state written from it, the
// "-t" reading, and the loop's progress, stop and duration hooks.
#include "export_fixture.h"

#include <export/queue/control_center.h>
#include <export/transcode/pano_transcode.h>
#include "transcode/transcode_entry.h"

#include <mediagen/record_builder.h>
#include <pano/photo_stitch.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstring>
#include <mutex>

namespace {

using exporttest::Words;
namespace fs = std::filesystem;
using mediagen::Bytes;

std::mutex gLogMutex;
std::vector<std::string> gLog;

void captureLog(void *, int level, const char *format, va_list args)
{
    if (level > AV_LOG_INFO)
        return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard lock(gLogMutex);
    gLog.push_back(text);
}

bool logged(const std::string &line)
{
    std::lock_guard lock(gLogMutex);
    return std::find(gLog.begin(), gLog.end(), line) != gLog.end();
}

class TranscodeEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        av_log_set_callback(captureLog);
        std::lock_guard lock(gLogMutex);
        gLog.clear();
    }
    void TearDown() override { av_log_set_callback(av_log_default_callback); }
};

Bytes recordWith(const std::function<void(mediagen::RecordSpec &)> &change)
{
    mediagen::RecordSpec spec;
    change(spec);
    Bytes mark = mediagen::buildRecord(spec);
    mark.resize(8000, 0);
    return mark;
}

int run(std::vector<std::string> words, const Bytes *mark, int rotation = 0)
{
    Words w(std::move(words));
    return pano_transcode_video(w.argc(), w.argv(), rotation, 0, 0, mark ? mark->data() : nullptr,
                                mark ? int(mark->size()) : 0);
}

const std::vector<std::string> kNoOutput = {"ffmpeg", "-i", "/nonexistent/in.mp4"};

// Catches argument and record checks answered with the wrong code, or in the wrong order.
TEST_F(TranscodeEntry, ResultTable)
{
    const Bytes good = recordWith([](auto &) {});
    const Bytes mode3 = recordWith([](auto &s) { s.lensMode = 3; });
    const Bytes mode3NoUuid = recordWith([](auto &s) {
        s.lensMode = 3;
        s.cameraUuid.reset();
    });
    const Bytes noMode = recordWith([](auto &s) { s.lensMode.reset(); });
    const Bytes longUuid = recordWith([](auto &s) { s.cameraUuid = std::string(37, 'u'); });
    const Bytes short1650 = recordWith([](auto &s) { s.lensData = Bytes(1650, 0); });
    const Bytes noLens = recordWith([](auto &s) { s.noLensData = true; });
    const Bytes singleWrong = recordWith([](auto &s) {
        s.lensMode = PANO_LENS_SINGLE;
        s.lensData = Bytes(27, 0);
    });
    const Bytes noTag(8000, 'x');
    struct Case {
        const char *name;
        std::vector<std::string> words;
        const Bytes *mark;
        int rotation;
        int result;
    };
    const Case cases[] = {
        {"two words", {"ffmpeg", "-i"}, &good, 0, 1012},
        {"three words, good record", kNoOutput, &good, 0, 1012},
        {"rotation 45", kNoOutput, &good, 45, 1008},
        {"no -i", {"ffmpeg", "-t", "00:00:01", "out.mp4"}, &good, 0, 1001},
        {"-i as the last word", {"ffmpeg", "a", "b", "-i"}, &good, 0, 1001},
        {"no buffer", kNoOutput, nullptr, 0, 1000},
        {"no tag", kNoOutput, &noTag, 0, 1000},
        {"no lens mode", kNoOutput, &noMode, 0, 1009},
        {"lens mode 3", kNoOutput, &mode3, 0, 1009},
        {"lens mode 3 without identifier", kNoOutput, &mode3NoUuid, 0, 1010},
        {"identifier of 37 bytes", kNoOutput, &longUuid, 0, 1010},
        {"dual lens data of 1650 bytes", kNoOutput, &short1650, 0, 1007},
        {"no lens data", kNoOutput, &noLens, 0, 1007},
        {"single lens data of 27 bytes", kNoOutput, &singleWrong, 0, 1007},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.words, c.mark, c.rotation), c.result);
    }
    EXPECT_TRUE(logged("usage: -i *.mov *.mp4\n"));
}

// Catches a record read that leaves the lens mode unset when the word count is short after it.
TEST_F(TranscodeEntry, ThreeWordsReadTheRecordFirst)
{
    g_pano_lens_mode = 0;
    const Bytes good = recordWith([](auto &) {});
    EXPECT_EQ(run(kNoOutput, &good), 1012);
    EXPECT_EQ(g_pano_lens_mode, PANO_LENS_DUAL);
    EXPECT_TRUE(logged("ret = 2\n"));
}

// Catches a refused rotation that already cleared a pending stop.
TEST_F(TranscodeEntry, RefusedRotationKeepsTheStopFlag)
{
    g_pano_stop_flag.store(1);
    const Bytes good = recordWith([](auto &) {});
    EXPECT_EQ(run(kNoOutput, &good, 45), 1008);
    EXPECT_EQ(g_pano_stop_flag.load(), 1);
    EXPECT_EQ(run(kNoOutput, &good, 90), 1012);
    EXPECT_EQ(g_pano_stop_flag.load(), 0);
}

// Catches the long lens-data form copied whole or refused, and a refused calibration that still
// overwrote the shared lens data.
TEST_F(TranscodeEntry, LensDataCopiesOnlyWhatIsValid)
{
    PanoCalibration cal = mediagen::defaultCalibration(1, 200.0f);
    Bytes data = mediagen::lensDataBytes(cal);
    data.insert(data.end(), {0xAA, 0xBB, 0xCC, 0xDD});
    const Bytes longForm = recordWith([&](auto &s) { s.lensData = data; });
    EXPECT_EQ(run(kNoOutput, &longForm), 1012);
    {
        std::lock_guard lock(pano_export_mutex());
        EXPECT_EQ(std::memcmp(&g_pano_calibration, &cal, sizeof cal), 0);
    }
    PanoCalibration bad = cal;
    bad.lens1_radius = -5.0f;
    const Bytes refused = recordWith([&](auto &s) { s.lensData = mediagen::lensDataBytes(bad); });
    EXPECT_EQ(run(kNoOutput, &refused), 1007);
    std::lock_guard lock(pano_export_mutex());
    EXPECT_EQ(std::memcmp(&g_pano_calibration, &cal, sizeof cal), 0);
}

// Catches single-lens values that the stitching would truncate from NaN or scale out of range.
TEST_F(TranscodeEntry, SingleLensValuesAreChecked)
{
    struct Case {
        const char *name;
        PanoSingleLensParams params;
        int result;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"default", mediagen::defaultSingleLens(), 1012},
        {"NaN centre", mediagen::defaultSingleLens(nan, 540, 530), 1007},
        {"zero radius", mediagen::defaultSingleLens(960, 540, 0), 1007},
        {"huge centre", mediagen::defaultSingleLens(1e9f, 540, 530), 1007},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes mark = recordWith([&](auto &s) {
            s.lensMode = PANO_LENS_SINGLE;
            s.lensData = mediagen::lensDataBytes(c.params);
        });
        EXPECT_EQ(run(kNoOutput, &mark), c.result);
    }
}

// Catches "-t" read as anything but its character positions, and 0 taken as a zero duration.
TEST_F(TranscodeEntry, DurationWord)
{
    struct Case {
        const char *value;
        float seconds;
    };
    const Case cases[] = {{"00:00:00", 1.0f}, {"01:02:03", 3723.0f}, {"00:00:10", 10.0f},
                          {"00:01:15", 75.0f}, {"1", 3600.0f}, {"", 1.0f}, {"xx:yy", 1.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(pano::transcodeDurationOf(c.value), c.seconds);
        EXPECT_EQ(run({"ffmpeg", "-t", c.value, "-i", "in.mp4", "out.mp4"}, nullptr), 1000);
        EXPECT_EQ(g_pano_duration, c.seconds);
    }
}

// Catches the entry's own lines (band flags, duration, input, record result) written although
// the words start with "-d", which silences the export's log (the queue passes it on every run).
TEST_F(TranscodeEntry, QuietWordDropsTheEntrysLines)
{
    const std::vector<std::string> lines = {"enable_delight = 0, bDelight = 0\n", "duration = 00:00:02, 2.000\n",
                                            "infile = in.mp4\n", "ret = 1000\n"};
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "with -d" : "without -d");
        {
            std::lock_guard lock(gLogMutex);
            gLog.clear();
        }
        std::vector<std::string> words = {"ffmpeg", "-t", "00:00:02", "-i", "in.mp4", "out.mp4"};
        if (quiet)
            words.insert(words.begin() + 1, "-d");
        EXPECT_EQ(run(words, nullptr), 1000);
        for (const std::string &line : lines)
            EXPECT_EQ(logged(line), !quiet) << line;
    }
}

// Catches the base64 text read past a short buffer ("1" as -t and a 100-byte mark; under ASan).
TEST_F(TranscodeEntry, ShortMarkIsNotOverRead)
{
    Bytes record = mediagen::buildRecord();
    for (size_t size : {size_t(100), size_t(16), size_t(20), size_t(21), record.size() - 1}) {
        SCOPED_TRACE(size);
        auto exact = std::make_unique<uint8_t[]>(size);  // exactly `size` bytes: ASan sees any over-read
        std::memcpy(exact.get(), record.data(), std::min(size, record.size()));
        Words w({"ffmpeg", "-t", "1", "-i", "in.mp4", "out.mp4"});
        const int r = pano_transcode_video(w.argc(), w.argv(), 0, 0, 0, exact.get(), int(size));
        EXPECT_TRUE(r == 1000 || r == -1) << r;
    }
}

// Catches a queue word that lands in the wrong setting of the request (or in none), and a reading
// of the words that already writes process-wide state (only an export that runs may).
TEST_F(TranscodeEntry, QueueWordsBecomeOneRequest)
{
    const PanoCalibration cal = mediagen::defaultCalibration(1, 200.0f);
    const Bytes mark = recordWith([&](auto &s) { s.lensData = mediagen::lensDataBytes(cal); });
    for (const std::uint64_t quality : {0u, 1u}) {
        SCOPED_TRACE(quality);
        std::vector<std::string> words =
            tavrix::TranscodeTask::videoWords("/album/in.mp4", "/tmp/out.MP4", 2.5, 4.0, quality);
        Words w(std::move(words));
        g_pano_stop_flag.store(1);
        g_pano_rotation = 0;
        g_pano_enable_delight = 0;
        g_pano_b_delight = 0;
        g_pano_lens_mode = 0;
        pano::TranscodeRequest request;
        const pano::TranscodeWordsRead read =
            pano::readTranscodeWords(w.argc(), w.argv(), 270, 1, 7, mark.data(), int(mark.size()), &request);
        ASSERT_EQ(read.result, 0);
        EXPECT_EQ(request.input, "/album/in.mp4");
        EXPECT_EQ(request.output, "/tmp/out.MP4");
        EXPECT_EQ(request.inputFormat, "");
        EXPECT_EQ(request.startUs, std::optional<int64_t>(2'500'000));
        EXPECT_EQ(request.durationUs, std::optional<int64_t>(1'500'000));
        EXPECT_EQ(request.profile, "main");
        EXPECT_EQ(request.preset, "superfast");
        EXPECT_EQ(request.bitrate, quality == 0 ? "4096k" : "10240k");
        EXPECT_EQ(request.refs, "1");
        EXPECT_EQ(request.bframes, "0");
        EXPECT_EQ(request.rate, quality == 0 ? std::optional(std::pair{15, 1}) : std::nullopt);
        EXPECT_TRUE(request.quiet);
        EXPECT_EQ(request.progressSeconds, std::optional(1.0f));  // "00:00:01.500" by its positions
        EXPECT_EQ(request.stitch.lensMode, PANO_LENS_DUAL);
        EXPECT_EQ(request.stitch.rotation, 270);
        EXPECT_EQ(request.stitch.band, 1);
        EXPECT_EQ(request.band2, 7);
        EXPECT_EQ(std::memcmp(&request.stitch.calibration, &cal, sizeof cal), 0);
        EXPECT_EQ(g_pano_stop_flag.load(), 1);
        EXPECT_EQ(g_pano_rotation, 0);
        EXPECT_EQ(g_pano_enable_delight, 0);
        EXPECT_EQ(g_pano_b_delight, 0);
        EXPECT_EQ(g_pano_lens_mode, 0);
    }
    g_pano_stop_flag.store(0);
}

// Catches a typed request whose settings reach the process-wide export state wrongly or not at
// all, and a refused request that already changed it.
TEST_F(TranscodeEntry, TypedRequestWritesTheExportState)
{
    const fs::path dir = exporttest::tempDir();
    const PanoCalibration cal = mediagen::defaultCalibration(1, 200.0f);
    pano::TranscodeRequest good;
    good.input = (dir / "missing.mp4").string();
    good.output = (dir / "out.mp4").string();
    good.stitch.lensMode = PANO_LENS_DUAL;
    good.stitch.calibration = cal;
    good.stitch.rotation = 180;
    good.stitch.band = 1;
    good.band2 = 7;
    good.progressSeconds = 12.0f;
    good.quiet = true;

    struct Case {
        const char *name;
        std::function<void(pano::TranscodeRequest &)> change;
        int result;
    };
    const Case refused[] = {
        {"rotation 45", [](auto &r) { r.stitch.rotation = 45; }, PANO_TRANSCODE_ERR_ROTATION},
        {"unusable calibration", [](auto &r) { r.stitch.calibration.lens1_radius = -5.0f; },
         PANO_TRANSCODE_ERR_LENS_DATA},
        {"single lens without a radius",
         [](auto &r) {
             r.stitch.lensMode = PANO_LENS_SINGLE;
             r.stitch.single = mediagen::defaultSingleLens(960, 540, 0);
         },
         PANO_TRANSCODE_ERR_LENS_DATA},
        {"negative start", [](auto &r) { r.startUs = -1; }, AVERROR(EINVAL)},
        {"negative length", [](auto &r) { r.durationUs = -1; }, AVERROR(EINVAL)},
        {"frame rate 0", [](auto &r) { r.rate = std::pair{0, 1}; }, AVERROR(EINVAL)},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        g_pano_stop_flag.store(1);
        g_pano_rotation = 90;
        pano::TranscodeRequest request = good;
        c.change(request);
        EXPECT_EQ(pano::transcodeVideo(request, {}), c.result);
        EXPECT_EQ(g_pano_stop_flag.load(), 1);
        EXPECT_EQ(g_pano_rotation, 90);
    }

    g_pano_lens_mode = 0;
    {
        std::lock_guard lock(pano_export_mutex());
        g_pano_calibration = PanoCalibration{};
    }
    // The input does not exist: the driver refuses it after the state was written.
    EXPECT_EQ(pano::transcodeVideo(good, {}), -1);
    EXPECT_EQ(g_pano_stop_flag.load(), 0);
    EXPECT_EQ(g_pano_rotation, 180);
    EXPECT_EQ(g_pano_enable_delight, 1);
    EXPECT_EQ(g_pano_b_delight, 7);
    EXPECT_EQ(g_pano_duration, 12.0f);
    EXPECT_EQ(g_pano_lens_mode, PANO_LENS_DUAL);
    {
        std::lock_guard lock(pano_export_mutex());
        EXPECT_EQ(std::memcmp(&g_pano_calibration, &cal, sizeof cal), 0);
    }
    EXPECT_FALSE(fs::exists(good.output));

    // No duration given: the percentage is measured against one second.
    pano::TranscodeRequest noLength = good;
    noLength.progressSeconds.reset();
    EXPECT_EQ(pano::transcodeVideo(noLength, {}), -1);
    EXPECT_EQ(g_pano_duration, 1.0f);
}

// Catches progress above 100 reported as such, and a division by a duration under one second.
TEST(TranscodeHooks, ProgressPercent)
{
    static std::vector<float> seen;
    seen.clear();
    pano_transcode_set_progress_callback([](void *user, float p) {
        EXPECT_EQ(user, &seen);
        seen.push_back(p);
    }, &seen);
    g_pano_duration = 10.0f;
    pano_progress_report(0, true);
    pano_progress_report(3'400'000, true);
    pano_progress_report(-10'000'000, true);
    g_pano_duration = 1.0f;  // no "-t": one second
    pano_progress_report(1'200'000, true);
    pano_progress_report(2'000'000, true);
    g_pano_duration = 0.5f;
    pano_progress_report(2'000'000, true);
    pano_transcode_set_progress_callback(nullptr, nullptr);
    EXPECT_EQ(seen, (std::vector<float>{0.0f, 30.0f, 100.0f, 100.0f, 0.0f, 0.0f}));
}

// Catches the clamp keeping a duration beyond the input, or dividing by a duration it never had.
TEST(TranscodeHooks, DurationClamp)
{
    struct Case {
        const char *name;
        float before;
        int64_t container;
        bool given;
        float after;
    };
    const Case cases[] = {
        {"inside", 10.0f, 30'000'000, true, 10.0f},
        {"beyond the input", 40.0f, 30'000'000, true, 30.0f},
        {"negative", -1.0f, 30'000'000, true, 30.0f},
        {"no container duration, -t kept", 10.0f, AV_NOPTS_VALUE, true, 10.0f},
        {"no container duration, no -t", 1.0f, AV_NOPTS_VALUE, false, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_pano_duration = c.before;
        pano_duration_clamp(c.container, c.given, true);
        EXPECT_EQ(g_pano_duration, c.after);
    }
}

// Catches a stop request of the caller that the stop check ignores.
TEST(TranscodeHooks, StopCheck)
{
    g_pano_stop_flag.store(0);
    std::atomic<bool> request{false};
    EXPECT_EQ(pano_stop_check(&request, true), 0);
    request.store(true);
    EXPECT_EQ(pano_stop_check(&request, true), 2000);
    request.store(false);
    pano_transcode_stop();
    EXPECT_EQ(pano_stop_check(nullptr, true), 2000);
    g_pano_stop_flag.store(0);
}

}  // namespace
