// The precision shadow followed through integer guest code: loads and
// stores copy entries between memory and the general registers, moves and
// the arithmetic that games apply to projected coordinates (an offset added,
// a halfword shifted into place, two halves ORed together) keep the
// sub-pixel position, and, with the CPU mode on, registers that hold plain
// numbers keep a double-precision value through additions, shifts,
// multiplications, divisions, the GTE transfers and MVMVA. Run after each
// instruction by the interpreter, by native overlay code and by generated
// game code.
#include <climits>
#include <cmath>
#include <cstring>

#include "core/machine/cpu_context.h"
#include "core/exec/precision_track.h"
#include "core/machine/services.h"
#include "gte/engine/gte.h"
#include "gte/precision/pgxp.h"
#include "gte/precision/pgxp_internal.h"

namespace {

// HI and LO follow the 32 general registers in the cpu and cpu_p arrays, which is why register
// numbers are bounded by 34 elsewhere.
constexpr uint32_t kHi = 32, kLo = 33;

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }

uint32_t gen() { return pgxp_generation(); }
bool live(const PgxpShadowEntry &e) { return pgxp_entry_live(e); }

// The entry is stamped with the current generation but has no flag set, so it describes v while
// offering no coordinate or depth. Readers then fall back to the integer halves.
void clear_to(PgxpShadowEntry &e, uint32_t v) {
    e.x = e.y = 0;
    e.z = 0;
    e.flags = 0;
    e.value = v;
    e.generation = gen();
}

// The destination takes the source whole, then is checked against the
// value it now describes.
void copy_to(PgxpShadowEntry &dst, const PgxpShadowEntry &src, uint32_t v) {
    // The source may be const here because the check runs on the copy. In copy_checked it runs on
    // the source entry itself.
    dst = src;
    pgxp_revalidate(dst, v);
}
// The source is checked against the moved value first, then copied.
void copy_checked(PgxpShadowEntry &dst, PgxpShadowEntry &src, uint32_t v) {
    pgxp_revalidate(src, v);
    dst = src;
}

// A record counts only for the exact guest word it was made with, so a register whose word has
// changed since is rejected even if nobody invalidated its record.
bool usable(const PgxpPrecise &p, uint32_t v) { return p.generation == gen() && p.guest == v; }
// The record is dropped by its generation alone, while value and guest stay behind. This relies on
// gen() not returning 0.
void invalidate(PgxpPrecise &p) { p.generation = 0; }
void set_precise(PgxpPrecise &p, double value, uint32_t v) {
    p.value = value;
    p.guest = v;
    p.generation = gen();
}

// The word is read as signed 32-bit, so 0xFFFF8000 (-32768) passes while 0x00008000 (+32768) does
// not.
bool fits_s16(uint32_t v) { return int32_t(v) >= -0x8000 && int32_t(v) <= 0x7FFF; }

// A precise value as a 16.16 coordinate (floor), held within 32 bits.
int32_t to_fixed(double p) {
    // 1.5 becomes 98304 and -0.25 becomes -16384. The limits are tested before the cast because
    // converting an out-of-range double to int32_t is undefined; 40000.0 scales to 2621440000 and
    // is held at INT32_MAX.
    const double f = std::floor(p * 65536.0);
    if (f >= 2147483647.0) return INT32_MAX;
    if (f <= -2147483648.0) return INT32_MIN;
    return int32_t(f);
}

// A coordinate carried through arithmetic for one half of a value: the
// shadow's when it describes that half, else the integer half itself.
struct Carried {
    // The coordinate is 16.16 fixed point, with the integer in the upper 16 bits.
    int32_t c;
    // real tells that c came from a shadow and not from the integer half. loose tells that the
    // integer part of c may differ from the guest half.
    bool real, loose;
};

Carried carried_low(const PgxpShadowEntry *s, uint32_t v) {
    // Just the low 16 bits of the recorded word are compared, so a change in the upper half does
    // not cost this half its coordinate. An entry with PGXP_DEPTH_FLOAT is refused, as its x is
    // not taken for a coordinate.
    if (s && live(*s) && (s->flags & PGXP_X) && !(s->flags & PGXP_DEPTH_FLOAT) && ((s->value ^ v) & 0xFFFF) == 0)
        return {s->x, true, (s->flags & PGXP_X_LOOSE) != 0};
    // The half is read as signed: for v = 0x0005FFFE the low half gives 0xFFFE0000, which is -2.0.
    return {int32_t(uint32_t(int32_t(int16_t(v & 0xFFFF))) << 16), false, false};
}

Carried carried_high(const PgxpShadowEntry *s, uint32_t v) {
    if (s && live(*s) && (s->flags & PGXP_Y) && !(s->flags & PGXP_DEPTH_FLOAT) && ((s->value ^ v) >> 16) == 0)
        return {s->y, true, (s->flags & PGXP_Y_LOOSE) != 0};
    // The upper half already sits where the integer part of a 16.16 number belongs, so masking is
    // enough.
    return {int32_t(v & 0xFFFF0000u), false, false};
}

// A depth of zero counts as no depth even when PGXP_Z is set.
bool has_depth(const PgxpShadowEntry *s) { return s && live(*s) && (s->flags & PGXP_Z) && s->z != 0; }

struct Regs {
    PgxpRegisterShadows r;
    // Register 0 has no shadow, since it reads as zero whatever is written to it. Callers take the
    // null as an operand without a coordinate.
    PgxpShadowEntry *cpu(uint32_t i) { return i == 0 ? nullptr : &r.cpu[i]; }
};

// Precise value of a shadow for guest value v, without a precise record.
bool shadow_scalar(const PgxpShadowEntry *s, uint32_t v, double *out) {
    if (!s || !live(*s) || s->value != v) return false;
    if ((s->flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y)) return false;
    // A word up to 0xFFFF may come from an unsigned halfword load, so it is accepted beside the
    // signed 16-bit range.
    const bool unsigned16 = v <= 0xFFFF;
    if (!fits_s16(v) && !unsigned16) return false;
    // Y must be exactly the upper half of v, which is 0 or -1.0 for the ranges let through above.
    // A fraction in Y would mean it carries a coordinate of its own.
    if (s->y != int32_t(v & 0xFFFF0000u)) return false;
    double d = double(s->x) / 65536.0;
    // X is stored as signed, so an unsigned halfword with its top bit set is moved up by 65536.
    // For v = 0xFFF0 and X = -15.5 the result is 65520.5.
    if (unsigned16 && (v & 0x8000)) d += 65536.0;
    *out = d;
    return true;
}

