// Frame hand-out delay: how long a preview frame waits between its arrival at the RTP sink and
// getNextVideoFrame handing it to the application, against the preview cache the application
// configured (the anchor: the delay it asked for). The simulator runs as its own program on
// 127.0.0.1 with ephemeral ports, so its CPU is not counted.
//
// CPU: this process's CPU time (every thread: the stream's event loop and RTP reception, the
// frame queue and pacing, and the pull threads that call into the library) while it streams,
// from the first frame handed out to the end of the pull window, per second of media handed out
// in that window. Starting the stream (RTSP set-up up to the first frame) and stopping it are
// one-off costs, printed apart as CPU seconds per start and per stop.
//
// Usage: bench_frame_handout [--seconds N] [--smoke]
#include <time.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wcam/wcam_error.h>

#include "codec_map.h"
#include "frame_path.h"
#include "bench_stats.h"
#include "sim_process.h"
#include "sdk_config.h"
#include "streaming_media_client.h"

using namespace wcam;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex gArrivalsMutex;
std::map<double, int64_t> gArrivals;  // video npt -> arrival (steady ns); guarded by gArrivalsMutex

void onArrival(int codec, double npt, int64_t ns)
{
    if (!isVideoCodec(codec))
        return;
    std::lock_guard lock(gArrivalsMutex);
    gArrivals[npt] = ns;
}

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

using benchstats::cpuSeconds;
using benchstats::percentile;

struct Result {
    std::vector<double> delaysMs;
    double mediaSeconds = 0;  // npt span of the frames handed out while streaming
    double cpu = 0;           // CPU seconds over that span
    double startCpu = 0;      // CPU seconds from the start request to the first frame handed out
    double stopCpu = 0;       // CPU seconds of stopMediaStream
    bool audio = false;
};

// One preview run: `cacheMs` as the live view sets it, video pulled into a 614400-byte buffer
// (and audio into a 524288-byte one when the stream has audio) for `seconds`.
bool runPreview(uint16_t rtspPort, const std::string &path, int cacheMs, double seconds, Result *out)
{
    SDKConfig::getInstance()->setPreviewCache(cacheMs, 200);
    {
        std::lock_guard lock(gArrivalsMutex);
        gArrivals.clear();
    }
    StreamOptions options;
    options.frameArrivalProbe = onArrival;
    StreamingMediaClient client(1, "127.0.0.1:" + std::to_string(rtspPort), 0, options);
    double cpuStart = cpuSeconds(), cpuFirst = 0;
    if (client.startMediaStream(path, 0, 0, 0, 1, 1) != 0) {
        std::fprintf(stderr, "bench_frame_handout: %s did not start\n", path.c_str());
        return false;
    }
    std::atomic<bool> stop{false};
    std::thread audioPump;
    out->audio = client.containsAudioStream();
    if (out->audio) {
        audioPump = std::thread([&] {
            WcamFrameBuffer audio(524288);
            while (!stop) {
                int r = client.getNextAudioFrame(&audio);
                if (r != 0 && r != WCAM_ERR_TRY_AGAIN)
                    break;
            }
        });
    }
    WcamFrameBuffer video(614400);
    double firstNpt = -1, lastNpt = 0;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        int r = client.getNextVideoFrame(&video);
        if (r == WCAM_ERR_TRY_AGAIN)
            continue;
        if (r != 0)
            break;
        int64_t handed = nowNs();
        double npt = video.getPresentationTime();
        int64_t arrived = 0;
        {
            std::lock_guard lock(gArrivalsMutex);
            auto it = gArrivals.find(npt);
            if (it != gArrivals.end()) {
                arrived = it->second;
                gArrivals.erase(gArrivals.begin(), it);
            }
        }
        if (arrived)
            out->delaysMs.push_back(double(handed - arrived) / 1e6);
        if (firstNpt < 0) {
            firstNpt = npt;
            cpuFirst = cpuSeconds();
        }
        lastNpt = npt;
    }
    double cpuEnd = cpuSeconds();
    stop = true;
    if (audioPump.joinable())
        audioPump.join();
    double cpuStop = cpuSeconds();
    client.stopMediaStream();
    out->stopCpu = cpuSeconds() - cpuStop;
    if (firstNpt >= 0) {
        out->startCpu = cpuFirst - cpuStart;
        out->cpu = cpuEnd - cpuFirst;
        out->mediaSeconds = lastNpt - firstNpt;
    }
    return !out->delaysMs.empty();
}

}  // namespace

int main(int argc, char **argv)
{
    double seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0)
            seconds = 1.5;
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
    }
    // The simulator as its own process, so its work is not counted here.
    SimulatorProcess sim;
    if (!sim.start()) {
        std::fprintf(stderr, "bench_frame_handout: no ports from the simulator\n");
        return 1;
    }

    struct Run {
        const char *name;
        std::string path;
        int cacheMs;
    };
    const Run runs[] = {
        {"h264", "/H264?W=320&H=160&BR=5000000", 400},
        {"mjpeg", "/MJPG?W=704&H=352&Q=50&BR=5000000", 200},
    };
    std::printf("# cpu_streaming counts this process's CPU (RTSP/RTP client, frame path, pull threads) from the "
                "first frame handed out to the end of the pull window, per second of media handed out; start and "
                "stop are apart; the simulator process is not counted\n");
    double headline = 0;
    bool ok = true;
    for (const Run &r : runs) {
        Result res;
        if (!runPreview(sim.rtspPort(), r.path, r.cacheMs, seconds, &res)) {
            ok = false;
            continue;
        }
        double median = percentile(res.delaysMs, 0.5), p95 = percentile(res.delaysMs, 0.95);
        std::printf("%s_frames: %zu frames\n", r.name, res.delaysMs.size());
        std::printf("%s_configured_cache: %d ms\n", r.name, r.cacheMs);
        std::printf("%s_median_delay: %.2f ms\n", r.name, median);
        std::printf("%s_p95_delay: %.2f ms\n", r.name, p95);
        std::printf("%s_median_ratio: %.3f x\n", r.name, median / r.cacheMs);
        std::printf("%s_p95_ratio: %.3f x\n", r.name, p95 / r.cacheMs);
        std::printf("%s_audio_track: %d tracks\n", r.name, res.audio ? 1 : 0);
        std::printf("%s_media_streamed: %.2f s\n", r.name, res.mediaSeconds);
        std::printf("%s_cpu_streaming: %.4f cpu-s/media-s\n", r.name,
                    res.mediaSeconds > 0 ? res.cpu / res.mediaSeconds : 0.0);
        std::printf("%s_cpu_start: %.4f cpu-s\n", r.name, res.startCpu);
        std::printf("%s_cpu_stop: %.4f cpu-s\n", r.name, res.stopCpu);
        if (r.cacheMs == 400)
            headline = median / r.cacheMs;
    }
    sim.stop();
    std::printf("ratio: %.3f\n", headline);
    return ok ? 0 : 1;
}
