// The image library's JPEG codec: a band-by-band decoder into native-sampled planes and a baseline
// encoder, each behind an opaque handle configured through numbered parameters.
//
// Contract shared by both halves:
//  - Every function returns 0 or one of the JPGCODEC_* codes below (never throws).
//  - Parameters are passed as (id, buffer, size); the size must be exactly the one listed for the
//    id, else JPGCODEC_ERR_ARGUMENT. Unknown ids are ignored: nothing is read or written, result 0.
//  - Blocks are allocated 16 bytes larger than needed and handed out 16-aligned. With an allocate
//    function the first 18 live blocks come from it, later ones (and any it refuses) from the
//    system; the free function gets back exactly the blocks its allocate function gave.
//  - With no I/O function the stream handle is a stdio FILE*. A null stream handle makes every
//    I/O operation return 0.
//  - A handle is used by one thread at a time; separate handles run freely on separate threads.
//    The codec keeps no process-wide state.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Result codes ----
enum : int32_t {
    JPGCODEC_OK = 0,
    JPGCODEC_ERR_ARGUMENT = 0x8001,  // null handle or buffer, wrong parameter size, value out of its set
    JPGCODEC_ERR_MEMORY = 0x8002,    // an allocation failed
    JPGCODEC_ERR_RANGE = 0x8004,     // encoder: a value baseline Huffman coding cannot code
    JPGCODEC_ERR_STATE = 0x8008,     // unsupported process or layout, or not valid in this state
    JPGCODEC_ERR_STREAM = 0x8010,    // malformed segment, missing tables, data ending early
    JPGCODEC_ERR_WRITE = 0x8020,     // encoder: the output took fewer bytes than given
    JPGCODEC_ERR_NOT_READY = 0x8040, // no complete entry-point index to give out
    JPGCODEC_CANCELLED = 0x8FFF,     // the progress function returned nonzero
};

// ---- I/O and allocation conventions ----
enum JpgCodecIoOp : int32_t {
    JPGCODEC_IO_READ = 0,
    JPGCODEC_IO_WRITE = 1,
    JPGCODEC_IO_FLUSH = 2,
    JPGCODEC_IO_SEEK = 3,
    JPGCODEC_IO_TELL = 4,
};

/// Argument record of an I/O call: {buffer, count} for read and write, {whence, offset} for seek
/// (whence as for fseek), nothing for flush and tell.
union JpgCodecIoArg {
    struct {
        void *buffer;
        int64_t count;
    } data;
    struct {
        int64_t whence;
        int64_t offset;
    } seek;
};

/// Returns bytes moved (read, write), 0 for success (flush, seek) or the position (tell).
using JpgCodecIoFn = int64_t (*)(int32_t op, void *stream, JpgCodecIoArg *arg);
using JpgCodecAllocFn = void *(*)(size_t bytes, void *context);
using JpgCodecFreeFn = void (*)(void *block, void *context);
/// Called with a percentage; a nonzero return cancels the running call (JPGCODEC_CANCELLED).
using JpgCodecProgressFn = int32_t (*)(int32_t percent, void *user);

/// Value of the progress parameters (16 bytes).
struct JpgCodecProgress {
    JpgCodecProgressFn function;
    void *user;
};

/// Plane addresses of the first, second and third component.
struct JpgCodecPlanes {
    uint8_t *plane[3];
};

// ---- Decoder ----
struct JpgCodecDecoder;

/// The decoder's stream descriptor, filled by the caller.
struct JpgCodecStream {
    void *input;             // stdio FILE* unless `io` is given
    int32_t indexInterval;   // MCUs between recorded entry points, 0 none; create writes 0 back
                             // for progressive and multi-scan images
    int64_t chunkSize;       // read chunk in bytes, 0 means 4096, at most 64 MiB
    int64_t reserved0;       // not acted on
    int64_t reserved1;       // not acted on (kept in the handle)
    void *allocContext;
    JpgCodecAllocFn allocate; // may be null
    JpgCodecFreeFn free;      // may be null
    JpgCodecIoFn io;          // may be null
};

