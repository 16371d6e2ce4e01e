// mediagen's records and containers checked against OpenSSL and the library's readers, and the
// mediagen program's commands.
#include <mediagen/container_writer.h>
#include <mediagen/record_builder.h>

#include <pano/aes.h>
#include <pano/mesh.h>
#include <pano/record_readers.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

using mediagen::Bytes;

Bytes opensslEcb(const Bytes &plain)
{
    const std::array<uint8_t, 16> key = pano_record_key();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    // The buffer gets one spare block because EVP pads by default, and the padding can add a whole
    // block. For example, 16 bytes in gives 32 out, and 0 bytes in gives 16 out.
    Bytes out(plain.size() + 16);
    int n1 = 0, n2 = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n1, plain.data(), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    // This trims the buffer to the bytes that the update and final calls actually wrote.
    out.resize(size_t(n1 + n2));
    return out;
}

std::string opensslBase64(const Bytes &b)
{
    // EVP_EncodeBlock writes 4 characters for every 3 bytes, pads with '=', and adds a NUL. For
    // example, 17 bytes need 4*((17+2)/3) = 24 characters plus 1; the resize to n then drops the
    // NUL.
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), b.data(), int(b.size()));
    out.resize(size_t(n));
    return out;
}

// mediagen's cipher and base64 must be the standard ones, not merely self-consistent.
TEST(RecordBuilder, CiphertextAndTextMatchOpenssl)
{
    // The fixed seed makes a failure repeat. The lengths cover the empty input, inputs below, at
    // and above one block, and lengths of 1 and 2 mod 3, which exercise base64's padding.
    std::mt19937 rng(3);
    for (size_t length : {0, 1, 15, 16, 17, 1000, 1777}) {
        Bytes plain(length);
        for (auto &b : plain)
            b = uint8_t(rng());
        EXPECT_EQ(mediagen::encipherRecord(plain), opensslEcb(plain)) << length;
        // With true, mediagen's text must equal OpenSSL's, which always carries the '=' padding.
        EXPECT_EQ(mediagen::base64Encode(plain.data(), plain.size(), true), opensslBase64(plain)) << length;
    }
}

// A record enciphered and encoded by OpenSSL alone reads back and builds the same mesh.
TEST(RecordBuilder, OpensslRecordsReadBack)
{
    PanoCalibration cal = mediagen::defaultCalibration(2, 196.0f);
    mediagen::setIdentitySeamLines(cal, 5);
    mediagen::RecordSpec spec;
    spec.lensData = mediagen::lensDataBytes(cal);
    const Bytes plain = mediagen::recordPlaintext(spec);
    // Only the plaintext after its first 16 bytes is enciphered here. The stored form is the
    // 16-byte PANO_RECORD_TAG, four zero bytes, then the base64 text.
    const std::string text = opensslBase64(opensslEcb(Bytes(plain.begin() + 16, plain.end())));
    std::string stored(PANO_RECORD_TAG, PANO_RECORD_TAG + 16);
    stored += std::string(4, '\0') + text;
    const Bytes ours = mediagen::buildRecord(spec);

    std::vector<float> l1(PANO_MESH_FLOATS), r1(PANO_MESH_FLOATS), l2(PANO_MESH_FLOATS), r2(PANO_MESH_FLOATS);
    // Both buffers are read with the same size arguments, so any difference in the left or right
    // meshes comes from the records alone.
    ASSERT_EQ(pano_mesh_from_buffer(reinterpret_cast<const uint8_t *>(stored.data()), int(stored.size()), 1920, 960,
                                    l1.data(), r1.data()),
              PANO_OK);
    ASSERT_EQ(pano_mesh_from_buffer(ours.data(), int(ours.size()), 1920, 960, l2.data(), r2.data()), PANO_OK);
    EXPECT_EQ(l1, l2);
    EXPECT_EQ(r1, r2);
}

