// Register moves: how each data and control register reads and writes, the
// packed views (IRGB/ORGB, LZCR, SXYP) and the FIFO push of SXYP.
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/machine/cpu_context.h"
#include "gte/engine/gte.h"
#include "gte/engine/gte_work.h"

namespace {

inline uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
inline uint32_t zext16(uint32_t v) { return v & 0xFFFFu; }

void sxy_written(CpuContext *ctx, uint32_t reg) {
    if (gte_hooks.sxy_written && !gte_shadow_window_open()) gte_hooks.sxy_written(ctx, reg);
}

}  // namespace

// Runs before every move, so it is written to compile to straight-line code:
// on a file already in read form every store writes back what was there.
// IR0-IR3 and SZ0-SZ3 are four neighbouring words each and go through one
// vector register (SSE2 is part of every x86-64).
__attribute__((always_inline)) inline void normalize(GteRegisters *r) {
    uint32_t *d = r->data, *c = r->ctrl;
#if defined(__SSE2__)
    __m128i ir = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + GTE_IR0));
    ir = _mm_srai_epi32(_mm_slli_epi32(ir, 16), 16);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + GTE_IR0), ir);
    const __m128i sz = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + GTE_SZ0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + GTE_SZ0), _mm_and_si128(sz, _mm_set1_epi32(0xFFFF)));
    // ORGB: IR1-IR3 each clamped to 0..0xFFF, their top five bits weighted
    // 1, 32 and 1024 and summed in pairs.
    __m128i h = _mm_packs_epi32(ir, ir);
    h = _mm_min_epi16(_mm_max_epi16(h, _mm_setzero_si128()), _mm_set1_epi16(0xFFF));
    h = _mm_srli_epi16(h, 7);
    const __m128i m = _mm_madd_epi16(h, _mm_setr_epi16(0, 1, 32, 1024, 0, 0, 0, 0));
    d[GTE_IRGB] = d[GTE_ORGB] =
        static_cast<uint32_t>(_mm_cvtsi128_si32(m)) + static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(m, 4)));
#else
    d[GTE_SZ0] = zext16(d[GTE_SZ0]);
    d[GTE_SZ1] = zext16(d[GTE_SZ1]);
    d[GTE_SZ2] = zext16(d[GTE_SZ2]);
    d[GTE_SZ3] = zext16(d[GTE_SZ3]);
    d[GTE_IR0] = sext16(d[GTE_IR0]);
    d[GTE_IR1] = sext16(d[GTE_IR1]);
    d[GTE_IR2] = sext16(d[GTE_IR2]);
    d[GTE_IR3] = sext16(d[GTE_IR3]);
    d[GTE_IRGB] = d[GTE_ORGB] = gte_pack_orgb(static_cast<int32_t>(d[GTE_IR1]), static_cast<int32_t>(d[GTE_IR2]),
                                              static_cast<int32_t>(d[GTE_IR3]));
#endif
    d[GTE_OTZ] = zext16(d[GTE_OTZ]);
    d[GTE_VZ0] = sext16(d[GTE_VZ0]);
    d[GTE_VZ1] = sext16(d[GTE_VZ1]);
    d[GTE_VZ2] = sext16(d[GTE_VZ2]);
    d[GTE_SXYP] = d[GTE_SXY2];
    d[GTE_LZCR] = gte_count_leading(static_cast<int32_t>(d[GTE_LZCS]));
    c[GTE_RT33] = sext16(c[GTE_RT33]);
    c[GTE_L33] = sext16(c[GTE_L33]);
    c[GTE_LB3] = sext16(c[GTE_LB3]);
    c[GTE_H] = sext16(c[GTE_H]);
    c[GTE_DQA] = sext16(c[GTE_DQA]);
    c[GTE_ZSF3] = sext16(c[GTE_ZSF3]);
    c[GTE_ZSF4] = sext16(c[GTE_ZSF4]);
}

void gte_regs_normalize(GteRegisters *r) { normalize(r); }

uint32_t gte_read_data(CpuContext *ctx, uint32_t reg) {
    reg &= 0xFF;
    return reg < 32 ? gte_move_read_data(&ctx->gte, reg) : 0;
}

uint32_t gte_read_ctrl(CpuContext *ctx, uint32_t reg) {
    reg &= 0xFF;
    return reg < 32 ? gte_move_read_ctrl(&ctx->gte, reg) : 0;
}

// The full moves first bring words a plain copy may have placed into read
// form; the register's own store then keeps it that way.
void gte_write_data(CpuContext *ctx, uint32_t reg, uint32_t value) {
    reg &= 0xFF;
    if (reg >= 32) return;
    normalize(&ctx->gte);
    gte_move_write_data(&ctx->gte, reg, value);
    if (reg >= GTE_SXY0 && reg <= GTE_SXYP) sxy_written(ctx, reg);
}

void gte_write_ctrl(CpuContext *ctx, uint32_t reg, uint32_t value) {
    reg &= 0xFF;
    if (reg >= 32) return;
    normalize(&ctx->gte);
    gte_move_write_ctrl(&ctx->gte, reg, value);
}

void gte_sxy_store_hook(uint32_t address, uint32_t reg) {
    if (reg < GTE_SXY0 || reg > GTE_SXYP || gte_shadow_window_open() || !gte_hooks.sxy_stored) return;
    gte_hooks.sxy_stored(address, reg);
}

void gte_state_loaded(CpuContext *ctx) {
    normalize(&ctx->gte);
    if (gte_hooks.state_loaded) gte_hooks.state_loaded(ctx);
}
