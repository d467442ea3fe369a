// The drive's audio path: XA-ADPCM decoding and resampling, the volume
// matrix, and CD-DA play with report mode and the track-end answer, checked
// at the sound chip's CD input ring.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/machine/clock.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/drive.h"
#include "media/spu/spu.h"
#include "media/spu/spu_state.h"
#include "media/tests/disc_fixtures.h"
#include "media/tests/cdrom_io.h"

using namespace fixture;

namespace {


// The CD input ring's waiting frames, oldest first.
std::vector<SpuFrame> cd_ring() {
    std::vector<SpuFrame> out;
    for (uint32_t i = 0; i < g_spu.cd_fill; i++) out.push_back(g_spu.cd_ring[(g_spu.cd_read + i) % kSpuCdRingFrames]);
    return out;
}

// A raw Mode 2 Form 2 XA sector: subheader, then 18 groups of 128 bytes
// whose parameter bytes and sample bytes the caller fills.
std::vector<uint8_t> xa_sector(uint8_t file, uint8_t channel, uint8_t coding) {
    std::vector<uint8_t> s(2352, 0);
    s[15] = 2;
    s[16] = s[20] = file;
    s[17] = s[21] = channel;
    s[18] = s[22] = 0x64;  // audio, real-time, form 2
    s[19] = s[23] = coding;
    return s;
}

struct XaDecode : ::testing::Test {
    void SetUp() override {
        core_services_reset_defaults();
        spu_install_services();
        cpu_timing_reset();
        spu_reset();
        cdrom_init(nullptr);
        g_cdrom.mode = 0x40;  // XA-ADPCM on
    }
    void TearDown() override { cdrom_init(nullptr); }
    bool feed(const std::vector<uint8_t> &raw, int32_t lba = 1000) {
        uint8_t header[5] = {raw[15], raw[16], raw[17], raw[18], raw[19]};
        return cdrom_xa_decode_sector(raw.data(), lba, header);
    }
};

}  // namespace

TEST_F(XaDecode, MonoUnitsAsWorkedByHand) {
    std::vector<uint8_t> s = xa_sector(1, 0, 0x00);
    uint8_t *g = s.data() + 24;  // group 0
    g[4 + 0] = 0x00;             // unit 0: filter 0, range 0 -> shift 12
    g[4 + 1] = 0x0C;             // unit 1: filter 0, range 12 -> shift 0
    g[4 + 2] = 0x10;             // unit 2: filter 1 (60, 0), shift 12
    g[16 + 0] = 0xF7;            // k = 0: unit 0 low nibble 7, unit 1 high nibble -1
    g[16 + 1] = 0x01;            // k = 0: unit 2 low nibble 1
    SpuFrame out[4032];
    ASSERT_EQ(cdrom_xa_decode_mono(s.data(), out), 4032);
    EXPECT_EQ(out[0].l, 7 << 12);
    EXPECT_EQ(out[0].r, 7 << 12) << "mono fills both sides";
    EXPECT_EQ(out[1].l, 0) << "k = 1 of unit 0 holds nibble 0";
    EXPECT_EQ(out[28].l, -1) << "unit 1 starts at frame 28";
    // Unit 2 continues the history left by unit 1 (last sample 0, before it 0).
    EXPECT_EQ(out[56].l, 4096);
    // Next: 0 << 12 + (60 * 4096 + 32) >> 6 = 3840
    EXPECT_EQ(out[57].l, 3840);
    EXPECT_EQ(g_cdrom.xa_hist_right[0], g_cdrom.xa_hist_left[0]);
}

TEST_F(XaDecode, StereoKeepsTwoHistories) {
    std::vector<uint8_t> s = xa_sector(1, 0, 0x01);
    uint8_t *g = s.data() + 24;
    g[4] = 0x10;   // pair 0 left: filter 1, shift 12
    g[5] = 0x14;   // pair 0 right: filter 1, range 4 -> shift 8
    g[16] = 0x2F;  // left -1, right 2
    SpuFrame out[2016];
    ASSERT_EQ(cdrom_xa_decode_stereo(s.data(), out), 2016);
    EXPECT_EQ(out[0].l, -4096);
    EXPECT_EQ(out[0].r, 512);
    // Frame 1: nibbles 0; left (60 * -4096 + 32) >> 6 = -3840, right (60 * 512 + 32) >> 6 = 480
    EXPECT_EQ(out[1].l, -3840);
    EXPECT_EQ(out[1].r, 480);
}

TEST_F(XaDecode, SectorsResampleTo44100) {
    struct Case {
        uint8_t coding;
        uint32_t frames;
    } cases[] = {{0x00, 4704}, {0x04, 9408}, {0x01, 2352}, {0x05, 4704}};
    for (const Case &c : cases) {
        spu_cdin_reset();
        cdrom_xa_reset();
        ASSERT_TRUE(feed(xa_sector(1, 0, c.coding))) << int(c.coding);
        EXPECT_EQ(g_spu.cd_fill, c.frames) << int(c.coding);
        EXPECT_TRUE(cdrom_xa_active());
    }
}

