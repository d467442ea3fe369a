// A BIOS image that is not the bundled one: a second build of the project's
// BIOS (compiled for size, so every kernel and shell function sits
// elsewhere). With the toolchain beside the executable the first run builds
// a backend module for it into the cache and boots a test disc through it; a
// later run loads the module from the cache for another disc. Without the toolchain, and for
// files that are not BIOS images, the named BIOS is reported and the bundled
// one runs.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/program_run.h"

namespace fs = std::filesystem;

namespace {

bool text_has(const std::string &text, const std::string &needle) { return text.find(needle) != std::string::npos; }

// Guest instructions the run left to the interpreter (its closing line).
uint64_t interpreted(const std::string &out) {
    const size_t at = out.find("dirty_insns=");
    return at == std::string::npos ? ~0ull : std::stoull(out.substr(at + 12));
}

fs::path bios_disc_named(const std::string &stem) {
    for (const fs::path &d : program_discs())
        if (d.stem() == stem) return d;
    return {};
}

// The toolchain of the build, copied beside the private installation.
void install_toolchain(const fs::path &dir) {
    const fs::path from = fs::path(QV_BIN_DIR) / "overlay_toolchain";
    fs::copy(from, dir / "overlay_toolchain", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

fs::path cached_module(const fs::path &dir) {
    std::error_code ec;
    if (!fs::is_directory(dir / "cache" / "bios", ec)) return {};
    for (const auto &e : fs::recursive_directory_iterator(dir / "cache" / "bios", ec))
        if (e.path().extension() == ".so") return e.path();
    return {};
}

TEST(SecondBios, AModuleIsBuiltOnceAndBootsTheTestDiscs) {
    const fs::path rom = QV_BIOS2_ROM, first = bios_disc_named("events"), second = bios_disc_named("threads");
    if (!fs::exists(rom) || first.empty() || second.empty()) GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    install_toolchain(install.dir);
    const fs::path bios = install.dir / "second.bin";
    fs::copy_file(rom, bios);

    // First run: the module is built (the build's output is echoed), loaded
    // and made the active backend, and the program passes on it.
    const fs::path dump = install.dir / "ram.bin";
    ProgramRun r = program_run(install.exe, {"--headless", "--bios", bios.string(), "--disc", first.string()},
                               install.dir, {"PSX_RESULT_DUMP=" + dump.string()}, 600000);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(text_has(r.err, "Preparing your BIOS: Quorvanix BIOS (second build) is not part of this build")) << r.err;
    EXPECT_TRUE(text_has(r.out, "psx_bios_module: building QVBIOS2 backend from ")) << r.out;
    EXPECT_TRUE(text_has(r.out, "quorvanix-bios: wrote ")) << r.out;
    EXPECT_TRUE(text_has(r.out, "psx_bios_module: loaded ")) << r.out;
    EXPECT_TRUE(text_has(r.out, "quorvanix runtime: loading BIOS from " + bios.string())) << r.out;
    program_expect_passing_block(program_read_file(dump), first.stem().string());
    // The BIOS ran as translated code from the module: the interpreter
    // covered about as much as it does with the bundled BIOS and its
    // built-in translation (the test program itself is interpreted in both).
    const ProgramRun bundled = program_run(install.exe, {"--headless", "--disc", first.string()}, install.dir, {},
                                           120000);
    ASSERT_EQ(bundled.exit_code, 0) << bundled.err;
    EXPECT_LE(interpreted(r.out), interpreted(bundled.out) + interpreted(bundled.out) / 10 + 10000)
        << r.out << bundled.out;
    const fs::path module = cached_module(install.dir);
    ASSERT_FALSE(module.empty()) << "no module in the cache";
    EXPECT_NE(module.filename().string().find("QVBIOS2_"), std::string::npos) << module;

    // Second run, another disc: the cached module is loaded, nothing built.
    fs::remove(dump);
    r = program_run(install.exe, {"--headless", "--bios", bios.string(), "--disc", second.string()}, install.dir,
                    {"PSX_RESULT_DUMP=" + dump.string()}, 120000);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(text_has(r.out, "psx_bios_module: building")) << r.out;
    EXPECT_TRUE(text_has(r.out, "psx_bios_module: loaded " + module.string())) << r.out;
    program_expect_passing_block(program_read_file(dump), second.stem().string());
}

// Named BIOS files that cannot run are reported, and the bundled BIOS boots
// the disc in their place.
TEST(SecondBios, UnusableNamedFilesAreReportedAndTheBundledBiosRuns) {
    const fs::path rom = QV_BIOS2_ROM, disc = bios_disc_named("cpu_alu");
    if (!fs::exists(rom) || disc.empty()) GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    install_toolchain(install.dir);
    fs::create_directories(install.dir / "adir");
    std::ofstream(install.dir / "random.bin", std::ios::binary) << std::string(524288, '\x5A');
    fs::create_directories(install.dir / "notoolchain");
    struct Case {
        const char *name;
        std::string bios;
        bool drop_toolchain;
        const char *report;
    } cases[] = {
        {"missing", (install.dir / "missing.bin").string(), false, "BIOS Not Found: The BIOS named for this run cannot be used: "},
        {"directory", (install.dir / "adir").string(), false, "BIOS Not Found: "},
        {"random", (install.dir / "random.bin").string(), false, "BIOS Mismatch: That BIOS (524288 bytes, CRC32 "},
        {"no toolchain", rom.string(), true, "BIOS Mismatch: That BIOS (524288 bytes, CRC32 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.drop_toolchain) fs::remove_all(install.dir / "overlay_toolchain");
        const fs::path dump = install.dir / "ram.bin";
        fs::remove(dump);
        ProgramRun r = program_run(install.exe, {"--headless", "--bios", c.bios, "--disc", disc.string()}, install.dir,
                                   {"PSX_RESULT_DUMP=" + dump.string()}, 120000);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_TRUE(text_has(r.err, c.report)) << r.err;
        EXPECT_FALSE(text_has(r.out, "psx_bios_module: building")) << r.out;
        EXPECT_TRUE(text_has(r.out, "bios/quorvanix.bin")) << r.out;
        program_expect_passing_block(program_read_file(dump), c.name);
    }
}

}  // namespace
