// Fuzzes the video export on a source file as the export queue runs it: the file saved under a
// name, its last 8000 bytes as the mark (the lens record), the queue's words, and the export's
// entry and driver through libavformat's MP4 family, the decoders, the timestamps the driver
// derives its cut, frame grid and audio from, the stitch sized by the decoded pictures, and the
// encoders writing a new file. One remap and codec thread (set once per run), so no input starts
// threads. Input: a configuration byte (bits 0-1 the rotation, bit 2 a cut from 0.1 s instead of
// 0, bit 3 the 15 fps grid of the lower quality), then the source file.
#include <export/transcode/pano_transcode.h>

#include "fuzz_temp_file.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::TempFolder folder;
    static const bool once = [] {
        av_log_set_level(AV_LOG_QUIET);
        pano_transcode_set_threads(1);
        return true;
    }();
    (void)once;
    if (size < 1 || size > 1 << 20 || !folder.ok())
        return 0;
    const uint8_t config = data[0];
    ++data;
    --size;
    folder.clear();
    if (!folder.write("source.mp4", data, size))
        return 0;
    const std::string in = (folder.path() / "source.mp4").string();
    const std::string out = (folder.path() / "export.mp4").string();
    std::vector<std::string> words = {"ffmpeg", "-d", "-ss", config & 4 ? "00:00:00.1" : "00:00:00", "-t",
                                      "00:00:01", "-i", in, "-profile:v", "main", "-preset", "ultrafast",
                                      "-b:v", "4096k", "-refs", "1", "-bf", "0"};
    if (config & 8) {
        words.push_back("-r");
        words.push_back("15");
    }
    words.push_back(out);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    // An exact-size copy of the mark, so a read past it is caught.
    const size_t markSize = size < 8000 ? size : 8000;
    const std::vector<uint8_t> mark(data + size - markSize, data + size);
    static const int kRotations[] = {0, 90, 180, 270};
    pano_transcode_video(int(argv.size()), argv.data(), kRotations[config & 3], 0, 0,
                         mark.empty() ? nullptr : mark.data(), int(mark.size()));
    return 0;
}
