// The raw AAC frames of one of the simulator's ADTS fixtures (empty when the file is missing).
#pragma once

#include <camsim/rtsp_server.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rtsp_media.h"

namespace testutil {

inline std::vector<std::vector<uint8_t>> adtsFrames(const char *file)
{
    std::vector<uint8_t> bytes;
    std::string path = camsim::defaultMediaDir() + "/" + file;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return {};
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return camsim::splitAdts(bytes.data(), bytes.size());
}

}  // namespace testutil
