// The guest-site tables of game.toml: widescreen, culling, aspect cone,
// fold sites, draw-distance clamps and immediate sites.
#include <gtest/gtest.h>

#include "config/game_config.h"
#include "config/tests/test_files.h"

namespace fs = std::filesystem;

namespace {

// The smallest configuration these tests build on. It ends in a newline, so a tail that opens with
// a table header starts on a line of its own. An empty tail is valid too and shows the defaults.
const char *kBase =
    "[game]\nname = \"Demo\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\ntext_size = \"1000\"\n"
    "[recompiler]\nseeds = \"seeds\"\n";

struct Tables : ::testing::Test {
    TempDir dir;
    fs::path path;
    void SetUp() override { fs::create_directories(dir.path / ".git"); }
    // Each call overwrites the same game.toml and remembers its path for at(). A test may
    // therefore load many variants in turn, and no table carries over from one to the next because
    // the GameConfig is new each time.
    GameConfig load(const std::string &tail) {
        path = dir.write("game.toml", std::string(kBase) + tail);
        GameConfig g;
        cfg_game_load(g, path);
        return g;
    }
    // Gives the text of the exception that loading raises, or "<no exception>" when the tail is
    // accepted, so the same helper can also check that a limit value passes.
    std::string error(const std::string &tail) {
        return thrown_message([&] { load(tail); });
    }
    // path is empty until the first load(). C++ does not fix the order in which function arguments
    // are evaluated, so in EXPECT_EQ(error(x), at(y)) at() may run first. A test must therefore
    // have called load() or error() in an earlier statement.
    std::string at(const std::string &msg) const { return path.string() + ": " + msg; }
};

// A valid aspect cone with the given extra lines and sites.
std::string cone(const std::string &extra, const std::string &sites) {
    // extra stands before sites because in TOML a key after a [[...sites]] header belongs to that
    // site. Some tests also search this text for the capacity and mask arrays and replace them, so
    // their spelling here must match the strings used there.
    return "[widescreen.cull.aspect_cone]\nforward_addr = \"80100000\"\nobject_type_offset = 4\nobject_reg = 4\n"
           "x_reg = 5\nz_reg = 6\ny_reg = 7\nqueue_count_addrs = [\"80100010\", \"80100012\", \"80100014\"]\n"
           "queue_capacities = [100, 50, 20]\nqueue_type_masks = [\"1\", \"2\", \"4\"]\n" +
           extra + "\n" + sites;
}

// extra holds further keys of this one site, such as a register number that overrides the one of
// the cone table.
std::string cone_site(const char *addr, const char *expected, const std::string &extra = "") {
    return std::string("[[widescreen.cull.aspect_cone.sites]]\naddress = \"") + addr + "\"\nexpected = \"" + expected +
           "\"\n" + extra + "\n";
}

// A triangle fold: and v1 with mask 9 into 8, then and 8 with v2/v3,
// consumer bne $8, $zero.
std::string sxy(const char *a0, const char *a1, const char *a2, const char *consumer,
                const char *regs = "[2, 3, 4]", const char *exp = "[\"00494024\", \"01034024\", \"01044024\"]",
                const char *cons = "15000003") {
    // In a MIPS R-type word the fields are rs, rt and rd. 0x00494024 is `and $8, $2, $9`,
    // 0x01034024 is `and $8, $8, $3` and 0x01044024 is `and $8, $8, $4`. The failing cases change
    // one field of these words at a time.
    return std::string("[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = ") + regs +
           "\nfold_addresses = [\"" + a0 + "\", \"" + a1 + "\", \"" + a2 + "\"]\nfold_expected = " + exp +
           "\nconsumer_address = \"" + consumer + "\"\nconsumer_expected = \"" + cons + "\"\n";
}

}  // namespace

