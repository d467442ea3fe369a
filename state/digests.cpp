// Named CRC-32 digests of the machine's parts, for the self-check and for
// comparing two runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/crc32.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/machine/irq.h"
#include "core/machine/timers.h"
#include "core/machine/timing_models.h"
#include "gpu/core/gpu.h"
#include "gte/engine/gte.h"
#include "input/sio_state.h"
#include "media/cdrom/cdrom_state.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"
#include "state/mod_hooks.h"
#include "state/selfcheck.h"
#include "base/env_switch.h"

// Null unless someone installs a hook. It receives the finished set just before the caller does;
// core is already folded by then, so changing cpu here does not change core.
void (*selfcheck_digest_tamper)(SelfcheckDigestSet *set) = nullptr;

namespace {

// -1 means the switch has not been read yet; 0 or 1 is the cached answer, so the environment is
// read once until a reread is requested.
int regs_only = -1;

bool spu_regs_only() {
    if (regs_only < 0) {
        regs_only = env_switch_on_now("PSX_RB_SPU_DIG_REGS_ONLY", EnvSwitch::Exactly1) ? 1 : 0;
        if (regs_only)
            std::fprintf(stderr, "quorvanix: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in "
                                 "spu/aux)\n");
    }
    return regs_only == 1;
}

// Scratch buffers kept between calls: the per-frame path allocates only
// while they grow.
std::vector<uint8_t> dev_buf, gpu_buf, cd_buf, sio_buf;

// Makes room for `n` bytes; false when the buffer cannot grow (the device's
// digest is then 0 on both sides of a comparison, never an exception out of
// the per-frame path).
bool fit(std::vector<uint8_t> &buf, size_t n) {
    // Buffers grow but do not shrink, so size() can exceed n after a larger state. Callers must
    // hash n bytes, not the whole vector, or stale bytes would enter the digest.
    if (buf.size() >= n) return true;
    try {
        buf.resize(n);
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::length_error &) {
        return false;
    }
    return true;
}

// Callers start from 0xFFFFFFFF, pass the running value through each call and invert it at the
// end. The order of the calls is therefore part of the digest's definition.
uint32_t upd(uint32_t c, const void *p, size_t n) { return host_crc32_update(c, p, n); }

void digest_core(const CpuContext *ctx, SelfcheckDigestSet *d) {
    uint32_t c = 0xFFFFFFFFu;
    // Four constant zero bytes hold a place in the stream between the general registers and hi.
    // They are the same for every state, but removing them would change every cpu digest.
    const uint32_t zero_pc = 0;
    c = upd(c, ctx->gpr, 128);
    c = upd(c, &zero_pc, 4);
    c = upd(c, &ctx->hi, 4);
    c = upd(c, &ctx->lo, 4);
    // On a MIPS processor these coprocessor 0 registers are Status, Cause and EPC; the rest of
    // cop0 is not hashed.
    c = upd(c, &ctx->cop0[12], 4);
    c = upd(c, &ctx->cop0[13], 4);
    c = upd(c, &ctx->cop0[14], 4);
    // The geometry registers in the form the guest reads them: a register
    // the engine derives on read (LZCR after reset, for one) counts by its
    // read value, not by the bits left in the context.
    GteRegisters gte = ctx->gte;
    // Normalizing works on a local copy, so taking a digest leaves the running context unchanged.
    gte_regs_normalize(&gte);
    c = upd(c, gte.data, 128);
    c = upd(c, gte.ctrl, 128);
    d->cpu = ~c;

    c = 0xFFFFFFFFu;
    const uint64_t cycles = cpu_cycle_counter;
    const uint32_t fc = tmr_frame_cycles();
    c = upd(c, &cycles, 8);
    c = upd(c, &irq_stat, 4);
    c = upd(c, &irq_mask, 4);
    c = upd(c, &fc, 4);
    c = upd(c, icache_tags, 4096);
    d->clk = ~c;

    uint16_t counts[3], targets[3];
    uint32_t modes[3], a[3], b[3];
    // The byte counts below follow from three timers: 6 for an array of 16-bit values, 12 for one
    // of 32-bit values.
    tmr_snapshot(counts, modes, targets, a, b);
    c = 0xFFFFFFFFu;
    c = upd(c, counts, 6);
    c = upd(c, modes, 12);
    c = upd(c, targets, 6);
    c = upd(c, a, 12);
    c = upd(c, b, 12);
    d->tim = ~c;

    d->ram = mem_ram_base() ? ~upd(0xFFFFFFFFu, mem_ram_base(), mem_ram_size()) : 0;

    const uint32_t words = mem_dirty_page_words();
    if (words) {
        c = 0xFFFFFFFFu;
        for (uint32_t i = 0; i < words; i++) {
            const uint32_t w = mem_dirty_page_word(i);
            c = upd(c, &w, 4);
        }
        d->dirty = ~c;
    } else {
        d->dirty = 0;
    }
    c = 0xFFFFFFFFu;
    // core is a digest of digests: it hashes the five values above as 20 bytes, so a change in one
    // of them shows in core without hashing RAM twice. The devices hashed elsewhere do not enter
    // it.
    for (uint32_t v : {d->cpu, d->clk, d->tim, d->ram, d->dirty}) c = upd(c, &v, 4);
    // The mods' own state, when the active set offers a digest of it.
    const StateModHooks &mods = state_mod_hooks();
    // The value is appended only while the mods offer one, so an active digest that happens to be
    // 0 still gives a different core from no digest at all.
    d->mod = 0;
    if (mods.state_digest_active()) {
        d->mod = mods.state_digest();
        c = upd(c, &d->mod, 4);
    }
    d->core = ~c;
}

// Combines the GPU state blob with video memory. A blob that cannot be buffered or written makes
// the whole result 0, while a missing VRAM pointer just leaves the pixels out.
uint32_t digest_av() {
    const uint32_t size = gpu_state_size();
    uint32_t c = 0xFFFFFFFFu;
    if (size) {
        if (!fit(gpu_buf, size)) return 0;
        if (!gpu_state_write(gpu_buf.data())) return 0;
        // The blob's last 12 bytes hold host bookkeeping, not guest state.
        if (size > 11) std::memset(gpu_buf.data() + size - 12, 0, 12);
        c = upd(c, gpu_buf.data(), size);
    }
    if (const uint16_t *v = gpu_vram()) c = upd(c, v, 1024 * 512 * 2);
    return ~c;
}

// Works in two steps: the saved state is reduced to one CRC, then that value is hashed together
// with sound RAM. The registers-only switch skips the RAM but keeps the second step.
uint32_t digest_spu() {
    uint32_t s = 0;
    if (uint32_t n = spu_state_size()) {
        if (!fit(dev_buf, n)) return 0;
        spu_state_save(dev_buf.data());
        s = host_crc32(dev_buf.data(), n);
    }
    uint32_t x = upd(0xFFFFFFFFu, &s, 4);
    if (!spu_regs_only() && spu_ram_ptr() && spu_ram_size()) x = upd(x, spu_ram_ptr(), spu_ram_size());
    return ~x;
}

// dev_buf serves both devices, so the sound digest must be complete before the MDEC state
// overwrites the buffer. Without MDEC state, or without room for it, m stays 0 and is still
// hashed.
uint32_t digest_aux() {
    const uint32_t spu = digest_spu();
    uint32_t m = 0;
    if (uint32_t n = mdec_state_size()) {
        if (fit(dev_buf, n)) {
            mdec_state_save(dev_buf.data());
            m = host_crc32(dev_buf.data(), n);
        }
    }
    return ~upd(upd(0xFFFFFFFFu, &spu, 4), &m, 4);
}

uint32_t digest_cd() {
    const uint32_t n = cdrom_state_size();
    if (!n) return 0;
    if (!fit(cd_buf, n)) return 0;
    if (!cdrom_state_save(cd_buf.data(), n)) return 0;
    return host_crc32(cd_buf.data(), n);
}

uint32_t digest_dma() {
    const uint32_t n = dma_state_size();
    if (!n) return 0;
    if (!fit(dev_buf, n)) return 0;
    dma_state_save(dev_buf.data());
    return host_crc32(dev_buf.data(), n);
}

// Splits one saved blob into four digests using end offsets. With offsets 10, 30, 70, 90, 100,
// sioR covers bytes 0 to 9, sioP 10 to 29, sioM 30 to 69 and sioT 70 to 89; the final 10 bytes
// enter none of them.
void digest_sio(SelfcheckDigestSet *d) {
    d->sioR = d->sioP = d->sioM = d->sioT = 0;
    const uint32_t n = sio_state_size();
    if (!n) return;
    if (!fit(sio_buf, n)) return;
    sio_state_write(sio_buf.data());
    uint32_t l[5];
    sio_state_layout(l);
    // The offsets must ascend and end at the blob size. Otherwise the unsigned subtractions below
    // could wrap and read past the buffer, so all four digests stay 0.
    if (l[4] != n || !(l[0] <= l[1] && l[1] <= l[2] && l[2] <= l[3] && l[3] <= l[4])) return;
    d->sioR = host_crc32(sio_buf.data(), l[0]);
    d->sioP = host_crc32(sio_buf.data() + l[0], l[1] - l[0]);
    d->sioM = host_crc32(sio_buf.data() + l[1], l[2] - l[1]);
    d->sioT = host_crc32(sio_buf.data() + l[2], l[3] - l[2]);
}

}  // namespace

