// Widescreen layer: the settings and derived geometry, the frame-by-frame
// gate that keeps 2D screens at 4:3, the guest-code site tables with the
// hooks that move the game's own 4:3 screen tests outward, sprite tags and
// the squeeze of 2D elements in X-squash mode. Emulation thread only.
#pragma once
#include <cstdint>
#include <vector>

struct CpuContext;

// ---- settings and geometry ----
struct WsSettings {
    int32_t mode;  // 0 off, 1 GTE X-squash, 2 native-wide
    int32_t aspect_w, aspect_h;
    int32_t squash_num, squash_den;
    uint32_t sprite_anchor_addr;
    int32_t hud_sprt_squash;
    // automatic HUD squash: on, anchor each group at its own centre,
    // proportional sizes (soft squash)
    int32_t auto_ui, auto_ui_in_place, soft_hud_squash;
    int32_t local_view, local_view_anchor_right, vsplit_native;
    int32_t extra_override;
    int32_t guard_pixels, activation_guard_pixels;
    int32_t disable_extra;
    int32_t clip_edge_width;
    // option flags
    int32_t full_2d, gte_game_mode, precise_nclip;
    // native-wide options: stretch full-width backdrop quads across the
    // margins, clear the margins when the display goes off, and the two
    // backdrop modes the OpenGL renderer asks about
    int32_t nw_backdrop, clear_reveal, nw_flat_backdrop, nw_phase_backdrop;
    // textured polygons are drawn as edge pieces on the wide surface; the
    // scale (0 or 100..400) is the OpenGL renderer's
    int32_t nw_textured_edges, nw_textured_edge_scale;
};
extern WsSettings ws_settings;

struct WsView {
    int32_t view_left, view_right, view_shift;
    int32_t view_padding[2];
};

void ws_configure(int aspect_w, int aspect_h, uint32_t anchor_addr, int hud, int mode);
void ws_set_extra_override(int pixels);
void ws_set_guard_pixels(int pixels);
void ws_set_activation_guard(int pixels);
void ws_set_disable_extra(int on);
// The session's forced 4:3 geometry: no extra width, and the host's aspect
// step chooses no squash.
int ws_extra_disabled();
// Session start: the switches a developer command or the previous session
// may have changed go back to their start-up values (no forced 4:3, no veto
// callback, no heavy-geometry evidence, no projection correction, no
// automatic backdrop margin) before the session's own values are applied.
void ws_session_reset(int disable_extra);
void ws_set_full_2d(int on);
void ws_set_gte_game_mode(int on);
// At most 16 values are kept; no values means no gate.
void ws_set_gameplay_gate(uint32_t address, const uint32_t *values, int count);
void ws_set_precise_nclip(int on);

int ws_is_wider();

// ---- split-screen local viewport ----
// A vertically split display (two local viewports side by side): `on`
// turns the layout on; anchoring 1 shows the right half, else the left.
void ws_set_enabled(int on, int anchoring);
// The split views draw natively wide (not through projection).
void ws_set_vsplit_native(int on);
// The guest word that tells the game is showing the split views; at most
// 16 values are kept; no values means no word is checked.
void ws_set_local_view_gate(uint32_t address, const uint32_t *values, int count);
// Both halves of the display were drawn as views within the last 8 frames
// and the gate word (when configured) holds one of its values.
int ws_game_state_allows();
// Another name for the same gate.
int ws_game_state_gate();
// The native-wide layout of one half of a split display, shown widened.
struct WsLocalLayout {
    int display_x, display_y, display_w, display_h;
    int half, margin;  // base width W/2 and side margin of the shown half
    int shown_x;       // VRAM x where the shown half starts
};
int ws_local_view_layout(WsLocalLayout *out);
// Where the presented picture starts in VRAM x (the shown half's start in
// the split layout, else 0) and the shown half's surface width (else 0).
int ws_present_x();
int ws_wide_width();
// The GPU's notice after every drawing-area change (E3h/E4h): records
// whether the area covers the left or the right half of the display.
void ws_note_draw_area();
// The VBlank's read of this frame's half flags and the display size they
// were noted for; the flags are cleared.
void ws_split_flags_take(int *left, int *right, int *width, int *height);
// A black, opaque, full-height primitive on the centre column of a split
// display in the native-wide layout: the divider between the two views,
// which stays on the 4:3 surface. Corners are before the drawing offset.
int ws_center_divider(int x0, int y0, int x1, int y1, uint32_t colour15, int semi);

