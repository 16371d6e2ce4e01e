// The FTP upload routines against pyftpdlib (an independent FTP server): resume after a broken
// transfer, probes that count as tries, cancel, escaped folders, stale remote files, refused
// logins, and the progress arithmetic. The server's command log shows what was sent.
#include <publish/ftp_upload.h>

#include "ftp_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace export_test;
using namespace tavrix;

namespace {

class FtpUploadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ftp_upload_init("Kelvora", "E92F4D07A3"), 0); }
    void TearDown() override { ftp_upload_release(); }

    TempDir local;
};

// A transfer broken at 400,000 bytes must resume with SIZE, a seek and APPE, not start over
// or leave a torn copy; the folder with a space must arrive as one folder, made on the way.
TEST_F(FtpUploadTest, ResumesABrokenTransferByAppendingAtTheServersSize)
{
    UploadServer server({"--break-stor", "400000"});
    ASSERT_NE(server.process->port(), 0);
    std::string content = randomBytes(1000000, 1);
    writeFile(local.path / "clip.mp4", content);

    int result = ftp_upload_file((server.base() + "/Tavrix%20360/UPLOAD/a/clip.mp4").c_str(),
                                 (local.path / "clip.mp4").c_str(), 30, 10);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(server.serveRoot() / "Tavrix 360/UPLOAD/a/clip.mp4"), content);
    EXPECT_EQ(ftp_upload_sent(), 1000000);
    EXPECT_EQ(ftp_upload_percent(), 100);
    auto log = server.log();
    EXPECT_EQ(countCommand(log, "STOR"), 1);
    EXPECT_EQ(countCommand(log, "SIZE"), 1);
    EXPECT_EQ(countCommand(log, "APPE"), 1);
    EXPECT_GE(countCommand(log, "MKD"), 3);
}

// A probe that fails is a try of its own: three tries are one store and two failed probes, and
// the last failure decides the result.
TEST_F(FtpUploadTest, AFailingProbeCountsAsATry)
{
    UploadServer server({"--break-stor", "1000", "--refuse-size"});
    writeFile(local.path / "clip.mp4", randomBytes(200000, 2));

    int result = ftp_upload_file((server.base() + "/d/clip.mp4").c_str(), (local.path / "clip.mp4").c_str(), 30, 3);

    EXPECT_EQ(result, 1);
    auto log = server.log();
    EXPECT_EQ(countCommand(log, "STOR"), 1);
    EXPECT_EQ(countCommand(log, "SIZE"), 2);
    EXPECT_EQ(countCommand(log, "APPE"), 0);
}

// A remote file larger than ours (an older upload of that name) must be replaced from the
// start: appending at its size would leave foreign bytes and report over 100 %.
TEST_F(FtpUploadTest, ReplacesALargerStaleRemoteFile)
{
    UploadServer server({"--refuse-stor", "1"});
    writeFile(server.serveRoot() / "d/clip.mp4", randomBytes(1500000, 3));
    std::string content = randomBytes(1000000, 4);
    writeFile(local.path / "clip.mp4", content);

    int result = ftp_upload_file((server.base() + "/d/clip.mp4").c_str(), (local.path / "clip.mp4").c_str(), 30, 10);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(server.serveRoot() / "d/clip.mp4"), content);
    EXPECT_EQ(ftp_upload_percent(), 100);
    auto log = server.log();
    EXPECT_EQ(countCommand(log, "STOR"), 2);
    EXPECT_EQ(countCommand(log, "APPE"), 0);
}

// Arguments and local files are checked before any connection.
TEST_F(FtpUploadTest, RefusesBadArgumentsWithoutAConnection)
{
    UploadServer server({});
    writeFile(local.path / "clip.mp4", "abc");
    std::string url = server.base() + "/d/clip.mp4";
    std::string path = (local.path / "clip.mp4").string();
    std::string missing = (local.path / "none.mp4").string();
    struct Case {
        const char *name;
        const char *url;
        const char *path;
        int tries;
        int expected;
    } cases[] = {
        {"no URL", nullptr, path.c_str(), 10, -1},
        {"no path", url.c_str(), nullptr, 10, -1},
        {"missing file", url.c_str(), missing.c_str(), 10, -2},
        {"no tries", url.c_str(), path.c_str(), 0, 1},
        {"negative tries", url.c_str(), path.c_str(), -3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ftp_upload_file(c.url, c.path, 30, c.tries), c.expected);
    }
    EXPECT_EQ(countCommand(server.log(), "USER"), 0);
}

