// Encoder against libjpeg-turbo: every input format and sampling decodes cleanly, tables, quality
// mark, exact header bytes, packed and RGB inputs, coefficient input, reconstruction, trailer,
// and the memory copy of the output.
#include "imagelib/jpgcodec_test_util.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <array>
#include <functional>

using namespace jpgtest;

namespace {

// Describes one encoder input: the format and sampling codes handed to the stream, the picture
// size, and up to three sample planes with their byte strides. Planes that a format does not use
// stay empty with a stride of 0, so their data() pointers passed to the encoder may be null.
struct Input {
    int format = 1;
    int sampling = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> plane[3];
    int32_t stride[3] = {};
};

// Native sampling of a code: luma factors and chroma plane size.
void chromaSize(int sampling, int w, int h, int &cw, int &ch) {
    // Codes 0 and 1 halve the width and codes 0 and 2 halve the height, rounding up; codes 3 and 4
    // keep the luma size. For example, code 0 at 17 x 9 gives a 9 x 5 chroma plane, and code 2 at
    // the same size gives 17 x 5.
    cw = sampling == 0 || sampling == 1 ? (w + 1) / 2 : w;
    ch = sampling == 0 || sampling == 2 ? (h + 1) / 2 : h;
}

/// One RGB picture (3 bytes a pixel) as the three converting inputs: packed RGB24 (format 16),
/// planar RGB (format 5), both with `sampling`, and RGB565 (format 23).
struct RgbInputs {
    Input packed, planar, rgb565;
};
// Builds all three inputs from one interleaved RGB buffer that must hold w x h x 3 bytes. The
// packed input reuses the buffer with a stride of w x 3. The planar input splits it into three
// w-wide planes. The RGB565 input keeps the top 5, 6 and 5 bits of R, G and B in each 16-bit pixel
// and keeps sampling code 0, whatever `sampling` is.
RgbInputs rgbInputs(const std::vector<uint8_t> &rgb, int w, int h, int sampling) {
    const size_t n = size_t(w) * size_t(h);
    RgbInputs in;
    in.packed.format = 16;
    in.packed.sampling = sampling;
    in.packed.width = w;
    in.packed.height = h;
    in.packed.plane[0] = rgb;
    in.packed.stride[0] = w * 3;
    // Copying the packed input carries over its sampling and size. The loop below then replaces
    // plane 0 and stride 0 with the first channel, and adds the other two channels.
    in.planar = in.packed;
    in.planar.format = 5;
    for (int c = 0; c < 3; ++c) {
        in.planar.plane[c].resize(n);
        for (size_t i = 0; i < n; ++i)
            in.planar.plane[c][i] = rgb[3 * i + size_t(c)];
        in.planar.stride[c] = w;
    }
    in.rgb565.format = 23;
    in.rgb565.width = w;
    in.rgb565.height = h;
    in.rgb565.plane[0].resize(n * 2);
    for (size_t i = 0; i < n; ++i) {
        // A worked pixel: R 255, G 128, B 0 gives (31 << 11) | (32 << 5) | 0 = 64512. memcpy
        // stores it in host byte order, two bytes per pixel.
        uint16_t px = uint16_t((rgb[3 * i] >> 3) << 11 | (rgb[3 * i + 1] >> 2) << 5 | rgb[3 * i + 2] >> 3);
        std::memcpy(in.rgb565.plane[0].data() + 2 * i, &px, 2);
    }
    in.rgb565.stride[0] = w * 2;
    return in;
}

/// Planar input of a format 0..4 (or 21/22) from textured planes, or zeroed with seed 0.
Input planarInput(int format, int w, int h, int seed = 1) {
    // Maps formats 0..4 to their sampling codes: format 0 to code 4 (luma only), 1 to 0, 2 to 1, 3
    // to 2, and 4 to 3. Any higher format falls back to code 0 in the next lines.
    static constexpr int kSampling[] = {4, 0, 1, 2, 3};
    Input in;
    in.format = format;
    in.sampling = format <= 4 ? kSampling[format] : 0;
    in.width = w;
    in.height = h;
    // Seed 0 gives zero-filled planes of the right size, which callers later overwrite. Any other
    // seed gives textured planes: luma uses `seed`, and the two chroma planes use seed + 1 and
    // seed + 2.
    auto plane = [&](int pw, int ph, int n) {
        return seed ? texturedPlane(pw, ph, n).data : std::vector<uint8_t>(size_t(pw) * size_t(ph));
    };
    in.plane[0] = plane(w, h, seed);
    in.stride[0] = w;
    // Luma-only input needs just plane 0, so chroma planes and strides stay empty and zero.
    if (in.sampling == 4)
        return in;
    int cw, ch;
    chromaSize(in.sampling, w, h, cw, ch);
    for (int c = 1; c < 3; ++c) {
        in.plane[c] = plane(cw, ch, seed + c);
        in.stride[c] = cw;
    }
    return in;
}

// Each return code starts at -1, meaning the step did not run. When create fails, encode returns
// at once with write and destroy still at -1 and no bytes.
struct Encoded {
    int32_t createRc = -1, writeRc = -1, destroyRc = -1;
    std::vector<uint8_t> bytes;
};

using Configure = std::function<void(JpgCodecEncoder *)>;

// A nonzero heightField replaces the height written into the stream description; the tests pass -1
// so the height is not known at the header. A positive band writes the rows in slices of that many
// rows. Quality is set before `configure` runs, so a configure callback can override it.
Encoded encode(const Input &in, int quality, const Configure &configure = {}, int heightField = 0, int band = 0) {
    Encoded r;
    MemStream m;
    JpgCodecEncodeStream s = memEncodeStream(m, in.width, heightField ? heightField : in.height, in.format);
    s.subsampling = in.sampling;
    JpgCodecEncoder *e = nullptr;
    r.createRc = jpgcodec_encoder_create(&e, &s);
    if (r.createRc)
        return r;
    jpgcodec_encoder_set_param(e, JPGCODEC_ENC_QUALITY, &quality, 4);
    if (configure)
        configure(e);
    // Unused planes are empty vectors. The encoder sees their data() pointers, which can be null,
    // and it receives the strides array as it stands.
    JpgCodecPlanes p{{const_cast<uint8_t *>(in.plane[0].data()), const_cast<uint8_t *>(in.plane[1].data()),
                      const_cast<uint8_t *>(in.plane[2].data())}};
    if (band <= 0) {
        r.writeRc = jpgcodec_encoder_write_rows(e, &p, in.stride, 0, in.height);
    } else {
        r.writeRc = 0;
        // Bands stop at the first nonzero return. For 37 rows in bands of 16, the calls cover rows
        // 0 to 15, 16 to 31, and 32 to 36; the last band has 5 rows.
        for (int y = 0; y < in.height && !r.writeRc; y += band)
            r.writeRc = jpgcodec_encoder_write_rows(e, &p, in.stride, y, std::min(band, in.height - y));
    }
    // Destroy runs even after a failed write. The bytes are taken only afterwards, so anything
    // destroy writes or patches into the stream is part of `bytes`.
    r.destroyRc = jpgcodec_encoder_destroy(e);
    r.bytes = m.bytes;
    return r;
}

// Requires libjpeg to decode the file into at least one plane and to report no warnings. The
// ASSERT returns only from this helper, so the calling test goes on and records the failure.
void expectCleanDecode(const std::vector<uint8_t> &file) {
    std::string error;
    // Starting at -1 makes a decode that never sets the warning count fail the check.
    int warnings = -1;
    auto planes = libjpegDecodeRaw(file, 1, &error, &warnings);
    ASSERT_FALSE(planes.empty()) << error;
    EXPECT_EQ(warnings, 0);
}

// Compares over the length of `a`, so `b` must be at least that long. Identical planes give a
// fixed 99 instead of infinity. As a worked value, a mean squared error of 1 gives 10 x
// log10(65025), about 48.1 dB.
double psnr(const Plane &a, const std::vector<uint8_t> &b) {
    double se = 0;
    for (size_t i = 0; i < a.data.size(); ++i)
        se += double(int(a.data[i]) - int(b[i])) * (int(a.data[i]) - int(b[i]));
    double mse = se / double(a.data.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Coefficients and quantisation tables as libjpeg reads them.
struct Coefficients {
    int components = 0;
    std::vector<std::array<uint16_t, 64>> quant; // natural order, per component
    std::vector<std::vector<std::array<int16_t, 64>>> blocks; // per component, row-major blocks
    std::vector<int> blocksWide;
};

// Reads the quantisation tables and every DCT block without decoding pixels. It uses libjpeg's
// standard error manager, whose error exit ends the process, so a file libjpeg cannot parse stops
// the whole test binary rather than failing one check.
Coefficients readCoefficients(const std::vector<uint8_t> &file) {
    Coefficients r;
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(&d);
    r.components = d.num_components;
    for (int c = 0; c < d.num_components; ++c) {
        // Each component points at its own quantisation table. In a luma and chroma file,
        // components 1 and 2 normally share the chroma table.
        jpeg_component_info &ci = d.comp_info[c];
        std::array<uint16_t, 64> q{};
        for (int i = 0; i < 64; ++i)
            q[size_t(i)] = ci.quant_table->quantval[i];
        r.quant.push_back(q);
        r.blocksWide.push_back(int(ci.width_in_blocks));
        std::vector<std::array<int16_t, 64>> blocks;
        for (JDIMENSION by = 0; by < ci.height_in_blocks; ++by) {
            // Fetches one block row at a time, read-only. Blocks are then stored row after row, so
            // block (bx, by) lands at index by x blocksWide + bx.
            JBLOCKARRAY row = (*d.mem->access_virt_barray)((j_common_ptr)&d, arrays[c], by, 1, FALSE);
            for (JDIMENSION bx = 0; bx < ci.width_in_blocks; ++bx) {
                std::array<int16_t, 64> b{};
                for (int i = 0; i < 64; ++i)
                    b[size_t(i)] = row[0][bx][i];
                blocks.push_back(b);
            }
        }
        r.blocks.push_back(blocks);
    }
    // Finishing after jpeg_read_coefficients is the documented end of a coefficient read. Destroy
    // then frees libjpeg's virtual arrays.
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return r;
}

// Interleaves three textured planes with consecutive seeds as R, G and B. Each channel therefore
// has its own texture.
std::vector<uint8_t> rgbPicture(int w, int h, int seed) {
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    Plane a = texturedPlane(w, h, seed), b = texturedPlane(w, h, seed + 1), c = texturedPlane(w, h, seed + 2);
    for (size_t i = 0; i < a.data.size(); ++i) {
        rgb[3 * i] = a.data[i];
        rgb[3 * i + 1] = b.data[i];
        rgb[3 * i + 2] = c.data[i];
    }
    return rgb;
}

} // namespace

// Catches output that a standard decoder rejects or warns about, for planar inputs of every
// sampling, restart intervals, sizes and qualities.
TEST(JpgEncoderConformance, PlanarOutputDecodesCleanly) {
    // Formats 0 to 4 cover grey and all four chroma samplings. A 1 x 1 picture is a single mostly
    // padded block, 17 x 9 leaves partial MCUs in both directions, and 64 x 48 has only whole
    // MCUs.
    for (int format = 0; format <= 4; ++format) {
        for (auto [w, h] : {std::pair{1, 1}, {17, 9}, {64, 48}}) {
            for (int q : {1, 50, 90, 99, 100}) {
                // The restart interval is passed as an 8-byte value. Trying 0, 1 and 3 checks a
                // file without restarts, one with a marker after each MCU, and one where the MCU
                // count need not divide evenly.
                for (int64_t ri : {0, 1, 3}) {
                    SCOPED_TRACE("format " + std::to_string(format) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                 " q" + std::to_string(q) + " ri" + std::to_string(ri));
                    auto r = encode(planarInput(format, w, h), q, [&](JpgCodecEncoder *e) {
                        jpgcodec_encoder_set_param(e, JPGCODEC_ENC_RESTART_INTERVAL, &ri, 8);
                    });
                    ASSERT_EQ(r.writeRc, 0);
                    ASSERT_EQ(r.destroyRc, 0);
                    expectCleanDecode(r.bytes);
                }
            }
        }
    }
    // Repeats the chroma formats at a camera-photo size in 16-row bands. 1503 rows leave a final
    // band of 15 rows, and 3007 columns leave a partial block at the right edge.
    for (int format = 1; format <= 4; ++format) {
        auto r = encode(planarInput(format, 3007, 1503), 90, {}, 0, 16);
        ASSERT_EQ(r.writeRc, 0);
        expectCleanDecode(r.bytes);
    }
}

// Catches an unknown height not patched into the frame header at destroy.
TEST(JpgEncoderConformance, UnknownHeightIsPatched) {
    Input in = planarInput(1, 40, 37);
    // Height -1 makes the header height unknown. The 37 rows arrive in bands of 16, 16 and 5, and
    // libjpeg must then report 40 x 37.
    auto r = encode(in, 90, {}, -1, 16);
    ASSERT_EQ(r.writeRc, 0);
    expectCleanDecode(r.bytes);
    auto planes = libjpegDecodeRaw(r.bytes, 1);
    ASSERT_FALSE(planes.empty());
    EXPECT_EQ(planes[0].height, 37);
    EXPECT_EQ(planes[0].width, 40);
}

// Catches a quantiser or transform well below libjpeg-turbo's quality or size (grey, 4:4:4, 4:2:0).
TEST(JpgEncoderConformance, QualityCloseToLibjpeg) {
    // Format 0 is grey, 4 is 4:4:4 and 1 is 4:2:0. These are the three layouts the reference
    // encode below can reproduce from the same planes.
    for (int format : {0, 4, 1}) {
        for (int q : {50, 75, 90, 95}) {
            SCOPED_TRACE("format " + std::to_string(format) + " q" + std::to_string(q));
            Input in = planarInput(format, 256, 192, 5);
            int64_t one = 1;
            // Turns on the encoder's rounding option as an 8-byte 1, so both quantisers are
            // compared with rounding.
            auto ours = encode(in, q, [&](JpgCodecEncoder *e) { jpgcodec_encoder_set_param(e, JPGCODEC_ENC_ROUNDING, &one, 8); });
            ASSERT_EQ(ours.writeRc, 0);
            // libjpeg-turbo from the same planes (no colour conversion, 4:4:4 or grey).
            jpeg_compress_struct c{};
            jpeg_error_mgr err{};
            c.err = jpeg_std_error(&err);
            jpeg_create_compress(&c);
            unsigned char *out = nullptr;
            unsigned long outSize = 0;
            jpeg_mem_dest(&c, &out, &outSize);
            c.image_width = 256;
            c.image_height = 192;
            c.input_components = format == 0 ? 1 : 3;
            // Declaring the input as YCbCr (or grey) stops libjpeg from converting colours. It
            // then codes exactly the planes our encoder was given.
            c.in_color_space = format == 0 ? JCS_GRAYSCALE : JCS_YCbCr;
            // jpeg_set_defaults must come before jpeg_set_quality, which scales the standard
            // tables; TRUE keeps every entry at 255 or less. The sampling factors are then forced
            // to 1 for 4:4:4.
            jpeg_set_defaults(&c);
            jpeg_set_quality(&c, q, TRUE);
            for (int i = 0; i < c.num_components; ++i)
                c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
            if (format == 1) {
                // 4:2:0 from the same planes as they stand (raw data in, 16 rows at a time).
                c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
                // With raw data, libjpeg takes pre-sampled planes through jpeg_write_raw_data.
                // Each call must supply max_v_samp x 8 = 16 luma rows and 8 rows of each chroma
                // plane.
                c.raw_data_in = TRUE;
                jpeg_start_compress(&c, TRUE);
                JSAMPROW yr[16], cbr[8], crr[8];
                JSAMPARRAY planes[3] = {yr, cbr, crr};
                // 192 rows is a multiple of 16, so 12 calls cover the picture with no partial
                // band. Chroma rows start at y0 / 2 in 128-byte-wide planes.
                while (c.next_scanline < c.image_height) {
                    const unsigned y0 = c.next_scanline;
                    for (unsigned i = 0; i < 16; ++i)
                        yr[i] = const_cast<uint8_t *>(in.plane[0].data()) + (y0 + i) * 256;
                    for (unsigned i = 0; i < 8; ++i) {
                        cbr[i] = const_cast<uint8_t *>(in.plane[1].data()) + (y0 / 2 + i) * 128;
                        crr[i] = const_cast<uint8_t *>(in.plane[2].data()) + (y0 / 2 + i) * 128;
                    }
                    jpeg_write_raw_data(&c, planes, 16);
                }
            } else {
                jpeg_start_compress(&c, TRUE);
                // The buffer is sized for three components. Grey uses only the first 256 bytes,
                // one sample per pixel.
                std::vector<uint8_t> row(256 * 3);
                while (c.next_scanline < c.image_height) {
                    for (int x = 0; x < 256; ++x)
                        for (int k = 0; k < c.input_components; ++k)
                            row[size_t(x * c.input_components + k)] = in.plane[k][c.next_scanline * 256 + unsigned(x)];
                    JSAMPROW r = row.data();
                    jpeg_write_scanlines(&c, &r, 1);
                }
            }
            jpeg_finish_compress(&c);
            jpeg_destroy_compress(&c);
            std::vector<uint8_t> theirs(out, out + outSize);
            // jpeg_mem_dest allocates the output with malloc, so it is released with free once it
            // has been copied.
            free(out);
            auto a = libjpegDecodeRaw(ours.bytes, 1), b = libjpegDecodeRaw(theirs, 1);
            // Each component's PSNR against the source may trail libjpeg's by at most 0.5 dB.
            for (size_t k = 0; k < a.size(); ++k) {
                double pa = psnr(a[k], in.plane[k]), pb = psnr(b[k], in.plane[k]);
                EXPECT_GE(pa, pb - 0.5) << "component " << k;
            }
            // Our file carries 1 KiB of XMP that libjpeg's does not.
            double ourSize = double(ours.bytes.size()) - 1061, theirSize = double(theirs.size());
            EXPECT_NEAR(ourSize / theirSize, 1.0, 0.10);
        }
    }
}

// Catches wrong tables, a missing quality mark or a rotation that does not transpose.
TEST(JpgEncoderConformance, TablesAndQualityMark) {
    Input in = planarInput(1, 48, 32);
    // At quality 100 every table entry must be 1, and every DC coefficient in every component must
    // be odd.
    auto q100 = readCoefficients(encode(in, 100).bytes);
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(q100.quant[size_t(c)][size_t(i)], 1);
        for (auto &b : q100.blocks[size_t(c)])
            ASSERT_EQ(b[0] & 1, 1) << "quality 100 marks every DC odd";
    }
    // At quality 90 the luma DC step is 3, and every DC coefficient must be even.
    auto q90 = readCoefficients(encode(in, 90).bytes);
    EXPECT_EQ(q90.quant[0][0], 3);
    for (int c = 0; c < 3; ++c)
        for (auto &b : q90.blocks[size_t(c)])
            ASSERT_EQ(b[0] & 1, 0);
    // Quality 150 yields the same luma table as 100, yet every luma DC stays even. The quality
    // mark therefore depends on more than the table.
    auto q150 = readCoefficients(encode(in, 150).bytes);
    EXPECT_EQ(q150.quant[0], q100.quant[0]);
    for (auto &b : q150.blocks[0])
        ASSERT_EQ(b[0] & 1, 0) << "quality class 4 keeps every DC even";
    // Rotation 90 transposes the tables.
    int64_t ninety = 90;
    auto rot = readCoefficients(encode(in, 50, [&](JpgCodecEncoder *e) {
                                    jpgcodec_encoder_set_param(e, JPGCODEC_ENC_ROTATION, &ninety, 8);
                                }).bytes);
    auto plain = readCoefficients(encode(in, 50).bytes);
    // Rotation by 90 must store the transposed table: the entry at row r, column c equals the
    // plain entry at row c, column r.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            ASSERT_EQ(rot.quant[0][size_t(r * 8 + c)], plain.quant[0][size_t(c * 8 + r)]);
    // The check is not vacuous, because the plain quality-50 table is not symmetric. Its entries
    // at (0,0) and (0,1) are 16 and 11 here, while (1,0) is different, so a transposed copy cannot
    // equal the original.
    EXPECT_NE(rot.quant[0], plain.quant[0]);
    EXPECT_EQ(plain.quant[0][0], 16);
    EXPECT_EQ(plain.quant[0][1], 11);
}

namespace {

struct Segment {
    uint8_t marker;
    std::vector<uint8_t> payload;
};

// Walks header segments from just after SOI at offset 2. Each segment is FF, a marker byte and a
// big-endian length that counts itself. The payload is the len - 2 bytes after the length. The
// walk stops at SOS, because entropy-coded data follows it, or when fewer than 4 bytes remain or
// no FF starts the next segment.
std::vector<Segment> segments(const std::vector<uint8_t> &f) {
    std::vector<Segment> out;
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        uint8_t m = f[i + 1];
        size_t len = size_t(f[i + 2]) << 8 | f[i + 3];
        out.push_back({m, std::vector<uint8_t>(f.begin() + long(i) + 4, f.begin() + long(i + 2 + len))});
        // For example, an APP0 of length 16 at offset 2 moves the walk to offset 20, where the
        // next segment's FF must sit.
        i += 2 + len;
        if (m == 0xDA)
            break;
    }
    return out;
}

} // namespace

