// Site tables and rules beside the culling lists: the vertex fold groups
// (an AND that folds a screen x into 11 bits), backdrop x halfword stores,
// the local-viewport width loads, the automatic screen-x compare and
// backdrop-depth sites that the interpreter finds by scanning, the
// automatic backdrop widening with its ring of adjustments.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/machine/bus.h"
#include "core/exec/interp_scan.h"
#include "core/machine/services.h"
#include "gpu/core/gpu.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_math.h"

void ws_sites_publish();  // ws_sites.cpp

namespace {


// One primitive of three or four vertices. Each vertex has the address of its AND, the instruction
// word expected there and the register holding that vertex. The consumer is one further
// instruction word that must also match before the group is accepted.
struct FoldGroup {
    uint32_t n;
    uint32_t address[4], expected[4], reg[4];
    uint32_t consumer, consumer_expected;
};

// Ring record with two writers: the widening hook fills only kind, wc, o and fin, while
// ws_backdrop_record also fills pc and the remaining fields. A pc of zero therefore usually marks
// a hook entry.
struct BackdropEntry {
    uint32_t frame, pc;
    int32_t o, fin, kind, wc, ext, cam, cnt;
    uint32_t base, dl;
};

struct AutoState {
    FoldGroup folds[64];
    int fold_n = 0;
    uint32_t backdrop_x[16];
    int backdrop_x_n = 0;
    uint32_t view_width[16];
    int view_width_n = 0;
    bool auto_screen_x = false, auto_backdrop = false;
    // Widening rule: 0 leaves values alone, a positive number is a fixed step, -2 derives the step
    // from the extra width, and other negatives push the value to the end of the range.
    int amount = 0;
    // One-shot flag, consumed by the next hook call, which then leaves the ring entry to its
    // caller.
    bool caller_records = false;
    BackdropEntry ring[512];
    // Counts every entry since the last reset, not the ring position; the slot is the low nine
    // bits.
    uint32_t seq = 0;
    uint32_t bd_lo = 0, bd_hi = 0;
} st;

// The lists hold masked addresses, so the pc is masked too and address mirrors of one site compare
// equal.
bool in(const uint32_t *list, int n, uint32_t pc) {
    const uint32_t p = pc & kWsPhysMask;
    for (int i = 0; i < n; i++)
        if (list[i] == p) return true;
    return false;
}

// Replaces the whole list. A null list or a zero count empties it, and entries beyond the capacity
// are dropped, so the returned count can be smaller than the one passed in.
int store_list(uint32_t *dst, int &n, int cap, const uint32_t *list, int count) {
    n = 0;
    for (int i = 0; list && i < count && n < cap; i++) dst[n++] = list[i] & kWsPhysMask;
    ws_sites_publish();
    return n;
}

BackdropEntry &next_entry() {
    BackdropEntry &e = st.ring[st.seq & 511];
    st.seq++;
    // The slot may hold an entry from 512 records ago, so it is cleared before the writer fills
    // its own subset of fields.
    e = BackdropEntry{};
    e.frame = ws_frame();
    return e;
}

// Without a reader the word becomes all ones, which fails the comparison unless all ones was the
// expected word.
uint32_t fetch_word(uint32_t (*read)(uint32_t), uint32_t address) { return read ? read(address) : 0xFFFFFFFFu; }

// Opcodes 0x0A and 0x0B are the signed and unsigned set-on-less-than-immediate of MIPS.
bool is_slti(uint32_t w) { return (w >> 26) == 0x0A || (w >> 26) == 0x0B; }

}  // namespace

// ---- vertex fold groups ----

int ws_set_sxy_sites(const uint32_t *kinds, const uint32_t *vertex_addresses, const uint32_t *fold_expected,
                     const uint32_t *vertex_regs, const uint32_t *consumers, const uint32_t *consumer_expected,
                     int count) {
    st.fold_n = 0;
    for (int i = 0; kinds && i < count && i < 64; i++) {
        // A skipped row still uses up one of the 64 input rows but takes no slot, so stored groups
        // stay contiguous.
        if (kinds[i] != 3 && kinds[i] != 4) continue;
        FoldGroup &g = st.folds[st.fold_n++];
        g.n = kinds[i];
        for (int v = 0; v < 4; v++) {
            // Rows are four wide for triangles too, so the caller must supply a fourth element
            // even though lookups stop at n.
            g.address[v] = vertex_addresses[4 * i + v] & kWsPhysMask;
            g.expected[v] = fold_expected[4 * i + v];
            g.reg[v] = vertex_regs[4 * i + v] & 0x1F;
        }
        g.consumer = consumers[i] & kWsPhysMask;
        g.consumer_expected = consumer_expected[i];
    }
    ws_sites_publish();
    return st.fold_n;
}