enum JpgCodecColourFormat : int32_t {
    JPGCODEC_YUV420 = 0,
    JPGCODEC_YUV422 = 1, // also 2x2 luma with 1x2 chroma (8 blocks per MCU)
    JPGCODEC_YUV440 = 2, // also 2x2 luma with 2x1 chroma (8 blocks per MCU)
    JPGCODEC_YUV444 = 3, // also three 2x2 components (12 blocks per MCU)
    JPGCODEC_GREY = 4,
    JPGCODEC_OTHER = 5,  // a sampling factor above 2
};

enum JpgCodecScanMode : int32_t {
    JPGCODEC_SEQUENTIAL = 0,
    JPGCODEC_PROGRESSIVE = 1,
    JPGCODEC_MULTISCAN = 2,
};

enum : int32_t {
    JPGCODEC_DEC_SIZE = 0x1001,          // get 16: {width, height}
    JPGCODEC_DEC_PRECISION = 0x1002,     // get 8: sample precision
    JPGCODEC_DEC_SCALE = 0x1003,         // get/set 8: scale denominator 1, 2, 4, 8
    JPGCODEC_DEC_COMPONENTS = 0x1004,    // get 8: frame components
    JPGCODEC_DEC_PROGRESS = 0x1005,      // set 16: JpgCodecProgress
    JPGCODEC_DEC_SCALED_SIZE = 0x1006,   // get 16: {max(1, w >> s), max(1, h >> s)}
    JPGCODEC_DEC_MCU_COUNT = 0x1007,     // get 16: {MCU columns, MCU rows}
    JPGCODEC_DEC_MCU_SIZE = 0x1008,      // get 16: {8 Hmax, 8 Vmax}
    JPGCODEC_DEC_MCU_BLOCKS = 0x1009,    // get 8: blocks per MCU
    JPGCODEC_DEC_COLOUR_FORMAT = 0x100A, // get 4: JpgCodecColourFormat
    JPGCODEC_DEC_SUBSAMPLING = 0x100B,   // get 16: {Hmax / H2, Vmax / V2}, 0 without a second component
    JPGCODEC_DEC_BUILD_INDEX = 0x100D,   // get, any size: runs the index pass
    JPGCODEC_DEC_SCAN_MODE = 0x100E,     // get 4: JpgCodecScanMode
    JPGCODEC_DEC_RGB = 0x100F,           // get 4: 1 for components named R, G, B
    JPGCODEC_DEC_INDEX = 0x1010,         // get/set 16: JpgCodecBlob of a JpgCodecIndex
    JPGCODEC_DEC_INPUT = 0x1011,         // set 8: new input stream handle for the same data
    JPGCODEC_DEC_INDEX_BUDGET = 0x1012,  // set 8: bytes allowed for the index
    JPGCODEC_DEC_APP1_SEGMENTS = 0x1013, // get 16: JpgCodecApp1List, valid until destroy
};

/// {byte size, address} of a blob (parameter 0x1010).
struct JpgCodecBlob {
    int64_t size;
    void *data;
};

/// One APP1 payload as it stands in the file (after the length field).
struct JpgCodecApp1Segment {
    const uint8_t *data;
    int64_t length;
};

/// Value of JPGCODEC_DEC_APP1_SEGMENTS: the file's APP1 payloads in file order (at most 32
/// segments and 1 MiB in all; later ones are not kept). Owned by the decoder.
struct JpgCodecApp1List {
    int64_t count;
    const JpgCodecApp1Segment *segments;
};

/// Entry-point index blob, little-endian: u32 magic, u32 interval, u32 entries E, u32 E x Nf,
/// E u32 bit offsets, E x Nf s16 DC predictors. Size 16 + E x (4 + 2 Nf).
constexpr uint32_t JPGCODEC_INDEX_MAGIC = 0x18100C0D;

