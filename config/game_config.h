// The per-game configuration: the values of game.toml, read once at
// start-up by cfg_game_load into one GameConfig owned by main.
//
// Every failure of the loader is a ConfigError (or one of toml11's own
// exceptions for syntax, type and missing-key errors); main prints it and
// ends start-up with exit code 1.
#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/runtime_config.h"

// Text exception thrown by every configuration check.
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct RecompilerPatch {
    std::string id;
    uint32_t address = 0;  // as written
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

struct VsyncQueryConfig {
    uint32_t func = 0;
    uint32_t counter_addr = 0;
    uint32_t gpustat_ptr_addr = 0;
    uint32_t timer1_ptr_addr = 0;
    uint32_t timer1_cache_addr = 0;
};

struct SignedXBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct Bg2dConfig {
    uint32_t count_site = 0;
    uint32_t startcol_site = 0;
    uint32_t startx_site = 0;
    uint32_t stream_left_site = 0;
    uint32_t stream_right_site = 0;
    uint32_t bufbase_site = 0;
    uint32_t cap_site = 0;
    // Guest addresses of the background tables: 0 until game.toml names them.
    uint32_t layer_base = 0;
    uint32_t ring_base = 0;
    uint32_t map_size_addr = 0;
    uint32_t layer_stride_addr = 0;
    // Guest words that hold the block map's and the tile set's addresses.
    uint32_t block_map_ptr = 0;
    uint32_t tile_map_ptr = 0;
    uint32_t ring_cols = 64;
    uint32_t layer_count = 3;
    uint32_t layer_struct_stride = 84;
    uint32_t init_func = 0;
    uint32_t packet_cap = 1000;
};

struct MaskedRejectSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reject_mask = 0;
};

struct PackedXSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct CullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t result = 0;
};

struct CullScaleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t operand = 0;  // 0 rs, 1 rt
    uint32_t half_extent = 0;
};

struct CullAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct AspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t cosine_threshold = 0;
    int32_t object_reg = 0;
    int32_t x_reg = 0;
    int32_t z_reg = 0;
    int32_t y_reg = 0;
    bool queue_guard = true;
};

struct AspectConeConfig {
    std::vector<AspectConeSite> sites;
    uint32_t forward_addr = 0;
    uint32_t forward_offsets[3] = {0, 2, 4};
    uint32_t object_type_offset = 0;
    uint32_t object_reg = 0;
    uint32_t x_reg = 0;
    uint32_t z_reg = 0;
    uint32_t y_reg = 0;
    uint32_t hysteresis_pixels = 0;
    uint32_t queue_reserve = 0;
    uint32_t queue_count_addrs[3] = {0, 0, 0};
    uint32_t queue_capacities[3] = {0, 0, 0};
    uint32_t queue_type_masks[3] = {0, 0, 0};
};

struct CullSxySite {
    uint32_t vertex_count = 0;  // 3 tri, 4 quad
    std::vector<uint32_t> fold_addresses;
    std::vector<uint32_t> fold_expected;
    std::vector<uint32_t> vertex_regs;
    uint32_t consumer_address = 0;
    uint32_t consumer_expected = 0;
};

// Four words in the layout the core takes.
struct DrawDistanceClamp {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reg = 0;
    int32_t max = 0;
};

struct ModImmediateSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t group = 0;
    std::vector<uint16_t> values;
};

// A guest word a developer diagnostic prints under the name of what it
// holds (game.toml's [[diagnostics.evcb_words]]).
struct NamedGuestWord {
    std::string name;  // lower-case letters, digits and '_', 1..32 characters
    uint32_t address = 0;
    uint32_t width = 4;  // 1, 2 or 4 bytes
};

// A range of main RAM [lo, hi), physical, that a developer diagnostic
// watches (game.toml's [[diagnostics.wtrace_ranges]]).
struct GuestRamRange {
    uint32_t lo = 0, hi = 0;
};

