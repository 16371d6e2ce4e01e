// Reading the simulator's stream fixtures. The inputs are files made at build time, still every
// length is checked as for outside input (the parsers are fuzzed).
#include "rtsp_media.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace camsim {
namespace {

// The whole file replaces *out; false only when the file cannot be opened.
bool readFile(const std::string &path, std::vector<uint8_t> *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// first_mb_in_slice == 0 starts a new picture: the first bit of the slice header is a 1.
bool startsPicture(const std::vector<uint8_t> &nal)
{
    // A one-byte NAL has no slice header and never starts a new picture.
    return nal.size() > 1 && (nal[1] & 0x80);
}

}  // namespace

// Each unit runs from just after one 00 00 01 to just before the next; bytes before the first
// start code are dropped. 00 00 00 01 67 AA 00 00 01 68 BB gives {67 AA} and {68 BB}.
std::vector<std::vector<uint8_t>> splitAnnexB(const uint8_t *d, size_t n)
{
    std::vector<std::vector<uint8_t>> units;
    size_t i = 0, start = SIZE_MAX;
    // A start code needs three bytes; the last unit, which has none after it, is taken after the
    // loop.
    while (i + 3 <= n) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            if (start != SIZE_MAX) {
                size_t end = i;
                // Trailing zero bytes are trimmed, so the leading 00 of a four-byte start code is
                // not kept at the end of the previous unit.
                while (end > start && d[end - 1] == 0)
                    --end;
                if (end > start)
                    units.emplace_back(d + start, d + end);
            }
            i += 3;
            start = i;
            continue;
        }
        ++i;
    }
    // start < n keeps a stream that ends with a start code from adding an empty unit.
    if (start != SIZE_MAX && start < n)
        units.emplace_back(d + start, d + n);
    return units;
}

std::vector<std::vector<uint8_t>> splitAdts(const uint8_t *d, size_t n)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t off = 0;
    // off never passes n, since each frame is checked to fit before off advances, so n - off
    // cannot wrap.
    while (n - off >= 7) {
        const uint8_t *h = d + off;
        // Both bytes must carry the 12-bit ADTS syncword of all ones; anything else ends the split
        // there.
        if (h[0] != 0xff || (h[1] & 0xf0) != 0xf0)
            break;
        // protection_absent set means a 7-byte header; clear means 9 bytes, the extra 2 being the
        // CRC.
        size_t headerLen = (h[1] & 1) ? 7 : 9;
        // The 13-bit frame length, header included, spans bytes 3 to 5: h3 & 3 = 0, h4 = 0x20, h5
        // = 0x1F give 256.
        size_t frameLen = size_t((h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5);
        // frameLen below the header size also rejects a length of 0, which would leave off
        // unchanged and repeat the same frame forever.
        if (frameLen < headerLen || frameLen > n - off)
            break;
        frames.emplace_back(h + headerLen, h + frameLen);
        off += frameLen;
    }
    return frames;
}

