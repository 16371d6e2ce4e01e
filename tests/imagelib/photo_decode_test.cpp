// The photo export's input side: the lens data read from the mark data, the decode into planar
// 4:2:0 for each layout and odd size, and the Exif copy without the calibration record.
#include "photo_fixtures.h"
#include "photo_stitch_internal.h"

#include <pano/jpgcodec.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

using namespace photo_fixtures;

// ---- Reading the calibration ----

// Catches records whose lens mode, identifier or lens data are wrong being used anyway.
TEST(PhotoStitchRecord, LensDataTable)
{
    const Bytes photo = withRecord(turboJpeg(64, 32, TJSAMP_420), dualSpec());
    Bytes tagAtEnd(PANO_MARK_DATA_LENGTH, 0);
    const Bytes record = mediagen::buildRecord();
    // Only the record's first 18 bytes are copied, ending at the buffer's last byte, so the reader
    // meets the start of a record with no room left for the rest of it.
    std::memcpy(tagAtEnd.data() + PANO_MARK_DATA_LENGTH - 18, record.data(), 18);
    Bytes tagAt20(PANO_MARK_DATA_LENGTH, 0);
    // Here 20 bytes of the record end the buffer, the case named "tag and gap with no text after
    // them"; it must be refused like the 18-byte one.
    std::memcpy(tagAt20.data() + PANO_MARK_DATA_LENGTH - 20, record.data(), 20);
    PanoCalibration nanFov = mediagen::defaultCalibration();
    nanFov.fov = std::numeric_limits<float>::quiet_NaN();
    // Builds a mark from a default (dual) RecordSpec with one field changed by `change`, stored at
    // offset 100 of a zeroed buffer by markWithRecord.
    auto spec = [](auto change) {
        mediagen::RecordSpec s;
        change(s);
        return markWithRecord(s);
    };
    // Starts from the single-lens spec and swaps in only the given lens parameters, so each single
    // case differs from a valid record in one value.
    auto single = [](PanoSingleLensParams p) {
        mediagen::RecordSpec s = singleSpec();
        s.lensData = mediagen::lensDataBytes(p);
        return markWithRecord(s);
    };
    struct Case {
        const char *name;
        Bytes mark;
        uint32_t mode;  // 0: refused
    };
    const Case cases[] = {
        {"record in the photo's first 8000 bytes", markOf(photo), PANO_LENS_DUAL},
        {"single lens", markWithRecord(singleSpec()), PANO_LENS_SINGLE},
        {"long dual lens data (1656)", spec([](auto &s) {
             // The default calibration's bytes padded with zeros to 1656 must still be read as
             // dual, while 1650 zero bytes below are refused.
             Bytes data = mediagen::lensDataBytes(mediagen::defaultCalibration());
             data.resize(1656, 0);
             s.lensData = data;
         }),
         PANO_LENS_DUAL},
        {"36-byte identifier", spec([](auto &s) { s.cameraUuid = std::string(36, 'A'); }), PANO_LENS_DUAL},
        {"no tag", Bytes(PANO_MARK_DATA_LENGTH, 0), 0},
        {"tag in the last 20 bytes", tagAtEnd, 0},
        {"tag and gap with no text after them", tagAt20, 0},
        {"lens mode 3", spec([](auto &s) { s.lensMode = 3; }), 0},
        {"no lens mode", spec([](auto &s) { s.lensMode.reset(); }), 0},
        {"no identifier", spec([](auto &s) { s.cameraUuid.reset(); }), 0},
        {"37-byte identifier", spec([](auto &s) { s.cameraUuid = std::string(37, 'A'); }), 0},
        {"dual lens data of 1650", spec([](auto &s) { s.lensData = Bytes(1650, 0); }), 0},
        {"no lens data", spec([](auto &s) { s.noLensData = true; }), 0},
        {"single lens data of 27", spec([](auto &s) {
             s.lensMode = PANO_LENS_SINGLE;
             s.lensData = Bytes(27, 0);
         }),
         0},
        {"NaN fov", spec([&](auto &s) { s.lensData = mediagen::lensDataBytes(nanFov); }), 0},
        {"single NaN centre", single(mediagen::defaultSingleLens(std::nanf(""), 540, 530)), 0},
        {"single radius 0", single(mediagen::defaultSingleLens(960, 540, 0)), 0},
        {"single radius beyond 4 x 1920", single(mediagen::defaultSingleLens(960, 540, 7681)), 0},
        {"single centre far outside", single(mediagen::defaultSingleLens(-1e9f, 540, 530)), 0},
        {"damaged cipher padding", markWithRecord(dualSpec()), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes mark = c.mark;
        // This case needs StoreOptions, which markWithRecord cannot take, so its table entry holds
        // a valid record that is replaced here.
        if (std::string(c.name) == "damaged cipher padding") {
            mediagen::StoreOptions store;
            store.badPadding = true;
            const Bytes bad = mediagen::buildRecord(dualSpec(), store);
            // Zeroing first removes the table's valid record, so the only record left to find is
            // the damaged one at offset 10.
            std::fill(mark.begin(), mark.end(), 0);
            std::memcpy(mark.data() + 10, bad.data(), bad.size());
        }
        pano::StitchLens lens;
        const bool ok = pano::stitchReadLensData(mark.data(), int(mark.size()), &lens);
        // Success must match exactly whether a mode is expected; the mode is checked only when
        // reading succeeded, since `lens` is not examined otherwise.
        EXPECT_EQ(ok, c.mode != 0);
        if (ok) {
            EXPECT_EQ(lens.mode, c.mode);
        }
    }
    pano::StitchLens lens;
    // A null buffer and a zero length must both be refused, the latter with a valid photo's mark
    // behind it.
    EXPECT_FALSE(pano::stitchReadLensData(nullptr, 8000, &lens));
    EXPECT_FALSE(pano::stitchReadLensData(markOf(photo).data(), 0, &lens));
}

// ---- Decoding ----

// The photo's planes as our decoder delivers them, for reference.
struct NativePlanes {
    // `cw` and `ch` are the chroma plane sizes, given by the caller because they depend on the
    // photo's subsampling.
    int w = 0, h = 0, cw = 0, ch = 0;
    std::vector<uint8_t> y, cb, cr;
};

// Decodes with the project's codec into the photo's own planes, unconverted, as the reference that
// stitchDecodePhoto's I420 output is compared against.
NativePlanes decodeNative(const std::string &path, int cw, int ch)
{
    NativePlanes n;
    FILE *f = std::fopen(path.c_str(), "rb");
    JpgCodecStream stream{};
    stream.input = f;
    JpgCodecDecoder *d = nullptr;
    EXPECT_EQ(jpgcodec_decoder_create(&d, &stream), 0);
    int64_t size[2] = {};
    // The decoder fills two int64 values, width then height; 16 is the destination size in bytes.
    jpgcodec_decoder_get_param(d, JPGCODEC_DEC_SIZE, size, 16);
    n.w = int(size[0]);
    n.h = int(size[1]);
    n.cw = cw;
    n.ch = ch;
    // Each plane gets 16 rows beyond the picture; the tests compare only the picture's own rows.
    n.y.assign(size_t(n.w) * size_t(n.h + 16), 0);
    n.cb.assign(size_t(cw) * size_t(ch + 16), 0);
    n.cr.assign(size_t(cw) * size_t(ch + 16), 0);
    // Asks for all `h` rows in one call; `rows` is passed by address so the call can write back a
    // count.
    int64_t rows = n.h;
    JpgCodecPlanes planes{{n.y.data(), n.cb.data(), n.cr.data()}};
    // Strides equal plane widths, so rows are packed and sample (r, c) sits at r * stride + c.
    const int64_t strides[3] = {n.w, cw, cw};
    EXPECT_EQ(jpgcodec_decoder_read_rows(d, &planes, strides, nullptr, &rows), 0);
    jpgcodec_decoder_destroy(d);
    std::fclose(f);
    return n;
}

int decodeI420(const std::string &path, pano::StitchPicture *picture, pano::StitchExif *exif)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    const int r = pano::stitchDecodePhoto(f, PANO_STITCH_MAX_WIDTH, picture, exif);
    std::fclose(f);
    return r;
}

