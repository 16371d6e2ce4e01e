// JPEG Exif blocks, MP4 boxes and calibration files that carry a stored record.
#include <mediagen/container_writer.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace mediagen {
namespace {

// Byte writer for the TIFF structure in either byte order.
struct Tiff {
    // Selects the byte order for every multi-byte value: true writes high byte first and matches
    // the "MM" header, false writes low byte first and matches "II".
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
    // Built from two u16 calls in the order set by `big`, so both halves and the bytes within them
    // follow the same byte order.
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
    // One directory entry; a SHORT value sits left-justified in the 4-byte value field.
    void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
    {
        u16(tag);
        u16(type);
        u32(count);
        // Type 3 is SHORT: one SHORT fills only the first two bytes of the value field, and two
        // zero bytes pad it to four.
        if (type == 3 && count == 1) {
            u16(uint16_t(value));
            u16(0);
        } else {
            u32(value);
        }
    }
};

void putBe16(Bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void putBe32(Bytes &b, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

// ---- JPEG ----

Bytes exifSegment(const Bytes &record, const ExifOptions &options)
{
    Tiff t{options.bigEndian, {}};
    // Header: byte order, 42, IFD0 at offset 8.
    t.b.push_back(options.bigEndian ? 'M' : 'I');
    // Both order bytes are the same letter, "MM" or "II", so the header's first two bytes agree
    // with the order u16 and u32 use.
    t.b.push_back(options.bigEndian ? 'M' : 'I');
    t.u16(42);
    // Offset 8 points just past the 8-byte header, where IFD0 starts.
    t.u32(8);
    // IFD0: one entry, the Exif directory pointer; the Exif directory follows it at offset 26.
    const uint32_t exifAt = 8 + 2 + 12 + 4;
    t.u16(1);
    // Tag 0x8769 with type 4 (LONG) holds the Exif directory's offset, 26 = header 8 + entry count
    // 2 + one 12-byte entry + next-IFD link 4.
    t.entry(0x8769, 4, 1, exifAt);
    // A next-IFD offset of zero ends the chain after IFD0.
    t.u32(0);
    // Zero, one or two entries; dateAt below depends on this count, so the entries written must
    // match it.
    const uint16_t exifEntries = uint16_t((options.iso ? 1 : 0) + (options.dateTime ? 1 : 0));
    t.u16(exifEntries);
    if (options.iso)
        t.entry(0x8827, 3, 1, *options.iso);
    // The date text (19 characters and a NUL) follows the Exif directory.
    const uint32_t dateAt = exifAt + 2 + 12u * exifEntries + 4;
    std::string date;
    if (options.dateTime) {
        // Cut to 19 characters and padded with spaces, so the text is always exactly 19 bytes;
        // with two entries dateAt is 26 + 2 + 24 + 4 = 56.
        date = options.dateTime->substr(0, 19);
        date.resize(19, ' ');
        // Type 2 (ASCII) with count 20, which is the 19 characters plus the terminating NUL.
        t.entry(0x9003, 2, 20, dateAt);
    }
    t.u32(0);
    // Copies 20 bytes from c_str(), so the string's NUL terminator is written too.
    if (options.dateTime)
        t.b.insert(t.b.end(), date.c_str(), date.c_str() + 20);
    // The record lies after the directories, where no directory points.
    t.b.insert(t.b.end(), record.begin(), record.end());

    // The APP1 marker; the length field that follows counts everything after the marker.
    Bytes seg{0xFF, 0xE1};
    // 2 for the length field itself and 6 for the "Exif" name with its two zero bytes, plus the
    // TIFF data.
    const size_t length = 2 + 6 + t.b.size();
    // Lengths above 0xFFFF are stored as 0xFFFF; lengthOverride replaces the computed value
    // entirely.
    putBe16(seg, options.lengthOverride.value_or(uint16_t(length > 0xFFFF ? 0xFFFF : length)));
    const char *name = options.notExif ? "Exig" : "Exif";
    seg.insert(seg.end(), name, name + 4);
    seg.push_back(0);
    seg.push_back(0);
    seg.insert(seg.end(), t.b.begin(), t.b.end());
    return seg;
}

Bytes insertExif(const Bytes &jpeg, const Bytes &record, const ExifOptions &options)
{
    // The input must start with the SOI marker FF D8; anything else gives an empty result.
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return {};
    const Bytes seg = exifSegment(record, options);
    // Excluding the 2 marker bytes, the segment must fit the 16-bit length field; otherwise the
    // result is empty, even though exifSegment clamped the length.
    if (seg.size() - 2 > 0xFFFF)
        return {};
    // Walk the marker segments after SOI to find the insertion point.
    size_t at = 2;
    // AfterSoi keeps at = 2, so the new segment goes directly after SOI.
    if (options.placement != ExifPlacement::AfterSoi) {
        // Skips APP0–APP15 and COM segments while at least the marker and length bytes remain.
        while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF &&
               ((jpeg[at + 1] >= 0xE0 && jpeg[at + 1] <= 0xEF) || jpeg[at + 1] == 0xFE)) {
            // Each segment is 2 marker bytes plus its length, which includes the length bytes; an
            // APP0 with length 16 at offset 2 moves at to 20.
            at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
            // Stops after the first skipped segment, whether it is an APPn or a COM segment.
            if (options.placement == ExifPlacement::AfterFirstApp)
                break;
        }
        // A length that runs past the end of the input gives an empty result.
        if (at > jpeg.size())
            return {};
    }
    Bytes out(jpeg.begin(), jpeg.begin() + long(at));
    out.insert(out.end(), seg.begin(), seg.end());
    out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
    return out;
}

Bytes jpegSkeleton(bool app0, bool comment)
{
    Bytes b;
    b.reserve(64);
    putBe16(b, 0xFFD8);
    if (app0) {
        // An APP0 marker with length 16, covering the 16 bytes after the marker, starting with the
        // JFIF name.
        const uint8_t jfif[] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
                                0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
        for (uint8_t v : jfif)
            b.push_back(v);
    }
    if (comment) {
        const char text[] = "mediagen";
        putBe16(b, 0xFFFE);
        // 2 length bytes plus 8 text characters gives 10; sizeof includes the NUL, so 1 is
        // subtracted.
        putBe16(b, uint16_t(2 + sizeof text - 1));
        b.insert(b.end(), text, text + sizeof text - 1);
    }
    // The EOI marker follows directly, with no image data between.
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

// ---- MP4 ----

Bytes mp4Box(std::string_view type, const Bytes &payload, std::optional<uint32_t> claimedSize)
{
    Bytes b;
    // The 32-bit size counts the 8 header bytes plus the payload, unless claimedSize is given.
    putBe32(b, claimedSize.value_or(uint32_t(8 + payload.size())));
    // Copies exactly the first four characters of type, so type must have at least four.
    b.insert(b.end(), type.begin(), type.begin() + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes mp4Box64(std::string_view type, const Bytes &payload)
{
    Bytes b;
    // A size of 1 means the real size is in the 64-bit field that follows the type.
    putBe32(b, 1);
    b.insert(b.end(), type.begin(), type.begin() + 4);
    // 16 = 4 size bytes + 4 type bytes + 8 bytes of 64-bit size.
    const uint64_t size = 16 + payload.size();
    putBe32(b, uint32_t(size >> 32));
    putBe32(b, uint32_t(size));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes mp4WithRecord(const Bytes &record, bool mdat64, size_t mdatBytes)
{
    const Bytes ftyp = mp4Box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'm', 'p', '4', '1'});
    // mdatBytes filler bytes, each 0x5A.
    const Bytes media(mdatBytes, 0x5A);
    const Bytes mdat = mdat64 ? mp4Box64("mdat", media) : mp4Box("mdat", media);
    const Bytes tkhd = mp4Box("tkhd", Bytes(84, 0));
    // The record is stored as the payload of a udta box inside the trak.
    const Bytes trak = mp4Box("trak", concat({tkhd, mp4Box("udta", record)}));
    const Bytes moov = mp4Box("moov", concat({mp4Box("mvhd", Bytes(100, 0)), trak}));
    // moov is written last, which is the layout appendRecordToMp4 requires.
    return concat({ftyp, mdat, moov});
}

bool appendRecordToMp4(Bytes &mp4, const Bytes &record)
{
    // Find the last top-level box; it must be a moov that ends exactly at the end of the file.
    uint64_t pos = 0;
    uint64_t lastAt = 0;
    uint64_t lastSize = 0;
    while (pos < mp4.size()) {
        // Leftover bytes too few for a box header make the whole file fail.
        if (mp4.size() - pos < 8)
            return false;
        uint64_t size = be32(mp4.data() + pos);
        if (size == 1) {
            if (mp4.size() - pos < 16)
                return false;
            size = uint64_t(be32(mp4.data() + pos + 8)) << 32 | be32(mp4.data() + pos + 12);
        } else if (size == 0) {
            // A size of 0 extends the box to the end of the file, so it must be the last box.
            size = mp4.size() - pos;  // "to the end of the file"
        }
        // Sizes under 8 or past the end fail, so when the loop ends pos lands exactly on the end
        // of the file.
        if (size < 8 || size > mp4.size() - pos)
            return false;
        lastAt = pos;
        lastSize = size;
        pos += size;
    }
    // An empty input leaves lastSize at 0 and fails here.
    if (lastSize == 0 || std::memcmp(mp4.data() + lastAt + 4, "moov", 4) != 0)
        return false;
    if (be32(mp4.data() + lastAt) == 1)
        return false;  // a 64-bit moov is not written by cameras; keep the writer simple
    const Bytes udta = mp4Box("udta", record);
    // A 120-byte moov and a 10-byte record give an 18-byte udta and a new size of 138.
    const uint64_t newSize = lastSize + udta.size();
    if (newSize > 0xFFFFFFFFu)
        return false;
    // moov is the last box, so bytes appended to the file land inside it.
    mp4.insert(mp4.end(), udta.begin(), udta.end());
    // Rewrites moov's 32-bit size big-endian; a moov with size 0 gets its explicit size here.
    for (int i = 0; i < 4; ++i)
        mp4[lastAt + size_t(i)] = uint8_t(newSize >> (24 - 8 * i));
    return true;
}

// ---- Calibration file ----

Bytes calibrationIni(const Bytes &record, const std::vector<std::pair<std::string, std::string>> &settings)
{
    Bytes out;
    auto put = [&](const std::string &s) { out.insert(out.end(), s.begin(), s.end()); };
    put("[calibration]\n");
    for (const auto &[key, value] : settings)
        put(key + "=" + value + "\n");
    // The record bytes follow the settings directly, without a key.
    out.insert(out.end(), record.begin(), record.end());
    put("\n");
    return out;
}

// ---- Files ----

bool writeFile(const std::string &path, const Bytes &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // An empty buffer writes nothing and counts as success.
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is checked too, because buffered data may only fail to write when the file is closed.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

std::optional<Bytes> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The extra parentheses around the first iterator stop this line from being parsed as a
    // function declaration.
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return b;
}

}  // namespace mediagen
