// The executable end to end: each guest test program booted from its disc
// by the project's BIOS, the bundled demo through the installation's own
// game.toml, and the ways start-up ends with code 1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "content/runtime/result.h"
#include "tests/program_run.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string &text, const std::string &needle) { return text.find(needle) != std::string::npos; }

// Guest programs end within a few seconds; sanitizer builds run the
// interpreter several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRunScale = 6;
#else
constexpr int kRunScale = 1;
#endif

class GuestProgram : public ::testing::TestWithParam<fs::path> {};

TEST_P(GuestProgram, BootsFromDiscAndPasses) {
    const fs::path disc = GetParam();
    ProgramInstall install(true);
    fs::path dump = install.dir / "ram.bin";
    ProgramRun r = program_run(install.exe, {"--headless", "--disc", disc.string()}, install.dir,
                               {"PSX_RESULT_DUMP=" + dump.string()}, 30000 * kRunScale);
    ASSERT_TRUE(r.started);
    std::string ram = program_read_file(dump);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "quorvanix runtime: execution completed, PC=0x00000000")) << r.out;
    std::string trace = program_read_file(install.dir / "psx_cps_exit_trace.json");
    EXPECT_TRUE(has(trace, "\"final_pc\": \"0x00000000\"")) << trace.substr(0, 200);
    program_expect_passing_block(ram, disc.stem().string());
}

std::string disc_name(const ::testing::TestParamInfo<fs::path> &info) { return info.param.stem().string(); }

INSTANTIATE_TEST_SUITE_P(Discs, GuestProgram, ::testing::ValuesIn(program_discs()), disc_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GuestProgram);

// The game's [controller] legacy_pad_config reaches the pad: configuration
// mode is never entered, so the pads program's configuration checks see a
// digital pad (four acknowledged bytes, ID 41) where it expects F3 and
// eight; without it the same game file passes.
TEST(GameControllerSection, LegacyPadConfigGivesTheFixedConfigurationReplies) {
    fs::path disc;
    for (const fs::path &d : program_discs())
        if (d.stem() == "pads") disc = d;
    fs::path exe = disc;
    exe.replace_extension(".exe");
    if (disc.empty() || !fs::exists(exe)) GTEST_SKIP() << "no pads program in this build";
    ProgramInstall install(true);
    for (bool legacy : {false, true}) {
        std::ofstream(install.dir / "game.toml", std::ios::trunc)
            << "[game]\nname = \"Pads\"\nid = \"QVTEST-PADS\"\nexe = \"" << exe.string()
            << "\"\n\n[recompiler]\nseeds = \"seeds.toml\"\n\n[controller]\nlegacy_pad_config = "
            << (legacy ? "true" : "false") << "\n";
        const fs::path dump = install.dir / "ram.bin";
        fs::remove(dump);
        ProgramRun r = program_run(install.exe,
                                   {"--headless", "--game", (install.dir / "game.toml").string(), "--disc", disc.string()},
                                   install.dir, {"PSX_RESULT_DUMP=" + dump.string()}, 30000 * kRunScale);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        if (!legacy) {
            program_expect_passing_block(program_read_file(dump), "pads");
            continue;
        }
        EXPECT_TRUE(has(r.out, "tty: FAIL check 5: got 00000004 want 00000008")) << r.out;
        EXPECT_TRUE(has(r.out, "tty: FAIL check 6: got 00000041 want 000000F3")) << r.out;
        EXPECT_GT(program_word_at(program_read_file(dump), QV_RESULT_PHYS + QV_RESULT_OFF_FAILURES), 0u);
    }
}

// A PS-X EXE file: its header (entry point, load address, code size) and
// `code` bytes of zeros after it.
std::string exe_bytes(uint32_t pc0, uint32_t t_addr, uint32_t t_size, uint32_t code) {
    std::string f(2048 + code, '\0');
    std::memcpy(f.data(), "PS-X EXE", 8);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) f[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
    };
    put(0x10, pc0);
    put(0x18, t_addr);
    put(0x1C, t_size);
    return f;
}

