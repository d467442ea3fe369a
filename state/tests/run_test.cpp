// Save states and the self-check on running guest code: the project's BIOS
// boots the demo or a guest test program in process, with their generated
// code installed, and the tests act from the frame hook.
#include <gtest/gtest.h>

#include <regex>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "core/bios/bios_backend.h"
#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/exec/func_hooks.h"
#include "core/machine/services.h"
#include "gpu/core/gpu.h"
#include "guest/guest_builtin.h"
#include "guest/guest_module.h"
#include "media/cdrom/cdrom_state.h"
#include "media/spu/spu.h"
#include "state/kernel_events.h"
#include "state/savestate.h"
#include "state/selfcheck.h"
#include "state/services.h"
#include "state/state.h"
#include "tests/support/guest_boot.h"

#define QV_GUEST_PROGRAM(name) extern const GuestModuleLayout guest_##name##_layout;
#include "guest/test_programs.inc"
#undef QV_GUEST_PROGRAM
extern const GuestBiosLayout guest_bios_bios;

namespace fs = std::filesystem;

namespace {

const std::map<std::string, const GuestModuleLayout *> &programs() {
    static const std::map<std::string, const GuestModuleLayout *> m = {
#define QV_GUEST_PROGRAM(name) {#name, &guest_##name##_layout},
#include "guest/test_programs.inc"
#undef QV_GUEST_PROGRAM
    };
    return m;
}

std::string bios_path() { return guest_boot_binary_dir() + "/bin/bios/quorvanix.bin"; }
std::string demo_disc() { return guest_boot_binary_dir() + "/bin/demo.cue"; }
std::string program_disc(const std::string &p) { return guest_boot_binary_dir() + "/content/tests/" + p + ".cue"; }
bool exists(const std::string &p) { return std::ifstream(p).good(); }

// What a person sees: the displayed picture's RGB, hashed.
uint32_t picture_hash() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int w = info.width > 0 ? info.width : 320, h = info.height > 0 ? info.height : 240;
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) px[size_t(y) * w + x] = info.disabled ? 0 : gpu_display_pixel_rgb(&info, x, y);
    return host_crc32(px.data(), px.size() * 4) ^ uint32_t(w * 7919 + h);
}

struct FrameRecord {
    CpuContext cpu;
    SelfcheckDigestSet digests;
    uint32_t ram, vram, spu_ram, picture;
};

FrameRecord record_frame() {
    FrameRecord r{};
    r.cpu = *cpu_context_published();
    selfcheck_digest_parts(cpu_context_published(), &r.digests);
    r.ram = host_crc32(mem_ram_base(), mem_ram_size());
    r.vram = host_crc32(gpu_vram(), 1024 * 512 * 2);
    r.spu_ram = host_crc32(spu_ram_ptr(), spu_ram_size());
    r.picture = picture_hash();
    return r;
}

const GuestModuleLayout *pending_module;
void install_generated_and_state() {
    guest_bios_install(guest_bios_bios);
    if (pending_module) guest_module_install(*pending_module);
    state_install_services();
}

// The save / run / load / run-again script driven by the frame hook.
struct Script {
    int frame = 0;
    int save_frame = 0;
    int span = 0;
    int after_save = -1;  // frames seen since the save was served
    int after_load = -1;
    uint32_t save_generation = 0;
    bool save_staged = false;
    bool load_staged = false;
    std::vector<FrameRecord> first, second;
    std::vector<std::string> log;
} script;

void script_hook() {
    Script &s = script;
    s.frame++;
    cpu_game_started_set(1);
    SaveStateStatus st{};
    state_status_get(&st);
    if (s.frame == s.save_frame) {
        s.log.push_back("stage save");
        EXPECT_EQ(state_request_save(0), 1);
        s.save_generation = st.generation;
        s.save_staged = true;
        return;
    }
    if (s.after_load >= 0) {
        s.second.push_back(record_frame());
        if (++s.after_load >= s.span) hle_request_stop();
        return;
    }
    if (s.load_staged) {
        // The load restarted the scheduler at the saved point: this is the
        // first frame boundary after it.
        if (st.last_op_is_load && st.last_ok && st.generation > s.save_generation + 1) {
            s.after_load = 0;
            s.second.push_back(record_frame());
            if (++s.after_load >= s.span) hle_request_stop();
        }
        return;
    }
    if (s.after_save < 0 && s.save_staged && st.generation > s.save_generation) {
        ASSERT_EQ(st.last_ok, 1u) << "the save failed";
        s.after_save = 0;
    }
    if (s.after_save >= 0) {
        s.first.push_back(record_frame());
        if (++s.after_save == s.span) {
            EXPECT_EQ(state_request_load(0), 1);
            s.load_staged = true;
        }
    }
}

