// FakePtpClient: a PTPClient for tests with settable answers and a record of every call.
// Thread-safe: the dispatcher, the connection watch and the test thread may call it at once.
// getObjectPath can be held (blockObjectPath) to test that a detach waits for a conversion.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <wcam/wcam_error.h>

#include "ptp_client.h"

namespace wcam::test {

// Each override below records its own name and then returns a settable answer or a fixed success,
// so a test can both steer the code under test and check which calls it made. getObjectPath is the
// one call that can hold its caller: it waits on the shared condition until
// blockObjectPath(false).
class FakePtpClient : public PTPClient {
public:
    // ---- Settable answers ----
    std::atomic<bool> connectResult{true};
    // One flag answers both checkConnection and wifiCheck, so a test cannot fail one check while
    // the other passes.
    std::atomic<bool> checkResult{true};
    std::atomic<int> sdStorageResult{0};
    // Written to the caller's id only while sdStorageResult is 0.
    std::atomic<int> sdStorageId{0x00010001};
    std::atomic<int> supportedPropertiesResult{0};
    std::vector<uint16_t> supportedProperties; // set before use
    std::string objectPath = "/DCIM/FAKE0001.JPG";
    PropertyValue propertyValue;               // answer of getDevicePropValue
    // Serves as the answer of both setDevicePropValue and getDevicePropValue. While it is nonzero,
    // getDevicePropValue leaves the caller's value as it was.
    int propertyResult = 0;
    int descResult = WCAM_ERR_OPERATION_FAILED; // getDevicePropDesc fails unless a descriptor is set
    DevicePropDesc descTemplate;

    // Set by the destructor, so a test can see the owner deleted the client.
    std::atomic<bool> *deletedFlag = nullptr;

    // The flag is owned by the test and has to outlive the client, since it is written through
    // here.
    ~FakePtpClient() override
    {
        if (deletedFlag)
            *deletedFlag = true;
    }

    // ---- Recorded calls ----
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int count(const std::string &name) const
    {
        std::lock_guard lock(mutex_);
        // Counts exact name matches. Calls made while recording was off were never stored, so they
        // are not counted.
        int n = 0;
        for (const auto &c : calls_)
            n += c == name;
        return n;
    }
    std::atomic<bool> connected{false};
    /// Off: calls are not recorded (long fuzz runs).
    std::atomic<bool> recording{true};

    // ---- Holding getObjectPath ----
    void blockObjectPath(bool block)
    {
        {
            std::lock_guard lock(mutex_);
            blockPath_ = block;
        }
        cond_.notify_all();
    }
    /// Waits (bounded) until a getObjectPath call is inside and held.
    bool waitObjectPathEntered(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, timeout, [&] { return pathEntered_; });
    }

    // ---- PTPClient ----
    bool connect() override
    {
        record("connect");
        // connected follows the answer, so a failed connect leaves the client disconnected.
        bool ok = connectResult;
        connected = ok;
        return ok;
    }
    bool disconnect() override
    {
        record("disconnect");
        connected = false;
        return true;
    }
    // The comma operator records the call first and then yields the return value.
    int listFiles(int, std::vector<WcamFile> &, int) override { return record("listFiles"), 0; }
    int getImageSize(const WcamFile *, int) override { return record("getImageSize"), 0; }
    bool getObjectInfo(int, ObjectInfoRecord *) override { return record("getObjectInfo"), true; }
    int downloadToBuffer(int, std::string, int, uint8_t *, int, unsigned *) override
    {
        return record("downloadToBuffer"), 0;
    }
    int downloadToPath(int, const char *, int *) override { return record("downloadToPath"), 0; }
    void cancelDownload() override { record("cancelDownload"); }
    int getImageResolution(int, int *w, int *h) override
    {
        record("getImageResolution");
        if (w)
            *w = 0;
        if (h)
            *h = 0;
        return 0;
    }
    bool deleteObject(int) override { return record("deleteObject"), true; }
    bool capturePhoto() override { return record("capturePhoto"), true; }
    bool triggerCapture() override { return record("triggerCapture"), true; }
    int isSDCardExist(bool *) override { return record("isSDCardExist"), 0; }
    int getFreeSpaceInImages(int *) override { return record("getFreeSpaceInImages"), 0; }
    bool formatStorage(int) override { return record("formatStorage"), true; }
    bool checkConnection() override { return record("checkConnection"), checkResult.load(); }
    bool wifiCheck() override { return record("wifiCheck"), checkResult.load(); }
    int toStandby() override { return record("toStandby"), 0; }
    bool zoomIn() override { return record("zoomIn"), true; }
    bool zoomOut() override { return record("zoomOut"), true; }
    bool customOperation(int, int, int) override { return record("customOperation"), true; }
    int getSupportedProperties(std::vector<uint16_t> &codes) override
    {
        record("getSupportedProperties");
        std::lock_guard lock(mutex_);
        // Appends to the caller's vector rather than replacing it, so codes already there stay in
        // front.
        codes.insert(codes.end(), supportedProperties.begin(), supportedProperties.end());
        return supportedPropertiesResult;
    }
    int setDevicePropValue(int, int, const PropertyValue *, int) override
    {
        return record("setDevicePropValue"), propertyResult;
    }
    int getDevicePropValue(int, int, PropertyValue *value, int) override
    {
        record("getDevicePropValue");
        std::lock_guard lock(mutex_);
        if (propertyResult == 0 && value)
            *value = propertyValue;
        return propertyResult;
    }
    int getDevicePropDesc(int, int, int, DevicePropDesc **desc, int) override
    {
        record("getDevicePropDesc");
        std::lock_guard lock(mutex_);
        // On a set failure or a null out-pointer, this returns early and does not touch *desc.
        if (descResult != 0 || !desc)
            return descResult;
        // Whatever *desc held is deleted before a fresh copy of descTemplate takes its place. The
        // caller must pass null or a pointer this class made, and later hand it to
        // freeDevicePropDesc.
        delete *desc;
        *desc = new DevicePropDesc(descTemplate);
        return 0;
    }
    void freeDevicePropDesc(DevicePropDesc *desc) override
    {
        record("freeDevicePropDesc");
        delete desc;
    }
    int addEventListener(int, WcamListener *) override { return record("addEventListener"), 0; }
    int delEventListener(int, WcamListener *) override { return record("delEventListener"), 0; }
    std::string getObjectPath(int) override
    {
        record("getObjectPath");
        std::unique_lock lock(mutex_);
        // The entered flag is set and its waiters are woken before the hold. The flag is never
        // cleared, so after the first call waitObjectPathEntered returns at once. The wait has no
        // bound: a test that blocks must unblock, or the calling thread stays parked.
        pathEntered_ = true;
        cond_.notify_all();
        cond_.wait(lock, [&] { return !blockPath_; });
        return objectPath;
    }
    int getSDStorageId(int &id) override
    {
        record("getSDStorageId");
        // sdStorageResult is read once, so the returned result and the decision to write id agree
        // even if a test changes it meanwhile.
        int result = sdStorageResult;
        if (result == 0)
            id = sdStorageId;
        return result;
    }

private:
    void record(const char *name)
    {
        // The flag is checked before the lock is taken.
        if (!recording)
            return;
        std::lock_guard lock(mutex_);
        calls_.emplace_back(name);
    }

    mutable std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::string> calls_;
    // Both flags are guarded by mutex_ and cond_, shared by blockObjectPath, waitObjectPathEntered
    // and getObjectPath.
    bool blockPath_ = false;
    bool pathEntered_ = false;
};

} // namespace wcam::test
