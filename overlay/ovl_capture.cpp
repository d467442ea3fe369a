// Capture store: sampling the interpreter's evidence, taking snapshots and
// handing them to the writer and the compile provider.
#include "overlay/ovl_capture.h"
#include "overlay/capture/capture_internal.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/machine/bus.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/exec/interp.h"
#include "core/exec/interp_runner.h"
#include "core/machine/services.h"
#include "overlay/ovl_autocompile.h"
#include "overlay/ovl_cache.h"
#include "platform/thread_name.h"
#include "platform/thread_priority.h"

namespace {

// Collects proof of which guest code the interpreter ran and turns it into captures that a compile
// provider can work from. The frame tick drives a small state machine: sample the counters, copy
// RAM and bitmaps, let a background thread write them, then offer the resulting hash to the
// provider, with growing delays after failures. One step must finish before the next sample
// starts. Separately, code about to be overwritten by a transfer is saved first and its evidence
// cleared. The writer thread and the tick share one store, whose atomic writer state says who may
// touch the pending snapshot.
uint64_t capture_steady_ms() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void page_mask(std::vector<uint32_t> &mask, uint32_t words, const uint32_t *executed, uint32_t start, uint32_t end,
               bool widen) {
    mask.assign(words, 0);
    uint32_t ram = mem_ram_size_bytes;
    end = std::min(end, ram);
    // An empty range, or one that starts beyond RAM, leaves the mask all zero.
    if (start >= end) return;
    uint32_t first = start / 4096, last = (end - 1) / 4096;
    // Widening adds one neighbour page on each side, within RAM. Example: 0x10000 to 0x12000
    // covers pages 16 and 17, widened to 15 through 18. A neighbour still needs evidence of its
    // own to get a bit.
    if (widen) {
        if (first) --first;
        if (last + 1 < ram / 4096) ++last;
    }
    for (uint32_t p = first; p <= last; ++p) {
        bool any = false;
        // A 4 KiB page has 1024 instruction words, which take 32 words of the bitmap; one set bit
        // among them selects the page.
        for (uint32_t k = 0; k < 32 && !any; ++k) any = executed[p * 32 + k] != 0;
        if (any && p / 32 < words) mask[p / 32] |= 1u << (p & 31);
    }
}

// One bit per page, rounded up to whole words: 2 MiB of RAM gives 512 pages and 16 words.
uint32_t mask_words() { return (mem_ram_size_bytes / 4096 + 31) / 32; }

std::unique_ptr<Snapshot> snapshot_take(uint32_t start, uint32_t end) {
    auto s = std::make_unique<Snapshot>();
    try {
        // Full copies, so the guest can go on changing RAM and bitmaps while the writer thread
        // reads. Running out of memory during the copies gives null instead of an exception.
        s->ram.assign(mem_ram_ptr, mem_ram_ptr + mem_ram_size_bytes);
        s->dispatch.assign(dispatch_word_bitmaps[0], dispatch_word_bitmaps[0] + 65536);
        s->segments.resize(3 * 65536);
        // Bitmap 0 went into dispatch; bitmaps 1 to 3 are laid end to end here, 65536 words each.
        for (int k = 0; k < 3; ++k)
            std::memcpy(s->segments.data() + k * 65536, dispatch_word_bitmaps[k + 1], 65536 * 4);
        s->executed.assign(exec_word_bitmap, exec_word_bitmap + 65536);
    } catch (...) {
        return nullptr;
    }
    s->mask_words = mask_words();
    page_mask(s->mask, s->mask_words, s->executed.data(), start, end, true);
    s->sequence = ++ovl_store.sequence;
    return s;
}

void clear_evidence() {
    std::memset(exec_word_bitmap, 0, sizeof exec_word_bitmap);
    std::memset(exec_page_bitmap, 0, sizeof exec_page_bitmap);
    std::memset(dispatch_word_bitmaps, 0, sizeof dispatch_word_bitmaps);
}

bool writer_start(std::unique_ptr<Snapshot> snap) {
    // The store owns the snapshot while the thread uses a plain pointer to it, so pending must not
    // be released before the thread has been joined. The previous thread must be joined too, since
    // assigning over a joinable std::thread ends the program.
    ovl_store.pending = std::move(snap);
    ovl_store.pending->result = 0;
    // Set before the thread starts; afterwards it could overwrite the 2 that a fast writer has
    // already stored.
    ovl_store.writer_state = 1;
    Snapshot *p = ovl_store.pending.get();
    try {
        ovl_store.writer = std::thread([p] {
            platform_thread_set_name("overlay-capture-write");
            platform_thread_set_background();
            p->result = ovl_capture_publish(*p, p->dispatch.data(), p->segments.data(), p->executed.data(), p->ram.data(), "autocap");
            // The result is stored before the state becomes 2, so a tick that sees 2 finds the
            // result complete.
            ovl_store.writer_state = 2;
        });
    } catch (...) {
        // No thread was created. The snapshot stays in ovl_store.pending, and the caller decides
        // whether to retry it or drop it.
        ovl_store.writer_state = 0;
        return false;
    }
    return true;
}

// Hands a committed snapshot to the compile provider; true while still pending.
bool provider_poll(const OvlCompileProvider *p, uint64_t frame, uint64_t now) {
    if (!ovl_store.pending_hash) return false;
    if (frame < ovl_store.provider_gate) return true;
    // Waiting for a missing or busy provider does not count as an attempt, so it does not lengthen
    // the retry delay.
    if (!p || p->busy()) return true;
    int live = ovl_live_candidate_count();
    auto clear = [] {
        ovl_store.pending_hash = 0;
        ovl_store.provider_gate = 0;
        ovl_store.provider_attempts = 0;
    };
    // The same evidence with the same number of live candidates means that the last compile
    // request changed nothing, so asking again would be futile. The wait doubles each time: 600
    // frames or 10 seconds at factor 2, up to 19200 frames or 320 seconds at 64.
    if (ovl_store.pending_hash == ovl_store.last_handed && live == ovl_store.live_at_handoff) {
        ++ovl_store.futile;
        if (ovl_store.backoff < 64) ovl_store.backoff *= 2;
        ovl_store.next_frame = frame + ovl_store.backoff * 300ull;
        ovl_store.next_ms = now + ovl_store.backoff * 5000ull;
        clear();
        return false;
    }
    if (p->request()) {
        ++ovl_store.triggers;
        ovl_store.last_handed = ovl_store.pending_hash;
        // An accepted request ends the back-off. The hash and live count stored here are what the
        // next capture is compared with.
        ovl_store.backoff = 1;
        ovl_store.live_at_handoff = live;
        clear();
        return false;
    }
    ++ovl_store.provider_attempts;
    // A refused request is tried again after 6 frames, then 12, and so on up to 60 from the tenth
    // attempt.
    ovl_store.provider_gate = frame + std::min<uint64_t>(6ull * ovl_store.provider_attempts, 60);
    return true;
}

}  // namespace

