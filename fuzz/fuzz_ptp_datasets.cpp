// Fuzzes the PTP dataset parsers: DeviceInfo, StorageInfo, ObjectInfo, DevicePropDesc,
// ObjectPropList, arrays and typed values.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ptp/ptp_datasets.h"

using namespace wcam::ptp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Each parser below reads the same whole input as its own dataset, so one input exercises all
    // of them independently.
    std::span<const uint8_t> in(data, size);
    DeviceInfoData d;
    parseDeviceInfo(in, d);
    StorageInfoData s;
    parseStorageInfo(in, s);
    ObjectInfoData o;
    parseObjectInfo(in, o);
    PropDescData p;
    parsePropDesc(in, p);
    std::vector<PropListEntry> list;
    parsePropList(in, list, 4096);
    std::vector<uint32_t> ids;
    parseU32Array(in, ids);
    if (size >= 2) {
        WireValue v;
        // The first two bytes give the value's type code little-endian (bytes 06 00 give 6); the
        // rest is parsed as that type.
        parseValue(in.subspan(2), uint16_t(data[0] | data[1] << 8), v);
    }
    return 0;
}
