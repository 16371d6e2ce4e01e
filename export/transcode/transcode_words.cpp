// Reading the export queue's words and the media's record into a typed export request, in the
// order the video export checks them (see transcode_entry.h). Nothing here writes process-wide
// state, so the reading can be fuzzed alone.
#include "transcode/transcode_entry.h"

#include "transcode/transcode_options.h"

#include <export/transcode/pano_transcode.h>
#include <pano/aes.h>
#include <pano/photo_stitch.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

struct FreeDeleter {
    void operator()(uint8_t *p) const { std::free(p); }
};

// Single-lens values the stitching truncates to integers and scales: finite, within four
// 1920-pixel frames, a radius above 0.
bool singleLensValid(const PanoSingleLensParams &p)
{
    const float cx = p.values[4], cy = p.values[5], r = p.values[6];
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r))
        return false;
    constexpr float kReach = 4.0f * 1920.0f;
    return std::fabs(cx) <= kReach && std::fabs(cy) <= kReach && r > 0.0f && r <= kReach;
}

uint32_t readU32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// atoi over the two characters at `pos` (fewer when the value ends first).
int field(const char *value, size_t length, size_t pos)
{
    if (pos >= length)
        return 0;
    char two[3] = {value[pos], pos + 1 < length ? value[pos + 1] : '\0', '\0'};
    return std::atoi(two);
}

// The entry's own lines. "-d" as word 1 silences the export's log, these lines as well as the
// driver's (the export queue passes it on every run).
void entryLog(bool quiet, int level, const char *format, ...)
{
    if (quiet)
        return;
    va_list args;
    va_start(args, format);
    av_vlog(nullptr, level, format, args);
    va_end(args);
}

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

