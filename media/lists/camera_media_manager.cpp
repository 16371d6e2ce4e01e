// The camera list.
#include <media/lists/camera_media_manager.h>

#include <media/media_libraries.h>
#include <media/media_seams.h>

#include <platform/main_queue.h>
#include <platform/utf8.h>
#include <platform/queues.h>

#include <mutex>

namespace tavrix {
namespace {

// Splits UTF-8 text into code points; false when it is not valid UTF-8.
bool codePoints(const std::string &text, std::vector<std::string> *out, std::size_t limit)
{
    // Walks the text one UTF-8 sequence at a time until it has `limit` code points, keeping each
    // code point as its own byte string so multi-byte characters stay whole. A zero sequence
    // length ends the walk with false, leaving the code points read so far in `out`. Empty text
    // gives true with nothing added.
    std::size_t i = 0;
    while (i < text.size() && out->size() < limit) {
        const std::size_t n = platform::utf8SequenceLength(text, i);
        if (n == 0)
            return false;
        out->push_back(text.substr(i, n));
        i += n;
    }
    return true;
}

}  // namespace

CameraMediaManager::CameraMediaManager(AppContextRef context) : context_(requireContext(std::move(context))) {}

// Builds a dashed key from the first eight code points, so a date starting ABCDEFGH gives
// ABCD-EF-GH. Anything after the eighth character is ignored, and fewer than eight characters
// gives nullopt.
std::optional<std::string> CameraMediaManager::dayKeyOf(const std::string &date)
{
    std::vector<std::string> chars;
    // The whole date must be UTF-8, not only its first characters.
    if (!codePoints(date, &chars, date.size()) || chars.size() < 8)
        return std::nullopt;
    // Concatenates `count` code points from index `from`; every call stays inside the eight
    // characters already checked.
    auto join = [&](std::size_t from, std::size_t count) {
        std::string s;
        for (std::size_t k = from; k < from + count; ++k)
            s += chars[k];
        return s;
    };
    return join(0, 4) + "-" + join(4, 2) + "-" + join(6, 2);
}

// Files of a type other than 1 or 2, or with no usable day key, are dropped and not counted. So
// `*count` can be smaller than `files.size()`; `count` may be null.
std::vector<DateGroupPtr> CameraMediaManager::groupFiles(const std::vector<WcamFile> &files, std::uint64_t *count,
                                                         const CameraFileDeleter &deleter, ImageCache *cache)
{
    std::vector<std::pair<std::string, MediaPtr>> items;
    for (const WcamFile &file : files) {
        if (file.getType() != 1 && file.getType() != 2)
            continue;
        auto day = dayKeyOf(file.getDate());
        if (!day)
            continue;
        auto item = std::make_shared<CameraMedia>(file, deleter, cache);
        item->fileSize = static_cast<double>(file.getSize());
        items.emplace_back(*day, std::move(item));
    }
    if (count)
        *count = items.size();
    return groupByDay(items);
}

void CameraMediaManager::reloadData()
{
    // While a load is running, further calls do nothing; the flag is cleared only on the main
    // queue after `fetch` posts back, so a request made in the meantime is dropped, not queued.
    if (isLoading_.exchange(true))
        return;
    // The job captures `this`, so the manager must outlive the fetch.
    context_->globalQueues()->async([this] { fetch(); });
}

void CameraMediaManager::fetch()
{
    const std::shared_ptr<platform::MainQueue> main = context_->mainQueue();
    std::optional<std::vector<WcamFile>> files;
    std::shared_ptr<const MediaSeams> seams;
    // The seams are re-read on each attempt. A missing source lists as empty, so it is retried
    // too, and after the last attempt it ends as an empty list rather than a failure.
    for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
        seams = mediaSeamsOf(*context_);
        const std::shared_ptr<CameraFileSource> &source = seams->cameraFileSource;
        files = source ? source->getFileList(kTypeMask) : std::vector<WcamFile>{};
        // Only an empty card is asked again: a failed listing is no answer to wait out.
        if (!files || !files->empty())
            break;
        main->clock().sleepFor(platform::seconds(0.2));
    }
    // `answers()` is asked here on the worker, so the main queue gets only a bool. The flag is
    // cleared before `failed`, so the observer may start a new reload from its callback.
    if (!files) {
        const bool answered = seams->cameraFileSource && seams->cameraFileSource->answers();
        main->post([this, answered] {
            isLoading_ = false;
            failed(answered);
        });
        return;
    }
    std::uint64_t count = 0;
    // The groups are built off the main thread; the shared_ptr keeps the posted lambda copyable,
    // and `offer` moves the vector out.
    auto groups = std::make_shared<std::vector<DateGroupPtr>>(
        groupFiles(*files, &count, seams->cameraFileDeleter, &imageCacheOf(*seams)));
    // `offer` runs before the flag is cleared, so a reload requested from inside the observer's
    // notification is ignored.
    main->post([this, groups, count] {
        offer(std::move(*groups), count);
        isLoading_ = false;
    });
}

// Only the shown state is cleared; `isLoading_` is left alone, so a fetch already running still
// offers its list.
void CameraMediaManager::reset() { resetShown(); }

}  // namespace tavrix
