/*
 * Carries the sound chip's 16-bit stereo output to one SDL device, by one of two paths. The legacy
 * path pushes frames into SDL's queue; the other pushes them into a resampler, from which the
 * device callback pulls at the device's own rate. The per-frame update picks a feed state (0 play,
 * 1 paused, 2 discard), and the feed tick follows it between updates. The resampler is shared with
 * the callback, so the feed and the statistics touch it under the device lock. Fades hide the
 * jumps at pause, resume and the end of fast forward.
 */
#include "media/audio/audio_out.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/services.h"
#include "media/audio/resampler.h"
#include "media/spu/audio_taps.h"
#include "media/spu/spu.h"

// The initialiser is positional, so its values must follow the order of the struct's fields.
AudioFeedState audio_feed{false, 0, 0, false, false, 0, false, false, false, 0, 0, false, 0, 0, 0, 100, 0, 0};

namespace {

constexpr int kFadeFrames = 1764;  // 40 ms at 44100 Hz
constexpr int kFeedFrames = 2048;
// At 44100 Hz and 4 bytes a frame, 35280 bytes last 200 ms, so skipping starts just past that.
constexpr uint32_t kLegacySkipBytes = 35281;
constexpr int kPiece = 16384;

const EnvSwitch legacy_switch{"QUORVANIX_AUDIO_LEGACY", EnvSwitch::OptIn};

// 0 means no open device; SDL never returns it for a successful open.
SDL_AudioDeviceID device = 0;
void (*producer)(void *, uint8_t *, int) = nullptr;
void *producer_user = nullptr;
AudioObtained obtained{};
SpuFrame feed_buffer[kFeedFrames];

// Fills the whole buffer in pieces, with silence when there is no producer, because SDL plays
// whatever is left in it.
void audio_stream_callback(void *, Uint8 *stream, int len) {
    // SDL holds the device lock around this call.
    for (int at = 0; at < len; at += kPiece) {
        int n = std::min(kPiece, len - at);
        if (producer) producer(producer_user, stream + at, n);
        else std::memset(stream + at, 0, size_t(n));
    }
}

// Tap 2 is written here only on the legacy path; on the pull path audio_producer writes it after
// resampling. With neither path ready the frames are dropped.
void deliver(SpuFrame *frames, int n) {
    if (!device || n <= 0) return;
    if (audio_legacy_enabled()) {
        audio_tap_write(2, frames, n);
        audio_stream_put(frames, uint32_t(n) * 4);
        audio_feed.has_queued = true;
    } else if (audio_feed.resampler_ready) {
        audio_stream_lock();
        resampler_push(&audio_resampler, reinterpret_cast<const int16_t *>(frames), n);
        audio_stream_unlock();
    }
}

void apply_volume(SpuFrame *frames, int n) {
    if (audio_feed.master_volume < 100) {
        float g = float(std::max(0, audio_feed.master_volume)) / 100.0f;
        audio_apply_gain(reinterpret_cast<int16_t *>(frames), n, g, g);
    }
}

}  // namespace

bool audio_legacy_enabled() { return legacy_switch.on(); }

// ---- device ----

uint32_t audio_stream_open(const AudioOpenRequest *request, AudioObtained *out) {
    // One device at a time: a second open fails until the first is closed.
    if (!request || device) return 0;
    SDL_AudioSpec want{}, have{};
    want.freq = request->rate;
    want.format = AUDIO_S16LSB;
    want.channels = request->channels;
    want.samples = request->frames;
    // A null callback puts SDL in queue mode, which SDL_QueueAudio needs.
    want.callback = request->producer ? audio_stream_callback : nullptr;
    producer = request->producer;
    producer_user = request->user;
    // The device may run at its own rate; the resampler converts to it.
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (!device) {
        producer = nullptr;
        producer_user = nullptr;
        return 0;
    }
    // Only the rate may differ from the request, as SDL converts everything else, so only the rate
    // is taken from have.
    obtained = AudioObtained{have.freq, request->format, request->channels, request->frames};
    if (out) *out = obtained;
    return device;
}

void audio_stream_close() {
    // Closing comes before the producer is cleared: once SDL has closed the device, the callback
    // no longer runs.
    if (device) SDL_CloseAudioDevice(device);
    device = 0;
    producer = nullptr;
    producer_user = nullptr;
}

void audio_stream_clear() {
    if (device) SDL_ClearQueuedAudio(device);
}
void audio_stream_lock() {
    if (device) SDL_LockAudioDevice(device);
}
void audio_stream_unlock() {
    if (device) SDL_UnlockAudioDevice(device);
}
int audio_stream_put(const void *frames, uint32_t bytes) {
    if (!device) return -1;
    return SDL_QueueAudio(device, frames, bytes) == 0 ? 0 : -1;
}
uint32_t audio_stream_queued() { return device ? SDL_GetQueuedAudioSize(device) : 0; }
int audio_stream_resume(uint32_t) {
    if (!device) return -1;
    SDL_PauseAudioDevice(device, 0);
    return 0;
}
void audio_stream_set_paused(uint32_t, int paused) {
    if (device) SDL_PauseAudioDevice(device, paused ? 1 : 0);
}

