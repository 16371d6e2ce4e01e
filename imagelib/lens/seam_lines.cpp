// Lens-2 seam correction: lines fitted through the calibration's point tables, and the mapping of
// each sector between two source lines onto the sector between the matching target lines.
#include <pano/lens_model.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

constexpr double kPi = 3.1415926535898;
constexpr double kTwoPi = 6.2831853071796;
constexpr float kRadiansPerPixel = 0.0032724924f;  // 2 pi / 1920

// Entry layout after conversion: longitude a, theta a, longitude b, theta b.
enum { kLonA = 0, kThetaA = 1, kLonB = 2, kThetaB = 3 };

void convertPoints(float (*points)[4], int n)
{
    for (int j = 0; j < n; ++j) {
        for (int p = 0; p < 4; p += 2) {
            const float x = points[j][p];
            const float y = points[j][p + 1];
            points[j][p] = float(x * kRadiansPerPixel - kPi);
            points[j][p + 1] = float(kPi - y * kRadiansPerPixel);
        }
    }
}

void fitLines(const float (*points)[4], int n, float *slope, float *offset)
{
    for (int j = 0; j < n; ++j) {
        const float *e = points[j];
        slope[j] = (e[kLonB] - e[kLonA]) / (e[kThetaB] - e[kThetaA]);
        offset[j] = e[kLonA] - e[kThetaA] * slope[j];
    }
}

// Lines whose offsets come out of order are pulled apart around their mean and re-anchored
// through their own point a.
void orderLines(const float (*points)[4], int n, float *slope, float *offset)
{
    for (int j = 0; j + 1 < n; ++j) {
        if (offset[j + 1] < offset[j]) {
            const float m = (offset[j + 1] + offset[j]) * 0.5f;
            offset[j + 1] = m + 0.08f;
            offset[j] = m - 0.08f;
            slope[j] = (points[j][kLonA] - offset[j]) / points[j][kThetaA];
            slope[j + 1] = (points[j + 1][kLonA] - offset[j + 1]) / points[j + 1][kThetaA];
        }
    }
}

}  // namespace

void pano_seam_lines_build(float *source_points, float *target_points, int count,
                           PanoSeamLines *lines)
{
    const int n = std::clamp(count, 1, PANO_SEAM_POINTS_MAX);
    auto *source = reinterpret_cast<float (*)[4]>(source_points);
    auto *target = reinterpret_cast<float (*)[4]>(target_points);
    convertPoints(source, n);
    convertPoints(target, n);

    // Wrap the ends: longitudes near +pi in the first entry and near -pi in the last one belong to
    // the other side of the seam.
    const float c = float(1920 / n) * kRadiansPerPixel;
    for (float (*table)[4] : {source, target}) {
        for (int p : {kLonA, kLonB}) {
            if (kPi - table[0][p] <= c)
                table[0][p] = float(table[0][p] - kTwoPi);
        }
        if (n > 1) {
            for (int p : {kLonA, kLonB}) {
                if (table[n - 1][p] <= -c)
                    table[n - 1][p] = float(table[n - 1][p] + kTwoPi);
            }
        }
    }

    lines->count = n;
    fitLines(source, n, lines->source_slope, lines->source_offset);
    fitLines(target, n, lines->target_slope, lines->target_offset);
    if (n >= 2) {
        orderLines(source, n, lines->source_slope, lines->source_offset);
        orderLines(target, n, lines->target_slope, lines->target_offset);
    }
    std::memcpy(lines->source, source, sizeof(float) * 4 * size_t(n));
    std::memcpy(lines->target, target, sizeof(float) * 4 * size_t(n));
}

void pano_seam_correct(const PanoSeamLines *lines, float theta, float phi, double *corrected_phi,
                       double *corrected_theta)
{
    const int n = std::clamp(lines->count, 1, PANO_SEAM_POINTS_MAX);
    auto sourceAt = [&](int j, float t) { return lines->source_slope[j] * t + lines->source_offset[j]; };
    auto targetAt = [&](int j, float t) { return lines->target_slope[j] * t + lines->target_offset[j]; };
    // Theta scaled from a source line to its target line.
    auto scaled = [&](int j) { return theta * lines->target[j][kThetaA] / lines->source[j][kThetaB]; };

    float L = 0, R = 0, H = 0, G = 0, tLo = 0, tHi = 0;
    bool inSector = false;
    for (int j = 0; j + 1 < n; ++j) {
        L = sourceAt(j, theta);
        R = sourceAt(j + 1, theta);
        if (L <= phi && phi <= R) {
            tLo = scaled(j);
            tHi = scaled(j + 1);
            H = targetAt(j, tLo);
            G = targetAt(j + 1, tHi);
            inSector = true;
            break;
        }
    }
    if (!inSector) {
        // The wrap sector from the last line round to the first.
        L = sourceAt(n - 1, theta);
        R = sourceAt(0, theta);
        tLo = scaled(n - 1);
        tHi = scaled(0);
        H = targetAt(n - 1, tLo);
        G = targetAt(0, tHi);
        if (R > phi) {
            L = float(L - kTwoPi);
            H = float(H - kTwoPi);
        } else {
            R = float(R + kTwoPi);
            G = float(G + kTwoPi);
        }
    }

    float phiOut = H;
    float thetaOut = tLo;
    // A sector of zero width on either side has no inside: the direction takes its edge.
    if (R - L != 0 && G - H != 0) {
        phiOut = H + (phi - L) * (G - H) / (R - L);
        thetaOut = (tLo * (G - phiOut) + tHi * (phiOut - H)) / (G - H);
    }
    if (phiOut >= 3.1415927f)
        phiOut = float(phiOut - kTwoPi);
    *corrected_phi = phiOut;
    *corrected_theta = thetaOut;
}
