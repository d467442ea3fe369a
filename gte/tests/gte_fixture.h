// Register set-up and checks shared by the GTE tests: a case lists the
// registers it writes through the moves and the values it expects to read
// back through the moves afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/machine/cpu_context.h"
#include "core/machine/services.h"
#include "gte/engine/gte.h"

struct GteReg {
    char kind;  // 'd' data, 'c' control
    uint32_t index;
    uint32_t value;
};

// Two 16-bit halves as one register word (lo in bits 0-15).
inline uint32_t pack(int32_t lo, int32_t hi) { return (static_cast<uint32_t>(lo) & 0xFFFF) | static_cast<uint32_t>(hi) << 16; }

inline void gte_apply(CpuContext &ctx, const std::vector<GteReg> &regs) {
    for (const GteReg &r : regs) {
        if (r.kind == 'd') gte_write_data(&ctx, r.index, r.value);
        else gte_write_ctrl(&ctx, r.index, r.value);
    }
}

inline void gte_expect(CpuContext &ctx, const std::vector<GteReg> &regs, const std::string &what) {
    for (const GteReg &r : regs) {
        uint32_t got = r.kind == 'd' ? gte_read_data(&ctx, r.index) : gte_read_ctrl(&ctx, r.index);
        EXPECT_EQ(got, r.value) << what << ": " << (r.kind == 'd' ? "data" : "control") << " register " << r.index
                                << " read 0x" << std::hex << got << ", expected 0x" << r.value;
    }
}

class GteTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&ctx, 0, sizeof ctx);
        core_services_reset_defaults();
        gte_install_services();
        gte_projection_reset();
        gte_hooks = GteHooks{};
    }
    void TearDown() override {
        gte_projection_reset();
        gte_hooks = GteHooks{};
        gte_shadow_end();
    }
    CpuContext ctx;
};

// Register names used by the tables.
enum : uint32_t {
    VXY0 = 0, VZ0, VXY1, VZ1, VXY2, VZ2, RGBC, OTZ, IR0, IR1, IR2, IR3, SXY0, SXY1, SXY2, SXYP,
    SZ0, SZ1, SZ2, SZ3, RGB0, RGB1, RGB2, RES1, MAC0, MAC1, MAC2, MAC3, IRGB, ORGB, LZCS, LZCR,
};
enum : uint32_t {
    RT0 = 0, RT1, RT2, RT3, RT33, TRX, TRY, TRZ, L0, L1, L2, L3, L33, RBK, GBK, BBK,
    LC0, LC1, LC2, LC3, LB3, RFC, GFC, BFC, OFX, OFY, H, DQA, DQB, ZSF3, ZSF4, FLAG,
};