class StateRun : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv_state_run_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        state_slots_reset();
        state_requests_reset();
        selfcheck_reset();
        state_configure(dir.string(), 0x1234, 0x80010000u, "", 0);
    }
    void TearDown() override {
        gpu_set_frame_hook(nullptr);
        state_requests_reset();
        state_slots_reset();
        selfcheck_reset();
        guest_module_uninstall();
        guest_bios_uninstall();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void expect_same_frames(const std::vector<FrameRecord> &a, const std::vector<FrameRecord> &b, const char *what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); i++) {
        char parts[128];
        EXPECT_EQ(selfcheck_digest_detail(a[i].digests, b[i].digests, parts, sizeof parts), 0)
            << what << " frame " << i + 1 << " differs in " << parts;
        EXPECT_EQ(a[i].digests.core, b[i].digests.core) << what << " frame " << i + 1;
        for (int r = 0; r < 32; r++)
            EXPECT_EQ(a[i].cpu.gpr[r], b[i].cpu.gpr[r]) << what << " r" << r << " at frame " << i + 1;
        EXPECT_EQ(a[i].cpu.hi, b[i].cpu.hi) << what << " HI at frame " << i + 1;
        EXPECT_EQ(a[i].cpu.lo, b[i].cpu.lo) << what << " LO at frame " << i + 1;
        for (int r : {12, 13, 14})
            EXPECT_EQ(a[i].cpu.cop0[r], b[i].cpu.cop0[r]) << what << " COP0 " << r << " at frame " << i + 1;
        EXPECT_EQ(a[i].ram, b[i].ram) << what << " RAM at frame " << i + 1;
        EXPECT_EQ(a[i].vram, b[i].vram) << what << " VRAM at frame " << i + 1;
        EXPECT_EQ(a[i].spu_ram, b[i].spu_ram) << what << " SPU RAM at frame " << i + 1;
        EXPECT_EQ(a[i].picture, b[i].picture) << what << " picture at frame " << i + 1;
    }
}

void run_script(const std::string &disc, const GuestModuleLayout *module, int save_frame, int span) {
    script = Script{};
    script.save_frame = save_frame;
    script.span = span;
    pending_module = module;
    gpu_set_frame_hook(script_hook);
    guest_boot_run(bios_path(), disc, 33868800ull * 120, install_generated_and_state);
    gpu_set_frame_hook(nullptr);
}

TEST_F(StateRun, DemoSavedMidRunReplaysTheSameFramesAfterLoading) {
    if (!exists(bios_path()) || !exists(demo_disc())) GTEST_SKIP() << "guest content not built";
    run_script(demo_disc(), &guest_builtin_game(), 90, 40);
    ASSERT_EQ(script.first.size(), 40u) << "the save was never served";
    ASSERT_EQ(script.second.size(), 40u) << "the load was never served";
    // The load armed the CD-ROM's post-load boost.
    EXPECT_GT(cdrom_boost_remaining(), 0);
    // The demo draws: the recorded pictures change over the window.
    EXPECT_NE(script.first.front().picture, script.first.back().picture);
    expect_same_frames(script.first, script.second, "demo");
    // The slot has its thumbnail beside it.
    EXPECT_TRUE(fs::exists(state_slot_path(0, "thumb")));
    uint32_t thumb[STATE_THUMB_W * STATE_THUMB_H];
    EXPECT_TRUE(state_read_thumbnail(0, thumb, STATE_THUMB_W, STATE_THUMB_H));
}

