// Shared set-up for the execution-engine tests: a reset machine, one CPU
// context and a tiny assembler for hand-made instruction words.
#pragma once
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/exec_engine.h"
#include "core/exec/interp.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"

namespace asm_ {
inline uint32_t R(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
inline uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
inline uint32_t J(uint32_t op, uint32_t target) { return (op << 26) | ((target >> 2) & 0x3FFFFFF); }
constexpr uint32_t NOP = 0;
inline uint32_t ADDU(uint32_t d, uint32_t s, uint32_t t) { return R(s, t, d, 0, 0x21); }
inline uint32_t ADDIU(uint32_t t, uint32_t s, int32_t imm) { return I(9, s, t, (uint32_t)imm); }
inline uint32_t LUI(uint32_t t, uint32_t imm) { return I(0x0F, 0, t, imm); }
inline uint32_t ORI(uint32_t t, uint32_t s, uint32_t imm) { return I(0x0D, s, t, imm); }
inline uint32_t LW(uint32_t t, int32_t off, uint32_t base) { return I(0x23, base, t, (uint32_t)off); }
inline uint32_t SW(uint32_t t, int32_t off, uint32_t base) { return I(0x2B, base, t, (uint32_t)off); }
inline uint32_t BEQ(uint32_t s, uint32_t t, int32_t words) { return I(4, s, t, (uint32_t)words); }
inline uint32_t BNE(uint32_t s, uint32_t t, int32_t words) { return I(5, s, t, (uint32_t)words); }
inline uint32_t JR(uint32_t s) { return R(s, 0, 0, 0, 8); }
inline uint32_t JALR(uint32_t d, uint32_t s) { return R(s, 0, d, 0, 9); }
inline uint32_t JAL(uint32_t target) { return J(3, target); }
inline uint32_t JMP(uint32_t target) { return J(2, target); }
inline uint32_t SYSCALL() { return 0x0C; }
inline uint32_t MTC0(uint32_t t, uint32_t d) { return (0x10u << 26) | (4u << 21) | (t << 16) | (d << 11); }
inline uint32_t MFC0(uint32_t t, uint32_t d) { return (0x10u << 26) | (t << 16) | (d << 11); }
constexpr uint32_t RFE = 0x42000010;
}  // namespace asm_

// Fatal reports end the test's current operation through this jump.
extern jmp_buf exec_test_fatal_env;
extern std::string exec_test_fatal_text;
// What the last exec_ends_fatal run left in psx_crash.txt (empty: nothing).
extern std::string exec_test_fatal_file;
extern bool exec_test_fatal_armed;

class ExecTest : public ::testing::Test {
protected:
    CpuContext ctx{};
    void SetUp() override;
    void TearDown() override;

    void put(uint32_t addr, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            mem_raw_write32(addr, w);
            addr += 4;
        }
    }
    // Executes one instruction at pc; returns the step result and the next pc.
    int step(uint32_t pc, uint32_t *next) { return cpu_interp_step(&ctx, pc, cpu_interp_fetch(pc), next); }
    // Runs instructions from pc the way the runner follows control.
    uint32_t run(uint32_t pc, int count) {
        for (int i = 0; i < count; i++) {
            uint32_t next = pc + 4;
            int r = step(pc, &next);
            pc = r ? ctx.pc : next;
        }
        cpu_interp_flush_load(&ctx);
        return pc;
    }
};

// Runs fn in a working folder of its own and reports whether it ended in a
// fatal guest-fault report.
bool exec_ends_fatal(void (*fn)(void *), void *arg);
