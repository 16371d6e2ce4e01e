// FtpDownload against pyftpdlib: content, resume, refused REST, PASV address, login and
// connect failures, complete and over-long local files, and refused paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sys/socket.h>
#include <netinet/in.h>

#include <wcam/wcam_error.h>

#include "ftp_download.h"
#include "ftp_server_process.h"

namespace fs = std::filesystem;
using wcam::FtpDownload;
using wcam::test::FtpServerProcess;

namespace {

std::string readFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path &p, const std::string &data)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

std::vector<std::string> readLines(const fs::path &p)
{
    std::vector<std::string> lines;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool hasLine(const std::vector<std::string> &lines, const std::string &prefix)
{
    for (const auto &l : lines)
        if (l.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The camera path of the served file: a space, '%' and '#' must reach the server unchanged.
const char *kCameraPath = "/DCIM/PHOTO/IMG 0001%#.JPG";

class FtpDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/wcam_ftp_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ / "serve/DCIM/PHOTO");
        std::mt19937 rng(7);
        content_.resize(300000);
        for (char &c : content_)
            c = char(rng());
        writeFile(root_ / "serve/DCIM/PHOTO/IMG 0001%#.JPG", content_);
        local_ = root_ / "local.jpg";
        log_ = root_ / "commands.log";
    }
    void TearDown() override
    {
        server_.reset();
        fs::remove_all(root_);
    }
    void startServer(std::vector<std::string> options = {})
    {
        server_ = std::make_unique<FtpServerProcess>((root_ / "serve").string(), std::move(options), log_.string());
        ASSERT_NE(server_->port(), 0) << "pyftpdlib did not start";
    }
    int download(uint64_t remoteSize = 0)
    {
        return dl_.download("127.0.0.1", server_->port(), kCameraPath, local_.string(), remoteSize, 8);
    }
    std::vector<std::string> commands() const { return readLines(log_); }

    fs::path root_, local_, log_;
    std::string content_;
    std::unique_ptr<FtpServerProcess> server_;
    FtpDownload dl_;  // the camera's factory account
};

} // namespace

