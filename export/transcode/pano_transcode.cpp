// The video export's entry: argument checks, the record read into the process-wide export state,
// then the transcoder driver; also the loop's stop, progress and duration hooks.
#include <export/transcode/pano_transcode.h>

#include "transcode/transcode_entry.h"

#include <pano/aes.h>
#include <pano/photo_stitch.h>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

int g_pano_lens_mode = 0;
int g_pano_rotation = 0;
int g_pano_enable_delight = 0;
int g_pano_b_delight = 0;
std::atomic<int> g_pano_stop_flag{0};
float g_pano_duration = 1.0f;

namespace {

std::atomic<PanoProgressCallback> gProgressCallback{nullptr};
std::atomic<void *> gProgressUser{nullptr};
std::atomic<int> gThreads{0};

std::mutex gStagesMutex;
pano::TranscodeStages gStages;  // guarded by gStagesMutex

struct FreeDeleter {
    void operator()(uint8_t *p) const { std::free(p); }
};

bool rotationValid(int rotation)
{
    return rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
}

// Single-lens values the stitching truncates to integers and scales: finite, within four
// 1920-pixel frames, a radius above 0.
bool singleLensValid(const PanoSingleLensParams &p)
{
    const float cx = p.values[4], cy = p.values[5], r = p.values[6];
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r))
        return false;
    constexpr float kReach = 4.0f * 1920.0f;
    return std::fabs(cx) <= kReach && std::fabs(cy) <= kReach && r > 0.0f && r <= kReach;
}

uint32_t readU32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// atoi over the two characters at `pos` (fewer when the value ends first).
int field(const char *value, size_t length, size_t pos)
{
    if (pos >= length)
        return 0;
    char two[3] = {value[pos], pos + 1 < length ? value[pos + 1] : '\0', '\0'};
    return std::atoi(two);
}


// The entry's own lines. "-d" as word 1 silences the export's log, these lines as well as the
// driver's (the export queue passes it on every run).
void entryLog(bool quiet, int level, const char *format, ...)
{
    if (quiet)
        return;
    va_list args;
    va_start(args, format);
    av_vlog(nullptr, level, format, args);
    va_end(args);
}
}  // namespace

