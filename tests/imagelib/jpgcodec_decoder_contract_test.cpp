// The decoder's contract: parameters, band rows, APP1 segments, the entry-point index, the
// allocator and I/O conventions, and the refusal of malformed or unsupported files.
#include "imagelib/jpgcodec_test_util.h"

#include <gtest/gtest.h>

#include <map>

using namespace jpgtest;
using P = std::pair<int64_t, int64_t>;

namespace {

struct Decoder {
    MemStream mem;
    JpgCodecStream stream{};
    JpgCodecDecoder *d = nullptr;
    int32_t rc = -1;
    explicit Decoder(std::vector<uint8_t> bytes, int64_t chunk = 0) {
        mem.bytes = std::move(bytes);
        stream.input = &mem;
        stream.io = memIo;
        stream.chunkSize = chunk;
        rc = jpgcodec_decoder_create(&d, &stream);
    }
    ~Decoder() {
        if (d)
            jpgcodec_decoder_destroy(d);
    }
    std::pair<int64_t, int64_t> get16(int32_t id) {
        int64_t v[2] = {-1, -1};
        EXPECT_EQ(jpgcodec_decoder_get_param(d, id, v, 16), 0);
        return {v[0], v[1]};
    }
};

EncodeOptions opts(int w, int h, int comps = 3, int q = 90) {
    EncodeOptions o;
    o.width = w;
    o.height = h;
    o.components = comps;
    o.quality = q;
    return o;
}

std::vector<uint8_t> insertAt(std::vector<uint8_t> f, size_t at, std::vector<uint8_t> bytes) {
    f.insert(f.begin() + long(at), bytes.begin(), bytes.end());
    return f;
}

std::vector<uint8_t> app1(size_t payload, uint8_t fill) {
    std::vector<uint8_t> seg = {0xFF, 0xE1, uint8_t((payload + 2) >> 8), uint8_t(payload + 2)};
    for (size_t i = 0; i < payload; ++i)
        seg.push_back(uint8_t(fill + i));
    return seg;
}

} // namespace

// Catches a wrong sample or MCU count for the smallest possible picture.
TEST(JpgDecoderContract, OneByOneGrey) {
    auto file = libjpegEncode(opts(1, 1, 1));
    Decoder dec(file);
    ASSERT_EQ(dec.rc, 0);
    EXPECT_EQ(dec.get16(JPGCODEC_DEC_MCU_COUNT), P(1, 1));
    int32_t fmt = -1;
    EXPECT_EQ(jpgcodec_decoder_get_param(dec.d, JPGCODEC_DEC_COLOUR_FORMAT, &fmt, 4), 0);
    EXPECT_EQ(fmt, JPGCODEC_GREY);
    uint8_t out[2] = {0, 0xAB};
    JpgCodecPlanes p{{out, nullptr, nullptr}};
    int64_t strides[3] = {1, 0, 0};
    int64_t rows = 5;
    EXPECT_EQ(jpgcodec_decoder_read_rows(dec.d, &p, strides, nullptr, &rows), 0);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(out[1], 0xAB) << "wrote past the single sample";
    auto ref = libjpegDecodeRaw(file, 1);
    EXPECT_NEAR(out[0], ref[0].data[0], 3);
}

// Catches partial MCU rows, a wrong reported count, or a next band that does not continue.
TEST(JpgDecoderContract, BandsAreWholeMcuRows) {
    auto file = libjpegEncode(opts(64, 64));
    auto ref = ourDecode(file);
    Decoder dec(file);
    ASSERT_EQ(dec.rc, 0);
    std::vector<uint8_t> y(64 * 64, 0xEE), cb(32 * 32, 0xEE), cr(32 * 32, 0xEE);
    JpgCodecPlanes p{{y.data(), cb.data(), cr.data()}};
    int64_t strides[3] = {64, 32, 32};
    // A request smaller than an MCU row writes the whole row, and the count says so.
    int64_t rows = 10;
    ASSERT_EQ(jpgcodec_decoder_read_rows(dec.d, &p, strides, nullptr, &rows), 0);
    EXPECT_EQ(rows, 16);
    EXPECT_TRUE(std::equal(y.begin(), y.begin() + 16 * 64, ref.planes[0].data.begin()));
    EXPECT_EQ(y[16 * 64], 0xEE) << "row 16 belongs to the next band";
    EXPECT_EQ(cb[8 * 32], 0xEE);
    // The next call writes the image's rows 16..31 at the addresses it is given.
    rows = 16;
    ASSERT_EQ(jpgcodec_decoder_read_rows(dec.d, &p, strides, nullptr, &rows), 0);
    EXPECT_TRUE(std::equal(y.begin(), y.begin() + 16 * 64, ref.planes[0].data.begin() + 16 * 64));
    EXPECT_EQ(rows, 16);
    // Clipped to the rows not yet delivered (64 - 32).
    rows = 1000;
    p.plane[0] = y.data();
    std::vector<uint8_t> big(64 * 64), bigc(32 * 32), bigr(32 * 32);
    JpgCodecPlanes q{{big.data(), bigc.data(), bigr.data()}};
    ASSERT_EQ(jpgcodec_decoder_read_rows(dec.d, &q, strides, nullptr, &rows), 0);
    EXPECT_EQ(rows, 32);
}

