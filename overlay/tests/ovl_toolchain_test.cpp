// The toolchain worker's choices: which compiler backend serves the live
// compile, and whether the bundled toolchain was built for this runtime.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "overlay/ovl_autocompile.h"
#include "overlay/ovl_capture.h"
#include "overlay/ovl_toolchain.h"

namespace fs = std::filesystem;

namespace {

// The environment value wins when it is a known word, even "auto" over a configured "tcc"; an
// empty or unknown one falls back to the configured text. Only "auto" then depends on whether gcc
// was found: an explicit "gcc" gives 1 even with gcc_found 0, and "auto-no-gcc" gives 3 even with
// gcc_found 1.
TEST(OverlayToolchain, BackendResolution) {
    struct Case {
        const char *env;  // PSX_OVERLAY_BACKEND, null = unset
        const char *configured;
        int gcc_found;
        // 1 is gcc and 3 is tcc, as the name checks at the end of the test spell out.
        int kind;
    } cases[] = {
        {nullptr, "", 1, 1},           {nullptr, "", 0, 3},          {nullptr, "auto", 1, 1},
        {nullptr, "auto", 0, 3},       {nullptr, "gcc", 0, 1},       {nullptr, "tcc", 1, 3},
        {nullptr, "auto-no-gcc", 1, 3}, {nullptr, "clang", 1, 1},    // unknown text keeps the default
        {"tcc", "gcc", 1, 3},          {"gcc", "tcc", 0, 1},         {"auto-no-gcc", "gcc", 1, 3},
        {"", "tcc", 1, 3},             {"nonsense", "tcc", 1, 3},    {"auto", "tcc", 1, 1},
    };
    for (const Case &c : cases) {
        // Null and "" are different rows, so null has to remove the variable rather than set it
        // empty; this also clears the previous row's value.
        if (c.env) setenv("PSX_OVERLAY_BACKEND", c.env, 1);
        else unsetenv("PSX_OVERLAY_BACKEND");
        EXPECT_EQ(ovl_backend_resolve(c.configured, c.gcc_found), c.kind)
            << (c.env ? c.env : "(unset)") << " / " << c.configured << " / " << c.gcc_found;
    }
    // The calls below must resolve from their argument alone, and the environment is shared with
    // later tests in this process.
    unsetenv("PSX_OVERLAY_BACKEND");
    // The choice is logged with what was asked for and whether gcc was found.
    testing::internal::CaptureStdout();
    // Both calls end at tcc, the first for lack of gcc and the second despite having it; the log
    // keeps the two apart by its want and gcc_toolchain fields.
    ovl_backend_resolve("auto", 0);
    ovl_backend_resolve("auto-no-gcc", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quorvanix: backend resolved: want=auto effective=tcc (gcc_toolchain=0)\n"
              "quorvanix: backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)\n");
    EXPECT_STREQ(ovl_backend_name(1), "gcc");
    EXPECT_STREQ(ovl_backend_name(3), "tcc");
    // 4 and 7 name requests: no row above resolves to either.
    EXPECT_STREQ(ovl_backend_name(4), "auto-no-gcc");
    EXPECT_STREQ(ovl_backend_name(7), "auto");
}

// Only a hash that is present and differs refuses the toolchain; a missing header or one without
// the define passes. The hashes compare as numbers, so 0x1234abcdu in the header matches
// 0x1234ABCDu here.
TEST(OverlayToolchain, AStaleToolchainHeaderIsRefusedNamingBothHashes) {
    const fs::path dir = fs::temp_directory_path() / ("qv_ovl_tc_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Case {
        const char *name;
        const char *header;  // null = no header file
        bool usable;
    } cases[] = {
        {"no header", nullptr, true},
        {"this build's hash", "#define PSX_OVERLAY_CODEGEN_HASH 0x1234abcdu\n", true},
        {"another hash", "#define PSX_OVERLAY_CODEGEN_HASH 0x0badf00du\n", false},
        {"no hash in it", "// nothing here\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The reason is read by a separate call after the check, so each row starts from a reset:
        // the row after the refused one expects null again.
        ovl_autocompile_reset();
        fs::remove(dir / "overlay_codegen_hash.h");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the check reads it.
        if (c.header) std::ofstream(dir / "overlay_codegen_hash.h") << c.header;
        EXPECT_EQ(ovl_toolchain_hash_check(dir.string(), 0x1234ABCDu), c.usable);
        const char *why = ovl_autocompile_degraded_reason();
        if (c.usable) {
            EXPECT_EQ(why, nullptr);
        } else {
            // Fatal on purpose: the lines below build a std::string from this pointer, which must
            // not be null.
            ASSERT_NE(why, nullptr);
            EXPECT_NE(std::string(why).find("0x0badf00d"), std::string::npos) << why;
            EXPECT_NE(std::string(why).find("0x1234abcd"), std::string::npos) << why;
        }
    }
    ovl_autocompile_reset();
    fs::remove_all(dir);
}

TEST(OverlayToolchain, CompileCommandIsAnArgumentVector) {
    // The empty fourth argument becomes the default "game.toml", and the hash is written as eight
    // hex digits without a prefix: 0xABC gives "00000abc".
    const auto argv = ovl_build_autocompile_cmd("/opt/q t/overlay_toolchain", "/s/captures.json", "", "/c", "my game",
                                                0xABCu, "gcc", "/usr/bin/c++");
    const std::vector<std::string> want = {"/opt/q t/overlay_toolchain/qv-overlay-compile",
                                           "--captures", "/s/captures.json",
                                           "--game-toml", "game.toml",
                                           "--runtime-include", "/opt/q t/overlay_toolchain/include",
                                           "--out-dir", "/c",
                                           "--game-id", "my game",
                                           "--config-hash", "00000abc",
                                           "--compiler", "gcc",
                                           "--cc", "/usr/bin/c++"};
    EXPECT_EQ(argv, want) << "spaces stay inside their argument; nothing is quoted for a shell";
    const auto tcc = ovl_build_autocompile_cmd("/t", "/s", "/g.toml", "/c", "g", 1u, "tcc", "");
    // The program plus seven option and value pairs makes 15; the gcc command above has 17 because
    // of its "--cc" pair.
    EXPECT_EQ(tcc.size(), 15u) << "no compiler path argument";
    EXPECT_EQ(tcc.back(), "tcc");
}

}  // namespace

namespace {

// The tcc tier with the bundled toolchain is refused at start-up with its
// reason: no compile command is configured and nothing announces it as
// enabled; the gcc tier of the same toolchain is configured.
TEST(OverlayToolchain, BundledTccTierIsRefusedAtConfiguration) {
    const fs::path dir = fs::temp_directory_path() / ("qv_ovl_tier_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "overlay_toolchain" / "include");
    // An empty file is enough for the gcc row to be announced as enabled: configuration does not
    // depend on the compiler's content.
    std::ofstream(dir / "overlay_toolchain" / "qv-overlay-compile") << "";
    // A backend set in the environment would override in.backend and give both rows the same tier.
    unsetenv("PSX_OVERLAY_BACKEND");
    unsetenv("PSX_OVERLAY_AUTOCOMPILE_CMD");
    unsetenv("PSX_OVERLAY_AUTOCOMPILE_OFF");
    struct Row {
        const char *backend;
        bool configured;
        const char *line;
    } rows[] = {
        {"tcc", false, "quorvanix: tcc tier refused: the bundled overlay compiler builds the generated C++ with gcc only"},
        {"gcc", true, "quorvanix: overlay autocompile enabled (gcc)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.backend);
        ovl_autocompile_reset();
        OvlToolchainInputs in;
        in.exe_dir = dir.string();
        in.project_root = dir.string();
        in.game_id = "tier-test";
        in.backend = r.backend;
        testing::internal::CaptureStdout();
        ovl_toolchain_worker(in);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(r.line), std::string::npos) << out;
        EXPECT_EQ(ovl_autocompile_configured(), r.configured);
        if (!r.configured) { EXPECT_EQ(out.find("overlay autocompile enabled"), std::string::npos) << out; }
    }
    // The gcc row leaves a compile command configured, so this state is dropped before the
    // toolchain folder is deleted.
    ovl_autocompile_reset();
    ovl_provider_install(0);
    ovl_capture_reset();
    fs::remove_all(dir);
}

}  // namespace
