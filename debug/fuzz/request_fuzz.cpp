#include "debug/fuzz/request_fuzz.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "core/machine/bus.h"
#include "core/machine/runtime_switches.h"
#include "debug/dispatch.h"
#include "debug/output_file.h"
#include "debug/server.h"
#include "gpu/core/gpu.h"

namespace {

// Commands without files, process exits or device side effects.
const char *const kSafe[] = {"ping",        "frame",          "get_registers",      "read_ram",
                             "dump_ram",    "mem_words",      "vram_peek",          "event_ring_tail",
                             "set_input",   "press",          "clear_input",        "pad_status",
                             "input_route_append", "input_route_start", "input_route_status", "input_route_clear",
                             "watch",       "unwatch",        "callret_watch",      "xprobe_watch",
                             "lockstep",    "lockstep_func",  "savestate",          "turbo",
                             "debug_key",   "insn_freeze",    "s3_smear_watch",     "record_frame_dump",
                             "gcp_ring",    "unknown_dispatch_log", "event_ring_clear",
                             "card_read_summary_reset", "nosuch"};

}  // namespace

int debug_fuzz_request(const uint8_t *data, size_t size) {
    static bool ready = [] {
        mem_reset_with_rom(nullptr, 0);
        gpu_reset(1);
        return true;
    }();
    (void)ready;
    char line[DBG_LINE_MAX + 1];
    size_t n = size < DBG_LINE_MAX ? size : DBG_LINE_MAX;
    std::memcpy(line, data, n);
    line[n] = '\0';

    char name[64], text[32];
    dbg_request_name(line, name, sizeof name);
    if (std::strlen(name) >= sizeof name) __builtin_trap();
    (void)dbg_request_id(line);
    static const char *const keys[] = {"addr", "len", "n", "count", "buttons", "path", "cmd", "id", ""};
    for (const char *key : keys) {
        (void)dbg_arg_int(line, key, -1);
        if (char *s = dbg_arg_str(line, key, text, sizeof text))
            if (std::strlen(s) >= sizeof text) __builtin_trap();
        uint32_t v;
        (void)dbg_arg_hex(line, key, &v);
    }
    (void)dbg_write_bulk_apply(line);
    // The socket thread's own ping is exactly a JSON object with "cmd" "ping".
    if (dbg_request_is_io_ping(line) && std::strcmp(name, "ping") != 0) __builtin_trap();
    // A path a request names resolves inside the diagnostics folder or not
    // at all (nothing is written here: the staging name is only checked).
    static const std::string folder = (std::filesystem::temp_directory_path() / "qv_fuzz_debug_output").string();
    const std::string saved_folder = dbg_output_dir();
    dbg_output_dir_set(folder);
    char path[512];
    if (dbg_arg_str(line, "path", path, sizeof path)) {
        DbgOutput out;
        const char *error = nullptr;
        if (dbg_output_begin(path, "x", &out, &error)) {
            if (out.path.compare(0, folder.size() + 1, folder + "/") != 0) __builtin_trap();
            if (out.path.find("/../") != std::string::npos) __builtin_trap();
            dbg_output_discard(&out);
        } else if (!error || !*error) {
            __builtin_trap();
        }
    }
    for (const char *safe : kSafe)
        if (std::strcmp(name, safe) == 0) {
            dbg_dispatch_line(line);
            // One reply is one line.
            const uint64_t used = dbg_reply_buffer.used;
            if (used > 0 && dbg_reply_buffer.data[used - 1] != '\n') __builtin_trap();
            if (used > 0 && std::memchr(dbg_reply_buffer.data, '\n', used - 1)) __builtin_trap();
            break;
        }
    dbg_output_dir_set(saved_folder);
    return 0;
}