// One try is one store: tries = 1 makes no probe after a broken transfer.
TEST_F(FtpUploadTest, OneTryMakesNoProbe)
{
    UploadServer server({"--break-stor", "1000"});
    writeFile(local.path / "clip.mp4", randomBytes(100000, 5));
    EXPECT_EQ(ftp_upload_file((server.base() + "/d/clip.mp4").c_str(), (local.path / "clip.mp4").c_str(), 30, 1), 1);
    EXPECT_EQ(countCommand(server.log(), "SIZE"), 0);
}

// A refused login fails (1) after its tries; the password never appears in the server's log.
TEST_F(FtpUploadTest, AWrongPasswordFails)
{
    UploadServer server({}, "Kelvora", "other");
    writeFile(local.path / "clip.mp4", "abc");
    EXPECT_EQ(ftp_upload_file((server.base() + "/d/clip.mp4").c_str(), (local.path / "clip.mp4").c_str(), 30, 2), 1);
    auto log = server.log();
    EXPECT_GE(countCommand(log, "USER"), 1);
    for (const auto &line : log)
        EXPECT_EQ(line.find("E92F4D07A3"), std::string::npos) << line;
}

// A colon in the user name must reach the server whole: "user:password" joined in one text
// would split it.
TEST_F(FtpUploadTest, AColonInTheUserNameIsKept)
{
    UploadServer server({}, "team:a", "pw:1");
    ASSERT_EQ(ftp_upload_init("team:a", "pw:1"), 0);
    writeFile(local.path / "clip.mp4", "abc");
    EXPECT_EQ(ftp_upload_file((server.base() + "/d/clip.mp4").c_str(), (local.path / "clip.mp4").c_str(), 30, 1), 0);
    EXPECT_EQ(readFile(server.serveRoot() / "d/clip.mp4"), "abc");
}

// Without an account (released, or never set) nothing is sent.
TEST_F(FtpUploadTest, NoAccountNoUpload)
{
    UploadServer server({});
    writeFile(local.path / "clip.mp4", "abc");
    EXPECT_EQ(ftp_upload_init(nullptr, "x"), -1);
    EXPECT_EQ(ftp_upload_init("x", nullptr), -1);
    ftp_upload_release();
    EXPECT_EQ(ftp_upload_file((server.base() + "/d/clip.mp4").c_str(), (local.path / "clip.mp4").c_str(), 30, 3), 1);
    EXPECT_EQ(countCommand(server.log(), "USER"), 0);
}

// A cancel ends the upload as done-by-request (0) and makes no further connection or probe:
// the old loop went on probing up to nine more times. The file is a pipe, so the cancel
// lands while the transfer is under way.
TEST_F(FtpUploadTest, ACancelStopsWithoutFurtherTries)
{
    UploadServer server({});
    std::string fifo = (local.path / "pipe.mp4").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int result = -100;
    std::thread upload([&] {
        result = ftp_upload_file((server.base() + "/d/pipe.mp4").c_str(), fifo.c_str(), 30, 10);
    });
    int fd = ::open(fifo.c_str(), O_WRONLY);  // returns once the upload opened the pipe
    ASSERT_GE(fd, 0);
    std::string chunk = randomBytes(100000, 6);
    ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), ssize_t(chunk.size()));
    ftp_upload_cancel();
    ::close(fd);
    upload.join();

    EXPECT_EQ(result, 0);
    auto log = server.log();
    EXPECT_EQ(countCommand(log, "USER"), 1);
    EXPECT_EQ(countCommand(log, "STOR"), 1);
    EXPECT_EQ(countCommand(log, "SIZE"), 0);
}

// A local read error is a failure, never a quiet stop: a folder opens but cannot be read.
TEST_F(FtpUploadTest, ALocalReadErrorFails)
{
    UploadServer server({});
    fs::create_directories(local.path / "folder.mp4");
    EXPECT_EQ(ftp_upload_file((server.base() + "/d/x.mp4").c_str(), (local.path / "folder.mp4").c_str(), 30, 10), 1);
    EXPECT_EQ(countCommand(server.log(), "SIZE"), 0);
}

