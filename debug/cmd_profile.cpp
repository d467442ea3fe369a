// Where the time goes and the core's switchable timing models: the phase
// sampler's shares and hot addresses, the high-level VSync query handling,
// data-shard replay, the persistent game options, the host pc profile and
// the core's exception-entry stack profile. The GTE histories, which
// nothing fills in this build, are rows of the stub table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/game_options.h"
#include "core/machine/cpu_context.h"
#include "core/diag/exception_stack.h"
#include "core/machine/timing_models.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/host_profile.h"
#include "debug/phase.h"
#include "platform/pc_sampler.h"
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

// Where the emulation thread's host code ran, from the host profile ring:
// the samples kept by the filters, binned by code offset, the busiest
// offsets first, then the images they fell in.
DBG_CMD(host_profile) {
    const int64_t since = dbg_arg_int(request, "since", -1);
    const int32_t frames = dbg_arg_int(request, "frames", -1);
    const int32_t frame_lo = dbg_arg_int(request, "frame_lo", -1), frame_hi = dbg_arg_int(request, "frame_hi", -1);
    const int32_t pass = dbg_arg_int(request, "pass", -1);
    int32_t top = dbg_arg_int(request, "top", 60);
    top = top <= 0 ? 1 : top > 400 ? 400 : top;
    const uint64_t seq = dbg_host_profile_total();
    const uint64_t oldest = seq > DBG_HOST_PROFILE_CAPACITY ? seq - DBG_HOST_PROFILE_CAPACITY : 0;
    const uint64_t start = since > int64_t(oldest) ? uint64_t(since) : oldest;
    const uint32_t now_frame = uint32_t(host_frame_counter);
    struct Bin {
        uint64_t offset;
        uint32_t count;
    };
    std::string text;
    try {
        std::vector<Bin> bins;
        std::unordered_map<uint64_t, size_t> index;
        bins.reserve(4096);
        uint64_t samples = 0, unbinned = 0;
        DbgHostProfileSample s{};
        for (uint64_t q = start; q < seq; ++q) {
            if (!dbg_host_profile_get(q, &s)) continue;
            if (frames > 0 && uint64_t(s.frame) + uint64_t(frames) < now_frame) continue;
            if (frame_lo >= 0 && s.frame < uint32_t(frame_lo)) continue;
            if (frame_hi >= 0 && s.frame > uint32_t(frame_hi)) continue;
            if (pass >= 0 && s.pass != uint32_t(pass)) continue;
            ++samples;
            auto it = index.find(s.offset);
            if (it != index.end()) {
                ++bins[it->second].count;
            } else if (bins.size() < 4096) {
                index.emplace(s.offset, bins.size());
                bins.push_back(Bin{s.offset, 1});
            } else {
                ++unbinned;
            }
        }
        // Images of the bins, at most 24 names (later ones count under the 24th).
        std::vector<std::pair<std::string, uint64_t>> modules;
        const uint64_t base = dbg_host_profile_image_base();
        for (const Bin &b : bins) {
            char name[128] = "(non-image pc)";
            if (b.offset != 0 && !platform_image_name_of(uintptr_t(base + b.offset), name, sizeof name))
                std::snprintf(name, sizeof name, "(unknown)");
            size_t m = 0;
            while (m < modules.size() && modules[m].first != name) ++m;
            if (m == modules.size()) {
                if (modules.size() < 24) modules.emplace_back(name, 0);
                else m = modules.size() - 1;
            }
            modules[m].second += b.count;
        }
        std::stable_sort(bins.begin(), bins.end(), [](const Bin &a, const Bin &b) { return a.count > b.count; });
        text.reserve(size_t(top) * 48 + 3328);
        char b[192];
        std::snprintf(b, sizeof b,
                      "{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":%llu,"
                      "\"unbinned\":%llu,\"top\":[",
                      id, dbg_host_profile_supported(), (unsigned long long)seq, (unsigned long long)base,
                      (unsigned long long)samples, (unsigned long long)unbinned);
        text = b;
        for (size_t i = 0; i < bins.size() && i < size_t(top); ++i) {
            std::snprintf(b, sizeof b, "%s[\"0x%llX\",%u]", i ? "," : "", (unsigned long long)bins[i].offset,
                          bins[i].count);
            text += b;
        }
        text += "],\"modules\":[";
        for (size_t i = 0; i < modules.size(); ++i) {
            std::snprintf(b, sizeof b, "%s[\"%s\",%llu]", i ? "," : "", modules[i].first.c_str(),
                          (unsigned long long)modules[i].second);
            text += b;
        }
        text += "]}";
    } catch (const std::bad_alloc &) {
        return dbg_reply_error(id, "oom");
    }
    dbg_reply_raw(text.c_str());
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