TEST_F(Tables, WidescreenValues) {
    GameConfig g = load(
        "[widescreen]\nsprite_anchor_addr = \"80090000\"\nauto_ui_anchor = \"in_place\"\nauto_ui_size = \"original\"\n"
        "native_wide = false\nnw_textured_edge_scale = 400\noffer = false\noffer_ultrawide = true\n"
        "gameplay_state_addr = \"80090010\"\ngameplay_state_values = [\"1\", \"2\"]\n"
        "[[widescreen.signed_x_bound]]\naddress = \"80010000\"\nexpected = \"3C000000\"\n"
        "[[widescreen.signed_x_bound]]\naddress = \"80010004\"\nexpected = \"2402FEC0\"\n"
        "[widescreen.bg2d]\nlayer_base = \"80097000\"\nring_cols = 32\ntile_map_ptr = \"1F800008\"\n"
        "[widescreen.backdrop]\nx_sites = [\"80010100\"]\n[widescreen.dome]\ncall_sites = [\"80010200\"]\n");
    EXPECT_EQ(g.sprite_anchor_addr, 0x80090000u);
    // The text settings end up as flags: "in_place" sets this one and "original" clears the
    // proportional flag below.
    EXPECT_TRUE(g.auto_ui_anchor_in_place);
    EXPECT_FALSE(g.auto_ui_size_proportional);
    EXPECT_FALSE(g.native_wide);
    EXPECT_FALSE(g.offer);
    EXPECT_TRUE(g.offer_ultrawide);
    EXPECT_EQ(g.nw_textured_edge_scale, 400u);
    EXPECT_EQ(g.gameplay_state_values, (std::vector<uint32_t>{1, 2}));
    ASSERT_EQ(g.signed_x_bounds.size(), 2u);
    EXPECT_EQ(g.bg2d.layer_base, 0x80097000u);
    EXPECT_EQ(g.bg2d.ring_cols, 32u);
    EXPECT_EQ(g.bg2d.tile_map_ptr, 0x1F800008u);
    EXPECT_EQ(g.bg2d.block_map_ptr, 0u) << "unset: the probe has no block map";
    EXPECT_EQ(g.bg2d.layer_count, 3u) << "other bg2d values keep their defaults";
    EXPECT_EQ(g.backdrop_x_sites, (std::vector<uint32_t>{0x80010100}));
    EXPECT_EQ(g.dome_call_sites, (std::vector<uint32_t>{0x80010200}));
}

TEST_F(Tables, CullListsAndScalars) {
    GameConfig g = load(
        "[widescreen.cull]\nbias_sites = [\"80010000\", \"80010004\"]\nbgez_sites = [\"8\"]\nclip_edge_width = 1024\n"
        "screen_w_imms = []\nscreen_h_imms = [\"F0\"]\nauto_backdrop = true\nguard_pixels = 256\n"
        "[[widescreen.cull.keep]]\naddress = \"80010002\"\nexpected = \"2C410001\"\nresult = 1\n"
        "[[widescreen.cull.angle]]\naddress = \"80010000\"\nexpected = \"240203FF\"\n"
        "[[widescreen.cull.scale]]\naddress = \"80010000\"\nexpected = \"0043082B\"\noperand = \"rt\"\nhalf_extent = 8\n");
    EXPECT_EQ(g.bias_sites.size(), 2u);
    EXPECT_EQ(g.clip_edge_width, 1024u);
    EXPECT_TRUE(g.screen_w_imms.empty()) << "an empty array replaces the default";
    // Quoted numbers are hexadecimal, so "F0" is 240, while bare TOML integers such as
    // clip_edge_width = 1024 are read as decimal.
    EXPECT_EQ(g.screen_h_imms, (std::vector<uint32_t>{0xF0}));
    EXPECT_TRUE(g.auto_backdrop);
    EXPECT_EQ(g.guard_pixels, 256u);
    ASSERT_EQ(g.cull_keep.size(), 1u) << "keep sites need no alignment";
    // The operand name is stored as a number, with "rt" as 1. at() throws on an empty list, so a
    // site that was not parsed fails the test instead of reading past the end.
    EXPECT_EQ(g.cull_scale.at(0).operand, 1u);
    EXPECT_EQ(g.cull_angle.at(0).expected, 0x240203FFu);
}

TEST_F(Tables, SiteCountLimits) {
    std::string masked, packed;
    // 257 sites are one more than allowed. Their addresses run from 0x100 to 0x500 in steps of 4,
    // distinct and word-aligned, so the count is the only limit they break.
    for (int i = 0; i < 257; i++) {
        char addr[16];
        std::snprintf(addr, sizeof addr, "%X", 0x100 + i * 4);
        masked += std::string("[[widescreen.cull.masked_reject]]\naddress = \"") + addr +
                  "\"\nexpected = \"14400001\"\nreject_mask = \"1\"\n";
    }
    // This message carries no file path, unlike the others in these tests, so it is compared
    // without at().
    EXPECT_EQ(error(masked), "masked_reject supports at most 256 sites");
    std::string sxys;
    for (int i = 0; i < 65; i++) {
        char a[4][16];
        // Each site takes four words, three ANDs and the consumer, and sites start 0x20 bytes
        // apart. No address is shared, which keeps the check for reused addresses from answering
        // before the count of 65 does.
        for (int k = 0; k < 4; k++) std::snprintf(a[k], sizeof a[k], "%X", 0x80010000 + i * 0x20 + k * 4);
        sxys += sxy(a[0], a[1], a[2], a[3]);
    }
    EXPECT_EQ(error(sxys), at("[[widescreen.cull.sxy]] supports at most 64 sites"));
}

