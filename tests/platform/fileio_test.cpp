// Whole-file I/O: atomic replace and its failures, modes, durable copies, capped reads, removal
// of regular files only, and UTF-8 validation.
#include <platform/fileio.h>
#include <platform/utf8.h>

#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <unistd.h>
#include <sys/stat.h>
#include <thread>

using namespace platform;
namespace fs = std::filesystem;

namespace {

void put(const fs::path &file, const std::string &text)
{
    std::ofstream(file, std::ios::binary) << text;
}

std::string contentOf(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> namesIn(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

// Catches a write that reports success without the bytes in place, leaves its temporary file, or
// ignores the mode; and a Keep write that overwrites the file already there (synced or not).
TEST(FileIoWrite, WritesReplacesAndKeeps)
{
    struct Case {
        const char *what;
        bool existing;
        ExistingFile how;
        mode_t mode;
        std::string want;
        Durability durability = Durability::Synced;
    };
    const Case cases[] = {
        {"new file", false, ExistingFile::Replace, 0644, "new"},
        {"replace", true, ExistingFile::Replace, 0600, "new"},
        {"owner only", false, ExistingFile::Replace, 0600, "new"},
        {"keep: new file", false, ExistingFile::Keep, 0640, "new"},
        {"keep: the old one wins", true, ExistingFile::Keep, 0600, "old"},
        {"unsynced: new file", false, ExistingFile::Replace, 0644, "new", Durability::Unsynced},
        {"unsynced: replace", true, ExistingFile::Replace, 0600, "new", Durability::Unsynced},
        {"unsynced keep: new file", false, ExistingFile::Keep, 0600, "new", Durability::Unsynced},
        {"unsynced keep: the old one wins", true, ExistingFile::Keep, 0600, "old", Durability::Unsynced},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path file = dir.path / "data.json";
        if (c.existing) {
            put(file, "old");
            ::chmod(file.c_str(), 0644);
        }
        EXPECT_FALSE(writeFileAtomically(file, std::string_view("new"), c.mode, c.how, c.durability));
        EXPECT_EQ(contentOf(file), c.want);
        EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"data.json"});  // no temporary file left
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        const mode_t wantMode = c.want == "old" ? 0644 : (c.mode & ~currentUmask());
        EXPECT_EQ(st.st_mode & 0777, wantMode);
    }
}

// Catches a failed write reported as success, a failure that damages the old file, and a
// temporary file left behind when the last step (the rename) fails.
TEST(FileIoWrite, FailureKeepsTheOldContentAndLeavesNoTemporaryFile)
{
    struct Case {
        const char *what;
        std::function<fs::path(const fs::path &dir)> target;  // sets the trap up
    };
    const Case cases[] = {
        {"the folder is missing", [](const fs::path &dir) { return dir / "missing" / "data.json"; }},
        {"a file stands where the folder should be",
         [](const fs::path &dir) {
             put(dir / "plain", "plain");
             return dir / "plain" / "data.json";
         }},
        {"the target is a folder that is not empty",
         [](const fs::path &dir) {
             fs::create_directories(dir / "data.json");
             put(dir / "data.json" / "inside", "inside");
             return dir / "data.json";
         }},
        {"no file name", [](const fs::path &dir) { return dir / ""; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path target = c.target(dir.path);
        const std::vector<std::string> before = namesIn(dir.path);
        const std::error_code ec = writeFileAtomically(target, std::string_view("new"), 0644);
        EXPECT_TRUE(ec);
        EXPECT_FALSE(ec.message().empty());
        EXPECT_EQ(namesIn(dir.path), before);
        if (fs::is_directory(dir.path / "data.json")) {
            EXPECT_EQ(contentOf(dir.path / "data.json" / "inside"), "inside");
        }
        if (fs::exists(dir.path / "plain")) {
            EXPECT_EQ(contentOf(dir.path / "plain"), "plain");
        }
    }
}

// Catches writers of one file sharing a temporary name: one writer's bytes cut into another's,
// or a rename of a file another writer is still filling.
TEST(FileIoWrite, ConcurrentWritersLeaveOneWholeVersion)
{
    TempDir dir;
    const fs::path file = dir.path / "side.QZ";
    std::vector<std::string> versions;
    for (char c : {'a', 'b', 'c', 'd'})
        versions.push_back(std::string(256 * 1024, c));
    std::vector<std::thread> threads;
    for (const std::string &version : versions)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                EXPECT_FALSE(writeFileAtomically(file, version, 0644));
        });
    for (auto &t : threads)
        t.join();
    const std::string got = contentOf(file);
    EXPECT_NE(std::find(versions.begin(), versions.end(), got), versions.end()) << "a torn file";
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"side.QZ"});
}

