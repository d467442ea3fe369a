// The sound chip through its registers and entry points, with guest time
// moved by the core's clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/machine/clock.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "media/spu/audio_taps.h"
#include "media/spu/spu.h"
#include "media/spu/spu_state.h"

namespace {

// Register addresses below are given as byte offsets from this base. Voice registers take 16 bytes
// per voice and the SPU_V_ slots count halfwords, so slot 3 of voice 2 lies at offset 2 * 16 + 3 *
// 2 = 0x26.
constexpr uint32_t kBase = 0x1F801C00;
uint32_t reg(uint32_t offset) { return kBase + offset; }
uint32_t voice_reg(int v, uint32_t slot) { return kBase + uint32_t(v) * 16 + slot * 2; }

// Base fixture for the tests that need the whole chip. The chip is one global, g_spu, so isolation
// between tests rests on SetUp putting the clock, the interrupt state, the chip and the audio
// statistics back to their start.
struct Spu : ::testing::Test {
    void SetUp() override {
        core_services_reset_defaults();
        spu_install_services();
        cpu_timing_reset();
        irq_reset();
        // A set variable outweighs the argument of spu_shadow_set_enabled, so it has to be removed
        // first or the false on the next line would have no effect.
        unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(false);
        spu_reset();
        audio_stats_reset();
    }
    void w(uint32_t address, uint16_t v) { spu_write(address, v); }
    uint16_t r(uint32_t address) { return spu_read(address); }
    // Guest time moves by whole frames; the chip is caught up afterwards.
    void frames(uint64_t n) {
        // One output frame is 768 cycles. cpu_add_cycles is given 32-bit amounts, so a long
        // stretch is fed in pieces of at most 2^28 cycles, and the chip is synced once, after the
        // last piece.
        uint64_t c = n * kSpuCyclesPerFrame;
        while (c) {
            uint32_t s = uint32_t(std::min<uint64_t>(c, 1u << 28));
            cpu_add_cycles(s);
            c -= s;
        }
        spu_sync();
    }
    // Takes everything waiting in the output ring and leaves it empty. Several tests call it only
    // for that effect, so that frames made during their setup do not count.
    std::vector<SpuFrame> pop_all() {
        std::vector<SpuFrame> out(static_cast<size_t>(spu_out_count()));
        spu_out_pop(out.data(), int(out.size()));
        return out;
    }
    // Writes bytes into sound RAM through the data port.
    void upload(uint32_t address, const std::vector<uint8_t> &bytes) {
        // The transfer address register counts 8-byte units, so the low three bits of `address`
        // are lost: callers must pass multiples of 8.
        w(reg(0x1A6), uint16_t(address / 8));
        // Each port write stores one little-endian halfword and moves the chip's transfer address
        // on by 2. An odd last byte is paired with 0.
        for (size_t i = 0; i < bytes.size(); i += 2)
            w(reg(0x1A8), uint16_t(bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] : 0) << 8));
    }
};

// A block whose 28 nibbles all read `nibble`, with the given header and flags.
std::vector<uint8_t> block(uint8_t header, uint8_t flags, int nibble) {
    // An ADPCM block is 16 bytes: the header (filter in the high nibble, shift in the low one),
    // the loop flags, and 14 data bytes holding 28 samples.
    std::vector<uint8_t> b(16, 0);
    b[0] = header;
    b[1] = flags;
    // The mask turns a negative nibble into its 4-bit form: -8 becomes 8, and each data byte 0x88.
    uint8_t n = uint8_t(nibble & 0xF);
    for (int i = 2; i < 16; i++) b[i] = uint8_t(n | n << 4);
    return b;
}

}  // namespace

// A nibble is placed in the top four bits of a 16-bit sample and shifted right arithmetically by
// the header's shift: +1 is 4096, and shift 4 leaves 256. h0 is the latest earlier sample and h1
// the one before it.
TEST(SpuAdpcm, BlocksDecodeAsWorkedByHand) {
    struct Case {
        const char *what;
        uint8_t header;
        int nibble;
        int16_t h0, h1;
        int16_t expect0, expect1;
    } cases[] = {
        {"filter 0 shift 0, +7", 0x00, 7, 0, 0, 28672, 28672},
        {"filter 0 shift 0, -8", 0x00, -8, 0, 0, -32768, -32768},
        {"filter 0 shift 12, -1", 0x0C, -1, 0, 0, -1, -1},
        {"shift 13 reads as 12", 0x0D, 7, 0, 0, 7, 7},
        {"shift 4, +1", 0x04, 1, 0, 0, 256, 256},
        // (1000*60+32)>>6 = 938, then (938*60+32)>>6 = 879
        {"filter 1", 0x1C, 0, 1000, 500, 938, 879},
        // (-1001*60+32)>>6 = floor(-937.9) = -938
        {"filter 1 negative history rounds down", 0x1C, 0, -1001, 0, -938, -879},
        // (1000*115 - 500*52 + 32)>>6 = 1391, then (1391*115 - 1000*52 + 32)>>6 = 1687
        {"filter 2", 0x2C, 0, 1000, 500, 1391, 1687},
        // (98000 - 27500 + 32)>>6 = 1102, then (1102*98 - 1000*55 + 32)>>6 = 828
        {"filter 3", 0x3C, 0, 1000, 500, 1102, 828},
        // (122000 - 30000 + 32)>>6 = 1438, then (1438*122 - 1000*60 + 32)>>6 = 1804
        {"filter 4", 0x4C, 0, 1000, 500, 1438, 1804},
        {"filter 5 reads as 0", 0x5C, 3, 1000, 500, 3, 3},
        // 28672 + (32767*60+32)>>6 saturates
        {"saturation", 0x10, 7, 32767, 0, 32767, 32767},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> b = block(c.header, 0, c.nibble);
        int16_t hist[2] = {c.h0, c.h1};
        int16_t out[28];
        // The decoder reads and updates the history in place. In the saturation case the clamped
        // 32767, not the raw sum 28672 + 30719, feeds the next sample, which is why the second
        // value saturates too.
        spu_adpcm_decode(b.data(), hist, out);
        EXPECT_EQ(out[0], c.expect0) << c.what;
        EXPECT_EQ(out[1], c.expect1) << c.what;
        // The history must leave the call as the block's last two samples, newest first, because
        // the next block's prediction starts from them.
        EXPECT_EQ(hist[0], out[27]) << c.what;
        EXPECT_EQ(hist[1], out[26]) << c.what;
    }
}

TEST(SpuAdpcm, LowNibbleComesFirst) {
    std::vector<uint8_t> b(16, 0);
    // Filter 0 with shift 12 passes every nibble through as its signed value, so the outputs show
    // the nibble order directly.
    b[0] = 0x0C;
    b[2] = 0x72;  // samples 0 and 1: 2 then 7
    b[3] = 0xF8;  // samples 2 and 3: -8 then -1
    int16_t hist[2] = {0, 0};
    int16_t out[28];
    spu_adpcm_decode(b.data(), hist, out);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(out[2], -8);
    EXPECT_EQ(out[3], -1);
}

TEST(SpuGauss, TableHasTheChipValues) {
    EXPECT_EQ(spu_gauss_table[0], -1);
    EXPECT_EQ(spu_gauss_table[15], -1);
    EXPECT_EQ(spu_gauss_table[16], 0);
    EXPECT_EQ(spu_gauss_table[22], 0);
    EXPECT_EQ(spu_gauss_table[0x100], 4871);
    EXPECT_EQ(spu_gauss_table[0x1FF], 22963);
    // The table only rises or stays level, from -1 up to 22963.
    for (int i = 1; i < 512; i++) EXPECT_GE(spu_gauss_table[i], spu_gauss_table[i - 1]) << i;
    // These are the four weights used together at fraction i. At i = 0 they are 4807 + 22963 +
    // 4871 - 1 = 32640 = 0x7F80, a little under the 0x8000 that would be unity gain; the other
    // fractions may stray by 2 through rounding.
    for (int i = 0; i < 256; i++) {
        int sum = spu_gauss_table[0xFF - i] + spu_gauss_table[0x1FF - i] + spu_gauss_table[0x100 + i] +
                  spu_gauss_table[i];
        EXPECT_NEAR(sum, 0x7F80, 2) << i;
    }
}

TEST_F(Spu, SyncMixesWholeFramesOnly) {
    w(reg(0x1AA), 0x8000);
    pop_all();
    cpu_add_cycles(700);
    // A register write first catches the chip up to guest time, so that a change takes effect at
    // the right frame. That is why the counts below can be read without calling spu_sync.
    w(reg(0x1AA), 0x8000);
    EXPECT_EQ(spu_out_count(), 0) << "two writes inside one 768-cycle window";
    cpu_add_cycles(1536);
    w(reg(0x1AA), 0x8000);
    EXPECT_EQ(spu_out_count(), 2);
    // The remainder below 768 carries over: 700 + 1536 = 2 frames + 700.
    cpu_add_cycles(68);
    spu_sync();
    EXPECT_EQ(spu_out_count(), 3);
}

TEST_F(Spu, UndrainedOutputDropsTheOldest) {
    // The drop counter is compared as a difference, so the result does not depend on what earlier
    // tests left in it.
    uint64_t before = spu_out_dropped();
    frames(20000);
    // The ring holds 16384 frames. 20000 are made without a pop, so 20000 - 16384 = 3616 of them
    // push out an older one.
    EXPECT_EQ(spu_out_count(), 16384);
    EXPECT_EQ(spu_out_dropped() - before, 3616u);
}

