// The set-up before each input of fuzz targets that read the application's own JSON files: one
// private folder per process, emptied of what the last input left.
#pragma once

#include "fuzz_temp_file.h"

namespace fuzz {

/// The process's folder, emptied; null when it could not be made.
inline const TempFolder *freshJsonFolder()
{
    static TempFolder folder;
    if (!folder.ok())
        return nullptr;
    folder.clear();
    return &folder;
}

}  // namespace fuzz
