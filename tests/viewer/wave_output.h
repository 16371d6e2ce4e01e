// OpenAL's wave backend as the sound output of a test program: it writes what is played to a
// file. OpenAL reads its configuration once per process, so a program that uses this has no
// other sound set-up (it is a program of its own).
#pragma once

#include "platform/temp_dir.h"

#include <cstdlib>
#include <fstream>

namespace test_support {

/// The process's configuration, written before OpenAL's first call, and its folder, which lives
/// until the program ends (OpenAL keeps the path it read). The capture is "out.wav" in it.
inline const TempDir &waveOutputDir()
{
    static TempDir dir;
    static const bool written = [] {
        std::ofstream conf(dir.path / "alsoft.conf");
        conf << "[general]\nchannels = stereo\nfrequency = 44100\nsample-type = int16\n"
             << "[wave]\nfile = " << (dir.path / "out.wav").string() << "\n";
        conf.close();
        setenv("ALSOFT_CONF", (dir.path / "alsoft.conf").c_str(), 1);
        setenv("ALSOFT_DRIVERS", "wave", 1);
        return true;
    }();
    (void)written;
    return dir;
}

}  // namespace test_support
