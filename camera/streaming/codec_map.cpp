// The payload-name table of the streaming side, in the order names are compared.
#include "codec_map.h"

#include <cstring>

namespace wcam {
namespace {

// Tags each id as video, audio or neither; classOf also answers kNeither for any id the table
// lacks, so an unknown id fails both isVideoCodec and isAudioCodec.
enum Class { kNeither, kVideo, kAudio };
struct Entry {
    const char *name;
    int id;
    Class cls;
};

// Each id matches the StreamCodecId value of the same name in codec_map.h, and the two must change
// together.
constexpr Entry kTable[] = {
    {"QCELP", 1, kAudio},          {"AMR", 2, kAudio},          {"AMR-WB", 3, kAudio},
    {"MPA", 4, kAudio},            {"MPA-ROBUST", 5, kAudio},   {"X-MP3-DRAFT-00", 6, kAudio},
    {"MP4A-LATM", 7, kAudio},      {"VORBIS", 8, kNeither},     {"VP8", 9, kVideo},
    {"AC3", 16, kAudio},           {"EAC3", 33, kAudio},        {"MP4V-ES", 34, kVideo},
    {"MPEG4-GENERIC", 35, kAudio}, {"MPV", 36, kVideo},         {"MP2T", 37, kVideo},
    {"H261", 38, kVideo},          {"H263-1998", 39, kVideo},   {"H263-2000", 40, kVideo},
    {"H264", 41, kVideo},          {"DV", 48, kVideo},          {"JPEG", 64, kVideo},
    {"X-QT", 65, kVideo},          {"X-QUICKTIME", 66, kVideo}, {"PCMU", 67, kAudio},
    {"GSM", 68, kAudio},           {"DVI4", 69, kAudio},        {"PCMA", 70, kAudio},
    {"MP1S", 71, kVideo},          {"MP2P", 72, kVideo},        {"L8", 73, kAudio},
    {"L16", 80, kAudio},           {"L20", 96, kAudio},         {"L24", 97, kAudio},
    {"G726-16", 98, kAudio},       {"G726-24", 99, kAudio},     {"G726-32", 100, kAudio},
    {"G726-40", 101, kAudio},      {"SPEEX", 102, kAudio},      {"ILBC", 103, kAudio},
    {"OPUS", 104, kAudio},         {"T140", 105, kNeither},     {"DAT12", 112, kAudio},
    {"VND.ONVIF.METADATA", 129, kNeither},
};

// Linear scan, first matching id wins: 41 gives kVideo, 144 (kCodecUnknown, not listed) gives
// kNeither.
Class classOf(int id)
{
    for (const Entry &e : kTable)
        if (e.id == id)
            return e.cls;
    return kNeither;
}

}  // namespace

// Null gives kCodecUnknown without scanning. Otherwise the match is exact and case-sensitive, in
// table order: "H264" gives 41, "h264" gives kCodecUnknown.
int codecIdFromName(const char *name)
{
    if (name == nullptr)
        return kCodecUnknown;
    for (const Entry &e : kTable)
        if (std::strcmp(e.name, name) == 0)
            return e.id;
    return kCodecUnknown;
}

bool isVideoCodec(int id) { return classOf(id) == kVideo; }
bool isAudioCodec(int id) { return classOf(id) == kAudio; }

// AAC counts as 16 bits because faad2_dec decodes it to 16-bit PCM. Every codec but L8, L16 and
// AAC reports 0.
int sampleBitsForCodec(int id)
{
    switch (id) {
    case kCodecL8: return 8;
    case kCodecL16:
    case kCodecAac: return 16;
    default: return 0;
    }
}

}  // namespace wcam