int ws_side_margin();
int ws_base_width();
int ws_half_width();
int ws_base_x();
int ws_surface_width();
int ws_extra_width();
int ws_activation_width();
int ws_margin_px2();
int ws_active();
void ws_view_get(WsView *out);
// The view the GPU applies with the drawing offset (the culling bounds move
// by its view_shift).
void ws_draw_offset_adjust(WsView *out);
void ws_view_update();
int ws_precise_nclip_active();

// ---- native-wide surfaces ----
// x is one of the display start x values the GPU remembers.
int ws_is_display_x(int x);
// Native-wide applies now and the drawing area overlaps the valid display:
// 1 with the display's VRAM x.
int ws_draw_area_on_display(int *x);
// The split-screen layout holds and the drawing area overlaps the shown
// half of the display: 1 with the half's VRAM x.
int ws_display_area_widen(int *x);
// How far primitives of the current drawing area may reach past its 4:3
// edges without being culled: the side margin while drawing a displayed
// buffer in native-wide mode, else 0.
int ws_draw_area_margin();
// A VRAM fill starting at column x must fill the same rows of that display
// buffer's wide surface.
int ws_wide_fill_echo(int x);
void ws_set_nw_backdrop(int on);
void ws_set_clear_reveal(int on);
void ws_set_nw_flat_backdrop(int on);
void ws_set_nw_phase_backdrop(int on);
// An axis-aligned quad spanning the 4:3 width (a backdrop) is stretched so
// that it also covers both margins; 1 when it was (xs changed).
int ws_quad_background(int *xs, const int *ys);
// A full-screen flat rectangle from column x0 to x1 (packet coordinates):
// in native-wide mode, when it covers the whole base view, the margin it
// grows by on each side; else 0.
int ws_full_width_margin(int x0, int x1);
// Clears both margins of every remembered display buffer's wide surface.
void ws_clear_reveal_margins();
// The display was switched off while on: the margins are cleared when the
// game file asks for it in native-wide mode.
void ws_display_switched_off();
// Native-wide mode at a wider aspect with one of the backdrop modes on.
int ws_native_wide_surface_active();
int ws_nw_untagged_option();
// Back to the start-up state: settings, tables, stamps, tags (tests, a new run).
void ws_reset_all();

// ---- gate ----
int ws_bypassed();
int ws_in_gameplay();
int ws_force_2d();
void ws_note_gte_vertices(uint32_t n);
// The GPU's per-packet bookkeeping saw polygons past the 4:3 area on two
// consecutive frames.
void ws_note_offscreen_frame();
// The GPU's per-packet bookkeeping (every drawing packet) and the raw x
// extent of the current packet.
void ws_note_packet(int op);
void ws_packet_x_extent(int op, int *xmin, int *xmax);
void ws_reset_scene_detectors();
// GPU reset and GPU state restore: the scene detectors, the tags and the
// per-frame display answer back to their start-up values.
void ws_reset_evidence();
void ws_set_veto_callback(int (*fn)());
// Where the gate learns that a movie is playing: a colour decode within the
// last `units` steps of 10 ms guest time (the movie decoder's answer; none
// installed means no movie).
void ws_set_movie_probe(bool (*fn)(uint32_t units));
void ws_reset_heavy_stamps();

