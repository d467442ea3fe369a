// Where the time goes and the core's switchable timing models: the phase
// sampler's shares and hot addresses, the high-level VSync query handling,
// data-shard replay, the persistent game options and the core's
// exception-entry stack profile. The host pc profile and the GTE histories,
// which nothing fills in this build, are rows of the stub table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config/game_options.h"
#include "core/machine/cpu_context.h"
#include "core/diag/exception_stack.h"
#include "core/machine/timing_models.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/phase.h"
#include "state/shards.h"

namespace {

double share(uint64_t part, uint64_t whole) { return whole ? double(part) / double(whole) : 0.0; }

}  // namespace

DBG_CMD(phase_profile) {
    int32_t window = dbg_arg_int(request, "window", 10);
    if (window < 1) window = 1;
    if (window > 62) window = 62;
    const uint64_t now_s = dbg_phase_clock_ms() / 1000;
    uint64_t samples = 0, interp = 0, native = 0, statics = 0, gpu = 0, exc = 0;
    for (int32_t k = 1; k <= window; ++k) {
        if (uint64_t(k) > now_s) break;
        const uint64_t sec = now_s - uint64_t(k);
        const DbgPhaseBucket b = dbg_phase_bucket(uint32_t(sec % DBG_PHASE_BUCKETS));
        if (b.second != sec) continue;
        samples += b.samples;
        interp += b.interp;
        native += b.native;
        statics += b.statics;
        gpu += b.gpu;
        exc += b.exc;
    }
    const uint64_t known = gpu + statics + native + interp;
    const uint64_t other = samples > known ? samples - known : 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
              "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
              "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,"
              "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
              id, window, unsigned(samples), unsigned(interp), share(interp, samples), unsigned(native),
              share(native, samples), unsigned(statics), share(statics, samples), unsigned(gpu), share(gpu, samples),
              unsigned(other), share(other, samples), unsigned(exc), share(exc, samples),
              (unsigned long long)dbg_phase_samples_total(), (unsigned long long)dbg_phase_interp_total());
}

DBG_CMD(phase_hot) {
    int32_t top = dbg_arg_int(request, "top", 20);
    if (top < 1) top = 1;
    if (top > 64) top = 64;
    char set[16] = "native";
    dbg_arg_str(request, "set", set, sizeof set);
    const bool static_set = set[0] == 's';
    std::unique_ptr<DbgHotSlot[]> slots(new (std::nothrow) DbgHotSlot[DBG_PHASE_HOT_SLOTS]);
    if (!slots) return dbg_reply_error(id, "oom");
    uint64_t in_set = 0, drops = 0;
    dbg_phase_hot_copy(static_set, slots.get(), &in_set, &drops);
    std::vector<DbgHotSlot> used;
    for (uint32_t i = 0; i < DBG_PHASE_HOT_SLOTS; ++i)
        if (slots[i].pc && slots[i].count) used.push_back(slots[i]);
    // Largest counts first; among equal counts the earlier slot first.
    std::stable_sort(used.begin(), used.end(), [](const DbgHotSlot &a, const DbgHotSlot &b) { return a.count > b.count; });
    char b[256];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[",
                  id, static_set ? "static" : "native", (unsigned long long)dbg_phase_samples_total(),
                  (unsigned long long)drops);
    std::string t = b;
    for (size_t i = 0; i < used.size() && i < size_t(top) && t.size() < 4000; ++i) {
        std::snprintf(b, sizeof b, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "", used[i].pc,
                      (unsigned long long)used[i].count, share(used[i].count, in_set));
        t += b;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

// The exception-entry stack profile: the current frame's entries and
// deepest host stack, the first entry past the trip depth and the frames
// before, as the core keeps them. Before the first entry there is no frame
// to print.
DBG_CMD(ce_profile) {
    (void)request;
    std::string text(49152, '\0');
    text.resize(cpu_ce_profile_json(text.data(), text.size()));
    dbg_reply("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, text.empty() ? "{\"frames\":[]}" : text.c_str());
}

DBG_CMD(vsync_query_hle) {
    const int32_t enable = dbg_arg_int(request, "enable", -1);
    const int32_t horizon = dbg_arg_int(request, "horizon", -1);
    const int32_t extra = dbg_arg_int(request, "extra", -1);
    if (enable == 0 || enable == 1) vsync_hle_set_enabled(enable);
    if (horizon == 0 || horizon == 1) vsync_hle_set_horizon(horizon);
    if (extra == 0 || extra == 1) vsync_hle_set_extra_horizon(extra);
    char members[512];
    vsync_hle_stats_json(members, sizeof members);
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, members);
}

DBG_CMD(data_shards) {
    const int32_t enable = dbg_arg_int(request, "enable", -1);
    if (enable == 0 || enable == 1) state_shard_set_enabled(uint32_t(enable));
    char members[1024];
    state_shard_stats_json(members, sizeof members);
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, members);
}

DBG_CMD(game_options) {
    (void)request;
    // The report stops adding fields once its text passes the buffer and is
    // then cut: a report that did not fit is asked again with more room, so
    // the reply is never cut inside its JSON.
    std::vector<char> buffer(3072);
    for (;;) {
        const int n = cfg_game_options_report(buffer.data(), buffer.size());
        if (n >= 0 && size_t(n) + 1 < buffer.size()) break;
        if (buffer.size() >= (size_t(1) << 20)) return dbg_reply_error(id, "game options report too large");
        buffer.assign(buffer.size() * 4, '\0');
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"go\":%s}", id, buffer.data());
}
