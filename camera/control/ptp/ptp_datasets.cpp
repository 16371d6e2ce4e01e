// PTP dataset parsers and encoders. Every count and string length comes from the peer and is
// checked against the remaining bytes before anything is allocated or copied.
#include "ptp/ptp_datasets.h"

#include "ptp/ptp_codec.h"
#include "ptp/ptp_codes.h"

namespace wcam::ptp {

namespace {

// Wire width of each integer type; 0 means not an integer, which isSupportedType then accepts only
// for strings and writeValue writes as a string.
size_t typeSize(uint16_t type)
{
    switch (type) {
    case kTypeInt8:
    case kTypeUint8: return 1;
    case kTypeInt16:
    case kTypeUint16: return 2;
    case kTypeInt32:
    case kTypeUint32: return 4;
    case kTypeInt64:
    case kTypeUint64: return 8;
    default: return 0;
    }
}

bool isSigned(uint16_t type)
{
    return type == kTypeInt8 || type == kTypeInt16 || type == kTypeInt32 || type == kTypeInt64;
}

// Resets `out` first so nothing from an earlier value survives; a string goes to `str`, an integer
// to both `u` and `i`.
bool readValue(ByteReader &r, uint16_t type, WireValue &out)
{
    out = WireValue{};
    out.type = type;
    if (type == kTypeString)
        return r.ptpString(out.str);
    size_t n = typeSize(type);
    if (n == 0)
        return false;
    uint64_t raw = 0;
    // Each branch reads exactly n bytes and widens them into `raw`; the read fails only when fewer
    // than n bytes remain.
    bool ok = n == 1 ? [&] { uint8_t v; bool b = r.u8(v); raw = v; return b; }()
            : n == 2 ? [&] { uint16_t v; bool b = r.u16(v); raw = v; return b; }()
            : n == 4 ? [&] { uint32_t v; bool b = r.u32(v); raw = v; return b; }()
                     : r.u64(raw);
    if (!ok)
        return false;
    out.u = raw;
    if (isSigned(type)) {
        // Sign extension by shifting up and back. INT8 0xFF: shift 56, the arithmetic shift back
        // gives i = -1 and u = 0xFFFFFFFFFFFFFFFF. For INT64 the shift is 0 and raw is used as is,
        // since a shift by 64 is undefined.
        int shift = int(64 - 8 * n);
        out.i = shift ? int64_t(raw << shift) >> shift : int64_t(raw);
        out.u = uint64_t(out.i);
    } else {
        // Same bits as a signed number: a UINT64 above 2^63 shows up negative in `i`.
        out.i = int64_t(raw);
    }
    return true;
}

// Dispatches on width, so a value whose type has size 0 is written as a PTP string of `str`;
// setDevicePropValue checks the type before it gets here.
void writeValue(ByteWriter &w, const WireValue &v)
{
    switch (typeSize(v.type)) {
    case 1: w.u8(uint8_t(v.u)); break;
    case 2: w.u16(uint16_t(v.u)); break;
    case 4: w.u32(uint32_t(v.u)); break;
    case 8: w.u64(v.u); break;
    default: w.ptpString(v.str); break;
    }
}

}  // namespace

bool isSupportedType(uint16_t type)
{
    return type == kTypeString || typeSize(type) != 0;
}

// Advances `offset` by the bytes used only on success; on failure `offset` stays unchanged. An
// offset equal to the size gives an empty reader, so the read itself fails.
bool readValue(std::span<const uint8_t> data, size_t &offset, uint16_t type, WireValue &out)
{
    if (offset > data.size())
        return false;
    ByteReader r(data.subspan(offset));
    if (!readValue(r, type, out))
        return false;
    offset += r.position();
    return true;
}

// Trailing bytes are refused: a UINT16 value sent in 3 bytes fails even though its first 2 bytes
// read.
bool parseValue(std::span<const uint8_t> data, uint16_t type, WireValue &out)
{
    ByteReader r(data);
    return readValue(r, type, out) && r.remaining() == 0;
}

// The chain stops at the first field that fails, leaving later fields at their defaults; the order
// must match encodeDeviceInfo.
bool parseDeviceInfo(std::span<const uint8_t> data, DeviceInfoData &d)
{
    ByteReader r(data);
    d = DeviceInfoData{};
    return r.u16(d.standardVersion) && r.u32(d.vendorExtensionId) && r.u16(d.vendorExtensionVersion) &&
           r.ptpString(d.vendorExtensionDesc) && r.u16(d.functionalMode) && r.array(d.operations) &&
           r.array(d.events) && r.array(d.properties) && r.array(d.captureFormats) && r.array(d.imageFormats) &&
           r.ptpString(d.manufacturer) && r.ptpString(d.model) && r.ptpString(d.deviceVersion) &&
           r.ptpString(d.serialNumber);
}

bool parseStorageInfo(std::span<const uint8_t> data, StorageInfoData &s)
{
    ByteReader r(data);
    s = StorageInfoData{};
    return r.u16(s.storageType) && r.u16(s.filesystemType) && r.u16(s.accessCapability) && r.u64(s.maxCapacity) &&
           r.u64(s.freeSpaceInBytes) && r.u32(s.freeSpaceInImages) && r.ptpString(s.description) &&
           r.ptpString(s.volumeLabel);
}

// Every field up to the filename is required; a dataset that ends earlier fails.
bool parseObjectInfo(std::span<const uint8_t> data, ObjectInfoData &o)
{
    ByteReader r(data);
    o = ObjectInfoData{};
    if (!(r.u32(o.storageId) && r.u16(o.objectFormat) && r.u16(o.protectionStatus) && r.u32(o.compressedSize) &&
          r.u16(o.thumbFormat) && r.u32(o.thumbCompressedSize) && r.u32(o.thumbPixWidth) &&
          r.u32(o.thumbPixHeight) && r.u32(o.imagePixWidth) && r.u32(o.imagePixHeight) &&
          r.u32(o.imageBitDepth) && r.u32(o.parentObject) && r.u16(o.associationType) &&
          r.u32(o.associationDesc) && r.u32(o.sequenceNumber) && r.ptpString(o.filename)))
        return false;
    // The dates and keywords are optional at the end of the dataset.
    if (r.remaining() && !r.ptpString(o.captureDate))
        return false;
    // Each optional string is read only if bytes remain, so data may end cleanly after any of
    // them; bytes that remain but do not form a valid string fail.
    if (r.remaining() && !r.ptpString(o.modificationDate))
        return false;
    if (r.remaining() && !r.ptpString(o.keywords))
        return false;
    return true;
}

bool parsePropDesc(std::span<const uint8_t> data, PropDescData &d)
{
    ByteReader r(data);
    d = PropDescData{};
    if (!r.u16(d.code) || !r.u16(d.dataType) || !r.u8(d.getSet))
        return false;
    // Checked before any value is read, because an unknown type has no width to read by.
    if (!isSupportedType(d.dataType))
        return false;
    if (!readValue(r, d.dataType, d.factoryDefault) || !readValue(r, d.dataType, d.current) || !r.u8(d.formFlag))
        return false;
    // Range form: min, max and step, in that order and all of the property's type.
    if (d.formFlag == 1)
        return readValue(r, d.dataType, d.rangeMin) && readValue(r, d.dataType, d.rangeMax) &&
               readValue(r, d.dataType, d.rangeStep);
    if (d.formFlag == 2) {
        uint16_t count = 0;
        if (!r.u16(count))
            return false;
        // Each element takes at least one byte: a count beyond the data is refused before reserving.
        size_t minSize = d.dataType == kTypeString ? 1 : typeSize(d.dataType);
        // Example: UINT32 with count 1000 needs at least 4000 bytes; with 100 left it fails. A
        // string counts 1 byte per element, its empty form.
        if (size_t(count) * minSize > r.remaining())
            return false;
        d.enumValues.resize(count);
        for (auto &v : d.enumValues)
            if (!readValue(r, d.dataType, v))
                return false;
        return true;
    }
    // Form flags other than 0, 1 and 2 are refused.
    return d.formFlag == 0;
}

// The count is checked against both the bytes left and `maxEntries` before reserving; for example,
// count 10 with 50 bytes left needs 90 and fails.
bool parsePropList(std::span<const uint8_t> data, std::vector<PropListEntry> &out, size_t maxEntries)
{
    ByteReader r(data);
    out.clear();
    uint32_t count = 0;
    if (!r.u32(count))
        return false;
    // Each entry is at least handle, code, type and a one-byte value.
    constexpr size_t kMinEntry = 4 + 2 + 2 + 1;
    if (uint64_t(count) * kMinEntry > r.remaining() || count > maxEntries)
        return false;
    out.reserve(count);
    for (uint32_t n = 0; n < count; ++n) {
        PropListEntry e;
        uint16_t type = 0;
        if (!r.u32(e.handle) || !r.u16(e.code) || !r.u16(type))
            return false;
        if (!isSupportedType(type))
            return false;  // array types and 128-bit integers are not taken
        if (!readValue(r, type, e.value))
            return false;
        out.push_back(std::move(e));
    }
    return true;
}

bool parseU32Array(std::span<const uint8_t> data, std::vector<uint32_t> &out)
{
    ByteReader r(data);
    return r.array(out);
}

// Appends to `out` rather than replacing it, so callers can build a payload piece by piece.
void encodeValue(std::vector<uint8_t> &out, const WireValue &v)
{
    ByteWriter w;
    writeValue(w, v);
    out.insert(out.end(), w.data().begin(), w.data().end());
}

std::vector<uint8_t> encodeDeviceInfo(const DeviceInfoData &d)
{
    ByteWriter w;
    w.u16(d.standardVersion);
    w.u32(d.vendorExtensionId);
    w.u16(d.vendorExtensionVersion);
    w.ptpString(d.vendorExtensionDesc);
    w.u16(d.functionalMode);
    w.array(d.operations);
    w.array(d.events);
    w.array(d.properties);
    w.array(d.captureFormats);
    w.array(d.imageFormats);
    w.ptpString(d.manufacturer);
    w.ptpString(d.model);
    w.ptpString(d.deviceVersion);
    w.ptpString(d.serialNumber);
    return std::move(w.data());
}

std::vector<uint8_t> encodeStorageInfo(const StorageInfoData &s)
{
    ByteWriter w;
    w.u16(s.storageType);
    w.u16(s.filesystemType);
    w.u16(s.accessCapability);
    w.u64(s.maxCapacity);
    w.u64(s.freeSpaceInBytes);
    w.u32(s.freeSpaceInImages);
    w.ptpString(s.description);
    w.ptpString(s.volumeLabel);
    return std::move(w.data());
}

std::vector<uint8_t> encodeObjectInfo(const ObjectInfoData &o)
{
    ByteWriter w;
    w.u32(o.storageId);
    w.u16(o.objectFormat);
    w.u16(o.protectionStatus);
    w.u32(o.compressedSize);
    w.u16(o.thumbFormat);
    w.u32(o.thumbCompressedSize);
    w.u32(o.thumbPixWidth);
    w.u32(o.thumbPixHeight);
    w.u32(o.imagePixWidth);
    w.u32(o.imagePixHeight);
    w.u32(o.imageBitDepth);
    w.u32(o.parentObject);
    w.u16(o.associationType);
    w.u32(o.associationDesc);
    w.u32(o.sequenceNumber);
    w.ptpString(o.filename);
    // The three optional strings are always written; an empty one is a single zero byte, which
    // parseObjectInfo reads back as empty.
    w.ptpString(o.captureDate);
    w.ptpString(o.modificationDate);
    w.ptpString(o.keywords);
    return std::move(w.data());
}

std::vector<uint8_t> encodePropDesc(const PropDescData &d)
{
    ByteWriter w;
    w.u16(d.code);
    w.u16(d.dataType);
    w.u8(d.getSet);
    writeValue(w, d.factoryDefault);
    writeValue(w, d.current);
    w.u8(d.formFlag);
    if (d.formFlag == 1) {
        writeValue(w, d.rangeMin);
        writeValue(w, d.rangeMax);
        writeValue(w, d.rangeStep);
    } else if (d.formFlag == 2) {
        // The enumeration count is a u16 on the wire, the width parsePropDesc reads.
        w.u16(uint16_t(d.enumValues.size()));
        for (const auto &v : d.enumValues)
            writeValue(w, v);
    }
    return std::move(w.data());
}

std::vector<uint8_t> encodePropList(const std::vector<PropListEntry> &entries)
{
    ByteWriter w;
    w.u32(uint32_t(entries.size()));
    for (const auto &e : entries) {
        w.u32(e.handle);
        w.u16(e.code);
        // The type goes before the value so parsePropList knows the width to read.
        w.u16(e.value.type);
        writeValue(w, e.value);
    }
    return std::move(w.data());
}

std::vector<uint8_t> encodeU32Array(const std::vector<uint32_t> &v)
{
    ByteWriter w;
    w.array(v);
    return std::move(w.data());
}

}  // namespace wcam::ptp
