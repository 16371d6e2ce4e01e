// FtpDownload over libcurl: URL building, the local file's resume rules, cancel, and the
// mapping of libcurl's outcomes to the library's results.
#include "ftp_download.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <curl/curl.h>

#include <wcam/wcam_error.h>

#include "ftp_settings.h"
#include "sdk_log.h"
#include "socket_util.h"
#include "unique_fd.h"

namespace wcam {

namespace {

struct EasyCloser {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCloser>;

// libcurl's global state must be set up once, before any thread makes a handle.
void globalInitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The local file, opened when the first block arrives (or when an empty file was fetched whole):
// a download that fails before any data leaves an existing file as it was and creates none.
// It also counts what arrives against what the camera announced: a camera that streams past its
// file's size would otherwise fill the disk, and a file that grew after it was listed would be
// taken cut at its listed size as if it were whole.
struct WriteTarget {
    const std::string *path = nullptr;
    int64_t offset = 0;
    int64_t listed = 0;     // the file's size in the camera's listing; 0: none given
    int64_t sizeReply = 0;  // the file's size in the server's SIZE reply; 0: none given
    bool restAccepted = false;  // the server answered REST with 350
    int64_t allowance = -1; // bytes this transfer may bring; -1 until the first block
    int64_t written = 0;    // bytes this transfer brought
    bool overlong = false;  // the camera sent, or its SIZE reply stated, more than it announced
    bool restRefused = false;     // data came for a resume whose REST was not accepted
    bool alreadyComplete = false; // with no listed size, SIZE says the local part is the whole file
    bool pastEnd = false;         // with no listed size, SIZE says the local part is longer than the file
    UniqueFd fd;
    int result = 0; // kFtpLocalOpen, kFtpLocalSeek or kFtpLocalWrite when the file failed
    int error = 0;  // the system's error of that failure

    // The listing's size first; where it says 0, the SIZE reply; where both say 0, a file that
    // turns out to have content is already a lie, so only a small cap is taken.
    int64_t announcedLeft() const
    {
        if (listed > 0)
            return listed - offset;
        return (sizeReply > 0 ? sizeReply : FtpDownload::kUnannouncedCapBytes) - offset;
    }

    // Whether everything announced arrived: the listing's size, else the SIZE reply's (a file
    // both call empty is complete as it comes, within the cap).
    bool completeAsAnnounced() const
    {
        if (listed > 0)
            return offset + written == listed;
        return sizeReply == 0 || offset + written == sizeReply;
    }

