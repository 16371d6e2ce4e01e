// WcamProperty and its implementation: named and generic device property reads and writes,
// the supported property list and the live stream format.
//
// Index:
//   ---- Named settings ----      the table of the seven cached settings and their bodies
//   ---- Generic operations ----  integer write, read and supported values; strings
//   ---- Capabilities and stream ----
//   ---- Public forwarding ----
#include <wcam/wcam_property.h>

#include <mutex>

#include <wcam/wcam_error.h>
#include <wcam/wcam_stream_format.h>

#include "api_scope.h"
#include "camera_capability.h"
#include "property_util.h"
#include "property_value.h"
#include "sdk_log.h"
#include "socket_util.h"
#include "wcam_property_pimpl.h"
#include "wcam_session_pimpl.h"

using namespace wcam;

namespace {

// Every operation here asks prepareCameraMode for this mode. The named and generic paths differ
// only in the keep-mode list they pass with it.
constexpr int kStillMode = 3;

// Releases a descriptor through the client that made it, on every way out.
class DescriptorHold {
public:
    // slot() is handed to getDevicePropDesc. Whatever that call leaves in desc_, even after a
    // failed fetch, is released through this client when the hold leaves scope.
    explicit DescriptorHold(PTPClient *client) : client_(client) {}
    ~DescriptorHold()
    {
        // Both pointers must be set. An untouched slot, or a hold made with a null client, frees
        // nothing.
        if (desc_ && client_)
            client_->freeDevicePropDesc(desc_);
    }
    // Copying is removed, so each descriptor is freed by exactly one hold.
    DescriptorHold(const DescriptorHold &) = delete;
    DescriptorHold &operator=(const DescriptorHold &) = delete;

    // This is the out-parameter for getDevicePropDesc. get() stays null until a fetch fills it.
    DevicePropDesc **slot() { return &desc_; }
    DevicePropDesc *get() const { return desc_; }

private:
    PTPClient *client_;
    DevicePropDesc *desc_ = nullptr;
};

// A null descriptor counts as not an enumeration, so callers treat a missing descriptor like one
// without a value list.
bool isEnumeration(const DevicePropDesc *desc)
{
    return desc && desc->formFlag == DevicePropDesc::kFormEnumeration;
}

} // namespace

// ---- Named settings ----

struct WcamProperty_pimpl::NamedInfo {
    // The device property code used for the descriptor fetch, the reads and the writes.
    int code;
    // The PTP type used in requests, and the target width of every conversion to or from unsigned.
    int dataType;
    int refusal;        // setter: a value the camera does not list
    int emptyRefusal;   // string setters: a listed empty string
    int readFailure;    // named read: the camera read failed (0: the read is a generic read)
    bool ownCheckCode;  // named read: a failed mode check returns its own code instead of WCAM_ERR_MODE_NOT_ALLOWED
};

// The enum value indexes the table directly, so setting must be one of the kNamedSettingCount
// values.
const WcamProperty_pimpl::NamedInfo &WcamProperty_pimpl::info(NamedSetting setting)
{
    // Rows must stay in the enum's order. The rows with a zero readFailure are kCaptureDelay and
    // kBurstNumber, whose getters read through __getCurrentPropertyValue. emptyRefusal is
    // consulted only by setNamedStringLocked, so it matters only for the two string rows.
    static const NamedInfo kTable[kNamedSettingCount] = {
        /* kImageSize */ {WCAM_PROPERTY_IMAGE_SIZE, kPtpDataString, WCAM_ERR_IMAGE_SIZE_VALUE,
                          WCAM_ERR_WHITE_BALANCE_VALUE, WCAM_ERR_IMAGE_SIZE_READ, false},
        /* kVideoSize */ {WCAM_PROPERTY_VIDEO_SIZE, kPtpDataString, WCAM_ERR_VIDEO_SIZE_VALUE,
                          WCAM_ERR_VIDEO_SIZE_VALUE, WCAM_ERR_VIDEO_SIZE_READ, false},
        /* kDateStamp */ {WCAM_PROPERTY_DATE_STAMP, kPtpDataUint8, WCAM_ERR_DATE_STAMP_VALUE, 0,
                          WCAM_ERR_DATE_STAMP_READ, true},
        /* kCaptureDelay */ {WCAM_PROPERTY_CAPTURE_DELAY, kPtpDataUint32, WCAM_ERR_CAPTURE_DELAY_VALUE, 0, 0, false},
        /* kWhiteBalance */ {WCAM_PROPERTY_WHITE_BALANCE, kPtpDataUint16, WCAM_ERR_WHITE_BALANCE_VALUE, 0,
                             WCAM_ERR_WHITE_BALANCE_READ, false},
        /* kLightFrequency */ {WCAM_PROPERTY_LIGHT_FREQUENCY, kPtpDataUint8, WCAM_ERR_LIGHT_FREQUENCY_VALUE, 0,
                               WCAM_ERR_LIGHT_FREQUENCY_READ, false},
        /* kBurstNumber */ {WCAM_PROPERTY_BURST_NUMBER, kPtpDataUint16, WCAM_ERR_BURST_NUMBER_VALUE, 0, 0, false},
    };
    return kTable[setting];
}