// The precise record has priority, then the shadow, then the plain signed integer. found becomes 0
// in that last case, so callers can tell an ordinary integer from a tracked value.
double scalar_of(const PgxpPrecise *p, const PgxpShadowEntry *s, uint32_t v, int *found) {
    double d;
    if (p && usable(*p, v)) d = p->value;
    else if (!shadow_scalar(s, v, &d)) {
        *found = 0;
        return double(int32_t(v));
    }
    *found = 1;
    return d;
}

// The coordinate a shadow holds for one half of its word may stand in for
// that half when it lies close enough to the integer.
bool half_consistent(int32_t coord, uint32_t half, bool loose) {
    const int32_t i = int16_t(half);
    const int64_t d = int64_t(coord) - int64_t(i) * 65536;
    // A loose coordinate must lie less than one below and less than two above the integer: for 10,
    // above 9.0 and below 12.0.
    if (loose) return d >= -0xFFFF && d <= 0x1FFFF;
    // With projection preserved, small screen coordinates get a wider window, less than four below
    // to less than five above: for 10, above 6.0 and below 15.0.
    if (pgxp_preserve_projection() && i >= -1023 && i <= 1022 && (half & 0x1800) == (i < 0 ? 0x1800u : 0u))
        return d >= -0x3FFFF && d <= 0x4FFFF;
    // Otherwise the floor must be the integer itself: for 10, from 10.0 up to but not including
    // 11.0. The arithmetic shift gives the floor for negative coordinates too.
    return (coord >> 16) == i;
}

}  // namespace

// v must be the register's current guest value, since records and shadows that describe another
// word are ignored. Register 0 and numbers from 34 up give the integer with found 0. Call it
// before writing the destination's shadow, because the destination may be the same register.
double pgxp_precise_value(uint32_t reg, uint32_t v, int *found) {
    int f = 0;
    double d = double(int32_t(v));
    if (reg != 0 && reg < 34) {
        PgxpRegisterShadows r = pgxp_register_shadows();
        d = scalar_of(&r.cpu_p[reg], &r.cpu[reg], v, &f);
    }
    if (found) *found = f;
    return d;
}

// With no carry or borrow between the halves, X and Y can be computed independently. 0x0001FFFF +
// 1 fails because the low halves sum to 0x10000, while 0x00010005 - 3 passes with 0x00010002. The
// last test refuses a result that does not belong to these operands.
bool pgxp_add_no_carry(uint32_t a, uint32_t b, bool subtract, uint32_t result) {
    const int32_t lo = int32_t(a & 0xFFFF), blo = int32_t(b & 0xFFFF);
    const int32_t sum = subtract ? lo - blo : lo + blo;
    if (sum < 0 || sum > 0xFFFF) return false;
    return (subtract ? a - b : a + b) == result;
}

// Each half of the result looks separately for an operand whose coordinate survives the operation,
// so an OR of two shifted halves can take X from one register and Y from the other. Either shadow
// may be null, as it is for an immediate.
void pgxp_bitwise_shadow(PgxpShadowEntry *dst, const PgxpShadowEntry *sa, uint32_t a, const PgxpShadowEntry *sb,
                         uint32_t b, uint32_t r) {
    // The operand with a depth goes first when only one has one.
    if (!has_depth(sa) && has_depth(sb)) {
        // The values must be swapped together with the shadows, because each shadow is checked
        // against its own operand below.
        std::swap(sa, sb);
        std::swap(a, b);
    }
    // The result is built aside because dst may be the entry of one of the operands, as in an ORI
    // of a register onto itself.
    PgxpShadowEntry out;
    clear_to(out, r);
    const PgxpShadowEntry *ops[2] = {sa, sb};
    const uint32_t vals[2] = {a, b};
    int supplier[2] = {-1, -1};
    for (int h = 0; h < 2; h++) {
        const uint16_t flag = h ? PGXP_Y : PGXP_X, loose_flag = h ? PGXP_Y_LOOSE : PGXP_X_LOOSE;
        const int shift = 16 * h;
        const uint32_t rh = (r >> shift) & 0xFFFF;
        for (int k = 0; k < 2; k++) {
            const PgxpShadowEntry *s = ops[k];
            if (!s || !live(*s) || (s->flags & PGXP_DEPTH_FLOAT) || !(s->flags & flag)) continue;
            const uint32_t oh = (vals[k] >> shift) & 0xFFFF;
            if (((s->value >> shift) & 0xFFFF) != oh) continue;
            const int32_t coord = h ? s->y : s->x;
            const bool loose = (s->flags & loose_flag) != 0;
            if (!half_consistent(coord, oh, loose)) continue;
            // The operation must leave the low 11 bits of the half alone. The higher bits may
            // change, so masking off or filling in sign bits does not lose the coordinate.
            if ((oh & 0x7FF) != (rh & 0x7FF)) continue;
            // The offset from the old integer half is carried over to the new one. With half
            // 0xFFFE at -1.5 (0xFFFE8000) masked to 0x07FE, the coordinate becomes 0x07FE8000, or
            // 2046.5.
            const uint32_t c = (rh << 16) + (uint32_t(coord) - (oh << 16));
            (h ? out.y : out.x) = int32_t(c);
            out.flags |= flag | (loose ? loose_flag : 0);
            supplier[h] = k;
            break;
        }
        // A half that ends up zero without a supplier is taken as an exact 0, so the other half
        // can still form a complete pair.
        if (supplier[h] < 0 && rh == 0) {
            (h ? out.y : out.x) = 0;
            out.flags |= flag;
        }
    }
    // Depth belongs to one point, so it is kept when a single operand supplied both halves and the
    // other operand has no depth of its own. A pair put together from two registers gets none.
    if (supplier[0] >= 0 && supplier[0] == supplier[1] && (out.flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y)) {
        const PgxpShadowEntry *s = ops[supplier[0]];
        const PgxpShadowEntry *other = ops[1 - supplier[0]];
        if (has_depth(s) && !has_depth(other)) {
            out.z = s->z;
            out.flags |= PGXP_Z;
        }
    }
    *dst = out;
}

