// The chunk bodies of a save state: written from, checked for and put back
// into each device.
#include "state/savestate_chunks.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/exec/code_pages.h"
#include "core/exec/load_accel.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/machine/extra_memory.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "core/machine/timing_models.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/engine/gte.h"
#include "input/sio_state.h"
#include "media/cdrom/cdrom_state.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"
#include "state/mod_hooks.h"

namespace {

uint32_t lzcr_of(uint32_t lzcs) { return gte_count_leading(static_cast<int32_t>(lzcs)); }

void cpu_body(const CpuContext *ctx, uint8_t *out) {
    // r0..r31, pc, HI, LO, COP0, GTE data, GTE control: the first 524 bytes
    // of the context in order.
    std::memcpy(out, ctx, SAVESTATE_CPU_BODY);
    uint32_t lzcs = ctx->gte.data[30];
    savestate_put32(out + 268 + 31 * 4, lzcr_of(lzcs));
}

void timers_body(uint8_t *out) {
    uint16_t counts[3], targets[3];
    uint32_t modes[3], a[3], b[3];
    tmr_snapshot(counts, modes, targets, a, b);
    std::memcpy(out, counts, 6);
    std::memcpy(out + 6, modes, 12);
    std::memcpy(out + 18, targets, 6);
    std::memcpy(out + 24, a, 12);
    std::memcpy(out + 36, b, 12);
}

void tail_body(const CpuContext *ctx, uint8_t *out) {
    const uint64_t now = cpu_cycle_counter;
    savestate_put32(out, ctx->gte_ready > now ? uint32_t(std::min<uint64_t>(ctx->gte_ready - now, 0xFFFFFFFFu)) : 0);
    savestate_put32(out + 4, ctx->muldiv_ready > now ? uint32_t(std::min<uint64_t>(ctx->muldiv_ready - now, 0xFFFFFFFFu)) : 0);
    std::memcpy(out + 8, reinterpret_cast<const uint8_t *>(ctx) + offsetof(CpuContext, load_delay), 40);
}

bool cycle_scale_written() { return cpu_load_accel_factor() != 1; }

}  // namespace

std::vector<SaveStateChunkPlan> savestate_chunk_plan() {
    std::vector<SaveStateChunkPlan> p;
    p.push_back({SS_CPU, SAVESTATE_CPU_BODY});
    p.push_back({SS_RAM, mem_ram_size()});
    p.push_back({SS_SCRATCHPAD, 1024});
    if (mem_extra_blob_size()) p.push_back({SS_EXTRA, mem_extra_blob_size()});
    p.push_back({SS_IRQ, 12});
    p.push_back({SS_TIMERS, 48});
    p.push_back({SS_CYCLES, 8});
    p.push_back({SS_GPU, gpu_state_size()});
    p.push_back({SS_VRAM, SAVESTATE_VRAM_BYTES});
    p.push_back({SS_SPU, spu_state_size()});
    p.push_back({SS_SPU_RAM, spu_ram_size()});
    p.push_back({SS_CDROM, cdrom_state_size()});
    p.push_back({SS_DMA, dma_state_size()});
    p.push_back({SS_SIO, sio_state_size()});
    p.push_back({SS_MDEC, mdec_state_size()});
    p.push_back({SS_ICACHE, 4096});
    p.push_back({SS_DIRTY, 4 * mem_dirty_page_words()});
    p.push_back({SS_GAME_STARTED, 4});
    p.push_back({SS_CDIN, spu_cdin_state_size()});
    p.push_back({SS_TIMING_TAIL, SAVESTATE_TAIL_BODY});
    if (cycle_scale_written()) p.push_back({SS_CYCLE_SCALE, 12});
    return p;
}

