// Precision geometry: a shadow beside every guest word and GTE screen
// register that keeps the sub-pixel position (and depth) the projection
// really produced, its use on the draw path (precise vertices handed to the
// renderer), precise NCLIP with its side channel, and the options that
// switch it all. Emulation thread only.
#pragma once
#include <cstdint>

struct CpuContext;

// Flags of a shadow entry.
enum : uint16_t {
    PGXP_X = 0x01, PGXP_Y = 0x02, PGXP_Z = 0x04, PGXP_FLOATS = 0x08,
    PGXP_X_LOOSE = 0x10, PGXP_Y_LOOSE = 0x20, PGXP_DEPTH_FLOAT = 0x40,
};

struct PgxpShadowEntry {
    int32_t x, y;  // 16.16
    uint16_t z;
    uint16_t flags;
    uint32_t value;       // the guest word the entry describes
    uint32_t generation;  // live only while equal to the current generation
    float view[4];
};

// ---- the store ----
void pgxp_enable(int on);
void pgxp_reset();
void pgxp_suspend();
void pgxp_resume();
int pgxp_enabled();
int pgxp_active();
int pgxp_suspend_depth();
uint32_t pgxp_generation();
void pgxp_set_floats_enabled(int on);
int pgxp_floats_enabled();
// The entry of a guest address (any segment), null when it has none or the
// memory shadow does not exist. `create` allocates its page when needed.
PgxpShadowEntry *pgxp_shadow_entry(uint32_t address, bool create = true);
PgxpShadowEntry *pgxp_gte_data_shadow(uint32_t reg);

void pgxp_store_invalidate(uint32_t address);
void pgxp_copy_sxy_to_memory(uint32_t address, uint32_t reg);
void pgxp_gte_sxy_written(uint32_t reg, uint32_t value);
void pgxp_rtp_store(int32_t x, int32_t y, uint16_t depth, uint32_t screen_word);
void pgxp_rtp_set_depth_float(float depth);
void pgxp_rtp_set_view_floats(float f0, float f1, float f2, float f3);
int pgxp_lookup(uint32_t address, uint32_t word, int32_t *x, int32_t *y, uint16_t *z);
int pgxp_gte_sxy_get(int slot, uint32_t value, int compare, int32_t *x, int32_t *y);
// The four view floats (X * w, Y * w, w, half the projection distance) of
// the word at `address` while the shadow and its view floats are on and the
// live entry holds exactly `word` with x, y and the floats valid; else 0.
int pgxp_float_position(uint32_t address, uint32_t word, float out[4]);
float pgxp_depth_float(uint32_t address, uint32_t word);
// The GPU's textured-quad shortcut met precise corners: counts rect_bypass
// when all four were precise (the quad was drawn as triangles), else
// rect_partial.
void pgxp_note_quad_precision(int all_precise);

enum PgxpCounter : int {
    PC_LOOKUPS, PC_DATAFLOW_HIT, PC_FALLBACK_HIT, PC_NATIVE, PC_VALUE_MISMATCH, PC_TRUNC_REJECT,
    PC_TOLERANCE_REJECT, PC_DEPTH_ONLY, PC_W_VALID, PC_PRODUCED, PC_SWC2_STORES, PC_PPP_PRODUCED,
    PC_PPP_WINDOW_FALLBACK, PC_TRI_PRECISE, PC_TRI_MIXED, PC_TRI_NATIVE, PC_RECT_BYPASS, PC_RECT_PARTIAL,
    PC_NCLIP_PRECISE, PC_NCLIP_DISAGREE, PC_NCLIP_CORRECTED, PC_WORD_LOOKUPS, PC_WORD_HIT, PC_WORD_UNTRACKED,
    PC_WORD_MISMATCH, PC_WORD_PARTIAL, PC_WORD_NO_Z, PC_COUNT
};
void pgxp_counters_copy(uint64_t out[PC_COUNT]);

// ---- options ----
struct PgxpOptionInput {
    bool geometry, perspective, cpu_mode;
    float tolerance;
    bool position_fallback, has_tolerance, has_position_fallback;
    bool preserve_projection, mod_only, netplay;
};
struct PgxpOptionResult {
    int geometry, perspective, cpu_mode, culling;
};
// The decision alone, with env values -1 (not set), 0 or 1.
PgxpOptionResult pgxp_resolve_options(const PgxpOptionInput &in, const int env[4]);
// Reads PSX_GEOMETRY_CORRECTION, PSX_PERSPECTIVE_TEXTURING, PSX_PGXP_CPU_MODE
// and PSX_PGXP_CULLING, resolves and applies; env_out receives the three
// first switches' values (-1 when not set).
PgxpOptionResult pgxp_load_options(const PgxpOptionInput &in, int env_out[3]);
// The mod runtime's start: a precision-option request a mod made would be
// dropped here. No mod can make one in this system, so the options stay.
void pgxp_mod_request_clear();
void gte_set_geometry_correction(int on);
int gte_pgxp_enabled();
void pgxp_set_cpu_mode(int on);
void pgxp_set_culling(int on);
void pgxp_set_position_fallback(int on);
void pgxp_set_preserve_projection(int on);
void pgxp_set_tolerance(float t);
int pgxp_cpu_mode();
int pgxp_culling();
int pgxp_position_fallback();
int pgxp_preserve_projection();
float pgxp_tolerance();