// ---- backdrop coverage (native-wide) ----
// The GPU's per-drawing-packet call: textured rectangles of a frame are
// marked on a coarse grid; the first other packet (or the next frame)
// evaluates it.
void ws_packet_coverage(int op);
// An identity of the packet being executed, the same for every question
// asked about it (for counting packets once).
uint64_t ws_packet_key();
// The native-wide class of the current packet: 0 plain, 1 backdrop/tagged,
// 2 textured edge polygon.
int ws_packet_tagged();
void ws_set_nw_textured_edges(int on, int scale);
// The developer's override of that class (the "ws_dbg_stretch" command):
// mode 0 off; 1 packet source within [lo, hi]; 2 textured with CLUT field
// `clut`; 3 textured with texture page `clut`; 4 tagged; 5 textured and
// untagged; 6 textured; 7 every packet; 8 untextured. Other modes are off.
void ws_set_debug_rule(int mode, uint32_t lo, uint32_t hi, uint32_t clut);
void ws_get_debug_rule(int *mode, uint32_t *lo, uint32_t *hi, uint32_t *clut);
// Frame boundary: the rule's match counts of the frame are latched and
// cleared; the last latched counts.
void ws_counters_latch();
void ws_debug_rule_counts(uint32_t *matched, uint32_t *matched_tagged);
// Lowest and highest packet source classified this frame (none: lo above hi).
void ws_packet_source_range(uint32_t *lo, uint32_t *hi);
// The same for the last whole frame.
void ws_packet_source_range_last(uint32_t *lo, uint32_t *hi);
// ---- backdrop stretch (native-wide) ----
// A backdrop packet is drawn onto the wide surface stretched about the 4:3
// picture's centre so that it covers the margins too. The settings: on,
// the factor in percent (0: the surface's own ratio), the OpenGL
// renderer's candidate threshold in pixels, and the mode (1: the packet
// classification decides; 0: the OpenGL renderer's placement test).
struct WsStretchSettings {
    int32_t on, pct, thresh, mode;
};
// A negative argument keeps that setting. Every change reaches the
// software rasteriser and the renderer listener.
void ws_set_backdrop_stretch(int on, int pct, int thresh, int mode);
WsStretchSettings ws_backdrop_stretch_get();
void ws_set_stretch_listener(void (*fn)(const WsStretchSettings &));
// Start-up values (1, 0, 24, 1), counts cleared.
void ws_stretch_reset();
// The renderers' question for a draw onto a wide surface: the packet's
// class (ws_packet_tagged), counted in the frame's statistics.
int ws_stretch_tag_probe();
// The wide surface draws go to now (-1 none), for the statistics.
void ws_stretch_note_surface(int display_x);
// The last whole frame: stretched draws and draws asked about, the surface
// (display x, -1 none), its 4:3 base width, its width and its margin.
struct WsStretchStats {
    uint32_t applied, prims;
    int32_t wide_cur, base, wide_w, off;
};
WsStretchStats ws_stretch_stats();
struct WsBackdropEval {
    uint32_t frame, rects;
    int32_t min_x, max_x, margin;
    int32_t full, short_, coverage, left_pct, right_pct;
    int32_t had_short, veto;
    uint32_t last_short_frame, veto_frame;
    uint64_t evaluations, short_frames;
};
const WsBackdropEval &ws_backdrop_eval();
// A short backdrop was seen twice within 6 frames, and that is at most 6
// frames before f.
int ws_backdrop_veto_holds(uint32_t f);
void ws_backdrop_reset();
uint32_t ws_frame();

// ---- site tables ----
enum WsTable : int {
    WS_T_BIAS, WS_T_SLTI, WS_T_RANGE, WS_T_SLTI_LOWER, WS_T_NEGSUB, WS_T_VXRANGE, WS_T_DEPTH,
    WS_T_PLANE_NX, WS_T_XCLIP_LOAD, WS_T_BLTZ, WS_T_BGEZ, WS_T_BRANCH_KEEP, WS_T_CLIP_EDGE_X_LOAD,
    WS_T_SCREEN_X, WS_T_BIAS_LOWER, WS_T_COUNT
};
constexpr int WS_SITE_CAP = 256;
int ws_is_screen_h_imm(uint32_t imm);

// ---- fold groups, backdrop x and local-viewport width sites, automatic sites ----
// Vertex fold groups: kinds 3 or 4 vertices; the vertex arrays hold 4 slots
// per group. Returns the groups kept (64 at most).
int ws_set_sxy_sites(const uint32_t *kinds, const uint32_t *vertex_addresses, const uint32_t *fold_expected,
                     const uint32_t *vertex_regs, const uint32_t *consumers, const uint32_t *consumer_expected,
                     int count);
