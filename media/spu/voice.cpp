// The 24 voices (48 record slots): key on/off, ADPCM block decoding, the
// 4-point Gaussian interpolation, pitch with modulation, the ADSR envelope,
// the volume sweeps and the noise generator.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/spu/spu_state.h"
#include "media/spu/spu_ref.h"

// The sound chip's interpolation table (hardware values).
const int16_t spu_gauss_table[512] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 1,
    1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5,
    5, 6, 7, 7, 8, 9, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 21, 22, 24, 25, 27, 28, 30,
    32, 33, 35, 37, 39, 41, 44, 46, 48, 51, 53, 56,
    58, 61, 64, 67, 70, 73, 77, 80, 84, 87, 91, 95,
    99, 103, 107, 111, 116, 120, 125, 130, 135, 140, 145, 150,
    156, 161, 167, 173, 179, 186, 192, 199, 205, 212, 219, 227,
    234, 242, 250, 257, 266, 274, 283, 291, 300, 309, 319, 328,
    338, 348, 358, 369, 379, 390, 401, 412, 424, 436, 448, 460,
    473, 485, 498, 512, 525, 539, 553, 567, 582, 597, 612, 627,
    643, 659, 675, 692, 708, 726, 743, 761, 779, 797, 816, 835,
    854, 874, 894, 914, 935, 956, 977, 999, 1020, 1043, 1066, 1089,
    1112, 1136, 1160, 1184, 1209, 1234, 1260, 1286, 1312, 1339, 1366, 1394,
    1422, 1450, 1479, 1508, 1537, 1567, 1598, 1628, 1660, 1691, 1723, 1756,
    1789, 1822, 1856, 1890, 1924, 1959, 1995, 2031, 2067, 2104, 2141, 2179,
    2217, 2256, 2295, 2334, 2374, 2415, 2456, 2497, 2539, 2582, 2624, 2668,
    2712, 2756, 2801, 2846, 2892, 2938, 2985, 3032, 3079, 3128, 3176, 3225,
    3275, 3325, 3376, 3427, 3479, 3531, 3584, 3637, 3691, 3745, 3799, 3855,
    3910, 3967, 4023, 4081, 4138, 4197, 4255, 4315, 4374, 4435, 4495, 4557,
    4619, 4681, 4744, 4807, 4871, 4935, 5000, 5065, 5131, 5197, 5264, 5332,
    5399, 5468, 5536, 5606, 5676, 5746, 5817, 5888, 5959, 6032, 6104, 6177,
    6251, 6325, 6400, 6475, 6550, 6626, 6702, 6779, 6856, 6934, 7012, 7091,
    7170, 7249, 7329, 7409, 7490, 7571, 7653, 7735, 7817, 7900, 7983, 8066,
    8150, 8234, 8319, 8404, 8489, 8575, 8661, 8748, 8834, 8922, 9009, 9097,
    9185, 9273, 9362, 9451, 9541, 9630, 9720, 9811, 9901, 9992, 10083, 10174,
    10266, 10358, 10450, 10542, 10635, 10727, 10820, 10913, 11007, 11100, 11194, 11288,
    11382, 11476, 11571, 11665, 11760, 11855, 11950, 12045, 12140, 12236, 12331, 12427,
    12522, 12618, 12714, 12809, 12905, 13001, 13097, 13193, 13289, 13385, 13481, 13577,
    13673, 13769, 13865, 13961, 14056, 14152, 14248, 14343, 14439, 14534, 14630, 14725,
    14820, 14915, 15010, 15104, 15199, 15293, 15387, 15481, 15575, 15669, 15762, 15855,
    15948, 16041, 16133, 16226, 16317, 16409, 16500, 16592, 16682, 16773, 16863, 16953,
    17042, 17131, 17220, 17308, 17396, 17484, 17571, 17658, 17744, 17830, 17916, 18001,
    18086, 18170, 18254, 18337, 18420, 18502, 18584, 18665, 18746, 18826, 18905, 18985,
    19063, 19141, 19219, 19295, 19372, 19447, 19522, 19597, 19671, 19744, 19816, 19888,
    19959, 20030, 20100, 20169, 20238, 20306, 20373, 20439, 20505, 20570, 20634, 20698,
    20760, 20822, 20884, 20944, 21004, 21063, 21121, 21178, 21235, 21290, 21345, 21399,
    21452, 21505, 21556, 21607, 21657, 21706, 21754, 21801, 21848, 21893, 21938, 21982,
    22025, 22066, 22107, 22148, 22187, 22225, 22262, 22299, 22334, 22369, 22402, 22435,
    22467, 22498, 22527, 22556, 22584, 22611, 22637, 22662, 22686, 22709, 22731, 22752,
    22772, 22791, 22809, 22826, 22842, 22857, 22872, 22885, 22897, 22908, 22918, 22927,
    22935, 22942, 22948, 22953, 22957, 22960, 22962, 22963,
};