// Both timeouts are fixed here from the connection mode. A null session takes mode 0's values, but
// every operation below calls through session_.
WcamProperty_pimpl::WcamProperty_pimpl(WcamSession_pimpl *session)
    : session_(session),
      defaultTimeout_(defaultSocketTimeout(session ? session->getConnectionMode() : 0)),
      longTimeout_(longSocketTimeout(session ? session->getConnectionMode() : 0))
{
}

// Cached descriptors are freed through the session's current client. Each slot is nulled even when
// there is no client to free it through.
WcamProperty_pimpl::~WcamProperty_pimpl()
{
    // The session keeps its client until every implementation object is gone.
    PTPClient *client = session_ ? session_->getPTPClient() : nullptr;
    for (DevicePropDesc *&desc : cache_) {
        if (desc && client)
            client->freeDevicePropDesc(desc);
        desc = nullptr;
    }
}

// Named and generic operations ask for the same mode but keep different sets of current modes:
// namedKeepModes_ here, genericKeepModes_ in prepareGenericMode.
int WcamProperty_pimpl::prepareNamedMode()
{
    return session_->prepareCameraMode(kStillMode, namedKeepModes_);
}

int WcamProperty_pimpl::prepareGenericMode()
{
    return session_->prepareCameraMode(kStillMode, genericKeepModes_);
}

// The caller holds the session's PTP-client mutex. The first successful fetch stays cached for
// this object's life: later calls return WCAM_OK with no camera traffic, so setters and supported
// lists keep using the list the camera gave the first time.
int WcamProperty_pimpl::cacheDescriptorLocked(NamedSetting setting)
{
    if (cache_[setting])
        return WCAM_OK;
    PTPClient *client = session_->getPTPClient();
    if (!client)
        return WCAM_ERR_NO_PTP_CLIENT;
    const NamedInfo &ni = info(setting);
    DevicePropDesc *desc = nullptr;
    int rc = client->getDevicePropDesc(ni.code, ni.dataType, DevicePropDesc::kFormEnumeration, &desc, defaultTimeout_);
    // A failed fetch frees whatever it returned and leaves the slot null, so the next call fetches
    // again.
    if (rc != WCAM_OK) {
        if (desc)
            client->freeDevicePropDesc(desc);
        return rc;
    }
    cache_[setting] = desc;
    return WCAM_OK;
}

// The steps run in order: mode, cached descriptor, list check, write. A value missing from the
// list gets the row's refusal without a write. A descriptor of any other form leaves listed false,
// so every value is refused.
int WcamProperty_pimpl::setNamedLocked(NamedSetting setting, unsigned value)
{
    if (int rc = prepareNamedMode(); rc != 0)
        return rc;
    if (int rc = cacheDescriptorLocked(setting); rc != 0)
        return rc;
    const NamedInfo &ni = info(setting);
    const DevicePropDesc *desc = cache_[setting];
    bool listed = false;
    if (isEnumeration(desc)) {
        // Each entry at the setting's width, zero-extended, against all 32 bits of the argument.
        for (const PropertyValue &entry : desc->enumeration) {
            // The whole 32 bits are compared. For a uint8 setting that lists 50, the argument 50
            // matches, but 306 (0x132) does not, even though its low byte is 0x32.
            if (propertyValueToUint32(entry, desc->dataType, ni.dataType) == value) {
                listed = true;
                break;
            }
        }
    }
    if (!listed) {
        // Only the capture delay logs its refusal; the other settings return the code without a
        // log line.
        if (setting == kCaptureDelay)
            sdkLog(kChannelPtp, kLevelError, "captureDelay", "not support: %d\n", int(value));
        return ni.refusal;
    }
    // The client is fetched again because a cache hit returns before cacheDescriptorLocked ever
    // checks for one.
    PTPClient *client = session_->getPTPClient();
    if (!client)
        return WCAM_ERR_NO_PTP_CLIENT;
    // The value is packed at the row's width, the same width it was checked against above.
    PropertyValue out = propertyValueFromUint32(value, ni.dataType);
    return client->setDevicePropValue(ni.code, ni.dataType, &out, defaultTimeout_);
}