// Space 1 is the CPU registers with HI and LO, 2 the GTE data registers and 3 the GTE control
// registers. Just the generation is checked here; the caller receives the recorded guest word and
// must compare it with the register itself. Any other space or an index out of range returns 0.
int pgxp_precise_read(int space, uint32_t index, double *value, uint32_t *guest) {
    PgxpRegisterShadows r = pgxp_register_shadows();
    const PgxpPrecise *p = nullptr;
    if (space == 1 && index < 34) p = &r.cpu_p[index];
    else if (space == 2 && index < 32) p = &r.data_p[index];
    else if (space == 3 && index < 32) p = &r.ctrl_p[index];
    if (!p || p->generation != gen()) return 0;
    if (value) *value = p->value;
    if (guest) *guest = p->guest;
    return 1;
}

// ---- loads and stores ----

void pgxp_cpu_load(CpuContext *, uint32_t instr, uint32_t address, uint32_t value) {
    if (!pgxp_active()) return;
    const uint32_t rt = rt_of(instr);
    if (rt == 0) return;
    Regs g{pgxp_register_shadows()};
    // Memory has no precise records, so the old one is dropped on each load. A number stored with
    // a fraction comes back through the shadow, which shadow_scalar can read as a scalar.
    invalidate(g.r.cpu_p[rt]);
    PgxpShadowEntry &d = g.r.cpu[rt];
    PgxpShadowEntry *m = pgxp_shadow_entry(address, false);
    const uint32_t op = op_of(instr);
    if (op == 0x21 || op == 0x25) {  // LH, LHU
        // A halfword load puts the chosen half into X and the extension into Y, 0 or -1.0. That is
        // the form shadow_scalar accepts and a later shift by 16 can move. Without a matching
        // coordinate in memory just Y is flagged.
        clear_to(d, value);
        d.y = int32_t(value & 0xFFFF0000u);
        d.flags = PGXP_Y;
        if (m && live(*m) && !(m->flags & PGXP_DEPTH_FLOAT)) {
            const bool high = (address & 2) != 0;
            const uint16_t flag = high ? PGXP_Y : PGXP_X;
            // Address bit 1 selects the half: X for the lower address, Y for the upper. Comparing
            // it with the loaded value rejects an entry that no longer describes memory.
            const uint32_t half = high ? m->value >> 16 : m->value & 0xFFFF;
            if ((m->flags & flag) && half == (value & 0xFFFF)) {
                d.x = high ? m->y : m->x;
                d.flags = PGXP_X | PGXP_Y;
                // The looseness of either memory half goes to X, because that is where the
                // coordinate now sits.
                if (m->flags & (high ? PGXP_Y_LOOSE : PGXP_X_LOOSE)) d.flags |= PGXP_X_LOOSE;
            }
        }
        return;
    }
    // LWL at byte offset 3 and LWR at offset 0 load the complete word on this little-endian
    // machine, so they are treated like LW. Byte loads and partial forms reach the clear below.
    const bool whole = op == 0x23 || (op == 0x22 && (address & 3) == 3) || (op == 0x26 && (address & 3) == 0);
    if (whole && m && live(*m)) copy_checked(d, *m, value);
    else clear_to(d, value);
}

void pgxp_cpu_store(CpuContext *, uint32_t instr, uint32_t address, uint32_t value) {
    if (!pgxp_active()) return;
    PgxpShadowEntry *m = pgxp_shadow_entry(address);
    if (!m) return;
    Regs g{pgxp_register_shadows()};
    const uint32_t rt = rt_of(instr), op = op_of(instr);
    PgxpShadowEntry *s = g.cpu(rt);
    const bool cpu_mode = pgxp_cpu_mode() != 0;
    if (op == 0x2B || (op == 0x2A && (address & 3) == 3) || (op == 0x2E && (address & 3) == 0)) {
        // copy_checked runs its check on the register's own entry, so the state before the store
        // is saved for pgxp_note_store.
        PgxpShadowEntry before{};
        if (s) before = *s;
        if (s && live(*s)) copy_checked(*m, *s, value);
        else clear_to(*m, value);
        // In CPU mode a tracked number that fits a signed halfword replaces the copied shadow,
        // depth included, since the register holds a scalar and not a packed pair.
        if (cpu_mode && rt != 0 && usable(g.r.cpu_p[rt], value) && fits_s16(value)) {
            const double p = g.r.cpu_p[rt].value;
            const double diff = p - double(int32_t(value));
            // The precise value may lie less than one below and less than two above the stored
            // integer. For a stored 7, 7.5 gives X = 0x00078000, not loose, while 8.25 has floor 8
            // and is marked loose.
            if (diff > -1.0 && diff < 2.0) {
                const double fl = std::floor(p);
                clear_to(*m, value);
                m->x = to_fixed(p);
                m->y = int32_t(value & 0xFFFF0000u);
                m->flags = PGXP_X | PGXP_Y | (fl != double(int32_t(value)) ? PGXP_X_LOOSE : 0);
            }
        }
        // 43 is opcode 0x2B in decimal. SWL and SWR that write the full word are reported under it
        // too.
        pgxp_note_store(address, value, 43, uint8_t(rt), s ? &before : nullptr, m);
        return;
    }
    if (op == 0x28 || op == 0x29) {
        const bool high = (address & 2) != 0;
        // Writing one half drops its coordinate and the depth, which described the pair, but the
        // other half's coordinate stays valid.
        const uint16_t clear_flags = high ? (PGXP_Y | PGXP_Z | PGXP_FLOATS | PGXP_Y_LOOSE | PGXP_DEPTH_FLOAT)
                                          : (PGXP_X | PGXP_Z | PGXP_FLOATS | PGXP_X_LOOSE | PGXP_DEPTH_FLOAT);
        if (op == 0x28) {  // SB
            if (!live(*m)) return;
            const uint32_t shift = 8 * (address & 3);
            // The recorded word is patched along with memory, so later comparisons of the
            // untouched half still match. Byte offset 2 with 0xAB turns 0x11223344 into
            // 0x11AB3344.
            m->value = (m->value & ~(0xFFu << shift)) | ((value & 0xFF) << shift);
            m->z = 0;
            m->flags &= uint16_t(~clear_flags);
            return;
        }
        // SH
        const uint32_t hw = value & 0xFFFF, shift = high ? 16 : 0;
        // A dead entry starts afresh with the other half recorded as 0 and without flags, so
        // nothing stale is offered for it.
        if (!live(*m)) clear_to(*m, hw << shift);
        m->value = (m->value & ~(0xFFFFu << shift)) | (hw << shift);
        m->z = 0;
        m->flags &= uint16_t(~clear_flags);
        const uint16_t flag = high ? PGXP_Y : PGXP_X, loose_flag = high ? PGXP_Y_LOOSE : PGXP_X_LOOSE;
        const PgxpPrecise *p = rt ? &g.r.cpu_p[rt] : nullptr;
        const double h = double(int16_t(hw));
        bool done = false;
        // SH drops the upper half of the register, so the record is compared by its low 16 bits.
        // The distance is taken from the signed reading: a record of 65520.5 for 0xFFF0 is 65536.5
        // away from -16, fails here and leaves the shadow to supply the coordinate.
        if (cpu_mode && p && p->generation == gen() && (p->guest & 0xFFFF) == hw && p->value - h > -1.0 &&
            p->value - h < 2.0) {
            (high ? m->y : m->x) = to_fixed(p->value);
            m->flags |= flag | (std::floor(p->value) != h ? loose_flag : 0);
            done = true;
        }
        // The stored halfword is the register's low half, so the coordinate comes from X even when
        // it goes to Y in memory. Two SH to neighbouring halves thus build a complete pair.
        if (!done && s && live(*s) && (s->flags & PGXP_X) && !(s->flags & PGXP_DEPTH_FLOAT) &&
            (s->value & 0xFFFF) == hw) {
            (high ? m->y : m->x) = s->x;
            m->flags |= flag | ((s->flags & PGXP_X_LOOSE) ? loose_flag : 0);
        }
        pgxp_note_store(address, value, 41, uint8_t(rt), s, m);
        return;
    }
    // The word is now a mix of old and new bytes, so the whole entry is dropped.
    m->generation = 0;  // a partial SWL or SWR
}