// Catches a copy that is not whole, copies a folder or a FIFO (a read that never ends), or
// damages the target when it fails.
TEST(FileIoCopy, CopiesRegularFilesOnly)
{
    TempDir dir;
    const std::string big(300 * 1024 + 7, 'x');  // more than one read's buffer
    put(dir.path / "source.mov", big);
    put(dir.path / "target.mov", "old");
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    fs::create_directories(dir.path / "folder");

    EXPECT_FALSE(copyFileDurably(dir.path / "source.mov", dir.path / "target.mov", 0644));
    EXPECT_EQ(contentOf(dir.path / "target.mov"), big);

    for (const char *source : {"missing", "folder", "fifo"}) {
        SCOPED_TRACE(source);
        put(dir.path / "target.mov", "old");
        EXPECT_TRUE(copyFileDurably(dir.path / source, dir.path / "target.mov", 0644));
        EXPECT_EQ(contentOf(dir.path / "target.mov"), "old");
    }
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"fifo", "folder", "source.mov", "target.mov"}));
}

namespace {

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    nlink_t links = 0;
    mode_t mode = 0;
    bool operator==(const FileId &o) const { return dev == o.dev && ino == o.ino; }
};

std::optional<FileId> idOf(const fs::path &file)
{
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino, st.st_nlink, st.st_mode & 07777};
}

// A folder on another file system than `dir` (/dev/shm is a tmpfs where the tests run), or none.
std::optional<fs::path> otherFileSystem(const fs::path &dir)
{
    const auto here = idOf(dir), shm = idOf("/dev/shm");
    if (!here || !shm || here->dev == shm->dev || ::access("/dev/shm", W_OK) != 0)
        return std::nullopt;
    std::string pattern = "/dev/shm/tavrix-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return std::nullopt;
    return fs::path(pattern);
}

}  // namespace

// Catches the program's own file copied where it could be renamed (a download written twice), a
// symbolic link or a FIFO put where the file was taken for it, a file with another name (a link
// someone made) moved so that writes through that name reach the album, a target replaced, and a
// source left behind (or removed when it is to be kept).
TEST(FileIoPlace, MovesOwnFilesWithoutCopyingAndRefusesWhatIsNotOne)
{
    TempDir dir;
    const fs::path into = dir.path / "album";
    fs::create_directories(into);
    const std::string bytes(200 * 1024 + 3, 'v');
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    put(dir.path / "pointed-at", "user's");
    fs::create_symlink(dir.path / "pointed-at", dir.path / "link");
    put(into / "taken", "there");

    struct Case {
        const char *name;
        bool keepSource;
        bool secondName;  // the source has another name besides its own
        const char *target;
        std::errc error;  // std::errc() for success
        Placement how;
    };
    const Case cases[] = {
        {"moved", false, false, "a", std::errc(), Placement::Linked},
        {"kept", true, false, "b", std::errc(), Placement::Linked},
        {"another name", false, true, "c", std::errc(), Placement::Copied},
        {"link", false, false, "d", std::errc::too_many_symbolic_link_levels, Placement::Copied},
        {"fifo", false, false, "e", std::errc::invalid_argument, Placement::Copied},
        {"missing", false, false, "f", std::errc::no_such_file_or_directory, Placement::Copied},
        {"target taken", false, false, "taken", std::errc::file_exists, Placement::Copied},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = dir.path / c.name;
        if (c.error == std::errc() || c.error == std::errc::file_exists) {
            put(source, bytes);
            fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write);
        }
        if (c.secondName)
            fs::create_hard_link(source, dir.path / "second-name");
        const auto before = idOf(source);
        Placement how = Placement::Copied;
        const std::error_code ec = placeOwnFile(source, into / c.target, 0644, c.keepSource, &how);
        if (c.error == std::errc()) {
            EXPECT_FALSE(ec) << ec.message();
        } else {
            EXPECT_EQ(ec, std::make_error_code(c.error)) << ec.message();
        }
        if (c.error != std::errc()) {
            if (c.error != std::errc::file_exists) {
                EXPECT_FALSE(idOf(into / c.target)) << "nothing placed";
            }
            continue;
        }
        EXPECT_EQ(how, c.how);
        const auto placed = idOf(into / c.target);
        ASSERT_TRUE(placed);
        EXPECT_EQ(contentOf(into / c.target), bytes);
        EXPECT_EQ(placed->mode, 0644u & ~(c.how == Placement::Copied ? currentUmask() : 0));
        EXPECT_EQ(*placed == *before, c.how == Placement::Linked) << "linked: the same file, not a copy";
        EXPECT_EQ(idOf(source).has_value(), c.keepSource);
        if (c.secondName) {
            EXPECT_EQ(contentOf(dir.path / "second-name"), bytes);
            put(dir.path / "second-name", "written through the other name");
            EXPECT_EQ(contentOf(into / c.target), bytes) << "the album's file shares nothing with the other name";
        }
    }
    EXPECT_EQ(contentOf(dir.path / "pointed-at"), "user's");
    EXPECT_TRUE(fs::is_symlink(dir.path / "link"));
    EXPECT_EQ(contentOf(into / "taken"), "there");
    EXPECT_EQ(namesIn(into), (std::vector<std::string>{"a", "b", "c", "taken"})) << "no temporary file left";
}

