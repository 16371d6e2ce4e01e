// The lens curve's 5-point Lagrange lookup in a form that map builders call once per table entry:
// each window's polynomial expanded once into powers of the distance from its knot.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace pano {

/// Gives what pano_lens_curve_lookup gives for the same curve (the same window for every angle),
/// to within rounding: the window's polynomial is evaluated in Horner form instead of the
/// Lagrange products, which trades its 20 divisions for 4 multiply-adds. Immutable once built;
/// safe to call from several threads at once.
class LensCurveTable {
public:
    /// `angles` rise from 0; `count` must be at least 5 (the caller's tables hold 47 or 51).
    /// Throws std::bad_alloc.
    LensCurveTable(const double *angles, const double *radii, int count);

    /// The curve radius at `angle` times `scale`; 0 for a negative angle, NaN for NaN.
    double operator()(double angle, double scale) const { return unscaled(angle) * scale; }

    /// The curve radius at `angle`: operator()(angle, s) is unscaled(angle) * s to the last bit, so
    /// two lenses that see one angle find the window and evaluate the polynomial once.
    double unscaled(double angle) const
    {
        if (!(angle >= 0))
            return angle < 0 ? 0.0 : angle;
        // The knot at or below the angle: a guess from the mean spacing, then corrected against
        // the table itself, so the window is the one the binary search of the lookup picks.
        const double guess = angle * inverseStep_;
        int c = guess < double(count_ - 1) ? int(guess) : count_ - 1;
        while (c + 1 < count_ && angles_[std::size_t(c) + 1] <= angle)
            ++c;
        while (c > 0 && angles_[std::size_t(c)] > angle)
            --c;
        const std::array<double, 5> &k = coefficients_[std::size_t(c)];
        const double d = angle - angles_[std::size_t(c)];
        return (((k[4] * d + k[3]) * d + k[2]) * d + k[1]) * d + k[0];
    }

private:
    std::vector<double> angles_;
    std::vector<std::array<double, 5>> coefficients_;  ///< per knot c: P(angles[c] + d) = sum k[i] d^i
    int count_ = 0;
    double inverseStep_ = 0;
};

}  // namespace pano
