// Writing, framing, checking and applying save-state images.
#include "state/savestate.h"
#include "state/mod_hooks.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/machine/extra_memory.h"
#include "core/machine/irq.h"
#include "core/exec/load_accel.h"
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
#include "base/paths.h"
#include "state/file_io.h"

uint64_t state_load_epoch = 0;

namespace {

constexpr uint32_t VRAM_BYTES = 1024 * 512 * 2;
constexpr uint32_t CPU_BODY = 524;
constexpr uint32_t TAIL_BODY = 48;

uint32_t codegen_hash = 0;
SaveStateLoadTiming last_timing{};

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
void put64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, 8); }
uint32_t get32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t get64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

uint32_t lzcr_of(uint32_t lzcs) { return gte_count_leading(static_cast<int32_t>(lzcs)); }

void cpu_body(const CpuContext *ctx, uint8_t *out) {
    // r0..r31, pc, HI, LO, COP0, GTE data, GTE control: the first 524 bytes
    // of the context in order.
    std::memcpy(out, ctx, CPU_BODY);
    uint32_t lzcs = ctx->gte.data[30];
    put32(out + 268 + 31 * 4, lzcr_of(lzcs));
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
    put32(out, ctx->gte_ready > now ? uint32_t(std::min<uint64_t>(ctx->gte_ready - now, 0xFFFFFFFFu)) : 0);
    put32(out + 4, ctx->muldiv_ready > now ? uint32_t(std::min<uint64_t>(ctx->muldiv_ready - now, 0xFFFFFFFFu)) : 0);
    std::memcpy(out + 8, reinterpret_cast<const uint8_t *>(ctx) + offsetof(CpuContext, load_delay), 40);
}

bool cycle_scale_written() { return cpu_load_accel_factor() != 1; }

struct ChunkPlan {
    uint32_t type;
    uint32_t size;
};

const StateModHooks kNoMods = {
    [] { return 1; },
    [] { return uint32_t(0); },
    [](uint32_t value) { return value == 0 ? 1 : 0; },
    [](uint8_t **blob, size_t *size) {
        *blob = nullptr;
        *size = 0;
        return 1;
    },
    [](const uint8_t *, size_t) { return 0; },
    [](const uint8_t *, size_t) {},
    [](const uint8_t *, size_t) {},
};
const StateModHooks *g_mod_hooks = &kNoMods;

// The active-mod-set blob of one write, freed with it.
struct ModBlob {
    uint8_t *data = nullptr;
    size_t size = 0;
    ModBlob() = default;
    ModBlob(const ModBlob &) = delete;
    ModBlob &operator=(const ModBlob &) = delete;
    ~ModBlob() { std::free(data); }
    bool take() { return g_mod_hooks->encode(&data, &size) != 0 && (size == 0 || (data && size <= 16u << 20)); }
};

std::vector<ChunkPlan> plan_chunks() {
    std::vector<ChunkPlan> p;
    p.push_back({SS_CPU, CPU_BODY});
    p.push_back({SS_RAM, mem_ram_size()});
    p.push_back({SS_SCRATCHPAD, 1024});
    if (mem_extra_blob_size()) p.push_back({SS_EXTRA, mem_extra_blob_size()});
    p.push_back({SS_IRQ, 12});
    p.push_back({SS_TIMERS, 48});
    p.push_back({SS_CYCLES, 8});
    p.push_back({SS_GPU, gpu_state_size()});
    p.push_back({SS_VRAM, VRAM_BYTES});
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
    p.push_back({SS_TIMING_TAIL, TAIL_BODY});
    if (cycle_scale_written()) p.push_back({SS_CYCLE_SCALE, 12});
    return p;
}