bool savestate_chunk_fill(const CpuContext *ctx, uint32_t type, uint8_t *out, uint32_t size) {
    switch (type) {
    case SS_CPU: cpu_body(ctx, out); return true;
    case SS_RAM:
        if (!mem_ram_base()) return false;
        std::memcpy(out, mem_ram_base(), size);
        return true;
    case SS_SCRATCHPAD: std::memcpy(out, mem_scratchpad_base(), 1024); return true;
    case SS_EXTRA: mem_extra_blob_write(out); return true;
    case SS_IRQ:
        savestate_put32(out, irq_stat);
        savestate_put32(out + 4, irq_mask);
        savestate_put32(out + 8, tmr_frame_cycles());
        return true;
    case SS_TIMERS:
        timers_body(out);
        // The cycle counter chunk reads the clock after any flush.
        cpu_flush_deferred_cycles();
        return true;
    case SS_CYCLES: savestate_put64(out, cpu_cycle_counter); return true;
    case SS_GPU: return gpu_state_write(out) != 0;
    case SS_VRAM:
        // A hardware renderer holds the newest pixels itself (the CPU copy
        // is brought up to date only when something reads it back): ask it.
        if (uint16_t *v = gpu_vram(); v && rb_backend_kind() == RB_KIND_SOFTWARE) std::memcpy(out, v, SAVESTATE_VRAM_BYTES);
        else rb_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t *>(out));
        return true;
    case SS_SPU: spu_state_save(out); return true;
    case SS_SPU_RAM: std::memcpy(out, spu_ram_ptr(), size); return true;
    case SS_CDROM: return cdrom_state_save(out, size);
    case SS_DMA: dma_state_save(out); return true;
    case SS_SIO: sio_state_write(out); return true;
    case SS_MDEC: mdec_state_save(out); return true;
    case SS_ICACHE: std::memcpy(out, icache_tags, 4096); return true;
    case SS_DIRTY:
        for (uint32_t i = 0; i < size / 4; i++) savestate_put32(out + 4 * i, mem_dirty_page_word(i));
        return true;
    case SS_GAME_STARTED:
        savestate_put32(out, cpu_game_started() ? 1u : 0u);
        return true;
    case SS_CDIN: spu_cdin_state_save(out); return true;
    case SS_TIMING_TAIL: tail_body(ctx, out); return true;
    case SS_CYCLE_SCALE: {
        uint32_t rec[3];
        cpu_cycle_scale_save(rec);
        std::memcpy(out, rec, 12);
        return true;
    }
    default: return false;
    }
}

// ---- checking ----

namespace {

// Bounds of the values the machine's own clock and counters can hold; a
// body outside them was not written by this program and would index past
// the scoreboard or stall the clock for minutes.
constexpr uint64_t MAX_CYCLE_COUNTER = uint64_t(1) << 56;  // about 67 years of guest time
constexpr uint32_t MAX_READY_DISTANCE = 0x10000;           // GTE and MULT/DIV results are a few dozen cycles away
constexpr uint32_t MAX_FRAME_ACCUMULATOR = 16 * TMR_PAL_FRAME_CYCLES;
constexpr uint32_t MAX_LINE_REMAINDER = 4096;

// Why a body's fields are out of range, or null when they are all in range.
const char *fields_problem(const SaveStateChunk &c) {
    const uint8_t *b = c.data;
    switch (c.type) {
    case SS_CPU:
        if (savestate_get32(b) != 0) return "r0 is not zero";
        return nullptr;
    case SS_IRQ:
        if (c.size >= 12 && savestate_get32(b + 8) > MAX_FRAME_ACCUMULATOR) return "frame cycle accumulator out of range";
        return nullptr;
    case SS_TIMERS:
        for (int i = 0; i < 3; i++) {
            // 13 mode bits, the flag in bit 16 and the 2-bit state in 17..18.
            if (savestate_get32(b + 6 + 4 * i) & ~0x71FFFu) return "counter mode word out of range";
            if (savestate_get32(b + 24 + 4 * i) > 1) return "counter toggle out of range";
        }
        if (savestate_get32(b + 36) >= 5 || savestate_get32(b + 40) >= MAX_LINE_REMAINDER || savestate_get32(b + 44) >= 8)
            return "counter prescaler remainder out of range";
        return nullptr;
    case SS_CYCLES:
        if (savestate_get64(b) >= MAX_CYCLE_COUNTER) return "cycle counter out of range";
        return nullptr;
    case SS_DMA: return dma_state_problem(b, c.size);
    case SS_CYCLE_SCALE:
        if (savestate_get32(b) > 0xFFFFu || savestate_get32(b + 4) > 1 || savestate_get32(b + 8) > 1) return "cycle-scale record out of range";
        return nullptr;
    case SS_TIMING_TAIL: {
        if (savestate_get32(b) > MAX_READY_DISTANCE || savestate_get32(b + 4) > MAX_READY_DISTANCE) return "result-ready distance out of range";
        // After the 33 scoreboard bytes: the slot the next step consumes
        // (a register, 0..31), the previous and the pending load's target
        // (0..32, 32 = none) and the last access's stall.
        const uint8_t *t = b + 8 + 33;
        if (t[0] > 31) return "load-use slot out of range";
        if (t[1] > 32 || t[2] > 32) return "load target out of range";
        if (savestate_get32(t + 3) > 255) return "access stall out of range";
        return nullptr;
    }
    default: return nullptr;
    }
}

}  // namespace

