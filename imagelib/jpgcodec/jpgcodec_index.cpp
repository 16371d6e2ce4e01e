// Entry-point index of the JPEG decoder: bit offsets and DC predictors recorded at regular MCUs of
// a sequential scan, given out and taken back as a JpgCodecIndex blob.
#include "jpgcodec_index.h"

#include <cstring>

namespace pano::jpg {

namespace {

// Stores the value little-endian one byte at a time, so the blob layout does not depend on host
// byte order or on the alignment of p.
void putU32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Reads back what putU32 wrote: byte 0 is the lowest byte.
uint32_t getU32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Entries and blob bytes of an index with this interval; false when they do not fit the format.
bool indexGeometry(const JpgCodecDecoder *d, int64_t interval, int64_t &perRow, int64_t &entries, int64_t &bytes) {
    // An interval below 1 would divide by zero or give a negative count in the ceiling division
    // below.
    if (interval < 1)
        return false;
    // Ceiling division gives one entry per started group of columns: mcuCols 100, interval 32
    // gives 4 entries per row, at columns 0, 32, 64 and 96.
    perRow = (d->mcuCols + interval - 1) / interval;
    entries = d->mcuRows * perRow;
    // A 16-byte header, then a 4-byte bit offset per entry, then 2 bytes of predictor per
    // component per entry: 50 rows of 4 entries with nf 3 give 16 + 200 * 10 = 2016 bytes.
    bytes = 16 + entries * (4 + 2 * int64_t(d->nf));
    // The header stores entries * nf in 32 bits, so a larger product is refused here.
    return entries * d->nf <= int64_t(UINT32_MAX);
}

} // namespace

// Allocator::release ignores null blocks, so this also serves to reset a state that was never
// created.
void indexRelease(JpgCodecDecoder *d, IndexState &index) {
    d->alloc.release(index.blob);
    d->alloc.release(index.filled);
    index = IndexState{};
}

int32_t indexCreate(JpgCodecDecoder *d, IndexState &index, int64_t interval) {
    // Any earlier index in this slot is dropped first, so on every failure below the slot is left
    // empty.
    indexRelease(d, index);
    int64_t perRow, entries, bytes;
    if (!indexGeometry(d, interval, perRow, entries, bytes))
        return JPGCODEC_ERR_ARGUMENT;
    index.blob = static_cast<uint8_t *>(d->alloc.allocate(size_t(bytes)));
    // Allocator::allocate zeroes the block, so every entry starts out not yet recorded.
    index.filled = static_cast<uint8_t *>(d->alloc.allocate(size_t(entries)));
    if (!index.blob || !index.filled) {
        indexRelease(d, index);
        return JPGCODEC_ERR_MEMORY;
    }
    index.bytes = bytes;
    index.interval = interval;
    index.perRow = perRow;
    index.entries = entries;
    // The same four header fields that indexSet checks before accepting a blob.
    putU32(index.blob, JPGCODEC_INDEX_MAGIC);
    putU32(index.blob + 4, uint32_t(interval));
    putU32(index.blob + 8, uint32_t(entries));
    putU32(index.blob + 12, uint32_t(entries * d->nf));
    return 0;
}

static void record(JpgCodecDecoder *d, IndexState &index, const ScanState &st, int64_t row, int64_t col) {
    // Only MCUs whose column is a multiple of the interval are entry points; a complete index is
    // frozen.
    if (!index.blob || index.complete || col % index.interval)
        return;
    // Row-major entry number: interval 32 and perRow 4 put row 2, column 64 at entry 2 * 4 + 2 =
    // 10.
    int64_t e = row * index.perRow + col / index.interval;
    // The first visit to an entry wins, so decoding the same MCU again does not overwrite it.
    if (e >= index.entries || index.filled[e])
        return;
    index.filled[e] = 1;
    // The bit position is truncated to 32 bits.
    putU32(index.blob + 16 + 4 * e, uint32_t(st.reader.bitPosition()));
    // The predictor area starts after all the offsets, nf predictors of 2 bytes per entry.
    uint8_t *preds = index.blob + 16 + 4 * index.entries + 2 * d->nf * e;
    for (int c = 0; c < d->nf; ++c) {
        // Each predictor is kept as a 16-bit two's-complement value, low byte first.
        auto v = uint16_t(int16_t(st.pred[c]));
        preds[2 * c] = uint8_t(v);
        preds[2 * c + 1] = uint8_t(v >> 8);
    }
}

void indexBeforeMcu(JpgCodecDecoder *d, const ScanState &st, int64_t row, int64_t col) {
    // A restart resets the predictors before this MCU: they were reset in beforeMcu already.
    record(d, d->index, st, row, col);
    // Both slots record at the same MCUs; each keeps only the columns that match its own interval.
    record(d, d->fine, st, row, col);
}

static void markComplete(IndexState &index) {
    if (!index.blob || index.complete)
        return;
    // An index is complete only when every entry was recorded; a scan that stops early leaves it
    // incomplete, and indexGet then does not give it out.
    for (int64_t e = 0; e < index.entries; ++e) {
        if (!index.filled[e])
            return;
    }
    index.complete = true;
}

void indexMarkComplete(JpgCodecDecoder *d) {
    markComplete(d->index);
    markComplete(d->fine);
}

int32_t indexBuild(JpgCodecDecoder *d) {
    // At least one slot must have been created first, for example by indexSetBudget.
    if (!d->index.blob && !d->fine.blob)
        return JPGCODEC_ERR_ARGUMENT;
    if (d->scanMode != JPGCODEC_SEQUENTIAL)
        return JPGCODEC_ERR_STATE;
    int32_t rc = decoderRunIndexPass(d);
    // Runs even when the pass failed, since completeness rests only on which entries were filled.
    indexMarkComplete(d);
    return rc;
}

int32_t indexGet(JpgCodecDecoder *d, JpgCodecBlob *out) {
    const IndexState *pick = nullptr;
    // The finer index is preferred when both are complete.
    if (d->fine.blob && d->fine.complete)
        pick = &d->fine;
    else if (d->index.blob && d->index.complete)
        pick = &d->index;
    if (!pick)
        return JPGCODEC_ERR_NOT_READY;
    // The blob points into the decoder's own buffer rather than a copy, so it is valid only until
    // that slot is released or recreated.
    JpgCodecBlob blob{pick->bytes, pick->blob};
    std::memcpy(out, &blob, sizeof blob);
    return 0;
}

int32_t indexSet(JpgCodecDecoder *d, const JpgCodecBlob &blob) {
    if (!blob.data)
        return JPGCODEC_ERR_ARGUMENT;
    if (d->scanMode != JPGCODEC_SEQUENTIAL)
        return JPGCODEC_ERR_STATE;
    if (blob.size < 16)
        return JPGCODEC_ERR_STATE;
    const auto *p = static_cast<const uint8_t *>(blob.data);
    int64_t perRow, entries, bytes;
    // Header and size must match the geometry this decoder computes for the stored interval.
    if (getU32(p) != JPGCODEC_INDEX_MAGIC || !indexGeometry(d, getU32(p + 4), perRow, entries, bytes) ||
        bytes != blob.size || getU32(p + 8) != entries || getU32(p + 12) != entries * d->nf)
        return JPGCODEC_ERR_STATE;
    // Offsets come from outside: each must lie inside the scan and follow its predecessor.
    const int64_t correction = entries ? d->seq.dataStart * 8 - int64_t(getU32(p + 16)) : 0;
    // The correction moves the first offset onto the scan start: a stored 8000 with dataStart 1200
    // (bit 9600) gives +1600 on every entry.
    int64_t previous = d->seq.dataStart * 8;
    for (int64_t e = 0; e < entries; ++e) {
        int64_t at = int64_t(getU32(p + 16 + 4 * e)) + correction;
        if (at < previous)
            return JPGCODEC_ERR_STATE;
        previous = at;
    }
    IndexState fresh;
    JpgCodecDecoder *self = d;
    // Built into a separate state before the current slots are released, so a failed allocation
    // leaves the existing index in place.
    if (int32_t rc = indexCreate(self, fresh, getU32(p + 4)))
        return rc;
    std::memcpy(fresh.blob, p, size_t(bytes));
    std::memset(fresh.filled, 1, size_t(entries));
    fresh.complete = true;
    fresh.loaded = true;
    fresh.correction = correction;
    // A loaded index replaces both slots: fine is emptied and the loaded one becomes the main
    // index.
    indexRelease(d, d->fine);
    indexRelease(d, d->index);
    d->index = fresh;
    return 0;
}

int32_t indexSetBudget(JpgCodecDecoder *d, int64_t budget) {
    if (d->scanMode != JPGCODEC_SEQUENTIAL)
        return 0;
    // Bytes that one more entry in every MCU row costs, which excludes the 16-byte header; nf 3
    // and 50 rows give 500.
    int64_t perEntryRow = (2 * int64_t(d->nf) + 4) * d->mcuRows;
    // A budget of 2000 then gives k 4 entries per row, and mcuCols 100 an interval of 25.
    int64_t k = budget > 0 ? budget / perEntryRow : 0;
    if (k < 1)
        k = 1;
    int64_t interval = d->mcuCols / k;
    if (interval < 1)
        interval = 1;
    IndexState &idx = d->index;
    if (!idx.blob)
        return indexCreate(d, idx, interval);
    // An unfinished index keeps its recorded entries when the interval is unchanged and is
    // restarted otherwise.
    if (!idx.complete) {
        if (idx.interval != interval)
            return indexCreate(d, idx, interval);
        return 0;
    }
    // A complete index coarser than wanted is kept, and the finer one is built in the fine slot;
    // one at or below the wanted interval is left alone.
    if (idx.interval > interval) {
        if (d->fine.blob && d->fine.interval == interval)
            return 0;
        return indexCreate(d, d->fine, interval);
    }
    return 0;
}

} // namespace pano::jpg