// A disc that cannot boot: the project's BIOS says why on its TTY (the
// console's screen stays up), and once the boot has left the drive alone
// for the freeze watchdog's window (shortened here) the program says what
// the disc check found and the headless run ends with code 1.
TEST(UnbootableDisc, SaysWhatItFoundAndEndsWithCodeOne) {
    ProgramInstall install(true);
    const fs::path tree = install.dir / "tree";
    const std::string cnf = "BOOT = cdrom:\\MAIN.EXE;1\r\n";
    enum Damage { kNone, kOneByte, kPvd };
    struct Case {
        const char *name;
        Damage damage;
        std::vector<std::pair<std::string, std::string>> files;  // empty: not a volume at all
        const char *line;  // the BIOS's TTY line on standard output
        const char *err;   // the program's finding on standard error
    } cases[] = {
        {"junk", kNone, {}, "tty: kernel: no ISO9660 volume on the disc",
         "quorvanix: the disc did not boot: no PlayStation data disc (no ISO9660 volume descriptor at sector 16)"},
        {"one_byte", kOneByte, {}, "tty: shell: booting cdrom:\\PSX.EXE;1",
         "quorvanix: the disc did not boot: no PlayStation data disc ("},
        {"damaged_pvd", kPvd, {{"SYSTEM.CNF", cnf}, {"MAIN.EXE", exe_bytes(0x80010000u, 0x80010000u, 2048, 2048)}},
         "tty: kernel: no ISO9660 volume on the disc",
         "quorvanix: the disc did not boot: no PlayStation data disc (no ISO9660 volume descriptor at sector 16)"},
        {"nocnf", kNone, {{"A.TXT", "hi"}}, "tty: shell: no SYSTEM.CNF on the disc; trying cdrom:\\PSX.EXE;1",
         "quorvanix: the disc did not boot: no boot file (the disc has neither SYSTEM.CNF nor PSX.EXE)"},
        {"noboot", kNone, {{"SYSTEM.CNF", cnf}},
         "tty: shell: cannot load cdrom:\\MAIN.EXE;1: the BOOT file is missing",
         "quorvanix: the disc did not boot: no boot file (SYSTEM.CNF names cdrom:\\MAIN.EXE;1, which is not on the "
         "disc)"},
        {"badexe", kNone, {{"SYSTEM.CNF", cnf}, {"MAIN.EXE", "PS-X EXE" + std::string(4000, '\xFF')}},
         "tty: shell: cannot load cdrom:\\MAIN.EXE;1: bad EXE header",
         "quorvanix: the disc did not boot: the executable does not run (MAIN.EXE: "},
        {"wild_pc0", kNone, {{"SYSTEM.CNF", cnf}, {"MAIN.EXE", exe_bytes(0xDEADBEEFu, 0x80010000u, 2048, 2048)}},
         "tty: shell: cannot load cdrom:\\MAIN.EXE;1: bad EXE header",
         "quorvanix: the disc did not boot: the executable does not run (MAIN.EXE: its entry point 0xDEADBEEF is "
         "not an instruction in RAM)"},
        {"zero_size", kNone, {{"SYSTEM.CNF", cnf}, {"MAIN.EXE", exe_bytes(0x80010000u, 0x80010000u, 0, 0)}},
         "tty: shell: cannot load cdrom:\\MAIN.EXE;1: bad EXE header",
         "quorvanix: the disc did not boot: the executable does not run (MAIN.EXE: its code size is 0)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path iso = install.dir / (std::string(c.name) + ".iso");
        if (c.damage == kOneByte) {
            std::ofstream(iso, std::ios::binary) << 'x';
        } else if (c.files.empty()) {
            std::ofstream(iso, std::ios::binary) << std::string(40 * 2048, '\x5A');
        } else {
            fs::remove_all(tree);
            fs::create_directories(tree);
            for (const auto &[name, text] : c.files) std::ofstream(tree / name, std::ios::binary) << text;
            ProgramRun mk = program_run("/usr/bin/genisoimage", {"-quiet", "-o", iso.string(), tree.string()},
                                        install.dir, {}, 30000);
            ASSERT_EQ(mk.exit_code, 0) << mk.err;
            if (c.damage == kPvd) {
                std::fstream f(iso, std::ios::binary | std::ios::in | std::ios::out);
                f.seekp(16 * 2048 + 1);
                f.write("XD001", 5);
            }
        }
        ProgramRun r = program_run(install.exe, {"--headless", "--disc", iso.string()}, install.dir,
                                   {"PSX_WATCHDOG_PERIOD_MS=15"}, 20000 * kRunScale);
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 1) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0) << r.err;
        EXPECT_TRUE(has(r.out, c.line)) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
        EXPECT_TRUE(has(r.err, c.err)) << r.err;
        EXPECT_TRUE(has(r.out, "quorvanix: shutdown (boot_stalled)")) << r.out;
    }
}

// A disc that boots says nothing of the kind, however short the window.
TEST(UnbootableDisc, ABootingDiscIsNotReported) {
    if (program_discs().empty()) GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    ProgramRun r = program_run(install.exe, {"--headless", "--disc", program_discs().front().string()}, install.dir,
                               {"PSX_WATCHDOG_PERIOD_MS=5"}, 30000 * kRunScale);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.err, "did not boot")) << r.err;
}

