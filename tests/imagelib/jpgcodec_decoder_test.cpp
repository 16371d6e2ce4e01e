// Decoder conformance against libjpeg-turbo (native-sampled planes, fast integer transform) and
// the decoder's own contract: parameters, bands, errors and hostile input.
#include "imagelib/jpgcodec_test_util.h"
#include "jpgcodec_support.h"

#include <gtest/gtest.h>

using namespace jpgtest;

namespace {

struct Sampling {
    const char *name;
    int components;
    int h[3], v[3];
};

const Sampling kSamplings[] = {
    {"420", 3, {2, 1, 1}, {2, 1, 1}},  {"422", 3, {2, 1, 1}, {1, 1, 1}}, {"440", 3, {1, 1, 1}, {2, 1, 1}},
    {"444", 3, {1, 1, 1}, {1, 1, 1}},  {"grey", 1, {1, 1, 1}, {1, 1, 1}}, {"2x2-1x2", 3, {2, 1, 1}, {2, 2, 2}},
    {"2x2-2x2", 3, {2, 2, 2}, {2, 2, 2}},
};

void expectMatchesLibjpeg(const std::vector<uint8_t> &file, int scale, int maxAbs, double minPsnr) {
    ASSERT_FALSE(file.empty());
    std::string error;
    auto ref = libjpegDecodeRaw(file, scale, &error);
    ASSERT_FALSE(ref.empty()) << error;
    auto ours = ourDecode(file, scale);
    ASSERT_EQ(ours.createResult, 0);
    EXPECT_EQ(ours.readResult, 0);
    ASSERT_EQ(ours.planes.size(), std::min<size_t>(ref.size(), 3));
    for (size_t c = 0; c < ours.planes.size(); ++c) {
        SCOPED_TRACE("component " + std::to_string(c));
        ASSERT_EQ(ours.planes[c].width, ref[c].width);
        ASSERT_EQ(ours.planes[c].height, ref[c].height);
        Diff d = compare(ours.planes[c], ref[c]);
        EXPECT_LE(d.maxAbs, maxAbs);
        EXPECT_GE(d.psnr, minPsnr);
    }
}

EncodeOptions optionsFor(const Sampling &s, int w, int h, int q) {
    EncodeOptions o;
    o.width = w;
    o.height = h;
    o.quality = q;
    o.components = s.components;
    for (int i = 0; i < 3; ++i) {
        o.h[i] = s.h[i];
        o.v[i] = s.v[i];
    }
    // libjpeg interleaves at most 10 blocks per MCU: the 12-block layout goes one component per scan.
    o.multiScan = s.components == 3 && s.h[0] * s.v[0] + 2 * s.h[1] * s.v[1] > 10;
    return o;
}

} // namespace

// Catches wrong block placement, edge clipping or transform errors for any sampling layout.
TEST(JpgDecoderConformance, SamplingsSizesQualities) {
    const int sizes[][2] = {{1, 1}, {17, 9}, {101, 33}};
    for (const Sampling &s : kSamplings) {
        for (auto &sz : sizes) {
            for (int q : {50, 90, 100}) {
                SCOPED_TRACE(std::string(s.name) + " " + std::to_string(sz[0]) + "x" + std::to_string(sz[1]) +
                             " q" + std::to_string(q));
                expectMatchesLibjpeg(libjpegEncode(optionsFor(s, sz[0], sz[1], q)), 1, 3, 45);
            }
        }
    }
}

// Catches faults that only show on a large picture (many MCU rows, buffer refills).
TEST(JpgDecoderConformance, LargePictures) {
    for (const Sampling &s : kSamplings) {
        SCOPED_TRACE(s.name);
        expectMatchesLibjpeg(libjpegEncode(optionsFor(s, 3007, 1503, 90)), 1, 3, 45);
    }
}

// Catches restart handling faults (DC reset, marker consumption) and optimised-table lookups.
TEST(JpgDecoderConformance, RestartsAndOptimisedTables) {
    for (int ri : {0, 1, 7}) {
        for (bool opt : {false, true}) {
            SCOPED_TRACE("restart " + std::to_string(ri) + (opt ? " optimised" : ""));
            EncodeOptions o = optionsFor(kSamplings[0], 101, 33, 90);
            o.restartInterval = ri;
            o.optimize = opt;
            expectMatchesLibjpeg(libjpegEncode(o), 1, 3, 45);
            o.quality = 100;
            o.width = 301;
            o.height = 97;
            expectMatchesLibjpeg(libjpegEncode(o), 1, 3, 45);
        }
    }
}

// Catches SOF1 files whose scans use Huffman tables 2 and 3 being refused or misread.
TEST(JpgDecoderConformance, ExtendedSequentialWithTables2And3) {
    for (const Sampling &s : {kSamplings[0], kSamplings[4]}) {
        auto file = rewriteAsSof1(libjpegEncode(optionsFor(s, 101, 33, 90)));
        expectMatchesLibjpeg(file, 1, 3, 45);
    }
}