// Catches 4:2:2 and 4:4:4 photos converted with the wrong chroma rows or samples.
TEST(PhotoStitchDecode, LayoutsToI420)
{
    TempDir dir;
    const int w = 96, h = 64;
    for (int sub : {TJSAMP_422, TJSAMP_444, TJSAMP_420}) {
        SCOPED_TRACE(sub);
        const std::string path = dir.file("p.jpg", turboJpeg(w, h, sub));
        // For 96 x 64: 4:4:4 gives 96 x 64 chroma, 4:2:2 gives 48 x 64, 4:2:0 gives 48 x 32.
        const int cw = sub == TJSAMP_444 ? w : w / 2, ch = sub == TJSAMP_420 ? h / 2 : h;
        const NativePlanes native = decodeNative(path, cw, ch);
        pano::StitchPicture picture;
        pano::StitchExif exif;
        ASSERT_EQ(decodeI420(path, &picture, &exif), 0);
        ASSERT_EQ(picture.width, w);
        ASSERT_EQ(picture.height, h);
        // I420 lays Y (w * h), then Cb ((w/2) * (h/2)), then Cr back to back: here Cb starts at
        // 6144 and Cr at 7680.
        const uint8_t *y = picture.i420, *cb = y + w * h, *cr = cb + (w / 2) * (h / 2);
        EXPECT_EQ(std::memcmp(y, native.y.data(), size_t(w * h)), 0);
        // Each I420 chroma sample must equal one native sample, picked rather than averaged: 4:4:4
        // takes every second row and column, 4:2:2 every second row, 4:2:0 all. For 4:2:2, (i, j)
        // = (3, 5) reads native index 6 * 48 + 5 = 293.
        const int xStep = sub == TJSAMP_444 ? 2 : 1, yStep = sub == TJSAMP_420 ? 1 : 2;
        for (int i = 0; i < h / 2; ++i)
            for (int j = 0; j < w / 2; ++j) {
                const size_t from = size_t(i * yStep) * size_t(cw) + size_t(j * xStep);
                ASSERT_EQ(cb[i * (w / 2) + j], native.cb[from]) << i << "," << j;
                ASSERT_EQ(cr[i * (w / 2) + j], native.cr[from]) << i << "," << j;
            }
        // turboJpeg writes no Exif segment, so none may be reported.
        EXPECT_FALSE(exif.present);
    }
}