// Catches a header whose segments, order or fixed bytes differ from what is written down.
TEST(JpgEncoderHeader, ExactSegments) {
    Input grey = planarInput(0, 16, 8);
    auto r = encode(grey, 90);
    ASSERT_EQ(r.writeRc, 0);
    const auto &f = r.bytes;
    ASSERT_GE(f.size(), 20u);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xD8);
    // The JFIF APP0 segment in full: marker, length 16, identifier with its zero, version 1.1,
    // density units 0, density 1 x 1, and no thumbnail.
    const uint8_t jfif[18] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(0, std::memcmp(f.data() + 2, jfif, 18));
    auto segs = segments(f);
    std::vector<uint8_t> markers;
    for (auto &s : segs)
        markers.push_back(s.marker);
    // For grey, one DQT is expected, then SOF0, the DC and AC Huffman tables as two DHT segments,
    // and SOS. The XMP APP1 sits between JFIF and DQT.
    EXPECT_EQ(markers, (std::vector<uint8_t>{0xE0, 0xE1, 0xDB, 0xC0, 0xC4, 0xC4, 0xDA}));
    // The packet states the picture's own 16 x 8 and, told nothing else, an unturned picture
    // without dates or software: 922 bytes of text in 23 lines.
    const auto &xmp = segs[1].payload;
    // The 952 payload bytes are the 29-byte namespace with its zero, 922 bytes of XML and one
    // trailing zero.
    ASSERT_EQ(xmp.size(), 952u);
    EXPECT_EQ(f[20], 0xFF);
    EXPECT_EQ(f[21], 0xE1);
    EXPECT_EQ(f[22], 0x03);
    // The APP1 length field is 0x03BA = 954, which is 952 payload bytes plus the 2-byte length
    // itself.
    EXPECT_EQ(f[23], 0xBA);
    EXPECT_EQ(0, std::memcmp(xmp.data(), "http://ns.adobe.com/xap/1.0/\0", 29));
    // Drops the namespace prefix and the final zero so that only the XML text remains.
    std::string xml(xmp.begin() + 29, xmp.end() - 1);
    EXPECT_EQ(xmp.back(), 0);
    ASSERT_EQ(xml.size(), 922u);
    EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 23);
    EXPECT_EQ(xml.rfind("<x:xmpmeta", 0), 0u);
    EXPECT_EQ(xml.substr(xml.size() - 13), "</x:xmpmeta>\n");
    const char *attrs[] = {"UsePanoramaViewer=\"True\"", "ProjectionType=\"equirectangular\"",
                           "CroppedAreaImageHeightPixels=\"8\"", "CroppedAreaImageWidthPixels=\"16\"",
                           "FullPanoHeightPixels=\"8\"", "FullPanoWidthPixels=\"16\"", "CroppedAreaTopPixels=\"0\"",
                           "CroppedAreaLeftPixels=\"0\"", "InitialHorizontalFOVDegrees=\"75.0\"",
                           "SourcePhotosCount=\"0\"", "PoseHeadingDegrees=\"0.0\"", "PosePitchDegrees=\"0.0\"",
                           "PoseRollDegrees=\"0.0\"", "LargestValidInteriorRectLeft=\"0\"",
                           "LargestValidInteriorRectTop=\"0\"", "LargestValidInteriorRectWidth=\"16\"",
                           "LargestValidInteriorRectHeight=\"8\"/>"};
    // Each search starts at the previous match, so the attributes must appear in this order, each
    // on its own line with a six-space indent.
    size_t at = 0;
    for (const char *a : attrs) {
        size_t found = xml.find(std::string("      GPano:") + a + "\n", at);
        ASSERT_NE(found, std::string::npos) << a;
        at = found;
    }
    for (const char *unknown : {"FirstPhotoDate", "LastPhotoDate", "StitchingSoftware"})
        EXPECT_EQ(xml.find(unknown), std::string::npos) << unknown << " stated without being known";
    // The SOF0 payload is 6 fixed bytes plus 3 bytes per component, so 9 for grey.
    EXPECT_EQ(segs[3].payload.size(), 6u + 3u) << "SOF0 with one component";
    EXPECT_EQ(f[f.size() - 2], 0xFF);
    EXPECT_EQ(f[f.size() - 1], 0xD9);

    // With APP1 data: FF E1 00 6A "Exif" and the bytes, no APP0.
    std::vector<uint8_t> exif(100);
    for (size_t i = 0; i < exif.size(); ++i)
        exif[i] = uint8_t(i * 7);
    auto withExif = encode(grey, 90, [&](JpgCodecEncoder *e) {
        // The ASSERT inside the callback returns only from the callback. encode still goes on to
        // write rows and destroy.
        ASSERT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_APP1_DATA, exif.data(), int64_t(exif.size())), 0);
    });
    const auto &g = withExif.bytes;
    // The APP1 length 0x006A = 106 is 2 for the length, 4 for "Exif" and 100 payload bytes. The
    // segment directly follows SOI.
    const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x6A, 'E', 'x', 'i', 'f'};
    EXPECT_EQ(0, std::memcmp(g.data(), head, sizeof head));
    EXPECT_EQ(0, std::memcmp(g.data() + 10, exif.data(), 100));
    EXPECT_EQ(findMarker(g, 0xE0), -1);
    // The decoder hands the same payload back ("Exif" and the bytes).
    MemStream m;
    m.bytes = g;
    JpgCodecStream s{};
    s.input = &m;
    s.io = memIo;
    JpgCodecDecoder *d = nullptr;
    ASSERT_EQ(jpgcodec_decoder_create(&d, &s), 0);
    JpgCodecApp1List list{};
    jpgcodec_decoder_get_param(d, JPGCODEC_DEC_APP1_SEGMENTS, &list, 16);
    // The decoder reports two APP1 segments: the first is the Exif one, 104 bytes of "Exif" plus
    // payload, and the second follows it.
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.segments[0].length, 104);
    jpgcodec_decoder_destroy(d);
}