bool fill_body(const CpuContext *ctx, uint32_t type, uint8_t *out, uint32_t size) {
    switch (type) {
    case SS_CPU: cpu_body(ctx, out); return true;
    case SS_RAM:
        if (!mem_ram_base()) return false;
        std::memcpy(out, mem_ram_base(), size);
        return true;
    case SS_SCRATCHPAD: std::memcpy(out, mem_scratchpad_base(), 1024); return true;
    case SS_EXTRA: mem_extra_blob_write(out); return true;
    case SS_IRQ:
        put32(out, irq_stat);
        put32(out + 4, irq_mask);
        put32(out + 8, tmr_frame_cycles());
        return true;
    case SS_TIMERS:
        timers_body(out);
        // The cycle counter chunk reads the clock after any flush.
        cpu_flush_deferred_cycles();
        return true;
    case SS_CYCLES: put64(out, cpu_cycle_counter); return true;
    case SS_GPU: return gpu_state_write(out) != 0;
    case SS_VRAM:
        // A hardware renderer holds the newest pixels itself (the CPU copy
        // is brought up to date only when something reads it back): ask it.
        if (uint16_t *v = gpu_vram(); v && rb_backend_kind() == RB_KIND_SOFTWARE) std::memcpy(out, v, VRAM_BYTES);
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
        for (uint32_t i = 0; i < size / 4; i++) put32(out + 4 * i, mem_dirty_page_word(i));
        return true;
    case SS_GAME_STARTED:
        put32(out, cpu_game_started() ? 1u : 0u);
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
        if (get32(b) != 0) return "r0 is not zero";
        return nullptr;
    case SS_IRQ:
        if (c.size >= 12 && get32(b + 8) > MAX_FRAME_ACCUMULATOR) return "frame cycle accumulator out of range";
        return nullptr;
    case SS_TIMERS:
        for (int i = 0; i < 3; i++) {
            // 13 mode bits, the flag in bit 16 and the 2-bit state in 17..18.
            if (get32(b + 6 + 4 * i) & ~0x71FFFu) return "counter mode word out of range";
            if (get32(b + 24 + 4 * i) > 1) return "counter toggle out of range";
        }
        if (get32(b + 36) >= 5 || get32(b + 40) >= MAX_LINE_REMAINDER || get32(b + 44) >= 8)
            return "counter prescaler remainder out of range";
        return nullptr;
    case SS_CYCLES:
        if (get64(b) >= MAX_CYCLE_COUNTER) return "cycle counter out of range";
        return nullptr;
    case SS_DMA: return dma_state_problem(b, c.size);
    case SS_CYCLE_SCALE:
        if (get32(b) > 0xFFFFu || get32(b + 4) > 1 || get32(b + 8) > 1) return "cycle-scale record out of range";
        return nullptr;
    case SS_TIMING_TAIL: {
        if (get32(b) > MAX_READY_DISTANCE || get32(b + 4) > MAX_READY_DISTANCE) return "result-ready distance out of range";
        // After the 33 scoreboard bytes: the slot the next step consumes
        // (a register, 0..31), the previous and the pending load's target
        // (0..32, 32 = none) and the last access's stall.
        const uint8_t *t = b + 8 + 33;
        if (t[0] > 31) return "load-use slot out of range";
        if (t[1] > 32 || t[2] > 32) return "load target out of range";
        if (get32(t + 3) > 255) return "access stall out of range";
        return nullptr;
    }
    default: return nullptr;
    }
}

bool body_ok(const SaveStateChunk &c, uint32_t version, bool *seen18, bool *seen22, std::string *why) {
    auto refuse = [&](const char *what) {
        char b[96];
        std::snprintf(b, sizeof b, "chunk %u: %s (size %u)", c.type, what, c.size);
        *why = b;
        return false;
    };
    bool sized = true;
    switch (c.type) {
    case SS_CPU: sized = c.size == CPU_BODY || refuse("bad size"); break;
    case SS_RAM: sized = c.size == mem_ram_size() || refuse("RAM size differs"); break;
    case SS_SCRATCHPAD: sized = c.size == 1024 || refuse("bad size"); break;
    case SS_IRQ: sized = c.size == 8 || c.size == 12 || refuse("bad size"); break;
    case SS_TIMERS: sized = c.size == 48 || refuse("bad size"); break;
    case SS_CYCLES: sized = c.size == 8 || refuse("bad size"); break;
    case SS_GPU: sized = c.size == gpu_state_size() || refuse("bad size"); break;
    case SS_VRAM: sized = c.size == VRAM_BYTES || refuse("bad size"); break;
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
    case SS_TIMING_TAIL: sized = c.size == TAIL_BODY || refuse("bad size"); break;
    case SS_CDIN: sized = (c.size >= 4 && c.size % 4 == 0) || refuse("bad size"); break;
    case SS_MODS:
        if (version < SAVESTATE_VERSION_MODS) return refuse("in a file before version 12");
        if (*seen22) return refuse("repeated");
        *seen22 = true;
        return g_mod_hooks->check(c.data, c.size) ? true : refuse("active mod set refused");
    default: return true;  // unknown types are skipped
    }
    if (!sized) return false;
    if (const char *problem = fields_problem(c)) return refuse(problem);
    return true;
}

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

