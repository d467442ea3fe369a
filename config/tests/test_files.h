// Temporary folders and small fixture files for the configuration tests.
#pragma once
#include <filesystem>
#include <string>

struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    // Writes `text` to `name` (folders created) and returns the full path.
    std::filesystem::path write(const std::string &name, const std::string &text) const;
};

std::string read_text(const std::filesystem::path &p);

// The message of the exception `fn` throws, or "<no exception>".
template <typename Fn>
std::string thrown_message(Fn &&fn) {
    try {
        fn();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "<no exception>";
}
