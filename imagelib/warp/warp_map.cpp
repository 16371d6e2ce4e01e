// Dual-lens warp map: table builders (all trigonometry happens here, once) and the integer
// kernels that resample frames through the tables and blend the lenses across the seams.
//
// Index: ---- Builders ---- / ---- Create and destroy ---- / ---- Kernels ---- / ---- Apply ----
#include <pano/lens_model.h>
#include <pano/delight_band.h>
#include <pano/warp_map.h>

#include "warp/delight_band_rows.h"
#include "warp/dual_map_create.h"
#include "warp/warp_kernels.h"
#include "warp/worker_pool.h"
#include "lens/lens_curve_table.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr double kPi = 3.1415926535898;
constexpr double kTwoPi = 6.2831853071796;
constexpr int kMaxOutWidth = 10000;

struct LensPlacement {
    int cx, cy, radius;
    int half;       // in_width / 2
    int inHeight;
    bool lens2;     // shifted right by half, seam-corrected when lines exist
};

struct BuildContext {
    const pano::LensCurveTable *curve;
    double radiusScale;  // radius / R_half
    const float *factors;
    const PanoSeamLines *lines;  // lens 2 only, or null
};

// Converts a source position into an entry; NaN-safe clamps before any integer conversion.
inline PanoWarpEntry makeEntry(double x, double y, const LensPlacement &p, bool roundFractions)
{
    if (!(x > 0))
        x = 0;
    x = std::min(x, double(p.half - 2));
    if (!(y > 0))
        y = 0;
    y = std::min(y, double(p.inHeight - 2));
    const int ix = int(x);
    const int iy = int(y);
    const double bias = roundFractions ? 0.5 : 0.0;
    const int fx = std::min(255, int((x - ix) * 255 + bias));
    const int fy = std::min(255, int((y - iy) * 255 + bias));
    PanoWarpEntry e;
    e.x = int16_t(ix + (p.lens2 ? p.half : 0));
    e.wx0 = uint8_t(255 - fx);
    e.wx1 = uint8_t(fx);
    e.y = int16_t(iy);
    e.wy0 = uint8_t(255 - fy);
    e.wy1 = uint8_t(fy);
    return e;
}

// ---- Builders ----
//
// A table is built in bands of rows, each band on whichever pool thread claims it. Everything that
// depends only on the column or only on the row (the accumulated angles and what follows from
// them) is computed once beforehand, in the order the accumulations run, so that every band sees
// the values a single pass over the table would, and the table comes out the same byte for byte
// whatever the thread count. A table that is turned by 180 degrees is written straight into its
// reversed place.

// Index of entry (row j, column i) in the stored table.
struct TablePlace {
    size_t W, last;
    bool reversed;
    size_t operator()(size_t j, size_t i) const
    {
        const size_t k = j * W + i;
        return reversed ? last - k : k;
    }
};

// Rotations 0 and 180: per column the longitude's sine and (kept off 0) cosine, per row the polar
// angle's cosine t and (kept off 0) sine u.
struct HorizontalAxes {
    std::vector<double> sinL, cosL, t, u;
};

HorizontalAxes horizontalAxes(int W, int H)
{
    HorizontalAxes a;
    const double h = kPi / H;
    a.sinL.resize(size_t(W));
    a.cosL.resize(size_t(W));
    double lambda = -W * h / 2;
    for (int i = 0; i < W; ++i, lambda += h) {
        a.sinL[size_t(i)] = std::sin(lambda);
        double cl = std::cos(lambda);
        if (cl > 0 && cl < 0.0001)
            cl = 0.0001;
        else if (cl < 0 && cl > -0.0001)
            cl = -0.0001;
        a.cosL[size_t(i)] = cl;
    }
    a.t.resize(size_t(H));
    a.u.resize(size_t(H));
    double phi = kPi;
    for (int j = 0; j < H; ++j, phi -= h) {
        a.t[size_t(j)] = std::cos(phi);
        double u = std::sin(phi);
        if (u >= 0 && u < 0.0001)
            u = 0.0001;
        else if (u < 0 && u > -0.0001)
            u = -0.0001;
        a.u[size_t(j)] = u;
    }
    return a;
}

// The angle of (v, t), atan2(t, v), to within 1e-9: Taylor terms up to the 19th power after
// reducing the tangent to at most tan(pi / 8) (the first term left out is below 5e-10). For
// choosing a bin only; NaN when both are 0.
inline double azimuthEstimate(double t, double v)
{
    const double at = std::fabs(t), av = std::fabs(v);
    const bool steep = at > av;
    double a = steep ? av / at : at / av;
    double base = 0;
    if (a > 0.41421356237309503) {
        a = (a - 1) / (a + 1);
        base = kPi / 4;
    }
    // The series in z = a^2 by Estrin's scheme: pairs of terms side by side rather than one long
    // chain of dependent steps.
    const double z = a * a, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    const double q0 = 1.0 - z * (1.0 / 3), q1 = 1.0 / 5 - z * (1.0 / 7), q2 = 1.0 / 9 - z * (1.0 / 11);
    const double q3 = 1.0 / 13 - z * (1.0 / 15), q4 = 1.0 / 17 - z * (1.0 / 19);
    const double p = (q0 + q1 * z2) + (q2 + q3 * z2) * z4 + q4 * z8;
    double angle = base + a * p;
    if (steep)
        angle = kPi / 2 - angle;
    if (v < 0)
        angle = kPi - angle;
    return t < 0 ? -angle : angle;
}

// How far inside a bin (in bins) an estimate must lie to be trusted: the estimate is within 1e-9
// of the angle, and a bin is at least pi / 5000 wide, so it errs by under 2e-6 bins.
constexpr double kBinMargin = 1e-4;