// Catches progressive decoding faults: all four scan kinds, EOB runs, successive approximation.
TEST(JpgDecoderConformance, Progressive) {
    for (const Sampling &s : {kSamplings[0], kSamplings[1], kSamplings[3], kSamplings[4]}) {
        for (bool custom : {false, true}) {
            for (int ri : {0, 7}) {
                SCOPED_TRACE(std::string(s.name) + (custom ? " custom" : " simple") + " ri " + std::to_string(ri));
                EncodeOptions o = optionsFor(s, 203, 77, 90);
                o.progressive = true;
                o.customScript = custom;
                o.restartInterval = ri;
                auto file = libjpegEncode(o);
                expectMatchesLibjpeg(file, 1, 3, 45);
            }
        }
    }
    EncodeOptions big = optionsFor(kSamplings[0], 1023, 511, 95);
    big.progressive = true;
    expectMatchesLibjpeg(libjpegEncode(big), 1, 3, 45);
}

// Catches the one-step coefficient lookup mishandling what it reads whole besides values: runs of
// sixteen zeros (alone, repeated, before the last position), the end of block right after them
// or after a long run, and symbols whose codes are too long for it in between. Blocks of chosen
// coefficients go through the codec's own encoder (coefficient input, standard tables).
TEST(JpgDecoderConformance, ZeroRunsAndEndsOfBlock) {
    struct Term {
        int zigzag, value;
    };
    const std::vector<std::vector<Term>> kBlocks = {
        {{0, 40}, {63, 1}},                       // three runs of sixteen, then a run of 14
        {{0, -20}, {16, -3}, {33, 2}},            // a run of 15 (one long code), a run of sixteen then none
        {{0, 5}, {17, 1}, {34, -1}, {51, 1}},     // runs of sixteen between values
        {{0, 0}, {1, 30}, {2, -30}, {62, 1}},     // run 59 after a dense start
        {{0, 3}, {47, -2}},                       // two runs of sixteen and a run of 14, end of block
        {{0, -7}},                                // end of block straight after the DC
        {{0, 9}, {1, 1}, {3, -1}, {6, 1}, {10, -1}, {15, 1}, {21, -1}, {28, 1}, {36, -1}, {45, 1}, {55, -1}},
    };
    const int mcuCols = 4, mcuRows = 3, width = 16 * mcuCols, height = 16 * mcuRows;
    std::vector<int16_t> coefs(size_t(mcuCols * mcuRows * 6 * 64));
    for (size_t b = 0; b < coefs.size() / 64; ++b)
        for (const Term &t : kBlocks[(b * 5 + b / 6) % kBlocks.size()])
            coefs[b * 64 + pano::jpg::kZigzagToNatural[t.zigzag]] = int16_t(t.value);
    MemStream m;
    JpgCodecEncodeStream s{};
    s.output = &m;
    s.io = memIo;
    s.width = width;
    s.height = height;
    s.inputFormat = JPGCODEC_IN_COEFFICIENTS;
    s.subsampling = JPGCODEC_SUB_420;
    JpgCodecEncoder *e = nullptr;
    ASSERT_EQ(jpgcodec_encoder_create(&e, &s), 0);
    JpgCodecPlanes p{{reinterpret_cast<uint8_t *>(coefs.data()), nullptr, nullptr}};
    const int32_t strides[3] = {mcuCols * 6 * 64 * 2, 0, 0};
    ASSERT_EQ(jpgcodec_encoder_write_rows(e, &p, strides, 0, height), 0);
    ASSERT_EQ(jpgcodec_encoder_destroy(e), 0);
    expectMatchesLibjpeg(m.bytes, 1, 3, 45);
}

// Catches multi-scan sequential files (one component per scan) decoded as if interleaved.
TEST(JpgDecoderConformance, MultiScanSequential) {
    for (const Sampling &s : {kSamplings[0], kSamplings[1], kSamplings[5]}) {
        for (int ri : {0, 3}) {
            SCOPED_TRACE(s.name);
            EncodeOptions o = optionsFor(s, 117, 45, 90);
            o.multiScan = true;
            o.restartInterval = ri;
            auto file = libjpegEncode(o);
            auto ours = ourDecode(file);
            ASSERT_EQ(ours.createResult, 0);
            expectMatchesLibjpeg(file, 1, 3, 45);
        }
    }
}

// Catches a progressive or multi-scan file whose scans carry their own restart intervals decoded
// with one interval for all: libjpeg writes a DRI before each scan when restarts come every MCU
// row, since a scan of one component counts its blocks as MCUs.
TEST(JpgDecoderConformance, RestartIntervalPerScan) {
    struct Restart {
        const char *name;
        int mcus, rows;
    };
    const Restart kRestarts[] = {{"1 MCU", 1, 0}, {"3 MCUs", 3, 0}, {"1 MCU row", 0, 1}};
    enum Kind { kProgressive, kProgressiveCustom, kMultiScan };
    for (const Sampling &s : {kSamplings[0], kSamplings[1], kSamplings[4]}) {
        for (Kind kind : {kProgressive, kProgressiveCustom, kMultiScan}) {
            for (const Restart &r : kRestarts) {
                SCOPED_TRACE(std::string(s.name) +
                             (kind == kMultiScan ? " multi-scan" : kind == kProgressive ? " progressive" : " custom") +
                             ", restart " + r.name);
                EncodeOptions o = optionsFor(s, 203, 77, 90);
                o.progressive = kind != kMultiScan;
                o.customScript = kind == kProgressiveCustom;
                o.multiScan = kind == kMultiScan;
                o.restartInterval = r.mcus;
                o.restartRows = r.rows;
                expectMatchesLibjpeg(libjpegEncode(o), 1, 3, 45);
            }
        }
    }
}

