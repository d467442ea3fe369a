// The debug commands that answer without a store behind them: stores that
// nothing in this build feeds (their totals are 0 and their dumps list
// nothing), clears of such stores, features this build does not have, and
// the one command that answers nothing. Each row is the whole answer, so
// what is a stub is visible here and nowhere else. A row leaves this table
// when its store gets a producer: the command becomes a CMD row of
// command_list.h with a handler of its own.
//
// A reply is one line of JSON with these marks filled in:
//   $i  the request id          $n  the command name
//   $1, $2, $3  the values of the row's arguments, in order
// Arguments are checked in order; the first that fails answers its error
// instead of the reply.
#pragma once
#include <cstddef>
#include <cstdint>

enum class DbgStubArg : uint8_t {
    none,
    // Integer that must be present and not negative ("missing <key>").
    required_index,
    // Integer, negative values read as 0.
    offset,
    // Integer that must be above 0 ("<key> must be positive"); not echoed.
    positive,
    // Integer echoed as given.
    integer,
    // Hexadecimal address echoed as "0x%08X".
    hex,
    // Text that must be present ("missing <key>"); not echoed.
    required_text,
};

struct DbgStubParam {
    DbgStubArg kind = DbgStubArg::none;
    const char *key = nullptr;
    // Value when the argument is absent (integer and hex kinds).
    int64_t fallback = 0;
};

struct DbgStubRow {
    const char *name;
    // Null: the command answers nothing.
    const char *reply;
    DbgStubParam params[3] = {};
};

namespace dbg_stub_detail {
constexpr DbgStubParam index(const char *key) { return {DbgStubArg::required_index, key, -1}; }
constexpr DbgStubParam offset(const char *key) { return {DbgStubArg::offset, key, 0}; }
constexpr DbgStubParam positive(const char *key, int64_t fallback) { return {DbgStubArg::positive, key, fallback}; }
constexpr DbgStubParam integer(const char *key, int64_t fallback) { return {DbgStubArg::integer, key, fallback}; }
constexpr DbgStubParam hex(const char *key, int64_t fallback) { return {DbgStubArg::hex, key, fallback}; }
constexpr DbgStubParam text(const char *key) { return {DbgStubArg::required_text, key, 0}; }
}  // namespace dbg_stub_detail

// Shared reply shapes.
#define DBG_STUB_RING R"({"id":$i,"ok":true,"total":0,"available":0,"entries":[]})"
#define DBG_STUB_DUMP R"({"id":$i,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"
#define DBG_STUB_CLEAR R"({"id":$i,"ok":true})"

