// Photo export entry: result codes and clean-up, the output's structure and quality tables, the
// shared lens data, sizes that used to over-read, and the panorama against the rendered pattern.
#include "photo_fixtures.h"

#include <pano/jpgcodec.h>
#include <pano/pano_enhance.h>
#include <pano/single_map.h>
#include <pano/warp_map.h>

#include <mediagen/fisheye_renderer.h>

#include "photo_stitch_internal.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <tuple>

namespace {

using namespace photo_fixtures;

// ---- Result codes ----

// Catches record faults that decode anyway, leave an output file, or touch the shared lens data.
TEST(PhotoStitch, RecordFailuresTable)
{
    TempDir dir;
    const Bytes photo = withRecord(turboJpeg(64, 32, TJSAMP_420), dualSpec());
    const std::string in = dir.file("in.jpg", photo);
    const std::string out = dir.name("out.jpg");

    auto spec = [](auto change) {
        mediagen::RecordSpec s;
        change(s);
        return markWithRecord(s);
    };
    Bytes tagAtEnd(PANO_MARK_DATA_LENGTH, 0);
    const Bytes record = mediagen::buildRecord();
    std::memcpy(tagAtEnd.data() + PANO_MARK_DATA_LENGTH - 18, record.data(), 18);
    PanoCalibration nanFov = mediagen::defaultCalibration();
    nanFov.fov = std::numeric_limits<float>::quiet_NaN();
    PanoSingleLensParams hugeRadius = mediagen::defaultSingleLens(960, 540, 1e30f);

    struct Case {
        const char *name;
        const char *input;
        Bytes mark;
        bool nullMark;
    };
    const Case cases[] = {
        {"null input path", nullptr, markOf(photo), false},
        {"null mark data", in.c_str(), {}, true},
        {"no tag", in.c_str(), Bytes(PANO_MARK_DATA_LENGTH, 0), false},
        {"tag in the last 20 bytes", in.c_str(), tagAtEnd, false},
        {"lens mode 3", in.c_str(), spec([](auto &s) { s.lensMode = 3; }), false},
        {"no identifier", in.c_str(), spec([](auto &s) { s.cameraUuid.reset(); }), false},
        {"37-byte identifier", in.c_str(), spec([](auto &s) { s.cameraUuid = std::string(37, 'A'); }), false},
        {"dual lens data of 1650", in.c_str(), spec([](auto &s) { s.lensData = Bytes(1650, 0); }), false},
        {"single lens data of 27", in.c_str(),
         spec([](auto &s) {
             s.lensMode = PANO_LENS_SINGLE;
             s.lensData = Bytes(27, 0);
         }),
         false},
        {"NaN fov", in.c_str(), spec([&](auto &s) { s.lensData = mediagen::lensDataBytes(nanFov); }), false},
        {"single radius beyond 4 x 1920", in.c_str(),
         spec([&](auto &s) {
             s.lensMode = PANO_LENS_SINGLE;
             s.lensData = mediagen::lensDataBytes(hugeRadius);
         }),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        markSharedLensData(0x5A);
        const uint8_t *mark = c.nullMark ? nullptr : c.mark.data();
        EXPECT_EQ(pano_transcode_image(c.input, out.c_str(), 0, 0, 0, mark, int(c.mark.size())),
                  PANO_STITCH_ERR_RECORD);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_TRUE(sharedLensDataIs(0x5A));
    }
}

// Catches failures after the record reported as success or leaving a partial output file.
TEST(PhotoStitch, LaterFailuresTable)
{
    TempDir dir;
    const Bytes dualMark = markWithRecord(dualSpec());
    const Bytes singleMark = markWithRecord(singleSpec());
    const std::string good = dir.file("good.jpg", turboJpeg(64, 32, TJSAMP_420));
    const std::string wide = dir.file("wide.jpg", turboJpeg(10002, 16, TJSAMP_420));
    const std::string grey = dir.file("grey.jpg", turboJpeg(64, 32, TJSAMP_GRAY));
    const std::string s440 = dir.file("s440.jpg", turboJpeg(64, 32, TJSAMP_440));
    const std::string s411 = dir.file("s411.jpg", turboJpeg(64, 32, TJSAMP_411));
    Bytes cut = turboJpeg(256, 128, TJSAMP_420);
    cut.resize(cut.size() / 2);
    const std::string truncated = dir.file("cut.jpg", cut);
    const std::string out = dir.name("out.jpg");

    struct Case {
        const char *name;
        std::string input, output;
        const Bytes *mark;
        int rotation;
        int result;
    };
    const Case cases[] = {
        {"missing input", dir.name("none.jpg"), out, &dualMark, 0, PANO_STITCH_ERR_INPUT},
        {"output folder missing", good, dir.name("no/such/out.jpg"), &dualMark, 0, PANO_STITCH_ERR_RESOURCES},
        {"width above 10,000", wide, out, &dualMark, 0, PANO_STITCH_ERR_RESOURCES},
        {"rotation 45, dual", good, out, &dualMark, 45, PANO_STITCH_ERR_RESOURCES},
        {"rotation 45, single", good, out, &singleMark, 45, PANO_STITCH_ERR_RESOURCES},
        {"grey", grey, out, &dualMark, 0, PANO_STITCH_ERR_LAYOUT},
        {"4:4:0", s440, out, &dualMark, 0, PANO_STITCH_ERR_LAYOUT},
        {"4:1:1", s411, out, &dualMark, 0, PANO_STITCH_ERR_LAYOUT},
        {"truncated photo", truncated, out, &dualMark, 0, JPGCODEC_ERR_STREAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exportPhoto(c.input, c.output, *c.mark, c.rotation), c.result);
        EXPECT_FALSE(fs::exists(c.output));
    }
    EXPECT_EQ(exportPhoto(good, out, dualMark), 0);
    EXPECT_TRUE(fs::exists(out));
}


// ---- Reading the export back ----

struct Segment {
    uint8_t marker;
    Bytes payload;  // after the length field
};

// The marker segments before the first SOS.
std::vector<Segment> segmentsOf(const Bytes &jpeg)
{
    std::vector<Segment> out;
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const uint8_t marker = jpeg[pos + 1];
        const size_t length = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        if (length < 2 || pos + 2 + length > jpeg.size())
            break;
        out.push_back({marker, Bytes(jpeg.begin() + ptrdiff_t(pos + 4), jpeg.begin() + ptrdiff_t(pos + 2 + length))});
        if (marker == 0xDA)
            break;
        pos += 2 + length;
    }
    return out;
}

struct Decoded {
    int width = 0, height = 0;
    long warnings = 0;
    unsigned quant[64] = {};
    Bytes luma;  // the luma plane, decoded by libjpeg
};

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
};