// Catches a row count that is not clipped once the image is delivered: a caller reading bands
// until the count comes back 0 would never stop when its requests are not whole MCU rows.
TEST(JpgDecoderContract, ReportedRowsSumToTheHeight) {
    struct Picture {
        const char *name;
        int comps;
        bool progressive;
    };
    const Picture kPictures[] = {{"baseline 4:2:0", 3, false}, {"progressive 4:2:0", 3, true}, {"grey", 1, false}};
    const int kHeight = 477;
    for (const Picture &pic : kPictures) {
        EncodeOptions o = opts(48, kHeight, pic.comps);
        o.progressive = pic.progressive;
        const std::vector<uint8_t> file = libjpegEncode(o);
        for (int64_t request : {int64_t(1), int64_t(5), int64_t(8), int64_t(16), int64_t(20), int64_t(32),
                                int64_t(kHeight), int64_t(kHeight + 1)}) {
            SCOPED_TRACE(std::string(pic.name) + ", requests of " + std::to_string(request));
            Decoder dec(file);
            ASSERT_EQ(dec.rc, 0);
            const int64_t mcuHeight = dec.get16(JPGCODEC_DEC_MCU_SIZE).second;
            const int64_t mostPerCall = (request + mcuHeight - 1) / mcuHeight * mcuHeight;
            // Every call writes from the planes' start: only the counts matter here.
            std::vector<uint8_t> y(48 * 512), cb(24 * 256), cr(24 * 256);
            JpgCodecPlanes p{{y.data(), cb.data(), cr.data()}};
            int64_t strides[3] = {48, 24, 24};
            int64_t sum = 0;
            int calls = 0;
            for (; calls <= kHeight + 1; ++calls) {
                int64_t rows = request;
                ASSERT_EQ(jpgcodec_decoder_read_rows(dec.d, &p, strides, nullptr, &rows), 0);
                ASSERT_GE(rows, 0);
                ASSERT_LE(rows, mostPerCall);
                if (rows == 0)
                    break;
                sum += rows;
            }
            EXPECT_LE(calls, kHeight) << "the count never came back 0";
            EXPECT_EQ(sum, kHeight);
            int64_t rows = request;
            EXPECT_EQ(jpgcodec_decoder_read_rows(dec.d, &p, strides, nullptr, &rows), 0);
            EXPECT_EQ(rows, 0);
        }
    }
}

// Catches a count that reports the rows asked for instead of the rows written: every call writes
// whole MCU rows, so a caller asking 1, 5 or 20 rows at a time and placing each band where the
// count says got rows in the wrong places with result 0. Bands placed by the count must make the
// same picture as one call for the whole height.
TEST(JpgDecoderContract, BandsPlacedByTheCountMakeTheWholePicture) {
    struct Picture {
        const char *name;
        int comps;
        bool progressive;
    };
    const Picture kPictures[] = {{"baseline 4:2:0", 3, false}, {"progressive 4:2:0", 3, true}, {"grey", 1, false}};
    const int kWidth = 48, kHeight = 77;
    const int64_t kPadded = 96; // whole MCU rows past the bottom, plus slack
    for (const Picture &pic : kPictures) {
        EncodeOptions o = opts(kWidth, kHeight, pic.comps);
        o.progressive = pic.progressive;
        const std::vector<uint8_t> file = libjpegEncode(o);
        auto decodeInBands = [&](int64_t request) {
            Decoder dec(file);
            EXPECT_EQ(dec.rc, 0);
            const int64_t chromaDown = pic.comps == 1 ? 1 : dec.get16(JPGCODEC_DEC_SUBSAMPLING).second;
            std::vector<uint8_t> y(kWidth * kPadded, 0xEE), cb(kWidth * kPadded, 0xEE), cr(kWidth * kPadded, 0xEE);
            int64_t strides[3] = {kWidth, kWidth, kWidth};
            int64_t done = 0;
            for (int calls = 0; done < kHeight && calls <= kHeight; ++calls) {
                const size_t chromaRow = size_t(done / chromaDown);
                JpgCodecPlanes p{{y.data() + size_t(done) * kWidth, cb.data() + chromaRow * kWidth,
                                  cr.data() + chromaRow * kWidth}};
                int64_t rows = request;
                EXPECT_EQ(jpgcodec_decoder_read_rows(dec.d, &p, strides, nullptr, &rows), 0);
                if (rows <= 0)
                    break;
                done += rows;
            }
            EXPECT_EQ(done, kHeight);
            y.resize(size_t(kWidth) * kHeight);
            cb.resize(size_t(kWidth) * size_t((kHeight + chromaDown - 1) / chromaDown));
            cr.resize(cb.size());
            return std::vector<std::vector<uint8_t>>{y, cb, cr};
        };
        const auto whole = decodeInBands(kHeight);
        for (int64_t request : {int64_t(1), int64_t(5), int64_t(8), int64_t(16), int64_t(20), int64_t(32),
                                int64_t(kHeight)}) {
            SCOPED_TRACE(std::string(pic.name) + ", requests of " + std::to_string(request));
            const auto banded = decodeInBands(request);
            for (size_t c = 0; c < 3; ++c)
                EXPECT_TRUE(banded[c] == whole[c]) << "plane " << c << " differs";
        }
    }
}

