// The eight library wrappers.
//
// Index
//   Helpers             UTF-8 check, list conversion
//   CameraProperties    settings, capabilities, generic properties
//   CameraControl       capture, recording, time-lapse, card, battery, listeners
//   CameraState, CameraInfo
//   PreviewStream       live view start with the stream parameter choice
//   VideoPlayback       camera-file playback
//   CameraFileOperation lists, downloads, thumbnails, quick views
//   CameraConfig
#include <tavrix_app/session/camera_wrappers.h>

#include <platform/log.h>
#include <platform/utf8.h>
#include <wcam/wcam_camera_property.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tavrix {

// ---- Helpers ----

std::optional<std::string> decodeLibraryText(const std::string &bytes)
{
    // Hands back the library's bytes unchanged when they are valid UTF-8. Invalid bytes are not
    // repaired: the whole text becomes none.
    if (!platform::isValidUtf8(bytes))
        return std::nullopt;
    return bytes;
}

namespace {

// Keeps the list's order but drops each entry that is not valid UTF-8, so the result can be
// shorter than the input. For example, {"1920x1080", <invalid bytes>, "4K"} becomes {"1920x1080",
// "4K"}.
std::vector<std::string> decodedTexts(const std::vector<std::string> &texts)
{
    std::vector<std::string> out;
    for (const auto &t : texts)
        if (auto d = decodeLibraryText(t))
            out.push_back(std::move(*d));
    return out;
}

}  // namespace

// ---- CameraProperties ----

CameraProperties::CameraProperties(WcamSession *session) : property_(session ? session->getProperty() : nullptr) {}

// Takes the guard exclusively with no interrupt, so it waits for any running call. Afterwards each
// read answers none, each change answers kNoLibraryObject, and the customize setters answer false.
void CameraProperties::releaseParam()
{
    property_.release();
}

// A list read is known only when the library says it read the list: an empty vector is a camera
// that lists nothing, never one that did not answer.
#define TAVRIX_UNSIGNED_LIST(method, libraryCall)                                                         \
    std::optional<std::vector<unsigned>> CameraProperties::method()                                       \
    {                                                                                                     \
        return property_.call(std::optional<std::vector<unsigned>>{},                                     \
                              [](WcamProperty &p) -> std::optional<std::vector<unsigned>> {               \
                                  std::vector<unsigned> values;                                           \
                                  if (p.libraryCall(values) != WCAM_OK)                                   \
                                      return std::nullopt;                                                \
                                  return values;                                                          \
                              });                                                                         \
    }

// Each expansion answers none in two cases: when the guard holds no object (never made, or
// released), and when the library's call does not return WCAM_OK.
TAVRIX_UNSIGNED_LIST(retrieveSupportedWhiteBalances, getSupportedWhiteBalances)
TAVRIX_UNSIGNED_LIST(retrieveSupportedCaptureDelays, getSupportedCaptureDelays)
TAVRIX_UNSIGNED_LIST(retrieveSupportedBurstNumbers, getSupportedBurstNumbers)
TAVRIX_UNSIGNED_LIST(retrieveSupportedDateStamps, getSupportedDateStamps)
TAVRIX_UNSIGNED_LIST(retrieveSupportedTimelapseInterval, getSupportedTimeLapseIntervals)
TAVRIX_UNSIGNED_LIST(retrieveSupportedTimelapseDuration, getSupportedTimeLapseDurations)
#undef TAVRIX_UNSIGNED_LIST

std::optional<std::vector<int>> CameraProperties::retrieveSupportedCameraCapabilities()
{
    // The library's property codes are widened one by one into ints, in the order the library
    // listed them.
    return property_.call(std::optional<std::vector<int>>{}, [](WcamProperty &p) -> std::optional<std::vector<int>> {
        std::vector<WcamCameraProperty> codes;
        if (p.getSupportedProperties(codes) != WCAM_OK)
            return std::nullopt;
        return std::vector<int>(codes.begin(), codes.end());
    });
}

