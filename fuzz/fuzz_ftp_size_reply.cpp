// Fuzzes the camera download's reading of the FTP server's reply lines: the file's size from a
// SIZE reply, which bounds what the download takes.
#include "ftp_download.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    const int64_t value = wcam::ftpSizeReply(line);
    if (value < -1)
        __builtin_trap();
    if (value >= 0 && line.substr(0, 4) != "213 ")
        __builtin_trap();  // a size read from a line that is no SIZE reply
    return 0;
}