// Rows [j0, j1) of both horizontal tables. The two lenses look along opposite axes but their
// tables share one grid of directions, so the incidence angle, the azimuth and the radius factor
// of an entry serve both; only lens 2's seam correction moves its own.
void buildHorizontalRows(const BuildContext (&c)[2], const LensPlacement (&p)[2], const HorizontalAxes &a, int W,
                         int H, const TablePlace &place, int j0, int j1, PanoWarpEntry *const (&table)[2])
{
    const double h = kPi / H;
    const int maxK = 2 * H - 1;
    auto factorAt = [&](double psi) {
        double kd = (psi + kPi) / h + 0.5;
        if (!(kd > 0))
            kd = 0;
        return c[0].factors[std::min(int(std::min(kd, double(maxK))), maxK)];
    };
    const pano::LensCurveTable &curve = *c[0].curve;
    // Seam lines need the angle itself: an estimate that is never trusted sends every entry
    // through the exact path.
    const double kd0 = -1;
    const double binsPerRadian = 1 / h;  // the estimate's own rounding is far inside the margin
    for (int j = j0; j < j1; ++j) {
        const double t = a.t[size_t(j)];
        const double u = a.u[size_t(j)];
        for (int i = 0; i < W; ++i) {
            const double v = u * a.sinL[size_t(i)];
            const double theta = std::acos(std::clamp(u * a.cosL[size_t(i)], -1.0, 1.0));
            const double r = std::sqrt(t * t + v * v);
            // The azimuth psi is the angle of (v, t). Without seam lines it only picks a radius
            // factor, one per bin of h: an estimate that lies clearly inside a bin picks the bin
            // the exact angle does; only near a bin's edge (or the wrap at pi) is the angle itself
            // worked out.
            double psi = 0;
            float factor = 0;
            const double estimate = c[1].lines ? kd0 : (azimuthEstimate(t, v) + kPi) * binsPerRadian + 0.5;
            const int bin = estimate > 1 && estimate < maxK - 1 ? int(estimate) : 0;
            const double fraction = estimate - bin;
            if (bin > 0 && fraction > kBinMargin && fraction < 1 - kBinMargin) {
                factor = c[0].factors[bin];
            } else {
                const double psi0 = std::asin(t / r);
                psi = psi0;
                if (v < 0)
                    psi = kPi - psi0;
                else if (v > 0 && t < 0)
                    psi = psi0 + kTwoPi;
                if (psi >= kPi)
                    psi -= kTwoPi;
                factor = factorAt(psi);
            }
            // Its cosine and sine without a second trip through the angle.
            const double cosPsi = v / r, sinPsi = t / r;
            const size_t at = place(size_t(j), size_t(i));
            const double radius = curve.unscaled(theta);
            const double R1 = radius * c[0].radiusScale * factor;
            table[0][at] = makeEntry(p[0].cx + R1 * cosPsi, p[0].cy + R1 * sinPsi, p[0], true);
            if (!c[1].lines) {
                const double R2 = radius * c[1].radiusScale * factor;
                table[1][at] = makeEntry(p[1].cx + R2 * cosPsi, p[1].cy + R2 * sinPsi, p[1], true);
                continue;
            }
            double cp = 0, ct = 0;
            pano_seam_correct(c[1].lines, float(theta), float(psi), &cp, &ct);
            const double R2 = curve(ct, c[1].radiusScale) * factorAt(cp);
            table[1][at] = makeEntry(p[1].cx + R2 * std::cos(cp), p[1].cy + R2 * std::sin(cp), p[1], true);
        }
    }
}

// Rotations 90 and 270: per row the incidence angle, per column the azimuth with its cosine and
// sine (the azimuth restarts in every row); lens 2's rows and azimuths run the other way.
struct VerticalAxes {
    std::vector<double> theta, phi, cosPhi, sinPhi;
};

VerticalAxes verticalAxes(int W, int H, bool lens2)
{
    VerticalAxes a;
    const double step = kTwoPi / W;
    const int start = W / 2 - H;
    a.theta.resize(size_t(H));
    double theta = lens2 ? kPi - start * step : 0.0;
    for (int j = 0; j < H; ++j, theta += lens2 ? -step : step)
        a.theta[size_t(j)] = theta;
    a.phi.resize(size_t(W));
    a.cosPhi.resize(size_t(W));
    a.sinPhi.resize(size_t(W));
    double phi = lens2 ? -kPi : 0.0;
    for (int i = 0; i < W; ++i, phi += lens2 ? step : -step) {
        a.phi[size_t(i)] = phi;
        a.cosPhi[size_t(i)] = std::cos(phi);
        a.sinPhi[size_t(i)] = std::sin(phi);
    }
    return a;
}

// Rows [j0, j1) of a vertical table.
void buildVerticalRows(const BuildContext &c, const LensPlacement &p, const VerticalAxes &a, int W,
                       const TablePlace &place, int j0, int j1, PanoWarpEntry *table)
{
    const pano::LensCurveTable &curve = *c.curve;
    for (int j = j0; j < j1; ++j) {
        const double theta = a.theta[size_t(j)];
        if (!c.lines) {
            // The incidence angle is the row's: one curve lookup per row.
            const double rowRadius = curve(theta, c.radiusScale);
            for (int i = 0; i < W; ++i) {
                const double R = rowRadius * c.factors[i];
                table[place(size_t(j), size_t(i))] =
                    makeEntry(p.cx + R * a.cosPhi[size_t(i)], p.cy + R * a.sinPhi[size_t(i)], p, false);
            }
            continue;
        }
        for (int i = 0; i < W; ++i) {
            double cp = 0, ct = 0;
            pano_seam_correct(c.lines, float(theta), float(a.phi[size_t(i)]), &cp, &ct);
            const double R = curve(ct, c.radiusScale) * c.factors[i];
            table[place(size_t(j), size_t(i))] = makeEntry(p.cx + R * std::cos(cp), p.cy + R * std::sin(cp), p, false);
        }
    }
}

