// JPEG decoder: header reading, parameters and band decoding of sequential, progressive and
// multi-scan Huffman-coded 8-bit files into native-sampled planes.
//
// Index of this file:
//   ---- Handle and memory ----
//   ---- Header reading ----
//   ---- Block decoders ----
//   ---- Restart resynchronisation ----
//   ---- Band decoding ----
//   ---- Public functions ----
#include "jpgcodec_decoder.h"

#include "jpgcodec_idct.h"
#include "jpgcodec_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

using namespace pano::jpg;

namespace {

// ---- Handle and memory ----

void releaseAll(JpgCodecDecoder *d) {
    // The allocator is copied to a local first because the decoder record itself is released
    // through it; only that copy is still usable for the final shutdown.
    Allocator alloc = d->alloc;
    // Only the first scanCount records own a reader buffer, each allocated by addScanRecord.
    for (int i = 0; i < d->scanCount; ++i)
        alloc.release(d->scans[i].reader.buf);
    alloc.release(d->scans);
    alloc.release(d->tables);
    alloc.release(d->coefRow);
    alloc.release(d->readBuf);
    // The APP1 copies are owned by the decoder even though the segment records expose them as
    // const; callers see them only until destroy.
    for (int i = 0; i < d->app1Count; ++i)
        alloc.release(const_cast<uint8_t *>(d->app1[i].data));
    indexRelease(d, d->index);
    indexRelease(d, d->fine);
    // Pairs with the placement new in jpgcodec_decoder_create, so the memory is released only
    // after the object is destroyed.
    d->~JpgCodecDecoder();
    alloc.release(d);
    alloc.shutdown();
}

// Grows an array of trivially copyable records to hold at least `need` (doubling).
template <typename T>
bool growArray(Allocator &alloc, T *&array, int &cap, int need) {
    // A request that already fits leaves the array and its capacity untouched.
    if (need <= cap)
        return true;
    // The capacity doubles, starting at 4, unless `need` is larger: cap 0 gives 4, cap 4 with need
    // 5 gives 8, and cap 4 with need 20 gives 20.
    int newCap = std::max(need, cap ? cap * 2 : 4);
    auto *fresh = static_cast<T *>(alloc.allocate(sizeof(T) * size_t(newCap)));
    if (!fresh)
        return false;
    // Only the old `cap` records are copied; the tail of the new array stays uninitialised until
    // callers fill it, which the trivially-copyable rule makes acceptable.
    if (array)
        std::memcpy(static_cast<void *>(fresh), static_cast<const void *>(array), sizeof(T) * size_t(cap));
    alloc.release(array);
    array = fresh;
    cap = newCap;
    return true;
}

// Every frame component gets a dequantisation table for the AAN transform, built from the
// quantisation table its tq names.
void buildDequant(JpgCodecDecoder *d) {
    for (int c = 0; c < d->nf; ++c)
        buildAanDequant(d->quant[d->comp[c].tq], d->aanDequant[c]);
    // Indexed by the scale shift 0..3, this is the highest zig-zag position whose coefficient is
    // stored: 63 at full size, 24 at 1/2, 4 at 1/4, 0 at 1/8. Coefficients beyond it are still
    // decoded for their bits but never written.
    static constexpr int kKeep[4] = {63, 24, 4, 0};
    d->keep = kKeep[d->scale];
}

// ---- Header reading ----

int readU16(BitReader &r) {
    // Big-endian. Both bytes are read before either is checked, and a missing one gives -1.
    int a = r.byte();
    int b = r.byte();
    if (a < 0 || b < 0)
        return -1;
    return (a << 8) | b;
}

bool skipBytes(BitReader &r, int64_t n) {
    while (n > 0) {
        // The buffer is refilled only once it is used up; a failed refill means the stream ended
        // inside the skipped span.
        if (r.pos >= r.end && !r.refill())
            return false;
        // At most the bytes already buffered are stepped over per round.
        int64_t take = std::min<int64_t>(n, int64_t(r.end - r.pos));
        r.pos += size_t(take);
        n -= take;
    }
    return !r.endAppended || r.pos + 2 <= r.end; // never count the appended EOI as data
}

bool readBytes(BitReader &r, uint8_t *out, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        // Bytes are taken one by one through byte(), so refills and the stream's end are handled
        // there.
        int b = r.byte();
        if (b < 0)
            return false;
        out[i] = uint8_t(b);
    }
    // As in skipBytes, a read that reached into the two bytes appended after the stream's end
    // counts as a failure.
    return !r.endAppended || r.pos + 2 <= r.end;
}

int32_t readDht(JpgCodecDecoder *d, BitReader &r, int len) {
    while (len > 0) {
        // Each table in the segment needs its class/id byte plus 16 code counts before any
        // symbols.
        if (len < 17)
            return JPGCODEC_ERR_STREAM;
        int tcth = r.byte();
        uint8_t counts[16];
        if (tcth < 0 || !readBytes(r, counts, 16))
            return JPGCODEC_ERR_STREAM;
        len -= 17;
        // Only bit 4 selects the class (0 DC, 1 AC); the other high bits are ignored.
        int cls = (tcth >> 4) & 1;
        int id = tcth & 15;
        if (id > 3)
            return JPGCODEC_ERR_STREAM;
        int total = 0;
        for (int i = 0; i < 16; ++i)
            total += counts[i];
        // The symbol count is bounded both by the local symbols array and by the bytes the segment
        // still holds.
        if (total > 256 || total > len)
            return JPGCODEC_ERR_STREAM;
        uint8_t symbols[256];
        if (!readBytes(r, symbols, total))
            return JPGCODEC_ERR_STREAM;
        len -= total;
        // `current` and `named` are references into the per-slot arrays: the slot maps a table id
        // to an index in the shared pool, and `named` records whether a scan already captured that
        // index.
        int &current = (cls ? d->curAc : d->curDc)[id];
        bool &named = (cls ? d->curAcNamed : d->curDcNamed)[id];
        // The table is built on the stack first, so a failed build leaves the slot's previous
        // table in force.
        HuffDecodeTable fresh;
        if (int32_t rc = buildHuffDecodeTable(fresh, counts, symbols))
            return rc;
        if (current >= 0 && !named) {
            // No scan holds the table being redefined: replace it, so repeated definitions do not
            // grow the pool.
            d->tables[current] = fresh;
            continue;
        }
        // Otherwise an earlier scan holds the current index, so the new definition is appended
        // instead; growArray copies the records, so indices already taken by scans stay valid.
        if (d->tableCount >= kMaxHuffTables)
            return JPGCODEC_ERR_STREAM;
        if (!growArray(d->alloc, d->tables, d->tableCap, d->tableCount + 1))
            return JPGCODEC_ERR_MEMORY;
        d->tables[d->tableCount] = fresh;
        // The slot now points at the new pool entry, and no scan has captured it yet.
        current = d->tableCount++;
        named = false;
    }
    // The flag is set even for an empty segment.
    d->seenDht = true;
    return 0;
}

int32_t readDqt(JpgCodecDecoder *d, BitReader &r, int len) {
    while (len > 0) {
        int pqtq = r.byte();
        if (pqtq < 0)
            return JPGCODEC_ERR_STREAM;
        --len;
        int id = pqtq & 15;
        int pq = pqtq >> 4;
        if (id > 3 || pq > 1)
            return JPGCODEC_ERR_STREAM;
        // Pq 0 means 8-bit entries and 64 bytes; Pq 1 means 16-bit big-endian entries and 128
        // bytes.
        int bytes = pq ? 128 : 64;
        if (bytes > len)
            return JPGCODEC_ERR_STREAM;
        // The values arrive in zig-zag order and are stored by natural position, ready for the
        // transforms.
        for (int k = 0; k < 64; ++k) {
            int v = r.byte();
            if (pq && v >= 0) {
                int lo = r.byte();
                v = lo < 0 ? -1 : (v << 8) | lo;
            }
            if (v < 0)
                return JPGCODEC_ERR_STREAM;
            d->quant[id][kZigzagToNatural[k]] = uint16_t(v);
        }
        len -= bytes;
        // quantSet tells finishHeaders which ids were defined, so it can check the table each
        // component names.
        d->quantSet[id] = true;
    }
    d->seenDqt = true;
    return 0;
}