// ---- arithmetic ----

namespace {

// a is the value of rs before the instruction ran and result the value written to rt. The shadow
// and the precise record of rt are worked out separately, and both must be left describing result
// or nothing.
void alu_immediate(Regs &g, uint32_t instr, uint32_t result, uint32_t a) {
    const uint32_t rt = rt_of(instr), rs = rs_of(instr), op = op_of(instr);
    if (rt == 0) return;
    PgxpShadowEntry &d = g.r.cpu[rt];
    PgxpShadowEntry *s = g.cpu(rs);
    PgxpPrecise &pd = g.r.cpu_p[rt];
    const bool cpu_mode = pgxp_cpu_mode() != 0;
    const int32_t imm = int16_t(instr & 0xFFFF);
    switch (op) {
    case 0x08:
    case 0x09: {
        PgxpShadowEntry out;
        clear_to(out, result);
        // Adding 0 is how code moves a register, so the shadow follows it whole, with or without
        // CPU mode.
        if (imm == 0) {
            if (s && live(*s)) copy_to(out, *s, result);
        } else if (cpu_mode && s && live(*s) &&
                   pgxp_add_no_carry(a, uint32_t(imm < 0 ? -imm : imm), imm < 0, result)) {
            const Carried lo = carried_low(s, a), hi = carried_high(s, a);
            if (lo.real || hi.real) {
                // The immediate is scaled to 16.16 and added in unsigned arithmetic, where
                // wrapping is defined: 10.25 with -3 gives 7.25. Y is unchanged because no carry
                // reached it.
                out.x = int32_t(uint32_t(imm) * 65536u + uint32_t(lo.c));
                out.y = hi.c;
                out.flags = PGXP_X | PGXP_Y | (lo.loose ? PGXP_X_LOOSE : 0) | (hi.loose ? PGXP_Y_LOOSE : 0);
                // Moving a point sideways leaves its depth alone, but the depth is kept just when
                // both coordinates came from the shadow.
                if (lo.real && hi.real && has_depth(s) && (s->flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y)) {
                    out.z = s->z;
                    out.flags |= PGXP_Z;
                }
            }
        }
        // The precise value before the destination (possibly the same
        // register) changes.
        int found = 0;
        const double p = cpu_mode ? pgxp_precise_value(rs, a, &found) : 0.0;
        d = out;
        if (cpu_mode && found && a + uint32_t(imm) == result) set_precise(pd, p + imm, result);
        else invalidate(pd);
        return;
    }
    case 0x0F:  // LUI
        clear_to(d, result);
        // Both halves are exact: Y is the immediate and X the zero left by clear_to. LUI of 0x0010
        // gives Y = 16.0.
        d.y = int32_t(result & 0xFFFF0000u);
        d.flags = PGXP_X | PGXP_Y;
        invalidate(pd);
        return;
    case 0x0C:
    case 0x0D:
    case 0x0E: {
        const uint32_t zimm = instr & 0xFFFF;
        pgxp_bitwise_shadow(&d, s, a, nullptr, zimm, result);
        // ORI onto an empty low half, typically after LUI, writes an exact X. 0x00100000 with
        // 0x0020 gives X = 32.0, next to the Y of 16.0 kept from LUI.
        if (op == 0x0D && !(d.flags & PGXP_X) && (a & 0xFFFF) == 0) {
            d.x = int32_t(uint32_t(int32_t(int16_t(zimm))) << 16);
            d.flags |= PGXP_X;
        }
        invalidate(pd);
        return;
    }
    // Comparisons and other results are plain integers with no coordinate to inherit.
    default:
        clear_to(d, result);
        invalidate(pd);
        return;
    }
}

// a is the value of rt, the register being shifted, and amount comes either from the instruction
// or from a register, hence the mask to five bits.
void shift(Regs &g, uint32_t instr, uint32_t result, uint32_t a, uint32_t amount) {
    const uint32_t rd = rd_of(instr), rt = rt_of(instr), fn = instr & 63;
    PgxpShadowEntry *s = g.cpu(rt);
    PgxpShadowEntry out;
    clear_to(out, result);
    const bool left = fn == 0x00 || fn == 0x04;
    const bool logical = fn == 0x02 || fn == 0x06;
    amount &= 31;
    const bool cpu_mode = pgxp_cpu_mode() != 0;
    // A shift by 16 moves a coordinate from one half to the other. Left, an X of 5.5 becomes Y =
    // 5.5 with an exact 0 in X. Right, Y becomes X, and Y takes the sign or zero extension from
    // the result. Other amounts have no such meaning for a pair.
    if (cpu_mode && amount == 16 && s && live(*s)) {
        if (left) {
            const Carried lo = carried_low(s, a);
            if (lo.real) {
                out.y = lo.c;
                out.x = 0;
                out.flags = PGXP_X | PGXP_Y | (lo.loose ? PGXP_Y_LOOSE : 0);
            }
        } else {
            const Carried hi = carried_high(s, a);
            if (hi.real) {
                out.x = hi.c;
                out.y = int32_t(result & 0xFFFF0000u);
                out.flags = PGXP_X | PGXP_Y | (hi.loose ? PGXP_X_LOOSE : 0);
            }
        }
    }
    int found = 0;
    // This must come before the write to rd, which may be the same register as rt.
    const double p = cpu_mode ? pgxp_precise_value(rt, a, &found) : 0.0;
    g.r.cpu[rd] = out;
    PgxpPrecise &pd = g.r.cpu_p[rd];
    invalidate(pd);
    if (!cpu_mode || !found) return;
    if (left) {
        // The product is formed in 64 bits to see whether bits were lost: 0x00010000 shifted by 16
        // is 2^32, while the register holds 0, so no record is made.
        const int64_t wide = int64_t(int32_t(a)) * (int64_t(1) << amount);
        // A logical right shift of a negative word is not a division by a power of two (0xFFFFFFFE
        // becomes 0x7FFFFFFF), so it gets no record.
        if (wide == int64_t(int32_t(result))) set_precise(pd, std::ldexp(p, int(amount)), result);
    } else if (!(logical && int32_t(a) < 0)) {
        // The precise value keeps what the integer shift throws away: 7.5 shifted right by one
        // becomes 3.75 beside a guest 3.
        set_precise(pd, std::ldexp(p, -int(amount)), result);
    }
}

void add_sub(Regs &g, uint32_t instr, uint32_t result, uint32_t a, uint32_t b) {
    const uint32_t rd = rd_of(instr), rs = rs_of(instr), rt = rt_of(instr), fn = instr & 63;
    const bool sub = fn == 0x22 || fn == 0x23;
    PgxpShadowEntry *sa = g.cpu(rs), *sb = g.cpu(rt);
    const bool cpu_mode = pgxp_cpu_mode() != 0;
    PgxpShadowEntry out;
    clear_to(out, result);
    // Adding register 0 or subtracting it is a move. Zero minus rt is a negation, so rs == 0
    // qualifies for additions alone.
    if (rt == 0 || (!sub && rs == 0)) {
        PgxpShadowEntry *src = rt == 0 ? sa : sb;
        if (src && live(*src)) copy_to(out, *src, result);
    } else if (cpu_mode && pgxp_add_no_carry(a, b, sub, result)) {
        const Carried alo = carried_low(sa, a), ahi = carried_high(sa, a);
        const Carried blo = carried_low(sb, b), bhi = carried_high(sb, b);
        if (alo.real || ahi.real || blo.real || bhi.real) {
            // The halves are combined on their own, which the carry test above permits. An operand
            // without a shadow joins with its integer halves, so a coordinate plus a plain offset
            // still keeps its fraction.
            out.x = int32_t(sub ? uint32_t(alo.c) - uint32_t(blo.c) : uint32_t(alo.c) + uint32_t(blo.c));
            out.y = int32_t(sub ? uint32_t(ahi.c) - uint32_t(bhi.c) : uint32_t(ahi.c) + uint32_t(bhi.c));
            out.flags = PGXP_X | PGXP_Y;
            if ((alo.real && alo.loose) || (blo.real && blo.loose)) out.flags |= PGXP_X_LOOSE;
            if ((ahi.real && ahi.loose) || (bhi.real && bhi.loose)) out.flags |= PGXP_Y_LOOSE;
            const bool a_both = alo.real && ahi.real, b_both = blo.real && bhi.real;
            // Depth survives when one operand is a point with depth and the other has none, as
            // with a point plus an offset. A subtraction can inherit it from the first operand but
            // not from the second, and two operands with depth yield none.
            if (a_both && has_depth(sa) && !has_depth(sb)) {
                out.z = sa->z;
                out.flags |= PGXP_Z;
            } else if (!sub && b_both && has_depth(sb) && !has_depth(sa)) {
                out.z = sb->z;
                out.flags |= PGXP_Z;
            }
        }
    }
    // Both operands are read before rd is written, as rd may be rs or rt.
    int fa = 0, fb = 0;
    double pa = 0, pb = 0;
    if (cpu_mode) {
        pa = pgxp_precise_value(rs, a, &fa);
        pb = pgxp_precise_value(rt, b, &fb);
    }
    g.r.cpu[rd] = out;
    PgxpPrecise &pd = g.r.cpu_p[rd];
    invalidate(pd);
    if (!cpu_mode || !(fa || fb)) return;
    // A sum that overflows 32 bits would no longer match its precise counterpart: 0x7FFFFFFF + 1
    // is 2^31 here but negative in the register, so it is not recorded.
    const int64_t exact = sub ? int64_t(int32_t(a)) - int64_t(int32_t(b)) : int64_t(int32_t(a)) + int64_t(int32_t(b));
    if (exact == int64_t(int32_t(result))) set_precise(pd, sub ? pa - pb : pa + pb, result);
}

void alu_register(Regs &g, uint32_t instr, uint32_t result, uint32_t a, uint32_t b) {
    const uint32_t fn = instr & 63, rd = rd_of(instr), rs = rs_of(instr), rt = rt_of(instr);
    const bool cpu_mode = pgxp_cpu_mode() != 0;
    // These two are handled before the rd test, because their destination is HI or LO and not rd.
    // result is the value moved.
    if (fn == 0x11 || fn == 0x13) {  // MTHI, MTLO
        const uint32_t dst = fn == 0x11 ? kHi : kLo;
        PgxpShadowEntry *s = g.cpu(rs);
        if (cpu_mode && s && live(*s)) copy_checked(g.r.cpu[dst], *s, result);
        else clear_to(g.r.cpu[dst], result);
        int found = 0;
        const double p = cpu_mode ? pgxp_precise_value(rs, result, &found) : 0.0;
        if (found) set_precise(g.r.cpu_p[dst], p, result);
        else invalidate(g.r.cpu_p[dst]);
        return;
    }
    if (rd == 0) return;
    PgxpShadowEntry &d = g.r.cpu[rd];
    PgxpPrecise &pd = g.r.cpu_p[rd];
    switch (fn) {
    case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07:
        // For shifts a carries the value of rt and b the shift amount.
        shift(g, instr, result, a, b);
        return;
    case 0x10:
    case 0x12: {  // MFHI, MFLO
        const uint32_t src = fn == 0x10 ? kHi : kLo;
        if (cpu_mode && live(g.r.cpu[src])) copy_checked(d, g.r.cpu[src], result);
        else clear_to(d, result);
        // The record is copied whole, guest word and generation included, since the destination
        // receives the same word.
        if (cpu_mode && usable(g.r.cpu_p[src], result)) pd = g.r.cpu_p[src];
        else invalidate(pd);
        return;
    }
    case 0x20: case 0x21: case 0x22: case 0x23:
        add_sub(g, instr, result, a, b);
        return;
    case 0x24: case 0x25: case 0x26: case 0x27: {
        // OR with register 0 is the other common way to move a register. result equals the source
        // word, so it serves to look up the precise value, which the general bitwise path below
        // would drop.
        if (fn == 0x25 && (rs == 0 || rt == 0)) {
            const uint32_t src_reg = rs == 0 ? rt : rs;
            PgxpShadowEntry *src = g.cpu(src_reg);
            PgxpShadowEntry out;
            clear_to(out, result);
            if (src && live(*src)) copy_to(out, *src, result);
            int found = 0;
            const double p = cpu_mode ? pgxp_precise_value(src_reg, result, &found) : 0.0;
            d = out;
            if (found) set_precise(pd, p, result);
            else invalidate(pd);
            return;
        }
        PgxpShadowEntry out;
        pgxp_bitwise_shadow(&out, g.cpu(rs), a, g.cpu(rt), b, result);
        d = out;
        invalidate(pd);
        return;
    }
    default:
        clear_to(d, result);
        invalidate(pd);
        return;
    }
}

}  // namespace

