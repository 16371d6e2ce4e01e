// The renderer's pictures against an independent CPU ray-cast, written in double precision from
// the rules of the renderer, the models and the mesh, with matrices of its own: each pixel is
// unprojected through (P x MV)^-1, the ray meets the unit sphere, the far hit (front faces are
// culled) takes the colour `shade` gives that direction; a miss is (0, 0, 0, 0). Shared by the
// picture tests and the live view's end-to-end test.
#pragma once

#include <viewer/base_gl_controller.h>

#include <platform/image/image.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

namespace raycast {

using tavrix::BaseGLController;
using tavrix::GLModeGlasses;
using tavrix::GLModePlanet;
using tavrix::ShapeModel;

inline constexpr double kPi = 3.14159265358979323846;

// ---- Matrices of the test's own (double, column-major) ----

struct M4 {
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double &at(int r, int c) { return m[c * 4 + r]; }
    double at(int r, int c) const { return m[c * 4 + r]; }
};

inline M4 operator*(const M4 &a, const M4 &b)
{
    M4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a.at(i, k) * b.at(k, j);
            r.at(i, j) = s;
        }
    return r;
}

inline M4 perspective(double fovy, double aspect, double n, double f)
{
    M4 r;
    double cot = 1 / std::tan(fovy / 2);
    r.at(0, 0) = cot / aspect;
    r.at(1, 1) = cot;
    r.at(2, 2) = (f + n) / (n - f);
    r.at(3, 2) = -1;
    r.at(2, 3) = 2 * f * n / (n - f);
    r.at(3, 3) = 0;
    return r;
}

inline M4 translation(double x, double y, double z)
{
    M4 r;
    r.at(0, 3) = x, r.at(1, 3) = y, r.at(2, 3) = z;
    return r;
}

// Right-handed rotations: the angle turns Y toward Z (about X) and Z toward X (about Y).
inline M4 rotX(double deg)
{
    double a = deg * kPi / 180;
    M4 r;
    r.at(1, 1) = std::cos(a), r.at(1, 2) = -std::sin(a), r.at(2, 1) = std::sin(a), r.at(2, 2) = std::cos(a);
    return r;
}

inline M4 rotY(double deg)
{
    double a = deg * kPi / 180;
    M4 r;
    r.at(0, 0) = std::cos(a), r.at(0, 2) = std::sin(a), r.at(2, 0) = -std::sin(a), r.at(2, 2) = std::cos(a);
    return r;
}

inline M4 inverse(const M4 &in)
{
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            a[i][j] = j < 4 ? in.at(i, j) : (j - 4 == i ? 1 : 0);
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c]))
                p = r;
        for (int j = 0; j < 8; ++j)
            std::swap(a[c][j], a[p][j]);
        double d = a[c][c];
        for (int j = 0; j < 8; ++j)
            a[c][j] /= d;
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                double f = a[r][c];
                for (int j = 0; j < 8; ++j)
                    a[r][j] -= f * a[c][j];
            }
    }
    M4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.at(i, j) = a[i][j + 4];
    return r;
}


inline uint8_t level(double v)
{
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}


// ---- Ray-cast ----

struct Viewport {
    double x, y, w, h;
    M4 mvp;
};

enum class Pixel : uint8_t { Miss, Hit, Skip };

struct Expected {
    platform::Image image;
    std::vector<Pixel> state;
};