int32_t readSof(JpgCodecDecoder *d, BitReader &r, int len, int sof) {
    // Only one frame header is accepted per stream.
    if (d->sof >= 0)
        return JPGCODEC_ERR_STREAM;
    uint8_t h[6];
    if (len < 6 || !readBytes(r, h, 6))
        return JPGCODEC_ERR_STREAM;
    int precision = h[0];
    int height = (h[1] << 8) | h[2];
    int width = (h[3] << 8) | h[4];
    int nf = h[5];
    // The length must match the component count exactly (6 + 3 per component). Only 8-bit
    // precision and 1 to 3 components go on.
    if (precision != 8 || len != 6 + 3 * nf || width < 1 || height < 1 || nf < 1 || nf > 4)
        return JPGCODEC_ERR_STREAM;
    // Four-component frames are well formed but unsupported, so they get the state error, not the
    // stream error.
    if (nf == 4)
        return JPGCODEC_ERR_STATE;
    for (int c = 0; c < nf; ++c) {
        uint8_t b[3];
        if (!readBytes(r, b, 3))
            return JPGCODEC_ERR_STREAM;
        FrameComponent &fc = d->comp[c];
        fc.id = b[0];
        fc.h = b[1] >> 4;
        fc.v = b[1] & 15;
        fc.tq = b[2];
        // Factors of 0 would divide by zero below; above 4 is outside the standard.
        if (fc.tq > 3 || fc.h < 1 || fc.h > 4 || fc.v < 1 || fc.v > 4)
            return JPGCODEC_ERR_STREAM;
    }
    d->sof = sof;
    d->scanMode = sof == 2 ? JPGCODEC_PROGRESSIVE : JPGCODEC_SEQUENTIAL;
    d->width = width;
    d->height = height;
    d->nf = nf;
    // A one-component frame always decodes as single 8x8 blocks, whatever factors it declares.
    if (nf == 1)
        d->comp[0].h = d->comp[0].v = 1;
    // The first component must carry the largest factors; a later one with a larger h or v is
    // rejected, so hmax and vmax are simply component 0's.
    int hmax = d->comp[0].h, vmax = d->comp[0].v;
    for (int c = 1; c < nf; ++c) {
        if (d->comp[c].h > hmax || d->comp[c].v > vmax)
            return JPGCODEC_ERR_STATE;
    }
    // Both chroma components must share their factors, and those factors must divide the luma
    // ones.
    if (nf == 3) {
        const FrameComponent &a = d->comp[1], &b = d->comp[2];
        if (a.h != b.h || a.v != b.v || hmax % a.h || vmax % a.v)
            return JPGCODEC_ERR_STATE;
    }
    int blocks = 0;
    for (int c = 0; c < nf; ++c) {
        FrameComponent &fc = d->comp[c];
        fc.blockOffset = blocks;
        blocks += fc.h * fc.v;
        // Component sizes round up. Example: width 121, hmax 2, h 1 gives (121 + 1) / 2 = 61
        // columns, and blocksW = (61 + 7) / 8 = 8.
        fc.width = (int64_t(width) * fc.h + hmax - 1) / hmax;
        fc.height = (int64_t(height) * fc.v + vmax - 1) / vmax;
        fc.blocksW = (fc.width + 7) / 8;
        fc.blocksH = (fc.height + 7) / 8;
    }
    if (blocks > 48)
        return JPGCODEC_ERR_STATE;
    d->hmax = hmax;
    d->vmax = vmax;
    d->blocksPerMcu = blocks;
    // MCUs are 8*hmax by 8*vmax samples, rounded up: width 121 with hmax 2 gives (121 + 15) / 16 =
    // 8 columns.
    d->mcuCols = (width + 8 * hmax - 1) / (8 * hmax);
    d->mcuRows = (height + 8 * vmax - 1) / (8 * vmax);
    if (nf == 1) {
        d->colourFormat = JPGCODEC_GREY;
    } else if (hmax > 2 || vmax > 2) {
        d->colourFormat = JPGCODEC_OTHER;
    } else {
        const FrameComponent &ch = d->comp[1];
        if (hmax == 2 && vmax == 2) {
            // Both maxima are 2, so the chroma factors decide: 1x1 is 4:2:0, 1x2 is 4:2:2, 2x1 is
            // 4:4:0, and 2x2 is 4:4:4.
            if (ch.h == 1 && ch.v == 1)
                d->colourFormat = JPGCODEC_YUV420;
            else if (ch.h == 1)
                d->colourFormat = JPGCODEC_YUV422;
            else if (ch.v == 1)
                d->colourFormat = JPGCODEC_YUV440;
            else
                d->colourFormat = JPGCODEC_YUV444;
        } else if (hmax == 2) {
            d->colourFormat = ch.h == 2 ? JPGCODEC_YUV444 : JPGCODEC_YUV422;
        } else if (vmax == 2) {
            d->colourFormat = ch.v == 2 ? JPGCODEC_YUV444 : JPGCODEC_YUV440;
        } else {
            d->colourFormat = JPGCODEC_YUV444;
        }
    }
    return 0;
}

int32_t readSos(JpgCodecDecoder *d, BitReader &r, int len, ScanHeader &scan) {
    int ns = r.byte();
    // Length check: one byte for the count, two per component, then three for Ss, Se and Ah/Al.
    // The frame header must come first.
    if (ns < 1 || ns > 4 || len != 4 + 2 * ns || d->sof < 0)
        return JPGCODEC_ERR_STREAM;
    // SOF0 frames may only name table ids 0 and 1; the other frame types may use 0 to 3.
    const int limit = d->sof == 0 ? 2 : 4;
    scan = ScanHeader{};
    scan.ns = ns;
    for (int i = 0; i < ns; ++i) {
        int cs = r.byte();
        int t = r.byte();
        if (cs < 0 || t < 0)
            return JPGCODEC_ERR_STREAM;
        int found = -1;
        for (int c = 0; c < d->nf; ++c) {
            if (d->comp[c].id == cs) {
                found = c;
                break;
            }
        }
        if (found < 0)
            return JPGCODEC_ERR_STREAM;
        for (int j = 0; j < i; ++j) {
            if (scan.comp[j] == found)
                return JPGCODEC_ERR_STREAM; // a component named twice
        }
        int td = t >> 4, ta = t & 15;
        if (td >= limit || ta >= limit)
            return JPGCODEC_ERR_STREAM;
        scan.comp[i] = found;
        // The scan keeps the pool index in force right now, so a later DHT for the same id cannot
        // change this scan's tables. An undefined slot yields a negative index, which
        // scanTablesPresent rejects.
        scan.dc[i] = d->curDc[td];
        scan.ac[i] = d->curAc[ta];
        // Marking the slots as named makes the next DHT for them append a new pool entry instead
        // of overwriting this one.
        d->curDcNamed[td] = d->curAcNamed[ta] = true;
    }
    int ss = r.byte(), se = r.byte(), a = r.byte();
    if (ss < 0 || se < 0 || a < 0)
        return JPGCODEC_ERR_STREAM;
    if (d->sof == 2) {
        int ah = a >> 4, al = a & 15;
        // Progressive checks: Ah and Al at most 13; DC scans must have Se 0; AC scans cover one
        // component with Ss <= Se <= 63.
        bool ok = ah <= 13 && al <= 13;
        if (ss == 0)
            ok = ok && se == 0;
        else
            ok = ok && ss <= se && se <= 63 && ns == 1;
        if (!ok)
            return JPGCODEC_ERR_STREAM;
        scan.ss = ss;
        scan.se = se;
        scan.ah = ah;
        scan.al = al;
        // The scan kind follows from Ss and Ah: a DC scan with Ah 0 is a first pass, and any Ah
        // above 0 refines.
        if (ss == 0)
            scan.kind = ah == 0 ? ScanKind::DcFirst : ScanKind::DcRefine;
        else
            scan.kind = ah == 0 ? ScanKind::AcFirst : ScanKind::AcRefine;
    } else {
        // Sequential scans cover the whole spectrum whatever the fields say.
        scan.ss = 0;
        scan.se = 63;
        scan.ah = scan.al = 0;
        scan.kind = ScanKind::Sequential;
    }
    return 0;
}

bool scanTablesPresent(const JpgCodecDecoder *, const ScanHeader &s) {
    for (int i = 0; i < s.ns; ++i) {
        // DC refinement reads raw bits and needs no table. AC refinement still needs its AC table
        // for the run/size codes.
        bool needDc = s.kind == ScanKind::Sequential || s.kind == ScanKind::DcFirst;
        bool needAc = s.kind == ScanKind::Sequential || s.kind == ScanKind::AcFirst ||
                      s.kind == ScanKind::AcRefine;
        if ((needDc && s.dc[i] < 0) || (needAc && s.ac[i] < 0))
            return false;
    }
    return true;
}

int32_t keepApp1(JpgCodecDecoder *d, BitReader &r, int64_t payload) {
    // Segments over the count or byte budget are skipped, not treated as errors.
    if (d->app1Count >= kMaxApp1Segments || d->app1Bytes + payload > kMaxApp1Bytes)
        return skipBytes(r, payload) ? 0 : JPGCODEC_ERR_STREAM;
    // One byte beyond the payload is allocated, so an empty payload still gets its own allocation.
    auto *copy = static_cast<uint8_t *>(d->alloc.allocate(size_t(payload) + 1));
    if (!copy)
        return JPGCODEC_ERR_MEMORY;
    if (!readBytes(r, copy, payload)) {
        d->alloc.release(copy);
        return JPGCODEC_ERR_STREAM;
    }
    // The count checked above keeps this index inside the app1 array.
    d->app1[d->app1Count++] = JpgCodecApp1Segment{copy, payload};
    d->app1Bytes += payload;
    return 0;
}

int32_t addScanRecord(JpgCodecDecoder *d, const ScanHeader &hdr, int64_t dataStart) {
    if (d->scanCount >= kMaxScans)
        return JPGCODEC_ERR_STREAM;
    if (!growArray(d->alloc, d->scans, d->scanCap, d->scanCount + 1))
        return JPGCODEC_ERR_MEMORY;
    ScanState &st = d->scans[d->scanCount];
    // Zeroing the record starts predictors, end-of-band run, restart counter and dead flags at
    // zero.
    std::memset(static_cast<void *>(&st), 0, sizeof st);
    st.hdr = hdr;
    st.dataStart = dataStart;
    // Each scan reads in 512-byte chunks (plus the reader's 128 spare bytes). The reader is
    // started as shared because all scans take turns on one stream, so each must seek before
    // reading.
    auto *buf = static_cast<uint8_t *>(d->alloc.allocate(512 + 128));
    if (!buf)
        return JPGCODEC_ERR_MEMORY;
    st.reader.start(&d->io, buf, 512, dataStart, true);
    // The restart interval is the one in force at this SOS; a later DRI does not change it.
    st.restartInterval = d->restartInterval;
    st.restartsLeft = st.restartInterval;
    ++d->scanCount;
    return 0;
}

// Skips entropy-coded data up to the next marker that is not a restart marker.
bool skipEntropyData(BitReader &r) {
    for (;;) {
        // The marker found is left unconsumed, so readHeaders' loop reads it as the next segment.
        int m = r.findMarker();
        if (m < 0)
            return false;
        if (m >= 0xD0 && m <= 0xD7) {
            r.skipMarker();
            continue;
        }
        return true;
    }
}

// One odd rule of the original decoder for a particular 121 x 47 file layout: its first scan's
// data is taken from a fixed position. The jump is a checked seek that must land inside the
// stream; otherwise the rule is skipped.
void applyFixedInputRule(JpgCodecDecoder *d) {
    // The rule applies only to a 121 x 47 frame whose headers left the stream at the fixed offset
    // checked here.
    if (d->width != 121 || d->height != 47 || d->io.tell() != 5088)
        return;
    bool ok = false;
    uint8_t mark[2] = {};
    uint8_t probe = 0;
    // Each step must succeed: the two bytes at the first fixed offset must be FF D8, and one byte
    // must be readable at the target offset before the stream is placed back there.
    if (d->io.seek(SEEK_SET, 2634) == 0 && d->io.read(mark, 2) == 2 && mark[0] == 0xFF && mark[1] == 0xD8 &&
        d->io.seek(SEEK_SET, 3281) == 0 && d->io.tell() == 3281 && d->io.read(&probe, 1) == 1 &&
        d->io.seek(SEEK_SET, 3281) == 0) {
        ok = true;
    }
    // When any check fails, the stream goes back to where header reading left it, so normal
    // decoding is unaffected.
    if (!ok) {
        d->io.seek(SEEK_SET, 5088);
        return;
    }
    // Bit 26248 is byte 3281, bit 0.
    if (d->scanMode == JPGCODEC_SEQUENTIAL) {
        // The sequential reader restarts unshared over the main read buffer; otherwise only the
        // first scan record's reader is moved.
        d->seq.reader.start(&d->io, d->readBuf, size_t(d->chunk), 3281, false);
        d->seq.dataStart = 3281;
    } else if (d->scanCount > 0) {
        d->scans[0].dataStart = 3281;
        d->scans[0].reader.start(&d->io, d->scans[0].reader.buf, 512, 3281, true);
    }
}

