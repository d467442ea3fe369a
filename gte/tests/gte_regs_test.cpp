// Register moves: extension rules, packed views, the SXY FIFO, FLAG's
// summary bit, out-of-range indexes, and the service table entries.
#include "core/machine/clock.h"
#include "gte/tests/gte_fixture.h"

namespace {

struct MoveCase {
    const char *how;
    std::vector<GteReg> writes;
    std::vector<GteReg> reads;
};

// Expected values follow from each register's documented width and
// extension (16-bit signed, 16-bit unsigned, or plain word).
const MoveCase kMoveCases[] = {
    {"IR1 keeps the sign-extended low half: 0x5678 is positive",
     {{'d', IR1, 0x12345678}}, {{'d', IR1, 0x00005678}}},
    {"IR2 = 0x8000 is -0x8000 as a signed half",
     {{'d', IR2, 0x00008000}}, {{'d', IR2, 0xFFFF8000}}},
    {"VZ0..VZ2 and IR0 are signed halves",
     {{'d', VZ0, 0xABCD8001}, {'d', VZ1, 0x00017FFF}, {'d', VZ2, 0xFFFF}, {'d', IR0, 0x1234F000}},
     {{'d', VZ0, 0xFFFF8001}, {'d', VZ1, 0x00007FFF}, {'d', VZ2, 0xFFFFFFFF}, {'d', IR0, 0xFFFFF000}}},
    {"OTZ and SZ0-SZ3 are unsigned halves",
     {{'d', OTZ, 0xFFFF8000}, {'d', SZ0, 0x1234FFFF}, {'d', SZ1, 1}, {'d', SZ2, 0x80000000}, {'d', SZ3, 0x7FFF7FFF}},
     {{'d', OTZ, 0x8000}, {'d', SZ0, 0xFFFF}, {'d', SZ1, 1}, {'d', SZ2, 0}, {'d', SZ3, 0x7FFF}}},
    {"plain words: vectors, RGBC, colour FIFO, RES1, MACs, LZCS",
     {{'d', VXY0, 0x80017FFF}, {'d', RGBC, 0xDEADBEEF}, {'d', RGB1, 0x01020304}, {'d', RES1, 0xCAFEF00D},
      {'d', MAC0, 0x80000000}, {'d', MAC3, 0xFFFFFFFF}, {'d', LZCS, 0x12345678}},
     {{'d', VXY0, 0x80017FFF}, {'d', RGBC, 0xDEADBEEF}, {'d', RGB1, 0x01020304}, {'d', RES1, 0xCAFEF00D},
      {'d', MAC0, 0x80000000}, {'d', MAC3, 0xFFFFFFFF}, {'d', LZCS, 0x12345678}}},
    {"SXYP push: A, B, C then V gives B, C, V, V",
     {{'d', SXY0, 0xA}, {'d', SXY1, 0xB}, {'d', SXY2, 0xC}, {'d', SXYP, 0x00200010}},
     {{'d', SXY0, 0xB}, {'d', SXY1, 0xC}, {'d', SXY2, 0x00200010}, {'d', SXYP, 0x00200010}}},
    {"SXY2 write shows in SXYP without moving the FIFO",
     {{'d', SXY0, 1}, {'d', SXY1, 2}, {'d', SXY2, 3}},
     {{'d', SXY0, 1}, {'d', SXY1, 2}, {'d', SXY2, 3}, {'d', SXYP, 3}}},
    {"IRGB 0xFFFF: each 5-bit field 31 -> IR = 31 << 7 = 0xF80; reads back 0x7FFF",
     {{'d', IRGB, 0xFFFF}},
     {{'d', IR1, 0xF80}, {'d', IR2, 0xF80}, {'d', IR3, 0xF80}, {'d', IRGB, 0x7FFF}, {'d', ORGB, 0x7FFF}}},
    {"IRGB 0x4321: R = 1, G = 0x19, B = 0x10 -> IR1 0x80, IR2 0xC80, IR3 0x800",
     {{'d', IRGB, 0x4321}},
     {{'d', IR1, 0x080}, {'d', IR2, 0xC80}, {'d', IR3, 0x800}, {'d', ORGB, 0x4321}}},
    {"ORGB from IR: 0x1000 or more -> 31, 0 or negative -> 0, else IR >> 7 (0x0FFF -> 31, 0x0100 -> 2)",
     {{'d', IR1, 0x1000}, {'d', IR2, 0xFFFF}, {'d', IR3, 0x0100}},
     {{'d', ORGB, 31 | 0 << 5 | 2 << 10}, {'d', IRGB, 31 | 0 << 5 | 2 << 10}}},
    {"ORGB 0x0FFF >> 7 = 31, 0x7F >> 7 = 0, 0x80 >> 7 = 1",
     {{'d', IR1, 0x0FFF}, {'d', IR2, 0x7F}, {'d', IR3, 0x80}},
     {{'d', ORGB, 31 | 0 << 5 | 1 << 10}}},
    {"writes to ORGB and LZCR are ignored",
     {{'d', IR1, 0x800}, {'d', ORGB, 0x7FFF}, {'d', LZCS, 0x00010000}, {'d', LZCR, 5}},
     {{'d', ORGB, 16}, {'d', IR1, 0x800}, {'d', LZCR, 15}}},
    {"LZCS 0 and -1 count 32", {{'d', LZCS, 0}}, {{'d', LZCR, 32}}},
    {"LZCS -1 counts 32 leading ones", {{'d', LZCS, 0xFFFFFFFF}}, {{'d', LZCR, 32}}},
    {"LZCS 1 has 31 leading zeros", {{'d', LZCS, 1}}, {{'d', LZCR, 31}}},
    {"LZCS 0x80000000 has one leading one", {{'d', LZCS, 0x80000000}}, {{'d', LZCR, 1}}},
    {"LZCS 0xFFF0F000: 12 leading ones", {{'d', LZCS, 0xFFF0F000}}, {{'d', LZCR, 12}}},
    {"16-bit control registers read sign-extended (RT33, L33, LB3, H, DQA, ZSF3, ZSF4)",
     {{'c', RT33, 0x00018000}, {'c', L33, 0x7FFF}, {'c', LB3, 0xFFFFFFFF}, {'c', H, 0x8000}, {'c', DQA, 0x12348765},
      {'c', ZSF3, 0x0155}, {'c', ZSF4, 0xF100}},
     {{'c', RT33, 0xFFFF8000}, {'c', L33, 0x7FFF}, {'c', LB3, 0xFFFFFFFF}, {'c', H, 0xFFFF8000},
      {'c', DQA, 0xFFFF8765}, {'c', ZSF3, 0x0155}, {'c', ZSF4, 0xFFFFF100}}},
    {"packed matrix words, translations, offsets and DQB are plain",
     {{'c', RT0, 0x80007FFF}, {'c', TRX, 0x80000000}, {'c', LC2, 0x12345678}, {'c', OFX, 0xFF600000},
      {'c', DQB, 0x01400000}},
     {{'c', RT0, 0x80007FFF}, {'c', TRX, 0x80000000}, {'c', LC2, 0x12345678}, {'c', OFX, 0xFF600000},
      {'c', DQB, 0x01400000}}},
    {"FLAG 0x1000 has no summary bit", {{'c', FLAG, 0x00001000}}, {{'c', FLAG, 0x00001000}}},
    {"FLAG 0x2000 (SY2 saturated) raises bit 31", {{'c', FLAG, 0x00002000}}, {{'c', FLAG, 0x80002000}}},
    {"FLAG bits 0-11 do not exist", {{'c', FLAG, 0x00000FFF}}, {{'c', FLAG, 0}}},
    {"FLAG bit 31 is not writable by itself", {{'c', FLAG, 0x80000000}}, {{'c', FLAG, 0}}},
    {"FLAG bits 19-21 and 12 do not raise bit 31", {{'c', FLAG, 0x00381000}}, {{'c', FLAG, 0x00381000}}},
    {"FLAG bit 17 (division overflow) lies in bits 13-18 and raises bit 31",
     {{'c', FLAG, 0x00020000}}, {{'c', FLAG, 0x80020000}}},
    {"FLAG bit 30 (MAC1 positive overflow) raises bit 31", {{'c', FLAG, 0x40000000}}, {{'c', FLAG, 0xC0000000}}},
};

class GteMoves : public GteTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(GteMoves, ReadBackFollowsEachRegistersRules) {
    const MoveCase &c = GetParam();
    gte_apply(ctx, c.writes);
    gte_expect(ctx, c.reads, c.how);
}

INSTANTIATE_TEST_SUITE_P(Table, GteMoves, ::testing::ValuesIn(kMoveCases));

TEST_F(GteTest, RegistersHeldInReadForm) {
    // The stored words equal what the guest reads, so plain copies (save
    // states, generated code's inline reads) see the same values.
    gte_write_data(&ctx, IR1, 0x8000);
    gte_write_data(&ctx, SZ2, 0xFFFF1234);
    gte_write_data(&ctx, SXYP, 0x00050006);
    gte_write_data(&ctx, LZCS, 0x0000FFFF);
    gte_write_ctrl(&ctx, H, 0x8000);
    EXPECT_EQ(ctx.gte.data[IR1], 0xFFFF8000u);
    EXPECT_EQ(ctx.gte.data[SZ2], 0x1234u);
    EXPECT_EQ(ctx.gte.data[SXY2], 0x00050006u);
    EXPECT_EQ(ctx.gte.data[SXYP], 0x00050006u);
    EXPECT_EQ(ctx.gte.data[ORGB], 0u);
    EXPECT_EQ(ctx.gte.data[LZCR], 16u);
    EXPECT_EQ(ctx.gte.ctrl[H], 0xFFFF8000u);
}

TEST_F(GteTest, AMoveBringsRawWordsIntoReadForm) {
    // Words placed by a plain copy (a save state) are normalised by the next
    // move, as they are when a state load announces itself.
    ctx.gte.data[OTZ] = 0xABCD0010;
    ctx.gte.data[IR2] = 0x0001FFFF;
    ctx.gte.data[SXY2] = 0x00300040;
    ctx.gte.ctrl[ZSF4] = 0x0000FFFE;
    gte_write_data(&ctx, RES1, 7);
    EXPECT_EQ(ctx.gte.data[OTZ], 0x10u);
    EXPECT_EQ(ctx.gte.data[IR2], 0xFFFFFFFFu);
    EXPECT_EQ(ctx.gte.data[SXYP], 0x00300040u);
    EXPECT_EQ(ctx.gte.ctrl[ZSF4], 0xFFFFFFFEu);
    ctx.gte.data[VZ1] = 0x00018000;
    gte_state_loaded(&ctx);
    EXPECT_EQ(ctx.gte.data[VZ1], 0xFFFF8000u);
}

TEST_F(GteTest, IndexesBeyondTheRegisterFileReadZeroAndIgnoreWrites) {
    for (uint32_t i = 0; i < 32; i++) ctx.gte.data[i] = ctx.gte.ctrl[i] = 0x11111111u * (i % 15 + 1);
    CpuContext before = ctx;
    for (uint32_t r : {32u, 33u, 63u, 200u, 255u}) {
        EXPECT_EQ(gte_read_data(&ctx, r), 0u) << r;
        EXPECT_EQ(gte_read_ctrl(&ctx, r), 0u) << r;
        gte_write_data(&ctx, r, 0xFFFFFFFF);
        gte_write_ctrl(&ctx, r, 0xFFFFFFFF);
    }
    // Nothing changes, not even the derived registers.
    for (uint32_t i = 0; i < 32; i++) {
        EXPECT_EQ(ctx.gte.data[i], before.gte.data[i]) << "data " << i;
        EXPECT_EQ(ctx.gte.ctrl[i], before.gte.ctrl[i]) << "control " << i;
    }
}

TEST_F(GteTest, ScreenRegisterWritesAndStoresReachTheHooks) {
    static std::vector<uint32_t> written, stored;
    written.clear();
    stored.clear();
    gte_hooks.sxy_written = [](CpuContext *, uint32_t reg) { written.push_back(reg); };
    gte_hooks.sxy_stored = [](uint32_t address, uint32_t reg) { stored.push_back(address ^ reg); };
    for (uint32_t r = 11; r <= 16; r++) gte_write_data(&ctx, r, 1);
    EXPECT_EQ(written, (std::vector<uint32_t>{12, 13, 14, 15}));
    for (uint32_t r = 11; r <= 16; r++) core_services.gte_sxy_store_hook(0x80001000u, r);
    EXPECT_EQ(stored, (std::vector<uint32_t>{0x80001000u ^ 12, 0x80001000u ^ 13, 0x80001000u ^ 14, 0x80001000u ^ 15}));
    // Inside a shadow-execution window the moves compute the same but
    // leave the hooks alone; windows do not nest.
    ASSERT_EQ(gte_shadow_begin(), 1);
    EXPECT_EQ(gte_shadow_begin(), 0);
    gte_write_data(&ctx, SXYP, 0x00090008);
    core_services.gte_sxy_store_hook(0x80002000u, 14);
    gte_shadow_end();
    EXPECT_EQ(written.size(), 4u);
    EXPECT_EQ(stored.size(), 4u);
    EXPECT_EQ(gte_read_data(&ctx, SXY2), 0x00090008u);
}

// Generated code moves registers with the inline forms of core/exec/gte_moves.h
// and keeps none of the full moves' normalisation: on a file in read form
// (every writer keeps it so) each inline move must leave exactly what the
// full move leaves, for every register and a spread of values.
TEST_F(GteTest, InlineMovesLeaveWhatTheFullMovesLeave) {
    uint32_t seed = 0x2545F491u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    const uint32_t specials[] = {0, 0xFFFFFFFFu, 0x00008000u, 0x7FFF7FFFu, 0x80000000u, 0x00001000u};
    for (int round = 0; round < 40; round++) {
        // A random file brought into read form through the full moves.
        for (uint32_t i = 0; i < 32; i++) {
            gte_write_data(&ctx, i, next());
            gte_write_ctrl(&ctx, i, next());
        }
        for (uint32_t reg = 0; reg < 32; reg++) {
            for (int k = 0; k < 8; k++) {
                const uint32_t v = k < 6 ? specials[k] : next();
                CpuContext full = ctx, inl = ctx;
                gte_write_data(&full, reg, v);
                gte_move_write_data(&inl.gte, reg, v);
                ASSERT_EQ(0, std::memcmp(&full.gte, &inl.gte, sizeof full.gte)) << "data " << reg << " value " << v;
                full = ctx, inl = ctx;
                gte_write_ctrl(&full, reg, v);
                gte_move_write_ctrl(&inl.gte, reg, v);
                ASSERT_EQ(0, std::memcmp(&full.gte, &inl.gte, sizeof full.gte)) << "control " << reg << " value " << v;
            }
            EXPECT_EQ(gte_move_read_data(&ctx.gte, reg), gte_read_data(&ctx, reg)) << reg;
            EXPECT_EQ(gte_move_read_ctrl(&ctx.gte, reg), gte_read_ctrl(&ctx, reg)) << reg;
            // In read form the stored word is what the guest reads.
            EXPECT_EQ(ctx.gte.data[reg], gte_read_data(&ctx, reg)) << reg;
            EXPECT_EQ(ctx.gte.ctrl[reg], gte_read_ctrl(&ctx, reg)) << reg;
        }
    }
}

// The lean command step generated code uses: the same arithmetic as the
// full entry, no timing, the latency back; an undefined number changes
// nothing and answers 0 so the caller takes the full entry.
TEST_F(GteTest, LeanCommandStepComputesAndReturnsTheLatency) {
    uint32_t seed = 77;
    for (uint32_t i = 0; i < 32; i++) {
        seed = seed * 1103515245u + 12345u;
        gte_write_data(&ctx, i, seed);
        seed = seed * 1103515245u + 12345u;
        gte_write_ctrl(&ctx, i, seed & 0x0FFF0FFFu);
    }
    for (uint32_t n = 0; n < 64; n++) {
        const uint32_t word = 0x0080000u | n;
        CpuContext full = ctx, lean = ctx;
        if (!gte_command_defined(word)) {
            EXPECT_EQ(gte_run(&lean, word), 0u) << n;
            EXPECT_EQ(0, std::memcmp(&lean, &ctx, sizeof ctx)) << n;
            continue;
        }
        gte_execute(&full, word, 0);
        const uint32_t latency = gte_run(&lean, word);
        EXPECT_EQ(latency, uint32_t(cpu_gte_latency(word))) << n;
        EXPECT_NE(latency, 0u) << "a defined command needs a latency the caller can tell from a refusal: " << n;
        EXPECT_EQ(0, std::memcmp(&full.gte, &lean.gte, sizeof full.gte)) << n;
        EXPECT_EQ(lean.gte_ready, ctx.gte_ready) << n;
    }
    core_services_reset_defaults();
    gte_install_services();
    EXPECT_EQ(core_services.gte_run, &gte_run);
}

TEST_F(GteTest, InstallerFillsTheCoreServiceTable) {
    core_services_reset_defaults();
    gte_install_services();
    EXPECT_EQ(core_services.gte_read_data, &gte_read_data);
    EXPECT_EQ(core_services.gte_write_data, &gte_write_data);
    EXPECT_EQ(core_services.gte_read_ctrl, &gte_read_ctrl);
    EXPECT_EQ(core_services.gte_write_ctrl, &gte_write_ctrl);
    EXPECT_EQ(core_services.gte_command, &gte_command);
    // Through the table: IR1 keeps a signed half, a command computes.
    core_services.gte_write_data(&ctx, IR1, 0x00018000);
    EXPECT_EQ(core_services.gte_read_data(&ctx, IR1), 0xFFFF8000u);
    core_services.gte_write_data(&ctx, IR0, 0x1000);
    core_services.gte_write_data(&ctx, IR2, 0x100);
    core_services.gte_command(&ctx, 0x0008003D);  // GPF sf: MAC = IR0 * IR >> 12
    EXPECT_EQ(core_services.gte_read_data(&ctx, MAC2), 0x100u);
}

}  // namespace
