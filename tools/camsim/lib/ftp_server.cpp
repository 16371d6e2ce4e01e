// The simulator's FTP side: the camera's account, passive transfers of the object tree by path,
// REST and RETR, with fault switches (refused REST or SIZE, throttled or cut transfers, a slow or
// refused login, another address in the passive reply).
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim_impl.h"

namespace camsim {

namespace {

constexpr size_t kMaxLine = 512;

// Reads one CRLF- or LF-terminated line of at most kMaxLine bytes; longer lines are cut and the
// rest discarded. False on end of stream.
bool readLine(int fd, std::string &line, std::string &buffer)
{
    line.clear();
    for (;;) {
        size_t nl = buffer.find('\n');
        if (nl != std::string::npos) {
            line = buffer.substr(0, std::min(nl, kMaxLine));
            buffer.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        if (buffer.size() > kMaxLine)
            buffer.erase(kMaxLine);  // keep looking for the end of an overlong line
        char chunk[512];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
    }
}

std::string normalise(const std::string &cwd, const std::string &arg)
{
    std::vector<std::string> parts;
    auto push = [&](const std::string &path) {
        size_t i = 0;
        while (i <= path.size()) {
            size_t j = path.find('/', i);
            if (j == std::string::npos)
                j = path.size();
            std::string part = path.substr(i, j - i);
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            i = j + 1;
        }
    };
    if (arg.empty() || arg[0] != '/')
        push(cwd);
    push(arg);
    std::string out;
    for (auto &p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

}  // namespace

// Telnet controls that a client sends before ABOR (RFC 959 4.1.3): Interrupt Process (IAC IP) and
// the Synch's Data Mark (IAC DM) carry no command text, and IAC IAC stands for one 0xFF byte.
void dropTelnetControls(std::string &line)
{
    constexpr char kIac = char(0xFF), kIp = char(0xF4), kDm = char(0xF2);
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == kIac && i + 1 < line.size()) {
            char next = line[i + 1];
            if (next == kIp || next == kDm) {
                ++i;
                continue;
            }
            if (next == kIac) {
                out += kIac;
                ++i;
                continue;
            }
        }
        out += line[i];
    }
    line.swap(out);
}

void Simulator::Impl::serveFtp(int fd)
{
    // A camera out of range answers nothing: no greeting, no reply (the commands are read and
    // dropped) and a transfer under way stops sending; every connection stays open.
    auto silentNow = [this] {
        std::lock_guard lock(mutex);
        return ftpSilent;
    };
    auto reply = [fd, &silentNow](const std::string &text) {
        return silentNow() || sendText(fd, text + "\r\n");
    };
    // The Synch's urgent byte stays in the command stream, where the line reader drops it.
    int inlineUrgent = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &inlineUrgent, sizeof inlineUrgent);
    // Connected while silent: the greeting waits until the camera answers again, the client
    // gives up or the simulator stops.
    while (silentNow()) {
        pollfd q{fd, POLLIN, 0};
        char chunk[512];
        if (::poll(&q, 1, 50) > 0) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return;
        }
        if (!sleepFor(0))
            return;
    }
    if (!reply("220 camsim FTP ready"))
        return;
    std::string buffer, line, user, cwd = "/";
    bool loggedIn = false;
    uint64_t restOffset = 0;
    int pasvFd = -1;
    auto closePasv = [&] {
        if (pasvFd >= 0)
            ::close(pasvFd);
        pasvFd = -1;
    };

    // Finds a file or folder by its path.
    auto findPath = [this](const std::string &path, bool &isFolder) -> std::optional<SimObject> {
        std::lock_guard lock(mutex);
        if (path == "/") {
            isFolder = true;
            return SimObject{};
        }
        for (const auto &o : objects)
            if (pathLocked(o.handle) == path) {
                isFolder = o.isFolder();
                return o;
            }
        return std::nullopt;
    };