namespace {

constexpr int32_t kFilter0[5] = {0, 60, 115, 98, 122};
constexpr int32_t kFilter1[5] = {0, 0, -52, -55, -60};

struct ExtraBank {
    uint8_t *data;
    uint32_t length;
};
ExtraBank spu_extra_banks[32];  // entries 1-31 used

// While a block is mixed voice by voice, the sound RAM the mixer itself
// writes during the block (the capture buffers below 0x1000, and the reverb
// work area when reverb writes are on) may not be read by a voice: it would
// see the block's end state instead of each frame's. A fetch there marks
// the block, which is then mixed again frame by frame.
bool guarding_fetches = false;
bool guarded_fetch_seen = false;
uint32_t guard_high = kSpuRamSize;

const uint8_t kSilentBlock[16] = {0x00, 0x01};

// Steps 1-4 of an envelope step: the level change and the counter increment
// for rate r. `limit` is the rate at and above which nothing advances.
inline void envelope_params(int r, bool decrease, bool exponential, int32_t level, int limit, int32_t &step,
                            int32_t &increment) {
    int32_t base = decrease ? (r & 3) - 8 : 7 - (r & 3);
    increment = 0x8000;
    if (r < 44) {
        step = base * (1 << (11 - (r >> 2)));
    } else if (r >= 48) {
        step = base;
        increment = 0x8000 >> ((r >> 2) - 11);
    } else {
        step = base;
    }
    if (exponential && decrease) {
        step = (step * level) >> 15;
    } else if (exponential && (level & 0x7FFF) >= 0x6000) {
        if (r < 40) step >>= 2;
        else if (r >= 44) increment >>= 2;
        else {
            step >>= 1;
            increment >>= 1;
        }
    }
    if (increment == 0 && r < limit) increment = 1;
}

// The envelope's rate parameters for one phase and register pair, worked
// out when they change rather than every frame. For exponential decrease
// the step still scales with the level; for exponential increase the
// parameters above level 0x6000 are kept beside the ones below.
struct EnvParams {
    uint64_t key;  // 1 << 63 | phase | ADSR low << 8 | ADSR high << 24; 0 for none
    int32_t step, increment;
    int32_t step_hi, increment_hi;
    int32_t target;
    bool exp_decrease, exp_increase;
};
EnvParams env_cache[48];

}  // namespace

void spu_banks_release() {
    for (ExtraBank &b : spu_extra_banks) {
        std::free(b.data);
        b = ExtraBank{};
    }
}

void spu_voices_reset() {
    for (EnvParams &p : env_cache) p.key = 0;
    std::memset(s.voices, 0, sizeof s.voices);
    std::memset(s.voice_sweep, 0, sizeof s.voice_sweep);
    s.noise_level = 0;
    s.noise_timer = 0;
}

void spu_key_on(uint32_t mask) {
    for (int v = 0; v < 24; v++) {
        if (!(mask & (1u << v))) continue;
        SpuVoice &vc = s.voices[v];
        const uint16_t *vr = spu_voice_regs(v);
        s.key_on_count++;
        int32_t bank = vc.pending_bank;
        vc = SpuVoice{};
        vc.bank = bank;
        vc.active = 1;
        vc.address = int32_t(vr[SPU_V_START] & 0xFFFE) * 8;
        vc.repeat = int32_t(vr[SPU_V_REPEAT] & 0xFFFE) * 8;
        vc.sample_index = 28;
        s.endx &= ~(1u << v);
        spu_log_event(SPU_EV_KEYON, uint32_t(v), uint32_t(vc.address));
    }
}

void spu_key_off(uint32_t mask) {
    for (int v = 0; v < 24; v++) {
        if (!(mask & (1u << v)) || !s.voices[v].active) continue;
        SpuVoice &vc = s.voices[v];
        spu_log_event(SPU_EV_KEYOFF, uint32_t(v), uint32_t(vc.address));
        vc.env_phase = 3;
        vc.env_counter = 0;
    }
}

void spu_adpcm_decode(const uint8_t block[16], int16_t hist[2], int16_t out[28]) {
    int filter = block[0] >> 4;
    if (filter > 4) filter = 0;
    int shift = block[0] & 0xF;
    if (shift > 12) shift = 12;
    const int32_t f0 = kFilter0[filter], f1 = kFilter1[filter];
    int32_t h0 = hist[0], h1 = hist[1];
    // Two samples per byte, low nibble first; (nibble << 12) comes from
    // moving the nibble to the top and shifting back arithmetically.
    for (int b = 0; b < 14; b++) {
        const uint32_t byte = block[2 + b];
        int32_t v = ((int32_t(byte << 28) >> 16) >> shift) + ((h0 * f0 + h1 * f1 + 32) >> 6);
        v = spu_sat16(v);
        h1 = h0;
        h0 = v;
        out[2 * b] = int16_t(v);
        v = ((int32_t((byte >> 4) << 28) >> 16) >> shift) + ((h0 * f0 + h1 * f1 + 32) >> 6);
        v = spu_sat16(v);
        h1 = h0;
        h0 = v;
        out[2 * b + 1] = int16_t(v);
    }
    hist[0] = int16_t(h0);
    hist[1] = int16_t(h1);
}

void spu_decode_block(int v) {
    SpuVoice &vc = s.voices[v];
    uint32_t a = uint32_t(vc.address) & 0x7FFFF;
    if (a + 16 > kSpuRamSize) a = 0;
    const uint8_t *block;
    if (vc.bank == 0) {
        spu_irq_check(a, 16);
        block = s.ram + a;
        if (guarding_fetches && (a < 0x1000 || a + 16 > guard_high)) guarded_fetch_seen = true;
    } else if (vc.bank > 0 && vc.bank < 32 && spu_extra_banks[vc.bank].data && spu_extra_banks[vc.bank].length >= 16 &&
               a <= spu_extra_banks[vc.bank].length - 16) {
        block = spu_extra_banks[vc.bank].data + a;
    } else {
        block = kSilentBlock;
    }
    vc.window[0] = vc.window[28];
    vc.window[1] = vc.window[29];
    vc.window[2] = vc.window[30];
    spu_adpcm_decode(block, vc.hist, vc.window + 3);
    uint8_t flags = block[1];
    if (flags & 4) {
        vc.repeat = int32_t(a);
        if (v <= 23) s.regs[v * 8 + SPU_V_REPEAT] = uint16_t(a >> 3);
    }
    vc.block_flags = flags;
    vc.address = int32_t((a + 16) & 0x7FFFF);
    if ((flags & 1) && v <= 23) s.endx |= 1u << v;
}

