// Points, sizes, rectangles, affine transforms and colours of the screen model (in points).
#pragma once

#include <cmath>

namespace platform::ui {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point &) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size &) const = default;
};

struct Rect {
    Point origin;
    Size size;
    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    bool contains(Point p) const
    {
        return p.x >= origin.x && p.y >= origin.y && p.x < origin.x + size.width && p.y < origin.y + size.height;
    }
    bool operator==(const Rect &) const = default;
};

inline Rect makeRect(double x, double y, double w, double h)
{
    return Rect{{x, y}, {w, h}};
}

/// An affine transform [a b; c d] + (tx, ty), as the platform's view transforms.
struct Transform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static Transform identity() { return {}; }
    static Transform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static Transform rotation(double radians)
    {
        double s = std::sin(radians), co = std::cos(radians);
        return {co, s, -s, co, 0, 0};
    }
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    /// The rotation angle this transform carries, in radians.
    double angle() const { return std::atan2(b, a); }
    bool operator==(const Transform &) const = default;
};

struct Color {
    double r = 0, g = 0, b = 0, a = 0;
    static Color clear() { return {0, 0, 0, 0}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color white() { return {1, 1, 1, 1}; }
    bool operator==(const Color &) const = default;
};

}  // namespace platform::ui