// A render thread and frame generation asked for with the software
// renderer: the run goes on presenting from the main thread and says once
// why neither started.
TEST(RenderThread, AskedForWithTheSoftwareRendererSaysWhyItIsOff) {
    if (program_discs().empty()) GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    ProgramRun r = program_run(install.exe,
                               {"--headless", "--renderer", "software", "--disc", program_discs().front().string()},
                               install.dir, {"PSX_RENDER_THREAD=1", "PSX_FRAME_GEN=1"}, 30000 * kRunScale);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string refused =
        "quorvanix: render thread requested but not started (needs the OpenGL backend without netplay, frame "
        "interpolation or a 24-bit display)\n"
        "quorvanix: Smooth motion (frame generation) needs the render thread; off\n";
    const size_t at = r.out.find(refused);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(refused, at + 1), std::string::npos) << "said once";
}

// The installation as the build leaves it: game.toml names the demo disc,
// so a bare headless start plays it.
TEST(BundledDemo, PlaysWithoutArguments) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no guest content in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    fs::path work = fs::temp_directory_path() / ("qv_demo_" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::path dump = work / "ram.bin";
    program_demo_single_pass(work);
    ProgramRun r = program_run(mirror.exe, {"--headless", "--memcard-dir", work.string()}, work,
                               {"PSX_RESULT_DUMP=" + dump.string()}, 30000 * kRunScale);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "quorvanix: loaded game config")) << r.out;
    EXPECT_TRUE(has(r.out, "quorvanix runtime: execution completed")) << r.out;
    EXPECT_TRUE(fs::exists(work / "psx_cps_exit_trace.json"));
    program_expect_passing_block(program_read_file(dump), "demo");
    // BIOS and game run as translated code: the interpreter only covers the
    // few instructions without a translation (tens of millions otherwise).
    size_t at = r.out.find("dirty_insns=");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LT(std::stoull(r.out.substr(at + 12)), 100000ull) << r.out;
    fs::remove_all(work);
}

// ---- start-up failures ----

struct FailureCase {
    const char *name;
    bool with_bios;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char *game_toml;  // written beside the executable when not null
    const char *expect_err; // a line start-up must print on stderr
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class StartupFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailure, EndsWithCodeOne) {
    const FailureCase &c = GetParam();
    ProgramInstall install(c.with_bios);
    if (c.game_toml) std::ofstream(install.dir / "game.toml") << c.game_toml;
    std::vector<std::string> args = c.args;
    for (std::string &a : args)
        if (a == "@DISC@") a = program_discs().empty() ? std::string("none.cue") : program_discs().front().string();
    ProgramRun r = program_run(install.exe, args, install.dir, c.env, 60000);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, c.expect_err)) << "stderr was:\n" << r.err;
}

const char kGameWithoutDisc[] = "[game]\nname = \"T\"\nexe = \"t.exe\"\nload_address = \"80010000\"\n"
                                "text_size = \"1000\"\n[recompiler]\nseeds = \"s\"\n";
const char kGameBroken[] = "[game]\nname = \"T\"\nexe = \"t.exe\"\nload_address = \"zz\"\n[recompiler]\nseeds = \"s\"\n";
const char kGameWrongToc[] =
    "[game]\nname = \"T\"\nexe = \"t.exe\"\nload_address = \"80010000\"\ntext_size = \"1000\"\n"
    "required_disc_fps = [\"0000000000000000000000000000000000000000000000000000000000000000\"]\n"
    "[recompiler]\nseeds = \"s\"\n";

const FailureCase kFailures[] = {
    {"NoBundledBios", false, {"--headless", "--disc", "@DISC@"}, {}, nullptr, "quorvanix: no BIOS selected; exiting."},
    {"BundledBiosMissingReported", false, {"--headless", "--disc", "@DISC@"}, {}, nullptr, "Bundled BIOS Missing: "},
    {"BrokenGameToml", true, {"--headless"}, {}, kGameBroken, "quorvanix: failed to load game config "},
    {"BrokenGameTomlNamedByOption", true, {"--headless", "--game", "game.toml"}, {}, kGameBroken,
     "quorvanix: failed to load --game "},
    {"GameWithoutDisc", true, {"--headless"}, {}, kGameWithoutDisc, "quorvanix: no disc image selected; exiting."},
    {"DiscRefusedByLayout", true, {"--headless", "--disc", "@DISC@"}, {}, kGameWrongToc,
     "quorvanix: Unsupported disc layout. Use the original disc and track layout; apply changes through Mods."},
    {"MissingDiscArgument", true, {"--headless", "--disc", "/nonexistent/x.cue"}, {}, kGameWithoutDisc,
     "Disc Image Not Found: "},
    {"MemcardDirNotCreatable", true, {"--headless", "--memcard-dir", "/proc/qv_no_such_dir"}, {}, nullptr,
     "quorvanix: cannot create --memcard-dir /proc/qv_no_such_dir: "},
    {"NetplayFromCommandLine", true, {"--headless", "--disc", "@DISC@", "--net-peer", "127.0.0.1:9"}, {}, nullptr,
     "This build has no netplay: it was built without the netplay library."},
    {"NetplayWithoutDisc", true, {"--headless", "--net-peer", "127.0.0.1:9"}, {}, nullptr,
     "quorvanix: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)"},
    {"ExitHaltIsFatal", true, {"--headless", "--disc", "@DISC@"}, {"PSX_EXIT_HALT=1"}, nullptr,
     "FATAL: top-level dispatch returned PC=0 (abnormal boot exit"},
};

