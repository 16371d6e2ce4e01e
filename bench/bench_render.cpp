// Panorama drawing speed, headless (Mesa's llvmpipe through surfaceless EGL), 1280x720: the
// picture path in the four view modes (ball, glasses, dome, planet) and on an equirectangular
// picture, and the video path (ball mode, a new NV12 1920x960 frame uploaded every frame), each
// frame ended by glFinish. Anchor in the same context: a plain quad over 1280x720 sampling one
// RGBA 1920x960 texture uploaded every frame. The sides alternate round by round (at least five
// rounds); each figure is the median over the rounds of the time per frame, with the process's
// CPU time per frame beside it (all of llvmpipe's threads: a busy machine stretches the wall
// time of its rasteriser threads, not the work they do).
//   bench_render [--rounds N] [--frames N] [--smoke]
// Prints each figure, the core count, LP_NUM_THREADS, the load average at the start and the end
// and, last, 'ratio: <video path per frame / anchor's>'.
#include "app/test_context.h"
#include <viewer/base_gl_controller.h>
#include "bench_stats.h"

#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <pano/warp_map.h>
#include <platform/gl/gl_context.h>
#include <platform/gl/gl_functions.h>
#include <platform/main_queue.h>
#include <platform/paths.h>
#include <platform/services.h>
#include <platform/queues.h>

#include <GLES2/gl2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280, kHeight = 720, kPicW = 1920, kPicH = 960;

using benchstats::median;

// One side's figures: wall and CPU milliseconds per frame, one of each per round.
struct Series {
    std::vector<double> wall, cpu;
};

// Runs `frames` frames of `frame`, each ended by glFinish, and adds the time per frame to `into`.
void timeFrames(int frames, const std::function<void(int)> &frame, Series *into = nullptr)
{
    const double cpu0 = benchstats::cpuSeconds();
    const auto t = Clock::now();
    for (int i = 0; i < frames; ++i) {
        frame(i);
        glFinish();
    }
    if (into) {
        into->wall.push_back(benchstats::msSince(t) / frames);
        into->cpu.push_back((benchstats::cpuSeconds() - cpu0) * 1000.0 / frames);
    }
}

void printFigure(const char *name, const Series &s)
{
    const double wall = median(s.wall);
    std::printf("%s: %.3f ms (%.1f fps; CPU %.3f ms per frame)\n", name, wall, wall > 0 ? 1000.0 / wall : 0.0,
                median(s.cpu));
}

// The anchor: one textured quad, the texture replaced every frame.
class Anchor {
public:
    explicit Anchor(const std::vector<std::vector<uint8_t>> &pictures) : pictures_(pictures)
    {
        const char *vs = "attribute vec2 p; varying vec2 uv;\n"
                         "void main() { uv = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }\n";
        const char *fs = "precision mediump float; varying vec2 uv; uniform sampler2D t;\n"
                         "void main() { gl_FragColor = texture2D(t, uv); }\n";
        program_ = glCreateProgram();
        for (auto [type, src] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
            GLuint s = glCreateShader(type);
            glShaderSource(s, 1, &src, nullptr);
            glCompileShader(s);
            glAttachShader(program_, s);
            glDeleteShader(s);
        }
        glBindAttribLocation(program_, 0, "p");
        glLinkProgram(program_);
        glGenBuffers(1, &quad_);
        glBindBuffer(GL_ARRAY_BUFFER, quad_);
        const float q[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        glBufferData(GL_ARRAY_BUFFER, sizeof q, q, GL_STATIC_DRAW);
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kPicW, kPicH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    void frame(int i)
    {
        platform::gl::bindVertexArray(0);
        glUseProgram(program_);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kPicW, kPicH, GL_RGBA, GL_UNSIGNED_BYTE,
                        pictures_[static_cast<std::size_t>(i) % pictures_.size()].data());
        glUniform1i(glGetUniformLocation(program_, "t"), 0);
        glBindBuffer(GL_ARRAY_BUFFER, quad_);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

private:
    const std::vector<std::vector<uint8_t>> &pictures_;
    GLuint program_ = 0, quad_ = 0, texture_ = 0;
};

bool waitReady(tavrix::BaseGLController &c)
{
    return platform::MainQueue::shared()->runUntil([&] { return c.isReadyToDraw(); }, std::chrono::seconds(120));
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = 7, frames = 40;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--smoke") {
            rounds = 1;
            frames = 2;
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(5, std::atoi(argv[++i]));  // fewer cannot give a median worth the name
        } else if (a == "--frames" && i + 1 < argc) {
            frames = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_render [--rounds N] [--frames N] [--smoke]\n");
            return 2;
        }
    }
    const char *source = std::getenv("TAVRIX_SOURCE_DIR");
    platform::Paths::setResources(std::filesystem::path(source && *source ? source : TAVRIX_SOURCE_DIR_DEFAULT) / "resources");
    auto home = std::filesystem::temp_directory_path() / "tavrix-bench-render";
    if (!platform::Paths::init(home.string()))
        return 1;
    platform::Services services;
    services.mainQueue = std::make_shared<platform::MainQueue>(std::make_shared<platform::ManualClock>());
    platform::Services::install(std::move(services));
    platform::MainQueue::shared()->bindToCurrentThread();

    std::string error;
    auto ctx = platform::gl::GlContext::create(kWidth, kHeight, &error);
    if (!ctx) {
        std::fprintf(stderr, "bench_render: no headless GL context: %s\n", error.c_str());
        return 1;
    }

