// The DMA list walk: a linked list of packets read word by word at the
// controller's pace, its cost up to the end, and the GPU channel's list with
// its callbacks into the GPU.
#include "core/machine/dma.h"

#include <cstring>

#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/services.h"

#include "core/machine/dma_internal.h"

using namespace dma_impl;

namespace {
// Whether a packet's words go in runs: every word the step's cycles reach in
// one go, rather than one word per turn of the step loop (tests compare the
// two; a reset turns runs back on).
bool list_word_runs = true;

void walk_finished(void *, int error) {
    DmaListWalk &w = dma.walk;
    note_walk(w, error, false);
    ++dma_records.stats.walks;
    dma_records.stats.walk_words += w.total_words;
    if (error) ++dma_records.stats.walk_errors;
    core_services.present_gpu_timeline_push(5, w.start, w.total_words);
    dma.ch[DMA_GPU].madr = error ? w.current : 0xFFFFFFu;
    core_services.gpu_packet_source_reset();
    dma_complete(DMA_GPU);
}

void gpu_header_seen(void *, uint32_t address, uint32_t header) {
    core_services.ws_packet_header_check(address, header);
}

int gpu_packet_begin(void *, uint32_t address, uint32_t words) {
    core_services.ws_packet_begin(address, words);
    if (words == 0) core_services.gpu_count_packet(address, words);
    return 1;
}

void gpu_packet_word(void *, uint32_t address, uint32_t word) {
    core_services.gpu_set_packet_source(address);
    core_services.gpu_gp0_port_write(word);
}

// List words lie at RAM offsets: read straight from RAM unless a mode wants
// the full read (lockstep, a state-shard capture, the debug read watch) or
// the word is in an extra memory window.
uint32_t gpu_list_read(uint32_t address) {
    if ((lockstep_mode | state_shard_capture_active | mem_read_watch_active) == 0 && address <= mem_ram_mask - 3) {
        uint32_t v;
        std::memcpy(&v, mem_ram + address, 4);
        return v;
    }
    return mem_read32(address);
}
}  // namespace

const DmaListOps dma_gpu_list_ops = {mem_dma_word_offset, gpu_list_read,   gpu_header_seen,
                                     gpu_packet_begin,    gpu_packet_word, walk_finished};

void dma_list_start(DmaListWalk *w, uint32_t start, uint32_t limit) {
    *w = DmaListWalk{};
    w->active = 1;
    w->phase = 1;
    w->start = w->current = start;
    w->wait = 1;
    w->node_limit = limit;
    w->packets = 0xFFFFFFFFu;
}

void dma_list_reset(DmaListWalk *w) { *w = DmaListWalk{}; }

uint32_t dma_list_distance(const DmaListWalk *w) {
    if (!w->active) return CLOCK_NO_EVENT;
    return w->wait ? w->wait : 1;
}

