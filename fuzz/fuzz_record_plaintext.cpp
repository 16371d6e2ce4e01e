// Fuzzes everything behind the cipher: the input is a deciphered record (after its tag), which
// mediagen enciphers and stores as a camera would, so the parse and the lens-data validation see
// arbitrary entries while the mesh and thumbnail-compose entries read them.
#include <pano/compose.h>
#include <pano/mesh.h>
#include <pano/record.h>

#include <mediagen/record_builder.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    mediagen::Bytes plain(PANO_RECORD_TAG_LENGTH + size);
    std::copy_n(PANO_RECORD_TAG, PANO_RECORD_TAG_LENGTH, plain.begin());
    if (size)
        std::copy_n(data, size, plain.begin() + PANO_RECORD_TAG_LENGTH);
    const mediagen::Bytes stored = mediagen::storeRecord(plain);
    std::vector<float> left(PANO_MESH_FLOATS), right(PANO_MESH_FLOATS);
    pano_mesh_from_buffer(stored.data(), int(stored.size()), 640, 320, left.data(), right.data());
    // The thumbnail compose runs the same read, then a warp map on a small picture.
    static const std::vector<uint8_t> picture(64 * 32 * 4, 0x80);
    std::vector<uint8_t> thumbnail(64 * 32 * 4);
    pano_compose_from_buffer(stored.data(), int(stored.size()), 64, 32, picture.data(), thumbnail.data(), 64, 32);
    return 0;
}