void pgxp_cpu_alu(CpuContext *, uint32_t instr, uint32_t result, uint32_t a, uint32_t b) {
    if (!pgxp_active()) return;
    Regs g{pgxp_register_shadows()};
    if (op_of(instr) == 0) alu_register(g, instr, result, a, b);
    else alu_immediate(g, instr, result, a);
}

// rs and rt are the operand values here, while rs_n and rt_n are their register numbers.
void pgxp_cpu_muldiv(CpuContext *, uint32_t instr, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt) {
    if (!pgxp_active()) return;
    Regs g{pgxp_register_shadows()};
    const uint32_t fn = instr & 63;
    const uint32_t rs_n = rs_of(instr), rt_n = rt_of(instr);
    int fa = 0, fb = 0;
    double a = 0, b = 0;
    const bool cpu_mode = pgxp_cpu_mode() != 0;
    if (cpu_mode) {
        a = pgxp_precise_value(rs_n, rs, &fa);
        b = pgxp_precise_value(rt_n, rt, &fb);
    }
    // HI and LO are cleared in every case, so an early return below leaves them as plain integers.
    // LO may get a precise record afterwards, but HI does not.
    clear_to(g.r.cpu[kHi], hi);
    clear_to(g.r.cpu[kLo], lo);
    invalidate(g.r.cpu_p[kHi]);
    invalidate(g.r.cpu_p[kLo]);
    if (!cpu_mode || !(fa || fb)) return;
    const bool is_unsigned = fn == 0x19 || fn == 0x1B;
    // Records hold signed values, so an unsigned operand with its top bit set would be read as
    // negative.
    if (is_unsigned && (int32_t(rs) < 0 || int32_t(rt) < 0)) return;
    if (fn == 0x18 || fn == 0x19) {
        // The product is recorded when LO alone holds all of it. With 2.5 (guest 2) times 4, LO is
        // 8 and the record 10.0.
        const bool exact = fn == 0x18 ? int64_t(int32_t(rs)) * int64_t(int32_t(rt)) == int64_t(int32_t(lo))
                                      : uint64_t(rs) * uint64_t(rt) == uint64_t(lo);
        if (exact) set_precise(g.r.cpu_p[kLo], a * b, lo);
    } else if (fn == 0x1A || fn == 0x1B) {
        // Division by zero and 0x80000000 / -1 put no true quotient in LO. The precise divisor is
        // tested as well, since it can be 0.0 while the guest integer is not.
        if (rt == 0 || b == 0.0 || (rs == 0x80000000u && rt == 0xFFFFFFFFu)) return;
        // The fraction cut off by the integer division is kept: a tracked 7 divided by 2 leaves 3
        // in LO and 3.5 in the record.
        set_precise(g.r.cpu_p[kLo], a / b, lo);
    }
}

