// The export screen's rules (see export_flow.h).
#include <export/convert/export_flow.h>

#include <platform/main_queue.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace tavrix {

// ---- States ----

const char *exportStateName(ExportState state)
{
    switch (state) {
    case ExportState::Idle:
        return "idle";
    case ExportState::Exporting:
        return "exporting";
    case ExportState::Stopping:
        return "stopping";
    case ExportState::SavingToAlbum:
        return "saving to album";
    case ExportState::Left:
        return "left";
    }
    return "?";
}

ExportFlow::ExportFlow(std::shared_ptr<ExportPort> port, std::weak_ptr<ExportFlowOutput> output,
                       platform::FlowQueues queues)
    : port_(std::move(port)), output_(std::move(output)), queues_(std::move(queues))
{
}

ExportFlow::~ExportFlow() = default;

template <typename F> void ExportFlow::render(F &&f)
{
    if (auto output = output_.lock())
        f(*output);
}

void ExportFlow::removeLastOutput()
{
    if (!lastConvertFilePath_.empty())
        port_->removeFile(lastConvertFilePath_);
}

// ---- Starting ----

void ExportFlow::convert(const ExportRequest &request)
{
    switch (state()) {
    case ExportState::Exporting:
    case ExportState::Stopping:
        render([](ExportFlowOutput &o) { o.askToStop(0); });
        return;
    case ExportState::SavingToAlbum:  // a new export would delete the file the album is reading
    case ExportState::Left:
        return;
    case ExportState::Idle:
        break;
    }
    removeLastOutput();
    stopTimeLeft();  // the last export's seconds are not this one's

    video_ = request.video;
    photo_ = request.photo;
    render([&](ExportFlowOutput &o) { o.exportStarting(request.video); });
    lastConvertFilePath_ = request.outputPath;

    // Reset before the start, so the export's first report is not overwritten.
    stoppedByUser_ = false;
    counters_->progress.store(0);
    counters_->timeUsed.store(0);
    transition(ExportState::Exporting);

    // The end holds the flow until it has run, then lets it go (no cycle through the port, which
    // keeps the closure).
    auto hold = std::make_shared<std::shared_ptr<ExportFlow>>(shared_from_this());
    auto finished = [hold] {
        std::shared_ptr<ExportFlow> flow = std::move(*hold);
        hold->reset();
        if (flow)
            flow->exportFinished();
    };
    std::weak_ptr<ExportFlow> weak = weak_from_this();
    auto progress = [weak, counters = counters_, queues = queues_](double percent) {
        postProgress(weak, *counters, queues, percent);
    };
    port_->start(request, std::move(finished), std::move(progress));

    render([](ExportFlowOutput &o) { o.showRunning(true); });
    if (request.video)
        startTimeLeft();
}

void ExportFlow::progressReported(double percent)
{
    postProgress(weak_from_this(), *counters_, queues_, percent);
}

void ExportFlow::postProgress(const std::weak_ptr<ExportFlow> &weak, Counters &counters,
                              const platform::FlowQueues &queues, double percent)
{
    // On the export's worker: the flow is only locked on the main queue.
    counters.progress.store(percent);
    queues.postMain(weak, [](ExportFlow &flow) {
        // Read when it runs: after the end's reset this shows 0.
        const double p = flow.counters_->progress.load();
        flow.render([p](ExportFlowOutput &o) { o.showProgress(p); });
    });
}

// ---- Time left ----

void ExportFlow::startTimeLeft()
{
    // Held by the flow, firing into it weakly: the timer goes with the flow at the latest.
    std::weak_ptr<ExportFlow> weak = weak_from_this();
    timeLeftTimer_ = queues_.repeating(std::chrono::seconds(1), [weak] {
        if (auto flow = weak.lock())
            flow->timeLeftTick();
    });
}

void ExportFlow::stopTimeLeft()
{
    // Invalidated before it goes: this may run inside its own firing.
    if (timeLeftTimer_)
        timeLeftTimer_->invalidate();
    timeLeftTimer_.reset();
}

void ExportFlow::timeLeftTick()
{
    if (!port_->isRunning()) {
        stopTimeLeft();  // the first second after the export's end: no estimate on an idle screen
        return;
    }
    const int used = ++counters_->timeUsed;
    const double progress = counters_->progress.load();
    if (progress <= 0)
        return;
    const std::int64_t left = timeLeftEstimate(used, progress);
    counters_->lastTimeLeft.store(left);
    render([left](ExportFlowOutput &o) { o.showTimeLeft(left); });
}

std::int64_t ExportFlow::timeLeftEstimate(int secondsUsed, double percent)
{
    if (!(percent > 0))
        return 0;
    // A tiny first percentage must not overflow the int the whole time is taken as.
    const double whole = std::min(secondsUsed * 100.0 / percent, double(std::numeric_limits<int>::max()));
    return std::int64_t(int(whole)) - secondsUsed;
}

// ---- The end of an export ----