// Runs inside the device callback, where the device lock is already held, so it takes no lock of
// its own. Until the resampler is ready it outputs silence.
void audio_producer(void *, uint8_t *bytes, int length) {
    int frames = length / 4;
    if (!audio_feed.resampler_ready) {
        std::memset(bytes, 0, size_t(length));
        return;
    }
    resampler_pull(&audio_resampler, reinterpret_cast<int16_t *>(bytes), frames);
    audio_tap_write(2, reinterpret_cast<const SpuFrame *>(bytes), frames);
}

// ---- feed ----

void audio_apply_gain(int16_t *frames, int n, float start_gain, float end_gain) {
    if (!frames || n <= 0) return;
    float step = (end_gain - start_gain) / float(n);
    for (int i = 0; i < n; i++) {
        float g = start_gain + step * float(i);
        // Clamped before the cast, since converting an out-of-range float to int16_t is undefined.
        frames[2 * i] = int16_t(std::clamp(float(frames[2 * i]) * g, -32768.0f, 32767.0f));
        frames[2 * i + 1] = int16_t(std::clamp(float(frames[2 * i + 1]) * g, -32768.0f, 32767.0f));
    }
}

// Moves one batch from the sound chip to the device, or drops it when discard is set. Frames are
// popped even when they will not be delivered, so old sound does not pile up in the chip's output.
void audio_feed_frame(bool discard) {
    bool allowed = true;
    uint32_t level = 0;
    if (!discard && device) {
        if (audio_legacy_enabled()) {
            uint32_t q = audio_stream_queued();
            level = q;
            if (q >= kLegacySkipBytes) {
                audio_log_event(AUDIO_EV_SKIP, q, 0);
                allowed = false;
            } else if (q == 0 && audio_feed.has_queued) {
                audio_feed.legacy_underruns++;
                audio_log_event(AUDIO_EV_UNDERRUN, 0, 0);
            }
        } else if (audio_feed.resampler_ready) {
            // The callback changes these values, so both are copied under the lock.
            audio_stream_lock();
            uint64_t underruns = audio_resampler.underruns;
            double buffered = audio_resampler.buffered_ms;
            audio_stream_unlock();
            // After a pause, flush or fast forward the current count becomes the new baseline, so
            // underruns from the gap are not reported.
            if (audio_feed.reprime) {
                audio_feed.reprime = false;
                audio_feed.underrun_baseline = underruns;
            } else if (underruns > audio_feed.underrun_baseline) {
                // Logs only the new ones: a baseline of 5 and a count of 8 give 3.
                audio_log_event(AUDIO_EV_UNDERRUN, uint32_t(underruns - audio_feed.underrun_baseline), 1);
                audio_feed.underrun_baseline = underruns;
            }
            level = uint32_t(buffered);
        }
    }
    // The chip is caught up first, so a flush also drops the sound due up to this moment.
    spu_sync();
    if (audio_feed.flush_request) {
        spu_out_clear();
        audio_feed.flush_request = false;
        // On the pull path the resampler keeps what it holds; only the underrun baseline is
        // renewed.
        if (!audio_legacy_enabled() || !device) {
            audio_feed.reprime = true;
        } else {
            audio_stream_clear();
            audio_feed.stream_clears++;
        }
        return;
    }
    int d = spu_out_count();
    if (d == 0) return;
    // Keeps the batch within feed_buffer: with 3000 frames waiting, 952 are discarded and 2048
    // remain.
    if (d > kFeedFrames) {
        spu_out_discard(d - kFeedFrames);
        if (discard) audio_feed.sink_drops += uint64_t(d - kFeedFrames);
        d = kFeedFrames;
    }
    audio_log_event(AUDIO_EV_RENDER, uint32_t(d), level);
    d = spu_out_pop(feed_buffer, d);
    if (discard) {
        audio_feed.sink_drops += uint64_t(d);
        audio_log_event(AUDIO_EV_SINK_DROP, uint32_t(d), 0);
        return;
    }
    if (!allowed || !device) return;
    // The fade may span several batches. With 1764 frames left and a batch of 735, the gain runs
    // from 0 to about 0.42 and 1029 frames remain; the next batch starts at 1 - 1029/1764, the
    // same 0.42. Skipped batches return above, so they use up none of the fade.
    if (audio_feed.fade_in > 0) {
        int m = std::min(audio_feed.fade_in, d);
        float f = float(audio_feed.fade_in);
        audio_apply_gain(reinterpret_cast<int16_t *>(feed_buffer), m, 1.0f - f / kFadeFrames,
                         1.0f - (f - float(m)) / kFadeFrames);
        audio_feed.fade_in -= m;
    }
    apply_volume(feed_buffer, d);
    deliver(feed_buffer, d);
}

