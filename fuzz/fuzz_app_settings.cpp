// Fuzzes the application settings' loading of settings.json (the user's own file): the size cap,
// the depth bound and the conversion of members to setting values.
#include <platform/app_settings.h>

#include "fuzz_quiet_log.h"
#include "fuzz_temp_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::TempFolder folder;
    if (!folder.ok() || !folder.write("settings.json", data, size))
        return 0;
    platform::AppSettings settings({{"camera_address", "192.168.1.1", false}, {"share_app_secret", "x", true}},
                                   folder.path() / "settings.json");
    (void)settings.get("camera_address");
    (void)settings.fromFile("ptp_port");
    settings.logSummary();
    return 0;
}
