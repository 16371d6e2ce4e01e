// Conversion of queued records into listener events, through the fake client.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "FakePtpClient.h"
#include "event_convert.h"

using namespace wcam;
using wcam::test::FakePtpClient;

namespace {

// The event one row must produce: unset ints are 0, the string is empty, no handle means the event
// carries no file, and the file type defaults to 16, as for a plain object added.
struct Expect {
    Expect(int id_, int i1 = 0, int i2 = 0, int i3 = 0, std::string s1 = "", std::optional<int> handle = {},
           std::string path = "", int type = 16)
        : id(id_), int1(i1), int2(i2), int3(i3), str1(std::move(s1)), fileHandle(handle), filePath(std::move(path)),
          fileType(type)
    {
    }
    int id;
    int int1, int2, int3;
    std::string str1;
    std::optional<int> fileHandle;
    std::string filePath;
    int fileType;
};

// One input record with its conditions: offline is passed to convertEvent and withClient chooses
// between the fake and a null client; an expect of nullopt means no event at all.
struct Case {
    const char *name;
    int eventId, p1, p2, p3;
    bool offline;
    bool withClient;
    std::optional<Expect> expect;
};

// Fills every field, giving doubles and strings fixed non-zero values, so a test can tell which
// ids copy them and which leave them at zero or empty.
QueuedEvent record(const Case &c)
{
    QueuedEvent r;
    r.eventId = c.eventId;
    r.p1 = c.p1;
    r.p2 = c.p2;
    r.p3 = c.p3;
    r.d1 = 1.5;
    r.d2 = 2.5;
    r.d3 = 3.5;
    r.s1 = "one";
    r.s2 = "two";
    r.s3 = "three";
    return r;
}

} // namespace