std::string failure_name(const ::testing::TestParamInfo<FailureCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, StartupFailure, ::testing::ValuesIn(kFailures), failure_name);

// A compressed disc image damaged in the middle: start-up ends naming the
// image and the image's own fault, and no mod is blamed (none is chosen).
TEST(StartupFailureDamagedImage, NamesTheImageAndItsFault) {
    if (program_discs().empty()) GTEST_SKIP() << "no guest content in this build";
    if (!fs::exists("/usr/bin/chdman")) GTEST_SKIP() << "chdman (mame-tools) is not installed";
    ProgramInstall install(true);
    const fs::path chd = install.dir / "broken.chd";
    const ProgramRun made = program_run("/usr/bin/chdman",
                                        {"createcd", "-i", program_discs().front().string(), "-o", chd.string()},
                                        install.dir, {}, 60000);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    std::string bytes = program_read_file(chd);
    ASSERT_GT(bytes.size(), 4096u);
    // Past the header, inside the hunks: every byte of a stretch flipped.
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 256; i++) bytes[i] = char(bytes[i] ^ 0x5A);
    std::ofstream(chd, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    ProgramRun r = program_run(install.exe, {"--headless", "--disc", chd.string()}, install.dir, {}, 60000);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_FALSE(has(r.err, "selected mods")) << r.err;
    EXPECT_TRUE(has(r.err, "quorvanix: the disc image cannot be read: cannot finish decoding image fingerprint: " +
                               chd.string() + ": hunk "))
        << r.err;
    EXPECT_TRUE(has(r.err, " of \"broken.chd\" is damaged: ")) << r.err;
}

// --headless-opengl validates the OpenGL renderer without a window: the
// guest program runs to its end drawn by the hidden context, and where no
// OpenGL context can be made the run is refused rather than played in
// software (EGL finds no driver when its vendor list names none).
TEST(StartupHiddenOpenGl, RunsOnTheHiddenContextOrRefusesWithoutOne) {
    if (program_discs().empty()) GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    const std::string disc = program_discs().front().string();
    fs::path dump = install.dir / "ram.bin";
    ProgramRun ok = program_run(install.exe, {"--headless-opengl", "--disc", disc}, install.dir,
                                {"PSX_RESULT_DUMP=" + dump.string()}, 60000 * kRunScale);
    ASSERT_TRUE(ok.started);
    ASSERT_FALSE(ok.timed_out) << ok.out << ok.err;
    if (has(ok.err, "quorvanix: hidden OpenGL validation unavailable"))
        GTEST_SKIP() << "no OpenGL on this machine: " << ok.out << ok.err;
    EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
    EXPECT_TRUE(has(ok.out, "quorvanix: renderer backend requested: opengl (hidden context)\n")) << ok.out;
    EXPECT_TRUE(
        has(ok.out, "quorvanix: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n"))
        << ok.out;
    EXPECT_FALSE(has(ok.out, "quorvanix: headless frontend enabled")) << ok.out;
    EXPECT_TRUE(has(ok.out, "quorvanix: GL temporal frame blending disabled (host 59.9 Hz)\n")) << ok.out;
    EXPECT_TRUE(has(ok.out, "quorvanix runtime: execution completed")) << ok.out;
    program_expect_passing_block(program_read_file(dump), program_discs().front().stem().string());

    ProgramRun refused = program_run(install.exe, {"--headless-opengl", "--disc", disc}, install.dir,
                                     {"__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/qv_no_vendor.json"},
                                     60000 * kRunScale);
    ASSERT_TRUE(refused.started);
    EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
    EXPECT_TRUE(has(refused.err, "quorvanix: hidden OpenGL validation unavailable; refusing fallback\n"))
        << refused.err;
    EXPECT_FALSE(has(refused.out, "headless enabled")) << refused.out;
    EXPECT_FALSE(has(refused.out, "headless frontend enabled")) << refused.out;
    EXPECT_FALSE(has(refused.out, "quorvanix runtime: executing from PC")) << refused.out;
}

