// The BIOS's CdReadSector as a host routine against the guest routine it
// stands for. A real program reads the disc through the real kernel both
// ways and leaves the same RAM, drive registers and drive events behind;
// then, on the booted machine, the routine runs against a scripted kernel
// through every path (refused seeks, waits, failed reads with their ten
// retries, the end of the data) both ways, with the same calls in the same
// order, the same memory and the same registers at the end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "content/bios/tools/bios_layout.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/machine/irq.h"
#include "guest/guest_module.h"
#include "media/bios/cd_read.h"
#include "media/cdrom/diag.h"
#include "tests/support/guest_boot.h"

extern const GuestBiosLayout guest_bios_bios;

namespace {

constexpr uint32_t kRamSize = 0x200000;

std::string bios_file() { return guest_boot_binary_dir() + "/bin/bios/quorvanix.bin"; }
std::string disc_file() { return guest_boot_binary_dir() + "/content/tests/cdread.cue"; }

void install_bios() { guest_bios_install(guest_bios_bios); }

BiosLayout layout() {
    BiosLayout l;
    std::string error;
    EXPECT_TRUE(bios_layout_read(QV_BIOS_LAYOUT, l, error)) << error;
    return l;
}

std::vector<uint8_t> ram_copy() {
    const uint8_t *r = mem_ram_base();
    return std::vector<uint8_t>(r, r + kRamSize);
}

// First differing RAM address, or -1.
long first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i]) return long(i);
    return a.size() == b.size() ? -1 : long(std::min(a.size(), b.size()));
}

// ---- the program through the real kernel ----

struct DriveEvent {
    uint8_t kind, w, index, stat, irq_flag, mode, reading, read_cmd;
    uint32_t addr, val;
    bool operator==(const DriveEvent &) const = default;
};
struct DriveCommand {
    uint8_t kind, cmd, param_count, response_count;
    uint8_t params[16], response[16];
    bool operator==(const DriveCommand &) const = default;
};
struct ProgramOutcome {
    GuestBootRun run;
    std::vector<uint8_t> ram;
    CdromStateSnapshot drive;
    std::vector<DriveEvent> events;
    std::vector<DriveCommand> commands;
    uint64_t event_total = 0, command_total = 0;
    BiosCdReadCounters counters;
};
ProgramOutcome *capture_into;

void capture_drive() {
    ProgramOutcome &o = *capture_into;
    o.ram = ram_copy();
    cdrom_get_state(&o.drive);
    // The rings keep the newest records: every event and command the
    // drive still holds, oldest first.
    uint64_t n = 0;
    cdrom_event_log_view(&n);
    o.event_total = n;
    for (uint64_t s = n > kCdromEventLogSize ? n - kCdromEventLogSize : 0; s < n; s++) {
        const CdromEventRecord *e = cdrom_event_log_get(s);
        if (!e) continue;
        o.events.push_back({e->kind, e->w, e->index, e->stat, e->irq_flag, e->mode, e->reading, e->read_cmd, e->addr,
                            e->val});
    }
    const CdromHistoryRecord *ring = cdrom_history_view(&n);
    o.command_total = n;
    for (uint64_t s = n > kCdromHistorySize ? n - kCdromHistorySize : 0; ring && s < n; s++) {
        const CdromHistoryRecord &h = ring[s % kCdromHistorySize];
        DriveCommand c{h.kind, h.cmd, h.param_count, h.response_count, {}, {}};
        std::memcpy(c.params, h.params, sizeof c.params);
        std::memcpy(c.response, h.response, sizeof c.response);
        o.commands.push_back(c);
    }
    o.counters = bios_native_cd_counters();
}

ProgramOutcome run_program(bool native) {
    ProgramOutcome o{};
    capture_into = &o;
    bios_native_cd_set_enabled(native);
    bios_native_cd_reset_counters();
    cdrom_diag_reset_all();
    o.run = guest_boot_run(bios_file(), disc_file(), 33868800ull * 60, install_bios, capture_drive);
    guest_bios_uninstall();
    capture_into = nullptr;
    return o;
}

