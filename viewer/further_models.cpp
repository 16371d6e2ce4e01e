// The further projection models.
//
// Index: HalfBallModel, HalfBallModelBottom, TileModel, InfinityModel, LayerModel, IndomeModel.
#include "further_models.h"

#include <platform/log.h>
#include <platform/ui/device.h>

#include <algorithm>
#include <cmath>

namespace tavrix {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Pairs per row of the mark array, so pair (row r, column c) sits at index r * 181 + c and its
// floats at twice that.
constexpr int kRowPairs = 181;

// Every idiom except Phone counts, so the half ball and the layer start at the larger normal zoom
// on them.
bool isPad()
{
    return platform::ui::interfaceIdiom() != platform::ui::InterfaceIdiom::Phone;
}

// The arrays come from elsewhere with no stated length: check it before reading 49 x 181 pairs.
bool longEnough(std::span<const float> pairs, const char *model)
{
    // 49 x 181 pairs is 17738 floats; a longer array passes and the extra floats are never read.
    if (pairs.size() >= kFurtherMarkPairs * 2)
        return true;
    platform::logLine("%s: mark array of %zu floats, %zu needed: nothing built", model, pairs.size(),
                      kFurtherMarkPairs * 2);
    return false;
}

// Setting scaleValue along with normalScale starts each model at its normal zoom.
void setScales(ShapeModel &m, float minScale, float maxScale, float normal)
{
    m.minScale = minScale;
    m.maxScale = maxScale;
    m.normalScale = m.scaleValue = normal;
}

}  // namespace

// ---- HalfBallModel ----

HalfBallModel::HalfBallModel(int width, int height) : HalfBallModel(width, height, false)
{
}

HalfBallModel::HalfBallModel(int width, int height, bool bottom)
{
    setGrid(180, 48, false);
    texcoordW = width;
    texcoordH = height;
    // The bottom view starts level (cameraY 0) at zoom 1.05; the top view starts at cameraY -90
    // with a device-dependent zoom.
    if (bottom) {
        setScales(*this, 1.05f, 5.2f, 1.05f);
        cameraX = 180;
        cameraY = 0;
    } else {
        setScales(*this, 0.7f, 5.0f, isPad() ? 0.8f : 0.72f);
        cameraX = 180;
        cameraY = -90;
    }
}

bool HalfBallModel::fillTexcoords(std::span<const float> pairs, bool flip)
{
    if (!longEnough(pairs, "half ball"))
        return false;
    float w = static_cast<float>(texcoordW), h = static_cast<float>(texcoordH);
    for (int r = 0; r <= iDV; ++r)
        for (int c = 0; c <= iDU; ++c) {
            // Vertex rows are iDU + 1 wide but mark rows are always 181 wide, so the two indices
            // are computed separately.
            std::size_t v = static_cast<std::size_t>(r * (iDU + 1) + c);
            std::size_t n = static_cast<std::size_t>(r * kRowPairs + c);
            // Pixels become 0..1 coordinates: x 960 on a width of 1920 gives 0.5.
            modelTexcoordData[v * 2] = pairs[n * 2] / w;
            // With flip, y 270 on a height of 1080 gives 1 - 0.25 = 0.75.
            modelTexcoordData[v * 2 + 1] = flip ? 1.0f - pairs[n * 2 + 1] / h : pairs[n * 2 + 1] / h;
        }
    return true;
}

void HalfBallModel::initialShapeParams(std::span<const float> data)
{
    if (!fillTexcoords(data, true))
        return;
    for (int r = 0; r <= iDV; ++r) {
        // theta runs 2 degrees per row: r 0 is the pole (y = 0.9), r 45 the equator.
        double theta = r * kPi / 90;
        for (int c = 0; c <= iDU; ++c) {
            // phi runs 2 degrees per column, starting a quarter turn back: c 0 gives -pi/2, c 180
            // gives 3pi/2.
            double phi = 2 * kPi * c / 180 - kPi / 2;
            std::size_t v = static_cast<std::size_t>(r * (iDU + 1) + c);
            modelVertexData[v * 3] = static_cast<float>(0.9 * std::sin(theta) * std::cos(phi));
            modelVertexData[v * 3 + 1] = static_cast<float>(0.9 * std::cos(theta));
            modelVertexData[v * 3 + 2] = static_cast<float>(0.9 * std::sin(theta) * std::sin(phi));
        }
    }
    // Indices are built only after both vertex and texture arrays are filled.
    createIndex();
}