// Walks marker segments from SOI until SOS, collecting quantization tables, size, sampling and
// restart interval, then checks the picture fits an RFC 2435 type and gathers its two tables.
bool parseJpegForRtp(const uint8_t *d, size_t n, JpegPicture *out)
{
    if (n < 4 || d[0] != 0xff || d[1] != 0xd8)
        return false;
    // Indexed by the table id Tq, 0 to 3; have[] marks which ids a DQT filled.
    uint8_t tables[4][64] = {};
    bool have[4] = {};
    int compTable[3] = {-1, -1, -1};
    uint8_t lumaSampling = 0;
    size_t off = 2;
    *out = JpegPicture();
    // Each segment needs its marker and 2-byte length; the length counts itself, so the next
    // marker is at off + 2 + len.
    while (n - off >= 4) {
        if (d[off] != 0xff)
            return false;
        uint8_t marker = d[off + 1];
        size_t len = size_t(d[off + 2] << 8 | d[off + 3]);
        // len is at least 2 (its own bytes) and the segment must lie inside the buffer.
        if (len < 2 || len > n - off - 2)
            return false;
        const uint8_t *seg = d + off + 4;
        size_t segLen = len - 2;
        if (marker == 0xdb) {  // DQT: one or more 8-bit tables
            size_t p = 0;
            // Each 8-bit table is one Pq/Tq byte and 64 values, 65 bytes; a remainder shorter than
            // that is ignored, and 16-bit tables (pq != 0) fail.
            while (segLen - p >= 65) {
                uint8_t pq = seg[p] >> 4, tq = seg[p] & 15;
                if (pq != 0 || tq > 3)
                    return false;
                std::copy_n(seg + p + 1, 64, tables[tq]);
                have[tq] = true;
                p += 65;
            }
        } else if (marker == 0xc0) {  // baseline frame header, three components
            // SOF0 layout: precision, height, width, component count at seg[5], then three bytes
            // per component (id, sampling, table); seg[7] is the luma sampling, seg[10] and
            // seg[13] the chroma sampling, which must be 1x1.
            if (segLen < 15 || seg[5] != 3)
                return false;
            out->height = unsigned(seg[1] << 8 | seg[2]);
            out->width = unsigned(seg[3] << 8 | seg[4]);
            lumaSampling = seg[7];
            for (int c = 0; c < 3; ++c)
                compTable[c] = seg[6 + c * 3 + 2] & 3;
            if (seg[10] != 0x11 || seg[13] != 0x11)
                return false;
        } else if (marker == 0xdd) {
            if (segLen < 2)
                return false;
            out->restartInterval = uint16_t(seg[0] << 8 | seg[1]);
        } else if (marker == 0xda) {
            // Everything after the SOS header up to the end, less a trailing EOI, is taken as scan
            // data; markers after SOS are not parsed.
            size_t scanStart = off + 2 + len;
            size_t end = n;
            if (end - scanStart >= 2 && d[end - 2] == 0xff && d[end - 1] == 0xd9)
                end -= 2;
            out->scan.assign(d + scanStart, d + end);
            break;
        } else if ((marker >= 0xc1 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
                    marker != 0xcc)) {
            return false;  // not baseline
        }
        off += 2 + len;
    }
    // Sizes must be nonzero multiples of 8 up to 2048, since the RTP header carries them in
    // 8-pixel blocks.
    if (out->scan.empty() || out->width == 0 || out->height == 0 || out->width > 2048 ||
        out->height > 2048 || out->width % 8 || out->height % 8)
        return false;
    // Luma sampled 2x2 gives type 1 (4:2:0), 2x1 gives type 0 (4:2:2); any other sampling fails.
    if (lumaSampling == 0x22)
        out->type = 1;
    else if (lumaSampling == 0x21)
        out->type = 0;
    else
        return false;
    // Restart markers add 64 to the type: 1 becomes 65.
    if (out->restartInterval)
        out->type = uint8_t(out->type + 64);
    // Both chroma components must share one table; luma's table comes first, chroma's second, 128
    // bytes in all.
    if (compTable[0] < 0 || !have[compTable[0]] || !have[compTable[1]] || compTable[1] != compTable[2])
        return false;
    out->tables.assign(tables[compTable[0]], tables[compTable[0]] + 64);
    out->tables.insert(out->tables.end(), tables[compTable[1]], tables[compTable[1]] + 64);
    out->file.assign(d, d + n);
    return true;
}

std::vector<uint8_t> makeL16Sine(double seconds)
{
    // 3.0 s gives 132300 samples, 4 bytes each (two channels of 16 bits), 529200 bytes.
    const size_t samples = size_t(seconds * 44100);
    std::vector<uint8_t> out;
    out.reserve(samples * 4);
    for (size_t i = 0; i < samples; ++i) {
        // Amplitude 8000 on a 16-bit scale; at 44.1 kHz a 1 kHz period is 44.1 samples.
        auto v = int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * 1000.0 * double(i) / 44100.0)));
        for (int ch = 0; ch < 2; ++ch) {
            // The cast to uint16_t writes negative samples as two's complement, high byte first,
            // identical in both channels.
            out.push_back(uint8_t(uint16_t(v) >> 8));
            out.push_back(uint8_t(uint16_t(v) & 0xff));
        }
    }
    return out;
}

