// Property value conversion by PTP data type.
#include "property_value.h"

namespace wcam {

uint32_t propertyValueToUint32(const PropertyValue &value, int dataType)
{
    // E.g. INT8 -1 gives 0xFFFFFFFF and UINT8 255 gives 255.
    switch (dataType) {
    case kPtpDataInt8:
        return uint32_t(int32_t(value.i8));
    case kPtpDataUint8:
        return value.u8;
    case kPtpDataInt16:
        return uint32_t(int32_t(value.i16));
    case kPtpDataUint16:
        return value.u16;
    case kPtpDataInt32:
        return uint32_t(value.i32);
    case kPtpDataUint32:
        return value.u32;
    default:
        return 0xFFFFFFFFu;
    }
}

uint32_t propertyValueToUint32(const PropertyValue &value, int storedType, int requestedType)
{
    uint64_t bits;
    // Bits are taken at the stored width, so an INT16 -1 becomes 0xFFFF, not a sign-extended
    // value.
    switch (storedType) {
    case kPtpDataInt8: bits = uint8_t(value.i8); break;
    case kPtpDataUint8: bits = value.u8; break;
    case kPtpDataInt16: bits = uint16_t(value.i16); break;
    case kPtpDataUint16: bits = value.u16; break;
    case kPtpDataInt32: bits = uint32_t(value.i32); break;
    case kPtpDataUint32: bits = value.u32; break;
    // An unknown stored type reads the value's own member at the requested type.
    default: return propertyValueToUint32(value, requestedType);
    }
    // Every member is filled from the same bits for the requested case to pick from: a stored
    // UINT16 0xFF80 read as INT8 gives -128, returned as 0xFFFFFF80.
    PropertyValue as;
    as.i8 = int8_t(bits);
    as.u8 = uint8_t(bits);
    as.i16 = int16_t(bits);
    as.u16 = uint16_t(bits);
    as.i32 = int32_t(uint32_t(bits));
    as.u32 = uint32_t(bits);
    return propertyValueToUint32(as, requestedType);
}

PropertyValue propertyValueFromUint32(uint32_t value, int dataType)
{
    PropertyValue v;
    switch (dataType) {
    case kPtpDataInt8:
        v.i8 = int8_t(value);
        break;
    case kPtpDataUint8:
        v.u8 = uint8_t(value);
        break;
    case kPtpDataInt16:
        v.i16 = int16_t(value);
        break;
    case kPtpDataUint16:
        v.u16 = uint16_t(value);
        break;
    case kPtpDataInt32:
        v.i32 = int32_t(value);
        break;
    // Both u32 and i32 are set, so a read at INT32 or UINT32 gives the value back.
    default:
        v.u32 = value;
        v.i32 = int32_t(value);
        break;
    }
    return v;
}

PropertyValue propertyValueFromString(const char *text)
{
    PropertyValue v;
    // A null pointer becomes an empty string.
    v.str = text ? text : "";
    return v;
}

} // namespace wcam