// The steps follow setNamedLocked, but entries are compared byte for byte with entry.str, case
// included, and the descriptor's data type is not consulted.
int WcamProperty_pimpl::setNamedStringLocked(NamedSetting setting, const std::string &value)
{
    if (int rc = prepareNamedMode(); rc != 0)
        return rc;
    if (int rc = cacheDescriptorLocked(setting); rc != 0)
        return rc;
    const NamedInfo &ni = info(setting);
    const DevicePropDesc *desc = cache_[setting];
    bool listed = false;
    if (isEnumeration(desc)) {
        for (const PropertyValue &entry : desc->enumeration) {
            if (entry.str == value) {
                listed = true;
                break;
            }
        }
    }
    // The list check comes first. An empty string the camera does not list gets refusal; only a
    // listed empty string reaches emptyRefusal.
    if (!listed)
        return ni.refusal;
    if (value.empty())
        return ni.emptyRefusal;
    PTPClient *client = session_->getPTPClient();
    if (!client)
        return WCAM_ERR_NO_PTP_CLIENT;
    PropertyValue out = propertyValueFromString(value.c_str());
    // The value is written as a string type whatever the row holds; both string rows hold that
    // type.
    return client->setDevicePropValue(ni.code, kPtpDataString, &out, defaultTimeout_);
}

// The cached descriptor is not used, because its current value dates from its first fetch; the
// live value is read on every call. The caller passes a non-null value, and on failure *value is
// not written.
int WcamProperty_pimpl::getNamedLocked(NamedSetting setting, unsigned *value)
{
    const NamedInfo &ni = info(setting);
    // Only kDateStamp passes the mode check's own code through. Every other row reports
    // WCAM_ERR_MODE_NOT_ALLOWED whatever the check returned.
    if (int rc = prepareNamedMode(); rc != 0)
        return ni.ownCheckCode ? rc : WCAM_ERR_MODE_NOT_ALLOWED;
    PTPClient *client = session_->getPTPClient();
    PropertyValue v;
    // A missing client and a failed read both give the row's readFailure.
    if (!client || client->getDevicePropValue(ni.code, ni.dataType, &v, defaultTimeout_) != 0)
        return ni.readFailure;
    *value = propertyValueToUint32(v, ni.dataType);
    return WCAM_OK;
}

// Failures map as in getNamedLocked. value is assigned only on success, so a failure leaves the
// caller's string as it was.
int WcamProperty_pimpl::getNamedStringLocked(NamedSetting setting, std::string &value)
{
    const NamedInfo &ni = info(setting);
    if (int rc = prepareNamedMode(); rc != 0)
        return ni.ownCheckCode ? rc : WCAM_ERR_MODE_NOT_ALLOWED;
    PTPClient *client = session_->getPTPClient();
    PropertyValue v;
    if (!client || client->getDevicePropValue(ni.code, kPtpDataString, &v, defaultTimeout_) != 0)
        return ni.readFailure;
    value = v.str;
    return WCAM_OK;
}

// Either output may be null and is then skipped. The outputs are cleared only after the mode and
// descriptor steps succeed, so a failure leaves the caller's vectors untouched. A descriptor of
// another form gives empty lists with WCAM_OK.
int WcamProperty_pimpl::supportedNamedLocked(NamedSetting setting, std::vector<unsigned> *values,
                                             std::vector<std::string> *strings)
{
    if (int rc = prepareNamedMode(); rc != 0)
        return rc;
    if (int rc = cacheDescriptorLocked(setting); rc != 0)
        return rc;
    const NamedInfo &ni = info(setting);
    const DevicePropDesc *desc = cache_[setting];
    if (values)
        values->clear();
    if (strings)
        strings->clear();
    if (!isEnumeration(desc))
        return WCAM_OK;
    for (const PropertyValue &entry : desc->enumeration) {
        if (values)
            values->push_back(propertyValueToUint32(entry, desc->dataType, ni.dataType));
        if (strings)
            strings->push_back(entry.str);
    }
    return WCAM_OK;
}

// One named operation: the client lock, the API lines, the body.
#define NAMED_OP(name, body)                                                                                           \
    do {                                                                                                               \
        std::lock_guard lock(session_->ptpClientMutex());                                                              \
        ApiScope scope(name);                                                                                          \
        return body;                                                                                                   \
    } while (0)

// The macro returns from inside its block. The lock is taken before the ApiScope, so the scope
// ends while the lock is still held.
int WcamProperty_pimpl::setWhiteBalance(unsigned value)
{
    NAMED_OP("setWhiteBalance", setNamedLocked(kWhiteBalance, value));
}
int WcamProperty_pimpl::getCurrentWhiteBalance(unsigned *value)
{
    // The null check runs before the lock and the ApiScope, so a bad argument causes no camera
    // traffic.
    if (!value)
        return WCAM_ERR_INVALID_ARGUMENT;
    NAMED_OP("getCurrentWhiteBalance", getNamedLocked(kWhiteBalance, value));
}
int WcamProperty_pimpl::getSupportedWhiteBalances(std::vector<unsigned> &values)
{
    NAMED_OP("getSupportedWhiteBalances", supportedNamedLocked(kWhiteBalance, &values, nullptr));
}