int ws_sxy_fold_count() { return st.fold_n; }

// Returns the vertex register when the AND at pc belongs to a group whose code is fully present in
// memory, otherwise 0. Zero can mean "no site" because MIPS register 0 is constant and holds no
// vertex.
uint32_t ws_sxy_fold_register(uint32_t pc, uint32_t insn, uint32_t (*read)(uint32_t)) {
    const uint32_t p = pc & kWsPhysMask;
    for (int i = 0; i < st.fold_n; i++) {
        const FoldGroup &g = st.folds[i];
        int j = -1;
        for (uint32_t v = 0; v < g.n; v++)
            if (g.address[v] == p && g.expected[v] == insn) {
                j = int(v);
                break;
            }
        if (j < 0) continue;
        // Checking the other words guards against different code loaded at the same addresses. A
        // mismatch moves on to the next group, since several groups may list the same address.
        if (fetch_word(read, g.consumer) != g.consumer_expected) continue;
        bool all = true;
        for (uint32_t v = 0; v < g.n && all; v++)
            if (int(v) != j && fetch_word(read, g.address[v]) != g.expected[v]) all = false;
        if (all) return g.reg[j];
    }
    return 0;
}

uint32_t ws_sxy_fold_and(uint32_t other, uint32_t vertex) {
    uint32_t r = other & vertex;
    const int e = ws_extra_width();
    // Bit 15 is the sign of the 16-bit x. It is cleared only for vertices inside the extra left
    // margin: with a margin of 53, x = -20 (0xFFEC) loses the bit, while x = -60 keeps it and
    // still counts as off screen.
    if (e > 0 && (r & 0x8000) && int32_t(int16_t(vertex & 0xFFFF)) >= -e) r &= ~0x8000u;
    return r;
}

// ---- backdrop x and local-viewport width sites ----

int ws_set_backdrop_x_sites(const uint32_t *list, int count) {
    return store_list(st.backdrop_x, st.backdrop_x_n, 16, list, count);
}
int ws_is_backdrop_x_site(uint32_t pc) { return in(st.backdrop_x, st.backdrop_x_n, pc) ? 1 : 0; }

int ws_set_local_view_width_sites(const uint32_t *list, int count) {
    return store_list(st.view_width, st.view_width_n, 16, list, count);
}
int ws_is_local_view_width_site(uint32_t pc) { return in(st.view_width, st.view_width_n, pc) ? 1 : 0; }

int32_t ws_local_view_width(int32_t v) {
    const WsSettings &s = ws_settings;
    if (s.mode != 1 || !s.local_view || v <= 0 || s.squash_num <= 0 || s.squash_den <= 0) return v;
    if (!ws_game_state_allows()) return v;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // Only a value that is exactly half the current display width is scaled; the 64-bit product
    // keeps the doubling from overflowing.
    if (int64_t(v) * 2 != int64_t(d.width)) return v;
    // Division rounding up: v = 160 with squash 3/4 gives (640 + 2) / 3 = 214.
    return int32_t((int64_t(v) * s.squash_den + s.squash_num - 1) / s.squash_num);
}

// ---- automatic sites ----

void ws_set_auto_sites(int auto_screen_x, int auto_backdrop) {
    st.auto_screen_x = auto_screen_x != 0;
    st.auto_backdrop = auto_backdrop != 0;
    // The interpreter's call takes the backdrop flag first, the reverse of this function's
    // parameters.
    cpu_ws_auto_scans_set(st.auto_backdrop, st.auto_screen_x);
}
int ws_auto_screen_x_enabled() { return st.auto_screen_x ? 1 : 0; }
int ws_auto_backdrop_active() {
    return st.auto_backdrop && ws_settings.mode == 2 && !ws_bypassed() ? 1 : 0;
}
void ws_set_auto_backdrop_amount(int on) { st.amount = on ? -2 : 0; }
void ws_set_auto_backdrop_amount_value(int amount) { st.amount = amount; }
int ws_auto_backdrop_amount() { return st.amount; }