// Percent is truncated towards zero and 0 for an empty file.
TEST(FtpUploadPercent, TruncatesAndGuardsAnEmptyFile)
{
    EXPECT_EQ(ftp_upload_percent_of(999, 1000), 99);
    EXPECT_EQ(ftp_upload_percent_of(1000, 1000), 100);
    EXPECT_EQ(ftp_upload_percent_of(0, 0), 0);
    EXPECT_EQ(ftp_upload_percent_of(5, -1), 0);
    EXPECT_EQ(ftp_upload_percent_of(INT64_MAX / 2, INT64_MAX), 50);
}

// The size probe's header: only a plain decimal "Content-Length" moves the resume offset.
TEST(FtpUploadHeader, ReadsOnlyAPlainDecimalLength)
{
    struct Case {
        const char *line;
        std::int64_t expected;
    } cases[] = {
        {"Content-Length: 400000\r\n", 400000},
        {"Content-Length: 0\r\n", 0},
        {"Content-Length: 9223372036854775807\r\n", INT64_MAX},
        {"Content-Length: 9223372036854775808\r\n", -7},  // overflow: left
        {"Content-Length: 12x\r\n", -7},
        {"Content-Length: -5\r\n", -7},
        {"Content-Length: \r\n", -7},
        {"Accept-ranges: bytes\r\n", -7},
        {"content-length: 5\r\n", -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::int64_t offset = -7;
        std::string line = c.line;
        EXPECT_EQ(ftp_upload_header_cb(line.data(), 1, line.size(), &offset), line.size());
        EXPECT_EQ(offset, c.expected);
    }
}

}  // namespace

namespace {

// The upload screen releases and re-initialises the routines when the history opens over it:
// a running upload must go on with its account and counters untouched.
TEST_F(FtpUploadTest, InitAndReleaseLeaveARunningUploadAlone)
{
    UploadServer server({});
    std::string fifo = (local.path / "pipe.mp4").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int result = -100;
    std::thread upload([&] {
        result = ftp_upload_file((server.base() + "/d/pipe.mp4").c_str(), fifo.c_str(), 30, 10);
    });
    int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string first = randomBytes(70000, 7), second = randomBytes(50000, 8);
    ASSERT_EQ(::write(fd, first.data(), first.size()), ssize_t(first.size()));
    ftp_upload_release();
    ASSERT_EQ(ftp_upload_init("someone", "else"), 0);
    ASSERT_EQ(::write(fd, second.data(), second.size()), ssize_t(second.size()));
    ::close(fd);
    upload.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(server.serveRoot() / "d/pipe.mp4"), first + second);
    EXPECT_EQ(ftp_upload_sent(), 120000);
}

}  // namespace

namespace {

// Two uploads at once keep to themselves: each logs in with its own account, counts its own
// bytes, and a cancel of one leaves the other to run to its end. With one record for the
// process, a second upload waited for the first, and a cancel or a counter reached whichever ran.
TEST(FtpUploadObject, TwoUploadsKeepTheirOwnRecords)
{
    TempDir local;
    UploadServer first({}), second({}, "Aldren", "7C1B0E55");
    std::string fifo = (local.path / "pipe.mp4").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string content = randomBytes(300000, 9);
    writeFile(local.path / "whole.mp4", content);

    FtpUpload piped(FtpAccount{"Kelvora", "E92F4D07A3"});
    FtpUpload whole(FtpAccount{"Aldren", "7C1B0E55"});
    int pipedResult = -100;
    std::thread upload([&] { pipedResult = piped.run((first.base() + "/d/pipe.mp4").c_str(), fifo.c_str(), 30, 10); });
    int fd = ::open(fifo.c_str(), O_WRONLY);  // returns once the upload opened the pipe
    ASSERT_GE(fd, 0);
    const std::string chunk = randomBytes(100000, 10);
    ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), ssize_t(chunk.size()));

    // While the first upload waits for more of its pipe, the second runs to its end.
    EXPECT_EQ(whole.run((second.base() + "/d/whole.mp4").c_str(), (local.path / "whole.mp4").c_str(), 30, 10), 0);
    EXPECT_EQ(whole.sent(), 300000);
    EXPECT_EQ(whole.percent(), 100);
    EXPECT_EQ(readFile(second.serveRoot() / "d/whole.mp4"), content);

    piped.cancel();
    ::close(fd);
    upload.join();
    EXPECT_EQ(pipedResult, 0);
    EXPECT_LE(piped.sent(), 100000);
    EXPECT_EQ(countCommand(second.log(), "STOR"), 1);
    EXPECT_EQ(countCommand(first.log(), "SIZE"), 0) << "the cancelled upload tried again";
}

}  // namespace
