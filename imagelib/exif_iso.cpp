// The Exif ISO reader: scans a JPEG file's first segments for the APP1 "Exif" segment and walks
// its TIFF directories for the ISO speed tag. Everything it reads comes from a file: every
// position is checked against the data before it is read.
#include <pano/pano_enhance.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kMaxSegments = 20;
constexpr int kMaxExtraFillBytes = 6;
constexpr int kMaxDepth = 4;        // sub-directory levels below the first directory
constexpr size_t kMaxDirectories = 32;  // directories walked by one parse, all levels together
constexpr uint16_t kTagExifPointer = 0x8769;
constexpr uint16_t kTagInteropPointer = 0xA005;
constexpr uint16_t kTagIso = 0x8827;

// Field sizes of the Exif formats 0 to 12 (0 counts as 0).
constexpr uint32_t kFormatSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// One walk of one TIFF block: its bytes, its byte order and the directories already walked.
struct TiffWalk {
    const uint8_t *data;
    size_t length;
    bool bigEndian;
    std::vector<size_t> visited;

    uint16_t u16(size_t at) const
    {
        return bigEndian ? uint16_t(data[at] << 8 | data[at + 1]) : uint16_t(data[at + 1] << 8 | data[at]);
    }
    uint32_t u32(size_t at) const
    {
        const uint32_t b0 = data[at], b1 = data[at + 1], b2 = data[at + 2], b3 = data[at + 3];
        return bigEndian ? (b0 << 24 | b1 << 16 | b2 << 8 | b3) : (b3 << 24 | b2 << 16 | b1 << 8 | b0);
    }

    int walk(size_t offset, int depth, unsigned *iso)
    {
        if (offset > length || length - offset < 2)
            return 0;
        const size_t count = u16(offset);
        if ((length - offset - 2) / 12 < count)
            return 0;
        for (size_t i = 0; i < count; ++i) {
            const size_t entry = offset + 2 + 12 * i;
            const uint16_t tag = u16(entry);
            const uint16_t format = u16(entry + 2);
            if (format > 12)
                return 0;
            const uint64_t size = uint64_t(u32(entry + 4)) * kFormatSize[format];
            size_t value = entry + 8;
            if (size > 4) {
                value = u32(entry + 8);
                if (value > length || size > length - value)
                    return 0;
            }
            if (tag == kTagExifPointer || tag == kTagInteropPointer) {
                const size_t sub = u32(value);  // 4 bytes are there: inline field or size > 4
                if (sub > length)
                    return 0;
                const bool seen = std::find(visited.begin(), visited.end(), sub) != visited.end();
                if (depth < kMaxDepth && !seen && visited.size() < kMaxDirectories) {
                    visited.push_back(sub);
                    walk(sub, depth + 1, iso);  // a broken sub-directory does not end this one
                }
                continue;
            }
            if (tag == kTagIso) {
                *iso = u16(value);
                return 1;
            }
        }
        return 1;
    }
};

bool orderOf(const uint8_t *two, bool *bigEndian)
{
    if (two[0] == 'I' && two[1] == 'I') {
        *bigEndian = false;
        return true;
    }
    if (two[0] == 'M' && two[1] == 'M') {
        *bigEndian = true;
        return true;
    }
    return false;
}

}  // namespace

int pano_exif_walk_ifd(const uint8_t *directory, const uint8_t *tiff, int tiffLength, unsigned *iso)
{
    if (!directory || !tiff || !iso || tiffLength < 2)
        return 0;
    const auto at = reinterpret_cast<uintptr_t>(directory), begin = reinterpret_cast<uintptr_t>(tiff);
    if (at < begin || at - begin > size_t(tiffLength))
        return 0;
    TiffWalk walk{tiff, size_t(tiffLength), false, {}};
    if (!orderOf(tiff, &walk.bigEndian))
        return 0;
    walk.visited.push_back(at - begin);
    return walk.walk(at - begin, 0, iso);
}

int pano_exif_parse_tiff(const uint8_t *segment, int length, unsigned *iso)
{
    // "Exif", two padding bytes, byte order, 42, first-directory offset: 14 bytes.
    if (!segment || !iso || length < 14 || std::memcmp(segment, "Exif", 4) != 0)
        return 0;
    const uint8_t *tiff = segment + 6;
    TiffWalk walk{tiff, size_t(length) - 6, false, {}};
    if (!orderOf(tiff, &walk.bigEndian))
        return 0;
    if (walk.u16(2) != 42)
        return 0;
    const uint32_t first = walk.u32(4);
    if (first < 8 || first > 16)
        return 0;
    // The first directory is taken to follow the header, whatever the offset says.
    walk.visited.push_back(8);
    return walk.walk(8, 0, iso) != 0 ? 1 : 0;
}

int pano_exif_scan_iso(const uint8_t *data, size_t length, unsigned *iso)
{
    if (!data || !iso || length < 2 || data[0] != 0xFF || data[1] != 0xD8)
        return -1;
    size_t pos = 2;
    for (int segment = 0; segment < kMaxSegments; ++segment) {
        if (pos >= length)
            return -1;
        uint8_t marker = data[pos++];
        for (int extra = 0; marker == 0xFF && extra < kMaxExtraFillBytes; ++extra) {
            if (pos >= length)
                return -1;
            marker = data[pos++];
        }
        if (marker == 0xFF)
            return -1;
        if (length - pos < 2)
            return -1;
        const size_t segmentLength = size_t(data[pos]) << 8 | data[pos + 1];
        pos += 2;
        if (segmentLength < 2 || length - pos < segmentLength - 2)
            return -1;
        const uint8_t *body = data + pos;
        const size_t bodyLength = segmentLength - 2;
        pos += bodyLength;
        if (marker == 0xE1 && bodyLength >= 4 && std::memcmp(body, "Exif", 4) == 0) {
            pano_exif_parse_tiff(body, int(bodyLength), iso);
            return 1;
        }
    }
    return -1;
}

int pano_exif_read_iso(const char *path, unsigned *iso)
{
    if (!path || !iso)
        return -1;
    struct Closer {
        void operator()(FILE *f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, Closer> file(std::fopen(path, "rb"));
    if (!file)
        return -1;
    // The scan never looks further than 20 segments of at most 65535 bytes with their markers.
    constexpr size_t kMostScanned = 2 + kMaxSegments * (1 + kMaxExtraFillBytes + 65535);
    std::vector<uint8_t> head;
    try {
        head.resize(kMostScanned);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    const size_t got = std::fread(head.data(), 1, head.size(), file.get());
    return pano_exif_scan_iso(head.data(), got, iso);
}