// Catches a scaled width computed from the reported size instead of the covered samples.
TEST(JpgDecoderContract, HalfScaleOfOddWidthWritesOneMoreColumn) {
    auto file = libjpegEncode(opts(101, 16, 1));
    Decoder dec(file);
    ASSERT_EQ(dec.rc, 0);
    int64_t two = 2;
    ASSERT_EQ(jpgcodec_decoder_set_param(dec.d, JPGCODEC_DEC_SCALE, &two, 8), 0);
    EXPECT_EQ(dec.get16(JPGCODEC_DEC_SCALED_SIZE), P(50, 8));
    std::vector<uint8_t> plane(8 * 64, 0xEE);
    JpgCodecPlanes p{{plane.data(), nullptr, nullptr}};
    int64_t strides[3] = {64, 0, 0};
    int64_t rows = 8;
    ASSERT_EQ(jpgcodec_decoder_read_rows(dec.d, &p, strides, nullptr, &rows), 0);
    EXPECT_NE(plane[50], 0xEE) << "column 51 must be written";
    EXPECT_EQ(plane[51], 0xEE);
}

// Catches parameter-size checks and unknown ids writing into the caller's buffer.
TEST(JpgDecoderContract, ParameterChecks) {
    Decoder dec(libjpegEncode(opts(32, 32)));
    ASSERT_EQ(dec.rc, 0);
    int64_t three = 3, big[2] = {0x5555, 0x5555};
    EXPECT_EQ(jpgcodec_decoder_set_param(dec.d, JPGCODEC_DEC_SCALE, &three, 8), JPGCODEC_ERR_ARGUMENT);
    EXPECT_EQ(jpgcodec_decoder_get_param(dec.d, JPGCODEC_DEC_COLOUR_FORMAT, big, 8), JPGCODEC_ERR_ARGUMENT);
    EXPECT_EQ(jpgcodec_decoder_get_param(dec.d, 0x100C, big, 16), 0);
    EXPECT_EQ(big[0], 0x5555);
    EXPECT_EQ(jpgcodec_decoder_get_param(dec.d, JPGCODEC_DEC_SIZE, nullptr, 16), JPGCODEC_ERR_ARGUMENT);
    EXPECT_EQ(jpgcodec_decoder_get_param(nullptr, JPGCODEC_DEC_SIZE, big, 16), JPGCODEC_ERR_ARGUMENT);
    EXPECT_EQ(dec.get16(JPGCODEC_DEC_SUBSAMPLING), P(2, 2));
    EXPECT_EQ(dec.get16(JPGCODEC_DEC_MCU_SIZE), P(16, 16));
    int64_t blocks = 0;
    EXPECT_EQ(jpgcodec_decoder_get_param(dec.d, JPGCODEC_DEC_MCU_BLOCKS, &blocks, 8), 0);
    EXPECT_EQ(blocks, 6);
    int32_t rgb = -1;
    EXPECT_EQ(jpgcodec_decoder_get_param(dec.d, JPGCODEC_DEC_RGB, &rgb, 4), 0);
    EXPECT_EQ(rgb, 0);
    JpgCodecStream s{};
    s.chunkSize = (int64_t(64) << 20) + 1;
    JpgCodecDecoder *d = nullptr;
    EXPECT_EQ(jpgcodec_decoder_create(&d, &s), JPGCODEC_ERR_ARGUMENT) << "chunk above 64 MiB";
    EXPECT_EQ(jpgcodec_decoder_create(nullptr, &s), JPGCODEC_ERR_ARGUMENT);
}

// Catches a restart resynchronisation that gives up on the MCUs after a lost RST marker.
TEST(JpgDecoderContract, MissingRestartMarkerResynchronises) {
    EncodeOptions o = opts(256, 16, 1);
    o.restartInterval = 2; // 32 MCUs, RST after every 2
    auto file = libjpegEncode(o);
    auto ref = ourDecode(file);
    long rst = findMarker(file, 0xD2); // the third RST
    ASSERT_GT(rst, 0);
    file.erase(file.begin() + rst, file.begin() + rst + 2);
    auto got = ourDecode(file);
    ASSERT_EQ(got.createResult, 0);
    // MCUs 6..7 are lost; from MCU 10 on (after the next good RST) the picture is intact.
    for (int y = 0; y < 16; ++y)
        for (int x = 80; x < 256; ++x)
            ASSERT_EQ(got.planes[0].at(x, y), ref.planes[0].at(x, y)) << x << "," << y;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 48; ++x)
            ASSERT_EQ(got.planes[0].at(x, y), ref.planes[0].at(x, y));
}

// Catches an EOI before any scan ending the image, and a stream ending there being accepted.
TEST(JpgDecoderContract, EarlyEoiIsIgnored) {
    auto file = libjpegEncode(opts(40, 24));
    auto withEoi = insertAt(file, 2, {0xFF, 0xD9});
    auto a = ourDecode(withEoi), b = ourDecode(file);
    ASSERT_EQ(a.createResult, 0);
    EXPECT_EQ(a.planes[0].data, b.planes[0].data);
    long sos = findMarker(file, 0xDA);
    std::vector<uint8_t> cut(file.begin(), file.begin() + sos);
    cut.push_back(0xFF);
    cut.push_back(0xD9);
    EXPECT_EQ(ourDecode(cut).createResult, JPGCODEC_ERR_STREAM);
}

