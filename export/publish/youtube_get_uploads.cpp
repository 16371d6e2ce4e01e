// Listing the video site's uploads of the signed-in account.
#include <publish/youtube_get_uploads.h>

#include <publish/video_site_http.h>

#include <platform/app_settings.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/queues.h>

#include <platform/image/codec.h>

namespace tavrix {
using nlohmann::json;

namespace {

constexpr auto kTimeout = std::chrono::seconds(30);

// Walks the keys in order and returns a pointer into j, or nullptr as soon as a level is not an
// object or lacks the key; with {"a":{"b":1}}, {"a","b"} gives the 1 and {"a","c"} gives nullptr.
// The pointer stays valid only while j lives unchanged.
const json *at(const json &j, std::initializer_list<const char *> keys)
{
    const json *node = &j;
    for (const char *key : keys) {
        if (!node->is_object())
            return nullptr;
        auto it = node->find(key);
        if (it == node->end())
            return nullptr;
        node = &*it;
    }
    return node;
}

std::string textAt(const json &j, std::initializer_list<const char *> keys)
{
    const json *node = at(j, keys);
    // A missing path and a non-string leaf (number, null, object) both give "", so callers cannot
    // tell absence from an empty string.
    return node && node->is_string() ? node->get<std::string>() : std::string();
}

std::optional<json> apiGet(const std::string &url, const std::string &token)
{
    videosite::Reply reply = videosite::request("GET", url, token, {}, videosite::Body{}, kTimeout);
    // A transport error, a non-2xx status, bad JSON and a non-object reply all end as nullopt; the
    // caller gets no reason.
    if (!reply.ok())
        return std::nullopt;
    // With exceptions off, bad JSON parses to a discarded value, which is not an object, so the
    // test below rejects it along with arrays and scalars.
    json j = json::parse(reply.body, nullptr, false);
    if (!j.is_object())
        return std::nullopt;
    return j;
}

}  // namespace

// ---- VideoData ----

std::string VideoData::getYouTubeId() const
{
    return textAt(video, {"id"});
}

std::string VideoData::getTitle() const
{
    return textAt(video, {"snippet", "title"});
}

std::string VideoData::getThumbUri() const
{
    return textAt(video, {"snippet", "thumbnails", "default", "url"});
}

std::string VideoData::getWatchUri() const
{
    // The id goes in unescaped; a resource without a string id gives a URL ending in "v=".
    return "http://" + watchHost + "/watch?v=" + getYouTubeId();
}

std::string VideoData::getDuration() const
{
    return textAt(video, {"contentDetails", "duration"});
}

std::string VideoData::getViews() const
{
    // The count may arrive as a string or an integer: "123" and 123 both give "123" (the integer
    // through dump); floats, booleans and a missing count give "".
    const json *count = at(video, {"statistics", "viewCount"});
    if (!count)
        return {};
    if (count->is_string())
        return count->get<std::string>();
    if (count->is_number_integer())
        return count->dump();
    return {};
}

// A non-object video, snippet or tags value is replaced by an empty one, losing what it held;
// duplicates are not removed. The snippet is returned by value, so changing the result does not
// change video.
json VideoData::addTags(const std::vector<std::string> &tags)
{
    if (!video.is_object())
        video = json::object();
    json &snippet = video["snippet"];
    if (!snippet.is_object())
        snippet = json::object();
    json &list = snippet["tags"];
    if (!list.is_array())
        list = json::array();
    for (const auto &t : tags)
        list.push_back(t);
    return snippet;
}

// ---- Pictures ----

std::shared_ptr<platform::Image> decodePicture(const std::string &bytes)
{
    constexpr int kMaxSide = 4096;
    auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
    int w = 0, h = 0;
    // The size is read from the header before decoding, so a picture wider or taller than 4096 is
    // refused without being decoded.
    if (!platform::readImageSize(data, bytes.size(), &w, &h) || w > kMaxSide || h > kMaxSide)
        return nullptr;
    return platform::decodeImage(data, bytes.size());
}

std::shared_ptr<platform::Image> redraw(const platform::Image &image, int width, int height)
{
    auto out = std::make_shared<platform::Image>(width, height);
    // An empty source gives the new image back without drawing into it.
    if (image.empty())
        return out;
    for (int y = 0; y < height; ++y) {
        // Each output row averages a band of source rows; the max keeps at least one row when
        // enlarging. Height 35 to 70: y=3 gives y0=1, y1=max(2, 2)=2, one row. Both ends stay
        // below image.height, and count is at least 1, so the division is safe.
        int y0 = y * image.height / height, y1 = std::max(y0 + 1, (y + 1) * image.height / height);
        for (int x = 0; x < width; ++x) {
            // Shrinking 140 to 70, x=3 gives x0=6 and x1=8: two source columns averaged, four
            // bytes per pixel.
            int x0 = x * image.width / width, x1 = std::max(x0 + 1, (x + 1) * image.width / width);
            unsigned sum[4] = {};
            unsigned count = 0;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx, ++count)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += image.row(sy)[sx * 4 + c];
            for (int c = 0; c < 4; ++c)
                out->row(y)[x * 4 + c] = static_cast<uint8_t>(sum[c] / count);
        }
    }
    return out;
}

