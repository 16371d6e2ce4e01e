// Record scan, base64 decoding and the parse of a deciphered record into its entry table.
#include <pano/record.h>

#include <algorithm>
#include <cstring>

namespace {

// Alphabet value of a base64 character, or -1 for any byte that ends the text.
int base64Value(unsigned char c)
{
    // Standard base64 order: 'A'..'Z' give 0..25, 'a'..'z' give 26..51 and digits give 52..61. The
    // padding '=' is not in the alphabet, so it ends the text like any other byte.
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Alphabet characters before the first other byte, never looking at or past text + avail.
size_t base64TextLength(const char *text, size_t avail)
{
    if (!text)
        return 0;
    size_t k = 0;
    while (k < avail && base64Value(static_cast<unsigned char>(text[k])) >= 0)
        ++k;
    return k;
}

uint32_t readU32le(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t readU16le(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

}  // namespace

int pano_record_find_tag(const uint8_t *data, int length, int *remaining)
{
    const int len = (data && length > 0) ? length : 0;
    // Tries each start from 0 up to len minus the tag length, so a match must fit wholly inside
    // len, and the first match wins.
    for (int pos = 0; pos + PANO_RECORD_TAG_LENGTH <= len; ++pos) {
        if (std::memcmp(data + pos, PANO_RECORD_TAG, PANO_RECORD_TAG_LENGTH) == 0) {
            // remaining counts from the tag's first byte to the end of the data, so a caller
            // recovers the tag offset as len - remaining.
            if (remaining)
                *remaining = len - pos;
            return 1;
        }
    }
    // With no tag, remaining is the length of the tail that is too short to hold a whole tag,
    // limited by len.
    if (remaining)
        *remaining = std::min(len, PANO_RECORD_TAG_LENGTH - 1);
    return 0;
}

int pano_base64_decoded_size(const char *text, size_t avail)
{
    const size_t k = base64TextLength(text, avail);
    // Every 4 characters decode to at most 3 bytes, rounded up, plus one byte for the zero the
    // decoder appends. For k = 6 this gives (9 / 4) * 3 + 1 = 7, while the decoder writes 4 bytes
    // and the zero.
    const size_t size = (k + 3) / 4 * 3 + 1;
    return size > size_t(INT32_MAX) ? INT32_MAX : int(size);
}

int pano_base64_decode(uint8_t *out, const char *text, size_t avail)
{
    const size_t k = base64TextLength(text, avail);
    size_t n = 0;
    uint32_t bits = 0;
    int held = 0;
    for (size_t i = 0; i < k; ++i) {
        // Each character adds 6 bits; after four characters the 24 bits are written high byte
        // first.
        bits = bits << 6 | uint32_t(base64Value(static_cast<unsigned char>(text[i])));
        if (++held == 4) {
            out[n++] = uint8_t(bits >> 16);
            out[n++] = uint8_t(bits >> 8);
            out[n++] = uint8_t(bits);
            bits = 0;
            held = 0;
        }
    }
    // A tail of 2 characters carries 1 byte, of 3 characters 2 bytes; a single one carries none.
    if (held == 2) {
        // Two characters hold 12 bits, whose top 8 are data, hence the shift of 4. Three
        // characters hold 18 bits, whose top 16 are data, hence shifts of 10 and 2.
        out[n++] = uint8_t(bits >> 4);
    } else if (held == 3) {
        out[n++] = uint8_t(bits >> 10);
        out[n++] = uint8_t(bits >> 2);
    }
    // out needs n + 1 bytes; pano_base64_decoded_size allows for them.
    out[n] = 0;
    return n > size_t(INT32_MAX) ? INT32_MAX : int(n);
}

int pano_record_parse(const uint8_t *record, int length, PanoRecordTable *table)
{
    // Return 1 means no tag and 2 means a short header or a total length beyond the bytes given;
    // entry_count is not set on either.
    if (!record || !table || length < PANO_RECORD_TAG_LENGTH)
        return 1;
    // The tag bytes are copied before the compare, so the table holds them even on a mismatch.
    std::memcpy(table->tag, record, PANO_RECORD_TAG_LENGTH);
    if (std::memcmp(record, PANO_RECORD_TAG, PANO_RECORD_TAG_LENGTH) != 0)
        return 1;
    if (length < PANO_RECORD_HEADER_LENGTH)
        return 2;
    // Little-endian header fields at bytes 16..23: the total length, then the declared entry
    // count.
    table->total_length = readU32le(record + 16);
    const uint32_t declared = readU32le(record + 20);
    if (table->total_length > uint32_t(length))
        return 2;

    const size_t end = size_t(length);
    size_t pos = PANO_RECORD_HEADER_LENGTH;
    uint32_t stored = 0;
    // Stops at the declared count, the table capacity or the end of the bytes, whichever comes
    // first; entries beyond capacity are dropped and 0 is still returned.
    for (uint32_t i = 0; i < declared && stored < PANO_RECORD_MAX_ENTRIES && pos < end; ++i) {
        // A truncated entry ends the parse: its head and its value must both fit.
        if (end - pos < 4)
            break;
        const uint16_t type = readU16le(record + pos);
        const uint16_t valueLength = readU16le(record + pos + 2);
        // end - pos - 4 cannot wrap because at least 4 bytes remain, and comparing this way avoids
        // overflowing pos + 4 + valueLength.
        if (end - pos - 4 < valueLength)
            break;
        // The value points into record, so the table is usable only while record lives.
        table->entries[stored++] = {type, valueLength, record + pos + 4};
        pos += 4 + size_t(valueLength);
    }
    table->entry_count = stored;
    return 0;
}

const PanoRecordEntry *pano_record_find_entry(const PanoRecordTable *table, uint16_t type)
{
    if (!table)
        return nullptr;
    // entry_count is capped so that a table filled elsewhere cannot push the scan past entries.
    // The first entry of the type wins; later duplicates cannot be reached.
    const uint32_t n = std::min<uint32_t>(table->entry_count, PANO_RECORD_MAX_ENTRIES);
    for (uint32_t i = 0; i < n; ++i) {
        if (table->entries[i].type == type)
            return &table->entries[i];
    }
    return nullptr;
}