// Catches a damaged Exif copy: payloads must come out whole, one entry per segment.
TEST(JpgDecoderContract, App1SegmentsComeOutWhole) {
    auto file = libjpegEncode(opts(16, 16));
    auto first = app1(1000, 3), second = app1(2, 9);
    std::memcpy(first.data() + 4, "Exif", 4);
    auto with = insertAt(insertAt(file, 2, second), 2, first);
    Decoder dec(with);
    ASSERT_EQ(dec.rc, 0);
    JpgCodecApp1List list{};
    ASSERT_EQ(jpgcodec_decoder_get_param(dec.d, JPGCODEC_DEC_APP1_SEGMENTS, &list, 16), 0);
    ASSERT_EQ(list.count, 2);
    ASSERT_EQ(list.segments[0].length, 1000);
    EXPECT_EQ(0, std::memcmp(list.segments[0].data, first.data() + 4, 1000));
    ASSERT_EQ(list.segments[1].length, 2);
    EXPECT_EQ(list.segments[1].data[0], 9);
    EXPECT_EQ(list.segments[1].data[1], 10);
    // Two handles keep their own lists.
    Decoder other(file);
    ASSERT_EQ(jpgcodec_decoder_get_param(other.d, JPGCODEC_DEC_APP1_SEGMENTS, &list, 16), 0);
    EXPECT_EQ(list.count, 0);
}

// Catches the index pass running on after the data has ended: a file of headers only declaring
// 65502 x 63211 with a restart every MCU had it decode every declared row (past 10 s), each
// restart marker setting decoding going again. The pass must stop at the first row that ends with
// no data left, report it, and leave no index.
TEST(JpgDecoderContract, IndexPassStopsWhereTheDataEnds) {
    const std::vector<uint8_t> small = libjpegEncode(opts(64, 64));
    const long sof = findMarker(small, 0xC0), sos = findMarker(small, 0xDA);
    ASSERT_GT(sof, 0);
    ASSERT_GT(sos, sof);
    std::vector<uint8_t> file(small.begin(), small.begin() + sos);
    file[size_t(sof) + 5] = 0xF6; // height 63211
    file[size_t(sof) + 6] = 0xEB;
    file[size_t(sof) + 7] = 0xFF; // width 65502
    file[size_t(sof) + 8] = 0xDE;
    const std::vector<uint8_t> dri = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x01};
    file.insert(file.end(), dri.begin(), dri.end());
    const size_t sosLength = size_t(small[size_t(sos) + 2]) << 8 | small[size_t(sos) + 3];
    file.insert(file.end(), small.begin() + sos, small.begin() + sos + 2 + long(sosLength));
    file.push_back(0xFF);
    file.push_back(0xD9);
    Decoder dec(file);
    ASSERT_EQ(dec.rc, 0);
    EXPECT_EQ(dec.get16(JPGCODEC_DEC_SIZE), P(65502, 63211));
    int64_t budget = 1 << 20;
    ASSERT_EQ(jpgcodec_decoder_set_param(dec.d, JPGCODEC_DEC_INDEX_BUDGET, &budget, 8), 0);
    EXPECT_EQ(jpgcodec_decoder_get_param(dec.d, JPGCODEC_DEC_BUILD_INDEX, nullptr, 0), JPGCODEC_ERR_STREAM);
    JpgCodecBlob blob{};
    EXPECT_EQ(jpgcodec_decoder_get_param(dec.d, JPGCODEC_DEC_INDEX, &blob, 16), JPGCODEC_ERR_NOT_READY);
}

// Catches a wrong budget formula or blob layout, and index parameters in the wrong state.
TEST(JpgDecoderContract, EntryPointIndex) {
    EncodeOptions o = opts(3008, 1504, 3, 50);
    auto file = libjpegEncode(o);
    Decoder dec(file);
    ASSERT_EQ(dec.rc, 0);
    EXPECT_EQ(dec.get16(JPGCODEC_DEC_MCU_COUNT), P(188, 94));
    EXPECT_EQ(jpgcodec_decoder_get_param(dec.d, JPGCODEC_DEC_BUILD_INDEX, nullptr, 0), JPGCODEC_ERR_ARGUMENT);
    int64_t budget = 10240;
    ASSERT_EQ(jpgcodec_decoder_set_param(dec.d, JPGCODEC_DEC_INDEX_BUDGET, &budget, 8), 0);
    JpgCodecBlob blob{};
    EXPECT_EQ(jpgcodec_decoder_get_param(dec.d, JPGCODEC_DEC_INDEX, &blob, 16), JPGCODEC_ERR_NOT_READY);
    ASSERT_EQ(jpgcodec_decoder_get_param(dec.d, JPGCODEC_DEC_BUILD_INDEX, nullptr, 0), 0);
    ASSERT_EQ(jpgcodec_decoder_get_param(dec.d, JPGCODEC_DEC_INDEX, &blob, 16), 0);
    ASSERT_EQ(blob.size, 16 + 1034 * 10);
    const auto *b = static_cast<const uint8_t *>(blob.data);
    auto u32 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24; };
    EXPECT_EQ(u32(0), JPGCODEC_INDEX_MAGIC);
    EXPECT_EQ(u32(4), 18u);
    EXPECT_EQ(u32(8), 1034u);
    EXPECT_EQ(u32(12), 3102u);
    EXPECT_EQ(u32(16), uint32_t(findMarker(file, 0xDA) + 2 + 12) * 8) << "first entry at the scan's first bit";
    for (size_t e = 1; e < 1034; ++e)
        ASSERT_GT(u32(16 + 4 * e), u32(16 + 4 * (e - 1)));
    // The index pass leaves the output where it was: the picture still decodes completely.
    std::vector<uint8_t> y(3008 * 1504), cb(1504 * 752), cr(1504 * 752);
    JpgCodecPlanes p{{y.data(), cb.data(), cr.data()}};
    int64_t strides[3] = {3008, 1504, 1504}, rows = 1504;
    ASSERT_EQ(jpgcodec_decoder_read_rows(dec.d, &p, strides, nullptr, &rows), 0);
    auto ref = ourDecode(file);
    EXPECT_EQ(y, ref.planes[0].data);

    // Set: null, wrong magic, wrong size; then a good blob round trip.
    std::vector<uint8_t> copy(b, b + blob.size);
    Decoder again(file);
    JpgCodecBlob bad{blob.size, nullptr};
    EXPECT_EQ(jpgcodec_decoder_set_param(again.d, JPGCODEC_DEC_INDEX, &bad, 16), JPGCODEC_ERR_ARGUMENT);
    auto wrong = copy;
    wrong[0] ^= 1;
    bad = {int64_t(wrong.size()), wrong.data()};
    EXPECT_EQ(jpgcodec_decoder_set_param(again.d, JPGCODEC_DEC_INDEX, &bad, 16), JPGCODEC_ERR_STATE);
    bad = {int64_t(copy.size()) - 2, copy.data()};
    EXPECT_EQ(jpgcodec_decoder_set_param(again.d, JPGCODEC_DEC_INDEX, &bad, 16), JPGCODEC_ERR_STATE);
    auto reversed = copy; // offsets that go backwards are refused
    std::memcpy(reversed.data() + 20, reversed.data() + 16, 4);
    std::memset(reversed.data() + 16 + 4 * 5, 0, 4);
    bad = {int64_t(reversed.size()), reversed.data()};
    EXPECT_EQ(jpgcodec_decoder_set_param(again.d, JPGCODEC_DEC_INDEX, &bad, 16), JPGCODEC_ERR_STATE);
    JpgCodecBlob good{int64_t(copy.size()), copy.data()};
    ASSERT_EQ(jpgcodec_decoder_set_param(again.d, JPGCODEC_DEC_INDEX, &good, 16), 0);
    JpgCodecBlob out{};
    ASSERT_EQ(jpgcodec_decoder_get_param(again.d, JPGCODEC_DEC_INDEX, &out, 16), 0);
    EXPECT_EQ(0, std::memcmp(out.data, copy.data(), copy.size()));
}

