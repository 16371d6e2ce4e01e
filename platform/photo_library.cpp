// The photo library: media files plus an SQLite index.
#include <platform/photo_library.h>

#include <platform/fileio.h>
#include <platform/log.h>
#include <platform/services.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <sqlite3.h>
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
            facts = {PhotoAssetKind::Video, info.width, info.height, info.duration};
            return facts;
        }
    }
    facts.kind = kind.value_or(PhotoAssetKind::Other);
    return facts;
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

}  // namespace

PhotoLibrary::PhotoLibrary(fs::path folder, sqlite3 *db)
    : folder_(std::move(folder)), db_(db), authoriser_(std::make_shared<GrantingAuthoriser>())
{
}

PhotoLibrary::~PhotoLibrary()
{
    sqlite3_close(db_);
}

std::unique_ptr<PhotoLibrary> PhotoLibrary::open(const fs::path &folder, std::string *error)
{
    std::error_code ec;
    fs::create_directories(folder / "files", ec);
    if (ec) {
        *error = "cannot create " + folder.string() + ": " + ec.message();
        return nullptr;
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2((folder / "index.sqlite").c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        *error = db ? sqlite3_errmsg(db) : "cannot open the index";
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<PhotoLibrary> library(new PhotoLibrary(folder, db));
    if (!library->exec("PRAGMA journal_mode=WAL;"
                       "PRAGMA synchronous=FULL;"
                       "PRAGMA foreign_keys=ON;"
                       "CREATE TABLE IF NOT EXISTS collections("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL);"
                       "CREATE TABLE IF NOT EXISTS assets("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " collection INTEGER NOT NULL REFERENCES collections(id),"
                       " name TEXT NOT NULL, file TEXT NOT NULL UNIQUE, created INTEGER NOT NULL);",
                       error))
        return nullptr;
    library->cleanUp();
    library->upgradeIndex();
    return library;
}

void PhotoLibrary::upgradeIndex()
{
    // Indexes written before assets had a kind, a pixel size and a duration get the columns,
    // filled from the files (kind -1 marks a row not read yet).
    std::set<std::string> columns;
    {
        std::lock_guard lock(mutex_);
        if (auto stmt = prepare(db_, "PRAGMA table_info(assets)"))
            while (sqlite3_step(stmt.get()) == SQLITE_ROW)
                columns.insert(reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 1)));
        const char *added[][2] = {{"kind", "ALTER TABLE assets ADD COLUMN kind INTEGER NOT NULL DEFAULT -1"},
                                  {"width", "ALTER TABLE assets ADD COLUMN width INTEGER NOT NULL DEFAULT 0"},
                                  {"height", "ALTER TABLE assets ADD COLUMN height INTEGER NOT NULL DEFAULT 0"},
                                  {"duration", "ALTER TABLE assets ADD COLUMN duration REAL NOT NULL DEFAULT 0"}};
        for (const auto &column : added)
            if (!columns.count(column[0]) && !exec(column[1], nullptr))
                logLine("photo library: cannot add the column %s", column[0]);
    }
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

void PhotoLibrary::cleanUp()
{
    std::set<std::string> known;
    if (auto stmt = prepare(db_, "SELECT file FROM assets")) {
        while (sqlite3_step(stmt.get()) == SQLITE_ROW)
            known.insert(reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 0)));
    } else {
        return;  // without the list nothing can be told apart: leave the files alone
    }
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder_ / "files", ec)) {
        std::string name = entry.path().filename().string();
        if (known.count(name))
            continue;
        fs::remove(entry.path(), ec);
        logLine("photo library: removed %s left by an interrupted change", name.c_str());
    }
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
    const MediaFacts facts = readFacts(source, std::nullopt);
    return addAsset(collectionId, source, facts.kind, std::nullopt, error).id;
}

AddedAsset PhotoLibrary::addAsset(std::int64_t collectionId, const fs::path &source, PhotoAssetKind kind,
                                  std::optional<std::int64_t> created, std::string *error)
{
    std::string scratch;
    if (!error)
        error = &scratch;
    std::string original = safeName(source.filename().string());
    std::string file = randomHex(16) + "_" + original;
    fs::path target = folder_ / "files" / file;
    if (auto ec = copyFileDurably(source, target, 0644)) {
        removeRegularFile(target);  // a failed folder sync leaves the copy in place: no file without its row
        *error = "cannot copy " + source.string() + " into the library: " + ec.message();
        return {};
    }
    const MediaFacts facts = readFacts(target, kind);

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
        auto stmt = prepare(db_, "INSERT INTO assets(collection, name, file, created, kind, width, height, duration)"
                                 " VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
        ok = ok && stmt && sqlite3_bind_int64(stmt.get(), 1, collectionId) == SQLITE_OK &&
             sqlite3_bind_text(stmt.get(), 2, added.name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_bind_text(stmt.get(), 3, file.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_bind_int64(stmt.get(), 4, when) == SQLITE_OK &&
             sqlite3_bind_int(stmt.get(), 5, static_cast<int>(kind)) == SQLITE_OK &&
             sqlite3_bind_int(stmt.get(), 6, facts.width) == SQLITE_OK &&
             sqlite3_bind_int(stmt.get(), 7, facts.height) == SQLITE_OK &&
             sqlite3_bind_double(stmt.get(), 8, facts.duration) == SQLITE_OK && sqlite3_step(stmt.get()) == SQLITE_DONE;
        if (ok) {
            added.id = sqlite3_last_insert_rowid(db_);
            ok = exec("COMMIT", error);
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
    return added;
}

std::vector<PhotoAsset> PhotoLibrary::fetchAssets(std::int64_t collectionId, AssetOrder order)
{
    std::lock_guard lock(mutex_);
    std::vector<PhotoAsset> out;
    auto stmt = prepare(db_, order == AssetOrder::Album
                                 ? "SELECT id, name, file, created, kind, width, height, duration FROM assets"
                                   " WHERE collection = ? ORDER BY id"
                                 : "SELECT id, name, file, created, kind, width, height, duration FROM assets"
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
        out.push_back(std::move(a));
    }
    return out;
}

bool PhotoLibrary::removeAssets(std::int64_t collectionId, const std::vector<std::int64_t> &ids, std::string *error)
{
    std::vector<fs::path> files;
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
    {
        std::lock_guard lock(mutex_);
        if (!exec("BEGIN IMMEDIATE", error))
            return false;
        auto find = prepare(db_, "SELECT file FROM assets WHERE id = ? AND collection = ?");
        auto drop = prepare(db_, "DELETE FROM assets WHERE id = ? AND collection = ?");
        bool ok = find && drop;
        for (std::int64_t id : ids) {
            if (!ok)
                break;
            sqlite3_reset(find.get());
            sqlite3_bind_int64(find.get(), 1, id);
            sqlite3_bind_int64(find.get(), 2, collectionId);
            if (sqlite3_step(find.get()) == SQLITE_ROW)
                files.push_back(folder_ / "files" / reinterpret_cast<const char *>(sqlite3_column_text(find.get(), 0)));
            sqlite3_reset(drop.get());
            sqlite3_bind_int64(drop.get(), 1, id);
            sqlite3_bind_int64(drop.get(), 2, collectionId);
            ok = sqlite3_step(drop.get()) == SQLITE_DONE;
        }
        if (!ok || !exec("COMMIT", error)) {
            if (error && error->empty())
                *error = indexError(db_, sqlite3_errmsg(db_));
            exec("ROLLBACK", nullptr);
            return false;
        }
    }
    for (const auto &f : files)
        ::unlink(f.c_str());  // after the commit: a crash here leaves an orphan, removed at open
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