TEST_F(Spu, PremixHookDiscardsButTheChipStillRuns) {
    // A hook that returns nonzero makes the mixer's frames go nowhere instead of into the output
    // ring.
    spu_set_premix_hook([]() { return 1; });
    w(reg(0x1AA), 0x8000);
    frames(100);
    EXPECT_EQ(spu_out_count(), 0);
    SpuStatusSnapshot st;
    spu_get_status(&st);
    // The capture position moves 2 bytes a frame and wraps at 0x400, so 100 frames put it at 200.
    EXPECT_EQ(st.capture_pos, (100u * 2) & 0x3FF) << "capture position advanced while discarding";
    // The hook is global and SetUp does not name it, so it is taken off here to let later tests
    // receive output.
    spu_set_premix_hook(nullptr);
}

TEST_F(Spu, DataPortAndDmaRoundTripThroughSoundRam) {
    w(reg(0x1A6), 0x0100);  // byte 0x800
    for (uint16_t i = 0; i < 8; i++) w(reg(0x1A8), uint16_t(0x1111 * (i + 1)));
    // The eight writes moved the transfer address on by 16 bytes; writing the register again
    // brings it back to 0x800 for the reads.
    w(reg(0x1A6), 0x0100);
    // A DMA word is two halfwords in memory order, the first in the low half: 0x1111 and 0x2222
    // read as 0x22221111. Two reads leave the address at 0x808, where the write below lands.
    EXPECT_EQ(spu_dma_read_word(), 0x22221111u);
    EXPECT_EQ(spu_dma_read_word(), 0x44443333u);
    spu_dma_write_word(0xCAFEBABE);
    uint8_t b[4];
    spu_ram_read(0x808, b, 4);
    EXPECT_EQ(b[0], 0xBE);
    EXPECT_EQ(b[3], 0xCA);
    // The end of sound RAM: a halfword at 0x7FFFF is not stored and the address wraps to 1.
    SpuCore &s = g_spu;
    // Set directly, because the register can only express multiples of 8. Adding 2 gives 0x80001,
    // which masked to the 512 KiB of sound RAM is 1.
    s.transfer_addr = 0x7FFFF;
    w(reg(0x1A8), 0xABCD);
    EXPECT_EQ(s.ram[0x7FFFF], 0);
    EXPECT_EQ(s.transfer_addr, 1u);
    // The same wrap for a word: 0x7FFFE + 4 = 0x80002, which becomes 2.
    s.transfer_addr = 0x7FFFE;
    EXPECT_EQ(spu_dma_read_word(), 0u) << "a word past the end reads 0";
    EXPECT_EQ(s.transfer_addr, 2u);
}

TEST_F(Spu, SpuramReadCopiesToTheEnd) {
    uint8_t out[64];
    // Only 0x80000 - 0x7FFF0 = 16 bytes are left before the end. The call shortens the copy and
    // returns what it copied, and returns 0 for a start at the end or a null destination.
    EXPECT_EQ(spu_ram_read(0x7FFF0, out, 64), 16u);
    EXPECT_EQ(spu_ram_read(0x80000, out, 64), 0u);
    EXPECT_EQ(spu_ram_read(0, nullptr, 64), 0u);
}

TEST_F(Spu, IrqFiresOnceAtItsAddressUntilAcknowledged) {
    // The interrupt address is also in 8-byte units: 0x0100 watches bytes 0x800 to 0x807.
    w(reg(0x1A4), 0x0100);
    // Bit 15 enables the chip and bit 6 the interrupt.
    w(reg(0x1AA), 0x8040);
    // The transfer starts just below the watched unit, so the match comes from the word's second
    // halfword and not from its start address.
    g_spu.transfer_addr = 0x7FE;
    irq_stat = 0;
    spu_dma_write_word(0x12345678);  // bytes 0x7FE..0x801 touch unit 0x100
    // Bit 9 of irq_stat is the sound chip's line to the CPU; bit 6 of the status register is the
    // chip's own flag.
    EXPECT_TRUE(irq_stat & (1u << 9));
    EXPECT_EQ(r(reg(0x1AE)) & 0x40, 0x40);
    SpuEvent ev[4];
    ASSERT_EQ(spu_event_ring_read(ev, 4), 1u);
    EXPECT_EQ(ev[0].kind, SPU_EV_IRQ);
    // 255 stands for no voice, and the event carries the watched address 0x800, not the transfer's
    // start 0x7FE.
    EXPECT_EQ(ev[0].voice, 255);
    EXPECT_EQ(ev[0].addr, 0x800u);
    // This clears only the CPU side. The chip's flag stays set and holds back further interrupts
    // until control bit 6 is written as 0.
    irq_stat = 0;
    g_spu.transfer_addr = 0x800;
    spu_dma_write_word(0);
    EXPECT_FALSE(irq_stat & (1u << 9)) << "a second match before the acknowledge";
    w(reg(0x1AA), 0x8000);  // bit 6 clear: acknowledge
    EXPECT_EQ(r(reg(0x1AE)) & 0x40, 0);
    w(reg(0x1AA), 0x8040);
    g_spu.transfer_addr = 0x800;
    spu_dma_write_word(0);
    EXPECT_TRUE(irq_stat & (1u << 9));
}

TEST_F(Spu, IrqNeedsBothEnableBits) {
    w(reg(0x1A4), 0x0010);
    // First the interrupt bit without the chip enable, then the reverse. The DMA write hits the
    // watched address 0x10 * 8 = 0x80 both times, so only the missing bit can keep the line quiet.
    for (uint16_t cnt : {uint16_t(0x0040), uint16_t(0x8000)}) {
        w(reg(0x1AA), cnt);
        irq_stat = 0;
        g_spu.transfer_addr = 0x80;
        spu_dma_write_word(0);
        EXPECT_FALSE(irq_stat & (1u << 9)) << std::hex << cnt;
    }
}

TEST_F(Spu, StatusAndVolumeRegisters) {
    w(reg(0x1AA), 0x0020);
    // Control bit 5 comes back in the status at its own place, 0x20, and also raises bit 7, 0x80.
    EXPECT_EQ(r(reg(0x1AE)), 0x00A0);
    w(voice_reg(2, SPU_V_VOL_L), 0x3FFF);
    // A fixed volume sets the level to twice the register value, 0x3FFF * 2 = 0x7FFE. The current
    // levels are read from offset 0x200, 4 bytes per voice with the left one first.
    EXPECT_EQ(r(reg(0x200 + 2 * 4)), 0x7FFE);
    EXPECT_EQ(r(voice_reg(2, SPU_V_VOL_L)), 0x3FFF);
    // A planted value that is not 0, so that the restart of the counter by the next write can be
    // seen.
    g_spu.voice_sweep[2][0].counter = 77;
    // Bit 15 selects sweep mode. From here the level moves by itself from where it stood, which
    // the next three checks rely on.
    w(voice_reg(2, SPU_V_VOL_L), 0xC07F);
    EXPECT_EQ(g_spu.voice_sweep[2][0].level, 0x7FFE) << "sweep mode keeps the level";
    EXPECT_EQ(g_spu.voice_sweep[2][0].counter, 0u) << "and restarts the counter";
    EXPECT_EQ(r(voice_reg(2, SPU_V_VOL_L)), 0x7FFE) << "a sweep-mode register reads its level";
    w(voice_reg(5, SPU_V_REPEAT), 0x0010);
    EXPECT_EQ(g_spu.voices[5].repeat, 0x80);
    // Sample addresses are in 8-byte units but blocks are 16 bytes long, so the lowest bit is
    // dropped: 0x0011 would be 0x88 and is stored as 0x80.
    w(voice_reg(5, SPU_V_REPEAT), 0x0011);
    EXPECT_EQ(g_spu.voices[5].repeat, 0x80);
    w(reg(0x180), 0x3FFF);
    EXPECT_EQ(r(reg(0x1B8)), 0x7FFE);
    EXPECT_EQ(r(reg(0x300)), 0) << "past the current-volume registers";
    w(reg(0x300), 0x1234);
    EXPECT_EQ(r(reg(0x300)), 0);
}

// A voice playing a looping block from 0x1000; returns its outputs per frame.
struct VoiceRig : Spu {
    // Adds only the chip enable to the base setup. Control bits such as the interrupt enable stay
    // clear until a test sets them.
    void SetUp() override {
        Spu::SetUp();
        w(reg(0x1AA), 0x8000);
    }
    // Uploads one block and keys the voice on with full fixed volumes. With shift 4 the default
    // nibble 7 decodes to a steady 28672 >> 4 = 1792. Flags 0x03 end the block and repeat it; 0x01
    // ends it and stops the voice.
    void start(int v, uint16_t pitch, uint16_t adsr_lo, uint16_t adsr_hi, uint8_t flags = 0x03, int nibble = 7) {
        // Flag 0x04 marks the loop start, which makes the block's own address the repeat address
        // without a write to that register.
        upload(0x1000, block(0x04, uint8_t(flags | 0x04), nibble));
        w(voice_reg(v, SPU_V_START), 0x0200);
        w(voice_reg(v, SPU_V_PITCH), pitch);
        w(voice_reg(v, SPU_V_ADSR_LO), adsr_lo);
        w(voice_reg(v, SPU_V_ADSR_HI), adsr_hi);
        w(voice_reg(v, SPU_V_VOL_L), 0x3FFF);
        w(voice_reg(v, SPU_V_VOL_R), 0x3FFF);
        // Key on comes last because it takes up the start address and restarts the envelope at the
        // moment of the write. Voices 0 to 15 and 16 to 23 have separate registers, so voice 17 is
        // bit 1 of 0x18A; zero bits leave other voices alone.
        w(reg(v < 16 ? 0x188 : 0x18A), uint16_t(1u << (v & 15)));
    }
    // Collects the envelope level, not the audio: element i is the level after frame i + 1.
    std::vector<int16_t> levels(int v, int n) {
        std::vector<int16_t> out;
        for (int i = 0; i < n; i++) {
            frames(1);
            out.push_back(g_spu.voices[v].env_level);
        }
        return out;
    }
};

