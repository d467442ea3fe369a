#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "config/game_config.h"
#include "config/tests/test_files.h"

namespace fs = std::filesystem;

namespace {

// A game.toml built from its pieces: extra keys of [game], extra keys of
// [recompiler], then any further tables.
std::string game_toml(const std::string &game_extra, const std::string &rc_extra, const std::string &tail) {
    return "[game]\nname = \"Demo\"\nid = \"DEMO-0001\"\nexe = \"bin/MAIN.EXE\"\n"
           "load_address = \"80010000\"\nentry_pc = \"0x80010100\"\ntext_size = \"2000\"\n"
           "stack_base = \"801FFF00\"\n" +
           game_extra + "\n[recompiler]\nseeds = \"seeds.toml\"\n" + rc_extra + "\n" + tail;
}

struct Project {
    TempDir dir;
    Project() { fs::create_directories(dir.path / ".git"); }
    fs::path write_game(const std::string &text) const { return dir.write("game.toml", text); }
};

GameConfig load_game_file(const fs::path &p) {
    GameConfig g;
    cfg_game_load(g, p);
    return g;
}

// Replaces every '@' by the game file's path.
std::string with_path(std::string s, const fs::path &p) {
    std::string out;
    for (char c : s) {
        if (c == '@') out += p.string();
        else out += c;
    }
    return out;
}

std::vector<uint8_t> exe_image(uint32_t pc0, uint32_t t_addr, uint32_t t_size, uint32_t s_addr) {
    std::vector<uint8_t> img(2048 + t_size, 0);
    std::memcpy(img.data(), "PS-X EXE", 8);
    auto put = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; i++) img[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0x10, pc0);
    put(0x18, t_addr);
    put(0x1C, t_size);
    put(0x30, s_addr);
    return img;
}

void write_bytes(const fs::path &p, const std::vector<uint8_t> &b) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace

TEST(GameLoad, MinimalFileLoadsWithDefaults) {
    Project pr;
    fs::path p = pr.dir.write("game.toml",
                              "[game]\nname = \"Demo\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\n"
                              "text_size = \"1000\"\n[recompiler]\nseeds = \"seeds.toml\"\n");
    GameConfig g = load_game_file(p);
    EXPECT_EQ(g.name, "Demo");
    EXPECT_EQ(g.id, "");
    EXPECT_EQ(g.players, 1);
    EXPECT_EQ(g.project_root, pr.dir.path);
    EXPECT_EQ(g.exe_path, pr.dir.path / "MAIN.EXE");
    EXPECT_EQ(g.load_address, 0x80010000u);
    EXPECT_EQ(g.entry_pc, 0x80010000u) << "entry falls back to load_address";
    EXPECT_EQ(g.text_size, 0x1000u);
    EXPECT_EQ(g.stack_base, 0x801FFFF0u);
    EXPECT_EQ(g.seeds, pr.dir.path / "seeds.toml");
    EXPECT_EQ(g.out_dir, pr.dir.path / "generated");
    EXPECT_EQ(g.out_stem, "MAIN");
    EXPECT_TRUE(g.strict);
    EXPECT_EQ(g.discovery, "whole-image");
    // [widescreen] absent
    EXPECT_TRUE(g.native_wide);
    EXPECT_TRUE(g.offer);
    EXPECT_TRUE(g.sprite_tag_funcs.empty());
    EXPECT_EQ(g.screen_w_imms, (std::vector<uint32_t>{320, 321}));
    EXPECT_EQ(g.screen_h_imms, (std::vector<uint32_t>{224, 241}));
    EXPECT_TRUE(g.aspect_cone.sites.empty());
    EXPECT_EQ(g.aspect_cone.forward_offsets[2], 4u);
    EXPECT_EQ(g.bg2d.ring_cols, 64u);
    EXPECT_EQ(g.bg2d.packet_cap, 1000u);
    EXPECT_EQ(g.bg2d.layer_base, 0u);
    EXPECT_EQ(g.vsync_query.func, 0u);
    EXPECT_TRUE(g.draw_distance_clamps.empty());
    EXPECT_TRUE(g.mod_immediate_sites.empty());
}

