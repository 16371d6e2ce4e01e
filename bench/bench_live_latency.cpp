// Live-view latency: how long a preview picture takes from its arrival at the RTP sink to being
// drawn by the live view's renderer, against the camera library's own hand-out of the same
// pictures (the anchor, measured in the same run: arrival to the frame lent to the pump).
// The simulator runs as its own program on 127.0.0.1 with ephemeral ports (its CPU is not
// counted); this process runs the session object, the live view's manager and pump, and a
// headless 1280 x 720 renderer drawing at 30 frames per second on the real clock, scheduled as
// the window does: the main thread sleeps on its queue until the next regular frame, and a
// picture handed to the renderer asks its frame driver for a draw that runs at once (at most
// four times the frame rate), the regular frames counting from it (the driver's nextFrameDue).
// Pictures are matched by presentation time; "drawn" is after glFinish of the first frame that
// showed it.
// handout_to_drawn spreads the hand-out-to-drawn times: decode, the hop to the main thread,
// upload and draw.
//
// Usage: bench_live_latency [--seconds N] [--smoke]
#include "bench_connect.h"
#include "app/test_context.h"
#include <platform/queues.h>
#include <time.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <csignal>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <viewer/base_gl_controller.h>
#include <live/h264_preview_manager.h>
#include <tavrix_app/session/sdk_session.h>

#include <mediagen/container_writer.h>
#include <mediagen/record_builder.h>

#include <platform/gl/gl_context.h>
#include <platform/heap.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/paths.h>
#include <platform/services.h>
#include <platform/user_defaults.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec_map.h"
#include "frame_path.h"
#include "session_options.h"
#include "bench_stats.h"
#include "sim_process.h"

using namespace tavrix;
using Clock = std::chrono::steady_clock;

namespace {

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

using benchstats::cpuSeconds;
using benchstats::percentile;

// Per presentation time: arrival, hand-out, drawn (steady ns; 0 unknown).
struct Times {
    int64_t arrived = 0, handed = 0, drawn = 0;
};
std::mutex gMutex;  // guards gTimes
std::map<double, Times> gTimes;
std::atomic<bool> gNoting{true};  // arrivals are noted until the pump has stopped

void onArrival(int codec, double npt, int64_t ns)
{
    if (!gNoting || !wcam::isVideoCodec(codec))
        return;
    std::lock_guard lock(gMutex);
    gTimes[npt].arrived = ns;
}

// The session's preview stream, noting when the pump is handed each picture.
class TimedSource : public LiveSource {
public:
    explicit TimedSource(std::shared_ptr<LiveSource> inner) : inner_(std::move(inner)) {}
    std::optional<WcamVideoFormat> getCurrentStreamingInfo() override { return inner_->getCurrentStreamingInfo(); }
    std::optional<int> getPreviewCacheTime() override { return inner_->getPreviewCacheTime(); }
    void setPreviewCacheParam(int ms) override { inner_->setPreviewCacheParam(ms); }
    bool startPreview(int mode, const WcamVideoFormat &f) override { return inner_->startPreview(mode, f); }
    bool stopPreview() override { return inner_->stopPreview(); }
    WcamVideoFormat previewFormat() override { return inner_->previewFormat(); }
    bool getNextVideoFrame(WcamFrameBuffer &frame) override
    {
        if (!inner_->getNextVideoFrame(frame))
            return false;
        const int64_t t = nowNs();
        std::lock_guard lock(gMutex);
        gTimes[frame.getPresentationTime()].handed = t;
        return true;
    }
    // The pump's path: the frame lent by the library.
    bool lendNextVideoFrame(int maxSize, const WcamFrameConsumer &consume) override
    {
        return inner_->lendNextVideoFrame(maxSize, [&](const WcamFrameView &frame) {
            const int64_t t = nowNs();
            {
                std::lock_guard lock(gMutex);
                gTimes[frame.presentationTime].handed = t;
            }
            consume(frame);
        });
    }
    bool getNextAudioFrame(WcamFrameBuffer &frame) override { return inner_->getNextAudioFrame(frame); }
    int getAudioFormat(WcamAudioFormat &f) override { return inner_->getAudioFormat(f); }

private:
    std::shared_ptr<LiveSource> inner_;
};

// The renderer as the live view drives it, keeping the presentation time of the picture it holds.
class BenchScreen : public BaseGLController, public LivePreviewTarget {
public:
    BenchScreen() : BaseGLController("bench", installedContext()) {}
    void setIsReadyToDraw(bool ready) override { BaseGLController::setIsReadyToDraw(ready); }
    void displayPixelBuffer(std::shared_ptr<const platform::Nv12Frame> frame) override
    {
        if (!frame)
            return;
        pending.push_back(frame->presentationTime);
        ++received;
        BaseGLController::displayPixelBuffer(std::move(frame));
    }
    void setupTextureWithImage(std::shared_ptr<const platform::Image>) override {}
    void handlePreviewFailed() override { failed = true; }
    void fetchDataFeedBack(bool success) override
    {
        BaseGLController::fetchDataFeedBack(success);
        fetched = true;
        fetchOk = success;
    }
    std::vector<double> pending;  // shown since the last draw
    int received = 0;
    bool failed = false, fetched = false, fetchOk = false;
};

bool sendControl(unsigned port, const std::string &line)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    const std::string text = line + "\n";
    ok = ok && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    char reply[64] = {};
    ok = ok && ::recv(fd, reply, sizeof reply - 1, 0) > 0 && std::strncmp(reply, "OK", 2) == 0;
    ::close(fd);
    return ok;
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
    platform::configureHeapForFrames();  // as the application does
    platform::configureLog({.file = {}, .toStderr = false});
    // The simulator as its own process, so its work is not counted here.
    SimulatorProcess sim;
    if (!sim.start()) {
        std::fprintf(stderr, "bench_live_latency: no ports from the simulator\n");
        return 1;
    }
    // The live view's stream: H.264 at 704 x 352.
    const unsigned packed = (704u << 19) | (352u << 8) | 50u;
    if (!sendControl(sim.controlPort(), "prop " + std::to_string(0xD7AB) + " " + std::to_string(packed)))
        std::fprintf(stderr, "bench_live_latency: the simulator kept its stream size\n");

