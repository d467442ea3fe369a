/*
 * Chooses one output folder per process on first use and hands the same one to later callers. A
 * temporary folder made here is deleted by an exit handler unless test_output_keep was called; a
 * folder named by the environment is left alone.
 */
#include "tests/support/test_output.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The folder, made on first use; `owned` when it is this process's own
// temporary one. Guarded by `lock` (tests may ask from several threads).
std::mutex lock;
fs::path folder;
bool owned = false, keep = false;

void remove_at_exit() {
    std::lock_guard<std::mutex> g(lock);
    if (!owned || folder.empty()) return;
    if (keep) {
        std::fprintf(stderr, "test output kept in %s\n", folder.c_str());
        return;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace

fs::path test_output_dir() {
    std::lock_guard<std::mutex> g(lock);
    if (!folder.empty()) return folder;
    std::error_code ec;
    if (const char *v = std::getenv("QV_TEST_OUTPUT"); v && *v) {
        folder = v;
        fs::create_directories(folder, ec);
        return folder;
    }
    std::string pattern = (fs::temp_directory_path(ec) / "qv-test-output-XXXXXX").string();
    if (::mkdtemp(pattern.data())) {
        folder = pattern;
        owned = true;
        std::atexit(remove_at_exit);
    } else {
        // `owned` stays false here, so the shared temporary folder is not deleted at exit.
        folder = fs::temp_directory_path(ec);
    }
    return folder;
}

std::string test_output_path(const std::string &name) { return (test_output_dir() / name).string(); }

void test_output_keep() {
    // Called before taking the lock, because it takes the same mutex, which is not recursive.
    test_output_dir();
    std::lock_guard<std::mutex> g(lock);
    keep = true;
}
