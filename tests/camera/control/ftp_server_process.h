// FtpServerProcess: runs ftp_server.py (pyftpdlib, an independent FTP server) on 127.0.0.1 for a
// test, reads the port it reports, and stops it by its process id.
#pragma once

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace wcam::test {

class FtpServerProcess {
public:
    /// Starts the server on `directory` with extra options; port() is 0 when it did not come up.
    FtpServerProcess(const std::string &directory, std::vector<std::string> options, const std::string &logPath)
    {
        std::vector<std::string> args = {"/usr/bin/python3", FTP_SERVER_SCRIPT, directory, "--log", logPath};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);

        // Read "PORT <n>\n", waiting at most 20 s for the interpreter to start.
        std::string line;
        pollfd p{fds[0], POLLIN, 0};
        while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
            char buf[64];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, size_t(n));
        }
        ::close(fds[0]);
        unsigned port = 0;
        if (std::sscanf(line.c_str(), "PORT %u", &port) == 1)
            port_ = uint16_t(port);
    }
    ~FtpServerProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    FtpServerProcess(const FtpServerProcess &) = delete;
    FtpServerProcess &operator=(const FtpServerProcess &) = delete;

    uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

} // namespace wcam::test
