// Fuzzes the JPEG reader's search for the APP1 "Exif" block on arbitrary file contents.
#include <pano/record_readers.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PanoPayload out{};
    pano_jpeg_read_exif_block_memory(data, size, &out);
    pano_payload_free(&out);
    return 0;
}
