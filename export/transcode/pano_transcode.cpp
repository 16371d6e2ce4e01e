// The video export's entries: the typed entry that writes the process-wide export state from its
// request and runs the transcoder driver, the public functions over it that read the queue's words
// into a request, and the loop's stop, progress and duration hooks.
#include <export/transcode/pano_transcode.h>

#include "transcode/transcode_entry.h"

#include <pano/photo_stitch.h>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cerrno>
#include <cmath>
#include <mutex>
#include <new>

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

// Writes `reach` of the process-wide export state from `request`, as an export that got that far
// leaves it. The lens data goes to the storage the photo export shares, under its lock, and only
// for a lens mode that has some: a failed record leaves the last good one in place.
void writeExportState(const pano::TranscodeRequest &request, pano::ExportStateReach reach)
{
    if (reach == pano::ExportStateReach::kNothing)
        return;
    g_pano_stop_flag.store(0);
    g_pano_rotation = request.stitch.rotation;
    g_pano_enable_delight = request.stitch.band;
    g_pano_b_delight = request.band2;
    g_pano_duration = request.progressSeconds.value_or(1.0f);
    if (reach == pano::ExportStateReach::kSettings)
        return;
    g_pano_lens_mode = request.stitch.lensMode;
    if (request.stitch.lensMode == PANO_LENS_SINGLE || request.stitch.lensMode == PANO_LENS_DUAL) {
        std::lock_guard lock(pano_export_mutex());
        if (request.stitch.lensMode == PANO_LENS_DUAL)
            g_pano_calibration = request.stitch.calibration;
        else
            g_pano_single_lens = request.stitch.single;
    }
}

}  // namespace

namespace pano {

TranscodeStages lastTranscodeStages()
{
    std::lock_guard lock(gStagesMutex);
    return gStages;
}

int transcodeVideo(const TranscodeRequest &request, const TranscodeRunOptions &options)
{
    if (!transcodeRotationValid(request.stitch.rotation))
        return PANO_TRANSCODE_ERR_ROTATION;
    if (!transcodeLensDataValid(request.stitch))
        return PANO_TRANSCODE_ERR_LENS_DATA;
    // Values the words could not have given: refused as their reading refuses them.
    const bool rateValid = !request.rate || (request.rate->first > 0 && request.rate->second > 0);
    if (!rateValid || request.startUs.value_or(0) < 0 || request.durationUs.value_or(0) < 0)
        return AVERROR(EINVAL);
    TranscodeDriverConfig config;
    try {
        config.passHook = options.passHook;
    } catch (const std::bad_alloc &) {
        return AVERROR(ENOMEM);
    }
    config.stopRequest = options.stopRequest;
    config.threads = gThreads.load();
    writeExportState(request, ExportStateReach::kSettingsAndLens);
    TranscodeStages stages;
    const int result = runTranscodeDriver(request, config, &stages);
    std::lock_guard lock(gStagesMutex);
    gStages = stages;
    return result;
}

int transcodeVideoWords(const TranscodeRunOptions &options, int argc, char **argv, int rotation, int band,
                        int band2, const uint8_t *mark, int markLength)
{
    TranscodeRequest request;
    try {
        const TranscodeWordsRead read =
            readTranscodeWords(argc, argv, rotation, band, band2, mark, markLength, &request);
        if (read.result != 0) {
            writeExportState(request, read.reach);
            return read.result;
        }
    } catch (const std::bad_alloc &) {
        return PANO_TRANSCODE_ERR_RECORD;  // no memory while reading the words and the record
    }
    return transcodeVideo(request, options);
}

}  // namespace pano

int pano_transcode_video_until(const std::atomic<bool> *stopRequest, int argc, char **argv, int rotation, int band,
                               int band2, const uint8_t *mark, int markLength)
{
    pano::TranscodeRunOptions options;
    options.stopRequest = stopRequest;
    return pano::transcodeVideoWords(options, argc, argv, rotation, band, band2, mark, markLength);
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
