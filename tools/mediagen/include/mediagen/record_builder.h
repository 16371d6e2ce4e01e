// Builds calibration records as cameras store them, sound or deliberately faulty, for tests, fuzz
// seeds, benchmarks and the camera simulator's media.
#pragma once

#include <pano/record.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mediagen {

using Bytes = std::vector<uint8_t>;

/// One type-length-value entry with raw value bytes.
struct RecordEntry {
    uint16_t type = 0;
    Bytes value;
};

/// What goes into the deciphered record.
struct RecordSpec {
    std::optional<uint32_t> lensMode = PANO_LENS_DUAL;      ///< nullopt: no lens-mode entry
    std::optional<std::string> cameraUuid = "TAVRIX-SIM-0001";  ///< any length; nullopt: none
    std::optional<Bytes> lensData;       ///< raw lens-data value (any length); nullopt: default
    bool noLensData = false;             ///< leave the lens-data entry out
    std::vector<RecordEntry> before;     ///< entries placed before the standard ones
    std::vector<RecordEntry> after;      ///< entries placed after them (unknown or duplicated)
    std::optional<uint32_t> totalLength; ///< override of the u32 at offset 16
    std::optional<uint32_t> entryCount;  ///< override of the u32 at offset 20
    std::array<uint8_t, 4> reserved{};   ///< the 4 unread bytes at offset 24
};

/// How the deciphered record is stored.
struct StoreOptions {
    std::array<uint8_t, 4> gap{1, 0, 0, 0};  ///< the 4 unread bytes after the tag
    bool base64Padding = false;  ///< end the text with "=" as RFC 4648 pads it
    bool badPadding = false;     ///< damage the PKCS#7 padding of the last block
    size_t dropCipherBytes = 0;  ///< cut this many bytes off the ciphertext (not a multiple of 16)
    bool damageText = false;     ///< put a non-alphabet byte a few characters into the text
    std::string terminator;      ///< bytes written after the text (e.g. "\n" or a NUL)
};

/// Lens data as stored: the 1652-byte dual-lens block or the 28-byte single-lens values.
Bytes lensDataBytes(const PanoCalibration &calibration);
Bytes lensDataBytes(const PanoSingleLensParams &params);

/// A sound dual-lens calibration: fov, circles centred at (480, 480) with radius 480 in 1920-wide
/// units, radial_scale 1.0, the given curve and no seam points.
PanoCalibration defaultCalibration(uint32_t curve = 0, float fov = 190.0f);

/// Point tables that leave every direction where it is: n target entries equal the source entries
/// with points a and b swapped, the offsets in order.
void setIdentitySeamLines(PanoCalibration &calibration, int n);

/// A single-lens calibration: circle centre and radius in a 1080-line frame.
PanoSingleLensParams defaultSingleLens(float cx = 960.0f, float cy = 540.0f, float radius = 530.0f);

/// The deciphered record: tag, total length, entry count, reserved bytes, entries.
/// With no lensData in `spec`, the default calibration is used.
Bytes recordPlaintext(const RecordSpec &spec);

/// AES-128-ECB encryption with PKCS#7 padding under the library's record key, enciphered with the
/// library's forward cipher.
Bytes encipherRecord(const Bytes &plaintextWithoutTag, bool badPadding = false);

/// The stored form of a deciphered record (which starts with the tag): tag, 4 bytes, base64 text.
Bytes storeRecord(const Bytes &plaintext, const StoreOptions &options = {});

/// recordPlaintext() then storeRecord().
Bytes buildRecord(const RecordSpec &spec = {}, const StoreOptions &options = {});

/// Standard base64 (RFC 4648) with or without "=" padding.
std::string base64Encode(const uint8_t *data, size_t length, bool padding);

}  // namespace mediagen
