// Fuzzes the replies of the own upload service and of the video site: registration, history
// list and delete replies; token replies, id_token payloads, listing resources and the
// resumable upload's Range header.
#include <publish/upload_service.h>
#include <publish/video_site_auth.h>
#include <publish/youtube_get_uploads.h>
#include <publish/youtube_upload_video.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    platform::HttpResult reply;
    reply.status = 200;
    reply.body = text;
    (void)tavrix::upload_service::registrationConfirmed(reply);
    (void)tavrix::upload_service::deleteAccepted(reply);
    tavrix::JSONParsed parsed = tavrix::JSONValue(text);
    (void)parsed.description();
    if (auto items = tavrix::upload_service::historyFromReply(parsed))
        for (const auto &item : *items)
            (void)item.iState;

    std::string error;
    (void)tavrix::videosite::parseTokenReply(text, 1000, tavrix::videosite::VideoSiteToken{}, &error);
    (void)tavrix::videosite::emailFromIdToken(text);
    (void)tavrix::receivedFromRange(text, 1 << 20);
    if (parsed.isObject()) {
        tavrix::VideoData video;
        video.video = parsed.value;
        (void)video.getYouTubeId();
        (void)video.getTitle();
        (void)video.getThumbUri();
        (void)video.getDuration();
        (void)video.getViews();
        (void)video.addTags({"x"});
    }
    return 0;
}
