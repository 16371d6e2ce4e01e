// MP4 fixtures written with libavformat and libx264 for the playback tests: each picture carries
// its frame number in luma stripes, the sound is a sine tone.
#pragma once

#include <cstdint>
#include <string>

namespace testvideo {

struct Options {
    int width = 640;
    int height = 320;
    int fps = 30;
    double seconds = 2.0;
    bool audio = true;
    double toneHz = 440;
    int sampleRate = 44100;
    bool faststart = false;  // moov before mdat (a cut file then still opens)
    int gop = 30;            // a key frame every second
    bool yuv444 = false;     // full-resolution chroma instead of 4:2:0
};

/// Writes the MP4; false (no file left) on failure.
bool write(const std::string &path, const Options &options = {});

/// The frame number read back from a decoded picture's luma plane (stripes of `width` / 16).
int frameNumber(const uint8_t *luma, int stride, int width, int height);

}  // namespace testvideo