int WcamProperty_pimpl::setCaptureDelay(unsigned value)
{
    NAMED_OP("setCaptureDelay", setNamedLocked(kCaptureDelay, value));
}
int WcamProperty_pimpl::getCurrentCaptureDelay(unsigned *value)
{
    // This read goes through the generic path instead of getNamedLocked: it uses
    // genericKeepModes_, a fresh descriptor's current value and the generic error codes.
    return __getCurrentPropertyValue(WCAM_PROPERTY_CAPTURE_DELAY, kPtpDataUint32, value, defaultTimeout_);
}
int WcamProperty_pimpl::getSupportedCaptureDelays(std::vector<unsigned> &values)
{
    NAMED_OP("getSupportedCaptureDelays", supportedNamedLocked(kCaptureDelay, &values, nullptr));
}

// The string is taken by value and passed by reference into the locked body.
int WcamProperty_pimpl::setImageSize(std::string size)
{
    NAMED_OP("setImageSize", setNamedStringLocked(kImageSize, size));
}
int WcamProperty_pimpl::getCurrentImageSize(std::string &size)
{
    NAMED_OP("getCurrentImageSize", getNamedStringLocked(kImageSize, size));
}
int WcamProperty_pimpl::getSupportedImageSizes(std::vector<std::string> &sizes)
{
    NAMED_OP("getSupportedImageSizes", supportedNamedLocked(kImageSize, nullptr, &sizes));
}

int WcamProperty_pimpl::setVideoSize(std::string size)
{
    NAMED_OP("setVideoSize", setNamedStringLocked(kVideoSize, size));
}
int WcamProperty_pimpl::getCurrentVideoSize(std::string &size)
{
    NAMED_OP("getCurrentVideoSize", getNamedStringLocked(kVideoSize, size));
}
int WcamProperty_pimpl::getSupportedVideoSizes(std::vector<std::string> &sizes)
{
    NAMED_OP("getSupportedVideoSizes", supportedNamedLocked(kVideoSize, nullptr, &sizes));
}

int WcamProperty_pimpl::setLightFrequency(unsigned value)
{
    NAMED_OP("setLightFrequency", setNamedLocked(kLightFrequency, value));
}
int WcamProperty_pimpl::getCurrentLightFrequency(unsigned *value)
{
    if (!value)
        return WCAM_ERR_INVALID_ARGUMENT;
    NAMED_OP("getCurrentLightFrequency", getNamedLocked(kLightFrequency, value));
}
int WcamProperty_pimpl::getSupportedLightFrequencies(std::vector<unsigned> &values)
{
    NAMED_OP("getSupportedLightFrequencies", supportedNamedLocked(kLightFrequency, &values, nullptr));
}

int WcamProperty_pimpl::setBurstNumber(unsigned value)
{
    NAMED_OP("setBurstNumber", setNamedLocked(kBurstNumber, value));
}
int WcamProperty_pimpl::getCurrentBurstNumber(unsigned *value)
{
    // The same generic read as getCurrentCaptureDelay, at uint16 width.
    return __getCurrentPropertyValue(WCAM_PROPERTY_BURST_NUMBER, kPtpDataUint16, value, defaultTimeout_);
}
int WcamProperty_pimpl::getSupportedBurstNumbers(std::vector<unsigned> &values)
{
    NAMED_OP("getSupportedBurstNumbers", supportedNamedLocked(kBurstNumber, &values, nullptr));
}

int WcamProperty_pimpl::setDateStamp(unsigned value)
{
    NAMED_OP("setDateStamp", setNamedLocked(kDateStamp, value));
}
int WcamProperty_pimpl::getCurrentDateStamp(unsigned *value)
{
    if (!value)
        return WCAM_ERR_INVALID_ARGUMENT;
    NAMED_OP("getCurrentDateStamp", getNamedLocked(kDateStamp, value));
}
int WcamProperty_pimpl::getSupportedDateStamps(std::vector<unsigned> &values)
{
    NAMED_OP("getSupportedDateStamps", supportedNamedLocked(kDateStamp, &values, nullptr));
}

#undef NAMED_OP