    const auto home = std::filesystem::temp_directory_path() / ("bench_live_latency." + std::to_string(getpid()));
    platform::Paths::init(home.string());
    // The renderer's shaders: without them every draw fails and the frames only clear.
    const char *source = std::getenv("TAVRIX_SOURCE_DIR");
    platform::Paths::setResources(std::filesystem::path(source && *source ? source : TAVRIX_SOURCE_DIR_DEFAULT) /
                                  "resources");
    platform::Services services;
    services.userDefaults = std::make_shared<platform::UserDefaults>(home / "defaults.json");
    platform::Services::install(std::move(services));
    platform::MainQueue::shared()->bindToCurrentThread();
    CameraEndpoint e;
    e.address = "127.0.0.1";
    e.ptpipPort = sim.ptpPort();
    e.ftpPort = sim.ftpPort();
    e.rtspPort = sim.rtspPort();
    SDKSession &session = SDKSession::getInstance();
    session.setContext(installedContext());  // the services installed above
    session.setEndpoint(e);
    // The session's library session is prepared with the probe among its own options.
    auto options = std::make_shared<wcam::SessionOptions>();
    options->ptpIpPort = sim.ptpPort();
    options->ftpPort = sim.ftpPort();
    options->stream.rtspPort = sim.rtspPort();
    options->stream.frameArrivalProbe = onArrival;
    session.setLibraryOptions(std::move(options));
    if (!benchconnect::connect(session)) {
        std::fprintf(stderr, "bench_live_latency: no session\n");
        return 1;
    }
    // The calibration the renderer's mesh comes from.
    mediagen::writeFile((platform::Paths::tmp() / "CONFIG.INI").string(), mediagen::calibrationIni(mediagen::buildRecord()));

    std::string error;
    auto ctx = platform::gl::GlContext::create(1280, 720, &error);
    if (!ctx) {
        std::fprintf(stderr, "bench_live_latency: %s\n", error.c_str());
        return 1;
    }
    auto screen = std::make_shared<BenchScreen>();
    screen->setRenderType(RenderTypeVideo);
    screen->mGLView = std::make_shared<platform::ui::GlView>("glView", platform::ui::Rect{{0, 0}, {1280, 720}});
    screen->glViewSize = {1280, 720};
    screen->view();

