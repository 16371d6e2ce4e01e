// Library configuration: defaults and the setters the other parts rely on.
#include <gtest/gtest.h>

#include <wcam/wcam_config.h>

#include "sdk_config.h"

using wcam::SDKConfig;

// Catches a wrong default in a fresh process.
TEST(SdkConfig, FreshProcessDefaults)
{
    SDKConfig *c = SDKConfig::getInstance();
    EXPECT_EQ(c->getRtpWatchSeconds(), 15);
    EXPECT_EQ(c->getMaxPollFailures(), 3);
    EXPECT_DOUBLE_EQ(c->getPollInterval(), 1.5);
    EXPECT_EQ(c->getOutDelayTimeMs(), 100);
    EXPECT_EQ(c->getPutDelayTimeMS(), 200);
    EXPECT_FALSE(c->isOffline());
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
}
