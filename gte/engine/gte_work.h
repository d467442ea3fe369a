// Register numbering and the unpacked work copy the commands compute on.
#pragma once
#include <cstdint>

#include "core/machine/cpu_context.h"

enum GteDataReg : int {
    GTE_VXY0 = 0, GTE_VZ0, GTE_VXY1, GTE_VZ1, GTE_VXY2, GTE_VZ2, GTE_RGBC, GTE_OTZ,
    GTE_IR0, GTE_IR1, GTE_IR2, GTE_IR3, GTE_SXY0, GTE_SXY1, GTE_SXY2, GTE_SXYP,
    GTE_SZ0, GTE_SZ1, GTE_SZ2, GTE_SZ3, GTE_RGB0, GTE_RGB1, GTE_RGB2, GTE_RES1,
    GTE_MAC0, GTE_MAC1, GTE_MAC2, GTE_MAC3, GTE_IRGB, GTE_ORGB, GTE_LZCS, GTE_LZCR,
};
enum GteCtrlReg : int {
    GTE_RT11RT12 = 0, GTE_RT13RT21, GTE_RT22RT23, GTE_RT31RT32, GTE_RT33,
    GTE_TRX, GTE_TRY, GTE_TRZ,
    GTE_L11L12, GTE_L13L21, GTE_L22L23, GTE_L31L32, GTE_L33,
    GTE_RBK, GTE_GBK, GTE_BBK,
    GTE_LR1LR2, GTE_LR3LG1, GTE_LG2LG3, GTE_LB1LB2, GTE_LB3,
    GTE_RFC, GTE_GFC, GTE_BFC, GTE_OFX, GTE_OFY, GTE_H, GTE_DQA, GTE_DQB,
    GTE_ZSF3, GTE_ZSF4, GTE_FLAG,
};

// FLAG bits that raise the summary bit 31.
constexpr uint32_t GTE_FLAG_ERROR_MASK = 0x7F87E000u;
inline uint32_t gte_flag_with_summary(uint32_t flag) {
    return (flag & GTE_FLAG_ERROR_MASK) ? (flag | 0x80000000u) : (flag & 0x7FFFFFFFu);
}

// The register file seen as signed halves: a packed pair's low half is
// half 2k and its high half 2k + 1 (the host is little-endian).
typedef int16_t __attribute__((may_alias)) GteHalf;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "packed GTE pairs are read as halves");

// A 3x3 matrix read in place: its nine elements are the first nine halves
// of its five control words.
struct GteMatrix {
    const GteHalf *p;
    int16_t operator()(int r, int c) const { return p[3 * r + c]; }
};

// Every register in its natural width; vectors and matrices, which no
// command writes, are read in place.
struct GteWorkState {
    const GteHalf *vp;  // V0..V2: x, y at halves 4n, 4n + 1, z at 4n + 2
    int16_t v(int n, int k) const { return vp[4 * n + k]; }
    uint8_t rgbc[4];  // R, G, B, CODE
    uint16_t otz;
    int16_t ir[4];  // IR0..IR3
    int16_t sx[3], sy[3];
    uint16_t sz[4];
    uint32_t rgb[3];  // colour FIFO words
    uint32_t res1;
    int32_t mac[4];
    int32_t lzcs;
    GteMatrix rt, llm, lcm;
    int32_t tr[3], bk[3], fc[3];
    int32_t ofx, ofy;
    uint16_t h;
    int16_t dqa;
    int32_t dqb;
    int16_t zsf3, zsf4;
    uint32_t flag;
};

namespace gte_detail {

inline int16_t lo16(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
inline int16_t hi16(uint32_t w) { return static_cast<int16_t>(w >> 16); }
inline uint32_t pack16(int32_t lo, int32_t hi) {
    return (static_cast<uint32_t>(lo) & 0xFFFF) | static_cast<uint32_t>(hi) << 16;
}

// Inlined into every command so that fields a command never reads are not
// unpacked at all.
__attribute__((always_inline)) inline void unpack(const GteRegisters &r, GteWorkState &w) {
    const uint32_t *d = r.data, *c = r.ctrl;
    w.vp = reinterpret_cast<const GteHalf *>(d + GTE_VXY0);
    for (int i = 0; i < 4; i++) w.rgbc[i] = static_cast<uint8_t>(d[GTE_RGBC] >> (8 * i));
    w.otz = static_cast<uint16_t>(d[GTE_OTZ]);
    for (int i = 0; i < 4; i++) w.ir[i] = lo16(d[GTE_IR0 + i]);
    for (int i = 0; i < 3; i++) {
        w.sx[i] = lo16(d[GTE_SXY0 + i]);
        w.sy[i] = hi16(d[GTE_SXY0 + i]);
    }
    for (int i = 0; i < 4; i++) w.sz[i] = static_cast<uint16_t>(d[GTE_SZ0 + i]);
    for (int i = 0; i < 3; i++) w.rgb[i] = d[GTE_RGB0 + i];
    w.res1 = d[GTE_RES1];
    for (int i = 0; i < 4; i++) w.mac[i] = static_cast<int32_t>(d[GTE_MAC0 + i]);
    w.lzcs = static_cast<int32_t>(d[GTE_LZCS]);
    w.rt = GteMatrix{reinterpret_cast<const GteHalf *>(c + GTE_RT11RT12)};
    w.llm = GteMatrix{reinterpret_cast<const GteHalf *>(c + GTE_L11L12)};
    w.lcm = GteMatrix{reinterpret_cast<const GteHalf *>(c + GTE_LR1LR2)};
    for (int i = 0; i < 3; i++) {
        w.tr[i] = static_cast<int32_t>(c[GTE_TRX + i]);
        w.bk[i] = static_cast<int32_t>(c[GTE_RBK + i]);
        w.fc[i] = static_cast<int32_t>(c[GTE_RFC + i]);
    }
    w.ofx = static_cast<int32_t>(c[GTE_OFX]);
    w.ofy = static_cast<int32_t>(c[GTE_OFY]);
    w.h = static_cast<uint16_t>(c[GTE_H]);
    w.dqa = lo16(c[GTE_DQA]);
    w.dqb = static_cast<int32_t>(c[GTE_DQB]);
    w.zsf3 = lo16(c[GTE_ZSF3]);
    w.zsf4 = lo16(c[GTE_ZSF4]);
    w.flag = c[GTE_FLAG] & 0x7FFFF000u;
}

}  // namespace gte_detail