// Catches index parameters accepted for progressive images.
TEST(JpgDecoderContract, IndexRefusedForProgressive) {
    EncodeOptions o = opts(64, 64);
    o.progressive = true;
    MemStream m;
    m.bytes = libjpegEncode(o);
    JpgCodecStream s{};
    s.input = &m;
    s.io = memIo;
    s.indexInterval = 4;
    JpgCodecDecoder *d = nullptr;
    ASSERT_EQ(jpgcodec_decoder_create(&d, &s), 0);
    EXPECT_EQ(s.indexInterval, 0);
    int32_t mode = -1;
    jpgcodec_decoder_get_param(d, JPGCODEC_DEC_SCAN_MODE, &mode, 4);
    EXPECT_EQ(mode, JPGCODEC_PROGRESSIVE);
    int64_t budget = 1000;
    EXPECT_EQ(jpgcodec_decoder_set_param(d, JPGCODEC_DEC_INDEX_BUDGET, &budget, 8), 0);
    EXPECT_EQ(jpgcodec_decoder_get_param(d, JPGCODEC_DEC_BUILD_INDEX, nullptr, 0), JPGCODEC_ERR_ARGUMENT);
    JpgCodecBlob blob{16, &budget};
    EXPECT_EQ(jpgcodec_decoder_set_param(d, JPGCODEC_DEC_INDEX, &blob, 16), JPGCODEC_ERR_STATE);
    jpgcodec_decoder_destroy(d);
}

// ---- Refused files ----

namespace {

std::vector<uint8_t> patched(std::vector<uint8_t> f, uint8_t marker, size_t offset, uint8_t value, int nth = 0) {
    long at = findMarker(f, marker, nth);
    EXPECT_GT(at, 0);
    f[size_t(at) + offset] = value;
    return f;
}

} // namespace

// Catches unsupported or malformed files being decoded (or crashing) instead of refused.
TEST(JpgDecoderContract, ErrorTable) {
    auto base = libjpegEncode(opts(48, 32));
    EncodeOptions po = opts(48, 32);
    po.progressive = true;
    auto prog = libjpegEncode(po);
    EncodeOptions ao = opts(48, 32);
    ao.arithmetic = true;
    EncodeOptions cmyk = opts(48, 32, 4);
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        int32_t expected;
    };
    // SOF0 layout: FF C0 Lh Ll P Yh Yl Xh Xl Nf (C H/V Tq)...
    const Case cases[] = {
        {"12-bit precision", patched(base, 0xC0, 4, 12), JPGCODEC_ERR_STREAM},
        {"arithmetic coding", libjpegEncode(ao), JPGCODEC_ERR_STATE},
        {"CMYK", libjpegEncode(cmyk), JPGCODEC_ERR_STATE},
        {"DHT table 4", patched(base, 0xC4, 4, 0x04), JPGCODEC_ERR_STREAM},
        {"DQT table 5", patched(base, 0xDB, 4, 0x05), JPGCODEC_ERR_STREAM},
        {"chroma larger than luma", patched(patched(base, 0xC0, 11, 0x11), 0xC0, 14, 0x22), JPGCODEC_ERR_STATE},
        {"H = 0", patched(base, 0xC0, 11, 0x02), JPGCODEC_ERR_STREAM},
        {"H = 5", patched(base, 0xC0, 11, 0x52), JPGCODEC_ERR_STREAM},
        {"V = 0", patched(base, 0xC0, 11, 0x20), JPGCODEC_ERR_STREAM},
        {"second SOI", insertAt(base, 2, {0xFF, 0xD8}), JPGCODEC_ERR_STREAM},
        {"component named twice", patched(base, 0xDA, 7, base[size_t(findMarker(base, 0xDA)) + 5]), JPGCODEC_ERR_STREAM},
        // First progressive scan: FF DA Lh Ll Ns(3) 6 bytes Ss Se AhAl
        {"progressive Ss > Se", patched(patched(prog, 0xDA, 5 + 2 * 1 + 0, 0x02, 1), 0xDA, 8, 0x01, 1),
         JPGCODEC_ERR_STREAM},
        {"progressive Al = 14", patched(prog, 0xDA, 13, 0x0E, 0), JPGCODEC_ERR_STREAM},
        {"AC scan with Ns = 3", patched(patched(prog, 0xDA, 11, 1), 0xDA, 12, 63), JPGCODEC_ERR_STREAM},
        {"no SOI", std::vector<uint8_t>(base.begin() + 2, base.end()), JPGCODEC_ERR_STREAM},
        {"empty", {}, JPGCODEC_ERR_STREAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ourDecode(c.file).createResult, c.expected);
    }
}

