// Opening the export screen on an album item (see convert_presenter.h).
#include <export/convert/convert_presenter.h>

#include <export/convert/convert_view_controller.h>

#include <media/browser/local_media_browser.h>
#include <media/cache/mark_data_files.h>
#include <media/lists/local_media_manager.h>
#include <media/media_libraries.h>
#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/screen_targets.h>

#include <platform/fileio.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/photo_library.h>
#include <platform/queues.h>
#include <platform/ui/widgets.h>

namespace tavrix {

namespace fs = std::filesystem;

// A video's record comes first from its side file, found by asset name; only when that read fails
// is the file's tail read, with a negative offset of the record length. A photo's is read from
// offset 0. Any failed read yields an empty vector, which the screen pads with zeros.
std::vector<std::uint8_t> albumItemRecord(const LocalMedia &item)
{
    const fs::path file = item.asset().path;
    std::optional<std::vector<std::uint8_t>> bytes;
    if (item.mediaType() == MarkLocalVideo) {
        bytes = readSideFile(item.asset().name);
        if (!bytes)
            bytes = readFileBytes(file, -std::int64_t(kMarkDataLength), kMarkDataLength);
    } else {
        bytes = readFileBytes(file, 0, kMarkDataLength);
    }
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

namespace {

// The main-queue half: the copy is in place.
bool presentOnCopy(platform::ui::Screen &over, LocalMediaManager &albumList, const std::shared_ptr<LocalMedia> &item,
                   const fs::path &copy)
{
    // The selection changes before the screen is looked up, so it stays changed even when the
    // storyboard yields no export screen and this returns false.
    albumList.setSelected(item);
    auto navigation = platform::ui::Storyboard::instantiate("Converter", "ConvertNavigation");
    auto screen = convertScreenOf(navigation);
    if (!screen)
        return false;
    // All setters run before present, so the screen's viewDidLoad finds the item, the copy's path
    // and the record already in place.
    screen->setAlbumItem(item);
    screen->setLocalFileURL(copy.string());
    screen->setRenderType(item->mediaType() == MarkLocalVideo ? RenderTypeVideo : RenderTypeImage);
    screen->setMarkBufferData(albumItemRecord(*item));
    over.present(navigation, true);
    return true;
}

}  // namespace

// done is called once: at once with false when over or item is null, else on the main queue after
// the copy task has run.
void presentConvertScreen(const AppContextRef &context, const std::shared_ptr<platform::ui::Screen> &over,
                          const std::shared_ptr<LocalMedia> &item, std::function<void(bool presented)> done,
                          ExportCopyQueue queue)
{
    // An empty callback is replaced so every later path can call it unchecked.
    if (!done)
        done = [](bool) {};
    if (!over || !item) {
        done(false);
        return;
    }
    const AppContextRef given = requireContext(context);
    // Without a given queue the copy runs on the context's global queues.
    if (!queue)
        queue = [global = given->globalQueues()](platform::Task task) { global->async(std::move(task)); };
    // One fixed path per kind, photo or video, so each export of that kind reuses the same copy
    // file.
    const fs::path copy = LocalMediaBrowser::exportCopyPath(item->mediaType() != MarkLocalVideo);
    // Only a weak reference travels through the queues, so a screen closed during the copy is not
    // kept alive; once gone, done gets false.
    std::weak_ptr<platform::ui::Screen> weakOver = over;
    LocalMediaManager *const albumList = &albumListOf(*mediaSeamsOf(*given));
    queue([weakOver, albumList, item, copy, main = given->mainQueue(), done = std::move(done)]() mutable {
        std::error_code ec;
        // A failure here is not checked itself; the link or copy below reports it.
        fs::create_directories(copy.parent_path(), ec);
        // The album's own file under a second name where it can be: the screen only reads it, and
        // its removal when the screen closes leaves the album file alone.
        ec = platform::linkOrCopyFile(item->asset().path, copy, 0600);
        const bool copied = !ec;
        if (!copied) {
            platform::logLine("export copy of %s failed: %s", item->asset().name.c_str(), ec.message().c_str());
            platform::removeRegularFile(copy);  // no earlier item's copy for this export to take
        }
        main->post([weakOver, albumList, item, copy, copied, done = std::move(done)] {
            auto over = weakOver.lock();
            // Short-circuits: presentOnCopy runs only when the copy succeeded and the screen still
            // exists.
            done(copied && over && presentOnCopy(*over, *albumList, item, copy));
        });
    });
}

// Returns true as soon as the new item is found and presenting has begun; whether the screen
// actually appears arrives later through done, with a reason only when it did not. *error is
// written only on the synchronous failures.
bool presentConvertScreenOnFile(const AppContextRef &context, const std::shared_ptr<platform::ui::Screen> &over,
                                const fs::path &file, std::string *error,
                                std::function<void(bool presented, const std::string &why)> done)
{
    const AppContextRef given = requireContext(context);
    auto library = given->photoLibrary();
    AppDelegate *app = given->application();
    auto album = app ? app->albumCollection() : std::nullopt;
    if (!library || !album) {
        if (error)
            *error = "no album";
        return false;
    }
    std::string why;
    // An id of 0 means the library refused the file; its reason is passed on as the error.
    const std::int64_t id = library->addAsset(album->id, file, &why);
    if (id == 0) {
        if (error)
            *error = why;
        return false;
    }
    // Scans the album's assets for the id just added; if it is absent nothing is presented.
    for (const platform::PhotoAsset &asset : library->fetchAssets(album->id)) {
        if (asset.id == id) {
            auto told = [done = std::move(done)](bool presented) {
                if (done)
                    done(presented, presented ? std::string() : std::string("cannot make the export copy"));
            };
            // The item is the album's like any the album list made.
            const std::shared_ptr<const MediaSeams> media = mediaSeamsOf(*given);
            // The item gets the album list and image cache from the same seams the album browser
            // uses.
            auto item = std::make_shared<LocalMedia>(asset, &albumListOf(*media), &imageCacheOf(*media));
            presentConvertScreen(given, over, item, std::move(told));
            return true;
        }
    }
    if (error)
        *error = "the added item is not in the album";
    return false;
}

}  // namespace tavrix