TEST_F(XaDecode, ResamplingInterpolatesLinearly) {
    // A mono 37800 Hz sector holding one impulse: its neighbours in the output
    // are the interpolated ramp.
    std::vector<uint8_t> s = xa_sector(1, 0, 0x00);
    s[24 + 4] = 0x00;
    s[24 + 16 + 4 * 1] = 0x07;  // frame 1 = 28672, frame 0 and 2 = 0
    ASSERT_TRUE(feed(s));
    std::vector<SpuFrame> out = cd_ring();
    ASSERT_EQ(out.size(), 4704u);
    // out k at input position k * 37800 / 44100 = k * 6 / 7.
    EXPECT_EQ(out[0].l, 0);
    EXPECT_EQ(out[1].l, 28672 * 37800 / 44100);  // position 0.857
    EXPECT_EQ(out[2].l, 28672 + (0 - 28672) * 31500 / 44100);  // position 1.714
}

TEST_F(XaDecode, SectorsThatAreNotPlayed) {
    std::vector<uint8_t> s = xa_sector(1, 2, 0x00);
    g_cdrom.mode = 0x00;
    EXPECT_FALSE(feed(s)) << "XA off";
    g_cdrom.mode = 0x48;
    g_cdrom.filter_file = 1;
    g_cdrom.filter_channel = 3;
    EXPECT_FALSE(feed(s)) << "another channel than the filter's";
    g_cdrom.filter_channel = 2;
    EXPECT_TRUE(feed(s)) << "the filter's channel";
    g_cdrom.mode = 0x40;
    EXPECT_FALSE(feed(xa_sector(1, 2, 0x10))) << "8-bit samples";
    EXPECT_FALSE(feed(xa_sector(1, 2, 0x08))) << "rate code 2";
    g_cdrom.muted = true;
    EXPECT_FALSE(feed(s)) << "muted";
    g_cdrom.muted = false;
    std::vector<uint8_t> data = s;
    data[18] = 0x08;
    EXPECT_FALSE(feed(data)) << "a data sector";
    uint8_t header[5] = {2, 1, 2, 0x64, 0};
    EXPECT_FALSE(cdrom_xa_decode_sector(nullptr, 0, header)) << "no raw sector";
}

TEST_F(XaDecode, ANewChannelRestartsTheHistories) {
    std::vector<uint8_t> a = xa_sector(1, 0, 0x00);
    for (int g = 0; g < 18; g++)
        for (int i = 16; i < 128; i++) a[size_t(24 + g * 128 + i)] = 0x77;
    ASSERT_TRUE(feed(a));
    EXPECT_NE(g_cdrom.xa_hist_left[0], 0);
    std::vector<uint8_t> b = xa_sector(1, 1, 0x00);
    b[24 + 4] = 0x10;  // filter 1: the output would carry any old history
    spu_cdin_reset();
    ASSERT_TRUE(feed(b));
    EXPECT_EQ(cd_ring()[0].l, 0);
    EXPECT_EQ(g_cdrom.xa_latch_channel, 1);
}

TEST(CdVolume, MatrixAppliesPerChannel) {
    cdrom_init(nullptr);
    SpuFrame f[2] = {{1000, -2000}, {-32768, 32767}};
    cdrom_volume_apply(f, 2);
    EXPECT_EQ(f[0].l, 1000);
    EXPECT_EQ(f[0].r, -2000);
    const uint8_t half_left[4] = {0x40, 0, 0, 0};
    uint8_t saved[4];
    std::memcpy(saved, g_cdrom.cd_volume, 4);
    std::memcpy(g_cdrom.cd_volume, half_left, 4);
    cdrom_volume_apply(f, 2);
    EXPECT_EQ(f[0].l, 500);
    EXPECT_EQ(f[0].r, 0);
    EXPECT_EQ(f[1].l, -16384);
    // Swapped and summed channels saturate.
    SpuFrame g[1] = {{30000, 30000}};
    const uint8_t both[4] = {0x80, 0x80, 0x80, 0x80};
    std::memcpy(g_cdrom.cd_volume, both, 4);
    cdrom_volume_apply(g, 1);
    EXPECT_EQ(g[0].l, 32767);
    EXPECT_EQ(g[0].r, 32767);
    std::memcpy(g_cdrom.cd_volume, saved, 4);
}

namespace {

struct CdPlay : ::testing::Test, CdromIo {
    TempDir dir;
    std::vector<uint8_t> audio;  // track 2's bytes

    void SetUp() override {
        drive_power_on();
        spu_install_services();
        spu_reset();
        write_raw_track(dir / "t1.bin", 0, 300, 2);
        audio.resize(size_t(40) * 2352);
        for (size_t i = 0; i < audio.size(); i++) audio[i] = uint8_t((i * 37 + 11) ^ (i >> 9));
        write_bytes(dir / "t2.bin", audio);
        drive_insert(write_data_audio_cue(dir.path));
        ASSERT_TRUE(cdrom_disc_ready());
    }
    void TearDown() override { cdrom_init(nullptr); }