// A failed read is none. A read whose entries all fail the UTF-8 check gives an empty list
// instead, because decodedTexts drops them one by one.
std::optional<std::vector<std::string>> CameraProperties::retrieveSupportedImageSizes()
{
    return property_.call(std::optional<std::vector<std::string>>{},
                          [](WcamProperty &p) -> std::optional<std::vector<std::string>> {
                              std::vector<std::string> sizes;
                              if (p.getSupportedImageSizes(sizes) != WCAM_OK)
                                  return std::nullopt;
                              return decodedTexts(sizes);
                          });
}

// Same rules as the image sizes: none only when the library call fails, and entries that are not
// UTF-8 are left out.
std::optional<std::vector<std::string>> CameraProperties::retrieveSupportedVideoSizes()
{
    return property_.call(std::optional<std::vector<std::string>>{},
                          [](WcamProperty &p) -> std::optional<std::vector<std::string>> {
                              std::vector<std::string> sizes;
                              if (p.getSupportedVideoSizes(sizes) != WCAM_OK)
                                  return std::nullopt;
                              return decodedTexts(sizes);
                          });
}

// The values 2 and 255 are removed before callers see the list. For example, {0, 1, 2, 255}
// reaches them as {0, 1}. A list holding only those values reads as an empty, known list, not as
// none.
std::optional<std::vector<unsigned>> CameraProperties::retrieveSupportedLightFrequencies()
{
    return property_.call(std::optional<std::vector<unsigned>>{},
                          [](WcamProperty &p) -> std::optional<std::vector<unsigned>> {
                              std::vector<unsigned> values;
                              if (p.getSupportedLightFrequencies(values) != WCAM_OK)
                                  return std::nullopt;
                              values.erase(std::remove_if(values.begin(), values.end(),
                                                          [](unsigned v) { return v == 2 || v == 255; }),
                                           values.end());
                              return values;
                          });
}

// None both when the library call fails and when the returned size is not valid UTF-8. An empty
// text is only returned when the camera really gave one.
std::optional<std::string> CameraProperties::retrieveImageSize()
{
    return property_.call(std::optional<std::string>{}, [](WcamProperty &p) -> std::optional<std::string> {
        std::string size;
        if (p.getCurrentImageSize(size) != WCAM_OK)
            return std::nullopt;
        return decodeLibraryText(size);
    });
}

// Same as retrieveImageSize, for the current video size.
std::optional<std::string> CameraProperties::retrieveVideoSize()
{
    return property_.call(std::optional<std::string>{}, [](WcamProperty &p) -> std::optional<std::string> {
        std::string size;
        if (p.getCurrentVideoSize(size) != WCAM_OK)
            return std::nullopt;
        return decodeLibraryText(size);
    });
}

// The zero that `value` starts with never reaches a caller: a failed read gives none, not 0.
#define TAVRIX_UNSIGNED_READ(method, libraryCall)                                                         \
    std::optional<unsigned> CameraProperties::method()                                                    \
    {                                                                                                     \
        return property_.call(std::optional<unsigned>{}, [](WcamProperty &p) -> std::optional<unsigned> { \
            unsigned value = 0;                                                                           \
            if (p.libraryCall(&value) != WCAM_OK)                                                         \
                return std::nullopt;                                                                      \
            return value;                                                                                 \
        });                                                                                               \
    }

// Each of these reads a single unsigned setting. Callers must tell none (no answer or no object)
// apart from a real 0.
TAVRIX_UNSIGNED_READ(retrieveDelayedCaptureTime, getCurrentCaptureDelay)
TAVRIX_UNSIGNED_READ(retrieveWhiteBalanceValue, getCurrentWhiteBalance)
TAVRIX_UNSIGNED_READ(retrieveLightFrequency, getCurrentLightFrequency)
TAVRIX_UNSIGNED_READ(retrieveBurstNumber, getCurrentBurstNumber)
TAVRIX_UNSIGNED_READ(retrieveDateStamp, getCurrentDateStamp)
TAVRIX_UNSIGNED_READ(retrieveTimelapseInterval, getCurrentTimeLapseInterval)
TAVRIX_UNSIGNED_READ(retrieveTimelapseDuration, getCurrentTimeLapseDuration)
TAVRIX_UNSIGNED_READ(retrieveCurrentUpsideDown, getCurrentUpsideDown)
TAVRIX_UNSIGNED_READ(retrieveCurrentSlowMotion, getCurrentSlowMotion)
TAVRIX_UNSIGNED_READ(retrieveMaxZoomRatio, getMaxZoomRatio)
TAVRIX_UNSIGNED_READ(retrieveCurrentZoomRatio, getCurrentZoomRatio)
#undef TAVRIX_UNSIGNED_READ

