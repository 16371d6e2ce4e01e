// mediagen: writes calibration records and the files that carry them, for tests, fuzz seeds and
// demos.
//
//   mediagen record [options] OUT          the stored record alone
//   mediagen jpeg   [options] [IN.jpg] OUT  IN (or a minimal stream) with an Exif block holding it
//   mediagen mp4    [options] [IN.mp4] OUT  IN with a udta box at the end of its moov, or a small MP4
//   mediagen ini    [options] OUT          a calibration file ("CONFIG.INI")
//   mediagen seeds  DIR                    seed corpora of the record and photo-export fuzz targets under DIR/<target>/
//   mediagen clip   [options] OUT          an H.264/AAC fisheye clip with numbered frames and the record
//   mediagen fisheye [options] OUT         the test pattern as one dual-fisheye frame, raw RGBA (--size)
//
// Options: --curve N, --fov DEG, --uuid TEXT, --no-uuid, --seam N (identity seam lines),
//          --single (single-lens record), --base64-padding, --iso N (jpeg), --big-endian (jpeg),
//          --size WxH, --frames N, --fps N, --no-audio (clip).
#include <mediagen/clip_writer.h>
#include <mediagen/container_writer.h>
#include <mediagen/demo_scene.h>
#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <pano/jpgcodec.h>
#include <pano/warp_map.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using mediagen::Bytes;

// Holds every command's settings; parse turns curve, fov, seam and single into spec.lensData only
// after all arguments are read, so those four may come in any order.
struct Options {
    mediagen::RecordSpec spec;
    mediagen::StoreOptions store;
    mediagen::ExifOptions exif;
    uint32_t curve = 0;
    float fov = 190.0f;
    int seam = 0;
    bool single = false;
    mediagen::ClipSpec clip;
    std::vector<std::string> files;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: mediagen record|jpeg|mp4|ini|clip|fisheye [--curve N] [--fov DEG] [--uuid TEXT|--no-uuid]\n"
                 "                [--seam N] [--single] [--base64-padding] [--iso N] [--big-endian]\n"
                 "                [--size WxH] [--frames N] [--fps N] [--no-audio] [IN] OUT\n"
                 "       mediagen seeds DIR\n");
    // Exit status 2 marks a usage error, apart from the 0 and 1 the commands themselves return.
    return 2;
}

bool parse(int argc, char **argv, Options &o)
{
    // Starts at 2, past the program name and the command; value() consumes the next argument, so
    // "--curve 3" takes both, and an option given last with no value makes parse fail.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--curve") {
            const char *v = value();
            if (!v)
                return false;
            // No checking is done on numeric values here: strtoul, strtof and atoi read a
            // non-numeric value as 0.
            o.curve = uint32_t(std::strtoul(v, nullptr, 10));
        } else if (a == "--fov") {
            const char *v = value();
            if (!v)
                return false;
            o.fov = std::strtof(v, nullptr);
        } else if (a == "--uuid") {
            const char *v = value();
            if (!v)
                return false;
            o.spec.cameraUuid = v;
        } else if (a == "--no-uuid") {
            // --uuid and --no-uuid overwrite each other, so whichever comes last wins.
            o.spec.cameraUuid.reset();
        } else if (a == "--seam") {
            const char *v = value();
            if (!v)
                return false;
            o.seam = std::atoi(v);
        } else if (a == "--single") {
            o.single = true;
        } else if (a == "--base64-padding") {
            o.store.base64Padding = true;
        } else if (a == "--iso") {
            const char *v = value();
            if (!v)
                return false;
            o.exif.iso = uint16_t(std::atoi(v));
        } else if (a == "--size") {
            const char *v = value();
            // The size must read as two integers joined by x, such as 640x320, or parse fails.
            if (!v || std::sscanf(v, "%dx%d", &o.clip.width, &o.clip.height) != 2)
                return false;
        } else if (a == "--frames" || a == "--fps") {
            const char *v = value();
            if (!v)
                return false;
            (a == "--frames" ? o.clip.frames : o.clip.fps) = std::atoi(v);
        } else if (a == "--no-audio") {
            o.clip.audio = false;
        } else if (a == "--big-endian") {
            o.exif.bigEndian = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return false;
        } else {
            o.files.push_back(a);
        }
    }
    // With --single the record gets a single-lens mode and default single-lens data, and --curve,
    // --fov and --seam leave the record unchanged; otherwise the lens data is a calibration built
    // from those three.
    if (o.single) {
        o.spec.lensMode = PANO_LENS_SINGLE;
        o.spec.lensData = mediagen::lensDataBytes(mediagen::defaultSingleLens());
    } else {
        PanoCalibration cal = mediagen::defaultCalibration(o.curve, o.fov);
        mediagen::setIdentitySeamLines(cal, o.seam);
        o.spec.lensData = mediagen::lensDataBytes(cal);
    }
    return true;
}