struct GameConfig {
    // 1. identity and image
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;
    std::filesystem::path exe_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;
    std::vector<std::string> required_disc_sha256;
    std::vector<std::string> required_disc_fps;

    // 2. netplay content rules
    bool netplay_require_cue = false;
    uint32_t netplay_required_tracks = 0;
    bool netplay_has_required_leadout_lba = false;
    uint32_t netplay_required_leadout_lba = 0;
    std::string netplay_required_disc_fp;
    std::vector<std::string> netplay_required_disc_fps;
    std::string local_viewport;
    std::string local_viewport_aspect;
    std::string local_viewport_renderer;
    std::vector<uint32_t> local_viewport_width_sites;
    uint32_t local_viewport_state_addr = 0;
    std::vector<uint32_t> local_viewport_state_values;
    bool content_negotiation = false;

    // 3. recompiler inputs
    std::filesystem::path seeds;
    std::filesystem::path bios_thunks;
    std::filesystem::path bios_config;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image";
    std::string out_stem;
    std::vector<RecompilerPatch> instruction_patches;

    // 4. runtime sections
    GameRuntimeConfig runtime;

    // 5. sprite and HUD handling
    std::vector<uint32_t> sprite_tag_funcs;
    uint32_t sprite_anchor_addr = 0;
    bool hud_sprt_squash = false;
    bool auto_ui_squash = false;
    bool auto_ui_anchor_in_place = false;
    bool auto_ui_size_proportional = false;

    // 6. guest function lists
    std::vector<uint32_t> data_shard_funcs;
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> mod_instruction_sites;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;
    // [recompiler] forced_slices: first instructions of main-executable
    // blocks whose precise-slice check always hands them to the interpreter
    // while precise slices are on.
    std::vector<uint32_t> forced_slice_blocks;

    // 7. load acceleration
    VsyncQueryConfig vsync_query;
    std::vector<uint32_t> event_horizon_sites;
    std::vector<uint32_t> event_horizon_extra_sites;
    bool event_horizon_any = false;

    // 8. culling site lists
    std::vector<uint32_t> bias_sites, bias_lower_sites, range_sites, a1_sites, screen_x_sites,
        slti_sites, slti_lower_sites, bltz_sites, negsub_sites, vxrange_sites, depth_sites,
        plane_nx_sites, xclip_load_sites, nclip_keep_sites, nclip_exact_sites, branch_keep_sites;

    // 9. culling tables
    std::vector<CullKeepSite> cull_keep;
    std::vector<CullSxySite> cull_sxy;
    std::vector<CullScaleSite> cull_scale;
    std::vector<CullAngleSite> cull_angle;
    AspectConeConfig aspect_cone;
    uint32_t guard_pixels = 0;
    uint32_t activation_guard_pixels = 0;
    std::vector<uint32_t> screen_w_imms{320, 321};
    std::vector<uint32_t> screen_h_imms{224, 241};

    // 10. backdrop and dome
    std::vector<uint32_t> backdrop_x_sites;
    std::vector<uint32_t> backdrop_unsquash_funcs;
    std::vector<uint32_t> dome_call_sites;

    // 11. widescreen switches
    bool auto_screen_x = false;
    bool auto_backdrop = false;
    bool full_2d = false;
    bool gte_game_mode = false;
    bool precise_nclip = false;
    uint32_t gameplay_state_addr = 0;
    std::vector<uint32_t> gameplay_state_values;
    bool native_wide = true;
    bool nw_hud_corners = false;
    uint32_t nw_left_hud_packet_lo = 0;
    uint32_t nw_left_hud_packet_hi = 0;
    bool nw_backdrop = false;
    bool clear_reveal = false;
    bool nw_flat_backdrop = false;
    bool nw_phase_backdrop = false;
    bool nw_textured_edges = false;
    uint32_t nw_textured_edge_scale = 0;
    bool nw_full_mirror = false;
    std::vector<SignedXBoundSite> signed_x_bounds;
    bool offer = true;
    bool offer_vulkan = false;
    bool adaptive_view = false;
    bool offer_ultrawide = false;