int CameraProperties::changeImageSize(const std::string &size)
{
    // Returns the library's own result code unchanged. After release it returns kNoLibraryObject
    // (-102), which the library never returns, so callers can tell a released wrapper from a
    // camera refusal.
    return property_.call(kNoLibraryObject, [&](WcamProperty &p) { return p.setImageSize(size); });
}

// Same contract as changeImageSize: the library's code, or kNoLibraryObject without an object.
int CameraProperties::changeVideoSize(const std::string &size)
{
    return property_.call(kNoLibraryObject, [&](WcamProperty &p) { return p.setVideoSize(size); });
}

// Each setter passes the value straight to the library and returns its code. kNoLibraryObject
// means the wrapper holds no object.
#define TAVRIX_CHANGE(method, libraryCall)                                                                \
    int CameraProperties::method(unsigned value)                                                          \
    {                                                                                                     \
        return property_.call(kNoLibraryObject, [&](WcamProperty &p) { return p.libraryCall(value); });   \
    }

// None of these checks the value against the supported lists read above. Whatever the caller
// passes goes to the camera.
TAVRIX_CHANGE(changeDelayedCaptureTime, setCaptureDelay)
TAVRIX_CHANGE(changeWhiteBalance, setWhiteBalance)
TAVRIX_CHANGE(changeLightFrequency, setLightFrequency)
TAVRIX_CHANGE(changeBurstNumber, setBurstNumber)
TAVRIX_CHANGE(changeDateStamp, setDateStamp)
TAVRIX_CHANGE(changeTimelapseInterval, setTimeLapseInterval)
TAVRIX_CHANGE(changeTimelapseDuration, setTimeLapseDuration)
TAVRIX_CHANGE(changeUpsideDown, setUpsideDown)
TAVRIX_CHANGE(changeSlowMotion, setSlowMotion)
#undef TAVRIX_CHANGE

namespace {

// What a property the application reads by number holds, for the log's reader.
const char *propertyMeaning(int code)
{
    // Used only to make the log lines readable. Any code not listed here is logged as "a camera
    // setting".
    switch (code) {
    case WCAM_PROPERTY_SD_CARD_GRADE:
        return "the memory card's speed grade";
    case WCAM_PROPERTY_RECORDED_SECONDS:
        return "the seconds recorded so far";
    default:
        return "a camera setting";
    }
}

}  // namespace

// Any nonzero library result is logged with the property code as four hex digits and becomes none.
// A successful read is logged too, so every read of an object-holding wrapper leaves one log line.
std::optional<int> CameraProperties::getCustomizePropertyIntValue(int code)
{
    return property_.call(std::optional<int>{}, [&](WcamProperty &p) -> std::optional<int> {
        unsigned value = 0;
        const int result = p.getCurrentPropertyValue(code, &value);
        if (result != 0) {
            platform::logLine("camera: %s (property 0x%04X) could not be read (error %d)", propertyMeaning(code),
                              code, result);
            return std::nullopt;
        }
        platform::logLine("camera: %s (property 0x%04X) reads %d", propertyMeaning(code), code,
                          static_cast<int>(value));
        return static_cast<int>(value);
    });
}

// Uses `with` rather than `call`, so a wrapper without an object leaves rc at -1. That case and a
// library failure both give none, never an empty text.
std::optional<std::string> CameraProperties::getCustomizePropertyStringValue(int code)
{
    std::string value;
    int rc = -1;
    // A value the camera did not give is none, not an empty text.
    if (!property_.with([&](WcamProperty &p) { rc = p.getCurrentPropertyValue(code, value); }) || rc != WCAM_OK)
        return std::nullopt;
    // Cuts the text at its first NUL, so "ABC\0\0" reads as "ABC". With no NUL, find gives npos
    // and substr keeps the whole text.
    return value.substr(0, value.find('\0'));
}

