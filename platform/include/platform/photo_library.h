// The photo library: a folder of media files plus an SQLite index of assets and collections.
//
// Adding an asset copies the file in durably under a temporary name and renames it into place
// ("<16 hex>_<name>"), and only then inserts its row in one transaction; removing commits the
// deletion of the rows first and then unlinks the files. A journal entry written before each
// change lets the next open tell this library's own leftovers of a kill (a placed file whose row
// never committed, a file whose removal committed) from everything else.
//
// The index is a list of what the album holds, never of what to delete: a file in the folder
// that the index does not name is added back (a picture or a video) or left alone (anything
// else). An index that is lost, emptied, replaced or reset to an older copy is rebuilt from the
// files this way, and an unreadable one is moved aside (kept) and made again.
#pragma once

#include <platform/image/codec.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

/// What an asset holds.
enum class PhotoAssetKind : int {
    Other = 0,
    Image = 1,
    Video = 2,
};

struct PhotoAsset {
    std::int64_t id = 0;
    std::int64_t collectionId = 0;
    std::string name;             // unique in the library: the original file name, "-1", "-2" ... added when taken
    std::filesystem::path path;   // the file inside the library
    std::int64_t created = 0;     // creation date, seconds since the epoch
    // When the picture was taken as the file's maker told it: the camera's date given at the add
    // of a download, or an adopted file's Exif or MP4 time. None when `created` is only when the
    // file was added or last changed, which is no capture date to state.
    std::optional<std::int64_t> captured;
    PhotoAssetKind kind = PhotoAssetKind::Other;
    int pixelWidth = 0;           // from the picture's header or the video stream; 0 when unknown
    int pixelHeight = 0;
    double duration = 0;          // seconds, videos only
};

/// The result of an add: the new asset's id (0 on failure), the name it got and its file.
struct AddedAsset {
    std::int64_t id = 0;
    std::string name;
    std::filesystem::path path;  // the file inside the library
};

/// What an add does with the file it is given.
enum class AddSource {
    UserFile,     ///< a user's file: copied in; the source is never changed
    OwnFile,      ///< a file this program just wrote and needs no more (a download): moved in
                  ///< (renamed, no byte written) where it lies on the library's file system, else
                  ///< copied and then removed. It must be a regular file, not a symbolic link.
    OwnKeptFile,  ///< a file this program wrote and still offers (an export to share): the library's
                  ///< file is the same file under its own name where it can be, else a copy. The
                  ///< program must never write into the source again, only remove it.
};

/// Orders of a fetch: the album's own (the order of adding) or newest creation date first.
enum class AssetOrder { Album, NewestFirst };

/// Why the library could not be opened, for the one message the user sees.
enum class PhotoLibraryProblem {
    None,
    Locked,       ///< another program holds the index longer than the open waits
    ReadOnly,     ///< the folder or the index cannot be written (read-only file system, no permission)
    Full,         ///< no space left on the file system (or the quota is used up)
    Unreadable,   ///< the index cannot be read and could not be moved aside
    Unavailable,  ///< anything else (the error string names it)
};

/// One sentence naming the problem ("The album is locked by another program."); empty for None.
const char *photoLibraryProblemText(PhotoLibraryProblem problem);

/// The collection that files found without a row join when the index has no collection.
inline constexpr const char *kDefaultAlbumTitle = "Tavrix 360";

class PhotoLibrary {
public:
    /// Opens (creating when needed) the library in `folder`. Removes only its own leftovers of
    /// an interrupted change (temporary copies, a journaled file whose row never committed, by
    /// this same index); every other file without a row that is a picture or a video joins the
    /// oldest collection (one titled kDefaultAlbumTitle when there is none), dated by its Exif
    /// or MP4 creation time or else its modification time; anything else is left and logged
    /// once. When `folder` or its "files" is a symbolic link the library works through it and
    /// removes nothing there at open. The index waits a few seconds for a lock another program
    /// holds, and its open is tried again a few times. Returns null when the folder or the
    /// index cannot be opened, with `error` (photoLibraryProblemText's sentence, then the
    /// details) and `problem` (when given) set to the cause.
    static std::unique_ptr<PhotoLibrary> open(const std::filesystem::path &folder, std::string *error,
                                              PhotoLibraryProblem *problem = nullptr);
    ~PhotoLibrary();

    static std::shared_ptr<PhotoLibrary> shared();

    void setAuthoriser(std::shared_ptr<PhotoAuthoriser> authoriser);
    int authorizationStatus();
    void requestAuthorization(std::function<void(int)> done);

