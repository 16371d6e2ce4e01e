// Further projection models on the ShapeModel contract: a hemisphere seen from above or below,
// a flat strip, a cylinder, a flat two-band unrolling, a flat dome panel and an empty rectangle.
// The renderer builds none of them. Each is built from an array of (x, y) source-pixel pairs,
// 181 pairs per row, divided by the picture size; an array too short for the rows a model reads
// builds nothing (logged). They carry texture coordinates A only.
#pragma once

#include <viewer/shape_model.h>

namespace tavrix {

/// Pairs every model below reads: 49 rows of 181.
inline constexpr std::size_t kFurtherMarkPairs = 49u * 181u;

class HalfBallModel : public ShapeModel {
public:
    HalfBallModel(int width, int height);
    void initialShapeParams(std::span<const float> data) override;
    void update(int width, int height, std::span<const float> newMark) override;
    void setUpsideDown(bool upsideDown) override;
    void checkParams(bool upsideDown) override;
    void resetModel() override;

protected:
    HalfBallModel(int width, int height, bool bottom);
    /// Texture coordinates A from the pairs; `flip` turns y over (1 - y / H).
    bool fillTexcoords(std::span<const float> pairs, bool flip);
};

/// The same cap, looked at from below.
class HalfBallModelBottom : public HalfBallModel {
public:
    HalfBallModelBottom(int width, int height);
    void setUpsideDown(bool upsideDown) override;
    void checkParams(bool upsideDown) override;
    void resetModel() override;
};

class TileModel : public ShapeModel {
public:
    TileModel(int width, int height);
    void initialShapeParams(std::span<const float> data) override;
    std::vector<float> lastMarkData;
};

class InfinityModel : public ShapeModel {
public:
    InfinityModel(int width, int height);
    void initialShapeParams(std::span<const float> data) override;
};

class LayerModel : public ShapeModel {
public:
    LayerModel(int width, int height);
    void initialShapeParams(std::span<const float> data) override;
    void update(int width, int height, std::span<const float> newMark) override;
    void setUpsideDown(bool upsideDown) override;
    void checkParams(bool upsideDown) override;
    void releaseCapacity() override;
    /// Swaps the mark buffers (allocating the spare on first use); computes nothing.
    void transformMatrixByOffset(int offset);

    std::vector<float> lastMarkData, lastMarkDataOrg, newMarkData, upsideDownOut;
    float lastCameraX = 0;
    bool hasChanged = false;

private:
    bool fillTexcoords(std::span<const float> pairs, bool flip);
};

class IndomeModel : public ShapeModel {
public:
    IndomeModel(int width, int height);
    void initialShapeParams(std::span<const float> data) override;
    using ShapeModel::checkParams;
    /// The panel's own step (the renderer's checkParams(bool) reaches the base).
    void checkParams();
    void resetModel() override;
    void releaseCapacity() override;
    /// Computes nothing.
    void transformMatrix(std::vector<float> &texture, float theta, float phi);

    std::vector<float> tempTextureArray;
    float lastX = 0, lastY = 0;

private:
    void texcoordsFromTemp();
};

class RectangleModel : public ShapeModel {
public:
    RectangleModel() = default;
    void initialShapeParams(std::span<const float>) override {}
};

}  // namespace tavrix
