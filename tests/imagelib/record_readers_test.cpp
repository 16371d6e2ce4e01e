// The MP4 user-data and JPEG Exif readers over files written by mediagen: layouts that must be
// read, malformed ones that must fail with the right code, and no descriptor left open.
#include <pano/record_readers.h>

#include <mediagen/container_writer.h>

#include <gtest/gtest.h>

#include "file_dir_fixture.h"

#include <dirent.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using mediagen::Bytes;
using mediagen::concat;
using mediagen::mp4Box;

// Counts the entries of /proc/self/fd. The iterator's own descriptor is counted alike in every
// call, so only a difference between two calls means anything.
int openDescriptors()
{
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
        (void)e, ++n;
    return n;
}

// Gives the tests a scratch directory, named from "pano_readers", in dir_, along with the
// fixture's write() helper.
struct ReaderFiles : FileDirFixture {
    ReaderFiles() : FileDirFixture("pano_readers") {}
};

// A fixed 24-byte payload, used as the record in every container these tests build.
const Bytes kRecord = {'B', 'E', 'L', 'M', 'A', 'R', 'T', 'E', 'C', 'H', 'N', 'O', 'L', 'O', 'G', 'Y', 1, 2, 3, 4, 'Q', 'U', 'J', 'D'};

// One reader case: a trace name, the file bytes written to disk, the expected return code, and the
// payload, which is checked only when that code is 0.
struct Case {
    const char *name;
    Bytes file;
    int result;
    Bytes payload;  // expected on success
};

// Every case overwrites the same case.bin, so the cases run in order and none can depend on an
// earlier file. The descriptor count is taken after writeFile returns, so only descriptors the
// reader itself leaves open change it.
void runCases(ReaderFiles &fx, PanoPayloadReader reader, const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fx.dir_ + "/case.bin";
        ASSERT_TRUE(mediagen::writeFile(path, c.file));
        const int before = openDescriptors();
        // Preset to a non-null pointer and length 77, so a failing reader must actively reset both
        // to nullptr and -1; leaving the output untouched fails the case.
        PanoPayload out{reinterpret_cast<uint8_t *>(0x1), 77};
        const int rc = reader(path.c_str(), &out);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(openDescriptors(), before);
        if (rc == 0) {
            ASSERT_EQ(out.length, int32_t(c.payload.size()));
            EXPECT_EQ(Bytes(out.data, out.data + out.length), c.payload);
        } else {
            EXPECT_EQ(out.length, -1);
            EXPECT_EQ(out.data, nullptr);
        }
        pano_payload_free(&out);
    }
}

// JPEG layouts: where the Exif block may stand, and the codes of the malformed ones.
TEST_F(ReaderFiles, JpegExifBlock)
{
    using mediagen::ExifOptions;
    using mediagen::ExifPlacement;
    // The expected payload is the segment from byte 8 on, which is what a well-formed block must
    // yield.
    const Bytes segment = mediagen::exifSegment(kRecord);
    const Bytes payload(segment.begin() + 8, segment.end());
    const Bytes plain = mediagen::jpegSkeleton(false, false);
    const Bytes withApp0 = mediagen::jpegSkeleton(true, false);
    const Bytes withApp0Com = mediagen::jpegSkeleton(true, true);
    // Overwriting the second byte with 0xD9 means the file no longer begins with the JPEG
    // start-of-image marker FF D8.
    Bytes noSoi = mediagen::insertExif(plain, kRecord);
    noSoi[1] = 0xD9;
    // Cut to 20 bytes, the file ends inside the APP1 segment, so the expected result is an I/O
    // error rather than not-found.
    Bytes truncated = mediagen::insertExif(plain, kRecord);
    truncated.resize(20);
    ExifOptions notExif;
    notExif.notExif = true;
    ExifOptions length7;
    length7.lengthOverride = 7;
    ExifOptions afterApp0;
    afterApp0.placement = ExifPlacement::AfterFirstApp;
    ExifOptions afterAll;
    afterAll.placement = ExifPlacement::AfterSegments;
    ExifOptions bigEndianIso;
    bigEndianIso.bigEndian = true;
    bigEndianIso.iso = 400;
    // Built separately because the big-endian segment's bytes differ, so its expected payload is
    // taken from this segment rather than from `segment`.
    const Bytes bigSegment = mediagen::exifSegment(kRecord, bigEndianIso);

    // Per these cases, an Exif APP1 is found first or after a single APP0, but after APP0 and COM
    // it counts as not found.
    runCases(*this, pano_jpeg_read_exif_block,
             {
                 {"APP1 first", mediagen::insertExif(plain, kRecord), 0, payload},
                 {"APP0 then APP1", mediagen::insertExif(withApp0, kRecord, afterApp0), 0, payload},
                 {"big-endian TIFF with ISO", mediagen::insertExif(plain, kRecord, bigEndianIso), 0,
                  Bytes(bigSegment.begin() + 8, bigSegment.end())},
                 {"APP0, COM, APP1", mediagen::insertExif(withApp0Com, kRecord, afterAll), PANO_READ_ERR_NOT_FOUND, {}},
                 {"APP1 not Exif", mediagen::insertExif(plain, kRecord, notExif), PANO_READ_ERR_NOT_FOUND, {}},
                 {"no SOI", noSoi, PANO_READ_ERR_NOT_FOUND, {}},
                 {"APP1 length 7", mediagen::insertExif(plain, kRecord, length7), PANO_READ_ERR_NOT_FOUND, {}},
                 {"truncated APP1", truncated, PANO_READ_ERR_IO, {}},
                 {"no APP1 at all", plain, PANO_READ_ERR_NOT_FOUND, {}},
                 {"empty file", {}, PANO_READ_ERR_IO, {}},
             });
}

