// Registers, sound RAM and its transfer port, the SPU interrupt, the lazy
// clock with its output ring, and the SPU event log.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "media/spu/audio_taps.h"
#include "media/spu/spu_state.h"
#include "media/spu/spu_ref.h"

// Sound is produced on demand here: register accesses and DMA words first call spu_sync, which
// mixes the frames owed since the last time stamp and appends them to an output ring, so a change
// never affects frames that were already due. Consumers drain that ring with spu_out_pop or
// spu_out_discard. Writes then update the shared core state, key voices on or off, move the
// transfer address and test it against the interrupt address. Logged events go to a second ring
// with running sequence numbers. spu_install_services publishes the entry points through
// core_services.
SpuCore g_spu;

namespace {

// The event log is large; it is allocated at the first event.
SpuEvent *spu_event_ring = nullptr;
// Counts events since the last clear. Its low bits also pick the ring slot, so kSpuEventRingSize
// has to be a power of two.
uint64_t event_seq = 0;

SpuFrame mix_scratch[kSpuMixChunk];

// The status is rebuilt from live state on each read. Bits 0-5 mirror SPUCNT, bit 6 is the latched
// interrupt, bit 7 repeats SPUCNT bit 5, and bit 11 follows bit 9 of capture_pos: clear at 511,
// set at 512.
uint16_t spustat() {
    uint16_t cnt = s.regs[SPU_R_SPUCNT];
    uint16_t v = cnt & 0x3F;
    if (s.irq_flag) v |= 0x40;
    if (cnt & 0x20) v |= 0x80;
    if (s.capture_pos & 0x200) v |= 0x800;
    return v;
}

// A full ring gives up its oldest frame for each new one and counts the loss, so a stalled
// consumer later gets the most recent sound.
void out_append(const SpuFrame *frames, int n) {
    for (int i = 0; i < n; i++) {
        if (s.out_fill == kSpuOutRingFrames) {
            s.out_read = (s.out_read + 1) % kSpuOutRingFrames;
            s.out_fill--;
            s.out_dropped++;
        }
        s.out_ring[(s.out_read + s.out_fill) % kSpuOutRingFrames] = frames[i];
        s.out_fill++;
    }
}

// With bit 15 clear the value is a fixed volume, doubled into the level: 0x3FFF becomes 0x7FFE.
// With bit 15 set the level is kept, so a sweep starts from the volume in force.
void volume_write(uint16_t value, SpuSweep &sweep) {
    if (!(value & 0x8000)) sweep.level = int16_t(uint16_t(value << 1));
    sweep.counter = 0;
}

}  // namespace

const char *spu_event_kind_name(uint8_t kind) {
    switch (kind) {
    case SPU_EV_KEYON: return "KEYON";
    case SPU_EV_KEYOFF: return "KEYOFF";
    case SPU_EV_END_STOP: return "END_STOP";
    case SPU_EV_END_LOOP: return "END_LOOP";
    case SPU_EV_IRQ: return "IRQ";
    default: return "?";
    }
}

void spu_reset() {
    spu_banks_release();
    std::memset(s.ram, 0, sizeof s.ram);
    std::memset(s.regs, 0, sizeof s.regs);
    std::memset(s.ext_regs, 0, sizeof s.ext_regs);
    std::memset(s.ext_flags, 0, sizeof s.ext_flags);
    spu_voices_reset();
    s.voices48 = false;
    spu_event_ring_clear();
    s.transfer_addr = 0;
    s.key_on_count = 0;
    s.frames_mixed = s.nonzero_frames = 0;
    s.last_peak = s.max_peak = 0;
    s.endx = 0;
    s.kon_latch = s.koff_latch = 0;
    s.irq_flag = 0;
    std::memset(s.main_sweep, 0, sizeof s.main_sweep);
    spu_mixer_reset();
    spu_cdin_reset();
    spu_shadow_reset();
    spu_out_clear();
    s.out_dropped = 0;
    // Stamping the present cycle keeps the time before the reset from being mixed as owed frames.
    s.sync_stamp = cpu_cycles_now();
    s.sync_init = true;
    s.sync_busy = false;
}

