// The viewer's mesh and its entry points: record reads from buffers, media files and the
// calibration file, lens-data validation, and the mesh geometry against an independent reference.
#include <pano/aes.h>
#include <pano/lens_model.h>
#include <pano/mesh.h>

#include <mediagen/container_writer.h>
#include <mediagen/record_builder.h>

#include <gtest/gtest.h>

#include "file_dir_fixture.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>

namespace {

using mediagen::Bytes;
constexpr int kFloats = PANO_MESH_FLOATS;
// Every mesh float starts at this value; one still equal to it marks an entry that the entry point
// did not write.
constexpr float kSentinel = -12345.0f;

// Both output buffers are prefilled with the sentinel, so a failing call can be checked for
// leaving them as it found them.
struct Mesh {
    std::vector<float> left = std::vector<float>(kFloats, kSentinel);
    std::vector<float> right = std::vector<float>(kFloats, kSentinel);
    // True only if every float of both lenses still holds the sentinel; a single written entry
    // makes it false.
    bool untouched() const
    {
        for (size_t i = 0; i < size_t(kFloats); ++i) {
            if (left[i] != kSentinel || right[i] != kSentinel)
                return false;
        }
        return true;
    }
    // Points are interleaved x,y pairs with 181 columns per row: row 1, column 2 is x at 2 * (181
    // + 2) = 366 and y at 367.
    float lx(int r, int c) const { return left[size_t(2 * (r * 181 + c))]; }
    float ly(int r, int c) const { return left[size_t(2 * (r * 181 + c) + 1)]; }
    float rx(int r, int c) const { return right[size_t(2 * (r * 181 + c))]; }
    float ry(int r, int c) const { return right[size_t(2 * (r * 181 + c) + 1)]; }
};

// A record with default contents except for the lens data, which is serialized from cal.
Bytes withCalibration(const PanoCalibration &cal)
{
    mediagen::RecordSpec spec;
    spec.lensData = mediagen::lensDataBytes(cal);
    return mediagen::buildRecord(spec);
}

// Height is passed as width / 2, which gives 960 for the default 1920.
int fromBuffer(const Bytes &b, Mesh &m, int width = 1920)
{
    return pano_mesh_from_buffer(b.data(), int(b.size()), width, width / 2, m.left.data(), m.right.data());
}

// Mark data as the application keeps it: 8000 bytes with the record at `offset`.
Bytes markData(const Bytes &record, size_t offset)
{
    // Zero-filled to PANO_MARK_DATA_LENGTH; the caller must keep offset + record size within it.
    Bytes b(PANO_MARK_DATA_LENGTH, 0);
    std::copy(record.begin(), record.end(), b.begin() + long(offset));
    return b;
}

struct MeshFiles : FileDirFixture {
    MeshFiles() : FileDirFixture("pano_mesh") {}
};

// Every buffer-level failure gives its code and leaves the mesh untouched.
TEST(MeshEntry, BufferCases)
{
    const Bytes good = mediagen::buildRecord();
    Bytes tagAtEnd(100, 'x');
    std::memcpy(tagAtEnd.data() + 84, PANO_RECORD_TAG, 16);  // tag + 20 lies past the end
    Bytes tagNearEnd(100, 'x');
    std::memcpy(tagNearEnd.data() + 70, PANO_RECORD_TAG, 16);  // text runs to the end unterminated
    // Nonzero bytes right after the 16-byte tag (70 + 16 = 86) mean the text is not empty, so it
    // gets as far as deciphering, which then fails.
    tagNearEnd[86] = 1, tagNearEnd[87] = 2, tagNearEnd[88] = 3, tagNearEnd[89] = 4;
    mediagen::StoreOptions badPadding;
    badPadding.badPadding = true;
    mediagen::StoreOptions notBlocks;
    notBlocks.dropCipherBytes = 5;
    mediagen::RecordSpec shortLens;
    shortLens.lensData = Bytes(1650, 0);
    // With both the mode and the data removed, the expected NO_LENS_MODE shows that the missing
    // mode is reported before the missing data.
    mediagen::RecordSpec nothing;
    nothing.lensMode.reset();
    nothing.noLensData = true;
    mediagen::RecordSpec noMode;
    noMode.lensMode.reset();
    mediagen::RecordSpec noLens;
    noLens.noLensData = true;
    // A record whose mode is single-lens, carrying single-lens data, is still rejected as
    // PANO_ERR_LENS_DATA.
    mediagen::RecordSpec single;
    single.lensMode = PANO_LENS_SINGLE;
    single.lensData = mediagen::lensDataBytes(mediagen::defaultSingleLens());
    mediagen::RecordSpec tinyText;

    struct Case {
        const char *name;
        Bytes data;
        int result;
    };
    const Case cases[] = {
        {"15 bytes", Bytes(good.begin(), good.begin() + 15), PANO_ERR_NO_TAG},
        {"no tag", Bytes(200, 'A'), PANO_ERR_NO_TAG},
        {"record ending at the buffer's end", markData(good, PANO_MARK_DATA_LENGTH - good.size()), PANO_OK},
        {"record at the start", markData(good, 0), PANO_OK},
        {"tag in the last 20 bytes", tagAtEnd, PANO_ERR_EMPTY_TEXT},
        {"text to the end of the buffer", tagNearEnd, PANO_ERR_DECIPHER},
        {"bad padding", mediagen::buildRecord({}, badPadding), PANO_ERR_DECIPHER},
        {"ciphertext not whole blocks", mediagen::buildRecord({}, notBlocks), PANO_ERR_DECIPHER},
        {"lens data 1650 bytes", mediagen::buildRecord(shortLens), PANO_ERR_LENS_DATA},
        {"no mode and no data", mediagen::buildRecord(nothing), PANO_ERR_NO_LENS_MODE},
        {"no mode", mediagen::buildRecord(noMode), PANO_ERR_NO_LENS_MODE},
        {"no lens data", mediagen::buildRecord(noLens), PANO_ERR_LENS_DATA},
        {"single-lens data", mediagen::buildRecord(single), PANO_ERR_LENS_DATA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        EXPECT_EQ(fromBuffer(c.data, m), c.result);
        // Success must write the mesh and any failure must leave it untouched;
        // pano_record_has_calibration returns 1 exactly for the cases that succeed.
        EXPECT_EQ(m.untouched(), c.result != PANO_OK);
        EXPECT_EQ(pano_record_has_calibration(c.data.data(), int(c.data.size())), c.result == PANO_OK ? 1 : 0);
    }
}

// The first tag counts even when its text is damaged and a sound record follows.
TEST(MeshEntry, FirstTagWinsEvenDamaged)
{
    mediagen::StoreOptions damaged;
    damaged.damageText = true;
    Bytes twice = mediagen::buildRecord({}, damaged);
    const Bytes good = mediagen::buildRecord();
    // The damaged record comes first, separated by a newline from the sound one.
    twice.push_back('\n');
    twice.insert(twice.end(), good.begin(), good.end());
    Mesh m;
    EXPECT_EQ(fromBuffer(twice, m), PANO_ERR_DECIPHER);
    // The same good record read alone succeeds, so the failure above came from the first tag and
    // not from the second record.
    EXPECT_EQ(fromBuffer(good, m), PANO_OK);
}

// Lens data stored with 1656 bytes uses its first 1652.
TEST(MeshEntry, LongLensDataBuildsTheSameMesh)
{
    PanoCalibration cal = mediagen::defaultCalibration(1, 195.0f);
    cal.lens2_cx = 470.0f;
    Bytes longData = mediagen::lensDataBytes(cal);
    // Four trailing bytes make the data 1656 bytes long; the mesh must still equal the one built
    // from the unpadded calibration.
    longData.insert(longData.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    mediagen::RecordSpec spec;
    spec.lensData = longData;
    Mesh a, b;
    ASSERT_EQ(fromBuffer(mediagen::buildRecord(spec), a), PANO_OK);
    ASSERT_EQ(fromBuffer(withCalibration(cal), b), PANO_OK);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

// A record under the default key must not read while the application has set another key.
TEST(MeshEntry, RecordKeyIsASetting)
{
    const Bytes record = mediagen::buildRecord();
    // The key is process-wide state: it is saved here and restored below, or every later test
    // would run under the other key.
    const std::array<uint8_t, 16> original = pano_record_key();
    const uint8_t other[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    pano_record_key_set(other);
    Mesh m;
    EXPECT_EQ(fromBuffer(record, m), PANO_ERR_DECIPHER);
    EXPECT_TRUE(m.untouched());
    // Records made under the new key read.
    EXPECT_EQ(fromBuffer(mediagen::buildRecord(), m), PANO_OK);
    // After the original key is restored, the record made under it reads again.
    pano_record_key_set(original.data());
    EXPECT_EQ(fromBuffer(record, m), PANO_OK);
}

// The calibration file entry: path, open, size and identifier cases.
TEST_F(MeshFiles, CalibrationFileCases)
{
    mediagen::RecordSpec longId;
    longId.cameraUuid = std::string(37, 'C');
    const std::string good = write("CONFIG.INI", mediagen::calibrationIni(mediagen::buildRecord()));
    const std::string id37 = write("id37.ini", mediagen::calibrationIni(mediagen::buildRecord(longId)));
    const std::string empty = write("empty.ini", {});
    const std::string ten = write("ten.ini", Bytes(10, 'x'));
    // 2 << 20 = 2 MiB, which this entry point answers with PANO_ERR_NO_MEMORY.
    const std::string big = write("big.ini", Bytes(2 << 20, 'x'));
    // A 37-character identifier plus its terminator needs 38 bytes, one more than this buffer
    // holds; with this buffer the table expects NO_CAMERA_UUID, and PANO_OK when no buffer is
    // passed.
    char uuid[37];
    struct Case {
        const char *name;
        const char *path;
        char *uuid;
        int result;
    };
    // A path inside the fixture directory that is never written.
    const std::string missing = dir_ + "/missing.ini";
    const Case cases[] = {
        {"null path", nullptr, nullptr, PANO_ERR_NO_PATH},
        {"missing", missing.c_str(), nullptr, PANO_ERR_OPEN},
        {"empty", empty.c_str(), nullptr, PANO_ERR_EMPTY_FILE},
        {"10 bytes", ten.c_str(), nullptr, PANO_ERR_NO_TAG},
        {"2 MiB", big.c_str(), nullptr, PANO_ERR_NO_MEMORY},
        {"37-character identifier with a buffer", id37.c_str(), uuid, PANO_ERR_NO_CAMERA_UUID},
        {"37-character identifier without a buffer", id37.c_str(), nullptr, PANO_OK},
        {"sound file", good.c_str(), uuid, PANO_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Refilled before each case, so uuid[0] == '#' afterwards shows that nothing was written
        // on failure or with a null buffer.
        std::memset(uuid, '#', sizeof uuid);
        Mesh m;
        EXPECT_EQ(pano_mesh_from_calibration_file(c.path, 1920, 960, c.uuid, m.left.data(), m.right.data()), c.result);
        EXPECT_EQ(m.untouched(), c.result != PANO_OK);
        if (c.uuid && c.result == PANO_OK)
            EXPECT_STREQ(uuid, "TAVRIX-SIM-0001");
        else
            EXPECT_EQ(uuid[0], '#');
    }
}

// Media files: the payload decides (the reader's code is not looked at).
TEST_F(MeshFiles, MediaFileCases)
{
    using mediagen::mp4Box;
    const Bytes ftyp = mp4Box("ftyp", Bytes(8, 'i'));
    const std::string mp4 = write("a.mp4", mediagen::mp4WithRecord(mediagen::buildRecord(), true));
    mediagen::ExifOptions afterApp0;
    afterApp0.placement = mediagen::ExifPlacement::AfterFirstApp;
    afterApp0.iso = 100;
    const std::string jpg = write("a.jpg", mediagen::insertExif(mediagen::jpegSkeleton(true, false),
                                                                mediagen::buildRecord(), afterApp0));
    // A udta box with no payload gives NO_PAYLOAD, while the 10-byte payload on the next line
    // reaches the tag search and gives NO_TAG.
    const std::string emptyPayload = write("e.mp4", mediagen::concat({ftyp, mp4Box("moov", mp4Box("udta", {}))}));
    const std::string tenPayload = write("t.mp4", mediagen::concat({ftyp, mp4Box("moov", mp4Box("udta", Bytes(10, 'x')))}));
    // 100 zero bytes make the reader itself fail, and that failure shares the code NO_PAYLOAD with
    // an empty payload.
    const std::string notMp4 = write("n.mp4", Bytes(100, 0));
    struct Case {
        const char *name;
        PanoPayloadReader reader;
        const char *path;
        int result;
    };
    const Case cases[] = {
        {"mp4", pano_mp4_read_user_data, mp4.c_str(), PANO_OK},
        {"jpeg", pano_jpeg_read_exif_block, jpg.c_str(), PANO_OK},
        {"null path", pano_mp4_read_user_data, nullptr, PANO_ERR_NO_PATH},
        {"empty payload", pano_mp4_read_user_data, emptyPayload.c_str(), PANO_ERR_NO_PAYLOAD},
        {"10-byte payload", pano_mp4_read_user_data, tenPayload.c_str(), PANO_ERR_NO_TAG},
        {"reader fails", pano_mp4_read_user_data, notMp4.c_str(), PANO_ERR_NO_PAYLOAD},
        {"jpeg reader on an mp4", pano_jpeg_read_exif_block, mp4.c_str(), PANO_ERR_NO_PAYLOAD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        EXPECT_EQ(pano_mesh_from_media_file(c.reader, c.path, 1920, 960, m.left.data(), m.right.data()), c.result);
        EXPECT_EQ(m.untouched(), c.result != PANO_OK);
    }
    // The mp4 and jpeg wrappers carry the same record, so they must produce the same left mesh.
    Mesh a, b;
    EXPECT_EQ(pano_mesh_from_mp4(mp4.c_str(), 1920, 960, a.left.data(), a.right.data()), PANO_OK);
    EXPECT_EQ(pano_mesh_from_jpeg(jpg.c_str(), 1920, 960, b.left.data(), b.right.data()), PANO_OK);
    EXPECT_EQ(a.left, b.left);
}

// ---- Geometry ----

Mesh build(const PanoCalibration &cal, int width = 1920)
{
    Mesh m;
    // 181 columns and 52 rows, matching the 181 stride the Mesh accessors assume.
    pano_mesh_build(&cal, width, width / 2, 181, 52, m.left.data(), m.right.data());
    return m;
}

// Row 0 is the lens axis: every column at the centre; nothing beyond half - 1.
TEST(MeshGeometry, AxisRowAndClamps)
{
    const Mesh m = build(mediagen::defaultCalibration(0, 200.0f));
    for (int c = 0; c < 181; ++c) {
        // Row 0 is the lens axis, so every column collapses to the point (480, 480) that the
        // default calibration puts there.
        EXPECT_FLOAT_EQ(m.lx(0, c), 480.0f);
        EXPECT_FLOAT_EQ(m.ly(0, c), 480.0f);
    }
    for (int i = 0; i < kFloats; ++i) {
        EXPECT_LE(m.left[size_t(i)], 959.0f);
        EXPECT_GE(m.left[size_t(i)], 0.0f);
        // Even indices are x, and right-lens x carries the +960 half offset, which is removed
        // before the range check; odd indices are y and are not shifted.
        const float v = (i % 2 == 0) ? m.right[size_t(i)] - 960.0f : m.right[size_t(i)];
        EXPECT_LE(v, 959.0f);
        EXPECT_GE(v, 0.0f);
    }
}

// Without seam points and with equal circles, lens 2 is lens 1 mirrored about the centre.
TEST(MeshGeometry, Lens2MirrorsLens1WithoutSeamPoints)
{
    PanoCalibration cal = mediagen::defaultCalibration(2, 190.0f);
    cal.lens1_radius = cal.lens2_radius = 400.0f;
    const Mesh m = build(cal);
    for (int r = 0; r < 52; ++r) {
        for (int c = 0; c < 181; ++c) {
            // Row r of lens 2 pairs with row 51 - r of lens 1, and x reflects about 480: x2 - 960
            // = 960 - x1.
            EXPECT_NEAR(m.rx(r, c) - 960.0f, 2 * 480.0f - m.lx(51 - r, c), 2e-3) << r << " " << c;
            EXPECT_NEAR(m.ry(r, c), m.ly(51 - r, c), 2e-3) << r << " " << c;
        }
    }
}

// Independent double-precision reference of the mesh geometry (no seam lines).
double refLookup(const PanoLensCurve &c, double angle)
{
    // Negative angles give radius 0, as the lookup under test does.
    if (angle < 0)
        return 0;
    int k = 0;
    // k ends at the last node whose angle is <= angle, and stays 0 below angles[1].
    while (k + 1 < c.count && c.angles[k + 1] <= angle)
        ++k;
    // A five-node window centred on k, clamped so it fits the table: with count 51, k = 50 gives s
    // = 46 (nodes 46-50) and k = 1 gives s = 0.
    const int s = std::clamp(k - 2, 0, c.count - 5);
    double sum = 0;
    // Lagrange form over the window, so each node inside it is reproduced exactly.
    for (int i = s; i < s + 5; ++i) {
        double num = 1, den = 1;
        for (int j = s; j < s + 5; ++j) {
            if (j != i) {
                num *= angle - c.angles[j];
                den *= c.angles[i] - c.angles[j];
            }
        }
        sum += c.radii[i] * num / den;
    }
    return sum;
}

// lo is the base factor (radial_scale) and k is a column in 0..179.
double refFactor(double lo, int k)
{
    // The profile as a piecewise linear function of azimuth (degrees), controls at 3.75 + 7.5 i.
    double v[11];
    v[0] = lo;
    // The ramp rises 0.0018 per control and is capped at lo + 0.013: v[7] = lo + 0.0126, and v[8]
    // to v[10] all equal lo + 0.013.
    for (int i = 1; i <= 10; ++i)
        v[i] = std::min(lo + 0.013, v[i - 1] + 0.0018);
    double control[48];
    for (int i = 0; i < 48; ++i)
        control[i] = lo;
    // Controls 27-35 climb the ramp, 36 is the peak, and 37-45 mirror it back down (control[37] =
    // v[9], control[45] = v[1]).
    for (int i = 27; i <= 35; ++i)
        control[i] = v[i - 26];
    control[36] = v[10];
    for (int i = 37; i <= 45; ++i)
        control[i] = v[46 - i];
    // 48 controls 40 pixels apart cover 1920 pixels, with control i at pixel 20 + 40 i. Negative
    // offsets wrap: s = 5 gives q = 1905, i = 47, j = 25, interpolating toward control[0].
    auto sample = [&](int s) {
        s = std::min(s, 1919);
        const int q = ((s - 20) % 1920 + 1920) % 1920;
        const int i = q / 40, j = q % 40;
        return control[i] + j * (control[(i + 1) % 48] - control[i]) / 40.0;
    };
    // Column k maps to pixel k * 1920 / 180. For k = 1, p = 10.67, i = 10 and w = 0.33, which
    // weights sample(10) by a third and sample(11) by two thirds.
    const double p = k * 1920.0 / 180.0;
    const int i = int(p);
    const double w = i + 1 - p;
    return w * sample(i) + (1 - w) * sample(i + 1);
}

TEST(MeshGeometry, MatchesDoublePrecisionReference)
{
    for (uint32_t curve : {0u, 1u, 2u}) {
        PanoCalibration cal = mediagen::defaultCalibration(curve, curve == 1 ? 200.0f : 190.0f);
        cal.lens1_cx = 470.0f, cal.lens1_cy = 490.0f, cal.lens1_radius = 470.0f;
        cal.lens2_cx = 485.0f, cal.lens2_cy = 475.0f, cal.lens2_radius = 478.0f;
        cal.radial_scale = 0.98f;
        const int width = 1920, half = 960;
        const Mesh m = build(cal, width);
        const PanoLensCurve c = pano_lens_curve(curve);
        // The curve's radius at half the fov in radians (fov * pi / 360); dividing by it maps the
        // field's edge onto the lens radius.
        const double edge = refLookup(c, cal.fov * M_PI / 360.0);
        const double step = 2 * M_PI / 180;
        for (int lens = 0; lens < 2; ++lens) {
            const double cx = lens ? 485 : 470, cy = lens ? 475 : 490, radius = lens ? 478 : 470;
            for (int r = 0; r < 52; ++r) {
                for (int col = 0; col < 181; ++col) {
                    // Rows are 2 degrees apart: lens 1 runs from the axis outward, and lens 2's
                    // row 51 is theta 0 while its row 0 is 102 degrees, mirroring lens 1.
                    const double theta = lens ? M_PI - (39 + r) * step : r * step;
                    // Lens 1's azimuth decreases with the column, while lens 2's increases from
                    // -pi.
                    const double phi = lens ? -M_PI + col * step : -col * step;
                    // col % 180 makes column 180 reuse column 0's factor, closing the circle.
                    const double R = refLookup(c, theta) * radius / edge * refFactor(0.98, col % 180);
                    // Each point is clamped into its own 960-pixel half before lens 2 is shifted
                    // into the right half.
                    double x = std::clamp(cx + R * std::cos(phi), 0.0, half - 1.0);
                    const double y = std::clamp(cy + R * std::sin(phi), 0.0, half - 1.0);
                    if (lens)
                        x += half;
                    const float gx = lens ? m.rx(r, col) : m.lx(r, col);
                    const float gy = lens ? m.ry(r, col) : m.ly(r, col);
                    // ASSERT stops the test at the first mismatch instead of reporting every later
                    // point.
                    ASSERT_NEAR(gx, x, 1e-3) << curve << " lens " << lens << " " << r << " " << col;
                    ASSERT_NEAR(gy, y, 1e-3) << curve << " lens " << lens << " " << r << " " << col;
                }
            }
        }
    }
}

// Calibrations that fail validation give 1009 through the buffer entry (no UB under UBSan).
TEST(MeshValidation, RejectsUnusableLensData)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas cannot capture; nan and inf are passed in as
        // arguments instead.
        void (*change)(PanoCalibration &, float, float);
    };
    const Case cases[] = {
        {"NaN fov", [](PanoCalibration &c, float n, float) { c.fov = n; }},
        {"+inf radius", [](PanoCalibration &c, float, float i) { c.lens1_radius = i; }},
        {"-inf radius", [](PanoCalibration &c, float, float i) { c.lens2_radius = -i; }},
        {"fov 0", [](PanoCalibration &c, float, float) { c.fov = 0; }},
        {"fov -5", [](PanoCalibration &c, float, float) { c.fov = -5; }},
        {"fov 360", [](PanoCalibration &c, float, float) { c.fov = 360; }},
        {"radial_scale 0", [](PanoCalibration &c, float, float) { c.radial_scale = 0; }},
        {"radial_scale NaN", [](PanoCalibration &c, float n, float) { c.radial_scale = n; }},
        {"point_count 51", [](PanoCalibration &c, float, float) { mediagen::setIdentitySeamLines(c, 50); c.point_count = 51; }},
        {"y_a = y_b", [](PanoCalibration &c, float, float) { mediagen::setIdentitySeamLines(c, 4); c.source_lines[2][3] = c.source_lines[2][1]; }},
        {"point at y = 960", [](PanoCalibration &c, float, float) { mediagen::setIdentitySeamLines(c, 4); c.target_lines[1][1] = 960; }},
        {"NaN point", [](PanoCalibration &c, float n, float) { mediagen::setIdentitySeamLines(c, 4); c.target_lines[3][0] = n; }},
        {"centre 1e9", [](PanoCalibration &c, float, float) { c.lens1_cx = 1e9f; }},
        {"radius 0", [](PanoCalibration &c, float, float) { c.lens1_radius = 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PanoCalibration cal = mediagen::defaultCalibration();
        c.change(cal, nan, inf);
        // Validation and the buffer entry must agree: the direct check fails, and the same data
        // stored in a record gives LENS_DATA without touching the mesh.
        EXPECT_FALSE(pano_calibration_validate(&cal));
        Mesh m;
        EXPECT_EQ(fromBuffer(withCalibration(cal), m), PANO_ERR_LENS_DATA);
        EXPECT_TRUE(m.untouched());
    }
    // A negative point count counts as none.
    PanoCalibration minusOne = mediagen::defaultCalibration();
    // -1 must build exactly the same mesh as the default calibration's point count.
    minusOne.point_count = -1;
    Mesh a, b;
    ASSERT_EQ(fromBuffer(withCalibration(minusOne), a), PANO_OK);
    ASSERT_EQ(fromBuffer(withCalibration(mediagen::defaultCalibration()), b), PANO_OK);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

// Whatever passes validation builds finite positions inside the frame's halves.
TEST(MeshValidation, ValidCalibrationsStayInside)
{
    // A fixed seed keeps the 300 random calibrations the same on every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, 1);
    int built = 0;
    for (int i = 0; i < 300; ++i) {
        PanoCalibration cal{};
        // fov spans -20..380, so many samples fail validation on purpose.
        cal.fov = u(rng) * 400 - 20;
        cal.curve = rng() % 4;
        cal.lens1_cx = u(rng) * 8000 - 4000, cal.lens1_cy = u(rng) * 2000 - 500;
        cal.lens2_cx = u(rng) * 2000 - 500, cal.lens2_cy = u(rng) * 2000 - 500;
        cal.lens1_radius = u(rng) * 8000, cal.lens2_radius = u(rng) * 1000;
        cal.radial_scale = u(rng) * 3;
        cal.point_count = int(rng() % 8);
        for (int j = 0; j < 50; ++j) {
            for (int k = 0; k < 4; ++k) {
                cal.source_lines[j][k] = k % 2 ? u(rng) * 959 : u(rng) * 1920;
                cal.target_lines[j][k] = k % 2 ? u(rng) * 959 : u(rng) * 1920;
            }
        }
        if (!pano_calibration_validate(&cal))
            continue;
        ++built;
        // The width is one of 640, 1280, 1920 or 2560, and the half is width / 2.
        const int width = 640 + int(rng() % 4) * 640;
        const float half = float(width / 2);
        const Mesh m = build(cal, width);
        for (int k = 0; k < kFloats; ++k) {
            const float l = m.left[size_t(k)];
            // The same even/odd rule as before: only right-lens x values carry the half offset.
            const float r = (k % 2 == 0) ? m.right[size_t(k)] - half : m.right[size_t(k)];
            ASSERT_TRUE(std::isfinite(l) && l >= 0 && l <= half - 1) << i << " " << k << " " << l;
            ASSERT_TRUE(std::isfinite(r) && r >= 0 && r <= half - 1) << i << " " << k << " " << r;
        }
    }
    // Guards against validation rejecting nearly everything, which would leave the range checks
    // untested.
    EXPECT_GT(built, 20);
}

}  // namespace
