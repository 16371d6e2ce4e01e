// The camera simulator: a fake camera on 127.0.0.1 that speaks PTP/IP (command and event
// connections on one port), FTP (the camera's account, REST, RETR) and a line-protocol control
// interface, over one shared camera state. Tests run it in-process; the camsim program wraps it.
//
// Ports: with a port base N the layout is PTP/IP N, FTP N+1, RTSP N+2, control N+3; with no base
// every server binds an ephemeral port and reports it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace camsim {

class RtspServer;
struct FileStream;

// File type bits, as the camera library lists them.
enum class StorageLayout {
    Card,             // one removable read-write card (StorageType 4)
    None,             // no storage at all
    InternalFirst,    // a read-write internal store (StorageType 3) listed before the card
    ReadOnly,         // the card is read-only
    InternalOnly,     // only a read-write internal store (StorageType 3)
};

enum class TreeVariant {
    Normal,
    ChildBeforeParent,   // a file is listed before its folder
    NoFrameRate,         // no object carries 0xDE9D
    LackingProperties,   // one file carries only its name
    ParentCycle,         // two folders name each other as parent
    ColonTopFolder,      // the tree sits under a top folder whose name holds ':'
    HugeObject,          // a 5 GiB video (its size only; content is not served)
    DatesOutOfOrder,     // dates do not follow the handles
    PanoVideo,           // also /DCIM/VIDEO/PANO_0003.MP4, streamed as the 10 s panorama clip
};

struct SimObject {
    uint32_t handle = 0;
    uint32_t parent = 0;   // 0: top level
    uint32_t storage = 0;
    uint16_t format = 0;
    std::string name;
    uint64_t size = 0;
    std::string date;      // "YYYYMMDDThhmmss"
    uint32_t width = 0, height = 0;
    uint32_t frameRate = 0;   // frames per thousand seconds; 0 leaves 0xDE9D out
    uint32_t thumbSize = 0;
    bool lackingProperties = false;  // list only its name in the property list
    bool isFolder() const { return format == 0x3001; }
};

// ---- Captured content ----

/// What ended on the camera and asks for new files.
enum class CaptureKind {
    Photo,             // a still capture
    Video,             // a recording (mode 17 left)
    TimeLapseVideo,    // a time-lapse video run (mode 8 left)
    TimeLapsePhotos,   // a time-lapse photo run (mode 7 left)
};

struct CaptureRequest {
    CaptureKind kind = CaptureKind::Photo;
    std::string date;              // the camera's clock when the capture ended, "YYYYMMDDThhmmss"
    double seconds = 0;            // how long the recording or time-lapse ran
    uint32_t intervalSeconds = 1;  // the time-lapse interval (0x501B), at least 1
};

/// One file a capture adds to the card.
struct CapturedFile {
    std::string name;              // empty: IMG_<handle>.JPG or VID_<handle>.MP4
    bool video = false;            // MP4 in /DCIM/VIDEO, else JPEG in /DCIM/PHOTO
    std::vector<uint8_t> content;
    std::vector<uint8_t> thumbnail;   // empty: generated filler
    std::vector<uint8_t> quickView;   // empty: generated filler
    uint32_t width = 0, height = 0;
    uint32_t frameRate = 0;        // frames per thousand seconds (videos)
    std::string date;              // "YYYYMMDDThhmmss"; empty: the request's date
    /// How a video streams over RTSP: its own pictures for its own length (null: the fixtures).
    /// Pictures that cannot travel as RTP/JPEG leave the fixtures in place.
    std::shared_ptr<const FileStream> stream;
};

/// Makes the files of a capture. Runs on the simulator's capture worker, never on a protocol
/// thread, so it may take as long as encoding takes; the files are listed (0x4002 each) when it
/// returns, before the capture-complete event of a photo. An empty result adds nothing.
using CaptureHook = std::function<std::vector<CapturedFile>(const CaptureRequest &)>;

struct ReceivedOperation {
    uint16_t code = 0;
    std::vector<uint32_t> params;
};