// Catches a progressive or multi-scan file with a scan cut short decoded as a success: the
// missing blocks come out mid-grey, as in a baseline file, and the read reports the stream error.
TEST(JpgDecoderConformance, CutShortScanIsAStreamError) {
    for (bool progressive : {true, false}) {
        SCOPED_TRACE(progressive ? "progressive" : "multi-scan");
        EncodeOptions o = optionsFor(kSamplings[0], 203, 77, 90);
        o.progressive = progressive;
        o.multiScan = !progressive;
        std::vector<uint8_t> file = libjpegEncode(o);
        // The first scan's entropy data: from behind its header to the next marker.
        long sos = findMarker(file, 0xDA, 0);
        ASSERT_GT(sos, 0);
        size_t start = size_t(sos) + 2 + (size_t(file[size_t(sos) + 2]) << 8 | file[size_t(sos) + 3]);
        size_t end = start;
        while (end + 1 < file.size() && !(file[end] == 0xFF && file[end + 1] != 0 && (file[end + 1] & 0xF8) != 0xD0))
            ++end;
        ASSERT_GT(end - start, 64u);
        std::vector<uint8_t> cut(file.begin(), file.begin() + long(start + (end - start) / 2));
        cut.insert(cut.end(), file.begin() + long(end), file.end());
        OurDecode ours = ourDecode(cut);
        ASSERT_EQ(ours.createResult, 0);
        EXPECT_EQ(ours.readResult, JPGCODEC_ERR_STREAM);
        EXPECT_EQ(ourDecode(file).readResult, 0);
    }
}

// Catches wrong sizes or poor reduced transforms at 1/2, 1/4 and 1/8.
TEST(JpgDecoderConformance, Scales) {
    for (const Sampling &s : {kSamplings[0], kSamplings[1], kSamplings[4], kSamplings[5]}) {
        for (int scale : {2, 4, 8}) {
            SCOPED_TRACE(std::string(s.name) + " 1/" + std::to_string(scale));
            expectMatchesLibjpeg(libjpegEncode(optionsFor(s, 101, 33, 90)), scale, 255, 35);
            expectMatchesLibjpeg(libjpegEncode(optionsFor(s, 640, 480, 75)), scale, 255, 35);
            EncodeOptions p = optionsFor(s, 203, 77, 90);
            p.progressive = true;
            expectMatchesLibjpeg(libjpegEncode(p), scale, 255, 35);
        }
    }
}

// Catches the sequential 1/4 and 1/8 decoders writing other samples than the general block path
// (edge blocks of odd sizes, restarts, coefficients read whole or code by code, long zero runs):
// a progressive file of the same picture and quality holds the same coefficients and goes through
// the general path, so both decodes must agree sample for sample.
TEST(JpgDecoderConformance, ReducedScalesOfSequentialMatchProgressiveExactly) {
    struct Case {
        int sampling, w, h, quality, restart;
    };
    const Case cases[] = {
        {0, 101, 33, 75, 0},  {0, 203, 77, 100, 3}, {1, 77, 45, 90, 0}, {3, 37, 29, 100, 2},
        {4, 203, 77, 50, 5},  {5, 101, 61, 90, 1},  {0, 640, 480, 92, 0},
    };
    for (const Case &c : cases) {
        EncodeOptions o = optionsFor(kSamplings[c.sampling], c.w, c.h, c.quality);
        o.restartInterval = c.restart;
        const std::vector<uint8_t> sequential = libjpegEncode(o);
        o.progressive = true;
        o.restartInterval = 0;
        const std::vector<uint8_t> progressive = libjpegEncode(o);
        ASSERT_FALSE(sequential.empty());
        ASSERT_FALSE(progressive.empty());
        for (int scale : {4, 8}) {
            SCOPED_TRACE(std::string(kSamplings[c.sampling].name) + " " + std::to_string(c.w) + "x" +
                         std::to_string(c.h) + " q" + std::to_string(c.quality) + " restart " +
                         std::to_string(c.restart) + " 1/" + std::to_string(scale));
            const OurDecode a = ourDecode(sequential, scale), b = ourDecode(progressive, scale);
            ASSERT_EQ(a.readResult, 0);
            ASSERT_EQ(b.readResult, 0);
            ASSERT_EQ(a.planes.size(), b.planes.size());
            for (size_t p = 0; p < a.planes.size(); ++p) {
                EXPECT_EQ(a.planes[p].width, b.planes[p].width);
                EXPECT_EQ(a.planes[p].height, b.planes[p].height);
                EXPECT_TRUE(a.planes[p].data == b.planes[p].data) << "component " << p;
            }
        }
    }
}
