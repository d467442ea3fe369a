// The emulated GPU: GP0 command assembly, the drawing environment, VRAM
// transfers, the GP1 control port, GPUSTAT, display timing and VBlank, the
// save-state blob and diagnostics. Emulation thread only.
#pragma once
#include <cstdint>

// The displayed picture, filled on demand by gpu_get_display_info.
struct GpuDisplayInfo {
    int32_t x, y;
    int32_t width, height;
    int32_t full_height;
    int32_t top, top_clip;
    int32_t offset_y;
    int32_t depth24;
    int32_t disabled;
};

struct GpuUploadRecord {
    uint16_t x, y, w, h;
    uint32_t first_words[4];
    uint32_t words;
    uint32_t function;
    uint32_t sp, ra, s1, s2, a0, a1;
    uint32_t frame;
    uint32_t stack[10];
};

struct GpuReadbackRecord {
    uint16_t x, y, w, h;
    uint32_t function;
    uint32_t sp, s1;
    uint32_t first_words[4];
    uint32_t reads;
    uint32_t frame;
};

struct GpuState {
    // GP0 assembly
    int32_t gp0_mode; // 0 command, 1 packet, 2 CPU-to-VRAM stream, 3 flat polyline, 4 shaded polyline
    uint32_t packet[16];
    int32_t packet_len, packet_capacity;
    uint32_t packet_source_pending, packet_source;
    uint16_t poly_color, poly_prev_color;
    int32_t poly_prev_x, poly_prev_y;
    uint32_t poly_color24, poly_prev_color24; // the same colours at full precision
    int32_t poly_semi, poly_phase;

    // Drawing environment
    int32_t tex_page_x, tex_page_y, semi_mode, tex_depth, dither, draw_to_display, tex_disable;
    uint32_t tex_window;
    int32_t mask_set, mask_check;
    int32_t draw_x1, draw_y1, draw_x2, draw_y2;
    int32_t offset_x, offset_y;

    // Counters
    uint64_t gp0_words;
    uint32_t opcode_counts[256];
    uint64_t nop_count, fill_count, draw_count, transfer_count, env_count;

    // Transfers
    uint16_t upload_x, upload_y, upload_w, upload_h, upload_col, upload_row;
    int32_t upload_words_left;
    int32_t readback_active;
    uint16_t readback_x, readback_y, readback_w, readback_h, readback_col, readback_row;
    uint32_t gpuread_latch;

    // Display
    int32_t display_disabled, irq_flag, dma_dir;
    int32_t display_x, display_y;
    int32_t hrange_x1, hrange_x2, vrange_y1, vrange_y2;
    int32_t hres1, vres, pal, pal_configured, depth24, interlace, hres2, reverse;
    int32_t interlace_field, odd_field;
    int32_t recent_display_x[4];
    int32_t recent_display_x_count;
    int32_t display24_widest_x, display24_settle, display24_unsettled, display24_last_height;
    void (*frame_hook)();
    uint32_t gpustat_reads;
    int32_t pollhack_mode;
    uint64_t pollhack_raises;
    int32_t offset_y_min, offset_y_max, offset_changes;
    int32_t last_offset_y_min, last_offset_y_max, last_offset_changes;
    int32_t left_age, right_age;
    int32_t split_width, split_height;  // display size the ages were kept for

    // Widescreen frame stamps kept by the GPU
    uint32_t last_packet_frame;
    int32_t shaded_poly_seen;
    uint32_t last_shaded_poly_frame;
};

extern GpuState gpu_state;
extern uint16_t gpu_vram_array[1024 * 512];

