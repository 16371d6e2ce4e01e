// The export controller of one export screen and its task: a pool of album items converted one
// after the other on an operation queue of one worker, videos through the video transcoder entry,
// photos through the photo export, with the item's state, a finish block on the main queue and a
// stop that is never lost.
//
// Threads: startTranscode(), stop(), finishNotify() and the finish block on the main thread; the
// task and the entries (with the progress callback) on the queue's worker. isRunning() and
// transState() may be read from any thread.
#pragma once

#include <export/transcode/pano_transcode.h>

#include <media/items/common_media.h>
#include <pano/photo_stitch.h>
#include <platform/main_queue.h>
#include <platform/queues.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrix {

enum TransState : std::uint64_t {
    TransStateIdle = 0,     ///< nothing converted yet, or the last item was stopped
    TransStateRunning = 1,
    TransStateDone = 2,
    TransStateFailed = 3,
};

enum TransQuality : std::uint64_t {
    TransQualityNormal = 0,
    TransQualityHigh = 1,
};

/// The two conversions the task calls; tests replace them. The video entry gets the controller's
/// stop request (set by stop(), cleared by startTranscode()).
struct TranscodeEntries {
    std::function<int(const std::atomic<bool> *stopRequest, int argc, char **argv, int rotation, int band,
                      int band2, const std::uint8_t *mark, int markLength)>
        video;
    /// The photo entry; `facts` say what the panorama's packet states beyond the photo's own
    /// data (the album item's date, the program's name and version).
    std::function<int(const char *input, const char *output, int rotation, int band, int quality,
                      const std::uint8_t *mark, int markLength, const PanoPhotoFacts &facts)>
        image;
    /// pano_transcode_video_until, and pano's photo export into a file the queue writes itself
    /// (through the storage fault check points; a failed write is logged with its cause).
    static TranscodeEntries library();
};

class ControlCenter;

class TranscodeTask : public platform::Operation {
public:
    std::shared_ptr<ControlCenter> mainRef;  ///< released by finishNotify
    std::string outputPath;
    std::uint64_t quality = 0;
    std::uint64_t rotationAngle = 0;  ///< rotation index: degrees = index x 90

    /// Converts one video; the entry's result.
    int transcodeVideo(const MediaPtr &media, std::uint64_t quality);
    /// Converts one photo; the photo export's result.
    int transcodeImage(const MediaPtr &media, std::uint64_t quality);

    /// The transcoder's words for a video: 21 with quality 0 ("-r" "15"), else 19.
    static std::vector<std::string> videoWords(const std::string &input, const std::string &output, double startTime,
                                               double endTime, std::uint64_t quality);
    /// An export's result in words for the log: "done", "stopped by the user; ...", or "failed: "
    /// with the cause (the system's or FFmpeg's text where the result carries one) and the code.
    static std::string resultText(int result, bool video);
    /// The photo export's quality code: quality + 1 below 2 (unsigned), else 2.
    static int imageQualityCode(std::uint64_t quality);

protected:
    void main() override;
};

class ControlCenter : public std::enable_shared_from_this<ControlCenter> {
public:
    /// `mainQueue`: where the finish block runs and a stopped export's output is removed.
    explicit ControlCenter(std::shared_ptr<platform::MainQueue> mainQueue,
                           TranscodeEntries entries = TranscodeEntries::library());
    ~ControlCenter();

    void setOutputPath(std::string path) { fileOutPath_ = std::move(path); }
    const std::string &outputPath() const { return fileOutPath_; }
    void setTransQuality(std::uint64_t q) { transQuality_ = q; }
    std::uint64_t transQuality() const { return transQuality_; }
    void setTransAngle(std::uint64_t index) { transAngle_ = index; }
    std::uint64_t transAngle() const { return transAngle_; }
    void setStartTime(double s) { startTime_ = s; }
    double startTime() const { return startTime_; }
    void setEndTime(double s) { endTime_ = s; }
    double endTime() const { return endTime_; }
    void setMarkData(std::vector<std::uint8_t> mark) { markData_ = std::move(mark); }
    const std::vector<std::uint8_t> &markData() const { return markData_; }
    void setCurrentMedia(MediaPtr media);
    MediaPtr currentMedia() const;
    void setTransState(std::uint64_t state) { transState_.store(state); }
    std::uint64_t transState() const { return transState_.load(); }
    /// Whether the last failed item failed because the disk is full (its output could not be
    /// written for want of space). Any thread.
    bool lastFailureDiskFull() const { return lastFailureDiskFull_.load(); }

    void setFinishBlock(std::function<void()> block) { finishBlock_ = std::move(block); }
    /// Registers `callback` with `user` with the video transcoder (process-wide): `user` must
    /// outlive the registration; registering null ends it.
    void setProgressCallback(PanoProgressCallback callback, void *user);

    /// Starts converting `items` (the first given first) with the current settings.
    void startTranscode(const std::vector<MediaPtr> &items);
    /// Stops the running export: the video in progress ends at its next pass (or before it
    /// starts); the task ends after the item in progress.
    void stop();
    /// As the program ends: stops the running export and waits, for at most `limit`, until its
    /// task has ended (a stopped video ends at its next pass and removes what it wrote). True when
    /// nothing runs any more. Main thread.
    bool stopAndWait(std::chrono::milliseconds limit);
    bool isRunning() const { return isRunning_.load(); }

    std::size_t getPoolSize() const;
    MediaPtr getItemFromPool() const;
    void removeLastItemFromPool();

    /// A new task and queue for a start (replacing the previous ones).
    void initialTask();
    /// The end of an export (main queue): the finish block, then idle.
    void finishNotify();

private:
    friend class TranscodeTask;

    const std::shared_ptr<platform::MainQueue> mainQueue_;
    TranscodeEntries entries_;
    mutable std::mutex poolMutex_;  // guards transcodePool_ and currentMedia_
    std::vector<MediaPtr> transcodePool_;
    MediaPtr currentMedia_;
    std::unique_ptr<platform::OperationQueue> taskQueue_;
    std::shared_ptr<TranscodeTask> transcodeTask_;
    std::function<void()> finishBlock_;
    std::atomic<bool> isRunning_{false};
    std::atomic<bool> stopRequest_{false};
    std::string fileOutPath_;
    std::uint64_t transQuality_ = TransQualityNormal;
    std::uint64_t transAngle_ = 0;
    double startTime_ = 0;
    double endTime_ = 0;
    std::vector<std::uint8_t> markData_;
    std::atomic<std::uint64_t> transState_{TransStateIdle};
    std::atomic<bool> lastFailureDiskFull_{false};
};

}  // namespace tavrix