// Settings over the generic operations: their own API lines around the generic one.
#define GENERIC_SUPPORTED(method, code, dataType)                                                                      \
    int WcamProperty_pimpl::method(std::vector<unsigned> &values)                                                      \
    {                                                                                                                  \
        ApiScope scope(#method);                                                                                       \
        return __getSupportedPropertyValues(code, dataType, values, defaultTimeout_);                                  \
    }
// Each use of the macro defines a whole member. #method names the outer ApiScope, so every call
// logs two nested scopes: the method's, and that of the generic function, which also takes the
// lock.
#define GENERIC_SET(method, code, dataType)                                                                            \
    int WcamProperty_pimpl::method(unsigned value)                                                                     \
    {                                                                                                                  \
        ApiScope scope(#method);                                                                                       \
        return __setPropertyValue(code, dataType, value, defaultTimeout_);                                             \
    }
// The null check of value happens inside __getCurrentPropertyValue, after the outer ApiScope has
// begun.
#define GENERIC_GET(method, code, dataType)                                                                            \
    int WcamProperty_pimpl::method(unsigned *value)                                                                    \
    {                                                                                                                  \
        ApiScope scope(#method);                                                                                       \
        return __getCurrentPropertyValue(code, dataType, value, defaultTimeout_);                                      \
    }

// Unlike the named supported lists, these append to values without clearing it, so a reused vector
// keeps its old entries in front.
GENERIC_SUPPORTED(getSupportedTimeLapseIntervals, WCAM_PROPERTY_TIMELAPSE_INTERVAL, kPtpDataUint32)
int WcamProperty_pimpl::setTimeLapseInterval(unsigned value)
{
    // Written out instead of using GENERIC_SET, so that it can log the requested interval in hex
    // before the same generic write.
    ApiScope scope("setTimeLapseInterval");
    sdkLog(kChannelPtp, kLevelInfo, "0x1015", "currValue(u18):\t0x%08x", value);
    return __setPropertyValue(WCAM_PROPERTY_TIMELAPSE_INTERVAL, kPtpDataUint32, value, defaultTimeout_);
}
// The interval is handled as uint32 here. If the camera reports another type, the set fails with
// WCAM_ERR_PROPERTY_TYPE, while this get converts the value.
GENERIC_GET(getCurrentTimeLapseInterval, WCAM_PROPERTY_TIMELAPSE_INTERVAL, kPtpDataUint32)
GENERIC_SUPPORTED(getSupportedTimeLapseDurations, WCAM_PROPERTY_TIMELAPSE_DURATION, kPtpDataUint16)
GENERIC_SET(setTimeLapseDuration, WCAM_PROPERTY_TIMELAPSE_DURATION, kPtpDataUint16)
GENERIC_GET(getCurrentTimeLapseDuration, WCAM_PROPERTY_TIMELAPSE_DURATION, kPtpDataUint16)
GENERIC_GET(getCurrentUpsideDown, WCAM_PROPERTY_UPSIDE_DOWN, kPtpDataUint8)
GENERIC_SET(setUpsideDown, WCAM_PROPERTY_UPSIDE_DOWN, kPtpDataUint8)
GENERIC_GET(getCurrentSlowMotion, WCAM_PROPERTY_SLOW_MOTION, kPtpDataUint8)
GENERIC_SET(setSlowMotion, WCAM_PROPERTY_SLOW_MOTION, kPtpDataUint8)
GENERIC_GET(getMaxZoomRatio, WCAM_PROPERTY_MAX_ZOOM_RATIO, kPtpDataUint32)
GENERIC_GET(getCurrentZoomRatio, WCAM_PROPERTY_DIGITAL_ZOOM, kPtpDataUint32)


#undef GENERIC_SUPPORTED
#undef GENERIC_SET
#undef GENERIC_GET

// ---- Generic operations ----

int WcamProperty_pimpl::__setPropertyValue(int code, int dataType, unsigned value, int timeout)
{
    // The lock spans the mode change, the descriptor fetch and the write; the *Locked bodies
    // assume it is held.
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("__setPropertyValue");
    return setValueLocked(code, dataType, value, timeout);
}

int WcamProperty_pimpl::__getCurrentPropertyValue(int code, int dataType, unsigned *value, int timeout)
{
    // A null pointer is rejected before the lock, so it causes no camera traffic.
    if (!value)
        return WCAM_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("__getCurrentPropertyValue");
    return getValueLocked(code, dataType, value, timeout);
}

int WcamProperty_pimpl::__getSupportedPropertyValues(int code, int dataType, std::vector<unsigned> &values,
                                                     int timeout)
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("__getSupportedPropertyValues");
    return supportedValuesLocked(code, dataType, values, timeout);
}

// The descriptor is fetched fresh on every call, never from cache_. It is released at the end of
// the inner block, before the write.
int WcamProperty_pimpl::setValueLocked(int code, int dataType, unsigned value, int timeout)
{
    if (int rc = prepareGenericMode(); rc != 0)
        return rc;
    PTPClient *client = session_->getPTPClient();
    if (!client)
        return WCAM_ERR_NO_PTP_CLIENT;
    {
        DescriptorHold desc(client);
        // A failed fetch returns its own code, and the hold frees anything the fetch left behind.
        if (int rc = client->getDevicePropDesc(code, dataType, DevicePropDesc::kFormEnumeration, desc.slot(), timeout);
            rc != 0)
            return rc;
        sdkLog(kChannelPtp, kLevelInfo, "time_lapse", "datatype[%d %d]", int(desc.get()->dataType), dataType);
        // Types must match exactly. Asking for uint16 on a property the camera describes as uint32
        // is refused before any list check or write.
        if (desc.get()->dataType != dataType)
            return WCAM_ERR_PROPERTY_TYPE;
        // Only an enumeration is checked; with any other form, every value is written.
        if (isEnumeration(desc.get())) {
            bool listed = false;
            for (const PropertyValue &entry : desc.get()->enumeration) {
                // With equal types, comparing as int32_t matches exactly when the 32-bit patterns
                // match; for example, an argument of 0xFFFFFFFF equals a listed -1.
                const int32_t listedValue = int32_t(propertyValueToUint32(entry, desc.get()->dataType, dataType));
                sdkLog(kChannelPtp, kLevelInfo, "test updateFW", "test updateFW, value: %d, tmpVal: %d",
                       int32_t(value), listedValue);
                if (listedValue == int32_t(value)) {
                    listed = true;
                    break;
                }
            }
            if (!listed) {
                sdkLog(kChannelPtp, kLevelError, "Property", "property 0x%x not support value: %d", code,
                       int32_t(value));
                return WCAM_ERR_PROPERTY_VALUE;
            }
        }
    }
    // The value is packed at the requested width, which the type check above made equal to the
    // camera's.
    PropertyValue out = propertyValueFromUint32(value, dataType);
    int rc = client->setDevicePropValue(code, dataType, &out, timeout);
    sdkLog(kChannelPtp, kLevelInfo, "time_lapse", "ret %d", rc);
    return rc;
}

// The value comes from the descriptor's current value, not from a separate value request. Unlike
// the setter, there is no type check, so a wider or narrower camera type is converted.
int WcamProperty_pimpl::getValueLocked(int code, int dataType, unsigned *value, int timeout)
{
    if (int rc = prepareGenericMode(); rc != 0)
        return rc;
    sdkLog(kChannelPtp, kLevelInfo, "Property", "propId: 0x%x", code);
    PTPClient *client = session_->getPTPClient();
    // A missing client gives WCAM_ERR_FAILED here, where the setter and the supported list return
    // WCAM_ERR_NO_PTP_CLIENT.
    if (!client)
        return WCAM_ERR_FAILED;
    DescriptorHold desc(client);
    // A failed fetch, or a fetch that leaves no descriptor, becomes WCAM_ERR_FAILED, and the
    // fetch's own code is dropped.
    if (client->getDevicePropDesc(code, dataType, DevicePropDesc::kFormEnumeration, desc.slot(), timeout) != 0 ||
        !desc.get())
        return WCAM_ERR_FAILED;
    // The camera's own type says which bits hold the value; the requested type converts them.
    const uint32_t v = propertyValueToUint32(desc.get()->currentValue, desc.get()->dataType, dataType);
    *value = v;
    // The value is logged as signed, so 0xFFFFFFFF appears as -1.
    sdkLog(kChannelPtp, kLevelInfo, "Property", "value = %d", int32_t(v));
    return WCAM_OK;
}

// Entries are appended to values; clearing it is left to the caller. A failed fetch or a type
// mismatch appends nothing.
int WcamProperty_pimpl::supportedValuesLocked(int code, int dataType, std::vector<unsigned> &values, int timeout)
{
    if (int rc = prepareGenericMode(); rc != 0)
        return rc;
    PTPClient *client = session_->getPTPClient();
    if (!client)
        return WCAM_ERR_NO_PTP_CLIENT;
    DescriptorHold desc(client);
    if (int rc = client->getDevicePropDesc(code, dataType, DevicePropDesc::kFormEnumeration, desc.slot(), timeout);
        rc != 0)
        return rc;
    if (desc.get()->dataType != dataType) {
        sdkLog(kChannelPtp, kLevelError, "Property", "should UINT32 type, but current %d", int(desc.get()->dataType));
        return WCAM_ERR_PROPERTY_TYPE;
    }
    // A descriptor of another form appends nothing and still returns WCAM_OK.
    if (isEnumeration(desc.get()))
        for (const PropertyValue &entry : desc.get()->enumeration)
            values.push_back(propertyValueToUint32(entry, dataType));
    return WCAM_OK;
}

// Public integer access always asks for uint32 with the long timeout. Setting a property the
// camera types otherwise fails the type check, while reading one converts it.
int WcamProperty_pimpl::setPropertyValue(int code, unsigned value)
{
    return __setPropertyValue(code, kPtpDataUint32, value, longTimeout_);
}

int WcamProperty_pimpl::getCurrentPropertyValue(int code, unsigned *value)
{
    return __getCurrentPropertyValue(code, kPtpDataUint32, value, longTimeout_);
}

// The type is checked but not the list: once the camera describes the property as a string, any
// string is written, the empty one included.
int WcamProperty_pimpl::setPropertyValue(int code, std::string value)
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("setPropertyValue");
    if (int rc = prepareGenericMode(); rc != 0)
        return rc;
    PTPClient *client = session_->getPTPClient();
    if (!client)
        return WCAM_ERR_NO_PTP_CLIENT;
    {
        // The hold frees the descriptor at the end of this block, before the write.
        DescriptorHold desc(client);
        if (int rc = client->getDevicePropDesc(code, kPtpDataString, DevicePropDesc::kFormEnumeration, desc.slot(),
                                               longTimeout_);
            rc != 0)
            return rc;
        if (desc.get()->dataType != kPtpDataString)
            return WCAM_ERR_PROPERTY_TYPE;
    }
    PropertyValue out = propertyValueFromString(value.c_str());
    return client->setDevicePropValue(code, kPtpDataString, &out, longTimeout_);
}

// As in getValueLocked, the descriptor's current value is read, and every failure after the mode
// check becomes WCAM_ERR_FAILED. value is assigned only on success.
int WcamProperty_pimpl::getCurrentPropertyValue(int code, std::string &value)
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("getCurrentPropertyValue");
    if (int rc = prepareGenericMode(); rc != 0)
        return rc;
    sdkLog(kChannelPtp, kLevelInfo, "Property", "propId: 0x%x", code);
    PTPClient *client = session_->getPTPClient();
    if (!client)
        return WCAM_ERR_FAILED;
    DescriptorHold desc(client);
    if (client->getDevicePropDesc(code, kPtpDataString, DevicePropDesc::kFormEnumeration, desc.slot(),
                                  longTimeout_) != 0 ||
        !desc.get())
        return WCAM_ERR_FAILED;
    value = desc.get()->currentValue.str;
    // The camera's WiFi password is a secret: its value never reaches the log.
    sdkLog(kChannelPtp, kLevelInfo, "Property", "str: %s",
           code == WCAM_PROPERTY_WIFI_PASSWORD ? "***" : value.c_str());
    return WCAM_OK;
}

