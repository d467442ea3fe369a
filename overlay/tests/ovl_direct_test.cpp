// Calls between the functions of one native overlay library: a JAL to
// another function of the library runs it in place and the caller goes on
// when it comes back to the return address; the guest sees the same
// registers, memory and cycles as through the dispatcher. A callee that
// returns elsewhere, a callee whose bytes changed, a callee holding a mod's
// armed instruction hook, and the switch that turns direct calls off all
// leave through the dispatcher.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/bios/bios_backend.h"
#include "core/exec/hook_hold.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/tests/exec_fixture.h"
#include "guest/guest_module.h"
#include "overlay/compile/ovlc.h"
#include "overlay/ovl_abi.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_exec.h"
#include "overlay/overlay_core.h"

namespace fs = std::filesystem;
using namespace asm_;

namespace {

constexpr uint32_t B = 0x80100000u;
constexpr uint32_t kCaller = B, kCallee = B + 0x40, kCaller2 = B + 0x60, kCallee2 = B + 0x84;
constexpr uint32_t kCodeBytes = 0x100;

inline uint32_t BGTZ(uint32_t s, int32_t words) { return I(7, s, 0, (uint32_t)words); }
inline uint32_t SLL(uint32_t d, uint32_t t, uint32_t sa) { return R(0, t, d, sa, 0); }
inline uint32_t XORI(uint32_t t, uint32_t s, uint32_t imm) { return I(0x0E, s, t, imm); }

// caller: five calls of callee in a loop, a0 += s0 in each call's delay slot.
// callee: v0 = (v0 + 4 * a0) ^ 0x55.
// caller2: calls callee2, which returns one instruction past the return address.
const std::vector<uint32_t> &code() {
    static const std::vector<uint32_t> words = [] {
        std::vector<uint32_t> w(kCodeBytes / 4, NOP);
        auto at = [&](uint32_t pc, std::initializer_list<uint32_t> list) {
            uint32_t i = (pc - B) / 4;
            for (uint32_t v : list) w[i++] = v;
        };
        at(kCaller, {ADDIU(29, 29, -8), SW(31, 0, 29), ADDIU(16, 0, 5), JAL(kCallee), ADDU(4, 4, 16),
                     ADDIU(16, 16, -1), BGTZ(16, -4), NOP, LW(31, 0, 29), ADDIU(29, 29, 8), JR(31), NOP});
        at(kCallee, {SLL(3, 4, 2), ADDU(2, 2, 3), JR(31), XORI(2, 2, 0x55)});
        at(kCaller2, {ADDIU(29, 29, -8), SW(31, 0, 29), JAL(kCallee2), ADDIU(2, 0, 1), ADDIU(2, 2, 0x100),
                      ADDIU(2, 2, 0x1000), LW(31, 0, 29), JR(31), ADDIU(29, 29, 8)});
        at(kCallee2, {ADDIU(31, 31, 4), JR(31), ADDIU(2, 2, 2)});
        return w;
    }();
    return words;
}

// The library is compiled once for the whole suite.
fs::path lib_root;
std::string lib_path, lib_source, lib_error;

class OverlayDirectCalls : public ExecTest {
protected:
    static void SetUpTestSuite() {
        lib_root = fs::temp_directory_path() / ("qv_ovl_direct_" + std::to_string(getpid()));
        fs::remove_all(lib_root);
        OvlcRegion region;
        region.load_addr = B;
        region.guard = 4;
        for (uint32_t w : code())
            for (int b = 0; b < 4; ++b) region.bytes.push_back(static_cast<uint8_t>(w >> (8 * b)));
        region.bytes.insert(region.bytes.end(), 4, 0);
        region.dispatch = {kCaller, kCaller2};
        OvlcUnit unit;
        if (!ovlc_translate(region, &unit, &lib_error)) return;
        lib_source = unit.source;
        OvlcOptions o;
        o.out_dir = lib_root.string();
        o.game_id = "direct";
        o.config_hash = 1;
        o.codegen_hash = ovl_codegen_hash();
        o.include_dirs = {QV_SOURCE_ROOT, QV_GENERATED_ROOT};
        std::string log;
        if (ovlc_build(o, unit, &lib_path, &log) != 1) lib_error = "compile failed: " + log;
    }
    static void TearDownTestSuite() { fs::remove_all(lib_root); }

