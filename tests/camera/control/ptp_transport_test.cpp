// The PTP/IP transport and driver against the camera simulator: handshake, standard and vendor
// operations, data in both directions, malformed replies, time-outs, cancel and events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <camsim/simulator.h>

#include "ptp/ptp_codec.h"
#include "ptp/ptp_codes.h"
#include "ptp/ptp_driver.h"
#include "ptp/ptpip_connection.h"

using namespace wcam::ptp;

namespace {

// The sockets' time-out of the drivers whose answers are checked: on a loaded machine the
// simulator can answer later than a camera's 2 s. The tests of a time-out set their own.
constexpr int kPatientSeconds = 30;

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> okResponse(uint32_t tid)
{
    Container c;
    c.code = kRcOk;
    c.transactionId = tid;
    return buildResponse(c);
}

std::vector<uint8_t> dataReply(uint32_t tid, const std::vector<uint8_t> &data, uint64_t announced)
{
    return cat({buildStartData(tid, announced), buildData(kEndData, tid, data), okResponse(tid)});
}

class Transport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.start()); }
    void TearDown() override { sim_.stop(); }
    std::string portText() const { return "127.0.0.1:" + std::to_string(sim_.ptpPort()); }

    std::vector<camsim::ReceivedOperation> opsWithCode(uint16_t code) const
    {
        std::vector<camsim::ReceivedOperation> out;
        for (const auto &op : sim_.receivedOperations())
            if (op.code == code)
                out.push_back(op);
        return out;
    }

    camsim::Simulator sim_;
};

// Catches a broken handshake, OpenSession, dataset read or data-out phase.
TEST_F(Transport, HandshakeAndStandardOperations)
{
    PtpDriver drv;
    ASSERT_EQ(drv.cameraInit(portText(), kPatientSeconds), 0);
    auto open = opsWithCode(kOpOpenSession);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].params, std::vector<uint32_t>{1});

    DeviceInfoData info;
    ASSERT_EQ(drv.getDeviceInfo(info), kRcOk);
    EXPECT_EQ(info.standardVersion, 100);
    EXPECT_EQ(info.model, "camsim 360");
    EXPECT_NE(std::find(info.properties.begin(), info.properties.end(), 0xD604), info.properties.end());

    std::vector<uint32_t> ids;
    ASSERT_EQ(drv.getStorageIds(ids), kRcOk);
    ASSERT_EQ(ids, std::vector<uint32_t>{sim_.cardStorageId()});
    StorageInfoData storage;
    ASSERT_EQ(drv.getStorageInfo(ids[0], storage), kRcOk);
    EXPECT_EQ(storage.storageType, 4);
    EXPECT_EQ(drv.getStorageInfo(0x1234, storage), kRcInvalidStorageId);

    PropDescData desc;
    ASSERT_EQ(drv.getDevicePropDesc(0xD604, desc), kRcOk);
    EXPECT_EQ(desc.formFlag, 2);
    EXPECT_EQ(desc.current.u, 3u);
    EXPECT_EQ(desc.enumValues.size(), 9u);
    EXPECT_EQ(drv.getDevicePropDesc(0xD999, desc), kRcDevicePropNotSupported);

    EXPECT_EQ(drv.setDevicePropValue(0xD604, WireValue::ofUnsigned(kTypeUint16, 4)), kRcOk);
    EXPECT_EQ(sim_.propertyValue(0xD604), 4u);
    EXPECT_EQ(drv.setDevicePropValue(0xD604, WireValue::ofUnsigned(kTypeUint16, 5)), kRcInvalidDevicePropValue);
    EXPECT_EQ(drv.setDevicePropValue(0x5011, WireValue::ofString("20270101T000000")), kRcOk);
    EXPECT_EQ(sim_.propertyString(0x5011), "20270101T000000");
    WireValue v;
    ASSERT_EQ(drv.getDevicePropValue(0x5011, kTypeString, v), kRcOk);
    EXPECT_EQ(v.str, "20270101T000000");
    drv.cameraExit();
}

