// The simulator's lifecycle, control calls, records, delayed work and control protocol.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "sim_impl.h"

namespace camsim {

// Lays the four servers out on consecutive ports from `base`: base 5000 gives PTP 5000, FTP 5001,
// RTSP 5002 and control 5003, and it turns the control server on. Every other option keeps its
// default. `main` accepts bases only up to 65532, so `base + 3` fits in 16 bits.
Options Options::fromPortBase(uint16_t base)
{
    Options o;
    o.ptpPort = base;
    o.ftpPort = uint16_t(base + 1);
    o.rtspPort = uint16_t(base + 2);
    o.controlPort = uint16_t(base + 3);
    o.control = true;
    return o;
}

Simulator::Impl::Impl(Options o) : options(std::move(o))
{
    // Builds the object tree and the property table under the data mutex before any server thread
    // exists, so the first session finds both in place.
    std::lock_guard lock(mutex);
    buildTreeLocked();
    buildPropsLocked();
}

// ---- Delayed work ----

void Simulator::Impl::schedule(std::chrono::milliseconds delay, std::function<void()> task)
{
    // A task scheduled after `stop()` has set `timerStop` is dropped, so nothing queued during
    // shutdown runs or lingers.
    std::lock_guard lock(timerMutex);
    if (timerStop)
        return;
    // `timers` is keyed by due time, and `timerLoop` treats `begin()` as the next task to run.
    timers.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    // Wakes `timerLoop` so that a task due earlier than the one it is waiting for is not held
    // back.
    timerWake.notify_all();
}

void Simulator::Impl::timerLoop()
{
    std::unique_lock lock(timerMutex);
    // Runs scheduled tasks one at a time on a single thread until `timerStop`. Each wait goes back
    // to the top of the loop because a newer, earlier task, a stop or a spurious wake may have
    // changed what comes next.
    while (!timerStop) {
        if (timers.empty()) {
            timerWake.wait(lock);
            continue;
        }
        auto next = timers.begin()->first;
        if (std::chrono::steady_clock::now() < next) {
            timerWake.wait_until(lock, next);
            continue;
        }
        // The task is moved out and erased while the lock is still held, so it runs exactly once.
        // Because it runs unlocked, it may call `schedule()` itself without deadlocking on
        // `timerMutex`.
        auto task = std::move(timers.begin()->second);
        timers.erase(timers.begin());
        lock.unlock();
        task();
        lock.lock();
    }
}

// Waits on the timer condition variable so `stop()` can cut the sleep short. It returns true when
// the full `ms` passed and false as soon as `timerStop` is set.
bool Simulator::Impl::sleepFor(int ms)
{
    std::unique_lock lock(timerMutex);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return !timerWake.wait_until(lock, until, [this] { return timerStop; });
}

// Parks a handler in its data phase until `releaseData()` or `stop()`. It snapshots `releases`
// under the lock, so a release made before this call does not free it. One release frees every
// holder parked at that moment. `dataHeld` is announced for `waitDataHeld`, and the call returns
// false when woken by a stop.
bool Simulator::Impl::holdDataPhase()
{
    std::unique_lock lock(timerMutex);
    const uint64_t seen = releases;
    dataHeld = true;
    timerWake.notify_all();
    timerWake.wait(lock, [&] { return timerStop || releases != seen; });
    dataHeld = false;
    return !timerStop;
}

bool Simulator::Impl::startRtsp()
{
    RtspServerOptions o;
    o.port = options.rtspPort;
    rtsp = std::make_unique<RtspServer>(o);
    // On failure the server object is dropped, so `rtsp()` returns null. On success `rtspPort`
    // keeps the port the server reports, which `rtspPort()` hands out.
    if (!rtsp->start()) {
        rtsp.reset();
        return false;
    }
    rtspPort = rtsp->port();
    return true;
}

void Simulator::Impl::stopRtsp()
{
    // Only stops the server and keeps the object, so a pointer from `rtsp()` stays valid after
    // `stop()`.
    if (rtsp)
        rtsp->stop();
}

// ---- Lifecycle ----

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options)))
{
    impl_->owner = this;
}

Simulator::~Simulator()
{
    // Stops servers and joins every thread before `impl_` is destroyed, so no worker touches
    // `Impl` while it is torn down.
    stop();
}