// With the shadow mixer on, every mixed frame leaves a capture record: the
// sounding voice's four taps, envelope and halved volumes, the silent ones
// unused, and the frame's halved main volumes.
TEST_F(VoiceRig, TheShadowCaptureHoldsEveryFrameOfTheBlock) {
    // The variable is set before the call below, which then turns the shadow mixer on although its
    // argument is false.
    setenv("PSX_AUDIO_SHADOW", "1", 1);
    spu_shadow_set_enabled(false);
    w(reg(0x180), 0x3FFF);
    w(reg(0x182), 0x2000);
    start(0, 0x1000, 0x00F0, 0x0000);
    frames(64);
    ASSERT_NE(spu_shadow_capture_ptr(), nullptr);
    EXPECT_EQ(spu_shadow_capture_count(), 64u);
    // Record 10 is the eleventh frame, well past the three-frame attack, so the envelope must be
    // above 0.
    const SpuShadowFrame &f = spu_shadow_capture_ptr()[10];
    EXPECT_EQ(f.enabled, 1u);
    // The main level is 0x7FFE internally and is stored halved, which gives back the register
    // value 0x3FFF.
    EXPECT_EQ(f.main_l, 0x3FFF);
    EXPECT_EQ(f.main_r, 0x2000);
    EXPECT_EQ(f.voice[0].used, 1);
    EXPECT_EQ(f.voice[0].vol_l, 0x3FFF);
    EXPECT_GT(f.voice[0].env, 0);
    EXPECT_EQ(f.voice[1].used, 0);
    // The environment and the switch belong to the whole process, so both are put back for the
    // tests that follow.
    unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(false);
}

TEST_F(VoiceRig, KeyOnIgnoresTheLowStartBit) {
    // 0x0201 * 8 would be 0x1008, the middle of a block; key on starts at 0x1000. Both the voice
    // and the logged event must show the aligned address.
    w(voice_reg(0, SPU_V_START), 0x0201);
    w(reg(0x188), 1);
    EXPECT_EQ(g_spu.voices[0].address, 0x1000);
    SpuEvent ev;
    ASSERT_EQ(spu_event_ring_read(&ev, 1), 1u);
    EXPECT_EQ(ev.kind, SPU_EV_KEYON);
    EXPECT_EQ(ev.addr, 0x1000u);
}

TEST_F(VoiceRig, LinearAttackRateZeroTakesThreeFrames) {
    start(0, 0x1000, 0x00F0, 0x0000);  // slow decay: the phase change is visible
    std::vector<int16_t> l = levels(0, 4);
    // Attack rate 0 adds 7 << 11 = 14336 a frame: 14336, 28672, then 43008, clamped to 0x7FFF.
    EXPECT_EQ(l[0], 14336);
    EXPECT_EQ(l[1], 28672);
    EXPECT_EQ(l[2], 0x7FFF);
    // The phases are numbered 0 attack, 1 decay, 2 sustain and 3 release.
    EXPECT_EQ(g_spu.voices[0].env_phase, 1) << "the step after reaching 0x7FFF switches to decay";
}

TEST_F(VoiceRig, AttackRate7FNeverMoves) {
    // The attack rate sits in bits 8 to 14 of the low ADSR word. 0x7F is the one rate that never
    // steps, so the level stays at 0 for good.
    start(0, 0x1000, 0x7F0F, 0x0000);
    EXPECT_EQ(levels(0, 200).back(), 0);
}

TEST_F(VoiceRig, AttackRateTimingFollowsTheRateTable) {
    // Rate 0x48: shift 18, step +7 every 0x8000 / (0x8000 >> 7) = 128 frames.
    start(0, 0x1000, 0x480F, 0x0000);
    std::vector<int16_t> l = levels(0, 260);
    // The first step falls on frame 128, which is element 127, and the second on frame 256,
    // element 255. The elements just before them show that neither comes early.
    EXPECT_EQ(l[126], 0);
    EXPECT_EQ(l[127], 7);
    EXPECT_EQ(l[254], 7);
    EXPECT_EQ(l[255], 14);
    // Rate 0x2C (shift 11): +7 every frame.
    start(1, 0x1000, 0x2C0F, 0x0000);
    l = levels(1, 3);
    EXPECT_EQ(l[0], 7);
    EXPECT_EQ(l[2], 21);
}

TEST_F(VoiceRig, DecayStepsEverySixteenFramesAndReachesSustain) {
    start(0, 0x1000, 0x00FF, 0x0000);
    // Placing the envelope at the top of its attack skips the climb, so the sixteen frames of the
    // first decay step can be counted from here.
    g_spu.voices[0].env_level = 0x7FFF;
    g_spu.voices[0].env_phase = 0;
    std::vector<int16_t> l = levels(0, 16);
    // The sustain nibble 0xF means a threshold of (15 + 1) * 0x800 = 0x8000, above any level the
    // envelope can hold.
    EXPECT_EQ(g_spu.voices[0].env_phase, 2) << "threshold 0x8000: the first decay step reaches sustain";
    EXPECT_EQ(l[14], 0x7FFF);
    // Decay is exponential, so the step of -8 is scaled by the level: (-8 * 32767) >> 15 rounds
    // down to -8, which leaves 32759.
    EXPECT_EQ(l[15], 0x7FFF + ((-8 * 0x7FFF) >> 15));
}

TEST_F(VoiceRig, ReleaseAfterKeyOffEndsTheVoice) {
    start(0, 0x1000, 0x000F, 0x0000 | 0x0000);  // release rate 0: -8 << 11 per frame
    // Three frames bring the attack to 0x7FFF, the starting point of the count below.
    levels(0, 3);
    w(reg(0x18C), 1);
    EXPECT_EQ(g_spu.voices[0].env_phase, 3);
    int n = 0;
    // The limit of 100 keeps the test from hanging if the release never ends.
    while (g_spu.voices[0].active && n < 100) {
        frames(1);
        n++;
    }
    EXPECT_FALSE(g_spu.voices[0].active);
    EXPECT_EQ(n, 2) << "0x7FFF - 16384 - 16384 goes below 0 on the second frame";
}

TEST_F(VoiceRig, PitchStepsSamplesPerFrame) {
    struct Case {
        // Pitch 0x1000 is one sample per frame. Anything above 0x4000 is held to four samples, so
        // 0x5000 moves 16 samples in 4 frames and not 20.
        uint16_t pitch;
        uint32_t advance_per_4_frames;  // in 1/4096 samples
    } cases[] = {{0x1000, 4 * 4096}, {0x2000, 8 * 4096}, {0x3FFF, 4 * 0x3FFF}, {0x5000, 16 * 4096}};
    for (const Case &c : cases) {
        start(0, c.pitch, 0x000F, 0);
        // Until the first block is fetched the sample index does not yet point into it, so the
        // starting position is read only after one frame.
        frames(1);  // fetches the first block
        auto pos = [] { return uint32_t(g_spu.voices[0].sample_index) * 4096 + g_spu.voices[0].pitch_counter; };
        uint32_t p0 = pos();
        frames(4);
        uint32_t p1 = pos();
        // The position wraps at the end of the 28-sample block. Four frames move at most 16
        // samples, so it can wrap no more than once and one correction is enough.
        uint32_t moved = p1 >= p0 ? p1 - p0 : p1 + 28 * 4096 - p0;
        EXPECT_EQ(moved, c.advance_per_4_frames) << std::hex << c.pitch;
    }
}

// The second argument of spu_voice_sample is the output of the voice before this one. With
// modulation on, it scales the pitch by (0x8000 + output) / 0x8000, so -0x8000 gives 0 and the
// voice stands still.
TEST_F(VoiceRig, PitchModulationByASilentMinimumHoldsTheVoice) {
    g_spu.voices[1].active = 1;
    // Any index inside the block will do: with samples still left, no step here needs a fetch from
    // sound RAM.
    g_spu.voices[1].sample_index = 5;
    w(voice_reg(1, SPU_V_PITCH), 0x1000);
    // Bit 1 turns on modulation for voice 1.
    w(reg(0x190), 0x0002);
    spu_voice_sample(1, -0x8000);
    EXPECT_EQ(g_spu.voices[1].sample_index, 5);
    EXPECT_EQ(g_spu.voices[1].pitch_counter, 0u);
    spu_voice_sample(1, 0);  // factor 1.0
    EXPECT_EQ(g_spu.voices[1].sample_index, 6);
    spu_voice_sample(1, 0x4000);  // factor 1.5
    EXPECT_EQ(g_spu.voices[1].sample_index, 7);
    // 0x1000 * 1.5 = 0x1800: one whole sample and a remainder of 0x800.
    EXPECT_EQ(g_spu.voices[1].pitch_counter, 0x800u);
}