// Catches a packet left stating a height of 0 when the height was not known at the header: the
// rows written are patched into it, as into the frame header, and the file still decodes.
TEST(JpgEncoderHeader, UnknownHeightIsPatchedIntoThePacket) {
    Input grey = planarInput(0, 16, 24);
    // Height -1 with every row in one call. The packet in the header must still end up with 24
    // rows.
    auto r = encode(grey, 90, {}, -1);
    ASSERT_EQ(r.writeRc, 0);
    auto segs = segments(r.bytes);
    ASSERT_GE(segs.size(), 2u);
    ASSERT_EQ(segs[1].marker, 0xE1);
    const auto &xmp = segs[1].payload;
    ASSERT_GT(xmp.size(), 30u);
    const std::string xml(xmp.begin() + 29, xmp.end() - 1);
    // All three height attributes must read the patched 24. The width, known from the start, stays
    // 16, and the XML keeps its 23 lines.
    for (const char *name : {"CroppedAreaImageHeightPixels", "FullPanoHeightPixels", "LargestValidInteriorRectHeight"})
        EXPECT_NE(xml.find(std::string("GPano:") + name + "=\"24\""), std::string::npos) << name << "\n" << xml;
    EXPECT_NE(xml.find("GPano:FullPanoWidthPixels=\"16\"\n"), std::string::npos) << xml;
    EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 23);
    expectCleanDecode(r.bytes);
}