// The parts of the drive's state that do not count time.
void expect_same_drive(const CdromStateSnapshot &a, const CdromStateSnapshot &b) {
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.stat, b.stat);
    EXPECT_EQ(a.request, b.request);
    EXPECT_EQ(a.irq_enable, b.irq_enable);
    EXPECT_EQ(a.irq_flag, b.irq_flag);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(0, std::memcmp(a.seek_msf, b.seek_msf, 3));
    EXPECT_EQ(a.pending_cmd, b.pending_cmd);
    EXPECT_EQ(a.param_count, b.param_count);
    EXPECT_EQ(a.response_read, b.response_read);
    EXPECT_EQ(a.response_count, b.response_count);
    EXPECT_EQ(a.sector_read_pos, b.sector_read_pos);
    EXPECT_EQ(a.sector_available, b.sector_available);
    EXPECT_EQ(a.sector_size, b.sector_size);
    EXPECT_EQ(a.reading, b.reading);
    EXPECT_EQ(0, std::memcmp(a.read_msf, b.read_msf, sizeof a.read_msf));
    EXPECT_EQ(a.last_lba, b.last_lba);
    EXPECT_EQ(a.last_size, b.last_size);
    EXPECT_EQ(a.int1_pended, b.int1_pended);
    EXPECT_EQ(a.int1_lost, b.int1_lost);
}

TEST(BiosCdRead, TheProgramLeavesTheSameMachineThroughTheHostRoutineAndTheGuestRoutine) {
    // Register accesses are compared too.
    struct Armed {
        Armed() { cdrom_register_trace_arm(true); }
        ~Armed() { cdrom_register_trace_arm(false); }
    } armed;
    const ProgramOutcome native = run_program(true);
    const ProgramOutcome guest = run_program(false);
    for (const ProgramOutcome *o : {&native, &guest}) {
        EXPECT_EQ(o->run.block.magic, 0x53525651u);
        EXPECT_EQ(o->run.block.state, 2u) << "the program did not finish";
        EXPECT_EQ(o->run.block.failures, 0u) << "check " << o->run.block.first_failure << " saw 0x" << std::hex
                                             << o->run.block.failed_observed << " for 0x" << o->run.block.failed_expected;
        EXPECT_EQ(o->run.block.tests, 11u);
        EXPECT_GT(o->run.block.reserved[3], 20u);  // the volume size the program found
    }
    // The host routine served every call of the program (five reads, each
    // entered once and resumed after each kernel call); the guest run never
    // reached it.
    EXPECT_EQ(native.counters.returns, 5u);
    EXPECT_EQ(native.counters.failures, 2u);
    EXPECT_GT(native.counters.entries, 5u + 99999u);
    EXPECT_EQ(guest.counters.entries, 0u);

    ASSERT_EQ(native.ram.size(), guest.ram.size());
    const long at = first_difference(native.ram, guest.ram);
    EXPECT_EQ(at, -1) << "RAM differs first at 0x" << std::hex << at;
    for (int i = 0; i < 4; i++) EXPECT_EQ(native.run.block.reserved[i], guest.run.block.reserved[i]);
    expect_same_drive(native.drive, guest.drive);
    EXPECT_EQ(native.event_total, guest.event_total);
    EXPECT_EQ(native.command_total, guest.command_total);
    ASSERT_FALSE(native.commands.empty());
    EXPECT_EQ(native.commands.size(), guest.commands.size());
    EXPECT_TRUE(native.commands == guest.commands) << "the drive saw other commands or answers";
    ASSERT_FALSE(native.events.empty());
    EXPECT_EQ(native.events.size(), guest.events.size());
    EXPECT_TRUE(native.events == guest.events) << "the drive's events came in another order";
}

// ---- the routine against a scripted kernel ----

// How the scripted kernel answers.
struct Plan {
    uint32_t seek_refusals = 0;  // CdAsyncSeekL answers 0 this often first
    uint32_t seek_waits = 0;     // after each seek, TestEvent(done) answers 0 this often
    bool seek_fails = false;     // the seek's failed event is set
    uint32_t read_refusals = 0;
    uint32_t read_waits = 0;
    uint32_t read_failures = 0;  // this many reads end with the failed event
    bool read_end = false;       // reads end with the end-of-data event
};