// Catches a URL that loses or mangles path characters, or a CWD walk instead of one RETR.
TEST(FtpUrl, EscapesEachSegmentBehindAnAbsoluteRoot)
{
    struct Case {
        const char *path;
        const char *url;
    };
    const Case kCases[] = {
        {"/DCIM/PHOTO/A.JPG", "ftp://127.0.0.1:21/%2FDCIM/PHOTO/A.JPG"},
        {"/MISC/CONFIG.INI", "ftp://127.0.0.1:21/%2FMISC/CONFIG.INI"},
        {"/a b/c%d#e?;type=a", "ftp://127.0.0.1:21/%2Fa%20b/c%25d%23e%3F%3Btype%3Da"},
        {"NOSLASH.MP4", "ftp://127.0.0.1:21/%2FNOSLASH.MP4"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(wcam::ftpUrlFor("127.0.0.1", 21, c.path), c.url);
    }
    EXPECT_TRUE(wcam::ftpPathHasControlBreak("/A\r\nDELE /B"));
    EXPECT_TRUE(wcam::ftpPathHasControlBreak(std::string("/A\0B", 4)));
    EXPECT_FALSE(wcam::ftpPathHasControlBreak("/DCIM/A.JPG"));
}

// Catches a size read from a line that is no SIZE reply, or a negative or overflowing one taken.
TEST(FtpReply, SizeOnlyFromASizeReply)
{
    struct Case {
        const char *line;
        int64_t size;
    };
    const Case kCases[] = {
        {"213 300000\r\n", 300000}, {"213 0\r\n", 0}, {"213 -5\r\n", -1},
        {"213 99999999999999999999\r\n", -1}, {"213 \r\n", -1}, {"226 300000\r\n", -1},
        {"213-300000\r\n", -1}, {"213", -1}, {"", -1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(wcam::ftpSizeReply(c.line), c.size);
    }
}

// Catches a corrupted or text-mode transfer and a wrong command sequence.
TEST_F(FtpDownloadTest, DownloadsByteIdenticalWithOneAbsoluteRetr)
{
    startServer();
    ASSERT_EQ(download(), 0);
    EXPECT_EQ(readFile(local_), content_);
    auto cmds = commands();
    EXPECT_TRUE(hasLine(cmds, "USER vavuvuv"));
    EXPECT_TRUE(hasLine(cmds, "PASS ***"));
    EXPECT_TRUE(hasLine(cmds, "TYPE I"));
    EXPECT_TRUE(hasLine(cmds, "PASV"));
    EXPECT_TRUE(hasLine(cmds, "RETR /DCIM/PHOTO/IMG 0001%#.JPG"));
    EXPECT_FALSE(hasLine(cmds, "CWD"));
    EXPECT_FALSE(hasLine(cmds, "REST"));
}

// Catches a resume that restarts from 0 or appends at the wrong place.
TEST_F(FtpDownloadTest, ResumesFromTheLocalSizeWithRest)
{
    startServer();
    writeFile(local_, content_.substr(0, 123457));
    ASSERT_EQ(download(), 0);
    EXPECT_EQ(readFile(local_), content_);
    EXPECT_TRUE(hasLine(commands(), "REST 123457"));
}

// Catches a refused REST that keeps the stale part or reports failure.
TEST_F(FtpDownloadTest, RefusedRestDeletesAndDownloadsAgain)
{
    startServer({"--refuse-rest"});
    writeFile(local_, std::string(1000, 'x')); // not even a prefix: must not survive
    ASSERT_EQ(download(), 0);
    EXPECT_EQ(readFile(local_), content_);
    auto cmds = commands();
    EXPECT_TRUE(hasLine(cmds, "REST 1000"));
    EXPECT_TRUE(hasLine(cmds, "RETR /DCIM/PHOTO/IMG 0001%#.JPG"));
}

// Catches a client that follows the address of the 227 reply instead of the control peer.
TEST_F(FtpDownloadTest, IgnoresTheAddressAnnouncedInPasv)
{
    startServer({"--masquerade", "127.0.0.2"});
    ASSERT_EQ(download(), 0);
    EXPECT_EQ(readFile(local_), content_);
}

// Catches login and connect failures reported as transfer outcomes or success.
TEST_F(FtpDownloadTest, LoginAndConnectFailuresGiveMinusTwo)
{
    startServer();
    FtpDownload wrongPassword("vavuvuv", "wrong", nullptr);
    EXPECT_EQ(wrongPassword.download("127.0.0.1", server_->port(), kCameraPath, local_.string(), 0, 8), WCAM_ERR_FAILED);
    EXPECT_FALSE(hasLine(commands(), "RETR"));

    // A port nobody listens on: bind one, note it, close it.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len), 0);
    ::close(s);
    EXPECT_EQ(dl_.download("127.0.0.1", ntohs(a.sin_port), kCameraPath, local_.string(), 0, 2), WCAM_ERR_FAILED);
}

// Catches a failure before any data that still creates or truncates the local file: an empty
// file left behind looks like a download begun, and the next attempt resumes from it.
TEST_F(FtpDownloadTest, FailureBeforeDataLeavesTheLocalFileAsItWas)
{
    startServer();
    // A port nobody listens on: bind one, note it, close it.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len), 0);
    ::close(s);
    const uint16_t closedPort = ntohs(a.sin_port);

    struct Case {
        const char *name;
        const char *cameraPath;
        const char *password;
        bool closedPort;
    };
    const Case kCases[] = {
        {"missing remote file", "/DCIM/PHOTO/NOPE.JPG", "vavuvuv", false},
        {"refused login", kCameraPath, "wrong", false},
        {"closed port", kCameraPath, "vavuvuv", true},
    };
    for (const Case &c : kCases) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", local file present" : ", no local file"));
            fs::remove(local_);
            const std::string before = "an earlier, unrelated local file";
            if (existing)
                writeFile(local_, before);
            FtpDownload dl("vavuvuv", c.password, nullptr);
            int result = dl.download("127.0.0.1", c.closedPort ? closedPort : server_->port(), c.cameraPath,
                                      local_.string(), 0, 2);
            EXPECT_NE(result, 0);
            EXPECT_EQ(fs::exists(local_), existing);
            if (existing) {
                EXPECT_EQ(readFile(local_), before);
            }
        }
    }
}