namespace {

void env_params_fill(EnvParams &p, uint8_t phase, uint16_t a1, uint16_t a2) {
    int r;
    bool decrease, exponential;
    int limit = 0x7F;
    switch (phase) {
    case 0:
        r = (a1 >> 8) & 0x7F;
        decrease = false;
        exponential = (a1 & 0x8000) != 0;
        p.target = 0x7FFF;
        break;
    case 1:
        r = ((a1 >> 4) & 0xF) * 4;
        decrease = true;
        exponential = true;
        p.target = 0;
        break;
    case 2:
        r = (a2 >> 6) & 0x7F;
        decrease = (a2 & 0x4000) != 0;
        exponential = (a2 & 0x8000) != 0;
        p.target = decrease ? 0 : 0x7FFF;
        break;
    default:
        r = (a2 & 0x1F) * 4;
        decrease = true;
        exponential = (a2 & 0x20) != 0;
        p.target = 0;
        limit = 0x7C;
        break;
    }
    p.exp_decrease = exponential && decrease;
    p.exp_increase = exponential && !decrease;
    // The level only matters through the two cases above: the base step for
    // exponential decrease (scaled per frame), and the 0x6000 threshold.
    envelope_params(r, decrease, p.exp_increase, 0, limit, p.step, p.increment);
    envelope_params(r, decrease, p.exp_increase, 0x6000, limit, p.step_hi, p.increment_hi);
}

[[gnu::always_inline]] inline void adsr_step(int v, SpuVoice &vc, const uint16_t *vr) {
    const uint16_t a1 = vr[SPU_V_ADSR_LO], a2 = vr[SPU_V_ADSR_HI];
    if (vc.env_phase == 0 && vc.env_level == 0x7FFF) vc.env_phase = 1;
    const uint64_t key = uint64_t(1) << 63 | uint64_t(vc.env_phase) | uint64_t(a1) << 8 | uint64_t(a2) << 24;
    EnvParams &p = env_cache[v];
    if (p.key != key) {
        env_params_fill(p, vc.env_phase, a1, a2);
        p.key = key;
    }
    int32_t step = p.step, increment = p.increment;
    if (p.exp_decrease) {
        step = (step * vc.env_level) >> 15;
    } else if (p.exp_increase && (vc.env_level & 0x7FFF) >= 0x6000) {
        step = p.step_hi;
        increment = p.increment_hi;
    }
    vc.env_counter += increment;
    if (!(vc.env_counter & 0x8000)) return;
    vc.env_counter = 0;
    int16_t old = vc.env_level;
    int16_t level = int16_t(uint16_t(int32_t(old) + step));
    if (vc.env_phase == 0) {
        if (level < 0 && old >= 0) level = 0x7FFF;
    } else if (level < 0) {
        level = int16_t(p.target);
    }
    vc.env_level = level;
    if (vc.env_phase == 1 && uint16_t(level) < uint32_t(((a1 & 0xF) + 1) * 0x800)) vc.env_phase = 2;
}

}  // namespace

void spu_adsr_step(int v, SpuVoice &vc) { adsr_step(v, vc, spu_voice_regs(v)); }


void spu_sweep_step(SpuSweep &sweep, uint16_t reg) {
    if (!(reg & 0x8000)) return;
    int r = reg & 0x7F;
    bool exponential = (reg & 0x4000) != 0;
    bool decrease = (reg & 0x2000) != 0;
    bool negative = (reg & 0x1000) != 0;
    int32_t m = sweep.level;
    if (negative) m = -m;
    m = m < 0 ? 0 : (m > 0x7FFF ? 0x7FFF : m);
    int32_t step, increment;
    envelope_params(r, decrease, exponential, m, 0x7F, step, increment);
    sweep.counter += uint32_t(increment);
    if (!(sweep.counter & 0x8000)) return;
    sweep.counter = 0;
    m += step;
    m = m < 0 ? 0 : (m > 0x7FFF ? 0x7FFF : m);
    sweep.level = int16_t(negative ? -m : m);
}

namespace {
// The noise generator: a timer that clocks a 16-bit shift register at the
// rate SPUCNT's noise shift and step select.
[[gnu::always_inline]] inline void noise_step(uint16_t spucnt) {
    uint32_t shift = (spucnt >> 10) & 0xF;
    uint32_t step = ((spucnt >> 8) & 3) + 4;
    if (shift == 15) step = 4;
    uint32_t c = s.noise_timer & 0x3FFF;
    uint32_t p = (s.noise_timer >> 14) & 7;
    uint32_t unit = 1u << shift;
    uint32_t c2 = (c & ~(unit - 1) & 0x3FFF) + unit;
    uint32_t p2 = p + (c2 >> 14) * step;
    s.noise_timer = ((p2 & 7) << 14) | (c2 & 0x3FFF);
    if (p2 >= 8) {
        uint16_t l = s.noise_level;
        uint16_t bit = uint16_t(1 ^ (l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10)) & 1;
        s.noise_level = uint16_t((l << 1) | bit);
    }
}
}  // namespace

void spu_noise_step(uint16_t spucnt) { noise_step(spucnt); }

void spu_noise_block(uint16_t spucnt, int count, int16_t *levels) {
    for (int k = 0; k < count; k++) {
        levels[k] = int16_t(s.noise_level);
        noise_step(spucnt);
    }
}

