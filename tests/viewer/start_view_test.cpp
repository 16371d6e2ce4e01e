// Where a panorama starts and how a drag turns it, for a dual-fisheye item against its 2:1 export.
// The dual sphere has lens 1's axis on +X, the plain sphere the picture's centre column (lens 1's
// axis in an export) on +Z; both have +Y up and every model starts looking along -X. So a
// dual-fisheye item opens on lens 2's axis and its export a quarter turn from there, 90 degrees
// to the right of lens 1: the same scene, turned about the vertical, never mirrored.
//
// Both kinds are drawn from one scene whose colour names its direction: the dual-fisheye frame is
// mediagen's forward render of it, the export is that frame through the export's own warp map.
#include "viewer_fixture.h"

#include <pano/mesh.h>
#include <pano/warp_map.h>

#include <platform/ui/window.h>

#include <cmath>
#include <memory>

using namespace viewertest;
using namespace tavrix;

namespace {

// In mediagen's camera frame (x ahead of lens 1, y to its right, z down): each channel one axis,
// so the colour names the direction (as Y, U, V for the video frames).
void directionColour(double x, double y, double z, uint8_t out[4])
{
    out[0] = static_cast<uint8_t>(std::lround(128 + 100 * x));
    out[1] = static_cast<uint8_t>(std::lround(128 + 100 * y));
    out[2] = static_cast<uint8_t>(std::lround(128 + 100 * z));
    out[3] = 255;
}

struct Kinds {
    std::shared_ptr<platform::Image> dualImage, exportImage;
    std::shared_ptr<platform::Nv12Frame> dualFrame, exportFrame;
    std::vector<uint8_t> dualRecord, exportRecord;
};

std::shared_ptr<platform::Nv12Frame> nv12(const std::vector<uint8_t> &i420, int w, int h)
{
    auto f = std::make_shared<platform::Nv12Frame>(w, h);
    std::copy(i420.begin(), i420.begin() + w * h, f->planeY.begin());
    const std::size_t plane = std::size_t(w) * h, quarter = plane / 4;
    for (std::size_t i = 0; i < quarter; ++i) {
        f->planeUV[i * 2] = i420[plane + i];
        f->planeUV[i * 2 + 1] = i420[plane + quarter + i];
    }
    return f;
}

constexpr int kW = 1920, kH = 960;

// The scene as a dual-fisheye item with its record and as the export writes it (rotation 0, no
// band), as a picture and as a video frame.
Kinds makeKinds()
{
    Kinds k;
    const PanoCalibration cal = mediagen::defaultCalibration();
    k.dualRecord = recordBuffer(cal);
    k.exportRecord.assign(PANO_MARK_DATA_LENGTH, 0);  // an export carries no record
    for (int format : {PANO_PIXEL_RGBA, PANO_PIXEL_YUV420}) {
        mediagen::Bytes dual = mediagen::renderDualFisheye(cal, kW, kH, format, mediagen::FactorLayout::HorizonAxis,
                                                           directionColour);
        std::vector<uint8_t> flat(dual.size());
        PanoWarpMap *map = pano_dual_map_create(&cal, kW, kH, kW, kH, format, 0, 0);
        if (!map)
            return k;
        pano_dual_map_apply(map, dual.data(), flat.data());
        pano_dual_map_destroy(map);
        if (format == PANO_PIXEL_RGBA) {
            k.dualImage = std::make_shared<platform::Image>(kW, kH);
            k.dualImage->pixels.assign(dual.begin(), dual.end());
            k.exportImage = std::make_shared<platform::Image>(kW, kH);
            k.exportImage->pixels.assign(flat.begin(), flat.end());
            for (auto *img : {k.dualImage.get(), k.exportImage.get()})
                for (std::size_t i = 3; i < img->pixels.size(); i += 4)
                    img->pixels[i] = 255;
        } else {
            k.dualFrame = nv12(std::vector<uint8_t>(dual.begin(), dual.end()), kW, kH);
            k.exportFrame = nv12(flat, kW, kH);
        }
    }
    return k;
}

// Share of pixels whose colour differs by more than 16 in a channel, and the mean difference.
struct Difference {
    double over16 = 0, mean = 0;
};

Difference differ(const platform::Image &a, const platform::Image &b)
{
    std::size_t over = 0, n = 0;
    double sum = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            int worst = 0;
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(int(a.row(y)[x * 4 + c]) - int(b.row(y)[x * 4 + c])));
            over += worst > 16;
            sum += worst;
            ++n;
        }
    return {double(over) / double(n), sum / double(n)};
}

struct StartViews : ViewerFixture {
    std::shared_ptr<TestController> open(const Kinds &k, bool video, bool exported)
    {
        auto c = makeController(video ? RenderTypeVideo : RenderTypeImage);
        if (!video)
            c->setupTextureWithImage(exported ? k.exportImage : k.dualImage);
        c->fetchAlbumMarkDataOnBack(exported ? k.exportRecord : k.dualRecord, kW, kH);
        EXPECT_TRUE(waitResults(*c, 1));
        EXPECT_TRUE(!c->results.empty() && c->results[0]);
        EXPECT_EQ(c->isFileConverted(), exported);
        if (video)
            c->displayPixelBuffer(exported ? k.exportFrame : k.dualFrame);
        else
            platform::MainQueue::shared()->runOnce();  // the texture loader's completion
        return c;
    }
    platform::Image draw(TestController &c)
    {
        c.frameDriver()->step();
        return ctx->readPixels();
    }
    template <class T> T &recognizer(TestController &c)
    {
        for (const auto &r : c.view()->gestureRecognizers())
            if (auto *t = dynamic_cast<T *>(r.get()))
                return *t;
        throw std::runtime_error("no recogniser");
    }
};

