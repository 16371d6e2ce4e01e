// The simulator's FTP side against the curl program, an FTP client we did not write, and against
// a scripted client for what curl never sends (Telnet controls before ABOR).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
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

// Catches an FTP side that keeps answering while the camera is out of range (a download started
// then succeeds) or that stays dumb once the camera is back. curl's own bound ends the silent try.
TEST_F(CurlFtp, SilentCameraServesNothingUntilItAnswersAgain)
{
    sim_.setFtpSilent(true);
    fs::path out = dir_ / "silent";
    EXPECT_NE(curl("--max-time 3 " + url("/DCIM/PHOTO/IMG_0001.JPG") + " -o " + out.string()), 0);
    EXPECT_FALSE(logged("RETR")) << "nothing past the greeting may be acted on";
    sim_.setFtpSilent(false);
    fs::path back = dir_ / "back";
    ASSERT_EQ(curl(url("/DCIM/PHOTO/IMG_0001.JPG") + " -o " + back.string()), 0);
    EXPECT_EQ(readFile(back), sim_.objectContent(10));
}

// Catches a transfer fault that fires at the wrong transfer (the first, or every one after it) or
// not at all: of three downloads the second fails, refused or cut, the others are whole; and a
// camera made silent there answers nothing more, over FTP or PTP/IP, until told otherwise.
TEST_F(CurlFtp, TransferFaultFiresAtTheNthTransferOnly)
{
    using Fault = camsim::Simulator::TransferFault;
    for (const Fault fault : {Fault::Refused, Fault::Closed}) {
        SCOPED_TRACE(fault == Fault::Refused ? "refused" : "closed");
        sim_.setFtpTransferFault(2, fault);
        for (int n = 1; n <= 3; ++n) {
            fs::path out = dir_ / ("n" + std::to_string(n));
            fs::remove(out);
            const int status = curl(url("/DCIM/PHOTO/IMG_0001.JPG") + " -o " + out.string());
            if (n == 2) {
                EXPECT_NE(status, 0) << "the second transfer";
            } else {
                ASSERT_EQ(status, 0) << "transfer " << n;
                EXPECT_EQ(readFile(out), sim_.objectContent(10));
            }
        }
    }
    sim_.setFtpTransferFault(1, Fault::CameraSilent);
    EXPECT_NE(curl("--max-time 1 " + url("/DCIM/PHOTO/IMG_0001.JPG") + " -o " + (dir_ / "silent").string()), 0);
    EXPECT_EQ(sim_.control("ftp transfer-fault 0 off"), "OK");
    EXPECT_NE(curl("--max-time 1 " + url("/DCIM/PHOTO/IMG_0001.JPG") + " -o " + (dir_ / "still").string()), 0)
        << "a camera made silent stays silent";
    sim_.setSilent(false);
    sim_.setFtpSilent(false);
    ASSERT_EQ(curl(url("/DCIM/PHOTO/IMG_0001.JPG") + " -o " + (dir_ / "back").string()), 0);
}

// A control connection written byte by byte, the way an RFC 959 client interrupts a transfer.
class ScriptedFtp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.start());
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd_, 0);
        timeval limit{20, 0};  // a silent server fails the read instead of hanging the test
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(sim_.ftpPort());
        ASSERT_EQ(::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ASSERT_EQ(replyLine().substr(0, 3), "220");
        send("USER vavuvuv\r\n");
        ASSERT_EQ(replyLine().substr(0, 3), "331");
        send("PASS vavuvuv\r\n");
        ASSERT_EQ(replyLine().substr(0, 3), "230");
    }
    void TearDown() override
    {
        if (fd_ >= 0)
            ::close(fd_);
        sim_.stop();
    }

    void send(const std::string &bytes, int flags = 0)
    {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL), ssize_t(bytes.size()));
    }

    // The next reply line without its CRLF; empty when the connection ends or stays silent.
    std::string replyLine()
    {
        std::string line;
        char c = 0;
        while (::recv(fd_, &c, 1, 0) == 1) {
            if (c == '\n')
                break;
            if (c != '\r')
                line += c;
        }
        return line;
    }

    camsim::Simulator sim_;
    int fd_ = -1;
};

// Catches Telnet Interrupt Process and Synch bytes read as part of the command, which makes an
// RFC 959 client's ABOR an unknown command, and an escaped 0xFF byte kept doubled.
TEST_F(ScriptedFtp, TelnetControlsBeforeAbortAreDropped)
{
    const std::string iac = "\xff", ip = "\xf4", dm = "\xf2";
    // IP and Synch in the stream, as a client without urgent data sends them.
    send(iac + ip + iac + dm + "ABOR\r\n");
    EXPECT_EQ(replyLine(), "226 Abort successful");
    // The Synch's IAC as TCP urgent data and its Data Mark after it, as BSD clients send them.
    send(iac + ip + iac, MSG_OOB);
    send(dm + "ABOR\r\n");
    EXPECT_EQ(replyLine(), "226 Abort successful");
    // IAC IAC stands for one 0xFF byte of the argument.
    send("SIZE /DCIM/" + iac + iac + "X\r\n");
    EXPECT_EQ(replyLine().substr(0, 3), "550");

    std::vector<std::string> log = sim_.ftpCommands();
    EXPECT_EQ(std::count(log.begin(), log.end(), "ABOR"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "SIZE /DCIM/" + iac + "X"), 1);
}

}  // namespace