// Neighbours the GPU calls that live outside the machine core. Every entry
// may be null; the defaults are null, meaning "not present".
struct GpuNeighbourHooks {
    // Fatal stop of emulation with a reason text. Expected not to return;
    // when it does (or is null: the text is then logged), the command is
    // dropped and emulation continues safely.
    void (*fatal_halt)(const char *text);
    // GPU timeline of the presenter: kind, a, value.
    void (*timeline_push)(int kind, uint32_t a, uint32_t value);
    // Host frame number (low 32 bits are used as stamps).
    const uint64_t *frame_counter;
    // Mod runtime per-VBlank tick.
    void (*mod_vblank_tick)();
    // 1 while a memory-card command is under way on the serial port (it
    // lapses after ten frames without a byte): the host's frame work waits.
    int (*card_transaction_watch)();
    // Translation VRAM patches after a finished upload.
    void (*xlate_vram_upload_hook)(int x, int y, int w, int h);
    // Machine core: interrupt, timers, execution mode, guest memory. Filled
    // by gpu_install_services from the core; tests may set their own.
    void (*irq_raise)(int line, uint32_t source);
    int (*tmr_set_video_standard)(int pal);
    void (*event_record)(int kind, int detail, uint32_t value);
    uint32_t *exec_mode;         // the core's execution-mode word
    const uint32_t *dispatch_pc; // guest function being run
    // Guest general register r of the published CPU context; false when no
    // context exists yet.
    bool (*guest_register)(int r, uint32_t *value);
    uint32_t (*mem_read32)(uint32_t address);
    uint32_t (*mem_read16)(uint32_t address);
    const uint32_t *ram_mask; // null: stack words are not read
    // Widescreen and precision layers.
    int (*ws_game_state_allows)();
    int (*ws_base_width)();
    void (*pgxp_enable)(int on);
    // 1 when geometry correction, precise NCLIP or projection correction is on.
    int (*precision_users)();
    void (*perspective_counters)(uint32_t out[5]);
    // Per triangle about to be drawn: the packet word indexes of its three
    // vertices and the positions it is drawn at (drawing offset included).
    void (*pgxp_correct_triangle)(int i0, int i1, int i2, const int *xs, const int *ys);
    void (*pgxp_triangle_w)(int i0, int i1, int i2);
    // The textured-quad shortcut: how many of its corner words (packet word
    // indexes) have exact shadow positions, and the note of each shortcut
    // that had any (1 when all four were precise and the quad went out as
    // triangles).
    int (*quad_precise_corners)(const int word_index[4]);
    void (*note_quad_precision)(int all_precise);
    // X-squash of a 2D rectangle in packet coordinates: the new width when
    // it was squeezed (x, y, h updated), else 0.
    int (*ws_squash_sprite)(int *x, int *y, int w, int *h);
    // The same for a polygon's vertices (packet coordinates, before the
    // drawing offset) and for a quad; 1 when they were moved.
    int (*ws_squash_polygon)(int *xs, int *ys, int count);
    int (*ws_squash_quad)(int *xs, int *ys);
    // The squeeze of a flat variable rectangle, which only an element of
    // the HUD tables gets (packet coordinates; 1 when x, y, w, h changed).
    int (*ws_squash_rect)(int *x, int *y, int *w, int *h);
    // A textured quad tagged by the game's HUD builder: its anchor x (1 when
    // there is one) and the squeeze of one x toward it.
    int (*ws_rect_tag_anchor)(int32_t *anchor);
    int (*ws_squash_x)(int x, int anchor);
    // Native-wide: the shift of a 2D element into a margin by the third of
    // the screen it sits in (packet coordinates), for rectangles and for
    // the vertices of polygons and lines.
    int (*ws_rect_offset)(int x, int w);
    void (*ws_polygon_offset)(int *xs, int count);
    // For the draw-packet census: the packet carries a live sprite tag, and
    // its x extent.
    int (*ws_packet_tag_recent)();
    void (*ws_packet_x_extent)(int op, int *xmin, int *xmax);
    // Every drawing packet (op 20h-7Fh) before it is drawn: the widescreen
    // gate's evidence of geometry past the 4:3 edges.
    void (*ws_note_packet)(int op);
    // Native-wide drawing: the drawing area changed (the wide surface is
    // chosen again); how far primitives may reach past the drawing area's
    // 4:3 edges; whether a fill at column x also fills that buffer's wide
    // surface.
    void (*ws_view_update)();
    int (*ws_draw_area_margin)();
    // The horizontal shift of the widescreen view (its view_shift), by which
    // the widened culling bounds move.
    int (*ws_view_shift)();
    int (*ws_wide_fill_echo)(int x);
    // A full-width backdrop quad (packet coordinates) stretched across the
    // wide margins: 1 when xs were changed.
    int (*ws_quad_background)(int *xs, const int *ys);
    // A full-screen flat quad drawn as one rectangle from column x0 to x1:
    // the margin it grows by on each side in native-wide mode (else 0).
    int (*ws_full_width_margin)(int x0, int x1);
    // GP1(03) switched a shown display off.
    void (*ws_display_switched_off)();
    // A GPU reset or a restored GPU state: the widescreen gate forgets its
    // scene and backdrop evidence, its sprite tags and its per-frame display
    // answer, which belong to the picture that was there before.
    void (*ws_reset_evidence)();
    // A textured polygon packet drawn from its homogeneous vertices instead
    // (native-wide projection correction): 1 when it was drawn.
    int (*ws_projective_packet)();
    // An oversized triangle of the current packet (its three vertex word
    // indexes) that native-wide drawing still draws: 1 when it is only over
    // the size limit because its screen X was clamped.
    int (*ws_oversize_drawable)(const int word_index[3]);
    // Split-screen views: the drawing area changed (which half of the
    // display it covers is noted); at VBlank the frame's half flags and the
    // display size they were noted for (then cleared).
    void (*ws_note_draw_area)();
    void (*ws_split_flags_take)(int *left, int *right, int *width, int *height);
    // A quad or rectangle of a HUD group that the split-screen layout draws
    // once in each half: 1 when the current packet is one.
    int (*ws_hud_duplicate)();
    // The HUD pass of a duplicated draw: -1 none, 0 the left half, 1 the right.
    void (*ws_set_hud_pass)(int pass);
    // The black centre line between the two views of a split display in the
    // native-wide layout (corners before the drawing offset): it is drawn on
    // the 4:3 surface.
    int (*ws_center_divider)(int x0, int y0, int x1, int y1, uint32_t colour15, int semi);
    // Mod texture banks: the bank a shaded textured triangle built in a
    // mod's tagged memory names (0: none), the exact vertices and depths
    // its trailer carries (1 when valid), and choosing that bank for the
    // renderer's next draws (1 done; 0 refused, or not the OpenGL
    // renderer; bank 0 returns to video-memory texturing).
    uint32_t (*mod_packet_bank)(uint32_t source, const uint32_t *packet, int32_t words);
    int (*mod_packet_trailer)(uint32_t source, float depths[3], float xy[6]);
    int (*select_texture_bank)(uint32_t bank);
};
extern GpuNeighbourHooks gpu_hooks;

