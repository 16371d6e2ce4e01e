// The simulator's control interface: one command per line, one reply line per command
// ("OK ..." or "ERR ..."). Lines are bounded; the port binds 127.0.0.1 only.
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <sys/socket.h>

#include "sim_impl.h"

namespace camsim {

namespace {

// Limit on the unfinished input serveControl keeps buffered. Once more than this many bytes arrive
// with no newline, the client gets "ERR line too long" and the connection closes.
constexpr size_t kMaxControlLine = 1024;

// Parses with base 0, so "16", "0x10" and "020" all give 16. The whole string must be used up and
// no overflow reported, so an empty string or "12abc" fails.
bool number(const std::string &s, uint64_t &out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    // strtoull only sets errno on failure, so it is cleared first. Otherwise a stale ERANGE from
    // an earlier call would reject a good number.
    errno = 0;
    out = strtoull(s.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0';
}

// Only these four exact spellings are accepted. "ON" or a missing argument fails, and the command
// then falls through to later branches.
bool onOff(const std::string &s, bool &out)
{
    if (s == "on" || s == "1")
        return out = true, true;
    if (s == "off" || s == "0")
        return out = false, true;
    return false;
}

// Reply to "help". It starts with "OK" and has no newline, so it keeps the one-line reply format
// like every other answer.
const char *kHelp =
    "OK commands: event <code> [p1 p2 p3] | vendor-event <p1> [p2 p3] | initfail on|off | silent on|off | "
    "silent-op <op> on|off | silent-from <op> <n> | trickle-op <op> on|off | close-op <op> on|off | close | delay <ms> | "
    "respond <op> <code>|off [param1] | no-capture-complete on|off | "
    "e001-after-open on|off | raw <hex> | storage card|none|internal-first|read-only|internal-only | "
    "prop <code> <value> | prop-string <code> <text> | prop-absent <code> on|off | modes <m,...> | "
    "tree normal|child-before-parent|no-frame-rate|lacking-properties|parent-cycle|colon-top|huge|"
    "dates-out-of-order|pano-video | ftp rest-refused|size-refused|refuse-login|silent on|off | ftp throttle <bytes/s> | "
    "ftp close-after <bytes> | ftp stall-after <bytes> | ftp send-extra <bytes> | ftp login-delay <ms> | "
    "ftp pasv-address <a.b.c.d> | ftp transfer-fault <n> refused|closed|silent|off | ops | ftp-log | clear | ports | "
    "rtsp <switch> [args] | rtsp log";

}  // namespace

// Splits the line on whitespace, dispatches on the first word and returns the reply without its
// newline. Most argument checks sit in the if conditions, so a bad argument usually falls through
// to "ERR unknown command". Only the event, vendor-event, respond, raw, storage, tree and ftp
// branches return their own errors.
std::string Simulator::Impl::controlLine(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;)
        w.push_back(t);
    if (w.empty())
        return "ERR empty";
    Simulator &s = *owner;
    const std::string &c = w[0];
    uint64_t a = 0, b = 0;
    bool flag = false;
    // A missing word comes back as an empty string. That empty string fails number() and onOff()
    // instead of indexing past the vector.
    auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };

    if (c == "help")
        return kHelp;
    if (c == "rtsp") {
        // RTSP switches: "rtsp <switch> [args]" (see RtspServer::setKnob); "rtsp log" lists
        // the methods received so far.
        if (!rtsp)
            return "ERR no rtsp";
        if (arg(1) == "log") {
            std::string out = "OK";
            for (const auto &m : rtsp->methods())
                out += " " + m;
            return out;
        }
        // The switch text is everything after the first "rtsp" in the raw line, spacing kept. For
        // example, "rtsp foo 1" passes " foo 1".
        return rtsp->setKnob(line.substr(line.find("rtsp") + 4)) ? "OK" : "ERR rtsp switch";
    }
    if (c == "event" && number(arg(1), a)) {
        std::vector<uint32_t> params;
        // Only words 2 to 4 are taken as parameters, and extra words are ignored. Values are
        // truncated: the code to 16 bits, so "event 0x1C002" sends 0xC002, and each parameter to
        // 32 bits.
        for (size_t i = 2; i < w.size() && i < 5; ++i) {
            if (!number(w[i], b))
                return "ERR parameter";
            params.push_back(uint32_t(b));
        }
        s.sendEvent(uint16_t(a), params);
        return "OK";
    }
    if (c == "vendor-event" && number(arg(1), a)) {
        uint64_t p2 = 0, p3 = 0;
        // A missing p2 or p3 stays zero. A present but unparsable one rejects the command.
        if ((w.size() > 2 && !number(w[2], p2)) || (w.size() > 3 && !number(w[3], p3)))
            return "ERR parameter";
        s.sendVendorEvent(uint32_t(a), uint32_t(p2), uint32_t(p3));
        return "OK";
    }
    if (c == "initfail" && onOff(arg(1), flag))
        return s.setInitFail(flag), "OK";
    if (c == "silent" && onOff(arg(1), flag))
        return s.setSilent(flag), "OK";
    if (c == "silent-op" && number(arg(1), a) && onOff(arg(2), flag))
        return s.setSilentOperation(uint16_t(a), flag), "OK";
    if (c == "trickle-op" && number(arg(1), a) && onOff(arg(2), flag))
        return s.setTrickleOperation(uint16_t(a), flag), "OK";
    // Unlike silent-op, both values are range-checked here. So "silent-from 0x10000 1" is not
    // truncated; it falls through to the unknown-command reply.
    if (c == "silent-from" && number(arg(1), a) && number(arg(2), b) && a <= 0xFFFF && b <= 0xFFFFFFFFu)
        return s.setSilentFrom(uint16_t(a), unsigned(b)), "OK";
    if (c == "close-op" && number(arg(1), a) && onOff(arg(2), flag))
        return s.setCloseOnOperation(uint16_t(a), flag), "OK";
    if (c == "close")
        return s.closeConnections(), "OK";
    if (c == "delay" && number(arg(1), a))
        return s.setReplyDelayMs(int(a)), "OK";
    // "respond <op> off" clears the override. Otherwise the next word is the reply code, truncated
    // to 16 bits, and an optional fourth word becomes param1.
    if (c == "respond" && number(arg(1), a)) {
        if (arg(2) == "off")
            return s.setResponse(uint16_t(a), std::nullopt), "OK";
        if (!number(arg(2), b))
            return "ERR code";
        std::optional<uint32_t> p1;
        uint64_t v = 0;
        if (w.size() > 3) {
            if (!number(w[3], v))
                return "ERR param1";
            p1 = uint32_t(v);
        }
        return s.setResponse(uint16_t(a), uint16_t(b), p1), "OK";
    }
    if (c == "no-capture-complete" && onOff(arg(1), flag))
        return s.setNoCaptureComplete(flag), "OK";
    if (c == "e001-after-open" && onOff(arg(1), flag))
        return s.setDisconnectAfterOpenSession(flag), "OK";
    // The hex text must be nonempty and of even length. Each pair of characters becomes one byte,
    // so "0aFF" gives {0x0A, 0xFF}.
    if (c == "raw" && !arg(1).empty() && arg(1).size() % 2 == 0) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < arg(1).size(); i += 2) {
            unsigned v = 0;
            if (sscanf(arg(1).substr(i, 2).c_str(), "%2x", &v) != 1)
                return "ERR hex";
            bytes.push_back(uint8_t(v));
        }
        return s.setNextRawReply(std::move(bytes)), "OK";
    }
    if (c == "storage") {
        // The name is matched against this table. Any other name gets "ERR layout".
        static const std::pair<const char *, StorageLayout> kLayouts[] = {
            {"card", StorageLayout::Card}, {"none", StorageLayout::None},
            {"internal-first", StorageLayout::InternalFirst}, {"read-only", StorageLayout::ReadOnly},
            {"internal-only", StorageLayout::InternalOnly}};
        for (auto &[name, layout] : kLayouts)
            if (arg(1) == name)
                return s.setStorageLayout(layout), "OK";
        return "ERR layout";
    }
    if (c == "prop" && number(arg(1), a) && number(arg(2), b))
        return s.setPropertyValue(uint16_t(a), b), "OK";
    if (c == "prop-string" && number(arg(1), a)) {
        // The text is the rest of the raw line after the code word and one separator, so inner
        // spaces survive: "prop-string 0x5001 my cam" stores "my cam". With nothing after the
        // code, the text is empty.
        size_t pos = line.find(w[1]) + w[1].size();
        std::string text = pos < line.size() ? line.substr(pos + 1) : "";
        return s.setPropertyString(uint16_t(a), text), "OK";
    }
    if (c == "prop-absent" && number(arg(1), a) && onOff(arg(2), flag))
        return s.setPropertyAbsent(uint16_t(a), flag), "OK";
    // Takes a comma-separated list, so "modes 1,0x8003" gives {1, 0x8003}. Any empty or bad item,
    // as in "1,,2", rejects the whole list.
    if (c == "modes" && !arg(1).empty()) {
        std::vector<uint16_t> modes;
        std::istringstream list(arg(1));
        for (std::string m; std::getline(list, m, ',');) {
            if (!number(m, a))
                return "ERR mode";
            modes.push_back(uint16_t(a));
        }
        return s.setModeEnum(modes), "OK";
    }
    if (c == "tree") {
        static const std::pair<const char *, TreeVariant> kTrees[] = {
            {"normal", TreeVariant::Normal}, {"child-before-parent", TreeVariant::ChildBeforeParent},
            {"no-frame-rate", TreeVariant::NoFrameRate}, {"lacking-properties", TreeVariant::LackingProperties},
            {"parent-cycle", TreeVariant::ParentCycle}, {"colon-top", TreeVariant::ColonTopFolder},
            {"huge", TreeVariant::HugeObject}, {"dates-out-of-order", TreeVariant::DatesOutOfOrder},
            {"pano-video", TreeVariant::PanoVideo}};
        for (auto &[name, variant] : kTrees)
            if (arg(1) == name)
                return s.setTree(variant), "OK";
        return "ERR tree";
    }
    if (c == "ftp") {
        const std::string &what = arg(1);
        if (what == "rest-refused" && onOff(arg(2), flag))
            return s.setFtpRestRefused(flag), "OK";
        if (what == "size-refused" && onOff(arg(2), flag))
            return s.setFtpSizeRefused(flag), "OK";
        if (what == "refuse-login" && onOff(arg(2), flag))
            return s.setFtpRefuseLogin(flag), "OK";
        if (what == "silent" && onOff(arg(2), flag))
            return s.setFtpSilent(flag), "OK";
        if (what == "throttle" && number(arg(2), a))
            return s.setFtpThrottleBytesPerSec(a), "OK";
        if (what == "close-after" && number(arg(2), a))
            return s.setFtpCloseAfterBytes(a), "OK";
        if (what == "stall-after" && number(arg(2), a))
            return s.setFtpStallAfterBytes(a), "OK";
        if (what == "send-extra" && number(arg(2), a))
            return s.setFtpSendExtraBytes(a), "OK";
        if (what == "login-delay" && number(arg(2), a))
            return s.setFtpLoginDelayMs(int(a)), "OK";
        // Only the length is checked here: 1 to 15 characters, the longest dotted IPv4 form.
        // serveFtp turns the dots into commas and puts the text into the 227 reply as given.
        if (what == "pasv-address" && arg(2).size() <= 15 && !arg(2).empty())
            return s.setFtpPasvAddress(arg(2)), "OK";
        // A count of 0, or the word "off", disables the fault. Otherwise the count and kind are
        // stored; serveFtp counts RETR requests down and applies the fault when the count reaches
        // zero. A nonzero count with an unknown kind ends at "ERR ftp".
        if (what == "transfer-fault" && number(arg(2), a) && a <= UINT32_MAX) {
            const std::string &kind = arg(3);
            if (kind == "off" || a == 0)
                return s.setFtpTransferFault(0, Simulator::TransferFault::Refused), "OK";
            if (kind == "refused")
                return s.setFtpTransferFault(uint32_t(a), Simulator::TransferFault::Refused), "OK";
            if (kind == "closed")
                return s.setFtpTransferFault(uint32_t(a), Simulator::TransferFault::Closed), "OK";
            if (kind == "silent")
                return s.setFtpTransferFault(uint32_t(a), Simulator::TransferFault::CameraSilent), "OK";
        }
        // Any ftp subcommand that is unknown or has bad arguments gets this single error.
        return "ERR ftp";
    }
    // Lists each received operation code as lowercase hex padded to four digits, such as " 1002".
    // The 16-byte buffer holds the widest value.
    if (c == "ops") {
        std::string out = "OK";
        char buf[16];
        for (const auto &op : s.receivedOperations()) {
            snprintf(buf, sizeof buf, " %04x", op.code);
            out += buf;
        }
        return out;
    }
    if (c == "ftp-log") {
        std::string out = "OK";
        // Entries are bracketed because logged FTP lines can contain spaces. serveFtp logs
        // passwords as "PASS ***".
        for (const auto &cmd : s.ftpCommands())
            out += " [" + cmd + "]";
        return out;
    }
    if (c == "clear")
        return s.clearRecords(), "OK";
    // Reports all four listening ports on one line, so a test can find them after binding.
    if (c == "ports")
        return "OK ptp " + std::to_string(s.ptpPort()) + " ftp " + std::to_string(s.ftpPort()) + " rtsp " +
               std::to_string(s.rtspPort()) + " control " + std::to_string(s.controlPort());
    return "ERR unknown command (try help)";
}

void Simulator::Impl::serveControl(int fd)
{
    std::string buffer;
    char chunk[512];
    for (;;) {
        size_t nl;
        // Every complete line already buffered is handled before reading again. Several commands
        // arriving in one packet are therefore answered in order.
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            // A trailing CR is stripped, so clients that end lines with CRLF send the same
            // commands as those using LF.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // "quit" ends the session without any reply.
            if (line == "quit")
                return;
            if (!sendText(fd, controlLine(line) + "\n"))
                return;
        }
        // This check runs only after all complete lines are removed, so the buffer holds just an
        // unfinished line. Such a line longer than 1024 bytes ends the session.
        if (buffer.size() > kMaxControlLine) {
            sendText(fd, "ERR line too long\n");
            return;
        }
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // An interrupted receive is retried. A zero return means the peer closed, and any other
        // error also ends the session.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        buffer.append(chunk, size_t(n));
    }
}

}  // namespace camsim