namespace {

// One voice's output for this frame: `noise` and `modulated` are its bits
// of the noise and pitch-modulation registers (never modulated: voice 0,
// which has no voice before it, and the extended voices), `shadow` whether
// the shadow mixer captures.
// End-of-sample events met while a block is mixed voice by voice are held
// with their frame and logged in frame order afterwards, as a frame-by-frame
// mix would have logged them. At most one block fetch happens per voice and
// frame, and fetches are at least seven frames apart.
struct HeldEvent {
    uint32_t key;  // frame << 8 | voice
    uint32_t addr;
    uint8_t kind;
};
constexpr uint32_t kHeldEvents = 48 * (kSpuMixChunk / 7 + 1);
HeldEvent held_events[kHeldEvents];
uint32_t held_count = 0;
bool holding_events = false;
uint32_t holding_frame = 0;

inline void log_end_event(uint8_t kind, int v, uint32_t addr) {
    if (holding_events && held_count < kHeldEvents) {
        held_events[held_count++] = HeldEvent{holding_frame << 8 | uint32_t(v), addr, kind};
        return;
    }
    spu_log_event(kind, uint32_t(v), addr);
}

// The end of a voice's block: the finished block's loop flags act (jump to
// the repeat address, or stop the voice), then the next block is decoded.
[[gnu::noinline]] void voice_next_block(int v, SpuVoice &vc) {
    if (vc.block_flags & 1) {
        vc.address = vc.repeat & 0x7FFFF;
        if (vc.block_flags & 2) {
            if (vc.active) log_end_event(SPU_EV_END_LOOP, v, uint32_t(vc.repeat));
        } else {
            if (vc.active) log_end_event(SPU_EV_END_STOP, v, uint32_t(vc.address));
            vc.env_phase = 3;
            vc.env_counter = 0;
            vc.env_level = 0;
        }
    }
    spu_decode_block(v);
    vc.sample_index -= 28;
}

[[gnu::always_inline]] inline int16_t voice_sample(int v, int16_t prev_out, bool noise, bool modulated, bool shadow,
                                                   int16_t noise_value) {
    SpuVoice &vc = s.voices[v];
    const uint16_t *vr = spu_voice_regs(v);
    if (!vc.active && (v >= 24 || (vr[SPU_V_PITCH] == 0 && vc.sample_index < 28))) return 0;

    if (vc.sample_index >= 28) voice_next_block(v, vc);

    int32_t raw = 0;
    if (vc.active) {
        if (noise) {
            raw = noise_value;
        } else {
            // Samples index-3 .. index of the window (index-3 reaches back
            // into the block before).
            const int i = int((vc.pitch_counter >> 4) & 0xFF);
            const int16_t *w = vc.window + vc.sample_index;
            int32_t sum = spu_gauss_table[0xFF - i] * w[0] + spu_gauss_table[0x1FF - i] * w[1] +
                          spu_gauss_table[0x100 + i] * w[2] + spu_gauss_table[i] * w[3];
            raw = int16_t(sum >> 15);
        }
    }
    int32_t product = int32_t(vc.env_level) * raw;
    int16_t out = product > 0x3FFFFFFF ? int16_t(0x7FFF) : product < -0x40000000 ? int16_t(-0x8000) : int16_t(product >> 15);

    if (vc.active) {
        if (shadow) {
            SpuShadowSlot &slot = g_spu_shadow_frames[s.shadow_count].voice[v];
            const int16_t *b = vc.window + 3;
            int idx = vc.sample_index;
            slot.s[0] = b[idx > 0 ? idx - 1 : 0];
            slot.s[1] = b[idx < 28 ? idx : 27];
            slot.s[2] = b[idx + 1 < 28 ? idx + 1 : 27];
            slot.s[3] = b[idx + 2 < 28 ? idx + 2 : 27];
            slot.frac = float(vc.pitch_counter) / 4096.0f;
            slot.env = uint16_t(vc.env_level);
            slot.used = 1;
        }
        adsr_step(v, vc, vr);
    }
    if (vc.env_phase == 3 && vc.env_level == 0) vc.active = 0;

    uint32_t step = vr[SPU_V_PITCH];
    if (modulated)
        step = uint32_t(((int32_t(prev_out) + 0x8000) * int32_t(int16_t(step))) >> 15) & 0xFFFF;
    if (step > 0x3FFF) step = 0x4000;
    vc.pitch_counter += step;
    vc.sample_index += int32_t(vc.pitch_counter >> 12);
    vc.pitch_counter &= 0xFFF;
    return out;
}

inline uint32_t reg_pair(uint32_t lo) { return uint32_t(s.regs[lo]) | uint32_t(s.regs[lo + 1]) << 16; }

inline bool voice_noise(int v, uint32_t non) { return v < 24 ? (non >> v) & 1 : (s.ext_flags[v - 24] & 1); }
inline bool voice_modulated(int v, uint32_t pmon) { return v >= 1 && v < 24 && ((pmon >> v) & 1); }

inline bool shadow_capture_on() {
    return s.shadow_capturing && s.shadow_count < kSpuMixChunk && g_spu_shadow_frames;
}

}  // namespace

int16_t spu_voice_sample(int v, int16_t prev_out) {
    return voice_sample(v, prev_out, voice_noise(v, reg_pair(SPU_R_NON_LO)), voice_modulated(v, reg_pair(SPU_R_PMON_LO)),
                        shadow_capture_on(), int16_t(s.noise_level));
}

