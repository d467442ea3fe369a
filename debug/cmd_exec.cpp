// Commands over the core's execution state: the identified BIOS image, the
// freeze check line, and the interpreter of modified ("dirty") RAM with its
// page bitmaps, text checks, abort latch and logs.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/json_text.h"
#include "core/bios/bios_backend.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/diag/exec_diag.h"
#include "core/exec/interp.h"
#include "core/exec/interp_runner.h"
#include "core/machine/irq.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/stub_table.h"
#include "debug/output_file.h"
#include "input/mcd.h"
#include "input/sio.h"
#include "input/sio_diag.h"

namespace {

// At most the first 255 bytes of the text.
std::string escaped(const char *text) {
    // A null text becomes an empty string, which dirty_ram_unsupported relies on when no abort
    // reason is latched.
    if (!text) return "";
    // The cut is made before escaping, so the result can be longer than 255 bytes but never ends
    // inside an escape.
    return json_escaped(std::string_view(text).substr(0, 255), JsonControlBytes::unicode);
}

// The attribute has the compiler check the arguments against the format, which is parameter 2,
// with the values starting at parameter 3.
void append(std::string &t, const char *format, ...) __attribute__((format(printf, 2, 3)));
// One call adds at most 1023 characters and silently cuts the rest, so long replies must be split
// over several calls.
void append(std::string &t, const char *format, ...) {
    char b[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(b, sizeof b, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had. A result of 1500 therefore has to
    // be lowered to the 1023 characters really in the buffer, and a negative result, an error,
    // adds nothing.
    if (n > 0) t.append(b, size_t(std::min(n, int(sizeof b) - 1)));
}

// A hexadecimal text argument, or `fallback` when absent or not a number.
uint32_t hex_arg(const char *request, const char *key, uint32_t fallback) {
    uint32_t v = 0;
    return dbg_arg_hex(request, key, &v) ? v : fallback;
}

}  // namespace

// Compares the word sum of the ROM in memory with the sum stored in the active descriptor. Equal
// sums give match 1; both are printed so that a difference can be seen.
DBG_CMD(bios_info) {
    (void)request;
    const BiosModuleDescriptor &b = bios_active_descriptor;
    const uint32_t loaded = bios_rom_word_sum();
    char text[1024];
    // The strings made by escaped() live until this statement ends, so their c_str() pointers stay
    // valid for the whole call.
    std::snprintf(text, sizeof text,
                  "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                  "\"bundled\":%u,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                  "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                  "\"loaded_wordsum\":\"%08X\",\"match\":%d}",
                  id, escaped(b.image_id).c_str(), escaped(b.sha256).c_str(), b.crc32, b.size, b.bundled,
                  b.kbless_ram_lo, b.kbless_ram_hi, b.kbless_rom_off, b.shell_entry_phys, b.deliver_event_ret,
                  b.image_wordsum, loaded, loaded == b.image_wordsum ? 1 : 0);
    // The finished text goes through "%s" so that a percent sign in it is not taken for a format.
    dbg_reply("%s", text);
}

// Gathers one snapshot of interrupt, serial port, interpreter and clock state. It changes none of
// its own inputs except the window, and the reply is built in several steps because append limits
// the length of each.
DBG_CMD(freeze_check) {
    // The window is limited to 1 through 65536 and then only echoed, since there is no function
    // history for it to select from.
    int32_t window = dbg_arg_int(request, "window", 256);
    if (window < 1) window = 1;
    if (window > 65536) window = 65536;
    uint64_t passes = 0, since_vblank = 0, holdoff = 0, entries = 0, blocked = 0;
    int in_handler = 0;
    irq_delivery_stats(&passes, &since_vblank, &in_handler, &holdoff, &entries, &blocked);
    uint32_t sio_pending = 0;
    int32_t sio_countdown = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    int card_busy = 0;
    sio_get_status(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_busy);
    uint32_t irq_index = 0, irq_total = 0;
    sio_irq_log(&irq_index, &irq_total);
    const InterpRunnerStats &rs = interp_runner_stats;
    // The function-entry ring has no producer in this core: its total, the
    // recent range and the histogram are empty. The asynchronous-RFE resume,
    // the reach counters, the slice check, the pc-zero capture's registers
    // and the nesting gate keep nothing here either: they read 0, as pause,
    // single steps and run-to, which do not exist.
    std::string t;
    t.reserve(3072);
    // Here total_checks and dispatch_count both come from the interrupt delivery statistics, the
    // second cut to its low 32 bits. The holdoff is capped before the cast to int, so 0x80000000
    // is printed as 2147483647 and not as a negative number.
    append(t,
           "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
           "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
           "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
           "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,",
           id, cpu_dispatch_pc, last_store_pc, (unsigned long long)passes, uint32_t(since_vblank), in_handler,
           int(holdoff > 0x7FFFFFFF ? 0x7FFFFFFF : holdoff), (unsigned long long)entries, (unsigned long long)blocked,
           sio_pending ? 1 : 0, sio_countdown, sio_stat, sio_ctrl, card_busy);
    // Among the fixed zeros, async_rfe_fire and dirty_safe_resume_pc are live values. The
    // dirty_ram_blocks member is the runner's count of runs outside the text.
    append(t,
           "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"async_rfe_resume_pc\":\"0x00000000\","
           "\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":0,\"async_rfe_fire\":%llu,\"reach_dirty\":0,"
           "\"reach_traps\":0,\"reach_async\":\"0x00000000\",\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,"
           "\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,",
           irq_stat, irq_mask, dirty_safe_resume_pc, (unsigned long long)rs.async_rfe_fire,
           (unsigned long long)rs.outside_text_runs, (unsigned long long)interp_insn_count,
           (unsigned long long)rs.aborts, (unsigned long long)rs.guard_yields);
    // Nothing in this part is read from the core. A zero here means that nothing is recorded, and
    // is no evidence that a slice did not fire.
    append(t,
           "\"slice_fired\":0,\"slice_irq_taken\":0,\"slice_block\":\"0x00000000\",\"slice_first_pc\":\"0x00000000\","
           "\"slice_first_insn\":\"0x00000000\",\"slice_committed\":\"0x00000000\",\"slice_istat\":\"0x00000000\","
           "\"slice_imask\":\"0x00000000\",\"slice_sr\":\"0x00000000\",\"slice_entry_deliverable\":0,"
           "\"fn_entry_total\":0,");
    // client_connected is derived from the current connection generation, where 0 stands for none.
    // pczero_count is live, although the registers that follow it are constants.
    append(t,
           "\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,\"mc_read_done\":%d,"
           "\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,\"step_count\":0,"
           "\"run_to\":0,\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x00000000\","
           "\"recent_func_max\":\"0x00000000\",\"recent_total\":0,\"pczero_count\":%llu,",
           irq_total, sio_trace_count(), int(mcd_counters.mc_max_state), int(sio_counters.mc_aborts),
           int(mcd_counters.mc_read_done), int(sio_counters.tx_writes), (unsigned long long)cpu_cycles_now(),
           (unsigned long long)host_frame_counter, dbg_current_generation != 0 ? 1 : 0, window,
           (unsigned long long)rs.pczero_count);
    append(t,
           "\"pczero_addr\":\"0x00000000\",\"pczero_ra\":\"0x00000000\",\"pczero_in_exc\":0,"
           "\"pczero_async_rfe\":\"0x00000000\",\"pczero_dirty_safe\":\"0x00000000\",\"nestgate_depth\":0,"
           "\"nestgate_rfepend\":0,\"nestgate_escreason\":0,\"nestgate_iec\":0,\"hist\":[]}");
    dbg_reply_raw(t.c_str());
}

// Reports the interpreter's totals, a filtered page of its per-pc table, then the page bitmaps and
// text check results. A size limit on the table leaves room for the parts after it.
DBG_CMD(dirty_ram_stats) {
    const uint32_t lo = hex_arg(request, "lo", 0);
    const uint32_t hi = hex_arg(request, "hi", 0xFFFFFFFFu);
    int32_t skip = dbg_arg_int(request, "skip", 0);
    if (skip < 0) skip = 0;
    const InterpRunnerStats &rs = interp_runner_stats;
    std::string t;
    t.reserve(8192);
    // dirty_bitmap is only the first word of the dirty-page bitmap. The whole bitmap follows later
    // as dirty_bitmap_words.
    append(t,
           "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
           "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
           id, (unsigned long long)rs.outside_text_runs, (unsigned long long)interp_insn_count,
           (unsigned long long)rs.aborts, (unsigned long long)rs.guard_yields, (unsigned long long)rs.native_handoffs,
           mem_dirty_first_word());
    // The runner's per-pc table in table order: entries with runs whose
    // physical pc lies in [lo, hi), the first `skip` of them left out.
    int matching = 0, emitted = 0;
    for (uint32_t slot = 0; slot < INTERP_PC_STAT_SLOTS; ++slot) {
        const InterpPcStat *e = cpu_interp_pc_stat(slot);
        if (!e) break;
        // The mask folds the MIPS address segments together, so 0x80012340 and 0xA0012340 both
        // become 0x00012340. lo and hi must therefore be physical addresses, though the reply
        // prints the pc unmasked.
        const uint32_t phys = e->pc & 0x1FFFFFFFu;
        if (e->pc == 0 || e->hits == 0 || phys < lo || phys >= hi) continue;
        // The increment has to come first so that skipped entries are counted too: with skip 2,
        // matches 0 and 1 are left out. Once the text reaches 63488 characters the loop goes on
        // counting without writing, so a client that sees fewer emitted than matching can ask
        // again with skip raised by per_pc_emitted.
        if (matching++ < skip || t.size() >= 63488) continue;
        append(t,
               "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
               "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
               emitted ? "," : "", e->pc, (unsigned long long)e->hits, (unsigned long long)e->insns,
               (unsigned long long)e->entries, e->occupant_crc, unsigned(e->occupant_ok), e->caller_ra);
        ++emitted;
    }
    // per_pc_skipped is the number really passed over: 3 matches with skip 10 report 3.
    append(t, "],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":[",
           matching, matching < skip ? matching : skip, emitted);
    const uint32_t words = mem_dirty_page_words();
    // Writes one bitmap as a list of hexadecimal words, taking the word reader as a function
    // pointer so that all three bitmaps share the loop. It stops once the text passes 65471
    // characters, so a list may hold fewer than `words` elements.
    auto bitmap = [&](uint32_t (*word)(uint32_t)) {
        for (uint32_t i = 0; i < words && t.size() <= 65471; ++i) append(t, "%s\"0x%08X\"", i ? "," : "", word(i));
    };
    bitmap(mem_dirty_page_word);
    uint64_t mismatches = 0;
    // Starting from zeros gives the last-mismatch members defined values even if the call leaves
    // some of them untouched.
    TextMismatch last{};
    mem_text_check_stats(&mismatches, &last);
    append(t,
           "],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
           "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
           "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
           (unsigned long long)mem_text_check_failures(), mem_text_diverged_pages(), (unsigned long long)mismatches,
           last.start, last.length, last.address, last.ram_byte, last.image_byte);
    bitmap(mem_text_diff_word);
    t += "],\"text_diverged_bitmap_words\":[";
    bitmap(mem_text_verified_word);
    t += "]}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(dirty_ram_unsupported) {
    (void)request;
    const InterpAbortLatch &l = interp_abort_latch;
    // The abort total comes from the runner's statistics, while the other members describe the one
    // abort held in the latch. midblock is no counter: it is 1 when a reason is latched and 0
    // otherwise.
    dbg_reply("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
              "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\","
              "\"reason\":\"%s\"}",
              id, (unsigned long long)interp_runner_stats.aborts, (unsigned long long)(l.reason ? 1 : 0), l.entry_pc,
              l.ra, l.sp, l.count, l.last_pc, l.last_word, escaped(l.reason).c_str());
}

// The block log holds the newest block the interpreter ran from modified
// RAM or from outside the compiled text (the core keeps that one record).
// The flow and instruction logs are not written by this core: each answers
// a total of 0 and no entries.
namespace {

// Both layouts carry the same values. sp_first only moves sp from the end of the registers to the
// place between a3 and t0, as dirty_block_log prints it; the file dump uses the other order.
std::string dirty_block_element(const CpuDirtyBlockRecord &r, bool sp_first) {
    // With a 20-digit seq and a 10-digit frame the element takes 231 characters, so it fits
    // without being cut.
    char b[400];
    if (sp_first)
        std::snprintf(b, sizeof b,
                      "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
                      "\"t2\":\"0x%08X\",\"frame\":%u}",
                      (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1, r.t2, r.frame);
    else
        std::snprintf(b, sizeof b,
                      "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                      "\"sp\":\"0x%08X\",\"frame\":%u}",
                      (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.sp, r.frame);
    return b;
}

}  // namespace

// The reply has at most one entry. "available" tells whether a record exists at all and "emitted"
// whether it passed the target range, so 1 and 0 together mean that the filter hid it.
DBG_CMD(dirty_block_log) {
    const uint32_t lo = hex_arg(request, "target_lo", 0);
    const uint32_t hi = hex_arg(request, "target_hi", 0xFFFFFFFFu);
    const uint64_t total = cpu_dirty_block_total;
    const CpuDirtyBlockRecord r = cpu_dirty_block_last;
    // The total is tested first because the record means nothing before the first block has run.
    // The range excludes target_hi, and the target is compared as stored, without the physical
    // mask that dirty_ram_stats applies.
    const bool shown = total > 0 && r.target >= lo && r.target < hi;
    std::string t;
    append(t,
           "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"target_lo\":\"0x%08X\",\"target_hi\":"
           "\"0x%08X\",\"entries\":[",
           id, (unsigned long long)total, total > 0 ? 1ull : 0ull, lo, hi);
    if (shown) t += dirty_block_element(r, true);
    append(t, "],\"emitted\":%d}", shown ? 1 : 0);
    dbg_reply_raw(t.c_str());
}

namespace {

// A log file holding the log's newest record (`element`, empty when the log
// holds none).
void log_file(int32_t id, const char *request, const char *default_name, const std::string &element) {
    // An absent path and an empty one are treated alike: both fall back to the default name.
    char path[512];
    if (!dbg_arg_str(request, "path", path, sizeof path) || !path[0]) {
        std::snprintf(path, sizeof path, "%s", default_name);
    }
    DbgOutput out;
    const char *refused = nullptr;
    // A refusal ends here with the text that dbg_output_begin supplied, before any file is opened.
    if (!dbg_output_begin(path, default_name, &out, &refused)) return dbg_reply_error(id, refused);
    // The data is written to the staging name, not to the requested path. From here on a failed
    // open, write or close must discard the output before the error is sent.
    FILE *f = std::fopen(out.staging.c_str(), "w");
    if (!f) {
        dbg_output_discard(&out);
        dbg_reply_error(id, "open failed");
        return;
    }
    // An empty element still makes a valid JSON array, "[]".
    const std::string body = "[" + element + "]\n";
    const bool written = std::fputs(body.c_str(), f) >= 0;
    // The file is closed even after a failed write, so the handle is not leaked. The result of the
    // close counts as well, because buffered bytes may be written only then and a full disk can
    // show up this late.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        dbg_output_discard(&out);
        dbg_reply_error(id, "write failed");
        return;
    }
    // Publishing has to wait until the close has succeeded, or it could act on a file whose last
    // bytes were still in the buffer.
    if (!dbg_output_publish(&out)) return dbg_reply_error(id, "write failed");
    char name[1100];
    // The reply names the path as requested or defaulted, escaped because it may hold quotes or
    // backslashes.
    dbg_json_escape(path, name, sizeof name);
    dbg_reply("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, name, element.empty() ? 0 : 1);
}

}  // namespace

DBG_CMD(dirty_block_dump_file) {
    const CpuDirtyBlockRecord r = cpu_dirty_block_last;
    // Before the first block has run, an empty string is passed in place of the unset record, so
    // the file holds "[]" and the reply says 0 entries.
    log_file(id, request, "dirty_block_log.json", cpu_dirty_block_total ? dirty_block_element(r, false) : std::string());
}

// The core writes no instruction log, so the element is always empty. The command still produces a
// file, and path errors are reported as they are for the block log.
DBG_CMD(dirty_insn_dump_file) { log_file(id, request, "dirty_insn_log.json", std::string()); }