    while (readLine(fd, line, buffer)) {
        dropTelnetControls(line);
        std::string cmd = line.substr(0, line.find(' '));
        std::string arg = line.size() > cmd.size() + 1 ? line.substr(cmd.size() + 1) : "";
        for (auto &c : cmd)
            c = char(toupper(uint8_t(c)));
        {
            std::lock_guard lock(mutex);
            ftpLog.push_back(cmd == "PASS" ? "PASS ***" : line);
        }

        if (cmd == "USER") {
            user = arg;
            loggedIn = false;
            reply("331 Password required");
            continue;
        }
        if (cmd == "PASS") {
            bool refuse;
            int delay;
            {
                std::lock_guard lock(mutex);
                refuse = ftpRefuseLogin;
                delay = ftpLoginDelayMs;
            }
            if (delay > 0 && !sleepFor(delay))
                break;
            loggedIn = !refuse && user == options.ftpUser && arg == options.ftpPassword;
            reply(loggedIn ? "230 Login successful" : "530 Login incorrect");
            continue;
        }
        if (cmd == "QUIT") {
            reply("221 Goodbye");
            break;
        }
        if (cmd == "SYST") {
            reply("215 UNIX Type: L8");
            continue;
        }
        if (cmd == "FEAT") {
            reply("211-Features:\r\n SIZE\r\n REST STREAM\r\n PASV\r\n211 End");
            continue;
        }
        if (cmd == "NOOP") {
            reply("200 OK");
            continue;
        }
        if (!loggedIn) {
            reply("530 Please login with USER and PASS");
            continue;
        }
        if (cmd == "PWD") {
            reply("257 \"" + cwd + "\" is the current directory");
        } else if (cmd == "CWD") {
            std::string target = normalise(cwd, arg);
            bool folder = false;
            if (findPath(target, folder) && folder) {
                cwd = target;
                reply("250 Directory changed");
            } else {
                reply("550 No such directory");
            }
        } else if (cmd == "TYPE") {
            reply(arg == "I" || arg == "A" ? "200 Type set" : "504 Type not supported");
        } else if (cmd == "EPSV") {
            reply("502 EPSV not implemented");
        } else if (cmd == "PASV") {
            closePasv();
            pasvFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof addr;
            if (pasvFd < 0 || ::bind(pasvFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
                ::listen(pasvFd, 1) != 0 || getsockname(pasvFd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
                closePasv();
                reply("425 Cannot open data connection");
                continue;
            }
            uint16_t port = ntohs(addr.sin_port);
            std::string host;
            {
                std::lock_guard lock(mutex);
                host = ftpPasvAddress;
            }
            for (auto &c : host)
                if (c == '.')
                    c = ',';
            reply("227 Entering Passive Mode (" + host + "," + std::to_string(port >> 8) + "," +
                  std::to_string(port & 0xFF) + ")");
        } else if (cmd == "SIZE") {
            bool folder = false;
            auto o = findPath(normalise(cwd, arg), folder);
            bool refused;
            {
                std::lock_guard lock(mutex);
                refused = ftpSizeRefused;
            }
            if (refused)
                reply("502 SIZE not implemented");
            else if (!o || folder)
                reply("550 No such file");
            else
                reply("213 " + std::to_string(o->size));
        } else if (cmd == "REST") {
            bool refused;
            {
                std::lock_guard lock(mutex);
                refused = ftpRestRefused;
            }
            char *end = nullptr;
            unsigned long long n = strtoull(arg.c_str(), &end, 10);
            if (refused) {
                reply("502 REST not implemented");
            } else if (arg.empty() || *end != '\0') {
                reply("501 Bad offset");
            } else {
                restOffset = n;
                reply("350 Restarting at " + std::to_string(n));
            }
        } else if (cmd == "RETR") {
            // The transfer fault set for this request, if it is the one.
            std::optional<TransferFault> fault;
            {
                std::lock_guard lock(mutex);
                if (ftpFaultTransfersLeft > 0 && --ftpFaultTransfersLeft == 0) {
                    fault = ftpTransferFault;
                    if (*fault == TransferFault::CameraSilent)
                        silent = ftpSilent = true;
                }
            }
            if (fault == TransferFault::Refused) {
                reply("550 Transfer refused");
                restOffset = 0;
                continue;
            }
            if (fault == TransferFault::Closed)
                break;  // the control connection goes; a silent camera's reply() sends nothing
            bool folder = false;
            auto o = findPath(normalise(cwd, arg), folder);
            if (!o || folder) {
                reply("550 No such file");
                restOffset = 0;
                continue;
            }
            if (pasvFd < 0) {
                reply("425 Use PASV first");
                continue;
            }
            std::vector<uint8_t> data;
            uint64_t throttle, closeAfter, stallAfter, extra;
            {
                std::lock_guard lock(mutex);
                if (o->size > (1ull << 31)) {
                    reply("550 File not available");
                    continue;
                }
                data = contentLocked(*o);
                throttle = ftpThrottle;
                closeAfter = ftpCloseAfter;
                stallAfter = ftpStallAfter;
                extra = ftpSendExtra;
            }
            // A file that grew after it was listed: more comes than SIZE said.
            data.resize(data.size() + size_t(extra), 0xA5);
            uint64_t offset = std::min<uint64_t>(restOffset, data.size());
            restOffset = 0;
            reply("150 Opening BINARY mode data connection");
            pollfd p{pasvFd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) {
                closePasv();
                reply("425 No data connection");
                continue;
            }
            int dataFd = ::accept4(pasvFd, nullptr, nullptr, SOCK_CLOEXEC);
            closePasv();
            if (dataFd < 0) {
                reply("425 No data connection");
                continue;
            }
            constexpr size_t kChunk = 16 * 1024;
            uint64_t sent = 0;
            bool ok = true, cut = false, stall = false;
            for (uint64_t off = offset; off < data.size() && ok;) {
                if (silentNow()) {
                    stall = true;  // out of range mid-transfer: held as a stall, the control kept
                    break;
                }
                size_t n = size_t(std::min<uint64_t>(kChunk, data.size() - off));
                if (closeAfter && sent + n >= closeAfter) {
                    n = size_t(closeAfter - sent);
                    cut = true;
                }
                if (stallAfter && sent + n >= stallAfter) {
                    n = size_t(stallAfter - sent);
                    cut = stall = true;
                }
                ok = sendAllBytes(dataFd, data.data() + off, n);
                off += n;
                sent += n;
                if (cut)
                    break;
                if (throttle && !sleepFor(int(std::max<uint64_t>(1, n * 1000 / throttle))))
                    ok = false;
            }
            // The camera falls silent mid-transfer: nothing more, both connections kept open, until
            // the client gives up (closes the data connection) or the simulator stops.
            while (stall && ok) {
                pollfd q{dataFd, POLLIN, 0};
                char byte;
                if (::poll(&q, 1, 50) > 0 && ::recv(dataFd, &byte, 1, MSG_DONTWAIT) <= 0)
                    break;
                ok = sleepFor(0);
            }
            ::close(dataFd);
            if (cut) {
                // The camera drops the control connection in the middle of the transfer.
                break;
            }
            reply(ok ? "226 Transfer complete" : "426 Transfer aborted");
        } else if (cmd == "ABOR") {
            closePasv();
            reply("226 Abort successful");
        } else {
            reply("502 Command not implemented");
        }
    }
    closePasv();
}

}  // namespace camsim
