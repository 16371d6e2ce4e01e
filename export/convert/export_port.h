// The export flow's port over the screen's ControlCenter (see export_flow.h): the export task
// queue, the progress notification, the temporary files and the application's album.
#pragma once

#include <export/convert/export_flow.h>
#include <export/queue/control_center.h>

#include <memory>

namespace tavrix {

class ControlCenterExportPort : public ExportPort {
public:
    explicit ControlCenterExportPort(std::shared_ptr<ControlCenter> controller);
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
};

}  // namespace tavrix