    bool open()
    {
        if (fd.isValid())
            return true;
        fd = UniqueFd(offset == 0 ? ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)
                                  : ::open(path->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.isValid()) {
            error = errno;
            sdkLog(kChannelSdk, kLevelError, "ftp", "Cannot open local %s in mode %s, errno: %d\n", path->c_str(),
                   offset == 0 ? "w" : "r+", errno);
            result = kFtpLocalOpen;
            return false;
        }
        if (::lseek(fd.get(), off_t(offset), SEEK_SET) != off_t(offset)) {
            error = errno;
            sdkLog(kChannelSdk, kLevelError, "ftp", "seek to %lld failed, errno: %d", (long long)offset, errno);
            fd = UniqueFd();
            result = kFtpLocalSeek;
            return false;
        }
        return true;
    }
};

size_t writeBlock(char *data, size_t size, size_t count, void *user)
{
    auto *target = static_cast<WriteTarget *>(user);
    size_t total = size * count;
    if (target->offset > 0 && !target->restAccepted) {
        // Data for a resume the server did not confirm would be spliced at the wrong place.
        target->restRefused = true;
        return 0; // libcurl ends the transfer with a write error
    }
    if (target->allowance < 0)
        target->allowance = std::max<int64_t>(target->announcedLeft(), 0);
    if (int64_t(total) > target->allowance - target->written) {
        target->overlong = true;
        return 0; // libcurl ends the transfer with a write error; nothing past the size is kept
    }
    if (!target->open())
        return 0; // libcurl ends the transfer with a write error
    size_t done = 0;
    while (done < total) {
        ssize_t n = ::write(target->fd.get(), data + done, total - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            target->error = n < 0 ? errno : EIO;
            target->result = kFtpLocalWrite;
            sdkLog(kChannelSdk, kLevelError, "ftp", "cannot write local %s: %s", target->path->c_str(),
                   std::strerror(target->error));
            return 0; // libcurl ends the transfer with a write error
        }
        done += size_t(n);
    }
    target->written += int64_t(total);
    return total;
}

// libcurl hands the server's replies here. Of the commands sent, only SIZE is answered with 213
// and only REST with 350. A SIZE reply that settles the transfer before RETR (more than the
// listing announced; with no listed size, a local part as long as the file or longer) ends it
// here, so no data connection is opened for it.
size_t replyLine(char *data, size_t size, size_t count, void *user)
{
    auto *target = static_cast<WriteTarget *>(user);
    const size_t total = size * count;
    const std::string_view line(data, total);
    if (line.size() > 4 && line.substr(0, 4) == "350 ")
        target->restAccepted = true;
    if (const int64_t value = ftpSizeReply(line); value >= 0) {
        if (value > 0)
            target->sizeReply = value;
        if (target->listed > 0 && value > target->listed) {
            target->overlong = true;
            return 0; // libcurl ends the transfer before RETR
        }
        if (target->listed == 0 && target->offset > 0 && target->offset >= value) {
            (target->offset == value ? target->alreadyComplete : target->pastEnd) = true;
            return 0;
        }
    }
    return total;
}

// What the progress check reads: the cancel flag, and the clock and the last change of the
// received count, for a camera that falls silent mid-transfer.
struct ProgressWatch {
    const std::atomic<bool> *abort = nullptr;
    const std::atomic<bool> *stop = nullptr;  // the caller's own cancel of this download, if any
    StreamClock *clock = nullptr;
    curl_off_t received = -1;
    int64_t receivedAtUs = 0;
    bool stalled = false;
};

// libcurl calls it often while data comes and about once a second while none does.
int progressCheck(void *user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto *watch = static_cast<ProgressWatch *>(user);
    if (watch->abort->load() || (watch->stop && watch->stop->load()))
        return 1;
    const int64_t now = watch->clock->nowUs();
    if (received != watch->received) {
        watch->received = received;
        watch->receivedAtUs = now;
        return 0;
    }
    if (now - watch->receivedAtUs >= FtpDownload::kStallUs) {
        watch->stalled = true;
        return 1;
    }
    return 0;
}

// The size of the local file, or 0 when there is none or it cannot be read.
int64_t localSize(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return int64_t(st.st_size);
}

bool isLoginOrConnectFailure(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_LOGIN_DENIED:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_OPERATION_TIMEDOUT: // only the connect time-out is set
        return true;
    default:
        return false;
    }
}

} // namespace

bool ftpPathHasControlBreak(const std::string &cameraPath)
{
    return cameraPath.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

int64_t ftpSizeReply(std::string_view line)
{
    if (line.size() <= 4 || line.substr(0, 4) != "213 ")
        return -1;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(line.data() + 4, line.data() + line.size(), value);
    return ec == std::errc() && value >= 0 ? value : -1;
}

std::string ftpServerPath(const std::string &cameraPath)
{
    return "/" + cameraPath.substr(!cameraPath.empty() && cameraPath[0] == '/' ? 1 : 0);
}

std::string ftpUrlFor(const std::string &host, uint16_t port, const std::string &cameraPath)
{
    globalInitOnce();
    std::string url = "ftp://";
    if (host.find(':') != std::string::npos)
        url += "[" + host + "]";
    else
        url += host;
    url += ":" + std::to_string(port) + "/%2F";
    // Escape segment by segment so the slashes stay separators and everything else ("%",
    // "?", "#", ";type=", spaces) reaches the server as it stands.
    size_t start = cameraPath.empty() || cameraPath[0] != '/' ? 0 : 1;
    bool first = true;
    while (start <= cameraPath.size()) {
        size_t end = cameraPath.find('/', start);
        if (end == std::string::npos)
            end = cameraPath.size();
        std::string segment = cameraPath.substr(start, end - start);
        char *escaped = curl_easy_escape(nullptr, segment.data(), int(segment.size()));
        if (!first)
            url += "/";
        if (escaped) {
            url += escaped;
            curl_free(escaped);
        }
        first = false;
        start = end + 1;
    }
    return url;
}

FtpDownload::FtpDownload() : FtpDownload(kDefaultFtpUser, kDefaultFtpPassword, nullptr) {}

FtpDownload::FtpDownload(std::string user, std::string password, std::shared_ptr<StreamClock> clock)
    : user_(std::move(user)), password_(std::move(password)), clock_(clock ? std::move(clock) : StreamClock::steady())
{
    globalInitOnce();
}

int FtpDownload::download(const std::string &host, uint16_t port, const std::string &cameraPath,
                          const std::string &localPath, uint64_t remoteSize, int connectTimeoutSeconds,
                          int *localError, const std::atomic<bool> *stop)
{
    int scratch = 0;
    if (!localError)
        localError = &scratch;
    *localError = 0;
    // A cancel belongs to the download it was meant for: a new download starts clean. A caller
    // that must not lose a cancel made just before this point gives its own `stop`.
    abort_ = false;
    const auto cancelled = [&] { return abort_.load() || (stop && stop->load()); };
    if (ftpPathHasControlBreak(cameraPath)) {
        sdkLog(kChannelSdk, kLevelError, "ftp", "refused camera path with a line break or NUL");
        return WCAM_ERR_INVALID_PATH;
    }
    if (loopbackOnly()) {
        in_addr a{};
        if (::inet_pton(AF_INET, host.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
            sdkLog(kChannelSdk, kLevelError, "ftp", "refused non-loopback address %s", host.c_str());
            return WCAM_ERR_FAILED;
        }
    }
    const std::string url = ftpUrlFor(host, port, cameraPath);

    // Each round may restart once from 0: after a refused REST or a resume point past the end.
    for (int round = 0; round < 3; ++round) {
        if (cancelled()) {
            sdkLog(kChannelSdk, kLevelInfo, "ftp", "file transfer canceled\n");
            return kFtpTransferFailed;
        }
        int64_t offset = localSize(localPath);
        if (remoteSize > 0 && offset > 0) {
            if (uint64_t(offset) == remoteSize) {
                sdkLog(kChannelSdk, kLevelInfo, "ftp", "local file complete: %lld bytes", (long long)offset);
                return kFtpOk;
            }
            if (uint64_t(offset) > remoteSize)
                offset = 0; // longer than the camera's file: not a prefix of it, fetch it anew
        }
        sdkLog(kChannelSdk, kLevelInfo, "playback", "call ftp_oepn()");
        sdkLog(kChannelSdk, kLevelInfo, "playback", "call ftp_getfile");
        sdkLog(kChannelSdk, kLevelInfo, "ftp", "offset: %lld", (long long)offset);

        int result = transferOnce(url, ftpServerPath(cameraPath), localPath, offset, remoteSize,
                                  connectTimeoutSeconds, stop, *localError);
        if (result != kFtpRestRefused)
            return result;
        // REST refused, or the local file runs past the camera's: start again from 0.
        sdkLog(kChannelSdk, kLevelInfo, "ftp", "resume refused, downloading %s again", cameraPath.c_str());
        ::unlink(localPath.c_str());
    }
    return kFtpTransferFailed;
}

int FtpDownload::transferOnce(const std::string &url, const std::string &serverPath, const std::string &localPath,
                              int64_t offset, uint64_t remoteSize, int connectTimeoutSeconds,
                              const std::atomic<bool> *stop, int &localError)
{
    EasyPtr easy(curl_easy_init());
    if (!easy)
        return kFtpTransferFailed;
    CURL *c = easy.get();
    const std::string &user = user_;
    const std::string &password = password_;
    sdkLog(kChannelSdk, kLevelInfo, "ftp", "login %s / ***", user.c_str());

    WriteTarget target;
    target.path = &localPath;
    target.offset = offset;
    target.listed = int64_t(std::min<uint64_t>(remoteSize, uint64_t(std::numeric_limits<int64_t>::max())));
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(connectTimeoutSeconds > 0 ? connectTimeoutSeconds : 8));
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 0L);
    // The data connection goes to the control connection's peer, whatever the 227 reply names.
    curl_easy_setopt(c, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    // Told a size (by SIZE, or by "(n bytes)" in the RETR reply), libcurl stops reading the data
    // connection there and closes it: a camera still sending is cut at that size, and its late
    // error looks like a complaint about a complete file. So libcurl is told no size and reads
    // the data connection to its end, and SIZE and REST go out as this client's own commands
    // right before RETR: writeBlock counts every byte against what the camera announced. SIZE may
    // fail (a camera without it); REST may not: a refused resume starts over from 0.
    curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    struct SlistCloser {
        void operator()(curl_slist *l) const { curl_slist_free_all(l); }
    };
    std::unique_ptr<curl_slist, SlistCloser> commands;
    auto add = [&](const std::string &command) {
        curl_slist *l = curl_slist_append(commands.get(), command.c_str());
        if (l && !commands)
            commands.reset(l);  // a list keeps its head: only the first append makes one
        return l != nullptr;
    };
    if (!add("*SIZE " + serverPath) || (offset > 0 && !add("REST " + std::to_string(offset))))
        return kFtpTransferFailed;
    curl_easy_setopt(c, CURLOPT_PREQUOTE, commands.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBlock);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, replyLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &target);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progressCheck);
    ProgressWatch watch;
    watch.abort = &abort_;
    watch.stop = stop;
    watch.clock = clock_.get();
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");