// Whole frames are mixed up to the current cycle; the remainder stays owed because the stamp
// advances by whole frames, not to now.
void spu_sync() {
    uint64_t now = cpu_cycles_now();
    if (!s.sync_init) {
        s.sync_stamp = now;
        s.sync_init = true;
    }
    // A clock that has gone backwards would make the unsigned difference huge, so the stamp is
    // rebased and nothing is mixed.
    if (now < s.sync_stamp) {
        s.sync_stamp = now;
        return;
    }
    uint64_t n = (now - s.sync_stamp) / kSpuCyclesPerFrame;
    // sync_busy stops re-entry when the hook or the mixer comes back here. This return leaves the
    // stamp untouched, so the time is still owed.
    if (n == 0 || s.sync_busy) return;
    s.sync_stamp += n * kSpuCyclesPerFrame;
    s.sync_busy = true;
    // The hook runs once per batch. A non-zero result drops the output, yet spu_mix still runs so
    // that the voices and other mixer state keep pace with the clock.
    bool discard = s.premix && s.premix() != 0;
    while (n > 0) {
        int chunk = int(std::min<uint64_t>(n, kSpuMixChunk));
        spu_mix(mix_scratch, chunk);
        if (!discard) out_append(mix_scratch, chunk);
        n -= uint64_t(chunk);
    }
    s.sync_busy = false;
}

// Compares an access with the interrupt address in 8-byte units, and only while SPUCNT bits 15 and
// 6 are both set. Four bytes at 0x1006 touch units 0x200 and 0x201, so either target matches.
void spu_irq_check(uint32_t address, uint32_t length) {
    if ((s.regs[SPU_R_SPUCNT] & 0x8040) != 0x8040 || length == 0) return;
    uint32_t a = address & 0x7FFFF;
    uint16_t target = s.regs[SPU_R_IRQ_ADDR];
    for (uint32_t u = a >> 3; u <= (a + length - 1) >> 3; u++) {
        if (uint16_t(u) != target) continue;
        // The flag is a latch: no further interrupt is raised or logged until a SPUCNT write with
        // bit 6 clear resets it.
        if (s.irq_flag) return;
        s.irq_flag = 1;
        irq_raise(IRQ_SPU, u * 8);
        spu_log_event(SPU_EV_IRQ, 255, u * 8);
        return;
    }
}

uint16_t spu_read(uint32_t address) {
    spu_sync();
    uint32_t off = (address - 0x1F801C00u) & 0x3FF;
    if (off >= 0x200) {
        uint32_t k = (off - 0x200) / 2;
        // Current left and right volumes of the voices, one halfword each: offset 0x206 gives k =
        // 3, which is voice 1, side 1.
        if (k < 48) {
            int v = int(k / 2);
            int side = int(k & 1);
            return uint16_t(spu_current_volume(s.regs[v * 8 + side], s.voice_sweep[v][side]));
        }
        return 0;
    }
    uint32_t r = off / 2;
    uint16_t stored = s.regs[r];
    if (r < 24 * 8) {
        int v = int(r / 8);
        switch (r & 7) {
        case SPU_V_VOL_L:
        // In sweep mode the moving level is returned instead of the stored setting.
        case SPU_V_VOL_R: return (stored & 0x8000) ? uint16_t(s.voice_sweep[v][r & 1].level) : stored;
        case SPU_V_ENV: return uint16_t(s.voices[v].env_level);
        default: return stored;
        }
    }
    switch (r) {
    case SPU_R_MAIN_L:
    case SPU_R_MAIN_R: return (stored & 0x8000) ? uint16_t(s.main_sweep[r & 1].level) : stored;
    case SPU_R_ENDX_LO: return uint16_t(s.endx);
    case SPU_R_ENDX_HI: return uint16_t(s.endx >> 16);
    case SPU_R_SPUSTAT: return spustat();
    case SPU_R_CUR_MAIN_L:
    case SPU_R_CUR_MAIN_R: {
        int side = r == SPU_R_CUR_MAIN_R;
        return uint16_t(spu_current_volume(s.regs[SPU_R_MAIN_L + side], s.main_sweep[side]));
    }
    default: return stored;
    }
}

