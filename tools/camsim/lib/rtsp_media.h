// The simulator's stream media: fixtures made at build time (H.264 elementary stream, JPEG
// pictures, ADTS AAC) read into the units the RTP senders put on the wire, and L16 made in code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

struct JpegPicture {
    uint8_t type = 1;          // RFC 2435 type: 0 4:2:2, 1 4:2:0 (+64 with restart markers)
    unsigned width = 0, height = 0;
    uint16_t restartInterval = 0;
    std::vector<uint8_t> tables;  // luma then chroma table, 64 bytes each, zigzag order
    std::vector<uint8_t> scan;    // entropy-coded data between the scan header and EOI
    std::vector<uint8_t> file;
};

/// One H.264 elementary stream as the senders use it.
struct H264Fixture {
    std::vector<uint8_t> sps, pps;
    unsigned width = 0, height = 0;
    std::vector<std::vector<std::vector<uint8_t>>> pictures;  // NAL units per picture

    bool load(const std::string &path, unsigned w, unsigned h, std::string *error);
};

struct StreamMedia {
    std::vector<uint8_t> sps, pps;
    unsigned h264Width = 0, h264Height = 0;
    std::vector<std::vector<std::vector<uint8_t>>> h264Pictures;  // NAL units per picture
    /// The live view's 704x352 preview: the test pattern through the simulator's calibration
    /// (empty when the media set was made without it).
    H264Fixture pattern;
    std::vector<JpegPicture> jpegs;
    /// The PANO clip's picture: the test pattern through the simulator's calibration, 704x352
    /// (empty when the media set was made without it).
    std::vector<JpegPicture> pano;
    unsigned jpegWidth = 0, jpegHeight = 0;
    std::vector<std::vector<uint8_t>> aacFrames;  // ADTS headers removed
    std::vector<std::vector<uint8_t>> aacMonoFrames;  // 16 kHz mono, ADTS headers removed
    std::vector<uint8_t> l16;                     // big-endian, stereo, 44.1 kHz

    bool load(const std::string &dir, std::string *error);
};

/// NAL units of an Annex B stream, without start codes.
std::vector<std::vector<uint8_t>> splitAnnexB(const uint8_t *data, size_t size);
/// Raw AAC frames of an ADTS stream; stops at the first malformed header.
std::vector<std::vector<uint8_t>> splitAdts(const uint8_t *data, size_t size);
/// Reads a baseline JPEG into what RFC 2435 carries; false when it cannot travel that way.
bool parseJpegForRtp(const uint8_t *data, size_t size, JpegPicture *out);
/// 1 kHz sine, stereo, 44.1 kHz, big-endian 16-bit, `seconds` long.
std::vector<uint8_t> makeL16Sine(double seconds);

}  // namespace camsim
