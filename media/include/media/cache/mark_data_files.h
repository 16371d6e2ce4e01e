// Mark-data side files: the last 8000 bytes of a downloaded camera video (they hold its
// calibration record), kept as Documents/DB/<album name without extension>.QZ so the album can
// draw the video without reading it again.
//
// Only a plain album name (see ImageCache::isPlainName) gets a side file: any other name has
// none, so no name reaches outside DB. Writes replace the file atomically (platform::
// writeFileAtomically) and make "DB" when it is missing; reads take at most 8000 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

inline constexpr std::size_t kMarkDataLength = 8000;

/// Documents/DB/<stem>.QZ for a plain name; nothing otherwise.
std::optional<std::filesystem::path> sideFilePath(const std::string &albumName);
/// Writes `bytes` (at most 8000 are kept) as the name's side file; false on any failure.
bool writeSideFile(const std::string &albumName, const std::uint8_t *bytes, std::size_t size);
/// Writes the last 8000 bytes of `video` as the name's side file (a shorter file whole, padded
/// with zeros to 8000); false when the video cannot be read or the file not written.
bool writeSideFileFromVideo(const std::string &albumName, const std::filesystem::path &video);
/// The side file's bytes (at most 8000), or nothing when there is none.
std::optional<std::vector<std::uint8_t>> readSideFile(const std::string &albumName);
/// Removes the side file; true when there is none afterwards.
bool removeSideFile(const std::string &albumName);

/// Up to `length` bytes of `file` from `offset` (negative: that many bytes before the end);
/// nothing when it cannot be opened. Fewer bytes when the file is shorter.
std::optional<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path &file, std::int64_t offset,
                                                       std::size_t length);

}  // namespace tavrix
