// The encoders and the disc builder's Mode 2 sectors checked against the
// players: sound-chip ADPCM through the voice decoder, XA-ADPCM through the
// CD-ROM's decoder, and an interleaved XA file read by the drive with a
// channel filter into the sound chip's CD input ring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/machine/clock.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/diag.h"
#include "media/cdrom/drive.h"
#include "media/disc/facade.h"
#include "media/disc/image.h"
#include "media/disc/iso9660.h"
#include "media/spu/spu.h"
#include "media/spu/spu_state.h"
#include "media/tests/cdrom_io.h"
#include "media/tests/disc_fixtures.h"
#include "tools/adpcm_encode.h"
#include "tools/cdsector.h"
#include "tools/discimage.h"
#include "tools/wav.h"

using namespace fixture;

namespace {

// Samples are rounded to the nearest integer and then cast, so amp must stay within 32767 or the
// int16_t conversion no longer holds the value. The phase is in radians.
std::vector<int16_t> sine(size_t n, double freq, double rate, double amp, double phase = 0) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; i++) s[i] = int16_t(std::lround(amp * std::sin(2 * M_PI * freq * double(i) / rate + phase)));
    return s;
}

// Signal-to-noise ratio in dB of `got` against `want` over the first n samples.
double snr(const std::vector<int16_t> &want, const std::vector<int16_t> &got, size_t n) {
    // Both vectors must hold at least n samples, because they are indexed without a check. The
    // result compares energies, so 30 dB means the error carries a thousandth of the signal's
    // energy.
    double sig = 0, noise = 0;
    for (size_t i = 0; i < n; i++) {
        sig += double(want[i]) * want[i];
        double e = double(want[i]) - got[i];
        noise += e * e;
    }
    // An exact match would divide by zero, so it reports 200 dB, well above the 30 and 35 dB the
    // tests ask for.
    return noise == 0 ? 200.0 : 10 * std::log10(sig / noise);
}

}  // namespace

TEST(SpuAdpcmEncode, RoundTripsThroughTheVoiceDecoder) {
    // A block holds 28 samples in 16 bytes, so this length fills exactly 100 blocks and the
    // decoded output lines up with the input without padding.
    std::vector<int16_t> in = sine(28 * 100, 1000, 44100, 20000);
    for (bool loop : {false, true}) {
        std::vector<uint8_t> blocks = spu_adpcm_encode(in, loop);
        ASSERT_EQ(blocks.size(), 100u * 16);
        // The second byte of a block holds its flags: 0x04 marks the loop start, 0x01 the end, and
        // 0x02 added to the end makes it repeat.
        EXPECT_EQ(blocks[1], loop ? 0x04 : 0x00);
        // With 1600 bytes this is index 1585, or 99 * 16 + 1, the flag byte of the last block.
        EXPECT_EQ(blocks[blocks.size() - 15], loop ? 0x03 : 0x01);
        std::vector<int16_t> out;
        // The predictor works from the two previous output samples, so the history runs on from
        // block to block and starts at zero for each encoded stream.
        int16_t hist[2] = {0, 0};
        for (size_t b = 0; b < 100; b++) {
            int16_t s[28];
            spu_adpcm_decode(&blocks[b * 16], hist, s);
            out.insert(out.end(), s, s + 28);
        }
        EXPECT_GT(snr(in, out, in.size()), 35.0) << "loop " << loop;
    }
    // A short input is padded to one whole block.
    EXPECT_EQ(spu_adpcm_encode(std::vector<int16_t>(5, 100), false).size(), 16u);
}

