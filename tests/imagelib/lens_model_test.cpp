// The lens curves' lookup, the radius-factor profile and the lens-2 seam correction.
#include <pano/lens_model.h>

#include <mediagen/record_builder.h>

#include "lens/lens_curve_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.1415926535898;
constexpr float kK = 0.0032724924f;

// At a table angle the polynomial must give exactly that radius; negative angles give 0.
TEST(LensCurve, NodesAndNegativeAngles)
{
    for (uint32_t id : {0u, 1u, 2u, 77u}) {
        const PanoLensCurve c = pano_lens_curve(id);
        ASSERT_EQ(c.count, 51);
        for (int i = 0; i < c.count; ++i)
            EXPECT_DOUBLE_EQ(pano_lens_curve_lookup(c.angles, c.radii, c.count, c.angles[i], 2.5), c.radii[i] * 2.5) << id << " " << i;
        EXPECT_EQ(pano_lens_curve_lookup(c.angles, c.radii, c.count, -0.1, 2.5), 0.0);
    }
    // Curves 1 and 2 share angles but not radii; any other id selects curve 2.
    EXPECT_EQ(pano_lens_curve(1).angles, pano_lens_curve(2).angles);
    EXPECT_NE(pano_lens_curve(1).radii, pano_lens_curve(2).radii);
    EXPECT_EQ(pano_lens_curve(77).radii, pano_lens_curve(2).radii);
    EXPECT_DOUBLE_EQ(pano_lens_curve(0).angles[13], 0.43109632);
    EXPECT_DOUBLE_EQ(pano_lens_curve(0).radii[50], 1.45761912);
}

// Past the last entry the lookup extrapolates with the last window (entries 46-50).
TEST(LensCurve, ExtrapolatesWithTheLastWindow)
{
    const PanoLensCurve c = pano_lens_curve(0);
    const long double x = 100.0L * 3.14159265358979323846L / 180.0L;
    long double expected = 0;
    for (int i = 46; i <= 50; ++i) {
        long double term = c.radii[i];
        for (int j = 46; j <= 50; ++j) {
            if (j != i)
                term *= (x - c.angles[j]) / ((long double)c.angles[i] - c.angles[j]);
        }
        expected += term;
    }
    EXPECT_NEAR(pano_lens_curve_lookup(c.angles, c.radii, c.count, double(x), 1.0), double(expected), 1e-12);
    // Between nodes it interpolates: monotonic inside the table.
    double last = 0;
    for (double a = 0.001; a < 1.65; a += 0.01) {
        const double r = pano_lens_curve_lookup(c.angles, c.radii, c.count, a, 1.0);
        EXPECT_GT(r, last);
        last = r;
    }
}

// Catches a map builders' curve table that picks another window than the lookup or expands it
// wrongly: on and between the knots, past the end, at 0, for each curve and both table lengths,
// within rounding of the Lagrange form (far below the warp entries' 1/255 pixel).
TEST(LensCurve, TableFormEqualsLookupWithinRounding)
{
    for (uint32_t id : {0u, 1u, 2u}) {
        const PanoLensCurve c = pano_lens_curve(id);
        for (int count : {47, 51}) {
            const pano::LensCurveTable table(c.angles, c.radii, count);
            auto check = [&](double a) {
                const double want = pano_lens_curve_lookup(c.angles, c.radii, count, a, 900.0);
                EXPECT_NEAR(table(a, 900.0), want, 1e-12 * std::max(1.0, std::fabs(want))) << id << " " << a;
            };
            for (int i = 0; i < count; ++i) {
                check(c.angles[i]);
                check(std::nextafter(c.angles[i], 0.0));
                check(std::nextafter(c.angles[i], 10.0));
            }
            for (double a = 0; a < c.angles[count - 1] + 0.2; a += 0.000731)
                check(a);
            EXPECT_EQ(table(-0.1, 900.0), 0.0);
            EXPECT_TRUE(std::isnan(table(std::nan(""), 900.0)));
        }
    }
}

// The profile: flat for the first 200 degrees and the last 10, a 1.013 plateau around 260-288.
TEST(RadiusFactors, Profile)
{
    float f[180];
    pano_radius_factors(1.0f, 180, f);
    for (int k = 0; k <= 99; ++k)
        EXPECT_EQ(f[k], 1.0f) << k;
    for (int k = 175; k < 180; ++k)
        EXPECT_EQ(f[k], 1.0f) << k;
    float maxValue = 0;
    for (float v : f)
        maxValue = std::max(maxValue, v);
    EXPECT_FLOAT_EQ(maxValue, 1.013f);
    for (int k = 130; k <= 144; ++k)
        EXPECT_FLOAT_EQ(f[k], 1.013f) << k;
    EXPECT_LT(f[129], 1.013f);
    EXPECT_LT(f[145], 1.013f);
    // Large counts never index past the profile.
    std::vector<float> wide(7681);
    pano_radius_factors(1.0f, int(wide.size()), wide.data());
    EXPECT_EQ(wide.front(), 1.0f);
    EXPECT_NEAR(wide.back(), 1.0f, 1e-6);
}

// Pixel coordinates of a point at (longitude, theta).
void pointAt(float *e, double lonA, double thetaA, double lonB, double thetaB)
{
    e[0] = float((lonA + kPi) / kK);
    e[1] = float((kPi - thetaA) / kK);
    e[2] = float((lonB + kPi) / kK);
    e[3] = float((kPi - thetaB) / kK);
}

