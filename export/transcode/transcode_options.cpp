// Parses the transcoder driver's argument vector (see transcode_options.h).
#include "transcode/transcode_options.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/parseutils.h>
}

#include <cerrno>
#include <cstring>
#include <string_view>

namespace pano {

namespace {

enum class Slot { Start, Duration, Format, Input, Profile, Preset, Bitrate, Refs, Bframes, Rate };

// One row of the option table: the exact word, the request field its value fills, and the side of
// "-i" it must stand on.
struct Known {
    std::string_view word;
    Slot slot;
    bool beforeInput;  ///< an input option: only before "-i"
};

// Matched by exact text only, so "-b:v" and "-b" fill the same field and the later word's value
// replaces the earlier one.
constexpr Known kOptions[] = {
    {"-ss", Slot::Start, true},          {"-t", Slot::Duration, true},     {"-f", Slot::Format, true},
    {"-i", Slot::Input, true},           {"-profile:v", Slot::Profile, false},
    {"-profile", Slot::Profile, false},  {"-preset", Slot::Preset, false}, {"-b:v", Slot::Bitrate, false},
    {"-b", Slot::Bitrate, false},        {"-refs", Slot::Refs, false},     {"-bf", Slot::Bframes, false},
    {"-r", Slot::Rate, false},
};

// Reads `value` as a duration (flag 1), in microseconds: "5" and "00:00:05" both give 5000000. A
// negative time is refused, and on refusal `*out` keeps its earlier state.
bool readTime(const char *value, std::optional<int64_t> *out)
{
    int64_t us = 0;
    if (av_parse_time(&us, value, 1) < 0 || us < 0)
        return false;
    *out = us;
    return true;
}

}  // namespace

// Fields are reset before any check, so even an early refusal leaves them cleared.
int parseTranscodeOptions(int argc, const char *const *argv, TranscodeRequest *request, std::string *badWord)
{
    request->quiet = false;
    request->startUs.reset();
    request->durationUs.reset();
    request->inputFormat.clear();
    request->input.clear();
    request->profile.clear();
    request->preset.clear();
    request->bitrate.clear();
    request->refs.clear();
    request->bframes.clear();
    request->rate.reset();
    request->output.clear();
    if (argc < 1 || !argv)
        return AVERROR(EINVAL);
    for (int i = 0; i < argc; ++i) {
        if (!argv[i])
            return AVERROR(EINVAL);
    }
    // Word 0 is skipped, and "-d" counts only as word 1.
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "-d") == 0) {
        request->quiet = true;
        ++i;
    }
    bool inputSeen = false;
    for (; i < argc; ++i) {
        const std::string_view word = argv[i];
        const Known *known = nullptr;
        for (const Known &k : kOptions) {
            if (k.word == word)
                known = &k;
        }
        if (!known) {
            // A plain word: the output when it is the last one, otherwise nothing the driver takes.
            if (i == argc - 1 && !(word.size() > 1 && word[0] == '-') && !word.empty()) {
                request->output = std::string(word);
                continue;
            }
            *badWord = std::string(word);
            return AVERROR_OPTION_NOT_FOUND;
        }
        // Side check: an input option after "-i" has true == true, and an encoder option before it
        // has false == false. A second "-i" is refused here too, because inputSeen is already
        // true.
        if (known->beforeInput == inputSeen) {
            *badWord = std::string(word);  // an input option after "-i", or an encoder option before it
            return AVERROR_OPTION_NOT_FOUND;
        }
        if (i + 1 >= argc) {
            *badWord = std::string(word);
            return AVERROR(EINVAL);  // no value
        }
        // The next word is taken as the value whatever it looks like, so "-t -i" reads "-i" as the
        // duration.
        const char *value = argv[++i];
        switch (known->slot) {
        case Slot::Start:
            if (!readTime(value, &request->startUs))
                return AVERROR(EINVAL);
            break;
        case Slot::Duration:
            if (!readTime(value, &request->durationUs))
                return AVERROR(EINVAL);
            break;
        case Slot::Format:
            request->inputFormat = value;
            break;
        case Slot::Input:
            if (!*value)
                return AVERROR(EINVAL);
            request->input = value;
            inputSeen = true;
            break;
        case Slot::Profile:
            request->profile = value;
            break;
        case Slot::Preset:
            request->preset = value;
            break;
        case Slot::Bitrate:
            request->bitrate = value;
            break;
        case Slot::Refs:
            request->refs = value;
            break;
        case Slot::Bframes:
            request->bframes = value;
            break;
        case Slot::Rate: {
            // "30000/1001" gives num 30000 and den 1001, and a zero or negative part is refused.
            AVRational rate{0, 1};
            if (av_parse_video_rate(&rate, value) < 0 || rate.num <= 0 || rate.den <= 0)
                return AVERROR(EINVAL);
            request->rate = std::pair{rate.num, rate.den};
            break;
        }
        }
    }
    // Also returns 0 when no "-i" or no output word was seen, leaving those fields empty.
    return 0;
}

}  // namespace pano
