// The set-up before each input of fuzz targets that read the application's own JSON files: one
// private folder per process, emptied of what the last input left, and the log silenced once.
#pragma once

#include <platform/log.h>

#include "fuzz_temp_file.h"

#include <string>

namespace fuzz {

/// The process's folder, emptied; null when it could not be made.
inline const TempFolder *freshJsonFolder()
{
    static TempFolder folder;
    static const bool quiet = (platform::setLogSink([](const std::string &) {}), true);
    (void)quiet;
    if (!folder.ok())
        return nullptr;
    folder.clear();
    return &folder;
}

}  // namespace fuzz