    void SetUp() override {
        ExecTest::SetUp();
        ovl_reset_all();
        ovl_install_services();
        guest_module_uninstall();  // no generated tables: the library or the interpreter runs the code
        ASSERT_TRUE(lib_error.empty()) << lib_error;
        uint32_t a = B;
        for (uint32_t w : code()) mem_raw_write32(a, w), a += 4;
        ovl_configure(lib_root.string(), "direct", 1);
        ASSERT_GT(ovl_load_dll(lib_path, nullptr), 0) << ovl_last_message();
    }
    void TearDown() override {
        cpu_hook_hold_reset();
        ovl_reset_all();
        ExecTest::TearDown();
    }

    struct Outcome {
        uint32_t v0, v1, a0, s0, sp, ra;
        uint64_t cycles;
        bool operator==(const Outcome &o) const {
            return v0 == o.v0 && v1 == o.v1 && a0 == o.a0 && s0 == o.s0 && sp == o.sp && ra == o.ra;
        }
    };
    // Calls pc through the dispatcher with a0 = 3, v0 = 7 and return address 0.
    Outcome call(uint32_t pc) {
        ctx.gpr[2] = 7;
        ctx.gpr[4] = 3;
        ctx.gpr[16] = 0;
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[31] = 0;
        uint64_t before = cpu_cycles_now();
        cpu_dispatch(&ctx, pc);
        return {ctx.gpr[2], ctx.gpr[3], ctx.gpr[4], ctx.gpr[16], ctx.gpr[29], ctx.gpr[31], cpu_cycles_now() - before};
    }
    Outcome interpreted(uint32_t pc) {
        ovl_native_exec_set(0);
        Outcome o = call(pc);
        ovl_native_exec_set(1);
        return o;
    }
};

TEST_F(OverlayDirectCalls, OnlyJalsToFunctionsOfTheLibraryAreCalledInPlace) {
    auto count = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(lib_source, "QV_CALL_DIRECT("), 2u) << lib_source;
    char want[96];
    std::snprintf(want, sizeof want, "QV_CALL_DIRECT(0x%08Xu, func_%08X_", kCallee, kCallee);
    EXPECT_EQ(count(lib_source, want), 1u);
    std::snprintf(want, sizeof want, "QV_CALL_DIRECT(0x%08Xu, func_%08X_", kCallee2, kCallee2);
    EXPECT_EQ(count(lib_source, want), 1u);
}

TEST_F(OverlayDirectCalls, CallsInPlaceGiveTheDispatchersRegistersAndCycles) {
    const Outcome ref = interpreted(kCaller);

    ovl_direct_calls_set(0);
    uint64_t calls0 = ovl_exec_stats().calls;
    const Outcome through = call(kCaller);
    uint64_t dispatched = ovl_exec_stats().calls - calls0;
    EXPECT_EQ(ovl_direct_calls, 0u);

    ovl_direct_calls_set(1);
    calls0 = ovl_exec_stats().calls;
    const Outcome direct = call(kCaller);
    EXPECT_EQ(ovl_exec_stats().calls - calls0, 1u) << "only the first entry goes through the dispatcher";
    EXPECT_EQ(ovl_direct_calls, 5u);
    EXPECT_EQ(dispatched, 11u) << "the caller, then each call and each return";

    EXPECT_TRUE(through == ref) << std::hex << through.v0 << " " << ref.v0;
    EXPECT_TRUE(direct == ref) << std::hex << direct.v0 << " " << ref.v0;
    EXPECT_EQ(direct.cycles, through.cycles) << "a call in place charges what the dispatcher's path charges";
    EXPECT_EQ(ovl_direct_depth, 0u);
}

TEST_F(OverlayDirectCalls, ACalleeReturningElsewhereGoesOnThroughTheDispatcher) {
    const Outcome ref = interpreted(kCaller2);
    EXPECT_EQ(ref.v0, 0x1003u) << "callee2 skips the instruction at the return address";
    const Outcome direct = call(kCaller2);
    EXPECT_EQ(ovl_direct_calls, 1u);
    EXPECT_TRUE(direct == ref) << std::hex << direct.v0;
    EXPECT_EQ(ovl_direct_depth, 0u);
}

