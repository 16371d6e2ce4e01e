// Fuzzes the photo export's own path from the bytes of a camera photo: the record read from the
// photo's first 8000 bytes (the mark data the album keeps; dual or single lens), the decode in
// bands, the warp map built beside the decode or the single-lens table, the stitch, the panorama
// packet (the photo's Exif capture date, or the album's date, and the program's name) and the
// encode with the photo's Exif segment, at every rotation and at the quality codes the export
// passes. Only pictures of at most 512 x 512 are exported, so that each input stays quick (the
// header is read first, as the export reads it); the panorama goes to memory.
// Input: a settings byte (bit 0: the export's high quality), the album's date of the photo (8 bytes,
// little-endian seconds since the epoch, 0 for none), the length of the program's name (1 byte,
// at most 96), the name, then the photo.
#include "fuzz_temp_file.h"
#include "photo_stitch_internal.h"

#include <pano/jpgcodec.h>
#include <pano/mesh.h>
#include <pano/photo_stitch.h>
#include <pano/record.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMaxSide = 512;
constexpr size_t kMaxSoftware = 96;

// The settings that come before the photo in an input.
struct Settings {
    int quality = 1;  // the export's codes: 1 normal, 2 high
    PanoPhotoFacts facts;
    std::string software;
};

// Reads the settings at the front of the input and advances past them; false when it is too short.
bool readSettings(const uint8_t *&data, size_t &size, Settings &settings)
{
    if (size < 10)
        return false;
    settings.quality = 1 + (data[0] & 1);
    uint64_t taken = 0;
    for (int i = 7; i >= 0; --i)
        taken = taken << 8 | data[1 + i];
    settings.facts.takenSeconds = int64_t(taken);
    const size_t length = std::min<size_t>(data[9], kMaxSoftware);
    if (size - 10 < length)
        return false;
    settings.software.assign(reinterpret_cast<const char *>(data + 10), length);
    settings.facts.software = settings.software.c_str();  // a NUL inside ends the name early
    data += 10 + length;
    size -= 10 + length;
    return true;
}

// The picture's size as the decoder reads it from the header; false when there is none.
bool headerSize(FILE *file, int64_t size[2])
{
    JpgCodecStream stream{};
    stream.input = file;
    JpgCodecDecoder *decoder = nullptr;
    if (jpgcodec_decoder_create(&decoder, &stream) != 0)
        return false;
    const bool ok = jpgcodec_decoder_get_param(decoder, JPGCODEC_DEC_SIZE, size, 16) == 0;
    jpgcodec_decoder_destroy(decoder);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const fuzz::TempFolder folder;
    Settings settings;
    if (!readSettings(data, size, settings) || size == 0 || !folder.ok() || !folder.write("photo.jpg", data, size))
        return 0;
    const std::string input = (folder.path() / "photo.jpg").string();
    {
        FILE *file = std::fopen(input.c_str(), "rb");
        if (!file)
            return 0;
        int64_t picture[2] = {};
        const bool known = headerSize(file, picture);
        std::fclose(file);
        if (!known || picture[0] > kMaxSide || picture[1] > kMaxSide)
            return 0;
    }
    // The map beside the decode, as on any machine with cores to spare; the setting is the
    // process's, so it is put back for whatever runs next.
    struct Threads {
        Threads() { pano::stitchSetThreads(2); }
        ~Threads() { pano::stitchSetThreads(0); }
    } threads;
    std::vector<uint8_t> mark(PANO_MARK_DATA_LENGTH, 0);
    std::memcpy(mark.data(), data, size < mark.size() ? size : mark.size());
    for (int rotation : {0, 90, 180, 270}) {
        char *bytes = nullptr;
        size_t length = 0;
        FILE *output = nullptr;
        const int result = pano_stitch_photo_to(
            input.c_str(), [&]() -> FILE * { return output = open_memstream(&bytes, &length); }, rotation, 0,
            settings.quality, mark.data(), int(mark.size()), settings.facts);
        if (output)
            std::fclose(output);
        // A panorama written is a JPEG stream.
        if (result == 0 && (length < 4 || uint8_t(bytes[0]) != 0xFF || uint8_t(bytes[1]) != 0xD8))
            __builtin_trap();
        std::free(bytes);
        if (result == PANO_STITCH_ERR_RECORD)
            break;  // the record is read before anything else: every rotation ends alike
    }
    return 0;
}