OvlCaptureStore ovl_store;

// Time source for sampling and back-off, replaceable through the pointer; ovl_capture_reset puts
// the steady clock back.
uint64_t (*ovl_capture_now_ms)() = capture_steady_ms;

bool ovl_capture_set_path(const std::string &path) {
    std::string p = path.empty() ? "overlay_captures.json" : path;
    // The longest accepted path is 767 bytes. A longer one is refused and the previous path stays
    // in force.
    if (p.size() >= 768) {
        std::fprintf(stderr, "quorvanix: overlay capture path is too long (%zu bytes)\n", p.size());
        return false;
    }
    ovl_store.path = p;
    // The result can be ignored: ovl_capture_preserve_range tries to start the writer again and
    // falls back to writing in place.
    ovl_capture_preserve_start();
    return true;
}

const std::string &ovl_capture_path() { return ovl_store.path; }
void ovl_capture_enable(int on) { ovl_store.store_on = on != 0; }
void ovl_autocapture_enable(int on) { ovl_store.autocap = on != 0; }

void ovl_capture_frame_tick() {
    uint64_t frame = host_frame_counter;
    const OvlCompileProvider *P = ovl_active_provider();
    // A finished writer is dealt with before anything else, because its thread has to be joined
    // before the store can take another one.
    if (ovl_store.writer_state == 2) {
        ovl_store.gate = "write-join";
        if (ovl_store.writer.joinable()) ovl_store.writer.join();
        ovl_store.writer_state = 0;
        if (!ovl_store.pending) return;
        // Result 0 means that the write failed. The snapshot is kept, since the evidence bitmaps
        // were cleared when it was taken and hold no second copy.
        if (ovl_store.pending->result == 0) {
            ++ovl_store.commits_failed;
            ++ovl_store.pending->retries;
            ovl_store.pending->retry_frame = frame + std::min<uint64_t>(6ull * ovl_store.pending->retries, 60);
            return;
        }
        // Opening the gate at the current frame lets the call below offer the new hash in this
        // same tick.
        ovl_store.provider_gate = frame;
        ovl_store.pending_hash = ovl_store.pending->result;
        ovl_store.provider_attempts = 0;
        ovl_store.pending.reset();
        provider_poll(P, frame, ovl_capture_now_ms());
        return;
    }
    if (ovl_store.pending) {
        ovl_store.gate = "write-retry";
        if (ovl_store.writer_state != 0 || frame < ovl_store.pending->retry_frame) return;
        // Moved out and handed back through writer_start, which stores it in pending again even
        // when no thread starts. That is why the failure branch can still use ovl_store.pending.
        std::unique_ptr<Snapshot> snap = std::move(ovl_store.pending);
        uint32_t retries = snap->retries;
        if (!writer_start(std::move(snap))) {
            ovl_store.pending->retries = retries + 1;
            ovl_store.pending->retry_frame = frame + std::min<uint64_t>(6ull * ovl_store.pending->retries, 60);
        }
        return;
    }
    // While a hash waits for the provider no new sample is taken, so a later capture cannot
    // replace it.
    if (ovl_store.pending_hash) {
        ovl_store.gate = "provider-pending";
        provider_poll(P, frame, ovl_capture_now_ms());
        return;
    }
    // Guest code that reads its overlays through the CD-ROM data register
    // (no DMA block) still counts once the game executable has started.
    if (ovl_store.store_on && !ovl_store.active && cpu_game_started()) ovl_store.active = true;
    if (!ovl_store.autocap || !ovl_store.active) {
        ovl_store.gate = "disabled";
        return;
    }
    if (ovl_store.writer_state != 0) {
        ovl_store.gate = "write-busy";
        return;
    }
    uint64_t now = ovl_capture_now_ms();
    // Both limits must be unmet to skip, so either 120 frames or 2 seconds is enough. At a low
    // frame rate, 30 frames in 2100 ms still lead to a sample.
    if (frame - ovl_store.last_sample_frame < 120 && now - ovl_store.last_sample_ms < 2000) {
        ovl_store.gate = "interval";
        return;
    }
    ovl_store.last_sample_frame = frame;
    ovl_store.last_sample_ms = now;
    ovl_store.gate = "none";
    uint64_t entries = interp_runner_stats.outside_text_runs, insns = interp_insn_count;
    ovl_store.last_pressure = entries - ovl_store.prev_entries;
    ovl_store.last_insns = insns - ovl_store.prev_insns;
    // The totals are remembered before the checks below, so each sample measures only the activity
    // since the one before, even when no snapshot follows.
    ovl_store.prev_entries = entries;
    ovl_store.prev_insns = insns;
    // Many short runs or a few long ones both count: 128 runs outside the text or 100000
    // instructions is enough.
    if (ovl_store.last_pressure < 128 && ovl_store.last_insns < 100000) return;
    // Overlay data may still be arriving from the disc, so a copy of RAM taken now could hold
    // half-loaded code.
    if (core_services.cdrom_data_active()) return;
    if (P && P->busy()) return;
    if (frame < ovl_store.next_frame && now < ovl_store.next_ms) return;
    // Minimum distance between snapshots, 300 frames or 5 seconds, whichever passes first. A
    // futile handoff later replaces it with a longer one.
    ovl_store.next_frame = frame + 300;
    ovl_store.next_ms = now + 5000;
    std::unique_ptr<Snapshot> snap = snapshot_take(0, mem_ram_size_bytes);
    if (!snap) return;
    ++ovl_store.snapshots;
    // The bitmaps are cleared only once the writer runs with its own copy. If it could not start,
    // the snapshot is dropped but the evidence remains for a later sample.
    if (writer_start(std::move(snap))) clear_evidence();
    else ovl_store.pending.reset();
}

