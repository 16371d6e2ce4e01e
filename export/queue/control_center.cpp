// The export controller and its task (see control_center.h).
#include <export/queue/control_center.h>

#include <app_version.h>
#include <pano/mesh.h>
#include <pano/photo_stitch.h>
#include <platform/fault_points.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <tavrix_app/shell/utils.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

namespace tavrix {

namespace {

// The record handed to the entries: at most the mark-data length, never more than the buffer
// holds; none at all when there is no buffer.
const std::uint8_t *markBytes(const std::vector<std::uint8_t> &mark)
{
    return mark.empty() ? nullptr : mark.data();
}

int markLength(const std::vector<std::uint8_t> &mark)
{
    return int(std::min<std::size_t>(mark.size(), PANO_MARK_DATA_LENGTH));
}

// A trim time in whole milliseconds: the thumbs' own resolution, so the cut covers what they show.
// Nothing before the start of the clip.
long long wholeMilliseconds(double seconds)
{
    if (!(seconds > 0))
        return 0;
    return std::llround(std::min(seconds, 1e9) * 1000.0);
}

// "HH:MM:SS.mmm", which the transcoder reads as FFmpeg does.
std::string cutTime(long long ms)
{
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

// ---- Log text ----

const char *qualityName(std::uint64_t quality)
{
    return quality == TransQualityNormal ? "normal" : "high";
}

int rotationDegrees(std::uint64_t index)
{
    // An unselected segment (index -1) gives -90, which the entries refuse.
    return int(static_cast<std::int64_t>(index) * 90);
}

// ---- Photo output ----

// The first write error of the photo export that ran last on this thread (the queue's task
// calls the entry and reads it on the same thread): the result code alone does not tell a full
// disk from the other failures.
thread_local int lastPhotoWriteError = 0;

// The photo export's file: created exclusively, written through the storage fault check points,
// and its first write error kept so that a failed export names its cause.
struct PhotoOutput {
    int fd = -1;
    int error = 0;
};

ssize_t photoOutputWrite(void *cookie, const char *data, size_t size)
{
    auto *out = static_cast<PhotoOutput *>(cookie);
    size_t done = 0;
    while (done < size) {
        int err = platform::faultCheck(platform::FaultSite::Write);
        ssize_t n = -1;
        if (err == 0) {
            n = ::write(out->fd, data + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            err = n < 0 ? errno : n == 0 ? EIO : 0;
        }
        if (err != 0) {
            if (out->error == 0)
                out->error = err;
            errno = err;
            return -1;
        }
        done += size_t(n);
    }
    return ssize_t(size);
}

int photoOutputClose(void *cookie)
{
    auto *out = static_cast<PhotoOutput *>(cookie);
    const int r = ::close(out->fd);
    if (r != 0 && out->error == 0)
        out->error = errno;
    out->fd = -1;
    return r;
}

// The photo entry of the export queue: pano's photo export into a file of ours. A failure on the
// disk is logged with the system's text; no part of a panorama is left behind.
int exportPhoto(const char *input, const char *output, int rotation, int band, int quality, const uint8_t *mark,
                int markLength, const PanoPhotoFacts &facts)
{
    if (!output)
        return PANO_STITCH_ERR_RECORD;
    PhotoOutput out;
    FILE *stream = nullptr;
    bool created = false;
    auto open = [&]() -> FILE * {
        platform::faultCheck(platform::FaultSite::Allocate);  // the stream and its buffer
        out.fd = ::open(output, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out.fd < 0) {
            out.error = errno;
            return nullptr;
        }
        created = true;
        stream = fopencookie(&out, "w", {nullptr, photoOutputWrite, nullptr, photoOutputClose});
        if (!stream) {
            out.error = ENOMEM;
            ::close(out.fd);
        }
        return stream;
    };
    int result;
    try {
        result = pano_stitch_photo_to(input, open, rotation, band, quality, mark, markLength, facts);
    } catch (const std::bad_alloc &) {
        out.error = ENOMEM;
        result = PANO_STITCH_ERR_RESOURCES;
    }
    if (stream && std::fclose(stream) != 0 && result == 0)
        result = PANO_STITCH_ERR_RESOURCES;
    if (out.error != 0 && result == 0)
        result = PANO_STITCH_ERR_RESOURCES;  // a write failed, whatever the stream reported
    if (result != 0 && out.error != 0)
        platform::logLine("photo export: cannot write %s: %s", output, std::strerror(out.error));
    lastPhotoWriteError = result != 0 ? out.error : 0;
    if (result != 0 && created)
        ::unlink(output);  // a partial panorama is never left as if it were done
    return result;
}

}  // namespace

TranscodeEntries TranscodeEntries::library()
{
    return {pano_transcode_video_until, exportPhoto};
}

// ---- TranscodeTask ----

std::vector<std::string> TranscodeTask::videoWords(const std::string &input, const std::string &output,
                                                   double startTime, double endTime, std::uint64_t quality)
{
    // Both ends rounded first, the length taken between them: the file ends where the end thumb is.
    const long long start = wholeMilliseconds(startTime);
    const long long end = std::max(start, wholeMilliseconds(endTime));
    std::vector<std::string> w = {"ffmpeg", "-d", "-ss", cutTime(start), "-t",
                                  cutTime(end - start), "-i", input, "-profile:v", "main",
                                  "-preset", "superfast", "-b:v", quality == 0 ? "4096k" : "10240k", "-refs", "1",
                                  "-bf", "0"};
    if (quality == 0) {
        w.push_back("-r");
        w.push_back("15");
    }
    w.push_back(output);
    return w;
}

std::string TranscodeTask::resultText(int result, bool video)
{
    if (result == 0)
        return "done";
    if (result == PANO_TRANSCODE_STOPPED && video)
        return "stopped by the user; what was written is removed";
    std::string why;
    if (video) {
        switch (result) {
        case PANO_TRANSCODE_ERR_RECORD: why = "the item has no readable camera record"; break;
        case PANO_TRANSCODE_ERR_NO_INPUT: why = "no input file was given"; break;
        case PANO_TRANSCODE_ERR_LENS_DATA: why = "the camera record's lens data is missing or unusable"; break;
        case PANO_TRANSCODE_ERR_ROTATION: why = "no turn (0, 90, 180 or 270 degrees) was chosen"; break;
        case PANO_TRANSCODE_ERR_LENS_MODE: why = "the camera record names no known lens mode"; break;
        case PANO_TRANSCODE_ERR_UUID: why = "the camera record names no camera"; break;
        case PANO_TRANSCODE_ERR_USAGE: why = "the transcoder was given too few words"; break;
        case -1:
            why = "the clip could not be read or decoded, or the output could not be made";
            break;
        default:
            if (result < -1) {
                // FFmpeg's error, or the system's that it carries (a full disk: "No space left on device")
                char text[AV_ERROR_MAX_STRING_SIZE] = {};
                av_strerror(result, text, sizeof text);
                why = text;
            }
        }
    } else {
        switch (result) {
        case PANO_STITCH_ERR_RECORD: why = "the item has no camera record with usable lens data"; break;
        case PANO_STITCH_ERR_INPUT: why = "the photo file cannot be opened"; break;
        case PANO_STITCH_ERR_RESOURCES:
            why = "out of memory, no panorama map for this photo, or the output could not be written";
            break;
        case PANO_STITCH_ERR_LAYOUT: why = "the photo's colour layout is not one the export reads"; break;
        default:
            if (result >= 0x8001 && result <= 0x8FFF)
                why = "the photo does not decode as a JPEG";
        }
    }
    if (why.empty())
        why = "an unknown failure";
    return "failed: " + why + " (code " + std::to_string(result) + ")";
}

int TranscodeTask::imageQualityCode(std::uint64_t quality)
{
    const std::uint64_t code = quality + 1;
    return code < 2 ? int(code) : 2;
}

int TranscodeTask::transcodeVideo(const MediaPtr &media, std::uint64_t q)
{
    std::vector<std::string> words =
        videoWords(media->mPath(), outputPath, mainRef->startTime_, mainRef->endTime_, q);
    // words[3] and words[5] are the cut's start and length
    platform::logLine("video export: %s from %s for %s, %s quality, turned %d degrees, into %s", media->mPath().c_str(),
                      words[3].c_str(), words[5].c_str(), qualityName(q), rotationDegrees(rotationAngle),
                      outputPath.c_str());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const auto &mark = mainRef->markData_;
    return mainRef->entries_.video(&mainRef->stopRequest_, int(words.size()), argv.data(),
                                   rotationDegrees(rotationAngle), 0, 0, markBytes(mark), markLength(mark));
}

int TranscodeTask::transcodeImage(const MediaPtr &media, std::uint64_t q)
{
    const auto &mark = mainRef->markData_;
    const std::string input = media->mPath();
    platform::logLine("photo export: %s, %s quality, turned %d degrees, into %s", input.c_str(), qualityName(q),
                      rotationDegrees(rotationAngle), outputPath.c_str());
    // For a photo whose Exif data names no capture date, the one the album kept for it (the
    // camera's, at its download). The album's creation date is no stand-in: for an imported file
    // it is the moment of the import, and a packet would state that as when the photo was taken.
    PanoPhotoFacts facts;
    if (const auto *local = dynamic_cast<const LocalMedia *>(media.get()))
        facts.takenSeconds = local->asset().captured.value_or(0);
    const std::string software = std::string(kApplicationName) + " " + kCFBundleShortVersionString;
    facts.software = software.c_str();
    return mainRef->entries_.image(input.c_str(), outputPath.c_str(), rotationDegrees(rotationAngle), 0,
                                   imageQualityCode(q), markBytes(mark), markLength(mark), facts);
}

void TranscodeTask::main()
{
    ControlCenter &c = *mainRef;
    while (c.getPoolSize() > 0) {
        MediaPtr media = c.getItemFromPool();
        c.setCurrentMedia(media);
        c.setTransState(TransStateRunning);
        const bool video = media->mediaType() == MarkLocalVideo;
        int result;
        lastPhotoWriteError = 0;
        if (c.stopRequest_.load())
            result = PANO_TRANSCODE_STOPPED;  // a stop that came before the call is not lost
        else if (video)
            result = transcodeVideo(media, quality);
        else
            result = transcodeImage(media, quality);
        platform::logLine("%s export of %s: %s", video ? "video" : "photo", media->mPath().c_str(),
                          resultText(result, video).c_str());
        if (result == PANO_TRANSCODE_STOPPED) {
            c.setTransState(TransStateIdle);
            const std::string path = outputPath;
            c.mainQueue_->post([path] { Utils::removeLocalFile(path); });
        } else {
            const int writeError = video ? -result : lastPhotoWriteError;
            c.lastFailureDiskFull_ = result != 0 && (writeError == ENOSPC || writeError == EDQUOT);
            c.setTransState(result != 0 ? TransStateFailed : TransStateDone);
        }
        c.removeLastItemFromPool();
        if (isCancelled())
            break;
    }
}

// ---- ControlCenter ----

ControlCenter::ControlCenter(std::shared_ptr<platform::MainQueue> mainQueue, TranscodeEntries entries)
    : mainQueue_(std::move(mainQueue)), entries_(std::move(entries))
{
}

ControlCenter::~ControlCenter() = default;

void ControlCenter::setCurrentMedia(MediaPtr media)
{
    std::lock_guard lock(poolMutex_);
    currentMedia_ = std::move(media);
}

MediaPtr ControlCenter::currentMedia() const
{
    std::lock_guard lock(poolMutex_);
    return currentMedia_;
}

void ControlCenter::setProgressCallback(PanoProgressCallback callback, void *user)
{
    pano_transcode_set_progress_callback(callback, user);
}

std::size_t ControlCenter::getPoolSize() const
{
    std::lock_guard lock(poolMutex_);
    return transcodePool_.size();
}

MediaPtr ControlCenter::getItemFromPool() const
{
    std::lock_guard lock(poolMutex_);
    return transcodePool_.empty() ? nullptr : transcodePool_.back();
}

void ControlCenter::removeLastItemFromPool()
{
    std::lock_guard lock(poolMutex_);
    if (!transcodePool_.empty())
        transcodePool_.pop_back();
}

void ControlCenter::initialTask()
{
    auto task = std::make_shared<TranscodeTask>();
    task->mainRef = shared_from_this();
    task->quality = transQuality_;
    task->rotationAngle = transAngle_;
    task->outputPath = fileOutPath_;
    transcodeTask_ = std::move(task);
    taskQueue_ = std::make_unique<platform::OperationQueue>(1);
}

void ControlCenter::startTranscode(const std::vector<MediaPtr> &items)
{
    stopRequest_.store(false);
    initialTask();
    {
        std::lock_guard lock(poolMutex_);
        transcodePool_.clear();
        for (const MediaPtr &item : items)
            transcodePool_.insert(transcodePool_.begin(), item);
    }
    // The completion holds the controller until the finish has run on the main queue; it runs
    // once per start, also when the task was cancelled before it began.
    std::shared_ptr<ControlCenter> self = shared_from_this();
    transcodeTask_->setCompletion([self] { self->mainQueue_->post([self] { self->finishNotify(); }); });
    isRunning_.store(true);
    taskQueue_->addOperation(transcodeTask_);
}

void ControlCenter::stop()
{
    stopRequest_.store(true);
    pano_transcode_stop();
    if (taskQueue_)
        taskQueue_->cancelAll();
}

bool ControlCenter::stopAndWait(std::chrono::milliseconds limit)
{
    stop();
    return !taskQueue_ || taskQueue_->waitUntilAllOperationsAreFinished(limit);
}

void ControlCenter::finishNotify()
{
    if (finishBlock_)
        finishBlock_();
    isRunning_.store(false);
    if (transcodeTask_)
        transcodeTask_->mainRef.reset();  // breaks the controller <-> task cycle
    transcodeTask_.reset();
    taskQueue_.reset();
}

}  // namespace tavrix
