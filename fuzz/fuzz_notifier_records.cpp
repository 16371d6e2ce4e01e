// Fuzzes the reading of delivered notification records at start-up: one record file of the input
// beside a good one, which must survive whatever the other holds.
#include <platform/notifier.h>

#include "fuzz_json_folder.h"
#include "fuzz_quiet_log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::TempFolder *folder = fuzz::freshJsonFolder();
    if (!folder)
        return 0;
    platform::Notifier notifier(folder->path());
    notifier.presentNow({"good", "kept", "confirm", "default"});
    if (!folder->write("input.json", data, size))
        return 0;
    bool kept = false;
    for (const auto &n : notifier.pending())
        kept = kept || (n.id == "good" && n.body == "kept");
    if (!kept)
        std::abort();  // a bad record must never cost the good one
    return 0;
}
