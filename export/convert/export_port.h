// The export flow's port over the screen's ControlCenter (see export_flow.h): the export task
// queue, the progress notification, the temporary files and the application's album. The
// notification centre, the album and the main queue are those of the screen's context.
#pragma once

#include <export/convert/export_flow.h>
#include <export/queue/control_center.h>

#include <tavrix_app/shell/app_context.h>

#include <platform/notification_center.h>

#include <memory>

namespace tavrix {

class ControlCenterExportPort : public ExportPort {
public:
    /// `context`: the notification centre the progress goes through, the album and the main
    /// queue.
    ControlCenterExportPort(std::shared_ptr<ControlCenter> controller, AppContextRef context);
    ~ControlCenterExportPort() override;  // no more progress reports reach the flow

    void start(const ExportRequest &request, std::function<void()> finished,
               std::function<void(double)> progress) override;
    void stop() override;
    bool isRunning() const override;
    ExportEnd lastEnd() const override;
    void endProgressReports() override;
    void reportProgress(double percent) override;
    void removeFile(const std::string &path) override;
    bool fileExists(const std::string &path) override;
    std::function<bool()> albumSave(const std::string &path, bool photo) override;

private:
    const std::shared_ptr<ControlCenter> controller_;
    const AppContextRef context_;  // never null
    // The centre the transcoder's reports are posted on: held while they are registered with it.
    const std::shared_ptr<platform::NotificationCenter> center_;
    bool reporting_ = false;  // the transcoder has center_ as its progress callback's user
};

}  // namespace tavrix
