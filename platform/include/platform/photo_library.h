// The photo library: a folder of media files plus an SQLite index of assets and collections.
//
// Adding an asset writes "<name>.part", fsyncs it, renames it into place and only then inserts
// its row in one transaction; removing commits the deletion of the rows first and then unlinks
// the files. Opening the library deletes ".part" files and files without a row, so a crash at
// any point never leaves a row without its file nor a half-written file in the album.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace platform {

/// Authorisation status values of the photo library.
enum PhotoAuthorization : int {
    kPhotoNotDetermined = 0,
    kPhotoRestricted = 1,
    kPhotoDenied = 2,
    kPhotoAuthorized = 3,
};

/// Answers whether the application may use the photo library. The desktop grants access;
/// tests replace it (and may answer a request on another thread).
class PhotoAuthoriser {
public:
    virtual ~PhotoAuthoriser() = default;
    virtual int status() = 0;
    /// Asks the user; `done` gets the new status, on whatever thread the authoriser chooses.
    virtual void request(std::function<void(int)> done) = 0;
};

class GrantingAuthoriser : public PhotoAuthoriser {
public:
    int status() override { return kPhotoAuthorized; }
    void request(std::function<void(int)> done) override { done(kPhotoAuthorized); }
};

struct PhotoCollection {
    std::int64_t id = 0;
    std::string title;
};

struct PhotoAsset {
    std::int64_t id = 0;
    std::int64_t collectionId = 0;
    std::string name;             // the original file name
    std::filesystem::path path;   // the file inside the library
    std::int64_t created = 0;     // seconds since the epoch
};

class PhotoLibrary {
public:
    /// Opens (creating when needed) the library in `folder`, cleaning up after a crash.
    /// Returns null with `error` set when the folder or the index cannot be opened.
    static std::unique_ptr<PhotoLibrary> open(const std::filesystem::path &folder, std::string *error);
    ~PhotoLibrary();

    static std::shared_ptr<PhotoLibrary> shared();
    static void setShared(std::shared_ptr<PhotoLibrary> library);

    void setAuthoriser(std::shared_ptr<PhotoAuthoriser> authoriser);
    int authorizationStatus();
    void requestAuthorization(std::function<void(int)> done);

    /// The collections, in creation order.
    std::vector<PhotoCollection> collections();
    /// Creates a collection; returns its id, or 0 with `error` set.
    std::int64_t createCollection(const std::string &title, std::string *error);
    /// Copies `source` into the library as an asset of the collection; returns its id, or 0
    /// with `error` set (nothing of it is left behind).
    std::int64_t addAsset(std::int64_t collectionId, const std::filesystem::path &source, std::string *error);
    /// The collection's assets, oldest first.
    std::vector<PhotoAsset> fetchAssets(std::int64_t collectionId);
    /// Removes the given assets of the collection (ids not in it are skipped); false on an
    /// index error, in which case nothing was removed.
    bool removeAssets(std::int64_t collectionId, const std::vector<std::int64_t> &ids, std::string *error);

    const std::filesystem::path &folder() const { return folder_; }

    /// Called after an added file is in place and before its row is committed (tests stop the
    /// process there).
    static void setCommitHook(std::function<void()> hook);

private:
    PhotoLibrary(std::filesystem::path folder, sqlite3 *db);
    void cleanUp();
    bool exec(const char *sql, std::string *error);

    const std::filesystem::path folder_;
    std::mutex mutex_;  // guards db_ and authoriser_
    sqlite3 *db_;
    std::shared_ptr<PhotoAuthoriser> authoriser_;
};

}  // namespace platform
