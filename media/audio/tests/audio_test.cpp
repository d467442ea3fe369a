// The resampler, the host audio feed without a device, and the stream the
// start-up service opens on SDL's dummy driver.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/machine/clock.h"
#include "core/machine/services.h"
#include "media/audio/audio_out.h"
#include "media/audio/resampler.h"
#include "media/spu/audio_taps.h"
#include "media/spu/spu.h"

namespace {

AudioResamplerConfig config(double in, double out, double target = 180.0) {
    AudioResamplerConfig c;
    audio_resampler_defaults(&c);
    c.channels = 2;
    c.input_rate = in;
    c.output_rate = out;
    c.target_latency_ms = target;
    return c;
}

struct Rs : ::testing::Test {
    AudioResampler r{};
    void TearDown() override { resampler_free(&r); }
};

}  // namespace

TEST_F(Rs, InitRefusesBadConfigurations) {
    AudioResamplerConfig c = config(44100, 48000);
    c.taps = 31;
    EXPECT_EQ(resampler_init(&r, &c), 3);
    c = config(44100, 48000);
    c.phases = 8;
    EXPECT_EQ(resampler_init(&r, &c), 4);
    c = config(44100, 48000);
    c.channels = 3;
    EXPECT_EQ(resampler_init(&r, &c), 2);
    c = config(0, 48000);
    EXPECT_EQ(resampler_init(&r, &c), 5);
    EXPECT_EQ(resampler_init(nullptr, &c), 1);
    c = config(44100, 44100);
    ASSERT_EQ(resampler_init(&r, &c), 0);
    EXPECT_EQ(r.ring_length, 12382);
    EXPECT_EQ(r.read_position, 15.0);
}

TEST_F(Rs, SilentUntilTheTargetIsBuffered) {
    AudioResamplerConfig c = config(44100, 44100);
    ASSERT_EQ(resampler_init(&r, &c), 0);
    std::vector<int16_t> in(2 * 7952, 10000), out(2 * 64);
    resampler_push(&r, in.data(), 7952);
    resampler_pull(&r, out.data(), 64);
    EXPECT_EQ(r.started, 0);
    for (int16_t s : out) EXPECT_EQ(s, 0);
    resampler_push(&r, in.data(), 1);  // 7953 pushed: 7938 buffered = 180 ms
    resampler_pull(&r, out.data(), 64);
    EXPECT_EQ(r.started, 1);
    EXPECT_GT(out[2 * 63], 0) << "fading in";
    EXPECT_LT(out[2 * 63], 10000);
    std::vector<int16_t> more(2 * 200);
    resampler_pull(&r, more.data(), 200);  // past the 3 ms fade: unchanged
    EXPECT_NEAR(more[2 * 199], 10000, 2);
}

TEST_F(Rs, FullRingDropsTheOldest) {
    AudioResamplerConfig c = config(44100, 44100);
    ASSERT_EQ(resampler_init(&r, &c), 0);
    std::vector<int16_t> in(2 * 12396, 1);
    resampler_push(&r, in.data(), 12396);  // 12381 buffered from read position 15
    EXPECT_EQ(r.overflow_drops, 0u);
    resampler_push(&r, in.data(), 5);
    EXPECT_EQ(r.overflow_drops, 5u);
}

TEST_F(Rs, DeadbandAndRatioLimits) {
    AudioResamplerConfig c = config(44100, 44100);
    ASSERT_EQ(resampler_init(&r, &c), 0);
    // 180.5 ms buffered: inside the deadband, no correction.
    r.written = 15 + uint64_t(0.1805 * 44100);
    resampler_update_ratio(&r, 512);
    EXPECT_EQ(r.filtered_error, 0.0);
    // Far too much buffered for a long time: the ratio stays within 0.5 %.
    r.written = 15 + uint64_t(0.280 * 44100);
    for (int i = 0; i < 20000; i++) resampler_update_ratio(&r, 512);
    EXPECT_LE(r.ratio, 1.005 + 1e-12);
    EXPECT_GT(r.ratio, 1.0);
}

TEST_F(Rs, ConvertsRateKeepingLengthAndTone) {
    // 44100 -> 48000: a 1 kHz tone keeps its frequency and the output
    // length follows the rate ratio.
    AudioResamplerConfig c = config(44100, 48000, 20);
    ASSERT_EQ(resampler_init(&r, &c), 0);
    const int in_frames = 44100;
    std::vector<int16_t> in(2 * in_frames);
    for (int i = 0; i < in_frames; i++) in[2 * i] = in[2 * i + 1] = int16_t(12000 * std::sin(2 * M_PI * 1000 * i / 44100.0));
    std::vector<int16_t> out(2 * 512);
    std::vector<int16_t> all;
    int pushed = 0;
    while (pushed < in_frames) {
        int n = std::min(441, in_frames - pushed);
        resampler_push(&r, &in[2 * size_t(pushed)], n);
        pushed += n;
        resampler_pull(&r, out.data(), 480);
        all.insert(all.end(), out.begin(), out.begin() + 960);
    }
    // One second of output at 48000 Hz was asked for.
    EXPECT_EQ(all.size() / 2, 100u * 480);
    EXPECT_NEAR(double(r.pulled) / double(r.pushed), 48000.0 / 44100.0, 0.01);
    // Count zero crossings over the last half second: 1 kHz gives 1000.
    int crossings = 0;
    size_t from = all.size() / 2 / 2;
    for (size_t i = from + 1; i < all.size() / 2; i++)
        if ((all[2 * (i - 1)] < 0) != (all[2 * i] < 0)) crossings++;
    EXPECT_NEAR(crossings, 1000, 8);
}

