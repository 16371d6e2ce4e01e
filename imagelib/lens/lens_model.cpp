// The three lens curves with their 5-point Lagrange lookup, and the per-direction radius factor.
#include <pano/lens_model.h>

#include <algorithm>

namespace {

// Curve tables: incidence angle (radians) to image radius (curve units).
const double kCurve0Angles[PANO_LENS_CURVE_ENTRIES] = {
    0.00000000, 0.03316126, 0.06632251, 0.09948377, 0.13264502, 0.16580628,
    0.19896753, 0.23212879, 0.26529005, 0.29845130, 0.33161256, 0.36477381,
    0.39793507, 0.43109632, 0.46425758, 0.49741884, 0.53058009, 0.56374135,
    0.59690260, 0.63006386, 0.66322512, 0.69638637, 0.72954763, 0.76270888,
    0.79587014, 0.82903139, 0.86219265, 0.89535391, 0.92851516, 0.96167642,
    0.99483767, 1.02799893, 1.06116018, 1.09432144, 1.12748270, 1.16064395,
    1.19380521, 1.22696646, 1.26012772, 1.29328897, 1.32645023, 1.35961149,
    1.39277274, 1.42593400, 1.45909525, 1.49225651, 1.52541776, 1.55857902,
    1.59174028, 1.62490153, 1.65806279,
};
// Shared by curves 1 and 2, which differ only in their radii.
const double kCurve12Angles[PANO_LENS_CURVE_ENTRIES] = {
    0.00000000, 0.03839724, 0.07679449, 0.11519173, 0.15358897, 0.19198622,
    0.23038346, 0.26878070, 0.30717795, 0.34557519, 0.38397244, 0.42236968,
    0.46076692, 0.49916417, 0.53756141, 0.57595865, 0.61435590, 0.65275314,
    0.69115038, 0.72954763, 0.76794487, 0.80634211, 0.84473936, 0.88313660,
    0.92153385, 0.95993109, 0.99832833, 1.03672558, 1.07512282, 1.11352006,
    1.15191731, 1.19031455, 1.22871179, 1.26710904, 1.30550628, 1.34390352,
    1.38230077, 1.42069801, 1.45909525, 1.49749250, 1.53588974, 1.57428699,
    1.61268423, 1.65108147, 1.68947872, 1.72787596, 1.76627320, 1.80467045,
    1.84306769, 1.88146493, 1.91986218,
};
const double kCurve0Radii[PANO_LENS_CURVE_ENTRIES] = {
    0.00000000, 0.03674272, 0.07346800, 0.11015842, 0.14679658, 0.18336515,
    0.21984684, 0.25622444, 0.29248085, 0.32859902, 0.36456205, 0.40035310,
    0.43595545, 0.47135250, 0.50652769, 0.54146458, 0.57614674, 0.61055779,
    0.64468133, 0.67850088, 0.71199986, 0.74516154, 0.77796890, 0.81040460,
    0.84245087, 0.87408940, 0.90530122, 0.93606657, 0.96636477, 0.99617405,
    1.02547144, 1.05423260, 1.08243170, 1.11004129, 1.13703225, 1.16337373,
    1.18903319, 1.21397651, 1.23816823, 1.26157185, 1.28415033, 1.30586674,
    1.32668497, 1.34657069, 1.36549233, 1.38342218, 1.40033743, 1.41622118,
    1.43106328, 1.44486095, 1.45761912,
};
const double kCurve1Radii[PANO_LENS_CURVE_ENTRIES] = {
    0.00000000, 0.04060486, 0.08119892, 0.12177120, 0.16231035, 0.20280449,
    0.24324099, 0.28360643, 0.32388634, 0.36406520, 0.40412626, 0.44405151,
    0.48382157, 0.52341568, 0.56281160, 0.60198561, 0.64091244, 0.67956523,
    0.71791550, 0.75593308, 0.79358609, 0.83084082, 0.86766177, 0.90401151,
    0.93985067, 0.97513789, 1.00982976, 1.04388081, 1.07724345, 1.10986802,
    1.14170281, 1.17269413, 1.20278650, 1.23192295, 1.26004546, 1.28709561,
    1.31301552, 1.33774893, 1.36124272, 1.38344848, 1.40432432, 1.42383667,
    1.44196193, 1.45868787, 1.47401466, 1.48795537, 1.50053600, 1.51179502,
    1.52178245, 1.53055860, 1.53819254,
};
const double kCurve2Radii[PANO_LENS_CURVE_ENTRIES] = {
    0.00000000, 0.03888353, 0.07774381, 0.11655760, 0.15530175, 0.19395324,
    0.23248915, 0.27088678, 0.30912360, 0.34717731, 0.38502583, 0.42264733,
    0.46002022, 0.49712312, 0.53393488, 0.57043449, 0.60660108, 0.64241382,
    0.67785184, 0.71289414, 0.74751947, 0.78170615, 0.81543193, 0.84867379,
    0.88140768, 0.91360832, 0.94524890, 0.97630081, 1.00673336, 1.03651348,
    1.06560545, 1.09397074, 1.12156783, 1.14835226, 1.17427678, 1.19929172,
    1.22334567, 1.24638644, 1.26836232, 1.28922372, 1.30892497, 1.32742643,
    1.34469645, 1.36071331, 1.37546676, 1.38895907, 1.40120547, 1.41223393,
    1.42208431, 1.43080701, 1.43846125,
};

}  // namespace