// True only when the library returns 0. A refused value and a released wrapper both give false, so
// the caller cannot tell them apart.
bool CameraProperties::setCustomizeIntProperty(int code, unsigned value)
{
    return property_.call(false, [&](WcamProperty &p) { return p.setPropertyValue(code, value) == 0; });
}

// Same as setCustomizeIntProperty, with a text value.
bool CameraProperties::setCustomizeStringProperty(int code, const std::string &value)
{
    return property_.call(false, [&](WcamProperty &p) { return p.setPropertyValue(code, value) == 0; });
}

// Reads the preview cache time as an int. On a library error it logs the code and answers none.
std::optional<int> CameraProperties::getPreviewCacheTime()
{
    return property_.call(std::optional<int>{}, [](WcamProperty &p) -> std::optional<int> {
        int ms = 0;
        if (const int result = p.getPreviewCacheTime(&ms); result != WCAM_OK) {
            platform::logLine("camera: the preview cache time could not be read (error %d)", result);
            return std::nullopt;
        }
        return ms;
    });
}

// Reads the live stream's format from the property object, logging and answering none when the
// library refuses. This is separate from the format PreviewStream records when it starts.
std::optional<WcamVideoFormat> CameraProperties::getCurrentStreamingInfo()
{
    return property_.call(std::optional<WcamVideoFormat>{}, [](WcamProperty &p) -> std::optional<WcamVideoFormat> {
        WcamVideoFormat format;
        if (const int result = p.getCurrentStreamingInfo(format); result != WCAM_OK) {
            platform::logLine("camera: the live stream's format could not be read (error %d)", result);
            return std::nullopt;
        }
        return format;
    });
}

// ---- CameraControl ----

CameraControl::CameraControl(WcamSession *session) : control_(session ? session->getControl() : nullptr) {}

// Waits for running control calls, then forgets the control object. Every later command answers
// false.
void CameraControl::releaseParam()
{
    control_.release();
}

// Each command is true only when the library returns 0, and false without an object.
#define TAVRIX_CONTROL(method, libraryCall)                                                               \
    bool CameraControl::method()                                                                          \
    {                                                                                                     \
        return control_.call(false, [](WcamControl &c) { return c.libraryCall() == 0; });                 \
    }

TAVRIX_CONTROL(capturePhoto, capturePhoto)
TAVRIX_CONTROL(triggerCapturePhoto, triggerCapturePhoto)
TAVRIX_CONTROL(startMovieRecord, startMovieRecord)
TAVRIX_CONTROL(stopVideoCapture, stopMovieRecord)
TAVRIX_CONTROL(startTimeLapse, startTimeLapse)
TAVRIX_CONTROL(stopTimeLapse, stopTimeLapse)
TAVRIX_CONTROL(formatStorage, formatStorage)
TAVRIX_CONTROL(sleepCamera, toStandbyMode)
TAVRIX_CONTROL(zoomIn, zoomIn)
TAVRIX_CONTROL(zoomOut, zoomOut)
#undef TAVRIX_CONTROL

bool CameraControl::addEventListener(int eventId, WcamListener *listener)
{
    // Reports success only when the library's add returns 0. The listener pointer is passed as it
    // is.
    return control_.local(false, [&](WcamControl &c) { return c.addEventListener(eventId, listener) == 0; });
}

bool CameraControl::delEventListener(int eventId, WcamListener *listener)
{
    // Mirrors addEventListener. The same event id and listener pointer must be passed to remove
    // what was added.
    return control_.local(false, [&](WcamControl &c) { return c.delEventListener(eventId, listener) == 0; });
}

std::optional<std::string> CameraControl::getCameraMacAddress()
{
    return std::nullopt;
}

// The number of pictures that still fit, as the camera counts them. None on any nonzero library
// result.
std::optional<int> CameraControl::getFreeSpaceInImages()
{
    return control_.call(std::optional<int>{}, [](WcamControl &c) -> std::optional<int> {
        int count = 0;
        if (c.getFreeSpaceInImages(count) != 0)
            return std::nullopt;
        return count;
    });
}