// Catches a move across file systems that fails (a rename cannot cross them) instead of falling
// back to the durable copy, or that leaves the source behind.
TEST(FileIoPlace, CopiesAcrossFileSystems)
{
    TempDir dir;
    const auto other = otherFileSystem(dir.path);
    if (!other)
        GTEST_SKIP() << "no second file system to copy to";
    put(dir.path / "clip.mp4", "clip bytes");
    Placement how = Placement::Linked;
    const std::error_code ec = placeOwnFile(dir.path / "clip.mp4", *other / "clip.mp4", 0644, false, &how);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(how, Placement::Copied);
    EXPECT_EQ(contentOf(*other / "clip.mp4"), "clip bytes");
    EXPECT_FALSE(fs::exists(dir.path / "clip.mp4"));

    // A link for a reader crosses too, as a copy.
    put(dir.path / "album.mov", "album bytes");
    EXPECT_FALSE(linkOrCopyFile(dir.path / "album.mov", *other / "EXPORT.mov", 0600, &how));
    EXPECT_EQ(how, Placement::Copied);
    EXPECT_EQ(contentOf(*other / "EXPORT.mov"), "album bytes");
    EXPECT_EQ(contentOf(dir.path / "album.mov"), "album bytes");
    std::error_code ignored;
    fs::remove_all(*other, ignored);
}

// Catches a reader's copy that writes the album file's bytes again, that writes into (truncates)
// the file an earlier copy was linked to instead of replacing the name, and a removal of the
// copy that takes the album's file with it.
TEST(FileIoPlace, LinkedCopyReplacesTheNameAndLeavesTheSource)
{
    TempDir dir;
    put(dir.path / "album-a.mov", "first album file");
    put(dir.path / "album-b.mov", "second album file");
    const fs::path copy = dir.path / "EXPORT.mov";
    Placement how = Placement::Copied;
    ASSERT_FALSE(linkOrCopyFile(dir.path / "album-a.mov", copy, 0600, &how));
    EXPECT_EQ(how, Placement::Linked);
    EXPECT_EQ(idOf(copy), idOf(dir.path / "album-a.mov"));
    // The next item's copy takes the name over: the first album file keeps its bytes.
    ASSERT_FALSE(linkOrCopyFile(dir.path / "album-b.mov", copy, 0600, &how));
    EXPECT_EQ(idOf(copy), idOf(dir.path / "album-b.mov"));
    EXPECT_EQ(contentOf(dir.path / "album-a.mov"), "first album file");
    EXPECT_TRUE(removeRegularFile(copy));
    EXPECT_EQ(contentOf(dir.path / "album-b.mov"), "second album file");
    EXPECT_EQ(idOf(dir.path / "album-b.mov")->links, 1u);
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"album-a.mov", "album-b.mov"}));
    // A folder or a FIFO is no file to hand to a reader.
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(linkOrCopyFile(dir.path / "fifo", copy, 0600), std::make_error_code(std::errc::invalid_argument));
    EXPECT_FALSE(fs::exists(copy));
}

