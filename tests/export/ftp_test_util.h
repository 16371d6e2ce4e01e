// Helpers of the upload tests against pyftpdlib: the server's command log, and an FTP server
// serving a writable folder.
#pragma once

#include "camera/control/ftp_server_process.h"
#include "platform/temp_dir.h"
#include "test_files.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace export_test {

namespace fs = std::filesystem;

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
