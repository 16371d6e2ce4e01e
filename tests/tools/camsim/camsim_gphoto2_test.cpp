// The simulator's PTP/IP side against libgphoto2's PTP/IP client, an implementation we did not
// write: handshake, OpenSession, DeviceInfo, StorageInfo and device property descriptors.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gphoto2/gphoto2.h>
#include <gtest/gtest.h>

#include <camsim/simulator.h>

// libgphoto2 keeps allocations of its camera drivers, which it unloads before the leak report,
// so LeakSanitizer cannot even name them. The simulator's own leaks are caught by the other
// simulator tests.
extern "C" const char *__lsan_default_options()
{
    return "detect_leaks=0";
}

namespace {

struct Gphoto2Camera {
    Camera *camera = nullptr;
    GPContext *context = gp_context_new();
    CameraAbilitiesList *abilities = nullptr;
    GPPortInfoList *ports = nullptr;

    ~Gphoto2Camera()
    {
        if (camera) {
            gp_camera_exit(camera, context);
            gp_camera_free(camera);
        }
        if (abilities)
            gp_abilities_list_free(abilities);
        if (ports)
            gp_port_info_list_free(ports);
        gp_context_unref(context);
    }

    int init(uint16_t port)
    {
        int rc = gp_camera_new(&camera);
        if (rc < GP_OK)
            return rc;
        gp_abilities_list_new(&abilities);
        gp_abilities_list_load(abilities, context);
        int model = gp_abilities_list_lookup_model(abilities, "PTP/IP Camera");
        if (model < GP_OK)
            return model;
        CameraAbilities a;
        gp_abilities_list_get_abilities(abilities, model, &a);
        gp_camera_set_abilities(camera, a);
        gp_port_info_list_new(&ports);
        gp_port_info_list_load(ports);
        std::string path = "ptpip:127.0.0.1:" + std::to_string(port) + ":" + std::to_string(port);
        int index = gp_port_info_list_lookup_path(ports, path.c_str());
        if (index < GP_OK)
            return index;
        GPPortInfo info;
        gp_port_info_list_get_info(ports, index, &info);
        gp_camera_set_port_info(camera, info);
        return gp_camera_init(camera, context);
    }
};

// A configuration value as text, whatever kind of widget libgphoto2 gives it ("" when unread).
std::string readConfig(Gphoto2Camera &cam, const char *name)
{
    CameraWidget *widget = nullptr;
    if (gp_camera_get_single_config(cam.camera, name, &widget, cam.context) != GP_OK)
        return "";
    CameraWidgetType type;
    gp_widget_get_type(widget, &type);
    std::string value;
    if (type == GP_WIDGET_RANGE) {
        float f = 0;
        gp_widget_get_value(widget, &f);
        value = std::to_string(int(f));
    } else {
        const char *s = nullptr;
        gp_widget_get_value(widget, &s);
        value = s ? s : "";
    }
    gp_widget_free(widget);
    return value;
}

// Writes a configuration value given as text; a libgphoto2 result.
int writeConfig(Gphoto2Camera &cam, const char *name, const std::string &value)
{
    CameraWidget *widget = nullptr;
    int rc = gp_camera_get_single_config(cam.camera, name, &widget, cam.context);
    if (rc != GP_OK)
        return rc;
    CameraWidgetType type;
    gp_widget_get_type(widget, &type);
    if (type == GP_WIDGET_RANGE) {
        const float f = std::stof(value);
        rc = gp_widget_set_value(widget, &f);
    } else {
        rc = gp_widget_set_value(widget, value.c_str());
    }
    if (rc == GP_OK)
        rc = gp_camera_set_single_config(cam.camera, name, widget, cam.context);
    gp_widget_free(widget);
    return rc;
}

class Gphoto2Client : public ::testing::Test {
protected:
    void SetUp() override
    {
        // libgphoto2 keeps its PTP/IP GUID under $HOME: give it a home of its own.
        home_ = std::filesystem::temp_directory_path() /
                ("camsim-gphoto2-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(home_);
        setenv("HOME", home_.c_str(), 1);
        ASSERT_TRUE(sim_.start());
    }
    void TearDown() override
    {
        sim_.stop();
        std::filesystem::remove_all(home_);
    }

    camsim::Simulator sim_;
    std::filesystem::path home_;
};

// Catches a handshake, OpenSession or DeviceInfo/StorageInfo encoding another client cannot read.
TEST_F(Gphoto2Client, ReadsSummaryWithTheSimulatorsModel)
{
    Gphoto2Camera cam;
    ASSERT_EQ(cam.init(sim_.ptpPort()), GP_OK);
    CameraText text;
    ASSERT_EQ(gp_camera_get_summary(cam.camera, &text, cam.context), GP_OK);
    std::string summary = text.text;
    EXPECT_NE(summary.find("camsim 360"), std::string::npos) << summary;
    EXPECT_NE(summary.find("camsim"), std::string::npos);

    bool sawOpen = false;
    for (const auto &op : sim_.receivedOperations())
        sawOpen = sawOpen || op.code == 0x1002;
    EXPECT_TRUE(sawOpen);
}

// Catches a DevicePropDesc encoding (enumeration of UINT16) that another client decodes wrongly.
TEST_F(Gphoto2Client, ReadsTheModeProperty)
{
    Gphoto2Camera cam;
    ASSERT_EQ(cam.init(sim_.ptpPort()), GP_OK);
    EXPECT_EQ(readConfig(cam, "d604"), "3");
}

// Catches a firmware version property (0x501F) another client reads empty or different from
// the device version of DeviceInfo.
TEST_F(Gphoto2Client, ReadsTheFirmwareVersion)
{
    struct Case {
        const char *name;
        std::string given;  // empty: the default
        std::string expected;
    };
    const Case cases[] = {
        {"the default firmware", "", "1.0.0"},
        {"a firmware given in the options", "3.1.4", "3.1.4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        camsim::Options options;
        if (!c.given.empty())
            options.deviceVersion = c.given;
        camsim::Simulator sim(options);
        ASSERT_TRUE(sim.start());
        {
            Gphoto2Camera cam;
            ASSERT_EQ(cam.init(sim.ptpPort()), GP_OK);
            EXPECT_EQ(readConfig(cam, "501f"), c.expected);
            EXPECT_EQ(readConfig(cam, "deviceversion"), c.expected);
        }
        sim.stop();
    }
}

// Catches a remaining recording time (0xD610) that another client sees stand still while the
// camera records, or wrap round once the card is full. The simulator's time moves by hand; each
// reading is a session of its own, as libgphoto2 keeps what it read of a property for a while.
TEST_F(Gphoto2Client, SeesTheRemainingTimeFallWhileRecording)
{
    auto ms = std::make_shared<std::atomic<int64_t>>(0);
    camsim::Options options;
    options.clock = [ms] {
        return std::chrono::steady_clock::time_point(std::chrono::hours(1)) + std::chrono::milliseconds(ms->load());
    };
    camsim::Simulator sim(options);
    ASSERT_TRUE(sim.start());
    auto remaining = [&] {
        Gphoto2Camera cam;
        return cam.init(sim.ptpPort()) == GP_OK ? readConfig(cam, "d610") : "no session";
    };
    auto setMode = [&](const char *mode) {
        Gphoto2Camera cam;
        return cam.init(sim.ptpPort()) == GP_OK ? writeConfig(cam, "d604", mode) : GP_ERROR;
    };
    EXPECT_EQ(remaining(), "50");
    ASSERT_EQ(setMode("17"), GP_OK) << "recording";
    struct Row {
        int64_t advanceMs;
        const char *remaining;
    };
    const Row rows[] = {{0, "50"}, {12'000, "38"}, {37'500, "0"}, {1'000, "0"}, {600'000, "0"}};
    for (const Row &row : rows) {
        ms->fetch_add(row.advanceMs);
        EXPECT_EQ(remaining(), row.remaining) << "after " << ms->load() << " ms";
    }
    ASSERT_EQ(setMode("3"), GP_OK) << "stopped";
    EXPECT_EQ(remaining(), "0");
    sim.stop();
}

// Catches an init that does not refuse: InitFail must make the other client's init fail.
TEST_F(Gphoto2Client, InitFailIsRefused)
{
    sim_.setInitFail(true);
    Gphoto2Camera cam;
    EXPECT_LT(cam.init(sim_.ptpPort()), GP_OK);
}

}  // namespace
