// PTP datasets (DeviceInfo, StorageInfo, ObjectInfo, DevicePropDesc, ObjectPropList and property
// values): parsers that check every count and length against the bytes that remain, and the
// matching encoders. No sockets and no log here, so the parsers can be fuzzed alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace wcam::ptp {

struct DeviceInfoData {
    uint16_t standardVersion = 0;
    uint32_t vendorExtensionId = 0;
    uint16_t vendorExtensionVersion = 0;
    std::string vendorExtensionDesc;
    uint16_t functionalMode = 0;
    std::vector<uint16_t> operations;
    std::vector<uint16_t> events;
    std::vector<uint16_t> properties;
    std::vector<uint16_t> captureFormats;
    std::vector<uint16_t> imageFormats;
    std::string manufacturer;
    std::string model;
    std::string deviceVersion;
    std::string serialNumber;
};

struct StorageInfoData {
    uint16_t storageType = 0;
    uint16_t filesystemType = 0;
    uint16_t accessCapability = 0;
    uint64_t maxCapacity = 0;
    uint64_t freeSpaceInBytes = 0;
    uint32_t freeSpaceInImages = 0;
    std::string description;
    std::string volumeLabel;
};

struct ObjectInfoData {
    uint32_t storageId = 0;
    uint16_t objectFormat = 0;
    uint16_t protectionStatus = 0;
    uint32_t compressedSize = 0;
    uint16_t thumbFormat = 0;
    uint32_t thumbCompressedSize = 0;
    uint32_t thumbPixWidth = 0;
    uint32_t thumbPixHeight = 0;
    uint32_t imagePixWidth = 0;
    uint32_t imagePixHeight = 0;
    uint32_t imageBitDepth = 0;
    uint32_t parentObject = 0;
    uint16_t associationType = 0;
    uint32_t associationDesc = 0;
    uint32_t sequenceNumber = 0;
    std::string filename;
    std::string captureDate;
    std::string modificationDate;
    std::string keywords;
};

// One scalar or string value of a property. Integers of every width live in `u` (unsigned types)
// or `i` (signed types); strings in `str`.
struct WireValue {
    uint16_t type = 0;
    uint64_t u = 0;
    int64_t i = 0;
    std::string str;

    static WireValue ofUnsigned(uint16_t type, uint64_t v) { WireValue w; w.type = type; w.u = v; w.i = int64_t(v); return w; }
    static WireValue ofString(std::string s) { WireValue w; w.type = 0xFFFF; w.str = std::move(s); return w; }
    bool operator==(const WireValue &) const = default;
};

struct PropDescData {
    uint16_t code = 0;
    uint16_t dataType = 0;
    uint8_t getSet = 0;
    WireValue factoryDefault;
    WireValue current;
    uint8_t formFlag = 0;  // 0 none, 1 range, 2 enumeration
    WireValue rangeMin, rangeMax, rangeStep;
    std::vector<WireValue> enumValues;
};

struct PropListEntry {
    uint32_t handle = 0;
    uint16_t code = 0;
    WireValue value;  // value.type is the entry's data type
};

// True for the data types these parsers take: INT8 ... UINT64 and string. Arrays and 128-bit
// integers are refused.
bool isSupportedType(uint16_t type);

bool readValue(std::span<const uint8_t> data, size_t &offset, uint16_t type, WireValue &out);
bool parseValue(std::span<const uint8_t> data, uint16_t type, WireValue &out);  // whole span
bool parseDeviceInfo(std::span<const uint8_t> data, DeviceInfoData &out);
bool parseStorageInfo(std::span<const uint8_t> data, StorageInfoData &out);
bool parseObjectInfo(std::span<const uint8_t> data, ObjectInfoData &out);
bool parsePropDesc(std::span<const uint8_t> data, PropDescData &out);
// The most entries an object property list may hold, and so the most objects a camera the
// client can list may have.
inline constexpr size_t kMaxPropListEntries = 1u << 20;
// `maxEntries` bounds the list a peer can make us build.
bool parsePropList(std::span<const uint8_t> data, std::vector<PropListEntry> &out,
                   size_t maxEntries = kMaxPropListEntries);
bool parseU32Array(std::span<const uint8_t> data, std::vector<uint32_t> &out);

void encodeValue(std::vector<uint8_t> &out, const WireValue &v);
std::vector<uint8_t> encodeDeviceInfo(const DeviceInfoData &d);
std::vector<uint8_t> encodeStorageInfo(const StorageInfoData &s);
std::vector<uint8_t> encodeObjectInfo(const ObjectInfoData &o);
std::vector<uint8_t> encodePropDesc(const PropDescData &d);
std::vector<uint8_t> encodePropList(const std::vector<PropListEntry> &entries);
std::vector<uint8_t> encodeU32Array(const std::vector<uint32_t> &v);

}  // namespace wcam::ptp
