// The mixer: volume sweeps, voices, the CD input ring, the capture buffers,
// the noise generator, the half-rate reverb and the main volume, one output
// frame per 768 guest cycles; statistics and taps after each block.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/machine/clock.h"
#include "media/spu/audio_taps.h"
#include "media/spu/spu_state.h"
#include "media/spu/spu_ref.h"

// Mixes blocks of output frames: voices, CD input and reverb are summed, scaled by the main volume
// and saturated to 16 bits. spu_mix prepares what stays fixed for a block, then lets the voices
// run either as one whole block or frame by frame, while CD input, capture, reverb and main volume
// go frame by frame in both cases. Sweeps, ring positions, reverb phase and work-area position
// live in the shared state, so a sound continues across block borders. spu_cdin_push feeds the CD
// ring that spu_mix drains by one frame per output frame.
SpuShadowFrame *g_spu_shadow_frames = nullptr;

namespace {

// Voice-only sums of up to kSpuMixChunk frames, kept for tap 3 before CD input and reverb are
// added.
SpuFrame voice_sum[kSpuMixChunk];
SpuVoiceBlock voice_block;
// One noise level per frame, worked out ahead for a block that is mixed voice by voice.
int16_t noise_levels[kSpuMixChunk];
uint64_t blocks_by_voice = 0, blocks_fell_back = 0;

// Keeps the low 16 bits without clamping, so the reverb saturates its values first. The memcpy
// form equals the byte form on a little-endian host.
inline void ram_store16(uint32_t a, int32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        const int16_t h = int16_t(v);
        std::memcpy(s.ram + a, &h, 2);
        return;
    }
    s.ram[a] = uint8_t(v);
    s.ram[a + 1] = uint8_t(uint32_t(v) >> 8);
}
inline int16_t ram_load16(uint32_t a) {
    if constexpr (std::endian::native == std::endian::little) {
        int16_t v;
        std::memcpy(&v, s.ram + a, 2);
        return v;
    }
    return int16_t(uint16_t(s.ram[a] | s.ram[a + 1] << 8));
}

inline int16_t reg16(uint32_t index) { return int16_t(s.regs[index]); }

// Reverb configuration registers by offset from 0x1F801C00.
inline int32_t rv(uint32_t offset) { return int16_t(s.regs[offset / 2]); }
// Addresses and displacements are unsigned where the coefficients of rv are signed. The offset is
// in bytes and a register is a halfword, so 0x1C4 is index 0xE2.
inline uint32_t ra(uint32_t offset) { return s.regs[offset / 2]; }

// The reverb's registers worked out for a block (they cannot change while
// it mixes): the coefficients, and every address it touches as an offset
// into the work area, so a step only adds the current position.
enum ReverbAccess {
    // Indices into the offset and address tables only; the order in which memory is touched is set
    // by reverb_step. The 28 entries are a multiple of four, so the SSE2 loop there covers them
    // all.
    RV_LSAME_Z, RV_DLSAME, RV_LSAME, RV_RSAME_Z, RV_DRSAME, RV_RSAME,
    RV_LDIFF_Z, RV_DRDIFF, RV_LDIFF, RV_RDIFF_Z, RV_DLDIFF, RV_RDIFF,
    RV_LCOMB4, RV_LCOMB3, RV_LCOMB2, RV_LCOMB1, RV_RCOMB4, RV_RCOMB3, RV_RCOMB2, RV_RCOMB1,
    RV_LAPF1_D, RV_LAPF1, RV_RAPF1_D, RV_RAPF1, RV_LAPF2_D, RV_LAPF2, RV_RAPF2_D, RV_RAPF2,
    RV_ACCESSES
};

struct ReverbPlan {
    uint32_t base, size;
    uint32_t offset[RV_ACCESSES];  // in [0, size)
    int32_t vIIR, vWALL, vAPF1, vAPF2, vCOMB1, vCOMB2, vCOMB3, vCOMB4, vLIN, vRIN, vLOUT, vROUT;
    bool write, irq;
};