int ws_sxy_fold_count();
// The vertex register of the fold at pc when its whole group (and the
// consumer) still holds the expected words, read through `read`; 0 none.
uint32_t ws_sxy_fold_register(uint32_t pc, uint32_t insn, uint32_t (*read)(uint32_t));
uint32_t ws_sxy_fold_and(uint32_t other, uint32_t vertex);
int ws_set_backdrop_x_sites(const uint32_t *list, int count);  // 16 at most
int ws_is_backdrop_x_site(uint32_t pc);
int ws_set_local_view_width_sites(const uint32_t *list, int count);  // 16 at most
int ws_is_local_view_width_site(uint32_t pc);
int32_t ws_local_view_width(int32_t v);
// Turns the interpreter's scans for compare and backdrop-depth sites on.
void ws_set_auto_sites(int auto_screen_x, int auto_backdrop);
int ws_auto_screen_x_enabled();
int ws_auto_backdrop_active();
// On selects the adaptive amount (-2), off 0; the value form sets any
// amount (positive: that many pixels; other negatives: the whole row).
void ws_set_auto_backdrop_amount(int on);
void ws_set_auto_backdrop_amount_value(int amount);
int ws_auto_backdrop_amount();
int ws_site_list_match(const uint32_t *words, uint32_t count);
int ws_auto_bltz_match(const uint32_t *words, uint32_t count, uint32_t index);
int32_t ws_hook_auto_backdrop(int32_t a, int add, int32_t b);
// An interpreter adjustment with five words of its own context.
void ws_backdrop_record(uint32_t pc, uint32_t kind, int32_t delta, uint32_t value, uint32_t result, uint32_t w,
                        uint32_t scratch, uint32_t byte, uint32_t base, uint32_t s0);
// The ring of adjustments as JSON members "seq", "n" and "ents".
int ws_backdrop_ring_json(char *buffer, int size);
uint32_t ws_backdrop_ring_seq();
// The backdrop window the last interpreter record published.
void ws_backdrop_window_get(uint32_t *lo, uint32_t *hi);
void ws_auto_site_addresses(std::vector<uint32_t> &out);
void ws_auto_reset();
// Loads a sorted table (masked, sorted, duplicates dropped); returns the
// count kept. Over 256 entries prints the cap message and keeps the first 256.
int ws_site_table_load(WsTable table, const uint32_t *addresses, int count, const char *name);
int ws_table_has(WsTable table, uint32_t pc);
int ws_table_count(WsTable table);
void ws_set_bias_sites(const uint32_t *bias, int nb, const uint32_t *slti, int ns, const uint32_t *range, int nr);
// One sorted table each, loaded under its configuration key.
void ws_set_slti_lower_sites(const uint32_t *list, int count);
void ws_set_negsub_sites(const uint32_t *list, int count);
void ws_set_vxrange_sites(const uint32_t *list, int count);
void ws_set_depth_sites(const uint32_t *list, int count);
void ws_set_plane_nx_sites(const uint32_t *list, int count);
void ws_set_xclip_load_sites(const uint32_t *list, int count);
void ws_set_screen_x_sites(const uint32_t *list, int count);
// Whether pc (any segment) is listed in that table.
int ws_is_bias_site(uint32_t pc);
int ws_is_bias_lower_site(uint32_t pc);
int ws_is_slti_site(uint32_t pc);
int ws_is_slti_lower_site(uint32_t pc);
int ws_is_range_site(uint32_t pc);
int ws_is_negsub_site(uint32_t pc);
int ws_is_vxrange_site(uint32_t pc);
int ws_is_depth_site(uint32_t pc);
int ws_is_plane_nx_site(uint32_t pc);
int ws_is_xclip_load_site(uint32_t pc);
int ws_is_bltz_site(uint32_t pc);
int ws_is_bgez_site(uint32_t pc);
int ws_is_branch_keep_site(uint32_t pc);
int ws_is_clip_edge_x_load_site(uint32_t pc);
int ws_is_screen_x_site(uint32_t pc);
void ws_set_branch_sites(const uint32_t *bltz, int nl, const uint32_t *bgez, int ng, const uint32_t *keep, int nk);
void ws_set_bias_lower_sites(const uint32_t *list, int count);
void ws_set_clip_edge_sites(const uint32_t *list, int count, int width);
void ws_set_keep_sites(const uint32_t *addresses, const uint32_t *expected, const uint32_t *results, int count);
void ws_set_scale_sites(const uint32_t *addresses, const uint32_t *expected, const uint32_t *operands,
                        const uint32_t *half_extents, int count);
