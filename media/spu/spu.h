// The console's sound chip: 512 KiB of sound RAM, the register window at
// 0x1F801C00-0x1F801FFF, the transfer port used by the CPU and DMA channel 4,
// 24 ADPCM voices (48 record slots; 24-47 only from a saved state), the
// mixer with reverb, capture buffers and the CD audio input ring, and the
// ring of finished 44100 Hz frames the host audio feed drains.
//
// Time is lazy: the chip makes one stereo frame per 768 guest cycles and is
// caught up (`spu_sync`) whenever something observes it. Emulation thread
// only; nothing here takes a lock.
#pragma once
#include <cstddef>
#include <cstdint>

struct SpuFrame {
    int16_t l, r;
};

struct SpuSweep {
    int16_t level;
    uint32_t counter;
};

struct SpuVoice {
    int32_t active;
    int32_t address;  // next block to fetch, 19 bits
    int32_t repeat;   // where a loop-end block jumps to
    int32_t bank;     // 0 sound RAM, 1-31 extra sample bank
    int32_t pending_bank;
    // The interpolation window: [0..2] samples 25..27 of the block before,
    // [3..30] the current block's 28 samples.
    int16_t window[31];
    int32_t sample_index;
    uint32_t pitch_counter;  // 12-bit fraction
    int16_t hist[2];         // ADPCM history, newest first
    uint8_t block_flags;
    int16_t env_level;
    int32_t env_counter;
    uint8_t env_phase;  // 0 attack, 1 decay, 2 sustain, 3 release
};

// One SPU event log record (32 bytes).
struct SpuEvent {
    uint64_t seq;
    uint32_t frame;
    uint8_t kind;
    uint8_t voice;
    uint16_t pitch;
    uint32_t addr;
    uint16_t adsr_lo, adsr_hi;
    uint16_t vol_l, vol_r;
};
static_assert(sizeof(SpuEvent) == 32, "SpuEvent layout");

enum SpuEventKind : uint8_t {
    SPU_EV_KEYON = 1,
    SPU_EV_KEYOFF = 2,
    SPU_EV_END_STOP = 3,
    SPU_EV_END_LOOP = 4,
    SPU_EV_IRQ = 5,
};
const char *spu_event_kind_name(uint8_t kind);

constexpr uint32_t kSpuRamSize = 0x80000;
constexpr uint32_t kSpuCyclesPerFrame = 768;
constexpr uint32_t kSpuOutRingFrames = 16384;
constexpr uint32_t kSpuCdRingFrames = 352800;
constexpr uint32_t kSpuEventRingSize = 1u << 20;
constexpr uint32_t kSpuMixChunk = 2048;

// ---- the core's entries ----
void spu_install_services();
void spu_reset();
uint16_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
uint32_t spu_dma_read_word();
void spu_dma_write_word(uint32_t word);
uint16_t spu_get_control();
void spu_sync();
void spu_irq_check(uint32_t address, uint32_t length);
// Asked once per catch-up; non-zero discards the frames of that catch-up.
void spu_set_premix_hook(int (*fn)());
// The same gate under the name start-up uses for it.
void spu_set_output_gate(int (*fn)());

// ---- output ring ----
int spu_out_count();
int spu_out_pop(SpuFrame *frames, int n);
void spu_out_discard(int n);
void spu_out_clear();
uint64_t spu_out_dropped();

// ---- event log ----
void spu_log_event(uint8_t kind, uint32_t voice, uint32_t addr);
uint32_t spu_event_ring_read(SpuEvent *out, uint32_t n);
uint64_t spu_event_ring_total();
void spu_event_ring_clear();

// ---- sound RAM ----
uint8_t *spu_ram_ptr();
uint32_t spu_ram_size();
uint32_t spu_ram_read(uint32_t position, uint8_t *out, uint32_t length);