void reverb_plan(ReverbPlan &p, bool write_enable) {
    // The register counts units of 8 bytes: 0xE000 puts the base at 0x70000. The work area runs
    // from there to the end of sound RAM, so size is never zero.
    p.base = (uint32_t(s.regs[SPU_R_MBASE]) * 8) & 0x7FFFF;
    p.size = kSpuRamSize - p.base;
    p.write = write_enable;
    // Both the SPU enable (bit 15) and the interrupt enable (bit 6) must be set.
    p.irq = (s.regs[SPU_R_SPUCNT] & 0x8040) == 0x8040;
    p.vIIR = rv(0x1C4), p.vWALL = rv(0x1CE), p.vAPF1 = rv(0x1D0), p.vAPF2 = rv(0x1D2);
    p.vCOMB1 = rv(0x1C6), p.vCOMB2 = rv(0x1C8), p.vCOMB3 = rv(0x1CA), p.vCOMB4 = rv(0x1CC);
    p.vLIN = rv(0x1FC), p.vRIN = rv(0x1FE), p.vLOUT = rv(0x184), p.vROUT = rv(0x186);
    const int32_t dAPF1 = int32_t(ra(0x1C0)) * 8, dAPF2 = int32_t(ra(0x1C2)) * 8;
    auto set = [&](int access, uint32_t reg_offset, int32_t byte_offset) {
        // Reduced once here, so that a step needs at most one subtraction to wrap. A register of 0
        // with a byte offset of -2 becomes size - 2, the last halfword of the area.
        int64_t rel = (int64_t(ra(reg_offset)) * 8 + byte_offset) % int64_t(p.size);
        if (rel < 0) rel += p.size;
        p.offset[access] = uint32_t(rel);
    };
    set(RV_LSAME_Z, 0x1D4, -2), set(RV_DLSAME, 0x1E0, 0), set(RV_LSAME, 0x1D4, 0);
    set(RV_RSAME_Z, 0x1D6, -2), set(RV_DRSAME, 0x1E2, 0), set(RV_RSAME, 0x1D6, 0);
    set(RV_LDIFF_Z, 0x1E4, -2), set(RV_DRDIFF, 0x1F2, 0), set(RV_LDIFF, 0x1E4, 0);
    set(RV_RDIFF_Z, 0x1E6, -2), set(RV_DLDIFF, 0x1F0, 0), set(RV_RDIFF, 0x1E6, 0);
    set(RV_LCOMB4, 0x1EC, 0), set(RV_LCOMB3, 0x1E8, 0), set(RV_LCOMB2, 0x1DC, 0), set(RV_LCOMB1, 0x1D8, 0);
    set(RV_RCOMB4, 0x1EE, 0), set(RV_RCOMB3, 0x1EA, 0), set(RV_RCOMB2, 0x1DE, 0), set(RV_RCOMB1, 0x1DA, 0);
    set(RV_LAPF1_D, 0x1F4, -dAPF1), set(RV_LAPF1, 0x1F4, 0), set(RV_RAPF1_D, 0x1F6, -dAPF1), set(RV_RAPF1, 0x1F6, 0);
    set(RV_LAPF2_D, 0x1F8, -dAPF2), set(RV_LAPF2, 0x1F8, 0), set(RV_RAPF2_D, 0x1FA, -dAPF2), set(RV_RAPF2, 0x1FA, 0);
}

