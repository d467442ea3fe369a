// Decoding of the decoded-block cache: the kind of each word, its operands
// and handler, and the spans of register-only instructions of a block.
#include "core/exec/interp_block_defs.h"

#include "core/exec/interp_inline.h"

using namespace interp_detail;

namespace interp_block {

namespace {

// The registers tick_word clears for this word, as a mask.
uint32_t read_mask(uint32_t w) {
    // Worked out once at decode time, so running a block needs no table lookups for it.
    const uint32_t op = w >> 26;
    uint32_t bits = op == 0 ? interp_reg_use.fn[w & 63] : interp_reg_use.op[op];
    // Setting the low bit folds 16 and 17 together, the two REGIMM forms that link through r31.
    if (op == 1 && ((rt_of(w)) | 1) == 17) bits |= 8;
    uint32_t m = 0;
    if (bits & 1) m |= 1u << rs_of(w);
    if (bits & 2) m |= 1u << rt_of(w);
    if (bits & 4) m |= 1u << rd_of(w);
    if (bits & 8) m |= 1u << 31;
    // r0 is dropped, as in cpu_interp_clear_load_use, since it has no load-use state to clear.
    return m & ~1u;
}

// Has to sort words the same way as the switch in execute_inline, or a block would behave
// differently from stepping. K_SLOW takes what has no kind of its own, COP0 and unknown encodings
// included.
uint8_t kind_of(uint32_t w) {
    const uint32_t op = w >> 26;
    switch (op) {
    case 0x00:
        switch (w & 63) {
        case 0x00: return K_SLL;
        case 0x02: return K_SRL;
        case 0x03: return K_SRA;
        case 0x04: return K_SLLV;
        case 0x06: return K_SRLV;
        case 0x07: return K_SRAV;
        case 0x08: return K_JR;
        case 0x09: return K_JALR;
        case 0x0C: case 0x0D: return K_SLOW;  // SYSCALL, BREAK
        case 0x10: return K_MFHI;
        case 0x11: return K_MTHI;
        case 0x12: return K_MFLO;
        case 0x13: return K_MTLO;
        case 0x18: return K_MULT;
        case 0x19: return K_MULTU;
        case 0x1A: return K_DIV;
        case 0x1B: return K_DIVU;
        case 0x20: case 0x21: return K_ADDU;  // ADD traps nowhere in the interpreter
        case 0x22: case 0x23: return K_SUBU;
        case 0x24: return K_AND;
        case 0x25: return K_OR;
        case 0x26: return K_XOR;
        case 0x27: return K_NOR;
        case 0x2A: return K_SLT;
        case 0x2B: return K_SLTU;
        // Undefined functions do nothing when stepped, so they become a no-op here rather than a
        // slow kind.
        default: return K_NOP;
        }
    case 0x01:
        switch ((w >> 16) & 31) {
        case 0: return K_BLTZ;
        case 1: return K_BGEZ;
        case 16: return K_BLTZAL;
        case 17: return K_BGEZAL;
        default: return K_SLOW;
        }
    case 0x02: return K_J;
    case 0x03: return K_JAL;
    case 0x04: return K_BEQ;
    case 0x05: return K_BNE;
    case 0x06: return K_BLEZ;
    case 0x07: return K_BGTZ;
    case 0x08: case 0x09: return K_ADDIU;
    case 0x0A: return K_SLTI;
    case 0x0B: return K_SLTIU;
    case 0x0C: return K_ANDI;
    case 0x0D: return K_ORI;
    case 0x0E: return K_XORI;
    case 0x0F: return K_LUI;
    case 0x12:
        // Commands have the top bit of the rs field set and use its other bits as data, so they
        // are split off before the moves are told apart.
        if (((w >> 21) & 31) >= 16) return K_COP2;
        switch ((w >> 21) & 31) {
        case 0: return K_MFC2;
        case 2: return K_CFC2;
        case 4: return K_MTC2;
        case 6: return K_CTC2;
        default: return K_SLOW;
        }
    case 0x20: return K_LB;
    case 0x21: return K_LH;
    case 0x22: return K_LWL;
    case 0x23: return K_LW;
    case 0x24: return K_LBU;
    case 0x25: return K_LHU;
    case 0x26: return K_LWR;
    case 0x28: return K_SB;
    case 0x29: return K_SH;
    case 0x2A: return K_SWL;
    case 0x2B: return K_SW;
    case 0x2E: return K_SWR;
    case 0x32: return K_LWC2;
    case 0x3A: return K_SWC2;
    default: return K_SLOW;
    }
}

// Kinds that read and write guest registers only: run back to back, they
// need no check between them besides their own cycle.
bool quick_kind(uint8_t k) { return (k >= K_SLL && k <= K_LUI) || k == K_MTHI || k == K_MTLO || k == K_NOP; }

}  // namespace

Op decode(uint32_t pc, uint32_t w) {
    // The physical word number is split into a group of 32 words and a bit within it. For pc
    // 0x80010084 the word number is 0x4021, giving group 0x201 and bit 1.
    const uint32_t word_index = (pc & 0x1FFFFFFFu) >> 2;
    // The values go in by position, so their order must follow the members of Op.
    Op o{nullptr,
         pc,
         w,
         0,
         read_mask(w),
         kind_of(w),
         (uint8_t)rs_of(w),
         (uint8_t)rt_of(w),
         (uint8_t)rd_of(w),
         (uint16_t)((word_index >> 5) & 0xFFFF),
         (uint8_t)(word_index & 31),
         0,
         0,
         0};
    o.quick = quick_kind(o.kind) ? 1 : 0;
    o.run = handler_of(o.kind);
    // Operands are prepared per kind so that handlers need not take the word apart. Branches and
    // jumps get an absolute target: a BNE at 0x80010008 with immediate 0xFFFD stores 0x80010000.
    // This ties the decoded op to its pc.
    switch (o.kind) {
    case K_SLL: case K_SRL: case K_SRA: o.imm = (w >> 6) & 31; break;
    case K_ANDI: case K_ORI: case K_XORI: o.imm = w & 0xFFFF; break;
    case K_LUI: o.imm = (w & 0xFFFF) << 16; break;
    case K_COP2: o.imm = w & 0x1FFFFFF; break;
    case K_J: case K_JAL: o.imm = ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2); break;
    case K_BEQ: case K_BNE: case K_BLEZ: case K_BGTZ: case K_BLTZ: case K_BGEZ: case K_BLTZAL: case K_BGEZAL:
        o.imm = pc + 4 + (simm(w) << 2);
        break;
    default: o.imm = simm(w); break;
    }
    return o;
}