// ---- voices ----
// One output frame of voices 0..n-1: sweeps stepped, each voice sampled
// (with its pitch modulated by the one before), weighted by its volumes
// into the dry sums and, for reverb-enabled voices, the wet sums. The
// register masks are the block's (they cannot change inside a mix).
struct SpuVoiceSums {
    int32_t dry_l, dry_r, wet_l, wet_r;
    int16_t out1, out3;  // voice 1 and 3 for the capture buffers
};
void spu_voices_frame(int n, uint32_t eon, uint32_t non, uint32_t pmon, bool capture, SpuVoiceSums &sums);
// The same for a whole block of up to kSpuMixChunk frames at once, voice by
// voice, for when nothing in the block can observe the order: no SPU
// interrupt armed and no shadow capture. `noise` holds the noise level of
// each frame. The voices' end events are logged in frame order. False when
// a voice fetched from sound RAM the mixer writes during the block (the
// capture buffers, the reverb work area): the voices are then as before
// and the block must be mixed frame by frame.
struct SpuVoiceBlock {
    int32_t dry_l[kSpuMixChunk], dry_r[kSpuMixChunk], wet_l[kSpuMixChunk], wet_r[kSpuMixChunk];
    int16_t out1[kSpuMixChunk], out3[kSpuMixChunk];
};
// Blocks mixed voice by voice, and blocks that fell back to frame by frame
// after a guarded fetch, since start-up.
void spu_mix_path_counts(uint64_t *by_voice, uint64_t *fallbacks);
bool spu_voices_block(int n, int count, uint32_t eon, uint32_t non, uint32_t pmon, const int16_t *noise,
                      SpuVoiceBlock &block);
void spu_key_on(uint32_t mask);
void spu_key_off(uint32_t mask);
int16_t spu_voice_sample(int v, int16_t prev_out);
void spu_decode_block(int v);
void spu_adsr_step(int v, SpuVoice &voice);
void spu_sweep_step(SpuSweep &sweep, uint16_t reg);
void spu_noise_step(uint16_t spucnt);
// `count` noise steps, the level before each kept in `levels`.
void spu_noise_block(uint16_t spucnt, int count, int16_t *levels);
extern const int16_t spu_gauss_table[512];
// One ADPCM block (16 bytes) to 28 samples with the given history (newest
// first), which is updated; the decoder the voices use.
void spu_adpcm_decode(const uint8_t block[16], int16_t hist[2], int16_t out[28]);

// ---- mixer, reverb, CD input ----
void spu_mix(SpuFrame *frames, int count);
void spu_reverb(int32_t in_l, int32_t in_r, bool write_enable);
void spu_cdin_push(const SpuFrame *frames, int count);
void spu_cdin_reset();
void spu_set_mod_hook(void (*fn)(SpuFrame *frames, int count));

// ---- saved state ----
uint32_t spu_state_size();
bool spu_state_size_ok(uint32_t size);
void spu_state_save(uint8_t *out);
bool spu_state_load(const uint8_t *data, uint32_t size);
uint32_t spu_cdin_state_size();
void spu_cdin_state_save(uint8_t *out);
bool spu_cdin_state_load(const uint8_t *data, uint32_t size);

// ---- snapshots for the debug server ----
struct SpuRenderStats {
    uint16_t ctrl;
    uint32_t active_mask;
    int16_t main_l, main_r;
    int16_t cd_l, cd_r;
    uint32_t key_on_count;
    uint64_t render_frames, nonzero_frames;
    int32_t last_peak, peak;
    uint32_t cd_frames;
    uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;
};
struct SpuStatusSnapshot {
    uint16_t ctrl;
    uint16_t main_vol_l, main_vol_r;
    uint32_t kon, koff, pmon, non, eon, endx, active_mask;
    uint8_t irq_flag, reverb_on;
    uint32_t irq_addr, reverb_mbase, reverb_cur, capture_pos;
    uint16_t noise_lfsr;
    uint32_t sweep_l_mask, sweep_r_mask, sweep_main;
};
struct SpuVoiceSnapshot {
    int32_t active;
    uint16_t vol_l, vol_r, pitch, start, adsr_lo, adsr_hi, loop;
    uint32_t cur_addr, repeat_addr;
    uint8_t flags, sample_idx;
    uint16_t phase;
    int16_t env;
    uint16_t env_phase;
    int16_t vol_cur_l, vol_cur_r;
};
void spu_get_render_stats(SpuRenderStats *out);
void spu_get_status(SpuStatusSnapshot *out);
void spu_get_voice(int voice, SpuVoiceSnapshot *out);

// ---- float shadow mixer ----
struct SpuHqStats {
    int32_t enabled, proven;
    uint64_t reverts;
    float correlation, level_ratio, gain;
    char message[160];
};
bool spu_shadow_enabled();
void spu_shadow_set_enabled(bool flag);
void spu_shadow_reset();
void spu_shadow_mix(SpuFrame *frames, int count);
void spu_hq_get_stats(SpuHqStats *out);
