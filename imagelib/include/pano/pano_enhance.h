// Photo enhancement: the Exif ISO reader, the enhancement entry of the local media browser and
// the enhancer context (noise filter, tone mapping and chroma gain on planar 4:2:0 pictures).
//
// Index
//   - Enhancement entry        pano_enhance_image
//   - Exif ISO reader          pano_exif_read_iso, pano_exif_scan_iso, pano_exif_parse_tiff,
//                              pano_exif_walk_ifd
//   - Picture descriptors      PanoImageFormat, PanoImageDesc, PanoEnhanceSetup
//   - Enhancer context         pano_enhancer_create / set_input / run / process / destroy
//   - Colour conversions       pano_rgba_to_yuv420, pano_yuv420_to_rgba, pano_yuv420_size
#pragma once

#include <pano/result.h>

#include <cstddef>
#include <cstdint>

// ---- Enhancement entry ----

/// Enhances a 32-bit picture in place: reads the photo's ISO speed from the Exif data of the
/// JPEG file at `path` (0 when there is none or the file cannot be read; the enhancement does
/// not depend on it) and runs the enhancer on `rgba`, `width` x `height` pixels of 4 bytes
/// (byte 0 alpha, then red, green, blue; rows of `width` pixels without padding).
/// Returns 0 on success (every alpha byte is then 255), or PANO_ERR_NO_MEMORY (1006) when the
/// picture cannot be enhanced: its size is unsupported (width or height below 16, or so elongated
/// that a working level would be under 2 samples), memory ran out, or `rgba` is null; the
/// picture is then left exactly as it was. `path` may be null. The caller keeps `rgba`.
int pano_enhance_image(const char *path, uint8_t *rgba, int width, int height);

// ---- Exif ISO reader ----

/// Scans the first 20 segments of the JPEG file at `path` for an APP1 "Exif" segment and walks
/// its TIFF directories for the ISO speed tag (0x8827). Returns 1 when such a segment was found
/// (whether or not it held the tag), -1 otherwise (no file, not a JPEG, a malformed or cut
/// segment, a run of more than 7 fill bytes, or no Exif segment among the first 20).
/// `*iso` is written only when the tag was found; `iso` must not be null.
int pano_exif_read_iso(const char *path, unsigned *iso);

/// The same scan on the first `length` bytes of a JPEG file held in memory.
int pano_exif_scan_iso(const uint8_t *data, size_t length, unsigned *iso);

/// Checks the Exif header of an APP1 segment's data (`segment` starts with "Exif", two padding
/// bytes, then the TIFF data) and walks its first directory. Returns 1 on success, 0 on a
/// malformed header or directory. Every read is checked against `length`.
int pano_exif_parse_tiff(const uint8_t *segment, int length, unsigned *iso);

/// Walks one TIFF directory at `directory` (which must lie inside the TIFF data) and the Exif
/// and interoperability sub-directories it points to, up to 4 levels deep and never twice the
/// same one. The byte order is the one named by the TIFF header at `tiff`. Returns 1 when the
/// walk completed or found the ISO tag, 0 on a malformed directory.
int pano_exif_walk_ifd(const uint8_t *directory, const uint8_t *tiff, int tiffLength, unsigned *iso);

// ---- Picture descriptors ----

/// Picture layouts the enhancer takes (W x H pixels).
enum PanoImageFormat : int32_t {
    /// Planar 4:2:0 in one buffer: luma W x H, then the first and the second chroma plane,
    /// ceil(W/2) x ceil(H/2) each (W/2 x H/2 for even sizes).
    PANO_IMAGE_YUV420P = 0,
    /// Luma W x H, and ceil(H/2) rows of interleaved chroma pairs, 2 ceil(W/2) bytes each;
    /// plane 1 addresses the first byte of the first pair, plane 2 its second byte.
    PANO_IMAGE_YUV420SP = 1,
    /// Packed 4:2:2, rows of 2W bytes (W even): plane 0 the first luma byte (luma every second
    /// byte), planes 1 and 2 the first byte of each chroma kind (each every fourth byte).
    PANO_IMAGE_YUV422_PACKED = 2,
    /// 4 bytes a pixel, rows of 4W bytes: byte 0 alpha, then red, green, blue.
    PANO_IMAGE_RGBA = 3,
};

