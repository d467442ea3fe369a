// The SPU's saved-state blobs (chip state without sound RAM, and the CD
// input ring) and the read-only snapshots for the debug server. Loading
// checks every size and index first: a refused blob changes nothing.
#include <cstring>

#include "core/machine/clock.h"
#include "media/spu/spu_state.h"
#include "media/spu/spu_ref.h"

namespace {

constexpr uint32_t kVoiceRecord = 114;
constexpr uint32_t kGlobalEnd = 3312;
constexpr uint32_t kExtVoice = 131;

struct Writer {
    uint8_t *p;
    void u8(uint8_t v) { *p++ = v; }
    void u16(uint16_t v) {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
};
struct Reader {
    const uint8_t *p;
    uint8_t u8() { return *p++; }
    uint16_t u16() {
        uint16_t v = uint16_t(p[0] | p[1] << 8);
        p += 2;
        return v;
    }
    uint32_t u32() {
        uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        return v;
    }
};

void put_sweep(Writer &w, const SpuSweep &sw) {
    w.u16(uint16_t(sw.level));
    w.u32(sw.counter);
}
SpuSweep get_sweep(Reader &r) {
    SpuSweep sw;
    sw.level = int16_t(r.u16());
    sw.counter = r.u32();
    return sw;
}

void put_voice(Writer &w, const SpuVoice &v, const SpuSweep sweep[2]) {
    w.u32(uint32_t(v.active));
    w.u32(uint32_t(v.address));
    w.u32(uint32_t(v.repeat));
    w.u32(uint32_t(v.bank));
    w.u32(uint32_t(v.pending_bank));
    for (int i = 3; i < 31; i++) w.u16(uint16_t(v.window[i]));  // the block's samples
    for (int i = 0; i < 3; i++) w.u16(uint16_t(v.window[i]));   // the three before
    w.u32(uint32_t(v.sample_index));
    w.u32(v.pitch_counter);
    w.u16(uint16_t(v.hist[0]));
    w.u16(uint16_t(v.hist[1]));
    w.u8(v.block_flags);
    w.u16(uint16_t(v.env_level));
    w.u32(uint32_t(v.env_counter));
    w.u8(v.env_phase);
    put_sweep(w, sweep[0]);
    put_sweep(w, sweep[1]);
}

void get_voice(Reader &r, SpuVoice &v, SpuSweep sweep[2]) {
    v.active = int32_t(r.u32());
    v.address = int32_t(r.u32() & 0x7FFFF);
    v.repeat = int32_t(r.u32() & 0x7FFFF);
    v.bank = int32_t(r.u32());
    v.pending_bank = int32_t(r.u32());
    for (int i = 3; i < 31; i++) v.window[i] = int16_t(r.u16());
    for (int i = 0; i < 3; i++) v.window[i] = int16_t(r.u16());
    v.sample_index = int32_t(r.u32());
    v.pitch_counter = r.u32() & 0xFFF;
    v.hist[0] = int16_t(r.u16());
    v.hist[1] = int16_t(r.u16());
    v.block_flags = r.u8();
    v.env_level = int16_t(r.u16());
    v.env_counter = int32_t(r.u32());
    v.env_phase = r.u8() & 3;
    sweep[0] = get_sweep(r);
    sweep[1] = get_sweep(r);
}

uint32_t le32_at(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A voice record's bank fields and sample index, checked before anything is
// copied. The sample index must stay where the interpolation can read it.
bool voice_record_ok(const uint8_t *rec) {
    uint32_t bank = le32_at(rec + 12), pending = le32_at(rec + 16);
    int32_t index = int32_t(le32_at(rec + 82));
    return bank < 32 && pending < 32 && index >= 0 && index < 56;
}

}  // namespace

uint32_t spu_state_size() { return s.voices48 ? 6460 : 3316; }
bool spu_state_size_ok(uint32_t size) { return size == 3312 || size == 3316 || size == 6456 || size == 6460; }

void spu_state_save(uint8_t *out) {
    spu_sync();
    Writer w{out};
    for (uint16_t r : s.regs) w.u16(r);
    for (int v = 0; v < 24; v++) put_voice(w, s.voices[v], s.voice_sweep[v]);
    w.u32(s.transfer_addr);
    w.u32(s.key_on_count);
    w.u32(s.endx);
    w.u32(s.kon_latch);
    w.u32(s.koff_latch);
    w.u8(s.irq_flag);
    w.u16(s.noise_level);
    w.u32(s.noise_timer);
    w.u32(s.reverb_cur);
    w.u8(s.reverb_phase);
    w.u32(uint32_t(s.reverb_pending[0]));
    w.u32(uint32_t(s.reverb_pending[1]));
    w.u32(uint32_t(s.reverb_out[0]));
    w.u32(uint32_t(s.reverb_out[1]));
    w.u32(s.capture_pos);
    put_sweep(w, s.main_sweep[0]);
    put_sweep(w, s.main_sweep[1]);
    if (s.voices48) {
        for (int e = 0; e < 24; e++) {
            for (uint16_t r : s.ext_regs[e]) w.u16(r);
            w.u8(s.ext_flags[e]);
            put_voice(w, s.voices[24 + e], s.voice_sweep[24 + e]);
        }
    }
    uint64_t now = cpu_cycles_now();
    w.u32(uint32_t(now >= s.sync_stamp ? now - s.sync_stamp : 0));
}

bool spu_state_load(const uint8_t *data, uint32_t size) {
    if (!data || !spu_state_size_ok(size)) return false;
    const bool wide = size >= 6456;
    // Every range first, so a refused blob leaves the chip as it was.
    for (int v = 0; v < 24; v++)
        if (!voice_record_ok(data + 512 + v * kVoiceRecord)) return false;
    if (wide) {
        for (int e = 0; e < 24; e++) {
            const uint8_t *ext = data + kGlobalEnd + e * kExtVoice;
            if (ext[16] > 3 || !voice_record_ok(ext + 17)) return false;
        }
    }

    Reader r{data};
    for (uint16_t &reg : s.regs) reg = r.u16();
    for (int v = 0; v < 24; v++) get_voice(r, s.voices[v], s.voice_sweep[v]);
    s.transfer_addr = r.u32() & 0x7FFFF;
    s.key_on_count = r.u32();
    s.endx = r.u32() & 0xFFFFFF;
    s.kon_latch = r.u32();
    s.koff_latch = r.u32();
    s.irq_flag = r.u8() ? 1 : 0;
    s.noise_level = r.u16();
    s.noise_timer = r.u32() & 0x1FFFF;
    s.reverb_cur = r.u32() & 0x7FFFE;
    s.reverb_phase = r.u8() & 1;
    s.reverb_pending[0] = int32_t(r.u32());
    s.reverb_pending[1] = int32_t(r.u32());
    s.reverb_out[0] = int32_t(r.u32());
    s.reverb_out[1] = int32_t(r.u32());
    s.capture_pos = r.u32() & 0x3FE;
    s.main_sweep[0] = get_sweep(r);
    s.main_sweep[1] = get_sweep(r);
    s.voices48 = wide;
    if (wide) {
        for (int e = 0; e < 24; e++) {
            for (uint16_t &reg : s.ext_regs[e]) reg = r.u16();
            s.ext_flags[e] = r.u8();
            get_voice(r, s.voices[24 + e], s.voice_sweep[24 + e]);
        }
    } else {
        std::memset(s.ext_regs, 0, sizeof s.ext_regs);
        std::memset(s.ext_flags, 0, sizeof s.ext_flags);
        std::memset(&s.voices[24], 0, 24 * sizeof(SpuVoice));
        std::memset(&s.voice_sweep[24], 0, 24 * sizeof s.voice_sweep[0]);
    }
    uint32_t rem = 0;
    if (size == 3316 || size == 6460) rem = r.u32() % kSpuCyclesPerFrame;
    uint64_t now = cpu_cycles_now();
    s.sync_stamp = now >= rem ? now - rem : now;
    s.sync_init = true;
    spu_out_clear();
    return true;
}

uint32_t spu_cdin_state_size() { return 4 + 4 * s.cd_fill; }

void spu_cdin_state_save(uint8_t *out) {
    Writer w{out};
    w.u32(s.cd_fill);
    for (uint32_t i = 0; i < s.cd_fill; i++) {
        const SpuFrame &f = s.cd_ring[(s.cd_read + i) % kSpuCdRingFrames];
        w.u16(uint16_t(f.l));
        w.u16(uint16_t(f.r));
    }
}

bool spu_cdin_state_load(const uint8_t *data, uint32_t size) {
    if (!data || size < 4) return false;
    uint32_t n = le32_at(data);
    if (n > kSpuCdRingFrames || size != 4 + 4 * n) return false;
    Reader r{data + 4};
    for (uint32_t i = 0; i < n; i++) {
        s.cd_ring[i].l = int16_t(r.u16());
        s.cd_ring[i].r = int16_t(r.u16());
    }
    s.cd_read = 0;
    s.cd_fill = n;
    s.cd_write = n % kSpuCdRingFrames;
    return true;
}

// ---- snapshots ----

namespace {
uint32_t active_mask() {
    uint32_t m = 0;
    for (int v = 0; v < 24; v++)
        if (s.voices[v].active) m |= 1u << v;
    return m;
}
uint32_t pair(uint32_t lo) { return uint32_t(s.regs[lo]) | uint32_t(s.regs[lo + 1]) << 16; }
}  // namespace

void spu_get_render_stats(SpuRenderStats *out) {
    if (!out) return;
    *out = SpuRenderStats{};
    out->ctrl = s.regs[SPU_R_SPUCNT];
    out->active_mask = active_mask();
    out->main_l = int16_t(spu_current_volume(s.regs[SPU_R_MAIN_L], s.main_sweep[0]) >> 1);
    out->main_r = int16_t(spu_current_volume(s.regs[SPU_R_MAIN_R], s.main_sweep[1]) >> 1);
    out->cd_l = int16_t(s.regs[SPU_R_CD_VOL_L]);
    out->cd_r = int16_t(s.regs[SPU_R_CD_VOL_R]);
    out->key_on_count = s.key_on_count;
    out->render_frames = s.frames_mixed;
    out->nonzero_frames = s.nonzero_frames;
    out->last_peak = s.last_peak;
    out->peak = s.max_peak;
    out->cd_frames = s.cd_fill;
    out->cd_push_frames = s.cd_pushed;
    out->cd_overflow_frames = s.cd_dropped;
    out->cd_underflow_frames = s.cd_underrun;
}

void spu_get_status(SpuStatusSnapshot *out) {
    if (!out) return;
    *out = SpuStatusSnapshot{};
    out->ctrl = s.regs[SPU_R_SPUCNT];
    out->main_vol_l = s.regs[SPU_R_MAIN_L];
    out->main_vol_r = s.regs[SPU_R_MAIN_R];
    out->kon = s.kon_latch & 0xFFFFFF;
    out->koff = s.koff_latch & 0xFFFFFF;
    out->pmon = pair(SPU_R_PMON_LO);
    out->non = pair(SPU_R_NON_LO);
    out->eon = pair(SPU_R_EON_LO);
    out->endx = s.endx & 0xFFFFFF;
    out->active_mask = active_mask();
    out->irq_flag = s.irq_flag;
    out->reverb_on = (s.regs[SPU_R_SPUCNT] >> 7) & 1;
    out->irq_addr = uint32_t(s.regs[SPU_R_IRQ_ADDR]) * 8;
    out->reverb_mbase = uint32_t(s.regs[SPU_R_MBASE]) * 8;
    out->reverb_cur = s.reverb_cur;
    out->capture_pos = s.capture_pos;
    out->noise_lfsr = s.noise_level;
    for (int v = 0; v < 24; v++) {
        if (s.regs[v * 8 + SPU_V_VOL_L] & 0x8000) out->sweep_l_mask |= 1u << v;
        if (s.regs[v * 8 + SPU_V_VOL_R] & 0x8000) out->sweep_r_mask |= 1u << v;
    }
    out->sweep_main = ((s.regs[SPU_R_MAIN_L] >> 15) & 1) | (((s.regs[SPU_R_MAIN_R] >> 15) & 1) << 1);
}

void spu_get_voice(int voice, SpuVoiceSnapshot *out) {
    if (!out) return;
    *out = SpuVoiceSnapshot{};
    if (voice < 0 || voice > 23) return;
    const SpuVoice &v = s.voices[voice];
    const uint16_t *vr = &s.regs[voice * 8];
    out->active = v.active;
    out->vol_l = vr[SPU_V_VOL_L];
    out->vol_r = vr[SPU_V_VOL_R];
    out->pitch = vr[SPU_V_PITCH];
    out->start = vr[SPU_V_START];
    out->adsr_lo = vr[SPU_V_ADSR_LO];
    out->adsr_hi = vr[SPU_V_ADSR_HI];
    out->loop = vr[SPU_V_REPEAT];
    out->cur_addr = uint32_t(v.address);
    out->repeat_addr = uint32_t(v.repeat);
    out->flags = v.block_flags;
    out->sample_idx = uint8_t(v.sample_index);
    out->phase = uint16_t(v.pitch_counter);
    out->env = v.env_level;
    out->env_phase = v.env_phase;
    out->vol_cur_l = spu_current_volume(vr[SPU_V_VOL_L], s.voice_sweep[voice][0]);
    out->vol_cur_r = spu_current_volume(vr[SPU_V_VOL_R], s.voice_sweep[voice][1]);
}