// A loopback port free at the moment of asking.
int free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// Start-up failures after the debug server is up end the same way: the
// message and code 1, the server's socket thread stopped on the way out
// (never an abort at exit).
TEST(StartupFailureWithDebugServer, EndsWithItsMessageAndCodeOne) {
    if (program_discs().empty()) GTEST_SKIP() << "no guest content in this build";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *expect_err;
    } cases[] = {
        {"netplay", {"--headless", "--disc", program_discs().front().string(), "--net-peer", "127.0.0.1:9"},
         "This build has no netplay: it was built without the netplay library."},
        {"netplay_without_disc", {"--headless", "--net-peer", "127.0.0.1:9"},
         "quorvanix: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int port = free_loopback_port();
        ASSERT_GT(port, 0);
        ProgramInstall install(true);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--debug-port", std::to_string(port)});
        ProgramRun r = program_run(install.exe, args, install.dir, {"PSX_DEBUG_SERVER=1"}, 60000);
        ASSERT_TRUE(r.started);
        EXPECT_TRUE(has(r.out, "quorvanix: debug server LISTENING on 127.0.0.1:" + std::to_string(port))) << r.out;
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.err, c.expect_err)) << r.err;
        EXPECT_FALSE(has(r.err, "terminate called")) << r.err;
    }
}

// --help prints every option the program reads and ends at once with 0; an
// unknown option, or one without its value, is named and ends with 2. None
// of them starts anything.
TEST(StartupOptions, HelpListsEveryOptionAndUnknownOnesAreRefused) {
    ProgramInstall install(true);
    for (const char *word : {"--help", "-h"}) {
        ProgramRun r = program_run(install.exe, {"--headless", word, "--disc", "none.cue"}, install.dir);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out.rfind("Usage: quorvanix [OPTION]... [BIOS]\n", 0), 0u) << r.out;
        for (const char *o : {"--help", "--bios PATH", "--game PATH", "--disc PATH", "--memcard-dir DIR",
                              "--renderer NAME", "--window-title TEXT", "--launcher ", "--no-launcher", "--game-mode",
                              "--no-game-mode", "--headless ", "--headless-opengl", "--hidden-window",
                              "--debug-port PORT", "--launcher-disc-check", "--audit-mod-plugins MANIFEST...",
                              "--netplay ", "--netplay-query WORD", "--net-slot N", "--net-input-player N",
                              "--net-bind ADDRESS", "--net-peer ADDRESS", "--net-delay FRAMES", "--net-session-id N",
                              "--regional-probe", "--regional-select-only", "--regional-exec-probe",
                              "--regional-ui-route-probe", "PSX_HEADLESS", "PSX_HIDDEN_WINDOW", "PSX_NO_LAUNCHER",
                              "PSX_DEBUG_SERVER"})
            EXPECT_TRUE(has(r.out, std::string("\n  ") + o)) << o << "\n" << r.out;
        // The keys: the pad on the keyboard and every hotkey with its keys.
        for (const char *k : {"\n  cross           X\n", "\n  OpenLauncher    Ctrl+L, F10 ", "\n  Scanlines       F6 ",
                              "\n  AnalogMode      F3 ", "\n  Rewind          None ", "\n  SaveStateMenu   F7 ",
                              "\n  QuickSave       F5 ", "\n  QuickLoad       Shift+F5 "})
            EXPECT_TRUE(has(r.out, k)) << k << "\n" << r.out;
        EXPECT_FALSE(has(r.err, "main() entered")) << r.err;
        EXPECT_FALSE(has(r.out, "loading BIOS")) << r.out;
        // What this build does not offer is marked, and the probes are apart.
        EXPECT_TRUE(has(r.out, "\nNetplay (not in this build: it has no netplay, and a run that asks for it is "
                               "refused):\n  --netplay "))
            << r.out;
        EXPECT_TRUE(has(r.out, "\nChecks and probes (for tools and the project's tests; each prints and exits):\n"))
            << r.out;
        EXPECT_LT(r.out.find("--no-launcher"), r.out.find("\nNetplay (")) << "options for play come first";
        EXPECT_GT(r.out.find("  --regional-probe"), r.out.find("\nChecks and probes")) << r.out;
    }
    // The keys listed are the player's, as keybinds.ini and config.ini
    // beside the program bind them, and --help writes neither file.
    {
        std::ofstream(install.dir / "keybinds.ini") << "[player1]\ncross = K\n";
        std::ofstream(install.dir / "config.ini") << "[KeyMap]\nQuickSave = F8\n";
        const std::string keybinds = program_read_file(install.dir / "keybinds.ini");
        const std::string config = program_read_file(install.dir / "config.ini");
        ProgramRun r = program_run(install.exe, {"--help"}, install.dir);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out.rfind("Usage: quorvanix [OPTION]... [BIOS]\n", 0), 0u) << "stdout is the text alone: " << r.out;
        EXPECT_TRUE(has(r.out, "\n  cross           K\n")) << r.out;
        EXPECT_TRUE(has(r.out, "\n  QuickSave       F8 ")) << r.out;
        EXPECT_FALSE(has(r.out, "\n  QuickSave       F5 ")) << r.out;
        EXPECT_TRUE(has(r.out, "\n  QuickLoad       Shift+F5 ")) << "an action the file leaves alone keeps its key";
        EXPECT_EQ(program_read_file(install.dir / "keybinds.ini"), keybinds);
        EXPECT_EQ(program_read_file(install.dir / "config.ini"), config);
        fs::remove(install.dir / "keybinds.ini");
        fs::remove(install.dir / "config.ini");
    }
    struct Case {
        std::vector<std::string> args;
        const char *told;
    } cases[] = {
        {{"--headless", "--bogus"}, "quorvanix: unknown option: --bogus\n"},
        {{"--headless", "-x"}, "quorvanix: unknown option: -x\n"},
        {{"--headless", "--disc"}, "quorvanix: option --disc needs a value (PATH)\n"},
        {{"--headless", "--memcard-dir", "--no-launcher"},
         "quorvanix: option --memcard-dir needs a value (DIR); --no-launcher is an option (write ./--no-launcher for "
         "a path of that name)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.told);
        ProgramRun r = program_run(install.exe, c.args, install.dir);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        EXPECT_TRUE(has(r.err, c.told)) << r.err;
        EXPECT_TRUE(has(r.err, "quorvanix: run \"quorvanix --help\" for the options\n")) << r.err;
        EXPECT_FALSE(has(r.err, "main() entered")) << r.err;
        EXPECT_FALSE(has(r.out, "loading BIOS")) << r.out;
    }
    EXPECT_FALSE(fs::exists(install.dir / "--no-launcher")) << "an option was taken as the card folder";
}

