// Instruments of the whole sound path: four taps that count the frames
// flowing past fixed points (0 SPU output, 1 CD input, 2 host device, 3 the
// voice sum), and the audio event log. Everything is written on the
// emulation thread except tap 2 in pull mode (SDL's audio thread), so the
// tap counters are atomics.
//
// For tests and diagnosis a tap can also be recorded: `audio_tap_capture_arm`
// keeps every frame that tap sees (up to a limit) in memory, and
// `audio_wav_dump` writes the recording as a 16-bit stereo WAV file. Each tap
// has its own recording. The switch PSX_AUDIO_TAP_WAV=<tap>:<path> (several
// separated by ';') arms those taps at start-up and writes the files at
// shutdown (`audio_tap_capture_finish`).
#pragma once
#include <cstdint>

#include "media/spu/spu.h"

enum AudioEventKind : uint16_t {
    AUDIO_EV_REG = 1,
    AUDIO_EV_RENDER = 2,
    AUDIO_EV_SKIP = 3,
    AUDIO_EV_UNDERRUN = 4,
    AUDIO_EV_MUTE = 5,
    AUDIO_EV_UNMUTE = 6,
    AUDIO_EV_CD_PUSH = 7,
    AUDIO_EV_DMA = 8,
    AUDIO_EV_XA_ZERO = 9,
    AUDIO_EV_SINK_DROP = 10,
    AUDIO_EV_DMA_READ = 11,
};
const char *audio_event_kind_name(uint16_t kind);

struct AudioEvent {
    uint64_t seq;
    uint64_t smp;
    uint32_t frame;
    uint16_t kind;
    uint16_t zero;
    uint32_t a, b;
};
static_assert(sizeof(AudioEvent) == 32, "AudioEvent layout");

constexpr uint32_t kAudioEventRingSize = 1u << 19;

struct AudioTapCounters {
    uint64_t frames, nonzero, audible;
    int32_t peak;
};
struct AudioTapStats {
    AudioTapCounters tap[4];
    uint64_t pump_calls, pump_skips, underruns, queue_hiwater, queue_lowater, mutes, unmutes, events_total;
};

void audio_tap_write(uint32_t tap, const SpuFrame *frames, int n);
void audio_tap_set_rate(uint32_t tap, int32_t rate);
int32_t audio_tap_rate(uint32_t tap);
uint64_t audio_tap_frames(uint32_t tap);

void audio_log_event(uint16_t kind, uint32_t a, uint32_t b);
void audio_set_event_frame(uint32_t frame);
uint32_t audio_event_ring_read(AudioEvent *out, uint32_t n);
uint64_t audio_event_total();
void audio_get_tap_stats(AudioTapStats *out);
uint64_t audio_stats_reset();

// Tap recording. Arming allocates room for `max_frames` frames and starts
// that tap's recording empty; re-arming starts over. Frames past the limit
// are not kept. Disarming stops every recording and keeps what they hold.
bool audio_tap_capture_arm(uint32_t tap, uint64_t max_frames);
void audio_tap_capture_disarm();
// Stop and drop every recording (their frames and paths).
void audio_taps_reset();
// Frames recorded by the tap armed last, and by a given tap.
uint64_t audio_tap_capture_count();
uint64_t audio_tap_capture_count_of(uint32_t tap);
// Copies up to n frames recorded by the tap armed last from `start`;
// returns the number copied.
uint64_t audio_tap_capture_read(uint64_t start, SpuFrame *out, uint64_t n);
// Writes recorded frames [start, start + count) of `tap` (count 0: all from
// start) as a WAV file at the tap's rate, replaced atomically. Returns the
// frames written, or -1 when the tap is not the one recorded, the path is
// empty, nothing was recorded or the file cannot be written.
int64_t audio_wav_dump(uint32_t tap, const char *path, uint64_t start, uint64_t count);
// Start-up: arms the recording PSX_AUDIO_TAP_WAV asks for. Shutdown: writes it.
void audio_tap_capture_from_env();
void audio_tap_capture_finish();