// Follows the state set by the last audio_frame_update, so ticks between updates neither feed
// during a pause nor play during fast forward.
void audio_feed_tick() {
    switch (audio_feed.feed_state) {
    case 1: break;
    case 2: audio_feed_frame(true); break;
    default: audio_feed_frame(false); break;
    }
}

// Run once per host frame. Pause is tested first, then the delay after a pause, then discard, and
// normal play comes last.
void audio_frame_update(bool paused, bool discard) {
    audio_set_event_frame(uint32_t(host_frame_counter));
    if (paused) {
        // Once per pause, a last piece of up to 1764 frames is played out while fading to silence,
        // so the sound does not stop with a click.
        if (!audio_feed.pause_handled) {
            spu_sync();
            int n = spu_out_pop(feed_buffer, kFadeFrames);
            // Starts at the gain in force, volume included, so apply_volume is not called here.
            // With 882 fade frames left and volume 50 it is 0.5 * 0.5 = 0.25.
            float start = (1.0f - float(audio_feed.fade_in) / kFadeFrames) * float(audio_feed.master_volume) / 100.0f;
            audio_apply_gain(reinterpret_cast<int16_t *>(feed_buffer), n, start, 0.0f);
            audio_log_event(AUDIO_EV_MUTE, uint32_t(n), 0);
            deliver(feed_buffer, n);
            audio_feed.fade_in = 0;
            audio_feed.pause_handled = true;
        }
        audio_feed.feed_state = 1;
        // Reloaded on each paused call, so the delay counts from the last one.
        audio_feed.resume_countdown = 8;
        audio_feed.paused = true;
        return;
    }
    if (audio_feed.pause_handled) {
        // Eight unpaused calls pass with feed_state still 1; the ninth resumes with a fade-in. A
        // new pause during the delay does not repeat the fade-out, since pause_handled is still
        // set.
        if (audio_feed.resume_countdown > 0) {
            audio_feed.resume_countdown--;
            return;
        }
        audio_feed.paused = false;
        audio_feed.pause_handled = false;
        audio_feed.fade_in = kFadeFrames;
        audio_log_event(AUDIO_EV_UNMUTE, kFadeFrames, 0);
        audio_feed.reprime = true;
    }
    if (discard) {
        // The flag makes the mute event appear once per fast forward, not on each frame.
        if (!audio_feed.fast_forward) {
            audio_log_event(AUDIO_EV_MUTE, 0, 2);
            audio_feed.fast_forward = true;
        }
        audio_feed.feed_state = 2;
        audio_feed_frame(true);
        return;
    }
    if (audio_feed.fast_forward) {
        audio_feed.fast_forward = false;
        // When the resampler is reprimed here the fade is cancelled; otherwise a full fade-in
        // covers the jump. The unmute event records which, as 0 or 1764 frames.
        if (!audio_legacy_enabled() && rt_audio_override_active() && device && audio_feed.resampler_ready) {
            audio_stream_lock();
            resampler_reprime(&audio_resampler);
            audio_stream_unlock();
            audio_feed.fade_in = 0;
        } else {
            audio_feed.fade_in = kFadeFrames;
        }
        audio_log_event(AUDIO_EV_UNMUTE, uint32_t(audio_feed.fade_in), 2);
        audio_feed.reprime = true;
    }
    audio_feed.feed_state = 0;
    audio_feed_frame(false);
}

// Any output pointer may be null. On the pull path the result is true; otherwise it tells whether
// a device is open, and the fields that need the resampler read 0.
bool audio_get_stats(double *fill_ms, double *target_ms, uint64_t *underruns, uint64_t *overflow_drops,
                     double *correction, int *legacy, int *host_rate) {
    bool pull = !audio_legacy_enabled() && audio_feed.resampler_ready;
    if (host_rate) *host_rate = obtained.rate;
    if (pull) {
        // The device's callback changes these counters as it pulls: read
        // them under the device lock, as the feed does.
        audio_stream_lock();
        const double buffered = audio_resampler.buffered_ms, target = audio_resampler.config.target_latency_ms;
        const uint64_t under = audio_resampler.underruns, drops = audio_resampler.overflow_drops;
        const double corr = audio_resampler.correction;
        audio_stream_unlock();
        if (fill_ms) *fill_ms = buffered;
        if (target_ms) *target_ms = target;
        if (underruns) *underruns = under;
        if (overflow_drops) *overflow_drops = drops;
        if (correction) *correction = corr;
        if (legacy) *legacy = 0;
        return true;
    }
    // 176400 is the bytes per second of 44100 Hz stereo, so 35280 queued bytes give 200 ms.
    if (fill_ms) *fill_ms = device ? double(audio_stream_queued()) / 176400.0 * 1000.0 : 0;
    if (target_ms) *target_ms = 0;
    if (underruns) *underruns = audio_feed.legacy_underruns;
    if (overflow_drops) *overflow_drops = 0;
    if (correction) *correction = 0;
    if (legacy) *legacy = audio_legacy_enabled() ? 1 : 0;
    return device != 0;
}