// Catches a malformed reply that crashes, is taken as success, or spoils the next connection.
TEST_F(Transport, MalformedRepliesFailCleanly)
{
    DeviceInfoData d;
    d.manufacturer = "camsim";
    d.model = "m";
    auto info = encodeDeviceInfo(d);
    auto truncated = info;
    truncated.resize(info.size() - 3);
    auto countBeyond = info;
    countBeyond[11] = 0xFF;
    countBeyond[12] = 0xFF;
    countBeyond[13] = 0xFF;
    auto unterminated = info;
    unterminated[unterminated.size() - 4 - 2 - 1 - 1] = 'x';  // the NUL of "m"
    Container six;
    six.code = kRcOk;
    six.transactionId = 1;
    auto sixParams = buildResponse(six);
    sixParams.insert(sixParams.end(), 24, 0);
    sixParams[0] = uint8_t(sixParams.size());
    std::vector<uint8_t> arrayList = {1, 0, 0, 0, 5, 0, 0, 0, 0x44, 0xDC, 0x06, 0x40, 0, 0, 0, 0};

    struct Case {
        const char *name;
        std::vector<uint8_t> raw;
        bool propList;  // ask for the object property list instead of the device info
    };
    const Case kCases[] = {
        {"length below 8", {4, 0, 0, 0, 7, 0, 0, 0}, false},
        {"length over cap", {0xFF, 0xFF, 0xFF, 0x7F, 7, 0, 0, 0}, false},
        {"truncated dataset", dataReply(1, truncated, truncated.size()), false},
        {"count beyond data", dataReply(1, countBeyond, countBeyond.size()), false},
        {"unterminated string", dataReply(1, unterminated, unterminated.size()), false},
        {"six response parameters", sixParams, false},
        {"StartData above destination", cat({buildStartData(1, 1ull << 40), okResponse(1)}), false},
        {"more data than announced", dataReply(1, info, 4), false},
        {"ObjectPropList array type", dataReply(1, arrayList, arrayList.size()), true},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        {
            PtpDriver drv;
            ASSERT_EQ(drv.cameraInit(portText(), kPatientSeconds), 0);
            sim_.setNextRawReply(c.raw);
            if (c.propList) {
                std::vector<PropListEntry> entries;
                EXPECT_NE(drv.getObjectPropList(entries), kRcOk);
            } else {
                DeviceInfoData out;
                EXPECT_NE(drv.getDeviceInfo(out), kRcOk);
            }
            sim_.closeConnections();
        }
        PtpDriver fresh;
        ASSERT_EQ(fresh.cameraInit(portText(), kPatientSeconds), 0);
        DeviceInfoData out;
        EXPECT_EQ(fresh.getDeviceInfo(out), kRcOk);
        EXPECT_EQ(out.model, "camsim 360");
    }
}

// Catches the late response of a timed-out transaction taken as the answer to the next one.
TEST_F(Transport, LateReplyOfTimedOutTransactionIsDiscarded)
{
    PtpDriver drv;
    ASSERT_EQ(drv.cameraInit(portText(), kPatientSeconds), 0);
    // The answer is held until the driver has given up on it (a delayed answer could still come
    // before a busy machine ran the timed-out read), then sent late.
    ASSERT_EQ(ptpSetTimeouts(drv.commandSocket(), 1), 0);
    sim_.setHoldOperation(kOpGetDeviceInfo, true);
    DeviceInfoData info;
    EXPECT_EQ(drv.getDeviceInfo(info), kErrTimeout);
    sim_.setHoldOperation(kOpGetDeviceInfo, false);
    ASSERT_TRUE(sim_.waitDataHeld());
    sim_.releaseData();
    ASSERT_EQ(ptpSetTimeouts(drv.commandSocket(), kPatientSeconds), 0);
    uint32_t value = 0xFFFFFFFF;
    EXPECT_EQ(drv.customOperation(0xD001, value, 0), kRcVendorCustomOk);
    EXPECT_EQ(value, 0xD001u);
}

// Stops the transfer from inside the data phase, as a download's cancel does.
class CancellingSink : public DataSink {
public:
    explicit CancellingSink(PtpDriver &d) : drv_(d) {}
    bool begin(uint64_t) override { return true; }
    bool write(std::span<const uint8_t> chunk) override
    {
        bytes += chunk.size();
        drv_.cancel();
        return true;
    }
    size_t bytes = 0;

private:
    PtpDriver &drv_;
};

