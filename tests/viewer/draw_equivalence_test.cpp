// The renderer's fast drawing (one-lens programs away from the overlap, no depth test on the
// sphere, no blending of opaque fragments) against its straightforward drawing (every triangle
// through the blending program, depth test and blending on), pixel by pixel, in every view mode
// on the picture path (dual-lens, translucent, equirectangular) and the video path.
#include "viewer_fixture.h"

#include <pano/warp_map.h>

#include <cstdlib>
#include <sstream>

using namespace viewertest;
using namespace tavrix;

namespace {

// How far two frames are apart: the largest difference in any channel, and how many pixels
// differ at all.
struct FrameDiff {
    int maxDelta = 0;
    std::size_t differing = 0, lit = 0, total = 0;
};

FrameDiff diffFrames(const platform::Image &fast, const platform::Image &reference)
{
    FrameDiff d;
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x) {
            const uint8_t *a = fast.row(y) + x * 4, *b = reference.row(y) + x * 4;
            int worst = 0;
            for (int k = 0; k < 4; ++k)
                worst = std::max(worst, std::abs(int(a[k]) - int(b[k])));
            d.maxDelta = std::max(d.maxDelta, worst);
            d.differing += worst > 0;
            d.lit += b[0] + b[1] + b[2] > 0;
            ++d.total;
        }
    return d;
}

std::ostream &operator<<(std::ostream &os, const FrameDiff &d)
{
    return os << "largest channel difference " << d.maxDelta << ", " << d.differing << " of " << d.total
              << " pixels differ, " << d.lit << " lit";
}

enum class Source { DualLens, DualLensTranslucent, Equirectangular, Video };

struct SourceCase {
    const char *name;
    Source source;
};

const SourceCase kSources[] = {
    {"dual-lens picture", Source::DualLens},
    {"dual-lens picture with translucent pixels", Source::DualLensTranslucent},
    {"equirectangular picture", Source::Equirectangular},
    {"dual-lens video frame", Source::Video},
};

struct Pose {
    const char *name;
    int mode;
    float cameraX, cameraY;
};

const Pose kPoses[] = {
    {"ball toward lens 1", GLModeBall, -90, 0},
    {"ball across the seam", GLModeBall, 0, -40},
    {"ball toward lens 2", GLModeBall, 90, 20},
    {"glasses across the seam", GLModeGlasses, 10, 5},
    {"glasses toward lens 2", GLModeGlasses, 100, -10},
    {"dome", GLModeDome, -90, 60},
    {"dome across the seam", GLModeDome, 0, 30},
    {"planet", GLModePlanet, -90, 90},
    {"planet across the seam", GLModePlanet, 0, 40},
};

struct DrawEquivalence : ViewerFixture {
    std::shared_ptr<TestController> screenFor(Source source)
    {
        PanoCalibration cal = mediagen::defaultCalibration(0, 190.0f);
        if (source == Source::Video) {
            mediagen::Bytes i420 = mediagen::renderDualFisheye(cal, 1920, 960, PANO_PIXEL_YUV420);
            auto frame = std::make_shared<platform::Nv12Frame>(1920, 960);
            std::copy(i420.begin(), i420.begin() + 1920 * 960, frame->planeY.begin());
            const std::size_t plane = 1920u * 960u, quarter = plane / 4;
            for (std::size_t i = 0; i < quarter; ++i) {
                frame->planeUV[i * 2] = i420[plane + i];
                frame->planeUV[i * 2 + 1] = i420[plane + quarter + i];
            }
            // Lens 2's half inverted, so that the blend across the overlap shows.
            for (std::size_t i = 0; i < plane; ++i)
                if (i % 1920 >= 960)
                    frame->planeY[i] = static_cast<uint8_t>(255 - frame->planeY[i]);
            for (std::size_t i = 0; i < quarter; ++i)
                if (i % 960 >= 480) {
                    frame->planeUV[i * 2] = static_cast<uint8_t>(255 - frame->planeUV[i * 2]);
                    frame->planeUV[i * 2 + 1] = static_cast<uint8_t>(255 - frame->planeUV[i * 2 + 1]);
                }
            auto c = makeController(RenderTypeVideo);
            c->fetchAlbumMarkDataOnBack(recordBuffer(cal), 1920, 960);
            EXPECT_TRUE(waitResults(*c, 1));
            c->displayPixelBuffer(frame);
            return c;
        }
        mediagen::Bytes rgba = mediagen::renderDualFisheye(cal, 1920, 960, PANO_PIXEL_RGBA);
        auto image = std::make_shared<platform::Image>(1920, 960);
        image->pixels.assign(rgba.begin(), rgba.end());
        for (std::size_t i = 3; i < image->pixels.size(); i += 4) {
            image->pixels[i] = source == Source::DualLensTranslucent ? static_cast<uint8_t>(96 + (i / 4) % 160) : 255;
            if ((i / 4) % 1920 >= 960)  // lens 2's half inverted, so that the blend across the overlap shows
                for (std::size_t k = i - 3; k < i; ++k)
                    image->pixels[k] = static_cast<uint8_t>(255 - image->pixels[k]);
        }
        auto c = makeController(RenderTypeImage);
        c->setupTextureWithImage(image);
        // No record on a 2:1 picture: the plain sphere shows it as an equirectangular panorama.
        c->fetchAlbumMarkDataOnBack(source == Source::Equirectangular ? std::vector<uint8_t>(8000, 0) : recordBuffer(cal),
                                    1920, 960);
        EXPECT_TRUE(waitResults(*c, 1));
        platform::MainQueue::shared()->runOnce();
        EXPECT_NE(c->imageTexture(), 0u);
        EXPECT_EQ(c->isFileConverted(), source == Source::Equirectangular);
        return c;
    }
};

}  // namespace

// Catches a fast drawing that differs from the straightforward one: a triangle drawn with the
// wrong lens or left out, a blend weight that is not negligible where one lens is read alone, the
// depth test or blending dropped where they change the picture (a translucent picture), or the
// video's colour matrix missing from a one-lens program.
TEST_F(DrawEquivalence, EveryModeMatchesTheStraightforwardDrawing)
{
    for (const SourceCase &source : kSources) {
        SCOPED_TRACE(source.name);
        auto c = screenFor(source.source);
        ASSERT_TRUE(c->isReadyToDraw());
        for (const Pose &pose : kPoses) {
            SCOPED_TRACE(pose.name);
            c->setGLMode(pose.mode);
            c->currentModel()->cameraX = pose.cameraX;
            c->currentModel()->cameraY = pose.cameraY;
            c->setReferenceDrawing(false);
            c->frameDriver()->step();
            platform::Image fast = ctx->readPixels();
            c->setReferenceDrawing(true);
            c->frameDriver()->step();
            platform::Image reference = ctx->readPixels();
            FrameDiff d = diffFrames(fast, reference);
            EXPECT_LE(d.maxDelta, 1) << d;
            EXPECT_LE(d.differing, d.total / 200) << d;
            EXPECT_GT(d.lit, d.total / 8) << d;  // the frame shows the panorama, not only the clear colour
        }
        controllers.clear();
    }
}