bool savestate_chunk_check(const SaveStateChunk &c, uint32_t version, bool *seen18, bool *seen22, std::string *why) {
    auto refuse = [&](const char *what) {
        char b[96];
        std::snprintf(b, sizeof b, "chunk %u: %s (size %u)", c.type, what, c.size);
        *why = b;
        return false;
    };
    bool sized = true;
    switch (c.type) {
    case SS_CPU: sized = c.size == SAVESTATE_CPU_BODY || refuse("bad size"); break;
    case SS_RAM: sized = c.size == mem_ram_size() || refuse("RAM size differs"); break;
    case SS_SCRATCHPAD: sized = c.size == 1024 || refuse("bad size"); break;
    case SS_IRQ: sized = c.size == 8 || c.size == 12 || refuse("bad size"); break;
    case SS_TIMERS: sized = c.size == 48 || refuse("bad size"); break;
    case SS_CYCLES: sized = c.size == 8 || refuse("bad size"); break;
    case SS_GPU: sized = c.size == gpu_state_size() || refuse("bad size"); break;
    case SS_VRAM: sized = c.size == SAVESTATE_VRAM_BYTES || refuse("bad size"); break;
    case SS_SPU: sized = spu_state_size_ok(c.size) || refuse("bad size"); break;
    case SS_SPU_RAM: sized = c.size == spu_ram_size() || refuse("bad size"); break;
    case SS_CDROM: sized = cdrom_state_validate(c.data, c.size) || refuse("CD-ROM state refused"); break;
    case SS_DMA: sized = c.size == dma_state_size() || refuse("bad size"); break;
    case SS_SIO: sized = sio_state_check(c.data, c.size) || refuse("serial-port state refused"); break;
    case SS_DIRTY:
        sized = (c.size % 4 == 0 && c.size / 4 <= mem_dirty_page_words()) || refuse("bad size");
        break;
    case SS_MDEC: sized = mdec_state_check(c.data, c.size) || refuse("MDEC state refused"); break;
    case SS_ICACHE: sized = c.size == 4096 || refuse("bad size"); break;
    case SS_EXTRA: sized = mem_extra_blob_check(c.data, c.size) || refuse("extra-memory layout differs"); break;
    case SS_GAME_STARTED:
        if (c.size != 4 || c.data[0] > 1 || c.data[1] || c.data[2] || c.data[3]) return refuse("bad body");
        if (*seen18) return refuse("repeated");
        *seen18 = true;
        return true;
    case SS_CYCLE_SCALE: sized = c.size == 12 || refuse("bad size"); break;
    case SS_TIMING_TAIL: sized = c.size == SAVESTATE_TAIL_BODY || refuse("bad size"); break;
    case SS_CDIN: sized = (c.size >= 4 && c.size % 4 == 0) || refuse("bad size"); break;
    case SS_MODS:
        if (version < SAVESTATE_VERSION_MODS) return refuse("in a file before version 12");
        if (*seen22) return refuse("repeated");
        *seen22 = true;
        return state_mod_hooks().check(c.data, c.size) ? true : refuse("active mod set refused");
    default: return true;  // unknown types are skipped
    }
    if (!sized) return false;
    if (const char *problem = fields_problem(c)) return refuse(problem);
    return true;
}

namespace {

// Place of each known type in the writer's order. The loader applies the
// chunks in file order and some depend on earlier ones (the timing tail
// and the cycle-scale state are relative to the cycle counter, the dirty
// bitmap to the RAM it marks), so a known type comes at most once and in
// this order; unknown types may stand anywhere.
int writer_rank(uint32_t type) {
    static const uint32_t order[] = {SS_CPU,  SS_RAM,  SS_SCRATCHPAD, SS_EXTRA, SS_IRQ,    SS_TIMERS,
                                     SS_CYCLES, SS_GPU, SS_VRAM,     SS_SPU,   SS_SPU_RAM, SS_CDROM,
                                     SS_DMA,  SS_SIO,  SS_MDEC,       SS_ICACHE, SS_DIRTY, SS_GAME_STARTED,
                                     SS_CDIN, SS_TIMING_TAIL, SS_CYCLE_SCALE, SS_MODS};
    for (int i = 0; i < int(sizeof order / sizeof order[0]); i++)
        if (order[i] == type) return i;
    return -1;
}

}  // namespace

bool savestate_chunks_order_ok(const SaveStateParse &p, std::string *why) {
    int last = -1;
    uint32_t last_type = 0;
    bool seen[SS_MODS + 1] = {};
    for (const SaveStateChunk &c : p.chunks) {
        const int rank = writer_rank(c.type);
        if (rank < 0) continue;
        char b[96];
        if (seen[c.type]) {
            std::snprintf(b, sizeof b, "chunk %u: repeated", c.type);
            *why = b;
            return false;
        }
        if (rank < last) {
            std::snprintf(b, sizeof b, "chunk %u: out of order (after chunk %u)", c.type, last_type);
            *why = b;
            return false;
        }
        seen[c.type] = true;
        last = rank;
        last_type = c.type;
    }
    return true;
}

// ---- applying ----

