// The simulator's shared camera state and its servers. One mutex guards the state; the servers
// read and change it through the methods below.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "camsim/rtsp_server.h"
#include "camsim/simulator.h"
#include "ptp/ptp_datasets.h"
#include "ptp/ptpip_packet.h"
#include "tcp_server.h"

namespace camsim {

constexpr uint32_t kCardStorage = 0x00010001;
constexpr uint32_t kInternalStorage = 0x00020001;

// The card's space. A recording fills it at the video bitrate (60 Mbit/s), and the remaining
// recording time (0xD610) is the free space at that rate; the card's size comes from the options
// (by default 100 s of video, half free: 50 s, or 1000 photos at the size the free image count
// assumes).
constexpr uint64_t kVideoBytesPerSecond = 7'500'000;
constexpr uint64_t kPhotoBytesEstimate = 375'000;

struct Reply {
    uint16_t code = 0x2001;
    std::vector<uint32_t> params;
    bool hasData = false;
    std::vector<uint8_t> data;
    std::vector<std::function<void()>> after;  // run after the response went out
};

// An event connection: written by whoever raises an event.
struct EventLink {
    int fd = -1;
    std::mutex writeMutex;
};

struct Simulator::Impl {
    explicit Impl(Options o);

    Options options;
    Simulator *owner = nullptr;

    // ---- Camera state (guarded by mutex) ----
    mutable std::mutex mutex;
    std::vector<SimObject> objects;        // in listing order
    std::map<uint32_t, std::vector<uint8_t>> contents;  // given bytes per handle
    std::map<uint32_t, std::vector<uint8_t>> thumbContents;      // given thumbnails per handle
    std::map<uint32_t, std::vector<uint8_t>> quickViewContents;  // given quick views per handle
    std::map<uint16_t, wcam::ptp::PropDescData> props;
    std::set<uint16_t> absentProps;
    StorageLayout storage = StorageLayout::Card;
    TreeVariant variant = TreeVariant::Normal;
    uint32_t nextHandle = 100;
    bool initFail = false;
    bool silent = false;
    std::set<uint16_t> silentOps;
    uint16_t silentFromCode = 0;   // silent from the silentFromLeft-th request of this code on
    unsigned silentFromLeft = 0;   // 0: no countdown
    std::set<uint16_t> closeOps;  // the camera drops every connection when one of these arrives
    std::set<uint16_t> trickleOps;  // answered one byte a second
    std::set<uint16_t> floodOps;    // answered with StartData of 2^62 bytes and Data without end
    int replyDelayMs = 0;
    std::map<uint16_t, std::pair<std::optional<uint16_t>, std::optional<uint32_t>>> responses;
    bool noCaptureComplete = false;
    bool disconnectAfterOpen = false;
    std::vector<uint8_t> nextRaw;
    bool propChangedEvents = false;
    int captureDelayMs = 300;
    std::vector<ReceivedOperation> received;
    std::vector<std::string> ftpLog;
    size_t ptpConnections = 0;
    uint32_t nextConnectionNumber = 1;

    // FTP switches (guarded by mutex)
    bool ftpRestRefused = false;
    uint64_t ftpThrottle = 0;
    uint64_t ftpCloseAfter = 0;
    uint64_t ftpStallAfter = 0;
    bool ftpRefuseLogin = false;
    int ftpLoginDelayMs = 0;
    std::string ftpPasvAddress = "127.0.0.1";
    bool ftpSizeRefused = false;
    bool ftpSilent = false;  // out of range: nothing answers, connections kept
    uint32_t ftpFaultTransfersLeft = 0;  // RETRs until the transfer fault fires; 0: none set
    Simulator::TransferFault ftpTransferFault = Simulator::TransferFault::Refused;
    uint64_t ftpSendExtra = 0;  // RETR sends this many bytes past the file's end (a file that grew)

    // The content hook and what it needs (guarded by mutex).
    CaptureHook captureHook;
    std::optional<std::chrono::steady_clock::time_point> runStart;  // a recording or time-lapse runs
    uint64_t runMode = 0;                                           // its mode (17, 7 or 8)
    std::chrono::steady_clock::time_point now() const;              // options.clock or the steady clock
    // The camera's clock once a client wrote 0x5011: that time, counted on from when it came.
    std::optional<std::pair<std::time_t, std::chrono::steady_clock::time_point>> clockSet;
    std::string cameraDateLocked() const;
    // A finished run of `mode` (leaving 17, 7 or 8) as a capture request, with the card space a
    // recording took (already charged); nullopt for others.
    struct RunEnd {
        CaptureRequest request;
        uint64_t recordedBytes = 0;
    };
    // `at`: when the run ended, if not now (a recording that filled the card ended then).
    std::optional<RunEnd> runEndedLocked(uint64_t oldMode, uint64_t newMode,
                                         std::optional<std::chrono::steady_clock::time_point> at = {});
    uint64_t runReturnMode = 3;   // the mode a run started from, which a full card returns to
    uint64_t runGeneration = 0;   // counts runs started: a card check belongs to one run
    // A recording that has filled the card ends at the moment it filled, as a camera's does: the
    // file holds what fit, the camera returns to the mode it recorded from, and its clients hear
    // of the recording's end and of the full card (StoreFull with the card's id). `after` gets
    // what is sent once the lock is let go.
    void endRecordingOnFullCardLocked(std::vector<std::function<void()>> &after);
    // While run `generation` records, looks for a full card every quarter second, so that a
    // camera nobody asks anything still stops.
    void watchCardWhileRecording(uint64_t generation);

