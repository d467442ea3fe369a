// The mixer: volume sweeps, voices, the CD input ring, the capture buffers,
// the noise generator, the half-rate reverb and the main volume, one output
// frame per 768 guest cycles; statistics and taps after each block.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "media/spu/audio_taps.h"
#include "media/spu/spu_state.h"

SpuShadowFrame *g_spu_shadow_frames = nullptr;

namespace {

SpuCore &s = g_spu;

SpuFrame voice_sum[kSpuMixChunk];
SpuVoiceBlock voice_block;
int16_t noise_levels[kSpuMixChunk];
uint64_t blocks_by_voice = 0, blocks_fell_back = 0;

inline void ram_store16(uint32_t a, int32_t v) {
    s.ram[a] = uint8_t(v);
    s.ram[a + 1] = uint8_t(uint32_t(v) >> 8);
}
inline int16_t ram_load16(uint32_t a) { return int16_t(uint16_t(s.ram[a] | s.ram[a + 1] << 8)); }

inline int16_t reg16(uint32_t index) { return int16_t(s.regs[index]); }

// Reverb configuration registers by offset from 0x1F801C00.
inline int32_t rv(uint32_t offset) { return int16_t(s.regs[offset / 2]); }
inline uint32_t ra(uint32_t offset) { return s.regs[offset / 2]; }

struct ReverbArea {
    uint32_t base, size, cur;
    bool write;
    bool irq;  // the interrupt is armed: every access is checked
    uint32_t address(uint32_t reg, int32_t offset) const {
        int64_t rel = int64_t(reg) * 8 + int64_t(cur) - int64_t(base) + offset;
        if (rel < 0 || rel >= int64_t(size)) {
            rel %= int64_t(size);
            if (rel < 0) rel += size;
        }
        return uint32_t(int64_t(base) + rel) & 0x7FFFE;
    }
    int32_t read(uint32_t reg, int32_t offset = 0) const {
        uint32_t a = address(reg, offset);
        if (irq) spu_irq_check(a, 2);
        return ram_load16(a);
    }
    void store(uint32_t reg, int32_t value) const {
        if (!write) return;
        uint32_t a = address(reg, 0);
        if (irq) spu_irq_check(a, 2);
        ram_store16(a, spu_sat16(value));
    }
};

void capture_store(uint32_t address, int16_t value) {
    if ((s.regs[SPU_R_SPUCNT] & 0x8040) == 0x8040) spu_irq_check(address, 2);
    ram_store16(address, value);
}

bool voice_busy(int v) {
    const SpuVoice &vc = s.voices[v];
    if (vc.active) return true;
    return v < 24 && (s.regs[v * 8 + SPU_V_PITCH] != 0 || vc.sample_index >= 28);
}

}  // namespace

