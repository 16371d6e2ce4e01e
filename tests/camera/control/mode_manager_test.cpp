// Camera modes and capabilities against a fake client: the transition table, the order of the
// mode check's refusals, the enumeration guard on writes, adoption of running modes at attach,
// the session-end write, and the capability modes from 0xD700.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <wcam/wcam_error.h>

#include "FakePtpClient.h"
#include "camera_capability.h"
#include "mode_manager.h"

using namespace wcam;
using wcam::test::FakePtpClient;

namespace {

const std::vector<int> kAllModes = {1, 2, 3, 4, 7, 8, 9, 10, 17};

// A fake that answers 0xD604 with a mode and an enumeration, and records every write.
struct ModeCamera : FakePtpClient {
    explicit ModeCamera(int mode, std::vector<int> offered = kAllModes)
    {
        descResult = 0;
        descTemplate.propertyCode = 0xD604;
        descTemplate.dataType = kPtpDataUint16;
        descTemplate.formFlag = DevicePropDesc::kFormEnumeration;
        for (int m : offered) {
            PropertyValue v;
            v.u16 = uint16_t(m);
            descTemplate.enumeration.push_back(v);
        }
        propertyValue.u16 = uint16_t(mode);
    }
    int setDevicePropValue(int code, int type, const PropertyValue *value, int timeout) override
    {
        {
            std::lock_guard lock(writesMutex);
            writes.emplace_back(code, value ? value->u16 : -1);
            EXPECT_EQ(type, kPtpDataUint16);
            EXPECT_EQ(timeout, 2);
        }
        return FakePtpClient::setDevicePropValue(code, type, value, timeout);
    }
    std::vector<std::pair<int, int>> written()
    {
        std::lock_guard lock(writesMutex);
        return writes;
    }
    std::mutex writesMutex;
    std::vector<std::pair<int, int>> writes;
};

bool allowed(int from, int to)
{
    static const std::vector<std::pair<int, std::vector<int>>> kTable = {
        {1, {2, 3, 17, 8, 9, 10}}, {2, {3, 1, 9, 10}}, {3, {2, 1, 7, 9, 10}}, {4, {3, 2, 1, 17, 9, 10}},
        {7, {3, 9}}, {8, {1, 10}}, {9, {2, 1, 3, 7, 10}}, {10, {2, 1, 3, 8, 9}}, {17, {1}},
    };
    for (const auto &[f, targets] : kTable)
        if (f == from)
            return std::find(targets.begin(), targets.end(), to) != targets.end();
    return false;
}

} // namespace

// Catches a wrong or missing entry of the transition table, a write for a refused transition,
// or a stored mode that does not follow a successful change.
TEST(ModeManager, EveryTransitionOfTheTable)
{
    for (int from : kAllModes) {
        for (int to : kAllModes) {
            SCOPED_TRACE(testing::Message() << from << " -> " << to);
            ModeCamera camera(from);
            auto modes = std::make_unique<ModeManager>();
            modes->attachPTPClient(&camera, 2);
            ASSERT_EQ(modes->getCurrentMode(), from);
            const bool ok = from == to || allowed(from, to);
            EXPECT_EQ(modes->checkCameraMode(to), ok ? WCAM_OK : WCAM_ERR_MODE_NOT_ALLOWED);
            EXPECT_EQ(modes->getCurrentMode(), ok ? to : from);
            const auto w = camera.written();
            if (from != to && ok)
                EXPECT_EQ(w, (std::vector<std::pair<int, int>>{{0xD604, to}}));
            else
                EXPECT_TRUE(w.empty());
            modes.reset(); // the session-end write
            EXPECT_EQ(camera.written().back(), std::make_pair(0xD604, 4));
        }
    }
    EXPECT_EQ(ModeManager().allowedTargets(1), (std::vector<int>{2, 3, 17, 8, 9, 10}));
}