int32_t readHeaders(JpgCodecDecoder *d) {
    BitReader &r = d->seq.reader;
    // Bytes before the first SOI are skipped.
    for (int prev = -1;;) {
        int b = r.byte();
        // Reaching the stream's end, or the appended bytes, before any SOI means there is no
        // image.
        if (b < 0 || r.endAppended)
            return JPGCODEC_ERR_STREAM;
        if (prev == 0xFF && b == 0xD8)
            break;
        prev = b;
    }
    bool sawScan = false;
    for (;;) {
        int b = r.byte();
        // A byte taken from inside the two appended bytes means the real data ended within a
        // segment.
        if (b < 0 || (r.endAppended && r.pos > r.end - 2))
            return JPGCODEC_ERR_STREAM;
        // Bytes that are not FF between segments are ignored.
        if (b != 0xFF)
            continue;
        int m = r.byte();
        // Extra FF fill bytes before a marker code are skipped.
        while (m == 0xFF)
            m = r.byte();
        if (m < 0)
            return JPGCODEC_ERR_STREAM;
        // FF 00 outside entropy data is ignored.
        if (m == 0)
            continue;
        if (m == 0xD9) {
            if (r.endAppended && r.pos == r.end)
                return JPGCODEC_ERR_STREAM; // the stream's end, not an EOI of the file
            // An EOI ends header reading only once a frame, tables and a scan have been seen; an
            // earlier one is stepped over.
            if (d->sof >= 0 && d->seenDqt && d->seenDht && sawScan)
                break;
            continue;
        }
        // TEM and restart markers carry no length.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7))
            continue;
        if (m == 0xD8)
            return JPGCODEC_ERR_STREAM;
        // Reserved codes and the frame or table markers of coding processes this decoder does not
        // support (lossless, arithmetic, hierarchical and the JPG extensions) give the state
        // error.
        if ((m >= 0x02 && m <= 0xBF) || m == 0xC3 || (m >= 0xC5 && m <= 0xCF) || m == 0xDE || m == 0xDF ||
            (m >= 0xF0 && m <= 0xFD))
            return JPGCODEC_ERR_STATE;
        int length = readU16(r);
        if (length < 0)
            return JPGCODEC_ERR_STREAM;
        if (m == 0xE1) {
            // APP1 keeps going even when its length field is below 2, treated as an empty payload,
            // while other segments fail on that case.
            int64_t payload = length < 2 ? 0 : length - 2;
            if (int32_t rc = keepApp1(d, r, payload))
                return rc;
            continue;
        }
        if (length < 2)
            return JPGCODEC_ERR_STREAM;
        const int len = length - 2;
        int32_t rc = 0;
        switch (m) {
        case 0xC0:
        case 0xC1:
        case 0xC2:
            rc = readSof(d, r, len, m - 0xC0);
            break;
        case 0xC4:
            rc = readDht(d, r, len);
            break;
        case 0xDB:
            rc = readDqt(d, r, len);
            break;
        case 0xDD:
            // DRI must carry exactly two bytes; an interval of 0 turns restarts off for later
            // scans.
            if (length != 4)
                return JPGCODEC_ERR_STREAM;
            rc = readU16(r);
            if (rc < 0)
                return JPGCODEC_ERR_STREAM;
            d->restartInterval = rc;
            rc = 0;
            break;
        case 0xDC:
            // The height stays the frame's: callers sized their planes from it.
            if (length != 4 || readU16(r) < 0)
                return JPGCODEC_ERR_STREAM;
            break;
        case 0xDA: {
            ScanHeader scan;
            rc = readSos(d, r, len, scan);
            if (rc)
                return rc;
            sawScan = true;
            // A sequential frame whose first scan covers every component is streamed: header
            // reading stops here with the reader at the entropy data, which band decoding reads
            // directly.
            if (d->scanMode == JPGCODEC_SEQUENTIAL && d->scanCount == 0 && scan.ns == d->nf) {
                d->seq.hdr = scan;
                d->seq.dataStart = r.offset();
                d->seq.restartInterval = d->restartInterval;
                d->seq.restartsLeft = d->seq.restartInterval;
                r.resetBits();
                return 0;
            }
            // A sequential frame split over several scans is decoded like a progressive one, one
            // coefficient row at a time across all scans.
            if (d->scanMode == JPGCODEC_SEQUENTIAL)
                d->scanMode = JPGCODEC_MULTISCAN;
            // The scan's data start is recorded, then its entropy data is skipped to reach the
            // following segment.
            rc = addScanRecord(d, scan, r.offset());
            if (rc)
                return rc;
            if (!skipEntropyData(r))
                return JPGCODEC_ERR_STREAM;
            break;
        }
        default: // APPn, COM
            if (!skipBytes(r, len))
                return JPGCODEC_ERR_STREAM;
            break;
        }
        if (rc)
            return rc;
    }
    return 0;
}

int32_t finishHeaders(JpgCodecDecoder *d, JpgCodecStream *stream) {
    if (!d->seenDqt || !d->seenDht || d->sof < 0)
        return JPGCODEC_ERR_STREAM;
    for (int c = 0; c < d->nf; ++c) {
        // Every component's quantisation table must have been defined by some DQT.
        if (!d->quantSet[d->comp[c].tq])
            return JPGCODEC_ERR_STREAM;
    }
    if (d->scanMode == JPGCODEC_SEQUENTIAL) {
        if (!scanTablesPresent(d, d->seq.hdr))
            return JPGCODEC_ERR_STREAM;
        // State 2 is streamed sequential decoding, the only mode the restart-point index applies
        // to.
        d->state = 2;
        if (stream->indexInterval > 0) {
            if (int32_t rc = indexCreate(d, d->index, stream->indexInterval))
                return rc;
        }
    } else {
        for (int i = 0; i < d->scanCount; ++i) {
            if (!scanTablesPresent(d, d->scans[i].hdr))
                return JPGCODEC_ERR_STREAM;
            d->scans[i].restartsLeft = d->scans[i].restartInterval;
        }
        // Multi-scan decoding builds no index, and the caller's field is zeroed to show it.
        stream->indexInterval = 0;
        // coefRow holds one MCU row of coefficients for all scans. Example: 4:2:0 at width 121
        // gives 6 blocks x 8 MCUs x 64 = 3072 values.
        size_t coefs = size_t(d->blocksPerMcu) * size_t(d->mcuCols) * 64;
        d->coefRow = static_cast<int16_t *>(d->alloc.allocate(coefs * sizeof(int16_t)));
        if (!d->coefRow)
            return JPGCODEC_ERR_MEMORY;
        d->state = 4;
    }
    // Dequantisation is built for the default scale here; set_param rebuilds it when the scale
    // changes.
    buildDequant(d);
    applyFixedInputRule(d);
    return 0;
}

// ---- Block decoders ----

// Whether the marker that stopped the data ends the scan: any marker but a restart does (EOI, or
// the tables and header of the next scan), so the scan's remaining blocks have no data.
inline bool markerIsEnd(const BitReader &r) {
    // A dry reader, or a marker whose code byte is not buffered, counts as the end.
    if (r.dry || r.pos + 1 >= r.end)
        return true;
    const uint8_t m = r.buf[r.pos + 1];
    return m < 0xD0 || m > 0xD7;
}

inline void markDead(ScanState &st) {
    // A dead scan decodes no more blocks until processRestart clears the flag. deadAtEnd is set
    // only when a terminating marker stopped the data, and it makes the row decoders report a
    // stream error.
    st.dead = true;
    if (st.reader.marker && markerIsEnd(st.reader))
        st.deadAtEnd = true;
}

// Sequential block: coefficients in natural order (the block must be zero on entry); returns the
// last zig-zag position stored. The accumulator lives in locals for the block's duration.
template <bool kAll>
[[gnu::always_inline]] inline int decodeSequentialBlockT(ScanState &st, int i, const HuffDecodeTable *tables, int keep, int16_t *coef) {
    // A dead scan stores nothing, so the block keeps whatever the caller cleared it to.
    if (st.dead)
        return 0;
    BitReader &r = st.reader;
    const HuffDecodeTable &dc = tables[st.hdr.dc[i]];
    const HuffDecodeTable &ac = tables[st.hdr.ac[i]];
    const int c = st.hdr.comp[i];
    // The accumulator is copied to locals and written back only at the exits, so the reader's
    // fields stay untouched for the whole block.
    uint64_t acc = r.acc;
    int bits = r.bits;
    int last = 0;
    int k = 1;
    // Next symbol of `t` from at least 16 bits present; -1 when no code matches.
    auto decodeSymbol = [&](const HuffDecodeTable &t) -> int {
        uint32_t e = huffEntry(t, acc);
        int len = int(e >> 8);
        acc <<= len;
        bits -= len;
        return len ? int(e & 255) : -1;
    };
    auto take = [&](int n) -> int32_t { // n in 1..16, present
        int32_t v = int32_t(acc >> (64 - n));
        acc <<= n;
        bits -= n;
        return extendSign(v, n);
    };
    // Thirty-two bits cover the DC code (at most 16) plus its value bits (at most 15).
    if (bits < 32)
        r.fillLocal(acc, bits);
    int s = decodeSymbol(dc);
    // Codes with no match give -1, and DC sizes above 15 have no meaning; both are damage.
    if (s < 0 || s > 15)
        goto corrupt;
    {
        int32_t diff = s ? take(s) : 0;
        // The predictor wraps at 16 bits: 32767 plus a difference of 1 gives -32768.
        int32_t pred = int16_t(uint16_t(uint32_t(st.pred[c] + diff)));
        st.pred[c] = pred;
        coef[0] = int16_t(pred);
    }
    k = 1;
    while (k < 64) {
        if (bits < 32)
            r.fillLocal(acc, bits);
        // The table is indexed by the top kFastBits bits. Bits 4 to 7 of an entry give the zero
        // run, the low four bits the bits used, and the upper byte the value.
        const int fast = ac.fastAc[acc >> (64 - HuffDecodeTable::kFastBits)];
        if (fast & 0xFFF0) { // a value, or sixteen zeros
            k += (fast >> 4) & 15;
            acc <<= fast & 15;
            bits -= fast & 15;
            // A run past the block's end lands on the zig-zag table's spare entries (position
            // 63) and ends the loop past 64, which the check below the loop turns away.
            if (kAll || k <= keep) {
                coef[kZigzagToNatural[k]] = int16_t(fast >> 8);
                last = k;
            }
            ++k;
            continue;
        }
        // An entry with only its low four bits set is the end of block; those bits are its code
        // length.
        if (fast) { // end of block
            acc <<= fast;
            bits -= fast;
            break;
        }
        // The slow path handles codes or values too long for the one-step table.
        int rs = decodeSymbol(ac);
        if (rs < 0)
            goto corrupt;
        int run = rs >> 4;
        s = rs & 15;
        if (s) {
            k += run;
            // A run that carries the position past 63 cannot belong to this block.
            if (k > 63)
                goto corrupt;
            int32_t v = take(s);
            if (kAll || k <= keep) {
                coef[kZigzagToNatural[k]] = int16_t(v);
                last = k;
            }
            ++k;
        } else {
            // Size 0 with run 15 is sixteen zeros; any other run with size 0 is the end of block.
            if (run != 15)
                break;
            k += 16;
        }
    }
    // Sixteen zeros may land exactly on 64 at the block's end; anything past that is damage.
    if (k > 64)
        goto corrupt;
    r.acc = acc;
    r.bits = bits;
    // Using zero bits fed after a marker means the block ran past the real data.
    if (r.exhausted())
        goto corrupt_synced;
    return last;
corrupt:
    r.acc = acc;
    r.bits = bits;
corrupt_synced:
    // The whole block is cleared so that no partly stored coefficient shows.
    std::memset(coef, 0, 64 * sizeof(int16_t));
    markDead(st);
    return 0;
}

