// JPEG encoder: baseline sequential files from planar, packed, RGB or coefficient input, written
// band by band through a chunked writer that keeps a copy of the output in memory.
//
// Index of this file:
//   ---- Handle ----
//   ---- Output writer ----
//   ---- Tables and geometry ----
//   ---- Header ----
//   ---- Block coding ----
//   ---- Input fetching ----
//   ---- Public functions ----
#include "jpgcodec_fdct.h"
#include "jpgcodec_idct.h"
#include "jpgcodec_support.h"

#include <pano/jpgcodec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace pano::jpg;

namespace {

// ---- Handle ----

struct EncComponent {
    int id = 1;
    int h = 1, v = 1;
    int tq = 0;      // quantisation table
    int table = 0;   // Huffman tables (DC and AC)
    // DC value of this component's previous block; each block codes its DC as the difference from
    // it, so encodeBlock updates it after every block and beforeMcu resets it to 0 at each restart
    // marker.
    int32_t pred = 0;
    // Set by setGeometry as the luma size scaled by h/hmax and v/vmax, rounded up: width 101 with
    // hmax 2 gives a chroma width of (101 + 1) / 2 = 51.
    int64_t width = 0, height = 0; // samples (height 0 when unknown)
};

// The entropy-coded segment being written (since the header or the last RST): where it began, the
// zero bytes stuffed in it, the output positions of its last three FF bytes.
struct EntropySegment {
    int64_t start = 0;
    // Zero bytes stuffed since the segment began; bitPosition subtracts them so that word
    // boundaries are counted in entropy-coded data bytes only.
    int64_t stuffed = 0;
    // Newest first, shifted along by noteStuffedFf; bitPosition looks back over at most three
    // unfinished bytes, so three positions are enough.
    int64_t ff[3] = {-1, -1, -1};
};

// Code of each symbol shifted up 8 bits, or'ed with its length.
struct HuffEncodeTable {
    // Indexed by symbol and filled by buildHuffEncode; a symbol with the 3-bit code 010 reads
    // 0x203, and a symbol the table does not list stays 0.
    uint32_t entry[256];
};

// The 28 characters and their NUL make the 29 identifier bytes that writeHeader sends ahead of the
// XML, and that the segment length counts.
constexpr uint8_t kXmpIdentifier[29] = "http://ns.adobe.com/xap/1.0/";

// The panorama XMP packet's XML, one entry a line: the picture's sizes, and what the caller says
// of the picture (JpgCodecPanorama): its dates, its pose and the software. A value follows its
// line's text; a date or software line without a value is left out.
enum class XmpValue { None, Width, Height, FirstDate, LastDate, Heading, Pitch, Roll, Software };
struct XmpLine {
    const char *text;
    XmpValue value;
    const char *tail;  // after the value's closing quote
};
// The order matters: xmpText stores the Height lines' offsets in the order they appear, and the
// last Height line's tail closes the description element.
constexpr XmpLine kXmpLines[] = {
    {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n", XmpValue::None, ""},
    {"  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n", XmpValue::None, ""},
    {"    <rdf:Description rdf:about=\"\"\n", XmpValue::None, ""},
    {"        xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\"\n", XmpValue::None, ""},
    {"      GPano:UsePanoramaViewer=\"True\"\n", XmpValue::None, ""},
    {"      GPano:ProjectionType=\"equirectangular\"\n", XmpValue::None, ""},
    {"      GPano:CroppedAreaImageHeightPixels=", XmpValue::Height, "\n"},
    {"      GPano:CroppedAreaImageWidthPixels=", XmpValue::Width, "\n"},
    {"      GPano:FullPanoHeightPixels=", XmpValue::Height, "\n"},
    {"      GPano:FullPanoWidthPixels=", XmpValue::Width, "\n"},
    {"      GPano:CroppedAreaTopPixels=\"0\"\n", XmpValue::None, ""},
    {"      GPano:CroppedAreaLeftPixels=\"0\"\n", XmpValue::None, ""},
    {"      GPano:InitialHorizontalFOVDegrees=\"75.0\"\n", XmpValue::None, ""},
    {"      GPano:FirstPhotoDate=", XmpValue::FirstDate, "\n"},
    {"      GPano:LastPhotoDate=", XmpValue::LastDate, "\n"},
    {"      GPano:SourcePhotosCount=\"0\"\n", XmpValue::None, ""},
    {"      GPano:PoseHeadingDegrees=", XmpValue::Heading, "\n"},
    {"      GPano:PosePitchDegrees=", XmpValue::Pitch, "\n"},
    {"      GPano:PoseRollDegrees=", XmpValue::Roll, "\n"},
    {"      GPano:StitchingSoftware=", XmpValue::Software, "\n"},
    {"      GPano:LargestValidInteriorRectLeft=\"0\"\n", XmpValue::None, ""},
    {"      GPano:LargestValidInteriorRectTop=\"0\"\n", XmpValue::None, ""},
    {"      GPano:LargestValidInteriorRectWidth=", XmpValue::Width, "\n"},
    {"      GPano:LargestValidInteriorRectHeight=", XmpValue::Height, "/>\n"},
    {"  </rdf:RDF>\n", XmpValue::None, ""},
    {"</x:xmpmeta>\n", XmpValue::None, ""},
};
// Equal to the number of Height lines in kXmpLines, since xmpText writes one offset per such line
// into an array of this size.
constexpr int kXmpHeightFields = 3;
// A height not known when the header is written: "0" in a field as wide as any height, with
// spaces after the quote (white space between attributes), patched when the height is known.
constexpr int kXmpHeightRoom = 5;  // digits of the largest dimension
// The longest text: about 1.2 KiB of fixed lines and five-digit sizes, two dates of 39
// characters, three poses and 63 characters of software each escaped to 6.
constexpr size_t kXmpTextRoom = 2048;

// Checks the caller's facts and copies them only when all pass; on failure `into` keeps its
// earlier value and the caller reports an argument error.
bool setPanorama(JpgCodecPanorama &into, const JpgCodecPanorama &facts)
{
    // True when a NUL lies inside the array, so a string that fills its array with no terminator
    // is rejected before any loop walks it.
    auto ended = [](const char *text, size_t room) { return std::memchr(text, 0, room) != nullptr; };
    // Accepts only digits and the characters "-:T.+Z"; an empty date passes, and xmpText then
    // leaves its line out.
    auto isDate = [&](const char(&text)[40]) {
        if (!ended(text, sizeof text))
            return false;
        for (const char *c = text; *c; ++c)
            if (!((*c >= '0' && *c <= '9') || std::strchr("-:T.+Z", *c)))
                return false;
        return true;
    };
    // Both dates must pass, and the software name must end inside its array before its characters
    // are read.
    if (!isDate(facts.firstPhotoDate) || !isDate(facts.lastPhotoDate) ||
        !ended(facts.stitchingSoftware, sizeof facts.stitchingSoftware))
        return false;
    for (const char *c = facts.stitchingSoftware; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || static_cast<unsigned char>(*c) > 0x7E)
            return false; // printable ASCII: the XML is UTF-8
    // Written as the negation so that NaN fails too.
    if (!(facts.poseHeadingDegrees >= 0 && facts.poseHeadingDegrees < 360) ||
        !(facts.posePitchDegrees >= -90 && facts.posePitchDegrees <= 90) ||
        !(facts.poseRollDegrees > -180 && facts.poseRollDegrees <= 180))
        return false;
    // Reached only after every check has passed.
    into = facts;
    return true;
}

// The packet's XML for a picture of width x height; `height` 0 with `heightUnknown` reserves the
// height fields. Returns the length (no NUL) and each height field's offset (at its opening quote).
size_t xmpText(char (&out)[kXmpTextRoom], int64_t width, int64_t height, bool heightUnknown,
               const JpgCodecPanorama &facts, int64_t (&heightAt)[kXmpHeightFields]) {
    // Running length of the text; put and the escape loop both append at out + n.
    size_t n = 0;
    int heights = 0;
    auto put = [&](const char *text) {
        const size_t len = std::strlen(text);
        std::memcpy(out + n, text, len);
        n += len;
    };
    // Each line is written in table order; a line with a value gets its text, then the quoted
    // value, then its tail.
    for (const XmpLine &line : kXmpLines) {
        const char *text = nullptr;
        switch (line.value) {
        case XmpValue::FirstDate: text = facts.firstPhotoDate; break;
        case XmpValue::LastDate: text = facts.lastPhotoDate; break;
        case XmpValue::Software: text = facts.stitchingSoftware; break;
        default: break;
        }
        // An empty date or software string drops the whole line, its attribute name included.
        if (text && !*text)
            continue;
        put(line.text);
        if (line.value == XmpValue::None)
            continue;
        char value[32];
        switch (line.value) {
        case XmpValue::Height:
            // The offset of the value's opening quote, relative to the start of the text;
            // writeHeader adds the output position of the text to it.
            heightAt[heights++] = int64_t(n);
            if (heightUnknown)
                std::snprintf(value, sizeof value, "\"0\"%*s", kXmpHeightRoom - 1, "");
            else
                std::snprintf(value, sizeof value, "\"%lld\"", static_cast<long long>(height));
            break;
        case XmpValue::Width:
            // Width is always known here, since create and set_param reject a width below 1.
            std::snprintf(value, sizeof value, "\"%lld\"", static_cast<long long>(width));
            break;
        case XmpValue::Heading:
        case XmpValue::Pitch:
        case XmpValue::Roll: {
            const double degrees = line.value == XmpValue::Heading ? facts.poseHeadingDegrees
                                   : line.value == XmpValue::Pitch ? facts.posePitchDegrees
                                                                   : facts.poseRollDegrees;
            // -0.0 would read "-0.0".
            std::snprintf(value, sizeof value, "\"%.1f\"", degrees == 0 ? 0.0 : degrees);
            break;
        }
        default: {
            // A date holds no character XML escapes; the software's are escaped.
            put("\"");
            // Characters other than the four escaped ones are copied as they are; setPanorama has
            // limited the software to printable ASCII.
            for (const char *c = text; *c; ++c) {
                switch (*c) {
                case '&': put("&amp;"); break;
                case '<': put("&lt;"); break;
                case '>': put("&gt;"); break;
                case '"': put("&quot;"); break;
                default: out[n++] = *c; break;
                }
            }
            // The text and its opening quote are already in the output, so only the closing quote
            // is left for put(value).
            value[0] = '"';
            value[1] = '\0';
            break;
        }
        }
        put(value);
        // A newline, or "/>\n" on the last height line, which closes the description element.
        put(line.tail);
    }
    out[n] = '\0'; // written with the text: the packet ends in a NUL
    // The returned length leaves out the NUL; writeHeader sends length + 1 bytes so the NUL goes
    // with the text.
    return n;
}

// Largest width or height accepted; the frame header's 16-bit fields and the XMP height field's
// five digits of room both hold it.
constexpr int64_t kMaxDimension = 65535;

} // namespace

struct JpgCodecEncoder {
    Allocator alloc;
    Io io;
    int32_t width = 0, height = 0;
    bool heightUnknown = false;
    int64_t rowsWritten = 0;
    // Input format code 0 to 23 given at create; it selects effectiveSampling's result,
    // setupBand's sample layout and reconstructBlock's output layout.
    int format = 0;
    // Index 0 to 4 into setGeometry's kLuma table: 0 gives 2x2 luma blocks per MCU, 3 gives 1x1,
    // and 4 gives a single component.
    int sampling = 0;
    int nc = 1;
    EncComponent comp[3];
    int hmax = 1, vmax = 1;
    int blocksPerMcu = 1;
    int64_t mcuCols = 0;
    int64_t mcuIndex = 0; // MCUs coded so far

