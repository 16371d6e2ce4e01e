// Expands each knot's Lagrange window into a polynomial about the knot (see lens_curve_table.h).
#include "lens/lens_curve_table.h"

#include <cassert>
#include <cstddef>

namespace pano {

LensCurveTable::LensCurveTable(const double *angles, const double *radii, int count)
    : angles_(angles, angles + count), coefficients_(std::size_t(count)), count_(count)
{
    assert(count >= 5 && "a lens curve window needs five entries");
    inverseStep_ = angles[count - 1] > 0 ? double(count - 1) / angles[count - 1] : 0.0;
    for (int c = 0; c < count; ++c) {
        // The window pano_lens_curve_lookup uses for angles from knot c up to knot c + 1.
        const int start = c < 2 ? 0 : (c > count - 3 ? count - 5 : c - 2);
        long double sum[5] = {};
        for (int i = start; i < start + 5; ++i) {
            // radii[i] * prod_{j != i} (d + (a_c - a_j)) / (a_i - a_j), multiplied out in d.
            long double poly[5] = {1, 0, 0, 0, 0};
            int degree = 0;
            long double denominator = 1;
            for (int j = start; j < start + 5; ++j) {
                if (j == i)
                    continue;
                const long double e = (long double)angles[c] - angles[j];
                for (int p = degree + 1; p > 0; --p)
                    poly[p] = poly[p - 1] + poly[p] * e;
                poly[0] *= e;
                ++degree;
                denominator *= (long double)angles[i] - angles[j];
            }
            for (int p = 0; p < 5; ++p)
                sum[p] += radii[i] * poly[p] / denominator;
        }
        for (int p = 0; p < 5; ++p)
            coefficients_[std::size_t(c)][std::size_t(p)] = double(sum[p]);
    }
}

}  // namespace pano