// The library's unsigned seconds are handed back as an int. None on any nonzero result.
std::optional<int> CameraControl::getRecordingRemainTime()
{
    return control_.call(std::optional<int>{}, [](WcamControl &c) -> std::optional<int> {
        unsigned seconds = 0;
        if (c.getRemainRecordingTime(seconds) != 0)
            return std::nullopt;
        return static_cast<int>(seconds);
    });
}

// Three-way answer: 1 when the card is present, 0 when it is absent, and a negative code when
// unknown. That negative code is the library's error, or kNoLibraryObject once released.
int CameraControl::isSDCardExist()
{
    return control_.call(kNoLibraryObject, [](WcamControl &c) {
        bool exists = false;
        int ret = c.isSDCardExist(exists);
        if (ret < 0)
            return ret;  // present or not is unknown: the live view says the card cannot be read
        return exists ? 1 : 0;
    });
}

// The battery level as the camera reports it, as an int. None when the read fails or the wrapper
// is released.
std::optional<int> CameraControl::getCurrentBatteryLevel()
{
    return control_.call(std::optional<int>{}, [](WcamControl &c) -> std::optional<int> {
        unsigned level = 0;
        if (c.getCurrentBatteryLevel(level) != 0)
            return std::nullopt;
        return static_cast<int>(level);
    });
}

// A released wrapper answers false, the same as a camera without playback support.
bool CameraControl::supportVideoPlayback()
{
    return control_.call(false, [](WcamControl &c) { return c.supportVideoPlayback(); });
}

// The camera's modes, widened to ints in the order listed. Logs and answers none when the library
// refuses.
std::optional<std::vector<int>> CameraControl::getSupportedModes()
{
    return control_.call(std::optional<std::vector<int>>{}, [](WcamControl &c) -> std::optional<std::vector<int>> {
        std::vector<WcamMode> modes;
        if (const int result = c.getSupportedModes(modes); result != WCAM_OK) {
            platform::logLine("camera: the camera's modes could not be read (error %d)", result);
            return std::nullopt;
        }
        return std::vector<int>(modes.begin(), modes.end());
    });
}

// ---- CameraState, CameraInfo ----

CameraState::CameraState(WcamSession *session) : state_(session ? session->getState() : nullptr) {}

// Forgets the state object after waiting for running queries. Every state query then answers
// false.
void CameraState::releaseParam()
{
    state_.release();
}

// Each state query answers false when the wrapper holds no object, which reads the same as "not
// recording", "not streaming" and so on.
#define TAVRIX_STATE(method)                                                                              \
    bool CameraState::method()                                                                            \
    {                                                                                                     \
        return state_.local(false, [](WcamState &s) { return s.method(); });                              \
    }

TAVRIX_STATE(isMovieRecording)
TAVRIX_STATE(isTimeLapseVideoOn)
TAVRIX_STATE(isTimeLapseStillOn)
TAVRIX_STATE(isMoviePlaying)
TAVRIX_STATE(isStreaming)
TAVRIX_STATE(isCameraBusy)
#undef TAVRIX_STATE

CameraInfo::CameraInfo(WcamSession *session) : info_(session ? session->getInfo() : nullptr) {}

void CameraInfo::releaseParam()
{
    info_.release();
}

// None when the wrapper holds no object, or when the product name is not valid UTF-8.
std::optional<std::string> CameraInfo::getCameraName()
{
    std::string raw;
    if (!info_.with([&](WcamInfo &i) { raw = i.getCameraProductName(); }))
        return std::nullopt;
    return decodeLibraryText(raw);
}

// Same rules as getCameraName, for the firmware version text.
std::optional<std::string> CameraInfo::getCameraVersion()
{
    std::string raw;
    if (!info_.with([&](WcamInfo &i) { raw = i.getCameraFWVersion(); }))
        return std::nullopt;
    return decodeLibraryText(raw);
}

std::optional<std::string> CameraInfo::getSDKVersion()
{
    std::string raw;
    // The library's version call is static, but it still runs under the guard. After release it
    // answers none although it needs no camera object.
    if (!info_.with([&](WcamInfo &) { raw = WcamInfo::getSDKVersion(); }))
        return std::nullopt;
    return decodeLibraryText(raw);
}