// Both lens tables (and, for YUV maps, their copies in the luma kernel's layout) in bands of rows
// on up to `threads` threads.
void buildTables(const PanoWarpMap *m, const BuildContext (&context)[2], const LensPlacement (&placement)[2],
                 pano::LumaTable *luma[2], int threads)
{
    const bool horizontal = m->rotation == PANO_ROTATION_0 || m->rotation == PANO_ROTATION_180;
    const bool reversed = m->rotation == PANO_ROTATION_180 || m->rotation == PANO_ROTATION_90;
    const int W = m->table_width, H = m->table_height;
    const size_t entries = size_t(W) * size_t(H);
    const TablePlace place{size_t(W), entries - 1, reversed};
    PanoWarpEntry *const tables[2] = {m->lens1_table, m->lens2_table};

    HorizontalAxes h;
    VerticalAxes v[2];
    if (horizontal) {
        h = horizontalAxes(W, H);
    } else {
        v[0] = verticalAxes(W, H, false);
        v[1] = verticalAxes(W, H, true);
    }
    // A few bands per thread, so that a thread slowed down by other work takes fewer. Horizontal
    // bands hold both lenses' rows; vertical ones one lens's.
    const int lensJobs = horizontal ? 1 : 2;
    const int perLens = std::clamp(8 * threads / lensJobs, 1, H);
    const int rowsPerBand = (H + perLens - 1) / perLens;
    const int bands = (H + rowsPerBand - 1) / rowsPerBand;
    pano::parallelFor(lensJobs * bands, threads, [&](int job) {
        const int j0 = (job % bands) * rowsPerBand;
        const int j1 = std::min(H, j0 + rowsPerBand);
        if (horizontal)
            buildHorizontalRows(context, placement, h, W, H, place, j0, j1, tables);
        else
            buildVerticalRows(context[job / bands], placement[job / bands], v[job / bands], W, place, j0, j1,
                              tables[job / bands]);
        // The band's entries, wherever the reversal put them.
        const size_t a = place(size_t(j0), 0), b = place(size_t(j1 - 1), size_t(W - 1));
        for (int lens = horizontal ? 0 : job / bands; lens < (horizontal ? 2 : job / bands + 1); ++lens)
            if (luma[lens])
                pano::fillLumaTable(*luma[lens], std::min(a, b), std::max(a, b) + 1, size_t(m->in_width));
    });
}

// Ramp weight of position k in a ramp of `width`: int(k / width * 255) in double precision.
uint8_t rampWeight(int k, int width)
{
    return uint8_t(int(double(k) / double(width) * 255.0));
}

// Column plan (0, 180): regions chosen per column, so every index stays inside its table.
void planHorizontal(PanoWarpMap *m, bool packed)
{
    const int h = m->out_height;
    const int W = m->table_width;
    const int D = W - h;
    const int Wr = std::min(D, packed ? 80 : 48) & ~1;
    const int B = Wr / 2;
    const int d = D / 2;
    const int mid1 = h / 2;
    const int mid2 = 3 * h / 2;
    for (int x = 0; x < 2 * h; ++x) {
        PanoWarpPlan &p = m->plan[x];
        p = {};
        if (x < mid1 - B) {
            p.a = 0, p.ia = W / 2 + x;
        } else if (x < mid1 + B) {
            const int k = x - (mid1 - B);
            p.a = 0, p.ia = W / 2 + x;
            p.b = 1, p.ib = d - B + k, p.w = rampWeight(k, Wr), p.ramp = 1;
        } else if (x < mid2 - B) {
            p.a = 1, p.ia = x - mid1 + d;
        } else if (x < mid2 + B) {
            const int k = x - (mid2 - B);
            p.a = 1, p.ia = x - mid1 + d;
            p.b = 0, p.ib = d - B + k, p.w = rampWeight(k, Wr), p.ramp = 1;
        } else {
            p.a = 0, p.ia = x - mid2 + d;
        }
    }
}

// Row plan (90, 270): the upper table, a ramp, then the lower table.
void planVertical(PanoWarpMap *m)
{
    const int oh = m->out_height;
    const int H = m->table_height;
    const int D = 2 * H - oh;
    const int Wr = std::min(D, 48) & ~1;
    const int B = Wr / 2;
    for (int y = 0; y < oh; ++y) {
        PanoWarpPlan &p = m->plan[y];
        p = {};
        if (y < oh / 2 - B) {
            p.a = 0, p.ia = y;
        } else if (y < oh / 2 + B) {
            const int r = y - (oh / 2 - B);
            const uint8_t wu = uint8_t(int(float(Wr - r) / float(Wr) * 255.0f));
            p.a = 0, p.ia = y;
            p.b = 1, p.ib = y - (oh - H), p.w = uint8_t(255 - wu), p.ramp = 1;
        } else {
            p.a = 1, p.ia = y - (oh - H);
        }
    }
}

}  // namespace

// ---- Create and destroy ----

void pano_dual_map_destroy(PanoWarpMap *map)
{
    if (!map)
        return;
    std::free(map->lens1_table);
    std::free(map->lens2_table);
    std::free(map->radius_factors);
    std::free(map->band);
    std::free(map->plan);
    delete map->yuv_tables;
    std::free(map);
}