    // 12. 2D background layers
    Bg2dConfig bg2d;

    // Kernel words the EvCB snapshot command prints beside the table (none
    // unless game.toml names them; at most 8).
    std::vector<NamedGuestWord> evcb_words;
    // The guest byte the serial traces copy with each record (0 = none).
    uint32_t serial_counter_addr = 0;
    // Write-trace ranges armed when the debug server starts: the main trace
    // (at most 64) and the boot and transition traces (at most 8); none
    // unless game.toml names them.
    std::vector<GuestRamRange> wtrace_ranges, wtrace_boot_ranges;
    // The game's memory-card manager routines whose entries the card
    // manager trace records (at most 8), with the guest words each record
    // keeps under their names (at most 24); none by default
    // ([diagnostics.card_manager]).
    std::vector<uint32_t> card_mgr_functions;
    std::vector<NamedGuestWord> card_mgr_words;
    // The routines whose entries the saved-register trace records, and the
    // thread-yield routines among the traced ones that its search looks for
    // (at most 8 each; [diagnostics.saved_registers]); none by default.
    std::vector<uint32_t> sreg_functions, sreg_yield_functions;
    // The debug server's pc-probe preset lists, numbered from 1 (at most 5
    // lists of at most 16 pcs; [diagnostics] pc_probe_presets); none by
    // default.
    std::vector<std::vector<uint32_t>> pc_probe_presets;

    // 13. more culling
    std::vector<uint32_t> bgez_sites;
    std::vector<uint32_t> clip_edge_x_load_sites;
    uint32_t clip_edge_width = 0;  // 0: not set
    std::vector<MaskedRejectSite> cull_masked_reject;

    // 14. patch sites
    std::vector<DrawDistanceClamp> draw_distance_clamps;
    std::vector<ModImmediateSite> mod_immediate_sites;

    // 15.
    std::vector<PackedXSite> cull_packed_x;
};

// Reads game.toml at `path` into `out` (replaced only when the whole load
// succeeds) and returns it. Throws ConfigError or a toml11 exception.
GameConfig &cfg_game_load(GameConfig &out, const std::filesystem::path &path);

// Hexadecimal text ("80010000" or "0x80010000") to u32, converting like
// strtoul base 16; `field` is the dotted key name for the message.
uint32_t cfg_parse_hex_field(const std::string &text, const std::string &field);

// The clip edge width in effect: clip_edge_width when set, else the first
// screen_w_imms value, else 320.
uint32_t cfg_clip_edge_width(const GameConfig &g);

// The file-name part of an exe/rom value without a trailing ".bin"/".exe"
// (compared without regard to case).
std::string cfg_strip_exe_extension(const std::string &file_name);

// Where the executable's layout is taken from when game.toml leaves keys out.
// The default reads the PS-X EXE header itself; start-up may install the
// core's loader instead. Returns false when the file is not a usable image,
// with the loader's reason in *error.
struct ExeHeaderInfo {
    uint32_t pc0 = 0;
    uint32_t t_addr = 0;
    uint32_t t_size = 0;
    uint32_t s_addr = 0;
};
using CfgExeHeaderReader = bool (*)(const std::filesystem::path &path, ExeHeaderInfo *out, std::string *error);
void cfg_set_exe_header_reader(CfgExeHeaderReader reader);  // nullptr restores the default
bool cfg_read_exe_header(const std::filesystem::path &path, ExeHeaderInfo *out, std::string *error);

// game.toml's `id` names files (the persistent options file "<id>.options"),
// so it must be a plain file name: empty, or at most 200 bytes without path
// separators, control characters, "." or "..". Empty text when it is; else
// the reason.
std::string cfg_id_problem(const std::string &id);
