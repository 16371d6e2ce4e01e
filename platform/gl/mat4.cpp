// 4 x 4 column-major matrices.
#include <platform/gl/mat4.h>

#include <cmath>

namespace platform::gl {

Mat4 Mat4::perspective(float fovyRadians, float aspect, float nearZ, float farZ)
{
    // The array is written column by column. The -1 at index 11 (column 2, row 3) copies -z into w
    // for the perspective divide. nearZ equal to farZ divides by zero.
    float cotan = 1.0f / std::tan(fovyRadians / 2.0f);
    Mat4 r;
    r.m = {cotan / aspect, 0, 0, 0,
           0, cotan, 0, 0,
           0, 0, (farZ + nearZ) / (nearZ - farZ), -1,
           0, 0, (2.0f * farZ * nearZ) / (nearZ - farZ), 0};
    return r;
}

Mat4 Mat4::translation(float x, float y, float z)
{
    Mat4 r;
    // In column-major order, indices 12 to 14 are column 3, rows 0 to 2.
    r.m[12] = x;
    r.m[13] = y;
    r.m[14] = z;
    return r;
}

Mat4 Mat4::rotationX(float radians)
{
    float c = std::cos(radians), s = std::sin(radians);
    Mat4 r;
    // Column 1 is (0, c, s, 0) and column 2 is (0, -s, c, 0).
    r.m = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
    return r;
}

Mat4 Mat4::rotationY(float radians)
{
    float c = std::cos(radians), s = std::sin(radians);
    Mat4 r;
    r.m = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
    return r;
}

// The result is a times b, so transform(a * b, v) applies b first. Entry (row, col) is stored at
// col * 4 + row.
Mat4 operator*(const Mat4 &a, const Mat4 &b)
{
    Mat4 r;
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a.at(row, k) * b.at(k, col);
            r.m[static_cast<std::size_t>(col * 4 + row)] = sum;
        }
    return r;
}

// Multiplies the matrix by v as a column vector: each result row is the dot product of that matrix
// row with v.
std::array<float, 4> transform(const Mat4 &m, const std::array<float, 4> &v)
{
    std::array<float, 4> r{};
    for (int row = 0; row < 4; ++row)
        r[static_cast<std::size_t>(row)] = m.at(row, 0) * v[0] + m.at(row, 1) * v[1] + m.at(row, 2) * v[2] + m.at(row, 3) * v[3];
    return r;
}

}  // namespace platform::gl
