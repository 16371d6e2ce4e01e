// The properties API against the camera simulator: named setters and their refusal codes, the
// descriptor cache, named and generic reads, the generic write's type and enumeration checks,
// list filling, string properties, the live stream format and the mode each operation keeps.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <camsim/simulator.h>
#include <wcam/wcam.h>

#include "mode_manager.h"
#include "ptp/ptp_codes.h"
#include "ptp/ptpip_settings.h"
#include "sdk_config.h"
#include "wcam_session_pimpl.h"
#include "sim_session_fixture.h"

using namespace wcam;

namespace {

class Props : public SimSessionFixture {
protected:
    // Prepares the session against the simulator; the records start empty afterwards.
    WcamProperty *prepare()
    {
        EXPECT_EQ(session_.prepareSession("127.0.0.1", "u", "p", options_), 0);
        sim_.clearRecords();
        return session_.getProperty();
    }
    // How many operations `op` the camera received for property `code`.
    size_t received(uint16_t op, uint16_t code) const
    {
        size_t n = 0;
        for (const auto &r : sim_.receivedOperations())
            n += r.code == op && !r.params.empty() && r.params[0] == code;
        return n;
    }
    size_t writes(uint16_t code) const { return received(ptp::kOpSetDevicePropValue, code); }
    uint64_t cameraMode() const { return sim_.propertyValue(0xD604); }
};

struct IntSetting {
    const char *name;
    uint16_t code;
    int (WcamProperty::*set)(unsigned);
    unsigned listed;
    unsigned unlisted;
    int refusal;
};

} // namespace

// Catches a setter that writes a value the camera does not list, returns the wrong refusal code,
// or fails to write a listed one.
TEST_F(Props, NamedIntegerSettersRefuseUnlistedValuesWithoutWriting)
{
    WcamProperty *p = prepare();
    ASSERT_NE(p, nullptr);
    const IntSetting kSettings[] = {
        {"white balance", 0x5005, &WcamProperty::setWhiteBalance, 4, 9, -46},
        {"white balance, high bits", 0x5005, &WcamProperty::setWhiteBalance, 3, 0x10003, -46},
        {"capture delay", 0x5012, &WcamProperty::setCaptureDelay, 5, 7, -49},
        {"light frequency", 0xD606, &WcamProperty::setLightFrequency, 2, 3, -58},
        {"light frequency 0x101 with 1 listed", 0xD606, &WcamProperty::setLightFrequency, 1, 0x101, -58},
        {"burst number", 0x5018, &WcamProperty::setBurstNumber, 3, 2, -61},
        {"date stamp", 0xD607, &WcamProperty::setDateStamp, 2, 9, -61},
    };
    for (const IntSetting &s : kSettings) {
        SCOPED_TRACE(s.name);
        sim_.clearRecords();
        EXPECT_EQ((p->*s.set)(s.unlisted), s.refusal);
        EXPECT_EQ(writes(s.code), 0u) << "a refused value reached the camera";
        EXPECT_EQ((p->*s.set)(s.listed), 0);
        EXPECT_EQ(writes(s.code), 1u);
        EXPECT_EQ(sim_.propertyValue(s.code), s.listed);
    }
}

// Catches size setters that write unlisted strings or accept a listed empty one.
TEST_F(Props, NamedSizeSettersCompareWholeStrings)
{
    sim_.setPropertyStringEnum(0x5003, {"3840x1920", "", "1920x960"});
    sim_.setPropertyStringEnum(0xD605, {"", "3840x1920 30", "1920x960 60"});
    WcamProperty *p = prepare();
    EXPECT_EQ(p->setImageSize("3840x19"), -52);
    EXPECT_EQ(p->setImageSize(""), -46) << "a listed empty image size";
    EXPECT_EQ(p->setVideoSize("1920x960"), -55);
    EXPECT_EQ(p->setVideoSize(""), -55) << "a listed empty video size";
    EXPECT_EQ(writes(0x5003) + writes(0xD605), 0u);
    EXPECT_EQ(p->setImageSize("1920x960"), 0);
    EXPECT_EQ(p->setVideoSize("1920x960 60"), 0);
    EXPECT_EQ(sim_.propertyString(0x5003), "1920x960");
    EXPECT_EQ(sim_.propertyString(0xD605), "1920x960 60");
    std::vector<std::string> sizes{"stale"};
    EXPECT_EQ(p->getSupportedImageSizes(sizes), 0);
    EXPECT_EQ(sizes, (std::vector<std::string>{"3840x1920", "", "1920x960"}));
    EXPECT_EQ(p->getSupportedVideoSizes(sizes), 0);
    EXPECT_EQ(sizes, (std::vector<std::string>{"", "3840x1920 30", "1920x960 60"}));
}