struct Options {
    uint16_t ptpPort = 0;      // 0: ephemeral
    uint16_t ftpPort = 0;
    uint16_t rtspPort = 0;     // reserved for the RTSP server (N+2)
    uint16_t controlPort = 0;
    bool control = false;      // serve the line-protocol control interface
    std::string ftpUser = "vavuvuv";
    std::string ftpPassword = "vavuvuv";
    std::string model = "camsim 360";
    std::string serialNumber = "CS0000001";
    // The firmware version: DeviceInfo's device version and the firmware property (0x501F).
    std::string deviceVersion = "1.0.0";
    // Besides the usual tree, this many generated photos and videos (names, sizes, dates) in
    // folders of 1000 under /DCIM, for listing a full card; at most kMaxGeneratedFiles.
    uint32_t generatedFiles = 0;
    static constexpr uint32_t kMaxGeneratedFiles = 100000;
    // When not empty, the thumbnail and quick view of every file not given its own (a JPEG the
    // caller made), so a grid over the full card has pictures to decode; empty: generated filler.
    std::vector<uint8_t> generatedPicture;

    // The card's size and free space in seconds of video at the camera's recording rate
    // (60 Mbit/s): the remaining recording time (0xD610) starts at cardFreeSeconds, a recording
    // lowers it as it runs and 0xD610's range ends at cardSeconds. The default card is small, so
    // that a short recording visibly shortens the time; a demo camera gives a card of real size.
    uint32_t cardSeconds = 100;
    uint32_t cardFreeSeconds = 50;  // at most cardSeconds

    // The time recordings are measured by (how much of the card they fill); empty: the steady
    // clock. Tests give a clock of their own to move time by hand; it is read under the
    // simulator's lock, from any of its threads.
    std::function<std::chrono::steady_clock::time_point()> clock;

    // The layout of `camsim --port-base N`.
    static Options fromPortBase(uint16_t base);
};

class Simulator {
public:
    explicit Simulator(Options options = {});
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Binds and starts every server; false (and nothing left running) when a port cannot be bound.
    bool start();
    // Closes every connection and joins every thread. Safe to call twice.
    void stop();

    uint16_t ptpPort() const;
    uint16_t ftpPort() const;
    uint16_t rtspPort() const;
    /// The RTSP side (its fault switches and request log); null before start().
    RtspServer *rtsp();
    uint16_t controlPort() const;

    // ---- Events on demand (sent on every open event connection) ----
    void sendEvent(uint16_t code, std::vector<uint32_t> params = {});
    void sendVendorEvent(uint32_t p1, uint32_t p2 = 0, uint32_t p3 = 0);  // 0xC601

    // ---- PTP switches ----
    void setInitFail(bool on);
    void setSilent(bool on);                     // read requests, answer nothing, keep sockets
    void setSilentOperation(uint16_t code, bool on);
    // Answers until the `nth` request of `code` from now arrives, and from that request on
    // answers nothing, as setSilent(true): an action's earlier exchanges answered, a later one
    // not. 0 turns a countdown still running off.
    void setSilentFrom(uint16_t code, unsigned nth);
    void setCloseOnOperation(uint16_t code, bool on);  // drop every connection when `code` arrives
    void setTrickleOperation(uint16_t code, bool on);  // answer `code` one byte a second
    void setFloodOperation(uint16_t code, bool on);    // answer `code` with data without end
    void closeConnections();                     // drop every PTP/IP connection now
    void setReplyDelayMs(int ms);
    // A data phase held after its first packet, so a test can act while a transfer is surely
    // under way: setHoldData(true) holds every later data phase until releaseData();
    // waitDataHeld() returns true once one is held, false when holding is switched off first.
    void setHoldData(bool on);
    bool waitDataHeld();
    void releaseData();
    // The same hold before any answer, for requests with `code` (small replies have no second
    // packet to hold at): each such request waits unanswered until releaseData(); waitDataHeld()
    // sees it too. Switching it off does not free a request already held.
    void setHoldOperation(uint16_t code, bool on);
    void setResponse(uint16_t code, std::optional<uint16_t> response, std::optional<uint32_t> param1 = {});
    void setNoCaptureComplete(bool on);
    void setDisconnectAfterOpenSession(bool on);  // 0xC601(0xE001) right after OpenSession
    void setNextRawReply(std::vector<uint8_t> bytes);
    void setStorageLayout(StorageLayout layout);
    void setPropertyAbsent(uint16_t code, bool absent);
    void setPropertyValue(uint16_t code, uint64_t value);
    void setPropertyString(uint16_t code, const std::string &value);
    uint64_t propertyValue(uint16_t code) const;
    std::string propertyString(uint16_t code) const;
    void setModeEnum(const std::vector<uint16_t> &modes);  // 0xD604's enumeration
    // Replaces a property's allowed values (enumeration form) while the camera runs.
    void setPropertyEnum(uint16_t code, const std::vector<uint64_t> &values);
    void setPropertyStringEnum(uint16_t code, const std::vector<std::string> &values);
    void setPropertyChangedEvents(bool on);                // 0x4006 after a set
    void setTree(TreeVariant variant);
    void setCaptureDelayMs(int ms);
    /// The content of new captures, recordings and time-lapses. Without a hook (the default) a
    /// photo capture adds generated filler bytes and recordings add nothing.
    void setCaptureHook(CaptureHook hook);
    /// Runs `job` on the worker that makes captures, after those queued before it. A listing of
    /// the card waits for it as for a capture, so the files whose content it sets (a clip still
    /// being encoded) are neither listed nor downloaded before they are whole.
    void prepareContent(std::function<void()> job);
    /// The camera's clock: the time last written to 0x5011, advancing, or the local time when no
    /// one has set it; "YYYYMMDDThhmmss".
    std::string cameraDate() const;

