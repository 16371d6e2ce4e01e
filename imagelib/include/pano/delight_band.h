// The delight band: a built-in round picture unwrapped into a band as wide as the panorama, which
// a warp map can stamp onto the bottom pole (rotation 0) or, turned, the top pole (rotation 180).
#pragma once

#include <cstdint>

/// The built-in picture: a disc centred on (128, 128) with a usable radius of 126, light tones
/// (luma 161 to 255). YUV 4:2:0 form (Y 256 x 256, then U and V 128 x 128) and RGBA form
/// (256 x 256 x 4). Built on first use; safe from any thread.
const uint8_t *pano_delight_picture_yuv420();
const uint8_t *pano_delight_picture_rgba();
inline constexpr int PANO_DELIGHT_PICTURE_SIZE = 256;

/// Renders the band: YUV (width x height luma, then two (width/2) x (height/2) chroma planes) or
/// RGBA (width x height x 4). A height below 2 or a width below 2 renders nothing.
void pano_delight_band_build_yuv420(uint8_t *band, int width, int height);
void pano_delight_band_build_rgba(uint8_t *band, int width, int height);

/// Writes the band into a frame of width x height: rotation 0 over the last band_height rows,
/// rotation 180 turned by 180 degrees over the first ones; other rotations write nothing. A YUV
/// frame of odd height has ceil(height / 2) chroma rows.
void pano_delight_band_apply_yuv420(uint8_t *frame, const uint8_t *band, int width, int height,
                                    int band_height, int rotation);
void pano_delight_band_apply_rgba(uint8_t *frame, const uint8_t *band, int width, int height,
                                  int band_height, int rotation);
