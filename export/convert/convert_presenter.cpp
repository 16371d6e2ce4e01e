// Opening the export screen on an album item (see convert_presenter.h).
#include "convert/convert_presenter.h"

#include "convert/convert_view_controller.h"

#include <browser/local_media_browser.h>
#include <cache/mark_data_files.h>
#include <lists/local_media_manager.h>
#include <shell/app_delegate.h>
#include <shell/screen_targets.h>

#include <platform/log.h>
#include <platform/photo_library.h>
#include <platform/ui/widgets.h>

namespace tavrix {

namespace fs = std::filesystem;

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

bool presentConvertScreen(platform::ui::Screen &over, const std::shared_ptr<LocalMedia> &item)
{
    if (!item)
        return false;
    const fs::path copy = LocalMediaBrowser::exportCopyPath(item->mediaType() != MarkLocalVideo);
    std::error_code ec;
    fs::create_directories(copy.parent_path(), ec);
    fs::copy_file(item->asset().path, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        platform::logLine("export copy of %s failed: %s", item->asset().name.c_str(), ec.message().c_str());
        return false;
    }
    LocalMediaManager::sharedLibrary().setSelected(item);
    auto navigation = platform::ui::Storyboard::instantiate("Converter", "ConvertNavigation");
    auto screen = convertScreenOf(navigation);
    if (!screen)
        return false;
    screen->setLocalFileURL(copy.string());
    screen->setRenderType(item->mediaType() == MarkLocalVideo ? RenderTypeVideo : RenderTypeImage);
    screen->setMarkBufferData(albumItemRecord(*item));
    over.present(navigation, true);
    return true;
}

bool presentConvertScreenOnFile(platform::ui::Screen &over, const fs::path &file, std::string *error)
{
    auto library = platform::PhotoLibrary::shared();
    AppDelegate *app = AppDelegate::shareAppDelegate();
    auto album = app ? app->albumCollection() : std::nullopt;
    if (!library || !album) {
        if (error)
            *error = "no album";
        return false;
    }
    std::string why;
    const std::int64_t id = library->addAsset(album->id, file, &why);
    if (id == 0) {
        if (error)
            *error = why;
        return false;
    }
    for (const platform::PhotoAsset &asset : library->fetchAssets(album->id)) {
        if (asset.id == id) {
            if (presentConvertScreen(over, std::make_shared<LocalMedia>(asset)))
                return true;
            if (error)
                *error = "cannot make the export copy";
            return false;
        }
    }
    if (error)
        *error = "the added item is not in the album";
    return false;
}

}  // namespace tavrix