struct KernelCall {
    uint32_t vector, fn, a0, a1, a2, ra, sp;
    bool operator==(const KernelCall &) const = default;
};

constexpr uint32_t kDone = 0xF1000011u, kFailed = 0xF1000022u, kEnd = 0xF1000033u;
constexpr uint32_t kStop = 0x801E0000u;   // where the caller resumes (never run)
constexpr uint32_t kStack = 0x801D0000u;
constexpr uint32_t kBuffer = 0x80100000u;

struct Kernel {
    Plan plan;
    std::vector<KernelCall> calls;
    bool reading = false, this_read_fails = false;
    uint32_t waits_left = 0, seeks_refused = 0, reads_refused = 0, reads_failed = 0;

    uint32_t answer(const KernelCall &k) {
        if (k.vector == 0xA0 && k.fn == 0x78) {
            if (seeks_refused < plan.seek_refusals) return seeks_refused++, 0;
            reading = false;
            waits_left = plan.seek_waits;
            return 1;
        }
        if (k.vector == 0xA0 && k.fn == 0x7E) {
            if (reads_refused < plan.read_refusals) return reads_refused++, 0;
            reading = true;
            waits_left = plan.read_waits;
            this_read_fails = reads_failed < plan.read_failures;
            if (this_read_fails) reads_failed++;
            return 1;
        }
        if (k.vector == 0xB0 && k.fn == 0x0B) {
            if (waits_left) {
                if (k.a0 == kDone) waits_left--;
                return 0;
            }
            if (!reading) return plan.seek_fails ? k.a0 == kFailed : k.a0 == kDone;
            if (this_read_fails) return k.a0 == kFailed;
            if (plan.read_end) return k.a0 == kEnd;
            return k.a0 == kDone;
        }
        return 0;  // the disk-error report
    }
};
Kernel *kernel;

// Answers the routine's calls at the A0/B0 vectors. Like a compiled kernel
// function it keeps ra and s0..s7 in a frame below sp and its first
// argument in the caller's slot, so what the routine holds at each call
// shows in memory.
int scripted_kernel(CpuContext *c, uint32_t phys) {
    if (phys != 0xA0 && phys != 0xB0) return 0;
    KernelCall k{phys, c->gpr[9], c->gpr[4], c->gpr[5], c->gpr[6], c->gpr[31], c->gpr[29]};
    const uint32_t sp = c->gpr[29];
    c->write32(sp - 4, c->gpr[31]);
    for (uint32_t i = 0; i < 8; i++) c->write32(sp - 8 - 4 * i, c->gpr[16 + i]);
    c->write32(sp, c->gpr[4]);
    c->gpr[2] = kernel->answer(k);
    kernel->calls.push_back(k);
    cpu_add_cycles(40);
    return 1;
}

struct ScriptRun {
    std::vector<KernelCall> calls;
    std::vector<uint8_t> ram;
    uint32_t gpr[32];
    uint32_t pc;
    uint64_t cycles;
    BiosCdReadCounters counters;
};

class ScriptedKernel : public ::testing::Test {
protected:
    static std::vector<uint8_t> booted;
    static BiosLayout lay;

    static void SetUpTestSuite() {
        lay = layout();
        bios_native_cd_set_enabled(true);
        GuestBootRun r = guest_boot_run(bios_file(), disc_file(), 33868800ull * 60, install_bios);
        ASSERT_EQ(r.block.state, 2u);
        booted = ram_copy();
    }
    static void TearDownTestSuite() {
        guest_bios_uninstall();
        bios_native_cd_set_enabled(true);
    }