TEST_F(VoiceRig, InterpolationWeighsTheFourLatestSamples) {
    SpuVoice &v = g_spu.voices[0];
    w(voice_reg(0, SPU_V_ADSR_HI), 0x1FC0);  // sustain rate 0x7F: the level holds
    v.active = 1;
    v.env_phase = 2;
    v.env_level = 0x7FFF;
    v.sample_index = 3;
    v.pitch_counter = 0;
    // window[0] to window[2] keep the last three samples of the block before, and the current
    // block starts at window[3]. Sample index n therefore reads window[n] (oldest) to window[n +
    // 3] (newest).
    for (int i = 0; i < 28; i++) v.window[3 + i] = 1000;  // the block's samples
    // i = 0: (4807 + 22963 + 4871 - 1) * 1000 >> 15 = 996, times 0x7FFF >> 15 = 995
    EXPECT_EQ(spu_voice_sample(0, 0), 995);
    v.sample_index = 3;
    // The table index is the pitch counter shifted right by 4: 0x800 >> 4 = 0x80.
    v.pitch_counter = 0x800;  // i = 0x80
    v.window[3] = 0;
    v.window[4] = 0;
    v.window[5] = 0;
    v.window[6] = 20000;  // only the newest weighs: gauss[0x80] = 0x1A8
    // In numbers: 424 * 20000 >> 15 = 258, and the envelope at 0x7FFF leaves 257.
    EXPECT_EQ(spu_voice_sample(0, 0), int16_t((int32_t((0x1A8 * 20000) >> 15) * 0x7FFF) >> 15));
    v.sample_index = 1;  // s(3) and s(2) from the block before
    v.pitch_counter = 0;
    v.window[1] = 0;  // the block before: its samples 26 and 27
    v.window[2] = 8000;
    v.window[3] = 0;
    v.window[4] = 0;
    // At fraction 0 the second oldest sample has the greatest weight, 22963. Here it is window[2],
    // so 22963 * 8000 >> 15 = 5606 and 5605 after the envelope. Losing the previous block's
    // samples would give 0.
    EXPECT_EQ(spu_voice_sample(0, 0), int16_t((int32_t((22963 * 8000) >> 15) * 0x7FFF) >> 15));
}

TEST_F(VoiceRig, LoopEndWithRepeatSetsEndxAtFetchAndLoops) {
    start(0, 0x1000, 0x000F, 0x0000, 0x03);
    frames(1);
    EXPECT_EQ(r(reg(0x19C)) & 1, 1) << "ENDX is set when the loop-end block is fetched";
    // At pitch 0x1000 the block lasts 28 frames, so the 29th frame since key on is the one that
    // takes the loop and logs it.
    frames(28);
    SpuEvent ev[8];
    uint32_t n = spu_event_ring_read(ev, 8);
    ASSERT_GE(n, 2u);
    EXPECT_EQ(ev[n - 1].kind, SPU_EV_END_LOOP);
    EXPECT_EQ(ev[n - 1].addr, 0x1000u);
    EXPECT_TRUE(g_spu.voices[0].active);
    EXPECT_NE(g_spu.voices[0].env_phase, 3);
    // Key on clears the ENDX bit.
    w(reg(0x188), 1);
    EXPECT_EQ(r(reg(0x19C)) & 1, 0);
}

TEST_F(VoiceRig, LoopEndWithoutRepeatStopsInTheSameFrame) {
    start(0, 0x1000, 0x000F, 0x0000, 0x01);
    // The voice plays its block to the end: it is still active after 28 frames and stops on the
    // 29th, with the level cut to 0 and no release phase.
    frames(28);
    EXPECT_TRUE(g_spu.voices[0].active);
    frames(1);
    EXPECT_FALSE(g_spu.voices[0].active);
    EXPECT_EQ(g_spu.voices[0].env_level, 0);
    SpuEvent ev[8];
    uint32_t n = spu_event_ring_read(ev, 8);
    EXPECT_EQ(ev[n - 1].kind, SPU_EV_END_STOP);
}

TEST_F(VoiceRig, BlockFetchTriggersTheIrq) {
    // 0x0201 * 8 = 0x1008. A fetch reads all 16 bytes, so an address in the second half of the
    // block must match as well.
    w(reg(0x1A4), 0x0201);  // second unit of the block at 0x1000
    start(0, 0x1000, 0x000F, 0x0000);
    // Enabled only after start(), whose upload itself writes across 0x1008. The interrupt seen
    // below can then come only from the voice's fetch.
    w(reg(0x1AA), 0x8040);
    irq_stat = 0;
    frames(1);
    EXPECT_TRUE(irq_stat & (1u << 9));
}

TEST_F(VoiceRig, VoiceOutputReachesTheMixAndTheCaptureBuffers) {
    w(reg(0x180), 0x3FFF);
    w(reg(0x182), 0x3FFF);
    start(1, 0x1000, 0x000F, 0x0000, 0x03, 3);
    pop_all();
    frames(10);
    std::vector<SpuFrame> out = pop_all();
    ASSERT_EQ(out.size(), 10u);
    EXPECT_GT(out.back().l, 0);
    EXPECT_EQ(out.back().l, out.back().r);
    // Voice 1's output lands at 0x800 + capture position.
    uint32_t p = (g_spu.capture_pos - 2) & 0x3FF;
    int16_t captured = int16_t(g_spu.ram[0x800 + p] | g_spu.ram[0x801 + p] << 8);
    EXPECT_GT(captured, 0);
    EXPECT_EQ(g_spu.ram[0xC00 + p], 0) << "voice 3 is silent";
}

// A voice through the reverb, keyed off: once the voice has fallen silent
// the room keeps ringing and dies away; without the voice's reverb bit the
// mix goes silent with it. The room is a small one in the top 16 KiB.
TEST_F(VoiceRig, ReverbRingsOnAfterTheVoiceEnds) {
    // Values for registers 0x1C0 to 0x1FE in order. Entries 2 to 9 and the last two are volumes;
    // the others are addresses in 8-byte units. The largest, 0x07F0, is byte 0x3F80, inside the
    // 0x4000-byte work area.
    const uint16_t room[32] = {0x0040, 0x0030, 0x6800, 0x5000, 0x4400, 0x3800, 0x3000, 0x4000,
                               0x5000, 0x4400, 0x07C0, 0x07A0, 0x0300, 0x02E0, 0x0280, 0x0260,
                               0x0700, 0x06E0, 0x07E0, 0x07F0, 0x0200, 0x01E0, 0x0180, 0x0160,
                               0x06F0, 0x06D0, 0x0100, 0x00F0, 0x0080, 0x0070, 0x5800, 0x5800};
    for (bool wet : {true, false}) {
        SCOPED_TRACE(wet ? "reverb on" : "reverb off");
        // Both rounds start from an empty room, or the dry round would still play back what the
        // wet one left in sound RAM.
        spu_reset();
        w(reg(0x1AA), 0x8000);
        w(reg(0x1A2), (0x80000 - 0x4000) / 8);
        for (uint32_t i = 0; i < 32; i++) w(reg(0x1C0 + 2 * i), room[i]);
        w(reg(0x184), 0x2400);
        w(reg(0x186), 0x2400);
        w(reg(0x180), 0x3FFF);
        w(reg(0x182), 0x3FFF);
        w(reg(0x198), wet ? 1 : 0);
        // Bit 7, which lets the reverb write to its work area, is set only after the room is fully
        // described.
        w(reg(0x1AA), 0xC080);
        // A tone: a looping block of alternating high and low nibbles.
        std::vector<uint8_t> tone(16);
        // Flags 0x07 put loop start, loop end and repeat in a single block, so it plays on until
        // key off.
        tone[0] = 0x00, tone[1] = 0x07;
        // With the low nibble first the samples run 7, -7, -7, 7 and so on, a period of four
        // samples. At half pitch that is eight output frames.
        for (int i = 2; i < 16; i++) tone[size_t(i)] = uint8_t(i & 1 ? 0x79 : 0x97);
        upload(0x1000, tone);
        w(voice_reg(0, SPU_V_START), 0x0200);
        w(voice_reg(0, SPU_V_PITCH), 0x0800);
        w(voice_reg(0, SPU_V_ADSR_LO), 0x00FF);
        w(voice_reg(0, SPU_V_ADSR_HI), 0x1FC0);  // fastest linear release
        w(voice_reg(0, SPU_V_VOL_L), 0x3FFF);
        w(voice_reg(0, SPU_V_VOL_R), 0x3FFF);
        w(reg(0x188), 1);
        // A fifth of a second at 44100 frames a second to fill the room, short enough to fit in
        // the 16384-frame output ring.
        frames(8820);
        pop_all();
        w(reg(0x18C), 1);
        int ended = 0;
        while (g_spu.voices[0].active && ended < 1000) frames(1), ended++;
        ASSERT_LT(ended, 1000) << "the voice never ended";
        // Frames in which the voice was still releasing are thrown away, so `tail` holds nothing
        // but the room, and in the dry round must be exactly 0.
        pop_all();
        std::vector<SpuFrame> tail;
        // Twenty pieces of 2205 frames make 44100. Run in one go, they would overflow the output
        // ring and lose the start of the tail.
        for (int piece = 0; piece < 20; piece++) {  // a second, drained as it is made
            frames(2205);
            std::vector<SpuFrame> got = pop_all();
            tail.insert(tail.end(), got.begin(), got.end());
        }
        ASSERT_EQ(tail.size(), 44100u);
        auto window_rms = [&](size_t from) {
            double e = 0;
            for (size_t i = from; i < from + 2205; i++) e += double(tail[i].l) * tail[i].l + double(tail[i].r) * tail[i].r;
            return std::sqrt(e / (2 * 2205));
        };
        // Windows of 50 ms: right after the voice, ending at half a second, and at the end of the
        // second.
        const double first = window_rms(0), half = window_rms(22050 - 2205), last = window_rms(44100 - 2205);
        if (wet) {
            EXPECT_GT(first, 100.0) << "the room must ring after the voice";
            EXPECT_LT(half, first * 0.5) << "and die away";
            // The strict comparison also demands that the middle window is not yet silent.
            EXPECT_LT(last, half);
        } else {
            EXPECT_EQ(first, 0.0);
            EXPECT_EQ(last, 0.0);
        }
    }
}