// Catches odd-size padding left at zero (green in the panorama) instead of repeating the edge.
TEST(PhotoStitchDecode, OddSizesRepeatTheEdge)
{
    TempDir dir;
    for (int sub : {TJSAMP_420, TJSAMP_422, TJSAMP_444}) {
        SCOPED_TRACE(sub);
        const int w = 307, h = 153;
        const std::string path = dir.file("odd.jpg", turboJpeg(w, h, sub));
        pano::StitchPicture picture;
        pano::StitchExif exif;
        ASSERT_EQ(decodeI420(path, &picture, &exif), 0);
        const int W = picture.width, H = picture.height;
        // Odd sizes round up to even, here 307 x 153 to 308 x 154, so the I420 chroma planes
        // divide evenly.
        ASSERT_EQ(W, 308);
        ASSERT_EQ(H, 154);
        const uint8_t *y = picture.i420;
        // In each decoded row the added last column must copy the one before it rather than stay
        // zero.
        for (int r = 0; r < h; ++r)
            ASSERT_EQ(y[r * W + W - 1], y[r * W + W - 2]) << r;
        // The added last row must be a copy of the row above it.
        EXPECT_EQ(std::memcmp(y + (H - 1) * W, y + (H - 2) * W, size_t(W)), 0);
    }
}

// A photo whose header promises a large picture and whose data ends at once: the header's size
// with the scan's data cut off right after its header.
Bytes headerOnly(int w, int h)
{
    Bytes jpeg = turboJpeg(64, 32, TJSAMP_420);
    // Walks the segments after SOI (byte 2); each is FF, marker, then a big-endian length that
    // counts itself but not the two marker bytes.
    for (size_t at = 2; at + 9 < jpeg.size() && jpeg[at] == 0xFF;) {
        const uint8_t marker = jpeg[at + 1];
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        // In SOF0 and SOF2 the precision byte follows the length, then height and width, each
        // big-endian: width 10000 is written as 0x27 0x10.
        if (marker == 0xC0 || marker == 0xC2) {
            jpeg[at + 5] = uint8_t(h >> 8), jpeg[at + 6] = uint8_t(h);
            jpeg[at + 7] = uint8_t(w >> 8), jpeg[at + 8] = uint8_t(w);
        }
        if (marker == 0xDA) {
            // Keeps the SOS segment itself but drops every byte of entropy-coded data after it.
            jpeg.resize(at + 2 + length);
            break;
        }
        at += 2 + length;
    }
    return jpeg;
}

