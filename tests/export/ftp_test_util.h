// Helpers of the upload tests against pyftpdlib: files of random bytes, the server's command
// log, and an FTP server serving a writable folder.
#pragma once

#include "camera/control/ftp_server_process.h"
#include "platform/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace export_test {

namespace fs = std::filesystem;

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
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const fs::path &p, const std::string &data)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

inline std::vector<std::string> readLines(const fs::path &p)
{
    std::vector<std::string> lines;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

/// How many logged commands start with `verb` followed by a space or the end.
inline int countCommand(const std::vector<std::string> &lines, const std::string &verb)
{
    int n = 0;
    for (const auto &l : lines)
        if (l == verb || l.rfind(verb + " ", 0) == 0)
            ++n;
    return n;
}

/// A writable pyftpdlib server on its own folder, with the service account.
struct UploadServer {
    explicit UploadServer(std::vector<std::string> options, const std::string &user = "Kelvora",
                          const std::string &password = "E92F4D07A3")
    {
        fs::create_directories(dir.path / "serve");
        options.insert(options.end(), {"--writable", "--user", user, "--password", password});
        process = std::make_unique<wcam::test::FtpServerProcess>((dir.path / "serve").string(), options,
                                                                 (dir.path / "commands.log").string());
    }
    fs::path serveRoot() const { return dir.path / "serve"; }
    std::vector<std::string> log() const { return readLines(dir.path / "commands.log"); }
    std::string base() const { return "ftp://127.0.0.1:" + std::to_string(process->port()); }

    TempDir dir;
    std::unique_ptr<wcam::test::FtpServerProcess> process;
};

}  // namespace export_test
