// Fuzzes the record read on raw scanned bytes: tag scan, bounded base64, decipher and parse.
// Dictionary: fuzz/fuzz_record.dict (the tag).
#include <pano/mesh.h>
#include <pano/record.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > INT_MAX)
        return 0;
    // An exact-size copy so any read past the input is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    const int length = int(size);
    pano_record_has_calibration(bytes.data(), length);
    std::vector<float> left(PANO_MESH_FLOATS), right(PANO_MESH_FLOATS);
    pano_mesh_from_buffer(bytes.data(), length, 1920, 960, left.data(), right.data());
    PanoRecordTable table{};
    pano_record_parse(bytes.data(), length, &table);
    return 0;
}
