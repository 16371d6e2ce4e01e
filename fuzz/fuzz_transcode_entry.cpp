// Fuzzes the reading of the video export's words and mark bytes into its request: the word scan
// ("-i", "-t", "-f" and their values), the record read (tag scan, bounded base64, decipher, parse,
// lens-data checks), and the driver's option parser on the same words, also on its own.
// Input: rotation selector byte, word count byte, that many NUL-ended words, then the mark bytes.
#include "transcode/transcode_entry.h"
#include "transcode/transcode_options.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    if (size < 2 || size > 1 << 20)
        return 0;
    static const int kRotations[] = {0, 90, 180, 270, 45, -90};
    const int rotation = kRotations[data[0] % 6];
    const int count = data[1] % 24;
    size_t at = 2;
    std::vector<std::string> words;
    while (int(words.size()) < count && at < size) {
        const void *end = std::memchr(data + at, 0, size - at);
        const size_t n = end ? size_t(static_cast<const uint8_t *>(end) - (data + at)) : size - at;
        words.emplace_back(reinterpret_cast<const char *>(data + at), n);
        at += n + 1;
    }
    at = std::min(at, size);
    std::vector<const char *> argv;
    for (const std::string &w : words)
        argv.push_back(w.c_str());
    // An exact-size copy of the mark so any read past it is caught.
    const std::vector<uint8_t> mark(data + at, data + size);
    pano::TranscodeRequest request;
    pano::readTranscodeWords(int(argv.size()), argv.data(), rotation, 0, 0, mark.empty() ? nullptr : mark.data(),
                             int(mark.size()), &request);
    std::string bad;
    pano::parseTranscodeOptions(int(argv.size()), argv.data(), &request, &bad);
    return 0;
}
