// The base model, the ball and the planet.
#include <viewer/shape_model.h>

#include <platform/log.h>
#include <platform/ui/device.h>

#include <cmath>

namespace tavrix {
namespace {

constexpr double kPi = 3.14159265358979323846;

bool isPad()
{
    // Every interface idiom other than Phone counts here.
    return platform::ui::interfaceIdiom() != platform::ui::InterfaceIdiom::Phone;
}

}  // namespace

// ---- ShapeModel ----

void ShapeModel::initialShapeParams(std::span<const float>)
{
}

void ShapeModel::update(int width, int height, std::span<const float>)
{
    // The base model only records the texture size and ignores the mark data.
    texcoordW = width;
    texcoordH = height;
}

void ShapeModel::setUpsideDown(bool upsideDown)
{
    isUpsideDown = upsideDown;
}

void ShapeModel::checkParams(bool)
{
}

void ShapeModel::releaseCapacity()
{
    // Swapping with an empty vector releases the capacity, which clear would keep.
    std::vector<float>().swap(modelVertexData);
    std::vector<float>().swap(modelTexcoordData);
    std::vector<float>().swap(modelTexcoordDataB);
    std::vector<uint32_t>().swap(indexData);
}

void ShapeModel::resetModel()
{
    // The zoom goes back to normalScale; the camera is reset by subclasses.
    scaleValue = normalScale;
}

void ShapeModel::setGrid(int du, int dv, bool withB)
{
    iDU = du;
    iDV = dv;
    // The capacities are in bytes at 4 per float or index. For 180x90: 362*91*4 = 131768 bytes,
    // which is 32942 floats, two for each of 16471 vertices; 91*543*4 gives three floats per
    // vertex; 180*90*24 = 388800 bytes, which is 97200 indices, six per cell.
    coordCapacity = int64_t(2 * du + 2) * (dv + 1) * 4;
    vertexCapacity = int64_t(dv + 1) * (3 * du + 3) * 4;
    indexCapacity = du * dv * 24;
    modelTexcoordData.assign(static_cast<std::size_t>(coordCapacity / 4), 0.0f);
    if (withB)
        modelTexcoordDataB.assign(static_cast<std::size_t>(coordCapacity / 4), 0.0f);
    modelVertexData.assign(static_cast<std::size_t>(vertexCapacity / 4), 0.0f);
    indexData.assign(static_cast<std::size_t>(indexCapacity / 4), 0u);
}

void ShapeModel::createIndex()
{
    std::size_t i = 0;
    // Six indices per cell are needed; with too little room, for example after releaseCapacity,
    // the index data is left untouched.
    if (indexData.size() < static_cast<std::size_t>(iDU) * iDV * 6)
        return;
    for (int r = 0; r < iDV; ++r)
        for (int c = 0; c < iDU; ++c) {
            // a is the cell's top-left vertex in rows of iDU+1 vertices, and each cell makes two
            // triangles. With iDU 180, cell (0,0) gives 0,1,181 and 181,1,182.
            uint32_t a = static_cast<uint32_t>(r * (iDU + 1) + c);
            uint32_t next = static_cast<uint32_t>(iDU + 1);
            indexData[i++] = a;
            indexData[i++] = a + 1;
            indexData[i++] = a + next;
            indexData[i++] = a + next;
            indexData[i++] = a + 1;
            indexData[i++] = a + next + 1;
        }
}

// ---- BallModel ----

BallModel::BallModel(int width, int height)
{
    // A 180x90 grid with a second texture-coordinate set.
    setGrid(180, 90, true);
    texcoordW = width;
    texcoordH = height;
    minScale = 0.81f;
    maxScale = 1.7f;
    // On a non-phone device the starting zoom is 0.75, below minScale.
    normalScale = scaleValue = isPad() ? 0.75f : 0.81f;
    cameraX = -90;
    cameraY = 0;
    cameraZ = -1.3f;
}

void BallModel::initialShapeParams(std::span<const float>)
{
    // Nothing is built while the grid is unallocated.
    if (modelVertexData.empty())
        return;
    for (int r = 0; r <= iDV; ++r) {
        // theta runs from pole to pole and phi around a full turn, offset by -pi/2, on a unit
        // sphere with y up; row 45 of 90 is the equator, where y is 0.
        double theta = r * kPi / iDV;
        for (int c = 0; c <= iDU; ++c) {
            double phi = 2 * kPi * c / iDU - kPi / 2;
            std::size_t v = static_cast<std::size_t>(r * (iDU + 1) + c);
            modelVertexData[v * 3 + 0] = static_cast<float>(std::sin(theta) * std::cos(phi));
            modelVertexData[v * 3 + 1] = static_cast<float>(std::cos(theta));
            modelVertexData[v * 3 + 2] = static_cast<float>(std::sin(theta) * std::sin(phi));
            modelTexcoordData[v * 2 + 0] = static_cast<float>(c) / static_cast<float>(iDU);
            modelTexcoordData[v * 2 + 1] = static_cast<float>(r) / static_cast<float>(iDV);
        }
    }
    createIndex();
}

bool BallModel::initialShapeParamsLeft(std::span<const float> left, std::span<const float> right)
{
    // Each failed condition logs and returns false, leaving the mesh as it was.
    if (left.size() < kMarkFloats || right.size() < kMarkFloats || iDU != kMarkColumns - 1 || modelVertexData.empty()) {
        platform::logLine("mark mesh of %zu and %zu floats, %zu needed: no sphere built", left.size(), right.size(),
                          kMarkFloats);
        return false;
    }
    // The marks hold pixel positions, and dividing by the texture size gives 0..1: 1920 on a width
    // of 3840 gives 0.5.
    float w = static_cast<float>(texcoordW), h = static_cast<float>(texcoordH);
    for (int r = 0; r <= iDV; ++r) {
        double theta = r * kPi / iDV;
        for (int c = 0; c <= iDU; ++c) {
            double phi = 2 * kPi * (c + 45) / iDU - kPi / 2;
            std::size_t v = static_cast<std::size_t>(r * (iDU + 1) + c);
            // Unlike initialShapeParams, the pole axis here is x.
            modelVertexData[v * 3 + 0] = static_cast<float>(std::cos(theta));
            modelVertexData[v * 3 + 1] = static_cast<float>(std::sin(theta) * std::sin(phi));
            modelVertexData[v * 3 + 2] = static_cast<float>(std::sin(theta) * std::cos(phi));
            // Rows below kMarkRows take their coordinates from the left mesh, and rows from 39 on
            // fill the B set from the right mesh; a row matched by neither test keeps its earlier
            // values.
            if (r < kMarkRows) {
                std::size_t m = static_cast<std::size_t>(r * kMarkColumns + c) * 2;
                modelTexcoordData[v * 2 + 0] = left[m] / w;
                modelTexcoordData[v * 2 + 1] = left[m + 1] / h;
            }
            if (r >= 39) {
                std::size_t m = static_cast<std::size_t>((r - 39) * kMarkColumns + c) * 2;
                modelTexcoordDataB[v * 2 + 0] = right[m] / w;
                modelTexcoordDataB[v * 2 + 1] = right[m + 1] / h;
            }
        }
    }
    createIndex();
    return true;
}

void BallModel::setUpsideDown(bool upsideDown)
{
    ShapeModel::setUpsideDown(upsideDown);
    // Each toggle adds or subtracts half a turn, so two toggles restore the yaw.
    cameraY += upsideDown ? 180.0f : -180.0f;
}

void BallModel::checkParams(bool upsideDown)
{
    if (!isYLimited)
        return;
    // Yaw is clamped to half a turn: -90..90 upright and 90..270 upside down. An upright yaw of
    // 120 becomes 90.
    float lo = upsideDown ? 90.0f : -90.0f, hi = upsideDown ? 270.0f : 90.0f;
    if (cameraY < lo)
        cameraY = lo;
    if (cameraY > hi)
        cameraY = hi;
}

void BallModel::resetModel()
{
    ShapeModel::resetModel();
    cameraX = -90;
    // After a reset the yaw follows the current orientation.
    cameraY = isUpsideDown ? 180.0f : 0.0f;
}

// ---- PlanetModel ----

PlanetModel::PlanetModel(int width, int height) : BallModel(width, height)
{
    cameraY = 90;
    cameraZ = -0.93f;
}

void PlanetModel::resetModel()
{
    ShapeModel::resetModel();
    cameraX = -90;
    // The planet's reset yaw is 90, or -90 when upside down, not the ball's 0 or 180.
    cameraY = isUpsideDown ? -90.0f : 90.0f;
}

}  // namespace tavrix