PanoWarpMap *pano_dual_map_create(const PanoCalibration *cal, int in_width, int in_height,
                                  int out_width, int out_height, int format, int rotation,
                                  int band)
{
    return pano_dual_map_create_threads(cal, in_width, in_height, out_width, out_height, format, rotation, band, 1);
}

PanoWarpMap *pano_dual_map_create_threads(const PanoCalibration *cal, int in_width, int in_height,
                                          int out_width, int out_height, int format, int rotation,
                                          int band, int threads)
{
    return pano::dualMapCreate(cal, in_width, in_height, out_width, out_height, format, rotation, band, threads,
                               true);
}

PanoWarpMap *pano::dualMapCreate(const PanoCalibration *cal, int in_width, int in_height, int out_width,
                                 int out_height, int format, int rotation, int band, int threads, bool kernelTables)
{
    const int workers = std::clamp(threads, 1, 64);
    if (!cal || !pano_calibration_validate(cal))
        return nullptr;
    if (out_height < 2 || out_width != 2 * out_height || out_width > kMaxOutWidth)
        return nullptr;
    if (in_width < 4 || in_width > 32767 || in_height < 2 || in_height > 32767)
        return nullptr;
    if (format < PANO_PIXEL_YUV420 || format > PANO_PIXEL_RGBA)
        return nullptr;
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
        return nullptr;

    const PanoLensCurve curve = pano_lens_curve(cal->curve);
    const int count = cal->curve == 1 ? 47 : curve.count;
    const double rHalf = pano_lens_curve_lookup(curve.angles, curve.radii, count, cal->fov * kPi / 360.0, 1.0);
    if (!(rHalf > 0) || !std::isfinite(rHalf))
        return nullptr;

    const bool horizontal = rotation == 0 || rotation == 180;
    const int tw = horizontal ? int(float(out_height) * cal->fov / 180.0f) & ~1 : out_width & ~1;
    const int th = horizontal ? out_height : int(float(out_height) * cal->fov / 360.0f) & ~1;
    const int D = horizontal ? tw - out_height : 2 * th - out_height;
    // Below 180 degrees the two tables leave a gap that no kernel may read across.
    if (D < 0 || tw < 2 || th < 1)
        return nullptr;

    auto *m = static_cast<PanoWarpMap *>(std::calloc(1, sizeof(PanoWarpMap)));
    if (!m)
        return nullptr;
    const float s = float(in_width) / 1920.0f;
    m->format = PanoPixelFormat(format);
    m->in_width = in_width, m->in_height = in_height;
    m->out_width = out_width, m->out_height = out_height;
    m->curve_angles = curve.angles, m->curve_radii = curve.radii, m->curve_count = count;
    m->fov = cal->fov;
    m->lens1_cx = cal->lens1_cx * s, m->lens1_cy = cal->lens1_cy * s, m->lens1_radius = cal->lens1_radius * s;
    m->lens2_cx = cal->lens2_cx * s, m->lens2_cy = cal->lens2_cy * s, m->lens2_radius = cal->lens2_radius * s;
    m->table_width = tw, m->table_height = th;
    m->radial_scale = cal->radial_scale;
    std::memcpy(m->source_lines, cal->source_lines, sizeof m->source_lines);
    std::memcpy(m->target_lines, cal->target_lines, sizeof m->target_lines);
    m->point_count = std::max(0, cal->point_count);
    m->rotation = PanoRotation(rotation);

    const size_t entries = size_t(tw) * size_t(th);
    m->lens1_table = static_cast<PanoWarpEntry *>(pano::allocateTable(entries * sizeof(PanoWarpEntry)));
    m->lens2_table = static_cast<PanoWarpEntry *>(pano::allocateTable(entries * sizeof(PanoWarpEntry)));
    m->radius_factors = static_cast<float *>(std::malloc(size_t(out_width) * sizeof(float)));
    const size_t planSize = size_t(horizontal ? out_width : out_height);
    m->plan = static_cast<PanoWarpPlan *>(std::calloc(planSize, sizeof(PanoWarpPlan)));
    if (!m->lens1_table || !m->lens2_table || !m->radius_factors || !m->plan) {
        pano_dual_map_destroy(m);
        return nullptr;
    }
    pano_radius_factors(m->radial_scale, out_width, m->radius_factors);

    if (horizontal) {
        m->first_table = m->lens2_table;
        m->second_table = m->lens1_table;
        planHorizontal(m, format != PANO_PIXEL_YUV420);
    } else {
        m->first_table = rotation == 270 ? m->lens1_table : m->lens2_table;
        m->second_table = rotation == 270 ? m->lens2_table : m->lens1_table;
        planVertical(m);
    }

    try {
        const int half = in_width / 2;
        auto placement = [&](float cx, float cy, float r, bool lens2) {
            // Circle values are validated and bounded, so the truncations cannot overflow.
            return LensPlacement{int(cx), int(cy), int(r), half, in_height, lens2};
        };
        const LensPlacement placements[2] = {placement(m->lens1_cx, m->lens1_cy, m->lens1_radius, false),
                                             placement(m->lens2_cx, m->lens2_cy, m->lens2_radius, true)};
        const pano::LensCurveTable curveTable(curve.angles, curve.radii, count);
        BuildContext contexts[2] = {
            {&curveTable, placements[0].radius / rHalf, m->radius_factors, nullptr},
            {&curveTable, placements[1].radius / rHalf, m->radius_factors, nullptr},
        };
        PanoSeamLines lines{};
        if (m->point_count > 0) {
            float source[50][4], target[50][4];
            std::memcpy(source, m->source_lines, sizeof source);
            std::memcpy(target, m->target_lines, sizeof target);
            pano_seam_lines_build(&source[0][0], &target[0][0], m->point_count, &lines);
            contexts[1].lines = &lines;
        }
        // YUV maps also get the tables in the kernels' layout, filled by the same bands.
        pano::LumaTable *luma[2] = {nullptr, nullptr};
        // Offsets past the kernel table's 24 bits (planes of over 16 million pixels) are read
        // from the entries instead.
        if (format == PANO_PIXEL_YUV420 && kernelTables &&
            size_t(in_width) * size_t(in_height) <= pano::kLumaTableMaxPlane) {
            auto yuv = std::make_unique<PanoWarpYuvTables>();
            pano::allocateLumaTable(yuv->first, m->first_table, entries);
            pano::allocateLumaTable(yuv->second, m->second_table, entries);
            const bool lens1First = m->first_table == m->lens1_table;
            luma[0] = lens1First ? &yuv->first : &yuv->second;
            luma[1] = lens1First ? &yuv->second : &yuv->first;
            if (horizontal)
                yuv->columns = pano::columnRuns(m);
            m->yuv_tables = yuv.release();
        }
        buildTables(m, contexts, placements, luma, workers);
    } catch (const std::bad_alloc &) {
        pano_dual_map_destroy(m);
        return nullptr;
    }

    // The band: rotations 0 and 180, YUV and 4-byte pixels, and at least two rows high.
    const int bh = out_width / 20;
    if (band == 1 && horizontal && format != PANO_PIXEL_RGB24 && bh >= 2) {
        const size_t bytes = format == PANO_PIXEL_YUV420
                                 ? size_t(out_width) * size_t(bh) + 2 * size_t(out_width / 2) * size_t(bh / 2)
                                 : size_t(out_width) * size_t(bh) * 4;
        m->band = static_cast<uint8_t *>(std::malloc(bytes));
        if (!m->band) {
            pano_dual_map_destroy(m);
            return nullptr;
        }
        if (format == PANO_PIXEL_YUV420)
            pano_delight_band_build_yuv420(m->band, out_width, bh);
        else
            pano_delight_band_build_rgba(m->band, out_width, bh);
        m->band_enabled = 1;
        m->band_height = bh;
    }
    return m;
}