// Catches refusals checked in the wrong order or a refusal that changes the stored mode.
TEST(ModeManager, RefusalOrder)
{
    struct Case {
        const char *name;
        int start;            // mode the camera reports at attach (0xFFBF: the read fails)
        std::vector<int> offered;
        bool busy, stream, client;
        int target;
        int expect;
    };
    const std::vector<int> noTimelapseReady = {1, 2, 3, 4, 7, 8, 17};
    const Case kCases[] = {
        {"unknown mode beats busy", kModeUnknown, kAllModes, true, true, true, 3, WCAM_ERR_MODE_UNKNOWN},
        {"busy beats stream and not allowed", 17, kAllModes, true, true, true, 2, WCAM_ERR_CAMERA_BUSY},
        {"stream refuses playback although allowed", 1, kAllModes, false, true, true, 2,
         WCAM_ERR_MODE_CHANGE_FAILED},
        {"stream beats not allowed", 17, kAllModes, false, true, true, 2, WCAM_ERR_MODE_CHANGE_FAILED},
        {"stream lets still through", 1, kAllModes, false, true, true, 3, WCAM_OK},
        {"recording refuses still", 17, kAllModes, false, false, true, 3, WCAM_ERR_MODE_NOT_ALLOWED},
        {"not allowed beats no client", 17, kAllModes, false, false, false, 3, WCAM_ERR_MODE_NOT_ALLOWED},
        {"no client", 3, kAllModes, false, false, false, 2, WCAM_ERR_NO_PTP_CLIENT},
        {"enumeration lacks 9", 3, noTimelapseReady, false, false, true, 9, WCAM_ERR_MODE_CHANGE_FAILED},
        {"enumeration lacks 10", 2, noTimelapseReady, false, false, true, 10, WCAM_ERR_MODE_CHANGE_FAILED},
        {"same mode while busy", 3, kAllModes, true, true, true, 3, WCAM_OK},
        {"same mode without client", 8, kAllModes, true, false, false, 8, WCAM_OK},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        ModeCamera camera(c.start, c.offered);
        if (c.start == kModeUnknown)
            camera.propertyResult = WCAM_ERR_OPERATION_FAILED;
        ModeManager modes;
        if (c.client) {
            modes.attachPTPClient(&camera, 2);
        } else {
            modes.setCurrentMode(c.start);
        }
        ASSERT_EQ(modes.getCurrentMode(), c.start);
        modes.setCameraBusy(c.busy);
        modes.setMediaStreamOn(c.stream);
        EXPECT_EQ(modes.checkCameraMode(c.target), c.expect);
        EXPECT_EQ(modes.getCurrentMode(), c.expect == 0 ? c.target : c.start) << "a refusal changes nothing";
        if (c.expect != 0 || c.start == c.target) {
            EXPECT_TRUE(camera.written().empty()) << "nothing written";
        }
        EXPECT_EQ(modes.isCameraBusy(), c.busy);
        EXPECT_EQ(modes.isMediaStreamOn(), c.stream);
        modes.setCameraBusy(false);
    }
}

// Catches a failed first read that is not stored as unknown, or a write failure reported as a
// change.
TEST(ModeManager, UnknownModeAndFailedWrite)
{
    ModeCamera camera(3);
    camera.descResult = WCAM_ERR_OPERATION_FAILED;
    ModeManager modes;
    modes.attachPTPClient(&camera, 2);
    EXPECT_EQ(modes.getCurrentMode(), 0xFFBF);
    for (int target : {1, 2, 3, 17})
        EXPECT_EQ(modes.checkCameraMode(target), WCAM_ERR_MODE_UNKNOWN);
    camera.descResult = 0;
    modes.setCurrentMode(3); // as a listener would
    camera.propertyResult = WCAM_ERR_OPERATION_FAILED;
    EXPECT_EQ(modes.checkCameraMode(2), WCAM_ERR_MODE_CHANGE_FAILED);
    EXPECT_EQ(modes.getCurrentMode(), 3);
    EXPECT_EQ(camera.count("setDevicePropValue"), 1);
}

// Catches preparation that switches from a kept mode or does not switch from another one.
TEST(ModeManager, PrepareKeepsListedModes)
{
    const std::vector<int> named = {1, 17, 8, 7, 9, 10};
    for (auto [start, expectWrite] : {std::pair{2, true}, std::pair{8, false}, std::pair{3, false}}) {
        SCOPED_TRACE(start);
        ModeCamera camera(start);
        ModeManager modes;
        modes.attachPTPClient(&camera, 2);
        EXPECT_EQ(modes.prepareCameraMode(3, named), WCAM_OK);
        EXPECT_EQ(modes.getCurrentMode(), expectWrite ? 3 : start);
        EXPECT_EQ(camera.written().size(), expectWrite ? 1u : 0u);
    }
    ModeCamera recording(17);
    ModeManager modes;
    modes.attachPTPClient(&recording, 2);
    EXPECT_EQ(modes.prepareCameraMode(2, {3}), WCAM_ERR_MODE_NOT_ALLOWED) << "the check's result";
}

// Catches running modes whose flag is not adopted at attach, or other modes that set one.
TEST(ModeManager, AttachAdoptsRunningModes)
{
    for (int mode : kAllModes) {
        SCOPED_TRACE(mode);
        ModeCamera camera(mode);
        ModeManager modes;
        modes.attachPTPClient(&camera, 5);
        EXPECT_EQ(modes.getPTPClient(), &camera);
        EXPECT_EQ(modes.getTimeout(), 5);
        EXPECT_EQ(modes.isTimelapseStillOn(), mode == 7);
        EXPECT_EQ(modes.isTimelapseVideoOn(), mode == 8);
        EXPECT_EQ(modes.isVideoRecordOn(), mode == 17);
        EXPECT_FALSE(modes.isCameraBusy() || modes.isMediaStreamOn() || modes.isVideoPlaybackOn());
        modes.attachPTPClient(nullptr, 5); // no write at destruction without a client
    }
}