void HalfBallModel::update(int width, int height, std::span<const float> newMark)
{
    // The base runs first; if the new marks are too short, the old texture coordinates stay and
    // the result is dropped.
    ShapeModel::update(width, height, newMark);
    // Unlike the first build, refreshed coordinates keep y as given, without the flip.
    fillTexcoords(newMark, false);
}

void HalfBallModel::setUpsideDown(bool upsideDown)
{
    ShapeModel::setUpsideDown(upsideDown);
    // The shift is relative: -90 becomes 90 when turned over and goes back to -90 when turned
    // upright.
    cameraY += upsideDown ? 180.0f : -180.0f;
}

void HalfBallModel::checkParams(bool upsideDown)
{
    // Outside preview mode the half ball leaves cameraY unclamped.
    if (!isPreviewMode)
        return;
    // A 180-degree window: -90..90 upright, 90..270 upside down.
    float lo = upsideDown ? 90.0f : -90.0f, hi = upsideDown ? 270.0f : 90.0f;
    cameraY = std::clamp(cameraY, lo, hi);
}

void HalfBallModel::resetModel()
{
    ShapeModel::resetModel();
    cameraX = 180;
    // Reset lands on the low edge of the upright window or the high edge of the upside-down one.
    cameraY = isUpsideDown ? 270.0f : -90.0f;
}

// ---- HalfBallModelBottom ----

HalfBallModelBottom::HalfBallModelBottom(int width, int height) : HalfBallModel(width, height, true)
{
}

void HalfBallModelBottom::setUpsideDown(bool upsideDown)
{
    // The base setUpsideDown is not called; the flag and an absolute cameraY are set here instead.
    isUpsideDown = upsideDown;
    cameraY = upsideDown ? 180.0f : 0.0f;
}

void HalfBallModelBottom::checkParams(bool upsideDown)
{
    // The bottom view is clamped in every mode: 178..250 upside down, -70..5 upright, and both
    // reset values fall inside.
    if (upsideDown) {
        if (cameraY > 250)
            cameraY = 250;
        if (cameraY < 178)
            cameraY = 178;
    } else {
        if (cameraY > 5)
            cameraY = 5;
        if (cameraY < -70)
            cameraY = -70;
    }
}

void HalfBallModelBottom::resetModel()
{
    ShapeModel::resetModel();
    cameraX = 180;
    cameraY = isUpsideDown ? 180.0f : 0.0f;
}

// ---- TileModel ----

TileModel::TileModel(int width, int height)
{
    setGrid(180, 48, false);
    texcoordW = width;
    texcoordH = height;
    setScales(*this, 1.0f, 1.0f, 1.0f);  // a zoom of 0 draws nothing
}

void TileModel::initialShapeParams(std::span<const float> data)
{
    if (!longEnough(data, "tile"))
        return;
    // The whole array is copied, including any floats past the 49 rows read.
    lastMarkData.assign(data.begin(), data.end());
    float w = static_cast<float>(texcoordW), h = static_cast<float>(texcoordH);
    for (int r = 0; r <= iDV; ++r)
        for (int c = 0; c <= iDU; ++c) {
            std::size_t v = static_cast<std::size_t>(r * (iDU + 1) + c);
            std::size_t n = static_cast<std::size_t>(r * kRowPairs + c);
            // x is mirrored, from 1.5 at c 0 to -1.5 at c 180; y runs from -0.5 at r 0 to 0.5 at r
            // 48, and texture y is not flipped.
            modelVertexData[v * 3] = static_cast<float>(90 - c) / 60.0f;
            modelVertexData[v * 3 + 1] = static_cast<float>(r - 24) / 48.0f;
            modelVertexData[v * 3 + 2] = 0;
            modelTexcoordData[v * 2] = data[n * 2] / w;
            modelTexcoordData[v * 2 + 1] = data[n * 2 + 1] / h;
        }
    createIndex();
}

// ---- InfinityModel ----

