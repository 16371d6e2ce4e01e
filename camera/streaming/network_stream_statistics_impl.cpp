// Per-sink stream statistics: one event and three log lines per period.
#include "network_stream_statistics_impl.h"

#include <climits>

#include "codec_map.h"
#include "sdk_log.h"
#include "stream_events.h"

namespace wcam {

namespace {

constexpr const char *kTag = "media_sink";

// Narrows the 64-bit period totals to the event's int fields, saturating instead of wrapping.
int clampInt(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v); }

}  // namespace

// A period of zero or less falls back to 500 ms and a null clock to the steady clock, so run()
// never waits zero time or calls through null.
NetworkStreamStatistics::NetworkStreamStatistics(std::chrono::milliseconds period, std::shared_ptr<StreamClock> clock)
    : period_(period.count() > 0 ? period : std::chrono::milliseconds(500)),
      clock_(clock ? std::move(clock) : StreamClock::steady())
{
}

NetworkStreamStatistics::~NetworkStreamStatistics() { stop(); }

void NetworkStreamStatistics::start(int sessionId, int codec)
{
    std::lock_guard lock(mutex_);
    // A start while the thread runs, or before it was joined, is ignored and keeps the first
    // session id and codec.
    if (running_ || thread_.joinable())
        return;  // one thread per object
    sessionId_ = sessionId;
    codec_ = codec;
    firstFrame_ = true;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void NetworkStreamStatistics::count(int frameSize, double npt)
{
    std::lock_guard lock(mutex_);
    // The first frame after a period closes sets the start of the npt range and every frame moves
    // its end.
    if (firstFrame_) {
        firstFrame_ = false;
        rangeStart_ = npt;
    }
    rangeEnd_ = npt;
    // A negative size still counts as a frame but adds no bytes.
    bytes_ += frameSize > 0 ? frameSize : 0;
    frames_ += 1;
}

void NetworkStreamStatistics::stop()
{
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    // Joining the calling thread itself would throw, so then the flag is only cleared.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void NetworkStreamStatistics::run()
{
    std::unique_lock lock(mutex_);
    periodStartUs_ = clock_->nowUs();
    bool more = true;
    while (more) {
        auto deadline = std::chrono::steady_clock::now() + period_;
        // The wait ends at the deadline or as soon as stop clears running_; either way the period
        // is reported below, and the loop then ends if stopped.
        wake_.wait_until(lock, deadline, [this] { return !running_; });
        more = running_;

        // Close the period and open the next in one step, so no frame falls between them.
        int64_t now = clock_->nowUs();
        // The length comes from clock_, not from the wait's deadline, so a period cut short by
        // stop reports its real seconds, e.g. 0.2 instead of 0.5.
        double seconds = double(now - periodStartUs_) / 1e6;
        double rangeStart = rangeStart_, rangeEnd = rangeEnd_;
        int64_t frames = frames_, bytes = bytes_;
        int session = sessionId_;
        int event = isVideoCodec(codec_) ? kEventVideoStreamStatistics : kEventAudioStreamStatistics;
        rangeStart_ = rangeEnd_ = 0;
        bytes_ = frames_ = 0;
        firstFrame_ = true;
        periodStartUs_ = now;

        // The event queue and the log take their own locks: report without ours, so the sink's
        // count never waits behind them.
        lock.unlock();
        StreamEventParams p;
        p.int1 = clampInt(bytes);
        p.int2 = clampInt(frames);
        p.double1 = seconds;
        p.double2 = rangeStart;
        p.double3 = rangeEnd;
        queueStreamEvent(event, session, p);
        if (sdkLogLevelOff(kChannelRtp, kLevelInfo) == 0) {
            sdkLog(kChannelRtp, kLevelInfo, kTag, "stream status, range[%.4f %.4f]", rangeStart, rangeEnd);
            sdkLog(kChannelRtp, kLevelInfo, kTag, "stream status, frames: %ld, size: %ld", long(frames), long(bytes));
            // A period of zero length reports zero rates instead of dividing by zero; 50000 bytes
            // over 0.5 s give a bitrate of 100000 bytes per second.
            double bitrate = seconds > 0 ? double(bytes) / seconds : 0;
            double frameRate = seconds > 0 ? double(frames) / seconds : 0;
            sdkLog(kChannelRtp, kLevelInfo, kTag, "stream status, seconds: %.4f, bitrate: %.4f, frmrate: %.4f", seconds,
                   bitrate, frameRate);
        }
        lock.lock();
    }
}

}  // namespace wcam