namespace {

// Builds panorama facts with the same date for first and last photo. snprintf with "%s" cuts each
// text to its field and always ends it with a zero, so an empty string gives an empty field.
JpgCodecPanorama panoramaFacts(const char *date, double heading, double pitch, double roll, const char *software) {
    JpgCodecPanorama p{};
    std::snprintf(p.firstPhotoDate, sizeof p.firstPhotoDate, "%s", date);
    std::snprintf(p.lastPhotoDate, sizeof p.lastPhotoDate, "%s", date);
    p.poseHeadingDegrees = heading;
    p.posePitchDegrees = pitch;
    p.poseRollDegrees = roll;
    std::snprintf(p.stitchingSoftware, sizeof p.stitchingSoftware, "%s", software);
    return p;
}

// Returns the XML of the second segment without its 29-byte namespace prefix or trailing zero. It
// returns an empty string when that segment is missing or too short to hold any text.
std::string xmlOf(const std::vector<uint8_t> &file) {
    auto segs = segments(file);
    if (segs.size() < 2 || segs[1].payload.size() < 30)
        return {};
    return std::string(segs[1].payload.begin() + 29, segs[1].payload.end() - 1);
}

} // namespace

// Catches a packet that states fixed dates, heading and software whatever the caller says of the
// picture, software text that breaks the XML, facts out of their range taken, and facts set after
// the header (whose length they change) taken: each value given is stated, each left empty is
// left out, and the file still decodes with the height patched in.
TEST(JpgEncoderHeader, PanoramaFactsAreTheCallersOwn) {
    Input grey = planarInput(0, 16, 24);
    struct Stated {
        const char *name;
        JpgCodecPanorama facts;
        int heightField;
        // The second case also uses height -1, so the given facts and the patched height must both
        // appear in the packet.
        std::vector<std::pair<const char *, const char *>> attributes;  // a null value: left out
    };
    const Stated stated[] = {
        {"a turned photo of known date",
         panoramaFacts("2021-03-04T05:06:07+02:00", 270, 0, -90, "Tavrix 360 1.9.15"), 0,
         {{"FirstPhotoDate", "2021-03-04T05:06:07+02:00"}, {"LastPhotoDate", "2021-03-04T05:06:07+02:00"},
          {"PoseHeadingDegrees", "270.0"}, {"PosePitchDegrees", "0.0"}, {"PoseRollDegrees", "-90.0"},
          {"StitchingSoftware", "Tavrix 360 1.9.15"}}},
        {"no date, no software, height patched later", panoramaFacts("", 90, 90, 180, ""), -1,
         {{"FirstPhotoDate", nullptr}, {"LastPhotoDate", nullptr}, {"PoseHeadingDegrees", "90.0"},
          {"PosePitchDegrees", "90.0"}, {"PoseRollDegrees", "180.0"}, {"StitchingSoftware", nullptr},
          {"FullPanoHeightPixels", "24"}, {"LargestValidInteriorRectHeight", "24"}}},
        {"software needing escapes", panoramaFacts("2021-03-04T05:06:07Z", 0, -90, 0, "A&B <\"x\">"), 0,
         {{"FirstPhotoDate", "2021-03-04T05:06:07Z"}, {"PosePitchDegrees", "-90.0"},
          {"StitchingSoftware", "A&amp;B &lt;&quot;x&quot;&gt;"}}},
    };
    for (const Stated &c : stated) {
        SCOPED_TRACE(c.name);
        auto r = encode(grey, 90, [&](JpgCodecEncoder *e) {
            ASSERT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_PANORAMA, &c.facts, sizeof c.facts), 0);
        }, c.heightField);
        ASSERT_EQ(r.writeRc, 0);
        const std::string xml = xmlOf(r.bytes);
        for (const auto &[name, value] : c.attributes) {
            // Includes the indent and opening quote, so a name that is only a prefix of another
            // name cannot match. The value is read up to the next quote.
            const std::string key = std::string("      GPano:") + name + "=\"";
            const size_t at = xml.find(key);
            if (!value) {
                EXPECT_EQ(at, std::string::npos) << name << "\n" << xml;
                continue;
            }
            ASSERT_NE(at, std::string::npos) << name << "\n" << xml;
            EXPECT_EQ(xml.substr(at + key.size(), xml.find('"', at + key.size()) - at - key.size()), value) << name;
        }
        // Even with escaped text and a patched height, the packet must still end with its closing
        // element.
        EXPECT_EQ(xml.substr(xml.size() - 13), "</x:xmpmeta>\n");
        expectCleanDecode(r.bytes);
    }

    const JpgCodecPanorama good = panoramaFacts("2021-03-04T05:06:07", 10, 0, 0, "x");
    // Copies the good facts and applies one change, so each refusal differs from an accepted set
    // in exactly one field.
    auto refused = [&](auto change) {
        JpgCodecPanorama p = good;
        change(p);
        return p;
    };
    struct Refused {
        const char *name;
        JpgCodecPanorama facts;
    };
    const Refused refusals[] = {
        {"date with a quote", refused([](auto &p) { std::strcpy(p.firstPhotoDate, "2021\" x=\"1"); })},
        {"date not ended", refused([](auto &p) { std::memset(p.lastPhotoDate, '1', sizeof p.lastPhotoDate); })},
        {"software not ended", refused([](auto &p) { std::memset(p.stitchingSoftware, 'a', sizeof p.stitchingSoftware); })},
        {"software with a line feed", refused([](auto &p) { std::strcpy(p.stitchingSoftware, "a\nb"); })},
        {"software beyond ASCII", refused([](auto &p) { std::strcpy(p.stitchingSoftware, "caf\xc3\xa9"); })},
        {"heading 360", refused([](auto &p) { p.poseHeadingDegrees = 360; })},
        {"heading NaN", refused([](auto &p) { p.poseHeadingDegrees = std::nan(""); })},
        {"pitch 91", refused([](auto &p) { p.posePitchDegrees = 91; })},
        {"roll -180", refused([](auto &p) { p.poseRollDegrees = -180; })},
    };
    for (const Refused &c : refusals) {
        SCOPED_TRACE(c.name);
        auto r = encode(grey, 90, [&](JpgCodecEncoder *e) {
            // First sets good facts. Then a bad set must be refused, and so must a good set whose
            // size is one byte short. The packet checked afterwards still carries heading 10.0 and
            // software "x", so neither refusal altered the stored facts.
            ASSERT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_PANORAMA, &good, sizeof good), 0);
            EXPECT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_PANORAMA, &c.facts, sizeof c.facts),
                      JPGCODEC_ERR_ARGUMENT);
            EXPECT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_PANORAMA, &good, sizeof good - 1),
                      JPGCODEC_ERR_ARGUMENT);
        });
        ASSERT_EQ(r.writeRc, 0);
        const std::string xml = xmlOf(r.bytes);
        EXPECT_NE(xml.find("GPano:PoseHeadingDegrees=\"10.0\""), std::string::npos) << "the earlier facts stay";
        EXPECT_NE(xml.find("GPano:StitchingSoftware=\"x\""), std::string::npos);
    }

    // Once the header is out, its packet cannot change length.
    MemStream m;
    JpgCodecEncodeStream s = memEncodeStream(m, 16, 24);
    // With the header written at create, the packet's length is fixed. Setting facts then must
    // fail with a state error rather than an argument error.
    s.headerAtCreate = 1;
    JpgCodecEncoder *e = nullptr;
    ASSERT_EQ(jpgcodec_encoder_create(&e, &s), 0);
    EXPECT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_PANORAMA, &good, sizeof good), JPGCODEC_ERR_STATE);
    jpgcodec_encoder_destroy(e);
}

// Catches the listed parameter and output edge cases.
TEST(JpgEncoderContract, ParameterAndOutputCases) {
    Input in = planarInput(0, 16, 8);
    MemStream m;
    JpgCodecEncodeStream s = memEncodeStream(m, 16, 8);
    JpgCodecEncoder *e = nullptr;
    ASSERT_EQ(jpgcodec_encoder_create(&e, &s), 0);
    int32_t one = 1;
    // The rounding option takes an 8-byte value, as in the other tests, so a 4-byte one is
    // refused.
    EXPECT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_ROUNDING, &one, 4), JPGCODEC_ERR_ARGUMENT);
    uint8_t q[3] = {77, 0, 0};
    // A one-byte quality of 77 is accepted. It is checked at the end through the luma DC step.
    EXPECT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_QUALITY, q, 1), 0);
    EXPECT_EQ(jpgcodec_encoder_set_param(e, 0x2005, q, 1), 0);
    // The Exif data is refused at this length. With the two length bytes and "Exif" added, as seen
    // in ExactSegments, the segment length would be 65536, which a 16-bit field cannot hold.
    EXPECT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_APP1_DATA, q, 65530), JPGCODEC_ERR_ARGUMENT);
    EXPECT_EQ(jpgcodec_encoder_set_param(nullptr, JPGCODEC_ENC_QUALITY, q, 4), JPGCODEC_ERR_ARGUMENT);
    JpgCodecPlanes p{{in.plane[0].data(), nullptr, nullptr}};
    // Writing zero rows is refused. The 8-row write that follows is still accepted.
    EXPECT_EQ(jpgcodec_encoder_write_rows(e, &p, in.stride, 0, 0), JPGCODEC_ERR_ARGUMENT);
    ASSERT_EQ(jpgcodec_encoder_write_rows(e, &p, in.stride, 0, 8), 0);
    // finish may be called twice, and destroy afterwards must add no second end marker.
    EXPECT_EQ(jpgcodec_encoder_finish(e), 0);
    EXPECT_EQ(jpgcodec_encoder_finish(e), 0);
    EXPECT_EQ(jpgcodec_encoder_destroy(e), 0);
    int eoi = 0;
    // Counts FF D9 pairs. Entropy-coded data stuffs a zero after every FF, so an FF D9 pair can
    // occur only as the end marker.
    for (size_t i = 0; i + 1 < m.bytes.size(); ++i)
        eoi += m.bytes[i] == 0xFF && m.bytes[i + 1] == 0xD9;
    EXPECT_EQ(eoi, 1);
    // Quality 77 scales the standard table by 200 - 2 x 77 = 46 percent, so (16 x 46 + 50) / 100 =
    // 786 / 100 = 7.
    EXPECT_EQ(readCoefficients(m.bytes).quant[0][0], (16 * 46 + 50) / 100);

    // Restart 2 on 4 MCUs: FF D0 after MCU 2, no FF D1 after the last.
    int64_t two = 2;
    // A 32 x 8 grey picture is four 8 x 8 MCUs. Interval 2 puts RST0 after MCU 2, and no marker is
    // needed after MCU 4 because the image ends there.
    auto r = encode(planarInput(0, 32, 8), 90, [&](JpgCodecEncoder *en) {
        jpgcodec_encoder_set_param(en, JPGCODEC_ENC_RESTART_INTERVAL, &two, 8);
    });
    EXPECT_GT(findMarker(r.bytes, 0xD0), 0);
    EXPECT_EQ(findMarker(r.bytes, 0xD1), -1);
    EXPECT_EQ(findMarker(r.bytes, 0xD0, 1), -1);
    expectCleanDecode(r.bytes);
}

