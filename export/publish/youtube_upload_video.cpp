// The video site's resumable insert.
#include <publish/youtube_upload_video.h>

#include <publish/upload_controller.h>
#include <publish/video_site_http.h>

#include <tavrix_app/shell/utils.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/queues.h>
#include <platform/strings.h>
#include <platform/ui/alert.h>

#include <cstdio>
#include <sys/stat.h>

namespace tavrix {
using nlohmann::json;

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(60);

struct FileCloser {
    // As a unique_ptr deleter this closes the file on every return path of uploadBlocking.
    void operator()(std::FILE *f) const { std::fclose(f); }
};

}  // namespace

json YouTubeUploadVideo::videoResource(const std::string &title, const std::string &description)
{
    // The snippet carries the title, the description and two tags: a fixed one and one generated
    // from a fixed playlist string. The status makes the video public.
    json snippet = {{"title", title},
                    {"description", description},
                    {"tags", {"Zelta360", UploadController::generateKeywordFromPlaylistId(std::string("PLAYLIST"))}}};
    return {{"snippet", snippet}, {"status", {{"privacyStatus", "public"}}}};
}

// Accepts only "bytes=0-N" with decimal digits: "bytes=0-8388607" with size 20971520 gives
// 8388608, while "bytes=0-", "bytes=5-9", a non-digit, or N+1 above size give 0, which makes the
// caller start again from the file's beginning.
std::int64_t receivedFromRange(const std::string &range, std::int64_t size)
{
    constexpr std::string_view kPrefix = "bytes=0-";
    if (!range.starts_with(kPrefix))
        return 0;
    std::int64_t last = 0;
    std::size_t i = kPrefix.size();
    if (i == range.size())
        return 0;
    for (; i < range.size(); ++i) {
        char c = range[i];
        // Stops before last*10+9 could pass INT64_MAX; the largest value kept is well under it, so
        // last + 1 below cannot overflow.
        if (c < '0' || c > '9' || last > (INT64_MAX - 9) / 10)
            return 0;
        last = last * 10 + (c - '0');
    }
    return last + 1 <= size ? last + 1 : 0;
}

