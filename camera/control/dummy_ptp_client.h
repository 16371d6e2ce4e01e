// DummyPTPClient: a camera client that talks to nothing and answers every call at once with a
// fixed result; used offline and in place of a client whose connection failed.
#pragma once

#include "ptp_client.h"

namespace wcam {

// Connection, capture, deletion and format calls return true. The count and property calls return
// 0 without writing their out-parameters, so a caller gets back whatever its variable already
// held.
class DummyPTPClient final : public PTPClient {
public:
    /// Keeps neither argument: the dummy has no state.
    DummyPTPClient(int sessionId, const std::string &address);

    bool connect() override { return true; }
    bool disconnect() override { return true; }
    // Returns 0 and leaves the vector exactly as passed in; no files are appended.
    int listFiles(int, std::vector<WcamFile> &, int) override { return 0; }
    int getImageSize(const WcamFile *, int) override { return 0; }
    bool getObjectInfo(int, ObjectInfoRecord *) override { return true; }
    int downloadToBuffer(int, std::string, int, uint8_t *, int, unsigned *) override { return 0; }
    int downloadToPath(int, const char *, int *) override { return 0; }
    void cancelDownload() override {}
    // Writes 0 into each of `width` and `height` that is non-null.
    int getImageResolution(int handle, int *width, int *height) override;
    bool deleteObject(int) override { return true; }
    bool capturePhoto() override { return true; }
    bool triggerCapture() override { return true; }
    int isSDCardExist(bool *) override { return 0; }
    int getFreeSpaceInImages(int *) override { return 0; }
    bool formatStorage(int) override { return true; }
    // Always true, so the connection watch resets its failure count on every poll and never
    // reaches its poll-failure limit with this client.
    bool checkConnection() override { return true; }
    bool wifiCheck() override { return true; }
    int toStandby() override { return 0; }
    bool zoomIn() override { return true; }
    bool zoomOut() override { return true; }
    bool customOperation(int, int, int) override { return true; }
    int getSupportedProperties(std::vector<uint16_t> &) override { return 0; }
    int setDevicePropValue(int, int, const PropertyValue *, int) override { return 0; }
    int getDevicePropValue(int, int, PropertyValue *, int) override { return 0; }
    // Fails without setting the out pointer, so a caller has no descriptor to pass to
    // freeDevicePropDesc, which does nothing anyway.
    int getDevicePropDesc(int, int, int, DevicePropDesc **, int) override;
    void freeDevicePropDesc(DevicePropDesc *) override {}
    int addEventListener(int, WcamListener *) override { return 0; }
    int delEventListener(int, WcamListener *) override { return 0; }
    // The empty path makes convertEvent report a file added with path as an empty string.
    std::string getObjectPath(int) override { return std::string(); }
    // The non-zero result makes convertEvent drop every store-full record, so this client never
    // yields an SD-full event.
    int getSDStorageId(int &) override;
};

} // namespace wcam
