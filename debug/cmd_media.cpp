// Sound chip and movie decoder commands over the media library's snapshots.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/output_file.h"
#include "media/audio/audio_out.h"
#include "media/mdec/mdec.h"
#include "media/spu/audio_taps.h"
#include "media/spu/spu.h"

DBG_CMD(mdec_state) {
    (void)request;
    MdecStateSnapshot s{};
    mdec_get_state(&s);
    dbg_reply("{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
              "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
              "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
              "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
              "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
              "\"trace_total\":%llu}",
              id, s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth,
              s.output_signed, s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out, s.last_status,
              s.decode_macroblocks, s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end,
              s.dma_in_words, s.dma_out_words, s.dma_read_underflows, (unsigned long long)mdec_trace_count());
}

DBG_CMD(mdec_trace_clear) {
    (void)request;
    mdec_trace_reset();
    dbg_reply_ok(id);
}

DBG_CMD(spu_status) {
    (void)request;
    SpuRenderStats r{};
    SpuStatusSnapshot s{};
    spu_get_render_stats(&r);
    spu_get_status(&s);
    dbg_reply("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,"
              "\"cd_l\":%d,\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,"
              "\"last_peak\":%d,\"peak\":%d,\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,"
              "\"cd_underflow_frames\":%llu,\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
              "\"endx\":\"0x%06X\",\"irq_flag\":%u,\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\","
              "\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\","
              "\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
              id, r.ctrl, r.active_mask, r.main_l, r.main_r, r.cd_l, r.cd_r, r.key_on_count,
              (unsigned long long)r.render_frames, (unsigned long long)r.nonzero_frames, r.last_peak, r.peak,
              r.cd_frames, (unsigned long long)r.cd_push_frames, (unsigned long long)r.cd_overflow_frames,
              (unsigned long long)r.cd_underflow_frames, s.pmon, s.non, s.eon, s.endx, s.irq_flag, s.irq_addr,
              s.reverb_on, s.reverb_mbase, s.reverb_cur, s.capture_pos, s.noise_lfsr, s.sweep_l_mask, s.sweep_r_mask,
              s.sweep_main);
}

DBG_CMD(spu_voices) {
    (void)request;
    SpuStatusSnapshot s{};
    spu_get_status(&s);
    char b[640];
    std::snprintf(b, sizeof b,
                  "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
                  "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
                  "\"noise_lfsr\":\"0x%04X\",\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
                  id, s.ctrl, s.main_vol_l, s.main_vol_r, s.kon, s.koff, s.pmon, s.non, s.eon, s.noise_lfsr, s.endx,
                  s.active_mask);
    std::string t = b;
    for (int v = 0; v < 24; ++v) {
        SpuVoiceSnapshot x{};
        spu_get_voice(v, &x);
        std::snprintf(b, sizeof b,
                      "%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                      "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                      "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
                      "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                      v ? "," : "", v, x.active, x.vol_l, x.vol_r, x.pitch, uint32_t(x.start) * 8u,
                      uint32_t(x.loop) * 8u, x.adsr_lo, x.adsr_hi, x.cur_addr, x.repeat_addr, x.flags, x.sample_idx,
                      x.phase, uint16_t(x.env), x.env_phase, x.vol_cur_l, x.vol_cur_r);
        t += b;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

namespace {

// A 64-bit argument: the text form read with base prefixes when the key
// holds one, else `fallback`.
bool arg_u64(const char *request, const char *key, long long *out) {
    char text[40];
    if (!dbg_arg_str(request, key, text, sizeof text) || !text[0]) return false;
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 0);
    if (end == text || errno) return false;
    *out = v;
    return true;
}

}  // namespace

DBG_CMD(spu_ram) {
    const uint32_t addr = uint32_t(dbg_arg_int(request, "addr", 0));
    const int32_t len = dbg_clamp_count(dbg_arg_int(request, "len", 16), 4096);
    uint8_t bytes[4096];
    const uint32_t n = spu_ram_read(addr, bytes, uint32_t(len));
    std::string hex;
    hex.reserve(n * 2);
    static const char digits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < n; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id, addr, n, hex.c_str());
}

