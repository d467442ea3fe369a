// Runs the GPU test programs on the machine core with the GPU installed and
// checks their result blocks: once loaded straight into RAM and started at
// their entry (no BIOS; the kernel vectors are stubs that keep the TTY
// text), and once booted by the project's BIOS from their disc images.
// Then boots the BIOS with no disc and compares the picture it displays
// with nodisc_expected.png (QV_UPDATE_GOLDEN=1 writes that file instead).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "content/runtime/result.h"
#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/exec/exec_engine.h"
#include "core/machine/irq.h"
#include "core/bios/psx_exe.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "core/machine/timing_models.h"
#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "gl/gl_hires.h"
#include "gl/gl_state.h"
#include "gl/gl_render_thread.h"
#include "gl/render_ring.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "media/cdrom/cdrom.h"
#include "tests/support/build_dirs.h"
#include "tests/support/test_output.h"

namespace {

std::string env_or(const char *name, const char *fallback) {
    const char *v = std::getenv(name);
    return v ? v : fallback;
}
std::string bios_path() { return test_binary_dir() + "/bin/bios/quorvanix.bin"; }
std::string program_path(const std::string &name, const char *ext) {
    return test_binary_dir() + "/content/gputests/" + name + ext;
}
bool file_exists(const std::string &p) { return std::ifstream(p).good(); }

constexpr uint64_t kFrameCycles = 33868800ull / 60;
constexpr uint64_t kProgramBudget = 33868800ull * 20;

// Where the kernel-vector stubs keep the TTY text: a count word, then bytes.
constexpr uint32_t kTtyBase = 0x801E0000u;
constexpr uint32_t kTtyMax = 0x8000u;
constexpr uint32_t kStubAddress = 0x00001000u;
constexpr uint32_t kHaltAddress = 0x00001100u;
constexpr uint32_t kReturnedFlag = 0x801D0000u;

uint64_t run_start;
uint64_t run_budget;
bool (*run_done)();
uint64_t picture_ready_at;
int host_frames;

bool program_done() {
    return mem_raw_read32(QV_RESULT_ADDR + QV_RESULT_OFF_MAGIC) == QV_RESULT_MAGIC &&
           mem_raw_read32(QV_RESULT_ADDR + QV_RESULT_OFF_STATE) == QV_RESULT_STATE_DONE;
}

// Called at every sample while set.
void (*sample_step)() = nullptr;
uint32_t sample_period = 1 << 16;

void sample_hook(uint64_t now, uint32_t, uint32_t) {
    if (sample_step) sample_step();
    if ((run_done && run_done()) || now - run_start >= run_budget) hle_request_stop();
}

// Core, GPU and CD-ROM back to power-on, with the given ROM (or none).
void machine_reset(const std::string &rom, const char *disc) {
    core_services_reset_defaults();
    cdrom_install_services();
    gpu_install_services();
    if (rom.empty()) mem_reset_with_rom(nullptr, 0);
    else mem_load_bios(rom.c_str());
    cpu_timing_reset();
    gpu_reset(1);
    dma_reset();
    tmr_reset();
    irq_reset();
    cpu_event_step_init();
    cdrom_init(disc);
    exec_engine_reset();
    cpu_icache_reset();
}

void run_until(CpuContext *ctx, uint64_t budget, bool (*done)()) {
    cpu_context_publish(ctx);
    run_start = cpu_cycle_counter;
    run_budget = budget;
    run_done = done;
    cpu_sample_period = sample_period;
    cpu_sample_hook = sample_hook;
    cpu_next_sample_cycle = 0;
    hle_clear_stop();
    hle_scheduler_run(ctx);
    cpu_sample_hook = nullptr;
    cpu_sample_period = 0;
    run_done = nullptr;
}

void machine_release() {
    cdrom_init(nullptr);
    cpu_context_publish(nullptr);
    core_services_reset_defaults();
}

struct ProgramRun {
    QvResultBlock block{};
    std::string tty;
    std::string error;
};

void read_block(ProgramRun &r) {
    for (uint32_t i = 0; i < QV_RESULT_SIZE / 4; i++)
        reinterpret_cast<uint32_t *>(&r.block)[i] = mem_raw_read32(QV_RESULT_ADDR + 4 * i);
}

// MIPS words for the stubs.
constexpr uint32_t op_i(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
constexpr uint32_t kNop = 0, kJrRa = 0x03E00008u;
constexpr uint32_t T2 = 10, T3 = 11, T4 = 12, A0 = 4;

// Kernel vectors without a kernel: B0h appends a0 to the TTY buffer (the
// programs only print through B0h:3Dh), A0h and C0h return at once.
void install_vector_stubs() {
    const uint32_t jump_to_stub = 2u << 26 | (kStubAddress >> 2);
    const uint32_t vectors[3][2] = {{0xA0, kJrRa}, {0xB0, jump_to_stub}, {0xC0, kJrRa}};
    for (auto &v : vectors) {
        mem_raw_write32(v[0], v[1]);
        mem_raw_write32(v[0] + 4, kNop);
    }
    const uint32_t putchar_stub[] = {
        op_i(0x0F, 0, T2, kTtyBase >> 16),       // lui t2, buffer
        op_i(0x23, T2, T3, 0),                   // lw t3, 0(t2)
        kNop,
        op_i(0x0B, T3, T4, kTtyMax),             // sltiu t4, t3, max
        op_i(0x04, T4, 0, 4),                    // beq t4, zero, done
        T2 << 21 | T3 << 16 | T4 << 11 | 0x21,   // addu t4, t2, t3
        op_i(0x28, T4, A0, 4),                   // sb a0, 4(t4)
        op_i(0x09, T3, T3, 1),                   // addiu t3, t3, 1
        op_i(0x2B, T2, T3, 0),                   // sw t3, 0(t2)
        kJrRa,                                   // done: jr ra
        kNop,
    };
    uint32_t at = kStubAddress;
    for (uint32_t w : putchar_stub) {
        mem_raw_write32(at, w);
        at += 4;
    }
    // Where the program returns to: raise the returned flag, then spin.
    const uint32_t halt[] = {
        op_i(0x0F, 0, T2, kReturnedFlag >> 16),     // lui t2, flag
        op_i(0x09, 0, T3, 1),                       // addiu t3, zero, 1
        op_i(0x2B, T2, T3, kReturnedFlag & 0xFFFF), // sw t3, flag(t2)
        op_i(0x04, 0, 0, 0xFFFF),                   // b .
        kNop,
    };
    at = kHaltAddress;
    for (uint32_t w : halt) {
        mem_raw_write32(at, w);
        at += 4;
    }
}

bool program_returned() { return mem_raw_read32(kReturnedFlag) == 1; }

std::string read_tty() {
    uint32_t n = std::min(mem_raw_read32(kTtyBase), kTtyMax);
    std::string s;
    for (uint32_t i = 0; i < n; i++) s += char(mem_raw_read8(kTtyBase + 4 + i));
    return s;
}

// Called once the machine is back at power-on, before the program runs.
void (*after_machine_reset)() = nullptr;

// Loads the PS-X EXE with the core's loader and runs it from its entry.
ProgramRun run_exe_in_ram(const std::string &exe_path) {
    ProgramRun r;
    std::string error;
    ExeImage exe = exe_load_file(exe_path, error);
    if (!exe.valid) {
        r.error = "loader: " + error;
        return r;
    }
    static CpuContext ctx;
    machine_reset("", nullptr);
    if (after_machine_reset) after_machine_reset();
    install_vector_stubs();
    const uint32_t base = exe.load_address() & 0x1FFFFF;
    if (base + exe.image.size() > mem_ram_size()) {
        r.error = "image does not fit";
        return r;
    }
    std::memcpy(mem_ram_base() + base, exe.image.data(), exe.image.size());
    cpu_context_reset(&ctx);
    ctx.pc = exe.initial_pc();
    ctx.gpr[28] = exe.initial_gp();
    ctx.gpr[29] = exe.stack_base() ? exe.stack_base() + exe.stack_offset() : 0x801FFF00u;
    ctx.gpr[31] = kHaltAddress;
    run_until(&ctx, kProgramBudget, program_returned);
    read_block(r);
    r.tty = read_tty();
    if (!program_returned()) r.error = "the program did not return to its caller";
    machine_release();
    return r;
}

ProgramRun run_in_ram(const std::string &name) { return run_exe_in_ram(program_path(name, ".exe")); }

// Boots the BIOS with the program's disc.
ProgramRun run_from_disc(const std::string &name) {
    ProgramRun r;
    static CpuContext ctx;
    std::string cue = program_path(name, ".cue");
    machine_reset(bios_path(), cue.c_str());
    cpu_context_reset(&ctx);
    run_until(&ctx, kProgramBudget, program_done);
    read_block(r);
    machine_release();
    return r;
}

void expect_passing(const std::string &name, const ProgramRun &r, const char *how) {
    ASSERT_TRUE(r.error.empty()) << name << " " << how << ": " << r.error;
    ASSERT_EQ(r.block.magic, QV_RESULT_MAGIC) << name << " " << how << ": the program never started";
    EXPECT_EQ(r.block.state, QV_RESULT_STATE_DONE) << name << " " << how << ": the program did not finish\n" << r.tty;
    EXPECT_GT(r.block.tests, 0u) << name << " " << how;
    EXPECT_EQ(r.block.tests, r.block.expected_tests) << name << " " << how;
    EXPECT_EQ(r.block.failures, 0u) << name << " " << how << ": first failing check " << r.block.first_failure
                                    << ": observed 0x" << std::hex << r.block.failed_observed << ", expected 0x"
                                    << r.block.failed_expected << "\n"
                                    << r.tty;
    EXPECT_EQ(r.block.exit_code, 0u) << name << " " << how;
}

const std::vector<std::string> kPrograms = {"gpu_vram", "gpu_poly", "gpu_prims", "gpu_dma"};

class GpuPrograms : public ::testing::TestWithParam<std::string> {};

TEST_P(GpuPrograms, PassInRamWithoutBios) {
    const std::string name = GetParam();
    if (!file_exists(program_path(name, ".exe"))) GTEST_SKIP() << "guest content not built";
    ProgramRun r = run_in_ram(name);
    std::printf("%s", r.tty.c_str());
    expect_passing(name, r, "in RAM");
    EXPECT_NE(r.tty.find("failures: PASS"), std::string::npos) << r.tty;
}

TEST_P(GpuPrograms, PassWhenBootedFromDisc) {
    const std::string name = GetParam();
    if (!file_exists(program_path(name, ".cue")) || !file_exists(bios_path()))
        GTEST_SKIP() << "guest content not built";
    expect_passing(name, run_from_disc(name), "from disc");
}

INSTANTIATE_TEST_SUITE_P(All, GpuPrograms, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

// A program whose expectation is wrong must be reported as failing: the
// first fill colour of gpu_vram is changed in its image.
TEST(GpuProgramsNegative, AChangedCommandWordIsCaught) {
    if (!file_exists(program_path("gpu_vram", ".exe"))) GTEST_SKIP() << "guest content not built";
    std::string error;
    ExeImage exe = exe_load_file(program_path("gpu_vram", ".exe"), error);
    ASSERT_TRUE(exe.valid) << error;
    // The fill's colour 0x000880FF is built by a LUI 0x0008 / ORI 0x80FF pair.
    bool patched = false;
    for (size_t at = 0; at + 4 <= exe.image.size() && !patched; at += 4) {
        uint32_t w;
        std::memcpy(&w, exe.image.data() + at, 4);
        if ((w >> 26) == 0x0D && (w & 0xFFFF) == 0x80FF) {
            w = (w & ~0xFFFFu) | 0x80F7;
            std::memcpy(exe.image.data() + at, &w, 4);
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    const std::string patched_path = test_output_path("gpu_vram_patched.exe");
    {
        std::ofstream f(patched_path, std::ios::binary);
        f.write(reinterpret_cast<const char *>(exe.header), EXE_HEADER_SIZE);
        f.write(reinterpret_cast<const char *>(exe.image.data()), std::streamsize(exe.image.size()));
    }
    ProgramRun r = run_exe_in_ram(patched_path);
    std::remove(patched_path.c_str());
    ASSERT_EQ(r.block.magic, QV_RESULT_MAGIC) << r.error;
    EXPECT_EQ(r.block.state, QV_RESULT_STATE_DONE);
    EXPECT_GE(r.block.failures, 1u);
    EXPECT_EQ(r.block.first_failure, 0u);
    EXPECT_NE(r.tty.find("FAIL"), std::string::npos) << r.tty;
}

// ---- the BIOS's no-disc screen ----

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

bool display_on() { return picture_ready_at != 0 || (gpu_read_status() & (1u << 23)) == 0; }
// Stops three frames after the display was switched on.
bool picture_settled() {
    if (!display_on()) return false;
    if (picture_ready_at == 0) picture_ready_at = cpu_cycle_counter;
    return cpu_cycle_counter - picture_ready_at >= 3 * kFrameCycles;
}

struct NoDiscBoot {
    Picture picture;
    GpuDisplayInfo info{};
    uint64_t cycles = 0;
    bool displayed = false;
    uint16_t banner = 0, emblem_hub = 0;
    int frames = 0;  // VBlanks that reached the host's frame hook
};

// Called before the picture is read from VRAM (the OpenGL runs bring the CPU
// copy up to date there).
void (*before_picture)() = nullptr;
void (*frame_step)() = nullptr;

NoDiscBoot boot_without_disc() {
    NoDiscBoot b;
    static CpuContext ctx;
    machine_reset(bios_path(), nullptr);
    cpu_context_reset(&ctx);
    picture_ready_at = 0;
    host_frames = 0;
    gpu_set_frame_hook([] {
        host_frames++;
        if (frame_step) frame_step();
    });
    uint64_t start = cpu_cycle_counter;
    run_until(&ctx, 33868800ull * 30, picture_settled);
    b.cycles = cpu_cycle_counter - start;
    b.displayed = picture_ready_at != 0;
    if (before_picture) before_picture();
    gpu_get_display_info(&b.info);
    b.picture.width = b.info.width;
    b.picture.height = b.info.height;
    if (b.info.width > 0 && b.info.height > 0 && !b.info.depth24) {
        b.picture.rgb.resize(size_t(b.info.width) * size_t(b.info.height) * 3);
        for (int y = 0; y < b.info.height; y++)
            for (int x = 0; x < b.info.width; x++) {
                uint32_t c = gpu_display_pixel_rgb(&b.info, x, y);
                uint8_t *p = &b.picture.rgb[(size_t(y) * size_t(b.info.width) + size_t(x)) * 3];
                p[0] = uint8_t(c >> 16);
                p[1] = uint8_t(c >> 8);
                p[2] = uint8_t(c);
            }
    }
    gpu_set_frame_hook(nullptr);
    b.frames = host_frames;
    b.banner = gpu_vram_peek(4, 30);
    b.emblem_hub = gpu_vram_peek(162, 125);
    machine_release();
    return b;
}

struct PictureDiff {
    bool loaded = false;
    size_t differing = 0;  // differing pixels
    int first_x = -1, first_y = -1;
    std::string actual;  // where the picture was kept when it differs
};

// Compares with a committed picture; a differing picture is kept under
// actual_name in the build's folder for a look.
PictureDiff compare_with_golden(const Picture &pic, const std::string &golden, const std::string &actual_name) {
    PictureDiff d;
    int w = 0, h = 0, n = 0;
    stbi_uc *expected = stbi_load(golden.c_str(), &w, &h, &n, 3);
    if (!expected) return d;
    std::vector<uint8_t> want(expected, expected + size_t(w) * size_t(h) * 3);
    stbi_image_free(expected);
    if (w != pic.width || h != pic.height) return d;
    d.loaded = true;
    for (size_t i = 0; i + 2 < want.size(); i += 3)
        if (want[i] != pic.rgb[i] || want[i + 1] != pic.rgb[i + 1] || want[i + 2] != pic.rgb[i + 2]) {
            if (d.differing++ == 0) {
                d.first_x = int((i / 3) % size_t(w));
                d.first_y = int((i / 3) / size_t(w));
            }
        }
    if (d.differing) {
        d.actual = test_output_path(actual_name);
        stbi_write_png(d.actual.c_str(), pic.width, pic.height, 3, pic.rgb.data(), pic.width * 3);
    }
    return d;
}

TEST(NoDiscScreen, MatchesTheCommittedPicture) {
    if (!file_exists(bios_path())) GTEST_SKIP() << "BIOS not built";
    NoDiscBoot b = boot_without_disc();
    ASSERT_TRUE(b.displayed) << "the display was never switched on within " << b.cycles << " cycles";
    std::printf("no-disc screen shown after %.2f guest frames\n", double(b.cycles) / double(kFrameCycles) - 3.0);
    EXPECT_EQ(b.info.disabled, 0);
    // The run lasts until three frames after the display came on.
    EXPECT_GE(b.frames, 3);
    EXPECT_LE(uint64_t(b.frames), b.cycles / kFrameCycles + 1);
    ASSERT_EQ(b.info.depth24, 0);
    ASSERT_EQ(b.picture.width, 320);
    ASSERT_EQ(b.picture.height, 240);
    // Two colours the shell draws with unblended, undithered primitives: the
    // banner fill 0x201008 and the emblem's hub 0x302018, in 15 bits.
    EXPECT_EQ(b.banner, (1 | 2 << 5 | 4 << 10));
    EXPECT_EQ(b.emblem_hub, (3 | 4 << 5 | 6 << 10));
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 2 < b.picture.rgb.size(); i += 3)
        colours.insert(uint32_t(b.picture.rgb[i]) << 16 | uint32_t(b.picture.rgb[i + 1]) << 8 | b.picture.rgb[i + 2]);
    EXPECT_GT(colours.size(), 16u) << "the picture is nearly uniform";

    const std::string golden = test_source_dir() + "/content/gputests/nodisc_expected.png";
    if (env_or("QV_UPDATE_GOLDEN", "") == "1") {
        ASSERT_NE(stbi_write_png(golden.c_str(), b.picture.width, b.picture.height, 3, b.picture.rgb.data(),
                                 b.picture.width * 3),
                  0)
            << golden;
        GTEST_SKIP() << "wrote " << golden;
    }
    const PictureDiff d = compare_with_golden(b.picture, golden, "nodisc_actual.png");
    ASSERT_TRUE(d.loaded) << golden;
    if (d.differing) test_output_keep();
    EXPECT_EQ(d.differing, 0u) << "first difference at pixel (" << d.first_x << ", " << d.first_y
                               << "); the picture shown is in " << d.actual;
}

// ---- the same with the OpenGL renderer authoritative ----

// The renderer is made once per process: at 1x, or (windowed) at 4x under
// a GPU limit of 2048, where VRAM stays at 1x and the displayed area is
// drawn at 4x into high-resolution windows. A test that needs the other
// kind than the process made answers false.
bool gl_up(bool windowed = false) {
    static int made = -1;
    static bool made_windowed = false;
    if (made < 0) {
        gl_register_backend();
        if (windowed) setenv("PSX_GL_MAX_DIM", "2048", 1);
        gl_set_requested_scale(windowed ? 4 : 1);
        made = gl_context_create(nullptr);
        made_windowed = windowed;
    }
    return made == 1 && made_windowed == windowed;
}

bool gl_want_render_thread = false;
void gl_frame_step() {
    if (gl_want_render_thread && !gl_render_thread_active()) gl_render_thread_start(2);
    gl_render_thread_frame();
}

struct GlMode {
    int scale;
    bool render_thread;
};

// Selects OpenGL at the scale; the render thread starts at the first VBlank.
bool gl_select(const GlMode &m) {
    if (!gl_up()) return false;
    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(m.scale);
    gl_want_render_thread = m.render_thread;
    return rb_backend_kind() == RB_KIND_OPENGL;
}

void gl_deselect() {
    after_machine_reset = nullptr;
    sample_step = nullptr;
    sample_period = 1 << 16;
    gl_render_thread_stop_restore();
    gpu_set_frame_hook(nullptr);
    frame_step = nullptr;
    before_picture = nullptr;
    rb_select_backend(RB_KIND_SOFTWARE);
}

using GlParam = std::tuple<std::string, int, bool>;
class GpuProgramsGl : public ::testing::TestWithParam<GlParam> {};

// The programs read VRAM back through GPUREAD: every check sees what the
// OpenGL surfaces hold.
TEST_P(GpuProgramsGl, PassWithOpenGlAuthoritative) {
    const auto [name, scale, rt] = GetParam();
    if (!file_exists(program_path(name, ".exe"))) GTEST_SKIP() << "guest content not built";
    if (!gl_select(GlMode{scale, rt})) GTEST_SKIP() << "no OpenGL 3.3 context";
    gpu_set_frame_hook(gl_frame_step);
    // The programs draw in a few thousand cycles between their reads of
    // VRAM: the render thread starts with the machine instead of at the
    // first VBlank, and frames end every 1024 cycles, so the render thread
    // gets the context back soon after each read took it.
    static bool thread_started;
    thread_started = false;
    if (rt) {
        sample_step = gl_frame_step;
        sample_period = 1 << 10;
    }
    after_machine_reset = [] {
        gpu_set_frame_hook(gl_frame_step);
        if (gl_want_render_thread) thread_started = gl_render_thread_start(2) == 1;
    };
    ProgramRun r = run_in_ram(name);
    const bool thread_ran = thread_started && gl_render_thread_active() != 0;
    RenderThreadStats stats{};
    if (thread_ran) rb_thread_stats(&stats);
    gl_deselect();
    expect_passing(name, r, "in RAM with OpenGL");
    EXPECT_EQ(thread_ran, rt);
    if (rt) {
        // Operations went through the ring and were replayed; reads of VRAM
        // took the context to the main thread, and frame ends gave it back.
        EXPECT_GT(stats.records, 0u);
        EXPECT_GT(stats.frames_consumed, 0u);
        EXPECT_GE(stats.acquires, 2u);
        EXPECT_GE(stats.releases, 1u);
    }
}

const std::vector<std::string> kGlPrograms = {"gpu_vram", "gpu_poly", "gpu_prims", "gpu_dma"};
INSTANTIATE_TEST_SUITE_P(All, GpuProgramsGl,
                         ::testing::Combine(::testing::ValuesIn(kGlPrograms), ::testing::Values(1, 2, 4),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<GlParam> &i) {
                             return std::get<0>(i.param) + "_" + std::to_string(std::get<1>(i.param)) + "x" +
                                    (std::get<2>(i.param) ? "_render_thread" : "_direct");
                         });

// ---- in high-resolution window mode ----

// Each frame shows the display area, as the window would (the columns
// 0..319 while the programs keep the display off): the first present makes
// its tile, later draws are replayed into it.
void present_display_tile() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    GlSurfaceView v{};
    const bool shown = !d.disabled && d.width > 0;
    gl_surface_for_present_area(&v, nullptr, shown ? d.x & 1023 : 0, shown ? d.width : 320);
}
void gl_windowed_frame_step() {
    gl_frame_step();
    present_display_tile();
}

using WindowedParam = std::tuple<std::string, bool>;
class GpuProgramsGlWindowed : public ::testing::TestWithParam<WindowedParam> {};
// Tile blocks that may differ from VRAM (polygon edges at 4x); measured on
// llvmpipe: none (the programs' last pictures in these columns are fills,
// copies and rectangles), so the limit is a handful of edge blocks.
constexpr int kEdgeBlocks = 64;

// The programs read VRAM back, which stays at 1x in this mode: they pass as
// they do at 1x while their display is drawn again at 4x. The mode is set
// when the renderer is made: the cases run in a process whose renderer was
// made in this mode (each in its own under ctest).
TEST_P(GpuProgramsGlWindowed, PassWhileTheDisplayIsDrawnIntoATile) {
    const auto [name, rt] = GetParam();
    if (!file_exists(program_path(name, ".exe"))) GTEST_SKIP() << "guest content not built";
    if (!gl_up(true)) GTEST_SKIP() << "this process made its renderer in the other mode";
    ASSERT_EQ(gl_renderer_state.hires_window_mode, 1);
    // An earlier case of this process left its tile: this run makes its own.
    gl_hires_drop_tiles();
    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(4);
    gl_want_render_thread = rt;
    const GlHiresCounters before = gl_hires_counters();
    gpu_set_frame_hook(gl_windowed_frame_step);
    // With the render thread, frames end every 1024 cycles as in the runs
    // above, so the thread gets the context back soon after each read or
    // present took it.
    static bool thread_started;
    thread_started = false;
    if (rt) {
        sample_step = gl_frame_step;
        sample_period = 1 << 10;
    }
    after_machine_reset = [] {
        gpu_set_frame_hook(gl_windowed_frame_step);
        present_display_tile();
        if (gl_want_render_thread) thread_started = gl_render_thread_start(2) == 1;
    };
    ProgramRun r = run_in_ram(name);
    const bool thread_ran = thread_started && gl_render_thread_active() != 0;
    RenderThreadStats stats{};
    if (thread_ran) rb_thread_stats(&stats);
    gl_deselect();
    expect_passing(name, r, rt ? "in RAM with OpenGL in high-resolution window mode on the render thread"
                               : "in RAM with OpenGL in high-resolution window mode");
    EXPECT_EQ(thread_ran, rt);
    if (rt) {
        EXPECT_GT(stats.records, 0u);
        EXPECT_GE(stats.acquires, 2u);
        EXPECT_GE(stats.releases, 1u);
    }
    const GlHiresCounters after = gl_hires_counters();
    std::printf("%s: %d tiles, %llu allocations, %llu records, %llu replays\n", name.c_str(), gl_hires_tile_count(),
                (unsigned long long)(after.allocations - before.allocations),
                (unsigned long long)(after.records - before.records),
                (unsigned long long)(after.replays - before.replays));
    EXPECT_GT(after.allocations, before.allocations) << "no tile was made for the display";
    // The tile against VRAM: each 4x4 block's first sub-pixel (where the
    // console samples) is the VRAM pixel but along polygon edges.
    ASSERT_EQ(gl_hires_tile_count(), 1);
    const GlHiresTile t = *gl_hires_tile(0);
    gl_sync_cpu();
    const int w = (t.x1 - t.x0) * t.scale, h = 512 * t.scale;
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    int ow = 0, oh = 0;
    ASSERT_EQ(gl_read_scaled_rect(t.x0, 0, t.x1 - t.x0, 512, px.data(), w * 4, int(px.size()), &ow, &oh), w * h);
    const uint16_t *vram = gpu_vram();
    int differ = 0;
    for (int y = 0; y < 512; y++)
        for (int x = t.x0; x < t.x1; x++) {
            const uint32_t c = px[size_t(y * t.scale) * size_t(w) + size_t((x - t.x0) * t.scale)];
            const uint16_t k = uint16_t(((c >> 19) & 31) | ((c >> 11) & 31) << 5 | ((c >> 3) & 31) << 10);
            differ += k != (vram[size_t(y) * 1024 + size_t(x)] & 0x7FFF);
        }
    std::printf("%s: %d of %d tile blocks differ from VRAM\n", name.c_str(), differ, (t.x1 - t.x0) * 512);
    EXPECT_LE(differ, kEdgeBlocks);
}

INSTANTIATE_TEST_SUITE_P(All, GpuProgramsGlWindowed,
                         ::testing::Combine(::testing::ValuesIn(kGlPrograms), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<WindowedParam> &i) {
                             return std::get<0>(i.param) + (std::get<1>(i.param) ? "_render_thread" : "_direct");
                         });

class NoDiscScreenGl : public ::testing::TestWithParam<std::tuple<int, bool>> {};

// The BIOS's screen drawn by OpenGL and read back into the CPU copy: the
// committed picture exactly at 1x. At 2x and 4x the read-back takes one
// sample of each block, where the smooth shading of the upscaled surface
// may round a dithered gradient to the next 5-bit step.
TEST_P(NoDiscScreenGl, MatchesTheCommittedPicture) {
    const auto [scale, rt] = GetParam();
    if (!file_exists(bios_path())) GTEST_SKIP() << "BIOS not built";
    if (!gl_select(GlMode{scale, rt})) GTEST_SKIP() << "no OpenGL 3.3 context";
    frame_step = gl_frame_step;
    before_picture = [] { gl_sync_cpu(); };
    static bool thread_ran;
    thread_ran = false;
    frame_step = [] {
        gl_frame_step();
        thread_ran = thread_ran || gl_render_thread_active();
    };
    NoDiscBoot b = boot_without_disc();
    gl_deselect();
    ASSERT_TRUE(b.displayed);
    EXPECT_EQ(thread_ran, rt);
    ASSERT_EQ(b.picture.width, 320);
    ASSERT_EQ(b.picture.height, 240);
    EXPECT_EQ(b.banner, (1 | 2 << 5 | 4 << 10));
    EXPECT_EQ(b.emblem_hub, (3 | 4 << 5 | 6 << 10));
    const std::string actual = "nodisc_gl_" + std::to_string(scale) + "x" + (rt ? "_render_thread" : "") + ".png";
    const PictureDiff d =
        compare_with_golden(b.picture, test_source_dir() + "/content/gputests/nodisc_expected.png", actual);
    ASSERT_TRUE(d.loaded);
    std::printf("%dx%s: %zu pixels differ from the committed picture\n", scale, rt ? " render thread" : "",
                d.differing);
    // Measured on llvmpipe: 0 at 1x, 278 of the 76800 pixels at 2x and 4x,
    // each one step of one channel in the background gradient.
    if (d.differing > (scale == 1 ? 0u : 400u)) test_output_keep();
    EXPECT_LE(d.differing, scale == 1 ? 0u : 400u)
        << "first difference at pixel (" << d.first_x << ", " << d.first_y << "); the picture is in " << d.actual;
}

INSTANTIATE_TEST_SUITE_P(All, NoDiscScreenGl, ::testing::Combine(::testing::Values(1, 2, 4), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>> &i) {
                             return std::to_string(std::get<0>(i.param)) + "x" +
                                    (std::get<1>(i.param) ? "_render_thread" : "_direct");
                         });

}  // namespace
