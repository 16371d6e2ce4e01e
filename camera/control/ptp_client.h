// PTPClient: the one interface through which the camera control library talks to the camera's
// control channel, and the records that appear in its signatures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <wcam/wcam_event.h>
#include <wcam/wcam_file.h>

namespace wcam {

/// PTP data-type codes of device properties (others of ISO 15740 pass through unchanged).
inline constexpr int kPtpDataUint8 = 0x0002;
inline constexpr int kPtpDataUint16 = 0x0004;
inline constexpr int kPtpDataUint32 = 0x0006;
inline constexpr int kPtpDataString = 0xFFFF;

/// The value of a device property. Only the member matching the property's data type is
/// meaningful; the others stay 0 / empty.
struct PropertyValue {
    int8_t i8 = 0;
    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    std::string str;
};

/// The DevicePropDesc dataset of ISO 15740: a property's code, type, access, default and
/// current value, and either a range or an enumeration of allowed values.
struct DevicePropDesc {
    static constexpr uint8_t kFormNone = 0x00;
    static constexpr uint8_t kFormRange = 0x01;
    static constexpr uint8_t kFormEnumeration = 0x02;

    uint16_t propertyCode = 0;
    uint16_t dataType = 0;
    uint8_t getSet = 0; ///< 0 read only, 1 read and write
    PropertyValue factoryDefault;
    PropertyValue currentValue;
    uint8_t formFlag = kFormNone;
    struct {
        PropertyValue min;
        PropertyValue max;
        PropertyValue step;
    } range;                                 ///< meaningful when formFlag is kFormRange
    std::vector<PropertyValue> enumeration; ///< meaningful when formFlag is kFormEnumeration
};

/// A camera object's PTP ObjectInfo as the client caches it.
struct ObjectInfoRecord {
    uint32_t handle = 0;
    uint32_t parent = 0;
    uint16_t format = 0;
    char fileName[100] = {}; ///< NUL-terminated, at most 99 characters
    uint64_t compressedSize = 0;
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    uint32_t bitDepth = 0;
    uint16_t thumbFormat = 0;
    uint32_t thumbCompressedSize = 0;
    uint32_t thumbWidth = 0;
    uint32_t thumbHeight = 0;
    bool valid = false;
};

/// Kinds of image a download or size query asks for.
inline constexpr int kImageKindThumbnail = 0;
inline constexpr int kImageKindQuickView = 1;
inline constexpr int kImageKindObject = 2;

/// Every operation a camera client offers. Bool results: true is success. Int results: 0 (or a
/// non-negative count or size where said) for success, a negative WcamErrorCode for failure.
/// Time-outs are whole seconds. The session owns its client and calls disconnect before
/// deleting it.
class PTPClient {
public:
    virtual ~PTPClient() = default;

    virtual bool connect() = 0;
    virtual bool disconnect() = 0;
    /// From any thread and without waiting on the camera: the call in progress and every later
    /// one fail at once, and the client never connects again. For a teardown that must not wait
    /// for a camera that stopped answering properly.
    virtual void interrupt() {}
    /// Whether the last connect reached the camera at all (its connection was accepted), however
    /// it ended: a camera that is not there from one that answered and failed.
    virtual bool peerAnswered() const { return false; }
    /// Appends one WcamFile per camera object whose type bit is in `typeMask`.
    virtual int listFiles(int typeMask, std::vector<WcamFile> &files, int timeout) = 0;
    /// Compressed size in bytes of the thumbnail (kind 0) or the object (kind 2), or negative.
    virtual int getImageSize(const WcamFile *file, int kind) = 0;
    /// Reads the object's PTP ObjectInfo into `info`: true when it was read; false (and `info` an
    /// empty record, `valid` false) when it was not, or for a null `info`.
    virtual bool getObjectInfo(int handle, ObjectInfoRecord *info) = 0;
    /// Copies the image of `kind` into the caller's buffer; `written` receives the byte count.
    virtual int downloadToBuffer(int handle, std::string cameraPath, int kind, uint8_t *buffer, int bufferSize,
                                 unsigned *written) = 0;
    virtual int downloadToPath(int handle, const char *localPath, int *outcome) = 0;
    virtual void cancelDownload() = 0;
    virtual int getImageResolution(int handle, int *width, int *height) = 0;
    virtual bool deleteObject(int handle) = 0;
    virtual bool capturePhoto() = 0;
    virtual bool triggerCapture() = 0;
    virtual int isSDCardExist(bool *exists) = 0;
    virtual int getFreeSpaceInImages(int *count) = 0;
    virtual bool formatStorage(int timeout) = 0;
    /// The liveness poll of the connection watch.
    virtual bool checkConnection() = 0;
    virtual bool wifiCheck() = 0;
    virtual int toStandby() = 0;
    virtual bool zoomIn() = 0;
    virtual bool zoomOut() = 0;
    virtual bool customOperation(int operation, int value, int extra) = 0;
    /// Appends the codes of DevicePropertiesSupported.
    virtual int getSupportedProperties(std::vector<uint16_t> &codes) = 0;
    virtual int setDevicePropValue(int code, int dataType, const PropertyValue *value, int timeout) = 0;
    virtual int getDevicePropValue(int code, int dataType, PropertyValue *value, int timeout) = 0;
    /// Replaces *desc with a new descriptor the caller gives back through freeDevicePropDesc;
    /// a descriptor already in *desc is freed first.
    virtual int getDevicePropDesc(int code, int dataType, int expectedForm, DevicePropDesc **desc, int timeout) = 0;
    virtual void freeDevicePropDesc(DevicePropDesc *desc) = 0;
    /// Registers / removes a listener for the client's own session.
    virtual int addEventListener(int eventId, WcamListener *listener) = 0;
    virtual int delEventListener(int eventId, WcamListener *listener) = 0;
    /// Camera path of an object ("/DIR/NAME"), "" when unknown.
    virtual std::string getObjectPath(int handle) = 0;
    /// 0 and the SD storage's id, WCAM_ERR_NO_SD_CARD when there is none, WCAM_ERR_FAILED on
    /// failure.
    virtual int getSDStorageId(int &storageId) = 0;
};

} // namespace wcam