TEST(XaEncode, MonoAndStereoRoundTripThroughTheDriveDecoder) {
    cdrom_init(nullptr);
    for (bool stereo : {false, true}) {
        XaEncodeOptions o;
        o.stereo = stereo;
        o.channel = 3;
        // A 4-bit sector holds 4032 samples, which is 4032 mono frames or 2016 stereo ones. Both
        // cases therefore fill two sectors exactly.
        size_t frames = stereo ? 2016 * 2 : 4032 * 2;
        std::vector<int16_t> left = sine(frames, 440, 37800, 16000);
        // The right channel differs in pitch, level and phase, so swapped or mixed channels would
        // fail the ratio checks.
        std::vector<int16_t> right = sine(frames, 1200, 37800, 9000, 1.0);
        std::vector<int16_t> in;
        for (size_t i = 0; i < frames; i++) {
            in.push_back(left[i]);
            if (stereo) in.push_back(right[i]);
        }
        std::vector<DiscXaSector> sectors = xa_adpcm_encode(in, o);
        ASSERT_EQ(sectors.size(), 2u);
        // 0x64 combines real-time (0x40), Form 2 (0x20) and audio (0x04). The last sector adds end
        // of file (0x80), giving 0xE4.
        EXPECT_EQ(sectors[0].submode, 0x64);
        EXPECT_EQ(sectors[1].submode, 0xE4) << "end of file on the last sector";
        EXPECT_EQ(sectors[0].coding, stereo ? 1 : 0);
        EXPECT_EQ(sectors[0].channel, 3);
        std::vector<int16_t> got_l, got_r;
        // The decoder's history lives in the global drive state. It is cleared once per pass and
        // not per sector, so the second sector continues from the first and the stereo pass starts
        // without mono leftovers.
        g_cdrom.xa_hist_left[0] = g_cdrom.xa_hist_left[1] = 0;
        g_cdrom.xa_hist_right[0] = g_cdrom.xa_hist_right[1] = 0;
        for (const DiscXaSector &s : sectors) {
            uint8_t raw[2352];
            const uint8_t sub[4] = {s.file, s.channel, s.submode, s.coding};
            cd_build_mode2_sector(raw, 1000, sub, s.data.data());
            SpuFrame out[4032];
            int n = stereo ? cdrom_xa_decode_stereo(raw, out) : cdrom_xa_decode_mono(raw, out);
            for (int i = 0; i < n; i++) {
                got_l.push_back(out[i].l);
                got_r.push_back(out[i].r);
            }
        }
        // The mono pass compares the left side only. got_l must have reached the full frame count
        // by now, since snr reads that many entries.
        EXPECT_GT(snr(left, got_l, frames), 30.0) << "stereo " << stereo;
        if (stereo) {
            EXPECT_GT(snr(right, got_r, frames), 30.0);
        }
    }
}

TEST(WavFile, ParsesWhatItWritesAndRefusesDamage) {
    WavAudio a;
    a.rate = 22050;
    a.channels = 2;
    a.samples = {1, -2, 3, -4};
    std::vector<uint8_t> bytes = wav_serialize(a);
    WavAudio b;
    std::string error;
    ASSERT_TRUE(wav_parse(bytes, b, error)) << error;
    EXPECT_EQ(b.rate, 22050u);
    EXPECT_EQ(b.samples, a.samples);
    // Both pairs average to -0.5 and are expected as 0, so a downmix that rounds down to -1 would
    // fail.
    EXPECT_EQ(wav_mono(b), (std::vector<int16_t>{0, 0}));
    std::vector<uint8_t> bad = bytes;
    // These offsets fit the plain 44-byte header, with the data size at 40 and the bits per sample
    // at 34. The size now claims 65535 bytes where only 8 follow.
    bad[40] = 0xFF;  // data size past the end
    bad[41] = 0xFF;
    EXPECT_FALSE(wav_parse(bad, b, error));
    bad = bytes;
    bad[34] = 8;  // 8-bit samples
    EXPECT_FALSE(wav_parse(bad, b, error));
    // Twenty bytes end just after the format chunk's id and size, before its contents.
    EXPECT_FALSE(wav_parse(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20), b, error));
}

namespace {

// Each test gets its own disc, built in memory, written to a temporary folder and inserted as a
// cue sheet. The encoded streams are kept so that sectors read back can be compared with their
// source. A fatal failure in SetUp skips the test body.
struct XaDisc : ::testing::Test, CdromIo {
    TempDir dir;
    DiscIsoEntry entry;
    std::vector<std::vector<DiscXaSector>> streams;

