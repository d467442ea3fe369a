// The precision shadow followed through integer guest code: a projected
// vertex moved through general registers (MFC2, an added offset, a shifted
// or ORed half, a halfword store) reaches the renderer with its sub-pixel
// position while the CPU mode is on; register copies keep it in either mode;
// precise scalars pass through MULT, DIV, the GTE transfers and MVMVA.
#include <cmath>

#include "gte/precision/pgxp_internal.h"
#include "gte/tests/precision_fixture.h"

namespace {

constexpr uint32_t kWord = 0x80100400u;

uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (uint32_t(imm) & 0xFFFF);
}
uint32_t rtype(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
uint32_t cop2_move(uint32_t sub, uint32_t rt, uint32_t reg) { return 0x12u << 26 | sub << 21 | rt << 16 | reg << 11; }

struct Shadow {
    int found = 0, live = 0;
    uint32_t value = 0;
    uint16_t flags = 0, z = 0;
    int32_t x = 0, y = 0;
};
Shadow reg_shadow(uint32_t r) {
    Shadow s;
    s.found = pgxp_shadow_read(1, r, &s.live, &s.value, &s.flags, &s.x, &s.y, &s.z);
    return s;
}
Shadow mem_shadow(uint32_t a) {
    Shadow s;
    s.found = pgxp_shadow_read(0, a, &s.live, &s.value, &s.flags, &s.x, &s.y, &s.z);
    return s;
}

class PgxpCpu : public PrecisionTest {
protected:
    void SetUp() override {
        PrecisionTest::SetUp();
        camera(4096);  // 1/8 pixel per model unit
        gte_set_geometry_correction(1);
        pgxp_set_tolerance(1.0f);
        pgxp_set_cpu_mode(1);
    }
    // The CPU hooks as the interpreter calls them, with the register file
    // kept alongside.
    void alu(uint32_t word, uint32_t result, uint32_t a, uint32_t b, uint32_t dst) {
        core_services.pgxp_cpu_alu(&ctx, word, result, a, b);
        if (dst) ctx.gpr[dst] = result;
    }
    void addiu(uint32_t rt, uint32_t rs, int32_t imm) {
        alu(itype(0x09, rs, rt, imm), ctx.gpr[rs] + uint32_t(imm), ctx.gpr[rs], uint32_t(imm), rt);
    }
    void mfc2(uint32_t rt, uint32_t reg) {
        const uint32_t v = gte_read_data(&ctx, reg);
        ctx.gpr[rt] = v;
        core_services.pgxp_cpu_cop2(&ctx, cop2_move(0, rt, reg), v, 0);
    }
    void mtc2(uint32_t rt, uint32_t reg) {
        gte_write_data(&ctx, reg, ctx.gpr[rt]);
        core_services.pgxp_cpu_cop2(&ctx, cop2_move(4, rt, reg), ctx.gpr[rt], 0);
    }
    void sw(uint32_t rt, uint32_t address) {
        core_services.pgxp_cpu_store(&ctx, itype(0x2B, 0, rt, 0), address, ctx.gpr[rt]);
    }
    void set_precise(uint32_t r, double v) {
        PgxpPrecise &p = pgxp_register_shadows().cpu_p[r];
        p.value = v;
        p.guest = ctx.gpr[r];
        p.generation = pgxp_generation();
    }
    void set_reg_entry(uint32_t r, int32_t x, int32_t y, uint16_t flags, uint16_t z = 0) {
        PgxpShadowEntry &e = pgxp_register_shadows().cpu[r];
        e = PgxpShadowEntry{};
        e.x = x;
        e.y = y;
        e.z = z;
        e.flags = flags;
        e.value = ctx.gpr[r];
        e.generation = pgxp_generation();
    }
    // Vertex 0 at 260 + 3/8 pixels, 120; the others on whole pixels.
    void project_vertex() {
        const int v[3][2] = {{803, 0}, {-800, -400}, {-800, 400}};
        project3(v);
    }
};

TEST_F(PgxpCpu, AnOffsetAddedInARegisterKeepsTheSubPixelPositionOnlyInCpuMode) {
    struct Row {
        int cpu_mode;
        int offset;
        bool precise;
    } rows[] = {{1, 16, true}, {1, -24, true}, {0, 16, false}, {1, 0, true}, {0, 0, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "cpu mode " << row.cpu_mode << " offset " << row.offset);
        pgxp_set_cpu_mode(row.cpu_mode);
        project_vertex();
        mfc2(8, 12);  // SXY0: the vertex at 260.375
        addiu(9, 8, row.offset);
        // The triangle goes out with the moved vertex in word 1.
        std::vector<uint32_t> words{kFlatTriangle, ctx.gpr[9], gte_read_data(&ctx, 13), gte_read_data(&ctx, 14)};
        sw(9, kPacket + 4);
        gte_sxy_store_hook(kPacket + 8, 13);
        gte_sxy_store_hook(kPacket + 12, 14);
        g_precise_calls.clear();
        send_packet(kPacket, words);
        ASSERT_EQ(g_precise_calls.size(), 1u);
        const PreciseCall &c = g_precise_calls[0];
        ASSERT_EQ(c.on, 1) << "the other two vertices are precise in every mode";
        const int whole = 260 + row.offset;
        if (row.precise) EXPECT_EQ(c.x[0], (whole << 16) + 3 * 8192);
        else EXPECT_EQ(c.x[0], whole << 16) << "without the CPU mode the moved vertex is drawn on its integer";
        EXPECT_EQ(c.y[0], 120 << 16);
    }
}

TEST_F(PgxpCpu, ArithmeticRulesOnRegisterShadows) {
    // A register holding a projected X of 100.25 in its low half (high 0).
    ctx.gpr[8] = 100;
    set_reg_entry(8, (100 << 16) + 0x4000, 0, PGXP_X | PGXP_Y);

    addiu(9, 8, 16);
    Shadow s = reg_shadow(9);
    EXPECT_EQ(s.live, 1);
    EXPECT_EQ(s.x, (116 << 16) + 0x4000) << "ADDIU 16 of 100.25 is 116.25";
    EXPECT_EQ(s.flags & (PGXP_X | PGXP_Y), PGXP_X | PGXP_Y);

    // A low half of 0 minus 1 borrows from the high half: no coordinate.
    ctx.gpr[10] = 0x00050000;
    set_reg_entry(10, 0, 5 << 16, PGXP_X | PGXP_Y);
    addiu(11, 10, -1);
    EXPECT_EQ(reg_shadow(11).flags, 0);

    // SLL 16 moves x into y with an exact 0 in x; SLL 15 clears.
    alu(rtype(0x00, 0, 8, 12, 16), 100u << 16, 100, 16, 12);
    s = reg_shadow(12);
    EXPECT_EQ(s.flags & (PGXP_X | PGXP_Y), PGXP_X | PGXP_Y);
    EXPECT_EQ(s.y, (100 << 16) + 0x4000);
    EXPECT_EQ(s.x, 0);
    alu(rtype(0x00, 0, 8, 13, 15), 100u << 15, 100, 15, 13);
    EXPECT_EQ(reg_shadow(13).flags, 0);

    // SRL 16 brings the high coordinate back down.
    alu(rtype(0x02, 0, 12, 14, 16), 100, 100u << 16, 16, 14);
    s = reg_shadow(14);
    EXPECT_EQ(s.x, (100 << 16) + 0x4000);
    EXPECT_EQ(s.flags & (PGXP_X | PGXP_Y), PGXP_X | PGXP_Y);

    // X in the low half OR Y shifted into the high half: both halves precise.
    ctx.gpr[15] = 50u << 16;
    set_reg_entry(15, 0, (50 << 16) + 0x8000, PGXP_X | PGXP_Y);
    alu(rtype(0x25, 8, 15, 16), 100u | 50u << 16, 100, 50u << 16, 16);
    s = reg_shadow(16);
    EXPECT_EQ(s.flags & (PGXP_X | PGXP_Y), PGXP_X | PGXP_Y);
    EXPECT_EQ(s.x, (100 << 16) + 0x4000);
    EXPECT_EQ(s.y, (50 << 16) + 0x8000);

    // LUI: an exact high half and a zero low half.
    alu(itype(0x0F, 0, 17, 0x1234), 0x12340000, 0, 0x1234, 17);
    s = reg_shadow(17);
    EXPECT_EQ(s.flags, PGXP_X | PGXP_Y);
    EXPECT_EQ(uint32_t(s.y), 0x12340000u);
    EXPECT_EQ(s.x, 0);

    // ADDU of two coordinates adds both halves; a SUBU that borrows clears.
    alu(rtype(0x21, 8, 15, 18), 100u + (50u << 16), 100, 50u << 16, 18);
    s = reg_shadow(18);
    EXPECT_EQ(s.x, (100 << 16) + 0x4000);
    EXPECT_EQ(s.y, (50 << 16) + 0x8000);
    alu(rtype(0x23, 0, 8, 19), 0u - 100u, 0, 100, 19);  // r0 - r8 would borrow
    EXPECT_EQ(reg_shadow(19).flags, 0);

    // ANDI 0x7FF keeps the coordinate with the 11 bits the GPU reads.
    ctx.gpr[20] = 0xFFF0;  // -16 in the low half
    set_reg_entry(20, -16 * 65536 + 0x8000, 0, PGXP_X | PGXP_Y);
    alu(itype(0x0C, 20, 21, 0x7FF), 0x7F0, 0xFFF0, 0x7FF, 21);
    s = reg_shadow(21);
    EXPECT_EQ(s.flags & (PGXP_X | PGXP_Y), PGXP_X | PGXP_Y);
    EXPECT_EQ(s.x, (0x7F0 << 16) + 0x8000);
    EXPECT_EQ(s.y, 0);
}

TEST_F(PgxpCpu, HalfwordLoadAndStoreCarryAProjectedX) {
    project_vertex();
    gte_sxy_store_hook(kWord, 12);  // SWC2 of SXY0: 260.375, 120
    const uint32_t word = gte_read_data(&ctx, 12);
    // LH of the low half.
    ctx.gpr[8] = uint32_t(int32_t(int16_t(word & 0xFFFF)));
    core_services.pgxp_cpu_load(&ctx, itype(0x21, 0, 8, 0), kWord, ctx.gpr[8]);
    Shadow s = reg_shadow(8);
    EXPECT_EQ(s.x, (260 << 16) + 3 * 8192);
    EXPECT_EQ(s.flags & (PGXP_X | PGXP_Y), PGXP_X | PGXP_Y);
    // SH into the low half of another word keeps it there.
    core_services.pgxp_cpu_store(&ctx, itype(0x29, 0, 8, 0), kWord + 8, ctx.gpr[8] & 0xFFFF);
    Shadow m = mem_shadow(kWord + 8);
    EXPECT_EQ(m.live, 1);
    EXPECT_EQ(m.x, (260 << 16) + 3 * 8192);
    EXPECT_TRUE(m.flags & PGXP_X);
    // Into the high half it becomes that half's coordinate.
    core_services.pgxp_cpu_store(&ctx, itype(0x29, 0, 8, 0), kWord + 14, ctx.gpr[8] & 0xFFFF);
    m = mem_shadow(kWord + 12);
    EXPECT_EQ(m.y, (260 << 16) + 3 * 8192);
    EXPECT_TRUE(m.flags & PGXP_Y);
    // A byte store into the low half drops that half.
    core_services.pgxp_cpu_store(&ctx, itype(0x28, 0, 8, 0), kWord + 8, 0x11);
    EXPECT_FALSE(mem_shadow(kWord + 8).flags & PGXP_X);
    // SWL at an address with low bits 1 is partial: the entry goes.
    sw(8, kWord + 16);
    EXPECT_EQ(mem_shadow(kWord + 16).live, 1);
    core_services.pgxp_cpu_store(&ctx, itype(0x2A, 0, 8, 0), kWord + 17, 0);
    EXPECT_EQ(mem_shadow(kWord + 16).live, 0);
}

TEST_F(PgxpCpu, PreciseScalarsThroughMultiplyAndDivide) {
    struct Row {
        uint32_t fn;
        uint32_t rs, rt;
        double precise_rs;
        bool expect;
        double value;
    } rows[] = {
        {0x18, 2, 3, 2.5, true, 7.5},                      // MULT: 6 on the integers
        {0x19, 0xFFFFFFFEu, 3, -1.5, false, 0},            // MULTU with a negative operand
        {0x1A, 9, 2, 9.5, true, 4.75},                     // DIV
        {0x1A, 0x80000000u, 0xFFFFFFFFu, -2147483648.0, false, 0},  // the overflowing division
        {0x1A, 9, 0, 9.5, false, 0},                       // division by zero
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "function " << r.fn << " " << r.rs << " " << r.rt);
        ctx.gpr[8] = r.rs;
        ctx.gpr[9] = r.rt;
        set_precise(8, r.precise_rs);
        uint32_t hi = 0, lo = 0;
        if (r.fn == 0x18) lo = uint32_t(int64_t(int32_t(r.rs)) * int32_t(r.rt));
        else if (r.fn == 0x19) lo = uint32_t(uint64_t(r.rs) * r.rt);
        else if (r.rt && !(r.rs == 0x80000000u && r.rt == 0xFFFFFFFFu)) lo = uint32_t(int32_t(r.rs) / int32_t(r.rt));
        core_services.pgxp_cpu_muldiv(&ctx, rtype(r.fn, 8, 9, 0), hi, lo, r.rs, r.rt);
        double v = 0;
        uint32_t guest = 0;
        const int live = pgxp_precise_read(1, 33, &v, &guest);
        EXPECT_EQ(live, r.expect ? 1 : 0);
        if (r.expect) {
            EXPECT_DOUBLE_EQ(v, r.value);
            EXPECT_EQ(guest, lo);
        }
    }
    // MFLO hands LO's precise value to a register; SW stores it as a
    // coordinate within its integer.
    ctx.gpr[8] = 2;
    ctx.gpr[9] = 3;
    set_precise(8, 2.5);
    core_services.pgxp_cpu_muldiv(&ctx, rtype(0x18, 8, 9, 0), 0, 6, 2, 3);
    ctx.lo = 6;
    alu(rtype(0x12, 0, 0, 10), 6, 6, 0, 10);
    double v = 0;
    ASSERT_EQ(pgxp_precise_read(1, 10, &v, nullptr), 1);
    EXPECT_DOUBLE_EQ(v, 7.5);
    sw(10, kWord);
    const Shadow m = mem_shadow(kWord);
    EXPECT_EQ(m.x, 7 * 65536 + 0x8000);
    EXPECT_TRUE(m.flags & PGXP_X_LOOSE) << "7.5 lies past the stored integer 6";
}