// Decodes with libjpeg (a reference independent of our codec): luma only, counting warnings.
bool decodeWithLibjpeg(const Bytes &jpeg, Decoded *d)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<ErrorManager *>(c->err)->jump, 1); };
    err.base.emit_message = [](j_common_ptr c, int level) {
        if (level < 0)
            ++c->err->num_warnings;
    };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    for (int k = 0; k < 64; ++k)
        d->quant[k] = cinfo.quant_tbl_ptrs[0] ? cinfo.quant_tbl_ptrs[0]->quantval[k] : 0;
    cinfo.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&cinfo);
    d->width = int(cinfo.output_width);
    d->height = int(cinfo.output_height);
    const size_t stride = size_t(d->width) * 3;
    Bytes row(stride);
    d->luma.assign(size_t(d->width) * size_t(d->height), 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        const size_t y = cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (int x = 0; x < d->width; ++x)
            d->luma[y * size_t(d->width) + size_t(x)] = row[size_t(x) * 3];
    }
    jpeg_finish_decompress(&cinfo);
    d->warnings = err.base.num_warnings;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// ---- Output structure and quality ----

// Catches the record carried into the panorama, a changed Exif length, a JFIF next to the Exif,
// or a missing XMP packet.
TEST(PhotoStitchOutput, ExifWithoutRecordThenXmp)
{
    TempDir dir;
    const Bytes photo = withRecord(turboJpeg(256, 128, TJSAMP_420), dualSpec());
    const std::string in = dir.file("in.jpg", photo), out = dir.name("out.jpg");
    ASSERT_EQ(exportPhoto(in, out, markOf(photo)), 0);
    const Bytes result = *mediagen::readFile(out);
    ASSERT_GE(result.size(), 4u);
    EXPECT_EQ(result[0], 0xFF);
    EXPECT_EQ(result[1], 0xD8);
    const std::vector<Segment> segments = segmentsOf(result);
    ASSERT_GE(segments.size(), 3u);
    const std::vector<Segment> source = segmentsOf(photo);
    ASSERT_EQ(source[0].marker, 0xE1);

    EXPECT_EQ(segments[0].marker, 0xE1);
    ASSERT_EQ(segments[0].payload.size(), source[0].payload.size());  // same length field
    const Bytes record = mediagen::buildRecord(dualSpec());
    const auto at = std::search(source[0].payload.begin(), source[0].payload.end(), record.begin(), record.begin() + 16);
    ASSERT_NE(at, source[0].payload.end());
    const size_t from = size_t(at - source[0].payload.begin());
    for (size_t k = 0; k < source[0].payload.size(); ++k) {
        const bool inRecord = k >= from && k < from + record.size();
        ASSERT_EQ(segments[0].payload[k], inRecord ? 0 : source[0].payload[k]) << k;
    }
    EXPECT_EQ(segments[1].marker, 0xE1);
    const std::string xmp = "http://ns.adobe.com/xap/1.0/";
    EXPECT_EQ(std::string(segments[1].payload.begin(), segments[1].payload.begin() + ptrdiff_t(xmp.size())), xmp);
    for (const Segment &s : segments)
        EXPECT_NE(s.marker, 0xE0) << "no JFIF next to the Exif data";

    const auto tag = std::search(result.begin(), result.end(), PANO_RECORD_TAG, PANO_RECORD_TAG + 16);
    EXPECT_EQ(tag, result.end());
    EXPECT_EQ(pano_record_has_calibration(markOf(result).data(), PANO_MARK_DATA_LENGTH), 0);
    unsigned iso = 0;
    EXPECT_EQ(pano_exif_read_iso(out.c_str(), &iso), 1);
    EXPECT_EQ(iso, 400u);

    Decoded d;
    ASSERT_TRUE(decodeWithLibjpeg(result, &d));
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.width, 256);
    EXPECT_EQ(d.height, 128);
}