// Option values that are not values are said to be ignored, and the run
// goes on as without them.
TEST(StartupOptions, ValuesThatCannotBeReadAreNamedAndTheRunGoesOn) {
    if (program_discs().empty()) GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    ProgramRun r = program_run(install.exe,
                               {"--headless", "--renderer", "bogus", "--debug-port", "abc", "--disc",
                                program_discs().front().string()},
                               install.dir);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "quorvanix: --renderer bogus ignored: the renderers are software, opengl and vulkan\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "quorvanix: --debug-port abc ignored: not a port number (0 to 65535)\n")) << r.out;
    EXPECT_TRUE(has(r.out, "quorvanix runtime: execution completed")) << r.out;
}

TEST(StartupAudit, FailsWithoutPathsAndSaysSo) {
    ProgramInstall install(false);
    ProgramRun r = program_run(install.exe, {"--headless", "--audit-mod-plugins"}, install.dir);
    EXPECT_EQ(r.exit_code, 1);
    // The host's HD texture and widescreen plugins are registered, and no
    // manifest was read that declares them.
    EXPECT_TRUE(has(r.out, "mod plugin audit: 0 manifest(s), 0 declared id(s), 2 registered id(s)\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  UNDECLARED (can never run): psx.hd-textures\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  UNDECLARED (can never run): quorvanix.widescreen\n")) << r.out;
    EXPECT_TRUE(has(r.out, "mod plugin audit: FAIL\n")) << r.out;
    // Nothing after the audit ran.
    EXPECT_FALSE(has(r.out, "loading BIOS")) << r.out;
}

// The mods folder as it ships (built-in packages and the example archives)
// declares every plugin the program registers.
TEST(StartupAudit, TheShippedModsFolderPasses) {
    ProgramInstall install(false);
    const fs::path mods = fs::path(QV_BIN_DIR) / "mods";
    if (!fs::exists(mods / "examples")) GTEST_SKIP() << "no example mods in this build";
    ProgramRun r = program_run(install.exe, {"--headless", "--audit-mod-plugins", mods.string()}, install.dir);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "2 declared id(s), 2 registered id(s)\n")) << r.out;
    EXPECT_FALSE(has(r.out, "UNDECLARED")) << r.out;
    EXPECT_FALSE(has(r.out, "manifest error")) << r.out;
    EXPECT_TRUE(has(r.out, "mod plugin audit: PASS\n")) << r.out;
}