// `shade` colours a hit (unit direction in the sphere's frame); false leaves it out of the check.
inline Expected rayCast(int width, int height, const std::vector<Viewport> &views,
                 const std::function<bool(const double p[3], uint8_t out[4])> &shade, std::vector<double> *axis = nullptr)
{
    if (axis)
        axis->assign(static_cast<std::size_t>(width) * height, 2.0);
    Expected e{platform::Image(width, height), std::vector<Pixel>(static_cast<std::size_t>(width) * height, Pixel::Miss)};
    std::vector<M4> inv;
    for (const auto &v : views)
        inv.push_back(inverse(v.mvp));
    for (int row = 0; row < height; ++row)
        for (int px = 0; px < width; ++px) {
            double wx = px + 0.5, wy = height - 1 - row + 0.5;
            for (std::size_t k = 0; k < views.size(); ++k) {
                const Viewport &v = views[k];
                if (wx < v.x || wx >= v.x + v.w || wy < v.y || wy >= v.y + v.h)
                    continue;
                double nx = 2 * (wx - v.x) / v.w - 1, ny = 2 * (wy - v.y) / v.h - 1;
                double ends[2][3];
                for (int e2 = 0; e2 < 2; ++e2) {
                    double in[4] = {nx, ny, e2 ? 1.0 : -1.0, 1};
                    double o[4] = {};
                    for (int i = 0; i < 4; ++i)
                        for (int j = 0; j < 4; ++j)
                            o[i] += inv[k].at(i, j) * in[j];
                    for (int i = 0; i < 3; ++i)
                        ends[e2][i] = o[i] / o[3];
                }
                double d[3] = {ends[1][0] - ends[0][0], ends[1][1] - ends[0][1], ends[1][2] - ends[0][2]};
                const double *o = ends[0];
                double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                double b = 2 * (o[0] * d[0] + o[1] * d[1] + o[2] * d[2]);
                double c = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - 1;
                double disc = b * b - 4 * a * c;
                if (disc < 0)
                    break;
                double t = (-b + std::sqrt(disc)) / (2 * a);  // the far hit
                if (t < 0 || t > 1)
                    break;
                double p[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
                double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                for (double &q : p)
                    q /= n;
                bool keep = shade(p, e.image.row(row) + px * 4);
                if (axis)
                    (*axis)[static_cast<std::size_t>(row) * width + px] = p[0];
                e.state[static_cast<std::size_t>(row) * width + px] = keep ? Pixel::Hit : Pixel::Skip;
                break;
            }
        }
    return e;
}

// Means are over the pixels that show the sphere; a drawn miss (or a missing hit) counts among
// the pixels off by more than 12.
struct Verdict {
    double mean[4] = {};
    double over12 = 0;  // share of compared pixels off by more than 12 in a channel
    std::size_t compared = 0, hits = 0;
    bool ok() const
    {
        for (double m : mean)
            if (m > 2)
                return false;
        return over12 <= 0.005 && hits > 1000;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Verdict &v)
{
    return os << "mean |d| " << v.mean[0] << " " << v.mean[1] << " " << v.mean[2] << " " << v.mean[3] << ", over 12: "
              << v.over12 * 100 << " % of " << v.compared << " (" << v.hits << " on the sphere)";
}

// Compares outside a 2-pixel band along the outline (where hit and miss meet).
inline Verdict compare(const platform::Image &actual, const Expected &e)
{
    const int w = actual.width, h = actual.height;
    Verdict v;
    std::size_t over = 0, hits = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Pixel s = e.state[static_cast<std::size_t>(y) * w + x];
            if (s == Pixel::Skip)
                continue;
            bool edge = false;
            for (int dy = -2; dy <= 2 && !edge; ++dy)
                for (int dx = -2; dx <= 2 && !edge; ++dx) {
                    int xx = x + dx, yy = y + dy;
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                        continue;
                    Pixel o = e.state[static_cast<std::size_t>(yy) * w + xx];
                    edge = (o == Pixel::Miss) != (s == Pixel::Miss);
                }
            if (edge)
                continue;
            bool off = false;
            for (int c = 0; c < 4; ++c) {
                int d = std::abs(int(actual.row(y)[x * 4 + c]) - int(e.image.row(y)[x * 4 + c]));
                if (s == Pixel::Hit)
                    v.mean[c] += d;
                off = off || d > 12;
            }
            over += off;
            ++v.compared;
            hits += s == Pixel::Hit;
        }
    for (double &m : v.mean)
        m /= std::max<std::size_t>(hits, 1);
    v.hits = hits;
    v.over12 = static_cast<double>(over) / std::max<std::size_t>(v.compared, 1);
    return v;
}

// The viewports and matrices the renderer's rules give for the controller's current state.
inline std::vector<Viewport> viewsOf(const BaseGLController &c, double extraYaw = 0)
{
    const ShapeModel &m = *c.currentModel();
    double s = c.kScreenScale == 3.0 ? 2.6 : c.kScreenScale;
    bool glasses = c.glMode() == GLModeGlasses;
    double aspect = glasses ? (c.glViewSize.width / 2) / c.glViewSize.height : c.glViewSize.width / c.glViewSize.height;
    double fovy = (c.glMode() == GLModePlanet ? 120.0 : 82.0) * kPi / 180 / m.scaleValue;
    M4 p = perspective(fovy, aspect, 0.1, 100);
    double yaw = (c.isUpsideDown() ? -m.cameraX : m.cameraX) + extraYaw;
    M4 mv = translation(0, 0, m.cameraZ) * rotX(m.cameraY) * rotY(yaw);
    double y = static_cast<int>(c.paddingBottom * s);
    double w = static_cast<int>(c.glViewSize.width * s), h = static_cast<int>(c.glViewSize.height * s);
    if (!glasses)
        return {Viewport{0, y, w, h, p * mv}};
    double half = static_cast<int>(c.glViewSize.width * s / 2);
    return {Viewport{0, y, half, h, p * mv}, Viewport{half, y, half, h, p * mv * rotY(5)}};
}

}  // namespace raycast