void ws_set_packed_x_sites(const uint32_t *addresses, const uint32_t *expected, int count);
// Returns 0, or -1 for more than 256 sites (nothing is loaded then; the
// configuration reader refuses such lists before this point).
int ws_set_masked_reject_sites(const uint32_t *addresses, const uint32_t *expected, const uint32_t *masks, int count);
void ws_set_angle_sites(const uint32_t *addresses, const uint32_t *expected, int count);
void ws_set_signed_x_bounds(const uint32_t *addresses, const uint32_t *expected, int count);
void ws_set_screen_imms(const uint32_t *widths, int nw, const uint32_t *heights, int nh);
int ws_is_screen_w_imm(uint32_t imm);
int ws_is_signed_x_bound(uint32_t pc, uint32_t insn);
// Every site address of every table, physical, sorted: what the core's
// interpreter filter and the generator's site list hold.
int ws_all_site_addresses(uint32_t *out, int capacity);

// ---- hooks (each reduces to the plain value without extra width) ----
// The interpreter's rules at listed sites (imm16: the instruction's raw
// immediate; results 0 or 1 unless stated).
int ws_bltz_widened(int32_t rs);               // rs < -E
int ws_bgez_widened(int32_t rs);               // rs >= -E
int ws_bltz_packed_widened(int32_t rs);        // rs < -(E << 16): x in the upper half
uint32_t ws_lui_screen_x(uint32_t imm16);      // the loaded word
int ws_slti_widened(int32_t rs, uint32_t imm16);
int ws_slti_lower_widened(int32_t rs, uint32_t imm16);
int ws_sltiu_screen_x(uint32_t rs, uint32_t imm16);
int ws_sltu_screen_x(uint32_t rs, uint32_t rt);
int ws_sltiu_vxrange(uint32_t rs, uint32_t imm16);
int32_t ws_clip_edge_width();
// At a configured (address, instruction) pair: 1 with *out the site's
// result, else 0 (not a site of that table).
int ws_packed_x_compare(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, uint32_t *out);
int ws_scale_site_compare(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, uint32_t *out);
int ws_keep_site_result(uint32_t pc, uint32_t insn, uint32_t computed, uint32_t *out);
// The branch decision at a masked reject site (taken unchanged elsewhere).
int ws_masked_reject_branch(uint32_t pc, uint32_t insn, uint32_t rs, int taken);
// The culling branch after the site rules: the decision stands (native
// overlay code asks it at every culling branch it was built with).
int ws_hook_nclip_branch(uint32_t pc, uint32_t insn, int32_t value, int taken);
int32_t ws_hook_squash_x(int32_t x);
int32_t ws_hook_screen_x(int32_t v);
int32_t ws_hook_signed_bound(int32_t v);
int32_t ws_hook_widen_x(int32_t v);
int32_t ws_hook_plane_nx(int32_t v);
int32_t ws_hook_xclip_load(int32_t v);
int32_t ws_hook_clip_edge_load(int32_t v, int32_t width);
int ws_hook_keep_result(int computed, int configured);
int ws_hook_reject_mask(uint32_t value, uint32_t mask);
int32_t ws_hook_scale_ratio(int32_t v, int32_t half_extent);
int32_t ws_hook_angle(int32_t angle);
int ws_angle_site(uint32_t pc, uint32_t insn, uint32_t *out);
int ws_px_to_half160(int px);
void ws_angle_counters(uint64_t *calls, uint64_t *identity, int32_t *max_vanilla, int32_t *max_widened);

// ---- aspect-cone sites ----
struct WsConeSite {
    uint32_t address, expected;
    int32_t cosine_threshold;  // 1..1023 (1/1024 units); 0 none
    uint32_t object_reg, x_reg, z_reg, y_reg;
    bool queue_guard;
};
struct WsConeCounters {
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
};
// At most 256 sites; clears every counter and the hysteresis table. The
// queue arrays (count addresses, capacities, type masks) hold 3 entries or
// are null.
void ws_set_aspect_cone(const WsConeSite *sites, int count, uint32_t forward_addr, const uint32_t *forward_offsets,
                        uint32_t object_type_offset, int hysteresis_pixels, int queue_reserve,
                        const uint32_t *queue_counts, const uint32_t *queue_capacities, const uint32_t *queue_masks);