bool order_ok(const SaveStateParse &p, std::string *why) {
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

struct ApplyTimes {
    double ram = 0, vram = 0, spu_ram = 0, other = 0;
};

bool apply_chunk(const SaveStateChunk &c, CpuContext *ctx, ApplyTimes *t) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    double *bucket = &t->other;
    switch (c.type) {
    case SS_CPU:
        std::memcpy(ctx, c.data, CPU_BODY);
        gte_state_loaded(ctx);
        break;
    case SS_RAM:
        std::memcpy(mem_ram_base(), c.data, c.size);
        mem_code_epoch_bump();
        mem_kernel_bless_drop(0, c.size);
        core_services.ovl_code_epoch_bump();
        core_services.ovl_invalidate_validations();
        bucket = &t->ram;
        break;
    case SS_SCRATCHPAD: std::memcpy(mem_scratchpad_base(), c.data, 1024); break;
    case SS_IRQ:
        irq_stat = get32(c.data);
        irq_mask = get32(c.data + 4);
        tmr_set_frame_cycles(c.size >= 12 ? get32(c.data + 8) : 0);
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
        cpu_cycle_counter = get64(c.data);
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
        pixels.resize(VRAM_BYTES / 2);
        std::memcpy(pixels.data(), c.data, VRAM_BYTES);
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
        ctx->gte_ready = cpu_cycle_counter + get32(c.data);
        ctx->muldiv_ready = cpu_cycle_counter + get32(c.data + 4);
        std::memcpy(reinterpret_cast<uint8_t *>(ctx) + offsetof(CpuContext, load_delay), c.data + 8, 40);
        cpu_timing_tail_restored = true;
        break;
    case SS_CDIN: ok = spu_cdin_state_load(c.data, c.size); break;
    default: break;
    }
    *bucket += ms_since(t0);
    return ok;
}

bool set_error(std::string *error, const std::string &text) {
    if (error) *error = text;
    return false;
}

bool load_image(const uint8_t *image, size_t size, uint32_t bios_id, uint32_t entry_id, CpuContext *ctx,
                bool (*resume_ok)(uint32_t pc), std::string *error, bool *rollback_failed);

// Applies the checked chunks; false at the first that fails.
bool apply_all(const SaveStateParse &p, CpuContext *ctx, ApplyTimes *t, std::string *why) {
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

}  // namespace

void savestate_set_codegen_hash(uint32_t hash) { codegen_hash = hash; }
uint32_t savestate_codegen_hash() { return codegen_hash; }

uint32_t savestate_profile_word() {
    const uint32_t ram = mem_ram_size() > 0x200000u ? SAVESTATE_PROFILE_RAM_8M : SAVESTATE_PROFILE_RAM_2M;
    return mem_extra_layout_hash() ^ g_mod_hooks->fingerprint() ^ ram;
}

void state_set_mod_hooks(const StateModHooks *hooks) { g_mod_hooks = hooks ? hooks : &kNoMods; }
const StateModHooks &state_mod_hooks() { return *g_mod_hooks; }

SaveStateLoadTiming savestate_last_load_timing() { return last_timing; }