TEST_F(Spu, NoiseSequence) {
    // Shift 15: a level step every frame.
    std::vector<uint16_t> seq;
    for (int i = 0; i < 12; i++) {
        // The argument is a control register value: bits 10 to 13 are the noise shift and bits 8
        // and 9 the step. 0x3C00 >> 10 = 15.
        spu_noise_step(0x3C00);
        seq.push_back(g_spu.noise_level);
    }
    // Each step shifts left and brings in a new low bit. It is 1 while the feedback bits are
    // clear; once bit 10 is set, at 0x7FF, a 0 comes in and the level becomes 0xFFE.
    std::vector<uint16_t> expect = {0x1, 0x3, 0x7, 0xF, 0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFE};
    EXPECT_EQ(seq, expect);
    // Shift 14, step 4: one level step every two frames.
    spu_reset();
    int changes = 0;
    uint16_t last = g_spu.noise_level;
    for (int i = 0; i < 20; i++) {
        spu_noise_step(0x3800);
        if (g_spu.noise_level != last) changes++;
        last = g_spu.noise_level;
    }
    EXPECT_EQ(changes, 10);
}

TEST_F(Spu, CdInputMixedThroughItsVolumes) {
    w(reg(0x1AA), 0x8001);
    w(reg(0x1B0), 0x7FFF);
    w(reg(0x1B2), 0x7FFF);
    w(reg(0x180), 0x3FFF);
    w(reg(0x182), 0x3FFF);
    pop_all();
    SpuFrame f{1000, -1000};
    spu_cdin_push(&f, 1);
    frames(1);
    std::vector<SpuFrame> out = pop_all();
    ASSERT_EQ(out.size(), 1u);
    // Each volume is a multiply and an arithmetic shift that rounds down: 1000 * 0x7FFF >> 15 =
    // 999, then 999 * 0x7FFE >> 15 = 998. For -1000 both steps round back to -1000, hence the
    // uneven pair.
    EXPECT_EQ(out[0].l, 998);
    EXPECT_EQ(out[0].r, -1000);
    // Capture buffers hold the CD frame as taken from the ring.
    EXPECT_EQ(int16_t(g_spu.ram[0] | g_spu.ram[1] << 8), 1000);
    EXPECT_EQ(int16_t(g_spu.ram[0x400] | g_spu.ram[0x401] << 8), -1000);
    SpuRenderStats st;
    // The single CD frame has been used up, so each of these three frames finds the ring empty and
    // counts as an underflow.
    frames(3);
    spu_get_render_stats(&st);
    EXPECT_EQ(st.cd_underflow_frames, 3u);
}

TEST_F(Spu, CdInputDrainsWhileDisabledWithoutUnderruns) {
    // CD input is off (bit 0 clear) but the chip is on. The ring still empties at one frame per
    // output frame, and the five frames after the last of the ten are not counted as underflows.
    w(reg(0x1AA), 0x8000);
    std::vector<SpuFrame> f(10, SpuFrame{5, 5});
    spu_cdin_push(f.data(), 10);
    frames(15);
    SpuRenderStats st;
    spu_get_render_stats(&st);
    EXPECT_EQ(st.cd_frames, 0u);
    EXPECT_EQ(st.cd_underflow_frames, 0u);
}

TEST_F(Spu, CdInputOverflowKeepsTheNewest) {
    std::vector<SpuFrame> f(400000);
    // A ramp, so that the value at the read position tells which frame it was.
    for (size_t i = 0; i < f.size(); i++) f[i] = SpuFrame{int16_t(i & 0x7FFF), 0};
    spu_cdin_push(f.data(), int(f.size()));
    SpuRenderStats st;
    spu_get_render_stats(&st);
    EXPECT_EQ(st.cd_frames, 352800u);
    EXPECT_EQ(st.cd_overflow_frames, 47200u);
    // 400000 - 352800 = 47200 frames were dropped from the front, so the oldest one left is number
    // 47200, stored as 47200 - 32768 = 14432.
    EXPECT_EQ(g_spu.cd_ring[g_spu.cd_read].l, int16_t(47200 & 0x7FFF));
    EXPECT_EQ(audio_tap_frames(1), 352800u);
}

TEST_F(Spu, CaptureHalfShowsInStatus) {
    w(reg(0x1AA), 0x8000);
    frames(0x100);  // capture position 0x200
    // Status bit 11 tells which half of the capture buffers is being written: set from position
    // 0x200, clear again after the wrap at 0x400.
    EXPECT_EQ(r(reg(0x1AE)) & 0x800, 0x800);
    frames(0x100);  // wrapped to 0
    EXPECT_EQ(r(reg(0x1AE)) & 0x800, 0);
    EXPECT_EQ(g_spu.capture_pos, 0u);
}

// With bit 15 clear, frames still come out, as zeros, but nothing moves on. The CD ring keeps its
// four frames, unlike on an enabled chip with CD input off.
TEST_F(Spu, DisabledChipOutputsSilenceAndStepsNothing) {
    w(reg(0x1AA), 0x0000);
    std::vector<SpuFrame> f(4, SpuFrame{100, 100});
    spu_cdin_push(f.data(), 4);
    frames(4);
    EXPECT_EQ(g_spu.cd_fill, 4u);
    EXPECT_EQ(g_spu.capture_pos, 0u);
    for (const SpuFrame &o : pop_all()) EXPECT_EQ(o.l | o.r, 0);
}

namespace {
// A small reverb configuration: every address register 1, the volumes at half.
void reverb_setup(Spu &t, uint16_t cnt) {
    t.w(reg(0x1AA), cnt);
    // The work area starts at 0xF000 * 8 = 0x78000 and runs to the end of sound RAM.
    t.w(reg(0x1A2), 0xF000);  // work area 0x78000..0x7FFFF
    // All 32 room registers first get 0x0010, a distance of 0x80 bytes; the next loop then
    // replaces the ten that are volumes with 0x4000, half of full scale.
    for (uint32_t off = 0x1C0; off < 0x200; off += 2) t.w(reg(off), 0x0010);
    for (uint32_t off : {0x1C4u, 0x1C6u, 0x1C8u, 0x1CAu, 0x1CCu, 0x1CEu, 0x1D0u, 0x1D2u, 0x1FCu, 0x1FEu})
        t.w(reg(off), 0x4000);
    t.w(reg(0x184), 0x4000);
    t.w(reg(0x186), 0x4000);
    t.w(reg(0x1B0), 0x7FFF);
    t.w(reg(0x1B2), 0x7FFF);
    t.w(reg(0x180), 0x3FFF);
    t.w(reg(0x182), 0x3FFF);
}
bool work_area_touched() {
    // Finds nonzero bytes only, so it shows a write just when the area was zero before, as it is
    // after the reset.
    for (uint32_t a = 0x78000; a < 0x80000; a++)
        if (g_spu.ram[a]) return true;
    return false;
}
}  // namespace

TEST_F(Spu, ReverbWritesItsWorkAreaOnlyWhenEnabled) {
    std::vector<SpuFrame> in(200, SpuFrame{8000, -8000});
    // CD input to reverb (bits 0, 2), reverb master disabled.
    reverb_setup(*this, 0x8005);
    spu_cdin_push(in.data(), int(in.size()));
    frames(200);
    EXPECT_FALSE(work_area_touched()) << "bit 7 clear: the work area is only read";
    // Work-area contents come back as reverb output even without writes.
    spu_reset();
    reverb_setup(*this, 0x8000);
    // Sets the high byte of every halfword, which makes each one 0x2000, so the reverb has
    // something to read although no input reaches it.
    for (uint32_t a = 0x78000; a < 0x80000; a += 2) g_spu.ram[a + 1] = 0x20;
    pop_all();
    frames(8);
    bool heard = false;
    for (const SpuFrame &f : pop_all()) heard = heard || f.l != 0;
    EXPECT_TRUE(heard);

    spu_reset();
    // Bit 7 is the only difference in control from the first part, 0x8005 against 0x8085.
    reverb_setup(*this, 0x8085);
    spu_cdin_push(in.data(), int(in.size()));
    frames(200);
    EXPECT_TRUE(work_area_touched());
    EXPECT_GE(g_spu.reverb_cur, 0x78000u);
    EXPECT_EQ(g_spu.reverb_cur, 0x78000u + 2 * 100) << "one halfword per two output frames";
}

TEST_F(Spu, ReverbWithTheSmallestWorkAreaStaysInside) {
    reverb_setup(*this, 0x8085);
    // 0xFFFF * 8 = 0x7FFF8 leaves a work area of 8 bytes. The room's distances of 0x80 bytes are
    // far larger, so every access has to be wrapped back into it.
    w(reg(0x1A2), 0xFFFF);
    std::vector<SpuFrame> in(64, SpuFrame{20000, 20000});
    spu_cdin_push(in.data(), 64);
    std::vector<uint8_t> before(g_spu.ram, g_spu.ram + 0x7FFF8);
    frames(64);
    EXPECT_TRUE(std::equal(before.begin(), before.end() - 0x1000, g_spu.ram + 0x1000)) << "nothing outside the last 8 bytes";
    EXPECT_GE(g_spu.reverb_cur, 0x7FFF8u);
}

