// Fuzzes the simulator's FTP command reader and dispatcher: the input arrives as the control
// connection's byte stream (a socket pair, no network). Inputs that open passive data
// connections are skipped: a transfer waits for a data connection that never comes.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "sim_impl.h"

namespace {

// The server and the reader of its replies run on two threads kept for the whole run: starting
// two threads per input cost most of each input's time.
class FtpSession {
public:
    explicit FtpSession(camsim::Simulator::Impl &sim) : sim_(sim) {}
    ~FtpSession()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        server_.join();
        drain_.join();
    }
    FtpSession(const FtpSession &) = delete;
    FtpSession &operator=(const FtpSession &) = delete;

    // Serves one control connection: `input` is written to the client end, the replies are read
    // as they come (a server writing to a peer that never reads would block once the socket
    // pair's buffer is full), and the call returns when the server has ended the session.
    void run(const uint8_t *input, size_t size)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        {
            std::lock_guard lock(mutex_);
            clientFd_ = fds[0];
            serverFd_ = fds[1];
            busy_ = 2;
            ++generation_;
        }
        work_.notify_all();
        size_t off = 0;
        while (off < size) {
            ssize_t n = ::send(fds[0], input + off, size - off, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            off += size_t(n);
        }
        ::shutdown(fds[0], SHUT_WR);
        {
            std::unique_lock lock(mutex_);
            // Far beyond any input's work: a session still running then is a hang worth reporting.
            if (!done_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(60),
                                  [&] { return busy_ == 0; })) {
                std::fprintf(stderr, "the FTP session did not end within 60 s\n");
                std::abort();
            }
        }
        ::close(fds[1]);
        ::close(fds[0]);
    }

private:
    // Waits for the next session (or the end); false at the end.
    bool next(std::uint64_t &seen, int &clientFd, int &serverFd)
    {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_)
            return false;
        seen = generation_;
        clientFd = clientFd_;
        serverFd = serverFd_;
        return true;
    }
    void finished()
    {
        {
            std::lock_guard lock(mutex_);
            --busy_;
        }
        done_.notify_all();
    }
    void serve()
    {
        std::uint64_t seen = 0;
        int clientFd = -1, serverFd = -1;
        while (next(seen, clientFd, serverFd)) {
            sim_.serveFtp(serverFd);
            ::shutdown(serverFd, SHUT_RDWR);
            finished();
        }
    }
    void drain()
    {
        std::uint64_t seen = 0;
        int clientFd = -1, serverFd = -1;
        while (next(seen, clientFd, serverFd)) {
            char sink[4096];
            while (::recv(clientFd, sink, sizeof sink, 0) > 0) {
            }
            finished();
        }
    }

    camsim::Simulator::Impl &sim_;
    std::mutex mutex_;  // guards the fields below
    std::condition_variable work_, done_;
    bool stop_ = false;
    std::uint64_t generation_ = 0;  // one per session handed out
    int clientFd_ = -1, serverFd_ = -1;
    int busy_ = 0;  // threads still working on the current session
    std::thread server_{[this] { serve(); }};
    std::thread drain_{[this] { drain(); }};  // last members: started once the state above exists
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static camsim::Simulator::Impl sim{camsim::Options{}};
    static FtpSession session(sim);  // declared after sim: ends before it
    if (size > 4096)
        return 0;
    // The filter reads the commands as the server will: with the Telnet controls dropped first,
    // "PA\xff\xf4SV" is PASV (and each RETR after it would wait 5 s for a data connection).
    std::string text(reinterpret_cast<const char *>(data), size);
    camsim::dropTelnetControls(text);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (text.find("pasv") != std::string::npos)
        return 0;
    {
        // The command log would otherwise grow with every input of a long run.
        std::lock_guard lock(sim.mutex);
        sim.ftpLog.clear();
    }
    session.run(data, size);
    return 0;
}
