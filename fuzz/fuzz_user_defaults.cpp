// Fuzzes the user defaults' loading of defaults.json (a file the user may edit, cut or replace):
// the size cap, the depth bound, the typed reads, and the write-back of what was loaded.
#include <platform/user_defaults.h>

#include "fuzz_json_folder.h"
#include "fuzz_quiet_log.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::TempFolder *folder = fuzz::freshJsonFolder();
    if (!folder || !folder->write("defaults.json", data, size))
        return 0;
    {
        platform::UserDefaults defaults(folder->path() / "defaults.json");
        for (const char *key : {"DeviceUUID", "LoadGuide", "controller_sum", "ratio", ""}) {
            (void)defaults.getString(key);
            (void)defaults.getBool(key);
            (void)defaults.getInt(key);
            (void)defaults.getDouble(key);
        }
        defaults.setBool("LoadGuide", true);  // writes back everything that was loaded
    }
    platform::UserDefaults reopened(folder->path() / "defaults.json");
    (void)reopened.getBool("LoadGuide");
    return 0;
}