TEST(StartupAudit, ReadsTheBundledManifestsAndReportsBrokenOnes) {
    ProgramInstall install(false);
    fs::path mods = fs::path(QV_BIN_DIR) / "mods" / "bundled";
    // The built-in packages declare the widescreen plugin; a texture
    // package (like the texture-swap example) declares the HD texture one.
    fs::create_directories(install.dir / "textures" / "p");
    std::ofstream(install.dir / "textures" / "p" / "manifest.toml")
        << "format_version = 5\nid = \"demo.t\"\nversion = \"1.0.0\"\nname = \"T\"\n[[target]]\ngame_id = \"*\"\n"
           "[[feature]]\nid = \"t\"\nname = \"T\"\n[[plugin]]\nfeature = \"t\"\nid = \"psx.hd-textures\"\n";
    ProgramRun r = program_run(install.exe,
                               {"--headless", "--audit-mod-plugins", mods.string(), (install.dir / "textures").string()},
                               install.dir);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // Every bundled package's manifest is read, and the texture one.
    size_t manifests = 1;
    for (const auto &e : fs::recursive_directory_iterator(mods))
        if (e.is_regular_file() && e.path().filename() == "manifest.toml") manifests++;
    ASSERT_GT(manifests, 1u) << "no bundled manifests under " << mods;
    EXPECT_TRUE(has(r.out, "mod plugin audit: " + std::to_string(manifests) +
                               " manifest(s), 2 declared id(s), 2 registered id(s)\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "mod plugin audit: PASS\n")) << r.out;
    fs::create_directories(install.dir / "bad" / "p");
    std::ofstream(install.dir / "bad" / "p" / "manifest.toml") << "format_version = 99\n";
    r = program_run(install.exe, {"--headless", "--audit-mod-plugins", (install.dir / "bad").string()}, install.dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.out, "  manifest error: " + (install.dir / "bad" / "p" / "manifest.toml").string())) << r.out;
    EXPECT_TRUE(has(r.out, "mod plugin audit: FAIL\n")) << r.out;
}

TEST(StartupSettingsFile, BrokenFileIsSetAsideAndTheRunGoesOn) {
    if (program_discs().empty()) GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    std::ofstream(install.dir / "settings.toml") << "[video\nrenderer = \"software\"\n";
    ProgramRun r = program_run(install.exe, {"--headless", "--disc", program_discs().front().string()}, install.dir);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "Settings file ignored: settings.toml has a TOML syntax error")) << r.err;
    EXPECT_TRUE(fs::exists(install.dir / "settings.toml.bad"));
    EXPECT_FALSE(fs::exists(install.dir / "settings.toml"));
    EXPECT_TRUE(has(r.out, "quorvanix runtime: execution completed")) << r.out;
}

// The executable carries the translated code of the bundled demo, so a
// start that boots a disc through a game.toml of its own uses the demo's
// disc (whose executable that code was made from); a test program's disc
// would run under translations of another image.
fs::path translated_disc() {
    fs::path demo = fs::path(QV_BIN_DIR) / "demo.cue";
    return fs::exists(demo) ? demo : program_discs().front();
}

// A game.toml of its own: the listed disc is played without --disc, the
// runtime's disc speed and warm routes reach the drive, and the text guard
// takes the boot file from the disc when the configured file is absent.
TEST(StartupGameConfig, ListedDiscRuntimeKeysAndTextGuard) {
    if (program_discs().empty()) GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    fs::path disc = translated_disc();
    std::ofstream(install.dir / "game.toml")
        << "[game]\nname = \"Program\"\nid = \"\"\nexe = \"missing.exe\"\nload_address = \"80010000\"\n"
        << "text_size = \"1000\"\ndiscs = [\"" << disc.string() << "\"]\n[recompiler]\nseeds = \"s\"\n"
        << "[runtime]\ndisc_speed = \"2x\"\n[[runtime.warm_cd_routes]]\narm_lba = 30\nlbas = [31, 40]\n"
        << "instant_max_per_frame = 8\n";
    if (disc.stem() == "demo") program_demo_single_pass(install.dir, install.dir, "");
    fs::path dump = install.dir / "ram.bin";
    ProgramRun r = program_run(install.exe, {"--headless"}, install.dir, {"PSX_RESULT_DUMP=" + dump.string()},
                               60000 * kRunScale);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "quorvanix: loaded game config " + (install.dir / "game.toml").string() + " (Program, )\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "quorvanix: warm CD route armed at LBA 30 (2 entries, 8 sectors/frame)\n")) << r.out;
    EXPECT_TRUE(has(r.out, "quorvanix: disc speed divisor=2 (applied post-BIOS, instant budget ")) << r.out;
    EXPECT_TRUE(has(r.out, "quorvanix: text image guard armed (0x80010000..")) << r.out;
    EXPECT_TRUE(has(r.out, ", disc SLUS_990.01)\n")) << r.out;
    program_expect_passing_block(program_read_file(dump), disc.stem().string());
}

