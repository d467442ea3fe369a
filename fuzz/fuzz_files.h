// Helpers for fuzz targets whose readers take a path: the input is written
// to a file in a folder of this process's own, created once.
#pragma once
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

inline const std::filesystem::path &fuzz_dir() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d =
            std::filesystem::temp_directory_path() / ("qv-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        // libFuzzer ends a run without running exit handlers, so each run
        // leaves its folder: the folders of runs that have ended go here.
        std::error_code ec;
        for (std::filesystem::directory_iterator it(d.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
            const std::filesystem::path &entry = it->path();
            const std::string name = entry.filename().string();
            if (name.rfind("qv-fuzz-", 0) != 0 || name.size() > 20) continue;
            const std::string digits = name.substr(8);
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
            const long pid = std::strtol(digits.c_str(), nullptr, 10);
            if (pid > 0 && pid != long(::getpid()) && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
                std::error_code rec;
                std::filesystem::remove_all(entry, rec);
            }
        }
        return d;
    }();
    return dir;
}

inline std::filesystem::path fuzz_write(const std::string &name, const void *data, size_t size) {
    std::filesystem::path p = fuzz_dir() / name;
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char *>(data), std::streamsize(size));
    return p;
}