// One reverb step at the current work-area position (every access checked
// against the interrupt address when it is armed, in the chip's order).
template <bool kIrq>
void reverb_step(const ReverbPlan &p, int32_t in_l, int32_t in_r) {
    // The stored position may lie outside the area, for instance after the base register changed,
    // so it is folded back in before use.
    int64_t here = int64_t(s.reverb_cur) - int64_t(p.base);
    if (here < 0 || here >= int64_t(p.size)) {
        here %= int64_t(p.size);
        if (here < 0) here += p.size;
    }
    const uint32_t c = uint32_t(here), wrap = p.size - c;
    // Every address of the step: base + (offset + c) mod size, halfword aligned.
    alignas(16) uint32_t at[RV_ACCESSES];
    int i = 0;
#if defined(__SSE2__)
    {
        // Offsets, c and size are below 2^19, so signed compares serve.
        const __m128i vc = _mm_set1_epi32(int32_t(c)), vwrap = _mm_set1_epi32(int32_t(wrap) - 1);
        const __m128i vsize = _mm_set1_epi32(int32_t(p.size)), vbase = _mm_set1_epi32(int32_t(p.base));
        const __m128i mask = _mm_set1_epi32(0x7FFFE);
        for (; i + 4 <= RV_ACCESSES; i += 4) {
            const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p.offset + i));
            // Comparing with wrap - 1 makes this the same test as o >= wrap below; size is
            // subtracted only in the lanes that run past the end.
            const __m128i wrapped = _mm_and_si128(_mm_cmpgt_epi32(o, vwrap), vsize);
            const __m128i a = _mm_add_epi32(_mm_sub_epi32(_mm_add_epi32(o, vc), wrapped), vbase);
            _mm_store_si128(reinterpret_cast<__m128i *>(at + i), _mm_and_si128(a, mask));
        }
    }
#endif
    for (; i < RV_ACCESSES; i++) {
        const uint32_t o = p.offset[i];
        // With size 0x10000 and c = 0xFFF0, wrap is 0x10: offset 0x20 lands at 0x10, while offset
        // 0x08 lands at 0xFFF8.
        at[i] = (p.base + (o >= wrap ? o - wrap : o + c)) & 0x7FFFE;
    }
    auto address = [&](int access) { return at[access]; };
    auto read = [&](int access) -> int32_t {
        const uint32_t a = address(access);
        if (kIrq) spu_irq_check(a, 2);
        return ram_load16(a);
    };
    auto store = [&](int access, int32_t value) {
        // With writes disabled the address is not checked for an interrupt either; reads still
        // are.
        if (!p.write) return;
        const uint32_t a = address(access);
        if (kIrq) spu_irq_check(a, 2);
        ram_store16(a, spu_sat16(value));
    };
    const int32_t vIIR = p.vIIR, vWALL = p.vWALL, vAPF1 = p.vAPF1, vAPF2 = p.vAPF2;

    // The product is formed in 64 bits so that the full range of in_l is accepted.
    const int32_t L = int32_t((int64_t(p.vLIN) * in_l) >> 15);
    const int32_t R = int32_t((int64_t(p.vRIN) * in_r) >> 15);

    auto reflect = [&](int z_at, int d_at, int m_at, int32_t input) {
        const int32_t z = read(z_at);
        // inner stays 64 bits wide because it can exceed 16-bit range: about 98000 times a
        // coefficient of 32768 no longer fits in 32 bits.
        const int64_t inner = ((vWALL * read(d_at)) >> 15) + int64_t(input) - z;
        store(m_at, int32_t(z + ((int64_t(vIIR) * inner) >> 15)));
    };
    reflect(RV_LSAME_Z, RV_DLSAME, RV_LSAME, L);
    reflect(RV_RSAME_Z, RV_DRSAME, RV_RSAME, R);
    reflect(RV_LDIFF_Z, RV_DRDIFF, RV_LDIFF, L);
    reflect(RV_RDIFF_Z, RV_DLDIFF, RV_RDIFF, R);

    const int32_t CL = ((p.vCOMB4 * read(RV_LCOMB4)) >> 15) + ((p.vCOMB3 * read(RV_LCOMB3)) >> 15) +
                       ((p.vCOMB2 * read(RV_LCOMB2)) >> 15) + ((p.vCOMB1 * read(RV_LCOMB1)) >> 15);
    const int32_t CR = ((p.vCOMB4 * read(RV_RCOMB4)) >> 15) + ((p.vCOMB3 * read(RV_RCOMB3)) >> 15) +
                       ((p.vCOMB2 * read(RV_RCOMB2)) >> 15) + ((p.vCOMB1 * read(RV_RCOMB1)) >> 15);

    const int32_t A1L = CL - ((vAPF1 * read(RV_LAPF1_D)) >> 15);
    store(RV_LAPF1, A1L);
    // Read again after the store on purpose. With a displacement of zero both addresses are the
    // same, and this read must return the value just written.
    const int32_t t1L = read(RV_LAPF1_D);
    const int32_t A1R = CR - ((vAPF1 * read(RV_RAPF1_D)) >> 15);
    store(RV_RAPF1, A1R);
    const int32_t t1R = read(RV_RAPF1_D);

    // The feed-forward uses the saturated A1L, the same value store wrote to memory, not the wider
    // sum.
    const int32_t A2L = t1L + ((vAPF1 * spu_sat16(A1L)) >> 15) - ((vAPF2 * read(RV_LAPF2_D)) >> 15);
    store(RV_LAPF2, A2L);
    int32_t A2R = t1R + ((vAPF1 * spu_sat16(A1R)) >> 15);
    // The left value is read before the right side's first read. The order of accesses decides
    // which one meets the interrupt address first.
    const int32_t t2L = read(RV_LAPF2_D);
    A2R -= (vAPF2 * read(RV_RAPF2_D)) >> 15;
    store(RV_RAPF2, A2R);
    const int32_t t2R = read(RV_RAPF2_D);

    s.reverb_out[0] = (spu_sat16(t2L + ((vAPF2 * spu_sat16(A2L)) >> 15)) * p.vLOUT) >> 15;
    s.reverb_out[1] = (p.vROUT * spu_sat16(t2R + ((vAPF2 * spu_sat16(A2R)) >> 15))) >> 15;

    // Moves on by one halfword per step. Past 0x7FFFE the mask gives 0, and the next line brings
    // that up to the base.
    uint32_t cur = (s.reverb_cur + 2) & 0x7FFFE;
    if (cur < p.base) cur = p.base;
    s.reverb_cur = cur;
}