// Catches a cancelled data phase that is reported as success or leaves the session out of step.
TEST_F(Transport, CancelledDataPhaseLeavesSessionUsable)
{
    PtpDriver drv;
    ASSERT_EQ(drv.cameraInit(portText(), kPatientSeconds), 0);
    CancellingSink sink(drv);
    EXPECT_EQ(drv.fileGet(21, 1, sink, 1ull << 30), -112);
    EXPECT_LT(sink.bytes, sim_.objectContent(21).size());
    DeviceInfoData info;
    EXPECT_EQ(drv.getDeviceInfo(info), kRcOk);
    VectorSink whole(1ull << 30);
    EXPECT_EQ(drv.fileGet(10, 1, whole, 1ull << 30), 0);
    EXPECT_EQ(whole.data(), sim_.objectContent(10));
}

// Catches a quick view copied into a buffer too small for it, or a short copy.
TEST_F(Transport, QuickViewExactAndOneByteLess)
{
    PtpDriver drv;
    ASSERT_EQ(drv.cameraInit(portText(), kPatientSeconds), 0);
    std::vector<uint8_t> expected = sim_.quickView(10);
    std::vector<uint8_t> buf(expected.size(), 0xAA);
    uint32_t len = uint32_t(buf.size() - 1);
    EXPECT_EQ(drv.ptpGetQuickView(10, buf.data(), len), kRcGeneralError);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xAA; }));
    len = uint32_t(buf.size());
    ASSERT_EQ(drv.ptpGetQuickView(10, buf.data(), len), kRcOk);
    EXPECT_EQ(len, expected.size());
    EXPECT_EQ(buf, expected);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[1], 0xD8);
    len = uint32_t(buf.size());
    EXPECT_EQ(drv.ptpGetQuickView(999, buf.data(), len), kRcInvalidObjectHandle);
}

// Catches a quick view answered OK without a data phase copied from the empty collection's null
// data (undefined behaviour the sanitizer build stops on): the length becomes 0, the buffer stays.
TEST_F(Transport, QuickViewWithoutDataPhase)
{
    PtpDriver drv;
    ASSERT_EQ(drv.cameraInit(portText(), kPatientSeconds), 0);
    sim_.setNextRawReply(okResponse(1));
    std::vector<uint8_t> buf(64, 0xAA);
    uint32_t len = uint32_t(buf.size());
    EXPECT_EQ(drv.ptpGetQuickView(10, buf.data(), len), kRcOk);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xAA; }));
}

// Catches a format that wipes an internal store or writes to a read-only card.
TEST_F(Transport, FormatOnlyTheReadWriteCard)
{
    struct Case { const char *name; camsim::StorageLayout layout; size_t formats; };
    const Case kCases[] = {{"card", camsim::StorageLayout::Card, 1},
                           {"internal first", camsim::StorageLayout::InternalFirst, 1},
                           {"read-only card", camsim::StorageLayout::ReadOnly, 0},
                           {"no storage", camsim::StorageLayout::None, 0}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        sim_.clearRecords();
        sim_.setStorageLayout(c.layout);
        PtpDriver drv;
        ASSERT_EQ(drv.cameraInit(portText(), kPatientSeconds), 0);
        EXPECT_EQ(drv.formatStorage(), kRcOk);
        auto formats = opsWithCode(kOpFormatStore);
        ASSERT_EQ(formats.size(), c.formats);
        if (c.formats) {
            EXPECT_EQ(formats[0].params.at(0), sim_.cardStorageId());
        }
        EXPECT_FALSE(drv.takeFormatLog().empty() && c.formats);
    }
}

