// The viewer's mark mesh: for each lens a grid of source-pixel positions over its half of the
// sphere, and the entry points that read a record and build it.
#include <pano/lens_model.h>
#include <pano/mesh.h>

#include "record/record_read.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kPi = 3.1415926535898;
constexpr double kTwoPi = 6.2831853071796;
constexpr int kLens2FirstRow = 39;  // global row of lens 2's array row 0

// Clamps into [0, half - 1]; NaN lands on 0.
float clampPosition(double v, int half)
{
    v = std::min(v, double(half - 1));
    if (!(v > 0))
        v = 0;
    return float(v);
}

int meshFromBytes(const uint8_t *data, size_t length, char *uuid, int width, int height,
                  float *left, float *right)
{
    pano::RecordReadOptions options;
    options.cameraUuid = uuid;
    PanoCalibration calibration;
    if (int rc = pano::readCalibrationRecord(data, length, options, &calibration); rc != PANO_OK)
        return rc;
    pano_mesh_build(&calibration, width, height, PANO_MESH_COLUMNS, PANO_MESH_ROWS, left, right);
    return PANO_OK;
}

}  // namespace

void pano_mesh_build(const PanoCalibration *cal, int width, int /*height*/, int columns, int rows,
                     float *left, float *right)
{
    if (!cal || !left || !right || columns != PANO_MESH_COLUMNS || rows != PANO_MESH_ROWS ||
        width < 2)
        return;
    const float s = float(width) / 1920.0f;
    // Centres truncated towards zero, kept in floating point so no value can overflow an int.
    const double cx1 = std::trunc(s * cal->lens1_cx);
    const double cy1 = std::trunc(s * cal->lens1_cy);
    const double cx2 = std::trunc(s * cal->lens2_cx);
    const double cy2 = std::trunc(s * cal->lens2_cy);
    const float r1 = s * cal->lens1_radius;
    const float r2 = s * cal->lens2_radius;
    const int half = width / 2;

    const PanoLensCurve curve = pano_lens_curve(cal->curve);
    auto lookup = [&](double angle, double scale) {
        return pano_lens_curve_lookup(curve.angles, curve.radii, curve.count, angle, scale);
    };
    const double edge = lookup(cal->fov * kPi / 360.0, 1.0);
    const double scale1 = r1 / edge;
    const double scale2 = r2 / edge;

    float factors[PANO_MESH_COLUMNS];
    pano_radius_factors(cal->radial_scale, PANO_MESH_COLUMNS - 1, factors);
    factors[PANO_MESH_COLUMNS - 1] = factors[0];

    const int points = std::min(cal->point_count, PANO_SEAM_POINTS_MAX);
    PanoSeamLines lines{};
    if (points > 0) {
        float source[PANO_SEAM_POINTS_MAX][4];
        float target[PANO_SEAM_POINTS_MAX][4];
        std::memcpy(source, cal->source_lines, sizeof source);
        std::memcpy(target, cal->target_lines, sizeof target);
        pano_seam_lines_build(&source[0][0], &target[0][0], points, &lines);
    }

    const double step = kTwoPi / 180.0;

    // Lens 1: global rows 0-51, azimuth running from 0 down to -360 degrees.
    double theta = 0;
    for (int r = 0; r < rows; ++r, theta += step) {
        // The incidence angle is the row's: one curve lookup serves the whole row.
        const double rowRadius = lookup(theta, scale1);
        double phi = 0;
        for (int c = 0; c < columns; ++c, phi -= step) {
            const double R = rowRadius * factors[c];
            float *out = left + 2 * (r * columns + c);
            out[0] = clampPosition(cx1 + R * std::cos(phi), half);
            out[1] = clampPosition(cy1 + R * std::sin(phi), half);
        }
    }

    // Lens 2: global rows 39-90, its own incidence angle falling to 0 at its axis, azimuth from
    // -180 up to +180 degrees; its directions move by the seam correction when there is one.
    theta = kPi - kLens2FirstRow * step;
    for (int r = 0; r < rows; ++r, theta -= step) {
        double phi = -kPi;
        for (int c = 0; c < columns; ++c, phi += step) {
            double p = phi;
            double t = theta;
            if (points > 0)
                pano_seam_correct(&lines, float(theta), float(phi), &p, &t);
            const double R = lookup(t, scale2) * factors[c];
            float *out = right + 2 * (r * columns + c);
            out[0] = clampPosition(cx2 + R * std::cos(p), half) + float(half);
            out[1] = clampPosition(cy2 + R * std::sin(p), half);
        }
    }
}

int pano_record_has_calibration(const uint8_t *data, int length)
{
    PanoCalibration calibration;
    const size_t n = (data && length > 0) ? size_t(length) : 0;
    return pano::readCalibrationRecord(data, n, {}, &calibration) == PANO_OK ? 1 : 0;
}

int pano_mesh_from_buffer(const uint8_t *data, int length, int width, int height, float *left,
                          float *right)
{
    const size_t n = (data && length > 0) ? size_t(length) : 0;
    return meshFromBytes(data, n, nullptr, width, height, left, right);
}

int pano_mesh_from_media_file(PanoPayloadReader reader, const char *path, int width, int height,
                              float *left, float *right)
{
    PanoPayload payload{};
    if (int rc = pano::readMediaPayload(reader, path, &payload); rc != PANO_OK)
        return rc;
    const int rc = meshFromBytes(payload.data, size_t(payload.length), nullptr, width, height,
                                 left, right);
    pano_payload_free(&payload);
    return rc;
}

int pano_mesh_from_mp4(const char *path, int width, int height, float *left, float *right)
{
    return pano_mesh_from_media_file(pano_mp4_read_user_data, path, width, height, left, right);
}

int pano_mesh_from_jpeg(const char *path, int width, int height, float *left, float *right)
{
    return pano_mesh_from_media_file(pano_jpeg_read_exif_block, path, width, height, left, right);
}

int pano_mesh_from_calibration_file(const char *path, int width, int height, char *camera_uuid,
                                    float *left, float *right)
{
    std::vector<uint8_t> content;
    if (int rc = pano::readCalibrationFile(path, &content); rc != PANO_OK)
        return rc;
    return meshFromBytes(content.data(), content.size(), camera_uuid, width, height, left, right);
}
