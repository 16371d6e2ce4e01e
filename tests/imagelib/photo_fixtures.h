// Shared fixtures of the photo export tests: photos made by libjpeg-turbo, records and mark data
// made by mediagen, a temporary folder, and the shared lens data.
#pragma once

#include <mediagen/container_writer.h>
#include <mediagen/record_builder.h>
#include <pano/mesh.h>
#include <pano/photo_stitch.h>

#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace photo_fixtures {

using mediagen::Bytes;
namespace fs = std::filesystem;


// A picture with detail in every plane, compressed by libjpeg-turbo in the given subsampling.
inline Bytes turboJpeg(int w, int h, int subsampling, int quality = 92)
{
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            p[0] = uint8_t((x * 7 + y * 3) & 255);
            p[1] = uint8_t(((x / 5) * 40 + y) & 255);
            p[2] = uint8_t(((y / 3) * 30 + x * 2) & 255);
        }
    tjhandle tj = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    const int r = tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, subsampling, quality, 0);
    Bytes bytes;
    if (r == 0)
        bytes.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

inline mediagen::RecordSpec dualSpec()
{
    return mediagen::RecordSpec{};
}

inline mediagen::RecordSpec singleSpec()
{
    mediagen::RecordSpec spec;
    spec.lensMode = PANO_LENS_SINGLE;
    spec.lensData = mediagen::lensDataBytes(mediagen::defaultSingleLens());
    return spec;
}

// A photo carrying the record (and ISO 400) in its Exif segment.
inline Bytes withRecord(const Bytes &jpeg, const mediagen::RecordSpec &spec)
{
    mediagen::ExifOptions options;
    options.iso = 400;
    return mediagen::insertExif(jpeg, mediagen::buildRecord(spec), options);
}

// The first 8000 bytes of a photo, as the application keeps them.
inline Bytes markOf(const Bytes &photo)
{
    Bytes mark(PANO_MARK_DATA_LENGTH, 0);
    std::memcpy(mark.data(), photo.data(), std::min(photo.size(), mark.size()));
    return mark;
}

// A mark-data buffer holding just the stored record at `offset`.
inline Bytes markWithRecord(const mediagen::RecordSpec &spec, size_t offset = 100)
{
    const Bytes record = mediagen::buildRecord(spec);
    Bytes mark(PANO_MARK_DATA_LENGTH, 0);
    std::memcpy(mark.data() + offset, record.data(), std::min(record.size(), mark.size() - offset));
    return mark;
}

struct TempDir {
    fs::path path;
    TempDir()
    {
        path = fs::temp_directory_path() /
               ("photo_stitch_test_" + std::to_string(getpid()) + "_" +
                std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string &name, const Bytes &bytes) const
    {
        const std::string p = (path / name).string();
        mediagen::writeFile(p, bytes);
        return p;
    }
    std::string name(const std::string &n) const { return (path / n).string(); }
};

inline int exportPhoto(const std::string &in, const std::string &out, const Bytes &mark, int rotation = 0, int quality = 0)
{
    return pano_transcode_image(in.c_str(), out.c_str(), rotation, 0, quality, mark.data(), int(mark.size()));
}

// Puts known bytes into the shared lens data, to see whether a call changes it.
inline void markSharedLensData(uint8_t value)
{
    std::lock_guard lock(pano_export_mutex());
    std::memset(&g_pano_calibration, value, sizeof g_pano_calibration);
    std::memset(&g_pano_single_lens, value, sizeof g_pano_single_lens);
}

inline bool sharedLensDataIs(uint8_t value)
{
    std::lock_guard lock(pano_export_mutex());
    Bytes expect(sizeof(PanoCalibration), value);
    return std::memcmp(&g_pano_calibration, expect.data(), sizeof g_pano_calibration) == 0 &&
           std::memcmp(&g_pano_single_lens, expect.data(), sizeof g_pano_single_lens) == 0;
}

}  // namespace photo_fixtures
