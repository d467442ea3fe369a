// What the mod runtime's tests share: a folder of the test's own under the
// system's temporary folder, the runtime record reset before and after each
// test, and small file helpers.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/sha256.h"
#include "modrt/runtime.h"

inline void modrt_write(const std::filesystem::path &p, const std::string &text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string modrt_slurp(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string modrt_sha256_hex(const std::string &bytes) {
    return host_sha256_text(bytes.data(), bytes.size());
}

// A test with a fresh folder (`dir`, made before SetUp ends) and a fresh
// mod runtime; both are gone again after the test.
class ModTestDir : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("qv_modrt_" + std::to_string(getpid()) + "_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
        mod_state_reset();
    }
    void TearDown() override {
        mod_state_reset();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};
