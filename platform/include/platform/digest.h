// Hex digests: MD5 and HMAC-SHA1 of bytes, MD5 of a file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

/// 32 lower-case hex digits.
std::string md5Hex(std::string_view data);
/// 40 lower-case hex digits of HMAC-SHA1 keyed with `key`.
std::string hmacSha1Hex(std::string_view key, std::string_view data);
/// MD5 of a file's contents; "" when it cannot be read.
std::string md5FileHex(const std::filesystem::path &file);

}  // namespace platform
