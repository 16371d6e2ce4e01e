// Panorama drawing speed, headless (Mesa's llvmpipe through surfaceless EGL), 1280x720: the
// picture path in the four view modes and the video path (ball mode, a new NV12 1920x960 frame
// uploaded every frame), each frame ended by glFinish. Anchor in the same context: a plain quad
// over 1280x720 sampling one RGBA 1920x960 texture uploaded every frame. The sides alternate
// round by round; each figure is the median over the rounds of the time per frame.
//   bench_render [--rounds N] [--frames N] [--smoke]
// Prints each figure, LP_NUM_THREADS and, last, 'ratio: <video path per frame / anchor's>'.
#include "base_gl_controller.h"

#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <pano/warp_map.h>
#include <platform/gl/gl_context.h>
#include <platform/gl/gl_functions.h>
#include <platform/main_queue.h>
#include <platform/paths.h>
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
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280, kHeight = 720, kPicW = 1920, kPicH = 960;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds per frame over `frames` frames of `frame`.
double timeFrames(int frames, const std::function<void(int)> &frame)
{
    auto t = Clock::now();
    for (int i = 0; i < frames; ++i) {
        frame(i);
        glFinish();
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count() / frames;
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
    return platform::MainQueue::shared().runUntil([&] { return c.isReadyToDraw(); }, std::chrono::seconds(120));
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
            rounds = std::max(1, std::atoi(argv[++i]));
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
    platform::MainQueue::setShared(std::make_shared<platform::MainQueue>(std::make_shared<platform::ManualClock>()));
    platform::MainQueue::shared().bindToCurrentThread();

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

    auto makeScreen = [&](int renderType) {
        auto c = std::make_shared<tavrix::BaseGLController>("bench");
        c->setRenderType(renderType);
        c->mGLView = std::make_shared<platform::ui::GlView>("glView", platform::ui::makeRect(0, 0, kWidth, kHeight));
        c->glViewSize = {kWidth, kHeight};
        c->view();
        c->fetchAlbumMarkDataOnBack(record, kPicW, kPicH);
        return c;
    };
    auto image = makeScreen(tavrix::RenderTypeImage);
    auto image0 = std::make_shared<platform::Image>(kPicW, kPicH);
    image0->pixels = pictures[0];
    image->setupTextureWithImage(image0);
    auto video = makeScreen(tavrix::RenderTypeVideo);
    if (!waitReady(*image) || !waitReady(*video)) {
        std::fprintf(stderr, "bench_render: the mark data did not load\n");
        return 1;
    }
    platform::MainQueue::shared().runOnce();
    video->setGLMode(tavrix::GLModeBall);
    Anchor anchor(pictures);

    const char *modeNames[4] = {"ball", "glasses", "dome", "planet"};
    std::vector<double> anchorMs, videoMs, imageMs[4];
    auto runAnchor = [&] { anchorMs.push_back(timeFrames(frames, [&](int i) { anchor.frame(i); })); };
    auto runVideo = [&] {
        videoMs.push_back(timeFrames(frames, [&](int i) {
            video->displayPixelBuffer(videoFrames[static_cast<std::size_t>(i) % videoFrames.size()]);
            video->frameDriver()->step();
        }));
    };
    auto runImage = [&] {
        for (int m = 0; m < 4; ++m) {
            image->setGLMode(m);
            imageMs[m].push_back(timeFrames(frames, [&](int) { image->frameDriver()->step(); }));
        }
    };
    // Warm-up: each side once, untimed.
    timeFrames(std::min(frames, 5), [&](int i) { anchor.frame(i); });
    timeFrames(std::min(frames, 5), [&](int i) {
        video->displayPixelBuffer(videoFrames[static_cast<std::size_t>(i) % videoFrames.size()]);
        video->frameDriver()->step();
    });
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            runAnchor();
            runVideo();
            runImage();
        } else {
            runImage();
            runVideo();
            runAnchor();
        }
    }

    const char *lp = std::getenv("LP_NUM_THREADS");
    std::printf("renderer: %s\n", ctx->renderer().c_str());
    std::printf("LP_NUM_THREADS: %s\n", lp ? lp : "unset (llvmpipe's default)");
    std::printf("rounds: %d of %d frames\n", rounds, frames);
    double a = median(anchorMs), v = median(videoMs);
    std::printf("anchor (quad, RGBA 1920x960 uploaded per frame): %.3f ms (%.1f fps)\n", a, 1000.0 / a);
    for (int m = 0; m < 4; ++m) {
        double t = median(imageMs[m]);
        std::printf("image path, %s: %.3f ms (%.1f fps)\n", modeNames[m], t, 1000.0 / t);
    }
    std::printf("video path, ball, NV12 1920x960 per frame: %.3f ms (%.1f fps)\n", v, 1000.0 / v);
    std::printf("ratio: %.3f\n", v / a);
    image->releaseGL();
    video->releaseGL();
    return 0;
}