// Photos keep the record in the first 8000 bytes; videos get it in the last 8000, only when the
// moov is the last box.
TEST(Containers, RecordPlacement)
{
    const Bytes record = mediagen::buildRecord();
    const Bytes jpeg = mediagen::insertExif(mediagen::jpegSkeleton(true, true), record);
    ASSERT_FALSE(jpeg.empty());
    std::vector<float> l(PANO_MESH_FLOATS), r(PANO_MESH_FLOATS);
    // Only the first PANO_MARK_DATA_LENGTH bytes are passed, so this fails if the record sits
    // later in the JPEG. std::min covers a JPEG shorter than that.
    EXPECT_EQ(pano_mesh_from_buffer(jpeg.data(), std::min(int(jpeg.size()), PANO_MARK_DATA_LENGTH), 1920, 960,
                                    l.data(), r.data()),
              PANO_OK);

    Bytes video = mediagen::mp4WithRecord({'x'}, true, 20000);
    ASSERT_TRUE(mediagen::appendRecordToMp4(video, record));
    // This takes only the last PANO_MARK_DATA_LENGTH bytes, so the video must be at least that
    // long.
    const Bytes tail(video.end() - PANO_MARK_DATA_LENGTH, video.end());
    EXPECT_EQ(pano_mesh_from_buffer(tail.data(), int(tail.size()), 1920, 960, l.data(), r.data()), PANO_OK);
    // The walk still finds the first user-data box, which is the trak's.
    PanoPayload out{};
    ASSERT_EQ(pano_mp4_read_user_data_memory(video.data(), video.size(), &out), 0);
    // A length of 1 is the single byte 'x' given to mp4WithRecord, not the appended record.
    EXPECT_EQ(out.length, 1);
    pano_payload_free(&out);

    using mediagen::mp4Box;
    // Here mdat follows moov, so the append must be refused. The copy in before checks that a
    // refused append changes no byte.
    Bytes moovFirst = mediagen::concat({mp4Box("ftyp", Bytes(8, 'i')), mp4Box("moov", mp4Box("mvhd", Bytes(100, 0))),
                                        mp4Box("mdat", Bytes(50, 0))});
    const Bytes before = moovFirst;
    EXPECT_FALSE(mediagen::appendRecordToMp4(moovFirst, record));
    EXPECT_EQ(moovFirst, before);
    // Ten zero bytes do not parse as boxes, so the append has nothing to walk.
    Bytes broken = Bytes(10, 0);
    EXPECT_FALSE(mediagen::appendRecordToMp4(broken, record));
}

// Each test gets its own directory from mkdtemp, and TearDown removes it with everything written
// inside. run returns std::system's status, which is 0 only when the command succeeded.
class Program : public testing::Test {
public:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/mediagen_program_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    int run(const std::string &args)
    {
        return std::system((std::string(MEDIAGEN_PROGRAM) + " " + args + " 2>/dev/null").c_str());
    }
    std::string dir_;
};

// Each command writes a file the library reads back; bad use fails without writing.
TEST_F(Program, CommandsWriteReadableFiles)
{
    std::vector<float> l(PANO_MESH_FLOATS), r(PANO_MESH_FLOATS);
    ASSERT_EQ(run("jpeg --curve 1 --iso 200 " + dir_ + "/a.jpg"), 0);
    EXPECT_EQ(pano_mesh_from_jpeg((dir_ + "/a.jpg").c_str(), 1920, 960, l.data(), r.data()), PANO_OK);
    ASSERT_EQ(run("mp4 --seam 4 " + dir_ + "/a.mp4"), 0);
    EXPECT_EQ(pano_mesh_from_mp4((dir_ + "/a.mp4").c_str(), 1920, 960, l.data(), r.data()), PANO_OK);
    ASSERT_EQ(run("ini --uuid CAM-7 " + dir_ + "/CONFIG.INI"), 0);
    // The buffer is zero-filled so the string stays terminated for EXPECT_STREQ whatever the
    // reader writes.
    char uuid[37] = {};
    EXPECT_EQ(pano_mesh_from_calibration_file((dir_ + "/CONFIG.INI").c_str(), 1920, 960, uuid, l.data(), r.data()),
              PANO_OK);
    EXPECT_STREQ(uuid, "CAM-7");
    ASSERT_EQ(run("record --base64-padding " + dir_ + "/rec.bin"), 0);
    const auto rec = mediagen::readFile(dir_ + "/rec.bin");
    ASSERT_TRUE(rec);
    // A --base64-padding record carries calibration, while the --single record below must report
    // 0.
    EXPECT_EQ(pano_record_has_calibration(rec->data(), int(rec->size())), 1);
    ASSERT_EQ(run("record --single " + dir_ + "/single.bin"), 0);
    const auto single = mediagen::readFile(dir_ + "/single.bin");
    ASSERT_TRUE(single);
    EXPECT_EQ(pano_record_has_calibration(single->data(), int(single->size())), 0);

    // An mp4 command given two paths must fail before creating b.mp4. The next two lines check
    // that an unknown command and a --curve with no value also fail.
    EXPECT_NE(run("mp4 " + dir_ + "/rec.bin " + dir_ + "/b.mp4"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/b.mp4"));
    EXPECT_NE(run("bogus " + dir_ + "/x"), 0);
    EXPECT_NE(run("record --curve"), 0);
}

}  // namespace
