// The camera simulator as a program of its own (CAMSIM_PROGRAM, on 127.0.0.1), for benchmarks
// that keep its work out of their own process's CPU time: started with its arguments, its ports
// read from the first line it prints, stopped (SIGTERM, then waited for) by stop() or at the end.
#pragma once

#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifndef CAMSIM_PROGRAM
#define CAMSIM_PROGRAM "camsim"
#endif

class SimulatorProcess {
public:
    SimulatorProcess() = default;
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;
    ~SimulatorProcess() { stop(); }

    // False when it could not be started or did not print its ports.
    bool start(const std::vector<std::string> &args = {})
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        std::vector<char *> argv{const_cast<char *>(CAMSIM_PROGRAM)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        child_ = fork();
        if (child_ < 0)
            return false;
        if (child_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execv(CAMSIM_PROGRAM, argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
        char line[256] = {};
        return out_ && std::fgets(line, sizeof line, out_) &&
               std::sscanf(line, "camsim: ptp %u ftp %u rtsp %u control %u", &ptp_, &ftp_, &rtsp_, &control_) == 4;
    }
    void stop()
    {
        if (child_ > 0) {
            kill(child_, SIGTERM);
            int status = 0;
            waitpid(child_, &status, 0);
            child_ = -1;
        }
        if (out_) {
            std::fclose(out_);
            out_ = nullptr;
        }
    }
    uint16_t ptpPort() const { return uint16_t(ptp_); }
    uint16_t ftpPort() const { return uint16_t(ftp_); }
    uint16_t rtspPort() const { return uint16_t(rtsp_); }
    uint16_t controlPort() const { return uint16_t(control_); }

private:
    pid_t child_ = -1;
    FILE *out_ = nullptr;
    unsigned ptp_ = 0, ftp_ = 0, rtsp_ = 0, control_ = 0;
};
