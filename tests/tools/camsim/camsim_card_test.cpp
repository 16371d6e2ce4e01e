// The simulated camera's identity and card as our own PTP/IP client reads them: the firmware
// version it reports, and a card whose free space and remaining recording time follow what is
// recorded, photographed, deleted and formatted. Time is moved by hand through the simulator's
// clock, so the expected seconds are exact.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <camsim/simulator.h>

#include "ptp/ptp_codes.h"
#include "ptp/ptp_driver.h"

using namespace wcam::ptp;

namespace {

// The sockets' time-out: on a loaded machine the simulator can answer late.
constexpr int kPatientSeconds = 30;

// Time that moves only when a test says so.
struct HandClock {
    std::shared_ptr<std::atomic<int64_t>> ms = std::make_shared<std::atomic<int64_t>>(0);
    std::function<std::chrono::steady_clock::time_point()> source() const
    {
        return [ms = ms] {
            return std::chrono::steady_clock::time_point(std::chrono::hours(1)) + std::chrono::milliseconds(ms->load());
        };
    }
    void advance(double seconds) { ms->fetch_add(int64_t(seconds * 1000)); }
};

// Waits (bounded) for a state of the simulator that comes about on its own threads.
bool waitFor(const std::function<bool()> &done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string portText(const camsim::Simulator &sim)
{
    return "127.0.0.1:" + std::to_string(sim.ptpPort());
}

// Catches a firmware version property answered empty, or one that differs from the version
// the camera's DeviceInfo gives.
TEST(CamsimIdentity, FirmwareVersionReadOverPtp)
{
    struct Case {
        const char *name;
        std::string given;      // empty: the default
        std::string expected;
    };
    const Case cases[] = {
        {"the default firmware", "", "1.0.0"},
        {"a firmware given in the options", "2.4.17", "2.4.17"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        camsim::Options options;
        if (!c.given.empty())
            options.deviceVersion = c.given;
        camsim::Simulator sim(options);
        ASSERT_TRUE(sim.start());
        PtpDriver drv;
        ASSERT_EQ(drv.cameraInit(portText(sim), kPatientSeconds), 0);
        WireValue value;
        ASSERT_EQ(drv.getDevicePropValue(0x501F, kTypeString, value), kRcOk);
        EXPECT_EQ(value.str, c.expected);
        PropDescData desc;
        ASSERT_EQ(drv.getDevicePropDesc(0x501F, desc), kRcOk);
        EXPECT_EQ(desc.dataType, kTypeString);
        EXPECT_EQ(desc.current.str, c.expected);
        DeviceInfoData info;
        ASSERT_EQ(drv.getDeviceInfo(info), kRcOk);
        EXPECT_EQ(info.deviceVersion, c.expected);
        drv.cameraExit();
        sim.stop();
    }
}

enum class Op {
    Record,         // mode 17
    Stop,           // back to still mode 3
    Advance,        // `arg` seconds pass
    SetRemaining,   // the remaining time written over PTP: `arg` seconds
    TakePhoto,      // InitiateCapture, until the photo is listed
    DeleteNewest,   // DeleteObject of the newest captured file
    Format,         // FormatStore of the card
};

struct Step {
    Op op;
    double arg;
    uint32_t remaining;     // 0xD610 afterwards
    uint32_t freeImages;    // the card's StorageInfo afterwards
};

class CamsimCardRig {
public:
    CamsimCardRig(bool hook, uint32_t cardSeconds, uint32_t cardFreeSeconds) : hook_(hook)
    {
        camsim::Options options;
        options.cardSeconds = cardSeconds;
        options.cardFreeSeconds = cardFreeSeconds;
        options.clock = clock.source();
        sim = std::make_unique<camsim::Simulator>(options);
        if (hook) {
            // A small file per capture; what the card loses is the recording's, not the file's.
            sim->setCaptureHook([](const camsim::CaptureRequest &request) {
                camsim::CapturedFile f;
                f.video = request.kind != camsim::CaptureKind::Photo;
                f.content.assign(1000, 0x42);
                return std::vector<camsim::CapturedFile>{f};
            });
        }
        sim->setCaptureDelayMs(0);
    }

    bool start() { return sim->start() && drv.cameraInit(portText(*sim), kPatientSeconds) == 0; }

    size_t captured() const
    {
        size_t n = 0;
        for (const auto &o : sim->objects())
            n += o.handle >= 100 && o.handle < 0x00100000;
        return n;
    }

    // Runs one step; an empty text when it went as asked, else what failed.
    std::string run(const Step &step)
    {
        switch (step.op) {
        case Op::Record:
        case Op::Stop: {
            const uint64_t mode = step.op == Op::Record ? 17 : 3;
            const size_t before = captured();
            if (drv.setDevicePropValue(0xD604, WireValue::ofUnsigned(kTypeUint16, mode)) != kRcOk)
                return "the mode was refused";
            // With a hook the recording's file is listed on the capture worker: wait for it.
            if (step.op == Op::Stop && hooked() && !waitFor([&] { return captured() > before; }))
                return "the recording's file was never listed";
            return "";
        }
        case Op::Advance:
            clock.advance(step.arg);
            return "";
        case Op::SetRemaining:
            return drv.setDevicePropValue(0xD610, WireValue::ofUnsigned(kTypeUint32, uint64_t(step.arg))) == kRcOk
                       ? ""
                       : "the remaining time was refused";
        case Op::TakePhoto: {
            const size_t before = captured();
            if (drv.capture(0) != 0)
                return "the capture was refused";
            return waitFor([&] { return captured() > before; }) ? "" : "the photo was never listed";
        }
        case Op::DeleteNewest: {
            uint32_t newest = 0;
            for (const auto &o : sim->objects())
                if (o.handle >= 100 && o.handle < 0x00100000)
                    newest = std::max(newest, o.handle);
            if (newest == 0)
                return "nothing captured to delete";
            return drv.deleteObject(newest) == kRcOk ? "" : "the delete was refused";
        }
        case Op::Format:
            return drv.formatStore(sim->cardStorageId()) == kRcOk ? "" : "the format was refused";
        }
        return "unknown step";
    }

    bool hooked() const { return hook_; }

private:
    bool hook_ = false;

public:
    HandClock clock;
    std::unique_ptr<camsim::Simulator> sim;
    PtpDriver drv;
};

// Catches a remaining recording time that stays put while the camera records (or after it),
// one that wraps round below zero on a full card, free space not given back when a recording
// or photo is deleted or the card formatted, a free image count that ignores all of it, and a
// card size given in the options (a demo camera's real-size card) that is not the one served.
TEST(CamsimCard, RemainingTimeFollowsWhatIsRecorded)
{
    struct Case {
        const char *name;
        bool hook;
        uint32_t cardSeconds, cardFreeSeconds;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a recording shortens the time as it runs, and only while it runs", false, 100, 50,
         {{Op::Record, 0, 50, 1000},
          {Op::Advance, 10, 40, 800},
          {Op::Advance, 15.5, 24, 490},
          {Op::Stop, 0, 24, 490},
          {Op::Advance, 100, 24, 490},
          {Op::Record, 0, 24, 490},
          {Op::Advance, 4, 20, 410},
          {Op::Stop, 0, 20, 410}}},
        {"a full card stays at zero (its recording ended there)", false, 100, 50,
         {{Op::SetRemaining, 3, 3, 60},
          {Op::Record, 0, 3, 60},
          {Op::Advance, 2, 1, 20},
          {Op::Advance, 1, 0, 0},
          {Op::Advance, 1000, 0, 0},
          {Op::Stop, 0, 0, 0},
          {Op::Advance, 10, 0, 0}}},
        {"deleting a recording gives its space back", true, 100, 50,
         {{Op::Record, 0, 50, 1000},
          {Op::Advance, 20, 30, 600},
          {Op::Stop, 0, 30, 600},
          {Op::DeleteNewest, 0, 50, 1000}}},
        {"a photo takes its size and gives it back", false, 100, 50,
         {{Op::TakePhoto, 0, 49, 999},
          {Op::DeleteNewest, 0, 50, 1000}}},
        {"formatting empties the card", false, 100, 50,
         {{Op::Record, 0, 50, 1000},
          {Op::Advance, 30, 20, 400},
          {Op::Stop, 0, 20, 400},
          {Op::Format, 0, 100, 2000}}},
        {"a card of the size the options give", false, 8500, 6000,
         {{Op::Record, 0, 6000, 120000},
          {Op::Advance, 60, 5940, 118800},
          {Op::Stop, 0, 5940, 118800},
          {Op::Format, 0, 8500, 170000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CamsimCardRig rig(c.hook, c.cardSeconds, c.cardFreeSeconds);
        ASSERT_TRUE(rig.start());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step &step = c.steps[i];
            ASSERT_EQ(rig.run(step), "");
            WireValue remaining;
            ASSERT_EQ(rig.drv.getDevicePropValue(0xD610, kTypeUint32, remaining), kRcOk);
            EXPECT_EQ(remaining.u, step.remaining);
            EXPECT_EQ(rig.sim->propertyValue(0xD610), step.remaining) << "the simulator's own reading";
            StorageInfoData storage;
            ASSERT_EQ(rig.drv.getStorageInfo(rig.sim->cardStorageId(), storage), kRcOk);
            EXPECT_EQ(storage.freeSpaceInImages, step.freeImages);
            EXPECT_LE(storage.freeSpaceInBytes, storage.maxCapacity);
        }
        rig.drv.cameraExit();
        rig.sim->stop();
    }
}

// The runs a simulator's worker was asked to make files for, as its capture hook saw them (the
// hook makes none).
class EndedRuns {
public:
    explicit EndedRuns(camsim::Simulator &sim)
    {
        sim.setCaptureHook([this](const camsim::CaptureRequest &request) {
            std::lock_guard lock(mutex_);
            runs_.push_back(request);
            return std::vector<camsim::CapturedFile>{};
        });
    }
    std::vector<camsim::CaptureRequest> operator()() const
    {
        std::lock_guard lock(mutex_);
        return runs_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<camsim::CaptureRequest> runs_;
};

// Catches a camera that ends its own recording or time-lapse when the host leaves (the mode 4
// that a host writes as its session ends, then the session's close), and a recorded-seconds
// property (0xD7FD) that does not count the run on, so that a host coming back finds the run
// gone or its clock at zero.
TEST(CamsimCard, RunGoesOnWhenTheHostLeaves)
{
    struct Case {
        const char *name;
        uint64_t run, stop;
        camsim::CaptureKind kind;
    };
    const Case cases[] = {
        {"a movie recording", 17, 1, camsim::CaptureKind::Video},
        {"a video time-lapse", 8, 10, camsim::CaptureKind::TimeLapseVideo},
        {"a still time-lapse", 7, 9, camsim::CaptureKind::TimeLapsePhotos},
    };
    auto mode = [](uint64_t m) { return WireValue::ofUnsigned(kTypeUint16, m); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CamsimCardRig rig(false, 100, 50);
        const EndedRuns endedRuns(*rig.sim);
        ASSERT_TRUE(rig.start());
        ASSERT_EQ(rig.drv.setDevicePropValue(0xD604, mode(c.run)), kRcOk);
        rig.clock.advance(7.5);
        WireValue seconds;
        ASSERT_EQ(rig.drv.getDevicePropValue(0xD7FD, kTypeUint32, seconds), kRcOk);
        EXPECT_EQ(seconds.u, 7u);

        // The host leaves: its mode 4 is refused, and the run outlives the session.
        EXPECT_EQ(rig.drv.setDevicePropValue(0xD604, mode(4)), kRcDeviceBusy);
        rig.drv.cameraExit();
        rig.clock.advance(5);
        PtpDriver again;
        ASSERT_EQ(again.cameraInit(portText(*rig.sim), kPatientSeconds), 0);
        WireValue current;
        ASSERT_EQ(again.getDevicePropValue(0xD604, kTypeUint16, current), kRcOk);
        EXPECT_EQ(current.u, c.run);
        ASSERT_EQ(again.getDevicePropValue(0xD7FD, kTypeUint32, seconds), kRcOk);
        EXPECT_EQ(seconds.u, 12u);
        EXPECT_TRUE(endedRuns().empty()) << "nothing ended while the host was away";

        // The new host's stop ends the run that started before it came, with its whole length.
        ASSERT_EQ(again.setDevicePropValue(0xD604, mode(c.stop)), kRcOk);
        ASSERT_TRUE(waitFor([&] { return !endedRuns().empty(); })) << "the run's end reached the camera's worker";
        const auto runs = endedRuns();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].kind, c.kind);
        EXPECT_DOUBLE_EQ(runs[0].seconds, 12.5);
        // Without a run the session's end is the plain mode write it always was.
        EXPECT_EQ(again.setDevicePropValue(0xD604, mode(4)), kRcOk);
        again.cameraExit();
        rig.sim->stop();
    }
}

// Catches a file listed (and so downloaded) while its content is still being made: the demo
// camera encodes its card's videos after the camera answers, and a library opened meanwhile
// listed them at their filler's size and downloaded the filler.
TEST(CamsimCard, ListingWaitsForContentBeingMade)
{
    CamsimCardRig rig(false, 100, 50);
    ASSERT_TRUE(rig.start());
    camsim::SimObject video;
    for (const camsim::SimObject &o : rig.sim->objects())
        if (!o.isFolder() && o.frameRate != 0)
            video = o;
    ASSERT_NE(video.handle, 0u);
    const std::vector<uint8_t> clip(video.size + 4321, 0x5A);
    std::atomic<bool> made{false};
    rig.sim->prepareContent([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the encoding's own time
        rig.sim->setObjectContent(video.handle, clip);
        made = true;
    });
    std::vector<uint32_t> handles;
    ASSERT_EQ(rig.drv.getObjectHandles(0xFFFFFFFF, 0, 0, handles), kRcOk);
    EXPECT_TRUE(made) << "the card was listed before its content was made";
    ObjectInfoData info;
    ASSERT_EQ(rig.drv.getObjectInfo(video.handle, info), kRcOk);
    EXPECT_EQ(info.compressedSize, clip.size());
    EXPECT_EQ(rig.sim->objectContent(video.handle), clip);
    rig.drv.cameraExit();
    rig.sim->stop();
}

// Catches a recording that goes on past a full card (a camera stops it there), a stop that its
// clients never hear of unless they ask, and a file that holds more than the card could take.
TEST(CamsimCard, FullCardEndsTheRecording)
{
    CamsimCardRig rig(false, 100, 50);
    const EndedRuns endedRuns(*rig.sim);
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.run({Op::SetRemaining, 3, 0, 0}), "");
    ASSERT_EQ(rig.drv.setDevicePropValue(0xD604, WireValue::ofUnsigned(kTypeUint16, 3)), kRcOk);
    ASSERT_EQ(rig.drv.setDevicePropValue(0xD604, WireValue::ofUnsigned(kTypeUint16, 17)), kRcOk);
    rig.clock.advance(5);
    // Nobody asks: the camera stops by itself and says why on the event connection.
    bool full = false, stopped = false;
    for (int i = 0; i < 20 && !full; ++i) {
        uint16_t code = 0;
        uint32_t params[3] = {};
        ASSERT_EQ(rig.drv.waitForEvent(kPatientSeconds * 1000, code, params), 0);
        full = code == kEvtStoreFull && params[0] == rig.sim->cardStorageId();
        stopped = stopped || (code == kEvtVendor && params[0] == 0xD001 && params[1] == 1);
    }
    EXPECT_TRUE(full) << "no StoreFull for the card";
    EXPECT_TRUE(stopped) << "the recording's end was not sent before it";
    WireValue value;
    ASSERT_EQ(rig.drv.getDevicePropValue(0xD604, kTypeUint16, value), kRcOk);
    EXPECT_EQ(value.u, 3u) << "back in the mode it recorded from";
    ASSERT_EQ(rig.drv.getDevicePropValue(0xD610, kTypeUint32, value), kRcOk);
    EXPECT_EQ(value.u, 0u);
    ASSERT_TRUE(waitFor([&] { return !endedRuns().empty(); })) << "the recording's file was made";
    const auto runs = endedRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_DOUBLE_EQ(runs[0].seconds, 3.0) << "the file holds what fit, not the time until someone looked";
    // The host's own stop, sent as it hears of the full card, is taken and ends nothing more.
    EXPECT_EQ(rig.drv.setDevicePropValue(0xD604, WireValue::ofUnsigned(kTypeUint16, 3)), kRcOk);
    rig.clock.advance(5);
    ASSERT_EQ(rig.drv.getDevicePropValue(0xD604, kTypeUint16, value), kRcOk);
    EXPECT_EQ(endedRuns().size(), 1u);
    rig.drv.cameraExit();
    rig.sim->stop();
}

}  // namespace
