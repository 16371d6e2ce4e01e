// JPEG reader: the APP1 "Exif" segment right after SOI (or after one APP0), which holds the record.
#include <pano/record_readers.h>

#include "record/record_read.h"

#include <cstdlib>
#include <cstring>
#include <sys/types.h>

namespace {

// Big-endian, the byte order of JPEG markers and segment lengths.
bool readU16(FILE *f, uint16_t *v)
{
    uint8_t b[2];
    if (std::fread(b, 1, 2, f) != 2)
        return false;
    *v = uint16_t(b[0] << 8 | b[1]);
    return true;
}

int readExif(FILE *f, PanoPayload *out)
{
    uint16_t marker = 0;
    if (fseeko(f, 0, SEEK_SET) != 0 || !readU16(f, &marker))
        return PANO_READ_ERR_IO;
    if (marker != 0xFFD8)
        return PANO_READ_ERR_NOT_FOUND;
    if (!readU16(f, &marker))
        return PANO_READ_ERR_IO;
    // A single APP0 segment may come before the APP1. Its length counts its own two bytes, so
    // length - 2 more bytes are skipped; lengths below 3 are refused.
    if (marker == 0xFFE0) {
        uint16_t length = 0;
        if (!readU16(f, &length))
            return PANO_READ_ERR_IO;
        if (length < 3)
            return PANO_READ_ERR_NOT_FOUND;
        if (fseeko(f, off_t(length) - 2, SEEK_CUR) != 0 || !readU16(f, &marker))
            return PANO_READ_ERR_IO;
    }
    if (marker != 0xFFE1)
        return PANO_READ_ERR_NOT_FOUND;
    uint16_t length = 0;
    char name[4];
    if (!readU16(f, &length) || std::fread(name, 1, 4, f) != 4)
        return PANO_READ_ERR_IO;
    if (std::memcmp(name, "Exif", 4) != 0 || length < 8)
        return PANO_READ_ERR_NOT_FOUND;

    // The APP1 length counts its two length bytes and the four "Exif" bytes, so the payload is
    // length - 6; 264 gives 258, and the minimum of 8 leaves at least 2.
    const size_t size = size_t(length) - 6;
    auto *data = static_cast<uint8_t *>(std::malloc(size));
    if (!data)
        return PANO_READ_ERR_NO_MEMORY;
    if (std::fread(data, 1, size, f) != size) {
        std::free(data);
        return PANO_READ_ERR_IO;
    }
    out->data = data;
    out->length = int32_t(size);
    return PANO_READ_OK;
}

}  // namespace

int pano_jpeg_read_exif_block_stream(FILE *stream, PanoPayload *out)
{
    if (!out)
        return PANO_READ_ERR_OPEN;
    out->data = nullptr;
    out->length = 0;
    // The outputs are reset first, so a failed read leaves data null with length -1.
    const int rc = stream ? readExif(stream, out) : PANO_READ_ERR_IO;
    if (rc != PANO_READ_OK)
        out->length = -1;
    return rc;
}

int pano_jpeg_read_exif_block(const char *path, PanoPayload *out)
{
    return pano::readPayloadFromPath(pano_jpeg_read_exif_block_stream, path, out);
}

int pano_jpeg_read_exif_block_memory(const uint8_t *data, size_t length, PanoPayload *out)
{
    return pano::readPayloadFromMemory(pano_jpeg_read_exif_block_stream, data, length, out);
}
