// Fuzzes the JPEG decoder through a memory I/O function: header reading, every get parameter,
// band decoding at the scale the first byte picks, and the entry-point index round trip.
#include <pano/jpgcodec.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The input after its two settings bytes, read as a stream; the read clamp and the seek check keep
// pos within 0..size.
struct Memory {
    const uint8_t *data;
    int64_t size;
    int64_t pos;
};

// Serves the decoder's read, seek and tell on a Memory. A read returns the count copied and 0 at
// the end; a seek outside 0..size returns -1 and leaves pos as it was; any other op returns 0.
int64_t memoryIo(int32_t op, void *stream, JpgCodecIoArg *arg) {
    auto *m = static_cast<Memory *>(stream);
    switch (op) {
    case JPGCODEC_IO_READ: {
        // For example, a request for 100 bytes with 30 left copies 30.
        int64_t n = std::min(arg->data.count, m->size - m->pos);
        if (n <= 0)
            return 0;
        std::memcpy(arg->data.buffer, m->data + m->pos, size_t(n));
        m->pos += n;
        return n;
    }
    case JPGCODEC_IO_SEEK: {
        // Any whence other than SEEK_SET or SEEK_CUR counts from the end.
        int64_t base = arg->seek.whence == SEEK_SET ? 0 : arg->seek.whence == SEEK_CUR ? m->pos : m->size;
        int64_t to = base + arg->seek.offset;
        if (to < 0 || to > m->size)
            return -1;
        m->pos = to;
        return 0;
    }
    case JPGCODEC_IO_TELL:
        return m->pos;
    default:
        return 0;
    }
}

// Cap on the declared width times height.
constexpr int64_t kMaxPixels = int64_t(4096) * 4096;

// Calls every listed id at sizes 4, 8 and 16 and ignores the results; buf holds 16 bytes, the
// largest size passed.
void exerciseGets(JpgCodecDecoder *d) {
    uint8_t buf[16];
    static constexpr int32_t kIds[] = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009,
                                       0x100A, 0x100B, 0x100C, 0x100E, 0x100F, 0x1010, 0x1011, 0x1012, 0x1013};
    for (int32_t id : kIds)
        for (int64_t size : {4, 8, 16})
            jpgcodec_decoder_get_param(d, id, buf, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    // The low two bits give a scale shift of 0 to 3, so the scale is 1, 2, 4 or 8.
    const int shift = data[0] & 3;
    // Bit 0 sets a chunk size of 64, bit 1 an index interval of 3, bit 2 builds the index and bit
    // 3 tampers with it.
    const uint8_t flags = data[1];
    Memory mem{data + 2, int64_t(size - 2), 0};
    JpgCodecStream s{};
    s.input = &mem;
    s.io = memoryIo;
    s.chunkSize = (flags & 1) ? 64 : 0;
    s.indexInterval = (flags & 2) ? 3 : 0;
    JpgCodecDecoder *d = nullptr;
    if (jpgcodec_decoder_create(&d, &s) != 0)
        return 0;
    exerciseGets(d);
    int64_t scale = int64_t(1) << shift;
    jpgcodec_decoder_set_param(d, JPGCODEC_DEC_SCALE, &scale, 8);
    int64_t dims[2] = {}, comps = 0, mcuSize[2] = {}, sub[2] = {};
    jpgcodec_decoder_get_param(d, JPGCODEC_DEC_SIZE, dims, 16);
    jpgcodec_decoder_get_param(d, JPGCODEC_DEC_COMPONENTS, &comps, 8);
    jpgcodec_decoder_get_param(d, JPGCODEC_DEC_MCU_SIZE, mcuSize, 16);
    jpgcodec_decoder_get_param(d, JPGCODEC_DEC_SUBSAMPLING, sub, 16);
    // The size cap comes first: the index pass walks every declared MCU as the band decoding does,
    // and a header alone may declare 65535 x 65535.
    if (dims[0] * dims[1] > kMaxPixels || comps <= 0) {
        jpgcodec_decoder_destroy(d);
        return 0;
    }
    if (flags & 4) {
        int64_t budget = 4096;
        jpgcodec_decoder_set_param(d, JPGCODEC_DEC_INDEX_BUDGET, &budget, 8);
        jpgcodec_decoder_get_param(d, JPGCODEC_DEC_BUILD_INDEX, nullptr, 0);
        JpgCodecBlob blob{};
        if (jpgcodec_decoder_get_param(d, JPGCODEC_DEC_INDEX, &blob, 16) == 0) {
            // The tampering and the set-back use this copy, not the decoder's blob.
            std::vector<uint8_t> copy(static_cast<uint8_t *>(blob.data), static_cast<uint8_t *>(blob.data) + blob.size);
            if (flags & 8 && copy.size() > 20)
                copy[20] ^= 0x40; // a tampered offset must be refused or harmless
            JpgCodecBlob back{int64_t(copy.size()), copy.data()};
            jpgcodec_decoder_set_param(d, JPGCODEC_DEC_INDEX, &back, 16);
        }
    }
    {
        // Planes sized from the parameters, generous where a factor does not divide evenly.
        const int nc = int(std::min<int64_t>(comps, 3));
        // The MCU height in 8-row blocks; an MCU 16 rows high gives 2.
        const int64_t vmax = mcuSize[1] / 8;
        const int64_t mcuRows = (dims[1] + mcuSize[1] - 1) / mcuSize[1];
        std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(nc));
        int64_t strides[3] = {}, rowsPerMcu[3] = {};
        for (int c = 0; c < nc; ++c) {
            int64_t subH = c == 0 || sub[0] == 0 ? 1 : sub[0], subV = c == 0 || sub[1] == 0 ? 1 : sub[1];
            int64_t cw = (dims[0] + subH - 1) / subH;
            // The component's width after subsampling, then after scaling, rounded up: width 100
            // with subH 2 gives 50, and shift 1 gives 25.
            strides[c] = std::max<int64_t>(1, (cw + (1 << shift) - 1) >> shift);
            // Rows the component yields per MCU row at this scale: vmax 2 with subV 2 gives 8
            // rows, and shift 1 gives 4.
            rowsPerMcu[c] = std::max<int64_t>(1, (8 * std::max<int64_t>(1, vmax / subV)) >> shift);
            planes[size_t(c)].resize(size_t(strides[c] * rowsPerMcu[c] * mcuRows));
        }
        const int64_t mcuOut = std::max<int64_t>(1, mcuSize[1] >> shift);
        int64_t mcuRow = 0;
        // The guard bounds the loop even when the decoder keeps returning rows.
        for (int guard = 0; guard < 1 << 20 && mcuRow < mcuRows; ++guard) {
            JpgCodecPlanes p{};
            for (int c = 0; c < nc; ++c)
                p.plane[c] = planes[size_t(c)].data() + size_t(mcuRow * rowsPerMcu[c] * strides[c]);
            // Up to 16 rows are asked for; the decoder writes back how many it produced.
            int64_t rows = 16;
            jpgcodec_decoder_read_rows(d, &p, strides, nullptr, &rows);
            if (rows == 0)
                break;
            // Rows are turned into MCU rows, rounded up: with mcuOut 8, 16 rows advance 2.
            mcuRow += (rows + mcuOut - 1) / mcuOut;
        }
    }
    // Reads every parameter again, now after band decoding.
    exerciseGets(d);
    jpgcodec_decoder_destroy(d);
    return 0;
}