// Catches work sized for the picture (the export's warp map, built beside the decode) started
// before any of the picture has decoded: a header of 10000 x 5000 with no data behind it had the
// export build a map of half a gigabyte before refusing the photo. The size is reported once, and
// only for a picture that decodes.
TEST(PhotoStitchDecode, SizeReportedOnlyOnceThePictureDecodes)
{
    TempDir dir;
    struct Case {
        const char *name;
        Bytes jpeg;
        bool decodes;
    };
    const Case cases[] = {
        {"10000 x 5000 whose data ends at once", headerOnly(10000, 5000), false},
        {"512 x 256 whose data ends at once", headerOnly(512, 256), false},
        {"whole 512 x 256", turboJpeg(512, 256, TJSAMP_420), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("p.jpg", c.jpeg);
        std::vector<std::pair<int, int>> sizes;
        pano::StitchPicture picture;
        pano::StitchExif exif;
        FILE *f = std::fopen(path.c_str(), "rb");
        ASSERT_TRUE(f);
        // The callback records every size reported, so both how many and which can be checked.
        const int r = pano::stitchDecodePhoto(f, PANO_STITCH_MAX_WIDTH, &picture, &exif,
                                              [&](int w, int h) { sizes.emplace_back(w, h); });
        std::fclose(f);
        if (c.decodes) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{512, 256}}));
        } else {
            EXPECT_NE(r, 0);
            // gtest streams this message only when the expectation fails, so `sizes[0]` is read
            // only when a size was reported.
            EXPECT_TRUE(sizes.empty()) << "size reported as " << sizes[0].first << " x " << sizes[0].second;
        }
    }
}

// ---- Exif copy ----

// Catches the calibration record carried into the panorama, and a copy that moves TIFF offsets.
TEST(PhotoStitchExif, RecordZeroedLengthKept)
{
    TempDir dir;
    const Bytes photo = withRecord(turboJpeg(64, 32, TJSAMP_420), dualSpec());
    const std::string path = dir.file("p.jpg", photo);
    pano::StitchPicture picture;
    pano::StitchExif exif;
    ASSERT_EQ(decodeI420(path, &picture, &exif), 0);
    ASSERT_TRUE(exif.present);

    // The source segment: FF E1 at 2, length, "Exif".
    ASSERT_EQ(photo[2], 0xFF);
    ASSERT_EQ(photo[3], 0xE1);
    // The APP1 length counts itself and the six-byte "Exif" header, so the TIFF spans bytes 10 to
    // 4 + length: a length of 256 gives 250 bytes.
    const size_t length = size_t(photo[4]) << 8 | photo[5];
    ASSERT_EQ(std::memcmp(&photo[6], "Exif", 4), 0);
    const Bytes source(photo.begin() + 10, photo.begin() + 4 + ptrdiff_t(length));
    // Equal size keeps every TIFF offset inside the copy valid.
    ASSERT_EQ(exif.bytes.size(), source.size());

    const Bytes record = mediagen::buildRecord(dualSpec());
    // Finds the record in the source by its first 16 bytes.
    const auto at = std::search(source.begin(), source.end(), record.begin(), record.begin() + 16);
    ASSERT_NE(at, source.end());
    const size_t from = size_t(at - source.begin());
    for (size_t k = 0; k < source.size(); ++k) {
        // Every byte of the record's span must be zero and every byte outside it unchanged, so the
        // record is blanked in place, not cut out.
        if (k >= from && k < from + record.size())
            ASSERT_EQ(exif.bytes[k], 0) << k;
        else
            ASSERT_EQ(exif.bytes[k], source[k]) << k;
    }
    // The blanked copy must no longer be taken as holding a calibration.
    EXPECT_EQ(pano_record_has_calibration(exif.bytes.data(), int(exif.bytes.size())), 0);
}

}  // namespace