namespace {

// The frame loop for 24 voices or, from a 48-voice saved state, 48.
template <bool kExtended>
void voices_frame(uint32_t eon, uint32_t non, uint32_t pmon, bool capture, SpuVoiceSums &sums) {
    constexpr int n = kExtended ? 48 : 24;
    const bool shadow = shadow_capture_on();
    int32_t dry_l = 0, dry_r = 0, wet_l = 0, wet_r = 0;
    int16_t prev = 0;
    for (int v = 0; v < n; v++) {
        const uint16_t *vr = kExtended ? spu_voice_regs(v) : &s.regs[v * 8];
        const uint16_t reg_l = vr[SPU_V_VOL_L], reg_r = vr[SPU_V_VOL_R];
        SpuSweep *sweep = s.voice_sweep[v];
        if (reg_l & 0x8000) spu_sweep_step(sweep[0], reg_l);
        if (reg_r & 0x8000) spu_sweep_step(sweep[1], reg_r);
        const int16_t out =
            voice_sample(v, prev, voice_noise(v, non), voice_modulated(v, pmon), shadow, int16_t(s.noise_level));
        prev = out;
        if (v == 1) sums.out1 = out;
        if (v == 3) sums.out3 = out;
        const int32_t vol_l = spu_current_volume(reg_l, sweep[0]);
        const int32_t vol_r = spu_current_volume(reg_r, sweep[1]);
        if (capture) {
            SpuShadowSlot &slot = g_spu_shadow_frames[s.shadow_count].voice[v];
            slot.vol_l = int16_t(vol_l >> 1);
            slot.vol_r = int16_t(vol_r >> 1);
        }
        if (out != 0) {
            const int32_t al = (vol_l * out) >> 15, ar = (vol_r * out) >> 15;
            dry_l += al;
            dry_r += ar;
            const bool wet = (!kExtended || v < 24) ? (eon >> v) & 1 : (s.ext_flags[v - 24] & 2);
            if (wet) {
                wet_l += al;
                wet_r += ar;
            }
        }
    }
    sums.dry_l = dry_l;
    sums.dry_r = dry_r;
    sums.wet_l = wet_l;
    sums.wet_r = wet_r;
}

}  // namespace

void spu_voices_frame(int n, uint32_t eon, uint32_t non, uint32_t pmon, bool capture, SpuVoiceSums &sums) {
    if (n > 24) voices_frame<true>(eon, non, pmon, capture, sums);
    else voices_frame<false>(eon, non, pmon, capture, sums);
}

namespace {

// Per-voice outputs of the block: the voice before (for pitch modulation)
// and the current one, swapped as the voices go by.
alignas(16) int16_t block_out_a[kSpuMixChunk + 8], block_out_b[kSpuMixChunk + 8];
// Per-frame volumes of a sweeping voice.
alignas(16) int16_t block_vol_l[kSpuMixChunk + 8], block_vol_r[kSpuMixChunk + 8];
// Weighted sums of the voices outside the reverb; the block's dry sums are
// these plus the reverb voices' sums (integer sums, so the order of adding
// does not change them).
alignas(16) int32_t dry_only_l[kSpuMixChunk + 8], dry_only_r[kSpuMixChunk + 8];

// The interpolation weights of each of the 256 fraction steps, in the order
// of the four window samples they multiply (oldest first).
struct GaussTaps {
    alignas(8) int16_t g[4];
};
const auto gauss_taps = [] {
    struct Table {
        GaussTaps t[256];
    } table{};
    for (int i = 0; i < 256; i++) {
        table.t[i].g[0] = spu_gauss_table[0xFF - i];
        table.t[i].g[1] = spu_gauss_table[0x1FF - i];
        table.t[i].g[2] = spu_gauss_table[0x100 + i];
        table.t[i].g[3] = spu_gauss_table[i];
    }
    return table;
}();

// The four-tap sum for window samples w[0..3] at fraction step i, as the
// chip forms it (32-bit products and sum; no term can overflow).
inline int32_t gauss_sum(const int16_t *w, uint32_t i) {
    const int16_t *g = gauss_taps.t[i].g;
#if defined(__SSE2__)
    uint64_t wv, gv;
    std::memcpy(&wv, w, 8);
    std::memcpy(&gv, g, 8);
    __m128i p = _mm_madd_epi16(_mm_cvtsi64_si128(int64_t(wv)), _mm_cvtsi64_si128(int64_t(gv)));
    p = _mm_add_epi32(p, _mm_srli_si128(p, 4));
    return _mm_cvtsi128_si32(p);
#else
    return int32_t(g[0]) * w[0] + int32_t(g[1]) * w[1] + int32_t(g[2]) * w[2] + int32_t(g[3]) * w[3];
#endif
}

// acc_l[k] += (vol_l × out[k]) >> 15 and the same for the right side, for
// k < count; the volumes are constant or, with kPerFrame, per frame.
template <bool kPerFrame>
void accumulate(const int16_t *__restrict out, int count, int16_t vol_l, int16_t vol_r, const int16_t *__restrict vols_l,
                const int16_t *__restrict vols_r, int32_t *__restrict acc_l, int32_t *__restrict acc_r) {
    int k = 0;
#if defined(__SSE2__)
    __m128i vl = _mm_set1_epi16(vol_l), vr = _mm_set1_epi16(vol_r);
    for (; k + 8 <= count; k += 8) {
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out + k));
        if (kPerFrame) {
            vl = _mm_loadu_si128(reinterpret_cast<const __m128i *>(vols_l + k));
            vr = _mm_loadu_si128(reinterpret_cast<const __m128i *>(vols_r + k));
        }
        // Exact 32-bit products from the low and high halves of the 16-bit ones.
        const __m128i ll = _mm_mullo_epi16(o, vl), lh = _mm_mulhi_epi16(o, vl);
        const __m128i rl = _mm_mullo_epi16(o, vr), rh = _mm_mulhi_epi16(o, vr);
        __m128i *al = reinterpret_cast<__m128i *>(acc_l + k), *ar = reinterpret_cast<__m128i *>(acc_r + k);
        _mm_storeu_si128(al, _mm_add_epi32(_mm_loadu_si128(al), _mm_srai_epi32(_mm_unpacklo_epi16(ll, lh), 15)));
        _mm_storeu_si128(al + 1, _mm_add_epi32(_mm_loadu_si128(al + 1), _mm_srai_epi32(_mm_unpackhi_epi16(ll, lh), 15)));
        _mm_storeu_si128(ar, _mm_add_epi32(_mm_loadu_si128(ar), _mm_srai_epi32(_mm_unpacklo_epi16(rl, rh), 15)));
        _mm_storeu_si128(ar + 1, _mm_add_epi32(_mm_loadu_si128(ar + 1), _mm_srai_epi32(_mm_unpackhi_epi16(rl, rh), 15)));
    }