DBG_CMD(spu_events) {
    const int32_t count = dbg_clamp_count(dbg_arg_int(request, "count", 256), 4096);
    std::unique_ptr<SpuEvent[]> ev(new (std::nothrow) SpuEvent[size_t(count)]);
    if (!ev) return dbg_reply("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id);
    const uint32_t n = spu_event_ring_read(ev.get(), uint32_t(count));
    char b[320];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                  (unsigned long long)spu_event_ring_total(), n);
    std::string t = b;
    for (uint32_t i = 0; i < n; ++i) {
        const SpuEvent &e = ev[i];
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                      "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                      i ? "," : "", (unsigned long long)e.seq, e.frame, spu_event_kind_name(e.kind), e.voice, e.pitch,
                      e.addr, e.adsr_lo, e.adsr_hi, e.vol_l, e.vol_r);
        t += b;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(spu_events_reset) {
    (void)request;
    spu_event_ring_clear();
    dbg_reply("{\"id\":%d,\"ok\":true}\n", id);
}

DBG_CMD(audio_stats) {
    (void)request;
    AudioTapStats s{};
    audio_get_tap_stats(&s);
    double fill_ms = 0, target_ms = 0, correction = 0;
    uint64_t underruns = 0, overflow = 0;
    int legacy = 0, host_rate = 0;
    const bool active = audio_get_stats(&fill_ms, &target_ms, &underruns, &overflow, &correction, &legacy, &host_rate);
    if (host_rate <= 0) host_rate = 44100;
    std::string taps;
    static const char *const names[3] = {"spu_out", "cd_in", "host"};
    for (int i = 0; i < 3; ++i) {
        char b[256];
        std::snprintf(b, sizeof b, "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,"
                      "\"rate\":%u}",
                      i ? "," : "", names[i], (unsigned long long)s.tap[i].frames,
                      (unsigned long long)s.tap[i].nonzero, (unsigned long long)s.tap[i].audible, s.tap[i].peak,
                      unsigned(audio_tap_rate(uint32_t(i))));
        taps += b;
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"taps\":[%s],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,"
              "\"queue_hiwater\":%u,\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,"
              "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
              "\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f},\"spu_out\":{\"queued\":%u,"
              "\"drops\":%llu}}",
              id, taps.c_str(), (unsigned long long)s.pump_calls, (unsigned long long)s.pump_skips,
              (unsigned long long)s.underruns, unsigned(s.queue_hiwater), unsigned(s.queue_lowater),
              (unsigned long long)s.mutes, (unsigned long long)s.unmutes, (unsigned long long)s.events_total,
              active ? 1 : 0, legacy ? "legacy-push" : "bridge-pull", host_rate, fill_ms, target_ms,
              (unsigned long long)underruns, (unsigned long long)overflow, correction, unsigned(spu_out_count()),
              (unsigned long long)spu_out_dropped());
}

DBG_CMD(audio_wav) {
    char path[512];
    if (!dbg_arg_str(request, "path", path, sizeof path) || !path[0])
        return dbg_reply("{\"id\":%d,\"ok\":false,\"err\":\"missing path\"}", id);
    const int32_t tap = dbg_arg_int(request, "tap", 0);
    DbgOutput out;
    const char *refused = nullptr;
    if (!dbg_output_begin(path, nullptr, &out, &refused))
        return dbg_reply("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, refused);
    long long start = -1, count = 0;
    if (!arg_u64(request, "start", &start)) start = dbg_arg_int(request, "start", -1);
    if (!arg_u64(request, "count", &count)) count = dbg_arg_int(request, "count", 0);
    // A negative start means the beginning of the recording.
    const int64_t frames = tap < 0 ? -1
                                   : audio_wav_dump(uint32_t(tap), out.staging.c_str(), start < 0 ? 0 : uint64_t(start),
                                                    count < 0 ? 0 : uint64_t(count));
    if (frames < 0) dbg_output_discard(&out);
    else if (!dbg_output_publish(&out))
        return dbg_reply("{\"id\":%d,\"ok\":false,\"err\":\"dump failed (cannot write the file)\"}", id);
    if (frames < 0)
        return dbg_reply("{\"id\":%d,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}", id);
    dbg_reply("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id, tap,
              (long long)frames, unsigned(audio_tap_rate(uint32_t(tap))),
              (unsigned long long)audio_tap_frames(uint32_t(tap)));
}

DBG_CMD(audio_events) {
    const int32_t count = dbg_clamp_count(dbg_arg_int(request, "count", 256), 8192);
    std::unique_ptr<AudioEvent[]> ev(new (std::nothrow) AudioEvent[size_t(count)]);
    if (!ev) return dbg_reply("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id);
    const uint32_t n = audio_event_ring_read(ev.get(), uint32_t(count));
    char b[256];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                  (unsigned long long)audio_event_total(), n);
    std::string t = b;
    for (uint32_t i = 0; i < n; ++i) {
        const AudioEvent &e = ev[i];
        std::snprintf(b, sizeof b, "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                      i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.smp, e.frame,
                      audio_event_kind_name(e.kind), e.a, e.b);
        t += b;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}
