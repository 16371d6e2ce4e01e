// The transcoder driver's command line: exactly the words the export task queue builds, parsed
// into plain settings. Pure: no file is opened, nothing is logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pano {

struct TranscodeOptions {
    bool quiet = false;                    ///< "-d" as word 1: the driver's own lines are dropped
    std::optional<int64_t> startUs;        ///< "-ss", microseconds
    std::optional<int64_t> durationUs;     ///< "-t", microseconds
    std::string inputFormat;               ///< "-f"; empty: probe
    std::string input;                     ///< "-i"; empty: none given
    std::string profile, preset, bitrate;  ///< "-profile:v" / "-profile", "-preset", "-b:v" / "-b"
    std::string refs, bframes;             ///< "-refs", "-bf"
    std::optional<std::pair<int, int>> rate;  ///< "-r" as num/den
    std::string output;                    ///< the last word; empty: none given
};

/// Parses `argc` words (word 0, the program's name, is skipped). "-ss", "-t" and "-f" must come
/// before the one "-i"; encoder options after it; every option takes the next word as its value;
/// the last word, when it is not an option or a value, is the output. Returns 0, or a negative
/// AVERROR: AVERROR_OPTION_NOT_FOUND for an unknown word, an option on the wrong side of "-i", a
/// second "-i" or a stray plain word (its text in `*badWord`); AVERROR(EINVAL) for a missing or
/// unreadable value.
int parseTranscodeOptions(int argc, const char *const *argv, TranscodeOptions *options, std::string *badWord);

}  // namespace pano