#endif
    for (; k < count; k++) {
        const int32_t l = kPerFrame ? vols_l[k] : vol_l, r = kPerFrame ? vols_r[k] : vol_r;
        acc_l[k] += (l * out[k]) >> 15;
        acc_r[k] += (r * out[k]) >> 15;
    }
}

// Frames of a voice whose envelope level stays put and that needs no new
// block: only the interpolation at the stepped positions and the envelope
// product remain. `position` is sample index × 4096 + pitch counter.
void steady_run(const int16_t *window, uint32_t position, uint32_t step, int32_t level, int n, int16_t *__restrict out) {
    int j = 0;
#if defined(__SSE2__)
    const __m128i env = _mm_set1_epi32(level & 0xFFFF);
    auto pair = [&](uint32_t a, uint32_t b, __m128i &w, __m128i &g) {
        uint64_t wa, wb, ga, gb;
        std::memcpy(&wa, window + (a >> 12), 8);
        std::memcpy(&wb, window + (b >> 12), 8);
        std::memcpy(&ga, gauss_taps.t[(a >> 4) & 0xFF].g, 8);
        std::memcpy(&gb, gauss_taps.t[(b >> 4) & 0xFF].g, 8);
        w = _mm_set_epi64x(int64_t(wb), int64_t(wa));
        g = _mm_set_epi64x(int64_t(gb), int64_t(ga));
    };
    for (; j + 4 <= n; j += 4) {
        __m128i w01, g01, w23, g23;
        pair(position, position + step, w01, g01);
        pair(position + 2 * step, position + 3 * step, w23, g23);
        position += 4 * step;
        // Two frames per register: [a0 b0 a1 b1] and [a2 b2 a3 b3], summed
        // pairwise into the four frames' 32-bit sums.
        const __m128 m01 = _mm_castsi128_ps(_mm_madd_epi16(w01, g01));
        const __m128 m23 = _mm_castsi128_ps(_mm_madd_epi16(w23, g23));
        const __m128i sum = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(m01, m23, _MM_SHUFFLE(2, 0, 2, 0))),
                                          _mm_castps_si128(_mm_shuffle_ps(m01, m23, _MM_SHUFFLE(3, 1, 3, 1))));
        // The sums stay within ±32643 × 32768, so the 16-bit samples need no
        // wrapping; the envelope product saturates to 16 bits after the shift.
        const __m128i raw = _mm_srai_epi32(sum, 15);
        const __m128i product = _mm_madd_epi16(raw, env);
        const __m128i o = _mm_packs_epi32(_mm_srai_epi32(product, 15), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + j), o);
    }
#endif
    for (; j < n; j++) {
        const int32_t raw = int16_t(gauss_sum(window + (position >> 12), (position >> 4) & 0xFF) >> 15);
        const int32_t product = level * raw;
        out[j] = product > 0x3FFFFFFF ? int16_t(0x7FFF) : product < -0x40000000 ? int16_t(-0x8000) : int16_t(product >> 15);
        position += step;
    }
}

