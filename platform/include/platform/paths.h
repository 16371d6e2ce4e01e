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
    /// $XDG_DATA_HOME/tavrix360, else ~/.local/share/tavrix360. Creates it (mode 0700) with
    /// Documents/, tmp/ and Photos/ (0700; existing ones are made 0700 too, never through a
    /// symbolic link). Returns false only when the folder itself cannot be made or opened; a folder that
    /// cannot be written, or a subfolder that cannot be made, is kept in problem().
    static bool init(const std::optional<std::string> &home);
    /// Why the data folder cannot be used as it should ("the data folder ... cannot be written:
    /// Read-only file system"), as init() found it; empty when nothing is wrong.
    static std::string problem();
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
