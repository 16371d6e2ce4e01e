// Fuzzes the photo enhancer on small pictures: the first two bytes choose W and H in 1..64, the
// rest fills the pixels. Sizes below the enhancer's limits must be refused without a touch.
#include "enhance_core.h"

#include <pano/pano_enhance.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const int w = 1 + data[0] % 64, h = 1 + data[1] % 64;
    const uint8_t *pixels = data + 2;
    const size_t count = size - 2;
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = pixels[i % count];
    const std::vector<uint8_t> before = rgba;
    const int result = pano_enhance_image(nullptr, rgba.data(), w, h);
    if (result != 0 && rgba != before)
        abort();  // a refused picture must stay as it was
    if (result == 0)
        for (size_t i = 0; i < rgba.size(); i += 4)
            if (rgba[i] != 255)
                abort();

    // The passes alone on the luma, at any size.
    std::vector<uint8_t> luma(size_t(w) * size_t(h)), out(luma.size());
    for (size_t i = 0; i < luma.size(); ++i)
        luma[i] = pixels[(i * 3) % count];
    pano_enhance_denoise(luma.data(), out.data(), w, h);
    pano_enhance_tone_map(luma.data(), out.data(), w, h);
    std::vector<uint8_t> yuv(pano_yuv420_size(w, h));
    std::memcpy(yuv.data(), luma.data(), luma.size());
    if (PanoEnhanceCore *core = pano_enhance_core_create(w, h)) {
        pano_enhance_core_run(core, yuv.data());
        pano_enhance_core_destroy(core);
    }
    return 0;
}