// ---- PreviewStream ----

PreviewStream::PreviewStream(WcamSession *session) : preview_(session ? session->getPreview() : nullptr) {}

// Waits for running preview calls, then forgets the preview object. Start and stop then answer
// false.
void PreviewStream::releaseParam()
{
    preview_.release();
}

bool PreviewStream::startPreview(int mode, const WcamVideoFormat &format)
{
    return preview_.call(false, [&](WcamPreview &p) {
        // A width or height under 1 is replaced independently: 720 for the width and 400 for the
        // height. For example, a format of 0 x 1080 starts as 720 x 1080.
        int width = format.getVideoW() < 1 ? 720 : format.getVideoW();
        int height = format.getVideoH() < 1 ? 400 : format.getVideoH();
        // The bitrate is unsigned in the format; as the camera's stream parameter it is an int.
        unsigned rate = format.getBitrate();
        // A bitrate of 0, or one above 0x7FFFFFFF (which would not fit the int parameter), becomes
        // 5000000. For example, 8000000 is passed unchanged.
        int bitrate = rate < 1 || rate > 0x7FFFFFFFu ? 5000000 : static_cast<int>(rate);
        std::unique_ptr<WcamStreamParam> param;
        // An H.264 format gets the H.264 parameter. Every other codec gets the MJPG parameter,
        // with its extra argument fixed at 50.
        if (format.getCodec() == WcamVideoFormat::kCodecH264)
            param = std::make_unique<WcamH264StreamParam>(width, height, bitrate);
        else
            param = std::make_unique<WcamMJPGStreamParam>(width, height, bitrate, 50);
        int ret = p.start(param.get(), static_cast<CameraPreviewMode>(mode), true);
        WcamVideoFormat started;
        // The format is read back whatever start answered, so previewFormat_ holds what the stream
        // reports even after a failed start.
        p.getVideoFormat(&started);
        {
            // previewFormat_ has its own mutex rather than the guard, so previewFormat() and
            // setPreviewFormat() keep working after the library object is released.
            std::lock_guard lock(formatMutex_);
            previewFormat_ = started;
        }
        return ret == 0;
    });
}

// True only when the library's stop returns 0, and false once released.
bool PreviewStream::stopPreview()
{
    return preview_.call(false, [](WcamPreview &p) { return p.stop() == 0; });
}

bool PreviewStream::containsAudio()
{
    // False both when the stream carries no audio and when the wrapper holds no object.
    return preview_.call(false, [](WcamPreview &p) { return p.containsAudioStream(); });
}

bool PreviewStream::getNextVideoFrame(WcamFrameBuffer &frame)
{
    // Fills the caller's frame buffer. True only when the library's pull returns 0.
    return preview_.local(false, [&](WcamPreview &p) { return p.getNextVideoFrame(&frame) == 0; });
}

bool PreviewStream::lendNextVideoFrame(int maxSize, const WcamFrameConsumer &consume)
{
    // The library lends the frame to `consume` instead of copying it into a caller buffer. The
    // answer is true only on a 0 result.
    return preview_.local(false, [&](WcamPreview &p) { return p.lendNextVideoFrame(maxSize, consume) == 0; });
}

bool PreviewStream::getNextAudioFrame(WcamFrameBuffer &frame)
{
    return preview_.local(false, [&](WcamPreview &p) { return p.getNextAudioFrame(&frame) == 0; });
}

int PreviewStream::changeTimelapseType(int mode)
{
    // The int mode is cast to CameraPreviewMode unchecked, and the library's code is returned as
    // it is.
    return preview_.call(kNoLibraryObject,
                         [&](WcamPreview &p) { return p.changePreviewMode(static_cast<CameraPreviewMode>(mode)); });
}

int PreviewStream::getVideoFormat(WcamVideoFormat &format)
{
    // Writes into `format` only when an object is held. Otherwise `format` is left untouched and
    // kNoLibraryObject comes back.
    return preview_.call(kNoLibraryObject, [&](WcamPreview &p) { return p.getVideoFormat(&format); });
}

int PreviewStream::getAudioFormat(WcamAudioFormat &format)
{
    return preview_.call(kNoLibraryObject, [&](WcamPreview &p) { return p.getAudioFormat(&format); });
}

