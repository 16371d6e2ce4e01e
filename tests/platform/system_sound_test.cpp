// System sounds on OpenAL's null output: the bundled WAV files play, a missing or damaged file
// is logged and silent, and another OpenAL user's current context is left as it was.
#include <platform/audio/system_sound.h>
#include <platform/log.h>

#include "platform/temp_dir.h"

#include <AL/alc.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

// Catches a sound path that crashes or switches the process's current OpenAL context, and bad
// files that fail loudly instead of staying silent.
TEST(SystemSound, PlaysBundledSoundsAndLeavesOtherContextsAlone)
{
    ::setenv("ALSOFT_DRIVERS", "null", 1);
    platform::LogCapture log(platform::LogCapture::Quiet);
    ALCdevice *device = alcOpenDevice(nullptr);
    ASSERT_NE(device, nullptr);
    ALCcontext *other = alcCreateContext(device, nullptr);
    ASSERT_TRUE(alcMakeContextCurrent(other));

    TempDir temp;
    const std::filesystem::path sounds = std::filesystem::path(std::getenv("TAVRIX_SOURCE_DIR")) / "resources/sounds";
    for (const char *name : {"shutter.wav", "beep.wav"})
        std::filesystem::copy_file(sounds / name, temp.path / name);
    std::ofstream(temp.path / "broken.wav") << "RIFF....WAVEnot really";
    {
        platform::SystemSound player(temp.path);
        player.play("shutter");
        player.play("beep");
        player.play("shutter");
        EXPECT_TRUE(player.hasDevice());
        player.play("broken");
        player.play("missing");
        EXPECT_EQ(alcGetCurrentContext(), other) << "the other user's context stays current";
    }
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(other);
    alcCloseDevice(device);
    int unusable = 0;
    for (const auto &l : log.lines())
        unusable += l.find("is not a playable WAV file") != std::string::npos;
    EXPECT_EQ(unusable, 2) << "broken and missing, each logged once";
}