// One voice across the block, with its state in locals: the same steps as
// `voice_sample` frame after frame, leaving the voice's outputs in `out`.
// Returns how many leading frames can hold sound (the voice was active
// through them); the rest are zero.
template <bool kNoise, bool kModulated>
int voice_run(int v, int count, const uint16_t *vr, const int16_t *__restrict noise, const int16_t *__restrict prev,
              int16_t *__restrict out) {
    SpuVoice &vc = s.voices[v];
    const uint16_t a1 = vr[SPU_V_ADSR_LO], a2 = vr[SPU_V_ADSR_HI];
    const uint16_t pitch = vr[SPU_V_PITCH];
    const uint32_t sustain = uint32_t(((a1 & 0xF) + 1) * 0x800);
    const uint32_t fixed_step = pitch > 0x3FFF ? 0x4000 : pitch;
    // An inactive extended voice, or an inactive voice without a pitch and
    // with its block still to play, stays as it is for the rest of the block.
    const bool extended = v >= 24;

    int32_t active = vc.active;
    int32_t index = vc.sample_index;
    uint32_t counter = vc.pitch_counter;
    int32_t level = vc.env_level;
    int32_t env_counter = vc.env_counter;
    uint8_t phase = vc.env_phase;
    uint8_t params_phase = 0xFF;
    EnvParams p{};
    int sounding = 0;

    int k = 0;
    for (; k < count; k++) {
        if (!active && (extended || (pitch == 0 && index < 28))) break;
        if (index >= 28) {
            vc.active = active;
            vc.sample_index = index;
            vc.env_level = int16_t(level);
            vc.env_counter = env_counter;
            vc.env_phase = phase;
            holding_frame = uint32_t(k);
            voice_next_block(v, vc);
            index = vc.sample_index;
            level = vc.env_level;
            env_counter = vc.env_counter;
            phase = vc.env_phase;
        }
        // A stretch of frames where the envelope ticks every frame (the
        // fastest rates) after the attack, up to the block's end or a change
        // of phase or activity: the steps below, frame by frame, with less
        // to decide per frame.
        if (!kNoise && !kModulated && active && phase != 0 && env_counter >= 0 && env_counter < 0x8000) {
            if (phase != params_phase) {
                env_params_fill(p, phase, a1, a2);
                params_phase = phase;
            }
            if (p.increment == 0x8000 && !p.exp_increase) {
                int n = count - k;
                if (fixed_step > 0)
                    n = std::min<int64_t>(n, (int64_t(28 - index) * 4096 - counter + fixed_step - 1) / fixed_step);
                uint32_t position = uint32_t(index) * 4096 + counter;
                const int16_t *window = vc.window;
                const int32_t env_step = p.step, target = p.target;
                const bool exp_decrease = p.exp_decrease;
                int j = 0;
                while (j < n) {
                    const int32_t raw = int16_t(gauss_sum(window + (position >> 12), (position >> 4) & 0xFF) >> 15);
                    const int32_t product = level * raw;
                    out[k + j] = product > 0x3FFFFFFF    ? int16_t(0x7FFF)
                                 : product < -0x40000000 ? int16_t(-0x8000)
                                                         : int16_t(product >> 15);
                    const int32_t step = exp_decrease ? (env_step * level) >> 15 : env_step;
                    int16_t next = int16_t(uint16_t(level + step));
                    if (next < 0) next = int16_t(target);
                    level = next;
                    position += fixed_step;
                    ++j;
                    if (phase == 1 && uint16_t(next) < sustain) {
                        phase = 2;
                        break;
                    }
                    if (phase == 3 && next == 0) {
                        active = 0;
                        break;
                    }
                }
                if (j > 0) {
                    env_counter = 0;
                    index = int32_t(position >> 12);
                    counter = position & 0xFFF;
                    k += j - 1;
                    sounding = k + 1;
                    continue;
                }
            }
        }
        // A stretch of frames without an envelope tick, a new block or a
        // change of activity goes the short way.
        if (!kNoise && !kModulated && active && !(phase == 0 && level == 0x7FFF) && !(phase == 3 && level == 0) &&
            env_counter >= 0 && env_counter < 0x8000) {
            if (phase != params_phase) {
                env_params_fill(p, phase, a1, a2);
                params_phase = phase;
            }
            const int32_t increment =
                p.exp_increase && !p.exp_decrease && (level & 0x7FFF) >= 0x6000 ? p.increment_hi : p.increment;
            int n = count - k;
            // An envelope that ticks at least every other frame leaves no
            // stretch (0x7FFF / 0x4000 < 2): known without dividing, and
            // then the block's end needs no division either.
            if (increment > 0) n = increment > 0x3FFF ? 0 : std::min(n, (0x7FFF - env_counter) / increment);
            if (n >= 2 && fixed_step > 0)
                n = std::min<int64_t>(n, (int64_t(28 - index) * 4096 - counter + fixed_step - 1) / fixed_step);
            if (n >= 2 && increment >= 0) {
                steady_run(vc.window, uint32_t(index) * 4096 + counter, fixed_step, level, n, out + k);
                env_counter += n * increment;
                const uint32_t position = counter + uint32_t(n) * fixed_step;
                index += int32_t(position >> 12);
                counter = position & 0xFFF;
                k += n - 1;
                sounding = k + 1;
                continue;
            }
        }
        int16_t o = 0;
        if (active) {
            sounding = k + 1;
            int32_t raw;
            if (kNoise) raw = noise[k];
            else raw = int16_t(gauss_sum(vc.window + index, (counter >> 4) & 0xFF) >> 15);
            const int32_t product = level * raw;
            o = product > 0x3FFFFFFF ? int16_t(0x7FFF) : product < -0x40000000 ? int16_t(-0x8000) : int16_t(product >> 15);

            // The envelope step (as `adsr_step`), with the phase's rate
            // parameters worked out when the phase changes.
            if (phase == 0 && level == 0x7FFF) phase = 1;
            if (phase != params_phase) {
                env_params_fill(p, phase, a1, a2);
                params_phase = phase;
            }
            int32_t step = p.step, increment = p.increment;
            if (p.exp_decrease) {
                step = (step * level) >> 15;
            } else if (p.exp_increase && (level & 0x7FFF) >= 0x6000) {
                step = p.step_hi;
                increment = p.increment_hi;
            }
            env_counter += increment;
            if (env_counter & 0x8000) {
                env_counter = 0;
                const int16_t old = int16_t(level);
                int16_t next = int16_t(uint16_t(int32_t(old) + step));
                if (phase == 0) {
                    if (next < 0 && old >= 0) next = 0x7FFF;
                } else if (next < 0) {
                    next = int16_t(p.target);
                }
                level = next;
                if (phase == 1 && uint16_t(next) < sustain) phase = 2;
            }
        }
        if (phase == 3 && level == 0) active = 0;
        out[k] = o;

        uint32_t step = fixed_step;
        if (kModulated) {
            step = uint32_t(((int32_t(prev[k]) + 0x8000) * int32_t(int16_t(pitch))) >> 15) & 0xFFFF;
            if (step > 0x3FFF) step = 0x4000;
        }
        counter += step;
        index += int32_t(counter >> 12);
        counter &= 0xFFF;
    }
    if (k < count) std::memset(out + k, 0, size_t(count - k) * sizeof(int16_t));
    vc.active = active;
    vc.sample_index = index;
    vc.pitch_counter = counter;
    vc.env_level = int16_t(level);
    vc.env_counter = env_counter;
    vc.env_phase = phase;
    return sounding;
}

