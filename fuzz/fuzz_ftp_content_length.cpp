// Fuzzes the FTP upload's header callback, which reads the remote size from a "Content-Length"
// line of the server's probe.
#include <publish/ftp_upload.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string line(reinterpret_cast<const char *>(data), size);
    std::int64_t offset = -1;
    if (tavrix::ftp_upload_header_cb(line.data(), 1, line.size(), &offset) != line.size())
        __builtin_trap();
    if (offset < -1)
        __builtin_trap();
    return 0;
}
