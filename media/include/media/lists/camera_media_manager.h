// The camera list: the photos and videos on the camera's card as day groups, newest day first,
// newest file first within a day. A fetch runs on a global queue (at most three file-list
// requests, 0.2 s apart on the main queue's clock while the card reports nothing) and hands the
// list it built to the main queue, where it is shown when the observer allows. A listing that
// failed is no list: the shown one stays, and the observer hears of the failure with whether the
// camera still answers (a refusal to say) or not (its loss is the camera side's to say).
//
// The background stage works only on its own list; the shown list, selection and pool belong to
// the main thread. Every item holds its own copy of its camera record, so items of an earlier
// fetch stay valid after a later one.
//
// The list is made with the application's context: the queues it fetches and hands over on, and
// the media seams whose file source it asks.
#pragma once

#include <media/lists/media_data_source.h>

#include <tavrix_app/shell/app_context.h>

#include <wcam/wcam_file.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

/// The session's file list (the file-operation wrapper); the list asks the one of its context's
/// MediaSeams (none: every fetch gives an empty list) and hands its items the seams' deleter.
/// Blocking: background threads.
class CameraFileSource {
public:
    virtual ~CameraFileSource() = default;
    /// The files whose type bit is in `typeMask`, as the camera lists them; nothing when the
    /// listing failed (no answer or a refusal), which is not an empty card.
    virtual std::optional<std::vector<WcamFile>> getFileList(int typeMask) = 0;
    /// Whether the camera still answers a small question (after a failed listing: a refusal
    /// rather than a camera gone).
    virtual bool answers() = 0;
};

class CameraMediaManager : public GroupedMediaList {
public:
    static constexpr int kFetchAttempts = 3;
    static constexpr int kTypeMask = 15;  // image, video, audio, text

    /// The process's camera list (MediaLibraries' current one, which main made). Any thread.
    static CameraMediaManager &sharedLibrary();

    /// A list over `context`'s file source (never null). Its fetches reach it
    /// from workers and the main queue: it outlives them (the process's one is never destroyed).
    explicit CameraMediaManager(AppContextRef context);

    /// Starts a fetch and returns at once; ignored while one runs (either stage).
    void reloadData() override;
    bool isLoading() const { return isLoading_; }

    /// "yyyy-MM-dd" from a camera date: its first 8 characters (code points) split 4-2-2, taken
    /// as they are. Nothing for a date of fewer than 8 characters or not valid UTF-8.
    static std::optional<std::string> dayKeyOf(const std::string &date);
    /// The day groups of a fetched file list: photos and videos with a day key, sorted; each item
    /// deletes through `deleter` and drops its thumbnail from `cache` (null: none).
    static std::vector<DateGroupPtr> groupFiles(const std::vector<WcamFile> &files, std::uint64_t *count,
                                                const CameraFileDeleter &deleter, ImageCache *cache = nullptr);

    /// Forgets every shown item and observer (tests reuse the single instance); waits for nothing.
    void reset();

private:
    void fetch();

    const AppContextRef context_;  // never null
    std::atomic<bool> isLoading_{false};
};

}  // namespace tavrix
