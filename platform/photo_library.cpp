// The photo library: media files plus an SQLite index.
#include <platform/photo_library.h>

#include <platform/fileio.h>
#include <platform/log.h>
#include <platform/services.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <set>
#include <sqlite3.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace fs = std::filesystem;
namespace {

struct StmtCloser {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtCloser>;

StmtPtr prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        return nullptr;
    return StmtPtr(raw);
}

std::string randomHex(int n)
{
    static std::mutex m;
    static std::mt19937_64 rng(std::random_device{}());
    std::lock_guard lock(m);
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i)
        s += digits[rng() % 16];
    return s;
}

// The index's last error as text, with the system's cause when the disk failed ("database or disk
// is full: No space left on device"), so that a log names it.
std::string indexError(sqlite3 *db, const char *message)
{
    std::string text = message ? message : "index error";
    const int code = sqlite3_extended_errcode(db) & 0xff;
    if (code == SQLITE_FULL)
        text += std::string(": ") + std::strerror(ENOSPC);
    else if (code == SQLITE_IOERR)
        text += std::string(": ") + std::strerror(sqlite3_system_errno(db) ? sqlite3_system_errno(db) : EIO);
    return text;
}

// Keeps a file name from the outside to one safe path component.
std::string safeName(const std::string &name)
{
    std::string out;
    for (char c : name)
        out += (c == '/' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    if (out.empty() || out == "." || out == "..")
        out = "asset";
    return out;
}

// What the file holds, read at add (and once for rows of an older index).
struct MediaFacts {
    PhotoAssetKind kind = PhotoAssetKind::Other;
    int width = 0, height = 0;
    double duration = 0;
    std::int64_t created = 0;  // a video's own creation time, when it tells one
};

MediaFacts readFacts(const fs::path &file, std::optional<PhotoAssetKind> kind)
{
    MediaFacts facts;
    if (!kind || *kind == PhotoAssetKind::Image) {
        if (readImageFileSize(file, &facts.width, &facts.height)) {
            facts.kind = PhotoAssetKind::Image;
            return facts;
        }
    }
    if (!kind || *kind == PhotoAssetKind::Video) {
        VideoInfo info;
        if (probeVideo(file, &info)) {
            facts = {PhotoAssetKind::Video, info.width, info.height, info.duration, info.created};
            return facts;
        }
    }
    facts.kind = kind.value_or(PhotoAssetKind::Other);
    return facts;
}

// Why a file read as `facts` cannot be an album item (empty when it can): an empty file, no
// picture or video, a picture cut short, a video with no frame to show.
std::string unusableMedia(const fs::path &file, const MediaFacts &facts)
{
    std::error_code ec;
    if (fs::file_size(file, ec) == 0 && !ec)
        return "the file is empty";
    if (facts.kind == PhotoAssetKind::Other)
        return "it is not a picture or a video (no picture header, no video track)";
    if (facts.kind == PhotoAssetKind::Image) {
        // A picture's end marker: a JPEG ends in EOI, a PNG in its IEND chunk.
        const auto size = fs::file_size(file, ec);
        if (ec)
            return "it cannot be read";
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        std::uint8_t tail[12] = {};
        const std::size_t want = size < sizeof tail ? static_cast<std::size_t>(size) : sizeof tail;
        const bool read = fd >= 0 && ::pread(fd, tail, want, static_cast<off_t>(size - want)) == static_cast<ssize_t>(want);
        if (fd >= 0)
            ::close(fd);
        if (!read)
            return "it cannot be read";
        const bool jpegEnd = want >= 2 && tail[want - 2] == 0xFF && tail[want - 1] == 0xD9;
        const bool pngEnd = want >= 8 && std::memcmp(tail + want - 8, "IEND\xAE\x42\x60\x82", 8) == 0;
        // A JPEG's end may carry padding after EOI: then the decoder is asked.
        if (!jpegEnd && !pngEnd && !decodeImageFileCovering(file, 1, 1))
            return "the picture is cut short or damaged";
        return {};
    }
    if (!videoFrameAt(file, 0, 64, 64))
        return "the video has no frame that can be shown (cut short or damaged)";
    return {};
}

// The name without its extension (a leading dot is no extension).
std::string stemOf(const std::string &name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// "name.ext" with "-n" before the extension ("clip.mp4" -> "clip-2.mp4").
std::string numberedName(const std::string &name, int n)
{
    if (n == 0)
        return name;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name + "-" + std::to_string(n);
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}


// ---- Names the library writes ----
//
// An album file is "<16 hex>_<name>". While it is copied in it is "<file>.tmp.<pid>.<n>" (the
// durable copy's temporary name); an older version copied to "<file>.part". A journal entry
// (journal/add.<hex> or journal/remove.<hex>) is written before an add places its file and before
// a removal commits, and removed when the change is over: at open, an entry is what proves that a
// file without a row is a leftover of this library's own change, together with the index's
// identity (a random id kept in the index) and its generation (a count that every change of the
// assets raises in the same transaction).

constexpr std::size_t kPrefixLength = 16;

bool isHex(const std::string &text, std::size_t from, std::size_t count)
{
    if (text.size() < from + count)
        return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) || std::isupper(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// "<16 hex>_<at least one character>": a name this library gave a file.
bool isOwnFileName(const std::string &name)
{
    return name.size() > kPrefixLength + 1 && isHex(name, 0, kPrefixLength) && name[kPrefixLength] == '_';
}

bool allDigits(const std::string &text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An own file's temporary copy: the writer's pid for ".tmp.<pid>.<n>", 0 for an older ".part"
// (no writer can still be at it), -1 for any other name.
long temporaryWriter(const std::string &name)
{
    if (!isOwnFileName(name))
        return -1;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
        return 0;
    const auto counterDot = name.rfind('.');
    if (counterDot == std::string::npos || !allDigits(name.substr(counterDot + 1)))
        return -1;
    const auto pidDot = name.rfind('.', counterDot - 1);
    if (pidDot == std::string::npos || pidDot < 4 || name.compare(pidDot - 4, 4, ".tmp") != 0)
        return -1;
    const std::string pid = name.substr(pidDot + 1, counterDot - pidDot - 1);
    if (!allDigits(pid) || pid.size() > 9)
        return -1;
    return std::stol(pid);
}

// The name an adopted file shows: its own without the library's prefix.
std::string shownName(const std::string &file)
{
    return isOwnFileName(file) ? file.substr(kPrefixLength + 1) : file;
}

bool isSymlink(const fs::path &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// ---- Dates of adopted files ----

// A JPEG's Exif DateTimeOriginal ("YYYY:MM:DD HH:MM:SS", the camera's local time) in seconds
// since the epoch; 0 when there is none. Every offset comes from the file and is checked.
std::int64_t exifDateTaken(const std::vector<std::uint8_t> &data)
{
    const std::size_t size = data.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return 0;
    std::size_t pos = 2;
    for (int segment = 0; segment < 32 && pos + 4 <= size; ++segment) {
        if (data[pos] != 0xFF)
            return 0;
        const std::uint8_t marker = data[pos + 1];
        const std::size_t length = std::size_t(data[pos + 2]) << 8 | data[pos + 3];
        if (marker == 0xDA || marker == 0xD9 || length < 2 || length > size - pos - 2)
            return 0;
        const std::uint8_t *body = data.data() + pos + 4;
        const std::size_t bodySize = length - 2;
        pos += 2 + length;
        if (marker != 0xE1 || bodySize < 14 || std::memcmp(body, "Exif\0\0", 6) != 0)
            continue;
        const std::uint8_t *tiff = body + 6;
        const std::size_t tiffSize = bodySize - 6;
        const bool big = tiff[0] == 'M' && tiff[1] == 'M';
        if (!big && !(tiff[0] == 'I' && tiff[1] == 'I'))
            return 0;
        auto u16 = [&](std::size_t at) -> std::uint32_t {
            return big ? (tiff[at] << 8 | tiff[at + 1]) : (tiff[at + 1] << 8 | tiff[at]);
        };
        auto u32 = [&](std::size_t at) -> std::uint32_t {
            return big ? (std::uint32_t(tiff[at]) << 24 | std::uint32_t(tiff[at + 1]) << 16 |
                          std::uint32_t(tiff[at + 2]) << 8 | tiff[at + 3])
                       : (std::uint32_t(tiff[at + 3]) << 24 | std::uint32_t(tiff[at + 2]) << 16 |
                          std::uint32_t(tiff[at + 1]) << 8 | tiff[at]);
        };
        // The first directory, then the Exif directory it points at (0x8769), for 0x9003.
        std::size_t directory = u32(4);
        for (int level = 0; level < 2; ++level) {
            if (directory > tiffSize || tiffSize - directory < 2)
                return 0;
            const std::size_t count = u16(directory);
            if ((tiffSize - directory - 2) / 12 < count)
                return 0;
            std::size_t next = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t entry = directory + 2 + 12 * i;
                const std::uint32_t tag = u16(entry);
                if (tag == 0x8769 && level == 0)
                    next = u32(entry + 8);
                if (tag == 0x9003 && level == 1 && u16(entry + 2) == 2 && u32(entry + 4) >= 19) {
                    const std::size_t at = u32(entry + 8);
                    if (at > tiffSize || tiffSize - at < 19)
                        return 0;
                    const std::string text(reinterpret_cast<const char *>(tiff + at), 19);
                    std::tm tm{};
                    if (std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6 ||
                        tm.tm_year < 1971 || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1)
                        return 0;
                    tm.tm_year -= 1900;
                    tm.tm_mon -= 1;
                    tm.tm_isdst = -1;
                    const time_t seconds = std::mktime(&tm);
                    return seconds > 0 ? static_cast<std::int64_t>(seconds) : 0;
                }
            }
            if (level == 0 && next == 0)
                return 0;
            directory = next;
        }
        return 0;
    }
    return 0;
}

// When an adopted file was taken as its header tells: its picture's Exif date or its video's
// creation time; none when it tells neither.
std::optional<std::int64_t> headerDate(const fs::path &file, PhotoAssetKind kind, std::int64_t videoCreated)
{
    if (kind == PhotoAssetKind::Video && videoCreated > 0)
        return videoCreated;
    if (kind == PhotoAssetKind::Image) {
        const FileBytes head = readFileHead(file, 256 * 1024);
        if (head.ok())
            if (const std::int64_t taken = exifDateTaken(head.bytes))
                return taken;
    }
    return std::nullopt;
}

// When an adopted file was made: its header's date, else its modification time.
std::int64_t dateOf(const fs::path &file, std::optional<std::int64_t> header)
{
    if (header)
        return *header;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0)
        return static_cast<std::int64_t>(st.st_mtime);
    return 0;
}

// Binds `value` at `index`, NULL when there is none.
bool bindOptional(sqlite3_stmt *stmt, int index, std::optional<std::int64_t> value)
{
    return (value ? sqlite3_bind_int64(stmt, index, *value) : sqlite3_bind_null(stmt, index)) == SQLITE_OK;
}

}  // namespace

PhotoLibrary::PhotoLibrary(fs::path folder, sqlite3 *db)
    : folder_(std::move(folder)), db_(db), authoriser_(std::make_shared<GrantingAuthoriser>())
{
}

PhotoLibrary::~PhotoLibrary()
{
    sqlite3_close(db_);
}

namespace {

// The cause of a failed open from SQLite's code and the system's errno behind it.
PhotoLibraryProblem problemOf(int code, int systemErrno)
{
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return PhotoLibraryProblem::Locked;
    case SQLITE_READONLY: return PhotoLibraryProblem::ReadOnly;
    case SQLITE_FULL: return PhotoLibraryProblem::Full;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return PhotoLibraryProblem::Unreadable;
    default: break;
    }
    switch (systemErrno) {
    case EROFS:
    case EACCES:
    case EPERM: return PhotoLibraryProblem::ReadOnly;
    case ENOSPC:
    case EDQUOT: return PhotoLibraryProblem::Full;
    default: return PhotoLibraryProblem::Unavailable;
    }
}

// The index and its -wal and -shm files describe the user's album: readable by the user alone.
// SQLite gives the -wal and -shm files the main file's permissions (whatever the umask), so the
// main file is made 0600 before SQLite opens it: created so when missing, narrowed when an older
// version left it readable to others. Nothing is created or re-moded through a symbolic link.
void makeIndexPrivate(const fs::path &index)
{
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const std::string path = index.string() + suffix;
        const int create = *suffix ? 0 : O_CREAT;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | create, 0600);
        if (fd < 0)
            continue;  // missing, a link, or not ours to open: SQLite's own open says what is wrong
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 &&
            ::fchmod(fd, st.st_mode & 0700) != 0)
            logLine("photo library: cannot make %s private: %s", path.c_str(), std::strerror(errno));
        ::close(fd);
    }
}

}  // namespace