/// A picture: format, size, plane addresses and row lengths. The row lengths are carried but
/// not read: every plane is taken as tightly packed rows.
struct PanoImageDesc {
    PanoImageFormat format;
    int32_t width;
    int32_t height;
    uint8_t *planes[4];
    int32_t strides[4];
};

/// Settings of an enhancer context.
struct PanoEnhanceSetup {
    int32_t enable;      ///< a run enhances only when non-zero
    int32_t mode;        ///< no effect on the result (the entry sets 4)
    int32_t option;      ///< no effect on the result (the entry sets 0)
    int32_t reserved;    ///< 0
    int32_t inputCount;  ///< input pictures the context holds, 1 to 6
};

/// An enhancer context; made by pano_enhancer_create, released by pano_enhancer_destroy.
struct PanoEnhancer;

// ---- Enhancer context ----
//
// Called in the order create, set-input (once per input), run, destroy. Only the first input
// is enhanced; further inputs are taken in and released without changing the result. A
// context serves one run and is used by one thread at a time; independent contexts may run
// at the same time.

/// Makes a context: copies `setup` and puts `picture` into each of the first input-count input
/// slots (not owned). Returns null when memory runs out, when either argument is null, when the
/// input count is not 1 to 6, or when the picture's size cannot be enhanced (see
/// pano_enhance_image).
PanoEnhancer *pano_enhancer_create(const PanoEnhanceSetup *setup, const PanoImageDesc *picture);

/// Takes `picture` into the next input slot, converting formats 1 to 3 into an owned planar
/// 4:2:0 copy (format 0 is used in place). Returns 0, or -1 when memory runs out, all six slots
/// are taken, the picture is null or has no plane, or its size or layout is unsupported (format
/// 2 with an odd width). On failure the slot is left as it was and not counted.
int pano_enhancer_set_input(PanoEnhancer *enhancer, const PanoImageDesc *picture);

/// Enhances the first input and writes the result into `output` (same size as the first input;
/// formats 0 to 3). `iso` is handed on and not used. Returns 0, or -1 when no input was set,
/// the output does not match, or memory runs out; on failure `output` is left as it was.
/// With the enable word 0 the run does nothing and `output` is left as it was.
int pano_enhancer_run(PanoEnhancer *enhancer, const PanoImageDesc *output, unsigned iso);

/// The processing step of a run: enhances the first input into the output slot that the run
/// prepared. Returns 0, or -1 when memory runs out (the output slot is then unchanged).
int pano_enhancer_process(PanoEnhancer *enhancer, unsigned iso);

/// Frees the context and the buffers it owns; null is accepted. Returns 0.
int pano_enhancer_destroy(PanoEnhancer *enhancer);

// ---- Colour conversions (full-range BT.601, 16-bit fixed point) ----

/// Bytes of a planar 4:2:0 picture of `width` x `height`: luma plus two ceil-half chroma planes.
size_t pano_yuv420_size(int width, int height);

/// RGBA (byte 0 alpha, ignored) to planar 4:2:0: the first chroma plane (Cr) samples the pixel
/// at row 2i+1, column 2j, the second (Cb) the pixel at row 2i, column 2j (rows and columns
/// beyond an odd picture's edge repeat its last one). Returns -1 for a null address or a size
/// below 1, else 0.
int pano_rgba_to_yuv420(const uint8_t *rgba, uint8_t *yuv, int width, int height);

/// Planar 4:2:0 back to RGBA; every pixel becomes 255, R, G, B. Returns -1 for a null address or
/// a size below 1, else 0.
int pano_yuv420_to_rgba(const uint8_t *yuv, uint8_t *rgba, int width, int height);
