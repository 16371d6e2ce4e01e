// The camera media browser.
//
// Index: ---- Set-up and appearance ---- ---- Loading ---- ---- Actions ---- ---- Background ----
#include "browser/camera_media_browser.h"

#include <media/cache/image_cache.h>
#include <media/lists/camera_media_manager.h>
#include <media/media_libraries.h>
#include <media/media_seams.h>
#include "operations/operation_support.h"

#include <tavrix_app/camera_screens/camera_navigation_controller.h>
#include <tavrix_app/session/sdk_session.h>
#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/screen_targets.h>

#include <platform/image/codec.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/notification_center.h>
#include <platform/queues.h>
#include <platform/strings.h>

namespace tavrix {
using namespace platform::ui;

// ---- Set-up and appearance ----

CameraMediaBrowser::CameraMediaBrowser(AppContextRef context) : MediaBrowser("CameraMediaBrowser", std::move(context)) {}

void CameraMediaBrowser::viewDidLoad()
{
    MediaBrowser::viewDidLoad();
    if (AppDelegate *app = context_->application())
        selfCollection = app->albumCollection();
    CameraMediaManager &list = cameraListOf(*mediaSeamsOf(*context_));
    // placeSelected gives the list and the selected item's index in it. The index is read only
    // when the list is not empty; an empty list leaves currentMedia null.
    std::tie(mediaList, currentIndex) = placeSelected(list.getMediaList(), list.getSelected());
    currentMedia = mediaList.empty() ? nullptr : mediaList[currentIndex];
    indicatorView->startAnimating();
    isLoadFinished = false;
    showIndex();
    // The first load is the only one that reports a lost camera or a failed quick view.
    load(true);
}

void CameraMediaBrowser::viewDidAppear(bool animated)
{
    MediaBrowser::viewDidAppear(animated);
    platform::NotificationCenter &centre = *context_->notificationCenter();
    // Clearing first keeps repeated appearances from registering the two observers twice.
    // Disappearing clears them again, so they act only while the browser is shown.
    centre.removeAll(this);
    auto me = std::static_pointer_cast<CameraMediaBrowser>(shared_from_this());
    platform::addWeakObserver(centre, platform::kWillResignActiveNotification, me,
                              &CameraMediaBrowser::applicationEnterBack);
    platform::addWeakObserver(centre, platform::kDidBecomeActiveNotification, me,
                              &CameraMediaBrowser::applicationBecomeActive);
}

void CameraMediaBrowser::viewDidDisappear(bool animated)
{
    MediaBrowser::viewDidDisappear(animated);
    context_->notificationCenter()->removeAll(this);
}

Screen *CameraMediaBrowser::holderContainer() const
{
    // Presented over the library, which sits in the camera container.
    if (Screen *presenter = presentingScreen())
        return presenter->navigationContainer() ? static_cast<Screen *>(presenter->navigationContainer()) : presenter;
    return navigationContainer();
}

// ---- Loading ----

std::shared_ptr<platform::Image> CameraMediaBrowser::getRemoteQuickView(SDKSession &session, const MediaPtr &item,
                                                                        bool *undecodable)
{
    // Cleared first, so every early return below leaves it false. Only bytes that arrived but did
    // not decode set it.
    if (undecodable)
        *undecodable = false;
    auto camera = std::dynamic_pointer_cast<CameraMedia>(item);
    const WcamFile *file = camera ? camera->iFile() : nullptr;
    if (!file)
        return nullptr;
    auto files = session.mFileOperation();
    std::unique_ptr<WcamFrameBuffer> buffer =
        camera->mediaType() == MarkCameraPhoto ? files->getQuickview(*file) : files->getThumbnail(*file);
    if (!buffer)
        return nullptr;
    // The frame size comes from the camera: only a size inside the buffer is read.
    const int size = buffer->getFrameSize();
    if (size <= 0 || size > buffer->getBufferSize() || !buffer->getBuffer())
        return nullptr;
    // The bytes are copied out and the camera's buffer is released before decoding, so the decode
    // works only on the copy.
    std::vector<std::uint8_t> bytes(buffer->getBuffer(), buffer->getBuffer() + size);
    buffer.reset();
    std::string error;
    auto image = platform::decodeImage(bytes.data(), bytes.size(), &error);
    if (!image && undecodable)
        *undecodable = true;
    if (!image)
        platform::logLine("camera browser: picture of %s not decoded: %s", file->getName().c_str(), error.c_str());
    return image;
}

void CameraMediaBrowser::load(bool first)
{
    isLoadFinished = false;
    // Each load bumps the generation, and a reply carrying an older one is dropped. For example,
    // with loads 3 and 4 in flight, load 3's reply sees 4 and does nothing, so only the newest
    // load lands.
    const std::uint64_t generation = ++loadGeneration_;
    // The item is taken now, so the reply belongs to the media current at the call even if the
    // user moves on.
    MediaPtr item = currentMedia;
    std::weak_ptr<Screen> weak = weak_from_this();
    context_->globalQueues()->async(platform::QueuePriority::Default, [weak, item, generation, first,
                                                                       main = context_->mainQueue(),
                                                                       camera = context_->cameraPort()] {
        bool undecodable = false;
        std::shared_ptr<const platform::Image> image = getRemoteQuickView(camera->session(), item, &undecodable);
        // A picture that did not come may not have come because the camera went silent, which
        // its connection watch says only later: a camera that does not answer a small question
        // either is lost, and that is the one thing to say.
        const bool answers = image || undecodable || !first || camera->answers();  // only a first load says anything
        main->post([weak, item, image, undecodable, answers, generation, first] {
            auto self = std::static_pointer_cast<CameraMediaBrowser>(weak.lock());
            // The reply is dropped if the browser is gone, a newer load started or the browser is
            // quitting.
            if (!self || generation != self->loadGeneration_ || self->willQuit())
                return;
            // A later load that fails says nothing. For a first load, a silent camera means the
            // camera is lost; otherwise checkCameraState decides. Either way the spinner stops and
            // the load counts as finished.
            if (!image) {
                if (first && !answers)
                    self->cameraLost();
                else if (first)
                    self->checkCameraState(undecodable);
                self->indicatorView->stopAnimating();
                self->isLoadFinished = true;
                return;
            }
            self->currentImgRef = image;
            const std::string calibration = SDKSession::calibrationFilePath().string();
            const int type = static_cast<int>(item->mediaType());
            // A first load, or one with no models yet, fetches the mark data. A later load with
            // models updates them for the new picture's size and type.
            if (!first && !self->modelsArray().empty())
                self->updateMarkDataOnBack(calibration, image->width, image->height, type);
            else
                self->fetchMarkDataOnBack(calibration, image->width, image->height, type);
            self->setupTextureWithImage(image);
        });
    });
}

void CameraMediaBrowser::loadCurrent()
{
    load(false);
}

bool CameraMediaBrowser::isVideo() const
{
    return currentMedia && currentMedia->mediaType() == MarkCameraVideo;
}

void CameraMediaBrowser::checkCameraState(bool undecodable)
{
    // A camera that is gone is the container's to report. Bytes that came but are no picture are
    // a different trouble from none coming: the text says which.
    if (context_->cameraPort()->session().checkWifiConnection())
        showAlertDialog(platform::L(undecodable ? "quickview_not_picture" : "get_quickview_failed"), "", 1,
                        platform::L("confirm"));
}

void CameraMediaBrowser::cameraLost()
{
    // The camera side's alert is the one, whether its connection watch or this screen noticed
    // first: it shows once, and its button closes the camera side. Outside one (nobody else
    // would say it), the screen says the same and leaves on its button.
    if (auto *container = dynamic_cast<CameraNavigationController *>(holderContainer())) {
        container->showDisconnectAlert();
        return;
    }
    showAlertDialog(platform::L("camera_disconnect"), "", 1, platform::L("confirm"));
}

bool CameraMediaBrowser::cameraLossShown() const
{
    auto *container = dynamic_cast<CameraNavigationController *>(holderContainer());
    // True only when a camera container holds the browser and its disconnect alert is up.
    return container && container->disconnectAlert();
}

void CameraMediaBrowser::loadFailed()
{
    showAlertDialog(platform::L("invalid_file"), "", 1, platform::L("confirm"));
}

// ---- Actions ----

void CameraMediaBrowser::backAction()
{
    // With a picture loaded, leaving goes through handleBackAction. Without one, GL is released
    // before the dismissal.
    if (currentImgRef) {
        handleBackAction();
        return;
    }
    releaseGL();
    dismiss(true);
}

void CameraMediaBrowser::downloadAction()
{
    // The tags 0 (download) and 1 (delete) are what actionSheetClicked reads to choose the
    // operation.
    showActionSheet("", platform::L("cancel_string"), platform::L("download_confirm"), 0, SheetStyle::Plain);
}

void CameraMediaBrowser::deleteAction()
{
    showActionSheet("", platform::L("cancel_string"), platform::L("start_delete"), 1, SheetStyle::Destructive);
}

void CameraMediaBrowser::actionSheetClicked(ActionSheet &sheet, int buttonIndex)
{
    // Only the confirm button acts, and only on a current item.
    if (buttonIndex != kSheetConfirmIndex || !currentMedia)
        return;
    auto pool = std::make_shared<EditPool>();
    pool->assign({currentMedia});
    std::weak_ptr<Screen> weak = weak_from_this();
    // The blocks hold only a weak reference. Each one locks it and does nothing once the browser
    // is gone, so a running operation does not keep the browser alive.
    auto self = [weak] { return std::static_pointer_cast<CameraMediaBrowser>(weak.lock()); };
    if (sheet.tag == 0) {
        if (!selfCollection) {
            // selfCollection comes from the application in viewDidLoad. Without it nothing is
            // downloaded.
            showAlertDialog(platform::L("ablum_authorized_denied"), "", 0, platform::L("confirm"));
            return;
        }
        downloadRef = DownloadOperation::initWithOperationArray(pool, context_);
        downloadRef->setControllerRef(weak);
        downloadRef->setSelfCollection(selfCollection);
        downloadRef->setFinishedBlock([self] {
            if (auto s = self()) {
                // One saved file counts as success. Otherwise the operation's own failure text is
                // shown, or "download_failed" if the operation is already gone.
                const bool saved = s->downloadRef && s->downloadRef->successCount() > 0;
                const std::string failed = s->downloadRef ? s->downloadRef->failedTextKey() : "download_failed";
                s->showAlertDialog(platform::L(saved ? "download_success" : failed), "", 0, platform::L("confirm"));
                s->downloadRef.reset();
            }
        });
        // A run ends through one block: this alert is the only one of a failed download. A file
        // that did not come because the camera went silent is the camera side's loss instead.
        downloadRef->setFailedBlock([self] {
            auto s = self();
            if (!s)
                return;
            // The text key is read before the reset clears the operation that holds it.
            const std::string failed = s->downloadRef ? s->downloadRef->failedTextKey() : "download_failed";
            s->downloadRef.reset();
            s->tellFailureOnceAnswered(failed);
        });
        downloadRef->startDownload();
    } else if (sheet.tag == 1) {
        deleteRef = DeleteOperation::initWithOperationArray(pool, context_);
        deleteRef->setControllerRef(weak);
        deleteRef->setFinishedBlock([self] {
            if (auto s = self())
                s->deleteFinish();
        });
        // The deletion may have failed because the camera went silent: one that does not answer
        // a small question either is lost, and the camera side's one alert says that instead.
        deleteRef->setFailedBlock([self] {
            auto s = self();
            if (!s)
                return;
            s->deleteRef.reset();
            s->tellFailureOnceAnswered("operation_failed");
        });
        deleteRef->startDelete();
    }
}

void CameraMediaBrowser::tellFailureOnceAnswered(const std::string &textKey)
{
    std::weak_ptr<CameraMediaBrowser> weak = std::static_pointer_cast<CameraMediaBrowser>(shared_from_this());
    // The reply arrives later on a callback. A camera that does not answer is reported as lost.
    // One that answers gets the failure text, unless the camera side's loss alert is already up,
    // so the user sees a single alert.
    askWhetherCameraAnswers(*context_, [weak, textKey](bool answers) {
        auto s = weak.lock();
        if (!s || s->willQuit())
            return;
        if (!answers)
            s->cameraLost();
        else if (!s->cameraLossShown())
            s->showAlertDialog(platform::L(textKey), "", 0, platform::L("confirm"));
    });
}

void CameraMediaBrowser::deleteFinish()
{
    // The cached picture of the deleted file is dropped before the base class finishes the
    // deletion.
    if (auto camera = std::dynamic_pointer_cast<CameraMedia>(currentMedia))
        imageCacheOf(*mediaSeamsOf(*context_)).removeImageForFileKey(camera->iFile());
    MediaBrowser::deleteFinish();
}

void CameraMediaBrowser::playVideoAction()
{
    if (!currentMedia)
        return;
    // The camera list's selection tells the player which item to play.
    cameraListOf(*mediaSeamsOf(*context_)).setSelected(currentMedia);
    auto player = Storyboard::instantiate("Camera", "RemoteVideoPlayer");
    if (!player)
        return;  // logged by the registry
    if (auto target = std::dynamic_pointer_cast<RenderTypeTarget>(player))
        target->setRenderType(RenderTypeImage);
    present(player, true);
}

void CameraMediaBrowser::alertViewClickedButtonAtIndex(Alert &alert, int)
{
    // Tag 2, from the failed reconnection, dismisses the whole holder. Tag 1, from the load and
    // camera alerts, goes back. Other tags do nothing.
    if (alert.tag == 2) {
        if (Screen *holder = holderContainer())
            holder->dismiss(true);
    } else if (alert.tag == 1) {
        backAction();
    }
}

// ---- Background ----

void CameraMediaBrowser::handleDisconnected()
{
    // A background queue: the GL state is the main thread's.
    std::weak_ptr<Screen> weak = weak_from_this();
    // Hops to the main queue and releases GL only if the browser still exists then.
    context_->mainQueue()->post([weak] {
        if (auto self = std::static_pointer_cast<CameraMediaBrowser>(weak.lock()))
            self->releaseGL();
    });
}

void CameraMediaBrowser::applicationEnterBack()
{
    // Running operations are cancelled and the container stops watching the connection when the
    // application goes inactive.
    if (downloadRef)
        downloadRef->cancelOperation();
    if (deleteRef)
        deleteRef->cancelOperation();
    if (auto *container = dynamic_cast<CameraNavigationController *>(holderContainer()))
        container->deleConnectionListener();
}

void CameraMediaBrowser::applicationBecomeActive()
{
    auto *container = dynamic_cast<CameraNavigationController *>(holderContainer());
    // If the connection still holds, watching resumes at once. Otherwise a reconnection runs on a
    // low-priority queue.
    if (context_->cameraPort()->session().checkWifiConnection()) {
        if (container)
            container->addConnectionListener();
        return;
    }
    std::weak_ptr<Screen> weak = weak_from_this();
    context_->globalQueues()->async(platform::QueuePriority::Low, [weak, main = context_->mainQueue(),
                                                                   camera = context_->cameraPort()] {
        SDKSession &s = camera->session();
        // Reconnecting counts as a success only if the session is prepared; its clients are set up
        // only then.
        const bool ok = s.runConnection([&s] {
            if (!s.prepareSession())
                return false;
            s.initialClients();
            return true;
        });
        main->post([weak, ok] {
            auto self = std::static_pointer_cast<CameraMediaBrowser>(weak.lock());
            if (!self)
                return;
            if (!ok) {
                // A failed reconnection raises tag 2, whose button dismisses the holder.
                self->showAlertDialog(platform::L("connect_camera_error"), "", 2, platform::L("confirm"));
                return;
            }
            // After a successful reconnection the container's connection watch is added again.
            if (auto *c = dynamic_cast<CameraNavigationController *>(self->holderContainer()))
                c->addConnectionListener();
        });
    });
}

}  // namespace tavrix