// Game options declared beside game.toml are armed at start-up, put back
// into guest RAM from their file when the game starts, and written from
// guest RAM when the process ends.
TEST(StartupGameOptions, RestoredAtTheGameStartAndSavedFromGuestMemoryAtExit) {
    if (program_discs().empty()) GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    fs::path disc = translated_disc();
    std::ofstream(install.dir / "game.toml")
        << "[game]\nname = \"Program\"\nid = \"PROG\"\nexe = \"missing.exe\"\nload_address = \"80010000\"\n"
        << "text_size = \"1000\"\n[recompiler]\nseeds = \"s\"\n";
    // The first byte of the result block's magic ("Q") and its state word,
    // which the program writes; and, on the demo's disc, its own option
    // that ends the run after one attract pass (the file gives it; without
    // it the demo loops until the test's time runs out) and the title's
    // short wait before it.
    const bool demo = disc.stem() == "demo";
    std::ofstream(install.dir / "game_options.toml")
        << "[[option]]\nname = \"magic\"\naddr = \"801F0000\"\nsize = 1\n"
        << "[[option]]\nname = \"state\"\naddr = \"801F0008\"\nsize = 2\n"
        << (demo ? "[[option]]\nname = \"attract_runs\"\naddr = \"801F0100\"\nsize = 1\nmax = 255\n"
                   "[[option]]\nname = \"title_wait\"\naddr = \"801F0102\"\nsize = 2\n"
                 : "");
    fs::path options = install.dir / "PROG.options";
    if (demo)
        std::ofstream(options) << "format_version=1\nattract_runs=1\ntitle_wait=" << kDemoTestTitleWait << "\n";
    ProgramRun r = program_run(install.exe, {"--headless", "--disc", disc.string()}, install.dir, {},
                               60000 * kRunScale);
    ASSERT_FALSE(r.timed_out) << r.out;
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "quorvanix: game options persistence armed (" + std::string(demo ? "4" : "2") +
                               " field(s)) -> " + options.string() + "\n"))
        << r.out;
    std::string text = program_read_file(options);
    EXPECT_TRUE(has(text, "\nmagic=81\n")) << text;
    EXPECT_TRUE(has(text, "\nstate=2\n")) << text;
    if (demo) {
        EXPECT_TRUE(has(r.out, "quorvanix: game options restored (2 field(s))\n")) << r.out;
        EXPECT_TRUE(has(r.out, "tty: demo: attract run 1 over\n")) << r.out;
        EXPECT_TRUE(has(text, "\nattract_runs=1\n")) << text;
        EXPECT_TRUE(has(text, "\ntitle_wait=" + std::to_string(kDemoTestTitleWait) + "\n")) << text;
    }
}

// An executable of a regional package needs its own game.toml.
TEST(StartupRegional, BackendWithoutGameTomlEndsStartUp) {
    ProgramInstall install(true);
    std::ofstream(install.dir / "regional-launch.toml")
        << "[[profile]]\nid = \"X\"\nsha256 = \"" << std::string(64, 'a') << "\"\nsize = 5\nbackend = \"quorvanix\"\n";
    ProgramRun r = program_run(install.exe, {"--headless"}, install.dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "Missing regional backend game.toml\n")) << r.err;
    // A catalog that does not declare this executable ends the pre-pass.
    std::ofstream(install.dir / "regional-launch.toml") << "profile = []\n";
    r = program_run(install.exe, {"--headless"}, install.dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "regional launcher: Executable not declared in regional catalog\n");
    // The pre-pass runs before the command line is judged: the catalog's
    // error ends the run even with an option the program does not know.
    r = program_run(install.exe, {"--headless", "--no-such-option"}, install.dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "regional launcher: Executable not declared in regional catalog\n");
    // A declared executable whose remembered disc no longer matches goes on
    // to the command line, which then refuses the unknown option.
    std::ofstream(install.dir / "regional-launch.toml")
        << "[[profile]]\nid = \"X\"\nsha256 = \"" << std::string(64, 'a') << "\"\nsize = 5\nbackend = \"quorvanix\"\n";
    std::ofstream(install.dir / "europe-selection.toml") << "disc = \"" << (install.dir / "gone.cue").string() << "\"\n";
    r = program_run(install.exe, {"--headless", "--no-such-option"}, install.dir);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    const size_t regional = r.err.find("Unsupported European disc or missing backend\n");
    const size_t option = r.err.find("--no-such-option");
    EXPECT_NE(regional, std::string::npos) << r.err;
    EXPECT_NE(option, std::string::npos) << r.err;
    EXPECT_LT(regional, option) << r.err;
}

TEST(StartupDiscCheck, ReportsTheDiscAndEndsWithoutBooting) {
    if (program_discs().empty()) GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(false);
    ProgramRun r = program_run(install.exe, {"--launcher-disc-check", "--disc", program_discs().front().string()},
                               install.dir);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "launcher-disc-check expected= serial= verdict=1 iso=1 handoff=0 crc_required=0 "
                           "config=\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "loading BIOS")) << r.out;
    r = program_run(install.exe, {"--launcher-disc-check", "--disc", (install.dir / "none.cue").string()}, install.dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.out, "verdict=3 iso=0")) << r.out;
}

}  // namespace