// GP0 port
void gpu_gp0_port_write(uint32_t word);
void gpu_set_packet_source(uint32_t address);
void gpu_gp0_write(uint32_t word);
int gpu_gp0_word_count(int opcode);
void gpu_gp0_execute_packet();
void gpu_gp0_dispatch(int opcode);
uint64_t gpu_gp0_write_count();
void gpu_get_gp0_class_counts(uint64_t *nop, uint64_t *fill, uint64_t *draw, uint64_t *env,
                              uint64_t *transfer);
uint32_t gpu_opcode_count(int opcode);
uint16_t *gpu_vram();
void gpu_get_draw_state(int32_t out[6]);
uint32_t gpu_packet_source();

// Primitive handlers (read gpu_state.packet)
void gpu_cmd_flat_tri();
void gpu_cmd_textured_tri();
void gpu_cmd_flat_quad();
void gpu_cmd_textured_quad();
void gpu_cmd_shaded_tri();
void gpu_cmd_shaded_textured_tri();
void gpu_cmd_shaded_quad();
void gpu_cmd_shaded_textured_quad();
void gpu_cmd_line();
void gpu_cmd_shaded_line();
void gpu_cmd_rect();
void gpu_cmd_sprite();
void gpu_cmd_dot();
void gpu_cmd_sprite1();
void gpu_cmd_rect8();
void gpu_cmd_sprite8();
void gpu_cmd_rect16();
void gpu_cmd_sprite16();
// The console's size limit: the three chosen vertices span 1024 or more in
// x or more than 511 in y.
int gpu_triangle_oversize(const int *xs, const int *ys, int i0, int i1, int i2);
// The same limit as the handlers apply it: a triangle native-wide drawing
// can draw from its precise positions is not refused.
int gpu_triangle_oversized(const int *xs, const int *ys, int i0, int i1, int i2);
int gpu_polygon_culled(const int *xs, const int *ys, int count);
int gpu_rect_culled(int x, int y, int w, int h);