// ---- Kernels ----

namespace {

template <size_t Bpp>
inline int sample(const uint8_t *plane, size_t stride, const PanoWarpEntry &e, size_t byte)
{
    const uint8_t *r0 = plane + size_t(e.y) * stride + size_t(e.x) * Bpp + byte;
    const uint8_t *r1 = r0 + stride;
    return ((r0[0] * e.wx0 + r0[Bpp] * e.wx1) * e.wy0 + (r1[0] * e.wx0 + r1[Bpp] * e.wx1) * e.wy1 + 0x8000) >> 16;
}

inline int blend(int a, int b, int w)
{
    return (a * (255 - w) + b * w + 128) >> 8;
}

size_t packedStride(int format, int width)
{
    return format == PANO_PIXEL_RGB24 ? (size_t(width) * 3 + 3) & ~size_t(3) : size_t(width) * 4;
}

// The entries one output row reads: per column from the column plan (horizontal maps), or two
// whole table rows chosen by the row plan (vertical maps).
template <bool Horizontal>
struct RowSource {
    const PanoWarpMap *m;
    const PanoWarpEntry *base[2];
    const PanoWarpEntry *rowA = nullptr;
    const PanoWarpEntry *rowB = nullptr;
    int w = 0;

    RowSource(const PanoWarpMap *map, int y) : m(map)
    {
        const size_t tw = size_t(map->table_width);
        if (Horizontal) {
            base[0] = map->first_table + size_t(y) * tw;
            base[1] = map->second_table + size_t(y) * tw;
        } else {
            base[0] = map->first_table;
            base[1] = map->second_table;
            const PanoWarpPlan &p = map->plan[y];
            rowA = base[p.a] + size_t(p.ia) * tw;
            rowB = p.ramp ? base[p.b] + size_t(p.ib) * tw : nullptr;
            w = p.w;
        }
    }

