// 4 x 4 float matrices, column-major as GL takes them, with the few constructors the renderer
// uses (the platform's GLKit-style perspective, translation, rotations about X and Y, product).
#pragma once

#include <array>

namespace platform::gl {

struct Mat4 {
    /// m[column * 4 + row]; the identity by default.
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Mat4 identity() { return {}; }
    /// Perspective projection: vertical field of view in radians, aspect = width / height,
    /// near and far planes (both positive), as GLKMatrix4MakePerspective builds it.
    static Mat4 perspective(float fovyRadians, float aspect, float nearZ, float farZ);
    static Mat4 translation(float x, float y, float z);
    /// Rotations by `radians` about the X and the Y axis (right-handed, counter-clockwise
    /// looking down the axis toward the origin).
    static Mat4 rotationX(float radians);
    static Mat4 rotationY(float radians);

    float at(int row, int column) const { return m[static_cast<std::size_t>(column * 4 + row)]; }
    const float *data() const { return m.data(); }
    bool operator==(const Mat4 &) const = default;
};

/// a x b (b applied first to column vectors).
Mat4 operator*(const Mat4 &a, const Mat4 &b);

/// m x (x, y, z, w).
std::array<float, 4> transform(const Mat4 &m, const std::array<float, 4> &v);

}  // namespace platform::gl