bool savestate_parse(const uint8_t *image, size_t size, SaveStateParse *out) {
    out->chunks.clear();
    out->inflated.clear();
    out->inflate_ms = 0;
    out->error.clear();
    auto fail = [&](const char *text) {
        out->error = text;
        out->chunks.clear();
        out->inflated.clear();
        return false;
    };
    if (!image || size < SAVESTATE_HEADER_SIZE) return fail("missing_or_truncated");
    if (size > SAVESTATE_MAX_IMAGE) return fail("too_large");
    std::memcpy(&out->header, image, SAVESTATE_HEADER_SIZE);
    const SaveStateHeader &h = out->header;
    if (h.chunk_count < 1 || h.chunk_count > SAVESTATE_MAX_CHUNKS) return fail("chunk count out of range");
    // First pass: frame every chunk and add up what the known ones inflate
    // to, so a file of small streams that claim huge bodies is refused
    // before any memory is taken for them. Unknown types are skipped
    // without inflating them: nothing reads their bodies.
    struct Frame {
        uint32_t type, encoding;
        const uint8_t *body;
        uint64_t stored;
        uint32_t raw;
    };
    std::vector<Frame> frames;
    size_t pos = SAVESTATE_HEADER_SIZE;
    uint64_t inflated_total = 0;
    try {
        frames.reserve(h.chunk_count);
        for (uint32_t i = 0; i < h.chunk_count; i++) {
            if (size - pos < SAVESTATE_CHUNK_HEADER_SIZE) return fail("chunk header truncated");
            Frame f{};
            f.type = get32(image + pos);
            f.encoding = get32(image + pos + 4);
            f.stored = get64(image + pos + 8);
            pos += SAVESTATE_CHUNK_HEADER_SIZE;
            if (f.stored > SAVESTATE_MAX_BODY || f.stored > size - pos) return fail("chunk body truncated or too long");
            f.body = image + pos;
            pos += size_t(f.stored);
            if (f.encoding == 1 && h.version >= 4) {
                if (f.stored < 4) return fail("compressed chunk too short");
                f.raw = get32(f.body);
                if (f.raw < 1 || f.raw > SAVESTATE_MAX_BODY) return fail("compressed chunk length out of range");
                if (savestate_chunk_type_known(f.type)) inflated_total += f.raw;
            } else if (f.encoding != 0) {
                return fail("unknown chunk encoding");
            }
            if (inflated_total > SAVESTATE_MAX_INFLATED) return fail("chunks inflate to more than 64 MiB in all");
            frames.push_back(f);
        }
        out->chunks.reserve(frames.size());
        out->inflated.reserve(frames.size());
        for (const Frame &f : frames) {
            SaveStateChunk c{f.type, f.encoding, f.body, uint32_t(f.stored)};
            if (f.encoding == 1) {
                if (!savestate_chunk_type_known(f.type)) {
                    // Framed and skipped: an unknown body is never read.
                    c.data = nullptr;
                    c.size = 0;
                    out->chunks.push_back(c);
                    continue;
                }
                auto t0 = std::chrono::steady_clock::now();
                std::vector<uint8_t> buf(f.raw);
                z_stream zs{};
                if (inflateInit(&zs) != Z_OK) return fail("inflate failed");
                zs.next_in = const_cast<Bytef *>(f.body + 4);
                zs.avail_in = uInt(f.stored - 4);
                zs.next_out = buf.data();
                zs.avail_out = f.raw;
                int rc = inflate(&zs, Z_FINISH);
                const bool exact = rc == Z_STREAM_END && zs.total_out == f.raw;
                inflateEnd(&zs);
                out->inflate_ms += ms_since(t0);
                if (!exact) return fail("compressed chunk does not inflate to its length");
                out->inflated.push_back(std::move(buf));
                c.data = out->inflated.back().data();
                c.size = f.raw;
            }
            out->chunks.push_back(c);
        }
    } catch (const std::bad_alloc &) {
        return fail("out of memory while reading the chunks");
    }
    return true;
}

