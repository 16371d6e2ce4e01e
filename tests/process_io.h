// The bytes this process has handed to write(2) and its kin so far, from /proc/self/io, for tests
// that check a file is written once.
//
// "wchar" counts every byte given to write(2) (also on tmpfs, where "write_bytes", which counts
// what reaches a block device, stays 0); bytes sent on a socket with send(2) are not counted.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

struct ProcessIo {
    std::uint64_t wchar = 0;        ///< bytes given to write(2), pwrite(2), ...
    std::uint64_t writeBytes = 0;   ///< bytes sent to the storage layer
};

/// The counters now; none where /proc/self/io cannot be read.
inline std::optional<ProcessIo> processIo()
{
    std::ifstream in("/proc/self/io");
    if (!in)
        return std::nullopt;
    ProcessIo io;
    bool sawWchar = false;
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "wchar:") {
            io.wchar = value;
            sawWchar = true;
        } else if (key == "write_bytes:") {
            io.writeBytes = value;
        }
    }
    if (!sawWchar)
        return std::nullopt;
    return io;
}