/// Allocates the decoder and reads the headers (the whole file for progressive and multi-scan
/// images). Returns 0 and the handle, or an error and no handle (all released).
int32_t jpgcodec_decoder_create(JpgCodecDecoder **decoder, JpgCodecStream *stream);
/// Releases everything; does not close the input stream.
int32_t jpgcodec_decoder_destroy(JpgCodecDecoder *decoder);
int32_t jpgcodec_decoder_get_param(JpgCodecDecoder *decoder, int32_t id, void *buffer, int64_t size);
int32_t jpgcodec_decoder_set_param(JpgCodecDecoder *decoder, int32_t id, const void *buffer, int64_t size);
/// Decodes the next band: whole MCU rows covering `*rows` (in output rows at the current scale,
/// clipped to the rows not yet delivered), written from the plane addresses given. The rows
/// written are written back to `*rows` and the rows delivered grow by them: a multiple of the MCU
/// height, cut at the image's bottom, so it may exceed the request (a request of 5 rows of a
/// 16-row MCU writes and reports 16); the next band starts where the count says. Once the image is
/// delivered a call writes nothing and reports 0. A call that meets the end of the data before
/// the scan's last MCU writes its rows (mid-grey where data is missing) and returns
/// JPGCODEC_ERR_STREAM; a cancel from the progress function reports the MCU rows done so far.
int32_t jpgcodec_decoder_read_rows(JpgCodecDecoder *decoder, const JpgCodecPlanes *planes,
                                   const int64_t strides[3], void *unused, int64_t *rows);

// ---- Encoder ----
struct JpgCodecEncoder;

struct JpgCodecEncodeStream {
    void *output;           // stdio FILE* unless `io` is given
    int32_t width;          // 1..65535
    int32_t height;         // 1..65535, or 0 or less: not known yet (patched at destroy)
    int32_t chunkSize;      // write chunk, 0 means 4096
    int32_t inputFormat;    // JpgCodecInputFormat 0..23
    int32_t subsampling;    // JpgCodecSubsampling, for formats that do not fix it
    int32_t headerAtCreate; // nonzero: create writes the header
    void *allocContext;
    JpgCodecAllocFn allocate;
    JpgCodecFreeFn free;
    JpgCodecIoFn io;
};

enum JpgCodecSubsampling : int32_t {
    JPGCODEC_SUB_420 = 0,
    JPGCODEC_SUB_422 = 1,
    JPGCODEC_SUB_440 = 2,
    JPGCODEC_SUB_444 = 3,
    JPGCODEC_SUB_GREY = 4,
};

enum JpgCodecInputFormat : int32_t {
    JPGCODEC_IN_GREY = 0,
    JPGCODEC_IN_YUV420P = 1,
    JPGCODEC_IN_YUV422P = 2,
    JPGCODEC_IN_YUV440P = 3,
    JPGCODEC_IN_YUV444P = 4,
    JPGCODEC_IN_RGBP = 5,
    JPGCODEC_IN_COEFFICIENTS = 6,
    JPGCODEC_IN_YUYV = 7,
    JPGCODEC_IN_UYVY = 8,
    JPGCODEC_IN_YVYU = 9,
    JPGCODEC_IN_VYUY = 10,
    JPGCODEC_IN_YCB_YCR = 11,
    JPGCODEC_IN_YCR_YCB = 12,
    JPGCODEC_IN_CBY_CRY = 13,
    JPGCODEC_IN_CRY_CBY = 14,
    JPGCODEC_IN_YUV444_PACKED = 15,
    JPGCODEC_IN_RGB24 = 16,
    JPGCODEC_IN_NV12 = 21,
    JPGCODEC_IN_NV21 = 22,
    JPGCODEC_IN_RGB565 = 23,
};

