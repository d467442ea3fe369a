// The host audio output: once per host frame the emulation thread drains the
// sound chip's output ring, applies fades and the master volume, and hands
// the frames to the resampler, which SDL's audio thread pulls through the
// device callback (pull mode, the default). With QUORVANIX_AUDIO_LEGACY the
// frames are queued to the device instead (push mode). Without a device the
// ring is still drained every frame, so guest timing never depends on a
// sound card; the frames are then dropped (or recorded by an armed tap).
#pragma once
#include <cstdint>

struct AudioOpenRequest {
    int32_t rate;
    uint32_t format;
    uint8_t channels;
    uint16_t frames;
    void (*producer)(void *user, uint8_t *bytes, int length);
    void *user;
};
struct AudioObtained {
    int32_t rate;
    uint32_t format;
    uint8_t channels;
    uint16_t frames;
};

// ---- device (SDL2 audio device with a pull callback) ----
uint32_t audio_stream_open(const AudioOpenRequest *request, AudioObtained *obtained);
void audio_stream_close();
void audio_stream_clear();
void audio_stream_lock();
void audio_stream_unlock();
int audio_stream_put(const void *frames, uint32_t bytes);
uint32_t audio_stream_queued();
int audio_stream_resume(uint32_t device);
void audio_stream_set_paused(uint32_t device, int paused);
void audio_producer(void *user, uint8_t *bytes, int length);

// ---- feed (emulation thread) ----
void audio_frame_update(bool paused, bool discard);
void audio_feed_frame(bool discard);
void audio_feed_tick();
void audio_apply_gain(int16_t *frames, int n, float start_gain, float end_gain);
bool audio_get_stats(double *fill_ms, double *target_ms, uint64_t *underruns, uint64_t *overflow_drops,
                     double *correction, int *legacy, int *host_rate);
// Start-up with SDL's audio subsystem running: opens the device, sets up the
// resampler (pull mode) and resumes; 0 on success. `buffer_ms` is the target
// latency. Shutdown: clears and closes the device, frees the resampler.
int audio_output_open(bool legacy, double buffer_ms);
// The audio buffer length the service's open uses as target latency: the
// configured length (180 ms until set; 0 restores it), or PSX_AUDIO_BUFFER_MS
// when that is set to 20..1000.
void audio_set_buffer_ms(uint32_t ms);
double audio_buffer_ms();
void audio_output_close();
bool audio_legacy_enabled();
void audio_set_master_volume(int percent);
void audio_request_flush();
// The sound chip's pre-mix gate: discard while the feed is off.
int audio_discard_predicate();
// Fills the core's audio service entries and hooks the feed to the clock.
void audio_install_services();

// Internal state readable by tests.
struct AudioFeedState {
    bool resampler_ready;
    int feed_state;  // 0 normal, 1 off, 2 discard
    int fade_in;
    bool paused, pause_handled;
    int resume_countdown;
    bool fast_forward;
    bool flush_request;
    bool reprime;
    uint64_t underrun_baseline;
    uint64_t legacy_underruns;
    bool has_queued;
    uint64_t sink_drops;
    uint64_t stream_clears, bridge_inits;
    int master_volume;
    int32_t obtained_rate;
    uint32_t device;
};
extern AudioFeedState audio_feed;