TEST_F(Spu, StateBlobRoundTripsAndRefusesDamage) {
    w(reg(0x1AA), 0x8000);
    w(voice_reg(3, SPU_V_PITCH), 0x1234);
    g_spu.voices[3].active = 1;
    g_spu.voices[3].env_level = 0x4321;
    g_spu.voices[3].sample_index = 9;
    g_spu.endx = 0x00ABCDEF;
    g_spu.reverb_cur = 0x7F000;
    // Less than one frame and not synced, so the blob has to carry a remainder of 300 cycles.
    cpu_add_cycles(300);
    // The blob is 512 bytes of registers, 24 voice records of 114 bytes and further chip state up
    // to byte 3312, then 4 bytes for the cycle remainder.
    ASSERT_EQ(spu_state_size(), 3316u);
    std::vector<uint8_t> blob(3316);
    spu_state_save(blob.data());

    // Wiping the chip first proves that the values checked below came from the blob.
    spu_reset();
    ASSERT_TRUE(spu_state_load(blob.data(), 3316));
    EXPECT_EQ(g_spu.regs[3 * 8 + SPU_V_PITCH], 0x1234);
    EXPECT_EQ(g_spu.voices[3].env_level, 0x4321);
    EXPECT_EQ(g_spu.endx, 0x00ABCDEFu);
    EXPECT_EQ(g_spu.reverb_cur, 0x7F000u);
    EXPECT_EQ(cpu_cycles_now() - g_spu.sync_stamp, 300u) << "the sub-frame remainder is kept";
    std::vector<uint8_t> again(3316);
    spu_state_save(again.data());
    EXPECT_EQ(again, blob);

    // The first 3312 bytes alone: accepted, the phase restarts at 0.
    ASSERT_TRUE(spu_state_load(blob.data(), 3312));
    EXPECT_EQ(g_spu.sync_stamp, cpu_cycles_now());

    // Only exact sizes are accepted; one byte more or less than 3316 is refused.
    for (uint32_t bad : {0u, 100u, 3315u, 3317u, 6000u}) EXPECT_FALSE(spu_state_load(blob.data(), bad)) << bad;

    // Bank 32 in voice 7's record: refused, and nothing was copied.
    std::vector<uint8_t> damaged = blob;
    // Byte 12 of a voice record. The record sits far behind the registers, so an unchanged
    // register 0 shows that the whole blob is checked before anything is copied.
    damaged[512 + 7 * 114 + 12] = 32;
    damaged[0] = 0x55;  // a register that would change
    g_spu.regs[0] = 0x1111;
    EXPECT_FALSE(spu_state_load(damaged.data(), 3316));
    EXPECT_EQ(g_spu.regs[0], 0x1111);
    damaged = blob;
    damaged[512 + 2 * 114 + 82] = 200;  // sample index out of reach
    EXPECT_FALSE(spu_state_load(damaged.data(), 3316));
}

TEST_F(Spu, WideStateBlobEnablesTheExtendedVoices) {
    std::vector<uint8_t> narrow(3316);
    spu_state_save(narrow.data());
    // The wide form is the narrow one's first 3312 bytes, 24 extended voices of 131 bytes (16 of
    // registers, 1 of flags, 114 of voice record) and the 4-byte remainder: 3312 + 3144 + 4 =
    // 6460.
    std::vector<uint8_t> wide(6460, 0);
    std::memcpy(wide.data(), narrow.data(), 3312);
    // Extended voice 24: pitch register 0x1000, flags 1 (noise), active.
    uint8_t *ext = wide.data() + 3312;
    ext[2 * SPU_V_PITCH] = 0x00;
    ext[2 * SPU_V_PITCH + 1] = 0x10;
    ext[16] = 1;
    ext[17] = 1;  // record: active
    ASSERT_TRUE(spu_state_load(wide.data(), 6460));
    EXPECT_TRUE(g_spu.voices48);
    EXPECT_EQ(spu_state_size(), 6460u);
    EXPECT_EQ(g_spu.voices[24].active, 1);
    wide[3312 + 16] = 4;  // flag byte above 3
    EXPECT_FALSE(spu_state_load(wide.data(), 6460));
    // Loading a narrow blob must also leave the 48-voice form and silence voice 24, or it would
    // play on in a state that does not hold it.
    ASSERT_TRUE(spu_state_load(narrow.data(), 3316));
    EXPECT_FALSE(g_spu.voices48);
    EXPECT_EQ(g_spu.voices[24].active, 0);
}

TEST_F(Spu, CdRingBlob) {
    SpuFrame f[3] = {{1, 2}, {3, 4}, {5, 6}};
    spu_cdin_push(f, 3);
    // A 4-byte count followed by 4 bytes per frame: 4 + 3 * 4 = 16.
    ASSERT_EQ(spu_cdin_state_size(), 16u);
    std::vector<uint8_t> blob(16);
    spu_cdin_state_save(blob.data());
    spu_cdin_reset();
    ASSERT_TRUE(spu_cdin_state_load(blob.data(), 16));
    EXPECT_EQ(g_spu.cd_fill, 3u);
    EXPECT_EQ(g_spu.cd_ring[2].r, 6);
    uint8_t empty[4] = {0, 0, 0, 0};
    EXPECT_TRUE(spu_cdin_state_load(empty, 4));
    EXPECT_EQ(g_spu.cd_fill, 0u);
    // The count says two frames, which needs 12 bytes, but only 8 are given.
    uint8_t two[8] = {2, 0, 0, 0, 1, 1, 1, 1};
    EXPECT_FALSE(spu_cdin_state_load(two, 8));
    // A count of 0x7FFFFFFF, far beyond both the data given and the ring. The last check passes a
    // blob shorter than the count itself.
    uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    EXPECT_FALSE(spu_cdin_state_load(huge, 4));
    EXPECT_FALSE(spu_cdin_state_load(empty, 3));
}

TEST(AudioTaps, CountMagnitudes) {
    audio_stats_reset();
    // A frame counts by its louder channel. 300 is above the limit of 256 and audible; 256 is only
    // nonzero, so one of the two frames is audible.
    SpuFrame f[2] = {{-300, 100}, {256, -256}};
    audio_tap_write(1, f, 2);
    AudioTapStats st;
    audio_get_tap_stats(&st);
    EXPECT_EQ(st.tap[1].frames, 2u);
    EXPECT_EQ(st.tap[1].nonzero, 2u);
    EXPECT_EQ(st.tap[1].audible, 1u);
    EXPECT_EQ(st.tap[1].peak, 300);
    EXPECT_EQ(st.queue_lowater, 0u) << "none before the first RENDER";
    // Tap 7 does not exist: the write is ignored, its count reads 0, and the rate of an unknown
    // tap falls back to 44100.
    audio_tap_write(7, f, 2);
    EXPECT_EQ(audio_tap_frames(7), 0u);
    EXPECT_EQ(audio_tap_rate(9), 44100);
}

// The counts over blocks of every length up to a few vector rounds and a
// whole mix block, with the edge values (silence, ±256 just below audible,
// ±257, the most negative sample) placed at every position.
TEST(AudioTaps, CountsAgreeWithAPlainCountForEveryLength) {
    const int16_t values[] = {0, 0, 256, -256, 257, -257, 1, -1, 0x7FFF, -0x8000, 1000, -3};
    // A fixed seed makes every run use the same blocks, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    std::vector<int> lengths;
    for (int n = 1; n <= 37; n++) lengths.push_back(n);
    lengths.push_back(2048);
    for (int n : lengths) {
        for (int round = 0; round < 4; round++) {
            std::vector<SpuFrame> f(static_cast<size_t>(n));
            for (SpuFrame &x : f) {
                x.l = values[next() % 12];
                // Round 0 keeps the right channel silent, so the counts there depend on the left
                // one alone.
                x.r = round == 0 ? 0 : values[next() % 12];
            }
            // Forces the most negative sample into one random frame of the last round.
            if (round == 3) f[size_t(next()) % size_t(n)].r = -0x8000;
            uint64_t nz = 0, au = 0;
            int32_t peak = 0;
            for (const SpuFrame &x : f) {
                // Widened before taking the magnitude: -0x8000 becomes 32768, which does not fit
                // in 16 bits.
                int32_t m = std::max(std::abs(int32_t(x.l)), std::abs(int32_t(x.r)));
                nz += m > 0;
                au += m > 256;
                peak = std::max(peak, m);
            }
            audio_stats_reset();
            audio_tap_write(2, f.data(), n);
            AudioTapStats st;
            audio_get_tap_stats(&st);
            SCOPED_TRACE("length " + std::to_string(n) + " round " + std::to_string(round));
            EXPECT_EQ(st.tap[2].frames, uint64_t(n));
            EXPECT_EQ(st.tap[2].nonzero, nz);
            EXPECT_EQ(st.tap[2].audible, au);
            EXPECT_EQ(st.tap[2].peak, peak);
        }
    }
}

TEST(AudioTaps, EventLogWrapsAndReadsTheNewest) {
    audio_stats_reset();
    // One event more than the ring holds. Sequence numbers start at 0, so the last is 524288 and
    // number 0 has been overwritten.
    for (uint32_t i = 0; i < kAudioEventRingSize + 1; i++) audio_log_event(AUDIO_EV_REG, i, 0);
    AudioEvent ev[10];
    ASSERT_EQ(audio_event_ring_read(ev, 10), 10u);
    // The newest ten come back oldest first, from 524288 - 9 = 524279.
    EXPECT_EQ(ev[0].seq, 524279u);
    EXPECT_EQ(ev[9].seq, 524288u);
    EXPECT_EQ(ev[9].a, 524288u);
    // The last argument of a RENDER event is the queue depth; 40 and 20 become the high and low
    // marks.
    audio_log_event(AUDIO_EV_RENDER, 100, 40);
    audio_log_event(AUDIO_EV_RENDER, 100, 20);
    AudioTapStats st;
    audio_get_tap_stats(&st);
    EXPECT_EQ(st.pump_calls, 2u);
    EXPECT_EQ(st.queue_hiwater, 40u);
    EXPECT_EQ(st.queue_lowater, 20u);
    // Resetting returns how many events were logged, including overwritten ones: ring size + 1,
    // plus the two RENDER events.
    EXPECT_EQ(audio_stats_reset(), uint64_t(kAudioEventRingSize) + 3);
}