namespace pano {

bool transcodeRotationValid(int rotation)
{
    return rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
}

bool transcodeLensDataValid(const StitchParams &params)
{
    if (params.lensMode == PANO_LENS_SINGLE)
        return singleLensValid(params.single);
    if (params.lensMode == PANO_LENS_DUAL)
        return pano_calibration_validate(&params.calibration);
    return true;
}

float transcodeDurationOf(const char *value)
{
    const size_t length = std::strlen(value);
    const int hours = field(value, length, 0);
    const int minutes = field(value, length, 3);
    const int secs = field(value, length, 6);
    if (hours == 0 && minutes == 0 && secs == 0)
        return 1.0f;
    return float(hours * 3600 + minutes * 60 + secs);
}

int readTranscodeRecord(const uint8_t *mark, int markLength, StitchParams *params)
{
    int remaining = 0;
    if (!mark || !pano_record_find_tag(mark, markLength, &remaining))
        return PANO_TRANSCODE_ERR_RECORD;
    const uint8_t *tag = mark + (markLength - remaining);
    if (remaining <= PANO_RECORD_TEXT_OFFSET)
        return PANO_TRANSCODE_ERR_RECORD;  // no text after the tag
    // The text is bounded by the bytes left in the buffer, never by a terminator.
    const char *text = reinterpret_cast<const char *>(tag + PANO_RECORD_TEXT_OFFSET);
    const size_t avail = size_t(remaining - PANO_RECORD_TEXT_OFFSET);
    const int size = pano_base64_decoded_size(text, avail);
    std::unique_ptr<uint8_t[]> decoded(new (std::nothrow) uint8_t[size_t(size) + PANO_RECORD_TAG_LENGTH]());
    if (!decoded)
        return PANO_TRANSCODE_ERR_RECORD;
    const int count = pano_base64_decode(decoded.get() + PANO_RECORD_TAG_LENGTH, text, avail);
    if (count < 1)
        return PANO_TRANSCODE_ERR_RECORD;
    std::memcpy(decoded.get(), PANO_RECORD_TAG, PANO_RECORD_TAG_LENGTH);
    uint8_t *plain = nullptr;
    int plainLength = 0;
    if (int r = pano_record_decipher(decoded.get(), uint32_t(count + PANO_RECORD_TAG_LENGTH), &plain, &plainLength);
        r != 0)
        return r;
    std::unique_ptr<uint8_t, FreeDeleter> owned(plain);
    PanoRecordTable table{};
    pano_record_parse(plain, plainLength, &table);
    const PanoRecordEntry *mode = pano_record_find_entry(&table, PANO_ENTRY_LENS_MODE);
    if (!mode || mode->length < 4)
        return PANO_TRANSCODE_ERR_LENS_MODE;
    const PanoRecordEntry *uuid = pano_record_find_entry(&table, PANO_ENTRY_CAMERA_UUID);
    if (!uuid || uuid->length > PANO_CAMERA_UUID_MAX)
        return PANO_TRANSCODE_ERR_UUID;
    const uint32_t lensMode = readU32(mode->value);
    const PanoRecordEntry *data = pano_record_find_entry(&table, PANO_ENTRY_LENS_DATA);
    if (lensMode == PANO_LENS_SINGLE) {
        if (!data || data->length != sizeof(PanoSingleLensParams))
            return PANO_TRANSCODE_ERR_LENS_DATA;
        PanoSingleLensParams single{};
        std::memcpy(&single, data->value, sizeof single);
        if (!singleLensValid(single))
            return PANO_TRANSCODE_ERR_LENS_DATA;
        params->single = single;
        return PANO_LENS_SINGLE;
    }
    if (lensMode == PANO_LENS_DUAL) {
        if (!data || (data->length != PANO_CALIBRATION_LENGTH && data->length != PANO_CALIBRATION_LONG_LENGTH))
            return PANO_TRANSCODE_ERR_LENS_DATA;
        PanoCalibration calibration{};
        std::memcpy(&calibration, data->value, PANO_CALIBRATION_LENGTH);
        // Refused as the photo export refuses it: nothing computes with unchecked lens data.
        if (!pano_calibration_validate(&calibration))
            return PANO_TRANSCODE_ERR_LENS_DATA;
        params->calibration = calibration;
        return PANO_LENS_DUAL;
    }
    return PANO_TRANSCODE_ERR_LENS_MODE;
}

TranscodeWordsRead readTranscodeWords(int argc, const char *const *argv, int rotation, int band, int band2,
                                      const uint8_t *mark, int markLength, TranscodeRequest *request)
{
    *request = TranscodeRequest{};
    bool wordsPresent = argv != nullptr;
    for (int i = 0; wordsPresent && i < argc; ++i)
        wordsPresent = argv[i] != nullptr;
    if (argc <= 2 || !wordsPresent) {
        av_log(nullptr, AV_LOG_WARNING, "usage: -i *.mov *.mp4\n");
        return {PANO_TRANSCODE_ERR_USAGE, ExportStateReach::kNothing};
    }
    if (!transcodeRotationValid(rotation))
        return {PANO_TRANSCODE_ERR_ROTATION, ExportStateReach::kNothing};
    const bool quiet = std::strcmp(argv[1], "-d") == 0;
    request->quiet = quiet;
    request->stitch.rotation = rotation;
    request->stitch.band = band;
    request->band2 = band2;
    entryLog(quiet, AV_LOG_WARNING, "enable_delight = %d, bDelight = %d\n", band, band2);

    // Each keyword takes the next word as its value; that value is examined as a word in turn.
    const char *input = nullptr;
    bool concat = false;
    for (int i = 0; i + 1 < argc; ++i) {
        const char *word = argv[i];
        const char *value = argv[i + 1];
        if (std::strcmp(word, "-i") == 0) {
            input = value;
        } else if (std::strcmp(word, "-t") == 0) {
            request->progressSeconds = transcodeDurationOf(value);
            entryLog(quiet, AV_LOG_WARNING, "duration = %s, %.3f\n", value, double(*request->progressSeconds));
        } else if (std::strcmp(word, "-f") == 0) {
            concat = concat || std::strcmp(value, "concat") == 0;
        }
    }
    entryLog(quiet, AV_LOG_WARNING, "infile = %s\n", input ? input : "(null)");
    if (!input)
        return {PANO_TRANSCODE_ERR_NO_INPUT, ExportStateReach::kSettings};

    const int r = readTranscodeRecord(mark, markLength, &request->stitch);
    entryLog(quiet, AV_LOG_INFO, "ret = %d\n", r);
    request->stitch.lensMode = r;  // a failure code stitches nothing
    if (!concat && r != PANO_LENS_SINGLE && r != PANO_LENS_DUAL)
        return {r, ExportStateReach::kSettingsAndLens};
    if (argc < 4)
        return {PANO_TRANSCODE_ERR_USAGE, ExportStateReach::kSettingsAndLens};

    // The driver's own reading of the same words: the files, the cut and the encoder's settings.
    std::string bad;
    const int parsed = parseTranscodeOptions(argc, argv, request, &bad);
    if (parsed == AVERROR_OPTION_NOT_FOUND)
        entryLog(quiet, AV_LOG_ERROR, "Unrecognized option '%s'.\n", bad.c_str());
    else if (parsed < 0)
        entryLog(quiet, AV_LOG_ERROR, "Error parsing options: %s\n", errorText(parsed).c_str());
    return {parsed < 0 ? parsed : 0, ExportStateReach::kSettingsAndLens};
}

}  // namespace pano