    /// The collections, in creation order.
    std::vector<PhotoCollection> collections();
    /// Creates a collection; returns its id, or 0 with `error` set.
    std::int64_t createCollection(const std::string &title, std::string *error);
    /// Copies `source` into the library as an asset of the collection, of `kind`, created at
    /// `created` (seconds since the epoch, kept as its capture date too; now when not given, and
    /// then no capture date). Its name is the source's file
    /// name, made unique in the library inside the add's transaction ("a.mp4", "a-1.mp4", ...),
    /// also without its extension ("a.mov" after "a.mp4" becomes "a-1.mov").
    /// Pixel size and duration are read from the file. `from` says whether the source is a
    /// user's file or one of the program's own (moved or linked in, see AddSource). The file is
    /// synced, put in place under the library's own name and journaled as every add is. Returns
    /// the id, name and path, or id 0 with `error` set (nothing of it is left in the library; a
    /// file moved in is gone with it).
    AddedAsset addAsset(std::int64_t collectionId, const std::filesystem::path &source, PhotoAssetKind kind,
                        std::optional<std::int64_t> created, std::string *error,
                        AddSource from = AddSource::UserFile);
    /// As above, with the kind read from the library's copy (a picture header, else a video
    /// stream) and created now; returns the id, or 0 with `error` saying why. An import: what is
    /// not a regular file (a FIFO, a device, a folder) is refused before anything of it is
    /// read, and an empty file, a file that is no picture or video (a text, an MP4 with sound
    /// only), a picture cut short or a video with no frame to show is not added.
    std::int64_t addAsset(std::int64_t collectionId, const std::filesystem::path &source, std::string *error);
    /// The collection's assets in `order` (album order: as they were added).
    std::vector<PhotoAsset> fetchAssets(std::int64_t collectionId, AssetOrder order = AssetOrder::Album);
    /// Removes the given assets of the collection (ids not in it are skipped), rows and files;
    /// false on an index error or a refusal, in which case nothing was removed.
    bool removeAssets(std::int64_t collectionId, const std::vector<std::int64_t> &ids, std::string *error);

    /// False when the asset's file is gone ("no resources").
    static bool hasResources(const PhotoAsset &asset);
    /// The asset's picture fitted to `width` x `height` (a video's: its first decodable frame);
    /// null when it cannot be read or decoded.
    static std::shared_ptr<Image> requestImage(const PhotoAsset &asset, int width, int height, ImageFit fit,
                                               std::string *error = nullptr);

    const std::filesystem::path &folder() const { return folder_; }

    /// Called after a file added to this library is in place and before its row is committed
    /// (tests stop the process there).
    void setCommitHook(std::function<void()> hook);
    /// Called after a removal from this library is committed and before its files are unlinked
    /// (tests stop the process there).
    void setRemovedHook(std::function<void()> hook);
    /// Asked before a removal from this library is committed; answering false refuses it, as a
    /// user who declines the removal would (tests). Null: every removal goes ahead.
    void setRemoveHook(std::function<bool()> hook);

private:
    PhotoLibrary(std::filesystem::path folder, sqlite3 *db);
    bool exec(const char *sql, std::string *error);
    AddedAsset addCopy(std::int64_t collectionId, const std::filesystem::path &source,
                       std::optional<PhotoAssetKind> givenKind, std::optional<std::int64_t> created,
                       std::string *error, AddSource from);
    bool readable();
    static bool moveAside(const std::filesystem::path &index, std::string *error);
    void upgradeIndex();
    void readUnreadFacts();
    void recover();
    void adopt(const std::vector<std::pair<std::string, bool>> &files);
    std::int64_t generation();
    bool raiseGeneration();
    std::optional<std::filesystem::path> journal(const std::string &op, std::int64_t generation,
                                                 const std::vector<std::string> &files, std::string *error);

    static constexpr int kBusyTimeoutMs = 2000;
    static constexpr int kOpenAttempts = 3;

    const std::filesystem::path folder_;
    std::mutex mutex_;  // guards db_ and authoriser_
    sqlite3 *db_;
    std::string libraryId_;  // the index's identity, set at open
    bool fresh_ = false;     // the index had no identity: new, emptied or replaced
    bool damaged_ = false;   // the index failed its check at open
    std::shared_ptr<PhotoAuthoriser> authoriser_;
    std::mutex hookMutex_;  // guards the hooks (called outside every lock)
    std::function<void()> commitHook_;
    std::function<bool()> removeHook_;
    std::function<void()> removedHook_;
};

}  // namespace platform