namespace {

bool apply_chunk(const SaveStateChunk &c, CpuContext *ctx, SaveStateApplyTimes *t) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    double *bucket = &t->other;
    switch (c.type) {
    case SS_CPU:
        std::memcpy(ctx, c.data, SAVESTATE_CPU_BODY);
        gte_state_loaded(ctx);
        break;
    case SS_RAM:
        std::memcpy(mem_ram_base(), c.data, c.size);
        mem_code_epoch_bump();
        mem_kernel_bless_drop(0, c.size);
        // The native overlay epoch, validations and page sums move once,
        // in mem_dirty_frame_update after all chunks are in.
        bucket = &t->ram;
        break;
    case SS_SCRATCHPAD: std::memcpy(mem_scratchpad_base(), c.data, 1024); break;
    case SS_IRQ:
        irq_stat = savestate_get32(c.data);
        irq_mask = savestate_get32(c.data + 4);
        tmr_set_frame_cycles(c.size >= 12 ? savestate_get32(c.data + 8) : 0);
        break;
    case SS_TIMERS: {
        uint16_t counts[3], targets[3];
        uint32_t modes[3], a[3], b[3];
        std::memcpy(counts, c.data, 6);
        std::memcpy(modes, c.data + 6, 12);
        std::memcpy(targets, c.data + 18, 6);
        std::memcpy(a, c.data + 24, 12);
        std::memcpy(b, c.data + 36, 12);
        tmr_state_set(counts, modes, targets, a, b);
        break;
    }
    case SS_CYCLES:
        cpu_cycle_counter = savestate_get64(c.data);
        cpu_cycle_fraction = 0;
        // The devices stand at the restored time: nothing is left to step
        // between the clock's old value and the new one (a jump of years of
        // guest time would otherwise be stepped event by event).
        cpu_device_cycle = cpu_cycle_counter;
        cpu_schedule_mark_dirty();
        break;
    case SS_GPU: ok = gpu_state_restore(c.data, c.size) != 0; break;
    case SS_VRAM: {
        // rb_upload takes 16-bit pixels; the body may sit unaligned in a file image.
        static std::vector<uint16_t> pixels;
        pixels.resize(SAVESTATE_VRAM_BYTES / 2);
        std::memcpy(pixels.data(), c.data, SAVESTATE_VRAM_BYTES);
        rb_upload(0, 0, 1024, 512, pixels.data());
        bucket = &t->vram;
        break;
    }
    case SS_SPU: ok = spu_state_load(c.data, c.size); break;
    case SS_SPU_RAM:
        std::memcpy(spu_ram_ptr(), c.data, c.size);
        bucket = &t->spu_ram;
        break;
    case SS_CDROM: ok = cdrom_state_load(c.data, c.size); break;
    case SS_DMA: ok = dma_state_load(c.data, c.size) != 0; break;
    case SS_SIO: ok = sio_state_load(c.data, c.size) != 0; break;
    case SS_DIRTY: {
        uint32_t words[64] = {};
        std::memcpy(words, c.data, c.size);
        mem_dirty_restore(words, c.size / 4);
        break;
    }
    case SS_MDEC: ok = mdec_state_load(c.data, c.size); break;
    case SS_ICACHE:
        std::memcpy(icache_tags, c.data, 4096);
        ++icache_fill_count;
        break;
    case SS_EXTRA: ok = mem_extra_blob_restore(c.data, c.size) != 0; break;
    case SS_GAME_STARTED: cpu_game_started_flag = c.data[0] ? 1 : 0; break;
    case SS_CYCLE_SCALE: {
        uint32_t rec[3];
        std::memcpy(rec, c.data, 12);
        cpu_cycle_scale_restore(rec);
        break;
    }
    case SS_TIMING_TAIL:
        ctx->gte_ready = cpu_cycle_counter + savestate_get32(c.data);
        ctx->muldiv_ready = cpu_cycle_counter + savestate_get32(c.data + 4);
        std::memcpy(reinterpret_cast<uint8_t *>(ctx) + offsetof(CpuContext, load_delay), c.data + 8, 40);
        cpu_timing_tail_restored = true;
        break;
    case SS_CDIN: ok = spu_cdin_state_load(c.data, c.size); break;
    default: break;
    }
    *bucket += savestate_ms_since(t0);
    return ok;
}

}  // namespace

// Applies the checked chunks; false at the first that fails.
bool savestate_chunks_apply(const SaveStateParse &p, CpuContext *ctx, SaveStateApplyTimes *t, std::string *why) {
    for (const SaveStateChunk &c : p.chunks) {
        if (c.type == SS_MODS) continue;
        if (!apply_chunk(c, ctx, t)) {
            char b[64];
            std::snprintf(b, sizeof b, "chunk %u not applied", c.type);
            *why = b;
            return false;
        }
    }
    return true;
}