void spu_mixer_reset() {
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
    ReverbArea w;
    w.base = (uint32_t(s.regs[SPU_R_MBASE]) * 8) & 0x7FFFF;
    w.size = kSpuRamSize - w.base;
    w.cur = s.reverb_cur;
    w.write = write_enable;
    w.irq = (s.regs[SPU_R_SPUCNT] & 0x8040) == 0x8040;

    const int32_t vIIR = rv(0x1C4), vWALL = rv(0x1CE), vAPF1 = rv(0x1D0), vAPF2 = rv(0x1D2);
    const int32_t vCOMB1 = rv(0x1C6), vCOMB2 = rv(0x1C8), vCOMB3 = rv(0x1CA), vCOMB4 = rv(0x1CC);
    const int32_t dAPF1 = int32_t(ra(0x1C0)) * 8, dAPF2 = int32_t(ra(0x1C2)) * 8;
    const uint32_t mLSAME = ra(0x1D4), mRSAME = ra(0x1D6), mLCOMB1 = ra(0x1D8), mRCOMB1 = ra(0x1DA);
    const uint32_t mLCOMB2 = ra(0x1DC), mRCOMB2 = ra(0x1DE), dLSAME = ra(0x1E0), dRSAME = ra(0x1E2);
    const uint32_t mLDIFF = ra(0x1E4), mRDIFF = ra(0x1E6), mLCOMB3 = ra(0x1E8), mRCOMB3 = ra(0x1EA);
    const uint32_t mLCOMB4 = ra(0x1EC), mRCOMB4 = ra(0x1EE), dLDIFF = ra(0x1F0), dRDIFF = ra(0x1F2);
    const uint32_t mLAPF1 = ra(0x1F4), mRAPF1 = ra(0x1F6), mLAPF2 = ra(0x1F8), mRAPF2 = ra(0x1FA);
    const int32_t vLIN = rv(0x1FC), vRIN = rv(0x1FE), vLOUT = rv(0x184), vROUT = rv(0x186);

    int32_t L = int32_t((int64_t(vLIN) * in_l) >> 15);
    int32_t R = int32_t((int64_t(vRIN) * in_r) >> 15);

    auto reflect = [&](uint32_t m, uint32_t d, int32_t input) {
        int32_t z = w.read(m, -2);
        int64_t inner = ((vWALL * w.read(d)) >> 15) + int64_t(input) - z;
        w.store(m, int32_t(z + ((int64_t(vIIR) * inner) >> 15)));
    };
    reflect(mLSAME, dLSAME, L);
    reflect(mRSAME, dRSAME, R);
    reflect(mLDIFF, dRDIFF, L);
    reflect(mRDIFF, dLDIFF, R);

    int32_t CL = ((vCOMB4 * w.read(mLCOMB4)) >> 15) + ((vCOMB3 * w.read(mLCOMB3)) >> 15) +
                 ((vCOMB2 * w.read(mLCOMB2)) >> 15) + ((vCOMB1 * w.read(mLCOMB1)) >> 15);
    int32_t CR = ((vCOMB4 * w.read(mRCOMB4)) >> 15) + ((vCOMB3 * w.read(mRCOMB3)) >> 15) +
                 ((vCOMB2 * w.read(mRCOMB2)) >> 15) + ((vCOMB1 * w.read(mRCOMB1)) >> 15);

    int32_t A1L = CL - ((vAPF1 * w.read(mLAPF1, -dAPF1)) >> 15);
    w.store(mLAPF1, A1L);
    int32_t t1L = w.read(mLAPF1, -dAPF1);
    int32_t A1R = CR - ((vAPF1 * w.read(mRAPF1, -dAPF1)) >> 15);
    w.store(mRAPF1, A1R);
    int32_t t1R = w.read(mRAPF1, -dAPF1);

    int32_t A2L = t1L + ((vAPF1 * spu_sat16(A1L)) >> 15) - ((vAPF2 * w.read(mLAPF2, -dAPF2)) >> 15);
    w.store(mLAPF2, A2L);
    int32_t A2R = t1R + ((vAPF1 * spu_sat16(A1R)) >> 15);
    int32_t t2L = w.read(mLAPF2, -dAPF2);
    A2R -= (vAPF2 * w.read(mRAPF2, -dAPF2)) >> 15;
    w.store(mRAPF2, A2R);
    int32_t t2R = w.read(mRAPF2, -dAPF2);

    s.reverb_out[0] = (spu_sat16(t2L + ((vAPF2 * spu_sat16(A2L)) >> 15)) * vLOUT) >> 15;
    s.reverb_out[1] = (vROUT * spu_sat16(t2R + ((vAPF2 * spu_sat16(A2R)) >> 15))) >> 15;

    uint32_t cur = (s.reverb_cur + 2) & 0x7FFFE;
    if (cur < w.base) cur = w.base;
    s.reverb_cur = cur;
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
    const int cap = std::min(count, int(kSpuMixChunk));
    if (shadow) {
        if (!g_spu_shadow_frames)
            g_spu_shadow_frames = static_cast<SpuShadowFrame *>(std::calloc(kSpuMixChunk, sizeof(SpuShadowFrame)));
        s.shadow_capturing = g_spu_shadow_frames != nullptr;
        s.shadow_count = 0;
        if (g_spu_shadow_frames) std::memset(g_spu_shadow_frames, 0, size_t(cap) * sizeof(SpuShadowFrame));
    }

    int32_t block_peak = 0;
    if (!enabled) {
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
            const uint16_t noise_level = s.noise_level;
            const uint32_t noise_timer = s.noise_timer;
            for (int k = 0; k < count; k++) {
                noise_levels[k] = int16_t(s.noise_level);
                spu_noise_step(cnt);
            }
            if (!spu_voices_block(n, count, eon_mask, non_mask, pmon_mask, noise_levels, voice_block)) {
                s.noise_level = noise_level;
                s.noise_timer = noise_timer;
                by_voice = false;
                blocks_fell_back++;
            } else {
                blocks_by_voice++;
            }
        }
        for (int k = 0; k < count; k++) {
            int32_t main_l = spu_current_volume(s.regs[SPU_R_MAIN_L], s.main_sweep[0]);
            int32_t main_r = spu_current_volume(s.regs[SPU_R_MAIN_R], s.main_sweep[1]);
            spu_sweep_step(s.main_sweep[0], s.regs[SPU_R_MAIN_L]);
            spu_sweep_step(s.main_sweep[1], s.regs[SPU_R_MAIN_R]);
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
                s.cd_underrun++;
            }
            if (cd_on) {
                int32_t al = (int32_t(reg16(SPU_R_CD_VOL_L)) * cd_l) >> 15;
                int32_t ar = (int32_t(reg16(SPU_R_CD_VOL_R)) * cd_r) >> 15;
                dry_l += al;
                dry_r += ar;
                if (cd_wet) {
                    wet_l += al;
                    wet_r += ar;
                }
            }

            uint32_t p = s.capture_pos;
            capture_store(p, cd_l);
            capture_store(0x400 + p, cd_r);
            capture_store(0x800 + p, out1);
            capture_store(0xC00 + p, out3);
            s.capture_pos = (p + 2) & 0x3FF;

            if (!by_voice) spu_noise_step(cnt);

            int32_t con_l, con_r;
            if (s.reverb_phase == 0) {
                s.reverb_pending[0] = wet_l;
                s.reverb_pending[1] = wet_r;
                con_l = s.reverb_out[0];
                con_r = s.reverb_out[1];
                s.reverb_phase = 1;
            } else {
                int32_t in_l = spu_sat16((s.reverb_pending[0] + wet_l) >> 1);
                int32_t in_r = spu_sat16((s.reverb_pending[1] + wet_r) >> 1);
                int32_t old_l = s.reverb_out[0], old_r = s.reverb_out[1];
                spu_reverb(in_l, in_r, (cnt & 0x80) != 0);
                con_l = (s.reverb_out[0] + old_l) >> 1;
                con_r = (s.reverb_out[1] + old_r) >> 1;
                s.reverb_phase = 0;
            }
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
        std::memset(voice_sum, 0, size_t(std::min(cap, 256)) * sizeof(SpuFrame));
        for (int done = 0; done < cap; done += 256) audio_tap_write(3, voice_sum, std::min(256, cap - done));
    }
    if (enabled && count > cap) {
        std::memset(voice_sum, 0, 256 * sizeof(SpuFrame));
        for (int done = cap; done < count; done += 256) audio_tap_write(3, voice_sum, std::min(256, count - done));
    }

    s.frames_mixed += uint64_t(count);
    s.last_peak = block_peak;
    s.max_peak = std::max(s.max_peak, block_peak);
    spu_shadow_mix(frames, count);
    if (s.shadow_capturing) s.shadow_capturing = false;
    if (s.mod_hook) s.mod_hook(frames, count);
    audio_tap_write(0, frames, count);
}

void spu_cdin_push(const SpuFrame *frames, int count) {
    spu_sync();
    if (!frames || count <= 0) return;
    uint32_t n = uint32_t(count);
    if (n > kSpuCdRingFrames) {
        s.cd_dropped += n - kSpuCdRingFrames;
        frames += n - kSpuCdRingFrames;
        n = kSpuCdRingFrames;
    }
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
    audio_log_event(AUDIO_EV_CD_PUSH, uint32_t(cpu_cycles_now()), s.cd_fill);
}

void spu_cdin_reset() {
    std::memset(s.cd_ring, 0, sizeof s.cd_ring);
    s.cd_read = s.cd_write = s.cd_fill = 0;
    s.cd_pushed = s.cd_dropped = s.cd_underrun = 0;
}
