// The transcoder driver's command line: exactly the words the export task queue builds, parsed
// into the request's file, cut and encoder settings. Pure: no file is opened, nothing is logged.
#pragma once

#include "transcode/transcode_request.h"

#include <string>

namespace pano {

/// Parses `argc` words (word 0, the program's name, is skipped) into the fields of `*request` that
/// words give: `quiet` ("-d" as word 1), the files ("-f", "-i", the last word as the output), the
/// cut ("-ss", "-t" read as FFmpeg reads a time) and the encoder's settings ("-profile:v" or
/// "-profile", "-preset", "-b:v" or "-b", "-refs", "-bf", "-r" as num/den); those fields are reset
/// first and the others are left as they are. "-ss", "-t" and "-f" must come before the one "-i";
/// encoder options after it; every option takes the next word as its value; the last word, when it
/// is not an option or a value, is the output. Returns 0, or a negative AVERROR:
/// AVERROR_OPTION_NOT_FOUND for an unknown word, an option on the wrong side of "-i", a second "-i"
/// or a stray plain word (its text in `*badWord`); AVERROR(EINVAL) for a missing or unreadable
/// value. On failure the word fields hold what was read up to the refused word.
int parseTranscodeOptions(int argc, const char *const *argv, TranscodeRequest *request, std::string *badWord);

}  // namespace pano