bool Simulator::start()
{
    Impl &m = *impl_;
    // A second `start()` while running is a no-op that reports success.
    if (m.running)
        return true;
    {
        std::lock_guard lock(m.timerMutex);
        // Clearing the stop flags first lets `start()` follow an earlier `stop()`, which left them
        // set.
        m.timerStop = false;
    }
    m.timerThread = std::thread([&m] { m.timerLoop(); });
    {
        std::lock_guard lock(m.captureMutex);
        m.captureStop = false;
    }
    m.captureThread = std::thread([&m] { m.captureLoop(); });
    // `running` is set before the servers start, so the `stop()` on failure does not return early
    // and still joins the two threads just launched.
    m.running = true;
    // Short-circuits in order PTP, FTP, RTSP, then control (only when `options.control`). The
    // first server that fails skips the rest, and `stop()` tears down whichever ones did start.
    bool ok = m.ptp.start(m.options.ptpPort, [&m](int fd) { m.servePtp(fd); }) &&
              m.ftp.start(m.options.ftpPort, [&m](int fd) { m.serveFtp(fd); }) && m.startRtsp() &&
              (!m.options.control || m.controlServer.start(m.options.controlPort, [&m](int fd) { m.serveControl(fd); }));
    if (!ok) {
        stop();
        return false;
    }
    return true;
}

void Simulator::stop()
{
    Impl &m = *impl_;
    if (!m.running)
        return;
    {
        std::lock_guard lock(m.timerMutex);
        // Setting `timerStop` first ends `timerLoop`. It also releases handlers blocked in
        // `sleepFor`, `holdDataPhase` or `waitDataHeld`, so the server stops below can join their
        // connection threads.
        m.timerStop = true;
        m.timerWake.notify_all();
    }
    // The capture worker first: a hook it runs may still list files and send their events.
    {
        std::lock_guard lock(m.captureMutex);
        m.captureStop = true;
        // Queued capture jobs are discarded, and threads waiting on `capturesDone` are woken so
        // they do not wait for work that will never run.
        m.captureJobs.clear();
        m.captureWake.notify_all();
        m.capturesDone.notify_all();
    }
    if (m.captureThread.joinable())
        m.captureThread.join();
    {
        std::lock_guard lock(m.captureMutex);
        m.capturesInHand = 0;  // the cleared jobs were never made
    }
    // `TcpServer::stop` joins its connection threads, so once the PTP, FTP and control servers are
    // stopped none of their handlers is still running.
    m.controlServer.stop();
    m.stopRtsp();
    m.ftp.stop();
    m.ptp.stop();
    if (m.timerThread.joinable())
        m.timerThread.join();
    {
        std::lock_guard lock(m.timerMutex);
        // Tasks still due are discarded rather than run, and a later `start()` begins with an
        // empty queue.
        m.timers.clear();
    }
    m.running = false;
}

// Read from the servers themselves, so each of these ports is 0 until `start()` binds it.
uint16_t Simulator::ptpPort() const { return impl_->ptp.port(); }
uint16_t Simulator::ftpPort() const { return impl_->ftp.port(); }
uint16_t Simulator::rtspPort() const { return impl_->rtspPort; }
RtspServer *Simulator::rtsp() { return impl_->rtsp.get(); }
uint16_t Simulator::controlPort() const { return impl_->controlServer.port(); }

// ---- Events ----

void Simulator::sendEvent(uint16_t code, std::vector<uint32_t> params)
{
    impl_->broadcastEvent(code, params);
}

void Simulator::sendVendorEvent(uint32_t p1, uint32_t p2, uint32_t p3)
{
    // Goes through the same broadcast as `sendEvent`, with the fixed event code 0xC601 and exactly
    // three parameters.
    impl_->broadcastEvent(0xC601, {p1, p2, p3});
}

// ---- Held data phase ----

void Simulator::setHoldData(bool on)
{
    // `holdData` is guarded by `timerMutex`, not the data mutex, because the `waitDataHeld`
    // predicate reads it. The notify makes waiters re-check it.
    std::lock_guard lock(impl_->timerMutex);
    impl_->holdData = on;
    impl_->timerWake.notify_all();
}

bool Simulator::waitDataHeld()
{
    Impl &m = *impl_;
    std::unique_lock lock(m.timerMutex);
    // Returns true once a handler has parked in `holdDataPhase`. It returns false when nothing can
    // park any more or the simulator stops: for example, `setHoldData(false)` with no held
    // operations ends the wait with false.
    m.timerWake.wait(lock, [&] { return m.dataHeld || (!m.holdData && m.heldOps.empty()) || m.timerStop; });
    return m.dataHeld;
}

