// The projection models against the mesh rules: capacities, sphere positions and texture
// coordinates from the lenses' mark meshes and for a plain sphere, the index pattern, camera
// limits, upside down, reset and update; the further models' edge cases and short arrays.
#include "further_models.h"
#include <viewer/shape_model.h>

#include <platform/services.h>
#include <platform/ui/device.h>

#include "platform/installed_services.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavrix;

namespace {

constexpr double kPi = 3.14159265358979323846;

platform::Services withIdiom(platform::ui::InterfaceIdiom idiom)
{
    platform::Services services;
    services.interfaceIdiom = idiom;
    return services;
}

// Mark meshes whose pair (x, y) names its own row and column: x = 1000 * lens + column, y = row.
std::vector<float> markMesh(int lens)
{
    std::vector<float> m(BallModel::kMarkFloats);
    for (int r = 0; r < 52; ++r)
        for (int c = 0; c < 181; ++c) {
            m[static_cast<std::size_t>(r * 181 + c) * 2] = static_cast<float>(1000 * lens + c);
            m[static_cast<std::size_t>(r * 181 + c) * 2 + 1] = static_cast<float>(r);
        }
    return m;
}

std::array<float, 3> position(const ShapeModel &m, int r, int c)
{
    std::size_t v = static_cast<std::size_t>(r * (m.iDU + 1) + c);
    return {m.modelVertexData[v * 3], m.modelVertexData[v * 3 + 1], m.modelVertexData[v * 3 + 2]};
}

std::array<float, 2> uv(const std::vector<float> &t, const ShapeModel &m, int r, int c)
{
    std::size_t v = static_cast<std::size_t>(r * (m.iDU + 1) + c);
    return {t[v * 2], t[v * 2 + 1]};
}

}  // namespace

