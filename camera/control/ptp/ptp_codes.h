// PTP operation, response, event, format and data-type codes used by the client and the simulator.
#pragma once

#include <cstdint>

namespace wcam::ptp {

// Operations
constexpr uint16_t kOpGetDeviceInfo = 0x1001;
// The 0x10xx codes are standard PTP operations; 0x9802, 0x9803 and 0x9805 are MTP object-property
// operations, which getObjectPropList and resolution use.
constexpr uint16_t kOpOpenSession = 0x1002;
constexpr uint16_t kOpCloseSession = 0x1003;
constexpr uint16_t kOpGetStorageIDs = 0x1004;
constexpr uint16_t kOpGetStorageInfo = 0x1005;
constexpr uint16_t kOpGetObjectHandles = 0x1007;
constexpr uint16_t kOpGetObjectInfo = 0x1008;
constexpr uint16_t kOpGetObject = 0x1009;
constexpr uint16_t kOpGetThumb = 0x100A;
constexpr uint16_t kOpDeleteObject = 0x100B;
// capture() sends this with the two parameters 0 and 0 and passes on only the translated result.
constexpr uint16_t kOpInitiateCapture = 0x100E;
constexpr uint16_t kOpFormatStore = 0x100F;
constexpr uint16_t kOpGetDevicePropDesc = 0x1014;
constexpr uint16_t kOpGetDevicePropValue = 0x1015;
constexpr uint16_t kOpSetDevicePropValue = 0x1016;
constexpr uint16_t kOpGetObjectPropDesc = 0x9802;
constexpr uint16_t kOpGetObjectPropValue = 0x9803;
constexpr uint16_t kOpGetObjectPropList = 0x9805;
constexpr uint16_t kOpCustom = 0x9601;
constexpr uint16_t kOpQuickView = 0x9602;

// Responses
constexpr uint16_t kRcOk = 0x2001;
constexpr uint16_t kRcGeneralError = 0x2002;
constexpr uint16_t kRcOperationNotSupported = 0x2005;
constexpr uint16_t kRcInvalidParameter = 0x2006;
constexpr uint16_t kRcInvalidStorageId = 0x2008;
constexpr uint16_t kRcInvalidObjectHandle = 0x2009;
constexpr uint16_t kRcDevicePropNotSupported = 0x200A;
constexpr uint16_t kRcDeviceBusy = 0x2019;
constexpr uint16_t kRcInvalidDevicePropValue = 0x201C;
constexpr uint16_t kRcTransactionCancelled = 0x201F;
// customOperation copies the first response parameter back only on this code; plain kRcOk leaves
// its value unchanged.
constexpr uint16_t kRcVendorCustomOk = 0xA601;

// The transport's own results, outside the camera's response range.
constexpr uint16_t kErrTimeout = 0x02FA;
// translateResult gives timeout, cancel and bad-parameter their own results; kErrResponseExpected,
// kErrData and kErrIo fall to -1, so fileGet turns kErrData into -6 itself before translating.
constexpr uint16_t kErrCancel = 0x02FB;
constexpr uint16_t kErrBadParam = 0x02FC;
constexpr uint16_t kErrResponseExpected = 0x02FD;
constexpr uint16_t kErrData = 0x02FE;  // a malformed or oversized reply
constexpr uint16_t kErrIo = 0x02FF;    // the connection broke

// Events
constexpr uint16_t kEvtObjectAdded = 0x4002;
constexpr uint16_t kEvtObjectRemoved = 0x4003;
constexpr uint16_t kEvtDevicePropChanged = 0x4006;
constexpr uint16_t kEvtObjectInfoChanged = 0x4007;
constexpr uint16_t kEvtDeviceInfoChanged = 0x4008;
constexpr uint16_t kEvtStoreFull = 0x400A;
constexpr uint16_t kEvtCaptureComplete = 0x400D;
constexpr uint16_t kEvtVendor = 0xC601;
// waitForEvent stores this code before waiting, so a timeout returns 0 with this code and no
// event.
constexpr uint16_t kEvtNone = 0xF001;  // no event arrived in the wait

// Object formats
constexpr uint16_t kFmtUndefined = 0x3000;
// Folders: findFolder lists only children of this format, and fileGet refuses a full download of
// one.
constexpr uint16_t kFmtAssociation = 0x3001;
constexpr uint16_t kFmtText = 0x3004;
constexpr uint16_t kFmtMp4Legacy = 0x300D;
// fileGet allows a thumbnail for any format whose high byte is 0x38, such as this one, even when
// no thumbnail size is given.
constexpr uint16_t kFmtJpeg = 0x3801;
constexpr uint16_t kFmtMp4 = 0xB982;

// Data types
constexpr uint16_t kTypeInt8 = 0x0001;
constexpr uint16_t kTypeUint8 = 0x0002;
constexpr uint16_t kTypeInt16 = 0x0003;
constexpr uint16_t kTypeUint16 = 0x0004;
constexpr uint16_t kTypeInt32 = 0x0005;
constexpr uint16_t kTypeUint32 = 0x0006;
constexpr uint16_t kTypeInt64 = 0x0007;
constexpr uint16_t kTypeUint64 = 0x0008;
// WireValue::ofString writes the literal 0xFFFF, which has to stay equal to this code.
constexpr uint16_t kTypeString = 0xFFFF;

// Translation of a response or transport code into the driver result the client passes on.
constexpr int translateResult(uint16_t rc)
{
    // Example: kRcInvalidParameter 0x2006 and kErrBadParam both give -2; kErrData 0x02FE and any
    // unlisted camera response give -1.
    switch (rc) {
    case kRcOk: return 0;
    case kErrTimeout: return -10;
    case kErrCancel: return -112;
    case kErrBadParam:
    case kRcInvalidParameter: return -2;
    case kRcOperationNotSupported: return -6;
    case kRcDeviceBusy: return -110;
    default: return -1;
    }
}

}  // namespace wcam::ptp