// Catches a REST at or past the end that reports success with a wrong file.
TEST_F(FtpDownloadTest, CompleteAndOverlongLocalFiles)
{
    startServer();
    for (uint64_t known : {uint64_t(0), uint64_t(300000)}) {
        SCOPED_TRACE(known ? "size known" : "size from the server");
        writeFile(local_, content_);
        fs::remove(log_);
        ASSERT_EQ(download(known), 0);
        EXPECT_EQ(readFile(local_), content_);
        EXPECT_FALSE(hasLine(commands(), "RETR"));

        writeFile(local_, content_ + "trailing bytes that are not the camera's");
        ASSERT_EQ(download(known), 0);
        EXPECT_EQ(readFile(local_), content_);
    }
}

// Catches FTP command injection through a camera path.
TEST_F(FtpDownloadTest, LineBreaksInThePathAreRefusedBeforeConnecting)
{
    startServer();
    for (std::string path : {std::string("/DCIM/A.JPG\r\nDELE /DCIM/B.JPG"), std::string("/A\nB"),
                             std::string("/A\0B", 4)}) {
        EXPECT_EQ(dl_.download("127.0.0.1", server_->port(), path, local_.string(), 0, 8), WCAM_ERR_INVALID_PATH);
    }
    EXPECT_TRUE(commands().empty());
    EXPECT_FALSE(fs::exists(local_));
}

// Catches a local file that cannot be created reported as success.
TEST_F(FtpDownloadTest, UnopenableLocalFileGivesTwo)
{
    startServer();
    EXPECT_EQ(dl_.download("127.0.0.1", server_->port(), kCameraPath, (root_ / "no/such/dir/f").string(), 0, 8),
              wcam::kFtpLocalOpen);
}

// Catches a download that takes more than the camera announced and so can fill the disk, or
// keeps the first N bytes of a file that grew as if it were whole: the server sends
// N + (cap + 1 MiB) bytes for an N-byte file. The size comes from the listing, else from the SIZE
// reply, else only the cap is taken; whatever SIZE says, an overrun removes the local file, a
// resumed part included. A listing longer than what comes is a short file, never a success.
TEST_F(FtpDownloadTest, NeverTakesMoreThanAnnounced)
{
    const uint64_t n = content_.size();
    const std::string extra = std::to_string(FtpDownload::kUnannouncedCapBytes + (1 << 20));
    const std::string sizeN = "213 " + std::to_string(n);
    struct Case {
        const char *name;
        uint64_t listed;
        std::string sizeReply;
        int result;
    };
    const Case kCases[] = {
        {"listed N, SIZE N", n, sizeN, WCAM_ERR_OPERATION_FAILED},
        {"listed N, SIZE 0", n, "213 0", WCAM_ERR_OPERATION_FAILED},
        {"listed N, SIZE refused", n, "502 no SIZE here", WCAM_ERR_OPERATION_FAILED},
        {"listed 0, SIZE N", 0, sizeN, WCAM_ERR_OPERATION_FAILED},
        {"listed 0, SIZE 0", 0, "213 0", WCAM_ERR_OPERATION_FAILED},
        {"listed 0, SIZE refused", 0, "502 no SIZE here", WCAM_ERR_OPERATION_FAILED},
        {"listed N, SIZE above it", n, "213 " + std::to_string(n + 1), WCAM_ERR_OPERATION_FAILED},
    };
    for (const Case &c : kCases) {
        for (bool resumed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (resumed ? ", resuming" : ""));
            startServer({"--send-extra", extra, "--size-reply", c.sizeReply});
            fs::remove(log_);
            if (resumed)
                writeFile(local_, content_.substr(0, 1000));
            else
                fs::remove(local_);
            EXPECT_EQ(download(c.listed), c.result);
            if (c.result == 0) {
                EXPECT_EQ(readFile(local_), content_);
                EXPECT_EQ(hasLine(commands(), "REST 1000"), resumed);
            } else {
                EXPECT_FALSE(fs::exists(local_)) << "the overrun's file is removed";
            }
        }
    }

    // A file that ends before its listed size: kept for a resume, but not done.
    startServer({"--size-reply", "502 no SIZE here"});
    fs::remove(local_);
    EXPECT_EQ(download(n + 1000), wcam::kFtpTransferFailed);
    EXPECT_EQ(readFile(local_), content_);
}