    void SetUp() override {
        drive_power_on();
        spu_install_services();
        spu_reset();
        // Two mono 18900 Hz channels of different tones, interleaved 1 in 4.
        for (uint8_t ch = 0; ch < 2; ch++) {
            XaEncodeOptions o;
            o.rate = 18900;
            // Three sectors' worth of samples per channel, at 500 Hz for channel 0 and 1500 Hz for
            // channel 1, so the tone tells which one is playing.
            o.channel = ch;
            streams.push_back(xa_adpcm_encode(sine(4032 * 3, ch ? 1500 : 500, 18900, 12000), o));
        }
        std::string error;
        DiscLayout layout;
        std::string cnf = disc_system_cnf("MAIN.EXE");
        layout.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
        layout.files.push_back({"MAIN.EXE", std::vector<uint8_t>(4096, 0)});
        DiscFile xa;
        xa.name = "MUSIC.XA";
        std::vector<DiscXaSector> sectors = disc_interleave(streams, 4, error);
        // Each group of four has channel 0, channel 1 and two fillers. The third group stops after
        // its two stream sectors, which gives 4 + 4 + 2 = 10.
        ASSERT_EQ(sectors.size(), 2u * 4 + 2);
        xa.records = disc_sector_records(sectors);
        xa.interleaved = true;
        layout.files.push_back(xa);
        std::vector<uint8_t> bin;
        std::string cue;
        ASSERT_TRUE(disc_build_image(layout, "xa.bin", bin, cue, error)) << error;
        write_bytes(dir / "xa.bin", bin);
        write_text(dir / "xa.cue", cue);
        drive_insert((dir / "xa.cue").string());
        ASSERT_TRUE(cdrom_disc_ready());
        ASSERT_TRUE(disc_iso_find(cdrom_disc_image(), "MUSIC.XA", &entry));
    }
    void TearDown() override { cdrom_init(nullptr); }
    // Advances the clock in steps of at most 20000 cycles and acknowledges the drive's interrupt,
    // bit 2 of irq_stat, after each step. One long step would leave later responses waiting behind
    // the first.
    void run(uint64_t n) {
        while (n) {
            uint32_t s = uint32_t(std::min<uint64_t>(n, 20000));
            cpu_add_cycles(s);
            n -= s;
            if (irq_stat & 4) {
                ack();
                irq_stat &= ~4u;
            }
        }
    }
};

}  // namespace

TEST_F(XaDisc, SectorsCarryTheirSubheadersAndTheRecordItsAttributes) {
    // The directory counts 2048 bytes per sector, even though these Form 2 sectors carry 2324.
    EXPECT_EQ(entry.size, 10u * 2048);
    uint8_t raw[2352];
    for (uint32_t k = 0; k < 10; k++) {
        ASSERT_TRUE(disc_read_raw(cdrom_disc_image(), entry.lba + k, raw, sizeof raw));
        EXPECT_EQ(raw[15], 2);
        EXPECT_EQ(std::memcmp(raw + 16, raw + 20, 4), 0) << "subheader twice";
        bool stream = k % 4 < 2;
        EXPECT_EQ(raw[17], stream ? k % 4 : 0) << k;
        // Only the Form 2 and audio bits are compared, because the end-of-file bit differs on a
        // stream's last sector. Fillers are Form 2 without audio.
        EXPECT_EQ(raw[18] & 0x24, stream ? 0x24 : 0x20) << k;
        if (stream) {
            // The remainder picks the channel and the quotient its sector: k = 9 is channel 1,
            // sector 2.
            EXPECT_EQ(std::memcmp(raw + 24, streams[k % 4][k / 4].data.data(), 2324), 0) << k;
        }
        // The checksum covers the doubled subheader and the data, bytes 16 to 2347, and is stored
        // low byte first right behind them.
        uint32_t edc = cd_edc(raw + 16, 8 + 2324);
        EXPECT_EQ(raw[2348] | raw[2349] << 8 | raw[2350] << 16 | uint32_t(raw[2351]) << 24, edc) << k;
    }
    // The directory record: XA field with Form 2 and interleaved set.
    uint8_t dir[2048];
    ASSERT_TRUE(disc_read_user(cdrom_disc_image(), 20, dir, sizeof dir));
    bool found = false;
    // Each record starts with its own length, and a zero length ends the list.
    for (size_t at = 0; at < 2048 && dir[at];) {
        const uint8_t *r = dir + at;
        if (r[32] >= 8 && std::memcmp(r + 33, "MUSIC.XA", 8) == 0) {
            // The XA field starts at an even offset after the name. A 10-byte name ends at 43, so
            // the field begins at 44 and the 14 bytes make a record of 58.
            size_t xa = 33 + r[32] + ((33 + r[32]) & 1);
            ASSERT_EQ(r[0], xa + 14);
            EXPECT_EQ(r[xa + 6], 'X');
            EXPECT_EQ(r[xa + 7], 'A');
            // The attributes are stored high byte first, after two 2-byte owner ids.
            uint16_t attr = uint16_t(r[xa + 4] << 8 | r[xa + 5]);
            EXPECT_EQ(attr & (DISC_XA_FORM2 | DISC_XA_INTERLEAVED), DISC_XA_FORM2 | DISC_XA_INTERLEAVED);
            found = true;
        }
        at += r[0];
    }
    EXPECT_TRUE(found);
}