// ---- GTE transfers and commands ----

void pgxp_cpu_cop2(CpuContext *, uint32_t instr, uint32_t value, uint32_t address) {
    if (!pgxp_active()) return;
    Regs g{pgxp_register_shadows()};
    const bool cpu_mode = pgxp_cpu_mode() != 0;
    const uint32_t op = op_of(instr), rt = rt_of(instr);
    // Data registers 14 and 15, SXY2 and its mirror SXYP, show the same coordinate, so a write to
    // one must reach the other's shadow.
    auto pair_equal = [&](uint32_t d) {
        if (d == 14) g.r.gte_data[15] = g.r.gte_data[14];
        else if (d == 15) g.r.gte_data[14] = g.r.gte_data[15];
    };
    if (op == 0x32) {  // LWC2
        PgxpShadowEntry *m = pgxp_shadow_entry(address, false);
        PgxpShadowEntry &d = g.r.gte_data[rt];
        if (m && live(*m)) copy_checked(d, *m, value);
        else clear_to(d, value);
        invalidate(g.r.data_p[rt]);
        pair_equal(rt);
        return;
    }
    if (op == 0x3A) {  // SWC2
        PgxpShadowEntry &s = g.r.gte_data[rt];
        // A live screen register was already copied (and recorded) by the
        // GTE's own store seam.
        if (rt >= 12 && rt <= 15 && live(s) && !gte_shadow_window_open()) return;
        PgxpShadowEntry *m = pgxp_shadow_entry(address);
        if (!m) return;
        if (live(s)) copy_checked(*m, s, value);
        else clear_to(*m, value);
        pgxp_note_store(address, value, 58, uint8_t(rt), &s, m);
        return;
    }
    if (op != 0x12) return;
    const uint32_t reg = rd_of(instr);
    switch (rs_of(instr)) {
    case 0: {  // MFC2
        if (rt == 0) return;
        // Shadows of data registers are handed on in either mode, as they carry projected points.
        // Control registers in CFC2 and CTC2 pass theirs in CPU mode alone.
        if (live(g.r.gte_data[reg])) copy_checked(g.r.cpu[rt], g.r.gte_data[reg], value);
        else clear_to(g.r.cpu[rt], value);
        if (cpu_mode && usable(g.r.data_p[reg], value)) g.r.cpu_p[rt] = g.r.data_p[reg];
        else invalidate(g.r.cpu_p[rt]);
        return;
    }
    case 2: {  // CFC2
        if (rt == 0) return;
        if (cpu_mode && live(g.r.gte_ctrl[reg])) copy_checked(g.r.cpu[rt], g.r.gte_ctrl[reg], value);
        else clear_to(g.r.cpu[rt], value);
        if (cpu_mode && usable(g.r.ctrl_p[reg], value)) g.r.cpu_p[rt] = g.r.ctrl_p[reg];
        else invalidate(g.r.cpu_p[rt]);
        return;
    }
    case 4: {  // MTC2
        PgxpShadowEntry *s = g.cpu(rt);
        if (s && live(*s)) copy_checked(g.r.gte_data[reg], *s, value);
        else clear_to(g.r.gte_data[reg], value);
        invalidate(g.r.data_p[reg]);
        // Registers 8 to 11 are IR0 to IR3, which hold signed 16-bit values. A wider word would
        // not be the number the GTE works with, so its record is not taken over.
        if (cpu_mode && reg >= 8 && reg <= 11 && rt != 0 && usable(g.r.cpu_p[rt], value) && fits_s16(value))
            g.r.data_p[reg] = g.r.cpu_p[rt];
        pair_equal(reg);
        return;
    }
    case 6: {  // CTC2
        PgxpShadowEntry *s = g.cpu(rt);
        if (cpu_mode && s && live(*s)) copy_checked(g.r.gte_ctrl[reg], *s, value);
        else clear_to(g.r.gte_ctrl[reg], value);
        if (cpu_mode && rt != 0 && usable(g.r.cpu_p[rt], value)) g.r.ctrl_p[reg] = g.r.cpu_p[rt];
        else invalidate(g.r.ctrl_p[reg]);
        return;
    }
    default:
        return;
    }
}