    ScriptRun run(bool native, const Plan &plan, uint32_t count, uint32_t sector, bool path_intact = true) {
        static CpuContext ctx;
        Kernel k;
        k.plan = plan;
        kernel = &k;
        guest_bios_install(guest_bios_bios);
        std::memcpy(mem_ram_base(), booted.data(), kRamSize);
        mem_raw_write32(lay.cd_read_events[0], kDone);
        mem_raw_write32(lay.cd_read_events[1], kFailed);
        mem_raw_write32(lay.cd_read_events[2], kEnd);
        if (!path_intact) mem_raw_write32(lay.b0_dispatch + 4, 0);  // the kernel's dispatcher changed
        irq_mask = 0;
        cpu_context_reset(&ctx);
        cpu_context_publish(&ctx);
        ctx.cop0[COP0_SR] = 0;
        for (uint32_t i = 1; i < 32; i++) ctx.gpr[i] = 0x1000u * i + 0x11u;
        ctx.gpr[4] = count;
        ctx.gpr[5] = sector;
        ctx.gpr[6] = kBuffer;
        ctx.gpr[29] = kStack;
        ctx.gpr[31] = kStop;
        bios_native_cd_set_enabled(native);
        bios_native_cd_reset_counters();
        dispatch_kernel_tier_cb = scripted_kernel;
        const uint64_t start = cpu_cycles_now();
        bios_static_dispatch_until(&ctx, lay.cd_read_entry, kStop);
        dispatch_kernel_tier_cb = nullptr;
        ScriptRun out;
        out.cycles = cpu_cycles_now() - start;
        out.calls = k.calls;
        out.ram = ram_copy();
        std::memcpy(out.gpr, ctx.gpr, sizeof out.gpr);
        out.pc = ctx.pc;
        out.counters = bios_native_cd_counters();
        cpu_context_publish(nullptr);
        kernel = nullptr;
        return out;
    }

    // Runs both ways and checks they agree; returns the host routine's run.
    ScriptRun both(const Plan &plan, uint32_t count, uint32_t sector) {
        ScriptRun n = run(true, plan, count, sector);
        ScriptRun g = run(false, plan, count, sector);
        EXPECT_EQ(g.counters.entries, 0u);
        EXPECT_GT(n.counters.entries, 0u);
        EXPECT_EQ(n.calls.size(), g.calls.size());
        EXPECT_TRUE(n.calls == g.calls) << "the kernel saw other calls";
        const long at = first_difference(n.ram, g.ram);
        EXPECT_EQ(at, -1) << "RAM differs first at 0x" << std::hex << at;
        for (uint32_t r : {2u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 29u, 30u, 31u})
            EXPECT_EQ(n.gpr[r], g.gpr[r]) << "register " << r;
        EXPECT_EQ(n.gpr[29], kStack);
        EXPECT_EQ(n.gpr[31], kStop);
        for (uint32_t i = 16; i < 24; i++) EXPECT_EQ(n.gpr[i], 0x1000u * i + 0x11u) << "s" << (i - 16) << " not restored";
        return n;
    }

    static uint32_t count_calls(const ScriptRun &r, uint32_t vector, uint32_t fn) {
        uint32_t n = 0;
        for (const auto &c : r.calls) n += c.vector == vector && c.fn == fn;
        return n;
    }
    static std::vector<uint32_t> error_codes(const ScriptRun &r) {
        std::vector<uint32_t> codes;
        for (const auto &c : r.calls)
            if (c.vector == 0xA0 && c.fn == 0xA1) {
                EXPECT_EQ(c.a0, 0x44u);
                codes.push_back(c.a1);
            }
        return codes;
    }
};
std::vector<uint8_t> ScriptedKernel::booted;
BiosLayout ScriptedKernel::lay;

TEST_F(ScriptedKernel, APlainReadSeeksTheSectorsPositionAndReturnsTheCount) {
    // Sector 0 is at 00:02:00, sector 16 at 00:02:16, 4350 at 01:00:00
    // (BCD bytes in the frame, 48 bytes below the caller's sp).
    const struct {
        uint32_t sector;
        uint8_t msf[3];
    } cases[] = {{0, {0x00, 0x02, 0x00}}, {16, {0x00, 0x02, 0x16}}, {4350, {0x01, 0x00, 0x00}}, {329849, {0x73, 0x19, 0x74}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sector);
        ScriptRun r = both(Plan{}, 7, c.sector);
        EXPECT_EQ(r.gpr[2], 7u);
        EXPECT_EQ(r.counters.returns, 1u);
        EXPECT_EQ(r.counters.failures, 0u);
        for (int i = 0; i < 3; i++) EXPECT_EQ(r.ram[(kStack - 48 + i) & 0x1FFFFF], c.msf[i]);
        ASSERT_EQ(r.calls.size(), 4u);
        EXPECT_EQ(r.calls[0].fn, 0x78u);
        EXPECT_EQ(r.calls[0].a0, kStack - 64 + 16);  // the MSF in the frame
        EXPECT_EQ(r.calls[1].a0, kDone);
        EXPECT_EQ(r.calls[2].fn, 0x7Eu);
        EXPECT_EQ(r.calls[2].a0, 7u);
        EXPECT_EQ(r.calls[2].a1, kBuffer);
        EXPECT_EQ(r.calls[2].a2, 0x80u);
        EXPECT_EQ(r.calls[3].a0, kDone);
        // Return addresses are the guest routine's own.
        EXPECT_EQ(r.calls[0].ra, lay.cd_read_resume[kCdSeekRet]);
        EXPECT_EQ(r.calls[3].ra, lay.cd_read_resume[kCdReadDoneRet]);
    }
}