// Transfers
void gpu_cmd_fill();
void gpu_cmd_copy();
void gpu_cmd_cpu_to_vram();
void gpu_cmd_vram_to_cpu();
void gpu_upload_stream_word(uint32_t word);
void gpu_upload_finish();
uint32_t gpu_read_data();
int gpu_upload_history_count();
// Starts the upload history over. The program keeps it for the whole run
// (no reset clears it); test fixtures call this so each test sees its own.
void gpu_upload_history_forget();
int gpu_upload_history_rect(int i, uint16_t *x, uint16_t *y, uint16_t *w, uint16_t *h, uint32_t *first0,
                            uint32_t *first1, uint32_t *words);
int gpu_upload_history_regs(int i, uint32_t *function, uint32_t *sp, uint32_t *ra, uint32_t *s1,
                            uint32_t stack[10]);
int gpu_upload_history_extra(int i, uint32_t *s2, uint32_t *a0, uint32_t *a1, uint32_t *frame);
int gpu_readback_history_count();
uint64_t gpu_readback_history_total();
uint32_t gpu_readback_history_frame(int i);
int gpu_readback_history_get(int i, uint16_t *x, uint16_t *y, uint16_t *w, uint16_t *h, uint32_t *function,
                             uint32_t *sp, uint32_t *s1, uint32_t *first0, uint32_t *first1, uint32_t *reads);

// Control port, status, display
void gpu_gp1_write(uint32_t word);
uint32_t gpu_read_status();
void gpu_get_display_info(GpuDisplayInfo *out);
int gpu_display_width();
void gpu_get_display_ranges(int *x1, int *x2, int *y1, int *y2, int *hres1, int *hres2);
void gpu_vblank();
void gpu_set_frame_hook(void (*fn)());
void gpu_set_video_standard(int pal);
void gpu_reset_with_standard();
// clear_vram 1 is the power-on reset (VRAM and the GP0 counters cleared);
// 0 is the guest's GP1 reset command.
void gpu_reset(int clear_vram);
// Zero the GP0 word, class and opcode counters.
void gpu_counters_reset();
int gpu_display_is_24bit();
int gpu_display24_width_unsettled();
void gpu_display24_width_reset();
void gpu_display24_width_clear();
int gpu_convert_display24(const GpuDisplayInfo *info, uint32_t *out, int width, int right_clip);
void gpu_get_split_ages(int *left_age, int *right_age);

// State blob and diagnostics
struct GpuStateWriter {
    uint8_t *out; // null: count only
    uint8_t *end;
    uint64_t count;
    bool failed;
};
struct GpuStateReader {
    const uint8_t *in;
    const uint8_t *end;
};
int gpu_state_serialize(GpuStateWriter *writer);
uint32_t gpu_state_size();
int gpu_state_write(uint8_t *buffer);
int gpu_state_deserialize(GpuStateReader *reader);
int gpu_state_restore(const uint8_t *data, uint32_t size);
// The draw-packet trace (off at start; its ring is allocated on the first
// packet recorded), and the guest halfwords it records as the camera
// position (0: not read, the columns stay 0).
void gpu_trace_set_enabled(int on);
int gpu_trace_enabled();
void gpu_trace_set_camera(uint32_t x_addr, uint32_t y_addr);
uint64_t gpu_trace_count();
// Forgets every recorded packet (the count starts again at 0); the switch
// and the camera addresses stay as they are.
void gpu_trace_clear();
int gpu_trace_csv_write(uint32_t first_frame, uint32_t last_frame, const char *path);
void gpu_trace_record_packet(int opcode, int x0, int y0);
struct GpuCapturedQuad {
    int32_t x[4], y[4];
    uint32_t colour[4];
};
void gpu_capture_quads_arm();
int gpu_take_captured_quads(const GpuCapturedQuad **out);
void gpu_capture_quad(const int xs[4], const int ys[4]);
uint16_t gpu_vram_peek(int x, int y);
void gpu_set_freshfix_layout(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                             uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                             uint32_t layer_struct_stride, uint32_t packet_cap);
void gpu_get_freshfix_layout(uint32_t out[8]);
uint32_t gpu_sw_perspective_count();
void gpu_get_coverage(int *allows, int *left_age, int *right_age);
int gpu_wide_base_width();
void gpu_set_texture_correction(int on);
int gpu_texture_correction_enabled();
void gpu_refresh_precision_shadow();
void gpu_perspective_counters(uint32_t *c0, uint32_t *c1, uint32_t *c2, uint32_t *c3, uint32_t *c4);