// Catches a right edge block that is not completed by repeating the last column.
TEST(JpgEncoderContract, EdgeColumnRepeated) {
    // A 17-wide picture has three blocks per row, the last holding one real column. The 24-wide
    // copy fills that block by repeating column 16, so equal coefficients mean the encoder pads
    // the same way.
    Input narrow = planarInput(0, 17, 8);
    Input wide = planarInput(0, 24, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x)
            wide.plane[0][size_t(y * 24 + x)] = narrow.plane[0][size_t(y * 17 + std::min(x, 16))];
    auto a = readCoefficients(encode(narrow, 90).bytes), b = readCoefficients(encode(wide, 90).bytes);
    EXPECT_EQ(a.blocks[0], b.blocks[0]);
}

// Catches 0x2011 not patching the frame size in the stream.
TEST(JpgEncoderContract, PatchSize) {
    Input in = planarInput(0, 16, 16);
    MemStream m;
    JpgCodecEncodeStream s = memEncodeStream(m, 16, 16);
    JpgCodecEncoder *e = nullptr;
    ASSERT_EQ(jpgcodec_encoder_create(&e, &s), 0);
    JpgCodecPlanes p{{in.plane[0].data(), nullptr, nullptr}};
    ASSERT_EQ(jpgcodec_encoder_write_rows(e, &p, in.stride, 0, 16), 0);
    ASSERT_EQ(jpgcodec_encoder_finish(e), 0);
    // Patches 16 x 9 after finish, although 16 rows were coded. The decoder must then report 9
    // rows.
    int64_t size[2] = {16, 9};
    EXPECT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_PATCH_SIZE, size, 16), 0);
    jpgcodec_encoder_destroy(e);
    long sof = findMarker(m.bytes, 0xC0);
    // From the FF of SOF0, offset 4 is the precision byte and offsets 5 and 6 hold the big-endian
    // height.
    EXPECT_EQ(m.bytes[size_t(sof) + 5], 0);
    EXPECT_EQ(m.bytes[size_t(sof) + 6], 9);
    auto planes = libjpegDecodeRaw(m.bytes, 1);
    ASSERT_FALSE(planes.empty());
    EXPECT_EQ(planes[0].height, 9);
}

// Samples for the packed layouts: noise at small sizes; at large sizes quieter noise over a
// checkerboard (every position still distinct enough to show a wrong offset, cheaper to code).
std::vector<uint8_t> packedSamples(int bytesWide, int h, int seed) {
    // Below 100000 bytes the samples are plain noise. Larger buffers use 48 x 32 cells that
    // alternate between 96 and 144, plus 0 to 15 of hash noise. For example, x = 50 and y = 0 fall
    // in an odd cell, giving 144 to 159.
    if (int64_t(bytesWide) * h < 100000)
        return noisePlane(bytesWide, h, seed).data;
    std::vector<uint8_t> v(size_t(bytesWide) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < bytesWide; ++x)
            v[size_t(y) * size_t(bytesWide) + size_t(x)] =
                uint8_t(96 + (((x / 48 + y / 32) & 1) ? 48 : 0) + (hash32(uint32_t(x * 7919 + y * 104729 + seed)) & 15));
    return v;
}

// A packed input of `format` (7-15, 21, 22) from noise, and the planar input holding the same
// samples. Odd sizes: the last 4:2:2 pair carries one Y; in formats 11-14 an odd height has no
// row for the last samples of the odd-row chroma component, which repeat the row above.
void packedAndPlanar(int format, int w, int h, Input &packed, Input &planar) {
    packed = Input{};
    packed.format = format;
    packed.width = w;
    packed.height = h;
    // Formats 7 to 10 carry 4:2:2 as sampling code 1. All later formats start at code 0, and
    // format 15 switches to code 3 below.
    packed.sampling = format <= 10 ? 1 : 0;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (format <= 10) {
        const int stride = cw * 4;
        packed.plane[0] = packedSamples(stride, h, format);
        packed.stride[0] = stride;
        // For formats 7 to 10, each 4-byte pair holds the first Y at the first offset and the
        // second Y two bytes after it, then Cb and Cr at the next two offsets. Format 8, for
        // example, puts Y at bytes 1 and 3, Cb at 0 and Cr at 2.
        static const int off[4][3] = {{0, 1, 3}, {1, 0, 2}, {0, 3, 1}, {1, 2, 0}};
        // planarInput(2, ..., 0) gives zeroed 4:2:2 planes of the right size. The loop fills them
        // from the packed bytes.
        planar = planarInput(2, w, h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t *row = packed.plane[0].data() + size_t(y) * size_t(stride);
                planar.plane[0][size_t(y) * size_t(w) + size_t(x)] = row[(x / 2) * 4 + (x & 1) * 2 + off[format - 7][0]];
                // Chroma is taken once per pair, at the even column. At an odd width the last pair
                // is read for one Y only.
                if ((x & 1) == 0) {
                    planar.plane[1][size_t(y) * size_t(cw) + size_t(x / 2)] = row[(x / 2) * 4 + off[format - 7][1]];
                    planar.plane[2][size_t(y) * size_t(cw) + size_t(x / 2)] = row[(x / 2) * 4 + off[format - 7][2]];
                }
            }
    } else if (format <= 14) {
        packed.plane[0] = packedSamples(w * 2, h, format);
        packed.stride[0] = w * 2;
        planar = planarInput(3, w, h, 0);
        // Formats 11 to 14 store Y and one chroma byte per pixel. Y comes first in 11 and 12 and
        // second in 13 and 14. The chroma component alternates by row: in 11 and 13 even rows
        // carry Cb, and in 12 and 14 they carry Cr.
        int yOff = format <= 12 ? 0 : 1, cOff = 1 - yOff;
        bool cbEven = format == 11 || format == 13;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t *row = packed.plane[0].data() + size_t(y) * size_t(w) * 2;
                planar.plane[0][size_t(y) * size_t(w) + size_t(x)] = row[2 * x + yOff];
                bool even = (y & 1) == 0;
                int c = (even == cbEven) ? 1 : 2;
                // A row stores its chroma in row y / 2 of its component, giving full-width,
                // half-height planes (format 3, code 2).
                planar.plane[c][size_t(y / 2) * size_t(w) + size_t(x)] = row[2 * x + cOff];
            }
        // At an odd height the last row is even, so the odd-row component gets nothing for its
        // last plane row, which copies the row above. With h = 9, ch = 5: odd rows fill plane rows
        // 0 to 3 and row 4 repeats row 3. Requiring h > 1 keeps ch - 2 from going negative.
        if (h % 2 && h > 1) {
            auto &odd = planar.plane[cbEven ? 2 : 1];
            std::copy_n(odd.begin() + ptrdiff_t(ch - 2) * w, w, odd.begin() + ptrdiff_t(ch - 1) * w);
        }
    } else if (format == 15) {
        packed.plane[0] = packedSamples(w * 3, h, format);
        packed.stride[0] = w * 3;
        // Format 15 is 3 bytes per pixel at full resolution. It matches planar format 4 with
        // sampling code 3.
        packed.sampling = 3;
        planar = planarInput(4, w, h, 0);
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
            for (int c = 0; c < 3; ++c)
                planar.plane[c][i] = packed.plane[0][3 * i + size_t(c)];
    } else {
        packed.plane[0] = packedSamples(w, h, format);
        packed.stride[0] = w;
        // Formats 21 and 22 have a Y plane and one interleaved chroma plane, both chroma strides
        // being cw x 2. Plane 2 is the same chroma data shifted by one byte and padded with a
        // zero, so each component reads every second byte. Format 22 swaps which component comes
        // first.
        packed.stride[1] = packed.stride[2] = cw * 2;
        std::vector<uint8_t> chroma = packedSamples(cw * 2, ch, format + 1);
        packed.plane[1] = chroma;
        packed.plane[2].assign(chroma.begin() + 1, chroma.end());
        packed.plane[2].push_back(0);
        if (format == 22)
            std::swap(packed.plane[1], packed.plane[2]);
        planar = planarInput(1, w, h, 0);
        planar.plane[0] = packed.plane[0];
        // The row pitch is exactly 2 x cw, so pair i of the whole plane is byte 2 x i, across row
        // ends as well.
        for (size_t i = 0; i < size_t(cw) * size_t(ch); ++i) {
            planar.plane[1][i] = packed.plane[1][2 * i];
            planar.plane[2][i] = packed.plane[2][2 * i];
        }
    }
}