bool savestate_header_check(const uint8_t *image, size_t size, uint32_t bios_id, uint32_t entry_id,
                            std::string *reasons) {
    std::string r;
    auto add = [&](const char *fmt, auto... v) {
        char b[96];
        std::snprintf(b, sizeof b, fmt, v...);
        if (!r.empty()) r += ',';
        r += b;
    };
    bool hard = false;
    if (!image || size < SAVESTATE_HEADER_SIZE) {
        r = "missing_or_truncated";
        hard = true;
    } else if (size > SAVESTATE_MAX_IMAGE) {
        r = "too_large";
        hard = true;
    }
    if (!hard) {
        SaveStateHeader h;
        std::memcpy(&h, image, sizeof h);
        if (h.magic != SAVESTATE_MAGIC) add("magic=%08X(want %08X)", h.magic, SAVESTATE_MAGIC);
        const uint32_t running = savestate_profile_word();
        // With the layout and RAM size agreeing, the mod fingerprint the file
        // was saved with.
        const uint32_t x = running ^ g_mod_hooks->fingerprint() ^ h.profile;
        if (!g_mod_hooks->fingerprint_accepts(x)) {
            const uint32_t flip = SAVESTATE_PROFILE_RAM_8M ^ SAVESTATE_PROFILE_RAM_2M;
            if (running == (h.profile ^ flip)) {
                const bool running8 = mem_ram_size() > 0x200000u;
                add("main_ram=%uMiB(want %uMiB)", running8 ? 2u : 8u, running8 ? 8u : 2u);
            } else {
                add("%s", "enhancement_memory_layout_or_execution_profile_or_host_provider");
            }
        } else {
            if (h.version < SAVESTATE_VERSION || h.version > SAVESTATE_VERSION_MODS)
                add("version=%u(want %u..%u)", h.version, SAVESTATE_VERSION, SAVESTATE_VERSION_MODS);
            if (h.bios_id != bios_id) add("bios=%08X(want %08X)", h.bios_id, bios_id);
            if (h.entry_id != entry_id) add("entry=%08X(want %08X)", h.entry_id, entry_id);
            if (h.codegen_hash != codegen_hash) add("codegen_hash=%08X(want %08X)", h.codegen_hash, codegen_hash);
            if (h.abi_tag != SAVESTATE_ABI_TAG) add("abi_tag=%d(want %d)", int(h.abi_tag), int(SAVESTATE_ABI_TAG));
            if (h.codegen_version != SAVESTATE_CODEGEN_VERSION)
                add("codegen_ver=%u(want %u)", h.codegen_version, SAVESTATE_CODEGEN_VERSION);
        }
    }
    if (reasons) *reasons = r;
    return r.empty();
}

size_t savestate_presize() {
    size_t n = SAVESTATE_HEADER_SIZE;
    for (const ChunkPlan &c : plan_chunks()) n += SAVESTATE_CHUNK_HEADER_SIZE + c.size;
    ModBlob mods;
    if (mods.take() && mods.size) n += SAVESTATE_CHUNK_HEADER_SIZE + mods.size;
    return n;
}

namespace {

// Stored form of one body for a file: a u32 raw length and a zlib stream
// (level 1) for 256 bytes or more, else the raw bytes.
struct Packed {
    uint32_t encoding = 0;
    std::vector<uint8_t> bytes;
};

void pack_body(const uint8_t *body, uint32_t size, Packed *out) {
    out->encoding = 0;
    out->bytes.clear();
    if (size < SAVESTATE_COMPRESS_MIN) return;
    out->bytes.resize(4 + compressBound(uLong(size)));
    uLongf len = uLongf(out->bytes.size() - 4);
    if (compress2(out->bytes.data() + 4, &len, body, uLong(size), 1) != Z_OK) {
        out->bytes.clear();
        return;
    }
    put32(out->bytes.data(), size);
    out->bytes.resize(4 + len);
    out->encoding = 1;
}

// Re-frames an uncompressed image with its large bodies compressed; the
// biggest bodies (RAM, VRAM, sound RAM) are packed on threads of their own.
bool compress_image(const std::vector<uint8_t> &raw, std::vector<uint8_t> *out) {
    SaveStateParse p;
    if (!savestate_parse(raw.data(), raw.size(), &p)) return false;
    std::vector<Packed> packed(p.chunks.size());
    std::vector<std::thread> workers;
    for (size_t i = 0; i < p.chunks.size(); i++) {
        const SaveStateChunk &c = p.chunks[i];
        if (c.size >= 256 * 1024) {
            try {
                workers.emplace_back(pack_body, c.data, c.size, &packed[i]);
                continue;
            } catch (...) {
            }
        }
        pack_body(c.data, c.size, &packed[i]);
    }
    for (std::thread &t : workers) t.join();
    size_t total = SAVESTATE_HEADER_SIZE;
    for (size_t i = 0; i < p.chunks.size(); i++)
        total += SAVESTATE_CHUNK_HEADER_SIZE + (packed[i].encoding ? packed[i].bytes.size() : p.chunks[i].size);
    out->resize(total);
    uint8_t *w = out->data();
    std::memcpy(w, raw.data(), SAVESTATE_HEADER_SIZE);
    w += SAVESTATE_HEADER_SIZE;
    for (size_t i = 0; i < p.chunks.size(); i++) {
        const SaveStateChunk &c = p.chunks[i];
        const bool z = packed[i].encoding == 1;
        const uint64_t stored = z ? packed[i].bytes.size() : c.size;
        put32(w, c.type);
        put32(w + 4, z ? 1 : 0);
        put64(w + 8, stored);
        std::memcpy(w + SAVESTATE_CHUNK_HEADER_SIZE, z ? packed[i].bytes.data() : c.data, stored);
        w += SAVESTATE_CHUNK_HEADER_SIZE + stored;
    }
    return true;
}

}  // namespace