TEST_F(PgxpCpu, MvmvaCarriesAPreciseVectorThroughTheMatrix) {
    // RT = identity (camera()), translation none, sf: MAC = IR.
    ctx.gpr[8] = 10;
    set_precise(8, 10.5);
    ctx.gpr[9] = 0xFFFFFFFDu;  // -3
    set_precise(9, -2.75);
    mtc2(8, 9);
    mtc2(9, 10);
    ctx.gpr[10] = 4;
    mtc2(10, 11);
    // MVMVA sf=1, RT, V = IR, no translation.
    const uint32_t word = 0x4A000000u | 1u << 19 | 0u << 17 | 3u << 15 | 3u << 13 | 0x12;
    gte_execute(&ctx, word, 0);
    double v = 0;
    ASSERT_EQ(pgxp_precise_read(2, 25, &v, nullptr), 1);
    EXPECT_DOUBLE_EQ(v, 10.5);
    ASSERT_EQ(pgxp_precise_read(2, 26, &v, nullptr), 1);
    EXPECT_DOUBLE_EQ(v, -2.75);
    ASSERT_EQ(pgxp_precise_read(2, 9, &v, nullptr), 1);
    EXPECT_DOUBLE_EQ(v, 10.5);
    // MFC2 of MAC2 gives the register that precise value.
    mfc2(11, 26);
    ASSERT_EQ(pgxp_precise_read(1, 11, &v, nullptr), 1);
    EXPECT_DOUBLE_EQ(v, -2.75);
    // Any other command leaves the vector registers without precise values.
    gte_execute(&ctx, 0x4AA00428u, 0);  // SQR
    EXPECT_EQ(pgxp_precise_read(2, 25, nullptr, nullptr), 0);
    EXPECT_EQ(pgxp_precise_read(2, 9, nullptr, nullptr), 0);
    // Without the CPU mode MVMVA makes no precise values.
    pgxp_set_cpu_mode(0);
    mtc2(8, 9);
    gte_execute(&ctx, word, 0);
    EXPECT_EQ(pgxp_precise_read(2, 25, nullptr, nullptr), 0);
}

