// MP4 reader: walks the box tree for the first user-data box, checking every box against its
// parent and the file before reading or allocating anything.
#include <pano/record_readers.h>

#include "record/record_read.h"

#include <cstdlib>
#include <cstring>
#include <sys/types.h>

namespace {

// State shared by the whole recursive walk: the stream, its size for bounds checks, the payload to
// fill, and found, which stops every level once the user-data box has been read.
struct Walk {
    FILE *file;
    uint64_t fileSize;
    PanoPayload *out;
    bool found = false;
};

bool readAt(FILE *f, uint64_t offset, void *buf, size_t n)
{
    // Offsets past INT64_MAX are refused before the cast to off_t, where they would turn negative.
    if (offset > uint64_t(INT64_MAX))
        return false;
    if (fseeko(f, off_t(offset), SEEK_SET) != 0)
        return false;
    return std::fread(buf, 1, n, f) == n;
}

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool isType(const uint8_t *header, const char *type)
{
    return std::memcmp(header + 4, type, 4) == 0;
}

int walkChildren(Walk &w, uint64_t start, uint64_t end, int depth);

// One box whose header was read at `start`; its extent [start, end) lies inside its parent and
// the file.
int visitBox(Walk &w, const uint8_t *header, uint64_t start, uint64_t end, int depth)
{
    // Only moov and trak are entered, with children starting after their 8-byte header; any other
    // box is skipped whole.
    if (isType(header, "moov") || isType(header, "trak"))
        return walkChildren(w, start + 8, end, depth + 1);
    if (isType(header, "udta") || isType(header, "udat")) {
        const uint64_t size = end - start - 8;
        // The cap is checked before allocating, so a box that claims a huge size cannot cause a
        // huge allocation.
        if (size > uint64_t(PANO_PAYLOAD_MAX))
            return PANO_READ_ERR_IO;
        // An empty box still gets one byte, so a found payload has non-null data with length 0.
        auto *data = static_cast<uint8_t *>(std::malloc(size ? size : 1));
        if (!data)
            return PANO_READ_ERR_NO_MEMORY;
        if (size && !readAt(w.file, start + 8, data, size)) {
            std::free(data);
            return PANO_READ_ERR_IO;
        }
        w.out->data = data;
        w.out->length = int32_t(size);
        w.found = true;
    }
    return PANO_READ_OK;
}

int walkChildren(Walk &w, uint64_t start, uint64_t end, int depth)
{
    // The depth limit bounds the recursion through nested moov and trak boxes.
    if (depth > PANO_MP4_MAX_DEPTH)
        return PANO_READ_ERR_NOT_FOUND;
    uint64_t pos = start;
    // Trailing bytes too short for a box header are ignored.
    while (end - pos >= 8 && pos < end) {
        uint8_t header[8];
        if (!readAt(w.file, pos, header, 8))
            return PANO_READ_ERR_IO;
        const uint32_t size = be32(header);
        // Sizes 0 and 1 fall below the 8-byte header, so the to-end and 64-bit size forms are
        // refused inside the tree.
        if (size < 8)
            return PANO_READ_ERR_NOT_FOUND;
        // A child that claims more than its parent holds is clipped to the parent.
        const uint64_t childEnd = (size > end - pos) ? end : pos + size;
        // A child at 60 that claims 80 bytes inside a parent ending at 100 is visited as [60,
        // 100).
        if (int rc = visitBox(w, header, pos, childEnd, depth); rc != PANO_READ_OK || w.found)
            return rc;
        pos = childEnd;
    }
    return PANO_READ_OK;
}

int walkTopLevel(Walk &w)
{
    uint64_t pos = 0;
    while (pos < w.fileSize) {
        if (w.fileSize - pos < 8)
            return PANO_READ_ERR_IO;
        uint8_t header[16];
        if (!readAt(w.file, pos, header, 8))
            return PANO_READ_ERR_IO;
        uint64_t size = be32(header);
        // Only a top-level mdat may use the 64-bit size form; its media data is skipped without
        // being read.
        if (size == 1 && isType(header, "mdat")) {
            // 64-bit size behind the type; the media data itself is never read.
            if (w.fileSize - pos < 16 || !readAt(w.file, pos + 8, header + 8, 8))
                return PANO_READ_ERR_IO;
            size = uint64_t(be32(header + 8)) << 32 | be32(header + 12);
            if (size < 16)
                return PANO_READ_ERR_NOT_FOUND;
            // These checks keep pos + size within the file, so pos never passes fileSize and
            // cannot overflow.
            if (size > w.fileSize - pos)
                return PANO_READ_ERR_IO;
            pos += size;
            continue;
        }
        if (size < 8)
            return PANO_READ_ERR_NOT_FOUND;
        if (size > w.fileSize - pos)
            return PANO_READ_ERR_IO;
        if (int rc = visitBox(w, header, pos, pos + size, 0); rc != PANO_READ_OK)
            return rc;
        if (w.found)
            return PANO_READ_OK;
        pos += size;
    }
    // Reaching the end of the file without a user-data box returns PANO_READ_ERR_IO.
    return PANO_READ_ERR_IO;
}

}  // namespace

void pano_payload_free(PanoPayload *payload)
{
    if (!payload)
        return;
    std::free(payload->data);
    payload->data = nullptr;
    payload->length = 0;
}

int pano_mp4_read_user_data_stream(FILE *stream, PanoPayload *out)
{
    if (!out)
        return PANO_READ_ERR_OPEN;
    out->data = nullptr;
    out->length = 0;
    int rc = PANO_READ_ERR_IO;
    // The size comes from seeking to the end; a stream that cannot seek, or an empty one, yields
    // PANO_READ_ERR_IO without a walk.
    if (stream && fseeko(stream, 0, SEEK_END) == 0) {
        const off_t size = ftello(stream);
        if (size > 0) {
            Walk w{stream, uint64_t(size), out};
            rc = walkTopLevel(w);
        }
    }
    // On failure any payload is released, and length -1 marks the failure.
    if (rc != PANO_READ_OK) {
        pano_payload_free(out);
        out->length = -1;
    }
    return rc;
}

int pano_mp4_read_user_data(const char *path, PanoPayload *out)
{
    return pano::readPayloadFromPath(pano_mp4_read_user_data_stream, path, out);
}

int pano_mp4_read_user_data_memory(const uint8_t *data, size_t length, PanoPayload *out)
{
    return pano::readPayloadFromMemory(pano_mp4_read_user_data_stream, data, length, out);
}