    // Entry of the leaving lens, entry of the entering one (null outside a ramp), and the weight.
    inline const PanoWarpEntry *at(int x, const PanoWarpEntry **b, int *weight) const
    {
        if (Horizontal) {
            const PanoWarpPlan &p = m->plan[x];
            *b = p.ramp ? base[p.b] + p.ib : nullptr;
            *weight = p.w;
            return base[p.a] + p.ia;
        }
        *b = rowB ? rowB + x : nullptr;
        *weight = w;
        return rowA + x;
    }
};

// The chroma offsets of the out_width / 2 blocks of block row r, each block's region chosen by its
// top-left entry.
template <bool Horizontal>
void chromaOffsetsRow(const PanoWarpMap *m, int r, uint32_t *leaving, uint32_t *entering)
{
    const size_t ow = size_t(m->out_width);
    const size_t cw = size_t(m->in_width) / 2;
    auto offset = [cw](const PanoWarpEntry &e) { return uint32_t(size_t(e.y / 2) * cw + size_t(e.x / 2)); };
    const RowSource<Horizontal> src(m, 2 * r);
    for (size_t x = 0; x + 1 < ow; x += 2) {
        const PanoWarpEntry *eb = nullptr;
        int w = 0;
        leaving[x / 2] = offset(*src.at(int(x), &eb, &w));
        entering[x / 2] = eb ? offset(*eb) : 0;
    }
}

template <bool Horizontal, size_t Bpp>
void remapPackedRows(const PanoWarpMap *m, const uint8_t *in, uint8_t *out, int y0, int y1)
{
    const size_t inStride = packedStride(m->format, m->in_width);
    const size_t outStride = packedStride(m->format, m->out_width);
    for (int y = y0; y < y1; ++y) {
        const RowSource<Horizontal> src(m, y);
        uint8_t *px = out + size_t(y) * outStride;
        for (int x = 0; x < m->out_width; ++x, px += Bpp) {
            const PanoWarpEntry *eb = nullptr;
            int w = 0;
            const PanoWarpEntry &ea = *src.at(x, &eb, &w);
            if (!eb) {
                for (size_t b = 0; b < Bpp; ++b)
                    px[b] = uint8_t(sample<Bpp>(in, inStride, ea, b));
            } else {
                for (size_t b = 0; b < Bpp; ++b)
                    px[b] = uint8_t(blend(sample<Bpp>(in, inStride, ea, b), sample<Bpp>(in, inStride, *eb, b), w));
            }
        }
    }
}

// The same rows of a 4-byte-per-pixel map with a pixel's four bytes at once (SSE4.1 under the
// AVX2 target the other kernels use), in exactly the portable kernel's integer arithmetic: the
// horizontal step as pairs (madd), the vertical one and the blend in 32 bits, and the low byte of
// each result kept as the portable cast keeps it.
__attribute__((target("avx2"))) inline __m128i samplePixel(const uint8_t *in, size_t stride, const PanoWarpEntry &e)
{
    // The pixel pair's bytes as (left, right) word pairs per channel.
    const __m128i pairs = _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const uint8_t *r0 = in + size_t(e.y) * stride + size_t(e.x) * 4;
    const __m128i top = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(r0)), pairs);
    const __m128i bottom = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(r0 + stride)), pairs);
    const __m128i wx = _mm_set1_epi32(int(e.wx0) | int(e.wx1) << 16);
    const __m128i v = _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(_mm_madd_epi16(top, wx), _mm_set1_epi32(e.wy0)),
                                                  _mm_mullo_epi32(_mm_madd_epi16(bottom, wx), _mm_set1_epi32(e.wy1))),
                                    _mm_set1_epi32(0x8000));
    return _mm_srai_epi32(v, 16);
}

template <bool Horizontal>
__attribute__((target("avx2"))) void remapRgbaRowsSimd(const PanoWarpMap *m, const uint8_t *in, uint8_t *out, int y0,
                                                       int y1)
{
    const size_t inStride = packedStride(m->format, m->in_width);
    const size_t outStride = packedStride(m->format, m->out_width);
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    for (int y = y0; y < y1; ++y) {
        const RowSource<Horizontal> src(m, y);
        uint8_t *px = out + size_t(y) * outStride;
        for (int x = 0; x < m->out_width; ++x, px += 4) {
            const PanoWarpEntry *eb = nullptr;
            int w = 0;
            const PanoWarpEntry &ea = *src.at(x, &eb, &w);
            __m128i v = samplePixel(in, inStride, ea);
            if (eb) {
                const __m128i b = samplePixel(in, inStride, *eb);
                v = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(v, _mm_set1_epi32(255 - w)),
                                                               _mm_mullo_epi32(b, _mm_set1_epi32(w))),
                                                 _mm_set1_epi32(128)),
                                   8);
            }
            v = _mm_and_si128(v, lowByte);
            const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(v, v), _mm_setzero_si128()));
            std::memcpy(px, &packed, 4);
        }
    }
}

using Run = pano::ColumnRun;


// The three input planes of a YUV frame; `apart`: each in a buffer of its own (a decoder's frame)
// rather than one after the other.
struct YuvPlanes {
    const uint8_t *y, *u, *v;
    bool apart;
};

YuvPlanes packedPlanes(const PanoWarpMap *m, const uint8_t *in)
{
    const size_t iw = size_t(m->in_width), ih = size_t(m->in_height);
    const uint8_t *u = in + iw * ih;
    return {in, u, u + (iw / 2) * (ih / 2), false};
}

