// The executable itself: a slot saved in one run and loaded at start-up of
// the next (PSX_LOAD_SLOT) continues exactly as the first run did, and a
// fatal guest fault leaves its last-run report and freeze dump.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "tests/program_run.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path &p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The digest line printed for `frame`, without its frame number.
std::string digests_at(const std::string &err, unsigned frame) {
    std::smatch m;
    std::regex line("quorvanix: state digests frame=" + std::to_string(frame) + " ([^\n]*)");
    return std::regex_search(err, m, line) ? m[1].str() : std::string();
}

class ProgramState : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv_state_prog_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "saves");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

TEST_F(ProgramState, ASlotLoadedAtStartUpContinuesLikeTheRunThatSavedIt) {
    const fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no demo in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    const std::vector<std::string> args = {"--headless", "--memcard-dir", (dir / "saves").string()};
    program_demo_single_pass(dir / "saves");
    // Run 1 saves slot 3 at the end of frame 60 (served inside frame 61)
    // and prints the machine's digests at frames 61..100.
    std::string frames1, frames2;
    for (unsigned k = 1; k <= 40; k++) {
        frames1 += (k > 1 ? "," : "") + std::to_string(60 + k);
        frames2 += (k > 1 ? "," : "") + std::to_string(k);
    }
    ProgramRun a = program_run(mirror.exe, args, dir, {"PSX_SAVE_AT_FRAME=60:3", "PSX_DIGEST_AT_FRAME=" + frames1});
    ASSERT_EQ(a.exit_code, 0) << a.err;
    ASSERT_NE(a.err.find("savestate: SAVED slot 3 @ pc=0x"), std::string::npos) << a.err;
    fs::path slot;
    for (const auto &e : fs::recursive_directory_iterator(dir / "saves"))
        if (e.path().extension() == ".pst") slot = e.path();
    ASSERT_FALSE(slot.empty());
    EXPECT_NE(slot.string().find("/openbios/state_"), std::string::npos) << slot;
    EXPECT_TRUE(fs::exists(fs::path(slot).replace_extension(".thumb")));
    // Run 2, a new process, loads it at the first safe point: its frame k is
    // run 1's frame 60 + k.
    ProgramRun b = program_run(mirror.exe, args, dir, {"PSX_LOAD_SLOT=3", "PSX_DIGEST_AT_FRAME=" + frames2});
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_NE(b.out.find("quorvanix: PSX_LOAD_SLOT=3 staged"), std::string::npos) << b.out;
    ASSERT_NE(b.err.find("savestate: LOADED slot 3 -> resuming pc=0x"), std::string::npos) << b.err;
    int compared = 0;
    for (unsigned k = 1; k <= 40; k++) {
        const std::string first = digests_at(a.err, 60 + k), second = digests_at(b.err, k);
        ASSERT_FALSE(first.empty()) << "frame " << 60 + k << " missing\n" << a.err;
        EXPECT_EQ(first, second) << "run 1 frame " << 60 + k << " vs run 2 frame " << k;
        compared++;
    }
    EXPECT_EQ(compared, 40);
    // The picture changes over the window (the demo animates).
    EXPECT_NE(digests_at(a.err, 61).substr(digests_at(a.err, 61).find("display=")),
              digests_at(a.err, 100).substr(digests_at(a.err, 100).find("display=")));
}

// The self-check with pseudo-random pad input on the demo: the host feeds
// the mashed words through its pad path and records what port 1 held, the
// replays apply the recorded input, and every window passes.
TEST_F(ProgramState, SelfCheckWithMashedPadInputReplaysTheRecordedInput) {
    const fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no demo in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    // Mashed buttons take the demo into its game (within two seconds), which
    // does not end by itself: the run ends in order once four windows of it
    // are reported.
    constexpr int kWindows = 4;
    ProgramRun r = program_run(mirror.exe, {"--headless", "--memcard-dir", (dir / "saves").string()}, dir,
                               {"PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_INTERVAL=120", "PSX_RB_SELFCHECK_SPAN=16",
                                "PSX_RB_SELFCHECK_MASH=1",
                                "PSX_RB_SELFCHECK_STOP_AFTER=" + std::to_string(kWindows)},
                               120000 * kSlow);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("quorvanix: shutdown (selfcheck_done)"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("quorvanix: selfcheck enabled interval=120 span=16 fault=0 prime=1 mash=1 rate=75 "
                         "seed=12648430\nquorvanix: selfcheck ends the run after 4 reported windows\n"),
              std::string::npos)
        << r.err;
    std::regex pass("selfcheck win#[0-9]+ PASS [^\n]* mash_edges=([0-9]+)");
    int passes = 0, edges = 0;
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), pass); it != std::sregex_iterator(); ++it) {
        passes++;
        edges += std::stoi((*it)[1]);
    }
    EXPECT_EQ(passes, kWindows) << r.err;
    // The pads really changed inside the recorded windows.
    EXPECT_GT(edges, 0) << r.err;
    EXPECT_EQ(r.err.find(" FAIL "), std::string::npos) << r.err;
}

TEST_F(ProgramState, ADamagedSlotIsRefusedAndTheRunGoesOnFromTheStart) {
    const fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no demo in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    const std::vector<std::string> args = {"--headless", "--memcard-dir", (dir / "saves").string()};
    program_demo_single_pass(dir / "saves");
    ProgramRun a = program_run(mirror.exe, args, dir, {"PSX_SAVE_AT_FRAME=30:0", "PSX_DIGEST_AT_FRAME=20"});
    ASSERT_EQ(a.exit_code, 0) << a.err;
    fs::path slot;
    for (const auto &e : fs::recursive_directory_iterator(dir / "saves"))
        if (e.path().extension() == ".pst") slot = e.path();
    ASSERT_FALSE(slot.empty());
    // Cut the file short: the load is refused, the run plays from the start.
    fs::resize_file(slot, fs::file_size(slot) / 2);
    ProgramRun b = program_run(mirror.exe, args, dir, {"PSX_LOAD_SLOT=0", "PSX_DIGEST_AT_FRAME=20"});
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_NE(b.err.find("savestate: LOAD FAILED slot 0"), std::string::npos) << b.err;
    EXPECT_NE(b.err.find("boot_state: reject"), std::string::npos) << b.err;
    EXPECT_EQ(digests_at(a.err, 20), digests_at(b.err, 20)) << "the refused load changed the run";
}