// Catches writes of values the camera does not offer (also values that only match in their low
// 16 bits), and a supported-modes list that appends or ignores the camera's order.
TEST(ModeManager, WritesOnlyOfferedModesAndListsThem)
{
    ModeCamera camera(3, {3, 1, 2});
    ModeManager modes;
    modes.attachPTPClient(&camera, 2);
    EXPECT_FALSE(modes.setCameraMode(9));
    EXPECT_FALSE(modes.setCameraMode(0x10003));
    EXPECT_TRUE(camera.written().empty());
    EXPECT_TRUE(modes.setCameraMode(1));
    EXPECT_EQ(modes.getCurrentMode(), 3) << "setCameraMode leaves the stored mode";
    std::vector<int> list = {42};
    EXPECT_EQ(modes.getSupportedCameraModes(list), 0);
    EXPECT_EQ(list, (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(modes.getSupportedCameraModes(list), 0);
    EXPECT_EQ(list, (std::vector<int>{3, 1, 2}));

    ModeCamera failing(3);
    failing.descResult = WCAM_ERR_FAILED;
    ModeManager other;
    other.attachPTPClient(&failing, 2);
    list = {42};
    EXPECT_EQ(other.getSupportedCameraModes(list), WCAM_ERR_FAILED);
    EXPECT_EQ(list, (std::vector<int>{42}));
    failing.descResult = 0;
}

// Catches a cached descriptor freed through, or kept from, a client that was replaced.
TEST(ModeManager, ReattachDropsTheOldDescriptor)
{
    ModeCamera second(3, {3, 2});
    second.descResult = WCAM_ERR_FAILED;
    auto first = std::make_unique<ModeCamera>(3, std::vector<int>{3, 9});
    ModeManager modes;
    modes.attachPTPClient(first.get(), 2);
    first.reset();
    modes.attachPTPClient(&second, 2);
    EXPECT_EQ(modes.getCurrentMode(), 0xFFBF);
    EXPECT_FALSE(modes.setCameraMode(9)) << "the first camera's enumeration is gone";
    second.descResult = 0;
    EXPECT_TRUE(modes.setCameraMode(2));
}

// Catches wrong bit-to-mode mapping, a list emptied instead of appended, or a read failure that
// still appends.
TEST(CameraCapability, ModesFromTheCapabilityBits)
{
    struct Case {
        bool listed;
        int bits;
        std::vector<WcamMode> expect;
    };
    const Case kCases[] = {
        {false, 0, {WCAM_MODE_PHOTO, WCAM_MODE_VIDEO}},
        {true, 0x07, {WCAM_MODE_PHOTO, WCAM_MODE_VIDEO, WCAM_MODE_TIMELAPSE}},
        {true, 0x04, {WCAM_MODE_TIMELAPSE}},
        {true, 0x00, {}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.bits);
        FakePtpClient camera;
        camera.propertyValue.u8 = uint8_t(c.bits);
        std::vector<uint16_t> codes = {0x5001, 0xD604};
        if (c.listed)
            codes.push_back(0xD700);
        CameraCapability capability(&camera, codes, 2);
        std::vector<WcamMode> modes;
        EXPECT_EQ(capability.getSupportedModes(modes), 0);
        EXPECT_EQ(modes, c.expect);
        EXPECT_EQ(camera.count("getDevicePropValue"), c.listed ? 1 : 0);
        EXPECT_EQ(capability.getSupportedModes(modes), 0);
        EXPECT_EQ(modes.size(), 2 * c.expect.size()) << "appends";
    }
    FakePtpClient failing;
    failing.propertyResult = WCAM_ERR_OPERATION_FAILED;
    CameraCapability capability(&failing, {0xD700}, 2);
    std::vector<WcamMode> modes = {WCAM_MODE_VIDEO};
    EXPECT_EQ(capability.getSupportedModes(modes), WCAM_ERR_PROPERTY_READ);
    EXPECT_EQ(modes, std::vector<WcamMode>{WCAM_MODE_VIDEO});
}

// Catches a code list that is emptied, reordered or searched inexactly.
TEST(CameraCapability, SupportedCodes)
{
    FakePtpClient camera;
    CameraCapability capability(&camera, {0xD7FE, 0x5001, 0xD604}, 2);
    std::vector<WcamCameraProperty> codes = {WCAM_PROPERTY_DATE_TIME};
    EXPECT_EQ(capability.getSupportedProperties(codes), 0);
    EXPECT_EQ(capability.getSupportedProperties(codes), 0);
    const std::vector<WcamCameraProperty> once = {WCAM_PROPERTY_PREVIEW_CACHE_TIME, WCAM_PROPERTY_BATTERY_LEVEL,
                                                  WCAM_PROPERTY_CAMERA_MODE};
    std::vector<WcamCameraProperty> expect = {WCAM_PROPERTY_DATE_TIME};
    expect.insert(expect.end(), once.begin(), once.end());
    expect.insert(expect.end(), once.begin(), once.end());
    EXPECT_EQ(codes, expect);
    EXPECT_TRUE(capability.supportProperty(0xD604));
    EXPECT_FALSE(capability.supportProperty(0x1D604));
    EXPECT_FALSE(capability.supportProperty(0xD700));
    EXPECT_TRUE(camera.calls().empty()) << "no camera traffic";
}