// Per-frame packet counter and deferred host hooks (core services).
// A VBlank postpones the host frame hook while a memory-card command is
// under way, while postponed hooks are being run, or while earlier ones
// still wait; gpu_run_deferred_frame_hooks runs the waiting ones in order
// once none of that holds.
void gpu_clear_deferred_hooks();
void gpu_clear_hooks_running();
// At VBlank: true when the frame hook is postponed (and counted) this time.
bool gpu_frame_hook_postpone();
void gpu_run_deferred_frame_hooks();
struct GpuDeferredHookStats {
    uint32_t waiting;   // postponed hooks not run yet
    int32_t running;    // 1 while postponed hooks are being run
    uint64_t postponed; // hooks ever postponed since power-on
    uint64_t run_late;  // postponed hooks run since power-on
};
void gpu_deferred_hook_stats(GpuDeferredHookStats *out);
// Power-on: nothing waits, nothing runs, both totals 0.
void gpu_deferred_hooks_power_on();
void gpu_count_packet(uint32_t address, uint32_t count);
void gpu_set_packet_count(uint32_t count);
// The linked-list cursor: -1 after gpu_packet_source_reset, counted up per
// ordering-table slot the DMA engine passes; a restored transfer sets it.
void gpu_list_cursor_set(uint32_t value);
uint32_t gpu_packet_count();
void gpu_packet_source_reset();

// Writes the GPU's entries into the core's service table and points the
// GPU's hooks at the core. Start-up calls it once.
void gpu_install_services();

// Colour profiles
void gpu_set_color_profile(int id);
int gpu_color_profile();
void gpu_display_pixel(const uint16_t *vram, const GpuDisplayInfo *info, int x, int y, uint8_t *r, uint8_t *g,
                       uint8_t *b);
uint32_t gpu_display_pixel_rgb(const GpuDisplayInfo *info, int x, int y);
void gpu_display_pixel_get(const GpuDisplayInfo *info, int x, int y, uint8_t *r, uint8_t *g, uint8_t *b);
uint8_t *gpu_color_table_build(int id, double strength);
void gpu_color_table_free(uint8_t *table);
int gpu_color_table_is_raw(const uint8_t *table);
bool gpu_color_profile_parse(const char *text, int *id);

// Internal helpers shared by the GPU's files.
void gpu_fatal(const char *fmt, uint32_t a, uint32_t b);
uint32_t gpu_frame_stamp();
static inline uint16_t gpu_colour15(uint32_t c24) {
    return uint16_t(((c24 >> 19) & 31) << 10 | ((c24 >> 11) & 31) << 5 | ((c24 >> 3) & 31));
}
static inline int gpu_sext11(uint32_t v) { return int32_t(v << 21) >> 21; }
// A vertex word's x (bits 0-10) and y (bits 16-26), each a signed 11-bit value.
static inline void gpu_decode_vertex_xy(uint32_t word, int &x, int &y) {
    x = gpu_sext11(word & 0x7FF);
    y = gpu_sext11((word >> 16) & 0x7FF);
}