const char *photoLibraryProblemText(PhotoLibraryProblem problem)
{
    switch (problem) {
    case PhotoLibraryProblem::None: return "";
    case PhotoLibraryProblem::Locked: return "The album is locked by another program.";
    case PhotoLibraryProblem::ReadOnly: return "The album's folder cannot be written (read-only or no permission).";
    case PhotoLibraryProblem::Full: return "The disk that holds the album is full.";
    case PhotoLibraryProblem::Unreadable: return "The album's index cannot be read.";
    case PhotoLibraryProblem::Unavailable: break;
    }
    return "The album cannot be opened.";
}

std::unique_ptr<PhotoLibrary> PhotoLibrary::open(const fs::path &folder, std::string *error,
                                                 PhotoLibraryProblem *problem)
{
    std::string errorScratch;
    if (!error)
        error = &errorScratch;
    PhotoLibraryProblem problemScratch = PhotoLibraryProblem::None;
    if (!problem)
        problem = &problemScratch;
    *problem = PhotoLibraryProblem::None;
    auto fail = [&](PhotoLibraryProblem cause, const std::string &detail) {
        *problem = cause;
        *error = std::string(photoLibraryProblemText(cause)) + " (" + detail + ")";
        return nullptr;
    };
    std::error_code ec;
    fs::create_directories(folder / "files", ec);
    if (!ec)
        fs::create_directories(folder / "journal", ec);
    if (ec)
        return fail(problemOf(SQLITE_OK, ec.value()), "cannot create " + folder.string() + ": " + ec.message());
    const fs::path index = folder / "index.sqlite";

    std::unique_ptr<PhotoLibrary> library;
    bool movedAside = false;
    for (int attempt = 0; attempt < kOpenAttempts && !library; ++attempt) {
        sqlite3 *db = nullptr;
        makeIndexPrivate(index);
        if (sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            const std::string why = db ? sqlite3_errmsg(db) : "cannot open the index";
            const PhotoLibraryProblem cause =
                db ? problemOf(sqlite3_extended_errcode(db), sqlite3_system_errno(db)) : PhotoLibraryProblem::Unavailable;
            sqlite3_close(db);
            return fail(cause, why);
        }
        // Another program holding the index a moment (a backup, a second reader) is waited for.
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        std::unique_ptr<PhotoLibrary> candidate(new PhotoLibrary(folder, db));
        std::string why;
        if (candidate->exec("PRAGMA journal_mode=WAL;"
                            "PRAGMA synchronous=FULL;"
                            "PRAGMA foreign_keys=ON;"
                            "CREATE TABLE IF NOT EXISTS collections("
                            " id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL);"
                            "CREATE TABLE IF NOT EXISTS assets("
                            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                            " collection INTEGER NOT NULL REFERENCES collections(id),"
                            " name TEXT NOT NULL, file TEXT NOT NULL UNIQUE, created INTEGER NOT NULL);"
                            "CREATE TABLE IF NOT EXISTS library(key TEXT PRIMARY KEY, value NOT NULL);"
                            "CREATE TABLE IF NOT EXISTS kept_files(file TEXT PRIMARY KEY);",
                            &why) &&
            candidate->readable()) {
            // An index SQLite could only open for reading takes no add nor removal.
            if (sqlite3_db_readonly(db, "main") == 1)
                return fail(PhotoLibraryProblem::ReadOnly, "the index is read-only");
            library = std::move(candidate);
            break;
        }
        const int code = sqlite3_extended_errcode(db);
        const int systemErrno = sqlite3_system_errno(db);
        if (why.empty())
            why = sqlite3_errmsg(db);
        if (!movedAside && ((code & 0xFF) == SQLITE_NOTADB || (code & 0xFF) == SQLITE_CORRUPT || candidate->damaged_)) {
            candidate.reset();
            if (!moveAside(index, error))
                return fail(PhotoLibraryProblem::Unreadable, *error);
            movedAside = true;
            --attempt;  // the new index gets its own attempts
            continue;
        }
        const PhotoLibraryProblem cause = candidate->damaged_ ? PhotoLibraryProblem::Unreadable : problemOf(code, systemErrno);
        candidate.reset();
        // A lock another program holds longer than the busy wait is tried again a few times.
        if (cause == PhotoLibraryProblem::Locked && attempt + 1 < kOpenAttempts) {
            logLine("photo library: the index is locked by another program; trying again");
            continue;
        }
        return fail(cause, why);
    }
    if (!library)
        return fail(PhotoLibraryProblem::Unavailable, "the index cannot be opened");
    library->upgradeIndex();
    library->recover();
    library->readUnreadFacts();
    return library;
}