// Catches unbounded scan records: 1000 scans decode, 1001 are refused.
TEST(JpgDecoderContract, ScanCountLimit) {
    EncodeOptions o = opts(16, 16, 1);
    o.progressive = true;
    auto prog = libjpegEncode(o);
    long sos = findMarker(prog, 0xDA, 0);
    long next = findMarker(prog, 0xDA, 1);
    ASSERT_GT(next, sos);
    std::vector<uint8_t> dcScan(prog.begin() + sos, prog.begin() + next); // first DC scan with its data
    auto build = [&](int extra) {
        std::vector<uint8_t> f(prog.begin(), prog.end() - 2);
        for (int i = 0; i < extra; ++i)
            f.insert(f.end(), dcScan.begin(), dcScan.end());
        f.push_back(0xFF);
        f.push_back(0xD9);
        return f;
    };
    int scans = 0;
    for (long at = 0; findMarker(prog, 0xDA, scans) >= 0; ++scans)
        (void)at;
    EXPECT_EQ(ourDecode(build(1000 - scans)).createResult, 0);
    EXPECT_EQ(ourDecode(build(1001 - scans)).createResult, JPGCODEC_ERR_STREAM);
}

// Catches a truncated file decoding "successfully": the cut shows as an error, the rest is grey.
TEST(JpgDecoderContract, TruncatedFileReportsTheCut) {
    auto file = libjpegEncode(opts(64, 64, 1));
    auto full = ourDecode(file);
    std::vector<uint8_t> cut(file.begin(), file.begin() + long(file.size() * 2 / 3));
    auto got = ourDecode(cut);
    ASSERT_EQ(got.createResult, 0);
    EXPECT_EQ(got.readResult, JPGCODEC_ERR_STREAM);
    EXPECT_EQ(got.planes[0].at(3, 3), full.planes[0].at(3, 3)) << "the part before the cut decodes";
    for (int x = 0; x < 64; ++x)
        EXPECT_EQ(got.planes[0].at(x, 63), 128) << "missing blocks come out grey";
}

// Catches a DNL segment changing the height after the caller sized its planes.
TEST(JpgDecoderContract, DnlDoesNotChangeTheHeight) {
    EncodeOptions o = opts(32, 16);
    o.multiScan = true;
    auto file = libjpegEncode(o);
    long second = findMarker(file, 0xDA, 1);
    auto with = insertAt(file, size_t(second), {0xFF, 0xDC, 0x00, 0x04, 0x7F, 0xFF});
    Decoder dec(with);
    ASSERT_EQ(dec.rc, 0);
    EXPECT_EQ(dec.get16(JPGCODEC_DEC_SIZE), P(32, 16));
    std::vector<uint8_t> y(32 * 16 + 64, 0xEE), cb(16 * 8 + 64, 0xEE), cr(16 * 8 + 64, 0xEE);
    JpgCodecPlanes p{{y.data(), cb.data(), cr.data()}};
    int64_t strides[3] = {32, 16, 16}, rows = 1 << 20;
    EXPECT_EQ(jpgcodec_decoder_read_rows(dec.d, &p, strides, nullptr, &rows), 0);
    EXPECT_EQ(rows, 16);
    EXPECT_EQ(y[32 * 16], 0xEE);
    EXPECT_EQ(cb[16 * 8], 0xEE);
    EXPECT_EQ(cr[16 * 8], 0xEE);
}

// Catches the fixed 121 x 47 input rule jumping anywhere unchecked.
TEST(JpgDecoderContract, FixedInputRuleIsCheckedSeek) {
    auto file = libjpegEncode(opts(121, 47, 1));
    // Pad with a comment so that FF D8 sits at offset 2634 and the file is long enough.
    std::vector<uint8_t> com = {0xFF, 0xFE, 0x0F, 0xA0};
    com.resize(4000, 0x11);
    std::vector<uint8_t> f = insertAt(file, 2, com);
    f[2634] = 0xFF;
    f[2635] = 0xD8;
    f.resize(std::max<size_t>(f.size(), 5200), 0);
    for (int64_t limit : {int64_t(-1), int64_t(3000)}) {
        SCOPED_TRACE(limit);
        MemStream m;
        m.bytes = f;
        m.seekLimit = limit;
        JpgCodecStream s{};
        s.input = &m;
        s.io = memIo;
        s.chunkSize = 5088;
        JpgCodecDecoder *d = nullptr;
        ASSERT_EQ(jpgcodec_decoder_create(&d, &s), 0);
        std::vector<uint8_t> plane(121 * 47);
        JpgCodecPlanes p{{plane.data(), nullptr, nullptr}};
        int64_t strides[3] = {121, 0, 0}, rows = 47;
        jpgcodec_decoder_read_rows(d, &p, strides, nullptr, &rows);
        EXPECT_EQ(rows, 47);
        jpgcodec_decoder_destroy(d);
    }
}

