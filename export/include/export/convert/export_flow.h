// The rules of the export screen, without its widgets: when an export may start, what a stop or
// the back button does while one runs, what the end of an export leads to (album save and share
// sheet, a failure alert, or only the deletion of a stopped export's file), what a settings
// change throws away, and the time-left estimate.
//
// The screen (ConvertViewController) builds the views, keeps the video preview and renders what
// the flow tells it through ExportFlowOutput; the export task queue, the file deletions and the
// album save are behind ExportPort.
//
// Threads. Every entry point runs on the main thread except progressReported() (the export's
// worker). The time left counts the seconds of a video export on a repeating timer of the main
// queue, which the flow owns: it stops at the first second after the export has ended, at the
// export's end, and with the flow. The album save, which blocks for seconds, runs on the flow's
// work queue and its result is finished on the flow's main queue. Closures that cross a queue
// hold the flow weakly and lock it only on the main queue (FlowQueues::postMain), so the flow
// never goes on another thread.
//
// States (every change goes through transition(), which logs "export flow: old -> new"):
//
//   idle --convert--> exporting --end, done--> saving to album --album answered--> idle
//                               --end, failed or stopped elsewhere--> idle
//   exporting --stop confirmed from convert--> stopping --end--> idle
//   idle, exporting, stopping --leave (back, or the stop confirmed from back)--> left (final)
#pragma once

#include <media/items/common_media.h>

#include <platform/flow.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Timer;
}

namespace tavrix {

enum class ExportState {
    Idle,           ///< no export runs; convert starts one
    Exporting,      ///< an export runs; its end is saved and shared
    Stopping,       ///< the user stopped the running export; its end only deletes its file
    SavingToAlbum,  ///< a finished export is being added to the album; convert and back wait
    Left,           ///< the screen was left; a running export's end only deletes its file
};

const char *exportStateName(ExportState state);

/// How an export ended, as the export task queue reports it. DiskFull: failed for want of space
/// for its output.
enum class ExportEnd { Stopped, Done, Failed, DiskFull };

/// What one export is made of (read from the screen's controls when convert is pressed).
struct ExportRequest {
    MediaPtr media;
    bool video = false;  ///< a video item: trimmed, reports progress, has a time-left estimate
    bool photo = false;  ///< a photo item: saved to the album as an image
    std::string outputPath;
    double startTime = 0, endTime = 0;
    std::uint64_t quality = 0, rotation = 0;
    std::vector<std::uint8_t> markData;
};

/// What the flow asks of the outside: the export task queue, file deletion, the album.
class ExportPort {
public:
    virtual ~ExportPort() = default;
    /// Starts the export; `finished` runs on the main queue once it ended (while isRunning() is
    /// still true), `progress` with the percent on the thread that reports it.
    virtual void start(const ExportRequest &request, std::function<void()> finished,
                       std::function<void(double)> progress) = 0;
    /// Stops the running export (its end still comes through `finished`).
    virtual void stop() = 0;
    /// Any thread.
    virtual bool isRunning() const = 0;
    /// How the last export ended (read in `finished`).
    virtual ExportEnd lastEnd() const = 0;
    /// No more progress reports of the last export.
    virtual void endProgressReports() = 0;
    /// Tells every observer of the export's progress (and so the flow) that it is at `percent`.
    virtual void reportProgress(double percent) = 0;
    virtual void removeFile(const std::string &path) = 0;
    virtual bool fileExists(const std::string &path) = 0;
    /// On the main thread: the blocking step that adds `path` to the application's album, to be
    /// run on a work queue (true: the album took it).
    virtual std::function<bool()> albumSave(const std::string &path, bool photo) = 0;
};

/// What the screen shows for the flow; main thread.
class ExportFlowOutput {
public:
    virtual ~ExportFlowOutput() = default;
    /// An export starts: the video preview stops, the time-left label shows (video) or the photo
    /// spinner turns.
    virtual void exportStarting(bool video) = 0;
    /// Running: the controls are locked, the convert button is the pulsing stop button. Not
    /// running: the controls come back and the progress display is cleared.
    virtual void showRunning(bool running) = 0;
    virtual void showProgress(double percent) = 0;
    /// Shows the time-left label, with `seconds` when it is 0 or more.
    virtual void showTimeLeft(std::int64_t seconds) = 0;
    /// The progress bar and time-left label back at zero (a settings change after an export).
    virtual void clearProgress() = 0;
    virtual void stopPulse() = 0;
    /// Convert and back off while the album saves, and given back after it.
    virtual void showSaving(bool saving) = 0;
    virtual void showShare(const std::string &path) = 0;
    virtual void hideShare() = 0;
    /// The stop question: tag 0 from the convert button, 1 from back.
    virtual void askToStop(int tag) = 0;
    /// The export has ended: a stop question still up no longer asks anything and goes.
    virtual void withdrawStopQuestion() = 0;
    /// An alert with the text of string key `key` and one button.
    virtual void showMessage(const std::string &key) = 0;
    /// The screen goes (its resources are freed and it is dismissed).
    virtual void closeScreen() = 0;
};

class ExportFlow : public std::enable_shared_from_this<ExportFlow> {
public:
    /// `queues`: work runs the album save, main finishes its result and shows the progress;
    /// the time left is a repeating timer of the main queue.
    ExportFlow(std::shared_ptr<ExportPort> port, std::weak_ptr<ExportFlowOutput> output, platform::FlowQueues queues);
    ~ExportFlow();  // stops the time-left timer
    ExportFlow(const ExportFlow &) = delete;
    ExportFlow &operator=(const ExportFlow &) = delete;