TEST_F(ProgramState, AFatalGuestFaultLeavesTheLastRunReportAndAFreezeDump) {
    const std::vector<fs::path> discs = program_discs();
    fs::path disc;
    for (const fs::path &d : discs)
        if (d.filename() == "cpu_alu.cue") disc = d;
    if (disc.empty() || !fs::exists(fs::path(QV_BIN_DIR) / "bios" / "quorvanix.bin")) GTEST_SKIP() << "no content";
    ProgramInstall install(true);
    // The program returns to the BIOS, which ends the run: PSX_EXIT_HALT makes
    // that a fatal stop.
    ProgramRun r = program_run(install.exe, {"--headless", "--disc", disc.string()}, dir, {"PSX_EXIT_HALT=1"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string report = read_text(dir / "psx_last_run_report.json");
    ASSERT_FALSE(report.empty()) << r.err;
    for (const char *want : {"\"reason\": \"top-level dispatch returned PC=0 (abnormal boot exit — inspect live)\"",
                             "\"frame\": ", "\"last_func_addr\": \"0x", "\"cpu\":{\"pc\":\"0x", "\"ram_peeks\": {",
                             "\"native_stack\": {", "\"dispatch_tail\"", "\"unknown_dispatch_tail\": {\"total\": ",
                             "\"dirty_block_tail\": {\"total\": ", "\"stack_profile\": {\"now\":{\"f\":",
                             "\"xprobe\": {", "\"ce_profile\": {\"cur_frame\":"})
        EXPECT_NE(report.find(want), std::string::npos) << want << "\n" << report.substr(0, 2000);
    // The raw stack scan of the thread that stopped: return addresses into
    // the program's code, as runs and a histogram.
    EXPECT_TRUE(std::regex_search(report, std::regex("\"text_hi_rva\": \"0x[0-9A-F]+\",\n    \"frames\": \\[\\{\"rva\":\"0x"
                                                     "[0-9A-F]+\",\"n\":[0-9]+\\}[^\n]*\\],\n    \"total_frames\": [1-9][0-9]*,\n"
                                                     "    \"runs_emitted\": [1-9][0-9]*,\n    \"histogram\": \\[\\{")))
        << report.substr(0, 4000);
    bool dump = false;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) == 0) {
            const std::string t = read_text(e.path());
            dump = t.find("\"wedge_kind_name\": \"fatal\"") != std::string::npos;
            EXPECT_NE(t.find("\"heartbeat_ring\":["), std::string::npos);
            EXPECT_NE(t.find("\"dirty_block\":["), std::string::npos);
            EXPECT_NE(t.find("\"dirty_ram_blocks\": "), std::string::npos);
        }
    EXPECT_TRUE(dump);
    // The heartbeat is written once more at the stop: it names the fatal
    // reason and counts what the run did up to it.
    const std::string beat = read_text(dir / "psx_freeze_heartbeat.json");
    ASSERT_FALSE(beat.empty());
    EXPECT_NE(beat.find("\"fatal\": \"top-level dispatch returned PC=0"), std::string::npos) << beat.substr(0, 3000);
    // The program's VBlank interrupts were delivered and are counted.
    EXPECT_TRUE(std::regex_search(beat, std::regex("\"vblank_deliver_count\": [1-9]"))) << beat.substr(0, 3000);
    EXPECT_TRUE(std::regex_search(beat, std::regex("\"irq_deliver_count\": [1-9]")));
    EXPECT_TRUE(std::regex_search(beat, std::regex("\"vblank_raise_count\": [1-9]")));
    // The core's return-address tripwire and bail anomaly count (this
    // program makes no bail: they read as the core holds them, unlatched).
    for (const char *member :
         {"\"ra_tw_latched\": 0,\n", "\"ra_tw_site\": [0-9]+,\n", "\"ra_tw_pc\": \"0x[0-9A-F]{8}\",\n",
          "\"ra_tw_prev_ra\": \"0x[0-9A-F]{8}\",\n", "\"ra_tw_frame\": [0-9]+,\n", "\"ra_tw_in_exc\": [01],\n",
          "\"ra_tw_sp\": \"0x[0-9A-F]{8}\",\n", "\"bail_anomaly\": 0,\n"})
        EXPECT_TRUE(std::regex_search(beat, std::regex(member))) << member << "\n" << beat.substr(0, 4000);
}

TEST_F(ProgramState, ANormalEndReportsAtexit) {
    const std::vector<fs::path> discs = program_discs();
    fs::path disc;
    for (const fs::path &d : discs)
        if (d.filename() == "cpu_alu.cue") disc = d;
    if (disc.empty() || !fs::exists(fs::path(QV_BIN_DIR) / "bios" / "quorvanix.bin")) GTEST_SKIP() << "no content";
    ProgramInstall install(true);
    ProgramRun r = program_run(install.exe, {"--headless", "--disc", disc.string()}, dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string report = read_text(dir / "psx_last_run_report.json");
    EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos) << report.substr(0, 600);
    EXPECT_EQ(report.substr(report.size() - 2), "}\n");
}

}  // namespace
