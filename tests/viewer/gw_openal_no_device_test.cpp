// GWOpenALHelper without an output device. A program of its own: OpenAL reads ALSOFT_DRIVERS
// once per process, and here it names no backend that can open.
#include <player/gw_openal_helper.h>

#include <platform/log.h>
#include <platform/main_queue.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using tavrix::GWOpenALHelper;

namespace {

// Catches an open that claims success without an output device.
TEST(GWOpenALNoDevice, OpenFails)
{
    setenv("ALSOFT_DRIVERS", "none", 1);
    platform::LogCapture quiet(platform::LogCapture::Quiet);
    GWOpenALHelper al(std::make_shared<platform::MainQueue>(std::make_shared<platform::ManualClock>()));
    EXPECT_FALSE(al.initOpenAL(44100, 2, 16));
    EXPECT_FALSE(al.isOpen());
}

}  // namespace