// MP4 layouts: 64-bit mdat, first of two tracks, and every malformed box the walk must refuse.
TEST_F(ReaderFiles, Mp4UserData)
{
    const Bytes ftyp = mp4Box("ftyp", Bytes(8, 'i'));
    const Bytes tkhd = mp4Box("tkhd", Bytes(20, 0));
    const Bytes other = {9, 9, 9};
    // Each trak carries a udta, and the reader must return the one in the first trak (kRecord),
    // not `other`.
    const Bytes twoTraks = concat({ftyp, mp4Box("moov", concat({mp4Box("trak", concat({tkhd, mp4Box("udta", kRecord)})),
                                                                  mp4Box("trak", mp4Box("udta", other))}))});
    // Dropping 10 bytes leaves the last box declaring more bytes than the file holds.
    Bytes oversized = mediagen::mp4WithRecord(kRecord);
    oversized.resize(oversized.size() - 10);
    // The third mp4Box argument overrides the size field. A free box declaring size 0 stops the
    // walk before the udta that follows it.
    const Bytes zeroChild = concat({ftyp, mp4Box("moov", concat({mp4Box("free", {}, 0), mp4Box("udta", kRecord)}))});
    const Bytes noUdta = concat({ftyp, mp4Box("moov", mp4Box("trak", tkhd))});
    // A user-data box whose size field claims 4 GiB, at the top level and inside moov.
    const Bytes huge = concat({ftyp, mp4Box("udta", kRecord, 0xFFFFFFF0u)});
    // Inside moov, the 4 GiB claim is clipped to the parent's extent, so the record is still read.
    const Bytes hugeChild = concat({ftyp, mp4Box("moov", mp4Box("udta", kRecord, 0xFFFFFFF0u))});
    // A payload of 1 MiB + 1 byte must be refused with an I/O error.
    const Bytes bigPayload = concat({ftyp, mp4Box("moov", mp4Box("udta", Bytes((1 << 20) + 1, 7)))});
    // Built outside in: each level is a header whose size covers everything inside it.
    const Bytes inner = mp4Box("udta", kRecord);
    const int levels = 100000;
    Bytes deep;
    // Reserved exactly: 100000 headers of 8 bytes plus the inner box.
    deep.reserve(size_t(levels) * 8 + inner.size());
    for (int i = 0; i < levels; ++i) {
        // At i = 0 the size is 800000 + inner.size(), covering every header and the inner box. At
        // i = 99999 it is 8 + inner.size(). Every value fits in 32 bits.
        const uint32_t size = uint32_t((levels - i) * 8 + inner.size());
        const Bytes header = mp4Box(i % 2 ? "trak" : "moov", {}, size);
        deep.insert(deep.end(), header.begin(), header.end());
    }
    deep.insert(deep.end(), inner.begin(), inner.end());
    // Nine trak levels around udta are not found, while eight are, so the walk's depth limit lies
    // between the two.
    Bytes nine = mp4Box("udta", kRecord);
    for (int i = 0; i < 9; ++i)
        nine = mp4Box("trak", nine);
    Bytes eight = mp4Box("udta", kRecord);
    for (int i = 0; i < 8; ++i)
        eight = mp4Box("trak", eight);
    // A declared size of 7 is smaller than the 8-byte box header itself.
    const Bytes sizeSeven = concat({ftyp, mp4Box("moov", {}, 7)});

    runCases(*this, pano_mp4_read_user_data,
             {
                 {"moov/trak/udta", mediagen::mp4WithRecord(kRecord), 0, kRecord},
                 {"64-bit mdat before moov", mediagen::mp4WithRecord(kRecord, true), 0, kRecord},
                 {"moov-level udat", concat({ftyp, mp4Box("moov", concat({tkhd, mp4Box("udat", kRecord)}))}), 0, kRecord},
                 {"two traks give the first", twoTraks, 0, kRecord},
                 {"nesting 8 deep", concat({ftyp, eight}), 0, kRecord},
                 {"oversized last box", oversized, PANO_READ_ERR_IO, {}},
                 {"zero-size child", zeroChild, PANO_READ_ERR_NOT_FOUND, {}},
                 {"no udta", noUdta, PANO_READ_ERR_IO, {}},
                 {"empty file", {}, PANO_READ_ERR_IO, {}},
                 {"udta claims 4 GiB", huge, PANO_READ_ERR_IO, {}},
                 {"child udta clipped to its parent", hugeChild, 0, kRecord},
                 {"payload above 1 MiB", bigPayload, PANO_READ_ERR_IO, {}},
                 {"nesting 100000 deep", deep, PANO_READ_ERR_NOT_FOUND, {}},
                 {"nesting 9 deep", concat({ftyp, nine}), PANO_READ_ERR_NOT_FOUND, {}},
                 {"top-level size below 8", sizeSeven, PANO_READ_ERR_NOT_FOUND, {}},
             });
}

