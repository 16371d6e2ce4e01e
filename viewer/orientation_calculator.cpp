// Smoothing, fusion and the projected pitch.
#include <viewer/orientation_calculator.h>

namespace tavrix {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Computed in double so the squared float components lose no precision before the square root.
double len(const float v[3])
{
    return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
}

// Writes out[0] before it reads the other components, so out must not be a or b; each caller here
// passes a separate array.
void cross(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

// 792 vertices are 11 rings of 72 points each; the batch holds those plus the top pole, the bottom
// pole and the north reference (792 + 3 = 795).
OrientationCalculator::OrientationCalculator() : mVertices(792), mOrthographicVertexBatch(795)
{
    auto &o = mOrthographicProjectionMatrix.m;
    o = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, -2, 0, -1, -1, -1, 1};
    // Screen marks on the projection plane (used only by a heading and a roll nothing reads).
    mNorthAbsolute.set(500, 0, 0);
    mSouthAbsolute.set(500, 1000, 0);
    mWestAbsolute.set(0, 500, 0);
    mEastAbsolute.set(1000, 500, 0);
    mRollTopAbsolute.set(500, 0, 0);
    mRollBottomAbsolute.set(500, 1000, 0);
    resetPoints();
}

void OrientationCalculator::resetPoints()
{
    mSphereTop.set(0, 0, 1);
    mSphereBottom.set(0, 0, -1);
    // Ring i lies at latitude 15i - 75 degrees. Its radius is ci and its height is z = sin(15i -
    // 75). For example, i = 0 gives radius 0.259 at z = -0.966, and i = 5 gives the equator
    // (radius 1, z 0). Each ring has 72 points, 5 degrees apart.
    for (int i = 0; i <= 10; ++i) {
        double ci = std::cos((15.0 * i - 75.0) * kPi / 180);
        double z = std::cos((165.0 - 15.0 * i) * kPi / 180);
        for (int j = 0; j < 72; ++j) {
            double a = 5.0 * j * kPi / 180;
            mVertices[static_cast<std::size_t>(i * 72 + j)].set(static_cast<float>(ci * std::sin(a)),
                                                                static_cast<float>(-ci * std::cos(a)), static_cast<float>(z));
        }
    }
    // Index 360 is ring 5 (the equator) at j = 0, the point (0, -1, 0).
    mNorthReference = mVertices[360];
    for (std::size_t k = 0; k < 792; ++k)
        mOrthographicVertexBatch[k] = mVertices[k];
    mOrthographicVertexBatch[792] = mSphereTop;
    mOrthographicVertexBatch[793] = mSphereBottom;
    mOrthographicVertexBatch[794] = mNorthReference;
}

void OrientationCalculator::rotatePoints(const platform::gl::Mat4 &m)
{
    // The batch is rotated in place, so it is rebuilt first; without this each frame's rotation
    // would compound on the previous one.
    resetPoints();
    mModelViewMatrix = mOrthographicProjectionMatrix * m;
    for (VXVector &p : mOrthographicVertexBatch) {
        auto v = platform::gl::transform(mModelViewMatrix, {p.x, -p.y, -p.z, 0});
        // Maps the [-1, 1] square onto a 1000-point square centred on (500, 500); depth is scaled
        // by 500 and not offset.
        p.set(500 + 500 * v[0], 500 + 500 * v[1], 500 * v[2]);
    }
}

// A low-pass blend of the new reading with the previous one; out may be pre, since each component
// is read before it is written.
void OrientationCalculator::smooth(const float input[3], const float pre[3], float out[3]) const
{
    for (int i = 0; i < 3; ++i)
        out[i] = input[i] * fFilterFactor + pre[i] * fFilterFactorInv;
}

// Builds a rotation from gravity and the magnetic field. h = magn × accel and m = a × h, each unit
// length. When h is shorter than 0.1 (a weak field, or one nearly parallel to gravity), or when
// accel has no positive length (zero or NaN), out keeps its previous matrix.
void OrientationCalculator::fuseValues(float *out, const float accel[3], const float magn[3]) const
{
    float h[3];
    cross(magn, accel, h);
    double hn = len(h);
    if (hn < 0.1 || !out)
        return;
    double an = len(accel);
    if (!(an > 0))
        return;
    float hv[3], av[3], mv[3];
    for (int i = 0; i < 3; ++i) {
        hv[i] = static_cast<float>(h[i] / hn);
        av[i] = static_cast<float>(accel[i] / an);
    }
    cross(av, hv, mv);
    const float m[16] = {hv[0], hv[1], hv[2], 0, mv[0], mv[1], mv[2], 0, av[0], av[1], av[2], 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        out[i] = m[i];
}

void OrientationCalculator::getOrientationData(float out[3], const float accel[3], const float magn[3])
{
    // Smoothing runs in place on the stored readings, so the filter state carries over from call
    // to call.
    smooth(accel, lastAcceleration_.data(), lastAcceleration_.data());
    smooth(magn, lastMagnetic_.data(), lastMagnetic_.data());
    fuseValues(rotationM_.m.data(), lastAcceleration_.data(), lastMagnetic_.data());
    rotatePoints(rotationM_);
    mReticlePoint.set(500, 500, -1000);
    mOriginPoint.set(500, 500, 0);

    // The angle at the origin of the triangle origin, reticle, projected bottom pole, from its
    // three sides (Heron's area, the circumradius, the law of sines).
    const VXVector &bottom = projectedBottom();
    const VXVector &top = projectedTop();
    // Example: with the bottom pole projected to (500, 1000, 0), b = 500, c = 1000 and a = 1118,
    // so the angle at the origin is 90 degrees and the pitch is 0.
    double a = vectorDistance(mReticlePoint, bottom);  // opposite the origin
    double b = vectorDistance(mOriginPoint, bottom);
    double c = vectorDistance(mOriginPoint, mReticlePoint);
    double s = (a + b + c) / 2;
    double area = std::sqrt(std::max(0.0, s * (s - a) * (s - b) * (s - c)));
    double radius = a * b * c / (4 * area);
    // asin only yields 0 to 90 degrees, so the sign is chosen below by which pole lies nearer the
    // reticle.
    double angle = std::asin(a / (2 * radius)) * 180 / kPi;
    double pitch = angle - 90;
    if (vectorDistance(mReticlePoint, bottom) > vectorDistance(mReticlePoint, top))
        pitch = -pitch;
    // Sides that reach 0/0 (for example a collapsed triangle) give NaN, which becomes a pitch of
    // 0.
    if (std::isnan(pitch) || std::isinf(pitch))
        pitch = 0;
    // Only the pitch is produced; the other two angles are always 0.
    out[0] = 0;
    out[1] = static_cast<float>(pitch);
    out[2] = 0;
}

}  // namespace tavrix