// Lines whose offsets come out of order are moved to m -/+ 0.08 and re-anchored through point a.
TEST(SeamLines, OrdersAndReanchorsLines)
{
    float source[3][4], target[3][4];
    pointAt(source[0], 0.5, 1.0, 0.5, 2.0);
    pointAt(source[1], 0.3, 1.0, 0.3, 2.0);
    pointAt(source[2], 1.0, 1.0, 1.0, 2.0);
    std::memcpy(target, source, sizeof source);
    PanoSeamLines lines{};
    pano_seam_lines_build(&source[0][0], &target[0][0], 3, &lines);
    EXPECT_NEAR(lines.source_offset[0], 0.32, 1e-5);
    EXPECT_NEAR(lines.source_offset[1], 0.48, 1e-5);
    EXPECT_NEAR(lines.source_offset[2], 1.0, 1e-5);
    EXPECT_NEAR(lines.target_offset[0], 0.32, 1e-5);
    for (int j = 0; j < 2; ++j) {
        // Re-anchored: the line passes through its own point a.
        EXPECT_NEAR(lines.source_slope[j] * lines.source[j][1] + lines.source_offset[j], lines.source[j][0], 1e-5);
    }
}

double wrapAngle(double a)
{
    while (a >= kPi)
        a -= 2 * kPi;
    while (a < -kPi)
        a += 2 * kPi;
    return a;
}

// Target tables that equal the source tables with points swapped must change nothing.
TEST(SeamLines, IdentityConstructionLeavesDirections)
{
    for (int n : {1, 2, 3, 8, 50}) {
        SCOPED_TRACE(n);
        PanoCalibration cal = mediagen::defaultCalibration();
        mediagen::setIdentitySeamLines(cal, n);
        PanoSeamLines lines{};
        pano_seam_lines_build(&cal.source_lines[0][0], &cal.target_lines[0][0], n, &lines);
        for (double theta = 0.05; theta < 1.8; theta += 0.13) {
            for (double phi = -kPi; phi < kPi; phi += 0.0731) {
                double p = 0, t = 0;
                pano_seam_correct(&lines, float(theta), float(phi), &p, &t);
                EXPECT_NEAR(wrapAngle(p - double(float(phi))), 0.0, 1e-5) << theta << " " << phi;
                EXPECT_NEAR(t, float(theta), 1e-5);
            }
        }
    }
}

// With one entry every direction lies in the wrap sector: a shifted target line shifts every
// direction by the same amount, and theta scales by target theta a / source theta b.
TEST(SeamLines, SingleEntryUsesTheWrapSector)
{
    float source[4], target[4];
    pointAt(source, 0.0, 1.0, 0.0, 2.0);
    pointAt(target, 0.1, 1.5, 0.1, 2.5);
    PanoSeamLines lines{};
    pano_seam_lines_build(source, target, 1, &lines);
    for (double phi = -3.0; phi < 3.0; phi += 0.25) {
        double p = 0, t = 0;
        pano_seam_correct(&lines, 1.2f, float(phi), &p, &t);
        EXPECT_NEAR(wrapAngle(p - double(float(phi)) - 0.1), 0.0, 1e-4) << phi;
        EXPECT_NEAR(t, 1.2 * 1.5 / 2.0, 1e-5);
    }
}

// A direction on a source line lands on the matching target line at the scaled theta.
TEST(SeamLines, SourceLineMapsOntoTargetLine)
{
    float source[3][4], target[3][4];
    pointAt(source[0], -2.0, 0.8, -1.9, 1.6);
    pointAt(source[1], 0.0, 0.8, 0.1, 1.6);
    pointAt(source[2], 2.0, 0.8, 2.05, 1.6);
    pointAt(target[0], -1.8, 0.9, -1.8, 1.7);
    pointAt(target[1], 0.2, 0.9, 0.25, 1.7);
    pointAt(target[2], 2.1, 0.9, 2.2, 1.7);
    PanoSeamLines lines{};
    pano_seam_lines_build(&source[0][0], &target[0][0], 3, &lines);
    const float theta = 1.1f;
    for (int j = 0; j < 2; ++j) {
        const float phi = lines.source_slope[j] * theta + lines.source_offset[j];
        double p = 0, t = 0;
        pano_seam_correct(&lines, theta, phi, &p, &t);
        const float tScaled = theta * lines.target[j][1] / lines.source[j][3];
        EXPECT_NEAR(t, tScaled, 1e-5) << j;
        EXPECT_NEAR(p, lines.target_slope[j] * tScaled + lines.target_offset[j], 1e-5) << j;
    }
}

// Two equal source lines make a sector of zero width: the edge is taken, never NaN.
TEST(SeamLines, DegenerateSectorTakesTheEdge)
{
    float source[2][4], target[2][4];
    pointAt(source[0], 0.0, 0.8, 0.0, 1.6);
    pointAt(source[1], 0.0, 0.8, 0.0, 1.6);
    pointAt(target[0], 0.2, 0.8, 0.2, 1.6);
    pointAt(target[1], 0.2, 0.8, 0.2, 1.6);
    PanoSeamLines lines{};
    pano_seam_lines_build(&source[0][0], &target[0][0], 2, &lines);
    double p = 0, t = 0;
    const float phi = lines.source_slope[0] * 1.0f + lines.source_offset[0];
    pano_seam_correct(&lines, 1.0f, phi, &p, &t);
    EXPECT_TRUE(std::isfinite(p));
    EXPECT_TRUE(std::isfinite(t));
    EXPECT_NEAR(p, lines.target_slope[0] * t + lines.target_offset[0], 1e-5);
}

}  // namespace