InfinityModel::InfinityModel(int width, int height)
{
    setGrid(361, 48, false);
    texcoordW = width;
    texcoordH = height;
    setScales(*this, 1.0f, 1.0f, 1.0f);
}

void InfinityModel::initialShapeParams(std::span<const float> data)
{
    if (!longEnough(data, "infinity"))
        return;
    float w = static_cast<float>(texcoordW), h = static_cast<float>(texcoordH);
    for (int r = 0; r <= iDV; ++r)
        for (int c = 0; c <= iDU; ++c) {
            std::size_t v = static_cast<std::size_t>(r * (iDU + 1) + c);
            // One column per degree, so 361 columns close the circle: column 360 lies on column 0.
            double a = c * kPi / 180;
            modelVertexData[v * 3] = static_cast<float>(std::cos(a));
            // The band height goes from 0.35 at row 0 to -0.35 at row 48.
            modelVertexData[v * 3 + 1] = static_cast<float>(0.35 * (1.0 - r / 24.0));
            modelVertexData[v * 3 + 2] = static_cast<float>(std::sin(a));
            // Columns past 180 wrap onto the same mark row: c 181 reads column 0 and c 360 reads
            // column 179, so the source sweep is used twice around.
            std::size_t n = static_cast<std::size_t>(r * kRowPairs + (c <= 180 ? c : c - 181));
            modelTexcoordData[v * 2] = data[n * 2] / w;
            modelTexcoordData[v * 2 + 1] = data[n * 2 + 1] / h;
        }
    createIndex();
}

// ---- LayerModel ----

LayerModel::LayerModel(int width, int height)
{
    setGrid(90, 79, false);
    texcoordW = width;
    texcoordH = height;
    setScales(*this, 0.72f, 1.0f, isPad() ? 0.8f : 0.73f);
}

bool LayerModel::fillTexcoords(std::span<const float> pairs, bool flip)
{
    if (!longEnough(pairs, "layer"))
        return false;
    float w = static_cast<float>(texcoordW), h = static_cast<float>(texcoordH);
    for (int r = 0; r <= iDV; ++r)
        for (int c = 0; c <= iDU; ++c) {
            std::size_t v = static_cast<std::size_t>(r * (iDU + 1) + c);
            // Upper band: columns 0 to 90 of mark rows 9 to 48; lower band: columns 90 to 180.
            std::size_t n = r <= 39 ? static_cast<std::size_t>((r + 9) * kRowPairs + c)
                                    : static_cast<std::size_t>((r - 31) * kRowPairs + 90 + c);
            // For example, r 40 and c 0 read pair 9 * 181 + 90 = 1719.
            modelTexcoordData[v * 2] = pairs[n * 2] / w;
            modelTexcoordData[v * 2 + 1] = flip ? 1.0f - pairs[n * 2 + 1] / h : pairs[n * 2 + 1] / h;
        }
    return true;
}

void LayerModel::initialShapeParams(std::span<const float> data)
{
    if (!fillTexcoords(data, true))
        return;
    // The marks are kept only once the coordinates have been built from them.
    lastMarkData.assign(data.begin(), data.end());
    for (int r = 0; r <= iDV; ++r)
        for (int c = 0; c <= iDU; ++c) {
            std::size_t v = static_cast<std::size_t>(r * (iDU + 1) + c);
            // x runs from 0.93 at c 0 to -0.93 at c 90.
            modelVertexData[v * 3] = 0.93f * static_cast<float>(45 - c) / 45.0f;
            // The bands meet at y 0: rows 39 and 40 both map to 0. The upper band climbs to 0.975
            // at row 0 and the lower falls to -0.975 at row 79.
            modelVertexData[v * 3 + 1] = r <= 39 ? static_cast<float>(39 - r) / 40.0f : static_cast<float>(40 - r) / 40.0f;
            modelVertexData[v * 3 + 2] = 0;
        }
    createIndex();
}

void LayerModel::update(int width, int height, std::span<const float> newMark)
{
    ShapeModel::update(width, height, newMark);
    if (fillTexcoords(newMark, false))
        lastMarkData.assign(newMark.begin(), newMark.end());
}

