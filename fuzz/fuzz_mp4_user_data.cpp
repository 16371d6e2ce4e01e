// Fuzzes the MP4 reader's box walk on arbitrary file contents.
#include <pano/record_readers.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PanoPayload out{};
    pano_mp4_read_user_data_memory(data, size, &out);
    pano_payload_free(&out);
    return 0;
}
