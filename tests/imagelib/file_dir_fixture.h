// A fresh folder under /tmp per test for the image library's file entries, removed afterwards,
// and files written into it.
#pragma once

#include <mediagen/container_writer.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class FileDirFixture : public testing::Test {
public:
    // `prefix` names the folder: /tmp/<prefix>_XXXXXX.
    explicit FileDirFixture(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override
    {
        std::string tmpl = "/tmp/" + prefix_ + "_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes `bytes` to `name` in the folder; its path.
    std::string write(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        const std::string path = dir_ + "/" + name;
        EXPECT_TRUE(mediagen::writeFile(path, bytes));
        return path;
    }

    std::string dir_;

private:
    std::string prefix_;
};
