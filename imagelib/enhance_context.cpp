// The enhancer context (create, set-input, run, destroy over picture descriptors in four layouts)
// and the local media browser's enhancement entry pano_enhance_image.
//
// Choices where no caller decides: a run with the enable word 0 leaves the output untouched; a
// packed 4:2:2 result is written back with each 4:2:0 chroma sample in both rows of its pair; a
// failure after create (memory) is reported and never leaves a half-written output.
#include "enhance_core.h"

#include <pano/pano_enhance.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {
constexpr int kMaxInputs = 6;

struct Slot {
    PanoImageDesc desc{};
    std::unique_ptr<uint8_t[]> owned;  // the planar copy this slot's planes lie in, if any
};
}  // namespace

struct PanoEnhancer {
    PanoEnhanceSetup setup{};
    Slot inputs[kMaxInputs];
    int inputsSet = 0;  // also the slot the next set-input fills
    PanoImageDesc output{};
    std::unique_ptr<uint8_t[]> outputBuffer;
};

namespace {

// A planar 4:2:0 descriptor over one buffer.
PanoImageDesc planarDesc(uint8_t *buffer, int width, int height)
{
    PanoImageDesc d{};
    d.format = PANO_IMAGE_YUV420P;
    d.width = width;
    d.height = height;
    const size_t w = size_t(width), h = size_t(height);
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    d.planes[0] = buffer;
    d.planes[1] = buffer + w * h;
    d.planes[2] = buffer + w * h + cw * ch;
    d.strides[0] = width;
    d.strides[1] = d.strides[2] = int32_t(cw);
    return d;
}

bool sameSize(const PanoImageDesc &a, const PanoImageDesc &b)
{
    return a.width == b.width && a.height == b.height;
}

// Semi-planar (format 1) chroma pairs into the two planes of a planar buffer.
void takeSemiPlanar(const PanoImageDesc &in, uint8_t *yuv)
{
    const size_t w = size_t(in.width), h = size_t(in.height);
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::memcpy(yuv, in.planes[0], w * h);
    uint8_t *first = yuv + w * h, *second = first + cw * ch;
    for (size_t i = 0; i < ch; ++i)
        for (size_t k = 0; k < cw; ++k) {
            first[i * cw + k] = in.planes[1][i * 2 * cw + 2 * k];
            second[i * cw + k] = in.planes[2][i * 2 * cw + 2 * k];
        }
}

// Packed 4:2:2 (format 2, even width): rows in pairs, chroma from the pair's first row.
void takePacked(const PanoImageDesc &in, uint8_t *yuv)
{
    const size_t w = size_t(in.width), h = size_t(in.height);
    const size_t cw = w / 2, ch = (h + 1) / 2;
    uint8_t *first = yuv + w * h, *second = first + cw * ch;
    for (size_t y = 0; y < h; ++y) {
        const size_t row = y * 2 * w;
        for (size_t x = 0; x < w; ++x)
            yuv[y * w + x] = in.planes[0][row + 2 * x];
        if (y % 2 == 0)
            for (size_t k = 0; k < cw; ++k) {
                first[(y / 2) * cw + k] = in.planes[1][row + 4 * k];
                second[(y / 2) * cw + k] = in.planes[2][row + 4 * k];
            }
    }
}

void giveSemiPlanar(const uint8_t *yuv, const PanoImageDesc &out)
{
    const size_t w = size_t(out.width), h = size_t(out.height);
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::memcpy(out.planes[0], yuv, w * h);
    const uint8_t *first = yuv + w * h, *second = first + cw * ch;
    for (size_t i = 0; i < ch; ++i)
        for (size_t k = 0; k < cw; ++k) {
            out.planes[1][i * 2 * cw + 2 * k] = first[i * cw + k];
            out.planes[2][i * 2 * cw + 2 * k] = second[i * cw + k];
        }
}

void givePacked(const uint8_t *yuv, const PanoImageDesc &out)
{
    const size_t w = size_t(out.width), h = size_t(out.height);
    const size_t cw = w / 2, ch = (h + 1) / 2;
    const uint8_t *first = yuv + w * h, *second = first + cw * ch;
    for (size_t y = 0; y < h; ++y) {
        const size_t row = y * 2 * w;
        for (size_t x = 0; x < w; ++x)
            out.planes[0][row + 2 * x] = yuv[y * w + x];
        for (size_t k = 0; k < cw; ++k) {
            out.planes[1][row + 4 * k] = first[(y / 2) * cw + k];
            out.planes[2][row + 4 * k] = second[(y / 2) * cw + k];
        }
    }
}

bool hasPlanes(const PanoImageDesc &d)
{
    if (!d.planes[0])
        return false;
    if ((d.format == PANO_IMAGE_YUV420SP || d.format == PANO_IMAGE_YUV422_PACKED) && (!d.planes[1] || !d.planes[2]))
        return false;
    return true;
}

}  // namespace