void ovl_capture_on_dma(uint32_t destination, uint32_t length) {
    if (!ovl_store.store_on || length == 0) return;
    if (!ovl_store.active && cpu_game_started()) ovl_store.active = true;
    if (!ovl_store.active) return;
    // The list only feeds the region count. It holds distinct destinations and stops growing at
    // 4096.
    if (ovl_store.dma_destinations.size() >= 4096) return;
    for (uint32_t d : ovl_store.dma_destinations)
        if (d == destination) return;
    try {
        ovl_store.dma_destinations.push_back(destination);
    } catch (...) {
        // a lost destination only lowers a reported count
    }
}

int ovl_capture_region_count() { return static_cast<int>(ovl_store.dma_destinations.size()); }

void ovl_capture_preserve_range(uint32_t destination, uint32_t length) {
    if (!ovl_store.store_on || !ovl_store.active || length == 0 || !mem_ram_ptr) return;
    uint32_t ram = mem_ram_size_bytes;
    uint32_t offset = destination & mem_ram_mask & 0x7FFFFF;
    if (offset >= ram) return;
    // The end is cut at the top of RAM, also when the sum wraps around. With 2 MiB, offset
    // 0x1FFF00 and length 0x200 give 0x200100, which becomes 0x200000, so only page 511 is
    // touched.
    uint32_t end = (offset + length < offset || offset + length > ram) ? ram : offset + length;
    uint32_t first = offset / 4096, last = (end - 1) / 4096;
    bool any = false;
    // Whole pages are tested, not just the bytes being replaced. Without evidence there is nothing
    // to save and the transfer proceeds at once.
    for (uint32_t w = first * 32; w < (last + 1) * 32 && !any; ++w) any = exec_word_bitmap[w] != 0;
    if (!any) return;
    // The outgoing code is copied now, before the transfer overwrites it,
    // and written by the preserve writer; without one it is written here.
    bool queued = false;
    if (ovl_capture_preserve_start()) {
        std::unique_ptr<Snapshot> snap = snapshot_take(first * 4096, (last + 1) * 4096);
        queued = ovl_capture_preserve_queue_snapshot(snap);
    }
    if (!queued) {
        ++ovl_store.preserve_sync;
        if (!ovl_capture_publish_sync("preserve-sync-fallback", first * 4096, (last + 1) * 4096, true))
            std::fprintf(stderr,
                         "quorvanix: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
    }
    // Runs whether or not the save succeeded: the bits describe code that is about to disappear
    // and would otherwise be credited to the new contents.
    for (uint32_t p = first; p <= last; ++p) {
        std::memset(exec_word_bitmap + p * 32, 0, 32 * 4);
        for (auto &bm : dispatch_word_bitmaps) std::memset(bm + p * 32, 0, 32 * 4);
        exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
    }
}

uint64_t ovl_capture_publish_sync(const char *reason, uint32_t start, uint32_t end, bool widen) {
    // Returns 0, the same value as a failed write, when capture is not active, no path is set or
    // RAM is absent.
    if (!ovl_store.active || ovl_store.path.empty() || !mem_ram_ptr) return 0;
    Snapshot s;
    s.mask_words = mask_words();
    page_mask(s.mask, s.mask_words, exec_word_bitmap, start, end, widen);
    s.sequence = ++ovl_store.sequence;
    // 768 KiB, static to keep it off the stack, so this function must not run on two threads at
    // once. The other bitmaps and RAM are read in place, without a copy.
    static uint32_t segments[3 * 65536];
    for (int k = 0; k < 3; ++k) std::memcpy(segments + k * 65536, dispatch_word_bitmaps[k + 1], 65536 * 4);
    return ovl_capture_publish(s, dispatch_word_bitmaps[0], segments, exec_word_bitmap, mem_ram_ptr, reason);
}

uint64_t ovl_capture_snapshot_now() {
    return ovl_capture_publish_sync("shutdown-or-manual", 0, mem_ram_size_bytes, false);
}

void ovl_capture_shutdown() {
    if (ovl_store.writer_state == 0) return;
    // Waits for the running write to end; its result is not offered to the provider. Only after
    // the join may the snapshot be freed, because the thread works on it.
    if (ovl_store.writer.joinable()) ovl_store.writer.join();
    ovl_store.writer_state = 0;
    ovl_store.pending.reset();
}

OvlCaptureStats ovl_capture_stats() {
    OvlCaptureStats s{};
    s.store_on = ovl_store.store_on;
    s.capture_active = ovl_store.active;
    s.autocapture = ovl_store.autocap;
    s.triggers = ovl_store.triggers;
    s.futile_skips = ovl_store.futile;
    s.snapshots = ovl_store.snapshots;
    s.commits_failed = ovl_store.commits_failed;
    s.backoff_mult = ovl_store.backoff;
    s.last_pressure = ovl_store.last_pressure;
    s.last_insns_pressure = ovl_store.last_insns;
    s.gate = ovl_store.gate;
    s.write_state = ovl_store.writer_state.load();
    // The pending snapshot belongs to the writer while it runs.
    s.write_job_pending = ovl_store.pending ? 1 : 0;
    // The retry count is read only while no writer runs; otherwise 0 is reported.
    s.write_job_attempts = ovl_store.pending && s.write_state == 0 ? ovl_store.pending->retries : 0;
    s.provider_pending = ovl_store.pending_hash ? 1 : 0;
    s.provider_attempts = ovl_store.provider_attempts;
    if (ovl_store.last_sample_ms) {
        const uint64_t now = ovl_capture_now_ms();
        // Yields 0 instead of a huge unsigned number if the clock now reads earlier than at the
        // last sample, as it can after a clock change.
        s.ms_since_sample = now > ovl_store.last_sample_ms ? now - ovl_store.last_sample_ms : 0;
    }
    return s;
}

void ovl_capture_reset() {
    // Both writers are stopped before the store is destroyed, since they use its contents and
    // destroying a joinable std::thread would end the program.
    ovl_capture_shutdown();
    ovl_capture_preserve_shutdown();
    ovl_capture_preserve_sleep = ovl_capture_sleep_ms;
    ovl_store.~OvlCaptureStore();
    new (&ovl_store) OvlCaptureStore();
    ovl_capture_now_ms = capture_steady_ms;
}