inline constexpr DbgStubRow dbg_stub_table[] = {
    // Execution and call tracing: no producer.
    {"starv_ring", R"({"id":$i,"ok":true,"total":0,"returned":0,"entries":[]})"},
    {"dispatch_tail", R"({"id":$i,"ok":true,"total":0,"count":0,"addrs":[]})"},
    {"fn_clear", DBG_STUB_CLEAR},
    {"fn_entry_dump", R"({"id":$i,"ok":true,"total":0,"oldest":0,"seq_lo":0,"seq_hi":0,"entries":[],"emitted":0})"},
    {"fn_entry_tail", R"({"id":$i,"ok":true,"total":0,"entries":[],"emitted":0})"},
    {"fn_exit_dump", R"({"id":$i,"ok":true,"total":0,"oldest":0,"seq_lo":0,"seq_hi":0,"entries":[],"emitted":0})"},
    {"call_focus_dump", R"({"id":$i,"ok":true,"total":0,"available":0,"oldest":0,"seq_lo":0,"seq_hi":0,)"
                        R"("entries":[],"emitted":0})"},
    {"call_focus_stats", R"({"id":$i,"ok":true,"total":0,"capacity":1048576,"oldest_seq":0,"newest_seq":0})"},
    {"call_focus_reset", DBG_STUB_CLEAR},
    {"dirty_flow_log",
     R"({"id":$i,"ok":true,"total":0,"available":0,"target_lo":"$1","target_hi":"$2","entries":[],"emitted":0})",
     {dbg_stub_detail::hex("target_lo", 0), dbg_stub_detail::hex("target_hi", 0xFFFFFFFF)}},
    {"dirty_insn_log",
     R"({"id":$i,"ok":true,"total":0,"available":0,"pc_lo":"$1","pc_hi":"$2","changed_only":$3,"entries":[],)"
     R"("emitted":0})",
     {dbg_stub_detail::hex("pc_lo", 0), dbg_stub_detail::hex("pc_hi", 0xFFFFFFFF),
      dbg_stub_detail::integer("changed_only", 0)}},
    // Device and register traces: no producer.
    {"mmio_dump", DBG_STUB_DUMP},
    {"mmio_clear", DBG_STUB_CLEAR},
    {"rtrace_dump", DBG_STUB_DUMP},
    {"rtrace_clear", DBG_STUB_CLEAR},
    {"gp1_dump", DBG_STUB_DUMP},
    {"chain_trace", DBG_STUB_RING},
    {"cd_overwrite", R"({"id":$i,"ok":true,"overwrites":0,"first":{"prev_int":0,"new_int":0,"frame":0},)"
                     R"("last":{"prev_int":0,"new_int":0,"frame":0}})"},
    // Serial port, thread and saved-register traces: no producer.
    {"sio_burst_stats", R"({"id":$i,"ok":true,"calls":0,"iters_total":0,"iter_max":0,"break_idle":0,)"
                        R"("break_mode_clear":0,"break_capped":0,"fires_in_burst":0,"last_iters":0,)"
                        R"("last_break_reason":"n/a"})"},
    {"sio_ctrl_reg_trace", DBG_STUB_RING},
    {"sio_ctrl_reg_window",
     R"({"id":$i,"ok":true,"total":0,"available":0,"byte_seq":$1,"entries":[],"emitted":0})",
     {dbg_stub_detail::index("byte_seq")}},
    {"sio_ctrl_reg_clear", DBG_STUB_CLEAR},
    {"thread_trace", R"({"id":$i,"ok":true,"total":0,"available":0,"entries":[],"emitted":0,"oldest_seq":0})"},
    {"thread_trace_clear", DBG_STUB_CLEAR},
    {"probe_trace", DBG_STUB_RING},
    {"probe_clear", DBG_STUB_CLEAR},
    {"card_trace_dump", R"({"id":$i,"ok":true,"total":0,"count":0,"filtered":0,"entries":[]})"},
    {"evcb_walk_dump",
     R"({"id":$i,"ok":true,"total":0,"entry_count":0,"exit_count":0,"shown":0,"snapshots":[]})"},
    {"evcb_walk_stats", R"({"id":$i,"ok":true,"total":0,"entry_count":0,"exit_count":0,"unwound_count":0,)"
                        R"("pending_active":0,"ring_cap":4096,"max_entries":32})"},
    // Geometry engine histories: no producer.
    {"gte_ring_dump", R"({"id":$i,"ok":true,"total":0,"emitted":0,"entries":[]})"},
    {"gte_intpl_dump", R"({"id":$i,"ok":true,"total":0,"emitted":0,"offset":$1,"entries":[]})",
     {dbg_stub_detail::offset("offset")}},
    {"gte_frame_stats", R"({"id":$i,"ok":true,"emitted":0,"frames":[]})"},
    {"gte_latch_dump", R"({"id":$i,"ok":true,"latch_total":0,"emitted":0,"entries":[]})"},
    // Display ring, resident texture packs, rewind: not part of this build.
    {"display_ring_stats", R"({"id":$i,"ok":true,"capacity":64,"valid":0,"oldest_frame":0,"newest_frame":0})"},
    {"display_ring_get", R"({"id":$i,"ok":false,"error":"display ring not started"})",
     {dbg_stub_detail::index("frame"), dbg_stub_detail::text("path")}},
    {"display_ring_aux", R"({"id":$i,"ok":false,"error":"display ring not started"})",
     {dbg_stub_detail::index("frame"), dbg_stub_detail::text("path")}},
    {"rewind_status", R"({"id":$i,"ok":true,"enabled":false,"open":false,"title_blocked":false,"snaps":0})"},
    // Vulkan, VR and stereo capture: no such renderer or runtime here.
    {"vk_perf", R"({"id":$i,"ok":true,"vk_perf":[]})"},
    {"openxr_views",
     R"({"id":$i,"ok":true,"predicted_time":0,"submitted_pair_id":0,"submitted_guest_cycle":0,)"
     R"("submitted_predicted_time":0,"eyes":[{"eye":0,"position_m":[0.000000,0.000000,0.000000],)"
     R"("orientation_xyzw":[0.000000,0.000000,0.000000,0.000000],"fov_lrud":[0.000000,0.000000,0.000000,)"
     R"(0.000000],"rotation_q12":[0,0,0,0,0,0,0,0,0],"translation":[0,0,0],"projection_q16":[0,0,0,0]},)"
     R"({"eye":1,"position_m":[0.000000,0.000000,0.000000],"orientation_xyzw":[0.000000,0.000000,0.000000,)"
     R"(0.000000],"fov_lrud":[0.000000,0.000000,0.000000,0.000000],"rotation_q12":[0,0,0,0,0,0,0,0,0],)"
     R"("translation":[0,0,0],"projection_q16":[0,0,0,0]}]})"},
    {"openxr_hands",
     R"({"id":$i,"ok":true,"sequence":0,"synthetic":0,"focused":0,"origin_valid":0,"predicted_time":0,)"
     R"("age_ms":0,"origin_position_m":[0.000000000,0.000000000,0.000000000],)"
     R"("origin_orientation_xyzw":[0.000000000,0.000000000,0.000000000,0.000000000],"pose":[[{"active":0,)"
     R"("flags":0,"position_m":[0.000000000,0.000000000,0.000000000],"orientation_xyzw":[0.000000000,)"
     R"(0.000000000,0.000000000,0.000000000]},{"active":0,"flags":0,"position_m":[0.000000000,0.000000000,)"
     R"(0.000000000],"orientation_xyzw":[0.000000000,0.000000000,0.000000000,0.000000000]}],[{"active":0,)"
     R"("flags":0,"position_m":[0.000000000,0.000000000,0.000000000],"orientation_xyzw":[0.000000000,)"
     R"(0.000000000,0.000000000,0.000000000]},{"active":0,"flags":0,"position_m":[0.000000000,0.000000000,)"
     R"(0.000000000],"orientation_xyzw":[0.000000000,0.000000000,0.000000000,0.000000000]}]]})"},
    {"openxr_input", R"({"id":$i,"ok":true,"sequence":0,"synthetic":0,"focused":0,"active":[0,0],)"
                     R"("stick":[[0.000000,0.000000],[0.000000,0.000000]],"trigger":[0.000000,0.000000],)"
                     R"("squeeze":[0.000000,0.000000],"trigger_active":[0,0],"squeeze_active":[0,0],)"
                     R"("buttons":[0,0],"buttons_active":[0,0],"p1_source":0})"},
    // A command that does nothing and answers nothing.
    {"synth_recurse", nullptr},
};