TEST_F(ScriptedKernel, FailuresReportTheirCodesAndReturnMinusOne) {
    const struct {
        const char *what;
        Plan plan;
        std::vector<uint32_t> codes;
        uint32_t seeks, reads;
    } cases[] = {
        {"a seek refused every time", Plan{.seek_refusals = 99999}, {11}, 99999, 0},
        {"a seek refused a while", Plan{.seek_refusals = 99998}, {}, 99999, 1},
        {"a seek that fails", Plan{.seek_fails = true}, {12}, 1, 0},
        {"a read refused every time", Plan{.read_refusals = 99999}, {12}, 1, 99999},
        {"a read that fails three times", Plan{.read_failures = 3}, {22, 22, 22}, 4, 4},
        {"a read that always fails", Plan{.read_failures = 1000}, {22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 12}, 10, 10},
        {"a read past the end of the data", Plan{.read_end = true}, {23}, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptRun r = both(c.plan, 2, 100);
        EXPECT_EQ(error_codes(r), c.codes);
        EXPECT_EQ(count_calls(r, 0xA0, 0x78), c.seeks);
        EXPECT_EQ(count_calls(r, 0xA0, 0x7E), c.reads);
        EXPECT_EQ(r.gpr[2], c.codes.empty() || c.codes.back() == 22 ? 2u : 0xFFFFFFFFu);
        EXPECT_EQ(r.counters.failures, r.gpr[2] == 0xFFFFFFFFu ? 1u : 0u);
    }
}

TEST_F(ScriptedKernel, AWaitSkipsTheClockToTheNextEventOnlyWhileTheKernelsEventTestIsIntact) {
    const Plan plan{.seek_waits = 5, .read_waits = 7};
    ScriptRun n = both(plan, 1, 16);
    EXPECT_EQ(n.gpr[2], 1u);
    EXPECT_EQ(count_calls(n, 0xB0, 0x0B), 2u * 5 + 1 + 3u * 7 + 1);
    EXPECT_EQ(n.counters.idle_skips, 12u);
    ASSERT_GT(n.counters.idle_skips, 0u);
    const uint64_t per_skip = n.counters.skipped_cycles / n.counters.idle_skips;
    EXPECT_GT(per_skip, 32u);
    EXPECT_LE(per_skip, 16384u);
    EXPECT_GE(n.cycles, n.counters.skipped_cycles) << "skipped waits did not move the clock";

    // With the kernel's dispatcher changed the wait costs 32 cycles a round.
    ScriptRun broken = run(true, plan, 1, 16, false);
    EXPECT_EQ(broken.counters.idle_skips, 0u);
    EXPECT_TRUE(broken.calls == n.calls);
    EXPECT_LT(broken.cycles, n.cycles);
}

TEST_F(ScriptedKernel, ASectorTooFarOutForItsPositionRunsTheGuestRoutine) {
    ScriptRun r = both(Plan{}, 1, 0x7FFFFF6Au);
    // The guest routine computed the position; the host routine was not
    // entered at the start (it may carry on after the first call returns).
    EXPECT_EQ(count_calls(r, 0xA0, 0x78), 1u);
    EXPECT_EQ(r.gpr[2], 1u);
}

}  // namespace