bool savestate_write_image(const CpuContext *ctx, uint32_t bios_id, uint32_t entry_id, bool compress,
                           std::vector<uint8_t> *out) {
    if (!ctx || !out) return false;
    if (compress) {
        std::vector<uint8_t> raw;
        if (!savestate_write_image(ctx, bios_id, entry_id, false, &raw)) return false;
        return compress_image(raw, out);
    }
    // Every device up to the current guest time.
    cpu_flush_deferred_cycles();
    cpu_run_events();
    spu_sync();
    if (!g_mod_hooks->entries_ready()) return false;
    std::vector<ChunkPlan> plan = plan_chunks();
    ModBlob mods;
    if (!mods.take()) return false;
    if (mods.size) plan.push_back({SS_MODS, uint32_t(mods.size)});
    size_t total = SAVESTATE_HEADER_SIZE;
    for (const ChunkPlan &c : plan) total += SAVESTATE_CHUNK_HEADER_SIZE + c.size;
    out->resize(total);
    uint8_t *w = out->data();
    SaveStateHeader h{SAVESTATE_MAGIC,     mods.size ? SAVESTATE_VERSION_MODS : SAVESTATE_VERSION, bios_id,
                      entry_id,            codegen_hash,              SAVESTATE_ABI_TAG,
                      SAVESTATE_CODEGEN_VERSION, uint32_t(plan.size()), savestate_profile_word()};
    std::memcpy(w, &h, sizeof h);
    w += sizeof h;
    for (const ChunkPlan &c : plan) {
        put32(w, c.type);
        put32(w + 4, 0);
        put64(w + 8, c.size);
        w += SAVESTATE_CHUNK_HEADER_SIZE;
        if (c.type == SS_MODS) {
            std::memcpy(w, mods.data, c.size);
        } else if (!fill_body(ctx, c.type, w, c.size)) {
            out->clear();
            return false;
        }
        w += c.size;
    }
    return true;
}

bool savestate_save_blob(const CpuContext *ctx, uint32_t bios_id, uint32_t entry_id, std::vector<uint8_t> *out) {
    return savestate_write_image(ctx, bios_id, entry_id, false, out);
}

bool savestate_save_file(const CpuContext *ctx, uint32_t bios_id, uint32_t entry_id, const std::string &path,
                         std::string *error) {
    std::vector<uint8_t> image;
    bool written = false;
    try {
        written = savestate_write_image(ctx, bios_id, entry_id, true, &image);
    } catch (const std::bad_alloc &) {
        written = false;
    }
    if (!written) return set_error(error, "state could not be serialised");
    // Through host_atomic_write: a slot file that is a symbolic link has its
    // target replaced (atomically in the target's folder), so the link stays.
    std::string why;
    if (!host_atomic_write_through(path, image.data(), image.size(), &why)) return set_error(error, why);
    return true;
}

bool savestate_load_image(const uint8_t *image, size_t size, uint32_t bios_id, uint32_t entry_id, CpuContext *ctx,
                          bool (*resume_ok)(uint32_t pc), std::string *error, bool *rollback_failed) {
    if (rollback_failed) *rollback_failed = false;
    try {
        return load_image(image, size, bios_id, entry_id, ctx, resume_ok, error, rollback_failed);
    } catch (const std::bad_alloc &) {
        // Only the checks and the undo image allocate, all before the first
        // chunk is applied: the machine is untouched.
        std::fprintf(stderr, "boot_state: reject — out of memory\n");
        return set_error(error, "out of memory");
    }
}