    int quality = 85;
    // From qualityClass(quality); codeBlock clears the lowest bit of each pixel block's DC
    // coefficient and adds this value to it.
    int qclass = 1;
    bool rounding = false;
    uint8_t quant[4][64] = {};
    // Built by buildQuantiser from quant; the forward transform and quantiser take these two
    // tables, so they must be rebuilt whenever quant changes.
    uint32_t mult[4][64] = {};
    uint32_t bias[4][64] = {};
    HuffEncodeTable huffDc[2], huffAc[2];

    // Output writer.
    uint8_t *chunkBuf = nullptr;
    int64_t chunk = 4096;
    // Bytes waiting in chunkBuf; outputPos is flushed + used, the position of the next byte in the
    // whole output.
    size_t used = 0;
    int64_t flushed = 0; // bytes handed to the stream
    uint64_t bitBuf = 0; // pending entropy-coded bits, the first in the top bit
    int bitCount = 0;    // 0..7 between blocks
    EntropySegment segment;
    int32_t writeError = 0;
    // MCUs between restart markers; 0 writes no DRI segment and no markers.
    int64_t restartInterval = 0;
    // Number of the next restart marker, cycling 0 to 7.
    int nextRst = 0;
    // Output position of the frame header's height field, with the width right after it; -1 until
    // writeHeader has run, and patchSize refuses to patch before then.
    int64_t sofHeightPos = -1;
    int64_t xmpHeightPos[3] = {-1, -1, -1}; // the XMP's height fields while the height is unknown
    JpgCodecPanorama panorama{};            // what the XMP packet states beside the sizes
    // Bytes from the start of image marker to the end of the scan header, set by writeHeader.
    int64_t headerBytes = 0;

    // Memory copy of the output (grows with it).
    uint8_t *copy = nullptr;
    // copyLen holds only bytes already flushed; growCopy doubles the capacity as the output grows.
    size_t copyLen = 0, copyCap = 0;

    // The caller's buffer is kept as a pointer and read when the header is written, so it must
    // stay valid until then.
    const uint8_t *app1 = nullptr;
    int64_t app1Len = 0;
    // headerAtCreate writes the header during create and changes how a quality change and destroy
    // behave.
    bool headerWritten = false, finished = false, headerAtCreate = false;
    JpgCodecProgress progress{};

    // Reconstruction.
    int reconShift = -1; // -1 off
    uint8_t *reconPlanes[3] = {};
    int32_t reconStrides[3] = {};
    // True once reconstruction planes have been given; blocks are reconstructed only with both
    // this and a scale set.
    bool reconSet = false;
    // Built with the forward quantisers in rebuildQuantisers, for idctAan at full scale.
    uint16_t reconDequant[4][64] = {};

    // Trailer.
    bool trailer = false;
    // Room for 12 blocks, allocated when the trailer is turned on; codeBlock fills it with the
    // first MCU's blocks.
    int16_t *trailerCoefs = nullptr;
    int trailerBlocks = 0; // blocks copied so far
    // bitPosition right after the first MCU; finishImage writes it into the trailer.
    uint32_t bitAfterFirstMcu = 0;
    // bitPosition of the end of the entropy-coded data, taken in finishImage before the last byte
    // is padded.
    uint32_t bitEnd = 0;
};

namespace {

// ---- Output writer ----

bool growCopy(JpgCodecEncoder *e, size_t need) {
    // The capacity doubles with a 64 KiB floor: holding 65536 bytes and needing 70000 gives
    // 131072. On failure the old buffer and its contents stay.
    if (need <= e->copyCap)
        return true;
    size_t cap = std::max(need, e->copyCap ? e->copyCap * 2 : size_t(65536));
    auto *fresh = static_cast<uint8_t *>(e->alloc.allocate(cap));
    if (!fresh)
        return false;
    if (e->copy)
        std::memcpy(fresh, e->copy, e->copyLen);
    e->alloc.release(e->copy);
    e->copy = fresh;
    e->copyCap = cap;
    return true;
}

void flushChunk(JpgCodecEncoder *e) {
    if (e->used == 0)
        return;
    // A short write records the first error only; later failures keep the earlier code.
    int64_t wrote = e->io.write(e->chunkBuf, int64_t(e->used));
    if (wrote != int64_t(e->used) && !e->writeError)
        e->writeError = JPGCODEC_ERR_WRITE;
    // The memory copy is kept only for a stream written without a caller's io function; the bytes
    // reach the stream first, so a copy that cannot grow still leaves the stream complete.
    if (!e->io.fn && e->io.stream) {
        if (growCopy(e, e->copyLen + e->used)) {
            std::memcpy(e->copy + e->copyLen, e->chunkBuf, e->used);
            e->copyLen += e->used;
        } else if (!e->writeError) {
            e->writeError = JPGCODEC_ERR_MEMORY;
        }
    }
    // Advanced even when the write fell short, so output positions recorded for later patches keep
    // matching the bytes produced.
    e->flushed += int64_t(e->used);
    e->used = 0;
}

inline void rawByte(JpgCodecEncoder *e, uint8_t b) {
    // Flushes before storing, so a full buffer is written out only when another byte arrives.
    if (e->used >= size_t(e->chunk))
        flushChunk(e);
    e->chunkBuf[e->used++] = b;
}

void rawBytes(JpgCodecEncoder *e, const void *data, size_t n) {
    const auto *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; ++i)
        rawByte(e, p[i]);
}

inline void raw16(JpgCodecEncoder *e, int v) {
    rawByte(e, uint8_t(v >> 8));
    rawByte(e, uint8_t(v));
}

inline int64_t outputPos(const JpgCodecEncoder *e) { return e->flushed + int64_t(e->used); }

// Records the position of an FF data byte just written by the entropy coder; the zero stuffed
// after it follows at the next position.
inline void noteStuffedFf(JpgCodecEncoder *e, int64_t at) {
    EntropySegment &s = e->segment;
    s.ff[2] = s.ff[1];
    s.ff[1] = s.ff[0];
    s.ff[0] = at;
    ++s.stuffed;
}

inline void entropyByte(JpgCodecEncoder *e, uint8_t b) {
    // The position is taken before the FF is stored, so it is the FF's own position.
    if (b == 0xFF)
        noteStuffedFf(e, outputPos(e));
    rawByte(e, b);
    if (b == 0xFF)
        rawByte(e, 0);
}

void startSegment(JpgCodecEncoder *e) {
    // Starts a new entropy-coded segment at the current output position: after the scan header and
    // after each restart marker.
    e->segment = EntropySegment{};
    e->segment.start = outputPos(e);
}

// Pads the last byte with 1 bits and writes out what is pending.
void padBits(JpgCodecEncoder *e) {
    // With 3 pending bits 101 the byte becomes 101 followed by five 1 bits, 0xBF; it goes through
    // entropyByte so an FF gets its stuffed zero.
    if (e->bitCount > 0)
        entropyByte(e, uint8_t(e->bitBuf >> 56 | ((1u << (8 - e->bitCount)) - 1)));
    e->bitBuf = 0;
    e->bitCount = 0;
}

// Output position in bits of the next entropy-coded bit, counted as by a writer that sends the
// segment's bits in whole 32-bit words (as the trailer's positions have always been counted): the
// bytes of the unfinished word, with the zero stuffed after any FF among them, count as pending bits.
uint32_t bitPosition(const JpgCodecEncoder *e) {
    const int64_t end = outputPos(e);
    const EntropySegment &s = e->segment;
    // Data bytes of the segment, stuffed zeros left out, modulo 4: the bytes of the word not yet
    // finished.
    const int unfinished = int((end - s.start - s.stuffed) % 4);
    int64_t wordEnd = end;
    for (int i = 0; i < unfinished; ++i) {
        // The last byte is a stuffed zero when an FF data byte sits two bytes before the end; that
        // data byte and its zero then take two output bytes.
        const int64_t ff = wordEnd - 2; // an FF data byte there has its stuffed zero behind it
        const bool stuffed = ff == s.ff[0] || ff == s.ff[1] || ff == s.ff[2];
        wordEnd -= stuffed ? 2 : 1;
    }
    // Segment at 100 with 8 data bytes, then FF at 108 and its zero at 109: end 110, 9 data bytes,
    // 1 unfinished; the zero is found, wordEnd goes to 108, and the result is (108 + 1) * 8 +
    // bitCount.
    return uint32_t((wordEnd + unfinished) * 8 + e->bitCount);
}

// Appends bytes to the output in whole chunks.
void appendBytes(JpgCodecEncoder *e, const uint8_t *p, size_t n) {
    // Unlike rawBytes it copies whole runs, and flushes only when the buffer is full.
    while (n > 0) {
        if (e->used >= size_t(e->chunk))
            flushChunk(e);
        const size_t take = std::min(n, size_t(e->chunk) - e->used);
        std::memcpy(e->chunkBuf + e->used, p, take);
        e->used += take;
        p += take;
        n -= take;
    }
}

// ---- Tables and geometry ----

void buildHuffEncode(HuffEncodeTable &t, const uint8_t bits[16], const uint8_t *vals) {
    // Canonical codes: lengths in ascending order, the code counting up by one per symbol and
    // doubling per length. With no 1-bit codes and one 2-bit code, that symbol gets code 0 with
    // length 2, entry 0x002.
    std::memset(&t, 0, sizeof t);
    uint32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < bits[len - 1]; ++i, ++k, ++code) {
            t.entry[vals[k]] = code << 8 | uint32_t(len);
        }
        code <<= 1;
    }
}