enum : int32_t {
    JPGCODEC_ENC_QUALITY = 0x2001,          // any size: int32 quality
    JPGCODEC_ENC_APP1_DATA = 0x2002,        // any size: the buffer is the APP1 data (lent, <= 65529 bytes)
    JPGCODEC_ENC_PROGRESS = 0x2003,         // 16: JpgCodecProgress
    JPGCODEC_ENC_RECON_SCALE = 0x2004,      // any size: int32 0 off, or 1, 2, 4, 8
    JPGCODEC_ENC_RECON_PLANES = 0x2006,     // 16: {uint8_t *planes[3] address, int32_t strides[3] address}
    JPGCODEC_ENC_SIZE = 0x2007,             // 16: {width, height}
    JPGCODEC_ENC_RESTART_INTERVAL = 0x2008, // 8
    JPGCODEC_ENC_SUBSAMPLING = 0x2009,      // 4
    JPGCODEC_ENC_CHUNK_SIZE = 0x200A,       // 8
    JPGCODEC_ENC_ROTATION = 0x200B,         // 8: 0, 90, 180, 270
    JPGCODEC_ENC_ROUNDING = 0x200C,         // 8: 0 truncating, 1 rounding
    JPGCODEC_ENC_INDEX_INTERVAL = 0x200D,   // 8: accepted, no effect
    JPGCODEC_ENC_INDEX_BUDGET = 0x200F,     // 8: accepted, no effect
    JPGCODEC_ENC_TRAILER = 0x2010,          // 8: nonzero appends a JpgCodecTrailer after EOI
    JPGCODEC_ENC_PATCH_SIZE = 0x2011,       // 16: {width, height} patched into the SOF
    JPGCODEC_ENC_PANORAMA = 0x2012,         // sizeof(JpgCodecPanorama): the packet's facts of the picture
};

/// What the header's panorama XMP packet states of the picture beyond its size (parameter
/// 0x2012). Without it the packet states an unturned picture (pose 0, 0, 0) and leaves the dates
/// and the software out: the encoder knows neither. Set before the header is written
/// (JPGCODEC_ERR_STATE after); a value out of its range, a string not ended by a NUL inside its
/// array, or a date holding anything but digits and "-:T.+Z" gives JPGCODEC_ERR_ARGUMENT and
/// leaves the previous facts in place. The strings are copied.
struct JpgCodecPanorama {
    char firstPhotoDate[40];     // GPano:FirstPhotoDate, an XMP date ("2021-03-04T05:06:07"); "" leaves it out
    char lastPhotoDate[40];      // GPano:LastPhotoDate, likewise
    double poseHeadingDegrees;   // GPano:PoseHeadingDegrees, 0 <= value < 360
    double posePitchDegrees;     // GPano:PosePitchDegrees, -90 <= value <= 90
    double poseRollDegrees;      // GPano:PoseRollDegrees, -180 < value <= 180
    char stitchingSoftware[64];  // GPano:StitchingSoftware, printable ASCII (& < > " are escaped);
                                 // "" leaves it out
};

/// Reconstruction planes (parameter 0x2006).
struct JpgCodecReconPlanes {
    uint8_t *const *planes;
    const int32_t *strides;
};

int32_t jpgcodec_encoder_create(JpgCodecEncoder **encoder, const JpgCodecEncodeStream *stream);
int32_t jpgcodec_encoder_set_param(JpgCodecEncoder *encoder, int32_t id, const void *buffer, int64_t size);
/// Encodes whole MCU rows covering `rowCount` rows; `planes` address the image's top row and the
/// band starts `firstRow` rows down.
int32_t jpgcodec_encoder_write_rows(JpgCodecEncoder *encoder, const JpgCodecPlanes *planes,
                                    const int32_t strides[3], int32_t firstRow, int32_t rowCount);
int32_t jpgcodec_encoder_finish(JpgCodecEncoder *encoder);
/// The memory copy of everything written (valid until destroy); null for a null handle.
const uint8_t *jpgcodec_encoder_get_output(JpgCodecEncoder *encoder, int64_t *bytes);
int32_t jpgcodec_encoder_destroy(JpgCodecEncoder *encoder);