// ---- Capabilities and stream ----

int WcamProperty_pimpl::getSupportedProperties(std::vector<WcamCameraProperty> &codes)
{
    // The answer comes from the session's capability object: no PTP-client lock, no mode change
    // and no camera request.
    ApiScope scope("getSupportedProperties");
    CameraCapability *capability = session_->getCapability();
    if (!capability)
        return WCAM_ERR_FAILED;
    return capability->getSupportedProperties(codes);
}

bool WcamProperty_pimpl::supportProperty(int code)
{
    CameraCapability *capability = session_->getCapability();
    // With no capability object, every code is reported as unsupported.
    const bool found = capability && capability->supportProperty(code);
    if (found)
        sdkLog(kChannelPtp, kLevelInfo, "property", "support 0x%x", unsigned(code));
    else
        sdkLog(kChannelPtp, kLevelInfo, "property", "do not support 0x%x", unsigned(code));
    return found;
}

// A null pointer is rejected before the ApiScope opens, so it produces no API lines.
int WcamProperty_pimpl::getPreviewCacheTime(int *ms)
{
    if (!ms)
        return WCAM_ERR_INVALID_ARGUMENT;
    ApiScope scope("getPreviewCacheTime");
    // A new PropertyUtil for the session is made on each call.
    return PropertyUtil(session_).getPreviewCacheTime(*ms);
}

