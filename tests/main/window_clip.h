// The short dual-fisheye clip the window tests open in the export screen and the album.
#pragma once

#include <mediagen/clip_writer.h>

#include <filesystem>
#include <string>

namespace windowrun {

// Writes a 960x480 clip of `frames` frames (30 a second) to `file`; false with `error` when it cannot.
inline bool writeSmallClip(const std::filesystem::path &file, int frames, std::string *error)
{
    mediagen::ClipSpec spec;
    spec.width = 960;
    spec.height = 480;
    spec.frames = frames;
    return mediagen::writeClip(spec, file.string(), error);
}

}  // namespace windowrun
