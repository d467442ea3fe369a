// Fingerprint log, candidate lists, call histogram and the capture-selection
// probe of the native overlay cache.
#include "overlay/ovl_diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/crc32.h"
#include "base/env_switch.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_manifest.h"

// Keeps in-memory records of native overlay calls and turns them, together with the candidate
// table, into bounded JSON text or a dump file. Register snapshots go through ovl_fp_log_record
// into a ring that ovl_fp_dump reads back by sequence number, and call counts go through
// ovl_perf_note into a hashed table that ovl_perf_top_take reads and clears. The candidate lists
// compute the CRC of live memory for their rows and build the text with OvlJsonOut: text for the
// head, item for a row, text for the tail, then done. Nothing here takes a lock, so all of it must
// stay on one thread.
OvlJsonOut::OvlJsonOut(char *b, size_t s, size_t m) : buf(b), size(s), margin(m) {
    if (buf && size) buf[0] = 0;
}

// Ignores the margin, so a tail can still go in after item has stopped accepting rows. On overflow
// the terminator returns to the old end and broken stays set, which makes done report 0 rather
// than half a document.
void OvlJsonOut::text(const char *format, ...) {
    if (!buf || size == 0) return;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf + len, size - len, format, ap);
    va_end(ap);
    if (broken || n < 0 || len + size_t(n) >= size) {
        buf[len] = 0;
        full = broken = true;
        return;
    }
    len += size_t(n);
}

size_t OvlJsonOut::done() {
    if (broken && buf && size) {
        buf[0] = 0;
        len = 0;
    }
    return len;
}

bool OvlJsonOut::item(const char *format, ...) {
    if (!buf || full || len + margin >= size) {
        full = true;
        return false;
    }
    // The comma and the item are written beyond len, and len moves only when both fit, so a cut
    // item disappears along with its comma. With size 1000 and margin 160, an item is still tried
    // at len 839 and refused at 840.
    size_t at = len;
    if (items) buf[at++] = ',';
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf + at, size - at, format, ap);
    va_end(ap);
    if (n < 0 || at + size_t(n) >= size) {
        buf[len] = 0;
        full = true;
        return false;
    }
    len = at + size_t(n);
    ++items;
    return true;
}

// ---------------------------------------------------------------------------
// Register fingerprint log.

namespace {

struct FpRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t entry;
    uint32_t in_fp, out_fp;
    int32_t native;
    uint32_t before[34], after[34];
};

const EnvSwitch sw_fp_log{"PSX_OVERLAY_FP_LOG", EnvSwitch::OptIn};
// -1 follows the environment switch; 0 and 1 override it. perf_forced works the same way.
int fp_forced = -1;
// Allocated on the first record: the log is off by default and large.
std::unique_ptr<FpRecord[]> fp_log;
uint64_t fp_seq = 0;

const EnvSwitch sw_perf{"PSX_RUNTIME_PERF_DIAG", EnvSwitch::OptIn};
int perf_forced = -1;
struct PerfBucket {
    uint32_t entry;
    uint64_t count;
};
PerfBucket perf[256];

OvlCpsProbe probe{0, 0, 0, -2, -1, -1, -1, 0};

void put_regs(FILE *f, const uint32_t *r) {
    for (int i = 0; i < 34; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", r[i]);
}

}  // namespace

bool ovl_fp_log_enabled() { return fp_forced >= 0 ? fp_forced != 0 : sw_fp_log.on(); }

void ovl_fp_log_force(int on) { fp_forced = on < 0 ? -1 : (on ? 1 : 0); }

void ovl_copy_regs(uint32_t out[34], const CpuContext *ctx) {
    std::memcpy(out, ctx->gpr, 32 * sizeof(uint32_t));
    // r0 reads as zero on MIPS, so the slot is set here whatever the context array holds.
    out[0] = 0;
    out[32] = ctx->hi;
    out[33] = ctx->lo;
}

uint32_t ovl_reg_fingerprint(const uint32_t regs[34]) {
    uint8_t bytes[132];
    // r0 is skipped, which leaves 33 words. Splitting them by shifts fixes the byte order on any
    // host: 0x80010000 is hashed as 00 00 01 80.
    for (int i = 0; i < 33; ++i) {
        const uint32_t v = regs[i + 1];
        bytes[i * 4] = uint8_t(v);
        bytes[i * 4 + 1] = uint8_t(v >> 8);
        bytes[i * 4 + 2] = uint8_t(v >> 16);
        bytes[i * 4 + 3] = uint8_t(v >> 24);
    }
    return host_crc32(bytes, sizeof bytes);
}

void ovl_fp_log_record(uint32_t pc, const uint32_t before[34], const CpuContext *after, int native) {
    if (!fp_log) {
        fp_log.reset(new (std::nothrow) FpRecord[OVL_FP_LOG_CAP]);
        // Returning before fp_seq moves keeps a rule the dump relies on: a nonzero fp_seq means
        // that fp_log exists.
        if (!fp_log) return;
    }
    const uint64_t seq = fp_seq++;
    // The mask works as a modulo only because the capacity is a power of two. Record 65536 lands
    // in slot 0 and replaces record 0.
    FpRecord &r = fp_log[seq & (OVL_FP_LOG_CAP - 1)];
    r.seq = seq;
    r.cycle = cpu_cycles_now();
    r.entry = pc & 0x1FFFFFFFu;
    r.native = native;
    std::memcpy(r.before, before, sizeof r.before);
    ovl_copy_regs(r.after, after);
    r.in_fp = ovl_reg_fingerprint(r.before);
    r.out_fp = ovl_reg_fingerprint(r.after);
}