bool PhotoLibrary::readable()
{
    // A damaged index is moved aside and made again from the files; a whole check of an index
    // of a few thousand rows costs a few milliseconds.
    std::lock_guard lock(mutex_);
    auto stmt = prepare(db_, "PRAGMA quick_check");
    const int step = stmt ? sqlite3_step(stmt.get()) : sqlite3_errcode(db_);
    if (step == SQLITE_ROW) {
        damaged_ = std::strcmp(reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 0)), "ok") != 0;
    } else {
        // Busy or out of memory says nothing of the index itself: only these mean it is damaged.
        const int code = sqlite3_errcode(db_);
        damaged_ = code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
        return false;
    }
    if (damaged_)
        return false;
    stmt = prepare(db_, "SELECT value FROM library WHERE key = 'id'");
    if (stmt && sqlite3_step(stmt.get()) == SQLITE_ROW) {
        libraryId_ = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 0));
        return true;
    }
    // A new index, or one that another program emptied or replaced: it gets an identity of its
    // own, so no change journaled by another index is taken for one of its own.
    fresh_ = true;
    libraryId_ = randomHex(32);
    auto insert = prepare(db_, "INSERT INTO library(key, value) VALUES('id', ?), ('generation', 0)");
    return insert && sqlite3_bind_text(insert.get(), 1, libraryId_.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
           sqlite3_step(insert.get()) == SQLITE_DONE;
}