// The device is opened first because the resampler needs its actual rate. SDL opens it paused, so
// the callback cannot pull before the resampler is set up and the resume below. Returns 0 on
// success and -1 when no device opens.
int audio_output_open(bool legacy, double buffer_ms) {
    AudioOpenRequest req{44100, 0x8010, 2, 1024, legacy ? nullptr : audio_producer, nullptr};
    AudioObtained got{};
    audio_feed.device = audio_stream_open(&req, &got);
    if (!audio_feed.device) return -1;
    audio_feed.obtained_rate = got.rate;
    if (!legacy) {
        AudioResamplerConfig c;
        audio_resampler_defaults(&c);
        c.channels = 2;
        c.input_rate = 44100.0;
        c.output_rate = double(got.rate);
        c.target_latency_ms = buffer_ms > 0 ? buffer_ms : 180.0;
        // A failed init does not fail the open: the producer then plays silence.
        if (resampler_init(&audio_resampler, &c) == 0) {
            audio_feed.resampler_ready = true;
            audio_feed.bridge_inits++;
        }
    }
    audio_tap_set_rate(2, got.rate);
    audio_stream_resume(audio_feed.device);
    std::printf("quorvanix: audio output %d Hz stereo (%s%s)\n", got.rate, legacy ? "legacy-push" : "bridge-pull",
                !legacy && !audio_feed.resampler_ready ? ", resampler unavailable: silent" : "");
    std::fflush(stdout);
    return 0;
}

void audio_output_close() {
    // The device must be closed before the resampler is freed, or the callback could still be
    // pulling from it.
    if (device) {
        audio_stream_clear();
        audio_stream_close();
    }
    resampler_free(&audio_resampler);
    audio_feed.resampler_ready = false;
    audio_feed.device = 0;
    // A tap recording asked for at start-up is written now, with the sound
    // chip caught up to the end of the run.
    spu_sync();
    audio_tap_capture_finish();
}

void audio_set_master_volume(int percent) { audio_feed.master_volume = std::clamp(percent, 0, 100); }
// Only sets a flag; the next audio_feed_frame does the clearing.
void audio_request_flush() { audio_feed.flush_request = true; }
// Returns 1 only in the paused state; fast forward, state 2, gives 0.
int audio_discard_predicate() { return audio_feed.feed_state == 1 ? 1 : 0; }

namespace {
// The configured audio buffer length (game.toml [audio] buffer_ms).
double configured_buffer_ms = 180.0;

int svc_open(int legacy) { return audio_output_open(legacy != 0 || audio_legacy_enabled(), audio_buffer_ms()); }
}  // namespace

// Takes effect at the next open, since the target latency is set only there. 0 restores the
// default of 180 ms.
void audio_set_buffer_ms(uint32_t ms) { configured_buffer_ms = ms > 0 ? double(ms) : 180.0; }

double audio_buffer_ms() {
    // The developer switch replaces the setting when it names a sane length.
    if (const char *ms = env_raw("PSX_AUDIO_BUFFER_MS")) {
        // atof gives 0 for text that is not a number, so "abc" fails the range test just as "5"
        // does, and the configured length is used.
        const double v = std::atof(ms);
        if (v >= 20.0 && v <= 1000.0) return v;
    }
    return configured_buffer_ms;
}

namespace {
void svc_stats_reset() { audio_stats_reset(); }
// Accelerated frames take the discard path, so fast forward drops its sound.
void svc_frame_update(int, int accelerated) { audio_frame_update(false, accelerated != 0); }
}  // namespace

// The core reaches these functions through the pointers in core_services, so a replacement must
// keep the same signature.
void audio_install_services() {
    core_services.audio_feed_tick = audio_feed_tick;
    core_services.audio_output_open = svc_open;
    core_services.audio_output_close = audio_output_close;
    core_services.audio_stats_reset = svc_stats_reset;
    core_services.audio_frame_update = svc_frame_update;
    core_services.audio_set_volume = audio_set_master_volume;
    // The feed tick reaches the core through the front end, which installs
    // it as the guest's audio hook (every VBlank and every sample event).
    spu_set_premix_hook(audio_discard_predicate);
    audio_tap_capture_from_env();
}