// Catches a photo without Exif data exported without a JFIF header or XMP packet.
TEST(PhotoStitchOutput, NoExifGivesJfifAndXmp)
{
    TempDir dir;
    const std::string in = dir.file("in.jpg", turboJpeg(128, 64, TJSAMP_420)), out = dir.name("out.jpg");
    ASSERT_EQ(exportPhoto(in, out, markWithRecord(dualSpec())), 0);
    const std::vector<Segment> segments = segmentsOf(*mediagen::readFile(out));
    ASSERT_GE(segments.size(), 2u);
    EXPECT_EQ(segments[0].marker, 0xE0);
    EXPECT_EQ(std::string(segments[0].payload.begin(), segments[0].payload.begin() + 4), "JFIF");
    EXPECT_EQ(segments[1].marker, 0xE1);
    EXPECT_EQ(std::string(segments[1].payload.begin(), segments[1].payload.begin() + 4), "http");
}

// Catches quality codes mapped to the wrong quality (0: 90, 1: 99, other: 100).
TEST(PhotoStitchOutput, QualityCodes)
{
    static const unsigned kStdLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                          14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                          18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                          49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    TempDir dir;
    const std::string in = dir.file("in.jpg", turboJpeg(128, 64, TJSAMP_420));
    const Bytes mark = markWithRecord(dualSpec());
    for (auto [code, quality] : {std::pair{0, 90}, std::pair{1, 99}, std::pair{5, 100}}) {
        SCOPED_TRACE(code);
        const std::string out = dir.name("q" + std::to_string(code) + ".jpg");
        ASSERT_EQ(exportPhoto(in, out, mark, 0, code), 0);
        Decoded d;
        ASSERT_TRUE(decodeWithLibjpeg(*mediagen::readFile(out), &d));
        const int scale = 200 - 2 * quality;
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(d.quant[k], std::clamp((kStdLuma[k] * unsigned(scale) + 50) / 100, 1u, 255u)) << k;
    }
    Decoded d;
    ASSERT_TRUE(decodeWithLibjpeg(*mediagen::readFile(dir.name("q0.jpg")), &d));
    EXPECT_EQ(d.quant[0], 3u);  // luma DC step at quality 90
}

// ---- Shared lens data and sizes ----

// Catches a single-lens export clearing or overwriting the dual-lens data, and the reverse.
TEST(PhotoStitchState, EachModeKeepsItsOwnLensData)
{
    TempDir dir;
    const std::string in = dir.file("in.jpg", turboJpeg(128, 64, TJSAMP_420)), out = dir.name("out.jpg");
    markSharedLensData(0);
    ASSERT_EQ(exportPhoto(in, out, markWithRecord(dualSpec())), 0);
    ASSERT_EQ(exportPhoto(in, out, markWithRecord(singleSpec())), 0);
    const PanoCalibration dual = mediagen::defaultCalibration();
    const PanoSingleLensParams single = mediagen::defaultSingleLens();
    std::lock_guard lock(pano_export_mutex());
    EXPECT_EQ(std::memcmp(&g_pano_calibration, &dual, sizeof dual), 0);
    EXPECT_EQ(std::memcmp(&g_pano_single_lens, &single, sizeof single), 0);
}