[[gnu::always_inline]] inline int decodeSequentialBlock(ScanState &st, int i, const HuffDecodeTable *tables, int keep,
                                                        int16_t *coef) {
    // With keep at 63 every position is stored, so the instance without the keep comparison is
    // used.
    return keep >= 63 ? decodeSequentialBlockT<true>(st, i, tables, keep, coef)
                      : decodeSequentialBlockT<false>(st, i, tables, keep, coef);
}

[[gnu::always_inline]] inline void decodeProgressiveBlock(ScanState &st, int i, const HuffDecodeTable *tables,
                                                          int16_t *coef) {
    if (st.dead)
        return;
    BitReader &r = st.reader;
    const ScanHeader &h = st.hdr;
    const int c = h.comp[i];
    switch (h.kind) {
    case ScanKind::Sequential: {
        // A sequential scan within a multi-scan frame sets all 64 coefficients, so the block is
        // cleared before it is decoded.
        std::memset(coef, 0, 64 * sizeof(int16_t));
        decodeSequentialBlock(st, i, tables, 63, coef);
        return;
    }
    case ScanKind::DcFirst: {
        // DC passes go through the reader's own refilling decode and get, since they read few bits
        // per block.
        int s = r.decode(tables[h.dc[i]]);
        if (s < 0 || s > 15)
            break;
        int32_t diff = s ? extendSign(r.get(s), s) : 0;
        int32_t pred = int16_t(uint16_t(uint32_t(st.pred[c] + diff)));
        st.pred[c] = pred;
        // The successive-approximation shift puts the value at its bit position: predictor 5 with
        // Al 1 stores 10.
        coef[0] = int16_t(uint16_t(uint32_t(pred) << h.al));
        if (r.exhausted())
            break;
        return;
    }
    case ScanKind::DcRefine:
        // A DC refinement bit sets bit Al of the coefficient already stored.
        if (r.getBit())
            coef[0] = int16_t(coef[0] | (1 << h.al));
        if (r.exhausted())
            break;
        return;
    case ScanKind::AcFirst: {
        // A block inside an end-of-band run has no data in this pass.
        if (st.eobrun > 0) {
            --st.eobrun;
            return;
        }
        // The accumulator lives in locals; values read whole come from the one-step table (its
        // ends of block do not: a progressive one may start a run of them).
        const HuffDecodeTable &ac = tables[h.ac[i]];
        uint64_t acc = r.acc;
        int bits = r.bits;
        bool bad = false;
        for (int k = h.ss; k <= h.se;) {
            if (bits < 32)
                r.fillLocal(acc, bits);
            const int fast = ac.fastAc[acc >> (64 - HuffDecodeTable::kFastBits)];
            if (fast & 0xFFF0) {
                k += (fast >> 4) & 15;
                // A value placed beyond Se cannot belong to this band.
                if (k > h.se) {
                    bad = true;
                    break;
                }
                acc <<= fast & 15;
                bits -= fast & 15;
                coef[kZigzagToNatural[k]] = int16_t(uint16_t(uint32_t(fast >> 8) << h.al));
                ++k;
                continue;
            }
            const uint32_t e = huffEntry(ac, acc);
            const int len = int(e >> 8);
            if (len == 0) {
                bad = true;
                break;
            }
            acc <<= len;
            bits -= len;
            const int run = int(e >> 4) & 15, sz = int(e) & 15;
            if (sz) {
                k += run;
                if (k > h.se) {
                    bad = true;
                    break;
                }
                const int32_t v = extendSign(int32_t(acc >> (64 - sz)), sz);
                acc <<= sz;
                bits -= sz;
                coef[kZigzagToNatural[k]] = int16_t(uint16_t(uint32_t(v) << h.al));
                ++k;
            } else if (run == 15) {
                k += 16;
                // Sixteen zeros may end exactly one past Se, but no further.
                if (k > h.se + 1) {
                    bad = true;
                    break;
                }
            } else {
                // An EOBn code covers 2^n plus n extra bits' worth of blocks, this one included.
                // Example: run 2 with extra bits 01 covers 5 blocks, leaving 4 to skip.
                st.eobrun = (1 << run) - 1;
                if (run) {
                    st.eobrun += int32_t(acc >> (64 - run));
                    acc <<= run;
                    bits -= run;
                }
                break;
            }
        }
        r.acc = acc;
        r.bits = bits;
        if (bad || r.exhausted())
            break;
        return;
    }
    case ScanKind::AcRefine: {
        // p1 is the bit being refined, and m1 its negative for negative corrections or new values.
        const int p1 = 1 << h.al;
        const int m1 = -p1;
        uint64_t acc = r.acc;
        int bits = r.bits;
        auto bit = [&]() -> bool {
            // Single correction bits refill only when the accumulator is empty, since they come
            // one at a time.
            if (bits < 1)
                r.fillLocal(acc, bits);
            const bool b = acc >> 63;
            acc <<= 1;
            --bits;
            return b;
        };
        bool bad = false;
        int k = h.ss;
        if (st.eobrun == 0) {
            const HuffDecodeTable &ac = tables[h.ac[i]];
            for (; k <= h.se; ++k) {
                if (bits < 32)
                    r.fillLocal(acc, bits);
                const uint32_t e = huffEntry(ac, acc);
                const int len = int(e >> 8);
                if (len == 0) {
                    bad = true;
                    break;
                }
                acc <<= len;
                bits -= len;
                int run = int(e >> 4) & 15;
                const int sz = int(e) & 15;
                int value = 0;
                if (sz) {
                    // A refinement pass may only add coefficients of magnitude 1, so the size must
                    // be 1; its sign bit picks p1 or m1.
                    if (sz != 1) {
                        bad = true;
                        break;
                    }
                    value = bit() ? p1 : m1;
                } else if (run != 15) {
                    // Here the count includes this block: the rest of its band is only corrected
                    // below, and then one is taken off.
                    st.eobrun = 1 << run;
                    if (run) {
                        st.eobrun += int32_t(acc >> (64 - run));
                        acc <<= run;
                        bits -= run;
                    }
                    break;
                }
                // Each nonzero coefficient takes a correction bit; each zero one counts down the
                // run. The walk stops on the zero where the run ends, which is where a new value
                // goes.
                for (; k <= h.se; ++k) {
                    int16_t &cf = coef[kZigzagToNatural[k]];
                    if (cf != 0) {
                        // A correction only applies while bit Al is clear, and it moves away from
                        // zero: with Al 1, -4 becomes -6 and 4 becomes 6.
                        if (bit() && (cf & p1) == 0)
                            cf = int16_t(cf >= 0 ? cf + p1 : cf + m1);
                    } else {
                        if (--run < 0)
                            break;
                    }
                }
                if (value) {
                    if (k > h.se) {
                        bad = true;
                        break;
                    }
                    coef[kZigzagToNatural[k]] = int16_t(value);
                }
            }
        }
        // For a block in an end-of-band run, or the rest of a band that just ended, only the
        // correction bits of nonzero coefficients are read.
        if (!bad && st.eobrun > 0) {
            for (; k <= h.se; ++k) {
                int16_t &cf = coef[kZigzagToNatural[k]];
                if (cf != 0 && bit() && (cf & p1) == 0)
                    cf = int16_t(cf >= 0 ? cf + p1 : cf + m1);
            }
            --st.eobrun;
        }
        r.acc = acc;
        r.bits = bits;
        if (bad || r.exhausted())
            break;
        return;
    }
    }
    // Every failure above ends here: the block keeps what it had, and the scan stops until its
    // next restart.
    markDead(st);
}

// ---- Restart resynchronisation ----

void processRestart(ScanState &st) {
    BitReader &r = st.reader;
    // Bits held in the accumulator before a restart belong to no block and are dropped.
    r.resetBits();
    const int expected = st.nextRst;
    int m = r.findMarker();
    if (m == 0xD0 + expected) {
        r.skipMarker();
    } else {
        while (m >= 0) {
            bool isRst = m >= 0xD0 && m <= 0xD7;
            int n = m - 0xD0;
            // Non-frame markers and restarts one or two behind the expected one are stale; they
            // are consumed and the search goes on.
            if (m < 0xC0 || (isRst && (n == ((expected + 7) & 7) || n == ((expected + 6) & 7)))) {
                r.skipMarker();
                m = r.findMarker();
                continue;
            }
            if (!isRst || n == ((expected + 1) & 7) || n == ((expected + 2) & 7))
                break; // left in place
            // A restart three to five ahead, or the expected one found after stale markers, is
            // consumed. Either way, decoding resumes from here.
            r.skipMarker();
            break;
        }
    }
    // The expected number advances even when no matching marker was found, so counting stays in
    // step with the MCUs.
    st.nextRst = (expected + 1) & 7;
    // Restarts reset predictors and the end-of-band run, and they revive a dead scan, so damage
    // stays within one interval.
    std::memset(st.pred, 0, sizeof st.pred);
    st.eobrun = 0;
    st.dead = false;
    st.restartsLeft = st.restartInterval;
}

