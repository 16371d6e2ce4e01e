// Fuzzes the Exif ISO reader's memory core: the JPEG segment scan and the TIFF header check and
// directory walk on arbitrary bytes.
#include <pano/pano_enhance.h>

#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    unsigned iso = 0;
    pano_exif_scan_iso(data, size, &iso);
    if (size <= INT_MAX) {
        pano_exif_parse_tiff(data, int(size), &iso);
        if (size >= 8)
            pano_exif_walk_ifd(data + 8, data, int(size), &iso);
    }
    return 0;
}