// Catches over-reads on odd sizes, widths of 2 mod 4 and dual photos lower than W/2 (ASan), and
// odd photos exported at the wrong size.
TEST(PhotoStitchSizes, AwkwardSizesExportClean)
{
    TempDir dir;
    struct Case {
        int w, h, outW;
        bool single;
    };
    const Case cases[] = {
        {3007, 1503, 3008, false}, {3002, 1501, 3002, false}, {3008, 1400, 3008, false},
        {1442, 1080, 1442, true},  {129, 65, 130, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::string in = dir.file("in.jpg", turboJpeg(c.w, c.h, TJSAMP_420)), out = dir.name("out.jpg");
        ASSERT_EQ(exportPhoto(in, out, markWithRecord(c.single ? singleSpec() : dualSpec())), 0);
        Decoded d;
        ASSERT_TRUE(decodeWithLibjpeg(*mediagen::readFile(out), &d));
        EXPECT_EQ(d.warnings, 0);
        EXPECT_EQ(d.width, c.outW);
        EXPECT_EQ(d.height, c.outW / 2);
    }
}

// ---- The panorama packet ----

// The XMP packet's XML among a JPEG's APP1 segments, as the project's decoder hands them back.
std::string xmpOf(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return {};
    JpgCodecStream stream{};
    stream.input = f;
    JpgCodecDecoder *d = nullptr;
    std::string xml;
    if (jpgcodec_decoder_create(&d, &stream) == 0) {
        JpgCodecApp1List list{};
        if (jpgcodec_decoder_get_param(d, JPGCODEC_DEC_APP1_SEGMENTS, &list, 16) == 0) {
            static const char kId[] = "http://ns.adobe.com/xap/1.0/";
            for (int64_t i = 0; i < list.count; ++i) {
                const auto &seg = list.segments[i];
                const char *text = reinterpret_cast<const char *>(seg.data);
                if (seg.length > int64_t(sizeof kId) && std::memcmp(text, kId, sizeof kId) == 0)
                    xml.assign(text + sizeof kId, size_t(seg.length) - sizeof kId);
            }
        }
        jpgcodec_decoder_destroy(d);
    }
    std::fclose(f);
    if (!xml.empty() && xml.back() == '\0')
        xml.pop_back();
    return xml;
}

// An attribute's value in the packet ("" when it is missing).
std::string gpano(const std::string &xml, const std::string &name)
{
    const std::string key = "GPano:" + name + "=\"";
    const size_t at = xml.find(key);
    if (at == std::string::npos)
        return {};
    const size_t from = at + key.size();
    return xml.substr(from, xml.find('"', from) - from);
}

// What exiftool prints for `format` (its -p argument) of the file, its trailing line end taken
// off; nothing when exiftool is not installed. `numeric`: values as numbers (-n).
std::optional<std::string> exiftoolPrint(const std::string &format, const std::string &path, bool numeric)
{
    if (std::system("command -v exiftool >/dev/null 2>&1") != 0)
        return std::nullopt;
    const std::string cmd = std::string("exiftool ") + (numeric ? "-n " : "") + "-s -s -s -f -p '" + format + "' '" +
                            path + "' 2>&1";
    std::string text;
    if (FILE *pipe = popen(cmd.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// What exiftool reads as the packet's GPano values, as "Name=value" lines; empty when exiftool is
// not installed.
std::string exiftoolGPano(const std::string &path)
{
    const auto text = exiftoolPrint("$XMP-GPano:FullPanoWidthPixels "
                                    "$XMP-GPano:FullPanoHeightPixels $XMP-GPano:CroppedAreaImageWidthPixels "
                                    "$XMP-GPano:CroppedAreaImageHeightPixels $XMP-GPano:LargestValidInteriorRectWidth "
                                    "$XMP-GPano:LargestValidInteriorRectHeight $XMP-GPano:ProjectionType "
                                    "$XMP-GPano:StitchingSoftware",
                                    path, true);
    if (!text)
        return {};
    return text->empty() ? "(no output)" : *text;
}

// Catches a panorama packet that states one fixed size (3008 x 1504) whatever the picture: the
// sizes a viewer lays the sphere out by must be the export's own; told nothing of the photo, the
// packet states it unturned and names no date or software. Read back by the project's decoder
// and, where it is installed, by exiftool.
TEST(PhotoStitchPacket, SizesAreThePicturesOwn)
{
    TempDir dir;
    const bool exiftool = std::system("command -v exiftool >/dev/null 2>&1") == 0;
    if (!exiftool)
        std::printf("exiftool is not installed: the packet is read by the project's decoder only\n");
    for (const int w : {1920, 640}) {
        SCOPED_TRACE(w);
        const int h = w / 2;
        const std::string in = dir.file("in.jpg", turboJpeg(w, h, TJSAMP_420)), out = dir.name("out.jpg");
        ASSERT_EQ(exportPhoto(in, out, markWithRecord(dualSpec())), 0);
        Decoded d;
        ASSERT_TRUE(decodeWithLibjpeg(*mediagen::readFile(out), &d));
        ASSERT_EQ(d.width, w);
        ASSERT_EQ(d.height, h);

        const std::string xml = xmpOf(out);
        ASSERT_FALSE(xml.empty()) << "no XMP packet in " << out;
        const std::string W = std::to_string(w), H = std::to_string(h);
        struct Value {
            const char *name;
            std::string value;
        };
        const Value values[] = {
            {"UsePanoramaViewer", "True"}, {"ProjectionType", "equirectangular"},
            {"CroppedAreaImageHeightPixels", H}, {"CroppedAreaImageWidthPixels", W},
            {"FullPanoHeightPixels", H}, {"FullPanoWidthPixels", W},
            {"CroppedAreaTopPixels", "0"}, {"CroppedAreaLeftPixels", "0"},
            {"InitialHorizontalFOVDegrees", "75.0"}, {"SourcePhotosCount", "0"},
            {"PoseHeadingDegrees", "0.0"}, {"PosePitchDegrees", "0.0"}, {"PoseRollDegrees", "0.0"},
            {"LargestValidInteriorRectLeft", "0"}, {"LargestValidInteriorRectTop", "0"},
            {"LargestValidInteriorRectWidth", W}, {"LargestValidInteriorRectHeight", H},
        };
        size_t at = 0;
        for (const Value &v : values) {
            EXPECT_EQ(gpano(xml, v.name), v.value) << v.name;
            const size_t found = xml.find(std::string("GPano:") + v.name + "=", at);
            EXPECT_NE(found, std::string::npos) << v.name << " missing or out of order";
            if (found != std::string::npos)
                at = found;
        }
        for (const char *unknown : {"FirstPhotoDate", "LastPhotoDate", "StitchingSoftware"})
            EXPECT_EQ(xml.find(unknown), std::string::npos) << unknown << " stated without being known";
        EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 23);

        if (exiftool) {
            EXPECT_EQ(exiftoolGPano(out), W + " " + H + " " + W + " " + H + " " + W + " " + H + " equirectangular -");
        }
    }
}

// ---- End to end ----

// A photo of `yuv` (planar 4:2:0, even sizes) encoded by our encoder (quality 95, 4:2:0), with
// the record and ISO 400 in its Exif segment.
Bytes encodePhoto(const Bytes &yuv, int w, int h, const mediagen::RecordSpec &spec)
{
    const size_t W = size_t(w), H = size_t(h);
    const std::string path = fs::temp_directory_path() /
                             ("photo_stitch_render_" + std::to_string(getpid()) + "_" + std::to_string(w) + ".jpg");
    FILE *f = std::fopen(path.c_str(), "wb");
    JpgCodecEncodeStream stream{};
    stream.output = f;
    stream.width = w;
    stream.height = h;
    stream.inputFormat = JPGCODEC_IN_YUV420P;
    JpgCodecEncoder *e = nullptr;
    EXPECT_EQ(jpgcodec_encoder_create(&e, &stream), 0);
    const int32_t q = 95;
    jpgcodec_encoder_set_param(e, JPGCODEC_ENC_QUALITY, &q, 4);
    uint8_t *base = const_cast<uint8_t *>(yuv.data());
    JpgCodecPlanes planes{{base, base + W * H, base + W * H + (W / 2) * (H / 2)}};
    const int32_t strides[3] = {w, w / 2, w / 2};
    EXPECT_EQ(jpgcodec_encoder_write_rows(e, &planes, strides, 0, h), 0);
    EXPECT_EQ(jpgcodec_encoder_finish(e), 0);
    jpgcodec_encoder_destroy(e);
    std::fclose(f);
    const Bytes jpeg = *mediagen::readFile(path);
    fs::remove(path);
    return withRecord(jpeg, spec);
}

// Exports a dual-fisheye photo rendered from the pattern (the record's default calibration) at
// each rotation, and compares the export's luma, decoded by libjpeg, with the pattern turned for
// the rotation (times the kernels' gain 65025/65536), away from the seams: the ramps plus 8.
void checkDualAgainstPattern(mediagen::FactorLayout layout, std::initializer_list<int> rotations)
{
    TempDir dir;
    const int w = 3008, h = 1504;
    const Bytes yuv = mediagen::renderDualFisheye(mediagen::defaultCalibration(), w, h, PANO_PIXEL_YUV420, layout);
    const Bytes photo = encodePhoto(yuv, w, h, dualSpec());
    ASSERT_LE(std::search(photo.begin(), photo.end(), PANO_RECORD_TAG, PANO_RECORD_TAG + 16) - photo.begin(),
              ptrdiff_t(PANO_MARK_DATA_LENGTH - 1000));
    const std::string in = dir.file("in.jpg", photo);
    for (int rotation : rotations) {
        SCOPED_TRACE(rotation);
        const std::string out = dir.name("out.jpg");
        ASSERT_EQ(exportPhoto(in, out, markOf(photo), rotation), 0);
        Decoded d;
        ASSERT_TRUE(decodeWithLibjpeg(*mediagen::readFile(out), &d));
        EXPECT_EQ(d.warnings, 0);
        ASSERT_EQ(d.width, w);
        ASSERT_EQ(d.height, w / 2);
        const int oh = w / 2;
        const Bytes pattern = mediagen::renderPanorama(w, oh, PANO_PIXEL_YUV420, rotation);
        // Tables of this size: 1586 columns (D = 82) or 792 rows (D = 80); YUV ramps 48 wide.
        const int margin = 24 + 8;
        const bool pole = rotation == 90 || rotation == 270;
        double sum = 0;
        size_t count = 0;
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < w; ++x) {
                if (pole ? std::abs(y - oh / 2) <= margin
                         : std::abs(x - oh / 2) <= margin || std::abs(x - 3 * oh / 2) <= margin)
                    continue;
                const size_t k = size_t(y) * size_t(w) + size_t(x);
                sum += std::abs(d.luma[k] - pattern[k] * 65025.0 / 65536.0);
                ++count;
            }
        EXPECT_LE(sum / double(count), 3.0);
    }
}

// Catches a pipeline that feeds the map wrong planes, sizes, lens data or rotation, or encodes
// them wrongly: a rendered photo must export into the pattern itself. Rotations 0 and 180 read
// the lens profile as rendered for the horizon axis, 90 and 270 as rendered for the pole axis.
TEST(PhotoStitchEndToEnd, DualLensMatchesThePatternHorizonAxis)
{
    checkDualAgainstPattern(mediagen::FactorLayout::HorizonAxis, {0, 180});
}

TEST(PhotoStitchEndToEnd, DualLensMatchesThePatternPoleAxis)
{
    checkDualAgainstPattern(mediagen::FactorLayout::PoleAxis, {90, 270});
}

// Catches a single-lens export with the wrong circle, size or direction: a 1440 x 1080 photo
// rendered from the pattern (the record's circle: centre (960 - 240, 540), radius 530) gives
// 1440 x 720 showing the pattern inside the lens and black outside.
TEST(PhotoStitchEndToEnd, SingleLensMatchesThePatternAndBlackOutside)
{
    TempDir dir;
    const int w = 1440, h = 1080;
    const Bytes photo = encodePhoto(mediagen::renderSingleFisheye(720, 540, 530, w, h), w, h, singleSpec());
    const std::string in = dir.file("in.jpg", photo), out = dir.name("out.jpg");
    ASSERT_EQ(exportPhoto(in, out, markOf(photo)), 0);
    Decoded d;
    ASSERT_TRUE(decodeWithLibjpeg(*mediagen::readFile(out), &d));
    EXPECT_EQ(d.warnings, 0);
    ASSERT_EQ(d.width, 1440);
    ASSERT_EQ(d.height, 720);

    // Rotation 0: output row i looks at incidence i·l, column j at azimuth −j·l (l = 2π/1440).
    const int ow = 1440, oh = 720;
    const double l = 2 * M_PI / ow;
    double inside = 0, outside = 0;
    size_t insideCount = 0, outsideCount = 0;
    for (int i = 0; i < oh; ++i) {
        const double theta = i * l;
        for (int j = 0; j < ow; ++j) {
            const size_t k = size_t(i) * size_t(ow) + size_t(j);
            if (theta > 0.02 && theta < 93.0 * M_PI / 180.0) {
                uint8_t v[4];
                mediagen::patternAt(-j * l, theta, v);
                inside += std::abs(int(d.luma[k]) - int(v[0]));
                ++insideCount;
            } else if (theta > 97.0 * M_PI / 180.0) {
                outside += d.luma[k];
                ++outsideCount;
            }
        }
    }
    ASSERT_GT(insideCount, 10000u);
    ASSERT_GT(outsideCount, 10000u);
    EXPECT_LE(inside / double(insideCount), 3.0);
    EXPECT_LE(outside / double(outsideCount), 2.0);  // black: JPEG gives 0 as 1
}

// ---- What the packet says of the photo ----

// Exports with what the export queue tells of the item.
int exportWithFacts(const std::string &in, const std::string &out, const Bytes &mark, int rotation,
                    const PanoPhotoFacts &facts)
{
    FILE *f = nullptr;
    const int r = pano_stitch_photo_to(in.c_str(), [&] { return f = std::fopen(out.c_str(), "wb"); }, rotation, 0, 0,
                                       mark.data(), int(mark.size()), facts);
    if (f)
        std::fclose(f);
    return r;
}

// What exiftool reads as the packet's dates, pose and software, one line; empty when it is not
// installed.
std::string exiftoolFacts(const std::string &path)
{
    return exiftoolPrint("$XMP-GPano:FirstPhotoDate|$XMP-GPano:LastPhotoDate|"
                         "$XMP-GPano:PoseHeadingDegrees|$XMP-GPano:PosePitchDegrees|$XMP-GPano:PoseRollDegrees|"
                         "$XMP-GPano:StitchingSoftware",
                         path, false)
        .value_or("");
}

// Catches a packet that states one fixed capture date (2016-07-13) and software name whatever
// the photo: both dates are the photo's own Exif DateTimeOriginal, else the capture date the
// caller kept for it, else none; the software is the one the caller names. Read back by the project's decoder and,
// where it is installed, by exiftool.
TEST(PhotoStitchPacket, DatesAndSoftwareAreThisPhotos)
{
    TempDir dir;
    const Bytes jpeg = turboJpeg(256, 128, TJSAMP_420);
    auto withDate = [&](std::optional<std::string> date, bool bigEndian) {
        mediagen::ExifOptions options;
        options.dateTime = std::move(date);
        options.bigEndian = bigEndian;
        return mediagen::insertExif(jpeg, mediagen::buildRecord(dualSpec()), options);
    };
    const char *software = "Tavrix 360 1.9.15";
    struct Case {
        const char *name;
        Bytes photo;
        PanoPhotoFacts facts;
        const char *date;  // null: no date stated
    };
    const Case cases[] = {
        {"Exif date beside the item's", withDate("2021:03:04 05:06:07", false), {1700000000, software},
         "2021-03-04T05:06:07"},
        {"Exif date, big-endian", withDate("2019:12:31 23:59:58", true), {1700000000, software}, "2019-12-31T23:59:58"},
        {"no Exif date: the kept one, in UTC", withDate(std::nullopt, false), {1614834367, software},
         "2021-03-04T05:06:07Z"},
        {"camera clock never set: the kept one", withDate("0000:00:00 00:00:00", false), {1614834367, software},
         "2021-03-04T05:06:07Z"},
        {"no Exif data at all: the kept one", jpeg, {1614834367, software}, "2021-03-04T05:06:07Z"},
        {"nothing known", withDate(std::nullopt, false), {0, nullptr}, nullptr},
    };
    const bool exiftool = std::system("command -v exiftool >/dev/null 2>&1") == 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file("in.jpg", c.photo), out = dir.name("out.jpg");
        ASSERT_EQ(exportWithFacts(in, out, markWithRecord(dualSpec()), 0, c.facts), 0);
        const std::string xml = xmpOf(out);
        ASSERT_FALSE(xml.empty());
        EXPECT_EQ(gpano(xml, "FirstPhotoDate"), c.date ? c.date : "");
        EXPECT_EQ(gpano(xml, "LastPhotoDate"), c.date ? c.date : "");
        EXPECT_EQ(gpano(xml, "StitchingSoftware"), c.facts.software ? c.facts.software : "");
        for (const char *pose : {"PoseHeadingDegrees", "PosePitchDegrees", "PoseRollDegrees"})
            EXPECT_EQ(gpano(xml, pose), "0.0") << pose;
        if (exiftool) {
            // exiftool writes XMP dates its own way: "2021:03:04 05:06:07", "Z" kept.
            std::string date = c.date ? c.date : "-";
            if (c.date)
                date[4] = date[7] = ':', date[10] = ' ';
            EXPECT_EQ(exiftoolFacts(out), date + "|" + date + "|0.0|0.0|0.0|" + (c.facts.software ? software : "-"));
        }
        fs::remove(out);
    }
}

// A TIFF block's Exif payload as stitchCopyExif keeps it ("\0\0", then the TIFF), with an Exif
// directory holding the given ASCII entries (tag, text with its NUL, count as written).
Bytes exifPayload(bool bigEndian, const std::vector<std::tuple<uint16_t, std::string, uint32_t>> &entries)
{
    Bytes b{0, 0};
    auto u16 = [&](uint32_t v) {
        if (bigEndian)
            b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
        else
            b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) { bigEndian ? (u16(v >> 16), u16(v & 0xFFFF)) : (u16(v & 0xFFFF), u16(v >> 16)); };
    b.push_back(bigEndian ? 'M' : 'I'), b.push_back(bigEndian ? 'M' : 'I');
    u16(42), u32(8);
    u16(1), u16(0x8769), u16(4), u32(1), u32(26), u32(0);  // IFD0 at 8: the Exif pointer
    const uint32_t texts = 26 + 2 + 12 * uint32_t(entries.size()) + 4;
    uint32_t at = texts;
    u16(uint32_t(entries.size()));
    for (const auto &[tag, text, count] : entries) {
        u16(tag), u16(2), u32(count), u32(at);
        at += uint32_t(text.size());
    }
    u32(0);
    for (const auto &e : entries)
        b.insert(b.end(), std::get<1>(e).begin(), std::get<1>(e).end());
    return b;
}

// Catches a capture date read from the wrong tag or directory, an offset dropped or taken
// unchecked, and an entry whose text lies beyond the block read anyway.
TEST(PhotoStitchPacket, ExifDateAndItsOffset)
{
    using std::string_literals::operator""s;
    const std::string date = "2021:03:04 05:06:07\0"s;
    struct Case {
        const char *name;
        Bytes exif;
        const char *expected;
    };
    const Case cases[] = {
        {"date", exifPayload(false, {{0x9003, date, 20}}), "2021-03-04T05:06:07"},
        {"date and offset", exifPayload(false, {{0x9003, date, 20}, {0x9011, "+02:00\0"s, 7}}),
         "2021-03-04T05:06:07+02:00"},
        {"big-endian, negative offset", exifPayload(true, {{0x9003, date, 20}, {0x9011, "-07:30\0"s, 7}}),
         "2021-03-04T05:06:07-07:30"},
        {"offset not an offset", exifPayload(false, {{0x9003, date, 20}, {0x9011, "02:00\0\0"s, 7}}),
         "2021-03-04T05:06:07"},
        {"modification date only", exifPayload(false, {{0x9004, date, 20}}), ""},
        {"letters in the date", exifPayload(false, {{0x9003, "2021:0x:04 05:06:07\0"s, 20}}), ""},
        {"count past the block", exifPayload(false, {{0x9003, date, 4000}}), ""},
        {"cut short", Bytes(12, 0), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pano::stitchExifDate(c.exif), c.expected);
    }
}

// A direction in a panorama's own frame (ahead, right, up): column w / 2 looks ahead, row 0
// straight up, as the maps lay them out.
struct Direction {
    double ahead, right, up;
};

Direction directionAt(double x, double y, int w, int h)
{
    const double step = M_PI / h, lon = (x - w / 2.0) * step, polar = y * step;
    return {std::sin(polar) * std::cos(lon), std::sin(polar) * std::sin(lon), std::cos(polar)};
}

// A direction of the picture turned by a heading, pitch and roll as a panorama's pose turns it
// in a viewer that honours one: the roll turns it about ahead (a positive roll tilts up towards
// the right), then the pitch about right (positive looks up), then the heading about up
// (positive turns right).
Direction posed(Direction d, double heading, double pitch, double roll)
{
    const double rad = M_PI / 180;
    const double cr = std::cos(roll * rad), sr = std::sin(roll * rad);
    d = {d.ahead, d.right * cr + d.up * sr, d.up * cr - d.right * sr};
    const double cp = std::cos(pitch * rad), sp = std::sin(pitch * rad);
    d = {d.ahead * cp - d.up * sp, d.right, d.up * cp + d.ahead * sp};
    const double ch = std::cos(heading * rad), sh = std::sin(heading * rad);
    return {d.ahead * ch - d.right * sh, d.ahead * sh + d.right * ch, d.up};
}

// Luma at a position between pixels (the columns wrap, the rows stop at the edges).
double lumaAt(const Decoded &d, double x, double y)
{
    y = std::clamp(y, 0.0, double(d.height - 1));
    const int x0 = int(std::floor(x)), y0 = std::min(int(y), d.height - 2);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int xx, int yy) {
        xx = ((xx % d.width) + d.width) % d.width;
        return double(d.luma[size_t(yy) * size_t(d.width) + size_t(xx)]);
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// Catches a packet that states the export's turn as the camera's pose (heading 270 and roll -90 at
// 90 degrees, say): a viewer that honours the pose turns the picture back to the unturned one the
// user did not ask for. Every turn states pose 0, read by the project's decoder and, where it is
// installed, by exiftool; and the pixels still show the turn: each turned export, turned back by
// the turn the export made, lands on the unturned export (away from the poles of the turned one,
// and for the single lens only where its lens sees).
TEST(PhotoStitchPacket, EveryTurnStatesPoseZeroAndTurnsThePixels)
{
    TempDir dir;
    // Heading, pitch and roll that bring the export at each turn (0, 90, 180, 270) back onto
    // the unturned one: 180 turns either picture about its centre; the dual lens's 90 and 270
    // put its lens axes at the poles, the single lens's put its axis (up when unturned) at the
    // picture's centre.
    struct Turn {
        double heading, pitch, roll;
    };
    using Turns = std::array<Turn, 4>;
    struct Lens {
        const char *name;
        Bytes photo;
        double reach;  // polar angle from the unturned top that the lens covers, radians
        Turns turns;
    };
    const bool exiftool = std::system("command -v exiftool >/dev/null 2>&1") == 0;
    const int dw = 1024, dh = 512;
    const int sw = 1440, sh = 1080;
    const Lens lenses[] = {
        {"dual", encodePhoto(mediagen::renderDualFisheye(mediagen::defaultCalibration(), dw, dh, PANO_PIXEL_YUV420),
                             dw, dh, dualSpec()),
         M_PI, Turns{{{0, 0, 0}, {270, 0, -90}, {0, 0, 180}, {270, 0, 90}}}},
        {"single", encodePhoto(mediagen::renderSingleFisheye(720, 540, 530, sw, sh), sw, sh, singleSpec()),
         85 * M_PI / 180, Turns{{{0, 0, 0}, {90, 90, 0}, {0, 0, 180}, {270, 90, 0}}}},
    };
    for (const Lens &lens : lenses) {
        SCOPED_TRACE(lens.name);
        const std::string in = dir.file("in.jpg", lens.photo);
        Decoded unturned;
        ASSERT_EQ(exportWithFacts(in, dir.name("0.jpg"), markOf(lens.photo), 0, {}), 0);
        ASSERT_TRUE(decodeWithLibjpeg(*mediagen::readFile(dir.name("0.jpg")), &unturned));
        for (const int rotation : {0, 90, 180, 270}) {
            SCOPED_TRACE(rotation);
            const std::string out = dir.name(std::to_string(rotation) + ".jpg");
            ASSERT_EQ(exportWithFacts(in, out, markOf(lens.photo), rotation, {}), 0);
            Decoded turned;
            ASSERT_TRUE(decodeWithLibjpeg(*mediagen::readFile(out), &turned));
            ASSERT_EQ(turned.width, unturned.width);
            const std::string xml = xmpOf(out);
            for (const char *pose : {"PoseHeadingDegrees", "PosePitchDegrees", "PoseRollDegrees"})
                EXPECT_EQ(gpano(xml, pose), "0.0") << pose;
            if (exiftool) {
                EXPECT_EQ(exiftoolFacts(out), "-|-|0.0|0.0|0.0|-");
            }
            const auto [heading, pitch, roll] = lens.turns[size_t(rotation / 90)];
            const int w = turned.width, h = turned.height;
            const double step = M_PI / h;
            double sum = 0;
            size_t count = 0;
            for (int y = h / 5; y < h - h / 5; y += 5)
                for (int x = 0; x < w; x += 7) {
                    const Direction d = posed(directionAt(x, y, w, h), heading, pitch, roll);
                    const double polar = std::acos(std::clamp(d.up, -1.0, 1.0));
                    if (polar > lens.reach)
                        continue;
                    const double lon = std::atan2(d.right, d.ahead);
                    sum += std::abs(lumaAt(unturned, lon / step + w / 2.0, polar / step) -
                                    turned.luma[size_t(y) * size_t(w) + size_t(x)]);
                    ++count;
                }
            ASSERT_GT(count, 2000u);
            EXPECT_LE(sum / double(count), 4.0) << "heading " << heading << ", pitch " << pitch << ", roll " << roll;
        }
    }
}

}  // namespace
