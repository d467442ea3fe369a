// The loader state the live compile's worker thread touches while it opens
// a published library (the loader's message, the cache root and its
// canonical form) beside the emulation thread's own loader calls. Built
// into the ThreadSanitizer test program as well, where an unguarded
// access fails the run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/tests/exec_fixture.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_exec.h"

namespace fs = std::filesystem;

namespace {

class OverlayLoaderThreads : public ExecTest {
protected:
    fs::path root;
    void SetUp() override {
        ExecTest::SetUp();
        ovl_reset_all();
        root = fs::temp_directory_path() / ("qv_ovl_threads_" + std::to_string(getpid()));
        fs::remove_all(root);
    }
    void TearDown() override {
        ovl_reset_all();
        fs::remove_all(root);
        ExecTest::TearDown();
    }
};

// The worker opens publications (here under a cache root that does not
// exist yet, so each one is rejected with a message) while the emulation
// thread sets and reads the loader's message and checks publications of
// its own. Every message read is one whole message.
TEST_F(OverlayLoaderThreads, WorkerAndEmulationThreadShareTheLoaderState) {
    ovl_configure((root / "cache").string(), "game", 1u);
    const std::string published = (root / "cache" / "800E1000_00000001.so").string();
    std::atomic<bool> go{false};
    std::thread worker([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 300; ++i) EXPECT_EQ(ovl_publish_open(published), nullptr);
    });
    go.store(true);
    const std::string rejected = "publication rejected: cache root " + (root / "cache").string() + " does not canonicalize";
    for (int i = 0; i < 300; ++i) {
        ovl_set_message("emulation thread message %d", i % 10);
        std::string canon;
        EXPECT_FALSE(ovl_publish_check(published, &canon));
        const std::string m = ovl_last_message();
        EXPECT_TRUE(m == rejected || m.rfind("emulation thread message ", 0) == 0) << m;
    }
    worker.join();
    // Once the root exists, both threads see the same canonical root.
    fs::create_directories(root / "cache");
    std::thread checker([&] {
        std::string canon;
        for (int i = 0; i < 100; ++i) EXPECT_FALSE(ovl_publish_check((root / "elsewhere.so").string(), &canon));
    });
    for (int i = 0; i < 100; ++i) {
        std::string canon;
        EXPECT_FALSE(ovl_publish_check(published, &canon));  // in the root, but no such file
    }
    checker.join();
}

}  // namespace
