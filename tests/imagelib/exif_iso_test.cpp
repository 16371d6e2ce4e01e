// The Exif ISO reader: segment scan, header check and directory walk on hand-made JPEG heads,
// through the memory scan and the file reader alike.
#include <pano/pano_enhance.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Entry {
    uint16_t tag, format;
    uint32_t count, value;  // inline value (SHORT in the first two bytes) or offset
};

constexpr uint32_t kExifDir = 0xFFFFFFFF;  // value placeholder: offset of the Exif sub-directory

// TIFF writer in one byte order.
struct Tiff {
    bool big;
    Bytes b;
    void u16(uint16_t v)
    {
        if (big) {
            b.push_back(uint8_t(v >> 8));
            b.push_back(uint8_t(v));
        } else {
            b.push_back(uint8_t(v));
            b.push_back(uint8_t(v >> 8));
        }
    }
    void u32(uint32_t v)
    {
        if (big) {
            u16(uint16_t(v >> 16));
            u16(uint16_t(v));
        } else {
            u16(uint16_t(v));
            u16(uint16_t(v >> 16));
        }
    }
    void entry(const Entry &e, uint32_t subOffset)
    {
        u16(e.tag);
        u16(e.format);
        u32(e.count);
        const uint32_t v = e.value == kExifDir ? subOffset : e.value;
        if (e.format == 3 && e.count == 1) {
            u16(uint16_t(v));
            u16(0);
        } else {
            u32(v);
        }
    }
};

// "Exif\0\0" + TIFF data with a first directory at 8 and an optional Exif sub-directory after it.
Bytes exifSegment(bool big, const std::vector<Entry> &first, const std::vector<Entry> &sub = {}, uint32_t firstOffset = 8)
{
    Tiff t{big, {}};
    t.b.push_back(big ? 'M' : 'I');
    t.b.push_back(big ? 'M' : 'I');
    t.u16(42);
    t.u32(firstOffset);
    const uint32_t subOffset = uint32_t(8 + 2 + 12 * first.size() + 4);
    t.u16(uint16_t(first.size()));
    for (const Entry &e : first)
        t.entry(e, subOffset);
    t.u32(0);
    if (!sub.empty()) {
        t.u16(uint16_t(sub.size()));
        for (const Entry &e : sub)
            t.entry(e, subOffset);
        t.u32(0);
    }
    Bytes seg = {'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), t.b.begin(), t.b.end());
    return seg;
}

Bytes segment(uint8_t marker, const Bytes &body, int fill = 0)
{
    Bytes s(size_t(fill), 0xFF);
    s.push_back(0xFF);
    s.push_back(marker);
    const size_t len = body.size() + 2;
    s.push_back(uint8_t(len >> 8));
    s.push_back(uint8_t(len));
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

Bytes jpeg(std::initializer_list<Bytes> segments)
{
    Bytes j = {0xFF, 0xD8};
    for (const Bytes &s : segments)
        j.insert(j.end(), s.begin(), s.end());
    return j;
}

const Bytes kOther(16, 0x11);
const Entry kIso400{0x8827, 3, 1, 400};

std::string writeTemp(const Bytes &data)
{
    std::string path = (std::filesystem::temp_directory_path() / ("exif_iso_test_" + std::to_string(getpid()) + ".jpg")).string();
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return path;
}

struct Case {
    const char *name;
    Bytes file;
    int result;
    unsigned iso;  // expected ISO; 7 = left as it was
};

std::vector<Case> cases()
{
    std::vector<Case> c;
    c.push_back({"found after APP0 and two other segments",
                 jpeg({segment(0xE0, kOther), segment(0xDB, kOther), segment(0xC4, kOther),
                       segment(0xE1, exifSegment(false, {kIso400}))}),
                 1, 400});
    c.push_back({"big-endian, ISO in the Exif sub-directory",
                 jpeg({segment(0xE1, exifSegment(true, {{0x010F, 2, 4, 0x41424300}, {0x8769, 4, 1, kExifDir}},
                                                 {{0x829A, 5, 1, 8}, kIso400}))}),
                 1, 400});
    c.push_back({"first-directory offset 26 fails the header check",
                 jpeg({segment(0xE1, exifSegment(false, {kIso400}, {}, 26))}), 1, 7});
    c.push_back({"format 13 before the ISO tag ends the walk",
                 jpeg({segment(0xE1, exifSegment(false, {{0x0100, 13, 1, 0}, kIso400}))}), 1, 7});
    c.push_back({"not a JPEG", Bytes{0x89, 'P', 'N', 'G', 0, 0, 0, 0}, -1, 7});
    c.push_back({"6 fill bytes before the marker are allowed",
                 jpeg({segment(0xE1, exifSegment(false, {kIso400}), 5)}), 1, 400});
    c.push_back({"7 fill bytes end the scan", jpeg({segment(0xE1, exifSegment(false, {kIso400}), 6)}), -1, 7});
    {
        std::vector<Bytes> many(20, segment(0xE2, kOther));
        Bytes j = {0xFF, 0xD8};
        for (const Bytes &s : many)
            j.insert(j.end(), s.begin(), s.end());
        const Bytes app1 = segment(0xE1, exifSegment(false, {kIso400}));
        j.insert(j.end(), app1.begin(), app1.end());
        c.push_back({"Exif as the 21st segment is not looked at", j, -1, 7});
    }
    c.push_back({"length field below 2", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 'E', 'x'}, -1, 7});
    c.push_back({"segment cut short", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40, 'E', 'x', 'i', 'f'}, -1, 7});
    c.push_back({"10-byte Exif segment: header not read past its end",
                 jpeg({segment(0xE1, Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0})}), 1, 7});
    {
        // Entry count 3 with room for one entry.
        Bytes seg = exifSegment(false, {kIso400});
        seg[6 + 8] = 3;
        seg.resize(6 + 8 + 2 + 12);
        c.push_back({"entry count past the end", jpeg({segment(0xE1, seg)}), 1, 7});
    }
    // 0x20000000 x 8 wraps to 0 in 32 bits and would look inline.
    c.push_back({"count x size wrapping 32 bits",
                 jpeg({segment(0xE1, exifSegment(false, {{0x8827, 5, 0x20000000, 400}}))}), 1, 7});
    {
        // The sub-directory pointer names the end of its own directory, the end of the data.
        Bytes seg = exifSegment(false, {{0x8769, 4, 1, 8 + 2 + 12 + 4}});
        c.push_back({"sub-directory at the data's end", jpeg({segment(0xE1, seg)}), 1, 7});
    }
    c.push_back({"sub-directory pointing at its own directory",
                 jpeg({segment(0xE1, exifSegment(false, {{0x8769, 4, 1, 8}, {0xA005, 4, 1, 8}, kIso400}))}), 1, 400});
    c.push_back({"two directories pointing at each other",
                 jpeg({segment(0xE1, exifSegment(false, {{0x8769, 4, 1, kExifDir}},
                                                 {{0x8769, 4, 1, 8}, {0x0001, 1, 1, 0}, kIso400}))}),
                 1, 400});
    c.push_back({"sub-directory pointer beyond the data ends the walk",
                 jpeg({segment(0xE1, exifSegment(false, {{0x8769, 4, 1, 5000}, kIso400}))}), 1, 7});
    c.push_back({"value offset beyond the data",
                 jpeg({segment(0xE1, exifSegment(false, {{0x8827, 3, 4, 0x7FFFFFF0}}))}), 1, 7});
    return c;
}