TEST(GameLoad, HexFieldConversion) {
    EXPECT_EQ(cfg_parse_hex_field("80010000", "f"), 0x80010000u);
    EXPECT_EQ(cfg_parse_hex_field("0x80010000", "f"), 0x80010000u);
    EXPECT_EQ(cfg_parse_hex_field("  0Xff", "f"), 0xFFu);
    EXPECT_EQ(cfg_parse_hex_field("80010000zz", "f"), 0x80010000u);
    EXPECT_EQ(cfg_parse_hex_field("FFFFFFFF", "f"), 0xFFFFFFFFu);
    EXPECT_EQ(thrown_message([] { cfg_parse_hex_field("zz", "game.load_address"); }),
              "config field 'game.load_address': expected hex string, got 'zz' (invalid stoul argument)");
    EXPECT_EQ(thrown_message([] { cfg_parse_hex_field("100000000", "x"); }),
              "config field 'x': expected hex string, got '100000000' (stoul argument out of range)");
    EXPECT_EQ(thrown_message([] { cfg_parse_hex_field("", "x"); }),
              "config field 'x': expected hex string, got '' (invalid stoul argument)");
    EXPECT_EQ(thrown_message([] { cfg_parse_hex_field("-1", "x"); }),
              "config field 'x': expected hex string, got '-1' (stoul argument out of range)");
}

TEST(GameLoad, ProgramTableAndIdentityKeys) {
    Project pr;
    // [program] stands in for [game]; with both, [game] wins.
    GameConfig g = load_game_file(pr.write_game(
        "[program]\nname = \"Prog\"\nrom = \"game.iso\"\nload_address = \"0\"\ntext_size = \"10\"\n"
        "discs = [\"d1.cue\", \"/abs/d2.cue\"]\ndisc = \"ignored.cue\"\ndisc_serials = [\"SLUS-00001\"]\n"
        "disc_crc = \"DEADBEEF\"\ndisc_sha1 = \"ABCDEF\"\n"
        "required_disc_sha256 = [\"" + std::string(64, 'A') + "\"]\n[recompiler]\nseeds = \"s\"\n"));
    EXPECT_EQ(g.name, "Prog");
    EXPECT_EQ(g.out_stem, "game.iso");
    ASSERT_EQ(g.discs.size(), 2u);
    EXPECT_EQ(g.discs[0], pr.dir.path / "d1.cue");
    EXPECT_EQ(g.discs[1], fs::path("/abs/d2.cue"));
    EXPECT_TRUE(g.has_disc_crc);
    EXPECT_EQ(g.disc_crc, 0xDEADBEEFu);
    EXPECT_EQ(g.disc_sha1, "abcdef");
    EXPECT_EQ(g.required_disc_sha256.at(0), std::string(64, 'a'));

    g = load_game_file(pr.write_game(game_toml("", "", "[program]\nname = \"Other\"\n")));
    EXPECT_EQ(g.name, "Demo");
    g = load_game_file(pr.write_game(game_toml("disc = \"one.bin\"", "out_stem = \"x\"", "")));
    ASSERT_EQ(g.discs.size(), 1u);
    EXPECT_EQ(g.discs[0], pr.dir.path / "one.bin");
    EXPECT_EQ(g.out_stem, "x");
}

TEST(GameLoad, OutStemStripsOnlyBinAndExe) {
    EXPECT_EQ(cfg_strip_exe_extension("MAIN.EXE"), "MAIN");
    EXPECT_EQ(cfg_strip_exe_extension("a.b.bin"), "a.b");
    EXPECT_EQ(cfg_strip_exe_extension("game.iso"), "game.iso");
    EXPECT_EQ(cfg_strip_exe_extension(".exe"), "");
}

