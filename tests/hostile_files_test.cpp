// The executable with hostile files beside it: one-line path files that are
// pipes or devices, temporaries of writers killed mid-write. Each start must
// name what it cannot use, go on, and leave the next start working.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "tests/program_run.h"
#include "tools/debug_client/client.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string &text, const std::string &needle) { return text.find(needle) != std::string::npos; }

// The bundled demo started headless with its debug server, left to play a
// few frames (so start-up is over and the game runs), then asked to quit.
ProgramRun play_a_little(const ProgramInstall &install, unsigned salt, long *frames_seen) {
    const int port = dbg_client_unused_port(salt);
    program_demo_short_title(install.dir);
    auto child = std::async(std::launch::async, [&] {
        return program_run(install.exe, {"--headless", "--debug-port", std::to_string(port)}, install.dir,
                           {"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy"}, 90000);
    });
    std::string reply, error;
    long frame = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           child.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (!dbg_client_request(port, "{\"cmd\":\"frame\"}", 1000, &reply, &error)) continue;
        const std::string f = dbg_json_member(reply, "frame");
        frame = f.empty() ? 0 : std::stol(f);
        if (frame >= 30) break;
    }
    dbg_client_request(port, "{\"cmd\":\"quit\"}", 2000, &reply, &error);
    if (frames_seen) *frames_seen = frame;
    return child.get();
}

// A process id that no running process has: a child that has ended and
// been reaped.
pid_t dead_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

bool have_demo() {
    return fs::exists(fs::path(QV_BIN_DIR) / "game.toml") && fs::exists(fs::path(QV_BIN_DIR) / "demo.cue") &&
           fs::exists(fs::path(QV_BIN_DIR) / "bios" / "quorvanix.bin");
}

// bios.cfg and disc.cfg that would block the start for good (a pipe with no
// writer), or read one endless line (a link to /dev/zero), or are a folder:
// each is named and the run goes on with the bundled BIOS and the game's
// own disc; with the files mended the next start plays as before.
TEST(HostilePathFiles, PipesDevicesAndFoldersAreNamedAndTheRunGoesOn) {
    if (!have_demo()) GTEST_SKIP() << "no guest content in this build";
    struct Case {
        const char *name;
        void (*make)(const fs::path &);
        const char *said;
    } cases[] = {
        {"fifo", [](const fs::path &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is a pipe (FIFO)"},
        {"zero", [](const fs::path &p) { fs::create_symlink("/dev/zero", p); }, "is a device"},
        {"folder", [](const fs::path &p) { fs::create_directories(p / "inside"); }, "is a directory"},
    };
    ProgramInstall install{ProgramInstall::MirrorBuild{}};
    unsigned salt = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *file : {"bios.cfg", "disc.cfg"}) {
            std::error_code ec;
            fs::remove_all(install.dir / file, ec);
            c.make(install.dir / file);
        }
        long frames = 0;
        const ProgramRun r = play_a_little(install, 310u + salt++, &frames);
        EXPECT_FALSE(r.timed_out) << r.out << r.err;
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_GE(frames, 30) << r.out << r.err;
        EXPECT_TRUE(has(r.err, std::string("quorvanix: bios.cfg ignored: ") + c.said + "\n")) << r.err;
        EXPECT_TRUE(has(r.err, std::string("quorvanix: disc.cfg ignored: ") + c.said + "\n")) << r.err;
    }
    // Mended: the next start reads nothing odd and plays.
    for (const char *file : {"bios.cfg", "disc.cfg"}) fs::remove_all(install.dir / file);
    long frames = 0;
    const ProgramRun r = play_a_little(install, 310u + salt++, &frames);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_GE(frames, 30);
    EXPECT_FALSE(has(r.err, "cfg ignored")) << r.err;
}

// Temporaries of the files the program replaces beside itself, as a run
// killed in the middle of each write leaves them (named after the dead
// writer's process id): the next start removes them and says so; one of a
// writer still running, and a file of the player's that only looks alike,
// are left alone.
TEST(HostileDebris, TemporariesOfKilledWritersAreRemovedAtStart) {
    if (!have_demo()) GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install{ProgramInstall::MirrorBuild{}};
    const std::string dead = std::to_string(dead_pid());
    const std::vector<std::string> debris = {"disc.cfg." + dead + ".tmp", "bios.cfg." + dead + ".tmp",
                                             "settings.toml." + dead + ".tmp", "launcher-window.ini." + dead + ".tmp",
                                             "settings.toml." + dead + ".3.tmp"};
    for (const std::string &name : debris) std::ofstream(install.dir / name) << std::string(4096, 'x');
    // A save state half written in the folder of a BIOS this run does not use.
    const fs::path states = install.dir / "otherbios";
    fs::create_directories(states);
    const std::string state_debris = "state_80010000_disc1_slot01.pst." + dead + ".tmp";
    std::ofstream(states / state_debris) << std::string(220000, 's');
    const std::string live = "settings.toml." + std::to_string(getppid()) + ".tmp";
    std::ofstream(install.dir / live) << "a running copy's write";
    std::ofstream(install.dir / ("notes.txt." + dead + ".tmp")) << "not ours";
    long frames = 0;
    const ProgramRun r = play_a_little(install, 330u, &frames);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_GE(frames, 30);
    EXPECT_TRUE(has(r.err, "quorvanix: removed 5 stale temporary file(s) in " + install.dir.string() + "\n")) << r.err;
    for (const std::string &name : debris) EXPECT_FALSE(fs::exists(install.dir / name)) << name;
    EXPECT_TRUE(has(r.out, "quorvanix: removed 1 stale temporary save-state file(s) in " + states.string() + "\n"))
        << r.out;
    EXPECT_FALSE(fs::exists(states / state_debris));
    EXPECT_TRUE(fs::exists(install.dir / live));
    EXPECT_TRUE(fs::exists(install.dir / ("notes.txt." + dead + ".tmp")));
    // Nothing is left to remove the next time.
    const ProgramRun again = play_a_little(install, 331u, &frames);
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_FALSE(has(again.err, "stale temporary file")) << again.err;
    EXPECT_FALSE(has(again.out, "stale temporary save-state file")) << again.out;
}

// A mod selection that cannot be read, with old settings beside it whose
// enhancement values the start-up would map onto the selection and save:
// the run goes on with the default selection, maps nothing, and leaves the
// player's file byte for byte, on this start and the next.
TEST(HostileModSelection, AnUnreadableSelectionIsLeftAsItIs) {
    if (!have_demo()) GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install{ProgramInstall::MirrorBuild{}};
    const fs::path state = install.dir / "mods" / "state.toml";
    const std::string broken =
        "format_version = 2\n[[feature]]\npackage_id = \"psx.enhancement.image-filtering\"\nid = \"image-filtering\"\n"
        "enabled = \"yes\"\n";
    std::ofstream(state, std::ios::binary | std::ios::trunc) << broken;
    std::ofstream(install.dir / "settings.toml", std::ios::binary | std::ios::trunc)
        << "[video]\ndithering = \"off\"\nscanlines = true\n";
    for (unsigned run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        long frames = 0;
        const ProgramRun r = play_a_little(install, 340u + run, &frames);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_GE(frames, 30);
        EXPECT_TRUE(has(r.err, "quorvanix: mod selection cannot be read; this run uses the default selection: " +
                                   state.string()))
            << r.err;
        EXPECT_EQ(program_read_file(state), broken);
    }
}

}  // namespace
