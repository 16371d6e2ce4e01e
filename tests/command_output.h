// Runs a shell command and returns what it wrote to its standard output, for tests that read the
// verdict of an independent program (ffprobe, curl, ...). Empty when the command cannot start.
#pragma once

#include <cstdio>
#include <string>

namespace testutil {

inline std::string commandOutput(const std::string &cmd)
{
    std::string out;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace testutil