void rebuildQuantisers(JpgCodecEncoder *e) {
    // Only tables 0 (luma) and 1 (chroma) are used; the forward quantisers and the reconstruction
    // dequantisers both come from quant, so any change to quant needs this call.
    for (int t = 0; t < 2; ++t) {
        buildQuantiser(e->quant[t], e->mult[t], e->bias[t]);
        uint16_t q16[64];
        for (int i = 0; i < 64; ++i)
            q16[i] = e->quant[t][i];
        buildAanDequant(q16, e->reconDequant[t]);
    }
}

void setQuality(JpgCodecEncoder *e, int q) {
    e->quality = q;
    e->qclass = qualityClass(q);
    // Fills the luma and chroma tables for quality q before the quantisers are rebuilt from them.
    buildQualityTables(q, e->quant[0], e->quant[1]);
    rebuildQuantisers(e);
}

int effectiveSampling(int format, int descriptor) {
    // Formats whose layout fixes the chroma sampling ignore the caller's descriptor; formats 7 to
    // 10 accept only 0 or 1, else 1; the default passes the descriptor through for create and
    // set_param to range-check.
    switch (format) {
    case 0:
        return 4;
    case 1:
    case 21:
    case 22:
    case 23:
        return 0;
    case 2:
        return 1;
    case 3:
        return 2;
    case 4:
    case 15:
        return 3;
    case 7:
    case 8:
    case 9:
    case 10:
        return descriptor == 0 || descriptor == 1 ? descriptor : 1;
    case 11:
    case 12:
    case 13:
    case 14:
        return 2;
    default:
        return descriptor;
    }
}

int32_t setGeometry(JpgCodecEncoder *e) {
    // Luma blocks across and down per MCU for each sampling index; chroma always takes one block
    // each way.
    static constexpr int kLuma[5][2] = {{2, 2}, {2, 1}, {1, 2}, {1, 1}, {1, 1}};
    if (e->sampling < 0 || e->sampling > 4)
        return JPGCODEC_ERR_ARGUMENT;
    e->nc = e->sampling == 4 ? 1 : 3;
    e->hmax = kLuma[e->sampling][0];
    e->vmax = kLuma[e->sampling][1];
    e->blocksPerMcu = 0;
    for (int c = 0; c < e->nc; ++c) {
        EncComponent &k = e->comp[c];
        k.id = c + 1;
        k.h = c == 0 ? e->hmax : 1;
        k.v = c == 0 ? e->vmax : 1;
        // Luma uses table 0 for quantisation and Huffman coding; both chroma components share
        // table 1.
        k.tq = k.table = c == 0 ? 0 : 1;
        k.width = (int64_t(e->width) * k.h + e->hmax - 1) / e->hmax;
        k.height = e->heightUnknown ? 0 : (int64_t(e->height) * k.v + e->vmax - 1) / e->vmax;
        // 6 blocks per MCU for 2x2 luma sampling, 3 for 1x1, 1 for a single component.
        e->blocksPerMcu += k.h * k.v;
    }
    // MCUs across, rounded up: width 100 with hmax 2 gives (100 + 15) / 16 = 7.
    e->mcuCols = (int64_t(e->width) + 8 * e->hmax - 1) / (8 * e->hmax);
    return 0;
}

// ---- Header ----

void writeSof(JpgCodecEncoder *e) {
    // Baseline frame header, length 8 + 3 * nc (17 for three components), 8-bit samples.
    raw16(e, 0xFFC0);
    raw16(e, 8 + 3 * e->nc);
    rawByte(e, 8);
    // The height's position is recorded because the width follows it, and patchSize writes both in
    // one 4-byte patch.
    e->sofHeightPos = outputPos(e);
    // 0 when the height is not yet known; finishImage or destroy patch it later.
    raw16(e, e->heightUnknown ? 0 : e->height);
    raw16(e, e->width);
    rawByte(e, uint8_t(e->nc));
    for (int c = 0; c < e->nc; ++c) {
        rawByte(e, uint8_t(e->comp[c].id));
        rawByte(e, uint8_t(e->comp[c].h * 16 + e->comp[c].v));
        rawByte(e, uint8_t(e->comp[c].tq));
    }
}

void writeDht(JpgCodecEncoder *e, int cls, int id) {
    // Standard tables chosen by class (0 DC, 1 AC) and id (0 luma, 1 chroma).
    const uint8_t *bits = cls ? (id ? kStdAcChromaBits : kStdAcLumaBits) : (id ? kStdDcChromaBits : kStdDcLumaBits);
    const uint8_t *vals = cls ? (id ? kStdAcChromaVals : kStdAcLumaVals) : (id ? kStdDcChromaVals : kStdDcLumaVals);
    int n = 0;
    for (int i = 0; i < 16; ++i)
        n += bits[i];
    raw16(e, 0xFFC4);
    // Length covers the 2 length bytes, the class and id byte, the 16 counts and the n symbols.
    raw16(e, 19 + n);
    rawByte(e, uint8_t(cls * 16 + id));
    rawBytes(e, bits, 16);
    rawBytes(e, vals, size_t(n));
}

void writeSos(JpgCodecEncoder *e) {
    raw16(e, 0xFFDA);
    raw16(e, 6 + 2 * e->nc);
    rawByte(e, uint8_t(e->nc));
    for (int c = 0; c < e->nc; ++c) {
        rawByte(e, uint8_t(e->comp[c].id));
        // Each component uses the same index for its DC and AC tables, packed as table * 16 +
        // table.
        rawByte(e, uint8_t(e->comp[c].table * 16 + e->comp[c].table));
    }
    // Spectral range 0 to 63 and no successive approximation: one sequential scan carries every
    // coefficient.
    rawByte(e, 0);
    rawByte(e, 63);
    rawByte(e, 0);
}

void writeHeader(JpgCodecEncoder *e) {
    // Segment order: start of image, APP0 or Exif APP1, XMP APP1, quantisation tables, frame
    // header, Huffman tables, restart interval, scan header.
    const int64_t start = outputPos(e);
    raw16(e, 0xFFD8);
    if (!e->app1) {
        static constexpr uint8_t kJfif[18] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,
                                              0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
        rawBytes(e, kJfif, sizeof kJfif);
    } else {
        raw16(e, 0xFFE1);
        // Length covers its own 2 bytes, the 4 bytes of "Exif" and the data; set_param's limit of
        // 65529 keeps it within 16 bits.
        raw16(e, int(e->app1Len + 6));
        rawBytes(e, "Exif", 4);
        rawBytes(e, e->app1, size_t(e->app1Len));
    }
    char xmp[kXmpTextRoom];
    int64_t heightAt[kXmpHeightFields] = {};
    const size_t xmpLength = xmpText(xmp, e->width, e->height, e->heightUnknown, e->panorama, heightAt);
    raw16(e, 0xFFE1);
    // Length bytes, the 29-byte identifier, the text and its NUL.
    raw16(e, int(2 + 29 + xmpLength + 1));
    rawBytes(e, kXmpIdentifier, 29);
    const int64_t xmpAt = outputPos(e);
    for (int i = 0; i < kXmpHeightFields; ++i)
        e->xmpHeightPos[i] = e->heightUnknown ? xmpAt + heightAt[i] : -1;
    rawBytes(e, xmp, xmpLength + 1); // the text and its NUL
    // Chroma components share table 1, so each table used is written once.
    bool written[4] = {};
    for (int c = 0; c < e->nc; ++c) {
        int t = e->comp[c].tq;
        if (written[t])
            continue;
        written[t] = true;
        raw16(e, 0xFFDB);
        // 67 bytes: the length bytes, the precision and id byte, and 64 entries.
        raw16(e, 0x43);
        rawByte(e, uint8_t(t));
        for (int k = 0; k < 64; ++k)
            rawByte(e, e->quant[t][kZigzagToNatural[k]]);
    }
    writeSof(e);
    bool dc[2] = {}, ac[2] = {};
    for (int c = 0; c < e->nc; ++c) {
        int t = e->comp[c].table;
        if (!dc[t]) {
            writeDht(e, 0, t);
            dc[t] = true;
        }
        if (!ac[t]) {
            writeDht(e, 1, t);
            ac[t] = true;
        }
    }
    if (e->restartInterval) {
        raw16(e, 0xFFDD);
        raw16(e, 4);
        raw16(e, int(e->restartInterval));
    }
    writeSos(e);
    // The segment starts after the scan header so that bitPosition and the stuffing bookkeeping
    // count only entropy-coded bytes.
    startSegment(e);
    e->headerWritten = true;
    e->headerBytes = outputPos(e) - start;
}