// A command overwrites result registers without passing through the transfers above, so their
// records are dropped here.
void pgxp_cpu_after_gte_command(uint32_t command) {
    if (!pgxp_active()) return;
    PgxpRegisterShadows r = pgxp_register_shadows();
    invalidate(r.data_p[24]);
    command &= 0x3F;
    // NCLIP (0x06), AVSZ3 (0x2D) and AVSZ4 (0x2E) leave IR0 to IR3 and MAC1 to MAC3 alone, so
    // those records stay good. MVMVA (0x12) replaces its own records in pgxp_cpu_mvmva.
    if (command == 0x06 || command == 0x12 || command == 0x2D || command == 0x2E) return;
    for (int i = 8; i <= 11; i++) invalidate(r.data_p[i]);
    for (int i = 25; i <= 27; i++) invalidate(r.data_p[i]);
}

namespace {

// One matrix element or vector component: the precise coordinate of its
// register half when the half's shadow stands for it, else the integer.
double half_element(const PgxpShadowEntry &s, uint32_t reg_value, int high, bool *precise) {
    const uint32_t half = high ? reg_value >> 16 : reg_value & 0xFFFF;
    const int32_t i = int16_t(half);
    const uint16_t flag = high ? PGXP_Y : PGXP_X, loose_flag = high ? PGXP_Y_LOOSE : PGXP_X_LOOSE;
    if (live(s) && (s.flags & flag) && ((high ? s.value >> 16 : s.value & 0xFFFF) == half)) {
        const int32_t c = high ? s.y : s.x;
        const int64_t d = int64_t(c) - int64_t(i) * 65536;
        // A loose coordinate may lie from one below to two above the integer, so 9.0 to 12.0 for
        // 10. Otherwise its floor must be the integer.
        const bool ok = (s.flags & loose_flag) ? (d >= -65536 && d <= 131072) : (c >> 16) == i;
        if (ok) {
            *precise = true;
            return double(c) / 65536.0;
        }
    }
    return double(i);
}

double word_scalar(const PgxpPrecise &p, const PgxpShadowEntry &s, uint32_t v, bool *precise) {
    int found = 0;
    const double d = scalar_of(&p, &s, v, &found);
    if (found) *precise = true;
    return d;
}

}  // namespace

