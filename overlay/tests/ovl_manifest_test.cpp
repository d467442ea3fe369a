// Library names, segment folders, ".ranges" manifests, the entry rules and
// the content check of guest code.
#include <gtest/gtest.h>

#include <cstring>

#include "base/crc32.h"
#include "core/machine/bus.h"
#include "core/tests/exec_fixture.h"
#include "overlay/ovl_manifest.h"

using namespace asm_;

namespace {

// An accepted name is eight hex digits, an underscore, eight more, an optional third group of
// eight, then a lower-case ".so". Hex digits may be in either case, but the extension may not.
TEST(OverlayNames, LibraryFileNames) {
    struct {
        const char *name;
        bool ok;
        uint32_t region, key;
    } cases[] = {
        {"0001000A_ABCDEF01.so", true, 0x0001000A, 0xABCDEF01},
        {"0001000a_abcdef01_00000001.so", true, 0x0001000A, 0xABCDEF01},
        {"0001000A_ABCDEF01.SO", false, 0, 0},
        {"1000A_ABCDEF01.so", false, 0, 0},
        {"0001000G_ABCDEF01.so", false, 0, 0},
        {"0001000A_ABCDEF01_0000000X.so", false, 0, 0},
        {"0001000A-ABCDEF01.so", false, 0, 0},
        {"0001000A_ABCDEF01.dll", false, 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t r = 0, k = 0;
        EXPECT_EQ(ovl_parse_library_name(c.name, &r, &k), c.ok) << c.name;
        // The zeros in the refused rows are placeholders; the outputs are compared only after a
        // successful parse.
        if (c.ok) {
            EXPECT_EQ(r, c.region) << c.name;
            EXPECT_EQ(k, c.key) << c.name;
        }
    }
}

// The folder name selects the segment in either letter case, and a path without such a folder
// falls back to 0x80000000.
TEST(OverlayNames, SegmentFromTheFolder) {
    EXPECT_EQ(ovl_segment_of_dir("/c/cg/SEG-KUSEG/0001000A_ABCDEF01.so"), 0x00000000u);
    EXPECT_EQ(ovl_segment_of_dir("/c/cg/seg-kseg1/0001000A_ABCDEF01.so"), 0xA0000000u);
    EXPECT_EQ(ovl_segment_of_dir("/c/cg/0001000A_ABCDEF01.so"), 0x80000000u);
    EXPECT_EQ(ovl_sidecar_path("/c/x/0001000A_ABCDEF01.so", ".ranges"), "/c/x/0001000A_ABCDEF01.ranges");
}

// Addresses are compared physically: an entry at A00E1000 lies inside a range at 800E1000, since
// both are 0xE1000. A range at 807FFFF0 has 16 bytes left below 8 MiB, so a length of 20 crosses
// the end.
TEST(OverlayManifest, RecordsAndRejections) {
    const std::string good = "F 800E1000 12345678\nR 800E1000 10\n";
    struct {
        const char *name;
        std::string text;
        bool ok;
    } cases[] = {
        {"plain", good, true},
        {"comments and blanks", "# made by hand\n\n  " + good, true},
        {"CRLF lines", "F 800E1000 12345678\r\nR 800E1000 10\r\n", true},
        {"S after F", good + "S 80000000\n", false},
        {"S not a segment", "S 80000001\n" + good, false},
        {"S kseg1 before F", "S A0000000\nF A00E1000 1\nR 800E1000 10\n", true},
        {"F outside the segment", "S A0000000\n" + good, false},
        {"R before F ignored", "R 800E0000 100\n" + good, true},
        {"zero length", "F 800E1000 1\nR 800E1000 0\n", false},
        {"second P", "P 1\nP 2\n" + good, false},
        {"trailing text", "F 800E1000 1 x\nR 800E1000 10\n", false},
        {"nine digits", "F 1800E1000 1\nR 800E1000 10\n", false},
        {"no F record", "S 80000000\n", false},
        {"entry outside its ranges", "F 800E2000 1\nR 800E1000 10\n", false},
        {"same physical entry twice", "F 800E1000 1\nR 800E1000 10\nF 800E1000 2\nR 800E1000 10\n", false},
        {"KUSEG range start breaks the entry rules", "F 800E1000 1\nR 000E1000 10\n", false},
        {"range beyond 8 MiB", "F 807FFFF0 1\nR 807FFFF0 20\n", false},
        {"byte 0x80", "F 800E1000 1\nR 800E1000 10 \x80\n", false},
        {"line over 128 characters", "# " + std::string(140, 'x') + "\n" + good, false},
    };
    for (const auto &c : cases) {
        OvlManifest m;
        std::string why;
        EXPECT_EQ(ovl_parse_ranges_text(c.text, &m, &why), c.ok) << c.name << ": " << why;
        // A refused text must leave no entries, even when a complete entry precedes the bad line,
        // as in "S after F".
        if (!c.ok) {
            EXPECT_TRUE(m.entries.empty()) << c.name;
        }
    }
    OvlManifest m;
    std::string text = "F 800E1000 1\n";
    // The ranges are 4 bytes long and start 8 apart, from 800E1000 to 800E1080, so they never
    // overlap and the entry is inside the first. Only their number can cause the refusal.
    for (int i = 0; i < 17; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "R %08X 4\n", 0x800E1000u + 8 * i);
        text += line;
    }
    EXPECT_FALSE(ovl_parse_ranges_text(text, &m, nullptr)) << "a 17th range";
}

// A malformed or repeated provenance line yields -1 but does not make the manifest fail to parse,
// so callers have to look at the field itself.
TEST(OverlayManifest, ProvenanceAndPair) {
    const std::string body = "F 800E1000 1\nR 800E1000 10\n";
    struct {
        std::string head;
        int provenance;
    } cases[] = {
        {"", 0},
        {"# quorvanix overlay provenance hosted-v1\n", 1},
        {"# quorvanix overlay provenance orphan-v1\n", 2},
        {"# quorvanix overlay provenance hosted-v1 \n", -1},
        {"# quorvanix overlay provenance hosted-v1\n# quorvanix overlay provenance hosted-v1\n", -1},
    };
    for (const auto &c : cases) {
        OvlManifest m;
        ASSERT_TRUE(ovl_parse_ranges_text(c.head + body, &m, nullptr)) << c.head;
        EXPECT_EQ(m.provenance, c.provenance) << c.head;
    }
    OvlManifest m;
    ASSERT_TRUE(ovl_parse_ranges_text("P 0123456789ABCDEF\n" + body, &m, nullptr));
    EXPECT_TRUE(m.has_pair);
    EXPECT_EQ(m.pair_id, 0x0123456789ABCDEFull);
    // With no S record the segment is 0x80000000.
    EXPECT_EQ(m.segment, 0x80000000u);
}

// The result is 1 for a jump or branch with a delay slot, 0 for an ordinary instruction and -1 for
// a branch form that is refused.
TEST(OverlayManifest, BranchKinds) {
    EXPECT_EQ(mips_branch_kind(JR(31)), 1);
    EXPECT_EQ(mips_branch_kind(JALR(31, 2)), 1);
    EXPECT_EQ(mips_branch_kind(JAL(0x80010000)), 1);
    EXPECT_EQ(mips_branch_kind(BEQ(1, 2, 4)), 1);
    EXPECT_EQ(mips_branch_kind(ADDIU(2, 4, 1)), 0);
    EXPECT_EQ(mips_branch_kind(I(0x14, 1, 2, 4)), -1) << "BEQL";
    EXPECT_EQ(mips_branch_kind(I(1, 1, 2, 4)), -1) << "REGIMM rt 2";
    EXPECT_EQ(mips_branch_kind(0x45000001u), -1) << "BC1F";
    EXPECT_EQ(mips_segment_kind(0x000E1000u), 0);
    EXPECT_EQ(mips_segment_kind(0x800E1000u), 1);
    EXPECT_EQ(mips_segment_kind(0xA00E1000u), 2);
    EXPECT_EQ(mips_segment_kind(0xC00E1000u), -1);
}

// The content check reads guest RAM, unlike the parsing tests above, so it needs the machine
// fixture.
class OverlayContent : public ExecTest {};

TEST_F(OverlayContent, CrcDelaySlotsAndWriteCounters) {
    put(0x800E1000u, {ADDIU(2, 4, 1), JR(31), NOP});
    uint32_t starts[1] = {0x800E1000u}, lengths[1] = {12};
    // Guest address 0x800E1000 is offset 0xE1000 in RAM; the three words make 12 bytes.
    uint32_t want = host_crc32(mem_ram + 0xE1000, 12);
    EXPECT_TRUE(ovl_ranges_match(starts, lengths, 1, want));
    EXPECT_EQ(ovl_last_live_crc(), want);
    EXPECT_FALSE(ovl_ranges_match(starts, lengths, 1, want ^ 1));
    // A jump as the last word of the only range: its delay slot is outside.
    uint32_t short_len[1] = {8};
    // Eight bytes end after the JR at 0x800E1004, and its slot is at 0x800E1008.
    EXPECT_FALSE(ovl_delay_slots_ok(starts, short_len, 1));
    // The full 12 bytes include this branch's delay slot, so the refusal comes from the opcode
    // alone.
    put(0x800E1000u, {I(0x14, 1, 2, 4), NOP, NOP});
    EXPECT_FALSE(ovl_delay_slots_ok(starts, lengths, 1)) << "branch-likely is refused anywhere";
    // Writes to registered code pages move the generation.
    mem_code_pages_mark(0xE1000, 12);
    uint32_t g = ovl_ranges_write_sum(starts, lengths, 1);
    // This word already holds NOP: the sum follows writes, not changed contents.
    mem_write32(0x800E1004u, NOP);
    EXPECT_NE(ovl_ranges_write_sum(starts, lengths, 1), g);
    uint32_t outside[1] = {0x80900000u};
    // Physical 0x900000 is past the 8 MiB of RAM. The expected CRC of 0 equals the value reported
    // afterwards, so the refusal must come from the address, and the earlier CRC must not linger.
    EXPECT_FALSE(ovl_ranges_match(outside, lengths, 1, 0));
    EXPECT_EQ(ovl_last_live_crc(), 0u);
}

}  // namespace