// Writes bytes at an output position already handed to the stream (and into the memory copy when
// `patchCopy`), then returns to the end of the output.
int32_t patchOutput(JpgCodecEncoder *e, int64_t at, const uint8_t *bytes, size_t n, bool patchCopy) {
    // Positions still in the chunk buffer are patched there.
    int32_t rc = 0;
    size_t done = 0;
    // The part already flushed goes through the stream, which is then put back at the end of the
    // flushed output: at 100 with 102 flushed and n 4, two bytes go to the stream and two into the
    // chunk buffer.
    if (at < e->flushed) {
        size_t inStream = size_t(std::min<int64_t>(int64_t(n), e->flushed - at));
        if (e->io.seek(SEEK_SET, at) != 0 || e->io.write(bytes, int64_t(inStream)) != int64_t(inStream))
            rc = JPGCODEC_ERR_STREAM;
        if (e->io.seek(SEEK_SET, e->flushed) != 0)
            rc = JPGCODEC_ERR_STREAM;
        // The memory copy holds only flushed bytes; it is patched when the whole stream part lies
        // inside it, and bytes still buffered reach it when they are flushed.
        if (patchCopy && e->copy && size_t(at) + inStream <= e->copyLen)
            std::memcpy(e->copy + at, bytes, inStream);
        done = inStream;
    }
    // Bytes past `flushed` are still in chunkBuf and are patched there; the stream gets them at
    // the next flush.
    for (; done < n; ++done) {
        int64_t p = at + int64_t(done) - e->flushed;
        if (p >= 0 && size_t(p) < e->used)
            e->chunkBuf[p] = bytes[done];
    }
    return rc;
}

int32_t patchSize(JpgCodecEncoder *e, int64_t w, int64_t h, bool patchCopy) {
    if (e->sofHeightPos < 0)
        return JPGCODEC_ERR_STATE;
    // Height then width, big-endian as in the frame header: a height of 480 is written as 0x01,
    // 0xE0.
    uint8_t b[4] = {uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w)};
    return patchOutput(e, e->sofHeightPos, b, 4, patchCopy);
}

// The XMP's reserved height fields, once the height is known: the digits and the spaces left of
// the field's room.
int32_t patchXmpHeight(JpgCodecEncoder *e, int64_t h, bool patchCopy) {
    // A height of 480 gives a 5-character quoted value and 2 spaces, filling the field's 7
    // characters exactly as the placeholder did.
    constexpr size_t kField = kXmpHeightRoom + 2; // the quotes and the digits' room
    char field[32];
    const int n = std::snprintf(field, sizeof field, "\"%lld\"", static_cast<long long>(h));
    // Fewer than 3 characters means the formatting failed; more than the field means a height of
    // more than five digits, which would shift the bytes behind it.
    if (n < 3 || size_t(n) > kField)
        return JPGCODEC_ERR_ARGUMENT;
    std::memset(field + n, ' ', kField - size_t(n));
    int32_t rc = 0;
    for (int64_t at : e->xmpHeightPos) {
        if (at < 0)
            continue;
        if (int32_t r = patchOutput(e, at, reinterpret_cast<const uint8_t *>(field), kField, patchCopy))
            rc = r;
    }
    return rc;
}

// ---- Block coding ----

// The most bytes one block can write: 22 bits of DC, 63 coefficients of 26 bits and three runs of
// 16 zeros come to 212 bytes, twice that with every byte stuffed, and an 8-byte store's overhang.
constexpr size_t kBlockRoom = 512;

// Writes the whole bytes of the bit accumulator one by one, a zero stuffed after each FF; `at` is
// the output position of `out`.
[[gnu::noinline]] uint8_t *stuffBytes(JpgCodecEncoder *e, uint8_t *out, int64_t at, uint64_t &acc, int &count) {
    // The `at` counter follows the output so that noteStuffedFf records each FF's true position.
    for (; count >= 8; count -= 8, acc <<= 8) {
        const auto b = uint8_t(acc >> 56);
        *out++ = b;
        ++at;
        if (b == 0xFF) {
            noteStuffedFf(e, at - 1);
            *out++ = 0;
            ++at;
        }
    }
    return out;
}

// Huffman-codes one block given in natural order with its zig-zag nonzero mask. Whole bytes leave
// the bit accumulator after every symbol with one 8-byte store, unless one of them is FF and needs
// its stuffed zero; the block writes straight into the chunk buffer when it has room for any
// block, else into a buffer of its own appended after.
int32_t encodeBlock(JpgCodecEncoder *e, EncComponent &k, const int16_t *coef, uint64_t nonzero) {
    // Each component's table index selects its DC and AC code tables.
    const uint32_t *dc = e->huffDc[k.table].entry;
    const uint32_t *ac = e->huffAc[k.table].entry;
    // The DC coefficient is coded apart from the mask, so bit 0 is cleared before the AC loop.
    nonzero &= ~uint64_t(1);
    uint8_t spare[kBlockRoom];
    // Writing straight into the chunk buffer needs room for the largest block and its last 8-byte
    // store.
    const bool direct = e->used + kBlockRoom <= size_t(e->chunk);
    uint8_t *const first = direct ? e->chunkBuf + e->used : spare;
    uint8_t *out = first;
    const int64_t firstPos = outputPos(e);
    uint64_t acc = e->bitBuf;
    int count = e->bitCount;
    // A symbol's code then the `nb` low bits of `extra`.
    auto put = [&](uint32_t entry, int nb, uint32_t extra) __attribute__((always_inline)) {
        const int size = int(entry & 0xFF) + nb;
        const uint64_t code = ((entry >> 8) << nb) | (extra & ((1u << nb) - 1));
        // Appends the code right after the pending bits: with count 3 and a 5-bit code, the code
        // is shifted to bit 56 and fills bits 56 to 60.
        acc |= code << (64 - count - size);
        count += size;
        const uint64_t x = ~acc; // a zero byte here is an FF byte there
        // Finds any FF byte in the accumulator as a zero byte of its complement; bytes past
        // `count` are zero and so never match.
        if (((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) == 0) [[likely]] {
            const uint64_t bigEndian = __builtin_bswap64(acc);
            // All 8 bytes are stored but `out` advances only by the whole ones; the rest is stored
            // again by the next symbol. With count 19, out moves 2 bytes, acc shifts by 16 and
            // count becomes 3.
            std::memcpy(out, &bigEndian, 8);
            out += count >> 3;
            acc <<= count & ~7;
            count &= 7;
            return;
        }
        // Some whole byte is FF: the bytes go out one at a time so each FF gets its stuffed zero.
        out = stuffBytes(e, out, firstPos + (out - first), acc, count);
    };
    const int32_t diff = coef[0] - k.pred;
    k.pred = coef[0];
    uint32_t mag = uint32_t(diff < 0 ? -diff : diff);
    int nb = mag ? 32 - __builtin_clz(mag) : 0;
    int32_t rc = 0;
    // A DC difference needs at most 11 bits.
    if (nb > 11)
        return JPGCODEC_ERR_RANGE;
    // A difference of 3 sends 11 in two bits; -3 sends the low two bits of -4, which are 00.
    put(dc[nb], nb, uint32_t(diff < 0 ? diff - 1 : diff)); // a negative value sends its one's complement
    int previous = 0;
    while (nonzero) {
        // Visits the nonzero coefficients in zig-zag order; run counts the zeros since the
        // previous one.
        const int z = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int run = z - previous - 1;
        previous = z;
        // Each full run of 16 zeros becomes one 0xF0 symbol: nonzero positions 0 and 20 give a run
        // of 19, one 0xF0, then a run of 3.
        for (; run > 15; run -= 16)
            put(ac[0xF0], 0, 0);
        const int v = coef[kZigzagToNatural[z]];
        mag = uint32_t(v < 0 ? -v : v);
        nb = 32 - __builtin_clz(mag); // nonzero by the mask
        // An AC value needs at most 10 bits.
        if (nb > 10) {
            rc = JPGCODEC_ERR_RANGE;
            break;
        }
        put(ac[(run << 4) | nb], nb, uint32_t(v < 0 ? v - 1 : v));
    }
    // End of block only when the last nonzero coefficient is not at position 63; a block with only
    // a DC coefficient still gets one.
    if (!rc && previous != 63)
        put(ac[0], 0, 0);
    // Fewer than 8 bits are left pending between blocks.
    e->bitBuf = acc;
    e->bitCount = count;
    if (direct)
        e->used += size_t(out - first);
    else
        appendBytes(e, spare, size_t(out - first));
    return rc;
}

// ---- Input fetching ----

struct Source {
    const uint8_t *base = nullptr; // sample (0, 0) of the band
    ptrdiff_t rowStride = 0;
    // Bytes from one sample of the component to the next in a row: 1 for planar input, more for
    // interleaved layouts.
    int step = 1;
};

struct Band {
    Source src[3];
    // Sample rows of each component readable in this band; edge rows are repeated past them.
    int64_t rowsAvail[3] = {}; // component rows readable in this band
    const uint8_t *plane0 = nullptr;
    ptrdiff_t stride[3] = {};
    const JpgCodecPlanes *planes = nullptr;
    // Luma rows in this band, at least 1, capped at the rows left in the image when the height is
    // known.
    int64_t lumaRows = 0;
};

// First sample of a block lying wholly inside a planar source, else null.
inline const uint8_t *interiorBlock(const Source &s, int64_t x0, int64_t y0, int64_t width, int64_t rows) {
    // Only a step-1 source with all 64 samples inside the band can be read in place.
    if (s.step != 1 || x0 + 8 > width || y0 + 8 > rows)
        return nullptr;
    const uint8_t *row = s.base + ptrdiff_t(y0) * s.rowStride + x0;
    // A 4:2:0 MCU row reads 32 sample rows side by side, more streams than the hardware follows:
    // ask for the lines a few blocks ahead, once per line.
    if ((x0 & 63) == 0) {
        // Fetches 256 bytes, four blocks, ahead on each of the block's 8 rows.
        for (int j = 0; j < 8; ++j)
            __builtin_prefetch(row + ptrdiff_t(j) * s.rowStride + 256);
    }
    return row;
}

// Block of component samples less 128, right column and bottom row repeated past the edge.
void fetchBlock(const Source &s, int64_t x0, int64_t y0, int64_t width, int64_t rows, int32_t out[64]) {
    // A block wholly outside the component stays zero, which after the level shift is mid-grey.
    if (x0 >= width || y0 >= rows) {
        for (int i = 0; i < 64; ++i)
            out[i] = 0;
        return;
    }
    if (const uint8_t *row = interiorBlock(s, x0, y0, width, rows)) {
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128(), level = _mm_set1_epi16(128);
        for (int j = 0; j < 8; ++j, row += s.rowStride) {
            // Widens 8 bytes to 16 bits, subtracts 128, then extends the sign to fill the 32-bit
            // output.
            __m128i v = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row)), zero), level);
            __m128i sign = _mm_srai_epi16(v, 15);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j * 8), _mm_unpacklo_epi16(v, sign));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j * 8 + 4), _mm_unpackhi_epi16(v, sign));
        }
