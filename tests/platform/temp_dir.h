// A temporary folder per test, removed at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

struct TempDir {
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrix-test-XXXXXX").string();
        // mkdtemp fills in the XXXXXX of this buffer in place and creates the folder, so each
        // TempDir gets a folder of its own.
        path = mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::filesystem::path path;
};
