// The sound chip's state record, shared by its files (and read by tests).
#pragma once
#include <cstdint>

#include "media/spu/spu.h"

// Register indices (halfword offsets from 0x1F801C00).
enum : uint32_t {
    SPU_R_MAIN_L = 0x180 / 2,
    SPU_R_MAIN_R = 0x182 / 2,
    SPU_R_RVB_OUT_L = 0x184 / 2,
    SPU_R_RVB_OUT_R = 0x186 / 2,
    SPU_R_KON_LO = 0x188 / 2,
    SPU_R_KON_HI = 0x18A / 2,
    SPU_R_KOFF_LO = 0x18C / 2,
    SPU_R_KOFF_HI = 0x18E / 2,
    SPU_R_PMON_LO = 0x190 / 2,
    SPU_R_PMON_HI = 0x192 / 2,
    SPU_R_NON_LO = 0x194 / 2,
    SPU_R_NON_HI = 0x196 / 2,
    SPU_R_EON_LO = 0x198 / 2,
    SPU_R_EON_HI = 0x19A / 2,
    SPU_R_ENDX_LO = 0x19C / 2,
    SPU_R_ENDX_HI = 0x19E / 2,
    SPU_R_MBASE = 0x1A2 / 2,
    SPU_R_IRQ_ADDR = 0x1A4 / 2,
    SPU_R_XFER_ADDR = 0x1A6 / 2,
    SPU_R_XFER_DATA = 0x1A8 / 2,
    SPU_R_SPUCNT = 0x1AA / 2,
    SPU_R_SPUSTAT = 0x1AE / 2,
    SPU_R_CD_VOL_L = 0x1B0 / 2,
    SPU_R_CD_VOL_R = 0x1B2 / 2,
    SPU_R_CUR_MAIN_L = 0x1B8 / 2,
    SPU_R_CUR_MAIN_R = 0x1BA / 2,
    SPU_R_REVERB = 0x1C0 / 2,  // first of the 32 reverb configuration registers
};

// Per-voice register slots (halfwords).
enum : uint32_t { SPU_V_VOL_L, SPU_V_VOL_R, SPU_V_PITCH, SPU_V_START, SPU_V_ADSR_LO, SPU_V_ADSR_HI, SPU_V_ENV, SPU_V_REPEAT };

// Capture records of the float shadow mixer.
struct SpuShadowSlot {
    int16_t s[4];
    float frac;
    uint16_t env;
    int16_t vol_l, vol_r;
    uint8_t used;
};
struct SpuShadowFrame {
    SpuShadowSlot voice[48];
    int16_t main_l, main_r;
    uint32_t enabled;
};

struct SpuCore {
    uint8_t ram[kSpuRamSize];
    uint16_t regs[256];
    uint16_t ext_regs[24][8];
    uint8_t ext_flags[24];
    SpuVoice voices[48];
    SpuSweep voice_sweep[48][2];
    SpuSweep main_sweep[2];

    uint8_t irq_flag;
    uint32_t transfer_addr;
    uint32_t kon_latch, koff_latch;
    uint32_t endx;
    uint32_t key_on_count;
    uint64_t frames_mixed, nonzero_frames;
    int32_t last_peak, max_peak;
    bool voices48;

    uint64_t sync_stamp;
    bool sync_init, sync_busy;
    int (*premix)();

    SpuFrame out_ring[kSpuOutRingFrames];
    uint32_t out_read, out_fill;
    uint64_t out_dropped;

    // noise
    uint16_t noise_level;
    uint32_t noise_timer;

    // mixer
    uint32_t capture_pos;
    uint8_t reverb_phase;
    int32_t reverb_pending[2];
    int32_t reverb_out[2];
    uint32_t reverb_cur;
    void (*mod_hook)(SpuFrame *, int);

    // CD input ring
    SpuFrame cd_ring[kSpuCdRingFrames];
    uint32_t cd_read, cd_write, cd_fill;
    uint64_t cd_pushed, cd_dropped, cd_underrun;

    // shadow mixer capture
    bool shadow_capturing;
    uint32_t shadow_count;
};

extern SpuCore g_spu;
extern SpuShadowFrame *g_spu_shadow_frames;  // kSpuMixChunk records, allocated when first enabled
// The shadow mixer's capture records of the last block mixed while it was
// enabled, and how many frames of them were filled (null and 0 before).
const SpuShadowFrame *spu_shadow_capture_ptr();
uint32_t spu_shadow_capture_count();

// The eight register halfwords of voice v (guest block for 0-23, extended block for 24-47).
inline uint16_t *spu_voice_regs(int v) { return v < 24 ? &g_spu.regs[v * 8] : g_spu.ext_regs[v - 24]; }

// The volume a register selects: the sweep level in sweep mode, else the register x 2.
inline int16_t spu_current_volume(uint16_t reg, const SpuSweep &sweep) {
    return (reg & 0x8000) ? sweep.level : int16_t(uint16_t(reg << 1));
}

inline int32_t spu_sat16(int32_t v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); }

// Releases the extra sample banks (reset).
void spu_banks_release();
// Zeroes the voice records, sweeps and noise (reset).
void spu_voices_reset();
// Zeroes the mixer state (reset).
void spu_mixer_reset();