#else
        for (int j = 0; j < 8; ++j, row += s.rowStride)
            for (int i = 0; i < 8; ++i)
                out[j * 8 + i] = int32_t(row[i]) - 128;
#endif
        return;
    }
    // Coordinates past the last column or row are clamped: width 13 with x0 8 reads columns 8 to
    // 12, then 12 three times more.
    const int64_t lastX = width - 1, lastY = rows - 1;
    for (int j = 0; j < 8; ++j) {
        const uint8_t *row = s.base + ptrdiff_t(std::min<int64_t>(y0 + j, lastY)) * s.rowStride;
        int32_t *o = out + j * 8;
        if (s.step == 1 && x0 + 8 <= width) {
            for (int i = 0; i < 8; ++i)
                o[i] = int32_t(row[x0 + i]) - 128;
        } else {
            for (int i = 0; i < 8; ++i)
                o[i] = int32_t(row[ptrdiff_t(std::min<int64_t>(x0 + i, lastX)) * s.step]) - 128;
        }
    }
}

struct PackedLayout {
    int y, cb, cr;      // byte offsets
    int yStep, cStep;
};

// Colour conversion of one MCU's pixels into full-resolution Y, Cb, Cr (16 x 16 at most).
void convertMcu(const JpgCodecEncoder *e, const Band &b, int64_t x0, int64_t y0, uint8_t Y[256], uint8_t Cb[256],
                uint8_t Cr[256]) {
    // The Y, Cb and Cr arrays always use a row stride of 16 whatever the MCU's size.
    const int w = 8 * e->hmax, h = 8 * e->vmax;
    const int64_t lastX = e->width - 1, lastY = b.lumaRows - 1;
    for (int j = 0; j < h; ++j) {
        // Rows and columns past the band or the image width repeat the last one.
        int64_t y = std::min<int64_t>(y0 + j, lastY);
        for (int i = 0; i < w; ++i) {
            int64_t x = std::min<int64_t>(x0 + i, lastX);
            int r, g, bl;
            if (e->format == 5) {
                r = b.planes->plane[0][y * b.stride[0] + x];
                g = b.planes->plane[1][y * b.stride[1] + x];
                bl = b.planes->plane[2][y * b.stride[2] + x];
            } else if (e->format == 16) {
                const uint8_t *p = b.plane0 + y * b.stride[0] + 3 * x;
                r = p[0];
                g = p[1];
                bl = p[2];
            } else { // 23: RGB565 with the raw 5-, 6- and 5-bit fields
                uint16_t px;
                std::memcpy(&px, b.plane0 + y * b.stride[0] + 2 * x, 2);
                r = px >> 11;
                g = (px >> 5) & 63;
                bl = px & 31;
                // The 5-, 6- and 5-bit fields are converted with their own weights and results
                // clamped to a byte.
                Y[j * 16 + i] = uint8_t(clampByte((616 * r + 600 * g + 232 * bl) >> 8));
                Cb[j * 16 + i] = uint8_t(clampByte((-336 * (r + g) + 1024 * bl + 32768) >> 8));
                Cr[j * 16 + i] = uint8_t(clampByte((1024 * r - 424 * g - 160 * bl + 32768) >> 8));
                continue;
            }
            // JFIF conversion in 16-bit fixed point.
            Y[j * 16 + i] = uint8_t((19595 * r + 38470 * g + 7471 * bl + 32768) >> 16);
            Cb[j * 16 + i] = uint8_t((-11059 * r - 21709 * g + 32768 * bl + (128 << 16) + 32767) >> 16);
            Cr[j * 16 + i] = uint8_t((32768 * r - 27439 * g - 5329 * bl + (128 << 16) + 32767) >> 16);
        }
    }
}

void blockFromConverted(const JpgCodecEncoder *e, const uint8_t *full, int c, int bx, int by, bool topLeft, int32_t out[64]) {
    const EncComponent &k = e->comp[c];
    // Samples per block sample: 1 for luma, hmax and vmax for chroma.
    const int fh = e->hmax / k.h, fv = e->vmax / k.v;
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
            int sx = (bx * 8 + i) * fh, sy = (by * 8 + j) * fv;
            int v;
            if (fh == 1 && fv == 1) {
                v = full[sy * 16 + sx];
            } else if (topLeft) {
                // Format 23 takes the top-left sample of each group instead of averaging.
                v = full[sy * 16 + sx];
            } else {
                int sum = 0;
                for (int dy = 0; dy < fv; ++dy)
                    for (int dx = 0; dx < fh; ++dx)
                        sum += full[(sy + dy) * 16 + sx + dx];
                // Rounded average of the group: four samples of 2x2 chroma sum to s, and (s + 2) /
                // 4 is kept.
                v = (sum + (fh * fv) / 2) / (fh * fv);
            }
            out[j * 8 + i] = v - 128;
        }
    }
}

int32_t setupBand(JpgCodecEncoder *e, const JpgCodecPlanes *planes, const int32_t strides[3], int64_t firstRow,
                  int64_t rowCount, Band &b) {
    b.planes = planes;
    for (int c = 0; c < 3; ++c)
        b.stride[c] = strides[c];
    b.plane0 = planes->plane[0];
    // Rows past the image end are left out when the height is known; rowsAvail then repeats the
    // last row.
    b.lumaRows = e->heightUnknown ? rowCount : std::min<int64_t>(rowCount, e->height - firstRow);
    if (b.lumaRows < 1)
        b.lumaRows = 1;
    for (int c = 0; c < e->nc; ++c)
        b.rowsAvail[c] = (b.lumaRows * e->comp[c].v + e->vmax - 1) / e->vmax;
    const int f = e->format;
    auto need = [&](int n) {
        for (int c = 0; c < n; ++c)
            if (!planes->plane[c])
                return false;
        return true;
    };
    // Converted formats and coefficient input read the planes themselves; for formats 16 and 23
    // plane0 is moved to firstRow here.
    if (f == 5 || f == 16 || f == 23 || f == 6) {
        if (!need(f == 5 ? 3 : 1))
            return JPGCODEC_ERR_ARGUMENT;
        if (f == 16 || f == 23)
            b.plane0 = planes->plane[0] + firstRow * strides[0];
        return 0;
    }
    if (f <= 4 || f == 21 || f == 22) {
        if (!need(e->nc))
            return JPGCODEC_ERR_ARGUMENT;
        for (int c = 0; c < e->nc; ++c) {
            // Chroma rows start at firstRow scaled by v/vmax: firstRow 32 with vmax 2 starts
            // chroma at row 16.
            int64_t rowOff = c == 0 ? firstRow : firstRow * e->comp[c].v / e->vmax;
            b.src[c].base = planes->plane[c] + rowOff * strides[c];
            b.src[c].rowStride = strides[c];
            // Formats 21 and 22 read their chroma with a step of 2 from plane 1 and plane 2.
            b.src[c].step = (f == 21 || f == 22) && c > 0 ? 2 : 1;
        }
        return 0;
    }
    if (!need(1))
        return JPGCODEC_ERR_ARGUMENT;
    const uint8_t *p = planes->plane[0] + firstRow * strides[0];
    const ptrdiff_t s = strides[0];
    if (f >= 7 && f <= 10) {
        // Byte offsets of Y, Cb and Cr within each 4-byte group for formats 7 to 10, with luma
        // every 2 bytes and chroma every 4.
        static constexpr PackedLayout kLayouts[4] = {{0, 1, 3, 2, 4}, {1, 0, 2, 2, 4}, {0, 3, 1, 2, 4}, {1, 2, 0, 2, 4}};
        const PackedLayout &l = kLayouts[f - 7];
        const ptrdiff_t cs = e->vmax == 2 ? 2 * s : s; // 4:2:0 output takes every other chroma row
        b.src[0] = {p + l.y, s, l.yStep};
        b.src[1] = {p + l.cb, cs, l.cStep};
        b.src[2] = {p + l.cr, cs, l.cStep};
        return 0;
    }
    if (f >= 11 && f <= 14) {
        const int yOff = f <= 12 ? 0 : 1, cOff = f <= 12 ? 1 : 0;
        const bool cbEven = f == 11 || f == 13;
        // Luma is every other byte of every row; Cb and Cr lie on alternating rows, so each steps
        // two rows at a time.
        b.src[0] = {p + yOff, s, 2};
        b.src[1] = {p + (cbEven ? 0 : s) + cOff, 2 * s, 2};
        b.src[2] = {p + (cbEven ? s : 0) + cOff, 2 * s, 2};
        // An odd row count has no odd row for the last samples of the odd-row component: its
        // last present row is repeated (none present: the block stays mid-grey).
        b.rowsAvail[cbEven ? 2 : 1] = b.lumaRows / 2;
        return 0;
    }
    if (f == 15) {
        for (int c = 0; c < 3; ++c)
            b.src[c] = {p + c, s, 3};
        return 0;
    }
    // Formats 17 to 20 reach this; write_rows rejects them before coding.
    return JPGCODEC_ERR_STATE;
}

// Reconstruction of one coded block into the reconstruction planes (laid out as the input).
void reconstructBlock(JpgCodecEncoder *e, int c, const int16_t *coef, int64_t x0, int64_t y0Abs) {
    const EncComponent &k = e->comp[c];
    const int s = e->reconShift;
    // With the height unknown there is no bottom limit.
    int64_t compH = e->heightUnknown ? INT64_MAX : k.height;
    if (x0 >= k.width || y0Abs >= compH)
        return;
    uint8_t tmp[64];
    // Zig-zag position of the last nonzero coefficient, which idctAan receives.
    int last = 0;
    for (int z = 63; z > 0; --z) {
        if (coef[kZigzagToNatural[z]]) {
            last = z;
            break;
        }
    }
    if (s == 0) {
        // Full scale uses the dequantisers built with the quantisers; a smaller scale dequantises
        // with quant inside idctReduced.
        idctAan(coef, e->reconDequant[k.tq], last, tmp, 8);
    } else {
        uint16_t q16[64];
        for (int i = 0; i < 64; ++i)
            q16[i] = e->quant[k.tq][i];
        idctReduced(coef, q16, s, tmp, 8);
    }
    int64_t w = std::min<int64_t>(8, k.width - x0), h = std::min<int64_t>(8, compH - y0Abs);
    // Output size of the reduced block, rounded up: 5 columns at shift 1 give 3.
    int64_t ow = (w + (1 << s) - 1) >> s, oh = (h + (1 << s) - 1) >> s;
    // Layout as the input: planar (step 1), NV12/NV21 chroma (step 2) or packed.
    int step = 1, offset = 0;
    ptrdiff_t rowStride = e->reconStrides[c];
    uint8_t *base = e->reconPlanes[c];
    const int f = e->format;
    if ((f == 21 || f == 22) && c > 0)
        step = 2;
    // Packed formats write into plane 0 with the same offsets and steps setupBand reads them with.
    if (f >= 7 && f <= 14) {
        base = e->reconPlanes[0];
        rowStride = e->reconStrides[0];
        if (f <= 10) {
            static constexpr int kOff[4][3] = {{0, 1, 3}, {1, 0, 2}, {0, 3, 1}, {1, 2, 0}};
            offset = kOff[f - 7][c];
            step = c == 0 ? 2 : 4;
            if (c > 0 && e->vmax == 2)
                rowStride *= 2;
        } else {
            const int yOff = f <= 12 ? 0 : 1, cOff = f <= 12 ? 1 : 0;
            const bool cbEven = f == 11 || f == 13;
            step = 2;
            if (c == 0) {
                offset = yOff;
            } else {
                // Chroma goes to the even or odd row of each pair, as setupBand read it.
                offset = int(cOff + (((c == 1) == cbEven) ? 0 : e->reconStrides[0]));
                rowStride = 2 * e->reconStrides[0];
            }
        }
    }
    // A component without a plane is not reconstructed.
    if (!base)
        return;
    for (int64_t y = 0; y < oh; ++y) {
        // Block position and rows are divided by 2^s to give the reduced output's coordinates.
        uint8_t *row = base + offset + ptrdiff_t((y0Abs >> s) + y) * rowStride + ptrdiff_t(x0 >> s) * step;
        for (int64_t x = 0; x < ow; ++x)
            row[x * step] = tmp[y * 8 + x];
    }
}

// Codes one quantised block (natural order, with its zig-zag nonzero mask): quality mark, Huffman
// coding, trailer, reconstruction.
int32_t codeBlock(JpgCodecEncoder *e, int c, int16_t *natural, uint64_t nonzero, bool pixelInput, int64_t x0,
                  int64_t y0Abs) {
    // Only pixel input gets the quality mark; coefficient input is coded as given.
    if (pixelInput)
        natural[0] = int16_t(natural[0] - (natural[0] & 1) + e->qclass);
    if (int32_t rc = encodeBlock(e, e->comp[c], natural, nonzero))
        return rc;
    // Keeps the first blocksPerMcu blocks coded, which are the first MCU's.
    if (e->trailer && e->trailerBlocks < e->blocksPerMcu)
        std::memcpy(e->trailerCoefs + 64 * e->trailerBlocks++, natural, 64 * sizeof(int16_t));
    if (e->reconShift >= 0 && e->reconSet)
        reconstructBlock(e, c, natural, x0, y0Abs);
    return 0;
}

void beforeMcu(JpgCodecEncoder *e) {
    // Restart markers go before MCUs interval, 2 * interval and so on, never before the first:
    // interval 4 puts RST0, RST1, RST2 before MCUs 4, 8, 12.
    if (e->restartInterval && e->mcuIndex > 0 && e->mcuIndex % e->restartInterval == 0) {
        padBits(e);
        // The marker goes out as raw bytes, so its FF is not stuffed.
        rawByte(e, 0xFF);
        rawByte(e, uint8_t(0xD0 + e->nextRst));
        startSegment(e);
        e->nextRst = (e->nextRst + 1) & 7;
        for (int c = 0; c < e->nc; ++c)
            e->comp[c].pred = 0;
    }
}

int32_t encodeMcuRow(JpgCodecEncoder *e, const Band &b, int64_t rowInCall, int64_t rowAbs) {
    alignas(16) int32_t blk[64];
    alignas(16) int16_t coef[64];
    const int f = e->format;
    const bool convert = f == 5 || f == 16 || f == 23;
    uint8_t Y[256], Cb[256], Cr[256];
    // Chooses the vector path for the whole row.
    const bool avx2 = cpuHasAvx2();
    for (int64_t mc = 0; mc < e->mcuCols; ++mc) {
        beforeMcu(e);
        if (convert)
            convertMcu(e, b, mc * 8 * e->hmax, rowInCall * 8 * e->vmax, Y, Cb, Cr);
        for (int c = 0; c < e->nc; ++c) {
            const EncComponent &k = e->comp[c];
            for (int by = 0; by < k.v; ++by) {
                for (int bx = 0; bx < k.h; ++bx) {
                    const int64_t x0 = (mc * k.h + bx) * 8;
                    // yb is relative to the band; the absolute row for reconstruction is worked
                    // out from rowAbs below.
                    const int64_t yb = (rowInCall * k.v + by) * 8;
                    const uint32_t *mult = e->mult[k.tq], *bias = e->bias[k.tq];
                    const uint8_t *inside = convert ? nullptr : interiorBlock(b.src[c], x0, yb, k.width, b.rowsAvail[c]);
                    if (!inside) {
                        if (!convert)
                            fetchBlock(b.src[c], x0, yb, k.width, b.rowsAvail[c], blk);
                        else if (x0 >= k.width || yb >= b.rowsAvail[c])
                            std::fill(blk, blk + 64, 0);
                        else
                            blockFromConverted(e, c == 0 ? Y : c == 1 ? Cb : Cr, c, bx, by, f == 23, blk);
                    }
                    uint64_t nonzero;
                    // Three routes to quantised coefficients and a zig-zag nonzero mask: vector
                    // code on samples read in place, vector code on a fetched block, or the scalar
                    // transform, quantiser and mask.
                    if (avx2 && inside) {
                        nonzero = fdctQuantiseSamplesAvx2(inside, b.src[c].rowStride, mult, bias, e->rounding, coef);
                    } else if (avx2) {
                        nonzero = fdctQuantiseAvx2(blk, mult, bias, e->rounding, coef);
                    } else {
                        if (inside)
                            fetchBlock(b.src[c], x0, yb, k.width, b.rowsAvail[c], blk);
                        fdctAan(blk);
                        quantise(blk, mult, bias, e->rounding, coef);
                        nonzero = zigzagNonzero(coef);
                    }
                    if (int32_t rc = codeBlock(e, c, coef, nonzero, true, x0, (rowAbs * k.v + by) * 8))
                        return rc;
                }
            }
        }
        // bitPosition after MCU 0 is kept for the trailer.
        if (e->mcuIndex == 0)
            e->bitAfterFirstMcu = bitPosition(e);
        ++e->mcuIndex;
    }
    return 0;
}

int32_t encodeCoefficients(JpgCodecEncoder *e, const JpgCodecPlanes *planes, const int32_t strides[3], int64_t mcuRows) {
    if (!planes->plane[0])
        return JPGCODEC_ERR_ARGUMENT;
    alignas(16) int16_t coef[64];
    for (int64_t r = 0; r < mcuRows; ++r) {
        // Each plane0 row holds mcuCols MCUs of blocksPerMcu blocks of 64 int16 values, blocks
        // ordered by component: 4:2:0 MCUs take 768 bytes each.
        const uint8_t *row = planes->plane[0] + r * int64_t(strides[0]);
        for (int64_t mc = 0; mc < e->mcuCols; ++mc) {
            beforeMcu(e);
            const uint8_t *mcu = row + mc * e->blocksPerMcu * 64 * int64_t(sizeof(int16_t));
            int blockNo = 0;
            for (int c = 0; c < e->nc; ++c) {
                for (int n = 0; n < e->comp[c].h * e->comp[c].v; ++n, ++blockNo) {
                    std::memcpy(coef, mcu + blockNo * 64 * sizeof(int16_t), sizeof coef);
                    // Position 0 stands for a block position, since coefficient input is never
                    // reconstructed.
                    if (int32_t rc = codeBlock(e, c, coef, zigzagNonzero(coef), false, 0, 0))
                        return rc;
                }
            }
            if (e->mcuIndex == 0)
                e->bitAfterFirstMcu = bitPosition(e);
            ++e->mcuIndex;
        }
    }
    return 0;
}

void releaseEncoder(JpgCodecEncoder *e) {
    // The allocator lives in the object, so it is copied before the object is destroyed and
    // released.
    Allocator alloc = e->alloc;
    alloc.release(e->chunkBuf);
    alloc.release(e->copy);
    alloc.release(e->trailerCoefs);
    e->~JpgCodecEncoder();
    alloc.release(e);
    alloc.shutdown();
}

