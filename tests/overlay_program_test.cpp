// The native overlay cache end to end: the run-time code test program (a
// kernel read from its disc that no build step translates) under a
// game.toml that turns the cache on. The first run captures the code and
// the background compile publishes a library that then runs natively with
// the interpreter's results; the second run finds it in the cache. A
// compile command that fails or hangs never stops the game.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include "content/runtime/result.h"
#include "tests/program_run.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t word_at(const std::string &ram, uint32_t offset) {
    uint32_t v = 0;
    if (offset + 4 <= ram.size()) std::memcpy(&v, ram.data() + offset, 4);
    return v;
}

// A counter of the shutdown summary ("key=N"), or -1.
long long counter(const std::string &out, const std::string &line_start, const std::string &key) {
    size_t at = out.find(line_start);
    if (at == std::string::npos) return -1;
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("\\b" + key + "=(-?[0-9]+)"))) return -1;
    return std::stoll(m[1]);
}

const char *kCache = "quorvanix: overlay cache:";
const char *kCompile = "quorvanix: overlay autocompile:";

class OverlayProgram : public ::testing::Test {
protected:
    ProgramInstall install{true};
    void SetUp() override {
        if (!fs::exists(QV_OVL_RUNTIME_DISC)) GTEST_SKIP() << "no guest content in this build";
        fs::copy(fs::path(QV_BIN_DIR) / "overlay_toolchain", install.dir / "overlay_toolchain",
                 fs::copy_options::recursive);
    }
    void game_toml(const std::string &runtime_extra, const std::string &sections = "") {
        std::ofstream(install.dir / "game.toml") << "[game]\nname = \"Run-time code\"\nid = \"ovlrt\"\nexe = \""
                                                 << QV_OVL_RUNTIME_EXE << "\"\n\n[recompiler]\nseeds = \"seeds.toml\"\n\n"
                                                 << sections << "[runtime]\noverlay_cache = true\n"
                                                 << runtime_extra;
    }
    ProgramRun run(std::vector<std::string> env) {
        env.push_back("PSX_RESULT_DUMP=" + (install.dir / "ram.bin").string());
        return program_run(install.exe, {"--headless", "--game", (install.dir / "game.toml").string(), "--disc",
                                         QV_OVL_RUNTIME_DISC},
                           install.dir, env, 240000);
    }
    void expect_passing_block() {
        std::string ram = read_file(install.dir / "ram.bin");
        ASSERT_GE(ram.size(), size_t(0x200000));
        const uint32_t b = QV_RESULT_PHYS;
        EXPECT_EQ(word_at(ram, b + QV_RESULT_OFF_STATE), QV_RESULT_STATE_DONE);
        EXPECT_EQ(word_at(ram, b + QV_RESULT_OFF_TESTS), 6u);
        EXPECT_EQ(word_at(ram, b + QV_RESULT_OFF_FAILURES), 0u)
            << "first failing check " << word_at(ram, b + QV_RESULT_OFF_FIRST_FAILURE);
    }
};

// Widescreen sites inside the code read at run time (the picture stays 4:3
// here, so they keep the plain results the program checks): the compile
// command takes them from the game file and the library is built with them,
// else the runtime would name each one it lacks.
const char *kKernelSites =
    "[widescreen]\nsprite_tag_funcs = [\"80100000\"]\nsprite_anchor_addr = \"80002000\"\n\n"
    "[widescreen.cull]\nslti_sites = [\"80100008\"]\nbltz_sites = [\"80100010\"]\n\n";
const char *kLacking = "is not in native overlay library";

TEST_F(OverlayProgram, CapturedCodeIsCompiledAndRunsNativelyThenComesFromTheCache) {
    game_toml("", kKernelSites);
    // The frame poll waits for the running compile, so the library arrives
    // at a known point of the guest's run.
    ProgramRun first = run({"PSX_OVERLAY_AUTOCOMPILE_WAIT=1", "PSX_RUNTIME_PERF_DIAG=1",
                            "PSX_RUNTIME_PERF_DIAG_MS=250"});
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    expect_passing_block();
    // That wait is the provider's poll, timed on its own in the developer
    // cadence lines (apart from the capture writers' tick).
    double poll_ms = 0.0;
    const std::regex poll("provider_poll=([0-9.]+) ms/s");
    for (auto it = std::sregex_iterator(first.out.begin(), first.out.end(), poll); it != std::sregex_iterator(); ++it)
        poll_ms = std::max(poll_ms, std::stod((*it)[1]));
    EXPECT_GT(poll_ms, 0.0) << first.out;
    EXPECT_GE(counter(first.out, kCompile, "published"), 1) << first.out;
    EXPECT_EQ(counter(first.out, kCompile, "fails"), 0) << first.out;
    EXPECT_GE(counter(first.out, kCache, "libraries"), 1) << first.out;
    EXPECT_EQ(first.err.find(kLacking), std::string::npos) << first.err;
    EXPECT_GT(counter(first.out, kCache, "native_calls"), 1000) << first.out;
    // The kernel rewritten in place: its library no longer matches and the
    // interpreter runs the new code (the program's check of 42 passed).
    EXPECT_GE(counter(first.out, kCache, "content_mismatches"), 1) << first.out;
    fs::path lib_dir = install.dir / "cache" / "ovlrt" / "gcc" / "linux-x64";
    bool kernel_library = false;
    for (auto &e : fs::recursive_directory_iterator(lib_dir))
        if (e.path().filename().string().rfind("80100000_", 0) == 0 && e.path().extension() == ".so")
            kernel_library = fs::exists(fs::path(e.path()).replace_extension(".ranges"));
    EXPECT_TRUE(kernel_library) << "the kernel's library and manifest are in the cache";

    // Second run: no compile at all; the library comes from the cache.
    ProgramRun second = run({"PSX_OVERLAY_AUTOCOMPILE_OFF=1", "PSX_OVERLAY_CACHE_INVENTORY=1"});
    ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
    expect_passing_block();
    EXPECT_NE(second.out.find("overlay autocompile disabled by environment"), std::string::npos);
    EXPECT_NE(second.err.find("overlay cache scan: "), std::string::npos) << second.err;
    EXPECT_EQ(counter(second.out, kCompile, "runs"), 0);
    EXPECT_GT(counter(second.out, kCache, "native_calls"), 1000) << second.out;
    EXPECT_EQ(second.err.find(kLacking), std::string::npos) << second.err;
}

TEST_F(OverlayProgram, FailingAndHangingCommandsNeverStopTheGame) {
    struct Case {
        const char *name;
        const char *command;
        std::vector<std::string> env;
        const char *key;
    } cases[] = {
        {"fails", "/bin/false", {"PSX_OVERLAY_AUTOCOMPILE_WAIT=1"}, "fails"},
        {"hangs", "/bin/sleep 60", {"PSX_OVERLAY_AUTOCOMPILE_WAIT=1", "PSX_OVERLAY_AUTOCOMPILE_TIMEOUT_MS=1500"},
         "timeouts"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        game_toml(std::string("overlay_autocompile_cmd = \"") + c.command + "\"\n");
        auto t0 = std::chrono::steady_clock::now();
        ProgramRun r = run(c.env);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(50));
        expect_passing_block();
        EXPECT_GE(counter(r.out, kCompile, "runs"), 1) << r.out;
        EXPECT_GE(counter(r.out, kCompile, c.key), 1) << r.out;
        EXPECT_EQ(counter(r.out, kCache, "native_calls"), 0) << r.out;
    }
}

}  // namespace