void selfcheck_digest_reread_switches() { regs_only = -1; }

// With a null ctx the members filled by digest_core, including ram and core, stay 0 while the
// device digests are still taken.
void selfcheck_digest_parts(const CpuContext *ctx, SelfcheckDigestSet *out) {
    SelfcheckDigestSet d{};
    if (ctx) digest_core(ctx, &d);
    d.av = digest_av();
    d.aux = digest_aux();
    d.cd = digest_cd();
    d.spad = ~upd(0xFFFFFFFFu, mem_scratchpad_base(), 1024);
    d.dma = digest_dma();
    digest_sio(&d);
    if (selfcheck_digest_tamper) selfcheck_digest_tamper(&d);
    *out = d;
}

// Returns how many parts differ and lists their names, separated by commas, in table order.
// Neither core nor mod is in the table, so they are not named or counted.
int selfcheck_digest_detail(const SelfcheckDigestSet &a, const SelfcheckDigestSet &b, char *text, size_t size) {
    struct Item {
        const char *name;
        uint32_t SelfcheckDigestSet::*field;
    };
    static const Item items[] = {
        {"cpu", &SelfcheckDigestSet::cpu},   {"clk", &SelfcheckDigestSet::clk},   {"tim", &SelfcheckDigestSet::tim},
        {"ram", &SelfcheckDigestSet::ram},   {"dirty", &SelfcheckDigestSet::dirty}, {"av", &SelfcheckDigestSet::av},
        {"aux", &SelfcheckDigestSet::aux},   {"cd", &SelfcheckDigestSet::cd},     {"spad", &SelfcheckDigestSet::spad},
        {"dma", &SelfcheckDigestSet::dma},   {"sioR", &SelfcheckDigestSet::sioR}, {"sioP", &SelfcheckDigestSet::sioP},
        {"sioM", &SelfcheckDigestSet::sioM}, {"sioT", &SelfcheckDigestSet::sioT},
    };
    int count = 0;
    size_t used = 0;
    if (text && size) text[0] = '\0';
    for (const Item &it : items) {
        if (a.*it.field == b.*it.field) continue;
        if (text && size) {
            int n = std::snprintf(text + used, size - used, "%s%s", count ? "," : "", it.name);
            // snprintf returns the length it wanted, so used is clamped to the terminator. With
            // size 8 and "cpu,clk" written, a further ",tim" leaves used at 7 and the text
            // unchanged, while count still rises.
            if (n > 0) used = std::min(size - 1, used + size_t(n));
        }
        count++;
    }
    return count;
}