// ---- Conventions ----

namespace {

struct CountingAllocator {
    std::map<void *, size_t> live;
    size_t peak = 0, total = 0;
    bool refuse = false;
};

void *countingAlloc(size_t bytes, void *ctx) {
    auto *a = static_cast<CountingAllocator *>(ctx);
    if (a->refuse)
        return nullptr;
    void *p = std::malloc(bytes);
    a->live[p] = bytes;
    a->peak = std::max(a->peak, a->live.size());
    ++a->total;
    return p;
}

void countingFree(void *p, void *ctx) {
    auto *a = static_cast<CountingAllocator *>(ctx);
    EXPECT_EQ(a->live.erase(p), 1u) << "freed a block it did not allocate";
    std::free(p);
}

} // namespace

// Catches more than 18 blocks at the caller's allocator, leaks, or misaligned blocks.
TEST(JpgDecoderContract, CallerAllocator) {
    EncodeOptions o = opts(200, 120);
    o.progressive = true;
    o.customScript = true;
    for (bool refuse : {false, true}) {
        CountingAllocator a;
        a.refuse = refuse;
        MemStream m;
        m.bytes = libjpegEncode(o);
        for (int i = 0; i < 6; ++i) // each kept APP1 payload is a block of its own
            m.bytes = insertAt(m.bytes, 2, app1(40, uint8_t(i)));
        JpgCodecStream s{};
        s.input = &m;
        s.io = memIo;
        s.allocContext = &a;
        s.allocate = countingAlloc;
        s.free = countingFree;
        JpgCodecDecoder *d = nullptr;
        ASSERT_EQ(jpgcodec_decoder_create(&d, &s), 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 16, 0u);
        for (auto &[p, n] : a.live)
            EXPECT_GE(n, 16u);
        EXPECT_LE(a.peak, 18u);
        if (!refuse) {
            EXPECT_EQ(a.peak, 18u) << "more than 18 blocks are in use: the allocator serves 18";
        }
        auto ref = ourDecode(m.bytes);
        std::vector<uint8_t> y(200 * 120), cb(100 * 60), cr(100 * 60);
        JpgCodecPlanes p{{y.data(), cb.data(), cr.data()}};
        int64_t strides[3] = {200, 100, 100}, rows = 120;
        ASSERT_EQ(jpgcodec_decoder_read_rows(d, &p, strides, nullptr, &rows), 0);
        EXPECT_EQ(y, ref.planes[0].data);
        EXPECT_EQ(jpgcodec_decoder_destroy(d), 0);
        EXPECT_TRUE(a.live.empty());
    }
}

namespace {
int32_t cancelAt50(int32_t percent, void *user) {
    static_cast<std::vector<int> *>(user)->push_back(percent);
    return percent >= 50;
}
} // namespace

// Catches a cancel request from the progress function being ignored.
TEST(JpgDecoderContract, ProgressCancel) {
    for (bool progressive : {false, true}) {
        EncodeOptions o = opts(64, 128, 1);
        o.progressive = progressive;
        Decoder dec(libjpegEncode(o));
        ASSERT_EQ(dec.rc, 0);
        std::vector<int> seen;
        JpgCodecProgress prog{cancelAt50, &seen};
        ASSERT_EQ(jpgcodec_decoder_set_param(dec.d, JPGCODEC_DEC_PROGRESS, &prog, 16), 0);
        std::vector<uint8_t> y(64 * 128);
        JpgCodecPlanes p{{y.data(), nullptr, nullptr}};
        int64_t strides[3] = {64, 0, 0}, rows = 128;
        EXPECT_EQ(jpgcodec_decoder_read_rows(dec.d, &p, strides, nullptr, &rows), JPGCODEC_CANCELLED);
        EXPECT_EQ(seen, (std::vector<int>{6, 12, 18, 25, 31, 37, 43, 50}));
    }
}

// Catches out-of-range coefficient indexing or endless loops on garbage entropy data.
TEST(JpgDecoderContract, GarbageEntropyDataIsSafe) {
    auto file = libjpegEncode(opts(96, 64));
    long sos = findMarker(file, 0xDA);
    for (uint32_t seed = 1; seed < 40; ++seed) {
        auto f = file;
        for (size_t i = size_t(sos) + 20; i + 2 < f.size(); ++i)
            f[i] = uint8_t(hash32(uint32_t(i) * 31 + seed));
        auto got = ourDecode(f);
        EXPECT_EQ(got.createResult, 0);
    }
}

#include "jpgcodec_idct.h"