// Catches packed YUV layouts read with the wrong offsets, steps or rows, also at odd sizes and
// at the size of a camera photo.
TEST(JpgEncoderFormats, PackedEqualsPlanar) {
    for (auto [w, h] : {std::pair{48, 32}, {17, 9}, {3007, 1503}}) {
        // At the photo size one layout per family (and both row parities of 11-14): the byte
        // offsets within a family are pinned at the small sizes.
        const std::vector<int> formats = w > 1000 ? std::vector<int>{8, 11, 12, 15, 22}
                                                  : std::vector<int>{7, 8, 9, 10, 11, 12, 13, 14, 15, 21, 22};
        for (int format : formats) {
            SCOPED_TRACE("format " + std::to_string(format) + " " + std::to_string(w) + "x" + std::to_string(h));
            Input packed, planar;
            packedAndPlanar(format, w, h, packed, planar);
            // The packed input is written in 16-row bands and the planar input in one call.
            // Identical files also show that banding does not change the output.
            auto a = encode(packed, 90, {}, 0, 16), b = encode(planar, 90);
            ASSERT_EQ(a.writeRc, 0);
            // Equal bytes: the output decodes as cleanly as the planar encode of its sampling.
            EXPECT_TRUE(a.bytes == b.bytes);
        }
    }
}

// Catches a colour conversion that differs from libjpeg's beyond rounding.
TEST(JpgEncoderFormats, RgbMatchesLibjpegConversion) {
    const int w = 64, h = 32;
    auto rgb = rgbPicture(w, h, 3);
    // libjpeg-turbo's own conversion to planes.
    tjhandle tj = tjInitCompress();
    std::vector<uint8_t> yuv(size_t(tjBufSizeYUV2(w, 1, h, TJSAMP_444)));
    // With padding 1, libjpeg-turbo's 4:4:4 YUV buffer is three w x h planes back to back, copied
    // below into the reference input.
    ASSERT_EQ(tjEncodeYUV3(tj, rgb.data(), w, w * 3, h, TJPF_RGB, yuv.data(), 1, TJSAMP_444, 0), 0);
    tjDestroy(tj);
    Input ref = planarInput(4, w, h);
    for (int c = 0; c < 3; ++c)
        ref.plane[c].assign(yuv.begin() + c * w * h, yuv.begin() + (c + 1) * w * h);
    RgbInputs inputs = rgbInputs(rgb, w, h, 3);
    // Everything is encoded at quality 100 and decoded with our decoder, so only conversion
    // differences are left. The RGB inputs may then differ from libjpeg-turbo's own planes by at
    // most 1 per sample.
    auto expected = ourDecode(encode(ref, 100).bytes);
    for (const Input *in : {&inputs.packed, &inputs.planar}) {
        auto got = ourDecode(encode(*in, 100).bytes);
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(compare(got.planes[size_t(c)], expected.planes[size_t(c)]).maxAbs, 1);
    }
    // RGB565 converts in 16 x 16 blocks; 4:2:0 output decodes cleanly.
    auto r565 = encode(inputs.rgb565, 90);
    ASSERT_EQ(r565.writeRc, 0);
    expectCleanDecode(r565.bytes);
}

// Catches the converting inputs (planar and packed RGB, RGB565) going wrong at the size of a
// camera photo with odd width and height: every output decodes cleanly, and packed RGB gives
// the same bytes as planar RGB.
TEST(JpgEncoderFormats, RgbInputsAtPhotoSize) {
    const int w = 3007, h = 1503;
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] =
                    uint8_t(x * (c + 1) / 13 + y * (3 - c) / 7 + (hash32(uint32_t(x * 31 + y * 7919 + c)) & 15));
    RgbInputs inputs = rgbInputs(rgb, w, h, 0);
    // Packed RGB and RGB565 are written in 16-row bands and planar RGB in one call.
    auto a = encode(inputs.packed, 90, {}, 0, 16), b = encode(inputs.planar, 90),
         c = encode(inputs.rgb565, 90, {}, 0, 16);
    for (const Encoded *r : {&a, &b, &c}) {
        ASSERT_EQ(r->writeRc, 0);
        ASSERT_EQ(r->destroyRc, 0);
    }
    EXPECT_TRUE(a.bytes == b.bytes);
    expectCleanDecode(a.bytes);
    expectCleanDecode(c.bytes);
}

// Catches coefficient input being transformed, quantised or marked again.
TEST(JpgEncoderFormats, CoefficientInputReproducesCoefficients) {
    auto source = libjpegEncode([] {
        EncodeOptions o;
        o.width = 48;
        o.height = 32;
        return o;
    }());
    // The layout below assumes the reference file is 4:2:0, with 2 x 2 luma blocks and one Cb and
    // one Cr block per MCU. 48 x 32 then gives 3 x 2 MCUs.
    auto coefs = readCoefficients(source);
    // Lay them out per MCU: 4 luma blocks, Cb, Cr; MCU rows one after another.
    const int mcuCols = 3, mcuRows = 2;
    std::vector<int16_t> buf(size_t(mcuCols * mcuRows * 6 * 64));
    for (int mr = 0; mr < mcuRows; ++mr)
        for (int mc = 0; mc < mcuCols; ++mc) {
            // Each MCU holds 6 blocks of 64 coefficients, which is 768 bytes, and each memcpy
            // moves one block of 128 bytes.
            int16_t *mcu = buf.data() + (mr * mcuCols + mc) * 6 * 64;
            for (int by = 0; by < 2; ++by)
                for (int bx = 0; bx < 2; ++bx)
                    std::memcpy(mcu + (by * 2 + bx) * 64,
                                coefs.blocks[0][size_t((mr * 2 + by) * coefs.blocksWide[0] + mc * 2 + bx)].data(), 128);
            std::memcpy(mcu + 4 * 64, coefs.blocks[1][size_t(mr * coefs.blocksWide[1] + mc)].data(), 128);
            std::memcpy(mcu + 5 * 64, coefs.blocks[2][size_t(mr * coefs.blocksWide[2] + mc)].data(), 128);
        }
    Input in;
    in.format = 6;
    in.sampling = 0;
    in.width = 48;
    in.height = 32;
    in.plane[0].assign(reinterpret_cast<uint8_t *>(buf.data()), reinterpret_cast<uint8_t *>(buf.data() + buf.size()));
    // The stride is one MCU row in bytes: 3 MCUs x 6 blocks x 64 coefficients x 2 bytes = 2304.
    in.stride[0] = mcuCols * 6 * 64 * 2;
    // The quality is given, but the blocks read back must match the source exactly, so coefficient
    // input is not quantised again.
    auto r = encode(in, 75);
    ASSERT_EQ(r.writeRc, 0);
    auto back = readCoefficients(r.bytes);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(back.blocks[size_t(c)], coefs.blocks[size_t(c)]);
}

// Catches reconstruction planes that differ from what the decoder makes of the output.
TEST(JpgEncoderFormats, ReconstructionEqualsDecoder) {
    for (int scale : {1, 2, 4, 8}) {
        SCOPED_TRACE(scale);
        Input in = planarInput(1, 50, 35);
        // s is log2 of the scale. The sizes below divide by 2^s, rounding up.
        int s = scale == 1 ? 0 : scale == 2 ? 1 : scale == 4 ? 2 : 3;
        int rw = (50 + (1 << s) - 1) >> s, rh = (35 + (1 << s) - 1) >> s;
        // The chroma of 50 x 35 at 4:2:0 is 25 x 18. At scale 8 that gives 7 x 5 luma and 4 x 3
        // chroma, and at scale 2 it gives 25 x 18 and 13 x 9.
        int cw = (25 + (1 << s) - 1) >> s, ch = (18 + (1 << s) - 1) >> s;
        std::vector<uint8_t> ry(size_t(rw * rh)), rcb(size_t(cw * ch)), rcr(size_t(cw * ch));
        uint8_t *planes[3] = {ry.data(), rcb.data(), rcr.data()};
        int32_t strides[3] = {rw, cw, cw};
        auto r = encode(in, 90, [&](JpgCodecEncoder *e) {
            int32_t v = scale;
            // The scale is set before the planes. The plane pointers and strides are locals of the
            // loop body, so they stay alive while encode runs.
            ASSERT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_RECON_SCALE, &v, 4), 0);
            JpgCodecReconPlanes rp{planes, strides};
            ASSERT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_RECON_PLANES, &rp, 16), 0);
        });
        auto dec = ourDecode(r.bytes, scale);
        EXPECT_EQ(ry, dec.planes[0].data);
        EXPECT_EQ(rcb, dec.planes[1].data);
        EXPECT_EQ(rcr, dec.planes[2].data);
    }
}

