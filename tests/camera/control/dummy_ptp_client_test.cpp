// The offline client: fixed answers that leave the caller's outputs alone.
#include <gtest/gtest.h>

#include <wcam/wcam_error.h>

#include "dummy_ptp_client.h"

using namespace wcam;

// Catches a dummy that writes into outputs, fails a liveness check, or hands out a descriptor.
TEST(DummyPtpClient, FixedAnswers)
{
    DummyPTPClient c(0, "127.0.0.1");
    // Every call below goes through the PTPClient reference, as a caller that holds only the base
    // type would make it.
    PTPClient &client = c;
    EXPECT_TRUE(client.connect());
    std::vector<WcamFile> files;
    EXPECT_EQ(client.listFiles(0xFF, files, 2), 0);
    EXPECT_TRUE(files.empty());
    // Outputs start at known values so an untouched one shows: after the 0 return, buffer[0] must
    // still be 1 and written still 77.
    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned written = 77;
    EXPECT_EQ(client.downloadToBuffer(1, "/A.JPG", kImageKindObject, buffer, 8, &written), 0);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(written, 77u);
    EXPECT_TRUE(client.capturePhoto());
    // desc points at a local sentinel; the failing call must leave the pointer on it, so no
    // descriptor is handed out.
    DevicePropDesc sentinel;
    DevicePropDesc *desc = &sentinel;
    EXPECT_EQ(client.getDevicePropDesc(0xD604, kPtpDataUint16, 2, &desc, 2), WCAM_ERR_OPERATION_FAILED);
    EXPECT_EQ(desc, &sentinel);
    // Both start at 5 so that the expected 0 shows the call did write them.
    int w = 5, h = 5;
    EXPECT_EQ(client.getImageResolution(1, &w, &h), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_TRUE(client.checkConnection());
    EXPECT_TRUE(client.wifiCheck());
    bool exists = true;
    EXPECT_EQ(client.isSDCardExist(&exists), 0);
    EXPECT_TRUE(exists);
    EXPECT_EQ(client.getObjectPath(1), "");
    int id = 42;
    EXPECT_EQ(client.getSDStorageId(id), WCAM_ERR_NOT_AVAILABLE);
    EXPECT_EQ(id, 42);
    PropertyValue v;
    v.u16 = 9;
    EXPECT_EQ(client.getDevicePropValue(0xD604, kPtpDataUint16, &v, 2), 0);
    EXPECT_EQ(v.u16, 9);
    EXPECT_TRUE(client.disconnect());
}