// Catches a read past its cap, a folder read as an empty file, a FIFO whose open waits for a
// writer for ever, and a missing file not told apart.
TEST(FileIoRead, ReadsWholeFilesUpToTheCap)
{
    TempDir dir;
    put(dir.path / "ten", "0123456789");
    put(dir.path / "empty", "");
    fs::create_directories(dir.path / "folder");
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);  // no writer: an open that waits never ends
    struct Case {
        const char *name;
        std::size_t cap;
        FileBytes::Status status;
        std::string bytes;
    };
    const Case cases[] = {
        {"ten", 10, FileBytes::Status::Ok, "0123456789"},
        {"ten", 100, FileBytes::Status::Ok, "0123456789"},
        {"ten", 9, FileBytes::Status::TooLarge, ""},
        {"empty", 0, FileBytes::Status::Ok, ""},
        {"missing", 10, FileBytes::Status::Missing, ""},
        {"folder", 10, FileBytes::Status::Unreadable, ""},
        {"fifo", 10, FileBytes::Status::Unreadable, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " cap " + std::to_string(c.cap));
        FileBytes read = readWholeFile(dir.path / c.name, c.cap);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), c.bytes);
    }
}

// Catches a removal that takes a folder, a symbolic link, or the file a link points at.
TEST(FileIoRemove, RemovesRegularFilesOnly)
{
    TempDir dir;
    put(dir.path / "file", "x");
    put(dir.path / "pointed-at", "y");
    fs::create_directories(dir.path / "folder");
    fs::create_symlink(dir.path / "pointed-at", dir.path / "link");
    fs::create_symlink(dir.path / "folder", dir.path / "folder-link");

    EXPECT_TRUE(removeRegularFile(dir.path / "file"));
    for (const char *refused : {"folder", "link", "folder-link", "missing"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(removeRegularFile(dir.path / refused));
    }
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"folder", "folder-link", "link", "pointed-at"}));
    EXPECT_EQ(contentOf(dir.path / "pointed-at"), "y");
}

// Catches overlong forms, surrogates, values past U+10FFFF, stray or missing continuation bytes
// accepted, and valid sequences of each length refused.
TEST(Utf8Validation, AcceptsExactlyValidUtf8)
{
    struct Case {
        std::string text;
        std::size_t firstLength;  // of the sequence at 0
        bool valid;
    };
    const Case cases[] = {
        {"", 0, true},
        {"a", 1, true},
        {"\xC3\xA9", 2, true},           // é
        {"\xE2\x82\xAC", 3, true},       // €
        {"\xF0\x9F\x93\xB7", 4, true},   // U+1F4F7
        {"\xF4\x8F\xBF\xBF", 4, true},   // U+10FFFF
        {"\xEF\xBF\xBF", 3, true},       // U+FFFF
        {"\xC0\xAF", 0, false},          // overlong '/'
        {"\xC1\xBF", 0, false},          // overlong
        {"\xE0\x80\xAF", 0, false},      // overlong
        {"\xF0\x80\x80\xAF", 0, false},  // overlong
        {"\xED\xA0\x80", 0, false},      // surrogate U+D800
        {"\xF4\x90\x80\x80", 0, false},  // past U+10FFFF
        {"\xF5\x80\x80\x80", 0, false},
        {"\x80", 0, false},              // stray continuation
        {"\xC3", 0, false},              // cut short
        {"\xE2\x82", 0, false},
        {"\xC3(", 0, false},             // not a continuation
        {"ab\xFF", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(utf8SequenceLength(c.text, 0), c.firstLength);
        EXPECT_EQ(isValidUtf8(c.text), c.valid);
    }
    EXPECT_EQ(utf8SequenceLength("a", 1), 0u);  // past the end
}