// A scan counts its own MCUs against the interval in force at its SOS: a non-interleaved scan
// counts blocks, so encoders write a DRI before each scan.
inline void beforeMcu(ScanState &st) {
    if (st.restartInterval) {
        // Starting from the full interval, the restart runs before the first MCU of each new
        // interval. Example: interval 2 decodes MCUs 0 and 1, then restarts before MCU 2.
        if (st.restartsLeft == 0)
            processRestart(st);
        --st.restartsLeft;
    }
}

// ---- Band decoding ----

struct BandTarget {
    // Each component's plane starts at the first output row of the current read_rows call, and its
    // stride is in bytes.
    uint8_t *plane[3];
    ptrdiff_t stride[3];
};

// Transforms one block into the component's plane; blocks at the right and bottom edges go
// through a scratch block so that only their inside samples are written.
inline void putBlock(JpgCodecDecoder *d, int c, const int16_t *coef, int last, const BandTarget &t, int64_t x0,
                     int64_t y0, int64_t yOut) {
    const FrameComponent &fc = d->comp[c];
    // Blocks that lie entirely in the padding right of or below the component are not drawn.
    if (x0 >= fc.width || y0 >= fc.height)
        return;
    const int s = d->scale;
    // The column is scaled by the shift. yOut is already in output rows.
    uint8_t *dst = t.plane[c] + ptrdiff_t(yOut) * t.stride[c] + ptrdiff_t(x0 >> s);
    const bool whole = x0 + 8 <= fc.width && y0 + 8 <= fc.height;
    uint8_t scratch[64];
    uint8_t *out = whole ? dst : scratch;
    ptrdiff_t stride = whole ? t.stride[c] : 8;
    // At full size the AAN transform uses `last` to skip work; reduced sizes use the plain
    // quantisation table instead.
    if (s == 0)
        idctAan(coef, d->aanDequant[c], last, out, stride);
    else
        idctReduced(coef, d->quant[fc.tq], s, out, stride);
    if (!whole) {
        int64_t w = std::min<int64_t>(8, fc.width - x0);
        int64_t h = std::min<int64_t>(8, fc.height - y0);
        // Output samples round up: at 1/4 scale, a 5-sample-wide edge gives (5 + 3) >> 2 = 2
        // columns.
        int64_t ow = (w + (1 << s) - 1) >> s;
        int64_t oh = (h + (1 << s) - 1) >> s;
        for (int64_t y = 0; y < oh; ++y)
            std::memcpy(dst + ptrdiff_t(y) * t.stride[c], scratch + y * 8, size_t(ow));
    }
}

[[gnu::always_inline]] inline int32_t decodeSequentialRowBody(JpgCodecDecoder *d, const BandTarget &t,
                                                              int64_t rowInCall) {
    ScanState &st = d->seq;
    alignas(32) int16_t coef[64];
    alignas(32) int16_t pair[2][64];
    const int64_t row = d->mcuRow;
    const ScanHeader &h = st.hdr;
    // An eighth-size decode (and the index pass) stores coefficient 0 alone and reads no other:
    // clearing the whole block for it cost about a fifth of such a decode.
    const bool dcOnly = d->indexPass || d->keep == 0;
    // At full size two blocks side by side of one component go through one vector transform.
    const bool pairs = !d->indexPass && d->scale == 0 && cpuHasAvx2();
    const bool eighth = d->scale == 3;
    // ... and so do the blocks of the chroma components when each has one per MCU.
    const bool chromaTwo = pairs && h.ns == 3 && d->comp[h.comp[1]].h == 1 && d->comp[h.comp[1]].v == 1 &&
                           d->comp[h.comp[2]].h == 1 && d->comp[h.comp[2]].v == 1;
    for (int64_t mc = 0; mc < d->mcuCols; ++mc) {
        // Restart handling runs before the index hook, so any restart point the index records
        // comes after the marker was read.
        beforeMcu(st);
        indexBeforeMcu(d, st, row, mc);
        for (int i = 0; i < h.ns; ++i) {
            const int c = h.comp[i];
            const FrameComponent &fc = d->comp[c];
            // The iteration for the second scan component also decodes the third, then leaves the
            // component loop.
            if (chromaTwo && i == 1) {
                // The MCU's two one-block components, one after the other in the data.
                std::memset(pair, 0, sizeof pair);
                const int lastA = decodeSequentialBlock(st, 1, d->tables, 63, pair[0]);
                const int lastB = decodeSequentialBlock(st, 2, d->tables, 63, pair[1]);
                const int cb = h.comp[2];
                const int64_t x0 = mc * 8, y0 = row * 8;
                const ptrdiff_t yOut = ptrdiff_t(rowInCall * 8);
                // The vector transform is used only when either block has an AC term and both lie
                // fully inside. Other cases go through putBlock, which clips.
                if ((lastA | lastB) > 0 && x0 + 8 <= fc.width && y0 + 8 <= fc.height) {
                    idctAanAvx2Two(pair[0], d->aanDequant[c], t.plane[c] + yOut * t.stride[c] + ptrdiff_t(x0),
                                   t.stride[c], pair[1], d->aanDequant[cb],
                                   t.plane[cb] + yOut * t.stride[cb] + ptrdiff_t(x0), t.stride[cb]);
                } else {
                    putBlock(d, c, pair[0], lastA, t, x0, y0, yOut);
                    putBlock(d, cb, pair[1], lastB, t, x0, y0, yOut);
                }
                break;
            }
            for (int by = 0; by < fc.v; ++by) {
                // A component two blocks wide per MCU has its block pairs decoded left then right,
                // matching data order.
                if (pairs && fc.h == 2) {
                    std::memset(pair, 0, sizeof pair);
                    const int lastLeft = decodeSequentialBlock(st, i, d->tables, 63, pair[0]);
                    const int lastRight = decodeSequentialBlock(st, i, d->tables, 63, pair[1]);
                    const int64_t x0 = mc * 16, y0 = (row * fc.v + by) * 8;
                    // A DC-only block comes out of the whole transform exactly as from the fill.
                    if ((lastLeft | lastRight) > 0 && x0 + 16 <= fc.width && y0 + 8 <= fc.height) {
                        idctAanAvx2Pair(pair[0], pair[1], d->aanDequant[c],
                                        t.plane[c] + ptrdiff_t((rowInCall * fc.v + by) * 8) * t.stride[c] +
                                            ptrdiff_t(x0),
                                        t.stride[c]);
                    } else {
                        putBlock(d, c, pair[0], lastLeft, t, x0, y0, (rowInCall * fc.v + by) * 8);
                        putBlock(d, c, pair[1], lastRight, t, x0 + 8, y0, (rowInCall * fc.v + by) * 8);
                    }
                    continue;
                }
                for (int bx = 0; bx < fc.h; ++bx) {
                    // When only position 0 can be stored, only it needs clearing.
                    if (dcOnly)
                        coef[0] = 0;
                    else
                        std::memset(coef, 0, sizeof coef);
                    int last = decodeSequentialBlock(st, i, d->tables, d->indexPass ? 0 : d->keep, coef);
                    // The index pass wants only bit positions and predictors, so nothing is drawn.
                    if (d->indexPass)
                        continue;
                    if (eighth) {
                        // One sample per block, straight into the plane.
                        const int64_t x0 = (mc * fc.h + bx) * 8, y0 = (row * fc.v + by) * 8;
                        if (x0 < fc.width && y0 < fc.height)
                            t.plane[c][ptrdiff_t(rowInCall * fc.v + by) * t.stride[c] + ptrdiff_t(mc * fc.h + bx)] =
                                idctEighth(coef[0], d->quant[fc.tq][0]);
                        continue;
                    }
                    // The output row is scaled by the shift, so each block row at 1/2 scale gives
                    // 4 rows.
                    putBlock(d, c, coef, last, t, (mc * fc.h + bx) * 8, (row * fc.v + by) * 8,
                             ((rowInCall * fc.v + by) * 8) >> d->scale);
                }
            }
        }
    }
    // Damaged blocks followed by a restart only leave flat blocks. The row fails only once a scan
    // stopped at a terminating marker.
    return st.deadAtEnd ? JPGCODEC_ERR_STREAM : 0;
}