// The two reads are separate generic calls, each taking and releasing the PTP-client lock, so
// other calls may run between them. Any failed read returns before format is written.
int WcamProperty_pimpl::getCurrentStreamingInfo(WcamVideoFormat &format)
{
    ApiScope scope("getCurrentStreamingInfo");
    unsigned packed = 0;
    // The value is read as uint32 with the long timeout; WcamVideoFormat unpacks its fields below.
    if (int rc = __getCurrentPropertyValue(WCAM_PROPERTY_STREAMING_INFO, kPtpDataUint32, &packed, longTimeout_);
        rc != 0)
        return rc;
    // Without the fps property, the caller's fps is left as it was and the call still succeeds.
    if (supportProperty(WCAM_PROPERTY_STREAMING_FPS)) {
        unsigned fps = 0;
        if (int rc = __getCurrentPropertyValue(WCAM_PROPERTY_STREAMING_FPS, kPtpDataUint32, &fps, longTimeout_);
            rc != 0) {
            sdkLog(kChannelPtp, kLevelInfo, "WcamProperty_pimpl", "get current fps error");
            return rc;
        }
        // Only the low seven bits are kept: a raw 0x9E (158) gives 0x1E, which is 30.
        format.setFps(fps & 0x7F);
    } else {
        sdkLog(kChannelPtp, kLevelInfo, "WcamProperty_pimpl", "FW cannot support 0xD7AE(get fps)");
    }
    // Only codec, width, height and bitrate are copied from the decoded value, so the fps set
    // above is kept.
    const WcamVideoFormat decoded(packed);
    format.setCodec(decoded.getCodec());
    format.setVideoW(decoded.getVideoW());
    format.setVideoH(decoded.getVideoH());
    format.setBitrate(decoded.getBitrate());
    return WCAM_OK;
}

// ---- Public forwarding ----