bool PhotoLibrary::moveAside(const fs::path &index, std::string *error)
{
    // Kept, never deleted: whoever can repair it may still want it.
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    const std::string aside = index.string() + ".unreadable-" + stamp;
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const std::string from = index.string() + suffix;
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0)
            continue;
        if (::rename(from.c_str(), (aside + suffix).c_str()) != 0) {
            *error = "the index cannot be read and cannot be moved aside: " + std::string(std::strerror(errno));
            return false;
        }
    }
    logLine("photo library: the index cannot be read; kept as %s, a new one is made from the files",
            fs::path(aside).filename().c_str());
    return true;
}

void PhotoLibrary::upgradeIndex()
{
    // Indexes written before assets had a kind, a pixel size and a duration get the columns,
    // filled from the files (kind -1 marks a row not read yet). Their rows get no capture date:
    // their creation date may be only when they were added.
    std::set<std::string> columns;
    {
        std::lock_guard lock(mutex_);
        if (auto stmt = prepare(db_, "PRAGMA table_info(assets)"))
            while (sqlite3_step(stmt.get()) == SQLITE_ROW)
                columns.insert(reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 1)));
        const char *added[][2] = {{"kind", "ALTER TABLE assets ADD COLUMN kind INTEGER NOT NULL DEFAULT -1"},
                                  {"width", "ALTER TABLE assets ADD COLUMN width INTEGER NOT NULL DEFAULT 0"},
                                  {"height", "ALTER TABLE assets ADD COLUMN height INTEGER NOT NULL DEFAULT 0"},
                                  {"duration", "ALTER TABLE assets ADD COLUMN duration REAL NOT NULL DEFAULT 0"},
                                  {"captured", "ALTER TABLE assets ADD COLUMN captured INTEGER"}};
        for (const auto &column : added)
            if (!columns.count(column[0]) && !exec(column[1], nullptr))
                logLine("photo library: cannot add the column %s", column[0]);
    }
}

void PhotoLibrary::readUnreadFacts()
{
    std::vector<std::pair<std::int64_t, std::string>> unread;
    {
        std::lock_guard lock(mutex_);
        if (auto stmt = prepare(db_, "SELECT id, file FROM assets WHERE kind = -1"))
            while (sqlite3_step(stmt.get()) == SQLITE_ROW)
                unread.emplace_back(sqlite3_column_int64(stmt.get(), 0),
                                    reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 1)));
    }
    for (const auto &[id, file] : unread) {
        const MediaFacts facts = readFacts(folder_ / "files" / file, std::nullopt);
        std::lock_guard lock(mutex_);
        auto stmt = prepare(db_, "UPDATE assets SET kind = ?, width = ?, height = ?, duration = ? WHERE id = ?");
        if (!stmt)
            break;
        sqlite3_bind_int(stmt.get(), 1, static_cast<int>(facts.kind));
        sqlite3_bind_int(stmt.get(), 2, facts.width);
        sqlite3_bind_int(stmt.get(), 3, facts.height);
        sqlite3_bind_double(stmt.get(), 4, facts.duration);
        sqlite3_bind_int64(stmt.get(), 5, id);
        sqlite3_step(stmt.get());
    }
}