template <bool Horizontal>
void remapYuvRows(const PanoWarpMap *m, const YuvPlanes &planes, uint8_t *out, int y0, int y1)
{
    const size_t iw = size_t(m->in_width), ih = size_t(m->in_height);
    const uint8_t *in = planes.y;
    const uint8_t *inU = planes.u;
    const uint8_t *inV = planes.v;
    const size_t ow = size_t(m->out_width), oh = size_t(m->out_height);
    const size_t chromaRows = (oh + 1) / 2;
    uint8_t *outU = out + ow * oh;
    uint8_t *outV = outU + (ow / 2) * chromaRows;
    const size_t tw = size_t(m->table_width);
    // The luma kernel reads up to 2 bytes past the luma plane: the chroma planes are there (planes
    // apart have readable bytes after them). A map made without the kernel tables is read from its
    // entries, its chroma offsets worked out per row exactly as the tables would hold them.
    const PanoWarpYuvTables *kernelTables = m->yuv_tables;
    const pano::LumaRunFn lumaRun = pano::warpLumaRun();
    const pano::LumaEntriesFn lumaEntries = pano::warpLumaEntries();
    const pano::LumaTable *tables[2] = {kernelTables ? &kernelTables->first : nullptr,
                                        kernelTables ? &kernelTables->second : nullptr};
    const PanoWarpEntry *entryTables[2] = {m->first_table, m->second_table};
    // Horizontal maps: the column plan's runs, kept with the kernel tables or cut here.
    const std::vector<Run> localColumns = Horizontal && !kernelTables ? pano::columnRuns(m) : std::vector<Run>{};
    const std::vector<Run> &columns = kernelTables ? kernelTables->columns : localColumns;
    std::vector<uint8_t> leaving(ow), entering(ow);
    std::vector<uint32_t> chromaRow(ow);
    // The ramp weights of the row's pixels: per column from the plan (horizontal maps), or the
    // row's own weight in every column (vertical maps, filled for each row that has a ramp).
    // The same for the chroma blocks, each weighted as its top-left pixel.
    std::vector<uint8_t> rampWeights(ow), blockWeights(ow / 2);
    if (Horizontal) {
        for (size_t x = 0; x < ow; ++x)
            rampWeights[x] = m->plan[x].w;
        for (size_t i = 0; i < ow / 2; ++i)
            blockWeights[i] = m->plan[2 * i].w;
    }
    const pano::RampBlendFn rampBlendOf = pano::rampBlend();
    // The SIMD form reads up to 3 bytes past a chroma sample's plane on either side (planes apart:
    // after it only).
    const pano::ChromaSamplesFn chromaSamplesOf = planes.apart             ? pano::chromaSamplesApart()
                                                  : (iw / 2) * (ih / 2) >= 3 ? pano::chromaSamples()
                                                                             : pano::chromaSamplesPortable;
    for (int y = y0; y < y1; ++y) {
        uint8_t *row = out + size_t(y) * ow;
        // The two table rows this output row reads (table and index of the row's first entry),
        // and its runs.
        int rowTable[2] = {0, 1};
        size_t rowAt[2] = {size_t(y) * tw, size_t(y) * tw};
        Run whole{};
        if (!Horizontal) {
            const PanoWarpPlan &p = m->plan[y];
            rowTable[0] = p.a, rowTable[1] = p.ramp ? p.b : p.a;
            rowAt[0] = size_t(p.ia) * tw, rowAt[1] = size_t(p.ramp ? p.ib : p.ia) * tw;
            whole = {0, int(ow), 0, 1, 0, 0, bool(p.ramp)};
        }
        auto luma = [&](int side, int32_t index, uint8_t *to, int n) {
            const int table = rowTable[side];
            const size_t at = rowAt[side] + size_t(index);
            if (kernelTables)
                lumaRun(in, iw, *tables[table], at, to, n);
            else
                lumaEntries(in, iw, entryTables[table] + at, to, n);
        };
        const Run *runs = Horizontal ? columns.data() : &whole;
        const size_t runCount = Horizontal ? columns.size() : 1;
        for (size_t r = 0; r < runCount; ++r) {
            const Run &run = runs[r];
            if (!run.ramp) {
                luma(run.a, run.ia, row + run.x0, run.n);
                continue;
            }
            luma(run.a, run.ia, leaving.data(), run.n);
            luma(run.b, run.ib, entering.data(), run.n);
            if (!Horizontal)
                std::fill(rampWeights.begin(), rampWeights.begin() + run.n, m->plan[y].w);
            rampBlendOf(leaving.data(), entering.data(), rampWeights.data() + run.x0, row + run.x0, run.n);
        }
        if (y % 2 != 0)
            continue;
        // Chroma: the nearest samples, blended across the ramps.
        const size_t blocks = ow / 2;
        uint8_t *rowU = outU + size_t(y / 2) * blocks;
        uint8_t *rowV = outV + size_t(y / 2) * blocks;
        if (!kernelTables) {
            chromaOffsetsRow<Horizontal>(m, y / 2, chromaRow.data(), chromaRow.data() + blocks);
            const uint32_t *leavingAt = chromaRow.data();
            const uint32_t *enteringAt = chromaRow.data() + blocks;
            for (size_t i = 0; i < blocks; ++i) {
                // One read of the offset: the byte stores could alias it, so the compiler would
                // read it again for V.
                const uint32_t at = leavingAt[i];
                rowU[i] = inU[at];
                rowV[i] = inV[at];
            }
            for (size_t r = 0; r < runCount; ++r) {
                const Run &run = runs[r];
                if (!run.ramp)
                    continue;
                // The blocks whose top-left column lies in the run.
                for (size_t i = size_t(run.x0 + 1) / 2; i < size_t(run.x0 + run.n + 1) / 2; ++i) {
                    const int w = Horizontal ? m->plan[2 * i].w : m->plan[y].w;
                    rowU[i] = uint8_t(blend(rowU[i], inU[enteringAt[i]], w));
                    rowV[i] = uint8_t(blend(rowV[i], inV[enteringAt[i]], w));
                }
            }
            continue;
        }
        // From the luma offsets of the block's top-left entries, which this row has just read.
        auto lumaOffsets = [&](int side, int32_t index) {
            return tables[rowTable[side]]->offsetX.data() + rowAt[side] + size_t(index);
        };
        for (size_t r = 0; r < runCount; ++r) {
            const Run &run = runs[r];
            // The blocks whose top-left column lies in the run, and that column's place in it.
            const size_t i0 = size_t(run.x0 + 1) / 2, i1 = std::min(blocks, size_t(run.x0 + run.n + 1) / 2);
            if (i1 <= i0)
                continue;
            const size_t first = 2 * i0 - size_t(run.x0);
            chromaSamplesOf(lumaOffsets(run.a, run.ia) + first, iw, inU, inV, rowU + i0, rowV + i0, int(i1 - i0));
            if (!run.ramp)
                continue;
            // The entering lens's samples into the luma row's spare buffers, then the blend.
            chromaSamplesOf(lumaOffsets(run.b, run.ib) + first, iw, inU, inV, entering.data(), leaving.data(),
                            int(i1 - i0));
            if (!Horizontal)
                std::fill(blockWeights.begin() + ptrdiff_t(i0), blockWeights.begin() + ptrdiff_t(i1), m->plan[y].w);
            rampBlendOf(rowU + i0, entering.data(), blockWeights.data() + i0, rowU + i0, int(i1 - i0));
            rampBlendOf(rowV + i0, leaving.data(), blockWeights.data() + i0, rowV + i0, int(i1 - i0));
        }
    }
}

