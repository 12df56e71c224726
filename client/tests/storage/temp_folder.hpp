// A fresh folder per test, removed afterwards, for the storage tests of every platform.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace ferrowyn {

namespace fs = std::filesystem;

// Gives each test its own folder from fresh_folder and deletes it in TearDown.
class TempFolder : public testing::Test {
  protected:
    void SetUp() override { folder_ = test::fresh_folder("ferrowyn-storage"); }
    void TearDown() override {
        std::error_code ignored;
        // Owner permissions are restored first so that a test which locked the folder still has it
        // removed; errors are ignored so teardown cannot fail a test.
        fs::permissions(folder_, fs::perms::owner_all, ignored);
        fs::remove_all(folder_, ignored);
    }
    // Bytes are written in binary, with no newline translation, so CRLF and invalid UTF-8 reach
    // the file unchanged.
    void put(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }
    std::string get(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            out.push_back(entry.path().filename().string());
        }
        // Sorted, so the result can be compared with a sorted list whatever order the directory
        // yields.
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path folder_;
};

}  // namespace ferrowyn