// The spans of register-only instructions, counted back from the transfer.
void note_spans(Block &b) {
    // Walking backwards, `span` counts the quick ops from this one to the end of its run, and
    // `rest` collects the registers read by those after it. Three quick ops followed by a load get
    // spans 3, 2, 1 and 0.
    uint32_t span = 0, rest = 0;
    for (uint32_t i = b.plain; i-- > 0;) {
        Op &o = b.ops[i];
        if (o.quick) {
            span++;
        } else {
            span = 0;
            rest = 0;
        }
        // The count is kept in eight bits, so a run has to stay below 256 ops.
        o.span = (uint8_t)span;
        o.rest = rest;
        // Added after `rest` is stored, so an op's own reads are left out of its own entry but
        // reach the ones before it.
        if (o.quick) rest |= o.reads;
    }
    for (uint32_t i = 0; i < b.count; i++) b.words[i] = b.ops[i].word;
    b.in_page = b.count;
    // A delay slot can lie on the next 4 KB page. For a block at 0x80010F00 with its branch at
    // 0x80010FFC, the slot is at 0x80011000; the addresses differ above bit 11, and the slot is
    // not counted as in the page.
    if (b.transfer && ((b.ops[b.plain + 1].pc ^ b.pc) >> 12) != 0) b.in_page--;
}

}  // namespace interp_block