uint64_t ovl_fp_log_count() { return fp_seq; }

int64_t ovl_fp_dump(const char *path) {
    FILE *f = path ? std::fopen(path, "w") : nullptr;
    if (!f) return -1;
    // After 70000 records n is 65536 and the loop runs from 4464 to 69999, the range still held in
    // the ring. With no records the file is an empty array and the result is 0.
    const uint64_t n = fp_seq < OVL_FP_LOG_CAP ? fp_seq : OVL_FP_LOG_CAP;
    std::fputc('[', f);
    for (uint64_t s = fp_seq - n; s < fp_seq; ++s) {
        const FpRecord &r = fp_log[s & (OVL_FP_LOG_CAP - 1)];
        std::fprintf(f,
                     "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                     "\"native\":%d,\"in_regs\":[",
                     s == fp_seq - n ? "" : ",\n", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.entry,
                     r.in_fp, r.out_fp, r.native);
        put_regs(f, r.before);
        std::fputs("],\"out_regs\":[", f);
        put_regs(f, r.after);
        std::fputs("]}", f);
    }
    std::fputs("]\n", f);
    const bool ok = std::ferror(f) == 0;
    // fclose writes out the last buffered data, so its result counts as well as the earlier
    // ferror; a failed write also gives -1.
    if (std::fclose(f) != 0 || !ok) return -1;
    return int64_t(n);
}

void ovl_fp_log_reset() {
    fp_log.reset();
    fp_seq = 0;
}

// ---------------------------------------------------------------------------
// Call histogram.

bool ovl_perf_enabled() { return perf_forced >= 0 ? perf_forced != 0 : sw_perf.on(); }
void ovl_perf_force(int on) { perf_forced = on < 0 ? -1 : (on ? 1 : 0); }

void ovl_perf_note(uint32_t entry) {
    if (!ovl_perf_enabled()) return;
    // Instructions are four bytes apart, hence the shift. The multiplier is odd, so 256
    // consecutive instruction addresses get 256 different buckets; addresses 0x400 apart share
    // one.
    PerfBucket &b = perf[((entry >> 2) * 177u) & 0xFF];
    // A colliding entry takes the bucket over and starts from zero, so a count covers only the
    // calls since the entry last took its bucket.
    if (b.entry != entry) b = PerfBucket{entry, 0};
    ++b.count;
}

uint64_t ovl_perf_top_take(uint32_t *entry, uint64_t *count) {
    uint32_t e = 0;
    uint64_t c = 0;
    // With the histogram off the counts are left as they are. With it on, only the counts are
    // cleared; the entries stay in their buckets.
    if (ovl_perf_enabled()) {
        for (PerfBucket &b : perf) {
            if (b.count > c) {
                c = b.count;
                e = b.entry;
            }
            b.count = 0;
        }
    }
    if (entry) *entry = e;
    if (count) *count = c;
    return c;
}

// ---------------------------------------------------------------------------
// Capture-selection probe. Native calls start only at exact candidate
// entries, so nothing moves the probe after it is armed: it reports what it
// was armed with.

void ovl_cps_probe_arm(uint32_t address) { probe = OvlCpsProbe{address & 0x1FFFFFFFu, 0, 0, -2, -1, -1, -1, 0}; }

OvlCpsProbe ovl_cps_probe_read() { return probe; }

// ---------------------------------------------------------------------------
// Candidate lists.

namespace {

struct Live {
    uint32_t crc;
    int match;
};

Live live_crc(const OvlCandidate &c) {
    uint32_t crc = 0;
    // When the CRC cannot be computed the row shows live 0 and match 0, even if the expected CRC
    // is itself 0.
    if (!ovl_ranges_crc(c.starts, c.lengths, c.range_count, &crc)) return {0, 0};
    return {crc, crc == c.expected_crc ? 1 : 0};
}

}  // namespace

size_t ovl_candidates_json(char *buf, size_t size) {
    OvlJsonOut o(buf, size, 160);
    o.text("[");
    const uint32_t gen = ovl_loader_generation();
    // Reads the candidates without changing their state, so a row can show a match for one still
    // marked stale. The first item that does not fit ends the list, which is then shortened but
    // still closed.
    for (int i = 0; i < ovl_candidate_count() && ovl_candidate_table; ++i) {
        const OvlCandidate &c = ovl_candidate_table[i];
        const Live l = live_crc(c);
        if (!o.item("{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                    "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
                    c.entry, c.state, c.range_count, c.expected_crc, l.crc, l.match, c.generation, gen, c.library,
                    c.diff_passes))
            break;
    }
    o.text("]");
    return o.done();
}

size_t ovl_candidates_at_json(uint32_t address, char *buf, size_t size) {
    OvlJsonOut o(buf, size, 180);
    o.text("[");
    const uint32_t phys = address & 0x1FFFFFFFu, gen = ovl_loader_generation();
    for (int i = 0; i < ovl_candidate_count() && ovl_candidate_table; ++i) {
        const OvlCandidate &c = ovl_candidate_table[i];
        // Only the physical address is compared, so 0x80010000 and 0xA0010000 list the same rows;
        // the seg field tells the variants apart.
        if (c.entry != phys) continue;
        const Live l = live_crc(c);
        if (!o.item("{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,"
                    "\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,"
                    "\"diff_passes\":%u,\"device_touch\":%d}",
                    i, c.entry, c.segment, c.state, c.range_count, c.expected_crc, l.crc, l.match, c.generation, gen,
                    c.library, c.diff_passes, c.device_touch))
            break;
    }
    o.text("]");
    return o.done();
}