// Runs after the command, when ctx already holds its results, so the previous IR values have to
// come in through ir_in. It repeats the product in integers and in doubles side by side, and a
// precise result is recorded where the integer one agrees with the guest.
void pgxp_cpu_mvmva(CpuContext *ctx, uint32_t word, const int16_t ir_in[4]) {
    if (!pgxp_active() || gte_shadow_window_open()) return;
    PgxpRegisterShadows r = pgxp_register_shadows();
    const uint32_t *data = ctx->gte.data, *ctrl = ctx->gte.ctrl;
    const uint32_t mx = (word >> 17) & 3, vsel = (word >> 15) & 3, cv = (word >> 13) & 3;
    const bool sf = (word >> 19) & 1;
    const bool cpu_mode = pgxp_cpu_mode() != 0;
    bool any = false;
    // IR1-IR3 as a vector are read before their registers' entries are
    // replaced by the results.
    double vec[3];
    int32_t vi[3];
    if (cpu_mode && vsel == 3) {
        for (int k = 0; k < 3; k++) {
            vi[k] = ir_in[1 + k];
            vec[k] = word_scalar(r.data_p[9 + k], r.gte_data[9 + k], uint32_t(vi[k]), &any);
        }
    }
    // Old entries for IR1-IR3 and MAC1-MAC3 describe earlier results and are replaced in either
    // mode, before any early return below.
    for (int i = 0; i < 3; i++) {
        clear_to(r.gte_data[9 + i], data[9 + i]);
        clear_to(r.gte_data[25 + i], data[25 + i]);
        invalidate(r.data_p[9 + i]);
        invalidate(r.data_p[25 + i]);
    }
    // Matrix selector 3 and translation selector 2 get no precise result, and their registers stay
    // plain integers.
    if (!cpu_mode || mx == 3 || cv == 2) return;
    const uint32_t base = mx * 8;
    double m[9];
    int32_t mi[9];
    for (int k = 0; k < 9; k++) {
        // Matrices start at control registers 0, 8 and 16 with two elements to a word, the odd one
        // in the upper half. Element 5 of matrix 1 is the upper half of register 10.
        const uint32_t reg = base + uint32_t(k / 2);
        const uint32_t v = ctrl[reg];
        mi[k] = int16_t((k & 1) ? v >> 16 : v & 0xFFFF);
        m[k] = half_element(r.gte_ctrl[reg], v, k & 1, &any);
    }
    if (vsel != 3) {
        const uint32_t xy = data[2 * vsel], z = data[2 * vsel + 1];
        vi[0] = int16_t(xy & 0xFFFF);
        vi[1] = int16_t(xy >> 16);
        vi[2] = int16_t(z & 0xFFFF);
        vec[0] = half_element(r.gte_data[2 * vsel], xy, 0, &any);
        vec[1] = half_element(r.gte_data[2 * vsel], xy, 1, &any);
        vec[2] = half_element(r.gte_data[2 * vsel + 1], z, 0, &any);
    }
    double t[3] = {0, 0, 0};
    int64_t ti[3] = {0, 0, 0};
    if (cv == 0 || cv == 1) {
        // The translation vector starts at control register 5 and the background colour at 13.
        // Selector 3 leaves the zeros in place.
        const uint32_t tb = cv == 0 ? 5 : 13;
        for (int k = 0; k < 3; k++) {
            ti[k] = int32_t(ctrl[tb + k]);
            t[k] = word_scalar(r.ctrl_p[tb + k], r.gte_ctrl[tb + k], ctrl[tb + k], &any);
        }
    }
    // With no fraction in any input the doubles would merely repeat the integers.
    if (!any) return;
    const uint32_t flag = ctrl[31];
    // Each MAC has a positive and a negative overflow bit in FLAG. A component that overflowed is
    // skipped, as its register no longer holds the true sum.
    static constexpr uint32_t kMacOverflow[3] = {(1u << 30) | (1u << 27), (1u << 29) | (1u << 26),
                                                 (1u << 28) | (1u << 25)};
    static constexpr uint32_t kIrSaturated[3] = {1u << 24, 1u << 23, 1u << 22};
    for (int i = 0; i < 3; i++) {
        if (flag & kMacOverflow[i]) continue;
        // Matrix elements have 12 fraction bits, so the translation is scaled by 4096 to match the
        // products.
        int64_t sum = ti[i] << 12;
        double ps = t[i] * 4096.0;
        for (int j = 0; j < 3; j++) {
            sum += int64_t(mi[3 * i + j]) * vi[j];
            ps += m[3 * i + j] * vec[j];
        }
        const uint32_t mac = data[25 + i];
        // The recomputed integer must equal the MAC the command produced, otherwise these inputs
        // are not the ones it used. With an element of 4096 and a component of 10.5 (guest 10),
        // the sum is 40960, shifted to 10, and the precise value is 43008 / 4096 = 10.5.
        if (int32_t(sum >> (sf ? 12 : 0)) != int32_t(mac)) continue;
        const double pm = sf ? ps / 4096.0 : ps;
        set_precise(r.data_p[25 + i], pm, mac);
        const uint32_t ir = data[9 + i];
        // IR receives the record when it holds the same number as MAC. A clamped IR differs from
        // the precise result, so it is left as an integer.
        if (int32_t(ir) == int32_t(mac) && !(flag & kIrSaturated[i])) set_precise(r.data_p[9 + i], pm, ir);
    }
}

// ---- wiring ----

namespace {

// The hooks that were installed before this module's own, kept so that switching precision off can
// put them back.
struct Saved {
    void (*alu)(CpuContext *, uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
    void (*load)(CpuContext *, uint32_t, uint32_t, uint32_t) = nullptr;
    void (*store)(CpuContext *, uint32_t, uint32_t, uint32_t) = nullptr;
    void (*muldiv)(CpuContext *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
    void (*cop2)(CpuContext *, uint32_t, uint32_t, uint32_t) = nullptr;
} saved;

void after_command(CpuContext *ctx, uint32_t word, const int16_t ir[4]) {
    pgxp_cpu_after_gte_command(word & 0x3F);
    if ((word & 0x3F) == 0x12) pgxp_cpu_mvmva(ctx, word, ir);
}

// Repeated calls with the same state change nothing. The test against ours stops the module's own
// function from being saved over the earlier hook. When switching off, a member that someone else
// has since replaced is left alone, and with no saved hook ours stays installed and returns at its
// pgxp_active test.
template <typename F>
void swap_in(F &member, F ours, F &keep, bool on) {
    if (on) {
        if (member != ours) {
            keep = member;
            member = ours;
        }
    } else if (member == ours && keep) {
        member = keep;
    }
}

}  // namespace

// Must run again whenever the result of pgxp_active changes, since hooks and the tracking switch
// are brought into line with it here.
void pgxp_cpu_refresh_hooks() {
    const bool on = pgxp_active() != 0;
    CoreServices &s = core_services;
    swap_in(s.pgxp_cpu_alu, &pgxp_cpu_alu, saved.alu, on);
    swap_in(s.pgxp_cpu_load, &pgxp_cpu_load, saved.load, on);
    swap_in(s.pgxp_cpu_store, &pgxp_cpu_store, saved.store, on);
    swap_in(s.pgxp_cpu_muldiv, &pgxp_cpu_muldiv, saved.muldiv, on);
    swap_in(s.pgxp_cpu_cop2, &pgxp_cpu_cop2, saved.cop2, on);
    cpu_precision_track = on ? 1 : 0;
    // Unlike the hooks above, this one is set outright: an earlier after_command is not saved, and
    // switching off leaves null.
    gte_hooks.after_command = on ? after_command : nullptr;
}