TEST_F(OverlayDirectCalls, ACalleeWhoseBytesChangedIsNotCalledInPlace) {
    const Outcome before = call(kCaller);
    EXPECT_EQ(ovl_direct_calls, 5u);
    // The callee's delay slot now XORs 0xAA: a store through the bus, as the guest would.
    ctx.write32(kCallee + 12, XORI(2, 2, 0xAA));
    uint64_t mismatches = ovl_exec_stats().content_mismatches;
    const Outcome after = call(kCaller);
    const Outcome ref = interpreted(kCaller);
    EXPECT_EQ(ovl_direct_calls, 5u) << "no call in place into changed code";
    EXPECT_GT(ovl_exec_stats().content_mismatches, mismatches);
    EXPECT_TRUE(after == ref) << std::hex << after.v0 << " " << ref.v0;
    EXPECT_NE(after.v0, before.v0);
    // The original bytes back: calls in place again.
    ctx.write32(kCallee + 12, XORI(2, 2, 0x55));
    const Outcome again = call(kCaller);
    EXPECT_EQ(ovl_direct_calls, 10u);
    EXPECT_TRUE(again == before);
}

TEST_F(OverlayDirectCalls, ACalleeHoldingAHookedInstructionRunsInterpretedWhileTheHookIsArmed) {
    const Outcome ref = interpreted(kCaller);
    const uint32_t at = kCallee + 4, word = code()[(at - B) / 4];  // the callee's ADDU
    const uint32_t callee = kCallee & 0x1FFFFFFFu;
    call(kCaller);
    ASSERT_EQ(ovl_direct_calls, 5u);
    const uint64_t native_callee = ovl_native_calls_at(callee), refusals = cpu_hook_hold_refusals();

    const CpuHookHold hold{at, word};
    cpu_hook_hold_set(&hold, 1);
    const Outcome held = call(kCaller);
    EXPECT_EQ(ovl_direct_calls, 5u) << "no call in place into the held callee";
    EXPECT_EQ(ovl_native_calls_at(callee), native_callee) << "nor through the dispatcher";
    EXPECT_EQ(cpu_hook_hold_refusals() - refusals, 5u) << "each of the five calls went to the interpreter";
    EXPECT_TRUE(held == ref) << std::hex << held.v0 << " " << ref.v0;
    EXPECT_EQ(ovl_direct_depth, 0u);

    // A hook whose instruction is not the one in memory holds nothing.
    const CpuHookHold other{at, word ^ 1u};
    cpu_hook_hold_set(&other, 1);
    EXPECT_TRUE(call(kCaller) == ref);
    EXPECT_EQ(ovl_direct_calls, 10u);

    // The hook gone, the callee is called in place again.
    cpu_hook_hold_set(&hold, 1);
    call(kCaller);
    EXPECT_EQ(ovl_direct_calls, 10u);
    cpu_hook_hold_set(nullptr, 0);
    EXPECT_TRUE(call(kCaller) == ref);
    EXPECT_EQ(ovl_direct_calls, 15u);
}

TEST_F(OverlayDirectCalls, SwitchesThatStopNativeCodeStopCallsInPlace) {
    struct Case {
        const char *name;
        void (*on)();
        void (*off)();
    } cases[] = {
        {"blocked callee", [] { ovl_native_block_add(kCallee); }, [] { ovl_native_block_clear(); }},
        {"direct calls off", [] { ovl_direct_calls_set(0); }, [] { ovl_direct_calls_set(1); }},
        {"native code suspended (a self-check window)", [] { ovl_native_suspend_set(1); },
         [] { ovl_native_suspend_set(0); }},
    };
    const Outcome ref = interpreted(kCaller);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        call(kCaller);  // every callee check passed once
        uint64_t direct = ovl_direct_calls;
        c.on();
        const Outcome o = call(kCaller);
        EXPECT_EQ(ovl_direct_calls, direct);
        EXPECT_TRUE(o == ref);
        c.off();
    }
}

}  // namespace