TEST_F(XaDisc, TheChannelFilterPlaysOneStream) {
    command(0x0D, {1, 1});  // Setfilter file 1 channel 1
    run(20000);
    command(0x0E, {0xC8});  // double speed, XA-ADPCM, filter
    run(20000);
    // Disc addresses start 150 frames before sector 0, at 75 frames a second. Sector 30 becomes
    // 180, sent as 00:02:30 in BCD.
    int32_t a = int32_t(entry.lba) + 150;
    command(0x02, {cdrom_to_bcd(a / 4500), cdrom_to_bcd(a / 75 % 60), cdrom_to_bcd(a % 75)});
    run(20000);
    command(0x1B);  // ReadS
    // Thirteen sector periods cover the ten-sector file and leave three for the drive to get
    // going.
    run(uint64_t(kCdromSectorDouble) * 13);
    // Three channel-1 sectors at 18900 Hz mono: 9408 frames each.
    EXPECT_EQ(g_spu.cd_pushed, 3u * 9408);
    // The decoded audio is channel 1's tone: count zero crossings of the
    // first sector (1500 Hz over 9408 / 44100 s gives about 640).
    int crossings = 0;
    // Reading from index 0 assumes the ring was empty at the start and later sectors have not
    // wrapped over the first. Channel 0's tone would give only about 213 crossings.
    for (uint32_t i = 1; i < 9408; i++) {
        int16_t p = g_spu.cd_ring[i - 1].l, c = g_spu.cd_ring[i].l;
        if ((p < 0) != (c < 0)) crossings++;
    }
    EXPECT_NEAR(crossings, 640, 20);
}

// Every sector the head reads opens a read timing record; only those the
// guest is told about (a data interrupt, or the type-4 answer of the
// stream's end of file) carry the data flag, so the XA sectors played and
// the ones the filter passes over count as records but not as data sectors.
TEST_F(XaDisc, TimingRecordsCoverEverySectorReadAndDataOnlyTheStoredOnes) {
    command(0x0D, {1, 1});
    run(20000);
    command(0x0E, {0xC8});
    run(20000);
    int32_t a = int32_t(entry.lba) + 150;
    command(0x02, {cdrom_to_bcd(a / 4500), cdrom_to_bcd(a / 75 % 60), cdrom_to_bcd(a % 75)});
    run(20000);
    // The sequence number is taken and the timing reset right before the read, so both counts
    // cover the same sectors.
    uint64_t history0 = 0;
    cdrom_sector_history_view(&history0);
    cdrom_timing_reset();
    command(0x1B);
    run(uint64_t(kCdromSectorDouble) * 13);
    command(0x09);  // Pause: no sector is read after the count below
    run(20000);
    uint64_t history1 = 0;
    const CdromSectorRecord *h = cdrom_sector_history_view(&history1);
    uint64_t read = history1 - history0, stored = 0, played = 0, ends = 0;
    for (uint64_t seq = history0; seq < history1; seq++) {
        // The history is a ring indexed by sequence number, so the span read here must not exceed
        // its size.
        const CdromSectorRecord &e = h[seq % kCdromSectorHistorySize];
        stored += e.data_delivered;
        played += e.xa_audio_delivered;
        // Channel 0's last sector carries end of file too, so the file and channel must match as
        // well.
        if ((e.xa_submode & 0x84) == 0x84 && e.xa_file == 1 && e.xa_channel == 1) ends++;
    }
    ASSERT_EQ(played, 3u);
    ASSERT_GT(stored, 0u);
    ASSERT_EQ(ends, 1u) << "the stream's last sector ends the file";
    char json[2048];
    ASSERT_GT(cdrom_timing_json(json, sizeof json), 0u);
    std::string t = json;
    // The trailing comma keeps a count of 1 from matching 12.
    EXPECT_NE(t.find("\"records\":" + std::to_string(read) + ","), std::string::npos) << t << " read " << read;
    EXPECT_NE(t.find("\"data_sectors\":" + std::to_string(stored + ends) + ","), std::string::npos)
        << t << " stored " << stored;
    EXPECT_LT(stored + ends, read);
}
