// Compares a panorama exported turned by 90, 180 or 270 degrees with the unturned export of the
// same source turned on the sphere: each pixel of the turned picture looks up the direction it
// shows (mediagen's panorama model) in the unturned picture. Both come from the same lenses, so
// away from the seams, where the two lenses are blended over different pixels, they must agree
// but for resampling; an area the turned map leaves uncovered shows as a gross difference.
#pragma once

#include <mediagen/fisheye_renderer.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace turntest {

struct TurnComparison {
    size_t compared = 0;   ///< pixels away from the seams
    double meanError = 0;  ///< mean absolute luma difference over them
    size_t gross = 0;      ///< pixels differing by more than kGross
    int firstGrossX = -1, firstGrossY = -1;

    static constexpr int kGross = 48;
    double grossFraction() const { return compared ? double(gross) / double(compared) : 1.0; }
    std::string describe() const
    {
        return std::to_string(compared) + " pixels compared, mean error " + std::to_string(meanError) + ", " +
               std::to_string(gross) + " off by more than " + std::to_string(kGross) + " (first at " +
               std::to_string(firstGrossX) + ", " + std::to_string(firstGrossY) + ")";
    }
};

/// `unturned` and `turned`: luma planes of w x h (w = 2 h) panoramas exported at rotation 0 and at
/// `rotation`. Pixels within `seamMargin` of a seam in either picture are left out: the columns
/// h/2 and 3h/2 of a horizon-axis picture (0, 180), the middle row of a pole-axis one (90, 270).
inline TurnComparison compareTurned(const uint8_t *unturned, const uint8_t *turned, int w, int h, int rotation,
                                    int seamMargin)
{
    TurnComparison c;
    const mediagen::PanoramaModel model(w, h, rotation);
    const double step = M_PI / h;
    const bool pole = rotation == 90 || rotation == 270;
    auto nearHorizonSeam = [&](double x) {
        return std::abs(x - h / 2.0) <= seamMargin || std::abs(x - 3.0 * h / 2.0) <= seamMargin;
    };
    auto at = [&](int x, int y) {
        x = ((x % w) + w) % w;
        return double(unturned[size_t(y) * size_t(w) + size_t(x)]);
    };
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (pole ? std::abs(y - h / 2) <= seamMargin : nearHorizonSeam(x))
                continue;
            double d[3];
            model.direction(x, y, d);
            // Where the unturned picture shows that direction: row 0 looks straight up, column h
            // ahead of lens 1 (sample centres at whole positions, as the model's).
            const double fy = std::acos(std::clamp(-d[2], -1.0, 1.0)) / step;
            const double fx = std::atan2(d[1], d[0]) / step + h;
            if (nearHorizonSeam(fx) || nearHorizonSeam(fx + w) || nearHorizonSeam(fx - w))
                continue;
            const int iy = std::clamp(int(std::floor(fy)), 0, h - 2);
            const double ay = std::clamp(fy - iy, 0.0, 1.0);
            const int ix = int(std::floor(fx));
            const double ax = fx - ix;
            const double expected = (at(ix, iy) * (1 - ax) + at(ix + 1, iy) * ax) * (1 - ay) +
                                    (at(ix, iy + 1) * (1 - ax) + at(ix + 1, iy + 1) * ax) * ay;
            const double error = std::abs(expected - turned[size_t(y) * size_t(w) + size_t(x)]);
            sum += error;
            ++c.compared;
            if (error > TurnComparison::kGross && c.gross++ == 0)
                c.firstGrossX = x, c.firstGrossY = y;
        }
    c.meanError = c.compared ? sum / double(c.compared) : 0;
    return c;
}

}  // namespace turntest