inline constexpr size_t dbg_stub_count = sizeof dbg_stub_table / sizeof dbg_stub_table[0];

// The row of a stub command, found while compiling (the command table's
// STUB rows); a name without a row does not compile.
consteval size_t dbg_stub_index(const char *name) {
    for (size_t i = 0; i < dbg_stub_count; ++i) {
        const char *a = dbg_stub_table[i].name, *b = name;
        while (*a && *a == *b) ++a, ++b;
        if (*a == *b) return i;
    }
    throw "a STUB row names a command the stub table does not hold";
}

// Answers a request from `row`.
void dbg_stub_reply(const DbgStubRow &row, int32_t id, const char *request);

// The members that commands with settings of their own (an armed address,
// ranges, a filter) answer for the store behind them that nothing in this
// build feeds, or for a state this build never enters. The command's
// handler writes its settings and then its row's members, last in the
// reply, so these fixed values are listed here and nowhere else; members
// nothing measures and no store stands behind are left out of the replies.
struct DbgStubMembers {
    const char *name;
    // One or more JSON members, without the enclosing braces.
    const char *members;
};

inline constexpr DbgStubMembers dbg_stub_members_table[] = {
    // Captures and rings that nothing records into.
    {"frame_fingerprint", R"("total":0,"available":0,"entries":[])"},
    {"cyc_watch_dump", R"("hits":0,"entries":[])"},
    {"dispatch_check", R"("found":false,"total":0)"},
    // States this build never enters: no status-poll VBlank shortcut, no
    // netplay session in the game process, no display ring, no VR runtime.
    {"vblank_rate", R"("pollhack_raise":0)"},
    {"netplay_status", R"("active":0,"host":0,"rollback":0,"tick":0,"resolved_through":0,"stall":"off",)"
                       R"("remote_lead":0,"desync":0,"desync_tick":0,"local_hash":0,"remote_hash":0)"},
    {"capture_mark", R"("display_ring":[0,0])"},
    {"openxr_stats",
     R"("compiled":0,"enabled":0,"initialized":0,"running":0,"state":0,"tracking":0,"frame_open":0,)"
     R"("result":0,"runtime":"off","last_failure":"","last_failure_result":0,"view_flags":0,"waits":0,)"
     R"("submitted":0,"empty":0,"failures":0,"session_generation":0,"submitted_session_generation":0,)"
     R"("predicted_time":0,"ipd_m":0.000000,"origin_up_dot":0.000000,"origin_inversion_streak":0,)"
     R"("origin_ambiguous":0,"units_per_meter":0.000000,"gl_version":0,"min_gl_version":0,)"
     R"("max_gl_version":0,"swapchain_format":0,"submitted_layer":0,"quad_submitted":0,"submitted_source":0,)"
     R"("native_submitted":0,"submitted_native_frame":0,"quad_distance_m":0.000000,"quad_width_m":0.000000,)"
     R"("quad_height_m":0.000000,"losses":0,"submitted_surfaces":0,"surface_uploads":0,"surface_failures":0)"},
    // The function-entry ring is a stub row, so its window is empty; pause
    // and single steps do not exist here.
    {"stereo_stats", R"("captures":[])"},
    // A run without a host (tests, tools) has no menu host attached.
    {"menu_host", R"("provider":"","attached":0,"default_selection":0,"open":0,"paused":0,"pause_depth":0,)"
                  R"("ui_capture":0,"netplay":0,"internal_resolution":0,"fullscreen":0,"render_thread":0,)"
                  R"("frame_generation":0,"disc_count":0,"disc_mounted":0)"},
};

inline constexpr size_t dbg_stub_members_count = sizeof dbg_stub_members_table / sizeof dbg_stub_members_table[0];

consteval size_t dbg_stub_members_index(const char *name) {
    for (size_t i = 0; i < dbg_stub_members_count; ++i) {
        const char *a = dbg_stub_members_table[i].name, *b = name;
        while (*a && *a == *b) ++a, ++b;
        if (*a == *b) return i;
    }
    throw "DBG_STUB_MEMBERS names a command the members table does not hold";
}

// The fixed members of command `name`'s reply (a name without a row does
// not compile).
#define DBG_STUB_MEMBERS(name) (dbg_stub_members_table[dbg_stub_members_index(#name)].members)