// ---- CPU mode: the shadow followed through interpreted integer code ----
// Run after the instruction by the interpreter and by native overlay
// libraries (generated code does not call them). Each does nothing while the
// shadow is inactive; the precise scalar values and the arithmetic rules
// apply only with the CPU-mode option on.
void pgxp_cpu_load(CpuContext *ctx, uint32_t instr, uint32_t address, uint32_t value);
void pgxp_cpu_store(CpuContext *ctx, uint32_t instr, uint32_t address, uint32_t value);
// For shifts: the shifted value and the shift amount.
void pgxp_cpu_alu(CpuContext *ctx, uint32_t instr, uint32_t result, uint32_t a, uint32_t b);
void pgxp_cpu_muldiv(CpuContext *ctx, uint32_t instr, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
// MFC2, CFC2, MTC2, CTC2 with the moved value (address 0); LWC2 and SWC2
// with the word and its address.
void pgxp_cpu_cop2(CpuContext *ctx, uint32_t instr, uint32_t value, uint32_t address);
// After every GTE command (`command` = bits 0-5 of the command word).
void pgxp_cpu_after_gte_command(uint32_t command);
// After MVMVA, with the command word and IR1-IR3 as the command read them.
void pgxp_cpu_mvmva(CpuContext *ctx, uint32_t word, const int16_t ir_in[4]);
// The precise scalar a CPU register holds for guest value v: its precise
// value when usable, else a 16-bit coordinate of its shadow; *found is 0
// (and the result v itself) when neither applies.
double pgxp_precise_value(uint32_t reg, uint32_t v, int *found);
// Adding (or subtracting) b to a gave `result` without a carry or borrow
// between the 16-bit halves.
bool pgxp_add_no_carry(uint32_t a, uint32_t b, bool subtract, uint32_t result);
// The shadow of a bitwise result r of operand values a and b with shadows
// sa and sb (either may be null).
void pgxp_bitwise_shadow(PgxpShadowEntry *dst, const PgxpShadowEntry *sa, uint32_t a, const PgxpShadowEntry *sb,
                         uint32_t b, uint32_t r);
// A precise value for tests and diagnostics: space 1 a CPU register (0-33),
// 2 a GTE data register, 3 a GTE control register. 1 when it is live.
int pgxp_precise_read(int space, uint32_t index, double *value, uint32_t *guest);

// ---- projection and draw paths ----
struct GteProjectedVertex;
void pgxp_project_vertex(CpuContext *ctx, const GteProjectedVertex *v);
// The projection computed again in double precision from the view-space
// sums (before the shift): 0 when it cannot be (no sf, a depth of 4095 or
// less, a saturation the sums do not explain, a projection distance of
// twice the depth or more), 1 with the position, 2 when a saturated vertex
// was recomputed. Positions 16.16, offsets and the squash ratio applied.
int pgxp_precise_projection(const int64_t sum[3], int shift, int ir1, int ir2, uint32_t sz3, uint32_t hp, int32_t ofx,
                            int32_t ofy, int32_t num, int32_t den, int32_t *out_x, int32_t *out_y);
// Whether a recomputed position agrees with the screen word the GTE wrote
// (counts ppp_produced or ppp_window_fallback).
int pgxp_projection_consistent(int32_t x, int32_t y, uint32_t screen_word);
// Whether one of the renderer's precision features (its depth buffer, seam
// widening, perspective colour) is on; the draw path then hands each
// triangle's depths over. Installed by start-up (null: never).
void pgxp_set_render_probe(int (*active)());
int pgxp_tolerance_test(int32_t x16, int32_t y16, int x, int y, uint32_t word, uint16_t flags);
// Source: 0 integer, 1 screen table, 2 shadow.
int pgxp_vertex_precise(uint32_t address, uint32_t word, int x, int y, int32_t *x16, int32_t *y16, uint16_t *z);
int pgxp_vertex_source(uint32_t address, uint32_t word, int x, int y);
// The GPU, for every triangle it draws: vertex word indexes in the current
// packet and the positions it will draw (drawing offset included).
void pgxp_correct_triangle(int i0, int i1, int i2, const int *xs, const int *ys);
void pgxp_triangle_w(int i0, int i1, int i2);

// ---- screen-position table ----
int64_t gte_screen_index(uint32_t screen_word);
void gte_screen_table_update(int32_t x, int32_t y, uint32_t screen_word);
int gte_screen_table_lookup_counted(uint32_t screen_word, int32_t *x, int32_t *y);
int gte_screen_table_lookup(uint32_t screen_word, int32_t *x, int32_t *y);
void gte_screen_table_counters(uint32_t *lookups, uint32_t *hits, uint32_t *unrecorded, uint32_t *ambiguous);

// ---- precise NCLIP ----
int pgxp_precise_nclip(const uint32_t sxy[3], int64_t *area);
int32_t gte_nclip_adjust(CpuContext *ctx, const uint32_t sxy[3], int32_t v);
int gte_nclip_sign_service(int32_t value, uint32_t site);
void gte_set_nclip_exact(int on);
int gte_nclip_exact();
void gte_nclip_stats(uint64_t *hits, uint64_t *fallbacks, uint64_t *disagreements);
// Where precise signs were taken and asked for. Function table: keyed by
// the guest pc of the NCLIP's caller; second = disagreements, third =
// triangles with a vertex at a screen limit. Hook table: keyed by the
// calling site of gte_nclip_sign_service; second = answers that differed
// from the integer sign, third = answers without a precise sign.
struct GteNclipSite {
    uint32_t key, total, second, third, frame;
};
// The used records in slot order, at most `capacity`; returns their count.
int gte_nclip_function_sites(GteNclipSite *out, int capacity);
int gte_nclip_hook_sites(GteNclipSite *out, int capacity);
// Keys that found both tables full (256 sites each).
void gte_nclip_site_overflows(uint32_t *functions, uint32_t *hooks);
// Clears both tables and their overflow counts (the counters stay).
void gte_nclip_stats_reset();
// Zeroes the hit, fallback and disagreement counters.
void gte_nclip_counters_reset();

// ---- diagnostic rings (allocated on the first enable) ----
// Reasons of a lookup miss: 1 untracked, 2 mismatch, 3 partial, 4 no_z.
struct PgxpMissRecord {
    uint64_t seq;
    uint32_t address, word, shadow;  // shadow: the entry's value, 0 without entry
    uint8_t flags, live, reason;
};
struct PgxpStoreRecord {
    uint64_t seq;
    uint32_t frame, pc, address, value;
    uint8_t opcode, reg, src_live, pad;  // opcode 58: SWC2
    uint16_t src_flags, dst_flags;
    int32_t x, y;  // the destination entry after the store
};
struct PgxpTriVertex {
    uint8_t source, index;  // source: 0 integer, 1 screen table, 2 shadow
    int16_t x, y;           // from the packet word
    uint32_t word;
    int32_t px, py;  // handed to the renderer, 16.16, drawing offset included
    uint16_t z;
};
struct PgxpTriRecord {
    uint64_t seq;
    uint32_t frame, address;
    uint8_t opcode, pass;
    PgxpTriVertex v[3];
};
// Each returns the ring (null before the first enable) with its capacity
// (0 before) and the number of records ever written.
const PgxpMissRecord *pgxp_miss_ring_info(uint32_t *capacity, uint64_t *total);
const PgxpStoreRecord *pgxp_store_ring_info(uint32_t *capacity, uint64_t *total);
const PgxpTriRecord *pgxp_tri_ring_info(uint32_t *capacity, uint64_t *total);
// Where store and triangle records take their guest pc and frame from;
// both read 0 until set.
void pgxp_set_stamp_sources(const uint32_t *pc, const uint64_t *frame);
// One shadow slot for the developer command "pgxp_shadow": space 0 a guest
// address, 1 a CPU register (0-33), 2 a GTE data register (0-31). 0 when
// the key has no entry.
int pgxp_shadow_read(int space, uint32_t key, int *live, uint32_t *value, uint16_t *flags, int32_t *x, int32_t *y,
                     uint16_t *z);

// ---- the developer command "pgxp" ----
// Switches to change: -1 leaves one as it is, any other value sets it on
// when non-zero and off when 0.
struct PgxpCommandArgs {
    int geometry = -1, texture = -1, cpu_mode = -1, position_fallback = -1, preserve_projection = -1, culling = -1;
    bool has_tolerance = false;
    float tolerance = 0.0f;
};
// Geometry through gte_set_geometry_correction, texture through the GPU's
// texture correction (set again to its current value when only geometry is
// given, so the shadow's enable state follows), the rest through the
// setters.
void pgxp_command_apply(const PgxpCommandArgs &a);
struct PgxpCommandState {
    int enabled, cpu_mode, position_fallback, preserve_projection, culling, active;
    uint32_t suppress;  // the suspension depth
    float tolerance;
};
PgxpCommandState pgxp_command_state();
// The draw side's texture-correction counters: attempts, armed,
// no_correction, no_source, no_depth.
void pgxp_texcorr_counters(uint64_t out[5]);

// Hooks the shadow into the GTE's seams and the GPU's precision seams.
void pgxp_install();
// Sets the GTE's per-vertex and NCLIP seams to the precision functions while
// they have work (shadow active; geometry correction or the widescreen
// precise NCLIP on) and to null otherwise, so that the GTE runs its plain
// commands. Run by every switch that changes those conditions.
void pgxp_refresh_gte_hooks();
// Start-up state: disabled, options at their initial values (tests).
void pgxp_reset_all();