const char *const kModeNames[] = {"ball", "glasses", "dome", "planet"};

}  // namespace

// Catches an export shown mirrored against its dual-fisheye original (the warp's or the plain
// sphere's columns running the other way round), or either kind starting elsewhere than its
// sphere puts it: in every view mode, on the picture and the video path, the export at its start
// view is the dual-fisheye item at its start view turned a quarter to the left.
TEST_F(StartViews, ExportStartsAQuarterTurnFromItsDualOriginal)
{
    const Kinds k = makeKinds();
    ASSERT_TRUE(k.dualImage && k.exportImage && k.dualFrame && k.exportFrame);
    for (bool video : {false, true}) {
        SCOPED_TRACE(video ? "video" : "picture");
        auto dual = open(k, video, false);
        auto flat = open(k, video, true);
        for (int mode = GLModeBall; mode <= GLModePlanet; ++mode) {
            SCOPED_TRACE(kModeNames[mode]);
            flat->setGLMode(mode);
            const platform::Image exported = draw(*flat);
            dual->setGLMode(mode);
            const platform::Image start = draw(*dual);
            dual->currentModel()->cameraX -= 90;  // the view turned a quarter to the left
            const platform::Image turned = draw(*dual);
            dual->currentModel()->resetModel();
            const Difference same = differ(exported, turned), other = differ(exported, start);
            EXPECT_LT(same.over16, 0.01) << "mean " << same.mean;
            EXPECT_LT(same.mean, 3.0);
            EXPECT_GT(other.over16, 0.2) << "the check cannot tell the turn from none";
        }
        controllers.clear();
    }
}

// Catches a start direction that differs from the one each sphere gives: at the ball's start view
// the screen's centre shows lens 2's axis for a dual-fisheye picture and, for its export, the
// direction 90 degrees to the right of lens 1 (three quarters across the export's columns).
TEST_F(StartViews, StartDirectionAtTheScreenCentre)
{
    const Kinds k = makeKinds();
    ASSERT_TRUE(k.dualImage && k.exportImage);
    struct Case {
        bool exported;
        double direction[3];  // in the camera frame: x ahead of lens 1, y to its right, z down
    };
    for (const Case &c : {Case{false, {-1, 0, 0}}, Case{true, {0, 1, 0}}}) {
        SCOPED_TRACE(c.exported ? "export" : "dual-fisheye");
        auto screen = open(k, false, c.exported);
        const platform::Image shot = draw(*screen);
        const uint8_t *centre = shot.row(kHeight / 2) + (kWidth / 2) * 4;
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR((centre[a] - 128) / 100.0, c.direction[a], 0.08) << "axis " << a;
        controllers.clear();
    }
}

// Catches a drag that turns one kind the other way: for both kinds, in every view mode, the point
// of the scene under the screen's centre follows the finger (right for a drag to the right, down
// for a drag down).
TEST_F(StartViews, DragMovesTheSceneWithTheFinger)
{
    const Kinds k = makeKinds();
    ASSERT_TRUE(k.dualImage && k.exportImage);
    struct Drag {
        double dx, dy;
    };
    for (bool exported : {false, true}) {
        SCOPED_TRACE(exported ? "export" : "dual-fisheye");
        auto screen = open(k, false, exported);
        for (int mode = GLModeBall; mode <= GLModePlanet; ++mode) {
            SCOPED_TRACE(kModeNames[mode]);
            screen->setGLMode(mode);
            const int cx = mode == GLModeGlasses ? kWidth / 4 : kWidth / 2, cy = kHeight / 2;
            for (const Drag &d : {Drag{24, 0}, Drag{-24, 0}, Drag{0, 24}, Drag{0, -24}}) {
                SCOPED_TRACE(testing::Message() << "drag " << d.dx << ", " << d.dy);
                screen->currentModel()->resetModel();
                if (mode == GLModePlanet)
                    screen->currentModel()->cameraY = 30;  // off the pole, where left and right hold
                const platform::Image before = draw(*screen);
                const uint8_t *seen = before.row(cy) + cx * 4;
                auto &pan = recognizer<platform::ui::PanGestureRecognizer>(*screen);
                pan.began({200, 160});
                pan.changed({200 + d.dx, 160 + d.dy});
                pan.ended({200 + d.dx, 160 + d.dy}, {0, 0});
                const platform::Image after = draw(*screen);
                // Where that colour (that direction) lies now, within the eye's viewport.
                int bestX = -1, bestY = -1, best = 1 << 30;
                const int x0 = 0, x1 = mode == GLModeGlasses ? kWidth / 2 : kWidth;
                for (int y = 0; y < kHeight; ++y)
                    for (int x = x0; x < x1; ++x) {
                        const uint8_t *p = after.row(y) + x * 4;
                        int e = 0;
                        for (int a = 0; a < 3; ++a)
                            e += (int(p[a]) - int(seen[a])) * (int(p[a]) - int(seen[a]));
                        if (e < best)
                            best = e, bestX = x, bestY = y;
                    }
                ASSERT_LT(best, 3 * 6 * 6) << "the centre's direction is no longer in view";
                if (d.dx != 0) {
                    EXPECT_GT((bestX - cx) * d.dx, 0) << "moved to x " << bestX << " from " << cx;
                    EXPECT_LE(std::abs(bestY - cy), 3) << "moved to y " << bestY;
                } else {
                    EXPECT_GT((bestY - cy) * d.dy, 0) << "moved to y " << bestY << " from " << cy;
                    EXPECT_LE(std::abs(bestX - cx), 3) << "moved to x " << bestX;
                }
            }
        }
        controllers.clear();
    }
}