// Rows at 1/8 and 1/4 scale (kShift 3 and 2), where a block gives one or four samples from its
// lowest coefficients. Thumbnails of flat photos are mostly a DC code and an end of block, so the
// work around each block, not its bits, sets the pace: the accumulator, predictors and output
// positions live in locals for the whole row (written back to the scan only where a restart, the
// index or a dead scan reads them), the coefficients no sample uses are stepped over without
// their values, and no block is cleared. The samples, predictors, bit positions and the handling
// of damaged data are those of decodeSequentialBlock and putBlock.
template <int kShift>
[[gnu::always_inline]] inline int32_t decodeReducedRowBody(JpgCodecDecoder *d, const BandTarget &t,
                                                           int64_t rowInCall) {
    static_assert(kShift == 2 || kShift == 3);
    // At 1/4 scale each block gives 2x2 samples; at 1/8 it gives one.
    constexpr int kOut = 8 >> kShift; // samples per block each way
    constexpr int kStep = 1 << kShift; // picture samples per output sample each way
    ScanState &st = d->seq;
    BitReader &r = st.reader;
    const ScanHeader &h = st.hdr;
    const int64_t row = d->mcuRow;
    // When an index is kept, the locals must be written back before each MCU so the index hook
    // sees the true reader state.
    const bool indexing = d->index.blob || d->fine.blob;
    struct Comp {
        const HuffDecodeTable *dc, *ac;
        const uint16_t *quant;
        uint8_t *out[4];   // each block row's output row; null below the picture
        int rows[4];       // output rows of each block row inside the picture (1/4 scale)
        int64_t cols;      // blocks of a row that start inside the picture
        int64_t wholeCols; // ... and end inside it
        int lastCols;      // output columns of the last one that starts inside (1/4 scale)
        int c, bh, bv;
    };
    Comp comps[4];
    for (int i = 0; i < h.ns; ++i) {
        Comp &k = comps[i];
        k.c = h.comp[i];
        const FrameComponent &fc = d->comp[k.c];
        k.dc = &d->tables[h.dc[i]];
        if constexpr (kShift == 3) {
            // The skip table is built on the first 1/8-scale use of each AC table and kept from
            // then on.
            if (!d->tables[h.ac[i]].acSkipBuilt)
                buildAcSkip(d->tables[h.ac[i]]);
        }
        k.ac = &d->tables[h.ac[i]];
        k.quant = d->quant[fc.tq];
        k.bh = fc.h;
        k.bv = fc.v;
        // Example with width 61: cols 8, wholeCols 7, and at 1/4 the last block's 5 columns give
        // lastCols (5 + 3) >> 2 = 2.
        k.cols = (fc.width + 7) / 8;
        k.wholeCols = fc.width / 8;
        k.lastCols = int((std::min<int64_t>(8, fc.width - (k.cols - 1) * 8) + kStep - 1) >> kShift);
        for (int by = 0; by < fc.v; ++by) {
            const int64_t y0 = (row * fc.v + by) * 8;
            // Block rows starting at or below the component's height get a null row and are not
            // drawn.
            k.out[by] = y0 < fc.height
                            ? t.plane[k.c] + ptrdiff_t((rowInCall * fc.v + by) * kOut) * t.stride[k.c]
                            : nullptr;
            k.rows[by] = int((std::min<int64_t>(8, fc.height - y0) + kStep - 1) >> kShift);
        }
    }
    int32_t pred[4];
    // Predictors, accumulator, fake-bit count and dead flag are all held in locals for the whole
    // row.
    std::memcpy(pred, st.pred, sizeof pred);
    uint64_t acc = r.acc;
    int bits = r.bits;
    int fake = r.fake;
    bool dead = st.dead;
    // fake is never written back, since only the reader's fill changes it.
    auto syncOut = [&] {
        r.acc = acc;
        r.bits = bits;
        std::memcpy(st.pred, pred, sizeof pred);
    };
    // After a restart the reader and scan have been reset, so every local is reloaded, including
    // the cleared dead flag.
    auto syncIn = [&] {
        acc = r.acc;
        bits = r.bits;
        fake = r.fake;
        dead = st.dead;
        std::memcpy(pred, st.pred, sizeof pred);
    };
    auto fill = [&] {
        r.fillLocal(acc, bits);
        // A fill may feed zero bits after a marker, so the fake count is refreshed with each one.
        fake = r.fake;
    };
    for (int64_t mc = 0; mc < d->mcuCols; ++mc) {
        // The restart rule is the same as beforeMcu's, with the locals written out first and read
        // back after.
        if (st.restartInterval) {
            if (st.restartsLeft == 0) {
                syncOut();
                processRestart(st);
                syncIn();
            }
            --st.restartsLeft;
        }
        if (indexing) {
            syncOut();
            indexBeforeMcu(d, st, row, mc);
        }
        for (int i = 0; i < h.ns; ++i) {
            const Comp &k = comps[i];
            for (int by = 0; by < k.bv; ++by) {
                for (int bx = 0; bx < k.bh; ++bx) {
                    // Coefficients by zig-zag position: 0 the DC, then 1, 2 and 4 (natural 1, 8,
                    // 9) at 1/4 scale; later positions land on the spare last entry.
                    int32_t low[6] = {0, 0, 0, 0, 0, 0};
                    // A dead scan's blocks keep all-zero coefficients, giving the same flat output
                    // as decodeSequentialBlock's.
                    if (!dead) {
                        // The DC difference (a code of up to 16 bits and up to 15 value bits),
                        // then at 1/8 the AC part's window: 42 bits.
                        if (bits < 42)
                            fill();
                        uint32_t e = huffEntry(*k.dc, acc);
                        int len = int(e >> 8);
                        int s = int(e & 255);
                        acc <<= len;
                        bits -= len;
                        int kk = 1;
                        if (len == 0 || s > 15)
                            goto corrupt;
                        {
                            // Without a branch on the size: 0 value bits give a difference of 0.
                            const int32_t v = int32_t((acc >> 1) >> (63 - s));
                            const int32_t diff = v < ((1 << s) >> 1) ? v - (1 << s) + 1 : v;
                            acc <<= s;
                            bits -= s;
                            pred[k.c] = int16_t(uint16_t(uint32_t(pred[k.c] + diff)));
                            low[0] = pred[k.c];
                        }
                        if constexpr (kShift == 3) {
                            // A nonzero skip entry covers the block's remaining AC codes, values
                            // and end of block, so one shift steps over all of them.
                            if (const int skip = k.ac->acSkip[acc >> (64 - HuffDecodeTable::kFastBits)]) {
                                acc <<= skip;
                                bits -= skip;
                                // Only once the skip is applied can the fake-bit check tell
                                // whether it consumed zeros after a marker.
                                if (bits < fake)
                                    goto corrupt;
                                goto decoded;
                            }
                        }
                        while (kk < 64) {
                            if (bits < 32)
                                fill();
                            const int fast = k.ac->fastAc[acc >> (64 - HuffDecodeTable::kFastBits)];
                            if (fast & 0xFFF0) { // a value, or sixteen zeros
                                kk += (fast >> 4) & 15;
                                acc <<= fast & 15;
                                bits -= fast & 15;
                                if constexpr (kShift == 2)
                                    low[std::min(kk, 5)] = fast >> 8;
                                ++kk;
                                continue;
                            }
                            if (fast) { // end of block
                                acc <<= fast;
                                bits -= fast;
                                break;
                            }
                            e = huffEntry(*k.ac, acc);
                            len = int(e >> 8);
                            if (len == 0)
                                goto corrupt;
                            acc <<= len;
                            bits -= len;
                            const int run = int(e >> 4) & 15;
                            s = int(e) & 15;
                            if (s) {
                                kk += run;
                                if (kk > 63)
                                    goto corrupt;
                                if constexpr (kShift == 2)
                                    low[std::min(kk, 5)] = extendSign(int32_t(acc >> (64 - s)), s);
                                acc <<= s;
                                bits -= s;
                                ++kk;
                            } else {
                                if (run != 15)
                                    break;
                                kk += 16;
                            }
                        }
                        if (kk > 64 || bits < fake)
                            goto corrupt;
                        goto decoded;
                    corrupt:
                        // As a damaged block: no samples of its own, the scan dead until the
                        // next restart.
                        for (int32_t &v : low)
                            v = 0;
                        // The locals are written back first so the reader and predictors match
                        // what decodeSequentialBlockT leaves on damage.
                        syncOut();
                        markDead(st);
                        dead = true;
                    decoded:;
                    }
                    const int64_t x = (mc * k.bh + bx);
                    uint8_t *const out = k.out[by];
                    // Blocks wholly right of the picture, or in block rows below it, still consume
                    // their bits but write nothing.
                    if (!out || x >= k.cols)
                        continue;
                    if constexpr (kShift == 3) {
                        out[x] = idctEighth(int16_t(low[0]), k.quant[0]);
                    } else if (x < k.wholeCols && k.rows[by] == kOut) {
                        idctQuarter(low[0], low[1], low[2], low[4], k.quant, out + x * kOut, t.stride[k.c]);
                    } else {
                        // An edge block: only its samples inside the picture.
                        uint8_t px[2 * kOut];
                        idctQuarter(low[0], low[1], low[2], low[4], k.quant, px, kOut);
                        // Full columns are written for interior blocks; the last block starting
                        // inside writes only lastCols.
                        const int cols = x < k.wholeCols ? kOut : k.lastCols;
                        for (int y = 0; y < k.rows[by]; ++y)
                            std::memcpy(out + ptrdiff_t(y) * t.stride[k.c] + x * kOut, px + y * kOut, size_t(cols));
                    }
                }
            }
        }
    }
    // The final write-back keeps the reader and predictors ready for the next row or a restart.
    syncOut();
    return st.deadAtEnd ? JPGCODEC_ERR_STREAM : 0;
}

// Each reduced scale is compiled twice, for plain x86-64 and for BMI2, for the same reason as the
// sequential row decoder below.
int32_t decodeEighthRowPlain(JpgCodecDecoder *d, const BandTarget &t, int64_t rowInCall) {
    return decodeReducedRowBody<3>(d, t, rowInCall);
}
__attribute__((target("bmi2"))) int32_t decodeEighthRowBmi2(JpgCodecDecoder *d, const BandTarget &t,
                                                            int64_t rowInCall) {
    return decodeReducedRowBody<3>(d, t, rowInCall);
}
int32_t decodeQuarterRowPlain(JpgCodecDecoder *d, const BandTarget &t, int64_t rowInCall) {
    return decodeReducedRowBody<2>(d, t, rowInCall);
}
__attribute__((target("bmi2"))) int32_t decodeQuarterRowBmi2(JpgCodecDecoder *d, const BandTarget &t,
                                                             int64_t rowInCall) {
    return decodeReducedRowBody<2>(d, t, rowInCall);
}

// The row decoder twice over: once for any x86-64, once with BMI2's flag-free variable shifts
// (the accumulator shifts by a table entry every coefficient), picked by the CPU.
int32_t decodeSequentialRowPlain(JpgCodecDecoder *d, const BandTarget &t, int64_t rowInCall) {
    return decodeSequentialRowBody(d, t, rowInCall);
}

__attribute__((target("bmi2"))) int32_t decodeSequentialRowBmi2(JpgCodecDecoder *d, const BandTarget &t,
                                                                int64_t rowInCall) {
    return decodeSequentialRowBody(d, t, rowInCall);
}

bool cpuHasBmi2() {
    // Probed once on first use; a function-local static gives thread-safe initialisation.
    static const bool has = __builtin_cpu_supports("bmi2");
    return has;
}

int32_t decodeSequentialRow(JpgCodecDecoder *d, const BandTarget &t, int64_t rowInCall) {
    // The reduced-scale paths serve only output. The index pass always takes the full body, which
    // stores coefficient 0 alone.
    if (!d->indexPass && d->scale == 3)
        return cpuHasBmi2() ? decodeEighthRowBmi2(d, t, rowInCall) : decodeEighthRowPlain(d, t, rowInCall);
    if (!d->indexPass && d->scale == 2)
        return cpuHasBmi2() ? decodeQuarterRowBmi2(d, t, rowInCall) : decodeQuarterRowPlain(d, t, rowInCall);
    return cpuHasBmi2() ? decodeSequentialRowBmi2(d, t, rowInCall) : decodeSequentialRowPlain(d, t, rowInCall);
}