    // ---- Events (main thread) ----
    /// The convert button.
    void convert(const ExportRequest &request);
    /// The back button.
    void back();
    /// A stop question answered: `button` 1 is the confirmation.
    void stopAnswered(int tag, int button);
    /// The export ended (through the port's `finished`).
    void exportFinished();
    /// The album save ended (`saved`: the album took the export).
    void albumSaveFinished(const std::string &output, bool saved);
    /// The rotation or quality changed: the last export no longer matches them.
    void settingsChanged();
    /// The share button.
    void share();
    /// The screen is left (its files go).
    void leave();

    /// Any thread: the export's progress in percent.
    void progressReported(double percent);
    /// One second of the time left (the timer's): while the export runs, counts it and, with
    /// progress, shows the estimate; once it has ended, stops the timer.
    void timeLeftTick();
    /// The time-left timer runs (from a video export's start to its end).
    bool timeLeftRunning() const { return timeLeftTimer_ != nullptr; }

    /// Seconds left of an export `percent` done after `secondsUsed`: (int)(used x 100 / percent)
    /// - used; 0 without progress.
    static std::int64_t timeLeftEstimate(int secondsUsed, double percent);

    // ---- State ----
    ExportState state() const { return machine_.state(); }
    bool isRunning() const { return port_->isRunning(); }
    /// The last export was stopped by the user (until the next one starts).
    bool isStopManually() const { return stoppedByUser_; }
    const std::string &lastConvertFilePath() const { return lastConvertFilePath_; }
    int timeUsed() const { return counters_->timeUsed.load(); }
    double convertProgress() const { return counters_->progress.load(); }
    std::int64_t lastTimeLeft() const { return counters_->lastTimeLeft.load(); }

private:
    /// Progress figures shared with the threads that report them.
    struct Counters {
        std::atomic<int> timeUsed{0};
        std::atomic<double> progress{0};
        std::atomic<std::int64_t> lastTimeLeft{0};
    };

    static void postProgress(const std::weak_ptr<ExportFlow> &weak, Counters &counters,
                             const platform::FlowQueues &queues, double percent);
    void transition(ExportState to) { machine_.transition(to); }
    void finishRunning();
    void removeLastOutput();
    void saveToAlbum(const std::string &output);
    void startTimeLeft();
    void stopTimeLeft();
    template <typename F> void render(F &&f);

    const std::shared_ptr<ExportPort> port_;
    const std::weak_ptr<ExportFlowOutput> output_;
    const platform::FlowQueues queues_;
    const std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
    platform::StateMachine<ExportState> machine_{"export flow", exportStateName, ExportState::Idle};
    bool stoppedByUser_ = false;  // the last export was stopped by the user: its end only deletes
    bool video_ = false, photo_ = false;
    std::string lastConvertFilePath_;
    std::unique_ptr<platform::Timer> timeLeftTimer_;  // main thread; a second of the time left
};

}  // namespace tavrix