int ws_aspect_cone_count();
int ws_aspect_cone_address(int index, uint32_t *address);
// The culling decision at a site: 0 keep, 1 reject (computed when pc is no
// site).
int ws_hook_aspect_cone(uint32_t pc, int computed, uint32_t object, int x, int z, int y);
// 1 when (pc, insn) is a site (insn 0 matches any word); *result is the
// decision with the object pointer and offsets from the site's registers.
int ws_aspect_cone_site(const CpuContext *ctx, uint32_t pc, uint32_t insn, int computed, int *result);
int ws_aspect_cone_site_info(uint32_t pc, uint32_t *address, WsConeCounters *counters);
void ws_aspect_cone_counters(WsConeCounters *global, uint32_t highwater[3]);
void ws_aspect_cone_reset();

// ---- sprite tags and the HUD squeeze ----
void ws_hook_sprite_tag(CpuContext *ctx);
int ws_packet_tag_recent();
int ws_rect_tag_anchor(int32_t *anchor);
int ws_anchor_x(int x, int w);
// Native-wide: the shift of a 2D element into the margin beside the outer
// third it sits in (-margin, 0 or +margin), for the packets the game file
// names as left HUD or for every element with corner anchoring on.
int ws_rect_offset(int x, int w);
// The same shift for every vertex of a polygon or line, by its bounding box
// (nothing when the game tags its sprites).
void ws_polygon_offset(int *xs, int count);
void ws_set_nw_hud_corners(int on);
// The game's left-HUD packet range (masked to 29 bits; lo < hi or none).
void ws_set_nw_left_hud_packets(uint32_t lo, uint32_t hi);
int ws_nw_left_hud_packet();
// Tagged rectangles take the corner shift too (the "ws_hud_mode" switch).
void ws_set_hud_tag_rects(int on);
int ws_hud_tag_rects();
void ws_sprite_options_reset();
int ws_squash_x(int x, int centre);
// Returns the new width (at least 1) when the rectangle was squeezed, else 0.
int ws_squash_sprite(int *x, int *y, int w, int *h);
void ws_clear_tags();

// ---- HUD squash (X-squash mode) ----
// When the game starts a linked-list GPU transfer, the ordering table is
// walked in guest memory and the 2D elements drawn last are found, grouped
// with their neighbours and given one anchor per group (the left edge, the
// centre or the right edge of the base area, or the group's own centre);
// when the GPU then draws one of them it is squeezed toward that anchor so
// that the frame stretched back to the wide aspect shows it in shape.
struct WsHudItem {
    uint32_t key;          // grouping key, never 0
    int32_t x, w;          // left edge relative to the base area, width
    int32_t y, h;          // packet coordinates
    int32_t anchor;        // anchor x in packet coordinates
    int32_t y_anchor;      // top or bottom edge of the group
    uint16_t root;         // group representative
    uint16_t rank;         // ordering-table slot of the packet
    uint32_t offset;       // word offset of the packet's first word
    int32_t display_offset;  // drawing offset x minus the display x
    uint8_t op, full_area, duplicate, not_axis;
    uint32_t words;        // packet length
    uint64_t hash;         // of the packet's words
};
struct WsHudCounters {
    uint32_t opcode, not_axis, degenerate, too_big, cap, rank_dropped, stale;
    uint32_t stale_why[5];  // packet changed, node new, node header, node length, node words
    uint32_t stale_addr;
    uint32_t backing_panels, enclosed_parts;
    uint64_t candidates, transforms;
    uint32_t generation;
    int32_t dense, ot_rank;  // -1: no slot holds a drawing packet
    int32_t disp_x, disp_w;
};
// The packet-content hash of the HUD tables and the mod runtime's packet
// identity: FNV-1a over the words' bytes, low byte first, from its own
// start value, finished with the word count.
uint64_t ws_packet_hash(const uint32_t *words, uint32_t count);
void ws_hud_squash_ot_walk(uint32_t address);
// The DMA engine's notices while it sends the list: a node's header was
// read, a node's words are being sent. A walked node that differs drops
// the items (they are rebuilt at the next walk).
void ws_hud_note_node_header(uint32_t address, uint32_t header);
void ws_hud_note_node_words(uint32_t address, uint32_t count);
// Groups the current items again and fixes their anchors (the walk does).
void ws_hud_group();
// The item of the packet the GPU is executing, or null.
const WsHudItem *ws_hud_group_for_packet();
// Squeezes in packet coordinates; 1 when the primitive was squeezed.
int ws_squash_polygon(int *xs, int *ys, int count);
int ws_squash_quad(int *xs, int *ys);
int ws_squash_rect(int *x, int *y, int *w, int *h);
// The current packet belongs to a HUD group that the split-screen views
// show once in each half (the GPU then draws it in passes 0 and 1).
int ws_hud_duplicate();
// The HUD pass of a duplicated draw: -1 none, 0 or 1.
void ws_set_hud_pass(int pass);
int ws_hud_pass_offset();
// 1, or below 1 for proportional HUD sizes at aspects wider than 16:9.
double ws_soft_factor();
void ws_set_auto_ui(int on);
void ws_set_auto_ui_in_place(int on);
void ws_set_soft_hud_squash(int on);
int ws_hud_item_count();
const WsHudItem *ws_hud_item(int index);
void ws_hud_counters(WsHudCounters *out);
// The JSON fields of the "ws_ui_groups" debug reply (without braces);
// returns the length written (the text is always terminated).
int ws_ui_groups_json(char *buffer, int size);
void ws_hud_reset();