TEST_F(StateRun, GuestProgramsReplayTheSameFramesAfterLoading) {
    if (!exists(bios_path())) GTEST_SKIP() << "guest content not built";
    // These windows fall in the BIOS's disc boot: the post-load boost would
    // shorten the drive's waits, unlike the saved run.
    state_cd_boost_after_load = false;
    int compared = 0;
    for (const char *p : {"events", "gte_scene", "spu_voice", "cdrom"}) {
        if (!exists(program_disc(p)) || !programs().count(p)) continue;
        SCOPED_TRACE(p);
        state_requests_reset();
        run_script(program_disc(p), programs().at(p), 8, 6);
        if (script.first.size() < 6u) continue;  // the program ended before the window
        expect_same_frames(script.first, script.second, p);
        compared++;
    }
    state_cd_boost_after_load = true;
    EXPECT_GE(compared, 2);
}

// ---- kernel event calls served in host code ----

int events_tier = 0;
void install_with_events_tier() {
    install_generated_and_state();
    hle_kernel_hook_configure(events_tier, 0);
}

TEST_F(StateRun, ProgramEventCallsServedInHostCodeGiveTheSameOutcome) {
    if (!exists(bios_path()) || !exists(program_disc("event_calls")) || !programs().count("event_calls"))
        GTEST_SKIP() << "guest content not built";
    pending_module = programs().at("event_calls");
    QvResultBlock blocks[2]{};
    for (int on = 0; on < 2; on++) {
        SCOPED_TRACE(on ? "events in host code" : "events in the BIOS");
        events_tier = on;
        hle_call_trace_reset();
        const GuestBootRun r =
            guest_boot_run(bios_path(), program_disc("event_calls"), 33868800ull * 30, install_with_events_tier);
        EXPECT_EQ(bios_tier_events_on(), on);
        hle_kernel_hook_configure(0, 0);
        blocks[on] = r.block;
        EXPECT_EQ(r.block.state, QV_RESULT_STATE_DONE);
        EXPECT_EQ(r.block.failures, 0u) << "first failing check " << r.block.first_failure << ": observed 0x"
                                        << std::hex << r.block.failed_observed << ", expected 0x"
                                        << r.block.failed_expected;
        EXPECT_EQ(r.block.tests, 19u);
        // What the trace saw of the program's own calls (they return into
        // its text, below the BIOS shell).
        int delivered_to_callback = 0, opened = 0, tests_taken = 0, left_to_bios = 0;
        for (uint64_t seq = 0; seq < hle_call_trace_total(); seq++) {
            KernelCallTraceEntry e{};
            if (!hle_call_trace_get(seq, &e) || e.vec != 0xB0) continue;
            if (e.ra < 0x80010000u || e.ra >= 0x80030000u) continue;
            if (e.route == HLE_ROUTE_BIOS && e.fn >= 0x07 && e.fn <= 0x0D && e.fn != 0x0A) left_to_bios++;
            if (e.route != HLE_ROUTE_HOST) continue;
            if (e.fn == 0x07 && e.a1 == 0x200) delivered_to_callback += int(e.repeat);
            if (e.fn == 0x08) opened += int(e.repeat);
            if (e.fn == 0x0B && e.v0 == 1) tests_taken += int(e.repeat);
        }
        if (on) {
            EXPECT_EQ(delivered_to_callback, 4) << "two runs of the callback, one to a disabled event, one before";
            EXPECT_GE(opened, 4);
            EXPECT_EQ(tests_taken, 1);
            EXPECT_EQ(left_to_bios, 0);
        } else {
            EXPECT_EQ(hle_call_trace_total(), 0u) << "no hook without the tier";
        }
    }
    EXPECT_EQ(blocks[0].checksum, blocks[1].checksum);
    for (uint32_t i = 0; i < 19; i++) EXPECT_EQ(blocks[0].observed[i], blocks[1].observed[i]) << "check " << i;
}

// ---- the self-check ----

struct CheckRun {
    std::string err;
    uint32_t passed = 0, failed = 0;
};

int flip_at = -1;  // replay tick before which one scratchpad byte is flipped
int replay_ticks = 0;
bool armed = false;

