// Every command on hand-worked inputs. Each row names how its expected
// values were derived from the documented formulas (1.0 = 0x1000 in the
// 4.12 formats; "sf" rows shift sums right by 12).
#include "core/machine/clock.h"
#include "gte/tests/gte_fixture.h"

namespace {

// Both are bit positions inside the command word, or-ed onto the six-bit command number: 0x01 | SF
// is 0x80001. LM raises the lower clamp of IR1-IR3 from -0x8000 to 0, which is why rows with
// negative sums expect different IR values with and without it.
constexpr uint32_t SF = 1u << 19, LM = 1u << 10;
// Builds an MVMVA word: matrix select in bits 17-18, vector in 15-16, translation in 13-14. As the
// rows use it, mx 0-3 is rotation, light, colour and the odd matrix, v 3 is IR, and cv 0-3 is TR,
// BK, FC and none. Arguments aren't masked, so they must stay in 0-3; a cv of 4 would land in bit
// 15 and change the vector. mvmva(3, 3, 3) gives 0x12 | 0x60000 | 0x18000 | 0x6000 = 0x7E012.
constexpr uint32_t mvmva(uint32_t mx, uint32_t v, uint32_t cv) { return 0x12u | mx << 17 | v << 15 | cv << 13; }

// One table row. Rows are brace-initialised by position, so the field order here is part of the
// table's format. A register missing from `in` keeps what the fixture set up: rows without OFX or
// TRX have expected values that hold only if those start at 0.
struct CommandCase {
    // Points at a string literal, so it stays valid when rows are copied out of cases(). It is
    // also the failure message, which is why it carries the whole derivation.
    const char *how;
    uint32_t word;
    std::vector<GteReg> in;
    // Registers to compare after the command. What isn't listed isn't compared, so a row that
    // cares about an untouched or saturated register has to name it. Values are full 32-bit words:
    // an IR of -0x8000 is written 0xFFFF8000.
    std::vector<GteReg> out;
};

// Shared set-ups.
const std::vector<GteReg> kIdentityRt = {{'c', RT0, 0x1000}, {'c', RT1, 0}, {'c', RT2, 0x1000}, {'c', RT3, 0},
                                         {'c', RT33, 0x1000}};
// OFX and OFY are 16.16, so the screen centre is (160, 120). With x = 100 and a quotient of 0x8000
// the sum is 0xA00000 + 100 * 0x8000 = 0xD20000, and its upper half 0xD2 is SX 210. DQA and DQB
// give MAC0 = 0x100 * n + 0x100000.
const std::vector<GteReg> kScreen = {{'c', H, 0x100}, {'c', OFX, 160 << 16}, {'c', OFY, 120 << 16},
                                     {'c', DQA, 0x100}, {'c', DQB, 0x100000}};
// Light matrix: only L11 = 1.0 (IR1 = normal x). Colour matrix: column 1
// = 1.0 for red, green and blue. Background (0x100, 0, 0), far colour
// (0x100, 0x200, 0x300), RGBC = (0x80, 0x40, 0x20), code 0x30, IR0 0.25.
const std::vector<GteReg> kLighting = {
    {'c', L0, 0x1000}, {'c', L1, 0}, {'c', L2, 0}, {'c', L3, 0}, {'c', L33, 0},
    {'c', LC0, 0x1000}, {'c', LC1, 0x10000000}, {'c', LC2, 0}, {'c', LC3, 0x1000}, {'c', LB3, 0},
    {'c', RBK, 0x100}, {'c', GBK, 0}, {'c', BBK, 0},
    {'c', RFC, 0x100}, {'c', GFC, 0x200}, {'c', BFC, 0x300},
    {'d', RGBC, 0x30204080}, {'d', IR0, 0x400},
    {'d', VXY0, 0x800}, {'d', VZ0, 0}, {'d', VXY1, 0x400}, {'d', VZ1, 0}, {'d', VXY2, 0}, {'d', VZ2, 0}};

// Concatenates the parts in the order given, without removing duplicates, so a row's own registers
// come after the shared set-up. The elements of an initializer_list are const, so entries are
// copied and the shared constants stay intact for later rows.
std::vector<GteReg> join(std::initializer_list<std::vector<GteReg>> parts) {
    std::vector<GteReg> v;
    for (auto &p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Packed words in the rows read from the top down: SXY is y then x, so 0x009100D2 is (210, 145),
// and colours are code, blue, green, red, so 0x30204080 is red 0x80 with code 0x30. FLAG is
// compared as a whole word, so an expected value must include bit 31 when an error bit raises it:
// a division overflow alone is bit 17 plus bit 31, 0x80020000. IR0 saturation (bit 12) and colour
// saturation (bits 19 and 20) leave bit 31 clear, as the depth cue and GPF rows show.
std::vector<CommandCase> cases() {
    return {
        // ---- RTPS / RTPT ----
        {"RTPS identity: MAC = V; SZ3 = 0x200; n = H/SZ3 = 0x8000 (z 6, d 0x8000, u 0x200, d1 0x10000, "
         "d2 0x20000); SX = 160 + 100/2, SY = 120 + 50/2; MAC0 = 0x100 * 0x8000 + 0x100000; IR0 = MAC0 >> 12",
         0x01 | SF,
         join({kIdentityRt, kScreen, {{'d', VXY0, 0x00320064}, {'d', VZ0, 0x200}}}),
         {{'d', MAC1, 100}, {'d', MAC2, 50}, {'d', MAC3, 0x200}, {'d', IR1, 100}, {'d', IR2, 50}, {'d', IR3, 0x200},
          {'d', SZ3, 0x200}, {'d', SXY2, 0x009100D2}, {'d', SXYP, 0x009100D2}, {'d', MAC0, 0x900000},
          {'d', IR0, 0x900}, {'c', FLAG, 0}}},
        {"RTPS H = 0x4000, SZ3 = 0x2000: H is not below 2 * SZ3 -> n = 0x1FFFF, FLAG 17 (one of bits 13-18, so bit 31 too)",
         0x01 | SF,
         join({kIdentityRt, {{'c', H, 0x4000}, {'d', VXY0, 0}, {'d', VZ0, 0x2000}}}),
         {{'d', SZ3, 0x2000}, {'d', SXY2, 0}, {'c', FLAG, 0x80020000}}},
        {"RTPS H = 0x4000, SZ3 = 0x2001 divides: z 2, d 0x8004, u 0x200, d1 0xFFF8, d2 0x1FFF0, "
         "n = (0x10000 * 0x1FFF0 + 0x8000) >> 16 = 0x1FFF0; SX = 0x10 * 0x1FFF0 >> 16 = 0x1F",
         0x01 | SF,
         join({kIdentityRt, {{'c', H, 0x4000}, {'d', VXY0, 0x10}, {'d', VZ0, 0x2001}}}),
         {{'d', SZ3, 0x2001}, {'d', SXY2, 0x1F}, {'c', FLAG, 0}}},
        {"RTPS SZ3 = 0: n = 0x1FFFF, FLAG 17 and 31; SX = 0x10 * 0x1FFFF >> 16 = 0x1F, SY = 0x20 * n >> 16 = 0x3F",
         0x01 | SF,
         join({kIdentityRt, {{'c', H, 0x100}, {'d', VXY0, 0x00200010}, {'d', VZ0, 0}}}),
         {{'d', SXY2, 0x003F001F}, {'d', SZ3, 0}, {'d', MAC0, 0}, {'d', IR0, 0}, {'c', FLAG, 0x80020000}}},
        {"RTPS screen clamp: n = 1.0 (SZ3 = H = 0x100); X = 0x1000 -> 0x3FF (FLAG 14), Y = -0x1000 -> -0x400 (FLAG 13)",
         0x01 | SF,
         join({kIdentityRt, {{'c', H, 0x100}, {'d', VXY0, 0xF0001000}, {'d', VZ0, 0x100}}}),
         {{'d', SXY2, 0xFC0003FF}, {'d', IR1, 0x1000}, {'d', IR2, 0xFFFFF000}, {'c', FLAG, 0x80006000}}},
        {"RTPS sf = 0: MAC3 = 0x1000 * 0x7FFF = 0x7FFF000 clamps IR3 to 0x7FFF, but MAC3 >> 12 = 0x7FFF is in "
         "range so FLAG 22 stays clear; SZ3 = 0x7FFF; H = 0 gives n = 0",
         0x01,
         join({kIdentityRt, {{'c', H, 0}, {'d', VXY0, 0}, {'d', VZ0, 0x7FFF}}}),
         {{'d', MAC3, 0x7FFF000}, {'d', IR3, 0x7FFF}, {'d', SZ3, 0x7FFF}, {'d', SXY2, 0}, {'c', FLAG, 0}}},
        {"RTPS sf lm, Vz = -16: MAC3 = -16, IR3 = 0 by lm without FLAG 22; SZ3 clamps to 0 (FLAG 18), "
         "division overflows (FLAG 17)",
         0x01 | SF | LM,
         join({kIdentityRt, {{'c', H, 0x100}, {'d', VXY0, 0}, {'d', VZ0, 0xFFF0}}}),
         {{'d', MAC3, 0xFFFFFFF0}, {'d', IR3, 0}, {'d', SZ3, 0}, {'c', FLAG, 0x80060000}}},
        {"RTPS depth cue: n = 0x8000, DQA = -0x100, DQB = 0: MAC0 = -0x800000, IR0 clamps to 0 (FLAG 12, no bit 31)",
         0x01 | SF,
         join({kIdentityRt, {{'c', H, 0x100}, {'c', DQA, 0xFF00}, {'c', DQB, 0}, {'d', VXY0, 0}, {'d', VZ0, 0x200}}}),
         {{'d', MAC0, 0xFF800000}, {'d', IR0, 0}, {'c', FLAG, 0x00001000}}},
        {"RTPS depth cue: n = 0x8000, DQA = 0x7FFF: MAC0 = 0x3FFF8000, >> 12 = 0x3FFF8 clamps IR0 to 0x1000",
         0x01 | SF,
         join({kIdentityRt, {{'c', H, 0x100}, {'c', DQA, 0x7FFF}, {'c', DQB, 0}, {'d', VXY0, 0}, {'d', VZ0, 0x200}}}),
         {{'d', MAC0, 0x3FFF8000}, {'d', IR0, 0x1000}, {'c', FLAG, 0x00001000}}},
        {"RTPS MAC0 overflow: n = 0x1FFFF (SZ3 0), DQA = 0x7FFF: 0x7FFF * 0x1FFFF = 0xFFFD8001, + DQB 0x7FFFFFFF = "
         "0x17FFD8000 above 2^31 (FLAG 16), low word in MAC0; IR0 clamps (FLAG 12); FLAG 17 from the division",
         0x01 | SF,
         join({kIdentityRt, {{'c', H, 0x100}, {'c', DQA, 0x7FFF}, {'c', DQB, 0x7FFFFFFF}, {'d', VXY0, 0}, {'d', VZ0, 0}}}),
         {{'d', MAC0, 0x7FFD8000}, {'d', IR0, 0x1000}, {'c', FLAG, 0x80031000}}},
        {"RTPT: V0 (100, 50, 0x200) -> (210, 145); V1 (-64, 32, 0x100), n = 1.0 -> (96, 152); V2 (0, 0, 0x400), "
         "n = 0x4000 -> (160, 120); MAC0 = 0x100 * 0x4000 + 0x100000 from V2 only; SZ FIFO 0, 0x200, 0x100, 0x400",
         0x30 | SF,
         join({kIdentityRt, kScreen,
               {{'d', VXY0, 0x00320064}, {'d', VZ0, 0x200}, {'d', VXY1, 0x0020FFC0}, {'d', VZ1, 0x100},
                {'d', VXY2, 0}, {'d', VZ2, 0x400}}}),
         {{'d', SXY0, 0x009100D2}, {'d', SXY1, 0x00980060}, {'d', SXY2, 0x007800A0}, {'d', SZ0, 0}, {'d', SZ1, 0x200},
          {'d', SZ2, 0x100}, {'d', SZ3, 0x400}, {'d', MAC0, 0x500000}, {'d', IR0, 0x500}, {'d', MAC1, 0},
          {'d', MAC3, 0x400}, {'d', IR3, 0x400}, {'c', FLAG, 0}}},

        // ---- NCLIP ----
        {"NCLIP (0,0), (10,0), (0,10): 0*(0-10) + 10*(10-0) + 0*(0-0) = 100",
         0x06, {{'d', SXY0, 0}, {'d', SXY1, 10}, {'d', SXY2, 10 << 16}}, {{'d', MAC0, 100}, {'c', FLAG, 0}}},
        {"NCLIP clockwise gives the negative area: (0,0), (0,10), (10,0) = -100",
         0x06, {{'d', SXY0, 0}, {'d', SXY1, 10 << 16}, {'d', SXY2, 10}}, {{'d', MAC0, 0xFFFFFF9C}, {'c', FLAG, 0}}},
        {"NCLIP below -2^31: -0x8000 * 0xFFFF + 0x7FFF * -0x8000 = -0xBFFF0000 -> FLAG 15, MAC0 low word 0x40010000",
         0x06, {{'d', SXY0, 0x00008000}, {'d', SXY1, 0x7FFF7FFF}, {'d', SXY2, 0x80000000}},
         {{'d', MAC0, 0x40010000}, {'c', FLAG, 0x80008000}}},

        // ---- OP ----
        {"OP sf lm, D = (0x1000, 0x2000, 0x3000), IR = (0x100, 0x40, 0x10): MAC1 = (0x2000*0x10 - 0x3000*0x40) >> 12 "
         "= -0xA0, MAC2 = 0x2F0, MAC3 = -0x1C0; lm clamps IR1, IR3 to 0 (FLAG 24, 22)",
         0x0C | SF | LM,
         {{'c', RT0, 0x1000}, {'c', RT2, 0x2000}, {'c', RT33, 0x3000}, {'d', IR1, 0x100}, {'d', IR2, 0x40},
          {'d', IR3, 0x10}},
         {{'d', MAC1, 0xFFFFFF60}, {'d', MAC2, 0x2F0}, {'d', MAC3, 0xFFFFFE40}, {'d', IR1, 0}, {'d', IR2, 0x2F0},
          {'d', IR3, 0}, {'c', FLAG, 0x81400000}}},

        // ---- MVMVA ----
        {"MVMVA RT*V0+TR sf: 0x7FFFFFFF << 12 + 0x7FFF^2 = 0x8003FFEF001 passes 2^43 (FLAG 30), wraps to "
         "-0x7FFC0010FFF; >> 12 = -0x7FFC0011 = 0x8003FFEF; IR1 clamps to -0x8000 (FLAG 24)",
         mvmva(0, 0, 0) | SF,
         {{'c', RT0, 0x7FFF}, {'c', TRX, 0x7FFFFFFF}, {'d', VXY0, 0x7FFF}},
         {{'d', MAC1, 0x8003FFEF}, {'d', IR1, 0xFFFF8000}, {'d', MAC2, 0}, {'d', MAC3, 0}, {'c', FLAG, 0xC1000000}}},
        {"MVMVA below -2^43: TRX = -0x80000000 << 12 = -2^43, minus 0x7FFF*0x7FFF -> FLAG 27; sf = 0 leaves the "
         "wrapped sum 2^43 - 0x3FFF0001 = 0x7FFC000FFFF whose low word 0xC000FFFF is negative: IR1 -0x8000 (FLAG 24)",
         mvmva(0, 0, 0),
         {{'c', RT0, 0x7FFF}, {'c', TRX, 0x80000000}, {'d', VXY0, 0x8001}},
         {{'d', MAC1, 0xC000FFFF}, {'d', IR1, 0xFFFF8000}, {'c', FLAG, 0x89000000}}},
        {"MVMVA far-colour translation: first column (0x10 << 12) + 0x1000 * 0x7FFF >> 12 = 0x800F sets FLAG 24 "
         "and is dropped; MAC1 = 0x800 * 0x100 >> 12 = 0x80, IR1 in range",
         mvmva(0, 0, 2) | SF,
         {{'c', RT0, 0x08001000}, {'c', RFC, 0x10}, {'d', VXY0, 0x01007FFF}},
         {{'d', MAC1, 0x80}, {'d', IR1, 0x80}, {'d', MAC2, 0}, {'d', IR2, 0}, {'c', FLAG, 0x81000000}}},
        {"MVMVA far-colour translation with lm: the dropped column is clamped with lower limit -0x8000, so "
         "(0 + 0x1000 * -0x100) >> 12 = -0x100 sets no flag; MAC1 = -0x800 * 0x100 >> 12 = -0x80 -> IR1 0 (FLAG 24)",
         mvmva(0, 0, 2) | SF | LM,
         {{'c', RT0, 0xF8001000}, {'d', VXY0, 0x0100FF00}},
         {{'d', MAC1, 0xFFFFFF80}, {'d', IR1, 0}, {'c', FLAG, 0x81000000}}},
        {"MVMVA matrix 3, vector IR, no translation: rows (-R*16, R*16, IR0) = (-0x100, 0x100, 0x1000), "
         "(RT13 x3) = 0x800, (RT22 x3) = 0x400 on IR (0x100, 0x200, 0x40): 0x50, 0x1A0, 0xD0",
         mvmva(3, 3, 3) | SF,
         {{'d', RGBC, 0x10}, {'d', IR0, 0x1000}, {'d', IR1, 0x100}, {'d', IR2, 0x200}, {'d', IR3, 0x40},
          {'c', RT1, 0x800}, {'c', RT2, 0x400}},
         {{'d', MAC1, 0x50}, {'d', MAC2, 0x1A0}, {'d', MAC3, 0xD0}, {'d', IR1, 0x50}, {'d', IR2, 0x1A0},
          {'d', IR3, 0xD0}, {'c', FLAG, 0}}},
        {"MVMVA LLM*V1+BK, sf = 0, lm: rows 0x10200, 0xFD00 clamp to 0x7FFF (FLAG 24, 23); row 3 "
         "-0x10000 << 12 + 0x100 = -0xFFFFF00 -> 0xF0000100, IR3 0 (FLAG 22)",
         mvmva(1, 1, 1) | LM,
         {{'c', L0, 2}, {'c', L2, 0xFFFD}, {'c', L33, 1}, {'c', RBK, 0x10}, {'c', GBK, 0x10}, {'c', BBK, 0xFFFF0000},
          {'d', VXY1, 0x01000100}, {'d', VZ1, 0x100}},
         {{'d', MAC1, 0x10200}, {'d', MAC2, 0xFD00}, {'d', MAC3, 0xF0000100}, {'d', IR1, 0x7FFF}, {'d', IR2, 0x7FFF},
          {'d', IR3, 0}, {'c', FLAG, 0x81C00000}}},
        {"MVMVA LCM*V2+0: the colour matrix column 1 = 1.0, V2 x = 0x300 -> 0x300 in every row",
         mvmva(2, 2, 3) | SF,
         {{'c', LC0, 0x1000}, {'c', LC1, 0x10000000}, {'c', LC3, 0x1000}, {'d', VXY2, 0x300}, {'c', TRX, 0x5555}},
         {{'d', MAC1, 0x300}, {'d', MAC2, 0x300}, {'d', MAC3, 0x300}, {'c', FLAG, 0}}},

        // ---- lighting ----
        {"NCS sf lm: LLM gives IR = (0x800, 0, 0); LCM + BK gives (0x900, 0x800, 0x800); colour = MAC >> 4",
         0x1E | SF | LM, kLighting,
         {{'d', MAC1, 0x900}, {'d', MAC2, 0x800}, {'d', MAC3, 0x800}, {'d', IR1, 0x900}, {'d', RGB2, 0x30808090},
          {'c', FLAG, 0}}},
        {"NCCS: as NCS, then (R*IR1) << 4 >> 12 = 0x80*0x900/256 = 0x480, 0x40*0x800/256 = 0x200, 0x100",
         0x1B | SF | LM, kLighting,
         {{'d', MAC1, 0x480}, {'d', MAC2, 0x200}, {'d', MAC3, 0x100}, {'d', RGB2, 0x30102048}, {'c', FLAG, 0}}},
        {"NCDS: NCCS terms moved a quarter toward FC: 0x480 + (0x100 - 0x480)/4 = 0x3A0, 0x200, 0x100 + 0x80 = 0x180",
         0x13 | SF | LM, kLighting,
         {{'d', MAC1, 0x3A0}, {'d', MAC2, 0x200}, {'d', MAC3, 0x180}, {'d', IR1, 0x3A0}, {'d', RGB2, 0x3018203A},
          {'c', FLAG, 0}}},
        {"CC from IR (0x800, 0, 0): LCM + BK = (0x900, 0x800, 0x800), then as NCCS",
         0x1C | SF | LM, join({kLighting, {{'d', IR1, 0x800}, {'d', IR2, 0}, {'d', IR3, 0}}}),
         {{'d', MAC1, 0x480}, {'d', MAC2, 0x200}, {'d', MAC3, 0x100}, {'d', RGB2, 0x30102048}, {'c', FLAG, 0}}},
        {"CDP from IR (0x800, 0, 0): as NCDS",
         0x14 | SF | LM, join({kLighting, {{'d', IR1, 0x800}, {'d', IR2, 0}, {'d', IR3, 0}}}),
         {{'d', MAC1, 0x3A0}, {'d', MAC2, 0x200}, {'d', MAC3, 0x180}, {'d', RGB2, 0x3018203A}, {'c', FLAG, 0}}},
        {"NCT: V.x = 0x800, 0x400, 0 give (0x90,0x80,0x80), (0x50,0x40,0x40), (0x10,0,0); MAC from V2",
         0x20 | SF | LM, kLighting,
         {{'d', RGB0, 0x30808090}, {'d', RGB1, 0x30404050}, {'d', RGB2, 0x30000010}, {'d', MAC1, 0x100},
          {'d', MAC2, 0}, {'c', FLAG, 0}}},
        {"NCCT: MAC = (IR1/2, IR2/4, IR3/8) per vertex: (0x48,0x20,0x10), (0x28,0x10,0x08), (0x08,0,0)",
         0x3F | SF | LM, kLighting,
         {{'d', RGB0, 0x30102048}, {'d', RGB1, 0x30081028}, {'d', RGB2, 0x30000008}, {'c', FLAG, 0}}},
        {"NCDT: the NCCT terms m moved to m + (FC - m)/4: (0x3A,0x20,0x18), (0x22,0x14,0x12), (0x0A,0x08,0x0C)",
         0x16 | SF | LM, kLighting,
         {{'d', RGB0, 0x3018203A}, {'d', RGB1, 0x30121422}, {'d', RGB2, 0x300C080A}, {'d', MAC1, 0xA0},
          {'d', MAC2, 0x80}, {'d', MAC3, 0xC0}, {'c', FLAG, 0}}},

        // ---- depth cueing and interpolation ----
        {"DPCS: RGB << 16 moved a quarter toward FC: 0x800 + (0x100-0x800)/4 = 0x640, 0x380, 0x240",
         0x10 | SF, kLighting,
         {{'d', MAC1, 0x640}, {'d', MAC2, 0x380}, {'d', MAC3, 0x240}, {'d', RGB2, 0x30243864}, {'c', FLAG, 0}}},
        {"INTPL: IR (0x800, 0x400, 0x200) halfway to FC: 0x480, 0x300, 0x280",
         0x11 | SF,
         {{'d', IR0, 0x800}, {'d', IR1, 0x800}, {'d', IR2, 0x400}, {'d', IR3, 0x200}, {'c', RFC, 0x100},
          {'c', GFC, 0x200}, {'c', BFC, 0x300}, {'d', RGBC, 0x30000000}},
         {{'d', MAC1, 0x480}, {'d', MAC2, 0x300}, {'d', MAC3, 0x280}, {'d', RGB2, 0x30283048}, {'c', FLAG, 0}}},
        {"DCPL: (R*IR1, G*IR2, B*IR3) << 4 >> 12 with IR0 = 0: 0x80*0x1000/256 = 0x800, 0x200, 0x80",
         0x29 | SF,
         {{'d', RGBC, 0x30204080}, {'d', IR0, 0}, {'d', IR1, 0x1000}, {'d', IR2, 0x800}, {'d', IR3, 0x400},
          {'c', RFC, 0x100}, {'c', GFC, 0x200}, {'c', BFC, 0x300}},
         {{'d', MAC1, 0x800}, {'d', MAC2, 0x200}, {'d', MAC3, 0x80}, {'d', RGB2, 0x30082080}, {'c', FLAG, 0}}},
        {"DPCT: each FIFO colour C*16 moved halfway to FC in turn: (0x48,0x30,0x28), (0x08,0x10,0x18), "
         "0xFF0 -> (0x878, 0x8F8, 0x978) >> 4",
         0x2A | SF,
         {{'d', RGB0, 0x00204080}, {'d', RGB1, 0}, {'d', RGB2, 0x00FFFFFF}, {'d', RGBC, 0x2A000000},
          {'d', IR0, 0x800}, {'c', RFC, 0x100}, {'c', GFC, 0x200}, {'c', BFC, 0x300}},
         {{'d', RGB0, 0x2A283048}, {'d', RGB1, 0x2A181008}, {'d', RGB2, 0x2A978F87}, {'c', FLAG, 0}}},
        {"DPCS sf = 0: MAC = (R << 16) + IR0 * ((FC << 12) - (R << 16)) = 0x800000 + 0x400 * -0x700000 overflows "
         "IR1-IR3 in both steps (FLAG 24-22); red and green below 0 (FLAG 21, 20), blue above 255 (FLAG 19)",
         0x10, kLighting,
         {{'d', IR1, 0xFFFF8000}, {'d', IR2, 0xFFFF8000}, {'d', IR3, 0x7FFF}, {'d', MAC1, 0xFE800000},
          {'d', RGB2, 0x30FF0000}, {'c', FLAG, 0x81F80000}}},

        // ---- SQR, GPF, GPL ----
        {"SQR sf = 0: 0x100^2 = 0x10000 clamps (FLAG 24); (-2)^2 = 4; 0x10^2 = 0x100",
         0x28, {{'d', IR1, 0x100}, {'d', IR2, 0xFFFE}, {'d', IR3, 0x10}},
         {{'d', MAC1, 0x10000}, {'d', MAC2, 4}, {'d', MAC3, 0x100}, {'d', IR1, 0x7FFF}, {'d', IR2, 4},
          {'d', IR3, 0x100}, {'c', FLAG, 0x81000000}}},
        {"SQR sf: 0x1000^2 >> 12 = 0x1000; (-0x8000)^2 >> 12 = 0x40000 clamps (FLAG 23); 0",
         0x28 | SF, {{'d', IR1, 0x1000}, {'d', IR2, 0x8000}, {'d', IR3, 0}},
         {{'d', MAC1, 0x1000}, {'d', MAC2, 0x40000}, {'d', MAC3, 0}, {'d', IR2, 0x7FFF}, {'c', FLAG, 0x80800000}}},
        {"GPF sf: IR0 0.5 times (0x1000, -0x200, 0x7FFF) = 0x800, -0x100, 0x3FFF; colour 0x80, G < 0 -> 0 "
         "(FLAG 20), B 0x3FF -> 255 (FLAG 19); colour flags do not raise bit 31",
         0x3D | SF,
         {{'d', IR0, 0x800}, {'d', IR1, 0x1000}, {'d', IR2, 0xFE00}, {'d', IR3, 0x7FFF}, {'d', RGBC, 0x2C000000}},
         {{'d', MAC1, 0x800}, {'d', MAC2, 0xFFFFFF00}, {'d', MAC3, 0x3FFF}, {'d', RGB2, 0x2CFF0080},
          {'c', FLAG, 0x00180000}}},
        {"GPL sf: MAC1 0x7FFFFFFF << 12 + 0x1000 * 0x1000 = 0x80000FFF000 >> 12 wraps to 0x80000FFF with no "
         "accumulator flag; IR1 -0x8000 (FLAG 24), red below 0 (FLAG 21); MAC2 0x10 + 0x1000*0x20 >> 12 = 0x30",
         0x3E | SF,
         {{'d', MAC1, 0x7FFFFFFF}, {'d', MAC2, 0x10}, {'d', MAC3, 0}, {'d', IR0, 0x1000}, {'d', IR1, 0x1000},
          {'d', IR2, 0x20}, {'d', IR3, 0}},
         {{'d', MAC1, 0x80000FFF}, {'d', IR1, 0xFFFF8000}, {'d', MAC2, 0x30}, {'d', RGB2, 0x00000300},
          {'c', FLAG, 0x81200000}}},
        {"GPL sf = 0: MAC + IR0 * IR without shift: 0x100 + 2 * 3 = 0x106",
         0x3E, {{'d', MAC1, 0x100}, {'d', MAC2, 0}, {'d', MAC3, 0}, {'d', IR0, 2}, {'d', IR1, 3}, {'d', IR2, 0},
                {'d', IR3, 0}},
         {{'d', MAC1, 0x106}, {'d', IR1, 0x106}, {'d', RGB2, 0x10}, {'c', FLAG, 0}}},

        // ---- AVSZ3 / AVSZ4 ----
        {"AVSZ3: 0x555 * (0x100 + 0x200 + 0x300) = 0x1FFE00; OTZ = >> 12 = 0x1FF",
         0x2D, {{'c', ZSF3, 0x555}, {'d', SZ1, 0x100}, {'d', SZ2, 0x200}, {'d', SZ3, 0x300}, {'d', SZ0, 0xFFFF}},
         {{'d', MAC0, 0x1FFE00}, {'d', OTZ, 0x1FF}, {'c', FLAG, 0}}},
        {"AVSZ3 negative ZSF3: -1 * 3 = -3; OTZ clamps to 0 (FLAG 18)",
         0x2D, {{'c', ZSF3, 0xFFFF}, {'d', SZ1, 1}, {'d', SZ2, 1}, {'d', SZ3, 1}},
         {{'d', MAC0, 0xFFFFFFFD}, {'d', OTZ, 0}, {'c', FLAG, 0x80040000}}},
        {"AVSZ4: 0x7FFF * 4 * 0xFFFF = 0x3FFFC * 0x8000 - 0x3FFFC = 0x1FFFA0004 above 2^31 (FLAG 16); low word in MAC0; OTZ clamps (FLAG 18)",
         0x2E, {{'c', ZSF4, 0x7FFF}, {'d', SZ0, 0xFFFF}, {'d', SZ1, 0xFFFF}, {'d', SZ2, 0xFFFF}, {'d', SZ3, 0xFFFF}},
         {{'d', MAC0, 0xFFFA0004}, {'d', OTZ, 0xFFFF}, {'c', FLAG, 0x80050000}}},
        {"AVSZ4: 0x400 * (1 + 2 + 3 + 4) * 0x100 = 0x280000; OTZ 0x280",
         0x2E, {{'c', ZSF4, 0x400}, {'d', SZ0, 0x100}, {'d', SZ1, 0x200}, {'d', SZ2, 0x300}, {'d', SZ3, 0x400}},
         {{'d', MAC0, 0x280000}, {'d', OTZ, 0x280}, {'c', FLAG, 0}}},
    };
}

// Joins the register fixture with gtest's parameter access, so the TEST_P body can use both ctx
// and GetParam(). gtest constructs a new fixture object for each row.
class GteCommands : public GteTest, public ::testing::WithParamInterface<CommandCase> {};

// Runs one row: load its inputs, dirty FLAG, execute, compare the listed registers, then check the
// form in which the results were stored.
TEST_P(GteCommands, MatchHandWorkedResults) {
    const CommandCase &c = GetParam();
    gte_apply(ctx, c.in);
    // Sets bits 12-30, and has to come after the inputs and right before the command. A command
    // that or-ed its flags into the old value would leave some of these bits behind and miss the
    // row's exact FLAG word.
    gte_write_ctrl(&ctx, FLAG, 0x7FFFF000);  // every command starts from a clear FLAG
    gte_execute(&ctx, c.word, 0);
    gte_expect(ctx, c.out, c.how);
    // The stored words are the read forms.
    CpuContext copy = ctx;
    // Normalizing rewrites the registers in place, so it runs on a copy and ctx keeps the words
    // the command really stored.
    gte_regs_normalize(&copy.gte);
    // Compares the whole register block, not just the row's list. If a command stored a signed
    // 16-bit result as 0x00008000 where reads give 0xFFFF8000, normalizing would change the copy
    // and the blocks would differ, even though a read through the accessor could hide it.
    EXPECT_EQ(std::memcmp(&copy.gte, &ctx.gte, sizeof ctx.gte), 0) << c.how;
}

// ValuesIn copies the rows, so the reference taken from GetParam() outlives the temporary vector.
// Tests are named by row position, the RTPS identity row being
// Table/GteCommands.MatchHandWorkedResults/0, so a row inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Table, GteCommands, ::testing::ValuesIn(cases()));

TEST_F(GteTest, CommandsLeaveRegistersOutsideTheirResultsAlone) {
    // NCLIP writes MAC0 and FLAG only; AVSZ3 MAC0, OTZ and FLAG only.
    for (uint32_t i = 0; i < 32; i++) {
        // Repeats a different byte for each index, 0x01010101 for register 0 up to 0x20202020 for
        // register 31, so a stray write is unlikely to match what was there.
        gte_write_data(&ctx, i, 0x01010101u * (i + 1));
        // The control pattern uses even bytes, 0x02020202 up to 0x3E3E3E3E for register 30. FLAG
        // is left out because the commands rewrite it.
        if (i != FLAG) gte_write_ctrl(&ctx, i, 0x02020202u * (i + 1));
    }
    // Taken from the stored registers after all the writes, not from the patterns: narrow
    // registers don't keep the full word, and writing some data registers changes others, as SXYP
    // pushes the screen FIFO.
    CpuContext before = ctx;
    gte_execute(&ctx, 0x06, 0);
    for (uint32_t i = 0; i < 32; i++) {
        if (i != MAC0) {
            EXPECT_EQ(ctx.gte.data[i], before.gte.data[i]) << "NCLIP changed data " << i;
        }
    }
    // Stops at 30 because control register 31 is FLAG, which NCLIP is meant to change.
    for (uint32_t i = 0; i < 31; i++) EXPECT_EQ(ctx.gte.ctrl[i], before.gte.ctrl[i]) << "NCLIP changed control " << i;
    // A new snapshot makes AVSZ3 answer for its own changes, not for what NCLIP did before it.
    before = ctx;
    gte_execute(&ctx, 0x2D, 0);
    for (uint32_t i = 0; i < 32; i++) {
        if (i != MAC0 && i != OTZ) {
            EXPECT_EQ(ctx.gte.data[i], before.gte.data[i]) << "AVSZ3 changed data " << i;
        }
    }
}

// Dirties FLAG and runs each command on inputs that stay in range, so the right answer is exactly
// 0 and a surviving bit can only come from a FLAG that wasn't cleared.
TEST_F(GteTest, EveryDefinedCommandClearsFlagFirst) {
    const uint32_t defined[] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                                0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};
    int count = 0;
    // Counts over the full six-bit number range. A total of 22, together with the loop below
    // finding all 22 distinct listed numbers defined, proves that the list is the complete set.
    for (uint32_t n = 0; n < 64; n++) count += gte_command_defined(n);
    EXPECT_EQ(count, 22);
    for (uint32_t n : defined) {
        ASSERT_TRUE(gte_command_defined(n)) << n;
        // Starts every command from the same zeroed registers, so the results of the one before
        // can't saturate this one.
        std::memset(&ctx.gte, 0, sizeof ctx.gte);
        // Keeps the projections free of flags. With RT33 = 1.0 and z = 0x100, SZ3 is 0x100, and H
        // = 0x100 is below 2 * SZ3, so the division gives 1.0. With z left at 0, SZ3 would be 0
        // and the division would set bits 17 and 31. All three vertices need a depth because RTPT
        // projects all three.
        gte_write_ctrl(&ctx, H, 0x100);
        gte_write_data(&ctx, VZ0, 0x100);
        gte_write_data(&ctx, VZ1, 0x100);
        gte_write_data(&ctx, VZ2, 0x100);
        gte_write_ctrl(&ctx, RT33, 0x1000);
        gte_write_ctrl(&ctx, FLAG, 0x7FFFF000);
        // SF matters here: MVMVA computes 0x1000 * 0x100 = 0x100000 for its third row, which
        // shifts down to 0x100. Unshifted it would clamp IR3 to 0x7FFF and set a flag of its own.
        gte_execute(&ctx, n | SF, 0);
        EXPECT_EQ(gte_read_ctrl(&ctx, FLAG), 0u) << "command 0x" << std::hex << n;
    }
}

using GteDeath = GteTest;
TEST_F(GteDeath, UndefinedCommandNumbersEndTheRunWithCodeOne) {
    // A sample of numbers missing from the defined list, taken from the start, the gaps and near
    // the end of the range.
    for (uint32_t n : {0x00u, 0x02u, 0x15u, 0x1Au, 0x2Fu, 0x3Cu}) {
        EXPECT_FALSE(gte_command_defined(n));
        // EXPECT_EXIT runs the call in a child process, so the exit doesn't end the test program
        // and the loop goes on to the next number. Both the exit code and the message on stderr
        // have to match.
        EXPECT_EXIT(gte_execute(&ctx, n, 1), ::testing::ExitedWithCode(1), "GTE undefined command") << n;
    }
}

TEST_F(GteTest, ProjectionReportsEachVertexAndNotesTheCount) {
    // Static because the hook lambdas capture nothing and can reach only objects with static
    // storage.
    static std::vector<GteProjectedVertex> seen;
    static std::vector<uint32_t> notes;
    // The statics outlive one run of the test, so a repeated run in the same process would
    // otherwise start with old entries.
    seen.clear();
    notes.clear();
    // Stores a copy of the vertex, so the checks below don't depend on how long the pointer passed
    // to the hook stays valid.
    gte_hooks.vertex_projected = [](CpuContext *, const GteProjectedVertex *v) { seen.push_back(*v); };
    gte_hooks.note_vertices = [](uint32_t n) { notes.push_back(n); };
    gte_apply(ctx, kIdentityRt);
    gte_apply(ctx, kScreen);
    gte_apply(ctx, {{'d', VXY0, 0x00320064}, {'d', VZ0, 0x200}, {'d', VXY1, 0x0020FFC0}, {'d', VZ1, 0x100},
                    {'d', VXY2, 0}, {'d', VZ2, 0x400}});
    // RTPT reports V0, V1 and V2, then RTPS reports V0 again: four vertices from two commands.
    gte_execute(&ctx, 0x30 | SF, 0);
    gte_execute(&ctx, 0x01 | SF, 0);
    ASSERT_EQ(seen.size(), 4u);
    // The count arrives once per command, not once per vertex, hence two entries.
    EXPECT_EQ(notes, (std::vector<uint32_t>{3, 1}));
    EXPECT_EQ(seen[0].sxy, 0x009100D2u);
    // V1 has SZ3 = H, so n = 1.0 and the point is (160 - 64, 120 + 32) = (96, 152), or 0x0060 and
    // 0x0098.
    EXPECT_EQ(seen[1].sxy, 0x00980060u);
    // The low half of VXY1 is 0xFFC0; the report must carry it sign-extended, not as 65472.
    EXPECT_EQ(seen[1].vx, -64);
    // Each report holds its own vertex's depth: 0x400 belongs to V2.
    EXPECT_EQ(seen[2].sz, 0x400u);
    // The index restarts with each command, so the RTPS vertex is 0 and not 3.
    EXPECT_EQ(seen[3].index, 0u);
    // A shadow window computes the same without reporting.
    ASSERT_EQ(gte_shadow_begin(), 1);
    gte_execute(&ctx, 0x30 | SF, 0);
    gte_shadow_end();
    EXPECT_EQ(seen.size(), 4u);
    // The RTPS before the window left V0's 0x009100D2 in SXY2. Finding V2's (160, 120) here shows
    // that the shadowed RTPT really ran and wrote its results, and only the reporting was held
    // back.
    EXPECT_EQ(gte_read_data(&ctx, SXY2), 0x007800A0u);
}

// Follows the clock and gte_ready, the time at which the last command finishes. Issuing a command
// moves gte_ready forward; the clock itself moves when something has to wait for it.
TEST_F(GteTest, CommandChargesItsLatencyAndTheNextWaitStalls) {
    // RTPT's 22 cycles: a register read right after it waits them out; a
    // read after enough other work does not wait.
    cpu_timing_reset();
    // At this scale latencies reach the clock one for one, which the exact differences of 22 and 7
    // below rely on.
    cpu_cycle_scale_set_raw(0x10000);
    // A finish time left ahead of the reset clock would make the first command stall.
    ctx.gte_ready = 0;
    gte_command(&ctx, 0x30 | SF);
    // Read after the command, so it is the time of issue with none of RTPT's 22 cycles on the
    // clock yet; they are pending in gte_ready.
    uint64_t issued = cpu_cycles_now();
    EXPECT_EQ(ctx.gte_ready, issued + 22);
    // Moves the clock up to gte_ready and records the cycles waited, 22, in last_access_cycles.
    cpu_gte_wait_record(&ctx, 8);
    EXPECT_EQ(cpu_cycles_now(), issued + 22);
    EXPECT_EQ(ctx.last_access_cycles, 22u);
    // Back-to-back commands: the second stalls for the first, then adds its own.
    gte_command(&ctx, 0x30 | SF);
    // The clock stands at issued + 22, where the first RTPT is done, so the second starts at once
    // and finishes at issued + 44. NCLIP then waits until issued + 44.
    gte_command(&ctx, 0x06);
    EXPECT_EQ(cpu_cycles_now(), issued + 22 + 22);
    // NCLIP's own 7 cycles are pending here and not yet on the clock, which gives issued + 51.
    EXPECT_EQ(ctx.gte_ready, issued + 44 + 7);
    // The clock is shared state outside ctx, so it is reset again for the tests that follow.
    cpu_timing_reset();
}

}  // namespace