// Curve 0 has its own angles; 1 and 2 share theirs.
PanoLensCurve pano_lens_curve(uint32_t curve)
{
    if (curve == 0)
        return {kCurve0Angles, kCurve0Radii, PANO_LENS_CURVE_ENTRIES};
    if (curve == 1)
        return {kCurve12Angles, kCurve1Radii, PANO_LENS_CURVE_ENTRIES};
    // Every value other than 0 and 1 selects curve 2.
    return {kCurve12Angles, kCurve2Radii, PANO_LENS_CURVE_ENTRIES};
}

double pano_lens_curve_lookup(const double *angles, const double *radii, int count, double angle,
                              double scale)
{
    // A NaN angle passes this check and gives NaN through the products below.
    if (angle < 0 || !angles || !radii || count < 5)
        return 0;
    // The last entry at or below the angle (0 when none, or for NaN): angles rise, so a binary
    // search finds what a scan from the start would, in a handful of steps; map builders call
    // this once per table entry.
    const int c = int(std::partition_point(angles + 1, angles + count, [angle](double a) { return a <= angle; }) -
                      (angles + 1));
    // Five consecutive knots around c, clamped at both ends: with count 51, c 10 uses knots 8 to
    // 12, c 0 or 1 uses 0 to 4, and c 49 or 50 uses 46 to 50, beyond which the last window
    // extrapolates.
    const int start = c < 2 ? 0 : (c > count - 3 ? count - 5 : c - 2);
    double sum = 0;
    // Lagrange form: at angle = angles[i] the term for i is radii[i] and every other term is 0, so
    // the curve passes through each knot of the window.
    for (int i = start; i < start + 5; ++i) {
        double term = radii[i];
        for (int j = start; j < start + 5; ++j) {
            if (j != i)
                term *= (angle - angles[j]) / (angles[i] - angles[j]);
        }
        sum += term;
    }
    // The scale multiplies the whole sum, so scaling is the same as scaling every radius.
    return sum * scale;
}

void pano_radius_factors(float radial_scale, int count, float *out)
{
    // A count below 1 or a null output leaves out untouched.
    if (count < 1 || !out)
        return;
    const float lo = radial_scale;
    const float hi = float(double(lo) + 0.013);
    float v[11];
    v[0] = lo;
    // Steps of 0.0018 up from lo, capped at lo + 0.013: v[7] is lo + 0.0126 and v[8] to v[10] are
    // hi.
    for (int k = 1; k <= 10; ++k)
        v[k] = std::min(hi, v[k - 1] + 0.0018f);

    // 48 controls, one per 7.5 degrees of azimuth.
    float control[48];
    // The controls stay at lo except for a bump that rises over controls 27 to 35, peaks at 36 and
    // falls back over 37 to 45.
    for (int i = 0; i <= 26; ++i)
        control[i] = lo;
    for (int i = 27; i <= 35; ++i)
        control[i] = v[i - 26];
    control[36] = v[10];
    for (int i = 37; i <= 45; ++i)
        control[i] = v[46 - i];
    control[46] = lo;
    control[47] = lo;

    // A profile of 1920 samples, the controls standing at sample 20 + 40 i; sample 1920 repeats 1919.
    float profile[1921];
    // Each control is linearly blended into the next over 40 samples; the last one, starting at
    // sample 1900, wraps into samples 0 to 19 and blends back into control 0.
    for (int i = 0; i < 48; ++i) {
        const float a = control[i];
        const float b = control[(i + 1) % 48];
        for (int j = 0; j < 40; ++j)
            profile[(20 + 40 * i + j) % 1920] = a + float(j) * (b - a) / 40.0f;
    }
    // The copy lets the interpolation below read profile[i + 1] at i 1919 without wrapping to
    // sample 0.
    profile[1920] = profile[1919];

    // Output k samples the profile at k * 1920 / count: count 960 gives step 2 and positions on
    // whole samples.
    const float step = 1920.0f / float(count);
    float p = 0;
    for (int k = 0; k < count; ++k, p += step) {
        // The accumulated position may creep past the last sample for large counts.
        const int i = std::clamp(int(p), 0, 1919);
        // w is the weight of sample i: position 10.25 gives i 10, w 0.75, so 0.75 of sample 10 and
        // 0.25 of sample 11.
        const float w = float(i + 1) - p;
        out[k] = w * profile[i] + (1.0f - w) * profile[i + 1];
    }
}
