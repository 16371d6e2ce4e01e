// The record read common to the mesh and compose entry points.
#include "record/record_read.h"

#include <pano/aes.h>
#include <pano/mesh.h>
#include <pano/result.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sys/types.h>

namespace pano {
namespace {

// Frees buffers from calloc, both the decode buffer here and the plaintext from
// pano_record_decipher.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

}  // namespace

int readCalibrationRecord(const uint8_t *data, size_t length, const RecordReadOptions &options,
                          PanoCalibration *out)
{
    if (!data || length < size_t(PANO_RECORD_TAG_LENGTH))
        return PANO_ERR_NO_TAG;
    // The tag scan takes an int length, so at most INT32_MAX bytes are searched.
    const int scanLength = length > size_t(INT32_MAX) ? INT32_MAX : int(length);
    int remaining = 0;
    if (!pano_record_find_tag(data, scanLength, &remaining))
        return PANO_ERR_NO_TAG;
    // For example, scanLength 100 and remaining 60 put the tag at offset 40.
    const size_t tagAt = size_t(scanLength - remaining);

    // The text starts 20 bytes after the tag and stops at the end of the scanned bytes; a tag too
    // close to the end has an empty text.
    const size_t textAt = tagAt + PANO_RECORD_TEXT_OFFSET;
    const size_t avail = textAt < size_t(scanLength) ? size_t(scanLength) - textAt : 0;
    // With no text the pointer stays at data, never past the end, and avail 0 makes both base64
    // calls see zero characters.
    const char *text = reinterpret_cast<const char *>(data) + (avail ? textAt : 0);
    const size_t decodedSize = size_t(pano_base64_decoded_size(text, avail));
    // The first 16 bytes are reserved for the tag that pano_record_decipher expects ahead of the
    // ciphertext; the decoded bytes follow them.
    Buffer decoded(static_cast<uint8_t *>(std::calloc(decodedSize + 16, 1)));
    if (!decoded)
        return PANO_ERR_NO_MEMORY;
    const int count = pano_base64_decode(decoded.get() + 16, text, avail);
    // One leftover character, or no text at all, decodes to nothing.
    if (count < 1)
        return PANO_ERR_EMPTY_TEXT;

    // This gives the layout tag + ciphertext; bytes of the 16 not covered by the tag stay zero
    // from calloc, and decipher copies all 16 through unchanged.
    std::memcpy(decoded.get(), PANO_RECORD_TAG, PANO_RECORD_TAG_LENGTH);
    uint8_t *plain = nullptr;
    int plainLength = 0;
    if (pano_record_decipher(decoded.get(), uint32_t(count) + 16, &plain, &plainLength) != 0)
        return PANO_ERR_DECIPHER;
    Buffer record(plain);
    // The ciphertext is released once record owns the plaintext.
    decoded.reset();

    PanoRecordTable table{};
    // The result is ignored: after any failure the zero-initialised table has no entries, so the
    // lens mode lookup below reports it.
    pano_record_parse(record.get(), plainLength, &table);
    if (!pano_record_find_entry(&table, PANO_ENTRY_LENS_MODE))
        return PANO_ERR_NO_LENS_MODE;
    if (options.cameraUuid) {
        const PanoRecordEntry *uuid = pano_record_find_entry(&table, PANO_ENTRY_CAMERA_UUID);
        // The buffer takes length bytes plus the terminator, so this limit keeps the copy and the
        // zero inside it.
        if (!uuid || uuid->length > PANO_CAMERA_UUID_MAX)
            return PANO_ERR_NO_CAMERA_UUID;
        std::memcpy(options.cameraUuid, uuid->value, uuid->length);
        options.cameraUuid[uuid->length] = '\0';
    }
    const PanoRecordEntry *lens = pano_record_find_entry(&table, PANO_ENTRY_LENS_DATA);
    if (!lens || (lens->length != PANO_CALIBRATION_LENGTH &&
                  lens->length != PANO_CALIBRATION_LONG_LENGTH))
        return PANO_ERR_LENS_DATA;
    PanoCalibration calibration;
    std::memcpy(&calibration, lens->value, sizeof calibration);
    // out is written only after validation, so a failure leaves the caller's calibration
    // untouched.
    if (!pano_calibration_validate(&calibration))
        return PANO_ERR_LENS_DATA;
    *out = calibration;
    return PANO_OK;
}

int readCalibrationFile(const char *path, std::vector<uint8_t> *content)
{
    if (!path)
        return PANO_ERR_NO_PATH;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file)
        return PANO_ERR_OPEN;
    // The size is the end offset; the file is rewound before the read.
    if (fseeko(file.get(), 0, SEEK_END) != 0)
        return PANO_ERR_OPEN;
    const off_t size = ftello(file.get());
    if (size < 0)
        return PANO_ERR_OPEN;
    if (size == 0)
        return PANO_ERR_EMPTY_FILE;
    // The size is checked before anything is allocated.
    if (size > PANO_CALIBRATION_FILE_MAX)
        return PANO_ERR_NO_MEMORY;
    try {
        // assign zero-fills to the full size; a failed allocation throws bad_alloc, which is
        // mapped to the no-memory code.
        content->assign(size_t(size), 0);
    } catch (const std::bad_alloc &) {
        return PANO_ERR_NO_MEMORY;
    }
    // A read shorter than the measured size counts as a read failure, and content keeps its size
    // with whatever bytes were read.
    if (fseeko(file.get(), 0, SEEK_SET) != 0 ||
        std::fread(content->data(), 1, content->size(), file.get()) != content->size())
        return PANO_ERR_OPEN;
    return PANO_OK;
}

int readMediaPayload(PanoPayloadReader reader, const char *path, PanoPayload *payload)
{
    if (!path)
        return PANO_ERR_NO_PATH;
    *payload = {nullptr, 0};
    // A null reader leaves the payload empty, which ends as PANO_ERR_NO_PAYLOAD.
    if (reader)
        reader(path, payload);
    // The reader's code is not looked at: the payload says whether there is anything to scan.
    if (payload->length < 1) {
        // Freed on these failures because callers free the payload only after PANO_OK.
        pano_payload_free(payload);
        return PANO_ERR_NO_PAYLOAD;
    }
    if (payload->length < PANO_RECORD_TAG_LENGTH) {
        pano_payload_free(payload);
        return PANO_ERR_NO_TAG;
    }
    return PANO_OK;
}

int readPayloadFromPath(PayloadStreamReader readStream, const char *path, PanoPayload *out)
{
    if (!out)
        return PANO_READ_ERR_OPEN;
    // A null path is handled like a file that cannot be opened.
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        out->data = nullptr;
        out->length = -1;
        return PANO_READ_ERR_OPEN;
    }
    // readStream fills out itself; the stream is closed whatever it returns.
    const int rc = readStream(f, out);
    std::fclose(f);
    return rc;
}

int readPayloadFromMemory(PayloadStreamReader readStream, const uint8_t *data, size_t length, PanoPayload *out)
{
    if (!out)
        return PANO_READ_ERR_OPEN;
    if (!data || length == 0) {
        out->data = nullptr;
        out->length = -1;
        return PANO_READ_ERR_IO;
    }
    // The stream is opened for reading only, so no writes go through the pointer whose const is
    // cast away.
    FILE *f = fmemopen(const_cast<uint8_t *>(data), length, "rb");
    if (!f) {
        out->data = nullptr;
        out->length = -1;
        return PANO_READ_ERR_NO_MEMORY;
    }
    const int rc = readStream(f, out);
    std::fclose(f);
    return rc;
}

}  // namespace pano
