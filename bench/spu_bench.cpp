// Sound speed: the sound chip mixing all 24 voices with reverb (goal: at
// least 100 times real time on one core), and the host output's resampler
// turning the chip's 44100 Hz into a device's 48000 Hz.
//
// The counters give "x_realtime": seconds of sound made per second of
// host time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "media/audio/resampler.h"
#include "media/spu/spu.h"
#include "tools/adpcm_encode.h"

namespace {

constexpr uint32_t kSpu = 0x1F801C00;

void reg(uint32_t offset, uint32_t value) { spu_write(kSpu + offset, value); }

// A looping instrument in sound RAM: a decaying two-partial tone with some
// noise, the kind of sample a game keeps looping under an envelope.
uint32_t load_instrument(uint32_t at, double freq, uint32_t seed) {
    std::vector<int16_t> pcm(28 * 160);
    for (size_t i = 0; i < pcm.size(); i++) {
        seed = seed * 1664525u + 1013904223u;
        double t = double(i) / 44100.0;
        double v = 0.6 * std::sin(2 * M_PI * freq * t) + 0.25 * std::sin(2 * M_PI * freq * 2.01 * t) +
                   0.05 * (double(seed >> 16) / 32768.0 - 1.0);
        pcm[i] = int16_t(std::lround(v * 20000.0));
    }
    std::vector<uint8_t> blocks = spu_adpcm_encode(pcm, true);
    for (size_t i = 0; i < blocks.size(); i++) spu_ram_ptr()[at + i] = blocks[i];
    return uint32_t(blocks.size());
}

// All 24 voices keyed on with different instruments, pitches, envelopes
// and pans; every voice feeds the reverb, which works on a 64 KiB area;
// voices 1, 5 and 9 are pitch-modulated by their neighbours, voice 23 plays
// noise.
void setup_24_voices_with_reverb() {
    spu_reset();
    reg(0x1AA, 0x8000);  // on, nothing else yet
    uint32_t at = 0x1000;
    uint32_t starts[4];
    for (int i = 0; i < 4; i++) {
        starts[i] = at;
        at += load_instrument(at, 220.0 * (i + 1), 0x1234u + uint32_t(i));
        at = (at + 7) & ~7u;
    }
    for (int v = 0; v < 24; v++) {
        uint32_t o = uint32_t(v) * 16;
        reg(o + 0x0, 0x1800 + uint32_t(v) * 0x80);         // left volume
        reg(o + 0x2, 0x3000 - uint32_t(v) * 0x80);         // right volume
        reg(o + 0x4, 0x0800 + uint32_t(v) * 0x0C0);        // pitch 0.5 .. 1.6
        reg(o + 0x6, starts[v % 4] / 8);                   // start address
        reg(o + 0x8, 0x0A8F);                              // attack, decay, sustain level
        reg(o + 0xA, 0x5FC8 | (uint32_t(v) & 7));          // sustain and release rates
    }
    reg(0x190, 0x0222);  // pitch modulation: voices 1, 5, 9
    reg(0x196, 0x0080);  // noise: voice 23
    reg(0x198, 0xFFFF);  // reverb: every voice
    reg(0x19A, 0x00FF);
    // Reverb: a 64 KiB work area with its delay lines spread across it.
    reg(0x1A2, (0x80000 - 0x10000) / 8);
    const uint16_t config[32] = {
        0x0080, 0x0050,                                                  // dAPF1, dAPF2
        0x6000, 0x5800, 0xB000, 0x4C00, 0xB800, 0x4000, 0x5F00, 0x5400,  // vIIR .. vAPF2
        0x1A00, 0x1800, 0x1600, 0x1400, 0x1300, 0x1100, 0x0F00, 0x0E00,  // mLSAME .. dRSAME
        0x0D00, 0x0B00, 0x0A00, 0x0900, 0x0800, 0x0700, 0x0600, 0x0500,  // mLDIFF .. dRDIFF
        0x0400, 0x0380, 0x0300, 0x0280, 0x7000, 0x7000,                  // mLAPF1 .. vRIN
    };
    for (uint32_t i = 0; i < 32; i++) reg(0x1C0 + 2 * i, config[i]);
    reg(0x184, 0x3000);  // reverb output volume
    reg(0x186, 0x3000);
    reg(0x180, 0x3FFF);  // main volume
    reg(0x182, 0x3FFF);
    reg(0x1AA, 0xC080);  // on, reverb writes on, capture IRQ off
    reg(0x188, 0xFFFF);  // key on 0-15
    reg(0x18A, 0x00FF);  // key on 16-23
}

void BM_Spu24VoicesWithReverb(benchmark::State &state) {
    setup_24_voices_with_reverb();
    static SpuFrame block[kSpuMixChunk];
    SpuFrame warm[kSpuMixChunk];
    spu_mix(warm, int(kSpuMixChunk));  // past the attack
    uint64_t frames = 0;
    int32_t peak = 0;
    for (auto _ : state) {
        spu_mix(block, int(kSpuMixChunk));
        frames += kSpuMixChunk;
        peak = std::max<int32_t>(peak, std::abs(int32_t(block[kSpuMixChunk / 2].l)));
    }
    uint32_t active = 0;
    SpuRenderStats stats{};
    spu_get_render_stats(&stats);
    for (int v = 0; v < 24; v++) active += (stats.active_mask >> v) & 1;
    if (active != 24 || peak == 0) state.SkipWithError("the voices went quiet; the measurement would be of silence");
    state.counters["voices"] = double(active);
    uint64_t by_voice = 0, fallbacks = 0;
    spu_mix_path_counts(&by_voice, &fallbacks);
    state.counters["frame_by_frame_blocks"] = double(fallbacks);
    state.counters["x_realtime"] = benchmark::Counter(double(frames) / 44100.0, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(frames));
}
BENCHMARK(BM_Spu24VoicesWithReverb)->Unit(benchmark::kMicrosecond);

// The resampler as the host runs it: one host frame's worth of chip output
// pushed (735 frames at 60 Hz), then the device's requests pulled in 1024
// frame pieces at 48000 Hz, with the drift controller running.
void BM_Resampler44100To48000(benchmark::State &state) {
    AudioResamplerConfig c;
    audio_resampler_defaults(&c);
    c.channels = 2;
    c.input_rate = 44100.0;
    c.output_rate = 48000.0;
    c.target_latency_ms = 60.0;
    AudioResampler r{};
    if (resampler_init(&r, &c) != 0) {
        state.SkipWithError("resampler_init failed");
        return;
    }
    std::vector<int16_t> in(735 * 2), out(1024 * 2);
    for (size_t i = 0; i < 735; i++) {
        int16_t v = int16_t(std::lround(12000.0 * std::sin(2 * M_PI * 1000.0 * double(i) / 44100.0)));
        in[2 * i] = in[2 * i + 1] = v;
    }
    for (int i = 0; i < 8; i++) resampler_push(&r, in.data(), 735);  // past the target
    resampler_pull(&r, out.data(), 1024);                             // starts playing
    double owed = 0;
    uint64_t produced = 0;
    for (auto _ : state) {
        resampler_push(&r, in.data(), 735);
        owed += 735.0 * 48000.0 / 44100.0;
        while (owed >= 1024) {
            resampler_pull(&r, out.data(), 1024);
            owed -= 1024;
            produced += 1024;
        }
    }
    benchmark::DoNotOptimize(out.data());
    if (r.started == 0) state.SkipWithError("the resampler never started; the measurement would be of silence");
    state.counters["underruns"] = double(r.underruns);
    state.counters["x_realtime"] = benchmark::Counter(double(produced) / 48000.0, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(produced));
    resampler_free(&r);
}
BENCHMARK(BM_Resampler44100To48000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
