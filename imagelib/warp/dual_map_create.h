// Map creation with a choice the public entry points do not offer (internal).
#pragma once

#include <pano/warp_map.h>

namespace pano {

/// pano_dual_map_create_threads, with `kernelTables` false for a map that will be applied once: a
/// YUV map then leaves out the kernels' copy of its tables (the packed luma offsets and fractions,
/// five eighths again the memory of the tables themselves) and its apply reads the entries
/// instead, with the same output byte for byte. Building the copy costs more than it
/// saves on a single frame.
PanoWarpMap *dualMapCreate(const PanoCalibration *cal, int in_width, int in_height, int out_width, int out_height,
                           int format, int rotation, int band, int threads, bool kernelTables);

}  // namespace pano