namespace {
// The callbacks of a walk through its table, and the GPU list's own called
// directly (the walk the CPU waits for, ten million words in a busy minute).
// `plain` says a run of words may be read straight from RAM (worked out
// once a run: the GPU cannot change the modes that want the full read).
struct ListCallsAny {
    static constexpr bool kRamRuns = false;
    static bool plain_reads() { return false; }
    static uint32_t translate(const DmaListOps *o, uint32_t a) { return o->translate(a); }
    static uint32_t read_word(const DmaListOps *o, uint32_t a, bool) { return o->read_word(a); }
    static void packet_word(const DmaListOps *o, void *user, uint32_t a, uint32_t v) { o->packet_word(user, a, v); }
};
struct ListCallsGpu {
    // A run whose words all lie in RAM below its mirrors translates to the
    // same offsets one after the other (mem_dma_word_offset keeps such an
    // address as it is), so it is read from RAM in place.
    static constexpr bool kRamRuns = true;
    static bool plain_reads() { return (lockstep_mode | state_shard_capture_active | mem_read_watch_active) == 0; }
    static uint32_t translate(const DmaListOps *, uint32_t a) { return mem_dma_word_offset(a); }
    static uint32_t read_word(const DmaListOps *, uint32_t a, bool plain) {
        if (plain && a <= mem_ram_mask - 3) {
            uint32_t v;
            std::memcpy(&v, mem_ram + a, 4);
            return v;
        }
        return gpu_list_read(a);
    }
    static void packet_word(const DmaListOps *, void *user, uint32_t a, uint32_t v) { gpu_packet_word(user, a, v); }
};

template <class Calls>
void list_step(DmaListWalk *w, uint32_t cycles, const DmaListOps *ops, void *user) {
    if (!w->active || cycles == 0) return;
    uint32_t remaining = cycles;
    auto end = [&](int error) {
        w->active = 0;
        w->error = static_cast<uint8_t>(error);
        w->wait = 0;
        ops->finished(user, error);
    };
    for (;;) {
        if (remaining < w->wait) {
            w->wait -= remaining;
            return;
        }
        remaining -= w->wait;
        w->wait = 0;
        uint32_t cost = 0;
        switch (w->phase) {
        case 1: {
            if (w->nodes >= w->node_limit) {
                end(1);
                return;
            }
            uint32_t addr = Calls::translate(ops, w->current);
            uint32_t header = Calls::read_word(ops, addr, Calls::plain_reads());
            ops->header_seen(user, addr, header);
            ++w->nodes;
            ++w->total_words;
            w->packet_words = header >> 24;
            w->words_sent = 0;
            w->next = header & 0xFFFFFF;
            if (w->packet_words > 0) {
                w->phase = 2;
                cost = 0;
            } else {
                ++w->packets;
                w->send = static_cast<uint8_t>(ops->packet_begin(user, addr, 0) ? 1 : 0);
                if (w->next == 0xFFFFFF) {
                    end(0);
                    return;
                }
                w->current = Calls::translate(ops, w->next);
                cost = 1;
            }
            break;
        }
        case 2:
            w->send = static_cast<uint8_t>(
                ops->packet_begin(user, Calls::translate(ops, w->current), w->packet_words) ? 1 : 0);
            w->phase = 3;
            cost = 1;
            break;
        default: {
            // One word a cycle: this one now, then each further word the
            // step's cycles reach, a cycle after the one before it (with
            // runs off, this one only).
            const uint32_t words = w->packet_words, base = w->current + 4;
            uint32_t sent = w->words_sent;
            uint32_t n = words > sent ? words - sent : 1;
            if (!list_word_runs) n = 1;
            else if (n - 1 > remaining) n = remaining + 1;
            remaining -= n - 1;
            const uint32_t last = sent + n;
            if (!w->send) {
                for (; sent < last; ++w->total_words) {
                    (void)Calls::translate(ops, base + 4 * sent);
                    w->words_sent = ++sent;
                }
            } else if (Calls::plain_reads()) {
                const uint32_t first = (base + 4 * sent) & 0xFFFFFCu;
                if (Calls::kRamRuns && mem_ram_mask < 0x800000u && first + 4 * (last - sent) <= mem_ram_mask + 1u &&
                    first + 4 * (last - sent) > first) {
                    for (uint32_t addr = first; sent < last; ++w->total_words, addr += 4) {
                        uint32_t v;
                        std::memcpy(&v, mem_ram + addr, 4);
                        Calls::packet_word(ops, user, addr, v);
                        w->words_sent = ++sent;
                    }
                }
                for (; sent < last; ++w->total_words) {
                    const uint32_t addr = Calls::translate(ops, base + 4 * sent);
                    Calls::packet_word(ops, user, addr, Calls::read_word(ops, addr, true));
                    w->words_sent = ++sent;
                }
            } else {
                for (; sent < last; ++w->total_words) {
                    const uint32_t addr = Calls::translate(ops, base + 4 * sent);
                    Calls::packet_word(ops, user, addr, Calls::read_word(ops, addr, false));
                    w->words_sent = ++sent;
                }
            }
            if (sent >= words) {
                if (w->next == 0xFFFFFF) {
                    end(0);
                    return;
                }
                w->phase = 1;
                w->current = Calls::translate(ops, w->next);
            }
            cost = 1;
            break;
        }
        }
        w->wait = cost;
        if (cost && remaining == 0) return;
    }
}
}  // namespace

void dma_list_step(DmaListWalk *w, uint32_t cycles, const DmaListOps *ops, void *user) {
    if (ops == &dma_gpu_list_ops) list_step<ListCallsGpu>(w, cycles, ops, user);
    else list_step<ListCallsAny>(w, cycles, ops, user);
}

void dma_list_set_word_runs(int on) { list_word_runs = on != 0; }

// ------------------------------------------------------------ save state

uint32_t dma_list_cycles_to_end(const DmaListWalk *w, uint32_t horizon) {
    if (!w->active) return CLOCK_NO_EVENT;
    // The same costs as dma_list_step: a header with words is free and its
    // packet start costs 1, each word 1, an empty node 1.
    uint64_t t = w->wait ? w->wait : 1;
    uint8_t phase = w->phase;
    uint32_t words = w->packet_words, sent = w->words_sent, next = w->next, current = w->current;
    uint32_t nodes = w->nodes;
    while (t < horizon) {
        if (phase == 1) {
            if (nodes >= w->node_limit) return static_cast<uint32_t>(t);
            const uint32_t header = mem_raw_read32(mem_dma_word_offset(current));
            ++nodes;
            words = header >> 24;
            next = header & 0xFFFFFF;
            sent = 0;
            if (words == 0) {
                if (next == 0xFFFFFF) return static_cast<uint32_t>(t);
                current = mem_dma_word_offset(next);
                t += 1;
                continue;
            }
            phase = 2;
        }
        if (phase == 2) {
            t += 1;
            phase = 3;
        }
        t += (words > sent ? words - sent : 1) - 1;  // the packet's last word
        if (next == 0xFFFFFF) return static_cast<uint32_t>(t < horizon ? t : horizon);
        current = mem_dma_word_offset(next);
        phase = 1;
        t += 1;
    }
    return horizon;
}