std::shared_ptr<PhotoLibrary> PhotoLibrary::shared()
{
    return Services::current()->photoLibrary;
}

void PhotoLibrary::setCommitHook(std::function<void()> hook)
{
    std::lock_guard lock(hookMutex_);
    commitHook_ = std::move(hook);
}

void PhotoLibrary::setRemoveHook(std::function<bool()> hook)
{
    std::lock_guard lock(hookMutex_);
    removeHook_ = std::move(hook);
}

void PhotoLibrary::setRemovedHook(std::function<void()> hook)
{
    std::lock_guard lock(hookMutex_);
    removedHook_ = std::move(hook);
}

bool PhotoLibrary::exec(const char *sql, std::string *error)
{
    char *message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (error)
        *error = indexError(db_, message);
    sqlite3_free(message);
    return false;
}

std::int64_t PhotoLibrary::generation()
{
    auto stmt = prepare(db_, "SELECT value FROM library WHERE key = 'generation'");
    return stmt && sqlite3_step(stmt.get()) == SQLITE_ROW ? sqlite3_column_int64(stmt.get(), 0) : -1;
}

bool PhotoLibrary::raiseGeneration()
{
    return exec("UPDATE library SET value = value + 1 WHERE key = 'generation'", nullptr);
}

std::optional<fs::path> PhotoLibrary::journal(const std::string &op, std::int64_t generation,
                                             const std::vector<std::string> &files, std::string *error)
{
    std::string text = op + " " + libraryId_ + " " + std::to_string(generation) + "\n";
    for (const auto &file : files)
        text += file + "\n";
    const fs::path entry = folder_ / "journal" / (op + "." + randomHex(16));
    if (auto ec = writeFileAtomically(entry, text, 0600)) {
        if (error)
            *error = "cannot write the library's journal: " + ec.message();
        return std::nullopt;
    }
    return entry;
}

void PhotoLibrary::recover()
{
    std::lock_guard lock(mutex_);
    std::set<std::string> known, kept;
    if (auto stmt = prepare(db_, "SELECT file FROM assets")) {
        while (sqlite3_step(stmt.get()) == SQLITE_ROW)
            known.insert(reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 0)));
    } else {
        return;  // without the list nothing can be told apart: leave the files alone
    }
    if (auto stmt = prepare(db_, "SELECT file FROM kept_files"))
        while (sqlite3_step(stmt.get()) == SQLITE_ROW)
            kept.insert(reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 0)));
    const fs::path files = folder_ / "files";
    // A folder reached through a link (an album moved to another disk) is read and added to,
    // but the clean-up below removes nothing there.
    const bool linked = isSymlink(folder_) || isSymlink(files);
    if (linked)
        logLine("photo library: %s is reached through a link; nothing is removed from it at open",
                files.c_str());
    const std::int64_t current = generation();

    // Journaled changes that a kill interrupted. A file without a row is this library's own
    // leftover only when this very index wrote the entry and has seen no change since (an add:
    // its commit would have raised the generation) or has committed the removal (a remove);
    // otherwise it is adopted below. An index replaced by another or emptied has another
    // identity; one reset to an older copy, or whose log was lost, has a lower generation.
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder_ / "journal", ec)) {
        const std::string entryName = entry.path().filename().string();
        const bool isAdd = entryName.rfind("add.", 0) == 0, isRemove = entryName.rfind("remove.", 0) == 0;
        if ((!isAdd && !isRemove) || !isHex(entryName, isAdd ? 4 : 7, 16) || isSymlink(entry.path()))
            continue;
        const FileBytes bytes = readWholeFile(entry.path(), 1 << 20);
        std::istringstream in(std::string(bytes.bytes.begin(), bytes.bytes.end()));
        std::string op, id;
        std::int64_t written = -1;
        in >> op >> id >> written;
        std::string file;
        std::getline(in, file);
        const bool provable = bytes.ok() && !linked && !fresh_ && id == libraryId_ && written >= 0 &&
                              (isAdd ? current == written : current > written);
        while (std::getline(in, file)) {
            if (!isOwnFileName(file) || file.find('/') != std::string::npos || known.count(file))
                continue;
            if (provable && removeRegularFile(files / file))
                logLine("photo library: removed %s left by an interrupted %s", file.c_str(), isAdd ? "add" : "removal");
        }
        removeRegularFile(entry.path());
    }

    // Every other file without a row: a leftover copy is removed, a picture or a video is
    // adopted back into the album, anything else stays where it is.
    struct Found {
        std::string file;
        std::int64_t modified = 0;
    };
    std::vector<Found> found;
    for (const auto &entry : fs::directory_iterator(files, ec)) {
        const std::string name = entry.path().filename().string();
        if (known.count(name) || kept.count(name))
            continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0)
            continue;
        const long writer = S_ISREG(st.st_mode) ? temporaryWriter(name) : -1;
        if (writer >= 0) {
            // A copy still being written by a live program (another copy of this one) is left.
            const bool dead = writer == 0 || (writer != ::getpid() && ::kill(static_cast<pid_t>(writer), 0) != 0 &&
                                               errno == ESRCH);
            if (dead && !linked && removeRegularFile(entry.path()))
                logLine("photo library: removed %s left by an interrupted copy", name.c_str());
            continue;
        }
        found.push_back({name, S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_mtime) : -1});
    }
    if (found.empty())
        return;
    // Oldest first, so that names made unique number as the adds once did.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return a.modified != b.modified ? a.modified < b.modified : a.file < b.file;
    });
    std::vector<std::pair<std::string, bool>> adoptable;
    for (const auto &f : found)
        adoptable.emplace_back(f.file, f.modified >= 0);
    adopt(adoptable);
}