// Catches the vector transform (single blocks, pairs of blocks side by side, and two blocks with
// their own tables and outputs) drifting from the portable one by even one sample.
TEST(JpgDecoderContract, VectorAndPortableTransformsAgree) {
    if (!pano::jpg::cpuHasAvx2())
        GTEST_SKIP() << "no AVX2 on this CPU";
    uint16_t quant[64];
    uint16_t dq[64];
    int16_t previous[64] = {};
    uint16_t previousDq[64] = {};
    for (uint32_t round = 0; round < 3000; ++round) {
        for (int i = 0; i < 64; ++i)
            quant[i] = uint16_t(1 + hash32(round * 64 + uint32_t(i)) % (round % 3 == 0 ? 255 : 40));
        pano::jpg::buildAanDequant(quant, dq);
        int16_t coef[64] = {};
        int count = 1 + int(hash32(round) % 64);
        for (int k = 0; k < count; ++k) {
            uint32_t h = hash32(round * 977 + uint32_t(k));
            int range = round % 5 == 0 ? 32767 : 300;
            coef[h % 64] = int16_t(int(h >> 8) % (2 * range + 1) - range);
        }
        uint8_t a[64], b[64];
        pano::jpg::idctAanPortable(coef, dq, 63, a, 8);
        pano::jpg::idctAanAvx2(coef, dq, b, 8);
        ASSERT_EQ(0, std::memcmp(a, b, 64)) << "round " << round;
        // The previous round's block on the left, this one on the right.
        uint8_t left[64], pair[128];
        pano::jpg::idctAanPortable(previous, dq, 63, left, 8);
        pano::jpg::idctAanAvx2Pair(previous, coef, dq, pair, 16);
        for (int y = 0; y < 8; ++y) {
            ASSERT_EQ(0, std::memcmp(left + 8 * y, pair + 16 * y, 8)) << "pair, left, round " << round;
            ASSERT_EQ(0, std::memcmp(a + 8 * y, pair + 16 * y + 8, 8)) << "pair, right, round " << round;
        }
        // The previous round's block with its own table, then this one.
        uint8_t first[64], firstOut[64], second[64 * 3];
        pano::jpg::idctAanPortable(previous, previousDq, 63, first, 8);
        pano::jpg::idctAanAvx2Two(previous, previousDq, firstOut, 8, coef, dq, second, 24);
        ASSERT_EQ(0, std::memcmp(first, firstOut, 64)) << "two, first, round " << round;
        for (int y = 0; y < 8; ++y)
            ASSERT_EQ(0, std::memcmp(a + 8 * y, second + 24 * y, 8)) << "two, second, round " << round;
        std::memcpy(previous, coef, sizeof previous);
        std::memcpy(previousDq, dq, sizeof previousDq);
    }
}

// Catches the DC-only shortcut (the level shift and rounding carried on the DC term) giving other
// samples than the whole transform, including where the 16-bit lanes wrap or the samples clip.
TEST(JpgDecoderContract, DcOnlyShortcutMatchesTheWholeTransform) {
    uint16_t quant[64];
    uint16_t dq[64];
    for (int q : {1, 2, 16, 99, 255}) {
        for (int i = 0; i < 64; ++i)
            quant[i] = uint16_t(q);
        pano::jpg::buildAanDequant(quant, dq);
        for (int dc : {-32768, -2048, -1024, -129, -1, 0, 1, 7, 127, 1023, 2047, 32767}) {
            int16_t coef[64] = {};
            coef[0] = int16_t(dc);
            uint8_t shortcut[64], whole[64];
            pano::jpg::idctAanPortable(coef, dq, 0, shortcut, 8);
            pano::jpg::idctAanPortable(coef, dq, 63, whole, 8);
            ASSERT_EQ(0, std::memcmp(shortcut, whole, 64)) << "q " << q << " dc " << dc;
            if (pano::jpg::cpuHasAvx2()) {
                pano::jpg::idctAanAvx2(coef, dq, whole, 8);
                ASSERT_EQ(0, std::memcmp(shortcut, whole, 64)) << "vector, q " << q << " dc " << dc;
            }
        }
    }
}

#include "jpgcodec_decoder.h"

// Catches every DHT definition taking a lookup table of its own (5 KB each, 43 MB within the
// table cap): a file repeating its first table 9000 times before the scan keeps one table per
// slot and decodes as the plain file. (Progressive files redefining a slot between scans, whose
// earlier scans still hold the old table, are the conformance tests'.)
TEST(JpgDecoderContract, RedefinedTablesReplaceUnheldOnes) {
    auto plain = libjpegEncode(opts(32, 16));
    const long dht = findMarker(plain, 0xC4);
    ASSERT_GT(dht, 0);
    const long len = 2 + (long(plain[size_t(dht) + 2]) << 8 | long(plain[size_t(dht) + 3]));
    std::vector<uint8_t> many(plain.begin(), plain.begin() + dht);
    for (int i = 0; i < 9000; ++i)
        many.insert(many.end(), plain.begin() + dht, plain.begin() + dht + len);
    many.insert(many.end(), plain.begin() + dht, plain.end());
    MemStream m;
    m.bytes = many;
    JpgCodecStream s{};
    s.input = &m;
    s.io = memIo;
    JpgCodecDecoder *d = nullptr;
    ASSERT_EQ(jpgcodec_decoder_create(&d, &s), 0);
    EXPECT_LE(d->tableCount, 4);
    EXPECT_EQ(jpgcodec_decoder_destroy(d), 0);
    auto want = ourDecode(plain), got = ourDecode(many);
    ASSERT_EQ(got.createResult, 0);
    EXPECT_EQ(got.readResult, 0);
    ASSERT_EQ(got.planes.size(), want.planes.size());
    for (size_t c = 0; c < want.planes.size(); ++c)
        EXPECT_EQ(got.planes[c].data, want.planes[c].data);
}
