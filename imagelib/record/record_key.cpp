// The record cipher key: a setting whose default is the file format's constant. This file is the
// only place that holds the default; nothing prints or logs the key.
#include <pano/aes.h>

#include <cstring>
#include <mutex>

namespace {

std::mutex g_keyMutex;  // guards g_key
std::array<uint8_t, 16> g_key = {'5', '7', '3', '8', '4', '0', '6', '9',
                                 '5', '7', '3', '8', '4', '0', '6', '9'};

}  // namespace

std::array<uint8_t, 16> pano_record_key()
{
    std::lock_guard lock(g_keyMutex);
    return g_key;
}

void pano_record_key_set(const uint8_t key[16])
{
    if (!key)
        return;
    std::lock_guard lock(g_keyMutex);
    std::memcpy(g_key.data(), key, 16);
}
