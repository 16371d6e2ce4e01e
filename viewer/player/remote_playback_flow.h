// The rules of the camera video player, without its widgets: starting the camera's file stream
// (and fetching the mark data first when the renderer has none), play and pause, seeking, the
// player events (cache, end of the video, stream error), the download's pause, leaving, the trip
// to the background and back, and the camera lost.
//
// The screen (RemotePlayerController) builds the views and renders what the flow tells it
// through RemotePlaybackOutput; the camera session's playback calls, the pumps and the
// connection are behind RemotePlaybackPort.
//
// Threads. Every entry point runs on the main thread. Blocking camera calls (prepare, pause,
// resume, seek, a new session) run on the flow's work queue and their results are finished on
// its main queue; the pumps' stop completion may come on any thread and is moved to the main
// queue as well. A closure that crosses a queue holds the port it calls and the flow weakly
// (FlowQueues::postMain): the flow is locked on the main thread only, and a result that comes
// back after the screen dropped it is dropped. The flow holds the screen weakly.
//
// States (every change goes through transition(), which logs "remote playback flow: old -> new"):
//
//   idle --appear--> preparing --length, models--> playing
//                              --length, no models--> fetching --fetched--> playing
//   playing --play--> pausing --> paused --play--> resuming --> playing  (refused: back where it was;
//   the camera gone: failing)
//   playing --stream error, stall--> failing --pumps stopped (and, for an error, the camera asked
//   whether it answers)--> failed;  preparing --no stream--> failing --camera asked--> failed;
//   no camera --> failed
//   playing --end--> ending --pumps stopped--> leaving;  back, camera lost --> leaving
//   any --background--> background --active--> reconnecting --> preparing (or failed)
#pragma once

#include <platform/flow.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavrix {

enum class PlaybackState {
    Idle,          ///< not started yet (the screen has not appeared)
    Preparing,     ///< the camera prepares the file stream
    Fetching,      ///< the stream is there; the renderer's mark data is fetched before it plays
    Playing,
    Paused,
    Pausing,       ///< a pause asked of the camera (the button or a download); no presses meanwhile
    Resuming,      ///< a resume asked of the camera
    Failing,       ///< a stream error or no stream: the pumps stop, the camera is asked, then the alert
    Failed,        ///< a fatal alert is up (no camera, no stream, stream error); its button leaves
    Ending,        ///< the video ended: the pumps stop, then the screen leaves
    Background,    ///< the application went to the background: the stream and pumps are stopped
    Reconnecting,  ///< back from the background without a session: a new one is being made
    Leaving,       ///< the screen goes (back, a fatal alert's button, the end, the camera lost)
};

const char *playbackStateName(PlaybackState state);

/// What became of a camera call: taken, refused by a camera that still answers, or left
/// unanswered by one that is gone.
enum class CameraReply { Taken, Refused, Lost };

/// What the flow asks of the camera session and the stream's pumps.
class RemotePlaybackPort {
public:
    virtual ~RemotePlaybackPort() = default;
    /// The camera is reachable, as the session last knew it (main thread; asks the camera nothing).
    virtual bool connected() = 0;
    /// Blocking: makes a new session with the camera (true: it answers).
    virtual bool reconnect() = 0;
    /// On the main thread: the blocking preparation of the current pumps' file stream (binds the
    /// player events), to be run on a work queue; it gives the video's length (0: no stream).
    virtual std::function<double()> preparation() = 0;
    /// The prepared stream tells its picture size (the mark data can be fetched for it).
    virtual bool streamHasSize() = 0;
    virtual void startPumps() = 0;
    virtual void pausePumps(bool paused) = 0;
    /// Stops the pumps; `done` (may be empty) runs on any thread once they stopped, at once
    /// without pumps.
    virtual void stopPumps(std::function<void()> done) = 0;
    virtual bool hasPumps() = 0;
    virtual void newPumps() = 0;
    virtual void dropPumps() = 0;
    /// Blocking camera calls on the file stream; false: the camera did not take it (it refused,
    /// or did not answer).
    virtual bool pauseStream() = 0;
    virtual bool resumeStream() = 0;
    virtual bool seekStream(double seconds) = 0;
    /// Blocking: stops the file stream.
    virtual void stopStream() = 0;
    /// Any thread: the player events no longer reach the screen.
    virtual void unbindEvents() = 0;
    /// The camera side's connection watch, off in the background.
    virtual void watchConnection(bool on) = 0;
    /// The camera side's own "camera lost" alert is up (it answers for a stopped stream too).
    virtual bool cameraLostAlertShown() = 0;
    /// Puts up the camera side's one "camera lost" alert (its button closes the camera side);
    /// false when there is no camera side to show it.
    virtual bool reportCameraLost() { return false; }
    /// Blocking: whether the camera still answers a small question (a failed stream is then the
    /// camera's refusal, not the camera gone).
    virtual bool cameraAnswers() = 0;
    /// The position kept across the background, in seconds.
    virtual void savePosition(double seconds) = 0;
    virtual double savedPosition() = 0;
};