std::optional<json> YouTubeUploadVideo::uploadBlocking(const videosite::SiteSettings &settings,
                                                       const std::string &accessToken, const std::string &path,
                                                       const std::string &title, const std::string &description,
                                                       std::string *error)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    struct stat st{};
    // Only regular files pass, since the whole length must be known up front for
    // X-Upload-Content-Length. The file is checked before the token, so an unreadable file is
    // reported even when signed out.
    if (!file || ::fstat(::fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "the video cannot be read";
        return std::nullopt;
    }
    const std::int64_t size = st.st_size;
    if (accessToken.empty()) {
        *error = "not signed in";
        return std::nullopt;
    }

    // 1. The session: the resource, and the upload's type and length.
    std::string startUrl = settings.uploadBase + "/videos?uploadType=resumable&part=snippet,status";
    videosite::Body resource;
    resource.bytes = videoResource(title, description).dump();
    // The session start sends the JSON resource and declares the type and total length; the
    // session URL comes back in the Location header (lower-cased in Reply). Without it the error
    // carries the transport error or the HTTP status, never the token.
    videosite::Reply started =
        videosite::request("POST", startUrl, accessToken,
                           {"Content-Type: application/json; charset=UTF-8", "X-Upload-Content-Type: video/*",
                            "X-Upload-Content-Length: " + std::to_string(size)},
                           resource, kRequestTimeout);
    auto location = started.headers.find("location");
    if (!started.ok() || location == started.headers.end() || location->second.empty()) {
        *error = started.error.empty() ? "the upload was not accepted (HTTP " + std::to_string(started.status) + ")"
                                       : started.error;
        return std::nullopt;
    }
    const std::string sessionUrl = location->second;

    // 2. The chunks, read from the file as they go.
    std::int64_t offset = 0;
    int broken = 0;
    while (true) {
        // With a 20 MiB file the chunks are 0-8388607, 8388608-16777215 and 16777216-20971519; an
        // empty file gives length 0.
        std::int64_t length = std::min(kChunkSize, size - offset);
        videosite::Body chunk;
        chunk.size = length;
        std::int64_t left = length;
        bool readFailed = false;
        // The file is sought on every pass because a resume can move offset back as well as
        // forward.
        if (::fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
            *error = "the video cannot be read";
            return std::nullopt;
        }
        // The reader captures locals by reference, so it is valid only during the request below.
        // It never reads past the chunk; a fread of 0 before the chunk's end aborts the request
        // with kReadAbort and marks readFailed.
        chunk.read = [&](char *buffer, std::size_t max) -> std::size_t {
            std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(max)));
            if (want == 0)
                return 0;
            std::size_t n = std::fread(buffer, 1, want, file.get());
            if (n == 0) {
                readFailed = true;
                return videosite::kReadAbort;
            }
            left -= static_cast<std::int64_t>(n);
            return n;
        };
        std::string range = size == 0 ? "bytes */0"
                                      : "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) +
                                            "/" + std::to_string(size);
        videosite::Reply put = videosite::request("PUT", sessionUrl, accessToken,
                                                  {"Content-Type: video/*", "Content-Range: " + range}, chunk,
                                                  kRequestTimeout);
        // A read failure is checked first and wins over whatever the site answered.
        if (readFailed) {
            *error = "the video cannot be read";
            return std::nullopt;
        }
        // 200 or 201 means the upload is complete; its body must be the video's JSON object.
        if (put.error.empty() && (put.status == 200 || put.status == 201)) {
            json video = json::parse(put.body, nullptr, false);
            if (!video.is_object()) {
                *error = "the site's reply is not a video";
                return std::nullopt;
            }
            return video;
        }
        if (put.error.empty() && put.status == 308) {
            auto r = put.headers.find("range");
            std::int64_t received = r == put.headers.end() ? 0 : receivedFromRange(r->second, size);
            // A site that keeps taking chunks without holding more is broken too.
            broken = received > offset ? 0 : broken + 1;
            offset = received;
            if (broken > kMaxBrokenChunks) {
                *error = "the upload does not advance";
                return std::nullopt;
            }
            continue;
        }
        // A 4xx is final and is not retried.
        if (put.error.empty() && put.status >= 400 && put.status < 500) {
            *error = "the site refused the upload (HTTP " + std::to_string(put.status) + ")";
            return std::nullopt;
        }
        // A broken chunk (connection or server error): ask how much arrived, go on from there.
        if (++broken > kMaxBrokenChunks) {
            *error = put.error.empty() ? "the upload broke (HTTP " + std::to_string(put.status) + ")" : put.error;
            return std::nullopt;
        }
        videosite::Body empty;
        empty.size = 0;
        empty.read = [](char *, std::size_t) -> std::size_t { return 0; };
        videosite::Reply status = videosite::request("PUT", sessionUrl, accessToken,
                                                     {"Content-Range: bytes */" + std::to_string(size)}, empty,
                                                     kRequestTimeout);
        if (status.error.empty() && (status.status == 200 || status.status == 201)) {
            json video = json::parse(status.body, nullptr, false);
            // A 200/201 whose body is not an object falls through, and the loop sends the chunk at
            // offset again.
            if (video.is_object())
                return video;
        }
        if (status.error.empty() && status.status == 308) {
            auto r = status.headers.find("range");
            // Any other answer, or a failed query, leaves offset as it was, so the same chunk is
            // retried.
            offset = r == status.headers.end() ? 0 : receivedFromRange(r->second, size);
        }
    }
}

void YouTubeUploadVideo::uploadYouTubeVideoWithService(std::shared_ptr<videosite::VideoSiteService> service,
                                                       const std::string &path, const std::string &title,
                                                       const std::string &description)
{
    // The indicator is shown before the work starts and dismissed on the main queue when it ends.
    waitIndicator_ = Utils::showWaitIndicator(platform::L("uploading_to_youtube"));
    auto self = shared_from_this();
    queues_.work(platform::QueuePriority::Default, [self, service, path, title, description] {
        std::string error;
        std::string token = service->freshAccessToken();
        std::optional<json> video =
            token.empty() ? std::nullopt
                          : uploadBlocking(service->settings(), token, path, title, description, &error);
        // An empty token skips the upload; its error is set here because uploadBlocking never ran.
        if (token.empty())
            error = "not signed in";
        self->queues_.main([self, video, error] {
            if (self->waitIndicator_) {
                self->waitIndicator_->dismiss();
                self->waitIndicator_.reset();
            }
            if (!video) {
                platform::logLine("An error occurred: %s", error.c_str());
            } else {
                // The id is logged only when it is a string; otherwise an empty id is logged.
                std::string id = video->contains("id") && (*video)["id"].is_string() ? (*video)["id"].get<std::string>()
                                                                                     : std::string();
                platform::logLine("File ID: %s", id.c_str());
            }
            // The delegate is weak; if it is gone the indicator is still dismissed and the result
            // is dropped.
            if (auto delegate = self->delegate_.lock())
                delegate->uploadYouTubeVideo(*self, video);
        });
    });
}

}  // namespace tavrix