namespace {

bool load_image(const uint8_t *image, size_t size, uint32_t bios_id, uint32_t entry_id, CpuContext *ctx,
                bool (*resume_ok)(uint32_t pc), std::string *error, bool *rollback_failed) {
    auto t0 = std::chrono::steady_clock::now();
    if (!ctx) return set_error(error, "no CPU context");
    if (!g_mod_hooks->entries_ready()) return set_error(error, "mods not ready");
    std::string reasons;
    if (!savestate_header_check(image, size, bios_id, entry_id, &reasons)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", reasons.empty() ? "unknown" : reasons.c_str());
        return set_error(error, reasons);
    }
    SaveStateParse p;
    if (!savestate_parse(image, size, &p)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", p.error.c_str());
        return set_error(error, p.error);
    }
    // Every body checked before anything is applied.
    bool seen[256] = {};
    bool seen18 = false, seen22 = false;
    std::string why;
    for (const SaveStateChunk &c : p.chunks) {
        if (!body_ok(c, p.header.version, &seen18, &seen22, &why)) {
            std::fprintf(stderr, "boot_state: reject — %s\n", why.c_str());
            return set_error(error, why);
        }
        if (c.type < 256) seen[c.type] = true;
    }
    if (!order_ok(p, &why)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", why.c_str());
        return set_error(error, why);
    }
    for (uint32_t t = 1; t <= 15; t++)
        if (!seen[t]) {
            char b[48];
            std::snprintf(b, sizeof b, "chunk %u missing", t);
            std::fprintf(stderr, "boot_state: reject — %s\n", b);
            return set_error(error, b);
        }
    if (mem_extra_blob_size() && !seen[SS_EXTRA]) return set_error(error, "chunk 17 missing");
    if (p.header.version >= 9 && !seen[SS_GAME_STARTED]) return set_error(error, "chunk 18 missing");
    if ((p.header.version == SAVESTATE_VERSION_MODS || g_mod_hooks->fingerprint() != 0) && !seen[SS_MODS])
        return set_error(error, "chunk 22 missing");

    // Undo image of the running machine: a device that still refuses its
    // body, or a refused resume pc, puts everything back.
    std::vector<uint8_t> undo;
    if (!savestate_save_blob(ctx, bios_id, entry_id, &undo)) return set_error(error, "cannot capture rollback");
    ApplyTimes times;
    bool ok = apply_all(p, ctx, &times, &why);
    if (ok && resume_ok && !resume_ok(ctx->pc)) {
        char b[64];
        std::snprintf(b, sizeof b, "restored resume pc=0x%08X", ctx->pc);
        std::fprintf(stderr, "boot_state: reject %s\n", b);
        why = b;
        ok = false;
    }
    if (!ok) {
        SaveStateParse back;
        ApplyTimes ignored;
        std::string unused;
        const bool restored =
            savestate_parse(undo.data(), undo.size(), &back) && apply_all(back, ctx, &ignored, &unused);
        cpu_timing_tail_restored = false;
        std::fprintf(stderr, "boot_state: reject — %s\n", why.c_str());
        if (!restored) {
            std::fprintf(stderr, "boot_state: the machine could not be put back as it was before the load (%s)\n",
                         back.error.empty() ? unused.c_str() : back.error.c_str());
            if (rollback_failed) *rollback_failed = true;
            why += "; the machine could not be put back";
        }
        return set_error(error, why);
    }
    for (const SaveStateChunk &c : p.chunks)
        if (c.type == SS_MODS) g_mod_hooks->chunk_apply(c.data, c.size);
    mem_dirty_frame_update();
    g_mod_hooks->loaded_notify(image, size);
    last_timing = {p.inflate_ms, times.ram, times.vram, times.spu_ram, times.other, ms_since(t0)};
    return true;
}

}  // namespace

bool savestate_load_blob(const uint8_t *image, size_t size, uint32_t bios_id, uint32_t entry_id, CpuContext *ctx) {
    return savestate_load_image(image, size, bios_id, entry_id, ctx, nullptr);
}

bool savestate_load_file(const std::string &path, uint32_t bios_id, uint32_t entry_id, CpuContext *ctx,
                         bool (*resume_ok)(uint32_t pc), std::string *error, bool *rollback_failed) {
    if (rollback_failed) *rollback_failed = false;
    std::vector<uint8_t> data;
    std::string why;
    bool read = false;
    try {
        read = state_read_file(path, SAVESTATE_HEADER_SIZE, SAVESTATE_MAX_IMAGE, &data, &why);
    } catch (const std::bad_alloc &) {
        why = "out of memory";
    }
    if (!read) {
        std::fprintf(stderr, "boot_state: reject — %s %s\n", why.c_str(), path.c_str());
        return set_error(error, why);
    }
    return savestate_load_image(data.data(), data.size(), bios_id, entry_id, ctx, resume_ok, error, rollback_failed);
}
