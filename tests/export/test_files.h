// Files for the export tests: random contents, whole-file reads and writes, log lines.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace export_test {

namespace fs = std::filesystem;

// The same seed always gives the same bytes, so a failing test repeats exactly; each byte keeps
// the low 8 bits of one generator draw.
inline std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

inline std::string readFile(const fs::path &p)
{
    // Binary mode keeps the bytes as stored; a missing or unreadable file yields an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const fs::path &p, const std::string &data)
{
    // Creates missing parent directories first; trunc replaces any earlier contents.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

inline std::vector<std::string> readLines(const fs::path &p)
{
    std::vector<std::string> lines;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
        // Strips a trailing carriage return so CRLF logs compare like LF ones; empty lines are
        // kept.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace export_test
