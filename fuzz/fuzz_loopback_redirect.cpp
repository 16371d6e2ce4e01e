// Fuzzes the sign-in's loopback listener's reading of the browser's redirect target.
#include <publish/video_site_auth.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string target(reinterpret_cast<const char *>(data), size);
    if (auto query = tavrix::videosite::parseRedirectTarget(target))
        if (query->code.empty() && query->error.empty())
            __builtin_trap();
    (void)tavrix::videosite::base64UrlDecode(target);
    return 0;
}
