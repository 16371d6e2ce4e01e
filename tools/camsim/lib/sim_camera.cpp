// The simulated camera: its object tree, device properties, storages, generated content and the
// handling of every PTP operation it answers.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ptp/ptp_codec.h"
#include "ptp/ptp_codes.h"
#include "sim_impl.h"

namespace camsim {

using namespace wcam::ptp;

namespace {

// Deterministic content: the byte at `offset` of object `handle` (salted per kind of image).
uint8_t patternByte(uint32_t handle, uint32_t salt, uint64_t offset)
{
    // Mixes the offset and the handle with the salt into one 64-bit value, scrambles it and keeps
    // the bits above bit 29. The same handle, salt and offset give the same byte on every call,
    // and salts 0, 1 and 2 give an object's content, thumbnail and quick view different bytes.
    uint64_t x = offset * 0x9E3779B97F4A7C15ull + uint64_t(handle) * 0xBF58476D1CE4E5B9ull + salt;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    return uint8_t(x >> 29);
}

// Fills `size` bytes from patternByte. With `jpeg` set and at least four bytes, the first two
// bytes become FF D8 and the last two FF D9, so a 4-byte object is only those markers and a 3-byte
// one keeps its pattern bytes.
std::vector<uint8_t> makeBytes(uint32_t handle, uint32_t salt, uint64_t size, bool jpeg)
{
    std::vector<uint8_t> v(static_cast<size_t>(size));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = patternByte(handle, salt, i);
    if (jpeg && v.size() >= 4) {
        v[0] = 0xFF;
        v[1] = 0xD8;
        v[v.size() - 2] = 0xFF;
        v[v.size() - 1] = 0xD9;
    }
    return v;
}

bool isImageFormat(uint16_t f)
{
    // Any format whose high byte is 0x38 counts as an image, so contentLocked gives its filler the
    // JPEG markers.
    return (f & 0xFF00) == 0x3800;
}

bool isVideoFormat(uint16_t f)
{
    // Only these two formats try the card clip in contentLocked; every other format gets pattern
    // bytes.
    return f == kFmtMp4 || f == kFmtMp4Legacy;
}

// ---- The card's videos ----
//
// A real clip (card.mp4 in the media directory, made at build time by mediagen's clip writer, as
// the demo camera makes its clips), so that a player or an album reads what a download of the
// card's videos brings. Each video keeps its listed size: the clip is filled up to it with a
// "free" box between its media data and its moov, which stays last (the calibration record is at
// the end of the moov, where readers look for it) and whose offsets do not move.

struct CardClip {
    // The whole clip file as read, kept only when findLastMoov accepted it.
    std::vector<uint8_t> bytes;
    size_t moovAt = 0;  // the moov: the last top-level box
};

uint32_t readBe32(const uint8_t *p)
{
    // Reads a big-endian 32-bit value, the way box sizes are stored; the caller checks that four
    // bytes are there.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The clip's top-level boxes must cover it exactly, with the moov last; else none is used.
bool findLastMoov(const std::vector<uint8_t> &mp4, size_t *moovAt)
{
    // Walks the file box by box from offset 0, each box's first four bytes giving its length. For
    // example, boxes of 24, 1000 and 300 bytes in a 1324-byte file end at 24, 1024 and 1324, which
    // leaves `last` at 1024, and that box must then be named moov.
    size_t pos = 0, last = 0;
    bool any = false;
    while (pos < mp4.size()) {
        // A tail of under 8 bytes can't hold a box header, so the file is refused rather than read
        // past its end.
        if (mp4.size() - pos < 8)
            return false;
        const uint64_t size = readBe32(mp4.data() + pos);
        if (size < 8 || size > mp4.size() - pos)
            return false;  // 64-bit and open-ended boxes are not written by the clip writer
        last = pos;
        any = true;
        pos += size_t(size);
    }
    // An empty file has no boxes; the type field sits four bytes into the last box.
    if (!any || std::memcmp(mp4.data() + last + 4, "moov", 4) != 0)
        return false;
    *moovAt = last;
    return true;
}

const CardClip &cardClip()
{
    // Loaded once on first use and shared by every later call. A missing, oversized or malformed
    // file leaves `bytes` empty, and the warning is printed only that one time.
    static const CardClip clip = [] {
        CardClip c;
        const std::string path = defaultMediaDir() + "/card.mp4";
        constexpr long kMaxClip = 4 * 1024 * 1024;
        if (FILE *f = std::fopen(path.c_str(), "rb")) {
            // Reads one byte more than the limit, so a file larger than kMaxClip comes back as
            // kMaxClip + 1 bytes and is refused.
            std::vector<uint8_t> bytes(kMaxClip + 1);
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
            std::fclose(f);
            if (bytes.size() <= size_t(kMaxClip) && findLastMoov(bytes, &c.moovAt))
                c.bytes = std::move(bytes);
        }
        if (c.bytes.empty())
            std::fprintf(stderr, "camsim: no clip at %s; the card's videos are filler\n", path.c_str());
        return c;
    }();
    return clip;
}

// The clip filled up to `size` bytes with a "free" box of the object's pattern bytes; empty when
// there is no clip or it does not fit.
std::vector<uint8_t> videoBytes(uint32_t handle, uint64_t size)
{
    const CardClip &clip = cardClip();
    // The free box needs its own 8-byte header, so a size under the clip plus 8 can't be reached.
    // Its length field is 32 bits, so a fill above 0xFFFFFFFF is refused too. In either case the
    // caller falls back to pattern bytes.
    if (clip.bytes.empty() || size < clip.bytes.size() + 8 || size - clip.bytes.size() > 0xFFFFFFFFu)
        return {};
    // Example: a 1000-byte clip with its moov at 700, asked for 600000 bytes, gets a fill of
    // 599000. The free box runs from 700 to 599700, and the 300-byte moov ends exactly at 600000.
    const uint32_t fill = uint32_t(size - clip.bytes.size());
    std::vector<uint8_t> v(static_cast<size_t>(size));
    // Everything in front of the moov is copied as is, so the media data keeps its offsets and the
    // moov's references to it stay right.
    std::copy_n(clip.bytes.begin(), clip.moovAt, v.begin());
    const uint8_t header[8] = {uint8_t(fill >> 24), uint8_t(fill >> 16), uint8_t(fill >> 8), uint8_t(fill),
                               'f', 'r', 'e', 'e'};
    std::copy_n(header, 8, v.begin() + long(clip.moovAt));
    const size_t moovAfter = clip.moovAt + fill;
    // The free box's body, after its 8-byte header, takes the object's salt-0 pattern bytes.
    for (size_t i = clip.moovAt + 8; i < moovAfter; ++i)
        v[i] = patternByte(handle, 0, i);
    // The moov goes last and ends exactly at `size`.
    std::copy(clip.bytes.begin() + long(clip.moovAt), clip.bytes.end(), v.begin() + long(moovAfter));
    return v;
}

// A settable unsigned property whose factory default and current value are both `current`. Form
// flag 2 makes inForm accept only the listed values; `current` need not be among them.
PropDescData enumU(uint16_t code, uint16_t type, uint64_t current, std::vector<uint64_t> values)
{
    PropDescData d;
    d.code = code;
    d.dataType = type;
    d.getSet = 1;
    d.factoryDefault = WireValue::ofUnsigned(type, current);
    d.current = d.factoryDefault;
    d.formFlag = 2;
    for (uint64_t v : values)
        d.enumValues.push_back(WireValue::ofUnsigned(type, v));
    return d;
}

// Like enumU but sets no enumeration or range here, so inForm lets any parsed value through unless
// a caller adds a form, as buildPropsLocked does for 0xD610.
PropDescData plainU(uint16_t code, uint16_t type, uint64_t current)
{
    PropDescData d;
    d.code = code;
    d.dataType = type;
    d.getSet = 1;
    d.factoryDefault = WireValue::ofUnsigned(type, current);
    d.current = d.factoryDefault;
    return d;
}

// A settable string property. With a list of values it gets form flag 2 and a set must match one
// of them exactly; with no list, any string passes.
PropDescData plainS(uint16_t code, const std::string &current, std::vector<std::string> values = {})
{
    PropDescData d;
    d.code = code;
    d.dataType = kTypeString;
    d.getSet = 1;
    d.factoryDefault = WireValue::ofString(current);
    d.current = d.factoryDefault;
    if (!values.empty()) {
        d.formFlag = 2;
        for (auto &v : values)
            d.enumValues.push_back(WireValue::ofString(v));
    }
    return d;
}

// Builds the "yyyyMMddTHHmmss" text that the tree's objects carry: the year and month are fixed,
// day, hour and minute come from the arguments, and seconds are zero. snprintf keeps it inside the
// 32-byte buffer.
std::string dateText(int day, int hour, int minute)
{
    char buf[32];
    snprintf(buf, sizeof buf, "202612%02dT%02d%02d00", day, hour, minute);
    return buf;
}

}  // namespace

// ---- Tree ----

void Simulator::Impl::buildTreeLocked()
{
    // The tree is rebuilt from nothing on each call, so the variant edits below never pile up
    // across calls.
    objects.clear();
    // Every folder and file made here lives on the card storage, and all folders share one date.
    auto folder = [&](uint32_t h, uint32_t parent, const char *name) {
        SimObject o;
        o.handle = h;
        o.parent = parent;
        o.storage = kCardStorage;
        o.format = kFmtAssociation;
        o.name = name;
        o.date = dateText(1, 8, 0);
        objects.push_back(o);
    };
    auto file = [&](uint32_t h, uint32_t parent, const char *name, uint16_t format, uint64_t size, uint32_t thumb,
                    uint32_t w, uint32_t hgt, uint32_t fps, int minute) {
        SimObject o;
        o.handle = h;
        o.parent = parent;
        o.storage = kCardStorage;
        o.format = format;
        o.name = name;
        o.size = size;
        // The information states the thumbnail that is served (a given picture stands in for all).
        o.thumbSize = options.generatedPicture.empty() || format == kFmtAssociation
                          ? thumb
                          : uint32_t(options.generatedPicture.size());
        o.width = w;
        o.height = hgt;
        o.frameRate = fps;
        o.date = dateText(2, 9, minute);
        objects.push_back(o);
    };
    // `top` is the parent of DCIM and MISC. Zero puts them at the root; the ColonTopFolder variant
    // puts them under folder 5, so their paths gain a leading "/SD0:".
    uint32_t top = 0;
    if (variant == TreeVariant::ColonTopFolder) {
        folder(5, 0, "SD0:");
        top = 5;
    }
    folder(1, top, "DCIM");
    folder(2, 1, "PHOTO");
    folder(3, 1, "VIDEO");
    folder(4, top, "MISC");
    // The arguments are handle, parent, name, format, size, thumbnail size, width, height, frame
    // rate and the minute of the date. Handles 10-12 sit under PHOTO (2), 20-21 under VIDEO (3)
    // and 30-31 under MISC (4). A zero thumbnail size, unless a generated picture is set, makes
    // GetThumb refuse the file.
    file(10, 2, "IMG_0001.JPG", kFmtJpeg, 310000, 20000, 3840, 1920, 0, 1);
    file(11, 2, "IMG_0002.JPG", kFmtJpeg, 320000, 38400, 3840, 1920, 0, 2);
    file(12, 2, "IMG_0003.JPG", kFmtJpeg, 330000, 40000, 3840, 1920, 0, 3);
    file(20, 3, "VID_0001.MOV", kFmtMp4Legacy, 600000, 20000, 1920, 960, 29970, 4);
    file(21, 3, "VID_0002.MP4", kFmtMp4, 6u * 1024 * 1024, 20000, 3840, 1920, 29970, 5);
    file(30, 4, "NOTES.TXT", kFmtText, 1200, 0, 0, 0, 0, 6);
    file(31, 4, "CONFIG.INI", kFmtUndefined, 2048, 0, 0, 0, 0, 7);

    switch (variant) {
    case TreeVariant::Normal:
    case TreeVariant::ColonTopFolder:
        break;
    case TreeVariant::ChildBeforeParent: {
        // Move IMG_0001.JPG in front of every folder.
        auto it = std::find_if(objects.begin(), objects.end(), [](auto &o) { return o.handle == 10; });
        // The object is copied before erasing because the iterator dies with the erase. The
        // vector's order is the order GetObjectHandles lists, so this photo then comes before its
        // PHOTO and DCIM folders.
        SimObject o = *it;
        objects.erase(it);
        objects.insert(objects.begin(), o);
        break;
    }
    case TreeVariant::NoFrameRate:
        // Zeroes every frame rate, so no object property list carries a frame-rate entry.
        for (auto &o : objects)
            o.frameRate = 0;
        break;
    case TreeVariant::LackingProperties:
        for (auto &o : objects)
            if (o.handle == 11)
                o.lackingProperties = true;
        break;
    case TreeVariant::ParentCycle:
        for (auto &o : objects) {
            if (o.handle == 1)
                o.parent = 2;  // DCIM under PHOTO, PHOTO under DCIM
        }
        break;
    case TreeVariant::HugeObject:
        // A 5 GiB video: GetObjectInfo clamps its size to 0xFFFFFFFF and GetObject refuses it,
        // while property lists give the full 64-bit size.
        file(22, 3, "VID_HUGE.MP4", kFmtMp4, 5ull * 1024 * 1024 * 1024, 20000, 3840, 1920, 29970, 8);
        break;
    case TreeVariant::PanoVideo:
        // The oldest file of its day, so the other files keep their places in a date-sorted list.
        file(23, 3, "PANO_0003.MP4", kFmtMp4, 6u * 1024 * 1024, 20000, 3840, 1920, 29970, 0);
        break;
    case TreeVariant::DatesOutOfOrder:
        // Days run against handle order, since the day is 28 minus the handle mod 20. Handle 10
        // gets day 18, 12 gets 16, 20 gets 28 and 21 gets 27; folders keep their dates.
        for (auto &o : objects)
            if (!o.isFolder())
                o.date = dateText(int(28 - o.handle % 20), 9, 0);
        break;
    }
    // Generated files are added after the variant edits, so no variant changes them, though under
    // ParentCycle their paths break too because they hang under DCIM.
    appendGeneratedLocked();
    // Content given for a file (the calibration in CONFIG.INI, a clip, a thumbnail) outlives a
    // change of tree, and the listing keeps stating its size.
    for (auto &o : objects) {
        if (auto it = contents.find(o.handle); it != contents.end())
            o.size = it->second.size();
        if (auto it = thumbContents.find(o.handle); it != thumbContents.end())
            o.thumbSize = uint32_t(it->second.size());
    }
    // Captured objects take handles from 100 up, above the fixed tree and far below the generated
    // ones.
    nextHandle = 100;
}

// A full card: folders /DCIM/100MEDIA, /DCIM/101MEDIA, ... of 1000 files each, every fifth a
// video, with sizes and dates that differ from file to file. Handles start far above the ones
// captures take.
void Simulator::Impl::appendGeneratedLocked()
{
    // The count is capped at Options::kMaxGeneratedFiles whatever the caller asked for.
    const uint32_t n = std::min(options.generatedFiles, Options::kMaxGeneratedFiles);
    constexpr uint32_t kFolderBase = 0x00100000, kFileBase = 0x00200000, kPerFolder = 1000;
    for (uint32_t i = 0; i < n; ++i) {
        // Files 0-999 go in the first folder, 1000-1999 in the next, and so on. A folder object is
        // added when its first file comes, so it stands before its files in the list; for example,
        // index 1234 lands in folder kFolderBase + 1, named "101MEDIA".
        const uint32_t folderHandle = kFolderBase + i / kPerFolder;
        if (i % kPerFolder == 0) {
            SimObject f;
            f.handle = folderHandle;
            f.parent = 1;  // DCIM
            f.storage = kCardStorage;
            f.format = kFmtAssociation;
            f.name = std::to_string(100 + i / kPerFolder) + "MEDIA";
            f.date = dateText(1, 8, 0);
            objects.push_back(std::move(f));
        }
        // Indices 4, 9, 14 and so on are videos.
        const bool video = i % 5 == 4;
        SimObject o;
        o.handle = kFileBase + i;
        o.parent = folderHandle;
        o.storage = kCardStorage;
        char name[32];
        std::snprintf(name, sizeof name, video ? "VID_%05u.MP4" : "IMG_%05u.JPG", i);
        o.name = name;
        o.format = video ? kFmtMp4 : kFmtJpeg;
        // An image is 4000000 bytes plus (i * 7919) mod 1000000, so it stays under 5000000. Videos
        // grow by 4099 bytes per index; for example, index 1234 gives 40000000 + 5058166 =
        // 45058166 bytes.
        o.size = video ? 40000000ull + uint64_t(i) * 4099 : 4000000ull + uint64_t(i) * 7919 % 1000000;
        o.thumbSize = options.generatedPicture.empty() ? 20000 : uint32_t(options.generatedPicture.size());
        o.width = video ? 3840 : 5760;
        o.height = video ? 1920 : 2880;
        o.frameRate = video ? 29970 : 0;
        char date[32];
        // The date fields step at different rates: the month every 8400 files, the day every 300
        // and the hour every 12, while minute and second cycle with the index. Months stay within
        // 1-12, days within 1-28 and hours within 0-23.
        std::snprintf(date, sizeof date, "2026%02u%02uT%02u%02u%02u", 1 + i / 8400 % 12, 1 + i / 300 % 28,
                      i / 12 % 24, i * 7 % 60, i % 60);
        o.date = date;
        objects.push_back(std::move(o));
    }
}

// A linear search over the list. The pointer points into `objects` and is good only until the list
// next grows or loses an element.
const SimObject *Simulator::Impl::findLocked(uint32_t handle) const
{
    for (const auto &o : objects)
        if (o.handle == handle)
            return &o;
    return nullptr;
}

std::string Simulator::Impl::pathLocked(uint32_t handle) const
{
    // Builds the path from the object upward, putting each name in front; for example, handle 10
    // gives "/DCIM/PHOTO/IMG_0001.JPG". A missing parent gives "", and so does a cycle such as
    // ParentCycle's once 32 levels are passed.
    std::string path;
    uint32_t h = handle;
    for (int depth = 0; depth < 32; ++depth) {
        const SimObject *o = findLocked(h);
        if (!o)
            return "";
        path = "/" + o->name + path;
        if (o->parent == 0)
            return path;
        h = o->parent;
    }
    return "";
}

std::vector<uint8_t> Simulator::Impl::contentLocked(const SimObject &o) const
{
    // Given content wins. Then videos get the card clip padded to the listed size, and everything
    // else gets pattern bytes, with JPEG markers for image formats.
    if (auto it = contents.find(o.handle); it != contents.end())
        return it->second;
    if (isVideoFormat(o.format))
        if (std::vector<uint8_t> video = videoBytes(o.handle, o.size); !video.empty())
            return video;
    return makeBytes(o.handle, 0, o.size, isImageFormat(o.format));
}

// The caller's picture, when given, stands in for the filler of every file.
bool Simulator::Impl::isGeneratedPictureLocked(const SimObject &o) const
{
    // Folders never use the caller's picture.
    return !options.generatedPicture.empty() && o.format != kFmtAssociation;
}

std::vector<uint8_t> Simulator::Impl::thumbLocked(const SimObject &o) const
{
    // Thumbnails follow the same order: the given thumbnail, then the caller's picture, then
    // o.thumbSize pattern bytes with salt 1 and JPEG markers.
    if (auto it = thumbContents.find(o.handle); it != thumbContents.end())
        return it->second;
    if (isGeneratedPictureLocked(o))
        return options.generatedPicture;
    return makeBytes(o.handle, 1, o.thumbSize, true);
}

std::vector<uint8_t> Simulator::Impl::quickViewLocked(const SimObject &o) const
{
    if (auto it = quickViewContents.find(o.handle); it != quickViewContents.end())
        return it->second;
    if (isGeneratedPictureLocked(o))
        return options.generatedPicture;
    // The generated quick view is 200 KiB plus the handle in bytes with salt 2; handle 10 gives
    // 204810 bytes.
    return makeBytes(o.handle, 2, 200 * 1024 + o.handle, true);
}

// ---- Properties ----

void Simulator::Impl::buildPropsLocked()
{
    // Rebuilding puts every property back to its factory default. The code is the key, so a
    // repeated code keeps the later entry.
    props.clear();
    auto add = [&](PropDescData d) { props[d.code] = std::move(d); };
    PropDescData battery = enumU(0x5001, kTypeUint8, 75, {0, 25, 50, 75, 100});
    // getSet 0 makes SetDevicePropValue on this property fail with Access_Denied.
    battery.getSet = 0;
    add(battery);
    add(plainS(0x5003, "3840x1920", {"3840x1920", "1920x960"}));
    add(enumU(0x5005, kTypeUint16, 2, {1, 2, 3, 4, 5}));
    add(plainS(0x5011, "20261214T090000"));
    add(enumU(0x5012, kTypeUint32, 0, {0, 3, 5, 10}));
    add(plainU(0x5016, kTypeUint32, 0));
    add(enumU(0x5018, kTypeUint16, 1, {1, 3, 5}));
    add(enumU(0x501A, kTypeUint16, 5, {5, 10, 30, 0xFFFF}));
    add(enumU(0x501B, kTypeUint32, 0, {0, 1, 2, 5, 10, 30, 60}));
    add(plainS(0x501E, ""));
    add(plainS(0x501F, options.deviceVersion));
    add(enumU(0xD604, kTypeUint16, 3, {1, 2, 3, 4, 7, 8, 9, 10, 17}));
    add(plainS(0xD605, "3840x1920 30", {"3840x1920 30", "1920x960 30", "1920x960 60"}));
    add(enumU(0xD606, kTypeUint8, 1, {1, 2}));
    add(enumU(0xD607, kTypeUint8, 1, {1, 2, 3}));
    // The remaining recording time in seconds is derived from the card's free bytes. Range form 1
    // lets a host set any whole number from 0 to cardSeconds, and setRemainingTimeLocked turns
    // that back into free bytes.
    PropDescData range = plainU(0xD610, kTypeUint32, cardFree / kVideoBytesPerSecond);
    range.formFlag = 1;
    range.rangeMin = WireValue::ofUnsigned(kTypeUint32, 0);
    range.rangeMax = WireValue::ofUnsigned(kTypeUint32, cardSeconds);
    range.rangeStep = WireValue::ofUnsigned(kTypeUint32, 1);
    add(range);
    add(enumU(0xD614, kTypeUint8, 0, {0, 1}));
    add(enumU(0xD615, kTypeUint8, 0, {0, 1}));
    add(plainU(0xD616, kTypeUint32, 0));
    add(plainU(0xD700, kTypeUint8, 0x07));
    add(plainU(0xD75F, kTypeUint32, 1));
    add(plainU(0xD7AB, kTypeUint32, (1920u << 19) | (960u << 8) | 50u));
    add(plainU(0xD7AE, kTypeUint32, 30));
    add(plainU(0xD7F0, kTypeUint32, 0));
    add(plainU(0xD7F2, kTypeUint32, 10));
    add(plainU(0xD7FD, kTypeUint32, 0));
    add(plainU(0xD7FE, kTypeUint32, 300));
    add(plainU(0xD7FF, kTypeUint32, 1));
    add(plainS(0xD801, "/MISC/CONFIG.INI"));
    add(plainS(0xD83D, "camsim"));
}

// ---- Storages and device ----

std::vector<uint32_t> Simulator::Impl::storageIdsLocked() const
{
    // Any layout other than the three named ones lists only the card.
    switch (storage) {
    case StorageLayout::None: return {};
    case StorageLayout::InternalFirst: return {kInternalStorage, kCardStorage};
    case StorageLayout::InternalOnly: return {kInternalStorage};
    default: return {kCardStorage};
    }
}

bool Simulator::Impl::storageInfoLocked(uint32_t id, StorageInfoData &s) const
{
    auto ids = storageIdsLocked();
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        return false;
    // Starts from the defaults that the internal storage keeps: 32 GiB capacity, 16 GiB free and
    // 1000 images.
    s = StorageInfoData{};
    s.filesystemType = 2;
    s.maxCapacity = 32ull << 30;
    s.freeSpaceInBytes = 16ull << 30;
    s.freeSpaceInImages = 1000;
    if (id == kCardStorage) {
        // The card's numbers come from the simulated space, minus any recording in progress; free
        // images are the free bytes divided by kPhotoBytesEstimate.
        s.maxCapacity = cardCapacity;
        s.freeSpaceInBytes = cardFreeLocked();
        s.freeSpaceInImages = uint32_t(s.freeSpaceInBytes / kPhotoBytesEstimate);
        s.storageType = 4;
        // Only the ReadOnly layout marks the card read-only, and FormatStore then refuses it.
        s.accessCapability = storage == StorageLayout::ReadOnly ? 1 : 0;
        s.description = "SD card";
        s.volumeLabel = "CAMSIM";
    } else {
        s.storageType = 3;
        s.accessCapability = 0;
        s.description = "Internal";
        s.volumeLabel = "INTERNAL";
    }
    return true;
}

DeviceInfoData Simulator::Impl::deviceInfoLocked() const
{
    DeviceInfoData d;
    d.standardVersion = 100;
    d.vendorExtensionId = 0;
    d.vendorExtensionVersion = 0;
    d.functionalMode = 0;
    // Lists the same twenty operations that the switch in handle() answers; anything else gets
    // OperationNotSupported.
    d.operations = {kOpGetDeviceInfo,    kOpOpenSession,   kOpCloseSession,       kOpGetStorageIDs,
                    kOpGetStorageInfo,   kOpGetObjectHandles, kOpGetObjectInfo,   kOpGetObject,
                    kOpGetThumb,         kOpDeleteObject,  kOpInitiateCapture,    kOpFormatStore,
                    kOpGetDevicePropDesc, kOpGetDevicePropValue, kOpSetDevicePropValue, kOpGetObjectPropDesc,
                    kOpGetObjectPropValue, kOpGetObjectPropList, kOpCustom,        kOpQuickView};
    d.events = {0x4002, 0x4003, 0x4006, 0x4007, 0x4008, 0x400A, 0x400D, 0xC601};
    // Properties in absentProps are left out here, and GetDevicePropDesc, GetDevicePropValue and
    // SetDevicePropValue refuse them too.
    for (const auto &[code, desc] : props)
        if (!absentProps.count(code))
            d.properties.push_back(code);
    d.captureFormats = {kFmtJpeg};
    d.imageFormats = {kFmtJpeg, kFmtMp4Legacy, kFmtMp4, kFmtAssociation};
    d.manufacturer = "camsim";
    d.model = options.model;
    d.deviceVersion = options.deviceVersion;
    d.serialNumber = options.serialNumber;
    return d;
}

// ---- Camera clock and captured content ----

std::string Simulator::Impl::cameraDateLocked() const
{
    std::tm t{};
    // Once a host has set the clock, the time is that setting plus the steady time since. It is
    // formatted in UTC because timegm built it from the host's fields. Before any setting, the
    // machine's local time is used.
    if (clockSet) {
        const auto elapsed = std::chrono::steady_clock::now() - clockSet->second;
        const std::time_t now = clockSet->first + std::time_t(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
        gmtime_r(&now, &t);
    } else {
        const std::time_t now = std::time(nullptr);
        localtime_r(&now, &t);
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return buf;
}

std::chrono::steady_clock::time_point Simulator::Impl::now() const
{
    // A clock from the options replaces the steady clock for run timing and the full-card check.
    return options.clock ? options.clock() : std::chrono::steady_clock::now();
}

namespace {

// What a recording that began at `start` has written by `now` (nothing for a clock that went back).
uint64_t bytesWritten(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now)
{
    // The rate per millisecond is kVideoBytesPerSecond / 1000 rounded down, multiplied by the
    // elapsed milliseconds.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    return ms <= 0 ? 0 : uint64_t(ms) * (kVideoBytesPerSecond / 1000);
}

}  // namespace

uint64_t Simulator::Impl::recordingBytesLocked() const
{
    // Only mode 17, the video recording, writes to the card while it runs; time-lapse runs count
    // nothing here.
    return runStart && runMode == 17 ? bytesWritten(*runStart, now()) : 0;
}

uint64_t Simulator::Impl::cardFreeLocked() const
{
    // The running recording is taken off what is free without being charged yet. The min keeps the
    // result at zero when the recording has outrun the free space.
    return cardFree - std::min(cardFree, recordingBytesLocked());
}

uint64_t Simulator::Impl::chargeCardLocked(uint64_t bytes)
{
    // Takes at most what is free and returns the amount really taken. Callers keep that amount in
    // cardCharged, so a delete gives back exactly that.
    const uint64_t taken = std::min(cardFree, bytes);
    cardFree -= taken;
    return taken;
}

void Simulator::Impl::freeCardLocked(uint64_t bytes)
{
    // The inner min keeps the sum from wrapping on huge inputs; the outer min caps free space at
    // the capacity.
    cardFree = std::min(cardCapacity, cardFree + std::min(bytes, cardCapacity));
}

void Simulator::Impl::syncRemainingTimeLocked()
{
    // Whole seconds of video that fit in the free space, with the remainder dropped.
    if (auto it = props.find(0xD610); it != props.end())
        it->second.current = WireValue::ofUnsigned(it->second.dataType, cardFreeLocked() / kVideoBytesPerSecond);
}

void Simulator::Impl::syncRecordedSecondsLocked()
{
    // The seconds recorded so far count on from the run's start; with no run the last value (or
    // the one a test set) stays.
    if (!runStart)
        return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now() - *runStart).count();
    if (auto it = props.find(0xD7FD); it != props.end())
        it->second.current = WireValue::ofUnsigned(it->second.dataType, seconds <= 0 ? 0 : uint64_t(seconds));
}

void Simulator::Impl::setRemainingTimeLocked(uint64_t seconds)
{
    // What the running recording wrote stays written: the time read next is the time set.
    cardFree = std::min(cardCapacity, std::min(seconds, cardSeconds) * kVideoBytesPerSecond + recordingBytesLocked());
    syncRemainingTimeLocked();
}

std::optional<Simulator::Impl::RunEnd> Simulator::Impl::runEndedLocked(
    uint64_t oldMode, uint64_t newMode, std::optional<std::chrono::steady_clock::time_point> at)
{
    // Modes 17, 8 and 7 are runs: 17 a video, 8 a time-lapse video and 7 time-lapse photos.
    auto running = [](uint64_t m) { return m == 17 || m == 7 || m == 8; };
    std::optional<RunEnd> ended;
    // The old run is ended first, so a switch from one run mode to another closes the old run
    // before opening the new one.
    if (runStart && running(runMode) && newMode != runMode) {
        CaptureRequest request;
        request.kind = runMode == 17 ? CaptureKind::Video
                     : runMode == 8  ? CaptureKind::TimeLapseVideo
                                     : CaptureKind::TimeLapsePhotos;
        // `at` lets the full-card check end the run at the moment the card filled rather than when
        // the check noticed.
        const auto end = at.value_or(now());
        request.seconds = std::chrono::duration<double>(end - *runStart).count();
        request.date = cameraDateLocked();
        if (auto it = props.find(0x501B); it != props.end())
            request.intervalSeconds = std::max<uint32_t>(1, uint32_t(it->second.current.u));
        // The recording is on the card now, whether or not a file is listed for it.
        const uint64_t recorded = runMode == 17 ? chargeCardLocked(bytesWritten(*runStart, end)) : 0;
        ended = RunEnd{request, recorded};
        runStart.reset();
        runMode = 0;
    }
    // A run starts only on a change into a run mode, so writing the same mode again keeps the
    // clock running. runReturnMode keeps the mode to go back to when the card fills, and
    // runGeneration lets watchers of older runs stop.
    if (running(newMode) && newMode != oldMode) {
        runStart = now();
        runMode = newMode;
        runReturnMode = oldMode;
        ++runGeneration;
    }
    return ended;
}

void Simulator::Impl::endRecordingOnFullCardLocked(std::vector<std::function<void()>> &after)
{
    if (!runStart || runMode != 17)
        return;
    // The card fills once the run has written cardFree bytes. At 1,000,000 bytes a second (1000 a
    // millisecond) with 3,000,000 bytes free, that happens 3000 ms after the start.
    const auto filledAt = *runStart + std::chrono::milliseconds(cardFree / (kVideoBytesPerSecond / 1000));
    if (now() < filledAt)
        return;
    // The mode goes back to the one from before the recording, both in the run bookkeeping and in
    // 0xD604's value.
    const uint64_t mode = runReturnMode;
    const std::optional<RunEnd> ended = runEndedLocked(17, mode, filledAt);
    if (auto it = props.find(0xD604); it != props.end())
        it->second.current = WireValue::ofUnsigned(it->second.dataType, mode);
    // After the charge, the remaining time read next reflects the full card.
    syncRemainingTimeLocked();
    // The actions are only queued in `after`, and callers run them once the mutex is released.
    // They run in this order: the finished video, the vendor 0xD001 event with 1 (as when a write
    // stops recording), the property change, and last the store-full event.
    if (ended && captureHook)
        after.push_back([this, ended = *ended] { queueCapture(ended.request, false, ended.recordedBytes); });
    after.push_back([this] { broadcastEvent(kEvtVendor, {0xD001, 1}); });
    if (propChangedEvents)
        after.push_back([this, mode] { broadcastEvent(kEvtDevicePropChanged, {0xD604, uint32_t(mode)}); });
    after.push_back([this] { broadcastEvent(kEvtStoreFull, {kCardStorage}); });
}

void Simulator::Impl::watchCardWhileRecording(uint64_t generation)
{
    // Checks every 250 ms whether the card has filled. It rearms itself only while the same
    // recording, matched by generation, is still running, so a stopped or replaced run ends the
    // chain.
    schedule(std::chrono::milliseconds(250), [this, generation] {
        std::vector<std::function<void()>> after;
        bool again;
        {
            std::lock_guard lock(mutex);
            endRecordingOnFullCardLocked(after);
            again = runStart && runMode == 17 && runGeneration == generation;
        }
        // The queued actions run after the mutex is released.
        for (auto &f : after)
            f();
        if (again)
            watchCardWhileRecording(generation);
    });
}

void Simulator::Impl::queueCapture(CaptureRequest request, bool complete, uint64_t recordedBytes)
{
    // The content is made on the capture worker thread, not here.
    queueJob(CaptureJob{std::move(request), complete, recordedBytes, {}});
}

void Simulator::Impl::queueJob(CaptureJob job)
{
    // Jobs are refused once the worker is stopping. capturesInHand counts the jobs that are queued
    // or running, and it drops only after a job finishes.
    std::lock_guard lock(captureMutex);
    if (captureStop)
        return;
    captureJobs.push_back(std::move(job));
    ++capturesInHand;
    captureWake.notify_all();
}

void Simulator::Impl::awaitCaptures()
{
    std::unique_lock lock(captureMutex);
    // Waits until every queued capture has been listed, the worker has stopped, or 120 seconds
    // have passed; after a timeout it returns anyway.
    capturesDone.wait_for(lock, std::chrono::seconds(120), [&] { return captureStop || capturesInHand == 0; });
}

void Simulator::Impl::captureLoop()
{
    std::unique_lock lock(captureMutex);
    for (;;) {
        // Jobs run one at a time, in the order they were queued.
        captureWake.wait(lock, [&] { return captureStop || !captureJobs.empty(); });
        if (captureStop)
            return;
        CaptureJob job = std::move(captureJobs.front());
        captureJobs.pop_front();
        // The lock is dropped while the job runs, so other threads can queue more and runCapture
        // can take the main mutex. capturesInHand still counts this job until it ends.
        lock.unlock();
        // A job with `prepare` runs only that function and makes no capture.
        if (job.prepare)
            job.prepare();
        else
            runCapture(job.request, job.complete, job.recordedBytes);
        lock.lock();
        if (--capturesInHand == 0)
            capturesDone.notify_all();
    }
}

void Simulator::Impl::runCapture(const CaptureRequest &request, bool complete, uint64_t recordedBytes)
{
    // The hook is copied under the mutex and called without it, so a slow hook doesn't hold up
    // requests. With no hook, nothing is added.
    CaptureHook hook;
    {
        std::lock_guard lock(mutex);
        hook = captureHook;
    }
    std::vector<CapturedFile> files = hook ? hook(request) : std::vector<CapturedFile>{};
    std::vector<uint32_t> added;
    for (CapturedFile &f : files) {
        std::string path;
        {
            std::lock_guard lock(mutex);
            SimObject o;
            // Each file gets the next handle, and a file without its own name is named from it;
            // handle 100 gives "IMG_0100.JPG" or "VID_0100.MP4". Photos go under PHOTO (2) and
            // videos under VIDEO (3).
            const uint32_t h = o.handle = nextHandle++;
            o.parent = f.video ? 3 : 2;
            o.storage = kCardStorage;
            o.format = f.video ? kFmtMp4 : kFmtJpeg;
            char name[32];
            std::snprintf(name, sizeof name, f.video ? "VID_%04u.MP4" : "IMG_%04u.JPG", h);
            o.name = f.name.empty() ? name : f.name;
            o.size = f.content.size();
            o.width = f.width;
            o.height = f.height;
            o.frameRate = f.video ? f.frameRate : 0;
            o.thumbSize = f.thumbnail.empty() ? 20000 : uint32_t(f.thumbnail.size());
            o.date = f.date.empty() ? request.date : f.date;
            objects.push_back(o);
            // A recording's video takes the space the recording filled (already taken); other
            // files take their size.
            if (f.video && request.kind == CaptureKind::Video && recordedBytes) {
                cardCharged[h] = recordedBytes;
                // After zeroing, a second video from the same recording is charged its own size,
                // so the recording's bytes are counted once.
                recordedBytes = 0;
            } else {
                cardCharged[h] = chargeCardLocked(o.size);
            }
            contents[h] = std::move(f.content);
            if (!f.thumbnail.empty())
                thumbContents[h] = std::move(f.thumbnail);
            if (!f.quickView.empty())
                quickViewContents[h] = std::move(f.quickView);
            // The path is taken under the lock and used after it for the file stream.
            path = pathLocked(h);
            added.push_back(h);
        }
        if (f.stream && rtsp)
            rtsp->setFileStream(path, f.stream.get());
    }
    // Objects are announced only after all the files are listed. CaptureComplete follows only for
    // photos, and only when the request asked for it.
    for (uint32_t h : added)
        broadcastEvent(kEvtObjectAdded, {h, 1});
    if (request.kind == CaptureKind::Photo && complete)
        broadcastEvent(kEvtCaptureComplete, {});
}

// ---- Operations ----

namespace {

bool inForm(const PropDescData &d, const WireValue &v)
{
    // In an enumeration both the number and the text must match, so one comparison serves numeric
    // and string properties.
    if (d.formFlag == 2) {
        for (const auto &e : d.enumValues)
            if (e.u == v.u && e.str == v.str)
                return true;
        return false;
    }
    if (d.formFlag == 1) {
        // In a range, strings pass. Numbers must lie within [min, max] and be a whole number of
        // steps from min: with min 10 and step 5, 20 passes and 22 fails. A step of 0 drops the
        // step check.
        if (d.dataType == kTypeString)
            return true;
        if (v.u < d.rangeMin.u || v.u > d.rangeMax.u)
            return false;
        return d.rangeStep.u == 0 || (v.u - d.rangeMin.u) % d.rangeStep.u == 0;
    }
    // Any other form flag accepts everything.
    return true;
}

void appendEntry(std::vector<PropListEntry> &out, uint32_t h, uint16_t code, WireValue v)
{
    PropListEntry e;
    e.handle = h;
    e.code = code;
    e.value = std::move(v);
    out.push_back(std::move(e));
}

void objectEntries(std::vector<PropListEntry> &out, const SimObject &o)
{
    // An object marked lackingProperties gets only its name entry.
    if (o.lackingProperties) {
        appendEntry(out, o.handle, 0xDC44, WireValue::ofString(o.name));
        return;
    }
    appendEntry(out, o.handle, 0xDC02, WireValue::ofUnsigned(kTypeUint16, o.format));
    appendEntry(out, o.handle, 0xDC04, WireValue::ofUnsigned(kTypeUint64, o.size));
    appendEntry(out, o.handle, 0xDC09, WireValue::ofString(o.date));
    appendEntry(out, o.handle, 0xDC0B, WireValue::ofUnsigned(kTypeUint32, o.parent));
    appendEntry(out, o.handle, 0xDC44, WireValue::ofString(o.name));
    // Width and height entries appear only for files with a dimension, and frame rate only when it
    // is nonzero, so folders and text files carry five entries.
    if (!o.isFolder() && (o.width || o.height)) {
        appendEntry(out, o.handle, 0xDC87, WireValue::ofUnsigned(kTypeUint32, o.width));
        appendEntry(out, o.handle, 0xDC88, WireValue::ofUnsigned(kTypeUint32, o.height));
    }
    if (o.frameRate)
        appendEntry(out, o.handle, 0xDE9D, WireValue::ofUnsigned(kTypeUint32, o.frameRate));
}

}  // namespace

Reply Simulator::Impl::handle(const Container &req, const std::vector<uint8_t> &dataOut)
{
    Reply r;
    // A missing parameter reads as 0.
    auto p = [&](uint32_t i) { return i < req.nparams ? req.params[i] : 0u; };
    auto withData = [&](std::vector<uint8_t> d) {
        r.hasData = true;
        r.data = std::move(d);
    };
    if (req.code == kOpGetObjectHandles || req.code == kOpGetObjectPropList)
        awaitCaptures();  // before the lock: the worker takes it to list what it made
    std::lock_guard lock(mutex);
    // Every request first ends a recording that has filled the card and brings the remaining and
    // recorded times up to date, so each reply sees current values. The events from such an end go
    // into r.after.
    endRecordingOnFullCardLocked(r.after);
    syncRemainingTimeLocked();
    syncRecordedSecondsLocked();
    switch (req.code) {
    case kOpOpenSession:
        // With disconnectAfterOpen set, a vendor 0xE001 event follows the opening of the session.
        if (disconnectAfterOpen)
            r.after.push_back([this] { broadcastEvent(kEvtVendor, {0xE001}); });
        break;
    case kOpCloseSession:
        break;
    case kOpGetDeviceInfo:
        withData(encodeDeviceInfo(deviceInfoLocked()));
        break;
    case kOpGetStorageIDs:
        withData(encodeU32Array(storageIdsLocked()));
        break;
    case kOpGetStorageInfo: {
        StorageInfoData s;
        if (!storageInfoLocked(p(0), s))
            r.code = kRcInvalidStorageId;
        else
            withData(encodeStorageInfo(s));
        break;
    }
    case kOpGetObjectHandles: {
        uint32_t storageId = p(0), format = p(1), parent = p(2);
        std::vector<uint32_t> handles;
        // A storage other than all, 0 or the card is checked and, if valid, listed empty, because
        // every object this code makes is on the card.
        if (storageId != 0xFFFFFFFF && storageId != 0 && storageId != kCardStorage) {
            StorageInfoData unused;
            if (!storageInfoLocked(storageId, unused)) {
                r.code = kRcInvalidStorageId;
                break;
            }
        } else {
            for (const auto &o : objects) {
                if (format && o.format != format)
                    continue;
                // Parent 0xFFFFFFFF asks for root objects only, 0 for all objects, and any other
                // handle for its direct children; parent 2 gives 10, 11, 12 and captured photos.
                // Format 0 matches every format, and the list keeps the vector's order.
                if (parent == 0xFFFFFFFF ? o.parent != 0 : (parent != 0 && o.parent != parent))
                    continue;
                handles.push_back(o.handle);
            }
        }
        withData(encodeU32Array(handles));
        break;
    }
    case kOpGetObjectInfo: {
        const SimObject *o = findLocked(p(0));
        if (!o) {
            r.code = kRcInvalidObjectHandle;
            break;
        }
        ObjectInfoData info;
        info.storageId = o->storage;
        info.objectFormat = o->format;
        // A size above 32 bits is reported as 0xFFFFFFFF; the full size is in the property list.
        info.compressedSize = o->size > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(o->size);
        // Any object with a thumbnail size states a JPEG thumbnail of 160 by 80.
        info.thumbFormat = o->thumbSize ? kFmtJpeg : 0;
        info.thumbCompressedSize = o->thumbSize;
        info.thumbPixWidth = o->thumbSize ? 160 : 0;
        info.thumbPixHeight = o->thumbSize ? 80 : 0;
        info.imagePixWidth = o->width;
        info.imagePixHeight = o->height;
        info.imageBitDepth = o->width ? 24 : 0;
        info.parentObject = o->parent;
        info.associationType = o->isFolder() ? 1 : 0;
        info.filename = o->name;
        info.captureDate = o->date;
        info.modificationDate = o->date;
        withData(encodeObjectInfo(info));
        break;
    }
    case kOpGetObject: {
        const SimObject *o = findLocked(p(0));
        if (!o)
            r.code = kRcInvalidObjectHandle;
        else if (o->isFolder() || o->size > (1ull << 31))
            r.code = kRcGeneralError;
        else
            withData(contentLocked(*o));
        break;
    }
    case kOpGetThumb: {
        const SimObject *o = findLocked(p(0));
        // A missing object, a folder, or an object with no thumbnail size all get an
        // invalid-handle reply.
        if (!o || o->isFolder() || o->thumbSize == 0)
            r.code = kRcInvalidObjectHandle;
        else
            withData(thumbLocked(*o));
        break;
    }
    case kOpQuickView: {
        const SimObject *o = findLocked(p(0));
        if (!o || o->isFolder())
            r.code = kRcInvalidObjectHandle;
        else
            withData(quickViewLocked(*o));
        break;
    }
    case kOpDeleteObject: {
        uint32_t h = p(0);
        auto it = std::find_if(objects.begin(), objects.end(), [h](auto &o) { return o.handle == h; });
        // Folders can't be deleted, only files.
        if (it == objects.end() || it->isFolder()) {
            r.code = kRcInvalidObjectHandle;
            break;
        }
        // The space comes back: what a captured file took, or the size of one the card held.
        const auto charged = cardCharged.find(h);
        freeCardLocked(charged != cardCharged.end() ? charged->second : it->size);
        if (charged != cardCharged.end())
            cardCharged.erase(charged);
        objects.erase(it);
        contents.erase(h);
        // The removal event is sent once the reply's lock is released.
        r.after.push_back([this, h] { broadcastEvent(kEvtObjectRemoved, {h}); });
        break;
    }
    case kOpInitiateCapture: {
        // Read now, so the capture below uses the setting in force when it was asked for.
        bool complete = !noCaptureComplete;
        r.after.push_back([this, complete] {
            // After the reply, the capture waits captureDelayMs and sends the vendor 0x3202 event.
            // It then either hands a photo request to the capture worker or lists a default
            // 300000-byte photo itself.
            schedule(std::chrono::milliseconds(captureDelayMs), [this, complete] {
                broadcastEvent(kEvtVendor, {0x3202});
                uint32_t h;
                {
                    std::lock_guard lock(mutex);
                    if (captureHook) {
                        // The hook's content is made on the capture worker, which lists it.
                        CaptureRequest request;
                        request.kind = CaptureKind::Photo;
                        request.date = cameraDateLocked();
                        queueCapture(std::move(request), complete);
                        return;
                    }
                    SimObject o;
                    h = o.handle = nextHandle++;
                    o.parent = 2;
                    o.storage = kCardStorage;
                    o.format = kFmtJpeg;
                    char name[32];
                    snprintf(name, sizeof name, "IMG_%04u.JPG", h);
                    o.name = name;
                    o.size = 300000;
                    o.thumbSize = 20000;
                    o.width = 3840;
                    o.height = 1920;
                    // The date's minute is the handle mod 60; handle 100 gives minute 40.
                    o.date = dateText(14, 10, int(h % 60));
                    objects.push_back(o);
                    cardCharged[h] = chargeCardLocked(o.size);
                }
                // The events are sent after the mutex is released.
                broadcastEvent(kEvtObjectAdded, {h, 1});
                if (complete)
                    broadcastEvent(kEvtCaptureComplete, {});
            });
        });
        break;
    }
    case kOpFormatStore: {
        StorageInfoData s;
        if (!storageInfoLocked(p(0), s)) {
            r.code = kRcInvalidStorageId;
            break;
        }
        // Only storages that storageInfoLocked lists get this far, and a read-only card is
        // refused.
        if (s.accessCapability != 0) {
            r.code = 0x200E;  // Store_Read_Only
            break;
        }
        uint32_t id = p(0);
        // Removes every object on that storage; formatting the internal storage removes nothing,
        // because no object here is on it.
        std::erase_if(objects, [id](const SimObject &o) { return o.storage == id; });
        if (id == kCardStorage) {
            // An empty card; a recording still running goes on writing on it.
            cardFree = cardCapacity;
            cardCharged.clear();
        }
        break;
    }
    case kOpGetDevicePropDesc:
    case kOpGetDevicePropValue: {
        // The code is the low 16 bits of the first parameter.
        auto it = props.find(uint16_t(p(0)));
        if (it == props.end() || absentProps.count(it->first)) {
            r.code = kRcDevicePropNotSupported;
            break;
        }
        if (req.code == kOpGetDevicePropDesc) {
            withData(encodePropDesc(it->second));
        } else {
            std::vector<uint8_t> v;
            encodeValue(v, it->second.current);
            withData(std::move(v));
        }
        break;
    }
    case kOpSetDevicePropValue: {
        auto it = props.find(uint16_t(p(0)));
        if (it == props.end() || absentProps.count(it->first)) {
            r.code = kRcDevicePropNotSupported;
            break;
        }
        PropDescData &d = it->second;
        WireValue v;
        // The checks go in order: unknown code, unparsable data, read-only, outside the form, then
        // the busy case, each with its own response code.
        if (!parseValue(dataOut, d.dataType, v)) {
            r.code = kRcInvalidDevicePropValue;
            break;
        }
        if (d.getSet == 0) {
            r.code = 0x200F;  // Access_Denied
            break;
        }
        if (!inForm(d, v)) {
            r.code = kRcInvalidDevicePropValue;
            break;
        }
        if (d.code == 0xD604 && v.u == 4 && runStart) {
            // Mode 4 is what a host writes as it leaves. A camera that records to its own card
            // goes on recording (or shooting its time-lapse) without the host: the write is
            // refused and the run, its mode and its clock stay as they were.
            r.code = kRcDeviceBusy;
            break;
        }
        // The old value is kept for 0xD604's run bookkeeping.
        WireValue old = d.current;
        d.current = v;
        uint16_t code = d.code;
        if (code == 0x5011) {
            // The camera's clock follows what the host writes: "yyyyMMddTHHmmss" and maybe ".S".
            std::tm t{};
            // Only the first six fields are read, so a trailing fraction is ignored. Text that
            // doesn't parse is still stored as the value but leaves the clock as it was.
            if (std::sscanf(v.str.c_str(), "%4d%2d%2dT%2d%2d%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                            &t.tm_min, &t.tm_sec) == 6) {
                t.tm_year -= 1900;
                t.tm_mon -= 1;
                clockSet = {timegm(&t), std::chrono::steady_clock::now()};
            }
        }
        // Writing the remaining time resets the free space to match it.
        if (code == 0xD610)
            setRemainingTimeLocked(v.u);
        if (code == 0xD604) {
            // Runs are followed with or without a hook: a recording fills the card either way.
            if (auto ended = runEndedLocked(old.u, v.u); ended && captureHook)
                r.after.push_back([this, ended = *ended] { queueCapture(ended.request, false, ended.recordedBytes); });
        }
        if (code == 0xD604) {
            // Starting a recording sends vendor 0xD001 with 17 and starts the full-card watcher
            // for this run's generation; leaving 17 sends 0xD001 with 1.
            if (v.u == 17 && old.u != 17)
                r.after.push_back([this, generation = runGeneration] {
                    broadcastEvent(kEvtVendor, {0xD001, 17});
                    watchCardWhileRecording(generation);
                });
            else if (old.u == 17 && v.u != 17)
                r.after.push_back([this] { broadcastEvent(kEvtVendor, {0xD001, 1}); });
        }
        // When propChangedEvents is set, each accepted write announces the property's code and new
        // value after the reply.
        if (propChangedEvents)
            r.after.push_back([this, code, v] { broadcastEvent(kEvtDevicePropChanged, {code, uint32_t(v.u)}); });
        break;
    }
    case kOpGetObjectPropList: {
        uint32_t h = p(0), depth = p(4);
        std::vector<PropListEntry> entries;
        for (const auto &o : objects) {
            // Handle 0xFFFFFFFF takes every object at any depth. Otherwise depth 0 takes the
            // object itself and depth 1 its direct children, so handle 0 gives the root objects at
            // depth 1 and nothing at depth 0; other depths take nothing.
            bool take = h == 0xFFFFFFFF || (depth == 0 && o.handle == h) ||
                        (depth == 1 && o.parent == (h == 0xFFFFFFFF ? 0 : h));
            if (take)
                objectEntries(entries, o);
        }
        // An unknown handle is refused after the scan, and the entries gathered are dropped.
        if (h != 0xFFFFFFFF && h != 0 && !findLocked(h)) {
            r.code = kRcInvalidObjectHandle;
            break;
        }
        withData(encodePropList(entries));
        break;
    }
    case kOpGetObjectPropDesc: {
        uint16_t code = uint16_t(p(0));
        // Only width and height have descriptions: a read-only 32-bit value with default 0, group
        // 0 and no form.
        if (code != 0xDC87 && code != 0xDC88) {
            r.code = 0xA80A;  // Invalid_ObjectPropCode
            break;
        }
        ByteWriter w;
        w.u16(code);
        w.u16(kTypeUint32);
        w.u8(0);   // get only
        w.u32(0);  // factory default
        w.u32(0);  // group code
        w.u8(0);   // no form
        withData(std::move(w.data()));
        break;
    }
    case kOpGetObjectPropValue: {
        const SimObject *o = findLocked(p(0));
        uint16_t code = uint16_t(p(1));
        if (!o) {
            r.code = kRcInvalidObjectHandle;
            break;
        }
        if (code != 0xDC87 && code != 0xDC88) {
            r.code = 0xA80A;
            break;
        }
        ByteWriter w;
        // Sent as a 32-bit value, which is 0 for objects without dimensions.
        w.u32(code == 0xDC87 ? o->width : o->height);
        withData(std::move(w.data()));
        break;
    }
    case kOpCustom:
        r.code = kRcVendorCustomOk;
        // The reply echoes 0xD001 when that is asked for and gives 0xC100 for anything else.
        r.params = {p(0) == 0xD001 ? 0xD001u : 0xC100u};
        break;
    default:
        r.code = kRcOperationNotSupported;
        break;
    }
    // A response set for this operation overrides what was built. A forced error code drops the
    // data and every deferred action, including events and queued captures, while a forced success
    // keeps them. Forced params replace the reply's params.
    if (auto it = responses.find(req.code); it != responses.end()) {
        if (it->second.first) {
            r.code = *it->second.first;
            if (r.code != kRcOk && r.code != kRcVendorCustomOk) {
                r.hasData = false;
                r.after.clear();
            }
        }
        if (it->second.second)
            r.params = {*it->second.second};
    }
    return r;
}

}  // namespace camsim