namespace pano {

float transcodeDurationOf(const char *value)
{
    const size_t length = std::strlen(value);
    const int hours = field(value, length, 0);
    const int minutes = field(value, length, 3);
    const int secs = field(value, length, 6);
    if (hours == 0 && minutes == 0 && secs == 0)
        return 1.0f;
    return float(hours * 3600 + minutes * 60 + secs);
}

int readTranscodeRecord(const uint8_t *mark, int markLength, StitchParams *params)
{
    int remaining = 0;
    if (!mark || !pano_record_find_tag(mark, markLength, &remaining))
        return PANO_TRANSCODE_ERR_RECORD;
    const uint8_t *tag = mark + (markLength - remaining);
    if (remaining <= PANO_RECORD_TEXT_OFFSET)
        return PANO_TRANSCODE_ERR_RECORD;  // no text after the tag
    // The text is bounded by the bytes left in the buffer, never by a terminator.
    const char *text = reinterpret_cast<const char *>(tag + PANO_RECORD_TEXT_OFFSET);
    const size_t avail = size_t(remaining - PANO_RECORD_TEXT_OFFSET);
    const int size = pano_base64_decoded_size(text, avail);
    std::unique_ptr<uint8_t[]> decoded(new (std::nothrow) uint8_t[size_t(size) + PANO_RECORD_TAG_LENGTH]());
    if (!decoded)
        return PANO_TRANSCODE_ERR_RECORD;
    const int count = pano_base64_decode(decoded.get() + PANO_RECORD_TAG_LENGTH, text, avail);
    if (count < 1)
        return PANO_TRANSCODE_ERR_RECORD;
    std::memcpy(decoded.get(), PANO_RECORD_TAG, PANO_RECORD_TAG_LENGTH);
    uint8_t *plain = nullptr;
    int plainLength = 0;
    if (int r = pano_record_decipher(decoded.get(), uint32_t(count + PANO_RECORD_TAG_LENGTH), &plain, &plainLength);
        r != 0)
        return r;
    std::unique_ptr<uint8_t, FreeDeleter> owned(plain);
    PanoRecordTable table{};
    pano_record_parse(plain, plainLength, &table);
    const PanoRecordEntry *mode = pano_record_find_entry(&table, PANO_ENTRY_LENS_MODE);
    if (!mode || mode->length < 4)
        return PANO_TRANSCODE_ERR_LENS_MODE;
    const PanoRecordEntry *uuid = pano_record_find_entry(&table, PANO_ENTRY_CAMERA_UUID);
    if (!uuid || uuid->length > PANO_CAMERA_UUID_MAX)
        return PANO_TRANSCODE_ERR_UUID;
    const uint32_t lensMode = readU32(mode->value);
    const PanoRecordEntry *data = pano_record_find_entry(&table, PANO_ENTRY_LENS_DATA);
    if (lensMode == PANO_LENS_SINGLE) {
        if (!data || data->length != sizeof(PanoSingleLensParams))
            return PANO_TRANSCODE_ERR_LENS_DATA;
        PanoSingleLensParams single{};
        std::memcpy(&single, data->value, sizeof single);
        if (!singleLensValid(single))
            return PANO_TRANSCODE_ERR_LENS_DATA;
        params->single = single;
        return PANO_LENS_SINGLE;
    }
    if (lensMode == PANO_LENS_DUAL) {
        if (!data || (data->length != PANO_CALIBRATION_LENGTH && data->length != PANO_CALIBRATION_LONG_LENGTH))
            return PANO_TRANSCODE_ERR_LENS_DATA;
        PanoCalibration calibration{};
        std::memcpy(&calibration, data->value, PANO_CALIBRATION_LENGTH);
        // Refused as the photo export refuses it: nothing computes with unchecked lens data.
        if (!pano_calibration_validate(&calibration))
            return PANO_TRANSCODE_ERR_LENS_DATA;
        params->calibration = calibration;
        return PANO_LENS_DUAL;
    }
    return PANO_TRANSCODE_ERR_LENS_MODE;
}

TranscodePlan prepareTranscode(int argc, const char *const *argv, int rotation, int band, int band2,
                               const uint8_t *mark, int markLength)
{
    TranscodePlan plan;
    bool wordsPresent = argv != nullptr;
    for (int i = 0; wordsPresent && i < argc; ++i)
        wordsPresent = argv[i] != nullptr;
    if (argc <= 2 || !wordsPresent) {
        av_log(nullptr, AV_LOG_WARNING, "usage: -i *.mov *.mp4\n");
        plan.result = PANO_TRANSCODE_ERR_USAGE;
        return plan;
    }
    if (!rotationValid(rotation)) {
        plan.result = PANO_TRANSCODE_ERR_ROTATION;
        return plan;
    }
    const bool quiet = std::strcmp(argv[1], "-d") == 0;
    g_pano_stop_flag.store(0);
    g_pano_rotation = rotation;
    g_pano_enable_delight = band;
    g_pano_b_delight = band2;
    entryLog(quiet, AV_LOG_WARNING, "enable_delight = %d, bDelight = %d\n", band, band2);
    g_pano_duration = 1.0f;

    // Each keyword takes the next word as its value; that value is examined as a word in turn.
    const char *input = nullptr;
    bool concat = false;
    for (int i = 0; i + 1 < argc; ++i) {
        const char *word = argv[i];
        const char *value = argv[i + 1];
        if (std::strcmp(word, "-i") == 0) {
            input = value;
        } else if (std::strcmp(word, "-t") == 0) {
            g_pano_duration = transcodeDurationOf(value);
            plan.durationGiven = true;
            entryLog(quiet, AV_LOG_WARNING, "duration = %s, %.3f\n", value, double(g_pano_duration));
        } else if (std::strcmp(word, "-f") == 0) {
            concat = concat || std::strcmp(value, "concat") == 0;
        }
    }
    entryLog(quiet, AV_LOG_WARNING, "infile = %s\n", input ? input : "(null)");
    if (!input) {
        plan.result = PANO_TRANSCODE_ERR_NO_INPUT;
        return plan;
    }

    StitchParams lens;
    const int r = readTranscodeRecord(mark, markLength, &lens);
    entryLog(quiet, AV_LOG_INFO, "ret = %d\n", r);
    g_pano_lens_mode = r;
    if (r == PANO_LENS_SINGLE || r == PANO_LENS_DUAL) {
        // Written under the export lock for readers elsewhere; this export keeps its own copy.
        std::lock_guard lock(pano_export_mutex());
        if (r == PANO_LENS_DUAL)
            g_pano_calibration = lens.calibration;
        else
            g_pano_single_lens = lens.single;
    }
    if (!concat && r != PANO_LENS_SINGLE && r != PANO_LENS_DUAL) {
        plan.result = r;
        return plan;
    }
    if (argc < 4) {
        plan.result = PANO_TRANSCODE_ERR_USAGE;
        return plan;
    }
    plan.runDriver = true;
    plan.stitch = lens;
    plan.stitch.lensMode = r;
    plan.stitch.rotation = rotation;
    plan.stitch.band = band;
    return plan;
}

TranscodeStages lastTranscodeStages()
{
    std::lock_guard lock(gStagesMutex);
    return gStages;
}

int transcodeVideo(const TranscodeRunOptions &options, int argc, char **argv, int rotation, int band, int band2,
                   const uint8_t *mark, int markLength)
{
    try {
        const TranscodePlan plan = prepareTranscode(argc, argv, rotation, band, band2, mark, markLength);
        if (!plan.runDriver)
            return plan.result;
        TranscodeDriverConfig config;
        config.stitch = plan.stitch;
        config.stopRequest = options.stopRequest;
        config.passHook = options.passHook;
        config.threads = gThreads.load();
        config.durationGiven = plan.durationGiven;
        TranscodeStages stages;
        const int result = runTranscodeDriver(argc, argv, config, &stages);
        std::lock_guard lock(gStagesMutex);
        gStages = stages;
        return result;
    } catch (const std::bad_alloc &) {
        return PANO_TRANSCODE_ERR_RECORD;  // only the steps before the driver can throw
    }
}

}  // namespace pano