uint32_t selfcheck_display_digest() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int w = info.width > 0 ? info.width : 320, h = info.height > 0 ? info.height : 240;
    uint32_t c = 0xFFFFFFFFu;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // A disabled display counts as black pixels, so its size still affects the result.
            const uint32_t p = info.disabled ? 0 : gpu_display_pixel_rgb(&info, x, y);
            c = upd(c, &p, 4);
        }
    // Hashing the dimensions separates pictures with the same pixel stream: all-black 320x240 and
    // 640x120 both supply 76800 zero pixels.
    const int32_t dims[2] = {w, h};
    return ~upd(c, dims, 8);
}

void selfcheck_print_digests(uint64_t frame) {
    const CpuContext *ctx = cpu_context_published();
    SelfcheckDigestSet d{};
    selfcheck_digest_parts(ctx, &d);
    std::fprintf(stderr,
                 "quorvanix: state digests frame=%llu cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x core=%08x "
                 "av=%08x aux=%08x cd=%08x spad=%08x dma=%08x sioR=%08x sioP=%08x sioM=%08x sioT=%08x display=%08x\n",
                 (unsigned long long)frame, d.cpu, d.clk, d.tim, d.ram, d.dirty, d.core, d.av, d.aux, d.cd, d.spad,
                 d.dma, d.sioR, d.sioP, d.sioM, d.sioT, selfcheck_display_digest());
    std::fflush(stderr);
}