TEST(AudioTaps, RecordingWritesAWavFile) {
    audio_stats_reset();
    audio_taps_reset();
    // The process id keeps test processes running side by side from using the same file.
    const std::string none = ::testing::TempDir() + "qv_tap_none_" + std::to_string(getpid()) + ".wav";
    EXPECT_EQ(audio_wav_dump(0, none.c_str(), 0, 0), -1) << "nothing recorded";
    // Recording covers one tap at a time, here tap 0, and stops at four frames. The first four are
    // kept and the last two are not.
    ASSERT_TRUE(audio_tap_capture_arm(0, 4));
    SpuFrame f[6] = {{1, -1}, {2, -2}, {3, -3}, {4, -4}, {5, -5}, {6, -6}};
    audio_tap_write(0, f, 6);
    EXPECT_EQ(audio_tap_capture_count(), 4u) << "the limit holds";
    const std::string path = ::testing::TempDir() + "qv_tap_" + std::to_string(getpid()) + ".wav";
    EXPECT_EQ(audio_wav_dump(1, path.c_str(), 0, 0), -1) << "another tap";
    EXPECT_EQ(audio_wav_dump(0, "", 0, 0), -1);
    // Start at frame 1, with 0 as the length meaning up to the end: 4 - 1 = 3 frames.
    ASSERT_EQ(audio_wav_dump(0, path.c_str(), 1, 0), 3);
    FILE *fp = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(fp);
    uint8_t buf[64] = {};
    size_t got = std::fread(buf, 1, sizeof buf, fp);
    std::fclose(fp);
    // The 44-byte WAV header and 3 stereo frames of 4 bytes.
    ASSERT_EQ(got, 44u + 12u);
    EXPECT_EQ(std::memcmp(buf, "RIFF", 4), 0);
    // Byte 24 holds the sample rate as 32 bits; 44100 fits in the lower 16, so two bytes are
    // enough.
    EXPECT_EQ(buf[24] | buf[25] << 8, 44100);
    EXPECT_EQ(int16_t(buf[44] | buf[45] << 8), 2);
    EXPECT_EQ(int16_t(buf[46] | buf[47] << 8), -2);
    audio_tap_capture_disarm();
    audio_taps_reset();
    std::remove(path.c_str());
    std::remove(none.c_str());
}

// Wherever the variable is set, the host flag is the opposite of the expected result, which proves
// that the variable wins. The flag decides only in the two cases with the variable unset.
TEST(SpuShadow, SwitchDecides) {
    struct Case {
        const char *value;
        bool host;
        bool on;
    } cases[] = {{"yes", false, true}, {"1", false, true}, {"True", false, true},
                 {"no", true, false},  {"", true, false},  {nullptr, true, true}, {nullptr, false, false}};
    for (const Case &c : cases) {
        if (c.value) setenv("PSX_AUDIO_SHADOW", c.value, 1);
        else unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(c.host);
        EXPECT_EQ(spu_shadow_enabled(), c.on) << (c.value ? c.value : "(unset)") << " host " << c.host;
    }
    unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(false);
}

TEST_F(Spu, ShadowMixerLeavesCdAudioToTheExactMix) {
    setenv("PSX_AUDIO_SHADOW", "1", 1);
    spu_shadow_set_enabled(false);
    spu_reset();
    w(reg(0x1AA), 0x8001);
    w(reg(0x1B0), 0x7FFF);
    w(reg(0x1B2), 0x7FFF);
    w(reg(0x180), 0x3FFF);
    w(reg(0x182), 0x3FFF);
    std::vector<SpuFrame> in(100, SpuFrame{3000, -3000});
    spu_cdin_push(in.data(), 100);
    pop_all();
    frames(100);
    std::vector<SpuFrame> out = pop_all();
    ASSERT_EQ(out.size(), 100u);
    // 3000 goes through the CD and main volumes as 2999 and then 2998, the exact mixer's rounding.
    // The shadow mixer does not claim the block, as the statistics below confirm.
    EXPECT_EQ(out[50].l, 2998);
    SpuHqStats st;
    spu_hq_get_stats(&st);
    EXPECT_EQ(st.proven, 0);
    EXPECT_STREQ(st.message, "CD/XA input uses the complete canonical mix");
    unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(false);
}

// Blocks mixed voice by voice (no interrupt armed) against the same blocks
// mixed frame by frame (an interrupt armed at an address nothing touches):
// output, voice states, ENDX and the event log must be identical. The scene
// uses everything the voice loop does: 24 voices on looping and stopping
// samples at many pitches, pitch modulation, noise, volume sweeps, reverb,
// decay into sustain and release, and the 48-voice form.
namespace {

// Everything one run of the scene leaves behind, copied out of the global chip so that two runs
// can be compared after the second has overwritten it.
struct MixRun {
    std::vector<SpuFrame> out;
    std::vector<SpuEvent> events;
    std::vector<SpuVoice> voices;
    uint32_t endx;
    uint8_t irq_flag;
    uint64_t ram_hash;  // sound RAM at the end: the reverb work area and capture buffers
};

// 64-bit FNV-1a. Passing an earlier result as `h` continues that hash, so several buffers can be
// folded into one value.
uint64_t fnv1a(const void *data, size_t n, uint64_t h = 0xCBF29CE484222325ull) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// `safe_repeats`: every voice's repeat address is its own sample; without
// them a stopped voice runs on from address 0 through the capture buffers,
// which the mixer writes while it mixes (the guarded case).
MixRun mix_scene(bool irq_armed, bool wide, bool safe_repeats) {
    // The same start as the fixture's, done here because one test runs the scene many times: each
    // run must begin from an identical chip.
    core_services_reset_defaults();
    spu_install_services();
    cpu_timing_reset();
    irq_reset();
    spu_shadow_set_enabled(false);
    spu_reset();
    auto w = [](uint32_t offset, uint16_t v) { spu_write(kBase + offset, v); };
    if (wide) {
        // A 48-voice state: the extended voices looping the first sample.
        std::vector<uint8_t> blob(6460, 0);
        spu_state_save(blob.data());
        std::vector<uint8_t> wide_blob(6460, 0);
        std::memcpy(wide_blob.data(), blob.data(), 3312);
        for (int e = 0; e < 24; e++) {
            // Extended voices follow the first 3312 bytes at a stride of 131: registers, flag
            // byte, then the voice record at offset 17.
            uint8_t *x = wide_blob.data() + 3312 + size_t(e) * 131;
            uint16_t regs[8] = {uint16_t(0x2000 + e * 64), 0x1800, uint16_t(0x0C00 + e * 40), 0x1000 / 8, 0x80FF,
                                0x1FC4, 0, 0x1000 / 8};
            std::memcpy(x, regs, 16);
            x[16] = uint8_t(e & 3);                 // noise for odd, reverb for 2 and 3
            uint8_t *rec = x + 17;
            uint32_t one = 1, addr = 0x1000;
            std::memcpy(rec + 0, &one, 4);           // active
            std::memcpy(rec + 4, &addr, 4);          // address
            std::memcpy(rec + 8, &addr, 4);          // repeat
            // 28 means that the block is used up, so the first step fetches from 0x1000 and the
            // record needs no decoded samples. The sample itself is uploaded further down.
            uint32_t idx = 28;
            std::memcpy(rec + 82, &idx, 4);          // sample index: fetch first
            int16_t level = 0x4000;
            std::memcpy(rec + 95, &level, 2);        // envelope level
            rec[101] = 2;                            // sustain
        }
        // Loaded before any register is written, because loading replaces the registers.
        spu_state_load(wide_blob.data(), 6460);
    }
    w(0x1AA, 0x8000);
    // Samples: a looping two-block sine-ish shape, a one-block loop and a
    // three-block sound that stops.
    auto put = [&](uint32_t at, std::vector<uint8_t> b) {
        w(0x1A6, uint16_t(at / 8));
        for (size_t i = 0; i < b.size(); i += 2) w(0x1A8, uint16_t(b[i] | b[i + 1] << 8));
    };
    std::vector<uint8_t> a(32), c(16), d(48);
    for (int i = 0; i < 32; i++) a[i] = uint8_t(i * 37 + 11);
    // Headers and flags are written over the generated bytes. Between them the three samples use
    // filters 0 to 4; the first two loop, and the third ends with flag 0x01, a stop.
    a[0] = 0x14, a[1] = 0x04, a[16] = 0x22, a[17] = 0x03;
    for (int i = 0; i < 16; i++) c[i] = uint8_t(0x71 ^ (i * 29));
    c[0] = 0x30, c[1] = 0x07;
    for (int i = 0; i < 48; i++) d[i] = uint8_t(i * 53 + 5);
    d[0] = 0x05, d[1] = 0x00, d[16] = 0x13, d[17] = 0x00, d[32] = 0x41, d[33] = 0x01;
    put(0x1000, a);
    put(0x1100, c);
    put(0x1200, d);
    const uint32_t starts[3] = {0x1000, 0x1100, 0x1200};
    for (int v = 0; v < 24; v++) {
        uint32_t o = uint32_t(v) * 16;
        w(o + 0x0, v == 5 ? 0xC07F - 0x10 : uint16_t(0x0200 + v * 0x20));  // voice 5 sweeps its left volume
        w(o + 0x2, v == 9 ? 0x8060 : uint16_t(0x0600 - v * 0x10));        // voice 9 sweeps its right volume
        // The highest pitch, for voice 23, is 0x3F60, just under the 0x4000 limit, so the pitches
        // all stay distinct.
        w(o + 0x4, uint16_t(0x0300 + v * 0x2A0));                          // pitch from 0.19 to 3.8
        w(o + 0x6, uint16_t(starts[v % 3] / 8));
        // Sustain nibble 8 puts the threshold at (8 + 1) * 0x800 = 0x4800, and the decay rate
        // varies with the voice.
        w(o + 0x8, uint16_t(0x0A00 | (v & 0xF) << 4 | 0x8));              // attack, decay, sustain level
        w(o + 0xA, uint16_t((v & 1 ? 0x8000 : 0) | 0x0B40 | (v & 0x1F)));  // sustain and release modes
        if (safe_repeats) w(o + 0xE, uint16_t(starts[v % 3] / 8));
    }
    w(0x190, 0x1236);  // pitch modulation
    w(0x192, 0x0081);
    w(0x194, 0x0810);  // noise
    w(0x196, 0x0080);  // and voice 23, loud and held
    // These writes replace what the loop gave voice 23. Its sustain rate 0x7F never steps, so it
    // keeps sounding while other voices stop or fade.
    w(23 * 16 + 0x0, 0x1000);
    w(23 * 16 + 0x6, 0x1000 / 8);  // on the looping sample
    w(23 * 16 + 0x8, 0x00FF);
    w(23 * 16 + 0xA, 0x1FC0);
    w(0x198, 0xF0F3);  // reverb
    w(0x19A, 0x00A5);
    w(0x1A2, (0x80000 - 0x4000) / 8);
    // The cast wraps the larger products (entry 14 is 0xFFD8, entry 15 is 0x120C), so the room
    // mixes near and far distances.
    for (uint32_t i = 0; i < 32; i++) w(0x1C0 + 2 * i, uint16_t(0x0100 + i * 0x1234));
    w(0x184, 0x2000);
    w(0x186, 0x2000);
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    w(0x1A4, 0x7FF0);  // the interrupt address: nothing goes there
    // The two values differ only in bit 6, the interrupt enable, and that bit alone decides which
    // of the two mixing orders is used.
    w(0x1AA, irq_armed ? 0xC0C0 : 0xC080);
    w(0x188, 0xFFFF);
    w(0x18A, 0x00FF);
    // Drops the key-on events, so the log holds only what happens from the first mixed block on.
    spu_event_ring_clear();
    MixRun r;
    std::vector<SpuFrame> block(kSpuMixChunk);
    // Uneven lengths, 5174 frames in all, make loop ends and envelope steps fall at different
    // places within a block. spu_mix is called directly and the clock stands still, so register
    // writes between blocks mix nothing extra.
    for (int n : {2048, 777, 1, 2048, 300}) {
        if (n == 1) w(0x18C, 0x0F0F);  // key off some voices between blocks
        spu_mix(block.data(), n);
        r.out.insert(r.out.end(), block.begin(), block.begin() + n);
    }
    r.events.resize(size_t(std::min<uint64_t>(spu_event_ring_total(), 100000)));
    spu_event_ring_read(r.events.data(), uint32_t(r.events.size()));
    r.voices.assign(g_spu.voices, g_spu.voices + 48);
    r.endx = g_spu.endx;
    r.irq_flag = g_spu.irq_flag;
    r.ram_hash = fnv1a(g_spu.ram, sizeof g_spu.ram);
    return r;
}

}  // namespace

