// PTP/IP framing and dataset parsers: round trips of what the simulator sends, and refusal of
// lengths and counts that point past the data.
#include <gtest/gtest.h>

#include "ptp/ptp_codec.h"
#include "ptp/ptp_codes.h"
#include "ptp/ptp_datasets.h"
#include "ptp/ptpip_packet.h"

using namespace wcam::ptp;

namespace {

std::vector<uint8_t> le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Catches a header length accepted below the header size or above the cap.
TEST(PtpIpFraming, HeaderLengthIsBounded)
{
    struct Case { const char *name; uint32_t length; bool ok; };
    const Case kCases[] = {{"below header", 7, false}, {"header only", 8, true}, {"at cap", kMaxPacket, true},
                           {"above cap", kMaxPacket + 1, false}, {"huge", 0xFFFFFFFF, false}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> h = le32(c.length);
        auto t = le32(kOperationResponse);
        h.insert(h.end(), t.begin(), t.end());
        PacketHeader out;
        EXPECT_EQ(parseHeader(h, kMaxPacket, out), c.ok);
    }
}

// Catches a response or event with more parameters than the container allows being taken.
TEST(PtpIpFraming, ParameterCountsAreBounded)
{
    Container c;
    c.code = kRcOk;
    c.transactionId = 7;
    c.nparams = 5;
    auto packet = buildResponse(c);
    Container out;
    EXPECT_TRUE(parseResponse(std::span(packet).subspan(8), out));
    EXPECT_EQ(out.nparams, 5u);
    auto six = packet;
    six.insert(six.end(), 4, 0);
    EXPECT_FALSE(parseResponse(std::span(six).subspan(8), out));
    EXPECT_FALSE(parseEvent(std::span(packet).subspan(8), out));  // 5 > 3 for an event
    auto partial = packet;
    partial.push_back(0);
    EXPECT_FALSE(parseResponse(std::span(partial).subspan(8), out));
}

// Catches an encoder and parser that disagree on DeviceInfo.
TEST(PtpDatasets, DeviceInfoRoundTrip)
{
    DeviceInfoData d;
    d.standardVersion = 100;
    d.operations = {0x1001, 0x9601};
    d.properties = {0xD604};
    d.manufacturer = "camsim";
    d.model = "Modèle 360";
    d.serialNumber = "S1";
    DeviceInfoData out;
    ASSERT_TRUE(parseDeviceInfo(encodeDeviceInfo(d), out));
    EXPECT_EQ(out.operations, d.operations);
    EXPECT_EQ(out.model, d.model);
    EXPECT_EQ(out.serialNumber, "S1");
}

// Catches counts and string lengths used before checking them against the data.
TEST(PtpDatasets, MalformedDatasetsAreRefused)
{
    DeviceInfoData d;
    d.manufacturer = "camsim";
    auto good = encodeDeviceInfo(d);

    auto truncated = good;
    truncated.resize(good.size() - 1);
    auto countBeyond = good;
    // Operations count sits after u16, u32, u16, empty string (1 byte), u16.
    auto huge = le32(0x40000000);
    std::copy(huge.begin(), huge.end(), countBeyond.begin() + 11);
    auto unterminated = good;
    // Manufacturer string: count, then chars; the NUL's place gets a letter.
    // Fixed fields (11 bytes) and five empty arrays (20 bytes) come first.
    const size_t m = 31;
    ASSERT_EQ(good[m], 7);  // "camsim" + NUL
    unterminated[m + 1 + 12] = 'x';
    auto longString = good;
    longString[m] = 200;  // more characters than remain

    DeviceInfoData out;
    EXPECT_TRUE(parseDeviceInfo(good, out));
    EXPECT_FALSE(parseDeviceInfo(truncated, out));
    EXPECT_FALSE(parseDeviceInfo(countBeyond, out));
    EXPECT_FALSE(parseDeviceInfo(unterminated, out));
    EXPECT_FALSE(parseDeviceInfo(longString, out));
}

// Catches an enumeration or a property list count trusted before reserving, and array types taken.
TEST(PtpDatasets, PropDescAndPropListBounds)
{
    PropDescData d;
    d.code = 0xD604;
    d.dataType = kTypeUint16;
    d.getSet = 1;
    d.factoryDefault = d.current = WireValue::ofUnsigned(kTypeUint16, 3);
    d.formFlag = 2;
    for (uint16_t v : {1, 2, 3})
        d.enumValues.push_back(WireValue::ofUnsigned(kTypeUint16, v));
    auto bytes = encodePropDesc(d);
    PropDescData out;
    ASSERT_TRUE(parsePropDesc(bytes, out));
    EXPECT_EQ(out.enumValues.size(), 3u);
    EXPECT_EQ(out.current.u, 3u);
    auto many = bytes;
    many[many.size() - 7] = 0xFF;  // enumeration count low byte
    many[many.size() - 8] = 0xFF;
    EXPECT_FALSE(parsePropDesc(many, out));

    std::vector<PropListEntry> entries(1);
    entries[0].handle = 5;
    entries[0].code = 0xDC44;
    entries[0].value = WireValue::ofString("A.JPG");
    auto list = encodePropList(entries);
    std::vector<PropListEntry> parsed;
    ASSERT_TRUE(parsePropList(list, parsed));
    EXPECT_EQ(parsed[0].value.str, "A.JPG");
    auto arrayType = list;
    arrayType[10] = 0x06;
    arrayType[11] = 0x40;  // 0x4006: array of UINT32
    EXPECT_FALSE(parsePropList(arrayType, parsed));
    auto countBeyond = list;
    countBeyond[0] = 0xFF;
    countBeyond[1] = 0xFF;
    EXPECT_FALSE(parsePropList(countBeyond, parsed));
}

// Catches signed values read without sign extension.
TEST(PtpDatasets, SignedValuesAreExtended)
{
    WireValue v;
    const uint8_t bytes[] = {0xFE, 0xFF};
    ASSERT_TRUE(parseValue(bytes, kTypeInt16, v));
    EXPECT_EQ(v.i, -2);
    EXPECT_FALSE(parseValue(bytes, 0x4004, v));  // arrays are refused
}

}  // namespace
