// The guards the bus consults while the render-pass flag is set: guest
// stores reach RAM, the scratchpad or the registers a pass may write, every
// other store is dropped and counted by its refusal code in the render-pass
// statistics, and device loads a pass must not make are refused and
// counted. No GL context is needed: the guards touch no GL object.
#include <gtest/gtest.h>

#include <cstring>

#include "core/machine/bus.h"
#include "core/machine/extra_memory.h"
#include "core/machine/irq.h"
#include "core/machine/mode_words.h"
#include "core/machine/services.h"
#include "gl/gl_diag.h"

namespace {

struct PassGuards : ::testing::Test {
    decltype(core_services.gl_render_pass_device_read) saved_read = nullptr;
    decltype(core_services.gl_render_pass_store) saved_store = nullptr;
    void SetUp() override {
        saved_read = core_services.gl_render_pass_device_read;
        saved_store = core_services.gl_render_pass_store;
        mem_reset_with_rom(nullptr, 0);
        gl_install_services();
        gl_render_pass_reset();
        irq_mask = 0;
    }
    void TearDown() override {
        gl_render_pass_active = 0;
        gl_render_pass_reset();
        irq_mask = 0;
        core_services.gl_render_pass_device_read = saved_read;
        core_services.gl_render_pass_store = saved_store;
    }
    static void dropped(uint64_t out[GL_PASS_DROPPED_WORDS]) {
        uint64_t s[GL_PASS_STATS_WORDS + GL_PASS_DROPPED_WORDS];
        gl_render_pass_stats_copy(s);
        std::memcpy(out, s + GL_PASS_STATS_WORDS, sizeof(uint64_t) * GL_PASS_DROPPED_WORDS);
    }
};

TEST_F(PassGuards, StoresAreAppliedOrDroppedByTheirRefusalCode) {
    struct Case {
        uint32_t address, value, width;
        int code;  // -1: applied
    } cases[] = {
        {0x80001000u, 0x11223344u, 4, -1},  // RAM
        {0x1F800010u, 0xA5u, 1, -1},        // scratchpad
        {0x1F801074u, 0x5u, 4, -1},         // I_MASK
        {0x1F801C00u, 0x1234u, 2, 0},       // SPU
        {0x1F801801u, 0x1u, 1, 1},          // CD-ROM
        {0x1F801100u, 0x7u, 2, 2},          // root counter 0
        {0x1F801080u, 0x80000000u, 4, 3},   // MDEC-in DMA channel
        {0x1F801810u, 0x0200u, 2, 4},       // GP0 by halfword
        {0x1F801814u, 0x00000000u, 4, 4},   // GP1 reset: the game's own
        {0x1F802041u, 0x1u, 1, 5},          // expansion region 2
        {0xC0000000u, 0x1u, 4, 5},          // KSEG2
    };
    gl_render_pass_active = 1;
    uint64_t expect[GL_PASS_DROPPED_WORDS] = {};
    for (const Case &c : cases) {
        if (c.width == 4) mem_write32(c.address, c.value);
        else if (c.width == 2) mem_write16(c.address, c.value);
        else mem_write8(c.address, c.value);
        if (c.code >= 0) ++expect[c.code];
        uint64_t got[GL_PASS_DROPPED_WORDS];
        dropped(got);
        for (int i = 0; i < GL_PASS_DROPPED_WORDS; ++i) EXPECT_EQ(got[i], expect[i]) << std::hex << c.address << " " << i;
    }
    gl_render_pass_active = 0;
    EXPECT_EQ(mem_raw_read32(0x80001000u), 0x11223344u);
    EXPECT_EQ(mem_scratchpad[0x10], 0xA5u);
    EXPECT_EQ(irq_mask, 0x5u);
    // A mod session's reset empties the dropped counters with the block.
    gl_render_pass_reset();
    uint64_t after[GL_PASS_DROPPED_WORDS];
    dropped(after);
    for (uint64_t v : after) EXPECT_EQ(v, 0u);
}

TEST_F(PassGuards, DeviceLoadsOfAPassAreRefusedAndCounted) {
    uint64_t s[GL_PASS_STATS_WORDS + GL_PASS_DROPPED_WORDS];
    // Without the flag nothing is refused.
    EXPECT_EQ(core_services.gl_render_pass_device_read(0x1F801040u, 1), 1);
    gl_render_pass_active = 1;
    EXPECT_EQ(core_services.gl_render_pass_device_read(0x1F801070u, 4), 1);  // I_STAT may be read
    EXPECT_EQ(core_services.gl_render_pass_device_read(0x1F801C0Cu, 2), 0);  // SPU
    EXPECT_EQ(core_services.gl_render_pass_device_read(0x1F801824u, 4), 0);  // MDEC status
    EXPECT_EQ(core_services.gl_render_pass_device_read(0xBF801040u, 1), 0);  // serial data, uncached
    gl_render_pass_stats_copy(s);
    EXPECT_EQ(s[10], 3u);
    EXPECT_EQ(s[11], 0x1F801040u);
    EXPECT_EQ(s[12], 1u);
    // Through the bus: a refused halfword load reads 0.
    EXPECT_EQ(mem_read16(0x1F801800u), 0u);
    gl_render_pass_stats_copy(s);
    EXPECT_EQ(s[10], 4u);
    EXPECT_EQ(s[11], 0x1F801800u);
}

}  // namespace