WcamVideoFormat PreviewStream::previewFormat() const
{
    // Returns a copy taken under the lock, so callers never see a format half-written by
    // startPreview.
    std::lock_guard lock(formatMutex_);
    return previewFormat_;
}

void PreviewStream::setPreviewFormat(const WcamVideoFormat &format)
{
    // Overwrites the recorded format. A later startPreview replaces it again with what the stream
    // reports.
    std::lock_guard lock(formatMutex_);
    previewFormat_ = format;
}

// ---- VideoPlayback ----

VideoPlayback::VideoPlayback(WcamSession *session) : playback_(session ? session->getVideoPlayback() : nullptr) {}

void VideoPlayback::releaseParam()
{
    // A playback that streams is ended (the camera back in its mode, the frame pulls answered
    // at once). One that does not is left alone: its stop would still ask the camera for the mode
    // change, and wait for whatever call holds the camera's connection meanwhile.
    if (WcamVideoPlayback *p = playback_.forRelease(); p && (p->containsVideoStream() || p->containsAudioStream()))
        p->stop();
    // Released without an interrupt: any running playback call is waited for.
    playback_.release();
}

double VideoPlayback::startVideoPlay(const WcamFile &file)
{
    // Answers the file's length in seconds. It is 0.0 when play fails or the wrapper is released,
    // and also 0.0 when play succeeds but getLength writes nothing.
    return playback_.call(0.0, [&](WcamVideoPlayback &p) {
        WcamFile copy = file;
        if (p.play(copy) != 0)
            return 0.0;
        double seconds = 0.0;
        p.getLength(&seconds);
        return seconds;
    });
}

bool VideoPlayback::stopVideoPlay()
{
    // True only when the library's stop returns 0. The pause, resume and seek below follow the
    // same rule.
    return playback_.call(false, [](WcamVideoPlayback &p) { return p.stop() == 0; });
}

bool VideoPlayback::pauseVideoPlay()
{
    return playback_.call(false, [](WcamVideoPlayback &p) { return p.pause() == 0; });
}

bool VideoPlayback::resumeVideoPlay()
{
    return playback_.call(false, [](WcamVideoPlayback &p) { return p.resume() == 0; });
}

bool VideoPlayback::videoSeek(double seconds)
{
    return playback_.call(false, [&](WcamVideoPlayback &p) { return p.seek(seconds) == 0; });
}

int VideoPlayback::getVideoDuration(double *seconds)
{
    // Without an object it answers -1 and leaves `seconds` untouched. Otherwise it writes the
    // length even when the library's code is nonzero. A null `seconds` is allowed.
    return playback_.call(-1, [&](WcamVideoPlayback &p) {
        double length = 0.0;
        int ret = p.getLength(&length);
        if (seconds)
            *seconds = length;
        return ret;
    });
}

bool VideoPlayback::getNextVideoFrame(WcamFrameBuffer &frame)
{
    // Frame pulls answer true only when the library returns 0 into the caller's buffer.
    return playback_.local(false, [&](WcamVideoPlayback &p) { return p.getNextVideoFrame(&frame) == 0; });
}

bool VideoPlayback::getNextAudioFrame(WcamFrameBuffer &frame)
{
    return playback_.local(false, [&](WcamVideoPlayback &p) { return p.getNextAudioFrame(&frame) == 0; });
}

bool VideoPlayback::containsVideoStream()
{
    // A released wrapper answers false here, the same as a file without video. releaseParam reads
    // the library object directly instead.
    return playback_.call(false, [](WcamVideoPlayback &p) { return p.containsVideoStream(); });
}

bool VideoPlayback::containsAudioStream()
{
    return playback_.call(false, [](WcamVideoPlayback &p) { return p.containsAudioStream(); });
}

WcamVideoFormat VideoPlayback::getPlaybackVideoFormat()
{
    // A released wrapper answers a default-constructed format. The library's result code is not
    // looked at.
    return playback_.call(WcamVideoFormat(), [](WcamVideoPlayback &p) {
        WcamVideoFormat format;
        p.getVideoFormat(&format);
        return format;
    });
}