    void run(uint64_t n) {
        while (n) {
            uint32_t s = uint32_t(std::min<uint64_t>(n, 100000));
            cpu_add_cycles(s);
            n -= s;
        }
    }
    struct Answer {
        uint8_t type;
        std::vector<uint8_t> bytes;
        uint64_t cycle;
    };
    // Runs for `cycles`, answering every interrupt as the guest would.
    std::vector<Answer> run_collect(uint64_t cycles) {
        std::vector<Answer> got;
        uint64_t end = cpu_cycle_counter + cycles;
        while (cpu_cycle_counter < end) {
            run(std::min<uint64_t>(20000, end - cpu_cycle_counter));
            if (irq_stat & 4) {
                Answer a{int_flag(), response(), cpu_cycle_counter};
                ack();
                irq_stat &= ~4u;
                got.push_back(a);
            }
        }
        return got;
    }
    // Play track 2 with the given mode; the Play answer is collected.
    void play(uint8_t mode) {
        command(0x0E, {mode});
        run_collect(20000);
        command(0x03, {0x02});
        std::vector<Answer> a = run_collect(20000);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].type, 3);
    }
};

}  // namespace

TEST_F(CdPlay, SamplesArriveBitExactOneSectorPerSingleSpeedPeriod) {
    play(0x00);
    run_collect(kCdromSectorSingle * 3);
    std::vector<SpuFrame> got = cd_ring();
    ASSERT_EQ(got.size(), 3u * 588) << "one sector per 451584 cycles";
    for (size_t i = 0; i < got.size(); i++) {
        int16_t l = int16_t(audio[4 * i] | audio[4 * i + 1] << 8);
        int16_t r = int16_t(audio[4 * i + 2] | audio[4 * i + 3] << 8);
        ASSERT_EQ(got[i].l, l) << i;
        ASSERT_EQ(got[i].r, r) << i;
    }
}

TEST_F(CdPlay, ReportModeAnswersEveryTenFrames) {
    play(0x04);
    std::vector<Answer> a = run_collect(uint64_t(kCdromSectorSingle) * 21 + 1000);
    std::vector<Answer> reports;
    for (const Answer &x : a)
        if (x.type == 1) reports.push_back(x);
    ASSERT_EQ(reports.size(), 3u) << "absolute frames 0, 10 and 20 of the second";
    // LBA 300 = absolute 00:06:00, in absolute form.
    ASSERT_EQ(reports[0].bytes.size(), 8u);
    EXPECT_EQ(reports[0].bytes[1], 0x02);
    EXPECT_EQ(reports[0].bytes[2], 0x01);
    EXPECT_EQ(reports[0].bytes[3], 0x00);
    EXPECT_EQ(reports[0].bytes[4], 0x06);
    EXPECT_EQ(reports[0].bytes[5], 0x00);
    // LBA 310: frame 10 of the second, relative time 00:00:10 with bit 7 on the second.
    EXPECT_EQ(reports[1].bytes[3], 0x00);
    EXPECT_EQ(reports[1].bytes[4], 0x80);
    EXPECT_EQ(reports[1].bytes[5], 0x10);
    EXPECT_EQ(reports[2].bytes[5], 0x20);
    // The peak: the largest left magnitude of the sector.
    int32_t peak = 0;
    for (size_t i = 0; i < 588; i++) peak = std::max(peak, std::abs(int32_t(int16_t(audio[4 * i] | audio[4 * i + 1] << 8))));
    peak = std::min(peak, 0x7FFF);
    EXPECT_EQ(reports[0].bytes[6], uint8_t(peak));
    EXPECT_EQ(reports[0].bytes[7], uint8_t((peak >> 8) & 0x7F));
}

TEST_F(CdPlay, TrackEndStopsAndAnswersFour) {
    uint64_t sectors_before = g_cdrom.cdda_sector_count;
    play(0x02);  // auto-pause
    std::vector<Answer> a = run_collect(uint64_t(kCdromSectorSingle) * 42);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].type, 4);
    EXPECT_EQ(a[0].bytes.at(0) & 0x80, 0) << "play bit cleared";
    EXPECT_FALSE(g_cdrom.cdda_playing);
    EXPECT_EQ(g_cdrom.cdda_sector_count - sectors_before, 40u);
    EXPECT_EQ(g_spu.cd_pushed, 40u * 588);
    cdrom_init(nullptr);
    EXPECT_EQ(g_cdrom.cdda_sector_count, 0u) << "a start-up counts the sectors played afresh";
}

TEST_F(CdPlay, MuteSilencesButKeepsTime) {
    play(0x00);
    command(0x0B);  // Mute
    run_collect(20000);
    spu_cdin_reset();
    run_collect(kCdromSectorSingle * 2);
    std::vector<SpuFrame> got = cd_ring();
    ASSERT_GE(got.size(), 588u);
    for (const SpuFrame &f : got) ASSERT_EQ(f.l | f.r, 0);
}