// Catches a descriptor cache that refreshes (or is never filled): the camera's list is read
// once, at first use, and a later change is not seen.
TEST_F(Props, EnumerationIsReadOnceAtFirstUse)
{
    WcamProperty *p = prepare();
    std::vector<unsigned> list;
    ASSERT_EQ(p->getSupportedWhiteBalances(list), 0);
    EXPECT_EQ(list, (std::vector<unsigned>{1, 2, 3, 4, 5}));
    sim_.setPropertyEnum(0x5005, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(p->setWhiteBalance(6), -46);
    EXPECT_EQ(writes(0x5005), 0u);
    ASSERT_EQ(p->getSupportedWhiteBalances(list), 0);
    EXPECT_EQ(list.size(), 5u);
    EXPECT_EQ(p->setWhiteBalance(5), 0);
    EXPECT_EQ(received(ptp::kOpGetDevicePropDesc, 0x5005), 1u);
}

// Catches reads that return the wrong value or width, and the wrong failure code per setting.
TEST_F(Props, NamedReadsAndTheirFailureCodes)
{
    WcamProperty *p = prepare();
    struct Read {
        const char *name;
        uint16_t code;
        int (WcamProperty::*get)(unsigned *);
        unsigned expect;
        int failure;
    };
    const Read kReads[] = {
        {"white balance", 0x5005, &WcamProperty::getCurrentWhiteBalance, 2, -47},
        {"light frequency", 0xD606, &WcamProperty::getCurrentLightFrequency, 1, -59},
        {"date stamp", 0xD607, &WcamProperty::getCurrentDateStamp, 1, -62},
        {"capture delay (generic)", 0x5012, &WcamProperty::getCurrentCaptureDelay, 0, -2},
        {"burst number (generic)", 0x5018, &WcamProperty::getCurrentBurstNumber, 1, -2},
        {"time-lapse duration", 0x501A, &WcamProperty::getCurrentTimeLapseDuration, 5, -2},
        {"upside-down", 0xD614, &WcamProperty::getCurrentUpsideDown, 0, -2},
    };
    for (const Read &r : kReads) {
        SCOPED_TRACE(r.name);
        unsigned v = 77;
        EXPECT_EQ((p->*r.get)(&v), 0);
        EXPECT_EQ(v, r.expect);
        sim_.setPropertyAbsent(r.code, true);
        v = 77;
        EXPECT_EQ((p->*r.get)(&v), r.failure);
        EXPECT_EQ(v, 77u) << "a failed read wrote its out value";
        EXPECT_EQ((p->*r.get)(nullptr), WCAM_ERR_INVALID_ARGUMENT);
        sim_.setPropertyAbsent(r.code, false);
    }
    std::string size;
    EXPECT_EQ(p->getCurrentImageSize(size), 0);
    EXPECT_EQ(size, "3840x1920");
    EXPECT_EQ(p->getCurrentVideoSize(size), 0);
    EXPECT_EQ(size, "3840x1920 30");
    sim_.setPropertyAbsent(0x5003, true);
    sim_.setPropertyAbsent(0xD605, true);
    EXPECT_EQ(p->getCurrentImageSize(size), -53);
    EXPECT_EQ(p->getCurrentVideoSize(size), -56);
    EXPECT_EQ(size, "3840x1920 30");
}

// Catches the generic write skipping its type or enumeration check, or checking a range or a
// property without a form; and the generic read comparing types.
TEST_F(Props, GenericWriteChecksTypeAndEnumerationOnly)
{
    WcamProperty *p = prepare();
    EXPECT_EQ(p->setPropertyValue(0xD606, 1u), WCAM_ERR_PROPERTY_TYPE) << "UINT8 property, UINT32 write";
    unsigned v = 0;
    EXPECT_EQ(p->getCurrentPropertyValue(0xD606, &v), 0) << "the generic read does not compare types";
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(p->setPropertyValue(0x501B, 3u), WCAM_ERR_PROPERTY_VALUE) << "3 is not listed";
    EXPECT_EQ(writes(0xD606) + writes(0x501B), 0u);
    EXPECT_EQ(p->setPropertyValue(0x501B, 30u), 0);
    EXPECT_EQ(sim_.propertyValue(0x501B), 30u);

    EXPECT_EQ(p->setPropertyValue(0xD7F0, 12345u), 0) << "no form: any value";
    EXPECT_EQ(sim_.propertyValue(0xD7F0), 12345u);
    EXPECT_EQ(p->setPropertyValue(0xD610, 60u), 0) << "range form: written";
    EXPECT_EQ(sim_.propertyValue(0xD610), 60u);
    sim_.clearRecords();
    EXPECT_EQ(p->setPropertyValue(0xD610, 1000u), WCAM_ERR_OPERATION_FAILED) << "the camera refuses it";
    EXPECT_EQ(writes(0xD610), 1u) << "the library leaves the range to the camera";

    EXPECT_EQ(p->setPropertyValue(0x7777, 1u), WCAM_ERR_FAILED) << "unknown property";
    EXPECT_EQ(p->getCurrentPropertyValue(0x7777, &v), WCAM_ERR_FAILED);
    EXPECT_EQ(p->setTimeLapseDuration(0xFFFF), 0) << "UINT16 entry 0xFFFF compares equal";
    EXPECT_EQ(p->setTimeLapseDuration(7), WCAM_ERR_PROPERTY_VALUE);
    EXPECT_EQ(p->setUpsideDown(1), 0);
    EXPECT_EQ(sim_.propertyValue(0xD614), 1u);
}

// Catches lists that append where they should empty the caller's list, or the other way round.
TEST_F(Props, NamedListsEmptyGenericListsAppend)
{
    WcamProperty *p = prepare();
    using Fill = std::function<int(std::vector<unsigned> &)>;
    struct Case {
        const char *name;
        Fill fill;
        std::vector<unsigned> values;
        bool appends;
    };
    const Case kCases[] = {
        {"white balances", [p](auto &l) { return p->getSupportedWhiteBalances(l); }, {1, 2, 3, 4, 5}, false},
        {"capture delays", [p](auto &l) { return p->getSupportedCaptureDelays(l); }, {0, 3, 5, 10}, false},
        {"light frequencies", [p](auto &l) { return p->getSupportedLightFrequencies(l); }, {1, 2}, false},
        {"burst numbers", [p](auto &l) { return p->getSupportedBurstNumbers(l); }, {1, 3, 5}, false},
        {"date stamps", [p](auto &l) { return p->getSupportedDateStamps(l); }, {1, 2, 3}, false},
        {"time-lapse intervals", [p](auto &l) { return p->getSupportedTimeLapseIntervals(l); },
         {0, 1, 2, 5, 10, 30, 60}, true},
        {"time-lapse durations", [p](auto &l) { return p->getSupportedTimeLapseDurations(l); },
         {5, 10, 30, 0xFFFF}, true},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned> list{99};
        ASSERT_EQ(c.fill(list), 0);
        ASSERT_EQ(c.fill(list), 0);
        std::vector<unsigned> expect;
        if (c.appends) {
            expect.push_back(99);
            expect.insert(expect.end(), c.values.begin(), c.values.end());
        }
        expect.insert(expect.end(), c.values.begin(), c.values.end());
        EXPECT_EQ(list, expect);
    }
    std::vector<WcamCameraProperty> codes;
    ASSERT_EQ(p->getSupportedProperties(codes), 0);
    const size_t once = codes.size();
    EXPECT_GT(once, 20u);
    ASSERT_EQ(p->getSupportedProperties(codes), 0);
    EXPECT_EQ(codes.size(), 2 * once) << "the codes are appended";
}

// Catches string properties read or written through an integer path, or an empty string refused.
TEST_F(Props, StringPropertiesReadAndWritten)
{
    WcamProperty *p = prepare();
    EXPECT_EQ(p->setPropertyValue(0x5011, std::string("20160901T113444.5")), 0);
    EXPECT_EQ(sim_.propertyString(0x5011), "20160901T113444.5");
    std::string text;
    EXPECT_EQ(p->getCurrentPropertyValue(0x5011, text), 0);
    EXPECT_EQ(text, "20160901T113444.5");
    EXPECT_EQ(p->getCurrentPropertyValue(0xD801, text), 0);
    EXPECT_EQ(text, "/MISC/CONFIG.INI");
    EXPECT_EQ(p->setPropertyValue(0xD801, std::string("/MISC/CALIB.INI")), 0);
    EXPECT_EQ(p->getCurrentPropertyValue(0xD801, text), 0);
    EXPECT_EQ(text, "/MISC/CALIB.INI");
    EXPECT_EQ(p->getCurrentPropertyValue(0xD83D, text), 0);
    EXPECT_EQ(text, "camsim");
    EXPECT_EQ(p->setPropertyValue(0xD83D, std::string("n3w-pass")), 0);
    EXPECT_EQ(p->getCurrentPropertyValue(0xD83D, text), 0);
    EXPECT_EQ(text, "n3w-pass");
    EXPECT_EQ(p->setPropertyValue(0xD83D, std::string()), 0) << "empty strings are written";
    EXPECT_EQ(sim_.propertyString(0xD83D), "");

    sim_.clearRecords();
    EXPECT_EQ(p->setPropertyValue(0xD7F0, std::string("1")), WCAM_ERR_PROPERTY_TYPE);
    EXPECT_EQ(writes(0xD7F0), 0u);
    sim_.setPropertyAbsent(0xD801, true);
    text = "kept";
    EXPECT_EQ(p->getCurrentPropertyValue(0xD801, text), WCAM_ERR_FAILED);
    EXPECT_EQ(text, "kept");
}

// Catches a wrong decoding of the packed stream word, a frame rate taken from more than its low
// 7 bits, and fields outside codec, size, bitrate and frame rate being touched.
TEST_F(Props, StreamingInfoDecodedWithFrameRate)
{
    sim_.setPropertyValue(0xD7AE, 0x80 | 25);
    WcamProperty *p = prepare();
    WcamVideoFormat f;
    f.setMineType("video/keep");
    f.setFps(17);
    ASSERT_EQ(p->getCurrentStreamingInfo(f), 0);
    EXPECT_EQ(f.getCodec(), 41);
    EXPECT_EQ(f.getVideoW(), 1920);
    EXPECT_EQ(f.getVideoH(), 960);
    EXPECT_EQ(f.getBitrate(), 5000000u);
    EXPECT_EQ(f.getFps(), 25u);
    EXPECT_EQ(f.getMineType(), "video/keep");
    int ms = 0;
    EXPECT_EQ(p->getPreviewCacheTime(&ms), 0);
    EXPECT_EQ(ms, 300);

    sim_.setPropertyValue(0xD7AE, 30);
    sim_.setPropertyValue(0xD7AB, 0x80000000u | (1280u << 19) | (640u << 8) | 20u);
    ASSERT_EQ(p->getCurrentStreamingInfo(f), 0);
    EXPECT_EQ(f.getCodec(), 64);
    EXPECT_EQ(f.getVideoW(), 1280);
    EXPECT_EQ(f.getVideoH(), 640);
    EXPECT_EQ(f.getBitrate(), 2000000u);
    EXPECT_EQ(f.getFps(), 30u);

    sim_.setPropertyAbsent(0xD7AB, true);
    EXPECT_EQ(p->getCurrentStreamingInfo(f), WCAM_ERR_FAILED);
}

// Catches a frame rate written although the camera does not list 0xD7AE.
TEST_F(Props, StreamingInfoWithoutFrameRateProperty)
{
    sim_.setPropertyAbsent(0xD7AE, true);
    WcamProperty *p = prepare();
    WcamVideoFormat f;
    f.setFps(17);
    ASSERT_EQ(p->getCurrentStreamingInfo(f), 0);
    EXPECT_EQ(f.getCodec(), 41);
    EXPECT_EQ(f.getVideoW(), 1920);
    EXPECT_EQ(f.getBitrate(), 5000000u);
    EXPECT_EQ(f.getFps(), 17u);
    EXPECT_EQ(received(ptp::kOpGetDevicePropDesc, 0xD7AE), 0u);
}

// Catches the named and the generic operations keeping the wrong set of modes: in file
// playback (2) the named settings switch to still (3), the others stay.
TEST_F(Props, NamedSettingsLeaveFilePlaybackGenericOnesDoNot)
{
    WcamProperty *p = prepare();
    ASSERT_EQ(session_.impl()->changeCameraMode(2), 0);
    ASSERT_EQ(cameraMode(), 2u);
    EXPECT_EQ(p->setTimeLapseInterval(5), 0);
    unsigned v = 0;
    EXPECT_EQ(p->getCurrentPropertyValue(0xD7F2, &v), 0);
    EXPECT_EQ(p->setPropertyValue(0xD7F0, 1u), 0);
    std::string text;
    EXPECT_EQ(p->getCurrentPropertyValue(0xD801, text), 0);
    EXPECT_EQ(cameraMode(), 2u) << "a generic operation changed the mode";
    EXPECT_EQ(p->setWhiteBalance(3), 0);
    EXPECT_EQ(cameraMode(), 3u);
    EXPECT_EQ(session_.impl()->getModeManager()->getCurrentMode(), 3);
}

// Catches a failed mode check reported with the check's code where the named reads give -42
// (the date stamp keeps the check's own code), and setters that go on after a failed check.
TEST_F(Props, FailedModeCheck)
{
    WcamProperty *p = prepare();
    ASSERT_EQ(session_.impl()->changeCameraMode(2), 0);
    ModeManager *modes = session_.impl()->getModeManager();
    modes->setCameraBusy(true);
    sim_.clearRecords();
    unsigned v = 0;
    std::string text;
    EXPECT_EQ(p->getCurrentWhiteBalance(&v), WCAM_ERR_MODE_NOT_ALLOWED);
    EXPECT_EQ(p->getCurrentLightFrequency(&v), WCAM_ERR_MODE_NOT_ALLOWED);
    EXPECT_EQ(p->getCurrentImageSize(text), WCAM_ERR_MODE_NOT_ALLOWED);
    EXPECT_EQ(p->getCurrentVideoSize(text), WCAM_ERR_MODE_NOT_ALLOWED);
    EXPECT_EQ(p->getCurrentDateStamp(&v), WCAM_ERR_CAMERA_BUSY);
    EXPECT_EQ(p->setWhiteBalance(3), WCAM_ERR_CAMERA_BUSY);
    std::vector<unsigned> list{9};
    EXPECT_EQ(p->getSupportedDateStamps(list), WCAM_ERR_CAMERA_BUSY);
    EXPECT_EQ(list, std::vector<unsigned>{9});
    EXPECT_EQ(writes(0xD604), 0u);
    EXPECT_EQ(received(ptp::kOpGetDevicePropDesc, 0x5005) + received(ptp::kOpGetDevicePropValue, 0x5005), 0u);
    modes->setCameraBusy(false);
    EXPECT_EQ(p->getCurrentDateStamp(&v), 0);
    EXPECT_EQ(cameraMode(), 3u);
}

// Catches property calls that reach a camera when there is no capability record (offline).
TEST(PropsOffline, NoCapabilityRecord)
{
    SDKConfig::getInstance()->setOffline(true);
    WcamSession s;
    ASSERT_EQ(s.prepareSession("127.0.0.1", "u", "p"), 0);
    std::vector<WcamCameraProperty> codes;
    EXPECT_EQ(s.getProperty()->getSupportedProperties(codes), WCAM_ERR_FAILED);
    EXPECT_TRUE(codes.empty());
    EXPECT_FALSE(s.impl()->getPropertyImpl()->supportProperty(0xD7AE));
    int ms = 7;
    EXPECT_EQ(s.getProperty()->getPreviewCacheTime(nullptr), WCAM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(s.getProperty()->getPreviewCacheTime(&ms), WCAM_ERR_FAILED);
    EXPECT_EQ(ms, 7);
    s.destroySession();
    SDKConfig::getInstance()->setOffline(false);
}