bool save(const std::string &path, const Bytes &bytes)
{
    // Empty bytes count as a failure, so a builder that returned nothing, such as insertExif on a
    // stream that is not JPEG, also ends in this message.
    if (bytes.empty() || !mediagen::writeFile(path, bytes)) {
        std::fprintf(stderr, "mediagen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// A dual-fisheye photo of the demo camera's scene, as the simulator takes it but small: the scene
// through `cal`, encoded 4:2:0 by the library's encoder, the record of `spec` in its Exif segment
// (written with `exif`).
Bytes demoPhoto(const PanoCalibration &cal, const mediagen::RecordSpec &spec, int w, int h, int quality,
                const mediagen::ExifOptions &exif = {})
{
    const Bytes yuv = mediagen::renderDualFisheye(cal, w, h, PANO_PIXEL_YUV420, mediagen::FactorLayout::HorizonAxis,
                                                  mediagen::demoScene(PANO_PIXEL_YUV420));
    char *bytes = nullptr;
    size_t length = 0;
    // open_memstream grows a heap buffer as the encoder writes; bytes and length are read only
    // after the fclose below, which settles them.
    FILE *out = open_memstream(&bytes, &length);
    if (!out)
        return {};
    JpgCodecEncodeStream stream{};
    stream.output = out;
    stream.width = w;
    stream.height = h;
    stream.inputFormat = JPGCODEC_IN_YUV420P;
    JpgCodecEncoder *encoder = nullptr;
    // Each later step runs only if the ones before it succeeded; on any failure jpeg stays empty
    // and no Exif block is added.
    bool ok = jpgcodec_encoder_create(&encoder, &stream) == 0;
    const int32_t q = quality;
    ok = ok && jpgcodec_encoder_set_param(encoder, JPGCODEC_ENC_QUALITY, &q, 4) == 0;
    const size_t W = size_t(w), H = size_t(h);
    uint8_t *base = const_cast<uint8_t *>(yuv.data());
    // The planes are taken as consecutive: for 128x64, Y starts at 0, U at 8192 and V at 8192 +
    // 2048 = 10240, with strides 128, 64 and 64.
    JpgCodecPlanes planes{{base, base + W * H, base + W * H + (W / 2) * (H / 2)}};
    const int32_t strides[3] = {w, w / 2, w / 2};
    ok = ok && jpgcodec_encoder_write_rows(encoder, &planes, strides, 0, h) == 0;
    ok = ok && jpgcodec_encoder_finish(encoder) == 0;
    jpgcodec_encoder_destroy(encoder);
    std::fclose(out);
    Bytes jpeg;
    if (ok)
        jpeg.assign(bytes, bytes + length);
    // The memstream buffer is freed on both paths; the copy in jpeg outlives it.
    std::free(bytes);
    return jpeg.empty() ? jpeg : mediagen::insertExif(jpeg, mediagen::buildRecord(spec), exif);
}

// Seeds for the record fuzz targets (sound and faulty records, and the containers around them)
// and for the photo export.
int writeSeeds(const std::string &dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // Directory errors land in ec and are not checked; a missing directory shows up as writeFile
    // failing, which clears ok.
    auto put = [&](const std::string &target, const std::string &name, const Bytes &b) {
        fs::create_directories(dir + "/" + target, ec);
        return mediagen::writeFile(dir + "/" + target + "/" + name, b);
    };
    // Curve 1, 200 degrees and six identity seam lines; this calibration feeds the record,
    // plaintext, warp-map and photo seeds alike.
    PanoCalibration seam = mediagen::defaultCalibration(1, 200.0f);
    mediagen::setIdentitySeamLines(seam, 6);
    mediagen::RecordSpec seamSpec;
    seamSpec.lensData = mediagen::lensDataBytes(seam);
    mediagen::RecordSpec single;
    single.lensMode = PANO_LENS_SINGLE;
    single.lensData = mediagen::lensDataBytes(mediagen::defaultSingleLens());
    mediagen::RecordSpec extra;
    // Two entries after the lens data: type 9 with three bytes, and a lens-mode entry holding 1 as
    // four little-endian bytes.
    extra.after = {{9, {1, 2, 3}}, {PANO_ENTRY_LENS_MODE, {1, 0, 0, 0}}};
    mediagen::StoreOptions padded;
    padded.base64Padding = true;
    mediagen::StoreOptions bad;
    bad.badPadding = true;

    // Default spec and options; the INI, MP4 and transcode seeds reuse these same bytes.
    const Bytes sound = mediagen::buildRecord();
    bool ok = true;
    ok &= put("fuzz_record", "sound", sound);
    ok &= put("fuzz_record", "seam", mediagen::buildRecord(seamSpec, padded));
    // An empty spec whose last padding byte is set to 0x11 before enciphering.
    ok &= put("fuzz_record", "bad_padding", mediagen::buildRecord({}, bad));
    ok &= put("fuzz_record", "ini", mediagen::calibrationIni(sound));

    // The plaintext target takes the deciphered record after its tag.
    auto plainSeed = [](const mediagen::RecordSpec &s) {
        const Bytes p = mediagen::recordPlaintext(s);
        // Drops PANO_RECORD_TAG_LENGTH bytes, leaving the header fields and the entries.
        return Bytes(p.begin() + PANO_RECORD_TAG_LENGTH, p.end());
    };
    ok &= put("fuzz_record_plaintext", "sound", plainSeed({}));
    ok &= put("fuzz_record_plaintext", "seam", plainSeed(seamSpec));
    ok &= put("fuzz_record_plaintext", "single", plainSeed(single));
    ok &= put("fuzz_record_plaintext", "extra_entries", plainSeed(extra));

    using mediagen::mp4Box;
    const Bytes ftyp = mp4Box("ftyp", Bytes(8, 'i'));
    ok &= put("fuzz_mp4_user_data", "trak_udta", mediagen::mp4WithRecord(sound, false, 64));
    ok &= put("fuzz_mp4_user_data", "mdat64", mediagen::mp4WithRecord(sound, true, 64));
    // Containers without a record: a udta holding three arbitrary bytes, and a moov whose one
    // child is built with a third argument of 0.
    ok &= put("fuzz_mp4_user_data", "moov_udta", mediagen::concat({ftyp, mp4Box("moov", mp4Box("udta", {1, 2, 3}))}));
    ok &= put("fuzz_mp4_user_data", "zero_child", mediagen::concat({ftyp, mp4Box("moov", mp4Box("free", {}, 0))}));

    mediagen::ExifOptions big;
    big.bigEndian = true;
    big.iso = 200;
    mediagen::ExifOptions afterApp0;
    afterApp0.placement = mediagen::ExifPlacement::AfterFirstApp;
    // These seeds carry short byte strings instead of records, placed first, after the first APP
    // segment, or in big-endian Exif with an ISO value.
    ok &= put("fuzz_jpeg_exif_block", "app1_first", mediagen::insertExif(mediagen::jpegSkeleton(false, false), {1, 2, 3}));
    ok &= put("fuzz_jpeg_exif_block", "app0_app1", mediagen::insertExif(mediagen::jpegSkeleton(true, false), {4, 5}, afterApp0));
    ok &= put("fuzz_jpeg_exif_block", "big_endian", mediagen::insertExif(mediagen::jpegSkeleton(false, true), {6}, big));

    // Warp and single-lens targets: 8 bytes of sizes, format and rotation, then the lens data.
    auto withHead = [](std::initializer_list<uint8_t> head, const Bytes &lens) {
        Bytes b(head);
        b.insert(b.end(), lens.begin(), lens.end());
        return b;
    };
    ok &= put("fuzz_warp_map", "yuv_0", withHead({64, 0, 32, 0, 32, 0, 0, 0}, mediagen::lensDataBytes(mediagen::defaultCalibration())));
    ok &= put("fuzz_warp_map", "rgba_270_seam", withHead({100, 0, 50, 0, 40, 3, 3, 0}, mediagen::lensDataBytes(seam)));
    ok &= put("fuzz_warp_map", "rgb_180_band", withHead({80, 0, 40, 0, 60, 1, 2, 1}, mediagen::lensDataBytes(mediagen::defaultCalibration(2, 200.0f))));
    ok &= put("fuzz_single_map", "rot_0", withHead({128, 0, 72, 0, 64, 0, 32, 0}, mediagen::lensDataBytes(mediagen::defaultSingleLens(64, 36, 35))));
    ok &= put("fuzz_single_map", "rot_90", withHead({128, 0, 72, 0, 64, 0, 32, 1}, mediagen::lensDataBytes(mediagen::defaultSingleLens(64, 36, 1e6f))));

    // The video export's entry: rotation byte, word count, NUL-ended words, then the mark bytes.
    auto entrySeed = [](uint8_t rotation, std::vector<std::string> words, const Bytes &mark) {
        // The word count is a single byte, so at most 255 words fit; the queue list below has 21.
        Bytes b{rotation, uint8_t(words.size())};
        for (const std::string &w : words) {
            b.insert(b.end(), w.begin(), w.end());
            b.push_back(0);
        }
        b.insert(b.end(), mark.begin(), mark.end());
        return b;
    };
    const std::vector<std::string> queueWords = {"ffmpeg", "-d", "-ss", "00:00:01", "-t", "00:00:10", "-i",
                                                 "in.mp4", "-profile:v", "main", "-preset", "superfast", "-b:v",
                                                 "4096k", "-refs", "1", "-bf", "0", "-r", "15", "out.mp4"};
    Bytes singleRecord = mediagen::buildRecord(single);
    ok &= put("fuzz_transcode_entry", "queue_dual", entrySeed(0, queueWords, sound));
    ok &= put("fuzz_transcode_entry", "queue_single", entrySeed(1, queueWords, singleRecord));
    // Takes the first 100 bytes of sound, so the stored record must be at least that long; the
    // words give -t twice.
    ok &= put("fuzz_transcode_entry", "short_t", entrySeed(2, {"ffmpeg", "-t", "1", "-i", "-t", "x.mp4"}, Bytes(sound.begin(), sound.begin() + 100)));
    ok &= put("fuzz_transcode_entry", "concat", entrySeed(4, {"ffmpeg", "-f", "concat", "-i", "a", "b"}, Bytes(40, 'B')));
    ok &= put("fuzz_transcode_entry", "two_words", entrySeed(0, {"ffmpeg", "-i"}, {}));

    // The photo export: small photos of the demo camera's scene with their records, after the
    // export's settings (quality bit, the album's date, the program's name).
    auto stitchSeed = [](uint8_t settings, int64_t taken, const std::string &software, const Bytes &photo) {
        Bytes b{settings};
        for (int i = 0; i < 8; ++i)
            b.push_back(uint8_t(uint64_t(taken) >> (8 * i)));
        // The name length is one byte; the odd name below is 13 characters plus 70, 83 in all,
        // including a tab and control bytes.
        b.push_back(uint8_t(software.size()));
        b.insert(b.end(), software.begin(), software.end());
        b.insert(b.end(), photo.begin(), photo.end());
        return b;
    };
    const std::string program = "tavrix360 1.0.0";
    mediagen::ExifOptions dated;
    dated.dateTime = "2026:12:17 09:01:00";
    mediagen::ExifOptions datedBig = dated;
    datedBig.bigEndian = true;
    const PanoCalibration cal = mediagen::defaultCalibration();
    // Photos differ in size, settings bit, calibration and record; the seam photo both renders and
    // records the seam calibration, while the single-lens ones render the dual calibration but
    // record a single-lens spec.
    ok &= put("fuzz_photo_stitch", "demo_128x64", stitchSeed(0, 0, program, demoPhoto(cal, {}, 128, 64, 75)));
    ok &= put("fuzz_photo_stitch", "demo_256x128", stitchSeed(1, 0, program, demoPhoto(cal, {}, 256, 128, 75)));
    ok &= put("fuzz_photo_stitch", "demo_seam_160x80", stitchSeed(0, 0, program, demoPhoto(seam, seamSpec, 160, 80, 75)));
    ok &= put("fuzz_photo_stitch", "single_128x64", stitchSeed(1, 0, program, demoPhoto(cal, single, 128, 64, 75)));
    ok &= put("fuzz_photo_stitch", "single_96x54_dated",
              stitchSeed(0, 0, program, demoPhoto(cal, single, 96, 54, 75, dated)));
    ok &= put("fuzz_photo_stitch", "exif_date_big_endian",
              stitchSeed(1, 1781686860, "", demoPhoto(cal, {}, 128, 64, 75, datedBig)));
    ok &= put("fuzz_photo_stitch", "album_date_odd_name",
              stitchSeed(0, 1781686860, std::string("tavrix\t360 \x01\x7f") + std::string(70, 'v'),
                         demoPhoto(cal, {}, 130, 66, 75)));
    // Every seed is attempted even after a failed write; any failure gives exit status 1.
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    // seeds takes exactly one directory argument and no options.
    if (command == "seeds")
        return argc == 3 ? writeSeeds(argv[2]) : usage();
    Options o;
    // One file means OUT only, two mean IN then OUT; none or more than two is a usage error.
    if (!parse(argc, argv, o) || o.files.empty() || o.files.size() > 2)
        return usage();
    // The record is built for every command, though clip and fisheye do not use it.
    const Bytes record = mediagen::buildRecord(o.spec, o.store);
    const std::string &out = o.files.back();
    const bool hasInput = o.files.size() == 2;

    // record, ini, fisheye and clip reject an input file: given one, they fall through to the
    // usage message at the end.
    if (command == "record" && !hasInput)
        return save(out, record) ? 0 : 1;
    if (command == "ini" && !hasInput)
        return save(out, mediagen::calibrationIni(record)) ? 0 : 1;
    if (command == "jpeg") {
        // Without IN, the record goes into a minimal JPEG skeleton.
        Bytes jpeg = mediagen::jpegSkeleton(false, false);
        if (hasInput) {
            auto in = mediagen::readFile(o.files[0]);
            if (!in) {
                std::fprintf(stderr, "mediagen: cannot read %s\n", o.files[0].c_str());
                return 1;
            }
            jpeg = *in;
        }
        // An empty result is reported here and again by save, which then returns 1.
        const Bytes result = mediagen::insertExif(jpeg, record, o.exif);
        if (result.empty())
            std::fprintf(stderr, "mediagen: the input is not a JPEG stream\n");
        return save(out, result) ? 0 : 1;
    }
    if (command == "fisheye" && !hasInput) {
        PanoCalibration cal = mediagen::defaultCalibration(o.curve, o.fov);
        mediagen::setIdentitySeamLines(cal, o.seam);
        // Width and height must each be 1 to 8192, checked before any rendering.
        if (o.clip.width <= 0 || o.clip.height <= 0 || o.clip.width > 8192 || o.clip.height > 8192)
            return usage();
        Bytes rgba = mediagen::renderDualFisheye(cal, o.clip.width, o.clip.height, PANO_PIXEL_RGBA);
        // Byte 3 of each 4-byte pixel is alpha; in a 2x1 frame the alpha bytes are at 3 and 7.
        for (std::size_t i = 3; i < rgba.size(); i += 4)
            rgba[i] = 255;  // opaque: the encoder reads colour only
        return save(out, rgba) ? 0 : 1;
    }
    if (command == "clip" && !hasInput) {
        // The clip's lens kind follows --single, while its calibration still comes from curve, fov
        // and seam.
        o.clip.singleLens = o.single;
        PanoCalibration cal = mediagen::defaultCalibration(o.curve, o.fov);
        mediagen::setIdentitySeamLines(cal, o.seam);
        o.clip.calibration = cal;
        std::string error;
        if (!mediagen::writeClip(o.clip, out, &error)) {
            std::fprintf(stderr, "mediagen: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (command == "mp4") {
        if (!hasInput)
            return save(out, mediagen::mp4WithRecord(record)) ? 0 : 1;
        auto in = mediagen::readFile(o.files[0]);
        // appendRecordToMp4 changes *in in place; a read failure and a rejected file give the same
        // message.
        if (!in || !mediagen::appendRecordToMp4(*in, record)) {
            std::fprintf(stderr, "mediagen: %s is not an MP4 whose moov is the last box\n", o.files[0].c_str());
            return 1;
        }
        return save(out, *in) ? 0 : 1;
    }
    return usage();
}
