// The runtime part of game.toml: the eight sections [localization],
// [runtime], [tambrel_timing], [timing], [video], [launcher], [audio] and
// [controller]. Fields marked "+flag" carry a has_ bool set when the key
// was read; start-up copies the record into the live settings and lets
// settings.toml, the command line and the environment override it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct LanguageEntry {
    std::string code;
    std::string label;
};

struct WarmCdRoute {
    int32_t arm_lba = 0;
    std::vector<uint32_t> lbas;
    int32_t instant_max_per_frame = 32;
};

struct CycleScaleGatePredicate {
    uint32_t addr = 0;  // as written
    uint32_t size = 4;
    uint32_t mask = 0xFFFFFFFFu;
    uint32_t value = 0;
};

// Internal-resolution codes shared by game.toml, settings.toml and the UI.
enum : int32_t {
    RES_NOT_SET = 0,
    RES_NATIVE = 1,
    RES_DISPLAY = -1,
    RES_AUTO = -2,
};
constexpr int32_t res_code_scale(int n) { return -(100 + n); }  // "Nx", n = 1..32

struct GameRuntimeConfig {
    bool has_debug_port = false;
    uint16_t debug_port = 0;
    std::string language = "en";
    std::vector<LanguageEntry> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    uint32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    bool has_turbo_loads = false;
    bool turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool idle_skip_store_counters = false;
    std::vector<uint32_t> idle_skip_store_counter_sites;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    uint32_t overlay_region_floor = 0;
    std::vector<uint32_t> overlay_native_block;
    bool has_tambrel_timing = false;
    std::string tambrel_mode = "stock";
    uint32_t tambrel_extra_early = 0;
    uint32_t tambrel_extra_late = 0;

    // [video]
    uint32_t supersampling = 1;
    uint32_t depth24_trailing_margin = 8;
    int32_t internal_resolution = RES_NOT_SET;
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 720;
    uint32_t resolution_reference_lines = 240;
    uint32_t match_display_max_lines = 0;
    uint32_t supersample_disable_at_lines = 0;
    uint32_t window_width = 0;
    bool antialiasing = true;
    uint32_t antialiasing_mode = 0;  // 0 off, 1 fxaa, 2 fxaa_hq
    float bloom = 0.0f;
    std::filesystem::path post_shader;
    uint32_t supersample = 1000;     // thousandths
    uint32_t texture_filtering = 0;  // 0 nearest, 1 bilinear, 3 xbr
    uint32_t fmv_filter = 0;         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    uint32_t renderer = 1;           // 0 software, 1 opengl, 2 vulkan
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    bool has_pgxp_tolerance = false;
    double pgxp_tolerance = 1.0;  // used only when has_pgxp_tolerance
    bool has_pgxp_position_fallback = false;
    bool pgxp_position_fallback = true;
    bool pgxp_preserve_projection = false;
    bool pgxp_depth_buffer = false;
    bool fmv_chroma_smoothing = false;
    uint32_t texture_lod = 0;  // 0 off, 1 mipmap
    int32_t anisotropic_filtering = 1;
    bool accurate_blending = true;
    uint32_t dithering = 1;  // 0 off, 1 on, 2 fine
    bool pgxp_color_correction = false;
    uint32_t pgxp_seam = 0;  // 0 off, 1 fine, 2 wide
    double pgxp_depth_threshold = 4096.0;
    bool pgxp_mod_only = false;
    bool offer_vulkan = false;
    bool offer_render_pipeline = true;
    bool quick_controls = false;  // [launcher]
    bool texture_window_batching = false;
    bool render_thread = false;
    bool frame_generation = false;
    uint32_t frame_generation_method = 0;  // 0 redraw, 1 reprojection

    // [timing]
    uint32_t guest_cycle_scale = 1;
    bool guest_cycle_scale_gated = false;
    bool guest_cycle_scale_batch = false;
    std::vector<CycleScaleGatePredicate> guest_cycle_scale_gate;

    bool present_thread = false;
    bool low_latency_input = true;
    int32_t vsync = 1;  // 1 on, 0 off, -1 adaptive, 2 vrr
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    uint32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    int32_t fmv_skip_total_table = 0;
    int32_t fmv_skip_movie_id = 0;
    int32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    int32_t fmv_skip_no_xa_hold = 4;
    int32_t aspect_width = 4;
    int32_t aspect_height = 3;

    // [audio]
    uint32_t buffer_ms = 180;
    bool spu_hq = false;

    // [controller]
    bool pad_modes_set = false;
    int32_t p1_mode = 1;  // 1 analog, 2 digital
    int32_t p2_mode = 1;
    bool has_p1_device = false;
    std::string p1_device;
    bool has_p2_device = false;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    uint32_t deadzone = 0;
    bool has_multitap_port = false;
    uint32_t multitap_port = 1;
    std::string direct_shortcut;
    std::string direct_shortcut_button;
    bool select_shortcuts = true;
    bool experimental_jogcon_force_feedback = false;
    bool experimental_jogcon_force_feedback_invert = false;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_multitap = false;
    bool multitap = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    uint32_t anti_deadzone = 0;
};

// Sets every field to its default.
void cfg_game_runtime_config_init(GameRuntimeConfig *rc);

// Parsers shared with settings.toml and the UI.
bool cfg_parse_resolution_name(const std::string &text, int32_t *out_code);
bool cfg_parse_aspect_ratio(const std::string &text, int32_t *out_w, int32_t *out_h);
// "analog" 1, "digital" 2, anything else `fallback`; "hybrid" throws ConfigError.
int32_t cfg_parse_pad_mode(const std::string &text, int32_t fallback);
bool cfg_parse_fmv_filter(const std::string &text, uint32_t *out);
