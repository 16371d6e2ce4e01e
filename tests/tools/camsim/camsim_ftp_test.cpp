// The simulator's FTP side against the curl program, an FTP client we did not write.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <camsim/simulator.h>

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CurlFtp : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("camsim-ftp-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        ASSERT_TRUE(sim_.start());
    }
    void TearDown() override
    {
        sim_.stop();
        fs::remove_all(dir_);
    }

    // Runs curl and returns its exit status.
    int curl(const std::string &args)
    {
        std::string cmd = "curl -s -S --max-time 20 " + args + " 2>/dev/null";
        int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string url(const std::string &path, const std::string &user = "vavuvuv:vavuvuv")
    {
        return "'ftp://" + user + "@127.0.0.1:" + std::to_string(sim_.ftpPort()) + path + "'";
    }

    bool logged(const std::string &prefix)
    {
        for (const auto &c : sim_.ftpCommands())
            if (c.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    camsim::Simulator sim_;
    fs::path dir_;
};

// Catches a transfer that loses, adds or reorders bytes, or a path lookup by the wrong folder.
TEST_F(CurlFtp, DownloadIsByteIdentical)
{
    fs::path out = dir_ / "a.jpg";
    ASSERT_EQ(curl(url("/DCIM/PHOTO/IMG_0001.JPG") + " -o " + out.string()), 0);
    EXPECT_EQ(readFile(out), sim_.objectContent(10));
    EXPECT_FALSE(logged("PASS vavuvuv"));  // the password is never recorded in clear
}

// Catches REST ignored or the offset applied twice: the resumed file must equal the original.
TEST_F(CurlFtp, ResumeWithRestCompletesTheFile)
{
    std::vector<uint8_t> whole = sim_.objectContent(20);
    fs::path out = dir_ / "v.mov";
    {
        std::ofstream part(out, std::ios::binary);
        part.write(reinterpret_cast<const char *>(whole.data()), 1000);
    }
    ASSERT_EQ(curl("-C - " + url("/DCIM/VIDEO/VID_0001.MOV") + " -o " + out.string()), 0);
    EXPECT_EQ(readFile(out), whole);
    EXPECT_TRUE(logged("REST 1000"));
}

// Catches a login that accepts a wrong password.
TEST_F(CurlFtp, WrongPasswordFails)
{
    fs::path out = dir_ / "x";
    EXPECT_NE(curl(url("/DCIM/PHOTO/IMG_0001.JPG", "vavuvuv:wrong") + " -o " + out.string()), 0);
    EXPECT_FALSE(logged("RETR"));
}

// Catches an unknown file served as empty success.
TEST_F(CurlFtp, UnknownFileFails)
{
    fs::path out = dir_ / "x";
    EXPECT_NE(curl(url("/DCIM/PHOTO/NOPE.JPG") + " -o " + out.string()), 0);
}

// Catches a transfer cut by the camera reported as complete.
TEST_F(CurlFtp, CutTransferFails)
{
    sim_.setFtpCloseAfterBytes(5000);
    fs::path out = dir_ / "cut";
    EXPECT_NE(curl(url("/DCIM/PHOTO/IMG_0001.JPG") + " -o " + out.string()), 0);
}

}  // namespace