    // ---- Content ----
    void setObjectContent(uint32_t handle, std::vector<uint8_t> bytes);
    // The thumbnail and quick view served for an object (by default generated filler); the
    // thumbnail's size also becomes the object's thumbnail size.
    void setThumbnailContent(uint32_t handle, std::vector<uint8_t> bytes);
    void setQuickViewContent(uint32_t handle, std::vector<uint8_t> bytes);
    void setObjectDate(uint32_t handle, const std::string &date);   // "YYYYMMDDThhmmss"
    bool setObjectContentFromFile(uint32_t handle, const std::string &path);
    std::vector<uint8_t> objectContent(uint32_t handle) const;   // whole object (not for huge ones)
    std::vector<uint8_t> thumbnail(uint32_t handle) const;
    std::vector<uint8_t> quickView(uint32_t handle) const;
    std::vector<SimObject> objects() const;
    std::string objectPath(uint32_t handle) const;  // "/DCIM/PHOTO/IMG_0001.JPG"; "" when unknown
    uint32_t cardStorageId() const;

    // ---- FTP switches ----
    void setFtpRestRefused(bool on);
    void setFtpThrottleBytesPerSec(uint64_t bps);   // 0: no throttle
    void setFtpCloseAfterBytes(uint64_t n);         // 0: never
    void setFtpStallAfterBytes(uint64_t n);         // silent after n bytes, connections kept; 0: never
    void setFtpRefuseLogin(bool on);
    // Out of range: no greeting, no reply, a transfer under way stops sending; connections kept.
    void setFtpSilent(bool on);
    void setFtpLoginDelayMs(int ms);
    void setFtpPasvAddress(const std::string &dottedQuad);  // "127.0.0.2" for the 227 reply
    void setFtpSizeRefused(bool on);
    // A fault at one file transfer, the Nth RETR from now (1: the next), the earlier ones served
    // as usual: that request is refused (550), its control connection dropped, or the whole
    // camera falls silent from it on (as `silent on` and `ftp silent on`: the request is not
    // answered). It fires once; the transfers after it are served (but a silent camera stays
    // silent until told otherwise). nth 0 turns it off.
    enum class TransferFault { Refused, Closed, CameraSilent };
    void setFtpTransferFault(uint32_t nth, TransferFault fault);
    // A file that grew after it was listed: RETR sends the file (its listed and SIZE size) and
    // then `n` bytes more, up to kMaxFtpSendExtra; 0: none.
    static constexpr uint64_t kMaxFtpSendExtra = 64ull << 20;
    void setFtpSendExtraBytes(uint64_t n);

    // ---- Records ----
    std::vector<ReceivedOperation> receivedOperations() const;
    std::vector<std::string> ftpCommands() const;      // as received, the password as "PASS ***"
    size_t ptpConnectionCount() const;                  // command connections accepted so far
    void clearRecords();

    // Runs one control-protocol line and returns the reply (what the control port answers).
    std::string control(const std::string &line);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace camsim