// Fills the widescreen members of core_services and the GPU's and GTE's
// widescreen seams.
void ws_install_services();

// ---- the state report (the debug server's GPU state) ----
struct WsState {
    int32_t configured, active, game_mode, present_native_43;
    int32_t x_margin, activation_margin, squash_num, squash_den, mode, nw_extra, view_anchor;
    WsView view;
    uint64_t frame;
    uint32_t generations;
    uint32_t last_tag_frame, last_shaded_frame, prev_vertices, last_busy2_frame;
    uint32_t prev_offscreen, last_offscreen_frame;
    // HUD squash groups
    int32_t hud_configured, hud_in_place, hud_dense, hud_ot_rank;
    uint64_t hud_candidates, hud_transforms;
    WsConeCounters cone;
    uint32_t queue_highwater[3];
    uint64_t angle_calls, angle_identity;
    int32_t angle_max_vanilla, angle_max_widened;
    // backdrop evaluation
    int32_t backdrop_veto;
    uint32_t backdrop_frame, backdrop_rects, backdrop_last_short;
    int32_t backdrop_full, backdrop_short, backdrop_min_x, backdrop_max_x, backdrop_reveal;
    int32_t backdrop_coverage, backdrop_left, backdrop_right;
    uint64_t backdrop_evaluations, backdrop_short_frames;
};
void ws_get_state(WsState *out);

// ---- developer probes ----
// Compares a 2D background's refill ring with the tiles the game's map
// names (the layout the GPU keeps from game.toml's bg2d values): the number
// of ring cells compared, with the differing ones in *mismatches.
int ws_bg2d_validate(int *mismatches);
// Guest addresses of the two words that point at the game's block map and
// its tile set (game.toml's bg2d block_map_ptr and tile_map_ptr); 0 until
// configured, and the probe compares nothing without both.
void ws_set_bg2d_map_pointers(uint32_t block_map_ptr, uint32_t tile_map_ptr);
// The refill flag the background probe command sets and reports (1 at start).
void ws_set_refill_flag(int on);
int ws_refill_flag();
// Per-role tag statistics of the "ws_tag_stats" command. This build keeps
// no per-role tag accounting (the sprite tags carry no role), so every
// field reads 0; the records exist so that the command's reply keeps its
// shape.
struct WsTagStats {
    uint64_t tag_calls, tag_rejected, hit, stale, guard_mismatch;
    uint32_t last_tag_frame, last_hit_frame;
};
void ws_tag_stats(WsTagStats *hud, WsTagStats *background);
void ws_tag_counts(uint64_t *hud, uint64_t *background);
// NCLIP decisions reversed in native-wide mode: none are in this build.
int64_t ws_nclip_rescues();