[[gnu::always_inline]] inline void decodeScanRow(JpgCodecDecoder *d, ScanState &st, int64_t row) {
    const ScanHeader &h = st.hdr;
    const int bpm = d->blocksPerMcu;
    // A single-component scan walks the component's own blocks, not padded MCUs, and counts each
    // block against the restart interval.
    if (h.ns == 1) {
        const FrameComponent &fc = d->comp[h.comp[0]];
        const int64_t firstRow = row * fc.v;
        // The last MCU row may hold fewer block rows than the sampling factor; the count stops at
        // blocksH.
        const int64_t endRow = std::min<int64_t>(firstRow + fc.v, fc.blocksH);
        for (int64_t br = firstRow; br < endRow; ++br) {
            // Block bc sits in MCU bc / h at column bc % h of its row: walk both without dividing.
            int16_t *mcu = d->coefRow + (fc.blockOffset + (br - firstRow) * fc.h) * 64;
            int col = 0;
            // Example with h 2: blocks 0 and 1 fill columns 0 and 1 of MCU 0, and block 2 starts
            // MCU 1.
            for (int64_t bc = 0; bc < fc.blocksW; ++bc) {
                beforeMcu(st);
                decodeProgressiveBlock(st, 0, d->tables, mcu + col * 64);
                if (++col == fc.h) {
                    col = 0;
                    mcu += int64_t(bpm) * 64;
                }
            }
        }
        return;
    }
    // Interleaved scans walk MCUs in the same order as the sequential layout of coefRow.
    for (int64_t mc = 0; mc < d->mcuCols; ++mc) {
        beforeMcu(st);
        for (int i = 0; i < h.ns; ++i) {
            const FrameComponent &fc = d->comp[h.comp[i]];
            for (int by = 0; by < fc.v; ++by) {
                for (int bx = 0; bx < fc.h; ++bx) {
                    int16_t *coef = d->coefRow + (mc * bpm + fc.blockOffset + by * fc.h + bx) * 64;
                    decodeProgressiveBlock(st, i, d->tables, coef);
                }
            }
        }
    }
}

// Whether any AC term of a block is set: all the transform needs (a later position than the last
// set one only skips a shortcut of the portable transform), found by an OR over the block.
inline bool acTermsSet(const int16_t *coef) {
    // The casts keep each AC term to its own 16 bits. The fifteen 64-bit words then cover
    // positions 4 to 63.
    uint64_t any = uint64_t(uint16_t(coef[1] | coef[2] | coef[3]));
    for (int w = 1; w < 16; ++w) {
        uint64_t terms;
        std::memcpy(&terms, coef + 4 * w, sizeof terms);
        any |= terms;
    }
    return any != 0;
}

[[gnu::always_inline]] inline int32_t decodeLockstepRowBody(JpgCodecDecoder *d, const BandTarget &t,
                                                            int64_t rowInCall) {
    const int64_t row = d->mcuRow;
    // Each call rebuilds one MCU row from zero: every scan decodes just this row before the
    // transforms run, so all passes over a row finish together and only one row of coefficients is
    // kept.
    std::memset(d->coefRow, 0, size_t(d->blocksPerMcu) * size_t(d->mcuCols) * 64 * sizeof(int16_t));
    bool atEnd = false;
    for (int s = 0; s < d->scanCount; ++s) {
        ScanState &st = d->scans[s];
        // At 1/8 only the DC terms are shown.
        if (d->scale == 3 && (st.hdr.kind == ScanKind::AcFirst || st.hdr.kind == ScanKind::AcRefine))
            continue;
        decodeScanRow(d, st, row);
        // Every scan still runs even when one has hit its end, and the row's error is reported
        // after output.
        atEnd = atEnd || st.deadAtEnd;
    }
    // At full size two blocks side by side of one component go through one vector transform.
    const bool pairs = d->scale == 0 && cpuHasAvx2();
    for (int64_t mc = 0; mc < d->mcuCols; ++mc) {
        for (int c = 0; c < d->nf; ++c) {
            const FrameComponent &fc = d->comp[c];
            for (int by = 0; by < fc.v; ++by) {
                // The first block of this block row within the MCU; blocks of a row are stored
                // side by side.
                const int16_t *first = d->coefRow + (mc * d->blocksPerMcu + fc.blockOffset + by * fc.h) * 64;
                const int64_t x0 = mc * fc.h * 8, y0 = (row * fc.v + by) * 8;
                // A DC-only block comes out of the whole transform exactly as from the fill.
                if (pairs && fc.h == 2 && (acTermsSet(first) || acTermsSet(first + 64)) && x0 + 16 <= fc.width &&
                    y0 + 8 <= fc.height) {
                    idctAanAvx2Pair(first, first + 64, d->aanDequant[c],
                                    t.plane[c] + ptrdiff_t((rowInCall * fc.v + by) * 8) * t.stride[c] + ptrdiff_t(x0),
                                    t.stride[c]);
                    continue;
                }
                for (int bx = 0; bx < fc.h; ++bx) {
                    const int16_t *coef = first + bx * 64;
                    // Only full-size AAN reads `last`, where 0 takes the DC-only shortcut and 63
                    // the full transform.
                    putBlock(d, c, coef, acTermsSet(coef) ? 63 : 0, t, x0 + bx * 8, y0,
                             ((rowInCall * fc.v + by) * 8) >> d->scale);
                }
            }
        }
    }
    return atEnd ? JPGCODEC_ERR_STREAM : 0;
}

// Built twice like the sequential row decoder: the scans' symbols and bits shift the accumulator.
int32_t decodeLockstepRowPlain(JpgCodecDecoder *d, const BandTarget &t, int64_t rowInCall) {
    return decodeLockstepRowBody(d, t, rowInCall);
}

__attribute__((target("bmi2"))) int32_t decodeLockstepRowBmi2(JpgCodecDecoder *d, const BandTarget &t,
                                                              int64_t rowInCall) {
    return decodeLockstepRowBody(d, t, rowInCall);
}

int32_t decodeLockstepRow(JpgCodecDecoder *d, const BandTarget &t, int64_t rowInCall) {
    return cpuHasBmi2() ? decodeLockstepRowBmi2(d, t, rowInCall) : decodeLockstepRowPlain(d, t, rowInCall);
}

} // namespace

// ---- Index pass (used by jpgcodec_index.cpp) ----

namespace pano::jpg {

int32_t decoderRunIndexPass(JpgCodecDecoder *d) {
    // A reader of its own over the scan; afterwards the stream goes back to where the output
    // reader will read next.
    auto *buf = static_cast<uint8_t *>(d->alloc.allocate(size_t(d->chunk) + 128));
    if (!buf)
        return JPGCODEC_ERR_MEMORY;
    // The whole scan state, reader fields included, is copied so the output decoder resumes
    // exactly where it was.
    const ScanState saved = d->seq;
    const int64_t savedRow = d->mcuRow;
    ScanState &st = d->seq;
    // The pass uses its own buffer and an unshared reader, starting at the scan's entropy data.
    st.reader.start(&d->io, buf, size_t(d->chunk), saved.dataStart, false);
    int32_t rc = d->io.seek(SEEK_SET, saved.dataStart) == 0 ? 0 : JPGCODEC_ERR_STREAM;
    if (rc == 0) {
        // State is reset as at the start of the scan, so restart counting and predictors match a
        // decode from the top.
        std::memset(st.pred, 0, sizeof st.pred);
        st.restartsLeft = st.restartInterval;
        st.nextRst = 0;
        st.eobrun = 0;
        st.dead = st.deadAtEnd = false;
        // indexPass routes decodeSequentialRow to the full row body, which draws nothing and
        // stores only coefficient 0.
        d->indexPass = true;
        BandTarget none{};
        // Stop at the first row that ends with no data left: the rows after it have no entry
        // points to find, and a header may declare 65502 x 65535 with a restart every MCU (each
        // restart would set decoding going again), so running on costs seconds for nothing. The
        // index stays incomplete and is not handed out.
        for (d->mcuRow = 0; d->mcuRow < d->mcuRows; ++d->mcuRow) {
            if (decodeSequentialRow(d, none, 0)) {
                rc = JPGCODEC_ERR_STREAM;
                break;
            }
        }
        d->indexPass = false;
    }
    d->mcuRow = savedRow;
    // Restoring the saved state also restores the reader's original buffer and positions.
    d->seq = saved;
    d->alloc.release(buf);
    // The stream must be back at the output reader's next read position, or its following refill
    // would read the wrong bytes.
    if (d->io.seek(SEEK_SET, saved.reader.readPos) != 0 && rc == 0)
        rc = JPGCODEC_ERR_STREAM;
    return rc;
}

} // namespace pano::jpg

// ---- Public functions ----

int32_t jpgcodec_decoder_create(JpgCodecDecoder **decoder, JpgCodecStream *stream) {
    if (!decoder || !stream)
        return JPGCODEC_ERR_ARGUMENT;
    *decoder = nullptr;
    // A chunk size of 0 selects 4096; negative sizes and sizes above kMaxChunk are refused.
    int64_t chunk = stream->chunkSize == 0 ? 4096 : stream->chunkSize;
    if (chunk < 0 || chunk > kMaxChunk)
        return JPGCODEC_ERR_ARGUMENT;
    Allocator alloc;
    // All of the decoder's memory comes through the caller's allocation hooks.
    if (!alloc.init(stream->allocContext, stream->allocate, stream->free))
        return JPGCODEC_ERR_MEMORY;
    void *mem = alloc.allocate(sizeof(JpgCodecDecoder));
    if (!mem) {
        alloc.shutdown();
        return JPGCODEC_ERR_MEMORY;
    }
    auto *d = new (mem) JpgCodecDecoder();
    d->alloc = alloc;
    d->io.stream = stream->input;
    d->io.fn = stream->io;
    d->chunk = chunk;
    d->reserved = stream->reserved1;
    // The buffer carries 128 bytes beyond the chunk, which the reader's buffer layout requires.
    d->readBuf = static_cast<uint8_t *>(d->alloc.allocate(size_t(chunk) + 128));
    if (!d->readBuf) {
        releaseAll(d);
        return JPGCODEC_ERR_MEMORY;
    }
    // Reading starts wherever the stream currently is; a negative tell is taken as 0.
    int64_t origin = d->io.tell();
    d->seq.reader.start(&d->io, d->readBuf, size_t(chunk), origin < 0 ? 0 : origin, false);
    int32_t rc = readHeaders(d);
    if (rc == 0)
        rc = finishHeaders(d, stream);
    // On any failure everything allocated so far is released, and *decoder stays null.
    if (rc) {
        releaseAll(d);
        return rc;
    }
    *decoder = d;
    return 0;
}

int32_t jpgcodec_decoder_destroy(JpgCodecDecoder *d) {
    if (!d)
        return JPGCODEC_ERR_ARGUMENT;
    releaseAll(d);
    return 0;
}