// Catches capacities or vertex counts that disagree with the 180 x 90 grid.
TEST(BallModel, CapacitiesAndDefaults)
{
    struct Case {
        const char *name;
        platform::ui::InterfaceIdiom idiom;
        bool planet;
        float normal, cameraY, cameraZ;
    };
    const Case cases[] = {
        {"ball, pad", platform::ui::InterfaceIdiom::Pad, false, 0.75f, 0, -1.3f},
        {"ball, phone", platform::ui::InterfaceIdiom::Phone, false, 0.81f, 0, -1.3f},
        {"planet, pad", platform::ui::InterfaceIdiom::Pad, true, 0.75f, 90, -0.93f},
        {"planet, phone", platform::ui::InterfaceIdiom::Phone, true, 0.81f, 90, -0.93f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstalledServices installed(withIdiom(c.idiom));
        std::unique_ptr<BallModel> m = c.planet ? std::make_unique<PlanetModel>(1920, 960) : std::make_unique<BallModel>(1920, 960);
        EXPECT_EQ(m->coordCapacity, 131768);
        EXPECT_EQ(m->vertexCapacity, 197652);
        EXPECT_EQ(m->indexCapacity, 388800);
        EXPECT_EQ(m->vertexCount(), 16471);
        EXPECT_EQ(m->indexData.size(), 97200u);
        EXPECT_EQ(m->modelTexcoordData.size() * 4, 131768u);
        EXPECT_EQ(m->modelVertexData.size() * 4, 197652u);
        EXPECT_FLOAT_EQ(m->minScale, 0.81f);
        EXPECT_FLOAT_EQ(m->maxScale, 1.7f);
        EXPECT_FLOAT_EQ(m->normalScale, c.normal);
        EXPECT_FLOAT_EQ(m->scaleValue, c.normal);
        EXPECT_FLOAT_EQ(m->cameraX, -90);
        EXPECT_FLOAT_EQ(m->cameraY, c.cameraY);
        EXPECT_FLOAT_EQ(m->cameraZ, c.cameraZ);
        EXPECT_EQ(m->texcoordW, 1920);
        EXPECT_EQ(m->texcoordH, 960);
    }
}

// Catches poles off the X axis, a seam column that does not close the circle, lens rows taken
// from the wrong array or offset, and uncovered rows left with stale values.
TEST(BallModel, DualLensSphereFromMarkMeshes)
{
    BallModel m(1000, 500);
    auto left = markMesh(0), right = markMesh(1);
    ASSERT_TRUE(m.initialShapeParamsLeft(left, right));
    for (int c = 0; c <= 180; ++c) {
        auto p0 = position(m, 0, c), p90 = position(m, 90, c);
        EXPECT_NEAR(p0[0], 1, 1e-6);
        EXPECT_NEAR(p0[1], 0, 1e-6);
        EXPECT_NEAR(p0[2], 0, 1e-6);
        EXPECT_NEAR(p90[0], -1, 1e-6);
        EXPECT_NEAR(std::hypot(p90[1], p90[2]), 0, 1e-6);
    }
    for (int r = 0; r <= 90; ++r) {
        // Column 180 sits where column 0 is, with the last mark column's coordinates.
        auto a = position(m, r, 0), b = position(m, r, 180);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(a[k], b[k], 1e-5) << "row " << r;
        // A general point: (cos t, sin t sin p, sin t cos p) with p = 2 degrees per column.
        double t = r * kPi / 90, p = 2 * kPi * (37 + 45) / 180 - kPi / 2;
        auto q = position(m, r, 37);
        EXPECT_NEAR(q[0], std::cos(t), 1e-6);
        EXPECT_NEAR(q[1], std::sin(t) * std::sin(p), 1e-6);
        EXPECT_NEAR(q[2], std::sin(t) * std::cos(p), 1e-6);
        for (int c : {0, 37, 180}) {
            auto ua = uv(m.modelTexcoordData, m, r, c), ub = uv(m.modelTexcoordDataB, m, r, c);
            if (r <= 51) {
                EXPECT_FLOAT_EQ(ua[0], c / 1000.0f);
                EXPECT_FLOAT_EQ(ua[1], r / 500.0f);
            } else {
                EXPECT_EQ(ua[0], 0.0f);
                EXPECT_EQ(ua[1], 0.0f);
            }
            if (r >= 39) {
                EXPECT_FLOAT_EQ(ub[0], (1000 + c) / 1000.0f);
                EXPECT_FLOAT_EQ(ub[1], (r - 39) / 500.0f);
            } else {
                EXPECT_EQ(ub[0], 0.0f);
                EXPECT_EQ(ub[1], 0.0f);
            }
        }
    }
}

// Catches a plain sphere with its poles off the Y axis or its picture not running row 0 = north.
TEST(BallModel, PlainSphere)
{
    PlanetModel m(2000, 1000);
    m.initialShapeParams({});
    for (int r : {0, 30, 90})
        for (int c : {0, 45, 180}) {
            double t = r * kPi / 90, p = 2 * kPi * c / 180 - kPi / 2;
            auto q = position(m, r, c);
            EXPECT_NEAR(q[0], std::sin(t) * std::cos(p), 1e-6);
            EXPECT_NEAR(q[1], std::cos(t), 1e-6);
            EXPECT_NEAR(q[2], std::sin(t) * std::sin(p), 1e-6);
            auto a = uv(m.modelTexcoordData, m, r, c);
            EXPECT_FLOAT_EQ(a[0], c / 180.0f);
            EXPECT_FLOAT_EQ(a[1], r / 90.0f);
        }
}

// Catches a winding or cell order other than (a, a+1, a+W+1), (a+W+1, a+1, a+W+2).
TEST(BallModel, IndexPattern)
{
    BallModel m(100, 50);
    m.initialShapeParams({});
    const uint32_t w = 181;
    struct Cell {
        int r, c;
    };
    for (Cell cell : {Cell{0, 0}, Cell{0, 179}, Cell{45, 12}, Cell{89, 179}}) {
        std::size_t i = static_cast<std::size_t>(cell.r * 180 + cell.c) * 6;
        uint32_t a = static_cast<uint32_t>(cell.r) * w + static_cast<uint32_t>(cell.c);
        std::vector<uint32_t> got(m.indexData.begin() + static_cast<long>(i), m.indexData.begin() + static_cast<long>(i) + 6);
        EXPECT_EQ(got, (std::vector<uint32_t>{a, a + 1, a + w, a + w, a + 1, a + w + 1}));
    }
    EXPECT_EQ(m.indexData.back(), 90u * w + 180u);
}

// Catches a short mark mesh read past its end (it must build nothing).
TEST(BallModel, ShortMarkMeshBuildsNothing)
{
    BallModel m(100, 50);
    std::vector<float> shortMesh(BallModel::kMarkFloats - 1, 1.0f), full(BallModel::kMarkFloats, 1.0f);
    EXPECT_FALSE(m.initialShapeParamsLeft(shortMesh, full));
    EXPECT_FALSE(m.initialShapeParamsLeft(full, shortMesh));
    EXPECT_EQ(m.indexData[7], 0u);
    EXPECT_EQ(position(m, 0, 0)[0], 0.0f);
}

// Catches clamps applied to an unlimited model, the wrong range upside down, a setUpsideDown
// that does not add 180 on every call, and resets that touch cameraZ.
TEST(BallModel, LimitsUpsideDownAndReset)
{
    struct Case {
        const char *name;
        bool limited, upside;
        float in, out;
    };
    const Case cases[] = {
        {"unlimited", false, false, 150, 150}, {"limited high", true, false, 150, 90},
        {"limited low", true, false, -120, -90}, {"upside low", true, true, 30, 90},
        {"upside high", true, true, 300, 270}, {"upside inside", true, true, 200, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BallModel m(100, 50);
        m.isYLimited = c.limited;
        m.cameraY = c.in;
        m.checkParams(c.upside);
        EXPECT_FLOAT_EQ(m.cameraY, c.out);
    }
    BallModel ball(100, 50);
    ball.setUpsideDown(true);
    ball.setUpsideDown(true);
    EXPECT_FLOAT_EQ(ball.cameraY, 360);
    ball.setUpsideDown(false);
    EXPECT_FLOAT_EQ(ball.cameraY, 180);
    ball.setUpsideDown(true);
    ball.scaleValue = 1.5f;
    ball.cameraX = 12;
    ball.resetModel();
    EXPECT_FLOAT_EQ(ball.cameraX, -90);
    EXPECT_FLOAT_EQ(ball.cameraY, 180);
    EXPECT_FLOAT_EQ(ball.scaleValue, ball.normalScale);
    EXPECT_FLOAT_EQ(ball.cameraZ, -1.3f);
    PlanetModel planet(100, 50);
    planet.setUpsideDown(true);
    planet.resetModel();
    EXPECT_FLOAT_EQ(planet.cameraY, -90);
    planet.setUpsideDown(false);
    planet.resetModel();
    EXPECT_FLOAT_EQ(planet.cameraY, 90);
}

// Catches an update that rebuilds the mesh (only the size may change).
TEST(BallModel, UpdateChangesOnlyTheSize)
{
    BallModel m(1000, 500);
    auto left = markMesh(0), right = markMesh(1);
    m.initialShapeParamsLeft(left, right);
    auto before = m.modelTexcoordData;
    std::vector<float> other(BallModel::kMarkFloats, 7.0f);
    m.update(2000, 1000, other);
    EXPECT_EQ(m.texcoordW, 2000);
    EXPECT_EQ(m.texcoordH, 1000);
    EXPECT_EQ(m.modelTexcoordData, before);
    m.releaseCapacity();
    EXPECT_TRUE(m.modelVertexData.empty());
    m.releaseCapacity();  // twice is harmless
}

// ---- Further models ----

namespace {

std::vector<float> furtherMesh()
{
    std::vector<float> m(kFurtherMarkPairs * 2);
    for (std::size_t n = 0; n < kFurtherMarkPairs; ++n) {
        m[n * 2] = static_cast<float>(n % 181);
        m[n * 2 + 1] = static_cast<float>(n / 181);
    }
    return m;
}

}  // namespace

// Catches the further models' grids, scales and camera starts drifting from their table, and
// the unusable zero zoom of the strip and cylinder (decided: 1.0).
TEST(FurtherModels, TableOfDefaults)
{
    InstalledServices installed(withIdiom(platform::ui::InterfaceIdiom::Phone));
    struct Case {
        const char *name;
        std::shared_ptr<ShapeModel> m;
        int du, dv;
        float minS, maxS, normal, cx, cy;
    };
    const Case cases[] = {
        {"half ball", std::make_shared<HalfBallModel>(100, 50), 180, 48, 0.7f, 5.0f, 0.72f, 180, -90},
        {"half ball bottom", std::make_shared<HalfBallModelBottom>(100, 50), 180, 48, 1.05f, 5.2f, 1.05f, 180, 0},
        {"tile", std::make_shared<TileModel>(100, 50), 180, 48, 1, 1, 1, 0, 0},
        {"infinity", std::make_shared<InfinityModel>(100, 50), 361, 48, 1, 1, 1, 0, 0},
        {"layer", std::make_shared<LayerModel>(100, 50), 90, 79, 0.72f, 1.0f, 0.73f, 0, 0},
        {"indome", std::make_shared<IndomeModel>(100, 50), 95, 53, 0.88f, 1.0f, 0.9f, 0, 0},
        {"rectangle", std::make_shared<RectangleModel>(), 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.m->iDU, c.du);
        EXPECT_EQ(c.m->iDV, c.dv);
        EXPECT_EQ(c.m->coordCapacity, c.du ? int64_t(2 * c.du + 2) * (c.dv + 1) * 4 : 0);
        EXPECT_EQ(c.m->vertexCapacity, c.du ? int64_t(c.dv + 1) * (3 * c.du + 3) * 4 : 0);
        EXPECT_EQ(c.m->indexCapacity, c.du * c.dv * 24);
        EXPECT_TRUE(c.m->modelTexcoordDataB.empty());
        EXPECT_FLOAT_EQ(c.m->minScale, c.minS);
        EXPECT_FLOAT_EQ(c.m->maxScale, c.maxS);
        EXPECT_FLOAT_EQ(c.m->scaleValue, c.normal);
        EXPECT_FLOAT_EQ(c.m->cameraX, c.cx);
        EXPECT_FLOAT_EQ(c.m->cameraY, c.cy);
    }
}

// Catches the edge cases of the further meshes: the cap's pole and rim, the cylinder's second
// turn, the layer's two bands, the bottom cap's clamps.
TEST(FurtherModels, EdgeCases)
{
    auto mesh = furtherMesh();
    HalfBallModel half(181, 49);
    half.initialShapeParams(mesh);
    for (int c : {0, 90, 180}) {
        auto p = position(half, 0, c);
        EXPECT_NEAR(p[0], 0, 1e-6);
        EXPECT_NEAR(p[1], 0.9, 1e-6);
        EXPECT_NEAR(p[2], 0, 1e-6);
        auto rim = position(half, 48, c);
        EXPECT_NEAR(std::acos(rim[1] / 0.9) * 180 / kPi, 96.0, 1e-3);
    }
    auto a = uv(half.modelTexcoordData, half, 10, 20);
    EXPECT_FLOAT_EQ(a[0], 20.0f / 181);
    EXPECT_FLOAT_EQ(a[1], 1 - 10.0f / 49);
    half.update(181, 49, mesh);
    a = uv(half.modelTexcoordData, half, 10, 20);
    EXPECT_FLOAT_EQ(a[1], 10.0f / 49);  // no flip on update

    InfinityModel inf(181, 49);
    inf.initialShapeParams(mesh);
    for (int r : {0, 24, 48}) {
        EXPECT_EQ(uv(inf.modelTexcoordData, inf, r, 181), uv(inf.modelTexcoordData, inf, r, 0));
        EXPECT_NEAR(position(inf, r, 0)[1], 0.35 * (1 - r / 24.0), 1e-6);
    }

    LayerModel layer(181, 49);
    layer.initialShapeParams(mesh);
    EXPECT_EQ(position(layer, 39, 5)[1], 0.0f);
    EXPECT_EQ(position(layer, 40, 5)[1], 0.0f);
    auto u39 = uv(layer.modelTexcoordData, layer, 39, 5), u40 = uv(layer.modelTexcoordData, layer, 40, 5);
    EXPECT_FLOAT_EQ(u39[0], 5.0f / 181);  // upper band: columns 0..90, mark row 48
    EXPECT_FLOAT_EQ(u39[1], 1 - 48.0f / 49);
    EXPECT_FLOAT_EQ(u40[0], 95.0f / 181);  // lower band: columns 90..180, mark row 9
    EXPECT_FLOAT_EQ(u40[1], 1 - 9.0f / 49);
    layer.cameraX = 30;
    layer.checkParams(false);
    EXPECT_TRUE(layer.hasChanged);
    EXPECT_EQ(layer.cameraX, 0);
    // The buffers were swapped: the spare (coordCapacity floats, zeroed) is now the current one.
    EXPECT_EQ(layer.lastMarkData.size(), static_cast<std::size_t>(layer.coordCapacity));
    EXPECT_EQ(layer.newMarkData.size(), mesh.size());

    HalfBallModelBottom bottom(181, 49);
    struct Clamp {
        bool upside;
        float in, out;
    };
    for (Clamp c : {Clamp{true, 300, 250}, Clamp{true, 100, 178}, Clamp{false, 30, 5}, Clamp{false, -90, -70},
                    Clamp{false, -10, -10}}) {
        bottom.cameraY = c.in;
        bottom.checkParams(c.upside);
        EXPECT_FLOAT_EQ(bottom.cameraY, c.out);
    }
    bottom.setUpsideDown(true);
    EXPECT_FLOAT_EQ(bottom.cameraY, 180);

    IndomeModel dome(100, 50);
    dome.initialShapeParams({});
    dome.cameraY = 50;
    dome.cameraX = 10;
    dome.checkParams();
    EXPECT_FLOAT_EQ(dome.lastY, 90);
    EXPECT_FLOAT_EQ(dome.lastX, 10);
    EXPECT_EQ(dome.cameraX, 0);
}

// Catches arrays of unstated length read for 49 x 181 pairs: a shorter one builds nothing.
TEST(FurtherModels, ShortArraysBuildNothing)
{
    std::vector<float> shortMesh(kFurtherMarkPairs * 2 - 2, 5.0f);
    std::vector<std::shared_ptr<ShapeModel>> models = {std::make_shared<HalfBallModel>(10, 10),
                                                       std::make_shared<TileModel>(10, 10),
                                                       std::make_shared<InfinityModel>(10, 10),
                                                       std::make_shared<LayerModel>(10, 10)};
    for (auto &m : models) {
        m->initialShapeParams(shortMesh);
        m->update(10, 10, shortMesh);
        for (float f : m->modelTexcoordData)
            ASSERT_EQ(f, 0.0f);
        EXPECT_EQ(m->indexData[5], 0u);
    }
}