void ExportFlow::exportFinished()
{
    const ExportState now = state();
    if (now != ExportState::Exporting && now != ExportState::Stopping && now != ExportState::Left)
        return;  // no export of this flow runs
    // Nothing is left to stop: an unanswered question would stand over the share sheet.
    render([](ExportFlowOutput &o) { o.withdrawStopQuestion(); });
    const std::string output = lastConvertFilePath_;
    if (stoppedByUser_) {
        // Stopped by the user (also by leaving the screen): nothing is saved or shared.
        port_->removeFile(output);
    } else {
        const ExportEnd end = port_->lastEnd();
        switch (end) {
        case ExportEnd::Done:
            port_->reportProgress(100.0);
            saveToAlbum(output);
            return;  // the controls come back once the album has answered
        case ExportEnd::Failed:
        case ExportEnd::DiskFull: {
            port_->removeFile(output);
            // A full disk is a cause the user can act on; the log has the others'.
            const char *text = end == ExportEnd::DiskFull ? "convert_disk_full" : "convert_failed";
            render([text](ExportFlowOutput &o) { o.showMessage(text); });
            break;
        }
        case ExportEnd::Stopped:
            break;
        }
    }
    finishRunning();
}

void ExportFlow::saveToAlbum(const std::string &output)
{
    // The save reads the whole export, writes it into the album, syncs and probes it: seconds
    // for a long video, so it runs on the work queue. Meanwhile convert and back stay off (a new
    // export or leaving would delete the file being saved) and the settings stay as during the
    // export.
    if (state() != ExportState::Left)
        transition(ExportState::SavingToAlbum);
    render([](ExportFlowOutput &o) { o.showSaving(true); });
    std::function<bool()> save = port_->albumSave(output, photo_);
    std::weak_ptr<ExportFlow> weak = weak_from_this();
    queues_.work(platform::QueuePriority::Default, [save = std::move(save), queues = queues_, weak, output] {
        const bool saved = save && save();
        queues.postMain(weak, [output, saved](ExportFlow &flow) { flow.albumSaveFinished(output, saved); });
    });
}

void ExportFlow::albumSaveFinished(const std::string &output, bool saved)
{
    if (state() != ExportState::SavingToAlbum && state() != ExportState::Left)
        return;
    render([](ExportFlowOutput &o) { o.showSaving(false); });
    if (state() != ExportState::Left) {
        if (port_->fileExists(output))
            render([&](ExportFlowOutput &o) { o.showShare(output); });
        // The export can still be shared, but the user must not take it for kept: it is only in
        // the temporary folder, which leaving the screen clears.
        if (!saved)
            render([](ExportFlowOutput &o) { o.showMessage("convert_album_save_failed"); });
    }
    finishRunning();
}

void ExportFlow::finishRunning()
{
    stopTimeLeft();
    counters_->lastTimeLeft.store(0);
    counters_->timeUsed.store(0);
    counters_->progress.store(0);
    port_->endProgressReports();
    render([](ExportFlowOutput &o) { o.showRunning(false); });
    if (state() != ExportState::Left)
        transition(ExportState::Idle);
}

// ---- Stop, back, settings, share ----

void ExportFlow::back()
{
    switch (state()) {
    case ExportState::Exporting:
    case ExportState::Stopping:
        render([](ExportFlowOutput &o) { o.askToStop(1); });
        return;
    case ExportState::SavingToAlbum:  // leaving would delete the export the album is reading
    case ExportState::Left:
        return;
    case ExportState::Idle:
        leave();
        return;
    }
}

void ExportFlow::stopAnswered(int tag, int button)
{
    if (button != 1 || (state() != ExportState::Exporting && state() != ExportState::Stopping))
        return;
    // Either way the export is the user's stopped one: its end neither saves nor shares.
    stoppedByUser_ = true;
    if (tag == 1) {
        port_->stop();
        leave();
    } else if (tag == 0) {
        transition(ExportState::Stopping);
        render([](ExportFlowOutput &o) { o.stopPulse(); });
        port_->stop();
        removeLastOutput();
    }
}

void ExportFlow::leave()
{
    if (state() == ExportState::Left)
        return;
    removeLastOutput();
    transition(ExportState::Left);
    render([](ExportFlowOutput &o) { o.closeScreen(); });
}

void ExportFlow::settingsChanged()
{
    // The controls are locked from the start of an export to the album's answer.
    if (state() != ExportState::Idle)
        return;
    render([](ExportFlowOutput &o) { o.hideShare(); });
    removeLastOutput();
    if (counters_->progress.load() > 0) {
        counters_->progress.store(0);
        render([](ExportFlowOutput &o) { o.clearProgress(); });
    }
}

void ExportFlow::share()
{
    // Only a finished export: while one runs the file is still being written.
    if (state() != ExportState::Idle || lastConvertFilePath_.empty())
        return;
    render([this](ExportFlowOutput &o) { o.showShare(lastConvertFilePath_); });
}

}  // namespace tavrix
