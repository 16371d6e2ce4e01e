// Decoding of the codec configuration carried in a description's fmtp line: H.264 parameter sets
// (comma-separated base64 records) and hexadecimal configuration strings such as AAC's "config".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wcam::rtsp {

/// One decoded record per comma-separated base64 item; empty or undecodable items are skipped.
std::vector<std::vector<uint8_t>> parseSpropParameterSets(std::string_view text);
/// Hex digits in pairs; bad or empty input gives no bytes (size 0).
std::vector<uint8_t> parseHexConfig(std::string_view text);
/// Plain base64 decode (padding optional); false on a character outside the alphabet.
bool base64Decode(std::string_view text, std::vector<uint8_t> &out);
std::string base64Encode(const uint8_t *data, size_t size);

}  // namespace wcam::rtsp
