// Library configuration: defaults and the setters the other parts rely on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <wcam/wcam_config.h>

#include "ftp_settings.h"
#include "ptp/ptpip_settings.h"
#include "rtsp_settings.h"
#include "sdk_config.h"
#include "session_options.h"

using wcam::SDKConfig;

// Catches a wrong default in a fresh process. The other tests of this program set the values, so
// the check runs in a new process of the program (the "threadsafe" style starts the program anew
// for this test alone).
TEST(SdkConfig, FreshProcessDefaults)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SDKConfig *c = SDKConfig::getInstance();
            std::fprintf(stderr, "defaults %d %d %.2f %d %d %d %d\n", c->getRtpWatchSeconds(), c->getMaxPollFailures(),
                         c->getPollInterval(), c->getOutDelayTimeMs(), c->getPutDelayTimeMS(), int(c->isOffline()),
                         c->getLeastSocketTimeout());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "defaults 15 3 1.50 100 200 0 0");
    GTEST_FLAG_SET(death_test_style, style);
}

// Catches the public setter not reaching the value the frame queue reads, or swapped arguments.
TEST(SdkConfig, SettersStoreTheirValues)
{
    WcamConfig::getInstance()->setPreviewCacheParam(300, 200);
    EXPECT_EQ(SDKConfig::getInstance()->getOutDelayTimeMs(), 300);
    EXPECT_EQ(SDKConfig::getInstance()->getPutDelayTimeMS(), 200);
    EXPECT_EQ(SDKConfig::getInstance()->setConnectionCheck(4, 16, 0.1), 1);
    EXPECT_EQ(SDKConfig::getInstance()->getMaxPollFailures(), 4);
    EXPECT_EQ(SDKConfig::getInstance()->getRtpWatchSeconds(), 16);
    EXPECT_DOUBLE_EQ(SDKConfig::getInstance()->getPollInterval(), 0.1);
    SDKConfig::getInstance()->setOffline(true);
    EXPECT_TRUE(SDKConfig::getInstance()->isOffline());
    // Back online: a later case of this process that prepares a session against a peer of its
    // own would otherwise be answered by the offline session and never reach its peer.
    SDKConfig::getInstance()->setOffline(false);
    EXPECT_FALSE(SDKConfig::getInstance()->isOffline());
}

// Catches the published ports not reaching the options of the sessions prepared through the
// public API, a bad port half applied, a 554 written into the stream URL, and the FTP account not
// stored.
TEST(SdkConfig, CameraPortsAndFtpAccount)
{
    WcamConfig *config = WcamConfig::getInstance();
    EXPECT_EQ(wcam::rtspUrl("192.168.1.1", 554, "/H264?W=720"), "rtsp://192.168.1.1/H264?W=720");
    EXPECT_EQ(wcam::rtspUrl("192.168.1.1", 0, "/H264?W=720"), "rtsp://192.168.1.1/H264?W=720");
    EXPECT_EQ(wcam::rtspUrl("127.0.0.1", 20002, "/MJPG?W=720"), "rtsp://127.0.0.1:20002/MJPG?W=720");
    EXPECT_EQ(config->setCameraPorts(20000, 20001, 20002), 0);
    wcam::SessionOptions o = wcam::defaultSessionOptions();
    EXPECT_EQ(o.ptpIpPort, 20000);
    EXPECT_EQ(o.ftpPort, 20001);
    EXPECT_EQ(o.stream.rtspPort, 20002);
    EXPECT_EQ(config->setCameraPorts(1, 65536, 2), -12);
    EXPECT_EQ(config->setCameraPorts(-1, 1, 2), -12);
    EXPECT_EQ(wcam::defaultSessionOptions().ptpIpPort, 20000) << "nothing changes on a refusal";
    EXPECT_EQ(config->setCameraPorts(0, 0, 0), 0);
    o = wcam::defaultSessionOptions();
    EXPECT_EQ(o.ptpIpPort, 15740);
    EXPECT_EQ(o.ftpPort, 21);
    EXPECT_EQ(o.stream.rtspPort, 554);
    config->setFtpAccount("user", "secret");
    o = wcam::defaultSessionOptions();
    EXPECT_EQ(o.ftpUser, "user");
    EXPECT_EQ(o.ftpPassword, "secret");
    // A value built by a caller is the library's own defaults, whatever the process holds.
    const wcam::SessionOptions own;
    EXPECT_EQ(own.ftpUser, wcam::kDefaultFtpUser);
    EXPECT_EQ(own.ptpIpPort, wcam::kDefaultPtpIpPort);
}
