// The core's inline GTE moves and its default GTE services: without the
// GTE linked, registers still move in the forms the guest reads, as
// generated code moves them inline; and no command runs through the lean
// command step.
#include "core_fixture.h"

#include "core/exec/gte_moves.h"

namespace {

using GteMovesTest = CoreTest;

struct MoveRow {
    const char *what;
    uint32_t reg, value;
    uint32_t reads[4][2];  // {register, value} pairs read back afterwards; register 99 ends
};

// Expected values from each register's width: signed halves VZ0-VZ2 and
// IR0-IR3, unsigned halves OTZ and SZ0-SZ3, IRGB fields << 7 into IR1-IR3,
// LZCR the leading-bit count of LZCS, SXYP the FIFO push.
const MoveRow kDataRows[] = {
    {"VZ1 keeps a signed half", 3, 0x00018000, {{3, 0xFFFF8000}, {99, 0}}},
    {"IR2 signed, ORGB follows (0x0FFF >> 7 = 31 in G)", 10, 0xABCD0FFF, {{10, 0x0FFF}, {29, 31u << 5}, {28, 31u << 5}, {99, 0}}},
    {"OTZ unsigned half", 7, 0xFFFF8001, {{7, 0x8001}, {99, 0}}},
    {"SZ3 unsigned half", 19, 0x12345678, {{19, 0x5678}, {99, 0}}},
    {"IRGB 0x7C1F: R 31, G 0, B 31", 28, 0xFFFF7C1F, {{9, 0xF80}, {10, 0}, {11, 0xF80}, {29, 0x7C1F}}},
    {"LZCS -2: 31 leading ones", 30, 0xFFFFFFFE, {{30, 0xFFFFFFFE}, {31, 31}, {99, 0}}},
    {"SXYP pushes the FIFO", 15, 0x00070008, {{13, 0}, {14, 0x00070008}, {15, 0x00070008}, {99, 0}}},
    {"MAC2 plain", 26, 0x80000001, {{26, 0x80000001}, {99, 0}}},
};

TEST_F(GteMovesTest, DefaultDataMovesKeepTheGuestForms) {
    for (const MoveRow &row : kDataRows) {
        CpuContext c{};
        core_services.gte_write_data(&c, row.reg, row.value);
        for (const auto &r : row.reads) {
            if (r[0] == 99) break;
            EXPECT_EQ(core_services.gte_read_data(&c, r[0]), r[1]) << row.what << ", register " << r[0];
            EXPECT_EQ(c.gte.data[r[0]], r[1]) << row.what << ": stored in read form, register " << r[0];
        }
    }
}

TEST_F(GteMovesTest, DefaultControlMovesKeepTheGuestForms) {
    CpuContext c{};
    core_services.gte_write_ctrl(&c, 26, 0x8000);  // H: stored sign-extended
    EXPECT_EQ(core_services.gte_read_ctrl(&c, 26), 0xFFFF8000u);
    core_services.gte_write_ctrl(&c, 31, 0x00002FFF);  // FLAG: bits 0-11 dropped, bit 13 raises bit 31
    EXPECT_EQ(c.gte.ctrl[31], 0x80002000u);
    core_services.gte_write_ctrl(&c, 31, 0x00080000);  // bit 19 does not raise it
    EXPECT_EQ(c.gte.ctrl[31], 0x00080000u);
    core_services.gte_write_ctrl(&c, 5, 0x87654321);  // TRX plain
    EXPECT_EQ(core_services.gte_read_ctrl(&c, 5), 0x87654321u);
    // Out of range: nothing moves.
    core_services.gte_write_ctrl(&c, 40, 1);
    core_services.gte_write_data(&c, 32, 1);
    EXPECT_EQ(core_services.gte_read_ctrl(&c, 40), 0u);
    EXPECT_EQ(core_services.gte_read_data(&c, 32), 0u);
}

TEST_F(GteMovesTest, ReadsAnswerTheGuestFormForAPlainCopiedWord) {
    // A word a plain copy left outside read form still reads as the guest
    // would read it.
    GteRegisters r{};
    r.data[1] = 0x0001FFFF;    // VZ0
    r.data[16] = 0xFFFF0002;   // SZ0
    r.data[14] = 0x00050006;   // SXY2, with SXYP stale
    r.data[9] = 0x00011000;    // IR1 0x1000 -> R 31
    r.data[30] = 0;            // LZCS 0 -> 32
    r.ctrl[27] = 0x0001F000;   // DQA
    EXPECT_EQ(gte_move_read_data(&r, 1), 0xFFFFFFFFu);
    EXPECT_EQ(gte_move_read_data(&r, 16), 2u);
    EXPECT_EQ(gte_move_read_data(&r, 15), 0x00050006u);
    EXPECT_EQ(gte_move_read_data(&r, 28), 31u);
    EXPECT_EQ(gte_move_read_data(&r, 31), 32u);
    EXPECT_EQ(gte_move_read_ctrl(&r, 27), 0xFFFFF000u);
}

TEST_F(GteMovesTest, WithoutTheGteTheLeanCommandStepDeclines) {
    CpuContext c{};
    EXPECT_EQ(core_services.gte_run(&c, 0x0280030u), 0u);
}

}  // namespace
