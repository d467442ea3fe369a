/*
 * Keeps a ring of the newest entries into watched guest routines. Configuring installs one
 * callback on the listed functions; the callback snapshots registers and guest words into the slot
 * picked by a running sequence number, and readers fetch a record back by that number. The store
 * is allocated when a routine is first configured and stays until reset; without it the callback
 * and the lookup return at once. Clearing restarts the numbering but leaves the callbacks
 * installed.
 */
#include "debug/card_mgr_trace.h"

#include <memory>
#include <new>

#include "core/diag/entry_watch.h"
#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"

namespace {

std::unique_ptr<DbgCardMgrRecord[]> card_store;
uint64_t card_total = 0;
std::vector<NamedGuestWord> words;
uint32_t last_src = 0xFFFFFFFFu, run = 0;

uint32_t card_guest_value(uint32_t address, uint32_t width) {
    uint32_t v = 0;
    // The lowest address fills the lowest bits: bytes 34 12 with width 2 give 0x1234.
    for (uint32_t i = 0; i < width; ++i) v |= (mem_raw_read8(address + i) & 0xFFu) << (8 * i);
    return v;
}

void card_on_entry(CpuContext *c, uint32_t pc, uint32_t src) {
    if (!card_store) return;
    run = src == last_src ? run + 1 : 1;
    last_src = src;
    DbgCardMgrRecord &r = card_store[card_total % DBG_CARD_MGR_CAPACITY];
    const uint32_t *g = c->gpr;
    r.seq = card_total;
    r.src = src;
    r.rep = run;
    r.frame = uint32_t(host_frame_counter);
    r.func = pc;
    // On MIPS the link register points past the call and its delay slot, so ra 0x80010008 means a
    // call at 0x80010000.
    r.pc = g[31] - 8;  // the call's site
    r.ra = g[31];
    r.a0 = g[4];
    r.a1 = g[5];
    r.a2 = g[6];
    r.a3 = g[7];
    r.v0 = g[2];
    r.t0 = g[8];
    r.t1 = g[9];
    for (size_t i = 0; i < DBG_CARD_MGR_WORDS; ++i)
        r.words[i] = i < words.size() ? card_guest_value(words[i].address, words[i].width) : 0;
    ++card_total;
}

}  // namespace

bool dbg_card_mgr_configure(const std::vector<uint32_t> &functions, const std::vector<NamedGuestWord> &list) {
    cpu_entry_watch_remove(card_on_entry);
    words.assign(list.begin(), list.begin() + (list.size() < DBG_CARD_MGR_WORDS ? list.size() : DBG_CARD_MGR_WORDS));
    if (functions.empty()) return true;
    if (!card_store) card_store.reset(new (std::nothrow) DbgCardMgrRecord[DBG_CARD_MGR_CAPACITY]());
    if (!card_store) return false;
    for (size_t i = 0; i < functions.size(); ++i)
        if (!cpu_entry_watch_add(functions[i], card_on_entry, uint32_t(i))) return false;
    return true;
}

const std::vector<NamedGuestWord> &dbg_card_mgr_words() { return words; }
uint64_t dbg_card_mgr_total() { return card_total; }

const DbgCardMgrRecord *dbg_card_mgr_at(uint64_t seq) {
    // With 65540 entries recorded, seq 4 is the oldest still held and seq 3 gives null.
    if (!card_store || seq >= card_total || card_total - seq > DBG_CARD_MGR_CAPACITY) return nullptr;
    const DbgCardMgrRecord *r = &card_store[seq % DBG_CARD_MGR_CAPACITY];
    return r->seq == seq ? r : nullptr;
}

void dbg_card_mgr_clear() {
    card_total = 0;
    last_src = 0xFFFFFFFFu;
    run = 0;
}

void dbg_card_mgr_reset() {
    cpu_entry_watch_remove(card_on_entry);
    dbg_card_mgr_clear();
    words.clear();
    card_store.reset();
}