    CURLcode code = curl_easy_perform(c);
    localError = target.error;
    if (target.overlong) {
        // What came is not the camera's file as announced: nothing of it is worth resuming from.
        sdkLog(kChannelSdk, kLevelError, "ftp", "the camera sent more than it announced (%lld bytes): %s removed",
               (long long)(target.listed > 0 ? target.listed : offset + target.allowance), localPath.c_str());
        target.fd = UniqueFd();
        ::unlink(localPath.c_str());
        return WCAM_ERR_OPERATION_FAILED;
    }
    if (target.result != 0)
        return target.result;
    if (target.alreadyComplete) {
        sdkLog(kChannelSdk, kLevelInfo, "ftp", "local file complete: %lld bytes", (long long)offset);
        return kFtpOk;
    }
    if (target.pastEnd || target.restRefused || code == CURLE_QUOTE_ERROR) {
        sdkLog(kChannelSdk, kLevelError, "ftp", "resume from %lld refused", (long long)offset);
        return kFtpRestRefused;
    }
    if (code == CURLE_OK && !target.completeAsAnnounced()) {
        sdkLog(kChannelSdk, kLevelError, "ftp", "the camera's file ended at %lld of the %lld bytes listed",
               (long long)(offset + target.written), (long long)target.listed);
        return kFtpTransferFailed;
    }
    if (code == CURLE_OK) {
        // An empty camera file brings no block: the local file is made now. Finished before a
        // cancel was seen, the file is whole, so it counts as done.
        const bool opened = target.open();
        localError = target.error;
        return opened ? kFtpOk : target.result;
    }
    if (code == CURLE_ABORTED_BY_CALLBACK && watch.stalled) {
        sdkLog(kChannelSdk, kLevelError, "ftp", "transfer stalled: nothing came for %lld s",
               (long long)(kStallUs / 1'000'000));
        return kFtpTransferFailed;
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        sdkLog(kChannelSdk, kLevelInfo, "ftp", "file transfer canceled\n");
        return kFtpTransferFailed;
    }
    sdkLog(kChannelSdk, kLevelError, "ftp", "transfer failed: %s", curl_easy_strerror(code));
    if (isLoginOrConnectFailure(code))
        return WCAM_ERR_FAILED;
    return kFtpTransferFailed;
}

} // namespace wcam