void Simulator::setHoldOperation(uint16_t code, bool on)
{
    // `heldOps` lives under `timerMutex` for the same reason as `holdData`: the `waitDataHeld`
    // predicate reads it.
    std::lock_guard lock(impl_->timerMutex);
    if (on)
        impl_->heldOps.insert(code);
    else
        impl_->heldOps.erase(code);
    impl_->timerWake.notify_all();
}

void Simulator::releaseData()
{
    std::lock_guard lock(impl_->timerMutex);
    // A counter rather than a flag, so each release is distinct. A holder compares it with the
    // value it saw when it parked.
    ++impl_->releases;
    impl_->timerWake.notify_all();
}

// ---- Switches ----

namespace {

// Puts `code` into `codes` or takes it out.
void setMember(std::set<uint16_t> &codes, uint16_t code, bool member)
{
    if (member)
        codes.insert(code);
    else
        codes.erase(code);
}

// Makes a present property an enumeration of `values`, each made a wire value by `toWire`.
template <class T, class ToWire>
void replaceEnum(std::map<uint16_t, wcam::ptp::PropDescData> &props, uint16_t code, const std::vector<T> &values,
                 ToWire toWire)
{
    // A code that is not in the table is ignored, and no entry is created. Otherwise the property
    // becomes form 2, and its values are rebuilt from scratch in the property's own data type.
    auto it = props.find(code);
    if (it == props.end())
        return;
    it->second.formFlag = 2;
    it->second.enumValues.clear();
    for (const T &v : values)
        it->second.enumValues.push_back(toWire(it->second.dataType, v));
}

}  // namespace

// Assigns one `Impl` field under the data mutex. `do { } while (0)` makes the macro a single
// statement, and the lock lasts only for that assignment.
#define CAMSIM_SET(field, value)                  \
    do {                                          \
        std::lock_guard lock(impl_->mutex);       \
        impl_->field = value;                     \
    } while (0)

void Simulator::setInitFail(bool on) { CAMSIM_SET(initFail, on); }
void Simulator::setSilent(bool on) { CAMSIM_SET(silent, on); }
void Simulator::setReplyDelayMs(int ms) { CAMSIM_SET(replyDelayMs, ms); }
void Simulator::setNoCaptureComplete(bool on) { CAMSIM_SET(noCaptureComplete, on); }
void Simulator::setDisconnectAfterOpenSession(bool on) { CAMSIM_SET(disconnectAfterOpen, on); }
void Simulator::setNextRawReply(std::vector<uint8_t> bytes) { CAMSIM_SET(nextRaw, std::move(bytes)); }
void Simulator::setStorageLayout(StorageLayout layout) { CAMSIM_SET(storage, layout); }
void Simulator::setPropertyChangedEvents(bool on) { CAMSIM_SET(propChangedEvents, on); }
void Simulator::setCaptureDelayMs(int ms) { CAMSIM_SET(captureDelayMs, ms); }
void Simulator::setFtpRestRefused(bool on) { CAMSIM_SET(ftpRestRefused, on); }
void Simulator::setFtpThrottleBytesPerSec(uint64_t bps) { CAMSIM_SET(ftpThrottle, bps); }
void Simulator::setFtpCloseAfterBytes(uint64_t n) { CAMSIM_SET(ftpCloseAfter, n); }
void Simulator::setFtpStallAfterBytes(uint64_t n) { CAMSIM_SET(ftpStallAfter, n); }
void Simulator::setFtpRefuseLogin(bool on) { CAMSIM_SET(ftpRefuseLogin, on); }
void Simulator::setFtpSilent(bool on) { CAMSIM_SET(ftpSilent, on); }
void Simulator::setFtpLoginDelayMs(int ms) { CAMSIM_SET(ftpLoginDelayMs, ms); }
void Simulator::setFtpPasvAddress(const std::string &a) { CAMSIM_SET(ftpPasvAddress, a); }
void Simulator::setFtpSizeRefused(bool on) { CAMSIM_SET(ftpSizeRefused, on); }
// The requested count is clamped to `kMaxFtpSendExtra`.
void Simulator::setFtpSendExtraBytes(uint64_t n) { CAMSIM_SET(ftpSendExtra, std::min<uint64_t>(n, kMaxFtpSendExtra)); }

