// FTP upload with resume and retries over libcurl's easy interface.
//
// Index: the entry points · callbacks · the upload (first try, probe and append tries)
#include <publish/ftp_upload.h>

#include <platform/http_client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace tavrix {
namespace {

// ---- The entry points' upload and account ----

std::mutex gFacadeMutex;  // guards the fields below
std::optional<FtpAccount> gAccount;
// The running upload, or between uploads the last one (its progress stays readable).
std::shared_ptr<FtpUpload> gCurrent;

// One upload through the entry points at a time: their progress and cancel name no upload.
std::mutex gFacadeRunMutex;

std::shared_ptr<FtpUpload> currentUpload()
{
    std::lock_guard lock(gFacadeMutex);
    return gCurrent;
}

}  // namespace

int ftp_upload_init(const char *user, const char *password)
{
    if (!user || !password)
        return -1;
    platform::curlGlobalInitOnce();
    std::lock_guard lock(gFacadeMutex);
    gAccount = FtpAccount{user, password};
    return 0;
}

void ftp_upload_release()
{
    std::lock_guard lock(gFacadeMutex);
    gAccount.reset();
}

int ftp_upload_percent()
{
    auto upload = currentUpload();
    return upload ? upload->percent() : 0;
}

int ftp_upload_percent_of(std::int64_t sent, std::int64_t size)
{
    if (size < 1)
        return 0;
    return static_cast<int>(static_cast<double>(sent) * 100.0 / static_cast<double>(size));
}

void ftp_upload_cancel()
{
    if (auto upload = currentUpload())
        upload->cancel();
}

std::int64_t ftp_upload_sent()
{
    auto upload = currentUpload();
    return upload ? upload->sent() : 0;
}

std::int64_t ftp_upload_size()
{
    auto upload = currentUpload();
    return upload ? upload->size() : 0;
}

int ftp_upload_file(const char *url, const char *path, long timeoutSeconds, int tries)
{
    std::lock_guard run(gFacadeRunMutex);
    std::shared_ptr<FtpUpload> upload;
    {
        std::lock_guard lock(gFacadeMutex);
        upload = std::make_shared<FtpUpload>(gAccount);  // the account as it is now
        gCurrent = upload;
    }
    return upload->run(url, path, timeoutSeconds, tries);
}

// ---- Callbacks ----

std::size_t ftp_upload_header_cb(char *line, std::size_t size, std::size_t count, void *destination)
{
    std::size_t length = size * count;
    constexpr std::string_view kPrefix = "Content-Length: ";
    std::string_view text(line, length);
    if (!destination || !text.starts_with(kPrefix))
        return length;
    text.remove_prefix(kPrefix.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (text.empty())
        return length;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return length;  // not a plain decimal number: keep what was there
        int digit = c - '0';
        if (value > (INT64_MAX - digit) / 10)
            return length;  // would overflow
        value = value * 10 + digit;
    }
    *static_cast<std::int64_t *>(destination) = value;
    return length;
}

std::size_t ftp_upload_write_cb(char *, std::size_t size, std::size_t count, void *)
{
    return size * count;
}

std::size_t ftp_upload_read_cb(char *buffer, std::size_t size, std::size_t count, void *record)
{
    auto *state = static_cast<FtpUpload::Record *>(record);
    if (state->cancelled.load())
        return CURL_READFUNC_ABORT;
    if (!state->file || std::ferror(state->file)) {
        state->readError = true;
        return CURL_READFUNC_ABORT;
    }
    std::size_t n = std::fread(buffer, 1, size * count, state->file);
    if (n < size * count && std::ferror(state->file)) {
        state->readError = true;
        return CURL_READFUNC_ABORT;
    }
    state->sent += static_cast<std::int64_t>(n);
    return n;
}

// ---- The upload ----

FtpUpload::FtpUpload(std::optional<FtpAccount> account) : account_(std::move(account))
{
    platform::curlGlobalInitOnce();
}

int FtpUpload::percent() const
{
    return ftp_upload_percent_of(record_.sent.load(), record_.size.load());
}

int FtpUpload::run(const char *url, const char *path, long timeoutSeconds, int tries)
{
    std::lock_guard upload(runMutex_);
    Record &record = record_;
    record.sent = 0;
    record.cancelled = 0;
    record.readError = false;
    std::int64_t offset = 0;
    if (!url || !path)
        return -1;

    std::FILE *file = std::fopen(path, "rb");
    if (!file) {
        std::fprintf(stderr, "ftp upload: cannot open %s: %s\n", path, std::strerror(errno));
        return -2;
    }
    struct stat st{};
    if (::fstat(::fileno(file), &st) != 0) {
        std::fclose(file);
        return -3;
    }
    record.file = file;
    record.size = static_cast<std::int64_t>(st.st_size);
    auto closeFile = [&] {
        std::fclose(record.file);
        record.file = nullptr;
    };

    platform::TransferOptions options;
    options.protocols = "ftp";
    // Beyond a billion seconds a wait is unbounded anyway; the cap keeps the clock's nanoseconds
    // in range. A negative wait is refused by libcurl, as before, leaving its default.
    const std::chrono::seconds wait(std::clamp(timeoutSeconds, -1L, 1'000'000'000L));
    options.connectTimeout = wait;
    options.serverResponseTimeout = wait;
    auto transfer = std::make_unique<platform::CurlTransfer>(url, options);
    if (!*transfer || tries <= 0 || !account_) {
        closeFile();
        return 1;
    }
    CURL *c = transfer->handle();
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_USERNAME, account_->user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, account_->password.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, ftp_upload_header_cb);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &offset);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, ftp_upload_write_cb);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ftp_upload_read_cb);
    curl_easy_setopt(c, CURLOPT_READDATA, &record);
    curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS, 1L);

    // Try 1: store from the start.
    curl_easy_setopt(c, CURLOPT_APPEND, 0L);
    CURLcode result = curl_easy_perform(c);
    int made = 1;

    // Further tries resume at the server's size of the file. A cancel or a local read error
    // ends the tries: another connection could not change either.
    while (result != CURLE_OK && made < tries && !record.cancelled.load() && !record.readError.load()) {
        ++made;
        offset = 0;
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(c, CURLOPT_HEADER, 1L);
        result = curl_easy_perform(c);
        curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(c, CURLOPT_HEADER, 0L);
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        if (result != CURLE_OK)
            continue;  // the probe failed: this try is over
        if (record.cancelled.load())
            break;
        // A remote file larger than ours is an older upload of that name: replace it.
        if (offset < 0 || offset > record.size.load())
            offset = 0;
        if (::fseeko(record.file, static_cast<off_t>(offset), SEEK_SET) != 0) {
            record.readError = true;
            break;
        }
        std::clearerr(record.file);
        record.sent = offset;
        curl_easy_setopt(c, CURLOPT_APPEND, offset != 0 ? 1L : 0L);
        result = curl_easy_perform(c);
    }
    closeFile();
    transfer.reset();

    if (record.readError.load())
        return 1;
    if (result == CURLE_OK)
        return 0;
    if (result == CURLE_ABORTED_BY_CALLBACK || record.cancelled.load())
        return record.cancelled.load() ? 0 : 1;
    return 1;
}

}  // namespace tavrix