// Syncing comes before the store so that owed frames are mixed with the old register values. The
// store precedes the switch because spu_irq_check reads SPUCNT and the interrupt address from
// regs.
void spu_write(uint32_t address, uint32_t value32) {
    spu_sync();
    uint32_t off = (address - 0x1F801C00u) & 0x3FF;
    if (off >= 0x200) return;
    uint16_t value = uint16_t(value32);
    uint32_t r = off / 2;
    s.regs[r] = value;
    audio_log_event(AUDIO_EV_REG, address, value);
    if (r < 24 * 8) {
        int v = int(r / 8);
        switch (r & 7) {
        case SPU_V_VOL_L:
        case SPU_V_VOL_R: volume_write(value, s.voice_sweep[v][r & 1]); break;
        // Clearing the low bit aligns the repeat address to 16 bytes: 0x1235 becomes 0x1234 * 8 =
        // 0x91A0.
        case SPU_V_REPEAT: s.voices[v].repeat = int32_t(value & 0xFFFE) * 8; break;
        default: break;
        }
        return;
    }
    switch (r) {
    case SPU_R_MAIN_L:
    case SPU_R_MAIN_R: volume_write(value, s.main_sweep[r & 1]); break;
    case SPU_R_KON_LO:
        // The latch keeps the other half from its own last write, while spu_key_on gets just the
        // bits written now, so voices in the other half are not keyed again.
        s.kon_latch = (s.kon_latch & 0xFFFF0000u) | value;
        spu_key_on(value);
        break;
    case SPU_R_KON_HI:
        s.kon_latch = (s.kon_latch & 0xFFFFu) | uint32_t(value) << 16;
        spu_key_on(uint32_t(value) << 16);
        break;
    case SPU_R_KOFF_LO:
        s.koff_latch = (s.koff_latch & 0xFFFF0000u) | value;
        spu_key_off(value);
        break;
    case SPU_R_KOFF_HI:
        s.koff_latch = (s.koff_latch & 0xFFFFu) | uint32_t(value) << 16;
        spu_key_off(uint32_t(value) << 16);
        break;
    case SPU_R_MBASE: s.reverb_cur = uint32_t(value) * 8; break;
    case SPU_R_IRQ_ADDR: spu_irq_check(s.transfer_addr, 2); break;
    case SPU_R_XFER_ADDR:
        s.transfer_addr = (uint32_t(value) * 8) & 0x7FFFF;
        spu_irq_check(s.transfer_addr, 2);
        break;
    case SPU_R_XFER_DATA:
        // The check uses the address about to be written, so it has to come before the advance
        // below.
        spu_irq_check(s.transfer_addr, 2);
        if (s.transfer_addr + 1 < kSpuRamSize) {
            s.ram[s.transfer_addr] = uint8_t(value);
            s.ram[s.transfer_addr + 1] = uint8_t(value >> 8);
        }
        s.transfer_addr = (s.transfer_addr + 2) & 0x7FFFF;
        break;
    case SPU_R_SPUCNT:
        // Clearing bit 6 acknowledges the interrupt; setting it tests the current transfer address
        // at once, without waiting for the next access.
        if (!(value & 0x40)) s.irq_flag = 0;
        else spu_irq_check(s.transfer_addr, 2);
        break;
    default: break;
    }
}

// Reads four bytes, low byte first, at the address shared with the data port. A word that would
// run past the end reads as 0, but the address still advances and wraps: 0x7FFFE goes to 2.
uint32_t spu_dma_read_word() {
    spu_sync();
    spu_irq_check(s.transfer_addr, 4);
    uint32_t a = s.transfer_addr;
    uint32_t v = 0;
    if (a + 3 <= 0x7FFFF)
        v = uint32_t(s.ram[a]) | uint32_t(s.ram[a + 1]) << 8 | uint32_t(s.ram[a + 2]) << 16 | uint32_t(s.ram[a + 3]) << 24;
    s.transfer_addr = (a + 4) & 0x7FFFF;
    return v;
}

void spu_dma_write_word(uint32_t word) {
    spu_sync();
    spu_irq_check(s.transfer_addr, 4);
    uint32_t a = s.transfer_addr;
    if (a + 3 <= 0x7FFFF)
        for (int i = 0; i < 4; i++) s.ram[a + uint32_t(i)] = uint8_t(word >> (8 * i));
    s.transfer_addr = (a + 4) & 0x7FFFF;
}

uint16_t spu_get_control() { return g_spu.regs[SPU_R_SPUCNT]; }
void spu_set_premix_hook(int (*fn)()) { s.premix = fn; }
void spu_set_output_gate(int (*fn)()) { s.premix = fn; }

// ---- output ring ----

int spu_out_count() { return int(s.out_fill); }