void Simulator::setFtpTransferFault(uint32_t nth, TransferFault fault)
{
    // The count and the fault are set under one lock, so an FTP transfer never sees a new count
    // paired with the previous fault.
    std::lock_guard lock(impl_->mutex);
    impl_->ftpFaultTransfersLeft = nth;
    impl_->ftpTransferFault = fault;
}

void Simulator::setCaptureHook(CaptureHook hook)
{
    std::lock_guard lock(impl_->mutex);
    impl_->captureHook = std::move(hook);
}

void Simulator::prepareContent(std::function<void()> job)
{
    impl_->queueJob(Impl::CaptureJob{{}, false, 0, std::move(job)});
}

std::string Simulator::cameraDate() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->cameraDateLocked();
}

void Simulator::setSilentOperation(uint16_t code, bool on)
{
    std::lock_guard lock(impl_->mutex);
    setMember(impl_->silentOps, code, on);
}

void Simulator::setSilentFrom(uint16_t code, unsigned nth)
{
    std::lock_guard lock(impl_->mutex);
    // Code and count are stored together, so a reader never sees one updated without the other.
    impl_->silentFromCode = code;
    impl_->silentFromLeft = nth;
}

void Simulator::setCloseOnOperation(uint16_t code, bool on)
{
    std::lock_guard lock(impl_->mutex);
    setMember(impl_->closeOps, code, on);
}

void Simulator::setTrickleOperation(uint16_t code, bool on)
{
    std::lock_guard lock(impl_->mutex);
    setMember(impl_->trickleOps, code, on);
}

void Simulator::setFloodOperation(uint16_t code, bool on)
{
    std::lock_guard lock(impl_->mutex);
    setMember(impl_->floodOps, code, on);
}

void Simulator::closeConnections()
{
    // Touches only PTP connections; FTP and control connections stay open. The PTP server keeps
    // listening, so a client may reconnect.
    impl_->ptp.shutdownConnections();
}

void Simulator::setResponse(uint16_t code, std::optional<uint16_t> response, std::optional<uint32_t> param1)
{
    std::lock_guard lock(impl_->mutex);
    // Passing neither a response nor a parameter removes the override. Passing only one stores a
    // pair whose other half is empty.
    if (!response && !param1)
        impl_->responses.erase(code);
    else
        impl_->responses[code] = {response, param1};
}

void Simulator::setPropertyAbsent(uint16_t code, bool absent)
{
    std::lock_guard lock(impl_->mutex);
    setMember(impl_->absentProps, code, absent);
}

void Simulator::setPropertyValue(uint16_t code, uint64_t value)
{
    std::lock_guard lock(impl_->mutex);
    // The value is converted to the property's data type. An unknown code leaves the table alone,
    // but 0xD610 still updates the remaining time below.
    auto it = impl_->props.find(code);
    if (it != impl_->props.end())
        it->second.current = wcam::ptp::WireValue::ofUnsigned(it->second.dataType, value);
    if (code == 0xD610)
        impl_->setRemainingTimeLocked(value);  // the card's free space follows
}

void Simulator::setPropertyString(uint16_t code, const std::string &value)
{
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->props.find(code);
    if (it != impl_->props.end())
        it->second.current = wcam::ptp::WireValue::ofString(value);
}

uint64_t Simulator::propertyValue(uint16_t code) const
{
    std::lock_guard lock(impl_->mutex);
    // The two derived properties are brought up to date first, so callers read current values. An
    // unknown code gives 0, the same as a stored 0.
    impl_->syncRemainingTimeLocked();
    impl_->syncRecordedSecondsLocked();
    auto it = impl_->props.find(code);
    return it == impl_->props.end() ? 0 : it->second.current.u;
}

std::string Simulator::propertyString(uint16_t code) const
{
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->props.find(code);
    return it == impl_->props.end() ? std::string() : it->second.current.str;
}

void Simulator::setModeEnum(const std::vector<uint16_t> &modes)
{
    std::lock_guard lock(impl_->mutex);
    // Unlike `setPropertyEnum`, `operator[]` creates 0xD604 when it is missing, and the form flag
    // is left as it is.
    auto &d = impl_->props[0xD604];
    d.enumValues.clear();
    for (uint16_t m : modes)
        d.enumValues.push_back(wcam::ptp::WireValue::ofUnsigned(d.dataType, m));
}