// Catches scan and walk faults: wrong segment limits, fill-byte runs, header and directory bounds,
// 32-bit size wrap, endless sub-directory loops; each case through memory and through a file.
TEST(ExifIso, ReaderTable)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        unsigned iso = 7;
        EXPECT_EQ(pano_exif_scan_iso(c.file.data(), c.file.size(), &iso), c.result);
        EXPECT_EQ(iso, c.iso);

        const std::string path = writeTemp(c.file);
        unsigned fromFile = 7;
        EXPECT_EQ(pano_exif_read_iso(path.c_str(), &fromFile), c.result);
        EXPECT_EQ(fromFile, c.iso);
        std::remove(path.c_str());
    }
}

// Catches a header check that reads bytes 6-13 of a short segment, or that trusts the offset.
TEST(ExifIso, HeaderCheck)
{
    unsigned iso = 7;
    const Bytes ten = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
    EXPECT_EQ(pano_exif_parse_tiff(ten.data(), int(ten.size()), &iso), 0);
    const Bytes offset26 = exifSegment(false, {kIso400}, {}, 26);
    EXPECT_EQ(pano_exif_parse_tiff(offset26.data(), int(offset26.size()), &iso), 0);
    const Bytes offset16 = exifSegment(true, {kIso400}, {}, 16);
    EXPECT_EQ(pano_exif_parse_tiff(offset16.data(), int(offset16.size()), &iso), 1);  // walked at 8 anyway
    EXPECT_EQ(iso, 400u);
    Bytes notTiff = exifSegment(false, {kIso400});
    notTiff[6] = 'X';
    EXPECT_EQ(pano_exif_parse_tiff(notTiff.data(), int(notTiff.size()), &iso), 0);
    Bytes not42 = exifSegment(false, {kIso400});
    not42[8] = 43;
    EXPECT_EQ(pano_exif_parse_tiff(not42.data(), int(not42.size()), &iso), 0);
}

// Catches a walk that shares the byte order between parses or reads outside the TIFF data.
TEST(ExifIso, WalkTakesItsOwnByteOrderAndBounds)
{
    const Bytes big = exifSegment(true, {kIso400});
    const Bytes little = exifSegment(false, {{0x8827, 3, 1, 1600}});
    unsigned a = 0, b = 0;
    EXPECT_EQ(pano_exif_walk_ifd(big.data() + 6 + 8, big.data() + 6, int(big.size()) - 6, &a), 1);
    EXPECT_EQ(pano_exif_walk_ifd(little.data() + 6 + 8, little.data() + 6, int(little.size()) - 6, &b), 1);
    EXPECT_EQ(a, 400u);
    EXPECT_EQ(b, 1600u);
    unsigned c = 7;
    EXPECT_EQ(pano_exif_walk_ifd(big.data() + big.size() + 1, big.data() + 6, int(big.size()) - 6, &c), 0);
    EXPECT_EQ(pano_exif_walk_ifd(big.data(), big.data() + 6, int(big.size()) - 6, &c), 0);
    EXPECT_EQ(c, 7u);
}

// Catches a reader that reports a missing file as a found segment.
TEST(ExifIso, MissingFile)
{
    unsigned iso = 7;
    EXPECT_EQ(pano_exif_read_iso("/nonexistent/photo.jpg", &iso), -1);
    EXPECT_EQ(pano_exif_read_iso(nullptr, &iso), -1);
    EXPECT_EQ(iso, 7u);
}

}  // namespace