// Catches the filesystem callbacks resolving the wrong folder, listing files of another folder
// or storage, naming folders as files, or overrunning the caller's name buffer.
TEST_F(Transport, FolderListingCallbacks)
{
    PtpDriver drv;
    ASSERT_EQ(drv.cameraInit(portText(), kPatientSeconds), 0);
    char store[32];
    std::snprintf(store, sizeof store, "/store_%08x", sim_.cardStorageId());
    const std::string photo = std::string(store) + "/DCIM/PHOTO";
    std::vector<uint32_t> expectFiles;
    uint32_t folderHandle = 0;
    for (const auto &o : sim_.objects())
        if (sim_.objectPath(o.handle) == "/DCIM/PHOTO")
            folderHandle = o.handle;
    for (const auto &o : sim_.objects())
        if (o.parent == folderHandle && !o.isFolder())
            expectFiles.push_back(o.handle);
    ASSERT_NE(folderHandle, 0u);
    ASSERT_FALSE(expectFiles.empty());

    std::vector<uint32_t> handles = {0xABCD};
    ASSERT_EQ(drv.file_handle_list_func(photo, 0, handles), 0);
    ASSERT_EQ(handles.size(), expectFiles.size() + 1) << "appends";
    EXPECT_EQ(handles[0], 0xABCDu);
    handles.erase(handles.begin());
    std::sort(handles.begin(), handles.end());
    std::sort(expectFiles.begin(), expectFiles.end());
    EXPECT_EQ(handles, expectFiles);

    char name[100];
    const uint32_t first = expectFiles.front();
    ASSERT_EQ(drv.file_list_func(photo, first, name, sizeof name), 0);
    const std::string path = sim_.objectPath(first);
    EXPECT_EQ(std::string(name), path.substr(path.rfind('/') + 1));
    char tiny[3] = {'x', 'x', 'x'};
    EXPECT_EQ(drv.file_list_func(photo, first, tiny, sizeof tiny), -1);
    EXPECT_EQ(tiny[0], 'x') << "no partial name";
    EXPECT_EQ(drv.file_list_func(photo, folderHandle, name, sizeof name), -1) << "a folder is not a file";
    EXPECT_EQ(drv.file_list_func("/", first, name, sizeof name), 0);

    handles.clear();
    EXPECT_NE(drv.file_handle_list_func(std::string(store) + "/DCIM/NOSUCH", 0, handles), 0);
    EXPECT_EQ(drv.file_handle_list_func("/DCIM/PHOTO", 0, handles), -1) << "no storage part";
    EXPECT_EQ(drv.file_handle_list_func("/store_zzzzzzzz/DCIM", 0, handles), -1);
    EXPECT_TRUE(handles.empty());
}

// Catches events lost, misparsed, or a wait that reports an event when none came.
TEST_F(Transport, EventsArriveOnTheEventConnection)
{
    PtpDriver drv;
    ASSERT_EQ(drv.cameraInit(portText(), kPatientSeconds), 0);
    uint16_t code = 0;
    uint32_t p[3] = {};
    ASSERT_EQ(drv.waitForEvent(100, code, p), 0);
    EXPECT_EQ(code, kEvtNone);
    sim_.sendVendorEvent(0xE300, 42);
    ASSERT_EQ(drv.waitForEvent(2000, code, p), 0);
    EXPECT_EQ(code, kEvtVendor);
    EXPECT_EQ(p[0], 0xE300u);
    EXPECT_EQ(p[1], 42u);
    sim_.closeConnections();
    int rc = 0;
    for (int i = 0; i < 20 && rc == 0; ++i)
        rc = drv.waitForEvent(100, code, p);
    EXPECT_NE(rc, 0);
}

// Catches a silent or vanished camera taken as an answer.
TEST_F(Transport, SilentAndClosedCameraFail)
{
    PtpDriver drv;
    ASSERT_EQ(drv.cameraInit(portText(), kPatientSeconds), 0);
    ASSERT_EQ(ptpSetTimeouts(drv.commandSocket(), 1), 0);
    sim_.setSilentOperation(kOpCustom, true);
    uint32_t value = 7;
    EXPECT_EQ(drv.customOperation(0xD001, value, 0), kErrTimeout);
    EXPECT_EQ(value, 7u);
    sim_.setSilentOperation(kOpCustom, false);
    sim_.closeConnections();
    EXPECT_NE(drv.customOperation(0xD001, value, 0), kRcVendorCustomOk);
    sim_.setInitFail(true);
    PtpDriver refused;
    EXPECT_NE(refused.cameraInit(portText(), 1), 0);
}

// Catches port texts taken apart wrongly.
TEST(PtpDriverPort, PortTextIsParsed)
{
    std::string host;
    uint16_t port = 0;
    EXPECT_TRUE(PtpDriver::parsePortText("127.0.0.1:15740", host, port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 15740);
    for (const char *bad : {"127.0.0.1", "127.0.0.1:", ":80", "127.0.0.1:99999", "127.0.0.1:8x"})
        EXPECT_FALSE(PtpDriver::parsePortText(bad, host, port)) << bad;
}

}  // namespace