// Matches when the words hold at least one compare against a screen width and one against a screen
// height, in either order and with any distance between them.
int ws_site_list_match(const uint32_t *words, uint32_t count) {
    bool w = false, h = false;
    for (uint32_t i = 0; i < count && !(w && h); i++) {
        if (!is_slti(words[i])) continue;
        const uint32_t imm = words[i] & 0xFFFF;
        w = w || ws_is_screen_w_imm(imm);
        h = h || ws_is_screen_h_imm(imm);
    }
    return w && h ? 1 : 0;
}

// Recognises a screen-x reject around the bltz at index. Either the next word compares with a
// screen width, or the tested value is a sum x + w whose matching difference x - w is compared
// with a screen width shortly after.
int ws_auto_bltz_match(const uint32_t *words, uint32_t count, uint32_t index) {
    if (index >= count) return 0;
    const uint32_t b = words[index];
    // Opcode 1 with a zero rt field is bltz; other rt values are different branches.
    if ((b >> 26) != 1 || ((b >> 16) & 31) != 0) return 0;
    if (index + 1 < count && is_slti(words[index + 1]) && ws_is_screen_w_imm(words[index + 1] & 0xFFFF)) return 1;
    if (index == 0) return 0;
    const uint32_t add = words[index - 1];
    // The word before must be an addu whose destination is the register that bltz tests.
    if ((add >> 26) != 0 || (add & 63) != 0x21 || ((add >> 11) & 31) != ((b >> 21) & 31)) return 0;
    const uint32_t rs = (add >> 21) & 31, rt = (add >> 16) & 31;
    // The subu must use the same two operands in the same order within four words after the
    // branch, and its compare must follow within two words.
    for (uint32_t k = index + 1; k <= index + 4 && k < count; k++) {
        const uint32_t s = words[k];
        if ((s >> 26) != 0 || (s & 63) != 0x23 || ((s >> 21) & 31) != rs || ((s >> 16) & 31) != rt) continue;
        for (uint32_t m = k + 1; m <= k + 2 && m < count; m++)
            if (is_slti(words[m]) && ws_is_screen_w_imm(words[m] & 0xFFFF)) return 1;
    }
    return 0;
}

// Moves one depth bound outwards: up when add is set, down otherwise. When widening is inactive
// the value passes through, yet the call is still recorded.
int32_t ws_hook_auto_backdrop(int32_t a, int add, int32_t b) {
    int32_t result = a;
    if (ws_auto_backdrop_active()) {
        const int p = st.amount;
        if (p == -2) {
            const int64_t B = ws_base_width(), E = ws_extra_width();
            int64_t s = 0;
            // INT32_MIN and zero give no usable step, so s stays 0, though the result is still
            // clamped below.
            if (b != INT32_MIN && b != 0 && E > 0 && B > 0) {
                const int64_t mag = b < 0 ? -int64_t(b) : int64_t(b);
                // The step grows by the extra width's share of the base width, rounded up. With B
                // = 320, E = 106 and b = -16 it is (1696 + 319) / 320 = 6, so a = 100 becomes 106
                // or 94.
                s = std::min<int64_t>((E * mag + B - 1) / B, 0x3FFF);
            }
            const int64_t r = add ? int64_t(a) + s : int64_t(a) - s;
            result = int32_t(std::clamp<int64_t>(r, 0, 0x7FFF));
        } else if (p < 0) {
            result = add ? 0x7FFF : 0;
        } else if (p > 0) {
            // Unsigned arithmetic makes an overflow wrap instead of being undefined.
            result = int32_t(uint32_t(a) + (add ? uint32_t(p) : 0u - uint32_t(p)));
        }
    }
    if (st.caller_records) {
        st.caller_records = false;
    } else {
        BackdropEntry &e = next_entry();
        e.kind = add ? 2 : 1;
        // INT32_MIN has no positive counterpart, so its magnitude is stored as INT32_MAX.
        e.wc = b == INT32_MIN ? INT32_MAX : (b < 0 ? -b : b);
        e.o = a;
        e.fin = result;
    }
    return result;
}

