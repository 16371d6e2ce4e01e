// What the photo export's panorama packet states of the photo: its capture date from its Exif
// data (or the caller's) and the software that made it. The pose stays 0: the user's turn is the
// picture they asked for, not a tilt of the camera for a viewer to undo.
#include "photo_stitch_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// ---- Exif date ----

constexpr uint16_t kTagExifPointer = 0x8769;
constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr uint16_t kTagOffsetTimeOriginal = 0x9011;
constexpr uint16_t kFormatAscii = 2;

// One TIFF block of the Exif payload; every read is checked against its length.
struct Tiff {
    const uint8_t *data = nullptr;
    size_t length = 0;
    bool bigEndian = false;

    uint16_t u16(size_t at) const
    {
        return bigEndian ? uint16_t(data[at] << 8 | data[at + 1]) : uint16_t(data[at + 1] << 8 | data[at]);
    }
    uint32_t u32(size_t at) const
    {
        const uint32_t b0 = data[at], b1 = data[at + 1], b2 = data[at + 2], b3 = data[at + 3];
        return bigEndian ? (b0 << 24 | b1 << 16 | b2 << 8 | b3) : (b3 << 24 | b2 << 16 | b1 << 8 | b0);
    }

    // The entry of `tag` in the directory at `directory`: the offset of its 12 bytes, or 0.
    size_t find(size_t directory, uint16_t tag) const
    {
        if (directory < 8 || directory > length || length - directory < 2)
            return 0;
        const size_t count = u16(directory);
        if ((length - directory - 2) / 12 < count)
            return 0;
        for (size_t i = 0; i < count; ++i)
            if (u16(directory + 2 + 12 * i) == tag)
                return directory + 2 + 12 * i;
        return 0;
    }

    // An ASCII entry's text (up to its NUL), or empty.
    std::string text(size_t entry) const
    {
        if (entry == 0 || u16(entry + 2) != kFormatAscii)
            return {};
        const size_t count = u32(entry + 4);
        size_t at = entry + 8;  // four bytes or fewer sit in the entry itself
        if (count > 4) {
            at = u32(entry + 8);
            if (at > length || count > length - at)
                return {};
        }
        const auto *chars = reinterpret_cast<const char *>(data + at);
        return std::string(chars, strnlen(chars, count));
    }
};

bool digits(const std::string &s, size_t at, size_t n, int *value)
{
    *value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        *value = *value * 10 + (s[i] - '0');
    }
    return true;
}

// "YYYY:MM:DD HH:MM:SS" as "YYYY-MM-DDTHH:MM:SS"; empty for anything else (a camera whose clock
// was never set writes zeros or spaces).
std::string xmpDateOf(const std::string &exif)
{
    int year, month, day, hour, minute, second;
    if (exif.size() < 19 || exif[4] != ':' || exif[7] != ':' || exif[10] != ' ' || exif[13] != ':' ||
        exif[16] != ':' || !digits(exif, 0, 4, &year) || !digits(exif, 5, 2, &month) || !digits(exif, 8, 2, &day) ||
        !digits(exif, 11, 2, &hour) || !digits(exif, 14, 2, &minute) || !digits(exif, 17, 2, &second))
        return {};
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return {};
    char out[80];  // room for any int, so the compiler can see nothing is cut
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    return out;
}

// "+hh:mm" or "-hh:mm" as it is; empty for anything else.
std::string offsetOf(const std::string &exif)
{
    int hours, minutes;
    if (exif.size() != 6 || (exif[0] != '+' && exif[0] != '-') || exif[3] != ':' || !digits(exif, 1, 2, &hours) ||
        !digits(exif, 4, 2, &minutes) || hours > 14 || minutes > 59)
        return {};
    return exif;
}

// ---- Packet ----

void copyText(char *to, size_t room, const std::string &text)
{
    const size_t n = std::min(text.size(), room - 1);
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

}  // namespace

std::string pano::stitchExifDate(const std::vector<uint8_t> &exif)
{
    // The payload after "Exif": two padding bytes, then the TIFF header (byte order, 42, the
    // first directory's offset).
    if (exif.size() < 2 + 8 || exif[0] != 0 || exif[1] != 0)
        return {};
    Tiff tiff{exif.data() + 2, exif.size() - 2, false};
    if (tiff.data[0] == 'M' && tiff.data[1] == 'M')
        tiff.bigEndian = true;
    else if (tiff.data[0] != 'I' || tiff.data[1] != 'I')
        return {};
    if (tiff.u16(2) != 42)
        return {};
    const size_t pointer = tiff.find(tiff.u32(4), kTagExifPointer);
    if (pointer == 0)
        return {};
    const size_t directory = tiff.u32(pointer + 8);
    std::string date = xmpDateOf(tiff.text(tiff.find(directory, kTagDateTimeOriginal)));
    if (!date.empty())
        date += offsetOf(tiff.text(tiff.find(directory, kTagOffsetTimeOriginal)));
    return date;
}

std::string pano::stitchUtcDate(int64_t seconds)
{
    if (seconds <= 0 || seconds > 253402300799)  // 9999-12-31T23:59:59Z
        return {};
    const time_t t = time_t(seconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm))
        return {};
    char out[80];  // room for any int, so the compiler can see nothing is cut
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return out;
}

JpgCodecPanorama pano::stitchPanorama(const std::vector<uint8_t> &exif, const PanoPhotoFacts &facts)
{
    // The pose fields say how the camera was held; the export's turn is not that, so they stay 0.
    JpgCodecPanorama packet{};
    std::string date = stitchExifDate(exif);
    if (date.empty())
        date = stitchUtcDate(facts.takenSeconds);
    copyText(packet.firstPhotoDate, sizeof packet.firstPhotoDate, date);
    copyText(packet.lastPhotoDate, sizeof packet.lastPhotoDate, date);
    if (facts.software) {
        // Only what the packet can carry: printable ASCII.
        std::string software;
        for (const char *c = facts.software; *c && software.size() < sizeof packet.stitchingSoftware - 1; ++c)
            if (*c >= 0x20 && *c <= 0x7E)
                software += *c;
        copyText(packet.stitchingSoftware, sizeof packet.stitchingSoftware, software);
    }
    return packet;
}