// One voice across the block: sweeps, samples, and its weighted share of
// the sums (`acc` is the reverb sums for a reverb voice, else the dry-only
// sums). `prev` holds the voice before's output per frame; this voice's
// output goes to `out`.
template <bool kExtended>
void voice_block(int v, int count, uint32_t eon, uint32_t non, uint32_t pmon, const int16_t *__restrict noise,
                 const int16_t *__restrict prev, int16_t *__restrict out, int32_t *__restrict dry_l,
                 int32_t *__restrict dry_r, int32_t *__restrict wet_l, int32_t *__restrict wet_r) {
    const uint16_t *vr = kExtended ? spu_voice_regs(v) : &s.regs[v * 8];
    SpuVoice &vc = s.voices[v];
    const uint16_t reg_l = vr[SPU_V_VOL_L], reg_r = vr[SPU_V_VOL_R];
    SpuSweep *sweep = s.voice_sweep[v];
    const bool wet = (!kExtended || v < 24) ? (eon >> v) & 1 : (s.ext_flags[v - 24] & 2);
    const bool sweeping = (reg_l | reg_r) & 0x8000;
    // The sweeps move every frame whatever the voice does; the volume each
    // frame uses is the one after that frame's step.
    int16_t vol_l = spu_current_volume(reg_l, sweep[0]), vol_r = spu_current_volume(reg_r, sweep[1]);
    if (sweeping) {
        for (int k = 0; k < count; k++) {
            if (reg_l & 0x8000) spu_sweep_step(sweep[0], reg_l);
            if (reg_r & 0x8000) spu_sweep_step(sweep[1], reg_r);
            block_vol_l[k] = spu_current_volume(reg_l, sweep[0]);
            block_vol_r[k] = spu_current_volume(reg_r, sweep[1]);
        }
    }
    // A voice that cannot sound stays so for the whole block.
    const bool silent = !vc.active && (v >= 24 || (vr[SPU_V_PITCH] == 0 && vc.sample_index < 28));
    if (silent) {
        std::memset(out, 0, size_t(count) * sizeof(int16_t));
        return;
    }
    const bool noise_on = voice_noise(v, non), modulated = voice_modulated(v, pmon);
    int sounding;
    if (noise_on) {
        sounding = modulated ? voice_run<true, true>(v, count, vr, noise, prev, out)
                             : voice_run<true, false>(v, count, vr, noise, prev, out);
    } else {
        sounding = modulated ? voice_run<false, true>(v, count, vr, noise, prev, out)
                             : voice_run<false, false>(v, count, vr, noise, prev, out);
    }
    int32_t *acc_l = wet ? wet_l : dry_l, *acc_r = wet ? wet_r : dry_r;
    if (sweeping) accumulate<true>(out, sounding, 0, 0, block_vol_l, block_vol_r, acc_l, acc_r);
    else accumulate<false>(out, sounding, vol_l, vol_r, nullptr, nullptr, acc_l, acc_r);
}

}  // namespace

namespace {
SpuVoice saved_voices[48];
SpuSweep saved_sweeps[48][2];
uint16_t saved_regs[256];
uint32_t saved_endx;
}  // namespace

bool spu_voices_block(int n, int count, uint32_t eon, uint32_t non, uint32_t pmon, const int16_t *noise,
                      SpuVoiceBlock &b) {
    if (count <= 0) return true;
    std::memcpy(saved_voices, s.voices, sizeof saved_voices);
    std::memcpy(saved_sweeps, s.voice_sweep, sizeof saved_sweeps);
    std::memcpy(saved_regs, s.regs, sizeof saved_regs);
    saved_endx = s.endx;
    const uint16_t cnt = s.regs[SPU_R_SPUCNT];
    guard_high = (cnt & 0x80) ? (uint32_t(s.regs[SPU_R_MBASE]) * 8) & 0x7FFFF : kSpuRamSize;
    guarded_fetch_seen = false;
    guarding_fetches = true;
    if (count > int(kSpuMixChunk)) count = int(kSpuMixChunk);
    std::memset(dry_only_l, 0, size_t(count) * sizeof(int32_t));
    std::memset(dry_only_r, 0, size_t(count) * sizeof(int32_t));
    std::memset(b.wet_l, 0, size_t(count) * sizeof(int32_t));
    std::memset(b.wet_r, 0, size_t(count) * sizeof(int32_t));
    int16_t *prev = block_out_a, *cur = block_out_b;
    std::memset(prev, 0, size_t(count) * sizeof(int16_t));
    held_count = 0;
    holding_events = true;
    for (int v = 0; v < n; v++) {
        if (n > 24)
            voice_block<true>(v, count, eon, non, pmon, noise, prev, cur, dry_only_l, dry_only_r, b.wet_l, b.wet_r);
        else
            voice_block<false>(v, count, eon, non, pmon, noise, prev, cur, dry_only_l, dry_only_r, b.wet_l, b.wet_r);
        if (v == 1) std::memcpy(b.out1, cur, size_t(count) * sizeof(int16_t));
        if (v == 3) std::memcpy(b.out3, cur, size_t(count) * sizeof(int16_t));
        std::swap(prev, cur);
    }
    for (int k = 0; k < count; k++) {
        b.dry_l[k] = dry_only_l[k] + b.wet_l[k];
        b.dry_r[k] = dry_only_r[k] + b.wet_r[k];
    }
    holding_events = false;
    guarding_fetches = false;
    if (guarded_fetch_seen) {
        std::memcpy(s.voices, saved_voices, sizeof saved_voices);
        std::memcpy(s.voice_sweep, saved_sweeps, sizeof saved_sweeps);
        std::memcpy(s.regs, saved_regs, sizeof saved_regs);
        s.endx = saved_endx;
        held_count = 0;
        return false;
    }
    // Frame order, then voice order, as a frame-by-frame mix logs them.
    std::sort(held_events, held_events + held_count,
              [](const HeldEvent &a, const HeldEvent &c) { return a.key < c.key; });
    for (uint32_t i = 0; i < held_count; i++)
        spu_log_event(held_events[i].kind, held_events[i].key & 0xFF, held_events[i].addr);
    held_count = 0;
    return true;
}
