// SDKConfig: the camera library's process-wide tunable values (connection watch, preview
// delays, offline switch). Every field is atomic: the application thread, the dispatcher,
// the connection watch and the stream threads read and write them without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace wcam {

class SDKConfig {
public:
    /// Created once, thread-safely, on first use; never destroyed.
    static SDKConfig *getInstance();

    /// Stores the three connection-watch values; returns 1.
    int setConnectionCheck(int maxPollFailures, int rtpWatchSeconds, double pollInterval);
    int getRtpWatchSeconds() const { return rtpWatchSeconds_; }
    int getMaxPollFailures() const { return maxPollFailures_; }
    double getPollInterval() const { return pollInterval_; }

    /// Stores the preview's output and input delays (ms); returns 1.
    int setPreviewCache(int outDelayTimeMs, int putDelayTimeMS);
    int getOutDelayTimeMs() const { return outDelayTimeMs_; }
    int getPutDelayTimeMS() const { return putDelayTimeMS_; }

    /// Offline: sessions run on the dummy PTP client and never talk to a camera.
    void setOffline(bool offline) { offline_ = offline; }
    bool isOffline() const { return offline_; }

    /// The least socket time-out in seconds: the connection mode's ordinary and long time-outs
    /// (defaultSocketTimeout, longSocketTimeout: the PTP/IP calls and the FTP downloads) are
    /// raised to it for the objects made afterwards (a session takes them when it prepares). 0, the default, keeps the mode's own values; a negative value is taken as 0.
    /// Tests against the simulator on a busy machine raise it, so that a late answer is not taken
    /// for a camera that stopped answering.
    void setLeastSocketTimeout(int seconds) { leastSocketTimeout_ = seconds > 0 ? seconds : 0; }
    int getLeastSocketTimeout() const { return leastSocketTimeout_; }

private:
    SDKConfig() = default;

    std::atomic<int32_t> rtpWatchSeconds_{15};
    std::atomic<int32_t> maxPollFailures_{3};
    std::atomic<double> pollInterval_{1.5};
    std::atomic<int32_t> outDelayTimeMs_{100};
    std::atomic<int32_t> putDelayTimeMS_{200};
    std::atomic<bool> offline_{false};
    std::atomic<int32_t> leastSocketTimeout_{0};
};

} // namespace wcam