// What the self-check asked of its neighbours: the overlay cache's
// suspension, generation bumps, the drive's sector cache, the GPU's hook
// flags; and whether native code was suspended on every frame of a window.
struct Asked {
    int suspended = 0, bumps = 0, cache_clears = 0, hooks_cleared = 0;
    int window_frames = 0, window_frames_suspended = 0, idle_frames_suspended = 0;
} asked;
void (*real_cache_clear)() = nullptr;

void watch_neighbours() {
    asked = Asked{};
    core_services.ovl_native_suspend_set = [](int on) { asked.suspended = on ? 1 : 0; };
    core_services.ovl_native_suspended = [] { return asked.suspended; };
    core_services.ovl_live_candidate_count = [] { return 3; };
    core_services.ovl_loader_generation_bump = [] { asked.bumps++; };
    real_cache_clear = core_services.cdrom_sector_cache_clear;
    core_services.cdrom_sector_cache_clear = [] {
        asked.cache_clears++;
        real_cache_clear();
    };
    core_services.gpu_clear_hooks_running = [] { asked.hooks_cleared++; };
}
bool watching = false;

void selfcheck_hook() {
    if (!armed) {
        // The context is published after the install step: arm at the first frame.
        armed = true;
        selfcheck_init_from_env(cpu_context_published(), 0x1234, 0x80010000u);
        selfcheck_set_next_window(3);
        if (watching) watch_neighbours();
    }
    cpu_game_started_set(1);
    if (watching) {
        const SelfcheckState st = selfcheck_state();
        if (st == SC_RECORDING || st == SC_REPLAYING || st == SC_LOAD_PENDING) {
            asked.window_frames++;
            asked.window_frames_suspended += asked.suspended;
        } else if (st == SC_WAITING) {
            asked.idle_frames_suspended += asked.suspended;
        }
    }
    if (selfcheck_state() == SC_REPLAYING && ++replay_ticks == flip_at)
        mem_scratchpad_base()[0x123] ^= 0x40;  // one device byte, seen by one replay tick only
    selfcheck_frame_tick(0);
    uint32_t passed = 0, failed = 0;
    selfcheck_totals(&passed, &failed);
    if (passed + failed > 0) {
        hle_request_stop();
        return;
    }
    selfcheck_present_anchor();
}

CheckRun run_selfcheck(const std::string &disc, const GuestModuleLayout *module, const char *span) {
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_RB_SELFCHECK_SPAN", span, 1);
    setenv("PSX_RB_SELFCHECK_PRIME", "1", 1);
    pending_module = module;
    selfcheck_reset();
    armed = false;
    replay_ticks = 0;
    gpu_set_frame_hook(selfcheck_hook);
    testing::internal::CaptureStderr();
    guest_boot_run(bios_path(), disc, 33868800ull * 60, install_generated_and_state);
    CheckRun r;
    r.err = testing::internal::GetCapturedStderr();
    selfcheck_totals(&r.passed, &r.failed);
    gpu_set_frame_hook(nullptr);
    selfcheck_reset();
    unsetenv("PSX_RB_SELFCHECK");
    unsetenv("PSX_RB_SELFCHECK_SPAN");
    unsetenv("PSX_RB_SELFCHECK_PRIME");
    return r;
}