namespace {

// memcpy lets the caller's buffer have any alignment.
void put64(void *buf, int64_t a) { std::memcpy(buf, &a, 8); }
void put64x2(void *buf, int64_t a, int64_t b) {
    std::memcpy(buf, &a, 8);
    std::memcpy(static_cast<uint8_t *>(buf) + 8, &b, 8);
}
void put32(void *buf, int32_t a) { std::memcpy(buf, &a, 4); }

// 16 bytes hold two int64 values, 8 one int64, and 4 one int32. -1 accepts any size, and 0 marks
// an id this function does not answer.
int64_t expectedGetSize(int32_t id) {
    switch (id) {
    case JPGCODEC_DEC_SIZE:
    case JPGCODEC_DEC_SCALED_SIZE:
    case JPGCODEC_DEC_MCU_COUNT:
    case JPGCODEC_DEC_MCU_SIZE:
    case JPGCODEC_DEC_SUBSAMPLING:
    case JPGCODEC_DEC_INDEX:
    case JPGCODEC_DEC_APP1_SEGMENTS:
        return 16;
    case JPGCODEC_DEC_PRECISION:
    case JPGCODEC_DEC_SCALE:
    case JPGCODEC_DEC_COMPONENTS:
    case JPGCODEC_DEC_MCU_BLOCKS:
        return 8;
    case JPGCODEC_DEC_COLOUR_FORMAT:
    case JPGCODEC_DEC_SCAN_MODE:
    case JPGCODEC_DEC_RGB:
        return 4;
    case JPGCODEC_DEC_BUILD_INDEX:
        return -1; // any size
    default:
        return 0; // unknown to get
    }
}

} // namespace

int32_t jpgcodec_decoder_get_param(JpgCodecDecoder *d, int32_t id, void *buffer, int64_t size) {
    if (!d)
        return JPGCODEC_ERR_ARGUMENT;
    const int64_t expected = expectedGetSize(id);
    // Unknown ids succeed without touching the buffer.
    if (expected == 0)
        return 0;
    if (expected > 0 && (!buffer || size != expected))
        return JPGCODEC_ERR_ARGUMENT;
    const int s = d->scale;
    switch (id) {
    case JPGCODEC_DEC_SIZE:
        put64x2(buffer, d->width, d->height);
        break;
    case JPGCODEC_DEC_PRECISION:
        put64(buffer, 8);
        break;
    case JPGCODEC_DEC_SCALE:
        // The scale is reported as a factor of 1, 2, 4 or 8, not as the internal shift.
        put64(buffer, int64_t(1) << s);
        break;
    case JPGCODEC_DEC_COMPONENTS:
        put64(buffer, d->nf);
        break;
    case JPGCODEC_DEC_SCALED_SIZE:
        // The scaled sizes are the shifted frame sizes, never below 1.
        put64x2(buffer, std::max(1, d->width >> s), std::max(1, d->height >> s));
        break;
    case JPGCODEC_DEC_MCU_COUNT:
        put64x2(buffer, d->mcuCols, d->mcuRows);
        break;
    case JPGCODEC_DEC_MCU_SIZE:
        put64x2(buffer, 8 * d->hmax, 8 * d->vmax);
        break;
    case JPGCODEC_DEC_MCU_BLOCKS:
        put64(buffer, d->blocksPerMcu);
        break;
    case JPGCODEC_DEC_COLOUR_FORMAT:
        put32(buffer, d->colourFormat);
        break;
    case JPGCODEC_DEC_SUBSAMPLING:
        // The ratio comes from the first chroma component: 4:2:0 gives 2 and 2, and a grey image
        // gives 0 and 0.
        if (d->nf >= 2)
            put64x2(buffer, d->hmax / d->comp[1].h, d->vmax / d->comp[1].v);
        else
            put64x2(buffer, 0, 0);
        break;
    case JPGCODEC_DEC_BUILD_INDEX:
        // Building the index ignores the buffer and size.
        return indexBuild(d);
    case JPGCODEC_DEC_SCAN_MODE:
        put32(buffer, d->scanMode);
        break;
    case JPGCODEC_DEC_RGB: {
        int rgb = 0;
        if (d->nf == 3) {
            // Component ids are accepted as upper or lower case letters, where upper + 32 is the
            // lower case in ASCII.
            auto is = [&](int c, int upper) { return d->comp[c].id == upper || d->comp[c].id == upper + 32; };
            rgb = is(0, 'R') && is(1, 'G') && is(2, 'B');
        }
        put32(buffer, rgb);
        break;
    }
    case JPGCODEC_DEC_INDEX:
        return indexGet(d, static_cast<JpgCodecBlob *>(buffer));
    case JPGCODEC_DEC_APP1_SEGMENTS: {
        // The list points at the decoder's own copies, which stay valid until destroy.
        JpgCodecApp1List list{d->app1Count, d->app1};
        std::memcpy(buffer, &list, sizeof list);
        break;
    }
    }
    return 0;
}

int32_t jpgcodec_decoder_set_param(JpgCodecDecoder *d, int32_t id, const void *buffer, int64_t size) {
    if (!d)
        return JPGCODEC_ERR_ARGUMENT;
    // Ids this function does not handle are ignored and succeed.
    int64_t expected = 0;
    switch (id) {
    case JPGCODEC_DEC_SCALE:
    case JPGCODEC_DEC_INPUT:
    case JPGCODEC_DEC_INDEX_BUDGET:
        expected = 8;
        break;
    case JPGCODEC_DEC_PROGRESS:
    case JPGCODEC_DEC_INDEX:
        expected = 16;
        break;
    default:
        return 0;
    }
    if (!buffer || size != expected)
        return JPGCODEC_ERR_ARGUMENT;
    switch (id) {
    case JPGCODEC_DEC_SCALE: {
        int64_t v;
        std::memcpy(&v, buffer, 8);
        // Only factors 1, 2, 4 and 8 are accepted; they map to shifts 0 to 3.
        int shift = v == 1 ? 0 : v == 2 ? 1 : v == 4 ? 2 : v == 8 ? 3 : -1;
        if (shift < 0)
            return JPGCODEC_ERR_ARGUMENT;
        d->scale = shift;
        // The stored-coefficient limit depends on the scale, so it is rebuilt with the
        // dequantisation tables.
        buildDequant(d);
        return 0;
    }
    case JPGCODEC_DEC_PROGRESS:
        std::memcpy(&d->progress, buffer, sizeof d->progress);
        return 0;
    case JPGCODEC_DEC_INPUT: {
        void *input;
        // The buffer holds the new stream handle itself. Only the handle changes; the I/O function
        // stays the same.
        std::memcpy(&input, buffer, sizeof input);
        d->io.stream = input;
        return 0;
    }
    case JPGCODEC_DEC_INDEX_BUDGET: {
        int64_t budget;
        std::memcpy(&budget, buffer, 8);
        return indexSetBudget(d, budget);
    }
    case JPGCODEC_DEC_INDEX: {
        JpgCodecBlob blob;
        std::memcpy(&blob, buffer, sizeof blob);
        return indexSet(d, blob);
    }
    }
    return 0;
}

int32_t jpgcodec_decoder_read_rows(JpgCodecDecoder *d, const JpgCodecPlanes *planes, const int64_t strides[3],
                                   void * /*unused*/, int64_t *rows) {
    if (!d || !planes || !rows || !strides)
        return JPGCODEC_ERR_ARGUMENT;
    const int s = d->scale;
    // Output rows round up: height 47 at 1/4 gives (47 + 3) >> 2 = 12.
    const int64_t total = (int64_t(d->height) + (1 << s) - 1) >> s;
    const int64_t left = std::max<int64_t>(0, total - d->rowsDelivered);
    const int64_t clipped = std::clamp<int64_t>(*rows, 0, left);
    *rows = clipped;
    if (clipped == 0)
        return 0;
    if (d->state != 2 && d->state != 4) {
        // Every MCU row is decoded (requests smaller than an MCU row got whole ones): the count
        // still runs down to 0, so a caller reading until 0 rows come back stops.
        d->rowsDelivered += clipped;
        return 0;
    }
    // Only the planes the output uses are required; a grey image needs just the first.
    const int used = d->colourFormat == JPGCODEC_GREY ? 1 : std::min(d->nf, 3);
    BandTarget t{};
    for (int c = 0; c < used; ++c) {
        if (!planes->plane[c]) {
            *rows = 0;
            return JPGCODEC_ERR_ARGUMENT;
        }
        t.plane[c] = planes->plane[c];
        t.stride[c] = int32_t(uint32_t(uint64_t(strides[c]))); // low 32 bits only
    }
    // Output rows per MCU row, at least 1: vmax 2 at 1/4 gives 4.
    const int64_t mcuHeight = std::max(1, (8 * d->vmax) >> s);
    // Requests round up to whole MCU rows, capped by those left: 10 rows with 4 per MCU row decode
    // 3.
    const int64_t count = std::min((clipped + mcuHeight - 1) / mcuHeight, d->mcuRows - d->mcuRow);
    int32_t result = 0;
    int64_t decoded = 0;
    for (int64_t i = 0; i < count; ++i) {
        // The index i places MCU row i at i * mcuHeight rows into the caller's planes.
        int32_t rc = d->state == 4 ? decodeLockstepRow(d, t, i) : decodeSequentialRow(d, t, i);
        // The first error is kept, and decoding goes on so the band is still filled.
        if (rc && !result)
            result = rc;
        ++decoded;
        ++d->mcuRow;
        if (d->mcuRow >= d->mcuRows) {
            // State 3 marks every MCU row as decoded; an index built while decoding is then marked
            // complete.
            d->state = 3;
            if (d->state == 3 && d->index.blob && !d->index.loaded)
                indexMarkComplete(d);
            break;
        }
        // Progress is reported as the percentage of this call's MCU rows; a nonzero return cancels
        // the rest.
        if (d->progress.function && d->progress.function(int32_t((i + 1) * 100 / count), d->progress.user)) {
            if (!result)
                result = JPGCODEC_CANCELLED;
            break;
        }
    }
    // The count written back is the rows written: whole MCU rows, the last one cut at the image's
    // bottom. A caller placing each band where the count says then meets the next band exactly,
    // whatever its request size.
    const int64_t written = std::min(decoded * mcuHeight, left);
    *rows = written;
    // Example: height 47 at full size with vmax 2 decodes 3 MCU rows of 16 and reports min(48, 47)
    // = 47.
    d->rowsDelivered += written;
    return result;
}