    // ---- The card's space (guarded by mutex) ----
    const uint64_t cardSeconds = std::max<uint64_t>(options.cardSeconds, 1);
    const uint64_t cardCapacity = cardSeconds * kVideoBytesPerSecond;
    // Free bytes, before what a running recording wrote.
    uint64_t cardFree = std::min<uint64_t>(options.cardFreeSeconds, cardSeconds) * kVideoBytesPerSecond;
    std::map<uint32_t, uint64_t> cardCharged;   // what each captured file took, given back on delete
    uint64_t recordingBytesLocked() const;      // what a running recording (mode 17) wrote so far
    uint64_t cardFreeLocked() const;            // free bytes now, never below zero
    // Takes up to `bytes` of the free space (never more than is free); returns what it took.
    uint64_t chargeCardLocked(uint64_t bytes);
    void freeCardLocked(uint64_t bytes);        // gives space back, up to the capacity
    // 0xD610 follows the free space; writing it sets the free space to that many seconds.
    void syncRemainingTimeLocked();
    void syncRecordedSecondsLocked();  // 0xD7FD follows a running recording or time-lapse
    void setRemainingTimeLocked(uint64_t seconds);

    // ---- Capture worker: runs the content hook off the protocol threads (guarded by
    // captureMutex) ----
    std::mutex captureMutex;
    std::condition_variable captureWake;
    struct CaptureJob {
        CaptureRequest request;
        bool complete = false;        // send capture-complete
        uint64_t recordedBytes = 0;   // card space the recording already took, for its video
        std::function<void()> prepare;  // instead of a capture: content made for the card's files
    };
    std::deque<CaptureJob> captureJobs;
    bool captureStop = false;
    int capturesInHand = 0;                // queued or being made
    std::condition_variable capturesDone;  // capturesInHand went to 0, or the worker stops
    std::thread captureThread;
    void queueCapture(CaptureRequest request, bool complete, uint64_t recordedBytes = 0);
    void queueJob(CaptureJob job);
    // A listing of the card waits (bounded) until every capture in hand is on it: a recording is
    // on the card once the camera has acknowledged its end, as a camera writes it while recording.
    // Content being prepared counts as a capture (a clip's encoding takes seconds on a loaded
    // machine under a sanitizer, hence the two minutes' bound).
    void awaitCaptures();
    void captureLoop();
    // Runs the hook for one request and lists what it made.
    void runCapture(const CaptureRequest &request, bool complete, uint64_t recordedBytes);

    // ---- Event connections (guarded by eventsMutex) ----
    std::mutex eventsMutex;
    std::vector<std::shared_ptr<EventLink>> eventLinks;

    // ---- Delayed work: one thread runs timed tasks (guarded by timerMutex) ----
    std::mutex timerMutex;
    std::condition_variable timerWake;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;
    bool timerStop = false;
    std::thread timerThread;
    void schedule(std::chrono::milliseconds delay, std::function<void()> task);
    void timerLoop();

    // Interruptible sleep for reply delays; false when the simulator stops.
    bool sleepFor(int ms);

    // ---- Held data phase (guarded by timerMutex, woken by timerWake, so stop() ends a hold) ----
    bool holdData = false;      // hold each data phase after its first packet
    bool dataHeld = false;      // a data phase waits for releaseData()
    uint64_t releases = 0;      // counts releaseData() calls; a held phase goes on when it moves
    std::set<uint16_t> heldOps; // requests with these codes wait, unanswered, for releaseData()
    // Marks a data phase held and waits for releaseData() or stop; false when the simulator stops.
    bool holdDataPhase();
    std::atomic<bool> stopping{false};

    // ---- Servers ----
    TcpServer ptp;
    TcpServer ftp;
    TcpServer controlServer;
    bool running = false;

    // The RTSP server on options.rtspPort (N+2).
    bool startRtsp();
    void stopRtsp();
    uint16_t rtspPort = 0;
    std::unique_ptr<RtspServer> rtsp;

    // ---- Camera model (sim_camera.cpp) ----
    void buildTreeLocked();
    void appendGeneratedLocked();
    bool isGeneratedPictureLocked(const SimObject &o) const;
    void buildPropsLocked();
    const SimObject *findLocked(uint32_t handle) const;
    std::string pathLocked(uint32_t handle) const;
    std::vector<uint8_t> contentLocked(const SimObject &o) const;
    std::vector<uint8_t> thumbLocked(const SimObject &o) const;
    std::vector<uint8_t> quickViewLocked(const SimObject &o) const;
    std::vector<uint32_t> storageIdsLocked() const;
    bool storageInfoLocked(uint32_t id, wcam::ptp::StorageInfoData &out) const;
    wcam::ptp::DeviceInfoData deviceInfoLocked() const;

    // Handles one operation (sim_camera.cpp); called without the mutex held.
    Reply handle(const wcam::ptp::Container &req, const std::vector<uint8_t> &dataOut);

    // ---- Events ----
    void broadcastEvent(uint16_t code, const std::vector<uint32_t> &params);

    // ---- Servers (ptpip_server.cpp, ftp_server.cpp, control.cpp) ----
    void servePtp(int fd);
    void serveFtp(int fd);
    void serveControl(int fd);
    std::string controlLine(const std::string &line);
};

// Drops the Telnet controls a client sends before ABOR (IAC IP, IAC DM) from a command line and
// turns IAC IAC into one 0xFF byte, as the FTP server does before reading the command.
void dropTelnetControls(std::string &line);

}  // namespace camsim