TEST_F(StateRun, SelfCheckPassesOnTheDemoAndEveryGuestProgram) {
    if (!exists(bios_path())) GTEST_SKIP() << "guest content not built";
    flip_at = -1;
    std::vector<std::pair<std::string, const GuestModuleLayout *>> runs;
    if (exists(demo_disc())) runs.push_back({demo_disc(), &guest_builtin_game()});
    for (const auto &[name, layout] : programs())
        if (exists(program_disc(name))) runs.push_back({program_disc(name), layout});
    int checked = 0;
    for (const auto &[disc, layout] : runs) {
        SCOPED_TRACE(disc);
        CheckRun r = run_selfcheck(disc, layout, "4");
        EXPECT_EQ(r.failed, 0u) << r.err;
        EXPECT_EQ(r.err.find("DIVERGE"), std::string::npos) << r.err;
        if (r.passed) {
            checked++;
            // Every load prints the ambient line with all of its keys, in order.
            static const std::regex ambient(
                "quorvanix: selfcheck win#1 load ambient pre pass=[0-9]+ via=present dirty_resume=[0-9a-f]{8} "
                "irq_resume=[0-9a-f]{8} irq_chk_pc=[0-9a-f]{8} irq_chk_cyc=[0-9]+ tot_chk=[0-9]+ fast_m=[0-9]+ "
                "code_gen=[0-9]+ stores=[0-9]+ irqctx=[0-9]+ ls_sup=0 ls_mode=0 idle_skip=[01] ovl=-?[0-9]+ "
                "txt_div=[0-9]+ kb_clean=[0-9]+ kb_mism=[0-9]+\n");
            EXPECT_EQ(std::distance(std::sregex_iterator(r.err.begin(), r.err.end(), ambient), std::sregex_iterator()),
                      4)
                << r.err;
            EXPECT_NE(r.err.find("quorvanix: selfcheck enabled interval=600 span=4 fault=0 prime=1 mash=0 rate=75 "
                                 "seed=12648430\n"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("PASS warm-resim(#2vs#3) 4/4; cold(#1vs#2) mismatched=0/4; restore-drift 0/4"),
                      std::string::npos)
                << r.err;
        }
    }
    // Programs that end within a few frames leave no window; the demo and
    // most programs must have been checked.
    EXPECT_GE(checked, int(runs.size()) / 2) << "too few windows completed";
    EXPECT_GE(checked, 1);
}

TEST_F(StateRun, SelfCheckNamesTheDeviceOfAnInjectedDifference) {
    if (!exists(bios_path()) || !exists(demo_disc())) GTEST_SKIP() << "guest content not built";
    // Replay ticks: prime pass 1..8, pass 1 9..16, pass 2 17..24, pass 3
    // 25..32; tick 27 is index 2 of pass 3, compared against pass 2.
    flip_at = 27;
    CheckRun r = run_selfcheck(demo_disc(), &guest_builtin_game(), "8");
    flip_at = -1;
    EXPECT_EQ(r.failed, 1u) << r.err;
    EXPECT_NE(r.err.find("DIVERGE idx=2 parts=spad "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("FAIL warm-resim(#2vs#3) mismatched="), std::string::npos) << r.err;
    // The first divergence also names the registers and the newest VBlank
    // delivery of the interrupt-context trace, under the same tag.
    EXPECT_NE(r.err.find("quorvanix: selfcheck win#1 idx=2 gpr_diff n="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("quorvanix: rb irqctx win#1 idx=2 vb seq="), std::string::npos) << r.err;
}

// Native overlay code is suspended for the whole window and only then, and
// every snapshot load starts the overlay loader's lookups, the drive's
// read-ahead and the GPU's hook flags afresh; the post-load lines report the
// overlay cache's live count and the suspension as they are.
TEST_F(StateRun, SelfCheckSuspendsNativeCodeForTheWindowAndResetsAfterEachLoad) {
    if (!exists(bios_path()) || !exists(demo_disc())) GTEST_SKIP() << "guest content not built";
    flip_at = -1;
    watching = true;
    CheckRun r = run_selfcheck(demo_disc(), &guest_builtin_game(), "4");
    watching = false;
    core_services_reset_defaults();
    ASSERT_EQ(r.passed, 1u) << r.err;
    EXPECT_GT(asked.window_frames, 0);
    EXPECT_EQ(asked.window_frames_suspended, asked.window_frames);
    EXPECT_EQ(asked.idle_frames_suspended, 0);
    EXPECT_EQ(asked.suspended, 0) << "lifted when the window ends";
    // One prime pass and three counted passes: four loads.
    EXPECT_EQ(asked.bumps, 4);
    EXPECT_EQ(asked.cache_clears, 4);
    EXPECT_EQ(asked.hooks_cleared, 4);
    EXPECT_NE(r.err.find("replay#1 begin pc="), std::string::npos) << r.err;
    std::regex post("replay#[123] begin [^\n]* ovl=3 freeze=1\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(r.err.begin(), r.err.end(), post), std::sregex_iterator()), 3)
        << r.err;
    EXPECT_EQ(r.err.find("freeze=0"), std::string::npos) << r.err;
}

}  // namespace
