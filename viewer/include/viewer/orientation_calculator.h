// The device's tilt from gravity (and heading from the magnetic field): readings smoothed, fused
// into a rotation matrix, a reference sphere projected with it; the pitch is the angle between the
// view axis and the projected bottom pole. Main thread only.
#pragma once

#include <platform/gl/mat4.h>

#include <array>
#include <cmath>
#include <vector>

namespace tavrix {

/// A three-component point.
class VXVector {
public:
    float x = 0, y = 0, z = 0;
    void set(float nx, float ny, float nz) { x = nx, y = ny, z = nz; }
    std::array<float, 3> getGLKVector() const { return {x, y, z}; }
};

inline float vectorDistance(const VXVector &a, const VXVector &b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

class OrientationCalculator {
public:
    OrientationCalculator();

    /// Smooths the readings, fuses them, projects the reference points and writes heading,
    /// pitch and roll in degrees into `out` (heading and roll, used by nothing, are written as 0).
    void getOrientationData(float out[3], const float accel[3], const float magn[3]);
    /// out = new x 0.1 + previous x 0.9, per component (`pre` and `out` may be the same array).
    void smooth(const float input[3], const float pre[3], float out[3]) const;
    /// The rotation from the smoothed readings, column-major into `out`; unchanged when the
    /// field and gravity are (nearly) parallel or `out` is null.
    void fuseValues(float *out, const float accel[3], const float magn[3]) const;
    void resetPoints();
    void rotatePoints(const platform::gl::Mat4 &m);

    // State the tests read.
    const std::array<float, 3> &lastAcceleration() const { return lastAcceleration_; }
    const std::array<float, 3> &lastMagnetic() const { return lastMagnetic_; }
    const platform::gl::Mat4 &rotationM() const { return rotationM_; }
    const VXVector &projectedBottom() const { return mOrthographicVertexBatch[793]; }
    const VXVector &projectedTop() const { return mOrthographicVertexBatch[792]; }

private:
    std::vector<VXVector> mVertices;  // 11 rings x 72 points
    VXVector mRollTopAbsolute, mRollBottomAbsolute;
    VXVector mOriginPoint, mReticlePoint;
    VXVector mSphereTop, mSphereBottom, mNorthReference;
    VXVector mNorthAbsolute, mSouthAbsolute, mWestAbsolute, mEastAbsolute;
    platform::gl::Mat4 mOrthographicProjectionMatrix;
    platform::gl::Mat4 mModelViewMatrix;
    std::vector<VXVector> mOrthographicVertexBatch;  // the 792 points, top, bottom, north
    float fFilterFactor = 0.1f, fFilterFactorInv = 0.9f;
    std::array<float, 3> lastAcceleration_{0, 0, 9.8f};
    std::array<float, 3> lastMagnetic_{0.5f, 0, 0};
    platform::gl::Mat4 rotationM_;  // the identity until the first fusion
};

}  // namespace tavrix
