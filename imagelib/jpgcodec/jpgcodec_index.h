// Entry-point index of the JPEG decoder: bit offsets and DC predictors recorded at regular MCUs of
// a sequential scan, given out and taken back as a JpgCodecIndex blob.
#pragma once

#include "jpgcodec_decoder.h"

namespace pano::jpg {

void indexRelease(JpgCodecDecoder *d, IndexState &index);
int32_t indexCreate(JpgCodecDecoder *d, IndexState &index, int64_t interval);
void indexBeforeMcu(JpgCodecDecoder *d, const ScanState &st, int64_t row, int64_t col);
void indexMarkComplete(JpgCodecDecoder *d);
int32_t indexBuild(JpgCodecDecoder *d);                 // parameter 0x100D
int32_t indexGet(JpgCodecDecoder *d, JpgCodecBlob *out); // get 0x1010
int32_t indexSet(JpgCodecDecoder *d, const JpgCodecBlob &blob); // set 0x1010
int32_t indexSetBudget(JpgCodecDecoder *d, int64_t budget);     // set 0x1012

/// Decodes the whole sequential scan without output, recording the index (in the decoder).
int32_t decoderRunIndexPass(JpgCodecDecoder *d);

} // namespace pano::jpg