TEST(SpuMixOrder, VoiceByVoiceBlocksEqualFrameByFrameMixing) {
    // Bit 0 of the variant selects 48 voices; variants 2 and 3 leave the repeat addresses unset.
    for (int variant = 0; variant < 4; variant++) {
        const bool wide = variant & 1, safe = variant < 2;
        SCOPED_TRACE(std::string(wide ? "48 voices" : "24 voices") + (safe ? "" : ", voices reading the capture buffers"));
        uint64_t blocks0 = 0, fallbacks0 = 0, blocks1 = 0, fallbacks1 = 0;
        // The path counters run on across runs, so they are compared as differences.
        spu_mix_path_counts(&blocks0, &fallbacks0);
        MixRun by_frame = mix_scene(true, wide, safe);
        MixRun by_voice = mix_scene(false, wide, safe);
        spu_mix_path_counts(&blocks1, &fallbacks1);
        if (safe) {
            // Both runs lie between the two readings, so exactly five also shows that the armed
            // run adds nothing to this count.
            EXPECT_EQ(blocks1 - blocks0, 5u) << "every block of the second run mixed voice by voice";
            EXPECT_EQ(fallbacks1, fallbacks0);
        } else {
            EXPECT_GE(fallbacks1 - fallbacks0, 3u) << "the guarded fetches send blocks back to frame by frame";
        }
        EXPECT_EQ(by_frame.irq_flag, 0) << "the armed interrupt must stay quiet";
        ASSERT_EQ(by_frame.out.size(), by_voice.out.size());
        size_t differ = 0, loud = 0, clipped = 0;
        for (size_t i = 0; i < by_frame.out.size(); i++) {
            differ += by_frame.out[i].l != by_voice.out[i].l || by_frame.out[i].r != by_voice.out[i].r;
            loud += std::abs(by_frame.out[i].l) > 256;
            clipped += std::abs(by_frame.out[i].l) >= 0x7FFF || std::abs(by_frame.out[i].r) >= 0x7FFF;
        }
        EXPECT_EQ(differ, 0u);
        EXPECT_GT(loud, by_frame.out.size() / 2) << "the scene must actually sound";
        EXPECT_LT(clipped, by_frame.out.size() / 100) << "a clipped mix would hide differences";
        EXPECT_EQ(by_frame.endx, by_voice.endx);
        ASSERT_EQ(by_frame.events.size(), by_voice.events.size());
        EXPECT_GT(by_frame.events.size(), 100u) << "loop ends and stops must be logged";
        bool stops = false;
        for (size_t i = 0; i < by_frame.events.size(); i++) {
            const SpuEvent &a = by_frame.events[i], &b = by_voice.events[i];
            stops |= a.kind == SPU_EV_END_STOP;
            // An assertion that ends the test at the first unequal event, since after one shift
            // every later entry would differ as well.
            ASSERT_TRUE(a.seq == b.seq && a.kind == b.kind && a.voice == b.voice && a.addr == b.addr)
                << "event " << i << ": kind " << int(a.kind) << "/" << int(b.kind) << " voice " << int(a.voice) << "/"
                << int(b.voice);
        }
        EXPECT_TRUE(stops);
        for (int v = 0; v < 48; v++) {
            const SpuVoice &a = by_frame.voices[size_t(v)], &b = by_voice.voices[size_t(v)];
            EXPECT_TRUE(a.active == b.active && a.address == b.address && a.sample_index == b.sample_index &&
                        a.pitch_counter == b.pitch_counter && a.env_level == b.env_level &&
                        a.env_counter == b.env_counter && a.env_phase == b.env_phase &&
                        std::memcmp(a.window, b.window, sizeof a.window) == 0)
                << "voice " << v << ": active " << a.active << "/" << b.active << " address " << a.address << "/"
                << b.address << " index " << a.sample_index << "/" << b.sample_index << " pitch " << a.pitch_counter
                << "/" << b.pitch_counter << " env " << a.env_level << "/" << b.env_level << " counter "
                << a.env_counter << "/" << b.env_counter << " phase " << int(a.env_phase) << "/" << int(b.env_phase);
        }
    }
}

// The same scene against the mix recorded when the mixer was written (both
// orders agreed then): a change that altered both orders alike would pass
// the comparison above but not this.
TEST(SpuMixOrder, OutputMatchesTheRecordedMix) {
    struct Want {
        bool wide, safe;
        uint64_t out, ram;
    } wants[] = {
        {false, true, 0x1535A67E64B45DF7ull, 0xEF40D1F23D19D5A2ull},
        {true, true, 0x86466F77C0608EA6ull, 0x68A5C50AA33699AFull},
        {false, false, 0x3A0890A4BC35C539ull, 0xEF40D1F23D19D5A2ull},
        {true, false, 0xF55F7117DDDDE08Cull, 0x68A5C50AA33699AFull},
    };
    for (const Want &w : wants) {
        SCOPED_TRACE(std::string(w.wide ? "48 voices" : "24 voices") + (w.safe ? "" : ", guarded"));
        // Both orders are held to the same recorded value.
        for (bool irq : {true, false}) {
            MixRun r = mix_scene(irq, w.wide, w.safe);
            uint64_t out = fnv1a(r.out.data(), r.out.size() * sizeof(SpuFrame));
            // Events are hashed field by field, so padding bytes in the structure cannot change
            // the result.
            for (const SpuEvent &e : r.events) {
                out = fnv1a(&e.kind, 1, out);
                out = fnv1a(&e.voice, 1, out);
                out = fnv1a(&e.addr, 4, out);
            }
            out = fnv1a(&r.endx, 4, out);
            EXPECT_EQ(out, w.out);
            EXPECT_EQ(r.ram_hash, w.ram);
        }
    }
}