// Catches a trailer whose positions or coefficients do not describe the output.
TEST(JpgEncoderFormats, Trailer) {
    Input in = planarInput(1, 64, 32);
    auto r = encode(in, 90, [&](JpgCodecEncoder *e) {
        int64_t on = 1;
        ASSERT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_TRAILER, &on, 8), 0);
    });
    ASSERT_EQ(r.writeRc, 0);
    const auto &f = r.bytes;
    // 64 x 32 at 4:2:0 is two MCUs of 6 blocks each. The trailer holds a 40-byte head, the first
    // MCU's 6 blocks of 128 bytes, and a closing 4-byte length, 812 bytes in all.
    const size_t trailerBytes = 40 + 128 * 6 + 4;
    ASSERT_GT(f.size(), trailerBytes);
    const uint8_t *t = f.data() + f.size() - trailerBytes;
    auto u32 = [](const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
    EXPECT_EQ(t[-2], 0xFF);
    EXPECT_EQ(t[-1], 0xD9);
    // Little-endian fields: the first word is the trailer length without its closing word (808),
    // then the block count 6, then 0. The closing word repeats the length.
    EXPECT_EQ(u32(t), 40u + 128u * 6u);
    EXPECT_EQ(u32(t + 4), 6u);
    EXPECT_EQ(u32(t + 8), 0u);
    EXPECT_EQ(u32(t + trailerBytes - 4), u32(t));
    const size_t eoiAt = f.size() - trailerBytes - 2;
    uint32_t end = u32(t + 36);
    // The end bit position must fall within the last data byte before EOI: above eoiAt x 8 - 8 and
    // at most eoiAt x 8.
    EXPECT_LE(end, eoiAt * 8);
    EXPECT_GT(end + 8, eoiAt * 8) << "end position lies in the last data byte";
    long sos = findMarker(f, 0xDA);
    // SOS for three components is 14 bytes (marker, length 12), so entropy data starts at sos +
    // 14. The position after the first MCU must lie beyond that start.
    EXPECT_GT(u32(t + 32), uint32_t(sos + 14) * 8);
    // The first MCU's coefficients as libjpeg reads them.
    std::vector<uint8_t> plain(f.begin(), f.begin() + long(eoiAt) + 2);
    auto coefs = readCoefficients(plain);
    const int16_t *tc = reinterpret_cast<const int16_t *>(t + 40);
    // The first MCU's luma blocks are blocks 0 and 1 of the top block row and blocks blocksWide
    // and blocksWide + 1 of the next. Its Cb and Cr blocks are the first of each.
    const std::array<int16_t, 64> *expected[6] = {&coefs.blocks[0][0], &coefs.blocks[0][1], &coefs.blocks[0][size_t(coefs.blocksWide[0])],
                                                  &coefs.blocks[0][size_t(coefs.blocksWide[0]) + 1], &coefs.blocks[1][0], &coefs.blocks[2][0]};
    for (int b = 0; b < 6; ++b)
        for (int i = 0; i < 64; ++i) {
            int16_t v;
            // memcpy reads each value without assuming the trailer is aligned for int16_t.
            std::memcpy(&v, tc + b * 64 + i, 2);
            ASSERT_EQ(v, (*expected[b])[size_t(i)]) << b << " " << i;
        }
    // The end-of-image predictors: the last MCU's DC values.
    int16_t dcY;
    std::memcpy(&dcY, t + 24, 2);
    // The luma DC predictor stored at offset 24 must equal the DC of the last luma block.
    EXPECT_EQ(dcY, coefs.blocks[0].back()[0]);
}

// Catches an output memory copy that overflows or lags behind the file.
TEST(JpgEncoderContract, MemoryCopyEqualsFile) {
    for (int heightField : {0, -1}) {
        SCOPED_TRACE(heightField);
        Input in = planarInput(4, 200, 120);
        for (int c = 0; c < 3; ++c)
            in.plane[c] = noisePlane(200, 120, c).data;
        // Writes to a real temporary file, so the encoder's memory copy can be compared with what
        // reached the file.
        FILE *file = tmpfile();
        ASSERT_NE(file, nullptr);
        JpgCodecEncodeStream s{};
        s.output = file;
        s.width = 200;
        s.height = heightField ? heightField : 120;
        s.inputFormat = 4;
        JpgCodecEncoder *e = nullptr;
        ASSERT_EQ(jpgcodec_encoder_create(&e, &s), 0);
        int q = 100;
        jpgcodec_encoder_set_param(e, JPGCODEC_ENC_QUALITY, &q, 4);
        JpgCodecPlanes p{{in.plane[0].data(), in.plane[1].data(), in.plane[2].data()}};
        // Fifteen 8-row writes cover the 120 rows, also when the height is unknown (-1).
        for (int y = 0; y < 120; y += 8)
            ASSERT_EQ(jpgcodec_encoder_write_rows(e, &p, in.stride, y, 8), 0);
        ASSERT_EQ(jpgcodec_encoder_finish(e), 0);
        int64_t n = 0;
        // The copy is taken after finish and before destroy, and it is copied into `mem` while the
        // encoder still exists.
        const uint8_t *copy = jpgcodec_encoder_get_output(e, &n);
        std::vector<uint8_t> mem(copy, copy + n);
        ASSERT_EQ(jpgcodec_encoder_destroy(e), 0);
        std::fseek(file, 0, SEEK_END);
        long size = std::ftell(file);
        std::rewind(file);
        std::vector<uint8_t> disk(static_cast<size_t>(size));
        ASSERT_EQ(std::fread(disk.data(), 1, disk.size(), file), disk.size());
        std::fclose(file);
        // Noise at quality 100 should exceed 200 x 120 x 3 / 2 = 36000 bytes. The test therefore
        // covers a copy larger than that amount.
        EXPECT_GT(double(n), 200.0 * 120 * 3 / 2) << "noise at quality 100 outgrows w x h x 3/2";
        EXPECT_EQ(mem, disk);
        expectCleanDecode(disk);
    }
}

// Catches sizes the 16-bit frame header cannot hold, and a failing stream reported as success.
TEST(JpgEncoderContract, SizeLimitsAndWriteErrors) {
    JpgCodecEncodeStream s{};
    // 65536 does not fit the 16-bit frame header. Zero width and a height of 65536 are refused as
    // well.
    s.width = 65536;
    s.height = 8;
    JpgCodecEncoder *e = nullptr;
    EXPECT_EQ(jpgcodec_encoder_create(&e, &s), JPGCODEC_ERR_ARGUMENT);
    s.width = 0;
    EXPECT_EQ(jpgcodec_encoder_create(&e, &s), JPGCODEC_ERR_ARGUMENT);
    s.width = 8;
    s.height = 65536;
    EXPECT_EQ(jpgcodec_encoder_create(&e, &s), JPGCODEC_ERR_ARGUMENT);
    // Format 24 is refused. The formats used in these tests go up to 23.
    s.inputFormat = 24;
    s.height = 8;
    EXPECT_EQ(jpgcodec_encoder_create(&e, &s), JPGCODEC_ERR_ARGUMENT);
    s.inputFormat = 0;
    // Height -1 is accepted, with the height left unknown at create.
    s.height = -1;
    MemStream m;
    s.output = &m;
    s.io = memIo;
    ASSERT_EQ(jpgcodec_encoder_create(&e, &s), 0);
    // A width of 70000 is refused both as the size and as a patch.
    int64_t bad[2] = {70000, 8};
    EXPECT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_SIZE, bad, 16), JPGCODEC_ERR_ARGUMENT);
    EXPECT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_PATCH_SIZE, bad, 16), JPGCODEC_ERR_ARGUMENT);
    std::vector<uint8_t> rows(8 * 40000);
    JpgCodecPlanes p{{rows.data(), nullptr, nullptr}};
    int32_t strides[3] = {8, 0, 0};
    // 40000 rows are accepted with the height unknown. Another 30000 would make 70000 rows, beyond
    // 65535, so that write is refused.
    ASSERT_EQ(jpgcodec_encoder_write_rows(e, &p, strides, 0, 40000), 0);
    EXPECT_EQ(jpgcodec_encoder_write_rows(e, &p, strides, 0, 30000), JPGCODEC_ERR_ARGUMENT) << "beyond 65535 rows";
    jpgcodec_encoder_destroy(e);

    // Header at create over a stream that takes nothing: an error, nothing handed out.
    MemStream failing;
    failing.failWritesAfter = 10;
    JpgCodecEncodeStream f{};
    f.output = &failing;
    f.io = memIo;
    f.width = 16;
    f.height = 16;
    f.headerAtCreate = 1;
    // e starts as a non-null value, so the check that create sets it to null on failure is
    // meaningful.
    e = reinterpret_cast<JpgCodecEncoder *>(&f);
    EXPECT_EQ(jpgcodec_encoder_create(&e, &f), JPGCODEC_ERR_WRITE);
    EXPECT_EQ(e, nullptr);
    // A short write while coding rows stops write_rows.
    failing.bytes.clear();
    failing.pos = 0;
    failing.failWritesAfter = 1000;
    f.headerAtCreate = 0;
    f.chunkSize = 256;
    ASSERT_EQ(jpgcodec_encoder_create(&e, &f), 0);
    Input in = planarInput(0, 16, 16);
    // Hashing the textured samples turns them into noise, so the 16 x 16 picture codes to enough
    // bytes to reach the failing stream.
    for (auto &v : in.plane[0])
        v = uint8_t(hash32(v));
    JpgCodecPlanes pp{{in.plane[0].data(), nullptr, nullptr}};
    EXPECT_EQ(jpgcodec_encoder_write_rows(e, &pp, in.stride, 0, 16), JPGCODEC_ERR_WRITE);
    // After the failed write, destroy also reports the write error.
    EXPECT_EQ(jpgcodec_encoder_destroy(e), JPGCODEC_ERR_WRITE);
}

// Catches header-at-create output that a decoder refuses, and a quality change not rewriting it.
TEST(JpgEncoderContract, HeaderAtCreate) {
    Input in = planarInput(1, 32, 32);
    MemStream m;
    JpgCodecEncodeStream s = memEncodeStream(m, 32, 32, 1);
    s.headerAtCreate = 1;
    JpgCodecEncoder *e = nullptr;
    ASSERT_EQ(jpgcodec_encoder_create(&e, &s), 0);
    // With the header written at create, the stream already holds more than 1000 bytes before any
    // rows.
    size_t headerSize = m.bytes.size();
    EXPECT_GT(headerSize, 1000u);
    int q = 60;
    ASSERT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_QUALITY, &q, 4), 0);
    // Changing quality after the header must rewrite it in place, keeping the stream the same
    // length.
    EXPECT_EQ(m.bytes.size(), headerSize);
    JpgCodecPlanes p{{in.plane[0].data(), in.plane[1].data(), in.plane[2].data()}};
    ASSERT_EQ(jpgcodec_encoder_write_rows(e, &p, in.stride, 0, 16), 0);
    ASSERT_EQ(jpgcodec_encoder_write_rows(e, &p, in.stride, 16, 16), 0);
    ASSERT_EQ(jpgcodec_encoder_finish(e), 0);
    jpgcodec_encoder_destroy(e);
    expectCleanDecode(m.bytes);
    // Quality 60 scales the tables by 200 - 120 = 80 percent, so the luma DC step is (16 x 80 +
    // 50) / 100 = 13. A header left unrewritten would show the step of the quality set at create.
    EXPECT_EQ(readCoefficients(m.bytes).quant[0][0], (16 * 80 + 50) / 100);
}