// Catches any row of the conversion table delivering the wrong id, parameters or file, an event
// that needs the camera delivered offline, and a client call made without a client.
TEST(EventConvert, Table)
{
    // The fake reports this as the card's storage id; the store-full rows compare p1 with it, so
    // sd gives event 17 and sd + 1 gives none.
    const int sd = 0x00010001;
    // Vendor records (0xC601) with an unlisted code pass through: the id keeps 0xC601 in its upper
    // half and takes only the low 16 bits of p1, so 0xFFFF9999 becomes 0xC6019999, with p2 and p3
    // as the first two ints. Photo number 42 gives the name 00000042.JPG, zero-padded to eight
    // digits.
    const Case cases[] = {
        {"object added with path", 0x4002, 12, 1, 0, false, true, Expect{99, 0, 0, 0, "", 12, "/DCIM/FAKE0001.JPG", 1}},
        {"object added plain", 0x4002, 12, 0, 0, false, true, Expect{1, 0, 0, 0, "", 12, "", 16}},
        {"object added, no client", 0x4002, 12, 1, 0, false, false, Expect{99, 0, 0, 0, "", 12, "", 1}},
        {"object removed", 0x4003, 13, 0, 0, false, true, Expect{2, 0, 0, 0, "", 13}},
        {"object info changed", 0x4007, 14, 0, 0, false, true, Expect{3, 0, 0, 0, "", 14}},
        {"battery property", 0x4006, 0x5001, 80, 0, false, true, Expect{36, 80}},
        {"image size property", 0x4006, 0x5003, 0, 0, false, true, Expect{52}},
        {"white balance property", 0x4006, 0x5005, 0, 0, false, true, Expect{50}},
        {"capture delay property", 0x4006, 0x5012, 0, 0, false, true, Expect{51}},
        {"burst property", 0x4006, 0x5018, 0, 0, false, true, Expect{55}},
        {"video size property", 0x4006, 0xD605, 0, 0, false, true, Expect{53}},
        {"light frequency property", 0x4006, 0xD606, 0, 0, false, true, Expect{54}},
        {"other property", 0x4006, 0x5007, 0, 0, false, true, std::nullopt},
        {"device info", 0x4008, 0, 0, 0, false, true, Expect{49}},
        {"store full, SD id", 0x400A, sd, 0, 0, false, true, Expect{17}},
        {"store full, other store", 0x400A, sd + 1, 0, 0, false, true, std::nullopt},
        {"store full offline", 0x400A, sd, 0, 0, true, true, std::nullopt},
        {"store full, no client", 0x400A, sd, 0, 0, false, false, std::nullopt},
        {"capture complete", 0x400D, 0, 0, 0, false, true, Expect{35}},
        {"capture started", 0xC601, 0x3202, 0, 0, false, true, Expect{82}},
        {"vendor 3702", 0xC601, 0x3702, 0, 0, false, true, Expect{19}},
        {"vendor 370F", 0xC601, 0x370F, 0, 0, false, true, Expect{18}},
        {"vendor battery", 0xC601, 0x3801, 55, 0, false, true, Expect{36, 55}},
        {"record started", 0xC601, 0xD001, 17, 0, false, true, Expect{33}},
        {"record stopped", 0xC601, 0xD001, 1, 0, false, true, Expect{34}},
        {"record other value", 0xC601, 0xD001, 5, 0, false, true, std::nullopt},
        {"record offline", 0xC601, 0xD001, 17, 0, true, true, std::nullopt},
        {"time-lapse stopped", 0xC601, 0xD200, 0, 0, false, true, Expect{81}},
        {"camera disconnect", 0xC601, 0xE001, 0, 0, false, true, Expect{74, 1}},
        {"firmware check", 0xC601, 0xE300, 9, 0, false, true, Expect{96, 9}},
        {"vendor E301", 0xC601, 0xE301, 0, 0, false, true, Expect{97}},
        {"vendor E302", 0xC601, 0xE302, 0, 0, false, true, Expect{98}},
        {"photo number", 0xC601, 0xE700, 42, 0, false, true, Expect{100, 0, 0, 0, "00000042.JPG"}},
        {"vendor E701", 0xC601, 0xE701, 0, 0, false, true, Expect{101}},
        {"vendor E702", 0xC601, 0xE702, 0, 0, false, true, Expect{102}},
        {"pass-through", 0xC601, 0x1234, 7, 8, false, true,
         Expect{static_cast<int>(0xC6011234u), 7, 8}},
        {"pass-through high bits", 0xC601, static_cast<int>(0xFFFF9999u), 1, 2, false, true,
         Expect{static_cast<int>(0xC6019999u), 1, 2}},
        {"time-out", 0xF002, 0, 0, 0, false, true, std::nullopt},
        {"unknown PTP", 0x4001, 0, 0, 0, false, true, std::nullopt},
        {"stream error", 65, 1, 2, 3, false, true, Expect{65, 1, 2, 3}},
        {"stream closed", 66, 1, 2, 3, false, true, Expect{66}},
        {"connection lost notice", 74, 1, 0, 0, false, true, Expect{74}},
        {"cache state", 70, 4, 5, 6, false, true, Expect{70, 4}},
        {"reserved 87", 87, 4, 5, 6, false, true, Expect{87, 4}},
        {"statistics", 88, 4, 5, 6, false, true, Expect{88, 4, 5, 6}},
        {"unknown id", 5, 0, 0, 0, false, true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake for each row, so every row starts from the same client with only the
        // storage id set.
        FakePtpClient fake;
        fake.sdStorageId = sd;
        // A row without a client passes null: an object added with p2 of 1 still yields event 99
        // but with an empty path, and store full yields nothing.
        auto event = convertEvent(record(c), c.withClient ? &fake : nullptr, c.offline);
        // An ASSERT, so a row whose event presence is wrong ends the test before any field is read
        // through a null pointer.
        ASSERT_EQ(event != nullptr, c.expect.has_value());
        if (!event)
            continue;
        const Expect &e = *c.expect;
        EXPECT_EQ(event->getEventId(), e.id);
        EXPECT_EQ(event->getIntParam1(), e.int1);
        EXPECT_EQ(event->getIntParam2(), e.int2);
        EXPECT_EQ(event->getIntParam3(), e.int3);
        EXPECT_EQ(event->getStringParam1(), e.str1);
        // The file must be there exactly when the row gives a handle, and its size is expected to
        // be 0 in every row that has one.
        ASSERT_EQ(event->getFile() != nullptr, e.fileHandle.has_value());
        if (e.fileHandle) {
            EXPECT_EQ(event->getFile()->getHandle(), *e.fileHandle);
            EXPECT_EQ(event->getFile()->getPath(), e.filePath);
            EXPECT_EQ(event->getFile()->getType(), e.fileType);
            EXPECT_EQ(event->getFile()->getSize(), 0u);
        }
    }
}

// Catches doubles or strings dropped for the ids that carry them.
TEST(EventConvert, DoublesAndStrings)
{
    // Id 69 copies the record's doubles: the 1.5 and 3.5 come from record(), not from the case.
    Case progress{"progress", 69, 1, 2, 3, false, false, std::nullopt};
    auto e = convertEvent(record(progress), nullptr, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getDoubleParam1(), 1.5);
    EXPECT_EQ(e->getDoubleParam3(), 3.5);
    // Id 85 carries p1 and the three strings but not the doubles, so the record's d1 of 1.5 reads
    // back as 0.0.
    Case reserved{"reserved 85", 85, 9, 0, 0, false, false, std::nullopt};
    e = convertEvent(record(reserved), nullptr, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getIntParam1(), 9);
    EXPECT_EQ(e->getStringParam1(), "one");
    EXPECT_EQ(e->getStringParam2(), "two");
    EXPECT_EQ(e->getStringParam3(), "three");
    EXPECT_EQ(e->getDoubleParam1(), 0.0);
}