PanoEnhancer *pano_enhancer_create(const PanoEnhanceSetup *setup, const PanoImageDesc *picture)
{
    if (!setup || !picture || setup->inputCount < 1 || setup->inputCount > kMaxInputs)
        return nullptr;
    if (!pano_enhance_size_supported(picture->width, picture->height))
        return nullptr;
    if (pano::enhanceAllocationFails())
        return nullptr;
    auto *enhancer = new (std::nothrow) PanoEnhancer;
    if (!enhancer)
        return nullptr;
    enhancer->setup = *setup;
    for (int k = 0; k < setup->inputCount; ++k)
        enhancer->inputs[k].desc = *picture;
    return enhancer;
}

int pano_enhancer_set_input(PanoEnhancer *enhancer, const PanoImageDesc *picture)
{
    if (!enhancer || !picture || enhancer->inputsSet >= kMaxInputs || !hasPlanes(*picture))
        return -1;
    const PanoImageDesc &in = *picture;
    Slot &slot = enhancer->inputs[enhancer->inputsSet];
    if (in.format >= PANO_IMAGE_YUV420P && in.format <= PANO_IMAGE_RGBA) {
        if (!pano_enhance_size_supported(in.width, in.height))
            return -1;
        if (in.format == PANO_IMAGE_YUV422_PACKED && (in.width & 1))
            return -1;
    }
    switch (in.format) {
    case PANO_IMAGE_YUV420P: {
        // Used in place: the chroma planes follow the luma in the caller's buffer.
        slot.owned.reset();
        slot.desc = planarDesc(in.planes[0], in.width, in.height);
        break;
    }
    case PANO_IMAGE_YUV420SP:
    case PANO_IMAGE_YUV422_PACKED:
    case PANO_IMAGE_RGBA: {
        auto buffer = pano::enhanceAllocBytes(pano_yuv420_size(in.width, in.height));
        if (!buffer)
            return -1;
        if (in.format == PANO_IMAGE_RGBA)
            pano_rgba_to_yuv420(in.planes[0], buffer.get(), in.width, in.height);
        else if (in.format == PANO_IMAGE_YUV420SP)
            takeSemiPlanar(in, buffer.get());
        else
            takePacked(in, buffer.get());
        slot.desc = planarDesc(buffer.get(), in.width, in.height);
        slot.owned = std::move(buffer);
        break;
    }
    default:
        // Unknown layouts are carried unconverted; a run refuses them.
        slot.owned.reset();
        slot.desc = in;
        break;
    }
    ++enhancer->inputsSet;
    return 0;
}