// Catches a camera file that grew after it was listed taken cut at its size and reported whole:
// listed N, SIZE answered N (and, in one variant, "(N bytes)" in the RETR reply), then N + 1 MiB
// on the data connection and 426 once the client closed it. A transfer that ends at exactly N
// with 226 stays a success, a resumed one included; one that ends short keeps its part for a
// resume and succeeds from it.
TEST_F(FtpDownloadTest, OverrunFailsWhateverSizeSaid)
{
    const uint64_t n = content_.size();
    for (bool bytesIn150 : {false, true}) {
        for (bool resumed : {false, true}) {
            SCOPED_TRACE(std::string(bytesIn150 ? "(N bytes) in the RETR reply" : "SIZE only") +
                         (resumed ? ", resuming" : ""));
            std::vector<std::string> options = {"--send-extra", std::to_string(1 << 20)};
            if (bytesIn150)
                options.push_back("--bytes-in-150");
            startServer(options);
            if (resumed)
                writeFile(local_, content_.substr(0, 1000));
            else
                fs::remove(local_);
            EXPECT_EQ(download(n), WCAM_ERR_OPERATION_FAILED);
            EXPECT_FALSE(fs::exists(local_)) << "nothing of the overrun is kept";
            EXPECT_TRUE(hasLine(commands(), "SIZE /DCIM/PHOTO/IMG 0001%#.JPG"));
        }
    }

    // Exactly N with 226, from 0 and resumed: the file.
    for (bool bytesIn150 : {false, true}) {
        startServer(bytesIn150 ? std::vector<std::string>{"--bytes-in-150"} : std::vector<std::string>{});
        fs::remove(local_);
        ASSERT_EQ(download(n), 0);
        EXPECT_EQ(readFile(local_), content_);
        writeFile(local_, content_.substr(0, 4321));
        ASSERT_EQ(download(n), 0);
        EXPECT_EQ(readFile(local_), content_);
    }

    // Short: the camera's file holds 1000 bytes less than listed. The part stays, and once the
    // camera has the whole file the next download resumes from it.
    startServer();
    writeFile(root_ / "serve/DCIM/PHOTO/IMG 0001%#.JPG", content_.substr(0, n - 1000));
    fs::remove(local_);
    EXPECT_EQ(download(n), wcam::kFtpTransferFailed);
    EXPECT_EQ(readFile(local_), content_.substr(0, n - 1000));
    writeFile(root_ / "serve/DCIM/PHOTO/IMG 0001%#.JPG", content_);
    fs::remove(log_);
    ASSERT_EQ(download(n), 0);
    EXPECT_EQ(readFile(local_), content_);
    EXPECT_TRUE(hasLine(commands(), "REST " + std::to_string(n - 1000)));
}