void Simulator::setPropertyEnum(uint16_t code, const std::vector<uint64_t> &values)
{
    std::lock_guard lock(impl_->mutex);
    replaceEnum(impl_->props, code, values,
                [](auto dataType, uint64_t v) { return wcam::ptp::WireValue::ofUnsigned(dataType, v); });
}

void Simulator::setPropertyStringEnum(uint16_t code, const std::vector<std::string> &values)
{
    std::lock_guard lock(impl_->mutex);
    replaceEnum(impl_->props, code, values,
                [](auto, const std::string &v) { return wcam::ptp::WireValue::ofString(v); });
}

void Simulator::setTree(TreeVariant variant)
{
    std::lock_guard lock(impl_->mutex);
    impl_->variant = variant;
    // The tree is rebuilt for the new variant under the same lock, so no reader sees a half-built
    // tree.
    impl_->buildTreeLocked();
}

// ---- Content ----

void Simulator::setObjectDate(uint32_t handle, const std::string &date)
{
    std::lock_guard lock(impl_->mutex);
    for (auto &o : impl_->objects)
        if (o.handle == handle)
            o.date = date;
}

void Simulator::setObjectContent(uint32_t handle, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(impl_->mutex);
    // Each object with this handle gets the new size. The bytes are stored even when no object has
    // the handle.
    for (auto &o : impl_->objects)
        if (o.handle == handle)
            o.size = bytes.size();
    impl_->contents[handle] = std::move(bytes);
}

void Simulator::setThumbnailContent(uint32_t handle, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(impl_->mutex);
    for (auto &o : impl_->objects)
        if (o.handle == handle)
            o.thumbSize = static_cast<uint32_t>(bytes.size());
    impl_->thumbContents[handle] = std::move(bytes);
}

void Simulator::setQuickViewContent(uint32_t handle, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(impl_->mutex);
    impl_->quickViewContents[handle] = std::move(bytes);
}

bool Simulator::setObjectContentFromFile(uint32_t handle, const std::string &path)
{
    // Returns false only when the file cannot be opened. The whole file is read into memory with
    // no size limit, so callers bound it (as `main` does), and an empty file sets empty content.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    setObjectContent(handle, std::move(bytes));
    return true;
}

std::vector<uint8_t> Simulator::objectContent(uint32_t handle) const
{
    std::lock_guard lock(impl_->mutex);
    const SimObject *o = impl_->findLocked(handle);
    // Objects whose recorded size exceeds 2^31 bytes give an empty vector instead of being built
    // in memory.
    return o && o->size <= (1ull << 31) ? impl_->contentLocked(*o) : std::vector<uint8_t>{};
}

std::vector<uint8_t> Simulator::thumbnail(uint32_t handle) const
{
    std::lock_guard lock(impl_->mutex);
    const SimObject *o = impl_->findLocked(handle);
    return o ? impl_->thumbLocked(*o) : std::vector<uint8_t>{};
}

std::vector<uint8_t> Simulator::quickView(uint32_t handle) const
{
    std::lock_guard lock(impl_->mutex);
    const SimObject *o = impl_->findLocked(handle);
    return o ? impl_->quickViewLocked(*o) : std::vector<uint8_t>{};
}

std::vector<SimObject> Simulator::objects() const
{
    std::lock_guard lock(impl_->mutex);
    // Returns a copy taken under the lock, so callers can iterate it while handlers keep changing
    // the list.
    return impl_->objects;
}

std::string Simulator::objectPath(uint32_t handle) const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->pathLocked(handle);
}

uint32_t Simulator::cardStorageId() const
{
    return kCardStorage;
}

// ---- Records ----

std::vector<ReceivedOperation> Simulator::receivedOperations() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

std::vector<std::string> Simulator::ftpCommands() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->ftpLog;
}

size_t Simulator::ptpConnectionCount() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->ptpConnections;
}

void Simulator::clearRecords()
{
    // Clears only the operation and FTP command logs; `ptpConnections` keeps counting.
    std::lock_guard lock(impl_->mutex);
    impl_->received.clear();
    impl_->ftpLog.clear();
}

std::string Simulator::control(const std::string &line)
{
    // Runs one control line through the same `controlLine` path, without a socket.
    return impl_->controlLine(line);
}

}  // namespace camsim