bool H264Fixture::load(const std::string &path, unsigned w, unsigned h, std::string *error)
{
    std::vector<uint8_t> bytes;
    // On failure *error is set and the fixture keeps whatever it held.
    if (!readFile(path, &bytes)) {
        *error = "cannot read " + path;
        return false;
    }
    pictures.clear();
    // The first SPS (type 7) and first PPS (type 8) are kept; slice types 1 to 5 are grouped into
    // pictures, and every other unit type is dropped.
    for (auto &nal : splitAnnexB(bytes.data(), bytes.size())) {
        unsigned type = nal[0] & 0x1f;
        if (type == 7 && sps.empty())
            sps = nal;
        else if (type == 8 && pps.empty())
            pps = nal;
        else if (type >= 1 && type <= 5) {
            // The first slice always opens a picture, even when it does not start one itself.
            if (pictures.empty() || startsPicture(nal))
                pictures.emplace_back();
            pictures.back().push_back(std::move(nal));
        }
    }
    if (sps.empty() || pps.empty() || pictures.empty()) {
        *error = path + " holds no parameter sets or pictures";
        return false;
    }
    // Width and height are the caller's, not read from the SPS.
    width = w;
    height = h;
    return true;
}

bool StreamMedia::load(const std::string &dir, std::string *error)
{
    std::vector<uint8_t> bytes;
    H264Fixture preview;
    // The preview stream, prev.264, is required; without it the whole load fails.
    if (!preview.load(dir + "/prev.264", 320, 160, error))
        return false;
    sps = std::move(preview.sps);
    pps = std::move(preview.pps);
    h264Pictures = std::move(preview.pictures);
    h264Width = preview.width;
    h264Height = preview.height;
    pattern = {};
    // The pattern stream is optional: a failure to read it is ignored and any partly loaded state
    // is reset.
    if (std::string ignored; !pattern.load(dir + "/pattern704.264", 704, 352, &ignored))
        pattern = {};
    if (!readFile(dir + "/a.aac", &bytes)) {
        *error = "cannot read " + dir + "/a.aac";
        return false;
    }
    // a.aac and mono.aac are both required and must each hold at least one ADTS frame.
    aacFrames = splitAdts(bytes.data(), bytes.size());
    if (aacFrames.empty()) {
        *error = "a.aac holds no ADTS frames";
        return false;
    }
    if (!readFile(dir + "/mono.aac", &bytes)) {
        *error = "cannot read " + dir + "/mono.aac";
        return false;
    }
    aacMonoFrames = splitAdts(bytes.data(), bytes.size());
    if (aacMonoFrames.empty()) {
        *error = "mono.aac holds no ADTS frames";
        return false;
    }
    jpegs.clear();
    // Pictures are read from f_001.jpg upward; the first missing number ends the list, so with
    // f_001 to f_010 present and f_011 absent ten pictures load and later files are not read.
    for (int i = 1; i < 1000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/mjpeg/f_%03d.jpg", i);
        if (!readFile(dir + name, &bytes))
            break;
        JpegPicture pic;
        // A file that exists but cannot travel as RFC 2435 fails the whole load rather than being
        // skipped.
        if (!parseJpegForRtp(bytes.data(), bytes.size(), &pic)) {
            *error = std::string("cannot send ") + name + " over RTP";
            return false;
        }
        jpegs.push_back(std::move(pic));
    }
    if (jpegs.empty()) {
        *error = "no JPEG pictures in " + dir + "/mjpeg";
        return false;
    }
    pano.clear();
    // pano.jpg is optional, but if present it must parse.
    if (readFile(dir + "/pano.jpg", &bytes)) {
        JpegPicture pic;
        if (!parseJpegForRtp(bytes.data(), bytes.size(), &pic)) {
            *error = "cannot send pano.jpg over RTP";
            return false;
        }
        pano.push_back(std::move(pic));
    }
    // The reported JPEG size is the first picture's; the others are not compared with it.
    jpegWidth = jpegs[0].width;
    jpegHeight = jpegs[0].height;
    // The tone is always 3 s long.
    l16 = makeL16Sine(3.0);
    return true;
}

}  // namespace camsim