void PhotoLibrary::adopt(const std::vector<std::pair<std::string, bool>> &files)
{
    // Called with mutex_ held.
    std::int64_t collection = 0;
    if (auto stmt = prepare(db_, "SELECT id FROM collections ORDER BY id LIMIT 1"))
        if (sqlite3_step(stmt.get()) == SQLITE_ROW)
            collection = sqlite3_column_int64(stmt.get(), 0);
    std::set<std::string> stems;
    if (auto names = prepare(db_, "SELECT name FROM assets"))
        while (sqlite3_step(names.get()) == SQLITE_ROW)
            stems.insert(stemOf(reinterpret_cast<const char *>(sqlite3_column_text(names.get(), 0))));
    if (!exec("BEGIN IMMEDIATE", nullptr))
        return;
    bool ok = true;
    int adopted = 0;
    for (std::size_t i = 0; i < files.size() && ok; ++i) {
        const auto &[file, regular] = files[i];
        const fs::path path = folder_ / "files" / file;
        const MediaFacts facts = regular ? readFacts(path, std::nullopt) : MediaFacts{};
        if (facts.kind == PhotoAssetKind::Other) {
            // Logged once: the file is remembered and not looked at again.
            logLine("photo library: %s in the album's folder is not a picture or a video; left where it is",
                    file.c_str());
            auto keep = prepare(db_, "INSERT OR IGNORE INTO kept_files(file) VALUES(?)");
            ok = keep && sqlite3_bind_text(keep.get(), 1, file.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                 sqlite3_step(keep.get()) == SQLITE_DONE;
            continue;
        }
        if (collection == 0) {
            auto make = prepare(db_, "INSERT INTO collections(title) VALUES(?)");
            ok = make && sqlite3_bind_text(make.get(), 1, kDefaultAlbumTitle, -1, SQLITE_STATIC) == SQLITE_OK &&
                 sqlite3_step(make.get()) == SQLITE_DONE;
            collection = ok ? sqlite3_last_insert_rowid(db_) : 0;
            if (!ok)
                break;
        }
        std::string name;
        const std::string original = shownName(file);
        for (int n = 0;; ++n) {
            name = numberedName(original, n);
            if (!stems.count(stemOf(name)))
                break;
        }
        stems.insert(stemOf(name));
        const std::optional<std::int64_t> captured = headerDate(path, facts.kind, facts.created);
        auto stmt = prepare(db_, "INSERT INTO assets(collection, name, file, created, kind, width, height, duration,"
                                 " captured) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
        ok = stmt && sqlite3_bind_int64(stmt.get(), 1, collection) == SQLITE_OK &&
             sqlite3_bind_text(stmt.get(), 2, name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_bind_text(stmt.get(), 3, file.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_bind_int64(stmt.get(), 4, dateOf(path, captured)) == SQLITE_OK &&
             sqlite3_bind_int(stmt.get(), 5, static_cast<int>(facts.kind)) == SQLITE_OK &&
             sqlite3_bind_int(stmt.get(), 6, facts.width) == SQLITE_OK &&
             sqlite3_bind_int(stmt.get(), 7, facts.height) == SQLITE_OK &&
             sqlite3_bind_double(stmt.get(), 8, facts.duration) == SQLITE_OK &&
             bindOptional(stmt.get(), 9, captured) && sqlite3_step(stmt.get()) == SQLITE_DONE;
        adopted += ok ? 1 : 0;
    }
    if (ok && adopted > 0)
        ok = raiseGeneration();
    if (!ok || !exec("COMMIT", nullptr)) {
        logLine("photo library: the files found without a row cannot be added back: %s", sqlite3_errmsg(db_));
        exec("ROLLBACK", nullptr);
        return;
    }
    if (adopted > 0)
        logLine("photo library: added back %d files found without a row", adopted);
}

void PhotoLibrary::setAuthoriser(std::shared_ptr<PhotoAuthoriser> authoriser)
{
    std::lock_guard lock(mutex_);
    authoriser_ = std::move(authoriser);
}

int PhotoLibrary::authorizationStatus()
{
    std::shared_ptr<PhotoAuthoriser> authoriser;
    {
        std::lock_guard lock(mutex_);
        authoriser = authoriser_;
    }
    return authoriser->status();
}

void PhotoLibrary::requestAuthorization(std::function<void(int)> done)
{
    std::shared_ptr<PhotoAuthoriser> authoriser;
    {
        std::lock_guard lock(mutex_);
        authoriser = authoriser_;
    }
    authoriser->request(std::move(done));
}

std::vector<PhotoCollection> PhotoLibrary::collections()
{
    std::lock_guard lock(mutex_);
    std::vector<PhotoCollection> out;
    if (auto stmt = prepare(db_, "SELECT id, title FROM collections ORDER BY id")) {
        while (sqlite3_step(stmt.get()) == SQLITE_ROW)
            out.push_back({sqlite3_column_int64(stmt.get(), 0),
                           reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 1))});
    }
    return out;
}

std::int64_t PhotoLibrary::createCollection(const std::string &title, std::string *error)
{
    std::lock_guard lock(mutex_);
    auto stmt = prepare(db_, "INSERT INTO collections(title) VALUES(?)");
    if (!stmt || sqlite3_bind_text(stmt.get(), 1, title.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_step(stmt.get()) != SQLITE_DONE) {
        if (error)
            *error = sqlite3_errmsg(db_);
        return 0;
    }
    return sqlite3_last_insert_rowid(db_);
}

std::int64_t PhotoLibrary::addAsset(std::int64_t collectionId, const fs::path &source, std::string *error)
{
    return addCopy(collectionId, source, std::nullopt, std::nullopt, error, AddSource::UserFile).id;
}

AddedAsset PhotoLibrary::addAsset(std::int64_t collectionId, const fs::path &source, PhotoAssetKind kind,
                                  std::optional<std::int64_t> created, std::string *error, AddSource from)
{
    return addCopy(collectionId, source, kind, created, error, from);
}

AddedAsset PhotoLibrary::addCopy(std::int64_t collectionId, const fs::path &source,
                                 std::optional<PhotoAssetKind> givenKind, std::optional<std::int64_t> created,
                                 std::string *error, AddSource from)
{
    std::string scratch;
    if (!error)
        error = &scratch;
    std::string original = safeName(source.filename().string());
    std::string file = randomHex(kPrefixLength) + "_" + original;
    fs::path target = folder_ / "files" / file;
    // The journal entry goes first: should the process die before the row is committed, the
    // next open knows the placed file for its own leftover.
    std::int64_t before = 0;
    {
        std::lock_guard lock(mutex_);
        before = generation();
    }
    const auto entry = journal("add", before, {file}, error);
    if (!entry)
        return {};
    // The program's own file is placed without writing its bytes again where it can be.
    const std::error_code placed = from == AddSource::UserFile
                                       ? copyFileDurably(source, target, 0644)
                                       : placeOwnFile(source, target, 0644, from == AddSource::OwnKeptFile);
    if (auto ec = placed) {
        removeRegularFile(target);  // a failed folder sync leaves the copy in place: no file without its row
        if (ec == std::errc::is_a_directory)
            *error = source.string() + " is a folder, not a file";
        else if (ec == std::errc::invalid_argument)
            *error = source.string() + " is not a regular file (a pipe, a device or a socket)";
        else if (ec == std::errc::too_many_symbolic_link_levels)
            *error = source.string() + " is a symbolic link, not the file that was written";
        else
            *error = "cannot copy " + source.string() + " into the library: " + ec.message();
        removeRegularFile(*entry);
        return {};
    }
    // Facts come from the library's own copy: the source may change or go meanwhile.
    const MediaFacts facts = readFacts(target, givenKind);
    const PhotoAssetKind kind = givenKind.value_or(facts.kind);
    if (!givenKind) {
        const std::string why = unusableMedia(target, facts);
        if (!why.empty()) {
            *error = source.filename().string() + " is not added to the album: " + why;
            ::unlink(target.c_str());
            removeRegularFile(*entry);
            return {};
        }
    }

    std::function<void()> hook;
    {
        std::lock_guard hookLock(hookMutex_);
        hook = commitHook_;
    }
    if (hook)
        hook();

    std::lock_guard lock(mutex_);
    const std::int64_t when = created.value_or(std::chrono::duration_cast<std::chrono::seconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count());
    AddedAsset added;
    if (exec("BEGIN IMMEDIATE", error)) {
        // The name is chosen inside the transaction, so two adds never take the same one. A
        // name is taken also by one that differs only in its extension ("clip.mov" after
        // "clip.mp4"): files kept beside an asset are named after the name without extension.
        auto names = prepare(db_, "SELECT name FROM assets");
        bool ok = names != nullptr;
        std::set<std::string> stems;
        while (ok && sqlite3_step(names.get()) == SQLITE_ROW)
            stems.insert(stemOf(reinterpret_cast<const char *>(sqlite3_column_text(names.get(), 0))));
        for (int n = 0; ok; ++n) {
            added.name = numberedName(original, n);
            if (!stems.count(stemOf(added.name)))
                break;
        }
        auto stmt = prepare(db_, "INSERT INTO assets(collection, name, file, created, kind, width, height, duration,"
                                 " captured) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
        ok = ok && stmt && sqlite3_bind_int64(stmt.get(), 1, collectionId) == SQLITE_OK &&
             sqlite3_bind_text(stmt.get(), 2, added.name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_bind_text(stmt.get(), 3, file.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_bind_int64(stmt.get(), 4, when) == SQLITE_OK &&
             sqlite3_bind_int(stmt.get(), 5, static_cast<int>(kind)) == SQLITE_OK &&
             sqlite3_bind_int(stmt.get(), 6, facts.width) == SQLITE_OK &&
             sqlite3_bind_int(stmt.get(), 7, facts.height) == SQLITE_OK &&
             sqlite3_bind_double(stmt.get(), 8, facts.duration) == SQLITE_OK && bindOptional(stmt.get(), 9, created) &&
             sqlite3_step(stmt.get()) == SQLITE_DONE;
        if (ok) {
            added.id = sqlite3_last_insert_rowid(db_);
            ok = raiseGeneration() && exec("COMMIT", error);
        } else {
            *error = indexError(db_, sqlite3_errmsg(db_));
        }
        if (!ok) {
            exec("ROLLBACK", nullptr);
            added = {};
        }
    }
    if (added.id == 0)
        ::unlink(target.c_str());  // never a file without its row
    else
        added.path = target;
    removeRegularFile(*entry);     // after the commit or the unlink: the change is over
    return added;
}

std::vector<PhotoAsset> PhotoLibrary::fetchAssets(std::int64_t collectionId, AssetOrder order)
{
    std::lock_guard lock(mutex_);
    std::vector<PhotoAsset> out;
    auto stmt = prepare(db_, order == AssetOrder::Album
                                 ? "SELECT id, name, file, created, kind, width, height, duration, captured FROM assets"
                                   " WHERE collection = ? ORDER BY id"
                                 : "SELECT id, name, file, created, kind, width, height, duration, captured FROM assets"
                                   " WHERE collection = ? ORDER BY created DESC, id DESC");
    if (!stmt || sqlite3_bind_int64(stmt.get(), 1, collectionId) != SQLITE_OK)
        return out;
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        PhotoAsset a;
        a.id = sqlite3_column_int64(stmt.get(), 0);
        a.collectionId = collectionId;
        a.name = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 1));
        a.path = folder_ / "files" / reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 2));
        a.created = sqlite3_column_int64(stmt.get(), 3);
        const int kind = sqlite3_column_int(stmt.get(), 4);
        a.kind = kind == 1 ? PhotoAssetKind::Image : kind == 2 ? PhotoAssetKind::Video : PhotoAssetKind::Other;
        a.pixelWidth = sqlite3_column_int(stmt.get(), 5);
        a.pixelHeight = sqlite3_column_int(stmt.get(), 6);
        a.duration = sqlite3_column_double(stmt.get(), 7);
        if (sqlite3_column_type(stmt.get(), 8) != SQLITE_NULL)
            a.captured = sqlite3_column_int64(stmt.get(), 8);
        out.push_back(std::move(a));
    }
    return out;
}

bool PhotoLibrary::removeAssets(std::int64_t collectionId, const std::vector<std::int64_t> &ids, std::string *error)
{
    std::vector<std::string> files;
    std::function<bool()> gate;
    {
        std::lock_guard hookLock(hookMutex_);
        gate = removeHook_;
    }
    if (gate && !gate()) {
        if (error)
            *error = "the removal was refused";
        return false;
    }
    std::optional<fs::path> entry;
    {
        std::lock_guard lock(mutex_);
        if (!exec("BEGIN IMMEDIATE", error))
            return false;
        const std::int64_t before = generation();
        auto find = prepare(db_, "SELECT file FROM assets WHERE id = ? AND collection = ?");
        auto drop = prepare(db_, "DELETE FROM assets WHERE id = ? AND collection = ?");
        bool ok = find && drop;
        for (std::int64_t id : ids) {
            if (!ok)
                break;
            sqlite3_reset(find.get());
            sqlite3_bind_int64(find.get(), 1, id);
            sqlite3_bind_int64(find.get(), 2, collectionId);
            if (sqlite3_step(find.get()) == SQLITE_ROW) {
                std::string file = reinterpret_cast<const char *>(sqlite3_column_text(find.get(), 0));
                if (isOwnFileName(file)) {
                    files.push_back(std::move(file));
                } else {
                    // A file the library found and adopted but did not write stays where it is,
                    // out of the album.
                    auto keep = prepare(db_, "INSERT OR IGNORE INTO kept_files(file) VALUES(?)");
                    ok = keep && sqlite3_bind_text(keep.get(), 1, file.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                         sqlite3_step(keep.get()) == SQLITE_DONE;
                }
            }
            sqlite3_reset(drop.get());
            sqlite3_bind_int64(drop.get(), 1, id);
            sqlite3_bind_int64(drop.get(), 2, collectionId);
            ok = ok && sqlite3_step(drop.get()) == SQLITE_DONE;
        }
        ok = ok && raiseGeneration();
        // Written before the commit: a kill between the commit and the unlinks leaves files the
        // next open removes, knowing them for this removal's.
        if (ok && !files.empty()) {
            entry = journal("remove", before, files, error);
            ok = entry.has_value();
        }
        if (!ok || !exec("COMMIT", error)) {
            if (error && error->empty())
                *error = indexError(db_, sqlite3_errmsg(db_));
            exec("ROLLBACK", nullptr);
            if (entry)
                removeRegularFile(*entry);
            return false;
        }
    }
    std::function<void()> removed;
    {
        std::lock_guard hookLock(hookMutex_);
        removed = removedHook_;
    }
    if (removed)
        removed();
    for (const auto &f : files)
        removeRegularFile(folder_ / "files" / f);
    if (entry)
        removeRegularFile(*entry);
    return true;
}

bool PhotoLibrary::hasResources(const PhotoAsset &asset)
{
    std::error_code ec;
    return fs::is_regular_file(asset.path, ec);
}

std::shared_ptr<Image> PhotoLibrary::requestImage(const PhotoAsset &asset, int width, int height, ImageFit fit,
                                                  std::string *error)
{
    std::shared_ptr<Image> full;
    if (asset.kind == PhotoAssetKind::Video)  // a frame larger than the box comes fitted to it already
        full = videoFrameAt(asset.path, 0, fit == ImageFit::AspectFit ? width : 0,
                            fit == ImageFit::AspectFit ? height : 0, FrameOrder::Rgba, error);
    else  // no more than covers the box: any fitted size lies inside the box or covers it exactly
        full = decodeImageFileCovering(asset.path, width, height, error);
    if (!full)
        return nullptr;
    if (width > 0 && height > 0) {
        int w = 0, h = 0;
        fittedSize(full->width, full->height, width, height, fit, &w, &h);
        if (w == full->width && h == full->height)
            return full;  // already the size asked for: the decoded picture is ours, no copy needed
    }
    return scaleImage(*full, width, height, fit, error);
}

}  // namespace platform