// Catches a progress cancel being ignored by the encoder.
TEST(JpgEncoderContract, ProgressCancel) {
    Input in = planarInput(0, 16, 64);
    std::vector<int> seen;
    auto r = encode(in, 90, [&](JpgCodecEncoder *e) {
        // A capture-less lambda converts to a plain function pointer. The vector is passed as the
        // user pointer, and the callback returns nonzero from 50 percent on.
        JpgCodecProgress prog{[](int32_t pct, void *u) -> int32_t {
                                  static_cast<std::vector<int> *>(u)->push_back(pct);
                                  return pct >= 50;
                              },
                              &seen};
        jpgcodec_encoder_set_param(e, JPGCODEC_ENC_PROGRESS, &prog, 16);
    });
    EXPECT_EQ(r.writeRc, JPGCODEC_CANCELLED);
    // 64 rows make eight 8-row block rows. Progress reported every second block row, rounded down,
    // gives 12, 25, 37 and 50, and the cancel at 50 stops the write.
    EXPECT_EQ(seen, (std::vector<int>{12, 25, 37, 50}));
}

// Catches our encoder and decoder disagreeing on any sampling.
TEST(JpgEncoderContract, RoundTripEverySampling) {
    for (int format = 0; format <= 4; ++format) {
        SCOPED_TRACE(format);
        Input in = planarInput(format, 77, 45);
        // An odd 77 x 45 picture in 16-row bands. Our decoder and libjpeg may differ by at most 3
        // per sample, and each plane must keep at least 30 dB against its source.
        auto r = encode(in, 95, {}, 0, 16);
        auto ours = ourDecode(r.bytes);
        auto ref = libjpegDecodeRaw(r.bytes, 1);
        ASSERT_EQ(ours.createResult, 0);
        for (size_t c = 0; c < ours.planes.size(); ++c) {
            Diff d = compare(ours.planes[c], ref[c]);
            EXPECT_LE(d.maxAbs, 3);
            EXPECT_GE(psnr(ours.planes[c], in.plane[c]), 30);
        }
    }
}

#include "jpgcodec_fdct.h"
#include "jpgcodec_idct.h"

// Catches the vector forward transform, quantiser and zig-zag nonzero mask drifting from the
// portable ones, from level-shifted blocks and straight from sample rows (extremes included).
TEST(JpgEncoderContract, VectorAndPortableTransformsAgree) {
    if (!pano::jpg::cpuHasAvx2())
        GTEST_SKIP() << "no AVX2 on this CPU";
    uint8_t luma[64], chroma[64];
    uint32_t mult[64], bias[64];
    // Cycles qualities 1 to 100, alternates luma and chroma tables, and turns rounding on every
    // third round. Six sample patterns run in turn, among them flat extremes and checkerboards
    // that drive coefficients to their limits.
    for (uint32_t round = 0; round < 3000; ++round) {
        pano::jpg::buildQualityTables(int(1 + round % 100), luma, chroma);
        pano::jpg::buildQuantiser(round & 1 ? luma : chroma, mult, bias);
        const bool rounding = round % 3 == 0;
        // A row stride of 13 keeps the sample rows apart. The last row starts at 7 x 13 = 91, so
        // 99 bytes hold the block.
        constexpr ptrdiff_t kStride = 13;
        uint8_t samples[7 * kStride + 8];
        int32_t block[64], copy[64];
        for (int i = 0; i < 64; ++i) {
            int v;
            switch (round % 6) {
            case 0: v = int(hash32(round * 64 + uint32_t(i)) % 256); break;
            case 1: v = 108 + int(hash32(round * 64 + uint32_t(i)) % 40); break;
            case 2: v = ((i / 8 + i % 8) & 1) ? 255 : 0; break;  // largest high-frequency terms
            case 3: v = (i % 8 < 4) != (i / 8 < 4) ? 0 : 255; break;
            case 4: v = round & 2 ? 255 : 0; break;             // largest DC
            default: v = int(hash32(round * 64 + uint32_t(i)) & 1) * 255; break;
            }
            samples[(i / 8) * kStride + i % 8] = uint8_t(v);
            // Both the block and its copy are level-shifted by 128. fdctAan transforms `copy` in
            // place, while the vector paths read `block` and `samples`.
            block[i] = copy[i] = v - 128;
        }
        int16_t a[64], b[64], c[64];
        pano::jpg::fdctAan(copy);
        pano::jpg::quantise(copy, mult, bias, rounding, a);
        const uint64_t maskA = pano::jpg::zigzagNonzero(a);
        const uint64_t maskB = pano::jpg::fdctQuantiseAvx2(block, mult, bias, rounding, b);
        const uint64_t maskC = pano::jpg::fdctQuantiseSamplesAvx2(samples, kStride, mult, bias, rounding, c);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "round " << round;
        ASSERT_EQ(0, std::memcmp(a, c, sizeof a)) << "round " << round;
        ASSERT_EQ(maskA, maskB) << "round " << round;
        ASSERT_EQ(maskA, maskC) << "round " << round;
    }
}

#include "jpgcodec_support.h"

// Catches the trailer's bit positions drifting from whole 32-bit words of the entropy-coded bits
// (the bytes of an unfinished word, and the zero stuffed after an FF among them, not counted):
// noise blocks until several have an FF there, positions worked out from libjpeg's coefficients.
TEST(JpgEncoderFormats, TrailerBitPositionsCountWholeWords) {
    uint8_t dcLength[256] = {}, acLength[256] = {};
    auto lengths = [](const uint8_t bits[16], const uint8_t *vals, uint8_t out[256]) {
        for (int len = 1, k = 0; len <= 16; ++len)
            for (int i = 0; i < bits[len - 1]; ++i)
                out[vals[k++]] = uint8_t(len);
    };
    // Rebuilds code lengths from the standard DC and AC luma BITS and VALS lists. Entry len - 1
    // counts the codes of that length, assigned to the values in list order.
    lengths(pano::jpg::kStdDcLumaBits, pano::jpg::kStdDcLumaVals, dcLength);
    lengths(pano::jpg::kStdAcLumaBits, pano::jpg::kStdAcLumaVals, acLength);
    // The magnitude category of a value is the bit length of its absolute value, with 0 for zero.
    // For example, -5 gives 3.
    auto bitLength = [](int v) { return v ? 32 - __builtin_clz(uint32_t(v < 0 ? -v : v)) : 0; };
    int stuffedInWord = 0;
    for (uint32_t seed = 0; seed < 600; ++seed) {
        SCOPED_TRACE(seed);
        Input in;
        in.format = 0;
        in.sampling = 4;
        in.width = in.height = 8;
        in.stride[0] = 8;
        for (uint32_t i = 0; i < 64; ++i)
            in.plane[0].push_back(uint8_t(hash32(seed * 64 + i)));
        // A single 8 x 8 grey block at quality 100 with the trailer on. The one MCU is both the
        // first and the last.
        auto r = encode(in, 100, [&](JpgCodecEncoder *e) {
            int64_t on = 1;
            ASSERT_EQ(jpgcodec_encoder_set_param(e, JPGCODEC_ENC_TRAILER, &on, 8), 0);
        });
        ASSERT_EQ(r.writeRc, 0);
        const auto &f = r.bytes;
        const size_t trailerBytes = 40 + 128 + 4;
        const uint8_t *t = f.data() + f.size() - trailerBytes;
        std::vector<uint8_t> plain(f.begin(), f.end() - long(trailerBytes));
        const auto block = readCoefficients(plain).blocks[0][0];
        // Bits of the one block with the standard luma tables.
        int bits = dcLength[bitLength(block[0])] + bitLength(block[0]);
        int run = 0;
        for (int z = 1; z < 64; ++z) {
            const int v = block[pano::jpg::kZigzagToNatural[z]];
            if (!v) {
                ++run;
                continue;
            }
            // A run of 16 or more zeros is emitted as ZRL codes, each covering 16 zeros. The
            // remaining run and the value's category form the symbol.
            for (; run > 15; run -= 16)
                bits += acLength[0xF0];
            bits += acLength[(run << 4) | bitLength(v)] + bitLength(v);
            run = 0;
        }
        // Trailing zeros end the block with the EOB code.
        if (run)
            bits += acLength[0];
        // Output position after the whole words, stepping over stuffed zeros.
        size_t at = size_t(findMarker(plain, 0xDA)) + 10;
        for (int n = 0; n < bits / 32 * 4; ++n)
            at += plain[at] == 0xFF ? 2 : 1;
        // Counts FF bytes in the unfinished word. These bytes are not counted in the position but
        // make the case worth checking.
        for (int n = 0; n < bits % 32 / 8; ++n)
            stuffedInWord += plain[at + size_t(n)] == 0xFF;
        // For example, 90 bits pass two whole words (8 data bytes), then add 26 bits to the byte
        // position times 8.
        const uint32_t expected = uint32_t(at) * 8 + uint32_t(bits % 32);
        auto u32 = [](const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
        EXPECT_EQ(u32(t + 32), expected); // after the first MCU
        EXPECT_EQ(u32(t + 36), expected); // at the end: the picture is one MCU
    }
    // Across 600 seeds, at least 3 must place an FF in the unfinished word. Otherwise the stepping
    // over stuffed zeros is hardly exercised.
    EXPECT_GE(stuffedInWord, 3) << "too few cases with an FF in the unfinished word";
}