// Returns how many frames were copied, which is less than n when the ring runs short; the caller
// has to fill the rest.
int spu_out_pop(SpuFrame *frames, int n) {
    if (!frames || n <= 0) return 0;
    int k = std::min(n, int(s.out_fill));
    for (int i = 0; i < k; i++) {
        frames[i] = s.out_ring[s.out_read];
        s.out_read = (s.out_read + 1) % kSpuOutRingFrames;
    }
    s.out_fill -= uint32_t(k);
    return k;
}

void spu_out_discard(int n) {
    if (n <= 0) return;
    uint32_t k = std::min(uint32_t(n), s.out_fill);
    s.out_read = (s.out_read + k) % kSpuOutRingFrames;
    s.out_fill -= k;
}

// The drop count survives this; spu_reset zeroes it separately.
void spu_out_clear() {
    s.out_read = 0;
    s.out_fill = 0;
}

uint64_t spu_out_dropped() { return s.out_dropped; }

// ---- event log ----

void spu_log_event(uint8_t kind, uint32_t voice, uint32_t addr) {
    if (!spu_event_ring) {
        spu_event_ring = static_cast<SpuEvent *>(std::calloc(kSpuEventRingSize, sizeof(SpuEvent)));
        // If allocation fails the event is lost and not counted, and the next event tries again.
        if (!spu_event_ring) return;
    }
    SpuEvent &e = spu_event_ring[event_seq & (kSpuEventRingSize - 1)];
    e = SpuEvent{};
    e.seq = event_seq++;
    e.frame = uint32_t(host_frame_counter);
    e.kind = kind;
    e.voice = uint8_t(voice > 255 ? 255 : voice);
    e.addr = addr;
    // Register values are copied now because they may change before the log is read. Events
    // without a voice, such as the interrupt's 255, leave these fields zero.
    if (voice <= 47) {
        const uint16_t *vr = spu_voice_regs(int(voice));
        e.pitch = vr[SPU_V_PITCH];
        e.adsr_lo = vr[SPU_V_ADSR_LO];
        e.adsr_hi = vr[SPU_V_ADSR_HI];
        e.vol_l = vr[SPU_V_VOL_L];
        e.vol_r = vr[SPU_V_VOL_R];
    }
}

// Copies the newest events, oldest of them first. With 10 logged and n = 4, the sequence numbers
// are 6 to 9, provided the ring holds that many.
uint32_t spu_event_ring_read(SpuEvent *out, uint32_t n) {
    if (!out || !spu_event_ring) return 0;
    uint64_t k = std::min<uint64_t>({n, event_seq, kSpuEventRingSize});
    for (uint64_t i = 0; i < k; i++) out[i] = spu_event_ring[(event_seq - k + i) & (kSpuEventRingSize - 1)];
    return uint32_t(k);
}

uint64_t spu_event_ring_total() { return event_seq; }

// Numbering restarts at 0 and the allocation is kept for reuse.
void spu_event_ring_clear() {
    event_seq = 0;
    if (spu_event_ring) std::memset(spu_event_ring, 0, size_t(kSpuEventRingSize) * sizeof(SpuEvent));
}

// ---- sound RAM ----

uint8_t *spu_ram_ptr() { return s.ram; }
uint32_t spu_ram_size() { return kSpuRamSize; }

// The length is cut at the end of sound RAM and the count copied is returned. No sync is done, so
// frames still owed are not reflected.
uint32_t spu_ram_read(uint32_t position, uint8_t *out, uint32_t length) {
    if (!out || position > 0x7FFFF) return 0;
    uint32_t k = std::min(length, kSpuRamSize - position);
    std::memcpy(out, s.ram + position, k);
    return k;
}

// ---- the core's entries ----

namespace {
// Widens the 16-bit result to the 32-bit return type of the service slot.
uint32_t svc_read(uint32_t address) { return spu_read(address); }
void svc_log(uint32_t kind, uint32_t a, uint32_t b) { audio_log_event(uint16_t(kind), a, b); }
}  // namespace

void spu_install_services() {
    core_services.spu_read = svc_read;
    core_services.spu_write = spu_write;
    core_services.spu_dma_read = spu_dma_read_word;
    core_services.spu_dma_write = spu_dma_write_word;
    core_services.spu_get_control = spu_get_control;
    core_services.audio_log_event = svc_log;
}
