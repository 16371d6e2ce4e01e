// The warp's innermost loop: bilinear luma samples of consecutive table entries, in a portable
// form and an AVX2 form with identical output (internal).
#pragma once

#include <pano/warp_map.h>

#include <cstddef>
#include <cstdint>

namespace pano {

/// Writes out[k] = ((r0[x]·wx0 + r0[x+1]·wx1)·wy0 + (r1[x]·wx0 + r1[x+1]·wx1)·wy1 + 0x8000) >> 16
/// for the n entries e[k] (r0 = row y, r1 = row y + 1 of the plane). The AVX2 form reads four
/// bytes at each sample position, so up to 2 bytes after the last pixel of the plane must be
/// readable (a YUV frame's chroma planes follow its luma plane). `stride` is at most 32767.
using LumaRunFn = void (*)(const uint8_t *plane, size_t stride, const PanoWarpEntry *e, uint8_t *out, int n);

void warpLumaRunPortable(const uint8_t *plane, size_t stride, const PanoWarpEntry *e, uint8_t *out, int n);
void warpLumaRunAvx2(const uint8_t *plane, size_t stride, const PanoWarpEntry *e, uint8_t *out, int n);

/// The kernel in use: AVX2 where the processor has it, unless switched off.
LumaRunFn warpLumaRun();

/// Whether the processor runs the AVX2 form.
bool warpSimdAvailable();

/// Switches the SIMD form off (false) or back on; for tests that compare the two forms.
void warpSetSimdEnabled(bool enabled);

}  // namespace pano