void LayerModel::setUpsideDown(bool upsideDown)
{
    ShapeModel::setUpsideDown(upsideDown);
    // Recording cameraX here keeps checkParams from repeating the swap until the camera moves.
    lastCameraX = cameraX;
    hasChanged = true;
    transformMatrixByOffset(static_cast<int>(cameraX));
}

void LayerModel::checkParams(bool)
{
    // The swap runs only when cameraX differs from the recorded value; cameraX is then zeroed on
    // every call.
    if (cameraX != lastCameraX) {
        hasChanged = true;
        transformMatrixByOffset(static_cast<int>(cameraX));
    }
    cameraX = 0;
}

void LayerModel::transformMatrixByOffset(int)
{
    std::size_t n = static_cast<std::size_t>(coordCapacity);  // coordCapacity x 4 bytes of floats
    // The spare buffer is allocated once, and lastMarkDataOrg takes a zero copy of it at that
    // time.
    if (newMarkData.empty()) {
        newMarkData.assign(n, 0.0f);
        lastMarkDataOrg = newMarkData;
    }
    // On the first call lastMarkData becomes the zero buffer and newMarkData holds the previous
    // marks; each later call swaps them back.
    std::swap(lastMarkData, newMarkData);
    // upsideDownOut is allocated once, on the first call made while upside down.
    if (isUpsideDown && upsideDownOut.empty())
        upsideDownOut.assign(n, 0.0f);
}

void LayerModel::releaseCapacity()
{
    // Swapping with an empty temporary frees the storage, which clear() would keep.
    std::vector<float>().swap(lastMarkDataOrg);
    std::vector<float>().swap(upsideDownOut);
    ShapeModel::releaseCapacity();
}

// ---- IndomeModel ----

IndomeModel::IndomeModel(int width, int height)
{
    setGrid(95, 53, false);
    // setGrid must come first, because the scratch array takes its size from the texture array.
    tempTextureArray.assign(modelTexcoordData.size(), 0.0f);
    texcoordW = width;
    texcoordH = height;
    setScales(*this, 0.88f, 1.0f, 0.9f);
}

void IndomeModel::texcoordsFromTemp()
{
    float w = static_cast<float>(texcoordW), h = static_cast<float>(texcoordH);
    // The loop is bounded by both sizes, so after releaseCapacity empties the scratch array it
    // does nothing.
    for (std::size_t i = 0; i + 1 < tempTextureArray.size() && i + 1 < modelTexcoordData.size(); i += 2) {
        modelTexcoordData[i] = tempTextureArray[i] / w;
        modelTexcoordData[i + 1] = tempTextureArray[i + 1] / h;
    }
}

void IndomeModel::initialShapeParams(std::span<const float>)
{
    // The mark data is ignored; the panel is built from its scratch array alone.
    if (modelVertexData.empty())
        return;
    // The starting elevation is 90, the same value resetModel restores.
    lastY = 90;
    transformMatrix(tempTextureArray, 0, 90);
    for (int r = 0; r <= iDV; ++r)
        for (int c = 0; c <= iDU; ++c) {
            std::size_t v = static_cast<std::size_t>(r * (iDU + 1) + c);
            // x runs from -1 at c 0 to 47/48 at c 95; y runs from -1 at r 0 to 26/27 at r 53.
            modelVertexData[v * 3] = static_cast<float>(c - 48) / 48.0f;
            modelVertexData[v * 3 + 1] = static_cast<float>(r - 27) / 27.0f;
            modelVertexData[v * 3 + 2] = 0;
        }
    texcoordsFromTemp();
    createIndex();
}

void IndomeModel::checkParams()
{
    // Camera moves are consumed as deltas: lastX grows without bound, while lastY is held to 0..90
    // (85 + 10 gives 90).
    lastX += cameraX;
    lastY = std::clamp(lastY + cameraY, 0.0f, 90.0f);
    transformMatrix(tempTextureArray, lastX, lastY);
    texcoordsFromTemp();
    cameraX = cameraY = 0;
}

void IndomeModel::resetModel()
{
    ShapeModel::resetModel();
    lastX = 0;
    lastY = 90;
}

void IndomeModel::releaseCapacity()
{
    ShapeModel::releaseCapacity();
    std::vector<float>().swap(tempTextureArray);
}

void IndomeModel::transformMatrix(std::vector<float> &, float, float)
{
}

}  // namespace tavrix
