// Calibration records as cameras store them: plaintext, AES-128-ECB/PKCS#7 under the library's
// record key (with the library's forward cipher), base64, behind the tag.
#include <mediagen/record_builder.h>

#include <pano/aes.h>

#include <algorithm>
#include <cstring>

namespace mediagen {
namespace {

// Low byte first; putU32 does the same with four bytes, so 0x01020304 is written 04 03 02 01.
void putU16(Bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void putU32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// Type, then the value's byte count, both 16-bit little-endian, then the value: a 3-byte value of
// type 9 becomes 09 00 03 00 followed by its 3 bytes.
void putEntry(Bytes &b, uint16_t type, const Bytes &value)
{
    putU16(b, type);
    putU16(b, uint16_t(value.size()));
    b.insert(b.end(), value.begin(), value.end());
}

}  // namespace

// Raw memory copy, so the lens data keeps the host's byte order and field layout; the overload
// below does the same for single-lens parameters.
Bytes lensDataBytes(const PanoCalibration &calibration)
{
    Bytes b(sizeof calibration);
    std::memcpy(b.data(), &calibration, sizeof calibration);
    return b;
}

Bytes lensDataBytes(const PanoSingleLensParams &params)
{
    Bytes b(sizeof params);
    std::memcpy(b.data(), &params, sizeof params);
    return b;
}

PanoCalibration defaultCalibration(uint32_t curve, float fov)
{
    PanoCalibration c{};
    c.fov = fov;
    c.curve = curve;
    c.lens1_cx = 480.0f;
    c.lens1_cy = 480.0f;
    c.lens1_radius = 480.0f;
    c.lens2_cx = 480.0f;
    c.lens2_cy = 480.0f;
    c.lens2_radius = 480.0f;
    c.radial_scale = 1.0f;
    c.point_count = 0;
    return c;
}

void setIdentitySeamLines(PanoCalibration &calibration, int n)
{
    // Clamped to 0..PANO_SEAM_POINTS_MAX before it becomes point_count; with n of 0 the loop never
    // runs, so the division by n never happens.
    if (n < 0)
        n = 0;
    if (n > PANO_SEAM_POINTS_MAX)
        n = PANO_SEAM_POINTS_MAX;
    calibration.point_count = n;
    // Parallel, nearly vertical lines spread evenly over the panorama, so their offsets rise.
    for (int j = 0; j < n; ++j) {
        // Each line sits in the middle of its own n-th slice of 1920: for n = 4, x is 240, 720,
        // 1200 and 1680.
        const float x = (float(j) + 0.5f) * 1920.0f / float(n);
        float *s = calibration.source_lines[j];
        s[0] = x;
        s[1] = 300.0f;
        s[2] = x + 10.0f;
        s[3] = 700.0f;
        // The target is the source segment reversed: for x = 240, (240, 300)-(250, 700) becomes
        // (250, 700)-(240, 300).
        float *t = calibration.target_lines[j];
        t[0] = s[2];
        t[1] = s[3];
        t[2] = s[0];
        t[3] = s[1];
    }
}

PanoSingleLensParams defaultSingleLens(float cx, float cy, float radius)
{
    PanoSingleLensParams p{};
    p.values[4] = cx;
    p.values[5] = cy;
    p.values[6] = radius;
    return p;
}

// Entry order is fixed: spec.before, the UUID, the lens mode as 4 little-endian bytes, the lens
// data (the default calibration unless given, none with noLensData), then spec.after.
Bytes recordPlaintext(const RecordSpec &spec)
{
    Bytes entries;
    uint32_t count = 0;
    for (const RecordEntry &e : spec.before) {
        putEntry(entries, e.type, e.value);
        ++count;
    }
    if (spec.cameraUuid) {
        putEntry(entries, PANO_ENTRY_CAMERA_UUID, Bytes(spec.cameraUuid->begin(), spec.cameraUuid->end()));
        ++count;
    }
    if (spec.lensMode) {
        Bytes mode;
        putU32(mode, *spec.lensMode);
        putEntry(entries, PANO_ENTRY_LENS_MODE, mode);
        ++count;
    }
    if (!spec.noLensData) {
        putEntry(entries, PANO_ENTRY_LENS_DATA,
                 spec.lensData ? *spec.lensData : lensDataBytes(defaultCalibration()));
        ++count;
    }
    for (const RecordEntry &e : spec.after) {
        putEntry(entries, e.type, e.value);
        ++count;
    }

    // totalLength and entryCount replace the computed header values when set, so a record can
    // claim a length or count its entries do not match.
    Bytes record(PANO_RECORD_TAG, PANO_RECORD_TAG + PANO_RECORD_TAG_LENGTH);
    putU32(record, spec.totalLength.value_or(uint32_t(PANO_RECORD_HEADER_LENGTH + entries.size())));
    putU32(record, spec.entryCount.value_or(count));
    record.insert(record.end(), spec.reserved.begin(), spec.reserved.end());
    record.insert(record.end(), entries.begin(), entries.end());
    return record;
}

Bytes encipherRecord(const Bytes &plain, bool badPadding)
{
    Bytes data = plain;
    // pad is 1 to 16, never 0: 37 bytes get eleven bytes of 11 to reach 48, and 32 bytes get a
    // whole extra block of 16s.
    const uint8_t pad = uint8_t(16 - plain.size() % 16);
    data.insert(data.end(), pad, pad);
    if (badPadding)
        data.back() = 0x11;  // no valid PKCS#7 block ends in 17

    // ECB encryption is the forward cipher block by block; a context keyed for the stream modes
    // carries the forward schedule.
    PanoAesContext ctx{};
    const std::array<uint8_t, 16> key = pano_record_key();
    pano_aes_init(PANO_AES_OFB, PANO_AES_PAD_NONE, nullptr, &ctx);
    pano_aes_set_key(key.data(), 16, &ctx);
    for (size_t i = 0; i < data.size(); i += 16)
        pano_aes_encrypt_block(&ctx, data.data() + i);
    // Zeroes the expanded key once every block has been enciphered.
    std::memset(&ctx.schedule, 0, sizeof ctx.schedule);
    return data;
}

std::string base64Encode(const uint8_t *data, size_t length, bool padding)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        for (int k = 3; k >= 0; --k)
            out.push_back(kAlphabet[v >> (6 * k) & 63]);
    }
    // A 1-byte tail gives 2 characters and a 2-byte tail 3, plus "==" or "=" only with padding: 5
    // bytes encode to 7 characters, or 8 padded.
    const size_t rest = length - i;
    if (rest) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (rest == 2)
            v |= uint32_t(data[i + 1]) << 8;
        out.push_back(kAlphabet[v >> 18 & 63]);
        out.push_back(kAlphabet[v >> 12 & 63]);
        if (rest == 2)
            out.push_back(kAlphabet[v >> 6 & 63]);
        if (padding)
            out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

Bytes storeRecord(const Bytes &plaintext, const StoreOptions &options)
{
    // The first 16 plaintext bytes, or all of a shorter plaintext, stay out of the cipher text;
    // the stored form writes the tag in front of the text instead.
    const size_t skip = plaintext.size() >= 16 ? 16 : plaintext.size();
    Bytes cipher = encipherRecord(Bytes(plaintext.begin() + long(skip), plaintext.end()),
                                  options.badPadding);
    // Capped at the cipher's size, so dropping more bytes than it holds empties it instead of
    // wrapping.
    cipher.resize(cipher.size() - std::min(options.dropCipherBytes, cipher.size()));
    std::string text = base64Encode(cipher.data(), cipher.size(), options.base64Padding);
    // '*' is outside the base64 alphabet, so the sixth character no longer decodes; texts of 5
    // characters or fewer are left alone.
    if (options.damageText && text.size() > 5)
        text[5] = '*';

    Bytes stored(PANO_RECORD_TAG, PANO_RECORD_TAG + PANO_RECORD_TAG_LENGTH);
    stored.insert(stored.end(), options.gap.begin(), options.gap.end());
    stored.insert(stored.end(), text.begin(), text.end());
    stored.insert(stored.end(), options.terminator.begin(), options.terminator.end());
    return stored;
}

Bytes buildRecord(const RecordSpec &spec, const StoreOptions &options)
{
    return storeRecord(recordPlaintext(spec), options);
}

}  // namespace mediagen