int WcamProperty::setWhiteBalance(unsigned value) { return impl_->setWhiteBalance(value); }
// Each public method forwards to impl_ unchanged; argument checks, locking and API lines all
// happen in the implementation.
int WcamProperty::getCurrentWhiteBalance(unsigned *value) { return impl_->getCurrentWhiteBalance(value); }
int WcamProperty::getSupportedWhiteBalances(std::vector<unsigned> &values)
{
    return impl_->getSupportedWhiteBalances(values);
}
int WcamProperty::setCaptureDelay(unsigned value) { return impl_->setCaptureDelay(value); }
int WcamProperty::getCurrentCaptureDelay(unsigned *value) { return impl_->getCurrentCaptureDelay(value); }
int WcamProperty::getSupportedCaptureDelays(std::vector<unsigned> &values)
{
    return impl_->getSupportedCaptureDelays(values);
}
int WcamProperty::setImageSize(std::string size) { return impl_->setImageSize(size); }
int WcamProperty::getCurrentImageSize(std::string &size) { return impl_->getCurrentImageSize(size); }
int WcamProperty::getSupportedImageSizes(std::vector<std::string> &sizes)
{
    return impl_->getSupportedImageSizes(sizes);
}
int WcamProperty::setVideoSize(std::string size) { return impl_->setVideoSize(size); }
int WcamProperty::getCurrentVideoSize(std::string &size) { return impl_->getCurrentVideoSize(size); }
int WcamProperty::getSupportedVideoSizes(std::vector<std::string> &sizes)
{
    return impl_->getSupportedVideoSizes(sizes);
}
int WcamProperty::setLightFrequency(unsigned value) { return impl_->setLightFrequency(value); }
int WcamProperty::getCurrentLightFrequency(unsigned *value) { return impl_->getCurrentLightFrequency(value); }
int WcamProperty::getSupportedLightFrequencies(std::vector<unsigned> &values)
{
    return impl_->getSupportedLightFrequencies(values);
}
int WcamProperty::setBurstNumber(unsigned value) { return impl_->setBurstNumber(value); }
int WcamProperty::getCurrentBurstNumber(unsigned *value) { return impl_->getCurrentBurstNumber(value); }
int WcamProperty::getSupportedBurstNumbers(std::vector<unsigned> &values)
{
    return impl_->getSupportedBurstNumbers(values);
}
int WcamProperty::setDateStamp(unsigned value) { return impl_->setDateStamp(value); }
int WcamProperty::getCurrentDateStamp(unsigned *value) { return impl_->getCurrentDateStamp(value); }
int WcamProperty::getSupportedDateStamps(std::vector<unsigned> &values)
{
    return impl_->getSupportedDateStamps(values);
}
int WcamProperty::getSupportedTimeLapseIntervals(std::vector<unsigned> &values)
{
    return impl_->getSupportedTimeLapseIntervals(values);
}
int WcamProperty::setTimeLapseInterval(unsigned value) { return impl_->setTimeLapseInterval(value); }
int WcamProperty::getCurrentTimeLapseInterval(unsigned *value) { return impl_->getCurrentTimeLapseInterval(value); }
int WcamProperty::getSupportedTimeLapseDurations(std::vector<unsigned> &values)
{
    return impl_->getSupportedTimeLapseDurations(values);
}
int WcamProperty::setTimeLapseDuration(unsigned value) { return impl_->setTimeLapseDuration(value); }
int WcamProperty::getCurrentTimeLapseDuration(unsigned *value) { return impl_->getCurrentTimeLapseDuration(value); }
int WcamProperty::getCurrentUpsideDown(unsigned *value) { return impl_->getCurrentUpsideDown(value); }
int WcamProperty::setUpsideDown(unsigned value) { return impl_->setUpsideDown(value); }
int WcamProperty::getCurrentSlowMotion(unsigned *value) { return impl_->getCurrentSlowMotion(value); }
int WcamProperty::setSlowMotion(unsigned value) { return impl_->setSlowMotion(value); }
int WcamProperty::getMaxZoomRatio(unsigned *value) { return impl_->getMaxZoomRatio(value); }
int WcamProperty::getCurrentZoomRatio(unsigned *value) { return impl_->getCurrentZoomRatio(value); }
// The overload is picked by argument type: an integer takes the uint32 path with the long timeout,
// and a string takes the string path.
int WcamProperty::setPropertyValue(int code, unsigned value) { return impl_->setPropertyValue(code, value); }
int WcamProperty::getCurrentPropertyValue(int code, unsigned *value)
{
    return impl_->getCurrentPropertyValue(code, value);
}
int WcamProperty::setPropertyValue(int code, std::string value) { return impl_->setPropertyValue(code, value); }
int WcamProperty::getCurrentPropertyValue(int code, std::string &value)
{
    return impl_->getCurrentPropertyValue(code, value);
}
int WcamProperty::getSupportedProperties(std::vector<WcamCameraProperty> &codes)
{
    return impl_->getSupportedProperties(codes);
}
int WcamProperty::getPreviewCacheTime(int *ms) { return impl_->getPreviewCacheTime(ms); }
// format is an in-out argument: any field the implementation does not set keeps the caller's
// value.
int WcamProperty::getCurrentStreamingInfo(WcamVideoFormat &format) { return impl_->getCurrentStreamingInfo(format); }