WcamAudioFormat VideoPlayback::getPlaybackAudioFormat()
{
    return playback_.call(WcamAudioFormat(), [](WcamVideoPlayback &p) {
        WcamAudioFormat format;
        p.getAudioFormat(&format);
        return format;
    });
}

// ---- CameraFileOperation ----

CameraFileOperation::CameraFileOperation(WcamSession *session) : files_(session ? session->getPlayback() : nullptr) {}

// Playback here means the camera's file operations: listing, download, delete, quick views and
// thumbnails.
void CameraFileOperation::releaseParam()
{
    WcamPlayback *p = files_.forRelease();
    // Without an object there is no download to cancel, so the plain release is enough.
    if (!p) {
        files_.release();
        return;
    }
    // A download that began just before the release may not have seen the first cancel: cancel
    // until the guard is free.
    p->cancelFileDownload();
    files_.release([p] { p->cancelFileDownload(); });
}

// None when the wrapper is released or the library refuses the listing. An empty vector means the
// camera listed no files of the types in typeMask.
std::optional<std::vector<WcamFile>> CameraFileOperation::getFileList(int typeMask)
{
    using Listing = std::optional<std::vector<WcamFile>>;
    return files_.call(Listing{}, [&](WcamPlayback &p) -> Listing {
        std::vector<WcamFile> files;
        if (p.listFiles(typeMask, files) != 0)
            return std::nullopt;
        return files;
    });
}

bool CameraFileOperation::downloadFile(const WcamFile &file, const std::string &path, int *localError,
                                       const std::atomic<bool> *stop)
{
    // localError is cleared first. A released wrapper therefore answers false with a local error
    // of 0, and the library can only set it during a real download.
    if (localError)
        *localError = 0;
    return files_.call(false, [&](WcamPlayback &p) {
        WcamFile copy = file;
        // The stop flag goes to the library's download as it is. releaseParam's cancel loop is a
        // second way to end the download.
        return p.downloadFile(&copy, path, localError, stop) == 0;
    });
}

bool CameraFileOperation::cancelFileDownload()
{
    return files_.local(false, [](WcamPlayback &p) { return p.cancelFileDownload() == 0; });
}

bool CameraFileOperation::deleteFile(const WcamFile &file)
{
    return files_.call(false, [&](WcamPlayback &p) {
        WcamFile copy = file;
        return p.deleteFile(&copy) == 0;
    });
}

std::unique_ptr<WcamFrameBuffer> CameraFileOperation::getQuickview(const WcamFile &file)
{
    // The buffer is made before the call, and it is returned in every case: this method never
    // answers null.
    auto buffer = std::make_unique<WcamFrameBuffer>(kQuickviewBufferSize);
    files_.call(0, [&](WcamPlayback &p) {
        WcamFile copy = file;
        return p.getQuickview(&copy, buffer.get());
    });
    return buffer;
}

std::unique_ptr<WcamFrameBuffer> CameraFileOperation::getThumbnail(const WcamFile &file)
{
    auto buffer = std::make_unique<WcamFrameBuffer>(kThumbnailBufferSize);
    int ret = files_.call(0, [&](WcamPlayback &p) {
        WcamFile copy = file;
        return p.getThumbnail(&copy, buffer.get());
    });
    // Only a too-small buffer gives null. Any other library error, or a released wrapper (whose
    // neutral 0 reads as success), still hands back the buffer.
    if (ret == WCAM_ERR_BUFFER_TOO_SMALL)
        return nullptr;
    return buffer;
}

// ---- CameraConfig ----

CameraConfig::CameraConfig(WcamSession *) : config_(WcamConfig::getInstance()) {}

// The config object is the library's single instance, not the session's. Releasing it here only
// stops this wrapper from reaching it.
void CameraConfig::releaseParam()
{
    config_.release();
}

void CameraConfig::setPreviewCacheParam(int milliseconds)
{
    // The milliseconds go to the library with a fixed second argument of 200. The lambda's 0
    // result is discarded, so callers learn nothing of the outcome.
    config_.local(0, [&](WcamConfig &c) {
        c.setPreviewCacheParam(milliseconds, 200);
        return 0;
    });
}

}  // namespace tavrix