TEST(GameLoad, LayoutDetectedFromExecutableHeader) {
    Project pr;
    write_bytes(pr.dir.path / "bin/MAIN.EXE", exe_image(0x80012345, 0x80010000, 0x1234, 0x801FFF00));
    // The header's t_size 0x1234 is not a 2048-multiple file, so the file
    // must hold exactly 2048 + 0x1234 bytes (it does).
    GameConfig g = load_game_file(pr.write_game(
        "[game]\nname = \"D\"\nexe = \"bin/MAIN.EXE\"\nload_address = \"80020000\"\n[recompiler]\nseeds = \"s\"\n"));
    EXPECT_EQ(g.load_address, 0x80020000u) << "written value wins over the header";
    EXPECT_EQ(g.entry_pc, 0x80012345u);
    EXPECT_EQ(g.text_size, 0x2000u) << "detected size rounded up to 4 KiB";
    EXPECT_EQ(g.stack_base, 0x801FFF00u);

    // A zero stack base in the header falls back to the default.
    write_bytes(pr.dir.path / "bin/MAIN.EXE", exe_image(0x80010000, 0x80010000, 0x1000, 0));
    g = load_game_file(pr.write_game("[game]\nname = \"D\"\nexe = \"bin/MAIN.EXE\"\n[recompiler]\nseeds = \"s\"\n"));
    EXPECT_EQ(g.text_size, 0x1000u);
    EXPECT_EQ(g.stack_base, 0x801FFFF0u);

    // All four written: the executable is never read, even when missing.
    g = load_game_file(pr.write_game(game_toml("", "", "")));
    EXPECT_EQ(g.text_size, 0x2000u);
    EXPECT_EQ(g.entry_pc, 0x80010100u);
}

TEST(GameLoad, NetplayAndRecompilerValues) {
    Project pr;
    GameConfig g = load_game_file(pr.write_game(game_toml(
        "",
        "strict = false\ndiscovery = \"reachable\"\nhot_funcs = [\"80010000\", \"80020000\"]\n"
        "load_charge_batch = true\nmod_instruction_sites = [\"A0010000\"]\n"
        "forced_slices = [\"80072DB0\", \"00010040\"]\n"
        "[[recompiler.patch]]\nid = \"p1\"\naddress = \"80010000\"\nexpected = \"0\"\nreplacement = \"24020001\"\n"
        "note = \"n\"\n",
        "[netplay]\nlocal_viewport = \"VERTICAL_SPLIT\"\nlocal_viewport_aspect = \"\"\n"
        "local_viewport_renderer = \"Projection\"\nlocal_viewport_width_sites = [\"80010000\"]\n"
        "required_disc_fp = \"ABC\"\n[load_accel.vsync_query]\nevent_horizon_sites = [\"1\"]\n")));
    EXPECT_EQ(g.local_viewport, "vertical_split");
    EXPECT_EQ(g.local_viewport_renderer, "projection");
    EXPECT_EQ(g.netplay_required_disc_fp, "abc");
    EXPECT_FALSE(g.strict);
    EXPECT_EQ(g.discovery, "reachable");
    EXPECT_EQ(g.load_charge_batch_funcs, g.hot_funcs);
    EXPECT_EQ(g.forced_slice_blocks, (std::vector<uint32_t>{0x80072DB0u, 0x00010040u}));
    ASSERT_EQ(g.instruction_patches.size(), 1u);
    EXPECT_EQ(g.instruction_patches[0].replacement, 0x24020001u);
    EXPECT_EQ(g.instruction_patches[0].note, "n");
    EXPECT_TRUE(g.event_horizon_sites.empty()) << "lists are read only with all five vsync keys";
}

// One broken file per message. Pieces: extra [game] keys, extra
// [recompiler] keys, further tables; the expected message with '@' for the
// game file's path. Entries starting with '~' only need to be contained in
// the message (toml11's own texts).
struct BrokenCase {
    const char *game;
    const char *rc;
    const char *tail;
    const char *message;
};