// ---- Listing ----

std::optional<std::vector<VideoData>> YouTubeGetUploads::listBlocking(const videosite::SiteSettings &settings,
                                                                      const std::string &accessToken, bool *noChannel)
{
    *noChannel = false;
    // Three calls in sequence, each needing the one before: the channel, its uploads playlist,
    // then the videos. A failed call returns nullopt at once.
    auto channels = apiGet(settings.apiBase + "/channels?part=contentDetails&mine=true", accessToken);
    if (!channels)
        return std::nullopt;
    platform::logLine("Finished API call");
    const json *items = at(*channels, {"items"});
    // No channel is told apart from failure: an empty list with noChannel set, not nullopt.
    if (!items || !items->is_array() || items->empty()) {
        *noChannel = true;
        return std::vector<VideoData>{};
    }
    // Only the first channel is read. A missing uploads id becomes "" and the playlist call still
    // goes out.
    std::string uploads = textAt((*items)[0], {"contentDetails", "relatedPlaylists", "uploads"});
    // maxResults=20 and no page token: at most the first 20 playlist items are listed.
    auto playlist = apiGet(settings.apiBase + "/playlistItems?part=contentDetails&maxResults=20&playlistId=" +
                               videosite::escape(uploads),
                           accessToken);
    if (!playlist)
        return std::nullopt;
    platform::logLine("Finished API call");
    std::string ids;
    if (const json *list = at(*playlist, {"items"}); list && list->is_array())
        for (const json &item : *list)
            if (std::string id = textAt(item, {"contentDetails", "videoId"}); !id.empty())
                ids += (ids.empty() ? "" : ",") + id;
    auto videos = apiGet(settings.apiBase + "/videos?part=id,contentDetails,snippet,status,statistics&id=" +
                             videosite::escape(ids),
                         accessToken);
    if (!videos)
        return std::nullopt;
    platform::logLine("Finished API call");
    std::vector<VideoData> out;
    if (const json *list = at(*videos, {"items"}); list && list->is_array())
        for (const json &video : *list)
            if (textAt(video, {"status", "privacyStatus"}) == "public") {
                VideoData data;
                data.video = video;
                data.watchHost = settings.watchHost;
                out.push_back(std::move(data));
            }
    // Thumbnails: an entry whose picture cannot be had is dropped.
    std::vector<VideoData> shown;
    // Thumbnails are fetched one after another on this thread, each with its own 30-second timeout
    // and without the token, so a long list can take a while.
    for (VideoData &data : out) {
        std::string url = data.getThumbUri();
        if (url.empty())
            continue;
        videosite::Reply reply = videosite::get(url, kTimeout);
        auto picture = reply.ok() ? decodePicture(reply.body) : nullptr;
        if (!picture)
            continue;
        // The thumbnail is squashed to 70 x 70 whatever the aspect ratio; the decoded picture is
        // kept as fullImage.
        data.thumbnail = redraw(*picture, kThumbnailSide, kThumbnailSide);
        data.fullImage = picture;
        shown.push_back(std::move(data));
    }
    return shown;
}

void YouTubeGetUploads::getYouTubeUploadsWithService(std::shared_ptr<videosite::VideoSiteService> service)
{
    // The captured self keeps this object alive until the main-queue call has run.
    auto self = shared_from_this();
    queues_.work(platform::QueuePriority::Default, [self, service] {
        bool noChannel = false;
        std::string token = service->freshAccessToken();
        // An empty token skips the network and reports nullopt to the delegate as a failure.
        auto list = token.empty() ? std::nullopt : listBlocking(service->settings(), token, &noChannel);
        // With no channel the work ends here: the delegate hears nothing and the captured
        // references are dropped.
        if (noChannel)
            return;
        self->queues_.main([self, list] {
            // The delegate is held weakly; if it is gone the list is thrown away.
            if (auto delegate = self->delegate_.lock())
                delegate->getYouTubeUploads(*self, list);
        });
    });
}

}  // namespace tavrix
