// The simulator's PTP/IP side against libgphoto2's PTP/IP client, an implementation we did not
// write: handshake, OpenSession, DeviceInfo, StorageInfo and device property descriptors.
#include <cstdlib>
#include <filesystem>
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
    CameraWidget *widget = nullptr;
    ASSERT_EQ(gp_camera_get_single_config(cam.camera, "d604", &widget, cam.context), GP_OK);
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
    EXPECT_EQ(value, "3");
    gp_widget_free(widget);
}

// Catches an init that does not refuse: InitFail must make the other client's init fail.
TEST_F(Gphoto2Client, InitFailIsRefused)
{
    sim_.setInitFail(true);
    Gphoto2Camera cam;
    EXPECT_LT(cam.init(sim_.ptpPort()), GP_OK);
}

}  // namespace
