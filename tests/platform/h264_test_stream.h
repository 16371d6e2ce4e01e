// H.264 streams made in the test with libx264 through libavcodec: flat pictures of known luma
// (a gradient across, so a picture is not one colour), baseline, no B-frames, no SEI, the
// first access unit with its parameter sets, optionally several slices per picture.
#pragma once

#include <cstdint>
#include <vector>

namespace teststream {

using Bytes = std::vector<uint8_t>;

struct Options {
    int width = 704;
    int height = 352;
    int frames = 6;
    int slices = 1;  // slices per picture (x264's "slices")
    int gop = 30;
};

struct Stream {
    Bytes sps, pps;                       // without start codes
    std::vector<std::vector<Bytes>> units;  // per access unit: its NAL units without start codes
    std::vector<double> lumaMeans;        // the source pictures' mean luma
};

/// Encodes the stream; empty `units` on failure.
Stream encode(const Options &options);

/// An access unit as the camera library hands it out: each unit behind a 4-byte start code.
Bytes annexB(const std::vector<Bytes> &units, bool withParameterSets = false, const Stream *stream = nullptr);
/// An access unit as the decoder takes it: each unit behind its 4-byte big-endian length.
Bytes lengthPrefixed(const std::vector<Bytes> &units);
/// NAL units of an Annex B byte stream.
std::vector<Bytes> splitAnnexB(const Bytes &stream);

}  // namespace teststream