// Missing files and missing outputs report 0x80001; the memory cores agree with the path readers.
TEST_F(ReaderFiles, OpenFailuresAndMemoryCores)
{
    // Zero-initialised, so the -1 lengths checked below must come from the readers.
    PanoPayload out{};
    EXPECT_EQ(pano_mp4_read_user_data((dir_ + "/missing.mp4").c_str(), &out), PANO_READ_ERR_OPEN);
    EXPECT_EQ(out.length, -1);
    EXPECT_EQ(pano_jpeg_read_exif_block((dir_ + "/missing.jpg").c_str(), &out), PANO_READ_ERR_OPEN);
    EXPECT_EQ(out.length, -1);
    // A null path and a null output both report the open error.
    EXPECT_EQ(pano_mp4_read_user_data(nullptr, &out), PANO_READ_ERR_OPEN);
    const std::string path = write("a.mp4", mediagen::mp4WithRecord(kRecord));
    EXPECT_EQ(pano_mp4_read_user_data(path.c_str(), nullptr), PANO_READ_ERR_OPEN);

    // The memory variants must return the same payloads as the path readers for the same bytes.
    const Bytes mp4 = mediagen::mp4WithRecord(kRecord);
    ASSERT_EQ(pano_mp4_read_user_data_memory(mp4.data(), mp4.size(), &out), 0);
    EXPECT_EQ(Bytes(out.data, out.data + out.length), kRecord);
    pano_payload_free(&out);
    const Bytes jpeg = mediagen::insertExif(mediagen::jpegSkeleton(false, false), kRecord);
    ASSERT_EQ(pano_jpeg_read_exif_block_memory(jpeg.data(), jpeg.size(), &out), 0);
    pano_payload_free(&out);
    // A zero length is read as an empty buffer, giving the I/O error and length -1.
    EXPECT_EQ(pano_jpeg_read_exif_block_memory(jpeg.data(), 0, &out), PANO_READ_ERR_IO);
    EXPECT_EQ(out.length, -1);
}

}  // namespace