TEST_F(Rs, ConstantInputComesOutUnchangedAtAnyPhase) {
    AudioResamplerConfig c = config(44100, 47000, 20);
    ASSERT_EQ(resampler_init(&r, &c), 0);
    std::vector<int16_t> in(2 * 4000, -7000), out(2 * 2000);
    resampler_push(&r, in.data(), 4000);
    resampler_pull(&r, out.data(), 2000);
    for (int i = 400; i < 2000; i++) EXPECT_NEAR(out[2 * i], -7000, 2) << i;
}

TEST(AudioFeed, HeadlessFeedDrainsTheChipAndDropsFrames) {
    core_services_reset_defaults();
    spu_install_services();
    cpu_timing_reset();
    spu_reset();
    audio_stats_reset();
    audio_feed = AudioFeedState{};
    audio_feed.master_volume = 100;
    spu_write(0x1F801DAA, 0x8000);
    cpu_add_cycles(768 * 100);
    audio_frame_update(false, false);
    EXPECT_EQ(spu_out_count(), 0);
    AudioTapStats st;
    audio_get_tap_stats(&st);
    EXPECT_EQ(st.pump_calls, 1u);
    EXPECT_EQ(st.tap[0].frames, 100u);
    // Fast forward: frames counted as sink drops.
    cpu_add_cycles(768 * 50);
    audio_frame_update(false, true);
    EXPECT_EQ(audio_feed.sink_drops, 50u);
    EXPECT_EQ(audio_feed.feed_state, 2);
    // More than 2048 waiting: the oldest are thrown away.
    cpu_add_cycles(768 * 3000);
    audio_frame_update(false, false);
    EXPECT_EQ(spu_out_count(), 0);
    AudioEvent ev[4];
    uint32_t n = audio_event_ring_read(ev, 4);
    ASSERT_GE(n, 1u);
    bool render2048 = false;
    for (uint32_t i = 0; i < n; i++) render2048 = render2048 || (ev[i].kind == AUDIO_EV_RENDER && ev[i].a == 2048);
    EXPECT_TRUE(render2048);
}

TEST(AudioFeed, GainTruncatesTowardZero) {
    int16_t f[4] = {-3, 3, 1001, -1001};
    audio_apply_gain(f, 2, 0.5f, 0.5f);
    EXPECT_EQ(f[0], -1);
    EXPECT_EQ(f[1], 1);
    EXPECT_EQ(f[2], 500);
    EXPECT_EQ(f[3], -500);
}

// The configured buffer length becomes the target latency of the stream the
// start-up service opens; PSX_AUDIO_BUFFER_MS, when sane, replaces it.
TEST(AudioFeed, ConfiguredBufferLengthIsTheOpenedStreamsLatency) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    core_services_reset_defaults();
    spu_install_services();
    audio_install_services();
    struct Row {
        uint32_t setting;
        const char *env;
        double want;
    } rows[] = {{60, nullptr, 60.0}, {0, nullptr, 180.0}, {250, "90", 90.0}, {250, "5000", 250.0}};
    for (const Row &r : rows) {
        if (r.env) setenv("PSX_AUDIO_BUFFER_MS", r.env, 1);
        else unsetenv("PSX_AUDIO_BUFFER_MS");
        audio_set_buffer_ms(r.setting);
        audio_feed = AudioFeedState{};
        ASSERT_EQ(core_services.audio_output_open(0), 0) << SDL_GetError();
        double target = 0;
        ASSERT_TRUE(audio_get_stats(nullptr, &target, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_DOUBLE_EQ(target, r.want) << r.setting << " " << (r.env ? r.env : "-");
        core_services.audio_output_close();
    }
    unsetenv("PSX_AUDIO_BUFFER_MS");
    audio_set_buffer_ms(0);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    core_services_reset_defaults();
}

namespace {

// The pull-mode statistics are the resampler's counters, which SDL's audio
// thread changes under the device lock: the query waits while another
// thread holds that lock.
TEST(AudioStats, ReadUnderTheDeviceLock) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    audio_feed = AudioFeedState{};
    audio_feed.master_volume = 100;
    ASSERT_EQ(audio_output_open(false, 120.0), 0);
    ASSERT_TRUE(audio_feed.resampler_ready);
    std::atomic<bool> done{false};
    double target = 0;
    audio_stream_lock();
    std::thread reader([&] {
        audio_get_stats(nullptr, &target, nullptr, nullptr, nullptr, nullptr, nullptr);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool finished_while_locked = done.load();
    audio_stream_unlock();
    reader.join();
    EXPECT_FALSE(finished_while_locked) << "the counters were read without the device lock";
    EXPECT_TRUE(done.load());
    EXPECT_EQ(target, 120.0);
    audio_output_close();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace
