// Inner layout of the JPEG decoder handle, shared by its header reader, band decoder and index.
#pragma once

#include "jpgcodec_bitreader.h"
#include "jpgcodec_support.h"

#include <pano/jpgcodec.h>

#include <cstdint>

namespace pano::jpg {

constexpr int kMaxScans = 1000;
constexpr int kMaxApp1Segments = 32;
constexpr int64_t kMaxApp1Bytes = int64_t(1) << 20;
constexpr int64_t kMaxChunk = int64_t(64) << 20;
constexpr int kMaxHuffTables = 8192;

struct FrameComponent {
    int id = 0;
    int h = 1, v = 1;
    int tq = 0;
    int64_t width = 0, height = 0;     // samples at full scale
    int64_t blocksW = 0, blocksH = 0;  // blocks covering them
    int blockOffset = 0;               // first of its blocks within an MCU
};

enum class ScanKind { Sequential, DcFirst, DcRefine, AcFirst, AcRefine };

struct ScanHeader {
    int ns = 0;
    int comp[4] = {};  // frame component indices
    int dc[4] = {};    // lookup table pool indices, -1 none
    int ac[4] = {};
    int ss = 0, se = 63, ah = 0, al = 0;
    ScanKind kind = ScanKind::Sequential;
};

// State of decoding one scan: its reader, predictors and restart bookkeeping.
struct ScanState {
    ScanHeader hdr;
    BitReader reader;
    int64_t dataStart = 0; // stream offset of the first entropy-coded byte
    int32_t pred[4] = {};
    int32_t eobrun = 0;
    int64_t restartInterval = 0; // the DRI in force when this scan's SOS was read
    int64_t restartsLeft = 0;
    int nextRst = 0;
    bool dead = false;       // zero blocks until the next restart
    bool deadAtEnd = false;  // ... because the data ended
};

struct IndexState {
    uint8_t *blob = nullptr;
    int64_t bytes = 0;
    int64_t interval = 0;
    int64_t perRow = 0;   // entries per MCU row
    int64_t entries = 0;
    uint8_t *filled = nullptr; // one flag per entry
    bool complete = false;
    bool loaded = false;
    int64_t correction = 0; // bits to add to the blob's offsets
};

} // namespace pano::jpg

struct JpgCodecDecoder {
    pano::jpg::Allocator alloc;
    pano::jpg::Io io;
    int64_t chunk = 4096;
    int64_t reserved = 0;

    // Frame.
    int sof = -1; // 0, 1, 2
    int width = 0, height = 0;
    int nf = 0;
    pano::jpg::FrameComponent comp[4];
    int hmax = 1, vmax = 1;
    int colourFormat = JPGCODEC_GREY;
    int scanMode = JPGCODEC_SEQUENTIAL;
    int64_t mcuCols = 0, mcuRows = 0;
    int blocksPerMcu = 0;

    // Tables.
    uint16_t quant[4][64] = {};
    bool quantSet[4] = {};
    pano::jpg::HuffDecodeTable *tables = nullptr; // pool; scans keep the indices they were given
    int tableCount = 0, tableCap = 0;
    int curDc[4] = {-1, -1, -1, -1};
    int curAc[4] = {-1, -1, -1, -1};
    bool curDcNamed[4] = {}, curAcNamed[4] = {}; // a scan holds the current table's index
    int64_t restartInterval = 0; // the latest DRI; each scan keeps its own copy
    bool seenDqt = false, seenDht = false;

    // Output.
    int scale = 0; // shift 0..3
    int keep = 63; // last zig-zag position kept
    uint16_t aanDequant[4][64] = {};
    int64_t mcuRow = 0;       // next MCU row to decode
    int64_t rowsDelivered = 0;
    int state = 0;
    JpgCodecProgress progress{};

    // Sequential scan.
    pano::jpg::ScanState seq;
    uint8_t *readBuf = nullptr;

    // Progressive and multi-scan.
    pano::jpg::ScanState *scans = nullptr;
    int scanCount = 0, scanCap = 0;
    int16_t *coefRow = nullptr;

    // Entry-point index.
    pano::jpg::IndexState index;
    pano::jpg::IndexState fine;
    bool indexPass = false;

    // APP1 payloads.
    JpgCodecApp1Segment app1[pano::jpg::kMaxApp1Segments] = {};
    int app1Count = 0;
    int64_t app1Bytes = 0;
};