/// What the screen shows for the flow; main thread.
class RemotePlaybackOutput {
public:
    virtual ~RemotePlaybackOutput() = default;
    virtual void showBusy(bool busy) = 0;
    /// A stream is being prepared: the slider is off (and, for a first start, the cache bar 0).
    virtual void showPreparing(bool restart) = 0;
    /// The time-left label shows the whole length.
    virtual void showDuration(double seconds) = 0;
    /// The renderer already has its mark data (no fetch needed).
    virtual bool hasModels() = 0;
    virtual void fetchMarkData() = 0;
    /// The pumps started: the slider on, drawing on, the playing look, the slider timer (and,
    /// after the background, the cache bar 0).
    virtual void showStarted(bool restart) = 0;
    /// The slider put where the playback resumes (fraction of the length).
    virtual void showResumeAt(double fraction) = 0;
    virtual void showPlaying(bool playing) = 0;
    /// A fatal alert with string key `key` (its button leaves).
    virtual void showFatal(const std::string &key) = 0;
    /// The bars hidden if they are shown.
    virtual void hideBars() = 0;
    virtual void stopTimer() = 0;
    /// The video ended: playing look off, slider and cache bar 0, the whole length as time left,
    /// the timer stopped.
    virtual void showEnded() = 0;
    virtual void showCacheProgress(float fraction) = 0;
    /// A seek while not playing: told, and the slider follows the playback again.
    virtual void seekRefused() = 0;
    /// The camera refused a pause or a resume (its stream stays as it was): told.
    virtual void showRefused() = 0;
    /// Leaving: the timer stopped, the file forgotten, busy.
    virtual void showLeaving() = 0;
    /// The camera was lost: as leaving, and an alert of the screen's own is taken down.
    virtual void showCameraLost() = 0;
    /// The screen goes away.
    virtual void close() = 0;
};

class RemotePlaybackFlow : public std::enable_shared_from_this<RemotePlaybackFlow> {
public:
    /// `queues`: work runs the blocking camera calls at a priority, main finishes them.
    RemotePlaybackFlow(std::shared_ptr<RemotePlaybackPort> port, std::weak_ptr<RemotePlaybackOutput> output,
                       platform::FlowQueues queues);

    // ---- Events (main thread) ----
    /// The screen came into view: a new start.
    void appeared();
    void playPause();
    void markDataFetched();
    void sliderBegan();
    /// The finger left the slider at `fraction` of the length.
    void sliderEnded(double fraction);
    void cacheState(bool caching);
    /// Cached time in hundredths of a second.
    void cacheProgress(int value);
    void videoDone();
    void streamError();
    /// The stream's pictures stopped, or the first never came: the camera is taken for lost, in
    /// one alert (the camera side's when there is one).
    void streamStalled();
    /// The camera side shows the camera lost (its connection watch noticed first): the pumps and
    /// the slider timer stop, and no alert of the player's own follows.
    void cameraLostShown();
    /// `withSender`: the back button (the pumps stop first); without: a fatal alert's button.
    void back(bool withSender);
    /// A download may pause the stream (only while playing, not while a pause is asked).
    bool canDownload() const { return state() == PlaybackState::Playing; }
    /// A download starts: the stream pauses for it.
    void pauseForDownload();
    /// `position` in seconds, kept for the return.
    void willResignActive(double position);
    void didBecomeActive();
    /// The camera is gone (the container's alert was answered).
    void cameraLost();

    // ---- State ----
    PlaybackState state() const { return machine_.state(); }
    /// 0 stopped, 1 playing, 2 paused (the button's two states, and stopped).
    int iState() const;
    /// The play/pause and back buttons are taken.
    bool isReady() const;
    bool isLeaving() const { return state() == PlaybackState::Ending || state() == PlaybackState::Leaving; }
    bool isSeeking() const { return seeking_; }
    double videoDuration() const { return duration_; }
    /// The slider timer may move the slider (not while seeking or paused, and with a length).
    bool sliderFollowsPlayback() const { return !seeking_ && iState() != 2 && duration_ > 0; }

private:
    void transition(PlaybackState to);
    void start();
    void prepare(bool restart);
    void prepared(bool restart, std::uint64_t generation, double duration);
    void begin();
    void switchFinished(bool pausing, CameraReply reply);
    void seek(double seconds);
    void reconnected();
    /// The stream's stop asked on the way to the background has its answer.
    void streamStopped();
    void returnFromBackground();
    void finishLeaving();
    void failStream(bool lost);
    /// Failing, with nothing of the stream left running: asks the camera whether it answers when
    /// `lost` is not known yet, then says why once.
    void failureStopped(bool lost);
    void tellFailure(bool lost);
    void newPumps();
    void dropPumps();
    /// The blocking `call` of the port on the work queue at `priority`, then `step` on the main
    /// queue while the flow lives.
    void onWork(platform::QueuePriority priority, std::function<void(RemotePlaybackPort &)> call,
                std::function<void(RemotePlaybackFlow &)> step);
    /// onWork for a call that may fail: a failed one is followed by the question whether the
    /// camera still answers, and `step` learns which of the three it was.
    void onCameraCall(platform::QueuePriority priority, std::function<bool(RemotePlaybackPort &)> call,
                      std::function<void(RemotePlaybackFlow &, CameraReply)> step);
    /// `step` on the main queue while the flow lives; any thread.
    std::function<void()> hopToMain(std::function<void(RemotePlaybackFlow &)> step);
    template <typename F> void render(F &&f);

    const std::shared_ptr<RemotePlaybackPort> port_;
    const std::weak_ptr<RemotePlaybackOutput> output_;
    const platform::FlowQueues queues_;
    platform::StateMachine<PlaybackState> machine_{"remote playback flow", playbackStateName, PlaybackState::Idle};
    PlaybackState before_ = PlaybackState::Idle;  // what Background and Leaving came from
    bool seeking_ = false;  // the finger holds the slider, or a seek runs
    double duration_ = 0;
    std::uint64_t generation_ = 0;  // counts the pumps made and dropped: an old preparation's answer is dropped
    int stopsInFlight_ = 0;         // stream stops asked of the camera and not yet answered
    bool returnAfterStop_ = false;  // back from the background while a stop was in flight
};

}  // namespace tavrix
