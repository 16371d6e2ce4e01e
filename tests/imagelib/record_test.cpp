// The record scan, the bounded base64 decoder and the parse of a deciphered record.
#include <pano/record.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct B64Case {
    const char *name;
    std::string text;
    std::string decoded;
};

// Decoding must stop at the first non-alphabet byte and handle short tails as specified.
TEST(Base64, DecodesBoundedText)
{
    const B64Case cases[] = {
        {"full groups", "TWFueQ", "Many"},
        {"with = padding", "TWFueQ==", "Many"},
        {"3-character tail gives 2 bytes", "TWFueSE", "Many!"},
        {"single leftover character ignored", "TWFuQ", "Man"},
        {"leading line break", "\nTWFu", ""},
        {"NUL ends the text", std::string("TWFu\0TWFu", 9), "Man"},
        {"empty", "", ""},
    };
    for (const B64Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int size = pano_base64_decoded_size(c.text.data(), c.text.size());
        std::vector<uint8_t> out(size_t(size), 0xEE);
        const int n = pano_base64_decode(out.data(), c.text.data(), c.text.size());
        ASSERT_EQ(n, int(c.decoded.size()));
        ASSERT_LT(n, size);
        EXPECT_EQ(std::string(out.begin(), out.begin() + n), c.decoded);
        EXPECT_EQ(out[size_t(n)], 0);
    }
    EXPECT_EQ(pano_base64_decoded_size("QUJD", 4), 4);
}

// A text that runs to the end of an unterminated buffer must not be read past it (ASan).
TEST(Base64, StopsAtTheEndOfAnUnterminatedBuffer)
{
    const size_t n = 10;
    std::unique_ptr<char[]> text(new char[n]);
    std::memset(text.get(), 'A', n);
    const int size = pano_base64_decoded_size(text.get(), n);
    EXPECT_EQ(size, (10 + 3) / 4 * 3 + 1);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    EXPECT_EQ(pano_base64_decode(out.data(), text.get(), n), 7);
}

// The scan must take the first tag and report how much follows it.
TEST(RecordTag, FirstOccurrenceWins)
{
    std::string buffer = "xxBELMARTECHNOLOGY1234BELMARTECHNOLOGYyy";
    int remaining = -1;
    ASSERT_EQ(pano_record_find_tag(reinterpret_cast<const uint8_t *>(buffer.data()), int(buffer.size()), &remaining), 1);
    EXPECT_EQ(remaining, int(buffer.size()) - 2);

    const std::string shortOne = "BELMARTECHNOLOG";
    EXPECT_EQ(pano_record_find_tag(reinterpret_cast<const uint8_t *>(shortOne.data()), 15, &remaining), 0);
    EXPECT_EQ(remaining, 15);
    EXPECT_EQ(pano_record_find_tag(reinterpret_cast<const uint8_t *>(buffer.data()), 3, &remaining), 0);
    EXPECT_EQ(remaining, 3);
    // A tag that ends exactly at the buffer's end is found.
    const std::string atEnd = "abcBELMARTECHNOLOGY";
    ASSERT_EQ(pano_record_find_tag(reinterpret_cast<const uint8_t *>(atEnd.data()), int(atEnd.size()), &remaining), 1);
    EXPECT_EQ(remaining, 16);
}

void putU16(Bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void putU32(Bytes &b, uint32_t v)
{
    putU16(b, uint16_t(v));
    putU16(b, uint16_t(v >> 16));
}

// A deciphered record with `entries` entries of `valueLength` bytes each, type = index + 100.
Bytes record(uint32_t declaredCount, int entries, uint16_t valueLength, uint32_t totalLength = 0)
{
    Bytes r(PANO_RECORD_TAG, PANO_RECORD_TAG + 16);
    Bytes body;
    for (int i = 0; i < entries; ++i) {
        putU16(body, uint16_t(100 + i));
        putU16(body, valueLength);
        body.insert(body.end(), valueLength, uint8_t(i));
    }
    putU32(r, totalLength ? totalLength : uint32_t(28 + body.size()));
    putU32(r, declaredCount);
    putU32(r, 0);
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

// The parse must never read past the record, cap the table at 32 entries and report bad heads.
TEST(RecordParse, Cases)
{
    struct Case {
        const char *name;
        Bytes data;
        int result;
        uint32_t entries;
    };
    Bytes truncated = record(3, 3, 10, 28 + 3 * 14 - 4);
    truncated.resize(truncated.size() - 4);  // the last entry's value runs past the end
    Bytes badTag = record(1, 1, 4);
    badTag[0] = 'X';
    Bytes under28 = record(0, 0, 0);
    under28.resize(27);
    const Case cases[] = {
        {"40 entries store 32", record(40, 40, 2), 0, 32},
        {"entry past the end keeps the earlier ones", truncated, 0, 2},
        {"total length beyond the data", record(2, 2, 4, 1000), 2, 0},
        {"under 28 bytes", under28, 2, 0},
        {"bad tag", badTag, 1, 0},
        {"count smaller than the entries present", record(1, 3, 4), 0, 1},
        {"zero-length values", record(5, 5, 0), 0, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PanoRecordTable table{};
        EXPECT_EQ(pano_record_parse(c.data.data(), int(c.data.size()), &table), c.result);
        EXPECT_EQ(table.entry_count, c.entries);
        for (uint32_t i = 0; i < table.entry_count; ++i) {
            EXPECT_EQ(table.entries[i].type, 100 + i);
            EXPECT_GE(table.entries[i].value, c.data.data());
            EXPECT_LE(table.entries[i].value + table.entries[i].length, c.data.data() + c.data.size());
        }
    }
}

// A type that occurs twice is found at its first occurrence.
TEST(RecordParse, FirstOfADuplicatedTypeWins)
{
    Bytes r(PANO_RECORD_TAG, PANO_RECORD_TAG + 16);
    putU32(r, 28 + 2 * 6);
    putU32(r, 2);
    putU32(r, 0);
    for (uint8_t v : {1, 2}) {
        putU16(r, PANO_ENTRY_LENS_MODE);
        putU16(r, 2);
        r.push_back(v);
        r.push_back(v);
    }
    PanoRecordTable table{};
    ASSERT_EQ(pano_record_parse(r.data(), int(r.size()), &table), 0);
    const PanoRecordEntry *e = pano_record_find_entry(&table, PANO_ENTRY_LENS_MODE);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value[0], 1);
    EXPECT_EQ(pano_record_find_entry(&table, PANO_ENTRY_CAMERA_UUID), nullptr);
}

}  // namespace