    // The pictures: a rendered dual-fisheye pair with its record, as RGBA and as NV12 frames
    // (a few of each, so every frame uploads different bytes).
    PanoCalibration cal = mediagen::defaultCalibration(0, 190.0f);
    mediagen::RecordSpec spec;
    spec.lensData = mediagen::lensDataBytes(cal);
    mediagen::Bytes stored = mediagen::buildRecord(spec);
    std::vector<uint8_t> record(8000, 0);
    std::copy_n(stored.begin(), std::min<std::size_t>(stored.size(), record.size()), record.begin());
    mediagen::Bytes rgba = mediagen::renderDualFisheye(cal, kPicW, kPicH, PANO_PIXEL_RGBA);
    mediagen::Bytes i420 = mediagen::renderDualFisheye(cal, kPicW, kPicH, PANO_PIXEL_YUV420);
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::shared_ptr<const platform::Nv12Frame>> videoFrames;
    for (int k = 0; k < 3; ++k) {
        std::vector<uint8_t> p(rgba.begin(), rgba.end());
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : p[i] + 9 * k);
        pictures.push_back(std::move(p));
        auto f = std::make_shared<platform::Nv12Frame>(kPicW, kPicH);
        for (std::size_t i = 0; i < f->planeY.size(); ++i)
            f->planeY[i] = static_cast<uint8_t>(i420[i] + 9 * k);
        const std::size_t plane = std::size_t(kPicW) * kPicH, quarter = plane / 4;
        for (std::size_t i = 0; i < quarter; ++i) {
            f->planeUV[2 * i] = i420[plane + i];
            f->planeUV[2 * i + 1] = i420[plane + quarter + i];
        }
        videoFrames.push_back(f);
    }

    auto makeScreen = [&](int renderType, const std::vector<uint8_t> &markRecord) {
        auto c = std::make_shared<tavrix::BaseGLController>("bench", tavrix::installedContext());
        c->setRenderType(renderType);
        c->mGLView = std::make_shared<platform::ui::GlView>("glView", platform::ui::makeRect(0, 0, kWidth, kHeight));
        c->glViewSize = {kWidth, kHeight};
        c->view();
        c->fetchAlbumMarkDataOnBack(markRecord, kPicW, kPicH);
        return c;
    };
    auto image0 = std::make_shared<platform::Image>(kPicW, kPicH);
    image0->pixels = pictures[0];
    auto image = makeScreen(tavrix::RenderTypeImage, record);
    image->setupTextureWithImage(image0);
    platform::MainQueue::shared()->runOnce();  // one picture load at a time in the process
    // A 2:1 picture without a record: shown as an equirectangular panorama on the plain sphere.
    auto flat = makeScreen(tavrix::RenderTypeImage, std::vector<uint8_t>(record.size(), 0));
    flat->setupTextureWithImage(image0);
    auto video = makeScreen(tavrix::RenderTypeVideo, record);
    if (!waitReady(*image) || !waitReady(*flat) || !waitReady(*video)) {
        std::fprintf(stderr, "bench_render: the mark data did not load\n");
        return 1;
    }
    platform::MainQueue::shared()->runOnce();
    if (!image->imageTexture() || !flat->imageTexture() || image->isFileConverted() || !flat->isFileConverted()) {
        std::fprintf(stderr, "bench_render: the pictures did not load as expected\n");
        return 1;
    }
    video->setGLMode(tavrix::GLModeBall);
    flat->setGLMode(tavrix::GLModeBall);
    Anchor anchor(pictures);

    const char *modeNames[4] = {"ball", "glasses (VR)", "dome", "planet"};
    Series anchorS, videoS, flatS, imageS[4];
    auto videoFrame = [&](int i) {
        video->displayPixelBuffer(videoFrames[static_cast<std::size_t>(i) % videoFrames.size()]);
        video->frameDriver()->step();
    };
    auto runAnchor = [&](int n, bool timed) { timeFrames(n, [&](int i) { anchor.frame(i); }, timed ? &anchorS : nullptr); };
    auto runOurs = [&](int n, bool timed) {
        timeFrames(n, videoFrame, timed ? &videoS : nullptr);
        for (int m = 0; m < 4; ++m) {
            image->setGLMode(m);
            timeFrames(n, [&](int) { image->frameDriver()->step(); }, timed ? &imageS[m] : nullptr);
        }
        timeFrames(n, [&](int) { flat->frameDriver()->step(); }, timed ? &flatS : nullptr);
    };
    const double loadStart = benchstats::loadAverage();
    // Warm-up, untimed: every side once, so that no timed round pays for compiling a shader.
    runAnchor(std::min(frames, 5), false);
    runOurs(std::min(frames, 5), false);
    // Anchor and ours alternate, and which goes first alternates too.
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            runAnchor(frames, true);
            runOurs(frames, true);
        } else {
            runOurs(frames, true);
            runAnchor(frames, true);
        }
    }

    const char *lp = std::getenv("LP_NUM_THREADS");
    std::printf("renderer: %s\n", ctx->renderer().c_str());
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    std::printf("LP_NUM_THREADS: %s\n", lp ? lp : "unset (llvmpipe's default)");
    std::printf("load_average_start: %.2f\n", loadStart);
    std::printf("load_average_end: %.2f\n", benchstats::loadAverage());
    std::printf("rounds: %d of %d frames, medians over the rounds\n", rounds, frames);
    printFigure("anchor (quad, RGBA 1920x960 uploaded per frame)", anchorS);
    for (int m = 0; m < 4; ++m) {
        std::string name = std::string("image path, ") + modeNames[m];
        printFigure(name.c_str(), imageS[m]);
    }
    printFigure("image path, equirectangular picture, ball", flatS);
    printFigure("video path, ball, NV12 1920x960 per frame", videoS);
    const double a = median(anchorS.wall), v = median(videoS.wall);
    std::printf("ratio: %.3f\n", a > 0 ? v / a : 0.0);
    image->releaseGL();
    flat->releaseGL();
    video->releaseGL();
    return 0;
}