int32_t finishImage(JpgCodecEncoder *e) {
    // Runs once; later calls return 0 without writing.
    if (e->finished)
        return 0;
    e->finished = true;
    // An image with no rows still gets its header before the end marker.
    if (!e->headerWritten)
        writeHeader(e);
    // Measured before padding, so it is the position right after the last coded bit.
    e->bitEnd = bitPosition(e);
    padBits(e);
    raw16(e, 0xFFD9);
    if (e->trailer) {
        // Length covers the 40-byte head and 128 bytes per block, not the 4 bytes repeated at the
        // end: 6 blocks give 808.
        const uint32_t length = 40 + 128 * uint32_t(e->blocksPerMcu);
        uint8_t head[40] = {};
        auto put32 = [&](int at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                head[at + i] = uint8_t(v >> (8 * i));
        };
        put32(0, length);
        put32(4, uint32_t(e->blocksPerMcu));
        put32(8, 0);
        for (int c = 0; c < e->nc; ++c) {
            // After the last block each predictor holds the component's last DC value.
            auto v = uint16_t(int16_t(e->comp[c].pred));
            head[24 + 2 * c] = uint8_t(v);
            head[25 + 2 * c] = uint8_t(v >> 8);
        }
        put32(32, e->bitAfterFirstMcu);
        put32(36, e->bitEnd);
        rawBytes(e, head, 40);
        for (int i = 0; i < 64 * e->blocksPerMcu; ++i) {
            auto v = uint16_t(e->trailerCoefs[i]);
            rawByte(e, uint8_t(v));
            rawByte(e, uint8_t(v >> 8));
        }
        // The trailer ends with its length again, the head's first 4 bytes.
        rawBytes(e, head, 4);
    }
    // Everything is flushed before the height is patched, so the patch goes through the stream and
    // the memory copy.
    flushChunk(e);
    e->io.flush();
    if (e->heightUnknown && e->rowsWritten > 0) {
        // The true height is the number of rows written; both the frame header and the XMP height
        // fields get it.
        patchSize(e, e->width, e->rowsWritten, true);
        patchXmpHeight(e, e->rowsWritten, true);
    }
    return e->writeError;
}

} // namespace

// ---- Public functions ----

int32_t jpgcodec_encoder_create(JpgCodecEncoder **encoder, const JpgCodecEncodeStream *s) {
    if (!encoder || !s)
        return JPGCODEC_ERR_ARGUMENT;
    *encoder = nullptr;
    // The frame header holds 16-bit sizes.
    if (s->width < 1 || s->width > kMaxDimension || s->height > kMaxDimension || s->inputFormat < 0 ||
        s->inputFormat > 23 || s->chunkSize < 0)
        return JPGCODEC_ERR_ARGUMENT;
    const int sampling = effectiveSampling(s->inputFormat, s->subsampling);
    if (sampling < 0 || sampling > 4)
        return JPGCODEC_ERR_ARGUMENT;
    Allocator alloc;
    // The caller's allocate and free functions, with their context, serve every allocation the
    // encoder makes.
    if (!alloc.init(s->allocContext, s->allocate, s->free))
        return JPGCODEC_ERR_MEMORY;
    void *mem = alloc.allocate(sizeof(JpgCodecEncoder));
    if (!mem) {
        alloc.shutdown();
        return JPGCODEC_ERR_MEMORY;
    }
    // Built in place in memory from the caller's allocator; releaseEncoder destroys and frees it
    // the same way.
    auto *e = new (mem) JpgCodecEncoder();
    e->alloc = alloc;
    e->io.stream = s->output;
    e->io.fn = s->io;
    e->width = s->width;
    e->height = s->height > 0 ? s->height : 0;
    e->heightUnknown = s->height <= 0;
    // A chunk size of 0 selects 4096 bytes.
    e->chunk = s->chunkSize ? s->chunkSize : 4096;
    e->format = s->inputFormat;
    e->sampling = sampling;
    e->headerAtCreate = s->headerAtCreate != 0;
    // Index 0 holds the luma code tables, 1 the chroma ones, matching each component's table
    // field.
    buildHuffEncode(e->huffDc[0], kStdDcLumaBits, kStdDcLumaVals);
    buildHuffEncode(e->huffAc[0], kStdAcLumaBits, kStdAcLumaVals);
    buildHuffEncode(e->huffDc[1], kStdDcChromaBits, kStdDcChromaVals);
    buildHuffEncode(e->huffAc[1], kStdAcChromaBits, kStdAcChromaVals);
    setQuality(e, 85);
    int32_t rc = setGeometry(e);
    if (!rc) {
        // The buffer has 128 bytes beyond the chunk size.
        e->chunkBuf = static_cast<uint8_t *>(e->alloc.allocate(size_t(e->chunk) + 128));
        // A first guess at the output: 1.5 bytes per pixel, at least 4096 (1000 x 1000 gives 1.5
        // MB), or 64 KiB when the height is not known.
        size_t initial = e->heightUnknown ? 65536 : std::max<size_t>(4096, size_t(e->width) * size_t(e->height) * 3 / 2);
        if (!e->chunkBuf || (e->io.stream && !e->io.fn && !growCopy(e, initial)))
            rc = JPGCODEC_ERR_MEMORY;
    }
    if (!rc && e->headerAtCreate) {
        writeHeader(e);
        flushChunk(e);
        e->io.flush();
        rc = e->writeError; // a stream that takes fewer bytes than given fails here, not later
    }
    // On failure the handle is freed and *encoder stays null.
    if (rc) {
        releaseEncoder(e);
        return rc;
    }
    *encoder = e;
    return 0;
}