template <bool Horizontal>
void remapRows(const PanoWarpMap *m, const uint8_t *in, uint8_t *out, int y0, int y1)
{
    switch (m->format) {
    case PANO_PIXEL_YUV420:
        remapYuvRows<Horizontal>(m, packedPlanes(m, in), out, y0, y1);
        break;
    case PANO_PIXEL_RGB24:
        remapPackedRows<Horizontal, 3>(m, in, out, y0, y1);
        break;
    default:
        if (pano::warpLumaRun() != pano::warpLumaRunPortable)  // AVX2 there and not switched off
            remapRgbaRowsSimd<Horizontal>(m, in, out, y0, y1);
        else
            remapPackedRows<Horizontal, 4>(m, in, out, y0, y1);
        break;
    }
}

}  // namespace

std::vector<pano::ColumnRun> pano::columnRuns(const PanoWarpMap *m)
{
    std::vector<ColumnRun> runs;
    for (int x = 0; x < m->out_width; ++x) {
        const PanoWarpPlan &p = m->plan[x];
        if (!runs.empty()) {
            ColumnRun &r = runs.back();
            if (r.a == p.a && r.ramp == bool(p.ramp) && r.ia + r.n == p.ia &&
                (!r.ramp || (r.b == p.b && r.ib + r.n == p.ib))) {
                ++r.n;
                continue;
            }
        }
        runs.push_back({x, 1, p.a, p.b, p.ia, p.ib, bool(p.ramp)});
    }
    return runs;
}

// ---- Apply ----

size_t pano_frame_size(int format, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    if (format == PANO_PIXEL_YUV420)
        return size_t(width) * size_t(height) + 2 * (size_t(width) / 2) * ((size_t(height) + 1) / 2);
    return packedStride(format, width) * size_t(height);
}

void pano_dual_map_apply_rows(const PanoWarpMap *map, const uint8_t *in, uint8_t *out, int first_row, int rows)
{
    if (!map || !in || !out || rows <= 0 || first_row < 0 || first_row >= map->out_height)
        return;
    const int end = std::min(map->out_height, first_row + rows);
    if (map->rotation == PANO_ROTATION_0 || map->rotation == PANO_ROTATION_180)
        remapRows<true>(map, in, out, first_row, end);
    else
        remapRows<false>(map, in, out, first_row, end);
    if (map->band_enabled)
        pano::delightBandRows(out, map->band, map->format, map->out_width, map->out_height,
                              map->band_height, map->rotation, first_row, end);
}

namespace {

void applyPlaneRows(const PanoWarpMap *map, const YuvPlanes &planes, uint8_t *out, int first_row, int rows)
{
    const int end = std::min(map->out_height, first_row + rows);
    if (first_row < 0 || first_row >= end)
        return;
    if (map->rotation == PANO_ROTATION_0 || map->rotation == PANO_ROTATION_180)
        remapYuvRows<true>(map, planes, out, first_row, end);
    else
        remapYuvRows<false>(map, planes, out, first_row, end);
    if (map->band_enabled)
        pano::delightBandRows(out, map->band, map->format, map->out_width, map->out_height,
                              map->band_height, map->rotation, first_row, end);
}

}  // namespace

void pano_dual_map_apply_yuv420(const PanoWarpMap *map, const uint8_t *in, uint8_t *out)
{
    if (map && map->format == PANO_PIXEL_YUV420)
        pano_dual_map_apply_rows(map, in, out, 0, map->out_height);
}

void pano_dual_map_apply(const PanoWarpMap *map, const uint8_t *in, uint8_t *out)
{
    if (map)
        pano_dual_map_apply_rows(map, in, out, 0, map->out_height);
}

namespace {

// Runs rows(first_row, rows) over the map's output in bands of an even number of rows (chroma rows
// are never shared) on `threads` threads, several bands per thread so that a thread slowed down by
// other work, or woken late, takes fewer and the last band ends soon after the others; the pool's
// threads are started only once.
template <class Rows>
void applyInBands(const PanoWarpMap *map, int threads, const Rows &rows)
{
    constexpr int kBandsPerThread = 8;
    const int n = std::clamp(threads, 1, 64);
    if (n == 1) {
        rows(0, map->out_height);
        return;
    }
    const int pairs = (map->out_height + 1) / 2;
    const int bands = std::min(pairs, kBandsPerThread * n);
    const int perBand = (pairs + bands - 1) / bands;
    const int count = (pairs + perBand - 1) / perBand;
    pano::parallelFor(count, n, [&](int band) { rows(band * perBand * 2, perBand * 2); });
}

}  // namespace

void pano_dual_map_apply_threads(const PanoWarpMap *map, const uint8_t *in, uint8_t *out, int threads)
{
    if (!map)
        return;
    applyInBands(map, threads, [&](int first, int rows) { pano_dual_map_apply_rows(map, in, out, first, rows); });
}

void pano_dual_map_apply_planes_threads(const PanoWarpMap *map, const uint8_t *y, const uint8_t *u,
                                        const uint8_t *v, uint8_t *out, int threads)
{
    if (!map || map->format != PANO_PIXEL_YUV420 || !y || !u || !v || !out)
        return;
    const YuvPlanes planes{y, u, v, true};
    applyInBands(map, threads, [&](int first, int rows) { applyPlaneRows(map, planes, out, first, rows); });
}