    LiveEnvironment env;
    env.mainQueue = platform::MainQueue::shared();  // the test's queues
    env.globalQueues = platform::GlobalQueues::shared();
    LiveEnvironment camera = env;  // the session's stream, timed
    camera.camera = installedContext()->cameraPort();
    env.source = std::make_shared<TimedSource>(camera.resolved().source);
    auto manager = std::make_shared<H264PreviewManager>(env);
    manager->setGlController(screen);
    if (!std::async(std::launch::async, [&manager] { return manager->setCameraPreviewMode(1); }).get()) {
        std::fprintf(stderr, "bench_live_latency: the stream did not start\n");
        return 1;
    }
    screen->fetchMarkDataOnBack((platform::Paths::tmp() / "CONFIG.INI").string(), manager->previewW(),
                                manager->previewH(), MarkMediaTypeLivePreview);
    platform::MainQueue::shared()->runUntil([&] { return screen->fetched; }, std::chrono::seconds(30));
    manager->startPreviewOperation();

    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds + 1.0);  // +1 s: the cache fills
    auto drewAt = start;
    int drawnFrames = 0;
    const auto queue = platform::MainQueue::shared();
    auto driver = screen->frameDriver();
    while (Clock::now() < end) {
        for (;;) {
            queue->runOnce();
            const auto now = Clock::now();
            const auto until = driver->nextFrameDue(drewAt);
            if (until <= now)
                break;
            queue->waitForWork(until - now);
        }
        driver->step();
        glFinish();
        drewAt = Clock::now();
        const int64_t t = nowNs();
        ++drawnFrames;
        std::lock_guard lock(gMutex);
        for (double pts : screen->pending)
            if (auto it = gTimes.find(pts); it != gTimes.end() && it->second.drawn == 0)
                it->second.drawn = t;
        screen->pending.clear();
    }
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // The last frame must have drawn the sphere: a renderer that cannot draw (no program, every
    // draw refused) leaves only the clear, and its time is not the live view's.
    std::size_t drawnPixels = 0;
    {
        const platform::Image last = ctx->readPixels();
        for (int y = 0; y < last.height; ++y)
            for (int x = 0; x < last.width; ++x)
                drawnPixels += last.row(y)[x * 4 + 3] != 0;
    }
    std::atomic<bool> stopped{false};
    manager->stopPreviewOperation([&] { stopped = true; });
    while (!stopped)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gNoting = false;
    std::async(std::launch::async, [&session] { session.mPreviewStream()->stopPreview(); }).get();
    screen->releaseGL();

    std::vector<double> toDrawn, toHanded, handedToDrawn;
    std::size_t arrived = 0;
    {
        std::lock_guard lock(gMutex);
        for (const auto &[pts, t] : gTimes) {
            arrived += t.arrived != 0;
            if (t.arrived && t.handed)
                toHanded.push_back(double(t.handed - t.arrived) / 1e6);
            if (t.arrived && t.drawn)
                toDrawn.push_back(double(t.drawn - t.arrived) / 1e6);
            if (t.handed && t.drawn)
                handedToDrawn.push_back(double(t.drawn - t.handed) / 1e6);
        }
    }
    const std::optional<int> cacheMs =
        std::async(std::launch::async, [&session] { return session.mProperties()->getPreviewCacheTime(); }).get();
    benchconnect::disconnect(session);
    sim.stop();
    std::filesystem::remove_all(home);

    const double medianDrawn = percentile(toDrawn, 0.5), medianHanded = percentile(toHanded, 0.5);
    std::printf("# this process on %u cores: session, stream client, pump, decoder and a 1280x720 renderer at "
                "30 fps; the simulator process is not counted\n",
                std::thread::hardware_concurrency());
    std::printf("stream: %dx%d\n", manager->previewW(), manager->previewH());
    if (cacheMs)
        std::printf("preview_cache: %d ms\n", *cacheMs);
    else
        std::printf("# preview_cache: the camera did not give it\n");
    std::printf("pictures_received: %zu pictures\n", arrived);
    std::printf("pictures_drawn: %zu pictures\n", toDrawn.size());
    std::printf("frames_drawn: %d frames\n", drawnFrames);
    std::printf("arrival_to_handout_median: %.2f ms\n", medianHanded);
    std::printf("arrival_to_handout_p95: %.2f ms\n", percentile(toHanded, 0.95));
    std::printf("arrival_to_drawn_median: %.2f ms\n", medianDrawn);
    std::printf("arrival_to_drawn_p95: %.2f ms\n", percentile(toDrawn, 0.95));
    std::printf("handout_to_drawn: min %.2f p10 %.2f median %.2f p90 %.2f ms\n", percentile(handedToDrawn, 0.0),
                percentile(handedToDrawn, 0.1), percentile(handedToDrawn, 0.5), percentile(handedToDrawn, 0.9));
    std::printf("drawn_pixels: %zu of %d\n", drawnPixels, 1280 * 720);
    std::printf("cpu: %.3f cpu-s/s\n", wall > 0 ? cpu / wall : 0.0);
    std::printf("ratio: %.3f\n", medianHanded > 0 ? medianDrawn / medianHanded : 0.0);
    if (drawnPixels == 0)
        std::fprintf(stderr, "bench_live_latency: the last frame draws nothing\n");
    return toDrawn.empty() || drawnPixels == 0 ? 1 : 0;
}