static const BrokenCase kBroken[] = {
    // [game]
    {"required_disc_sha256 = []", "", "", "game.required_disc_sha256 must not be empty"},
    {"required_disc_fps = [\"abc\"]", "", "", "game.required_disc_fps requires 64 hexadecimal characters per hash"},
    {"players = \"two\"", "", "", "~players"},
    {"disc_crc = \"zz\"", "", "", "config field 'game.disc_crc': expected hex string, got 'zz' (invalid stoul argument)"},
    // [netplay]
    {"", "", "[netplay]\nlocal_viewport = \"horizontal\"", "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
    {"", "", "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"4:3\"",
     "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
    {"", "", "[netplay]\nlocal_viewport_aspect = \"fixed\"", "[netplay] local_viewport_aspect requires local_viewport"},
    {"", "", "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"\"",
     "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
    {"", "", "[netplay]\nlocal_viewport_renderer = \"projection\"", "[netplay] local_viewport_renderer requires local_viewport"},
    {"", "", "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"native_wide\"\nlocal_viewport_width_sites = [\"80010000\"]",
     "[netplay] local_viewport_width_sites requires projection renderer"},
    {"", "",
     "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\nlocal_viewport_width_sites = "
     "[\"0\",\"4\",\"8\",\"c\",\"10\",\"14\",\"18\",\"1c\",\"20\",\"24\",\"28\",\"2c\",\"30\",\"34\",\"38\",\"3c\",\"40\"]",
     "[netplay] local_viewport_width_sites supports at most 16 sites"},
    {"", "", "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\nlocal_viewport_width_sites = [\"80800000\"]",
     "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
    {"", "", "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\nlocal_viewport_width_sites = [\"80010002\"]",
     "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
    {"", "", "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\nlocal_viewport_width_sites = [\"80010000\", \"00010000\"]",
     "[netplay] duplicate local_viewport_width_sites address"},
    // The width sites are read before the renderer: their text fails first.
    {"", "", "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"flat\"\nlocal_viewport_width_sites = [\"zz\"]",
     "config field 'netplay.local_viewport_width_sites': expected hex string, got 'zz' (invalid stoul argument)"},
    {"", "", "[netplay]\nlocal_viewport_state_values = [\"1\"]",
     "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
    {"", "", "[netplay]\nlocal_viewport_state_addr = \"1\"\nlocal_viewport_state_values = [\"1\"]",
     "[netplay] local_viewport_state_addr requires local_viewport"},
    {"", "", "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_state_addr = \"1\"\nlocal_viewport_state_values = []",
     "[netplay] local_viewport_state_values must not be empty"},
    // [recompiler]
    {"", "discovery = \"Reachable\"", "", "@: [recompiler].discovery must be 'whole-image' or 'reachable'"},
    {"", "[[recompiler.patch]]\nid = \"\"\naddress = \"80010000\"\nexpected = \"0\"\nreplacement = \"0\"", "",
     "recompiler.patch.id must not be empty"},
    {"", "[[recompiler.patch]]\nid = \"a\"\naddress = \"80010002\"\nexpected = \"0\"\nreplacement = \"0\"", "",
     "@: recompiler patch 'a' address 0x80010002 is not instruction-aligned"},
    {"",
     "[[recompiler.patch]]\nid = \"a\"\naddress = \"80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
     "[[recompiler.patch]]\nid = \"a\"\naddress = \"80020000\"\nexpected = \"0\"\nreplacement = \"0\"",
     "", "@: duplicate [[recompiler.patch]] id 'a'"},
    {"",
     "[[recompiler.patch]]\nid = \"a\"\naddress = \"80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
     "[[recompiler.patch]]\nid = \"b\"\naddress = \"A0010000\"\nexpected = \"0\"\nreplacement = \"0\"",
     "", "@: duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)"},
    {"", "mod_instruction_sites = [\"C0010000\"]", "", "mod instruction site must be aligned main RAM"},
    {"", "forced_slices = [\"80010002\"]", "", "forced slice block must be aligned main RAM"},
    {"", "forced_slices = [\"80800000\"]", "", "forced slice block must be aligned main RAM"},
    {"", "", "[load_accel.vsync_query]\nfunc = \"80010000\"",
     "@: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr must be set together"},
    // [widescreen]
    {"", "", "[widescreen]\nsprite_tag_funcs = [\"80010000\"]\nsprite_anchor_addr = \"0\"",
     "@: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
    {"", "", "[widescreen]\nauto_ui_anchor = \"In_Place\"", "@: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"In_Place\""},
    {"", "", "[widescreen]\nauto_ui_size = \"big\"", "@: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
    {"", "", "[widescreen]\ngameplay_state_addr = \"1\"", "@: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
    {"", "", "[widescreen]\ngameplay_state_addr = \"1\"\ngameplay_state_values = []", "@: [widescreen] gameplay_state_values must not be empty"},
    {"", "", "[widescreen]\nnw_left_hud_packet_hi = \"1\"",
     "@: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
    {"", "", "[widescreen]\nnw_left_hud_packet_lo = \"80000000\"\nnw_left_hud_packet_hi = \"7FFFFFFF\"",
     "@: [widescreen] nw_left_hud_packet range is empty or reversed"},
    {"", "", "[widescreen]\nnw_textured_edge_scale = 401", "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
    {"", "", "[[widescreen.signed_x_bound]]\naddress = \"80010000\"\nexpected = \"20020010\"",
     "@: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
    {"", "", "[[widescreen.signed_x_bound]]\naddress = \"80010000\"\nexpected = \"24820010\"",
     "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
    {"", "", "[[widescreen.signed_x_bound]]\naddress = \"80010000\"\nexpected = \"24000010\"",
     "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
    {"", "", "[[widescreen.signed_x_bound]]\naddress = \"80010000\"\nexpected = \"34020000\"",
     "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
    {"", "",
     "[[widescreen.signed_x_bound]]\naddress = \"80010000\"\nexpected = \"3C020000\"\n"
     "[[widescreen.signed_x_bound]]\naddress = \"00010000\"\nexpected = \"2402FEC0\"",
     "@: duplicate [[widescreen.signed_x_bound]] address 0x00010000"},
    {"", "", "[widescreen.bg2d]\nring_cols = 48", "widescreen.bg2d.ring_cols must be a power of two"},
    {"", "", "[widescreen.bg2d]\nring_cols = 0", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
    {"", "", "[widescreen.bg2d]\nlayer_count = 4294967296", "widescreen.bg2d.layer_count must be a positive 32-bit integer"},
    // [widescreen.cull]
    {"", "", "[widescreen.cull]\nclip_edge_width = 0", "@: [widescreen.cull] clip_edge_width must be 1..1024"},
    {"", "", "[[widescreen.cull.masked_reject]]\naddress = \"80010000\"\nexpected = \"10400001\"\nreject_mask = \"1\"",
     "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
    {"", "", "[[widescreen.cull.masked_reject]]\naddress = \"80010000\"\nexpected = \"14430001\"\nreject_mask = \"1\"",
     "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
    {"", "", "[[widescreen.cull.masked_reject]]\naddress = \"80010000\"\nexpected = \"04000001\"\nreject_mask = \"1\"",
     "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
    {"", "", "[[widescreen.cull.masked_reject]]\naddress = \"80010000\"\nexpected = \"14400001\"\nreject_mask = \"0\"",
     "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
    {"", "",
     "[[widescreen.cull.masked_reject]]\naddress = \"80010000\"\nexpected = \"14400001\"\nreject_mask = \"1\"\n"
     "[[widescreen.cull.masked_reject]]\naddress = \"A0010000\"\nexpected = \"14400001\"\nreject_mask = \"1\"",
     "duplicate masked_reject address"},
    {"", "", "[[widescreen.cull.packed_x]]\naddress = \"80010000\"\nexpected = \"0043087B\"",
     "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
    {"", "", "[[widescreen.cull.packed_x]]\naddress = \"80010000\"\nexpected = \"0043082A\"",
     "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
    {"", "",
     "[[widescreen.cull.packed_x]]\naddress = \"80010000\"\nexpected = \"0043082B\"\n"
     "[[widescreen.cull.packed_x]]\naddress = \"00010000\"\nexpected = \"0043082B\"",
     "duplicate packed_x address"},
    {"", "", "[[widescreen.cull.keep]]\naddress = \"80010000\"\nexpected = \"00430820\"\nresult = 0",
     "@: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
    {"", "", "[[widescreen.cull.keep]]\naddress = \"80010000\"\nexpected = \"2C410001\"\nresult = 2",
     "@: [[widescreen.cull.keep]] result must be 0 or 1"},
    {"", "",
     "[[widescreen.cull.keep]]\naddress = \"80010000\"\nexpected = \"2C410001\"\nresult = 1\n"
     "[[widescreen.cull.keep]]\naddress = \"00010000\"\nexpected = \"2C410001\"\nresult = 1",
     "@: duplicate [[widescreen.cull.keep]] address 0x00010000"},
    {"", "", "[[widescreen.cull.scale]]\naddress = \"80010000\"\nexpected = \"0043082A\"\noperand = \"RS\"\nhalf_extent = 8",
     "@: [[widescreen.cull.scale]] operand must be rs or rt"},
    {"", "", "[[widescreen.cull.scale]]\naddress = \"80010000\"\nexpected = \"00000000\"\noperand = \"rs\"\nhalf_extent = 0",
     "@: [[widescreen.cull.scale]] half_extent must be 1..1024"},
    {"", "", "[[widescreen.cull.scale]]\naddress = \"80010000\"\nexpected = \"00430820\"\noperand = \"rt\"\nhalf_extent = 8",
     "@: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
    {"", "",
     "[[widescreen.cull.scale]]\naddress = \"80010000\"\nexpected = \"0043082A\"\noperand = \"rt\"\nhalf_extent = 8\n"
     "[[widescreen.cull.scale]]\naddress = \"00010000\"\nexpected = \"0043082A\"\noperand = \"rt\"\nhalf_extent = 8",
     "@: duplicate [[widescreen.cull.scale]] address 0x00010000"},
    {"", "", "[[widescreen.cull.angle]]\naddress = \"80010000\"\nexpected = \"24020400\"",
     "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
    {"", "", "[[widescreen.cull.angle]]\naddress = \"80010000\"\nexpected = \"248203FF\"",
     "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
    {"", "", "[[widescreen.cull.angle]]\naddress = \"80010002\"\nexpected = \"240203FF\"",
     "@: cull-angle address 0x80010002 is not instruction-aligned"},
    {"", "",
     "[[widescreen.cull.angle]]\naddress = \"80010000\"\nexpected = \"240203FF\"\n"
     "[[widescreen.cull.angle]]\naddress = \"00010000\"\nexpected = \"240203FF\"",
     "@: duplicate cull-angle address 0x00010000"},
    {"", "", "[widescreen.cull]\nguard_pixels = 257", "@: [widescreen.cull] guard_pixels must be in [0, 256]"},
    {"", "", "[widescreen.cull]\nactivation_guard_pixels = -1", "@: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
    // [runtime] and friends (no file name in these)
    {"", "", "[runtime]\ndebug_port = 65536", "[runtime] debug_port out of range (0..65535): 65536"},
    {"", "", "[runtime]\ndebug_port = -1", "[runtime] debug_port out of range (0..65535): -1"},
    {"", "", "[runtime]\ncontroller = \"Analog\"", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
    {"", "", "[runtime]\ninstant_max_per_frame = 0", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
    {"", "", "[runtime]\nwarm_cd_routes = []", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
    {"", "", "[runtime]\nwarm_cd_routes = [1]", "[[runtime.warm_cd_routes]] entries must be tables"},
    {"", "", "[[runtime.warm_cd_routes]]\narm_lba = 1", "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
    {"", "", "[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = [1]", "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
    {"", "", "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []", "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
    {"", "", "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2147483648]", "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
    {"", "", "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 4097",
     "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
    {"", "", "[runtime.warm_cd_route]\narm_lba = 5\nlbas = [9]\n[[runtime.warm_cd_routes]]\narm_lba = 5\nlbas = [9, 10]",
     "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 5 / first LBA 9"},
    {"", "", "[runtime]\noverlay_capture_persist_dir = \"../x\"", "runtime.overlay_capture_persist_dir must stay inside the project"},
    {"", "", "[runtime]\noverlay_region_floor = \"0000FFFF\"",
     "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): 0x0000FFFF"},
    {"", "", "[runtime]\noverlay_region_floor = \"00800000\"",
     "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): 0x00800000"},
    {"", "", "[runtime]\noverlay_region_floor = 4294967296",
     "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): 4294967296"},
    {"", "", "[tambrel_timing]\nextra_late = 61", "[tambrel_timing] extra_late out of range (0..60): 61"},
    {"", "", "[timing]\nguest_cycle_scale = 65", "[timing] guest_cycle_scale must be 1..64"},
    {"", "", "[timing]\nguest_cycle_scale_gate = {addr = 0x10000, value = -1}",
     "[timing] guest_cycle_scale_gate: value must be 0..0xFFFFFFFF"},
    {"", "", "[timing]\nguest_cycle_scale_gate = {addr = 0x10000, value = 1, size = 3}",
     "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
    {"", "", "[timing]\nguest_cycle_scale_gate = {addr = 0x10001, value = 1, size = 2}",
     "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
    {"", "", "[timing]\nguest_cycle_scale_gate = {addr = 0x80800000, value = 1}",
     "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
    {"", "",
     "[timing]\nguest_cycle_scale_gate = [{addr=0,value=0},{addr=0,value=0},{addr=0,value=0},{addr=0,value=0},"
     "{addr=0,value=0},{addr=0,value=0},{addr=0,value=0},{addr=0,value=0},{addr=0,value=0}]",
     "[timing] guest_cycle_scale_gate: at most 8 predicates"},
    // [video], [audio], [controller]
    {"", "", "[video]\nsupersampling = 33", "[video] supersampling out of range (1..32): 33"},
    {"", "", "[video]\ndepth24_trailing_margin = 65", "[video] depth24_trailing_margin out of range (0..64): 65"},
    {"", "", "[video]\ninternal_resolution = 1",
     "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of lines"},
    {"", "", "[video]\ninternal_resolution = \"8641\"",
     "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of lines"},
    {"", "", "[video]\ndynamic_resolution_min = \"auto\"",
     "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines"},
    {"", "", "[video]\ndynamic_resolution_min = true",
     "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines"},
    {"", "", "[video]\nresolution_reference_lines = 119", "[video] resolution_reference_lines out of range (120..1024): 119"},
    {"", "", "[video]\nmatch_display_max_lines = 100", "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 100"},
    {"", "", "[video]\nsupersample_disable_at_lines = 8641", "[video] supersample_disable_at_lines must be 0 or 240..8640: 8641"},
    {"", "", "[video]\nwindow_width = 639", "[video] window_width out of range (640..7680): 639"},
    {"", "", "[video]\nantialiasing_mode = \"msaa\"", "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": msaa"},
    {"", "", "[video]\nbloom = 2.5", "[video] bloom out of range (0.0..2.0): 2.5"},
    {"", "", "[video]\nbloom = nan", "[video] bloom out of range (0.0..2.0): nan"},
    {"", "", "[video]\nsupersample = 0.5", "[video] supersample out of range (1.0..4.0): 0.5"},
    {"", "", "[video]\ntexture_filtering = \"trilinear\"", "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": trilinear"},
    {"", "", "[video]\nfmv_filter = \"Nearest\"", "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": Nearest"},
    {"", "", "[video]\nrenderer = \"OpenGL\"", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
    {"", "", "[video]\npgxp_tolerance = 1", "~pgxp_tolerance"},
    {"", "", "[video]\ntexture_lod = \"on\"", "[video] texture_lod must be \"off\" or \"mipmap\": on"},
    {"", "", "[video]\nanisotropic_filtering = 17", "[video] anisotropic_filtering must be 1..16: 17"},
    {"", "", "[video]\ndithering = \"coarse\"", "[video] dithering must be \"on\", \"fine\" or \"off\": coarse"},
    {"", "", "[video]\npgxp_seam = \"thin\"", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
    {"", "", "[video]\ncrt_filter = \"pvm\"", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm"},
    {"", "", "[video]\nfmv_skip_no_xa_hold = 3", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
    {"", "", "[video]\nframe_generation_method = \"warp\"", "[video] frame_generation_method must be \"redraw\"|\"reprojection\": warp"},
    {"", "", "[video]\nvsync = \"fast\"", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": fast"},
    {"", "", "[video]\nframe_interpolation_fps = 60", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
    {"", "", "[video]\naspect_ratio = \"3:4\"",
     "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 3:4"},
    {"", "", "[audio]\nbuffer_ms = 29", "[audio] buffer_ms out of range (30..500): 29"},
    {"", "", "[controller]\np1_mode = \"hybrid\"",
     "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. Use "
     "\"analog\" or \"digital\" here."},
    {"", "", "[controller]\ndeadzone = 32768", "[controller] deadzone out of range (0..32767): 32768"},
    {"", "", "[controller]\nmultitap_port = 3", "[controller] multitap_port must be 1 or 2, got 3"},
    {"", "", "[controller]\ndirect_shortcut = \"Rewind\"\ndirect_shortcut_button = \"l3\"",
     "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got 'Rewind'"},
    {"", "", "[controller]\ndirect_shortcut = \"rewind\"", "[controller] direct_shortcut needs direct_shortcut_button"},
    {"", "", "[controller]\nanti_deadzone = -5", "[controller] anti_deadzone out of range (0..32767): -5"},
    // [draw_distance], [quality], [mod_immediate]
    {"", "", "[[draw_distance.clamp]]\naddress = \"80010002\"\nexpected = \"24420001\"\nreg = 2\nmax = 5",
     "@: draw-distance clamp address 0x80010002 is not instruction-aligned"},
    {"", "", "[quality.low]\nx = 1", "@: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the "
                                   "title's [video] keys are its only look, and players adjust it through the built-in CRT "
                                   "Filter and Image Filtering mods, docs/config_schema.md)"},
    {"", "", "[quality.low]\n[[draw_distance.clamp]]\naddress = \"80010002\"\nexpected = \"24420001\"\nreg = 2\nmax = 5",
     "@: draw-distance clamp address 0x80010002 is not instruction-aligned"},
    {"", "", "[quality.low]\n[[mod_immediate.sites]]\naddress = \"80010002\"\nexpected = \"24420001\"\ngroup = 0\nvalues = [1]",
     "~[quality.*]"},
};

TEST(GameLoad, BrokenFilesReportTheirMessage) {
    Project pr;
    for (const BrokenCase &c : kBroken) {
        SCOPED_TRACE(c.message);
        fs::path p = pr.write_game(game_toml(c.game, c.rc, c.tail));
        std::string msg = thrown_message([&] { load_game_file(p); });
        if (c.message[0] == '~') {
            EXPECT_NE(msg.find(c.message + 1), std::string::npos) << msg;
            EXPECT_NE(msg, "<no exception>");
        } else {
            EXPECT_EQ(msg, with_path(c.message, p));
        }
    }
}

TEST(GameLoad, WholeFileFailures) {
    Project pr;
    fs::path missing = pr.dir.path / "nope.toml";
    EXPECT_EQ(thrown_message([&] { load_game_file(missing); }), "game config not found: " + missing.string());

    fs::path p = pr.write_game("[game\nname = 1\n");
    std::string msg = thrown_message([&] { load_game_file(p); });
    EXPECT_EQ(msg.rfind("TOML syntax error in " + p.string() + ": ", 0), 0u) << msg;
    EXPECT_NE(msg.find(" 1 | [game"), std::string::npos) << "library position kept: " << msg;

    p = pr.write_game("[recompiler]\nseeds = \"s\"\n");
    EXPECT_EQ(thrown_message([&] { load_game_file(p); }), p.string() + ": missing [game] (or [program]) block");
    p = pr.write_game("[game]\nname = \"x\"\n");
    EXPECT_EQ(thrown_message([&] { load_game_file(p); }), p.string() + ": [game] missing 'exe' or 'rom' field");
    // The loader's own reason follows the detection message.
    const std::string missing_exe = "Failed to open file: " + (pr.dir.path / "missing.exe").string();
    p = pr.write_game("[game]\nname = \"x\"\nexe = \"missing.exe\"\ntext_size = \"1000\"\n");
    EXPECT_EQ(thrown_message([&] { load_game_file(p); }),
              "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header: " + missing_exe);
    p = pr.write_game("[game]\nname = \"x\"\nexe = \"missing.exe\"\nload_address = \"80010000\"\n");
    EXPECT_EQ(thrown_message([&] { load_game_file(p); }),
              "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header: " + missing_exe);
    p = pr.write_game("[game]\nname = \"x\"\nexe = \"a\"\nload_address = \"0\"\ntext_size = \"0\"\n");
    EXPECT_EQ(thrown_message([&] { load_game_file(p); }), p.string() + ": missing [recompiler] block");
    p = pr.write_game("[game]\nname = \"x\"\nexe = \"a\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\n");
    EXPECT_EQ(thrown_message([&] { load_game_file(p); }), p.string() + ": [recompiler] missing 'seeds' field");
    p = pr.write_game("[game]\nexe = \"a\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\nseeds = \"s\"\n");
    msg = thrown_message([&] { load_game_file(p); });
    EXPECT_NE(msg.find("name"), std::string::npos) << msg;
    EXPECT_NE(msg.find(p.string()), std::string::npos) << "toml11 location names the file: " << msg;
}

TEST(GameLoad, FailedLoadLeavesRecordUntouched) {
    Project pr;
    GameConfig g;
    g.name = "kept";
    fs::path p = pr.write_game(game_toml("", "", "[audio]\nbuffer_ms = 1"));
    EXPECT_THROW(cfg_game_load(g, p), ConfigError);
    EXPECT_EQ(g.name, "kept");
}