TEST_F(PgxpCpu, HooksAreInTheServiceTableOnlyWhileTheShadowIsActive) {
    EXPECT_EQ(core_services.pgxp_cpu_alu, &pgxp_cpu_alu);
    EXPECT_EQ(core_services.pgxp_cpu_load, &pgxp_cpu_load);
    EXPECT_NE(gte_hooks.after_command, nullptr);
    pgxp_suspend();
    EXPECT_NE(core_services.pgxp_cpu_alu, &pgxp_cpu_alu) << "a shadow window puts the idle members back";
    EXPECT_EQ(gte_hooks.after_command, nullptr);
    pgxp_resume();
    EXPECT_EQ(core_services.pgxp_cpu_store, &pgxp_cpu_store);
    gte_set_geometry_correction(0);
    EXPECT_NE(core_services.pgxp_cpu_store, &pgxp_cpu_store);
    EXPECT_NE(core_services.pgxp_cpu_cop2, &pgxp_cpu_cop2);
    // The idle members are the ones that were there: calling them is harmless.
    core_services.pgxp_cpu_alu(&ctx, 0, 0, 0, 0);
}

// A native-overlay comparison run executes guest code a second time inside
// the GTE's shadow window: the shadow is suspended for it, so the run's
// stores leave the entries as the real run made them, and a reset asked
// for meanwhile happens once, when the window closes.
TEST_F(PgxpCpu, TheComparisonWindowSuspendsTheShadow) {
    project_vertex();
    const uint32_t word = gte_read_data(&ctx, 14);
    gte_sxy_store_hook(kWord, 14);
    ASSERT_EQ(pgxp_lookup(kWord, word, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(gte_shadow_begin(), 1);
    EXPECT_FALSE(pgxp_active());
    EXPECT_EQ(gte_shadow_begin(), 0) << "windows do not nest";
    EXPECT_EQ(pgxp_suspend_depth(), 1);
    EXPECT_EQ(gte_hooks.after_command, nullptr);
    // The run stores another value over the word, through the service table
    // and through the hook itself.
    ctx.gpr[9] = 0x12345678u;
    sw(9, kWord);
    pgxp_cpu_store(&ctx, itype(0x2B, 0, 9, 0), kWord, ctx.gpr[9]);
    const uint32_t g = pgxp_generation();
    pgxp_reset();
    EXPECT_EQ(pgxp_generation(), g) << "the reset waits for the window";
    EXPECT_EQ(pgxp_lookup(kWord, word, nullptr, nullptr, nullptr), 1) << "the entry is as the real run left it";
    gte_shadow_end();
    EXPECT_TRUE(pgxp_active());
    EXPECT_EQ(pgxp_suspend_depth(), 0);
    EXPECT_EQ(pgxp_generation(), g + 1);
    EXPECT_NE(gte_hooks.after_command, nullptr);
    gte_shadow_end();
    EXPECT_EQ(pgxp_suspend_depth(), 0) << "closing a closed window does nothing";
    EXPECT_TRUE(pgxp_active());
    // Tracking works again.
    project_vertex();
    gte_sxy_store_hook(kWord, 14);
    sw(9, kWord);
    EXPECT_EQ(pgxp_lookup(kWord, word, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pgxp_lookup(kWord, 0x12345678u, nullptr, nullptr, nullptr), 0);
    int live = 0;
    uint32_t value = 0;
    uint16_t flags = 0, z = 0;
    int32_t x = 0, y = 0;
    ASSERT_EQ(pgxp_shadow_read(0, kWord, &live, &value, &flags, &x, &y, &z), 1);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(value, 0x12345678u) << "the store after the window is tracked";
}

TEST_F(PgxpCpu, RegisterCopiesKeepTheShadowWithoutTheCpuMode) {
    pgxp_set_cpu_mode(0);
    project_vertex();
    gte_sxy_store_hook(kWord, 14);
    const uint32_t word = gte_read_data(&ctx, 14);
    ctx.gpr[8] = word;
    core_services.pgxp_cpu_load(&ctx, itype(0x23, 0, 8, 0), kWord, word);  // LW
    alu(rtype(0x21, 8, 0, 9), word, word, 0, 9);                            // MOVE
    sw(9, kWord + 4);
    int32_t x = 0, y = 0;
    uint16_t z = 0;
    EXPECT_EQ(pgxp_lookup(kWord + 4, word, &x, &y, &z), 1);
    EXPECT_EQ(y, 170 << 16);
    EXPECT_NE(z, 0);
    // A word that changed meanwhile is not described by the copy.
    EXPECT_EQ(pgxp_lookup(kWord + 4, word + 1, &x, &y, &z), 0);
}

}  // namespace
