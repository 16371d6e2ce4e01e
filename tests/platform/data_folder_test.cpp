// The data folder's lock between processes, and its folders opened without following links.
#include <platform/data_folder.h>
#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::DataFolderLock;

namespace {

// A child process that holds the data folder's lock until the parent lets it go.
class LockHolder {
public:
    explicit LockHolder(const fs::path &root)
    {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            DataFolderLock lock(root);
            const char held = lock.state() == DataFolderLock::State::Held ? 'y' : 'n';
            [[maybe_unused]] ssize_t w = ::write(up[1], &held, 1);
            char c;
            [[maybe_unused]] ssize_t r = ::read(down[0], &c, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        release_ = down[1];
        char held = 'n';
        held_ = ::read(up[0], &held, 1) == 1 && held == 'y';
        ::close(up[0]);
    }
    ~LockHolder() { stop(); }
    void stop()
    {
        if (release_ >= 0)
            ::close(release_);
        release_ = -1;
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

}  // namespace

// Catches a second copy of the program finding the data folder free while another process holds
// it (a lock per process or per descriptor, not per folder), and the lock staying taken after its
// holder ended.
TEST(DataFolderLock, OneHolderPerFolderAcrossProcesses)
{
    TempDir dir;
    const fs::path root = dir.path / "data";
    LockHolder holder(root);
    ASSERT_TRUE(holder.held());
    {
        DataFolderLock second(root);
        EXPECT_EQ(second.state(), DataFolderLock::State::InUse);
        EXPECT_NE(second.problem().find("already running"), std::string::npos) << second.problem();
    }
    holder.stop();
    DataFolderLock after(root);
    EXPECT_EQ(after.state(), DataFolderLock::State::Held) << after.problem();
    struct stat st {};
    ASSERT_EQ(::lstat((root / DataFolderLock::kFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "a new data folder is private";
}

// Catches the lock file followed through a link planted in its place (the lock taken on, or a
// file created in, another folder): the folder itself is locked instead, still one holder.
TEST(DataFolderLock, LinkInPlaceOfTheLockFileIsNotFollowed)
{
    TempDir dir;
    const fs::path root = dir.path / "data";
    fs::create_directories(root);
    fs::create_symlink(dir.path / "elsewhere", root / DataFolderLock::kFileName);
    LockHolder holder(root);
    ASSERT_TRUE(holder.held());
    EXPECT_FALSE(fs::exists(dir.path / "elsewhere"));
    DataFolderLock second(root);
    EXPECT_EQ(second.state(), DataFolderLock::State::InUse);
}

// Catches a folder on the way reached through a link (the error says which), and a private
// folder made by re-moding what a link points at.
TEST(DataFolder, OwnFoldersRefuseLinks)
{
    TempDir dir;
    fs::create_directories(dir.path / "theirs");
    ::chmod((dir.path / "theirs").c_str(), 0755);
    fs::create_directories(dir.path / "root" / "a");
    fs::create_directory_symlink(dir.path / "theirs", dir.path / "root" / "a" / "b");
    std::error_code ec;
    fs::path refused;
    EXPECT_FALSE(platform::openOwnFolder(dir.path / "root", "a/b", ec, &refused).valid());
    EXPECT_EQ(ec.value(), ELOOP);
    EXPECT_EQ(refused, dir.path / "root" / "a" / "b");
    EXPECT_TRUE(platform::openOwnFolder(dir.path / "root", "a", ec).valid());

    const platform::FolderFd a = platform::openOwnFolder(dir.path / "root", "a", ec);
    EXPECT_EQ(platform::makePrivateFolder(a.get(), "b", true).value(), ELOOP);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path / "theirs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(platform::makePrivateFolder(a.get(), "c", true));
    ASSERT_EQ(::stat((dir.path / "root" / "a" / "c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}