int pano_enhancer_process(PanoEnhancer *enhancer, unsigned iso)
{
    (void)iso;  // carried for the caller; the enhancement does not depend on it
    if (!enhancer || enhancer->inputsSet < 1 || !enhancer->output.planes[0])
        return -1;
    const PanoImageDesc &in = enhancer->inputs[0].desc;
    if (enhancer->setup.enable == 0)
        return 0;
    PanoEnhanceCore *core = pano_enhance_core_create(in.width, in.height);
    if (!core)
        return -1;
    uint8_t *out = enhancer->output.planes[0];
    const size_t bytes = pano_yuv420_size(in.width, in.height);
    int result = 0;
    if (out == in.planes[0]) {
        // Enhancing in place: the core leaves the picture as it was when it fails.
        result = pano_enhance_core_run(core, out);
    } else if (out == enhancer->outputBuffer.get()) {
        // The run's own buffer: nothing reaches the caller unless this succeeds.
        std::memcpy(out, in.planes[0], bytes);
        result = pano_enhance_core_run(core, out);
    } else {
        // Enhance a copy so that a failure leaves the output slot unchanged.
        auto copy = pano::enhanceAllocBytes(bytes);
        if (!copy) {
            result = -1;
        } else {
            std::memcpy(copy.get(), in.planes[0], bytes);
            result = pano_enhance_core_run(core, copy.get());
            if (result == 0)
                std::memcpy(out, copy.get(), bytes);
        }
    }
    pano_enhance_core_destroy(core);
    return result;
}

int pano_enhancer_run(PanoEnhancer *enhancer, const PanoImageDesc *output, unsigned iso)
{
    if (!enhancer || !output || enhancer->inputsSet < 1 || !hasPlanes(*output))
        return -1;
    const PanoImageDesc &in = enhancer->inputs[0].desc;
    if (in.format != PANO_IMAGE_YUV420P || !sameSize(in, *output))
        return -1;
    if (output->format < PANO_IMAGE_YUV420P || output->format > PANO_IMAGE_RGBA)
        return -1;
    if (output->format == PANO_IMAGE_YUV422_PACKED && (output->width & 1))
        return -1;
    if (enhancer->setup.enable == 0)
        return 0;

    const size_t bytes = pano_yuv420_size(output->width, output->height);
    if (output->format == PANO_IMAGE_YUV420P) {
        enhancer->output = planarDesc(output->planes[0], output->width, output->height);
    } else {
        enhancer->outputBuffer = pano::enhanceAllocBytes(bytes);
        if (!enhancer->outputBuffer)
            return -1;
        enhancer->output = planarDesc(enhancer->outputBuffer.get(), output->width, output->height);
    }
    int result = pano_enhancer_process(enhancer, iso);
    if (result == 0) {
        const uint8_t *yuv = enhancer->output.planes[0];
        switch (output->format) {
        case PANO_IMAGE_RGBA:
            pano_yuv420_to_rgba(yuv, output->planes[0], output->width, output->height);
            break;
        case PANO_IMAGE_YUV420SP:
            giveSemiPlanar(yuv, *output);
            break;
        case PANO_IMAGE_YUV422_PACKED:
            givePacked(yuv, *output);
            break;
        default:
            break;  // the result already lies in the caller's planar buffer
        }
    }
    enhancer->outputBuffer.reset();
    enhancer->output = PanoImageDesc{};
    return result;
}

int pano_enhancer_destroy(PanoEnhancer *enhancer)
{
    delete enhancer;  // owned input buffers go with their slots
    return 0;
}

// ---- Enhancement entry ----

int pano_enhance_image(const char *path, uint8_t *rgba, int width, int height)
{
    unsigned iso = 0;
    if (path)
        pano_exif_read_iso(path, &iso);  // a photo without Exif data is enhanced with ISO 0
    if (!rgba || !pano_enhance_size_supported(width, height))
        return PANO_ERR_NO_MEMORY;

    PanoImageDesc picture{};
    picture.format = PANO_IMAGE_RGBA;
    picture.width = width;
    picture.height = height;
    picture.planes[0] = rgba;
    picture.strides[0] = width;
    const PanoEnhanceSetup setup{1, 4, 0, 0, 1};
    PanoEnhancer *enhancer = pano_enhancer_create(&setup, &picture);
    if (!enhancer)
        return PANO_ERR_NO_MEMORY;
    int result = pano_enhancer_set_input(enhancer, &picture);
    if (result == 0)
        result = pano_enhancer_run(enhancer, &picture, iso);
    pano_enhancer_destroy(enhancer);
    return result == 0 ? 0 : PANO_ERR_NO_MEMORY;
}