int32_t jpgcodec_encoder_set_param(JpgCodecEncoder *e, int32_t id, const void *buffer, int64_t size) {
    if (!e || !buffer)
        return JPGCODEC_ERR_ARGUMENT;
    auto anyInt = [&]() {
        int32_t v = 0;
        // Reads up to 4 bytes into a zeroed int, so a smaller size leaves the rest zero.
        std::memcpy(&v, buffer, size_t(std::clamp<int64_t>(size, 0, 4)));
        return v;
    };
    auto i64 = [&]() {
        int64_t v;
        std::memcpy(&v, buffer, 8);
        return v;
    };
    auto needSize = [&](int64_t n) { return size == n; };
    switch (id) {
    case JPGCODEC_ENC_QUALITY: {
        int q = anyInt();
        // The same quality changes nothing and rewrites nothing.
        if (q == e->quality)
            return 0;
        setQuality(e, q);
        // A header written at create is rewritten with the new tables; a header written with the
        // first rows already used the current tables.
        if (e->headerAtCreate && e->headerWritten) {
            // Render the header into a buffer of its own (it never flushes there), then write it
            // over the one at the start of the output; its length does not change.
            constexpr size_t kRoom = 70000;
            auto *tmp = static_cast<uint8_t *>(e->alloc.allocate(kRoom));
            if (!tmp)
                return JPGCODEC_ERR_MEMORY;
            std::swap(tmp, e->chunkBuf);
            // writeHeader changes these; they are saved and restored so the real output's
            // bookkeeping is untouched.
            const int64_t savedChunk = e->chunk, savedFlushed = e->flushed, savedSof = e->sofHeightPos;
            const EntropySegment savedSegment = e->segment;
            const size_t savedUsed = e->used;
            // The temporary buffer takes the header without reaching its chunk limit, so nothing
            // is flushed.
            e->chunk = int64_t(kRoom) - 128;
            e->used = 0;
            // With flushed 0 the header is rendered at the positions it has in the output, since
            // it begins at offset 0.
            e->flushed = 0;
            writeHeader(e);
            const size_t n = e->used;
            std::swap(tmp, e->chunkBuf);
            e->chunk = savedChunk;
            e->used = savedUsed;
            e->flushed = savedFlushed;
            e->sofHeightPos = savedSof;
            e->segment = savedSegment;
            // The new header replaces the old one in the stream, in the memory copy and in any
            // part still buffered; the quantisation segments have fixed sizes, so the length
            // matches.
            int32_t rc = patchOutput(e, 0, tmp, n, true);
            e->alloc.release(tmp);
            return rc;
        }
        return 0;
    }
    case JPGCODEC_ENC_APP1_DATA:
        // One segment's 16-bit length holds "Exif", the data and itself.
        if (size < 0 || size > 65529)
            return JPGCODEC_ERR_ARGUMENT;
        e->app1 = static_cast<const uint8_t *>(buffer);
        e->app1Len = size;
        return 0;
    case JPGCODEC_ENC_PROGRESS:
        if (!needSize(16))
            return JPGCODEC_ERR_ARGUMENT;
        // 16 bytes: the progress function and its user pointer.
        std::memcpy(&e->progress, buffer, 16);
        return 0;
    case JPGCODEC_ENC_RECON_SCALE: {
        int v = anyInt();
        // 0 turns reconstruction off; 1, 2, 4 and 8 select shifts 0 to 3, so 4 gives quarter-size
        // output.
        int shift = v == 0 ? -1 : v == 1 ? 0 : v == 2 ? 1 : v == 4 ? 2 : v == 8 ? 3 : -2;
        if (shift == -2)
            return JPGCODEC_ERR_ARGUMENT;
        e->reconShift = shift;
        return 0;
    }
    case JPGCODEC_ENC_RECON_PLANES: {
        if (!needSize(16))
            return JPGCODEC_ERR_ARGUMENT;
        // Without a scale the planes are accepted and ignored.
        if (e->reconShift < 0)
            return 0;
        const int f = e->format;
        // These formats have no reconstruction layout.
        if (f == 0 || f == 5 || f == 6 || (f >= 15 && f <= 20) || f == 23)
            return JPGCODEC_ERR_STATE;
        JpgCodecReconPlanes rp;
        std::memcpy(&rp, buffer, sizeof rp);
        if (!rp.planes || !rp.strides)
            return JPGCODEC_ERR_ARGUMENT;
        for (int c = 0; c < 3; ++c) {
            e->reconPlanes[c] = rp.planes[c];
            e->reconStrides[c] = rp.strides[c];
        }
        e->reconSet = true;
        return 0;
    }
    case JPGCODEC_ENC_SIZE: {
        if (!needSize(16))
            return JPGCODEC_ERR_ARGUMENT;
        int64_t v[2];
        std::memcpy(v, buffer, 16);
        if (v[0] < 1 || v[0] > kMaxDimension || v[1] > kMaxDimension)
            return JPGCODEC_ERR_ARGUMENT;
        e->width = int32_t(v[0]);
        e->heightUnknown = v[1] <= 0;
        e->height = v[1] > 0 ? int32_t(v[1]) : 0;
        // Geometry is worked out again from the new size; a header already written is not
        // rewritten here.
        return setGeometry(e);
    }
    case JPGCODEC_ENC_RESTART_INTERVAL: {
        if (!needSize(8))
            return JPGCODEC_ERR_ARGUMENT;
        int64_t v = i64();
        if (v < 0 || v > 65535)
            return JPGCODEC_ERR_ARGUMENT;
        // The trailer's positions need a single segment, so a restart interval is dropped while it
        // is on.
        e->restartInterval = e->trailer ? 0 : v;
        return 0;
    }
    case JPGCODEC_ENC_SUBSAMPLING: {
        if (!needSize(4))
            return JPGCODEC_ERR_ARGUMENT;
        int32_t v;
        std::memcpy(&v, buffer, 4);
        if (v < 0 || v > 4)
            return JPGCODEC_ERR_ARGUMENT;
        // The input format can override the requested sampling through effectiveSampling.
        e->sampling = effectiveSampling(e->format, v);
        return setGeometry(e);
    }
    case JPGCODEC_ENC_CHUNK_SIZE: {
        if (!needSize(8))
            return JPGCODEC_ERR_ARGUMENT;
        int64_t v = i64();
        // Allowed only before the header is written, up to 64 MiB.
        if (v <= 0 || v > (int64_t(64) << 20) || e->headerWritten)
            return JPGCODEC_ERR_ARGUMENT;
        auto *fresh = static_cast<uint8_t *>(e->alloc.allocate(size_t(v) + 128));
        if (!fresh)
            return JPGCODEC_ERR_MEMORY;
        std::memcpy(fresh, e->chunkBuf, std::min<size_t>(e->used, size_t(v)));
        e->alloc.release(e->chunkBuf);
        e->chunkBuf = fresh;
        e->chunk = v;
        return 0;
    }
    case JPGCODEC_ENC_ROTATION: {
        if (!needSize(8))
            return JPGCODEC_ERR_ARGUMENT;
        int64_t v = i64();
        // 0 and 180 degrees keep the tables as they are.
        if (v == 0 || v == 180)
            return 0;
        if (v != 90 && v != 270)
            return JPGCODEC_ERR_ARGUMENT;
        // Transposes each table so horizontal and vertical frequencies swap; every call transposes
        // again, so asking for 90 twice restores them.
        for (auto &t : e->quant) {
            for (int r = 0; r < 8; ++r)
                for (int c = r + 1; c < 8; ++c)
                    std::swap(t[r * 8 + c], t[c * 8 + r]);
        }
        rebuildQuantisers(e);
        return 0;
    }
    case JPGCODEC_ENC_ROUNDING: {
        if (!needSize(8))
            return JPGCODEC_ERR_ARGUMENT;
        int64_t v = i64();
        if (v != 0 && v != 1)
            return JPGCODEC_ERR_ARGUMENT;
        e->rounding = v == 1;
        return 0;
    }
    case JPGCODEC_ENC_INDEX_INTERVAL:
    case JPGCODEC_ENC_INDEX_BUDGET:
        // Accepted with the right size and otherwise ignored.
        return needSize(8) ? 0 : JPGCODEC_ERR_ARGUMENT;
    case JPGCODEC_ENC_TRAILER: {
        if (!needSize(8))
            return JPGCODEC_ERR_ARGUMENT;
        if (i64() == 0) {
            e->trailer = false;
            return 0;
        }
        // The buffer is allocated again unless it already holds blocks.
        if (!e->trailerCoefs || e->trailerBlocks == 0) {
            e->alloc.release(e->trailerCoefs);
            e->trailerCoefs = static_cast<int16_t *>(e->alloc.allocate(64 * 12 * sizeof(int16_t)));
            if (!e->trailerCoefs)
                return JPGCODEC_ERR_MEMORY;
        }
        e->trailer = true;
        // Restart markers are turned off with the trailer.
        e->restartInterval = 0;
        return 0;
    }
    case JPGCODEC_ENC_PANORAMA: {
        if (!needSize(int64_t(sizeof(JpgCodecPanorama))))
            return JPGCODEC_ERR_ARGUMENT;
        if (e->headerWritten)
            return JPGCODEC_ERR_STATE; // the packet's length would change under what follows it
        JpgCodecPanorama facts;
        std::memcpy(&facts, buffer, sizeof facts);
        return setPanorama(e->panorama, facts) ? 0 : JPGCODEC_ERR_ARGUMENT;
    }
    case JPGCODEC_ENC_PATCH_SIZE: {
        if (!needSize(16))
            return JPGCODEC_ERR_ARGUMENT;
        int64_t v[2];
        std::memcpy(v, buffer, 16);
        // Both sizes must be 1 to 65535; only the frame header is patched, not the XMP height
        // fields or the memory copy.
        if (v[0] < 1 || v[0] > kMaxDimension || v[1] < 1 || v[1] > kMaxDimension)
            return JPGCODEC_ERR_ARGUMENT;
        if (e->sofHeightPos < 0)
            return JPGCODEC_ERR_STREAM;
        return patchSize(e, v[0], v[1], false);
    }
    default:
        // Unknown parameters are ignored.
        return 0;
    }
}

int32_t jpgcodec_encoder_write_rows(JpgCodecEncoder *e, const JpgCodecPlanes *planes, const int32_t strides[3],
                                    int32_t firstRow, int32_t rowCount) {
    if (!e || !planes || !strides || rowCount <= 0 || firstRow < 0)
        return JPGCODEC_ERR_ARGUMENT;
    if (e->finished)
        return JPGCODEC_ERR_STATE;
    // Rows written with no height given must still fit the frame header's 16-bit height.
    if (e->heightUnknown && e->rowsWritten + rowCount > kMaxDimension)
        return JPGCODEC_ERR_ARGUMENT;
    // The header goes out with the first band, using the settings in force then.
    if (!e->headerWritten)
        writeHeader(e);
    if (e->format >= 17 && e->format <= 20)
        return JPGCODEC_ERR_STATE;
    if (e->writeError)
        return e->writeError;
    const int64_t mcuHeight = 8 * e->vmax;
    // With a known height 720 and 16-row MCUs give 45 MCU rows.
    const int64_t mcuRowsTotal = e->heightUnknown ? 0 : (e->height + mcuHeight - 1) / mcuHeight;
    int32_t rc = 0;
    if (e->format == 6) {
        // With a known height one call codes every MCU row of the image.
        int64_t rows = e->heightUnknown ? (rowCount + mcuHeight - 1) / mcuHeight : mcuRowsTotal;
        rc = encodeCoefficients(e, planes, strides, rows);
        if (!rc)
            e->rowsWritten += e->heightUnknown ? rowCount : e->height;
    } else {
        Band band;
        rc = setupBand(e, planes, strides, firstRow, rowCount, band);
        if (rc)
            return rc;
        // Rounded up: 20 rows with 16-row MCUs give 2 MCU rows, the second using repeated edge
        // rows.
        int64_t count = (rowCount + mcuHeight - 1) / mcuHeight;
        // The MCU row to resume at, from the MCUs coded so far.
        const int64_t firstMcuRow = e->mcuIndex / std::max<int64_t>(1, e->mcuCols);
        if (!e->heightUnknown)
            count = std::min(count, mcuRowsTotal - firstMcuRow);
        for (int64_t i = 0; i < count && !rc; ++i) {
            rc = encodeMcuRow(e, band, i, firstMcuRow + i);
            if (!rc && e->writeError)
                rc = e->writeError;
            if (!rc && e->progress.function) {
                int64_t done = firstMcuRow + i + 1;
                int64_t total = e->heightUnknown ? firstMcuRow + count : mcuRowsTotal;
                // Percent of MCU rows done, 3 of 12 giving 25; a nonzero return cancels.
                if (e->progress.function(int32_t(done * 100 / std::max<int64_t>(1, total)), e->progress.user))
                    rc = JPGCODEC_CANCELLED;
            }
        }
        // rowsWritten grows by rowCount even when coding stopped early.
        e->rowsWritten += rowCount;
    }
    // A final report of 100 once the band is done.
    if (!rc && e->progress.function && e->progress.function(100, e->progress.user))
        rc = JPGCODEC_CANCELLED;
    if (!rc)
        rc = e->writeError;
    return rc;
}

int32_t jpgcodec_encoder_finish(JpgCodecEncoder *e) {
    if (!e)
        return JPGCODEC_ERR_ARGUMENT;
    return finishImage(e);
}

const uint8_t *jpgcodec_encoder_get_output(JpgCodecEncoder *e, int64_t *bytes) {
    if (!e)
        return nullptr;
    // Only flushed bytes are counted, and only a stream written without an io function has a copy.
    if (bytes)
        *bytes = int64_t(e->copyLen);
    return e->copy;
}

int32_t jpgcodec_encoder_destroy(JpgCodecEncoder *e) {
    if (!e)
        return JPGCODEC_ERR_ARGUMENT;
    int32_t rc = 0;
    // Finishing happens here only when the header went out with the rows; with headerAtCreate the
    // image is left as written.
    if (e->headerWritten && !e->headerAtCreate) {
        rc = finishImage(e);
        if (e->heightUnknown && e->rowsWritten > 0)
            patchSize(e, e->width, e->rowsWritten, false);
    }
    releaseEncoder(e);
    return rc;
}