inline void reverb_run(const ReverbPlan &p, int32_t in_l, int32_t in_r) {
    // The choice is made once per step, so the version without an armed interrupt carries no
    // checks in its reads and stores.
    if (p.irq) reverb_step<true>(p, in_l, in_r);
    else reverb_step<false>(p, in_l, in_r);
}

inline void capture_store(uint32_t address, int16_t value, bool irq) {
    if (irq) spu_irq_check(address, 2);
    ram_store16(address, value);
}

bool voice_busy(int v) {
    const SpuVoice &vc = s.voices[v];
    if (vc.active) return true;
    // One of the first 24 voices keeps the block busy even when inactive, as long as its pitch is
    // nonzero or its sample index has reached 28, the length of an ADPCM block. Voices from 24 up
    // count only while active.
    return v < 24 && (s.regs[v * 8 + SPU_V_PITCH] != 0 || vc.sample_index >= 28);
}

}  // namespace

void spu_mixer_reset() {
    // The CD ring has its own reset, spu_cdin_reset; the frame and peak statistics are left as
    // they are.
    s.capture_pos = 0;
    s.reverb_phase = 0;
    s.reverb_pending[0] = s.reverb_pending[1] = 0;
    s.reverb_out[0] = s.reverb_out[1] = 0;
    s.reverb_cur = 0;
    s.shadow_capturing = false;
    s.shadow_count = 0;
}

void spu_mix_path_counts(uint64_t *by_voice, uint64_t *fallbacks) {
    if (by_voice) *by_voice = blocks_by_voice;
    if (fallbacks) *fallbacks = blocks_fell_back;
}

void spu_set_mod_hook(void (*fn)(SpuFrame *, int)) { s.mod_hook = fn; }

void spu_reverb(int32_t in_l, int32_t in_r, bool write_enable) {
    // Runs a single step and works out the plan anew each time, unlike spu_mix, which shares one
    // plan over a block.
    ReverbPlan p;
    reverb_plan(p, write_enable);
    reverb_run(p, in_l, in_r);
}