TEST_F(Tables, AspectCone) {
    GameConfig g = load(cone("forward_offsets = [4, 0, 2]\nhysteresis_pixels = \"ignored\"",
                             cone_site("80010000", "28410200") +
                                 cone_site("80010008", "0043082A", "cosine_threshold = 700\nx_reg = 9\nqueue_guard = \"x\"")));
    const AspectConeConfig &c = g.aspect_cone;
    EXPECT_EQ(c.forward_offsets[0], 4u);
    EXPECT_EQ(c.forward_offsets[1], 0u);
    EXPECT_EQ(c.hysteresis_pixels, 0u) << "a value of another type keeps the default";
    ASSERT_EQ(c.sites.size(), 2u);
    // The low 16 bits of the SLTI word 0x28410200 are 0x0200, which is 512. SLT compares two
    // registers and has no immediate, so the second site has to state its threshold of 700.
    EXPECT_EQ(c.sites[0].cosine_threshold, 512) << "SLTI immediate is the default threshold";
    EXPECT_EQ(c.sites[0].x_reg, 5);
    EXPECT_EQ(c.sites[1].cosine_threshold, 700);
    EXPECT_EQ(c.sites[1].x_reg, 9);
    // The site gave queue_guard as a string. As with hysteresis_pixels, the wrong type is ignored
    // and the default, here true, stays.
    EXPECT_TRUE(c.sites[1].queue_guard);
    EXPECT_EQ(c.queue_capacities[2], 20u);

    const std::string site = cone_site("80010000", "28410200");
    const std::string head = "[widescreen.cull.aspect_cone] ";
    // Each tail breaks one rule. A reserve of 20 equals the smallest capacity and is refused
    // because it must be strictly smaller. The immediate 0x8000 is sign-extended to -32768 and so
    // falls outside 1..1023. 0x2C410100 is SLTIU, the unsigned form. 0x80010000 and 0x00010000 are
    // the same physical address and so count as duplicates, while the message shows the address as
    // it was written.
    struct Case {
        std::string tail;
        std::string message;
    } cases[] = {
        {cone("forward_offsets = [0, 2, 2]", site),
         head + "forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)"},
        {cone("forward_offsets = [0, 2]", site), head + "forward_offsets must contain exactly three values"},
        {cone("forward_offsets = [0, -2, 4]", site), head + "forward_offsets values must be non-negative"},
        {cone("queue_reserve = 20", site), head + "queue_reserve must be smaller than every queue capacity"},
        {cone("queue_reserve = 257", site), head + "hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {cone("", ""), head + "requires at least one [[...sites]] entry"},
        {cone("sites = []", ""), head + "requires at least one [[...sites]] entry"},
        {cone("", cone_site("80010000", "0043082A")),
         "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone("", cone_site("80010000", "0043082A", "cosine_threshold = \"500\"")),
         "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone("", cone_site("80010000", "28418000")),
         "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone("", cone_site("80010000", "2C410100")), "[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {cone("", cone_site("80010000", "28410100", "y_reg = 32")), "[[widescreen.cull.aspect_cone.sites]] y_reg must be in [0, 31]"},
        {cone("", cone_site("80010002", "28410100")), "aspect-cone address 0x80010002 is not instruction-aligned"},
        {cone("", cone_site("80010000", "28410100") + cone_site("00010000", "28410100")),
         "duplicate aspect-cone address 0x00010000"},
    };
    for (const Case &c2 : cases) {
        SCOPED_TRACE(c2.message);
        std::string msg = error(c2.tail);
        EXPECT_EQ(msg, at(c2.message));
    }
    // Queue checks run queue by queue.
    std::string masks = cone("", site);
    // The first two masks, 3 and 4, share no bit; only the third, 6, overlaps with them (6 & 3 =
    // 2, 6 & 4 = 4). A check of the first pair alone would miss it. The count 15 is the length of
    // the replaced text, and replace() throws if find() does not locate it.
    masks.replace(masks.find("[\"1\", \"2\", \"4\"]"), 15, "[\"3\", \"4\", \"6\"]");
    EXPECT_EQ(error(masks), at(head + "queue_type_masks must not overlap"));
    std::string caps = cone("queue_reserve = 10", site);
    // 100 and 50 are above the reserve of 10, and only the last capacity equals it, so the test
    // fails unless the third queue is checked as well.
    caps.replace(caps.find("[100, 50, 20]"), 13, "[100, 50, 10]");
    EXPECT_EQ(error(caps), at(head + "queue_reserve must be smaller than every queue capacity"));
}

TEST_F(Tables, FoldSites) {
    // The consumer stands at 0x80010018, 16 bytes or four instructions after the last AND at
    // 0x80010008, which is the furthest place allowed. The first case below moves it one word
    // further, to 0x8001001C.
    GameConfig g = load(sxy("80010000", "80010004", "80010008", "80010018"));
    ASSERT_EQ(g.cull_sxy.size(), 1u);
    EXPECT_EQ(g.cull_sxy[0].vertex_count, 3u);
    EXPECT_EQ(g.cull_sxy[0].consumer_address, 0x80010018u);

    const std::string h = "[[widescreen.cull.sxy]] ";
    // The span counts both ends: a last AND at offset 0x40 makes 17 words and fails, while 0x3C
    // makes 16 and passes at the end of this test. Among the changed words, 0x00430024 has rd 0,
    // 0x00434024 uses vertex register 3 as the mask, 0x01234024 reads register 9 instead of the
    // fold register 8, 0x01054024 reads 5 instead of 3, 0x01034825 is an OR into register 9, and
    // the consumer 0x11030003 compares register 8 with 3 instead of $zero.
    struct Case {
        std::string tail;
        std::string detail;
    } cases[] = {
        {sxy("80010000", "80010004", "80010008", "8001001C"), "consumer_address must be within 4 instructions of the last AND"},
        {sxy("80010000", "80010004", "80010040", "80010044"), "the AND fold spans more than 16 instructions"},
        {sxy("80010000", "80010008", "80010004", "8001000C"), "0x80010004 must follow 0x80010008"},
        {sxy("80010000", "00010004", "80010008", "8001000C"), "0x00010004 must be word-aligned and in the segment of the first AND"},
        {sxy("80010000", "80010004", "80010008", "8001000C") + sxy("80010008", "8001000C", "80010010", "80010014"),
         "address 0x80010008 is already used by another sxy site"},
        {sxy("80010000", "80010004", "80010008", "8001000C", "[2, 2, 4]"), "vertex_regs must be distinct"},
        {sxy("80010000", "80010004", "80010008", "8001000C", "[2, 3, 0]"), "vertex_regs: 0 is not a GPR 1..31"},
        {sxy("80010000", "80010004", "80010008", "8001000C", "[2, 3]"), "tri needs exactly 3 vertex_regs, fold_addresses and fold_expected"},
        {sxy("80010000", "80010004", "80010008", "8001000C", "[2, 3, 4]", "[\"00430024\", \"01034024\", \"01044024\"]"),
         "the AND fold must not write $zero"},
        {sxy("80010000", "80010004", "80010008", "8001000C", "[2, 3, 4]", "[\"00434024\", \"01034024\", \"01044024\"]"),
         "first AND 0x00434024 must combine vertex register 2 with a separate mask register"},
        {sxy("80010000", "80010004", "80010008", "8001000C", "[2, 3, 4]", "[\"00494024\", \"01234024\", \"01044024\"]"),
         "fold_expected 0x01234024 must combine vertex register 3 with the fold register 8"},
        {sxy("80010000", "80010004", "80010008", "8001000C", "[2, 3, 4]", "[\"00494024\", \"01054024\", \"01044024\"]"),
         "fold_expected 0x01054024 does not read vertex register 3"},
        {sxy("80010000", "80010004", "80010008", "8001000C", "[2, 3, 4]", "[\"00494024\", \"01034825\", \"01044024\"]"),
         "fold_expected 0x01034825 must be `and r, ...` with the same destination as the first AND"},
        {sxy("80010000", "80010004", "80010008", "8001000C", "[8, 3, 4]", "[\"01094024\", \"01034024\", \"01044024\"]"),
         "vertex register 8 is the fold register"},
        {sxy("80010000", "80010004", "80010008", "8001000C", "[2, 3, 4]", "[\"00494024\", \"01034024\", \"01044024\"]",
             "11030003"),
         "consumer_expected 0x11030003 must be beq/bne of the fold register 8 against $zero"},
        {"[[widescreen.cull.sxy]]\nkind = \"pent\"\n", "kind must be \"tri\" or \"quad\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.detail);
        EXPECT_EQ(error(c.tail), at(h + c.detail));
    }
    // Exactly 60 bytes of fold and a consumer 16 bytes after the last AND pass.
    EXPECT_EQ(error(sxy("80010000", "80010004", "8001003C", "8001004C")), "<no exception>");
}

TEST_F(Tables, DrawDistanceClamps) {
    // The clamped register may sit in either source field: 0x24420001 (ADDIU) reads 2 as rs,
    // 0x00021080 (SLL) reads 2 as rt, and 0x00431006 (SRLV) reads 3 as rt. The first maximum is
    // the lowest value an int32_t can hold.
    GameConfig g = load(
        "[[draw_distance.clamp]]\naddress = \"80010000\"\nexpected = \"24420001\"\nreg = 2\nmax = -2147483648\n"
        "[[draw_distance.clamp]]\naddress = \"80010004\"\nexpected = \"00021080\"\nreg = 2\nmax = 5\n"
        "[[draw_distance.clamp]]\naddress = \"80010008\"\nexpected = \"00431006\"\nreg = 3\nmax = 5\n");
    ASSERT_EQ(g.draw_distance_clamps.size(), 3u);
    EXPECT_EQ(g.draw_distance_clamps[0].max, INT32_MIN);

    // max is passed as text so that a case can write 2147483648, one above INT32_MAX, into the
    // file without overflowing an int here.
    auto clamp = [](const char *addr, const char *exp, int reg, const char *max = "5") {
        return std::string("[[draw_distance.clamp]]\naddress = \"") + addr + "\"\nexpected = \"" + exp +
               "\"\nreg = " + std::to_string(reg) + "\nmax = " + max + "\n";
    };
    // The words that mention register 2 without a usable read: 0x24220001 writes it but reads
    // register 1, 0x3C020001 is LUI, which reads no register, and 0x00401080 is SLL with 2 in the
    // rs field, which that instruction does not use. 0x00400018 is MULT, which does read 2 but
    // puts its result in HI and LO, and it is refused too. In the last case 0xA0010000 is the
    // uncached view of 0x80010000, so the two addresses collide.
    struct Case {
        std::string tail;
        std::string message;
    } cases[] = {
        {clamp("80010000", "24220001", 2), "draw-distance clamp at 0x80010000: expected 0x24220001 must be an ALU instruction that reads reg 2"},
        {clamp("80010000", "3C020001", 2), "draw-distance clamp at 0x80010000: expected 0x3C020001 must be an ALU instruction that reads reg 2"},
        {clamp("80010000", "00400018", 2), "draw-distance clamp at 0x80010000: expected 0x00400018 must be an ALU instruction that reads reg 2"},
        {clamp("80010000", "00401080", 2), "draw-distance clamp at 0x80010000: expected 0x00401080 must be an ALU instruction that reads reg 2"},
        {clamp("80010000", "24420001", 0), "draw-distance clamp at 0x80010000: reg must be 1..31"},
        {clamp("80010000", "24420001", 2, "2147483648"), "draw-distance clamp at 0x80010000: max is not a signed 32-bit value"},
        {clamp("80010000", "24420001", 2) + clamp("A0010000", "24420001", 2), "duplicate draw-distance clamp address 0xA0010000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(error(c.tail), at(c.message));
    }
}

TEST_F(Tables, ModImmediateSites) {
    GameConfig g = load(
        "[[mod_immediate.sites]]\naddress = \"80010000\"\nexpected = \"24420001\"\ngroup = 63\nvalues = [65535, -32768]\n"
        "[[mod_immediate.sites]]\naddress = \"80010000\"\nexpected = \"3C020001\"\ngroup = 0\nvalues = [1]\n"
        "[[mod_immediate.sites]]\naddress = \"80010004\"\nexpected = \"AC820000\"\ngroup = 0\n"
        "values = [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]\n");
    ASSERT_EQ(g.mod_immediate_sites.size(), 3u) << "same address with another expected word is allowed";
    // A value may be written as signed or unsigned as long as it fits 16 bits; only the bit
    // pattern is kept, so 65535 becomes 0xFFFF and -32768 becomes 0x8000. The third site holds 15
    // values, the most allowed, and group 63 is the highest group.
    EXPECT_EQ(g.mod_immediate_sites[0].values, (std::vector<uint16_t>{0xFFFF, 0x8000}));

    auto site = [](const char *addr, const char *exp, int group, const char *values) {
        return std::string("[[mod_immediate.sites]]\naddress = \"") + addr + "\"\nexpected = \"" + exp +
               "\"\ngroup = " + std::to_string(group) + "\nvalues = " + values + "\n";
    };
    // 65536 and -32769 lie one step beyond the two ends of the accepted range. 0x80800000 is
    // physical 0x00800000, the first byte after the 8 MiB window. The opcode of 0x9C420001 is
    // 0x27, numerically between LB (0x20) and SW (0x2B) but not a load of this CPU, so a plain
    // comparison with both ends would wrongly accept it. The last pair repeats both the physical
    // address and the expected word, which makes it a duplicate.
    struct Case {
        std::string tail;
        std::string message;
    } cases[] = {
        {site("80010000", "24420001", 0, "[65536]"), "mod_immediate site 0x80010000: value 65536 does not fit 16 bits"},
        {site("80010000", "24420001", 0, "[-32769]"), "mod_immediate site 0x80010000: value -32769 does not fit 16 bits"},
        {site("80010002", "24420001", 0, "[1]"), "mod_immediate site 0x80010002: address is not instruction-aligned"},
        {site("C0010000", "24420001", 0, "[1]"), "mod_immediate site 0xC0010000: address is not main RAM"},
        {site("80800000", "24420001", 0, "[1]"), "mod_immediate site 0x80800000: address is not main RAM"},
        {site("80010000", "9C420001", 0, "[1]"),
         "mod_immediate site 0x80010000: expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
        {site("80010000", "00000000", 0, "[1]"),
         "mod_immediate site 0x80010000: expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
        {site("80010000", "24420001", 64, "[1]"), "mod_immediate site 0x80010000: group must be 0..63"},
        {site("80010000", "24420001", 0, "[]"), "mod_immediate site 0x80010000: values must list at least one immediate"},
        {site("80010000", "24420001", 0, "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]"), "mod_immediate site 0x80010000: at most 15 values"},
        {site("80010000", "24420001", 0, "[1]") + site("00010000", "24420001", 0, "[2]"), "duplicate mod_immediate site 0x00010000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(error(c.tail), at(c.message));
    }
}

// The kernel words a developer's EvCB snapshot prints: each named for what
// it holds, at most eight, widths 1, 2 or 4, aligned; none by default.
TEST_F(Tables, DiagnosticWordsAreNamedAndChecked) {
    EXPECT_TRUE(load("").evcb_words.empty());
    const GameConfig g = load(
        "[[diagnostics.evcb_words]]\nname = \"card_irq_count\"\naddress = \"80007514\"\n"
        "[[diagnostics.evcb_words]]\nname = \"card_busy\"\naddress = \"8000755A\"\nwidth = 1\n");
    ASSERT_EQ(g.evcb_words.size(), 2u);
    EXPECT_EQ(g.evcb_words[0].name, "card_irq_count");
    EXPECT_EQ(g.evcb_words[0].address, 0x80007514u);
    // The first entry gives no width, so it gets the default of 4.
    EXPECT_EQ(g.evcb_words[0].width, 4u);
    EXPECT_EQ(g.evcb_words[1].width, 1u);
    const std::string entry = "[[diagnostics.evcb_words]]\nname = \"w\"\naddress = \"80007514\"\n";
    std::string nine;
    // Nine entries with the names w0 to w8. The names must differ, or the check for a repeated
    // name could answer instead of the limit of eight.
    for (int i = 0; i < 9; i++)
        nine += "[[diagnostics.evcb_words]]\nname = \"w" + std::to_string(i) + "\"\naddress = \"80007514\"\n";
    // The TOML escape in the second case yields the name a"b, and the message prints that quote as
    // it is. The address 0x80007515 is odd and so cannot hold a two-byte word.
    struct Case {
        std::string text, message;
    } refused[] = {
        {"[[diagnostics.evcb_words]]\nname = \"Card\"\naddress = \"80007514\"\n",
         "diagnostics.evcb_words: name \"Card\" must be 1..32 lower-case letters, digits or '_', starting with a "
         "letter"},
        {"[[diagnostics.evcb_words]]\nname = \"a\\\"b\"\naddress = \"80007514\"\n",
         "diagnostics.evcb_words: name \"a\"b\" must be 1..32 lower-case letters, digits or '_', starting with a "
         "letter"},
        {entry + entry, "diagnostics.evcb_words: name \"w\" given twice"},
        {"[[diagnostics.evcb_words]]\nname = \"w\"\naddress = \"80007514\"\nwidth = 3\n",
         "diagnostics.evcb_words: width of \"w\" must be 1, 2 or 4, not 3"},
        {"[[diagnostics.evcb_words]]\nname = \"w\"\naddress = \"80007515\"\nwidth = 2\n",
         "diagnostics.evcb_words: address 0x80007515 of \"w\" is not aligned to its width 2"},
        {nine, "diagnostics.evcb_words: 9 entries, at most 8"},
    };
    for (const Case &c : refused) EXPECT_EQ(error(c.text), at(c.message)) << c.text;
    // Zero stands for a counter that is not configured.
    EXPECT_EQ(load("").serial_counter_addr, 0u);
    EXPECT_EQ(load("[diagnostics]\nserial_counter = \"80007514\"\n").serial_counter_addr, 0x80007514u);
    // 0x1F801040 lies in the hardware register area, where a read can have side effects, so it is
    // refused although it is a valid guest address.
    EXPECT_EQ(error("[diagnostics]\nserial_counter = \"1F801040\"\n"),
              at("diagnostics.serial_counter: 0x1F801040 is not an address in main RAM"));
}

// The write-trace ranges armed at the debug server's start: physical, within
// main RAM, hi above lo, at most 64 (main) and 8 (boot); none by default.
TEST_F(Tables, WriteTraceStartRangesAreCheckedAndPhysical) {
    const GameConfig none = load("");
    EXPECT_TRUE(none.wtrace_ranges.empty());
    EXPECT_TRUE(none.wtrace_boot_ranges.empty());
    const GameConfig g = load(
        "[[diagnostics.wtrace_ranges]]\nlo = \"80079EB0\"\nhi = \"80079EC0\"\n"
        "[[diagnostics.wtrace_ranges]]\nlo = \"A0007514\"\nhi = \"A0007518\"\n"
        "[[diagnostics.wtrace_boot_ranges]]\nlo = \"00097420\"\nhi = \"00097430\"\n");
    ASSERT_EQ(g.wtrace_ranges.size(), 2u);
    // The segment bits are removed: 0x80079EB0 and the bare 0x00079EB0 name the same byte, and
    // ranges are kept in the bare form.
    EXPECT_EQ(g.wtrace_ranges[0].lo, 0x00079EB0u);
    EXPECT_EQ(g.wtrace_ranges[0].hi, 0x00079EC0u);
    EXPECT_EQ(g.wtrace_ranges[1].lo, 0x00007514u) << "the uncached mirror is cut to its physical address";
    ASSERT_EQ(g.wtrace_boot_ranges.size(), 1u);
    EXPECT_EQ(g.wtrace_boot_ranges[0].hi, 0x00097430u);
    std::string nine;
    for (int i = 0; i < 9; i++) nine += "[[diagnostics.wtrace_boot_ranges]]\nlo = \"100\"\nhi = \"104\"\n";
    // A range with equal ends is empty and is refused. The second one starts 16 bytes below the 8
    // MiB boundary at 0x00800000 and ends 16 bytes above it, so checking lo alone would not be
    // enough. Both messages show physical addresses, not the ones written in the file.
    struct Case {
        std::string text, message;
    } refused[] = {
        {"[[diagnostics.wtrace_ranges]]\nlo = \"80001000\"\nhi = \"80001000\"\n",
         "diagnostics.wtrace_ranges: 0x00001000-0x00001000: hi must exceed lo (physical)"},
        {"[[diagnostics.wtrace_ranges]]\nlo = \"807FFFF0\"\nhi = \"80800010\"\n",
         "diagnostics.wtrace_ranges: 0x007FFFF0-0x00800010 is not within main RAM"},
        {nine, "diagnostics.wtrace_boot_ranges: 9 ranges, at most 8"},
    };
    for (const Case &c : refused) EXPECT_EQ(error(c.text), at(c.message)) << c.text;
    EXPECT_NE(error("[[diagnostics.wtrace_ranges]]\nlo = \"80001000\"\n"), "") << "hi is required";
}

// The pc probe's preset lists: none by default, at most 5 lists of at most
// 16 pcs each.
TEST_F(Tables, PcProbePresetListsAreBounded) {
    EXPECT_TRUE(load("").pc_probe_presets.empty());
    const GameConfig g = load("[diagnostics]\npc_probe_presets = [[\"80044580\", \"80044C80\"], [\"8006A52C\"]]\n");
    // Lists and the pcs within them keep the order of the file, and lists may differ in length.
    ASSERT_EQ(g.pc_probe_presets.size(), 2u);
    EXPECT_EQ(g.pc_probe_presets[0], (std::vector<uint32_t>{0x80044580u, 0x80044C80u}));
    EXPECT_EQ(g.pc_probe_presets[1], (std::vector<uint32_t>{0x8006A52Cu}));
    // Each text breaks one limit only: six lists of a single pc, and one list of 17 pcs. The
    // closing brackets are left off here because they differ, and are added in the checks below.
    // The decimal digits "100" to "116" are read as hexadecimal, which still gives 17 distinct
    // values.
    std::string six = "[diagnostics]\npc_probe_presets = [", long_list = "[diagnostics]\npc_probe_presets = [[";
    for (int i = 0; i < 6; ++i) six += std::string(i ? "," : "") + "[\"100\"]";
    for (int i = 0; i < 17; ++i) long_list += std::string(i ? "," : "") + "\"" + std::to_string(100 + i) + "\"";
    EXPECT_EQ(error(six + "]\n"), at("diagnostics.pc_probe_presets: 6 lists, at most 5"));
    EXPECT_EQ(error(long_list + "]]\n"), at("diagnostics.pc_probe_presets: a list of 17 pcs, at most 16"));
}

// The card manager trace's routines and words: none by default, at most 8
// routines and 24 words, whose names may not be a record's own members.
TEST_F(Tables, CardManagerTraceRoutinesAndWords) {
    const GameConfig none = load("");
    EXPECT_TRUE(none.card_mgr_functions.empty());
    EXPECT_TRUE(none.card_mgr_words.empty());
    const GameConfig g = load(
        "[diagnostics.card_manager]\nfunctions = [\"80012340\", \"80012400\"]\n"
        "[[diagnostics.card_manager.words]]\nname = \"card_state\"\naddress = \"80009F20\"\n"
        "[[diagnostics.card_manager.words]]\nname = \"busy\"\naddress = \"8000755A\"\nwidth = 1\n");
    EXPECT_EQ(g.card_mgr_functions, (std::vector<uint32_t>{0x80012340u, 0x80012400u}));
    ASSERT_EQ(g.card_mgr_words.size(), 2u);
    EXPECT_EQ(g.card_mgr_words[0].name, "card_state");
    EXPECT_EQ(g.card_mgr_words[1].width, 1u);
    std::string nine = "[diagnostics.card_manager]\nfunctions = [";
    // The single digit appended to "8001000" gives 0x80010000 to 0x80010008, one routine more than
    // allowed. A comma goes before each entry but the first.
    for (int i = 0; i < 9; i++) nine += std::string(i ? "," : "") + "\"8001000" + std::to_string(i) + "\"";
    nine += "]\n";
    std::string words = "[diagnostics.card_manager]\n";
    // 25 entries with distinct names at one aligned address, so neither the name nor the alignment
    // rule is broken and the count of 24 is what stops them.
    for (int i = 0; i < 25; i++)
        words += "[[diagnostics.card_manager.words]]\nname = \"w" + std::to_string(i) + "\"\naddress = \"80007500\"\n";
    // The last case gives no width, so the default of 4 applies, and 0x80007502 is a multiple of 2
    // but not of 4.
    struct Case {
        std::string text, message;
    } refused[] = {
        {nine, "diagnostics.card_manager.functions: 9 functions, at most 8"},
        {words, "diagnostics.card_manager.words: 25 entries, at most 24"},
        {"[[diagnostics.card_manager.words]]\nname = \"ra\"\naddress = \"80007500\"\n",
         "diagnostics.card_manager.words: name \"ra\" is a member of every record"},
        {"[[diagnostics.card_manager.words]]\nname = \"w\"\naddress = \"80007502\"\n",
         "diagnostics.card_manager.words: address 0x80007502 of \"w\" is not aligned to its width 4"},
    };
    for (const Case &c : refused) EXPECT_EQ(error(c.text), at(c.message)) << c.text;
}

// The saved-register trace's routines and the yield routines its search
// looks for: none by default, at most 8 each.
TEST_F(Tables, SavedRegisterTraceRoutines) {
    EXPECT_TRUE(load("").sreg_functions.empty());
    const GameConfig g = load("[diagnostics.saved_registers]\nfunctions = [\"80012340\"]\n"
                              "yield_functions = [\"80012400\", \"80012480\"]\n");
    // The two lists are kept apart, so a yield routine does not become a traced one.
    EXPECT_EQ(g.sreg_functions, (std::vector<uint32_t>{0x80012340u}));
    EXPECT_EQ(g.sreg_yield_functions, (std::vector<uint32_t>{0x80012400u, 0x80012480u}));
    std::string nine = "[diagnostics.saved_registers]\nyield_functions = [";
    // Nine entries go into yield_functions alone, and the message names that key, so the limit
    // holds for this list by itself.
    for (int i = 0; i < 9; i++) nine += std::string(i ? "," : "") + "\"8001000" + std::to_string(i) + "\"";
    EXPECT_EQ(error(nine + "]\n"), at("diagnostics.saved_registers.yield_functions: 9 functions, at most 8"));
}
