// Taking integer values out of property descriptors and putting them into PropertyValue, by
// the PTP data type the caller names.
#pragma once

#include <cstdint>

#include "ptp_client.h"

namespace wcam {

inline constexpr int kPtpDataInt8 = 0x0001;
inline constexpr int kPtpDataInt16 = 0x0003;
inline constexpr int kPtpDataInt32 = 0x0005;

/// INT8 and INT16 sign-extended, UINT8 and UINT16 zero-extended, INT32 and UINT32 as they are;
/// any other type gives 0xFFFFFFFF.
uint32_t propertyValueToUint32(const PropertyValue &value, int dataType);

/// A value the client stored at `storedType` (a descriptor's own type), read at
/// `requestedType`: its bits at the stored width, cut to the requested width and extended by
/// the requested type's sign, as a read through a different member of a value union would.
uint32_t propertyValueToUint32(const PropertyValue &value, int storedType, int requestedType);

/// The value stored at `dataType`'s width (the member that type uses); other types store it
/// in the 32-bit members.
PropertyValue propertyValueFromUint32(uint32_t value, int dataType);

/// A string value.
PropertyValue propertyValueFromString(const char *text);

} // namespace wcam