void spu_mix(SpuFrame *frames, int count) {
    if (!frames || count <= 0) return;
    const uint16_t cnt = s.regs[SPU_R_SPUCNT];
    const bool enabled = (cnt & 0x8000) != 0;
    const bool cd_on = (cnt & 1) != 0;
    const bool cd_wet = cd_on && (cnt & 4);
    const int n = s.voices48 ? 48 : 24;
    bool any_busy = false;
    for (int v = 0; v < n && !any_busy; v++) any_busy = voice_busy(v);
    const bool shadow = spu_shadow_enabled();
    // voice_sum and the shadow frames hold only this many frames; the output itself may be longer.
    const int cap = std::min(count, int(kSpuMixChunk));
    if (shadow) {
        // Allocated at the first use and then kept. If that fails, capturing stays off, but the
        // block is still mixed frame by frame.
        if (!g_spu_shadow_frames)
            g_spu_shadow_frames = static_cast<SpuShadowFrame *>(std::calloc(kSpuMixChunk, sizeof(SpuShadowFrame)));
        s.shadow_capturing = g_spu_shadow_frames != nullptr;
        s.shadow_count = 0;
        if (g_spu_shadow_frames) std::memset(g_spu_shadow_frames, 0, size_t(cap) * sizeof(SpuShadowFrame));
    }

    int32_t block_peak = 0;
    if (!enabled) {
        // While the SPU is disabled nothing else advances: the CD ring is not drained, and sweeps,
        // noise, capture position and reverb hold still.
        std::memset(frames, 0, size_t(count) * sizeof(SpuFrame));
        if (s.shadow_capturing) {
            for (int k = 0; k < cap; k++) {
                g_spu_shadow_frames[k].enabled = 0;
            }
            s.shadow_count = uint32_t(cap);
        }
    } else {
        const bool full = any_busy || shadow;
        // Registers cannot change while a block mixes (no guest code runs).
        const uint32_t eon_mask = uint32_t(s.regs[SPU_R_EON_LO]) | uint32_t(s.regs[SPU_R_EON_HI]) << 16;
        const uint32_t non_mask = uint32_t(s.regs[SPU_R_NON_LO]) | uint32_t(s.regs[SPU_R_NON_HI]) << 16;
        const uint32_t pmon_mask = uint32_t(s.regs[SPU_R_PMON_LO]) | uint32_t(s.regs[SPU_R_PMON_HI]) << 16;
        // Without an armed interrupt and without shadow capture nothing can
        // tell in which order the voices of different frames run, so the
        // block is mixed voice by voice (the noise generator stepped ahead
        // for it), which is much faster than frame by frame.
        bool by_voice = any_busy && !shadow && (cnt & 0x8040) != 0x8040 && count <= int(kSpuMixChunk);
        if (by_voice) {
            // Saved because spu_noise_block runs the generator to the end of the block. If the
            // voices then refuse the block, the frame loop steps the noise itself and must begin
            // from the old state, or the noise would advance twice.
            const uint16_t noise_level = s.noise_level;
            const uint32_t noise_timer = s.noise_timer;
            spu_noise_block(cnt, count, noise_levels);
            if (!spu_voices_block(n, count, eon_mask, non_mask, pmon_mask, noise_levels, voice_block)) {
                s.noise_level = noise_level;
                s.noise_timer = noise_timer;
                by_voice = false;
                blocks_fell_back++;
            } else {
                blocks_by_voice++;
            }
        }
        ReverbPlan plan;
        // Bit 7 of the control word only gates the reverb's writes to memory; its reads and its
        // output go on without it.
        reverb_plan(plan, (cnt & 0x80) != 0);
        const bool irq_armed = (cnt & 0x8040) == 0x8040;
        for (int k = 0; k < count; k++) {
            // Both volumes are taken before the sweeps step, so a frame is scaled with the level
            // reached by the frame before it. Bit 15 of the register selects sweep mode.
            int32_t main_l = spu_current_volume(s.regs[SPU_R_MAIN_L], s.main_sweep[0]);
            int32_t main_r = spu_current_volume(s.regs[SPU_R_MAIN_R], s.main_sweep[1]);
            if (s.regs[SPU_R_MAIN_L] & 0x8000) spu_sweep_step(s.main_sweep[0], s.regs[SPU_R_MAIN_L]);
            if (s.regs[SPU_R_MAIN_R] & 0x8000) spu_sweep_step(s.main_sweep[1], s.regs[SPU_R_MAIN_R]);
            int32_t dry_l = 0, dry_r = 0, wet_l = 0, wet_r = 0;
            int16_t out1 = 0, out3 = 0;
            bool capture = s.shadow_capturing && k < int(kSpuMixChunk);
            if (by_voice) {
                dry_l = voice_block.dry_l[k];
                dry_r = voice_block.dry_r[k];
                wet_l = voice_block.wet_l[k];
                wet_r = voice_block.wet_r[k];
                out1 = voice_block.out1[k];
                out3 = voice_block.out3[k];
            } else if (full && any_busy) {
                // Holds the index of the current frame while its voices run, and becomes k + 1
                // once the frame is complete.
                if (capture) s.shadow_count = uint32_t(k);
                SpuVoiceSums sums{0, 0, 0, 0, 0, 0};
                spu_voices_frame(n, eon_mask, non_mask, pmon_mask, capture, sums);
                dry_l = sums.dry_l;
                dry_r = sums.dry_r;
                wet_l = sums.wet_l;
                wet_r = sums.wet_r;
                out1 = sums.out1;
                out3 = sums.out3;
            }
            if (k < int(kSpuMixChunk)) voice_sum[k] = SpuFrame{int16_t(spu_sat16(dry_l)), int16_t(spu_sat16(dry_r))};

            // CD input: one frame per output frame, whether or not it is mixed.
            int16_t cd_l = 0, cd_r = 0;
            if (s.cd_fill > 0) {
                cd_l = s.cd_ring[s.cd_read].l;
                cd_r = s.cd_ring[s.cd_read].r;
                s.cd_read = (s.cd_read + 1) % kSpuCdRingFrames;
                s.cd_fill--;
            } else if (cd_on && s.cd_pushed > 0) {
                // Counted only while CD input is on and something was pushed since the last reset,
                // so silence before the first push is no underrun.
                s.cd_underrun++;
            }
            if (cd_on) {
                int32_t al = (int32_t(reg16(SPU_R_CD_VOL_L)) * cd_l) >> 15;
                int32_t ar = (int32_t(reg16(SPU_R_CD_VOL_R)) * cd_r) >> 15;
                dry_l += al;
                dry_r += ar;
                // The wet share is added after the CD volume, and only when control bits 0 and 2
                // are both set.
                if (cd_wet) {
                    wet_l += al;
                    wet_r += ar;
                }
            }

            uint32_t p = s.capture_pos;
            // Four areas of 0x400 bytes at the start of sound RAM take CD left, CD right, out1 and
            // out3. The CD samples go in before the CD volume is applied, and also while CD input
            // is off.
            capture_store(p, cd_l, irq_armed);
            capture_store(0x400 + p, cd_r, irq_armed);
            capture_store(0x800 + p, out1, irq_armed);
            capture_store(0xC00 + p, out3, irq_armed);
            // Advances one halfword and wraps inside the 0x400 bytes: 0x3FE is followed by 0.
            s.capture_pos = (p + 2) & 0x3FF;

            // Comes after the frame's voices, so they see the level from before this step. For a
            // voice-by-voice block the generator has already run.
            if (!by_voice) spu_noise_step(cnt);

            int32_t con_l, con_r;
            // The reverb runs on every second frame. This half only stores its input and plays the
            // latest result; the phase lives in the shared state, so a block of odd length
            // continues correctly.
            if (s.reverb_phase == 0) {
                s.reverb_pending[0] = wet_l;
                s.reverb_pending[1] = wet_r;
                con_l = s.reverb_out[0];
                con_r = s.reverb_out[1];
                s.reverb_phase = 1;
            } else {
                // The two frames of a pair are averaged into one input sample.
                int32_t in_l = spu_sat16((s.reverb_pending[0] + wet_l) >> 1);
                int32_t in_r = spu_sat16((s.reverb_pending[1] + wet_r) >> 1);
                int32_t old_l = s.reverb_out[0], old_r = s.reverb_out[1];
                reverb_run(plan, in_l, in_r);
                // The frame between two results gets their mean: with an old output of 100 and a
                // new one of 200 this frame hears 150 and the next one 200.
                con_l = (s.reverb_out[0] + old_l) >> 1;
                con_r = (s.reverb_out[1] + old_r) >> 1;
                s.reverb_phase = 0;
            }
            // Clamped before the main volume as well as after it, which also keeps the product
            // below within 32 bits.
            dry_l = spu_sat16(dry_l + con_l);
            dry_r = spu_sat16(dry_r + con_r);

            int32_t left = spu_sat16((main_l * dry_l) >> 15);
            int32_t right = spu_sat16((main_r * dry_r) >> 15);
            frames[k] = SpuFrame{int16_t(left), int16_t(right)};

            int32_t m = std::max(std::abs(left), std::abs(right));
            if (m > 0) s.nonzero_frames++;
            block_peak = std::max(block_peak, m);
            if (capture) {
                SpuShadowFrame &f = g_spu_shadow_frames[k];
                f.main_l = int16_t(main_l >> 1);
                f.main_r = int16_t(main_r >> 1);
                f.enabled = 1;
                s.shadow_count = uint32_t(k + 1);
            }
        }
    }

    // Tap 3: the voice sums (silence when no voice could sound).
    if (enabled && any_busy) {
        audio_tap_write(3, voice_sum, cap);
    } else if (enabled) {
        // Only 256 frames are cleared and then sent repeatedly, so the tap still counts every
        // frame of a silent block.
        std::memset(voice_sum, 0, size_t(std::min(cap, 256)) * sizeof(SpuFrame));
        for (int done = 0; done < cap; done += 256) audio_tap_write(3, voice_sum, std::min(256, cap - done));
    }
    // voice_sum ends at cap, so the rest of a longer block reaches tap 3 as silence and its frame
    // count keeps pace with the output.
    if (enabled && count > cap) {
        std::memset(voice_sum, 0, 256 * sizeof(SpuFrame));
        for (int done = cap; done < count; done += 256) audio_tap_write(3, voice_sum, std::min(256, count - done));
    }

    s.frames_mixed += uint64_t(count);
    s.last_peak = block_peak;
    s.max_peak = std::max(s.max_peak, block_peak);
    spu_shadow_mix(frames, count);
    if (s.shadow_capturing) s.shadow_capturing = false;
    // The hook may change the frames. Peak and nonzero count were taken before it, while tap 0
    // sees what it leaves.
    if (s.mod_hook) s.mod_hook(frames, count);
    audio_tap_write(0, frames, count);
}

