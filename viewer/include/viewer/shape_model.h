// Projection models: the triangle mesh a panorama is drawn on, with the virtual camera's angles,
// distance and zoom limits for one view mode.
//
// ShapeModel is the contract and the storage; BallModel and PlanetModel are what the renderer
// builds (a 180 x 90 cell sphere from the two lenses' mark meshes, or a plain latitude-longitude
// sphere for a picture that is already equirectangular). Models are built on a background queue
// and then used on the main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavrix {

class ShapeModel {
public:
    virtual ~ShapeModel() = default;

    // Camera and limits (plain properties).
    bool isYLimited = false;
    bool isUpsideDown = false;
    bool isPreviewMode = false;
    int32_t iDU = 0;            // cells around (the mesh has iDU + 1 vertex columns)
    int32_t iDV = 0;            // cells pole to pole (iDV + 1 vertex rows)
    int32_t indexCapacity = 0;  // bytes of indexData: iDU * iDV * 24
    int32_t texcoordH = 0, texcoordW = 0;
    float cameraX = 0;  // yaw, degrees
    float cameraY = 0;  // pitch, degrees
    float cameraZ = 0;  // eye distance along the view axis (negative: moved back)
    float minScale = 0, maxScale = 0;
    float normalScale = 0;
    float scaleValue = 0;  // the renderer divides its field of view by it

    // Mesh, zero-filled at allocation (rows a lens does not cover stay 0).
    std::vector<float> modelTexcoordData;   // A: two floats per vertex
    std::vector<float> modelTexcoordDataB;  // B: two floats per vertex
    std::vector<float> modelVertexData;     // three floats per vertex
    std::vector<uint32_t> indexData;
    int64_t coordCapacity = 0;   // bytes of each texture-coordinate array
    int64_t vertexCapacity = 0;  // bytes of the position array

    int vertexCount() const { return (iDU + 1) * (iDV + 1); }

    /// Builds the mesh of a picture that is already equirectangular; the base builds nothing.
    virtual void initialShapeParams(std::span<const float> data);
    /// New picture size (and, for models that follow it, new mark data).
    virtual void update(int width, int height, std::span<const float> newMark);
    virtual void setUpsideDown(bool upsideDown);
    /// Called every frame before the renderer reads the camera; the base does nothing.
    virtual void checkParams(bool upsideDown);
    /// Frees the arrays; the model must not be drawn afterwards.
    virtual void releaseCapacity();
    virtual void resetModel();

protected:
    ShapeModel() = default;
    /// Sets the grid and the capacities and allocates the arrays (zeroed).
    void setGrid(int du, int dv, bool withB);
    /// Two triangles per cell, counter-clockwise seen from outside the sphere.
    void createIndex();
};

/// The sphere of the ball, glasses and dome modes: poles on the X axis for dual-lens mark data
/// (+X on lens 1's axis), on the Y axis for a plain equirectangular picture (row 0 north).
class BallModel : public ShapeModel {
public:
    /// The picture size in pixels; scales for the interface idiom.
    BallModel(int width, int height);

    void initialShapeParams(std::span<const float> data) override;
    /// Builds the dual-lens sphere from the left and right lens's PanoMarkMesh arrays (52 rows
    /// of 181 (x, y) pairs each). Shorter arrays build nothing (logged); false then.
    bool initialShapeParamsLeft(std::span<const float> left, std::span<const float> right);
    void setUpsideDown(bool upsideDown) override;
    void checkParams(bool upsideDown) override;
    void resetModel() override;

    static constexpr int kMarkColumns = 181;
    static constexpr int kMarkRows = 52;
    static constexpr std::size_t kMarkFloats = 2u * kMarkColumns * kMarkRows;
};

/// The little-planet mode: the same sphere, the eye nearer and looking down.
class PlanetModel : public BallModel {
public:
    PlanetModel(int width, int height);
    void resetModel() override;
};

}  // namespace tavrix