int pano_transcode_video_until(const std::atomic<bool> *stopRequest, int argc, char **argv, int rotation, int band,
                               int band2, const uint8_t *mark, int markLength)
{
    pano::TranscodeRunOptions options;
    options.stopRequest = stopRequest;
    return pano::transcodeVideo(options, argc, argv, rotation, band, band2, mark, markLength);
}

int pano_transcode_video(int argc, char **argv, int rotation, int band, int band2, const uint8_t *mark,
                         int markLength)
{
    return pano_transcode_video_until(nullptr, argc, argv, rotation, band, band2, mark, markLength);
}

void pano_transcode_set_progress_callback(PanoProgressCallback callback, void *user)
{
    gProgressUser.store(user);
    gProgressCallback.store(callback);
}

void pano_transcode_stop()
{
    g_pano_stop_flag.store(1);
}

void pano_transcode_set_threads(int threads)
{
    gThreads.store(threads < 0 ? 0 : threads > 64 ? 64 : threads);
}

// ---- Hooks of the driver's loop ----

int pano_stop_check(const std::atomic<bool> *request, bool quiet)
{
    if (g_pano_stop_flag.load() == 1 || (request && request->load())) {
        if (!quiet)
            av_log(nullptr, AV_LOG_INFO, "stop transcoding\n");
        return PANO_TRANSCODE_STOPPED;
    }
    return 0;
}

void pano_progress_report(int64_t timeUs, bool quiet)
{
    const int64_t t = timeUs < 0 ? -timeUs : timeUs;
    const int64_t secs = t / AV_TIME_BASE;
    const int64_t micros = t % AV_TIME_BASE;
    if (!quiet)
        av_log(nullptr, AV_LOG_INFO, "file_duration = %.3f, time = %d, %d\n", double(g_pano_duration), int(secs),
               int(micros));
    // A duration below one second (none known) gives 0 rather than a division by it.
    float percent = 0.0f;
    if (std::fabs(g_pano_duration) >= 1.0f)
        percent = float(double(secs) * 100.0 / double(g_pano_duration));
    if (percent > 100.0f)
        percent = 0.0f;
    if (!quiet)
        av_log(nullptr, AV_LOG_INFO, "process = %.2f\n", double(percent));
    if (PanoProgressCallback callback = gProgressCallback.load())
        callback(gProgressUser.load(), percent);
}

void pano_duration_clamp(int64_t containerUs, bool durationGiven, bool quiet)
{
    if (containerUs == AV_NOPTS_VALUE) {
        // Without a container duration the "-t" value stays; without either there is nothing to
        // measure against and the percentage stays 0.
        if (!durationGiven)
            g_pano_duration = 0.0f;
        return;
    }
    const float input = float(double(containerUs) / 1000000.0);
    if (g_pano_duration < 0.0f || g_pano_duration > input)
        g_pano_duration = input;
    if (!quiet)
        av_log(nullptr, AV_LOG_INFO, "input file duration = %.2f, output file duration = %.2f\n", double(input),
               double(g_pano_duration));
}