void spu_cdin_push(const SpuFrame *frames, int count) {
    spu_sync();
    if (!frames || count <= 0) return;
    uint32_t n = uint32_t(count);
    // A push larger than the ring keeps only its newest frames; the skipped ones count as dropped,
    // not as pushed.
    if (n > kSpuCdRingFrames) {
        s.cd_dropped += n - kSpuCdRingFrames;
        frames += n - kSpuCdRingFrames;
        n = kSpuCdRingFrames;
    }
    // Makes room by discarding the oldest frames. With room for 10 and 30 arriving, the read
    // position moves on by 20, and cd_write stays cd_fill frames ahead of cd_read.
    if (s.cd_fill + n > kSpuCdRingFrames) {
        uint32_t drop = s.cd_fill + n - kSpuCdRingFrames;
        s.cd_read = (s.cd_read + drop) % kSpuCdRingFrames;
        s.cd_fill -= drop;
        s.cd_dropped += drop;
    }
    for (uint32_t i = 0; i < n; i++) {
        s.cd_ring[s.cd_write] = frames[i];
        s.cd_write = (s.cd_write + 1) % kSpuCdRingFrames;
    }
    s.cd_fill += n;
    s.cd_pushed += n;
    audio_tap_write(1, frames, int(n));
    // Logged after the ring is updated, so the event carries the new fill level.
    audio_log_event(AUDIO_EV_CD_PUSH, uint32_t(cpu_cycles_now()), s.cd_fill);
}

void spu_cdin_reset() {
    std::memset(s.cd_ring, 0, sizeof s.cd_ring);
    s.cd_read = s.cd_write = s.cd_fill = 0;
    // Clearing the pushed count also keeps underruns from being counted until the next push.
    s.cd_pushed = s.cd_dropped = s.cd_underrun = 0;
}
