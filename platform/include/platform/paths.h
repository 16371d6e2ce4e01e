// The application's data folder: documents, a private temporary folder, settings and the log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class Paths {
public:
    /// The folder under documents() that holds camera downloads in flight, one folder per camera
    /// handle. Nothing there outlives a transfer, so the launch empties it: what it finds is the
    /// part of a download that a killed run left behind.
    static constexpr const char *kDownloadsFolderName = "Downloads";

    /// Chooses the data folder: `home` (from --home) when given, else $TAVRIX360_HOME, else
    /// $XDG_DATA_HOME/tavrix360, else ~/.local/share/tavrix360. Creates it with Documents/ and
    /// a private tmp/ (mode 0700). Returns false when a folder cannot be made.
    static bool init(const std::optional<std::string> &home);
    /// Resolves the choice without creating anything.
    static std::filesystem::path resolveHome(const std::optional<std::string> &home);

    static std::filesystem::path home();
    static std::filesystem::path documents();
    static std::filesystem::path tmp();

    /// The folder of the application's resources (shaders, strings, images, sounds). The
    /// executable sets it from $TAVRIX_RESOURCE_DIR or its built-in path, tests from
    /// $TAVRIX_SOURCE_DIR/resources; empty until set.
    static std::filesystem::path resources();
    static void setResources(std::filesystem::path dir);
};

}  // namespace platform
