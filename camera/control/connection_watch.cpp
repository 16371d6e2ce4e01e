// The connection watch: one thread per connected session polls the camera, waits while the live
// stream still delivers data, tries one reconnect, and otherwise tears the connection down and
// tells the application (event 74).
#include <algorithm>
#include <cstdint>
#include <string>

#include <wcam/wcam_event.h>

#include "event_handle_manager.h"
#include "sdk_config.h"
#include "sdk_log.h"
#include "streaming_media_client.h"
#include "wcam_preview_pimpl.h"
#include "wcam_session_pimpl.h"

namespace {

constexpr int64_t kStepUs = 100'000;
constexpr int64_t kRoundUs = 1'500'000;

}  // namespace

void WcamSession_pimpl::runConnectionWatch()
{
    using namespace wcam;
    SDKConfig *config = SDKConfig::getInstance();
    StreamClock &clock = *options_.clock;  // the options do not change while the watch runs
    const int rounds = config->getRtpWatchSeconds() * 1000 / 1500;  // R, read once
    int c = 0;  // watch counter, never reset
    int f = 0;  // failed polls
    const char *ptpText = "is alive";
    const char *rtpText = "is alive";

    for (;;) {
        // ---- Poll phase ----
        ptpText = "is alive";
        while (connected_) {
            PTPClient *client = ptpClientRaw_.load();
            sdkLog(kChannelPtp, kLevelVerbose, "wifi_check", "event polling now, %p.", static_cast<void *>(client));
            if (client && client->checkConnection())
                f = 0;
            else
                ++f;
            sdkLog(kChannelPtp, kLevelVerbose, "wifi_check", "event polling tryTimes: %d.", f);
            if (f >= config->getMaxPollFailures()) {
                ptpText = "could not recover";
                break;
            }
            // Sleep one poll interval in 100 ms steps on absolute deadlines; the interval is read
            // at every step, so a change takes effect at once.
            double passed = 0;
            int64_t deadline = clock.nowUs();
            while (connected_) {
                deadline += kStepUs;
                clock.sleepUntil(deadline);
                passed += 100;
                double limit = config->getPollInterval() * 1000;
                if (passed >= limit) {
                    sdkLog(kChannelPtp, kLevelVerbose, "__event_polling_try_sleep",
                           "event_polling_try_sleep quit, [passed: %.4f, set: %.4f]", passed, limit);
                    break;
                }
                sdkLog(kChannelPtp, kLevelVerbose, "__event_polling_try_sleep",
                       "event_polling_try_sleep continue, [passed: %.4f, set: %.4f]", passed, limit);
            }
        }

        // ---- Watch phase ----
        sdkLog(kChannelPtp, kLevelVerbose, "wifi_check", "ptp disconnected: %d.", f);
        const int saved = f;
        bool teardown = false;
        for (int n = c;; ++n) {
            if (!connected_) {
                rtpText = "is alive";
                teardown = true;
                break;
            }
            StreamingMediaClient *stream = streamingClient_.get();
            if (!stream || stream->isStreamInactive()) {
                rtpText = "could not recover";
                teardown = true;
                break;
            }
            sdkLog(kChannelRtp, kLevelVerbose, "wifi_check", "rtp is still in active state. %d", n);
            const int64_t deadline = clock.nowUs() + kRoundUs;
            for (int64_t now = clock.nowUs(); connected_ && now < deadline; now = clock.nowUs())
                clock.sleepUntil(std::min(deadline, now + kStepUs));
            if (n >= rounds) {
                c = n + 1;
                break;
            }
        }
        if (teardown)
            break;
        PTPClient *client = ptpClientRaw_.load();
        if (client && client->checkConnection()) {
            sdkLog(kChannelRtp, kLevelVerbose, "wifi_check", "ptp connection recover, roollback connection check again.");
            f = saved;
            continue;
        }
        if (client) {
            client->disconnect();
            if (client->connect()) {
                sdkLog(kChannelRtp, kLevelVerbose, "wifi_check", "ptp reconnected, roollback connection check again.");
                f = saved;
                continue;
            }
        }
        rtpText = "is alive";
        break;
    }

    // ---- Teardown ----
    sdkLog(kChannelPtp, kLevelVerbose, "wifi_check", "ptp conn %s", ptpText);
    sdkLog(kChannelPtp, kLevelVerbose, "wifi_check", "rtp conn %s", rtpText);
    // Ended by anything but the session's own destroy, the watch found the camera gone: it is
    // asked nothing more (no mode change before the stream ends, no CloseSession), for it would
    // only hold this teardown and the application's calls behind it for its time-outs.
    const bool lost = !destroying_;
    if (lost)
        forgetLostCamera();
    // The implementation objects may not exist yet (an early loss during prepare).
    if (WcamPreview_pimpl *preview = previewRaw_.load()) {
        if (lost || lossNotice_)
            preview->stopAfterLoss();
        else
            preview->stop();
    }
    std::lock_guard lock(ptpClientMutex_);
    // A loss closes the client here. When destroySession ends the watch, the session closes it
    // itself after the mode manager has written the session-end mode.
    if (PTPClient *client = ptpClientRaw_.load(); client && !destroying_)
        client->disconnect();
    sdkLog(kChannelPtp, kLevelVerbose, "wifi_check", "we close the session_pimpl just for safe. ");
    if (connected_) {
        sdkLog(kChannelPtp, kLevelVerbose, "wifi_check", "put event WCAM_EVENT_CONNECTION_DISCONNECTED in queue");
        SDKEventHandleManager::getInstance()->queueSDKEvent(WCAM_EVENT_CONNECTION_DISCONNECTED, sessionId_, 0, 0, 0,
                                                            0, 0, 0);
    }
    connected_ = false;
    sdkLog(kChannelPtp, kLevelVerbose, "wifi_check",
           "the SDK mark connection disconnected & quit polling thread. You need to prepareSession again.");
}