void ws_backdrop_record(uint32_t pc, uint32_t kind, int32_t delta, uint32_t value, uint32_t result, uint32_t w,
                        uint32_t scratch, uint32_t byte, uint32_t base, uint32_t s0) {
    BackdropEntry &e = next_entry();
    e.pc = pc;
    e.kind = int32_t(kind);
    e.wc = delta;
    e.o = int32_t(value);
    e.fin = int32_t(result);
    e.ext = int32_t(w);
    e.cam = int32_t(scratch);
    e.cnt = int32_t(byte);
    e.base = base;
    e.dl = s0;
    // The backdrop's extent for the stretch report: a count of 1..256
    // columns selects a word after the base (read without side effects).
    const int32_t columns = int32_t(w);
    uint32_t extent = 0;
    // With 20 columns the word at base + 80 is read. If the count is out of range or the read
    // fails, the previous window stays in place.
    if (columns >= 1 && columns <= 256 && mem_peek32(base + 4u * uint32_t(columns), &extent)) {
        st.bd_lo = base;
        st.bd_hi = base + extent + 1024;
    }
}

void ws_backdrop_window_get(uint32_t *lo, uint32_t *hi) {
    *lo = st.bd_lo;
    *hi = st.bd_hi;
}

// Writes a JSON fragment without enclosing braces, oldest entry first, and returns its length.
int ws_backdrop_ring_json(char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const uint32_t n = std::min<uint32_t>(st.seq, 512);
    int len = std::snprintf(buffer, size_t(size), "\"seq\":%u,\"n\":%d,\"ents\":[", st.seq, int(n));
    if (len < 0 || len >= size) return std::max(0, std::min(len, size - 1));
    for (uint32_t i = 0; i < n; i++) {
        // An entry takes at most 188 characters, so 200 free bytes always hold one and leave room
        // for the closing bracket. In a small buffer the array ends early, and n can exceed the
        // entries written.
        if (size - len < 200) break;
        // With seq = 600 the ring holds 512 entries and the first one read is number 88.
        const BackdropEntry &e = st.ring[(st.seq - n + i) & 511];
        len += std::snprintf(buffer + len, size_t(size - len),
                             "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                             "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                             i ? "," : "", e.frame, e.pc, e.kind, e.wc, e.o, e.fin, e.ext, e.cam, e.cnt, e.base, e.dl);
    }
    if (size - len >= 2) {
        buffer[len++] = ']';
        buffer[len] = 0;
    }
    return len;
}

uint32_t ws_backdrop_ring_seq() { return st.seq; }

// Appends the table-driven addresses, already masked, without clearing the vector. Sites found by
// scanning are not among them.
void ws_auto_site_addresses(std::vector<uint32_t> &out) {
    for (int i = 0; i < st.fold_n; i++)
        for (uint32_t v = 0; v < st.folds[i].n; v++) out.push_back(st.folds[i].address[v]);
    out.insert(out.end(), st.backdrop_x, st.backdrop_x + st.backdrop_x_n);
    out.insert(out.end(), st.view_width, st.view_width + st.view_width_n);
}

void ws_auto_reset() {
    st = AutoState{};
    // The interpreter is told separately, because clearing the state here does not switch its
    // scans off.
    cpu_ws_auto_scans_set(0, 0);
}

// ---- the core's services ----

namespace ws_core {
int compare_detect_enabled() { return ws_auto_screen_x_enabled(); }
int squash_store_site(uint32_t pc) { return ws_is_backdrop_x_site(pc); }
int half_width_site(uint32_t pc) { return ws_is_local_view_width_site(pc); }
int32_t half_width_scale(int32_t v) { return ws_local_view_width(v); }
uint32_t and_mask_site(uint32_t pc, uint32_t insn, uint32_t (*fetch)(uint32_t)) {
    // The count test spares the lookup when no groups are loaded.
    return st.fold_n ? ws_sxy_fold_register(pc, insn, fetch) : 0;
}
uint32_t and_mask_hook(uint32_t other, uint32_t vertex) { return ws_sxy_fold_and(other, vertex); }
int site_list_match(const uint32_t *words, uint32_t count) { return ws_site_list_match(words, count); }
int compare_site_at(const uint32_t *words, uint32_t count, uint32_t index) {
    return ws_auto_bltz_match(words, count, index);
}
int depth_hooks_active() { return ws_auto_backdrop_active(); }
int32_t depth_hook(int32_t value, int far_side, int32_t delta, int caller_records) {
    // Must be set right before the hook call, which reads and clears it.
    st.caller_records = caller_records != 0;
    return ws_hook_auto_backdrop(value, far_side, delta);
}
}  // namespace ws_core
