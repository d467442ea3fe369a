// The executable's sound end to end: guest programs playing a voice, a CD
// audio track and XA-ADPCM channels, recorded through the audio taps into
// WAV files at shutdown, and through SDL's disk audio driver in windowed
// runs: what reaches the speakers has the tone's frequency and level, every
// frame the chip makes is handed to the device once, and CD audio samples
// arrive bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "tests/program_run.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> read_bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

fs::path disc_named(const std::string &name) {
    for (const fs::path &d : program_discs())
        if (d.stem() == name) return d;
    return {};
}

struct Stereo {
    std::vector<int16_t> l, r;
    size_t size() const { return l.size(); }
};

// Interleaved 16-bit little-endian stereo from `bytes` at `offset`.
Stereo stereo_from(const std::vector<uint8_t> &bytes, size_t offset) {
    Stereo s;
    for (size_t i = offset; i + 4 <= bytes.size(); i += 4) {
        s.l.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
        s.r.push_back(int16_t(bytes[i + 2] | bytes[i + 3] << 8));
    }
    return s;
}

// A tap recording (the 44-byte header the recorder writes) as frames.
Stereo read_tap_wav(const fs::path &p, uint32_t *rate) {
    std::vector<uint8_t> f = read_bytes(p);
    if (f.size() < 44 || std::memcmp(f.data(), "RIFF", 4) != 0 || le32(f.data() + 40) + 44 != f.size()) return {};
    *rate = le32(f.data() + 24);
    return stereo_from(f, 44);
}

// Amplitude of the frequency component `freq` in x[from, from + n) (a
// Hann-windowed single-bin transform, scaled so a sine of peak A reads A).
double tone_level(const std::vector<int16_t> &x, size_t from, size_t n, double rate, double freq) {
    double re = 0, im = 0, wsum = 0;
    for (size_t i = 0; i < n; i++) {
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
        double a = 2 * M_PI * freq * double(i) / rate;
        re += w * x[from + i] * std::cos(a);
        im -= w * x[from + i] * std::sin(a);
        wsum += w;
    }
    return 2 * std::sqrt(re * re + im * im) / wsum;
}

// The strongest frequency between lo and hi Hz: scanned in 20 Hz steps
// (well inside the window's main lobe), then refined to 0.5 Hz.
double strongest(const std::vector<int16_t> &x, size_t from, size_t n, double rate, double lo, double hi) {
    double best = lo, level = -1;
    for (double f = lo; f <= hi; f += 20) {
        double v = tone_level(x, from, n, rate, f);
        if (v > level) level = v, best = f;
    }
    double centre = best;
    for (double f = centre - 20; f <= centre + 20; f += 0.5) {
        double v = tone_level(x, from, n, rate, f);
        if (v > level) level = v, best = f;
    }
    return best;
}

// Runs of frames whose left side is audible (above 256), as [start, end).
std::vector<std::pair<size_t, size_t>> audible_runs(const Stereo &s, size_t min_len) {
    std::vector<std::pair<size_t, size_t>> runs;
    size_t start = 0, quiet = 0;
    bool in = false;
    for (size_t i = 0; i <= s.size(); i++) {
        bool loud = i < s.size() && (std::abs(s.l[i]) > 256 || std::abs(s.r[i]) > 256);
        if (loud) {
            if (!in) start = i, in = true;
            quiet = 0;
        } else if (in && (++quiet > 64 || i == s.size())) {
            if (i - quiet + 1 - start >= min_len) runs.push_back({start, i - quiet + 1});
            in = false;
        }
    }
    return runs;
}

// The audio track of a disc built by the project's disc builder: the bytes
// of track 2 from its INDEX 01 on (one FILE, raw 2352-byte sectors).
std::vector<uint8_t> audio_track(const fs::path &cue) {
    std::ifstream in(cue);
    std::string line;
    bool track2 = false;
    int m = -1, sec = 0, fr = 0;
    while (std::getline(in, line)) {
        if (line.find("TRACK 02 AUDIO") != std::string::npos) track2 = true;
        if (track2 && std::sscanf(line.c_str(), " INDEX 01 %d:%d:%d", &m, &sec, &fr) == 3) break;
    }
    if (m < 0) return {};
    std::vector<uint8_t> bin = read_bytes(fs::path(cue).replace_extension(".bin"));
    size_t at = size_t(m * 4500 + sec * 75 + fr) * 2352;
    if (at >= bin.size()) return {};
    return std::vector<uint8_t>(bin.begin() + std::ptrdiff_t(at), bin.end());
}

// A headless run of `disc` with audio tap `tap` recording into a WAV file
// in the run's own folder, and what the tap recorded.
struct TapRun {
    ProgramRun run;
    Stereo got;
    uint32_t rate = 0;
};

TapRun tapped_run(const fs::path &disc, int tap) {
    ProgramInstall install(true);
    fs::path wav = install.dir / ("tap" + std::to_string(tap) + ".wav");
    TapRun t;
    t.run = program_run(install.exe, {"--headless", "--disc", disc.string()}, install.dir,
                        {"PSX_AUDIO_TAP_WAV=" + std::to_string(tap) + ":" + wav.string()}, 60000 * kSlow);
    t.got = read_tap_wav(wav, &t.rate);
    return t;
}

uint64_t host_frames(const std::string &out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("host frames=([0-9]+)"))) return 0;
    return std::stoull(m[1].str());
}

}  // namespace

TEST(SoundTap, VoiceOutputIsRecordedAtTheChipRate) {
    fs::path disc = disc_named("spu_voice");
    if (disc.empty()) GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    fs::path wav = install.dir / "tap0.wav";
    ProgramRun r = program_run(install.exe, {"--headless", "--disc", disc.string()}, install.dir,
                               {"PSX_AUDIO_TAP_WAV=0:" + wav.string()}, 120000);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    std::vector<uint8_t> f = read_bytes(wav);
    ASSERT_GE(f.size(), 44u) << "no recording: " << r.err;
    ASSERT_EQ(std::memcmp(f.data(), "RIFF", 4), 0);
    EXPECT_EQ(le32(f.data() + 24), 44100u);
    uint32_t frames = le32(f.data() + 40) / 4;
    ASSERT_EQ(size_t(frames) * 4 + 44, f.size());

    // Frames per guest second: the run's guest frames (about 59.94 a second)
    // against the recorded sample count.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("host frames=([0-9]+)"))) << r.out;
    double guest_seconds = std::stod(m[1].str()) / 59.94;
    ASSERT_GT(guest_seconds, 0.05);
    EXPECT_NEAR(double(frames) / guest_seconds, 44100.0, 44100.0 * 0.04);

    // The voice's held level reaches the output: the looping block of 1792s,
    // through the envelope, voice and main volumes, is about 1782.
    uint32_t plateau = 0;
    for (uint32_t i = 0; i < frames; i++) {
        int16_t l = int16_t(f[44 + 4 * i] | f[45 + 4 * i] << 8);
        int16_t rr = int16_t(f[46 + 4 * i] | f[47 + 4 * i] << 8);
        if (l > 1700 && l < 1800 && l == rr) plateau++;
    }
    EXPECT_GT(plateau, 500u);
}

// The CD audio program's track, as the drive hands it to the sound chip
// (tap 1): every pushed sector is a sector of the disc's track, bit for bit,
// and consecutive pushes are consecutive sectors within each Play.
TEST(CdAudio, TrackSamplesReachTheSoundChipBitExact) {
    fs::path disc = disc_named("cdda");
    if (disc.empty()) GTEST_SKIP() << "no guest content in this build";
    std::vector<uint8_t> track = audio_track(disc);
    ASSERT_GE(track.size(), 300u * 2352) << "no audio track in " << disc;
    auto [r, got, rate] = tapped_run(disc, 1);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    EXPECT_NE(r.out.find("tty: 24 checks, 0 failures: PASS"), std::string::npos) << r.out;
    ASSERT_GT(got.size(), 0u) << r.err;
    EXPECT_EQ(rate, 44100u);
    ASSERT_EQ(got.size() % 588, 0u) << "CD audio arrives in whole sectors";
    const size_t sectors = track.size() / 2352, pushed = got.size() / 588;
    // Two Plays: about 75 sectors from the track start (eight reports ten
    // sectors apart), then the track's last second.
    EXPECT_GE(pushed, 140u);
    size_t matched = 0, restarts = 0, expect_next = SIZE_MAX;
    for (size_t c = 0; c < pushed; c++) {
        auto chunk_is = [&](size_t s) {
            for (size_t i = 0; i < 588; i++) {
                const uint8_t *p = track.data() + s * 2352 + i * 4;
                if (got.l[c * 588 + i] != int16_t(p[0] | p[1] << 8) || got.r[c * 588 + i] != int16_t(p[2] | p[3] << 8))
                    return false;
            }
            return true;
        };
        if (expect_next < sectors && chunk_is(expect_next)) {
            matched++;
            expect_next++;
            continue;
        }
        size_t found = SIZE_MAX;
        for (size_t s = 0; s < sectors && found == SIZE_MAX; s++)
            if (chunk_is(s)) found = s;
        if (found == SIZE_MAX) {
            ADD_FAILURE() << "pushed sector " << c << " is no sector of the track";
            break;
        }
        matched++;
        restarts++;
        expect_next = found + 1;
    }
    EXPECT_EQ(matched, pushed);
    EXPECT_EQ(restarts, 2u) << "one run of sectors per Play";
}

// The same program's mix (tap 0): one output frame per 768 guest cycles,
// and the tone at 1000 Hz left and 3000 Hz right at the track's levels
// through CD volume 0x7FFF and main volume 0x3FFF (16000 and 8000, each
// scaled by about 0.99994 twice).
TEST(CdAudio, ToneComesOutAtItsFrequencyAndLevel) {
    fs::path disc = disc_named("cdda");
    if (disc.empty()) GTEST_SKIP() << "no guest content in this build";
    auto [r, got, rate] = tapped_run(disc, 0);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    ASSERT_EQ(rate, 44100u) << r.err;
    double guest_seconds = double(host_frames(r.out)) / 59.94;
    ASSERT_GT(guest_seconds, 1.0) << r.out;
    EXPECT_NEAR(double(got.size()) / guest_seconds, 44100.0, 44100.0 * 0.04);

    auto runs = audible_runs(got, 8192);
    ASSERT_EQ(runs.size(), 2u) << "two Plays with silence between";
    for (auto [from, to] : runs) {
        size_t mid = from + (to - from) / 2 - 4096;
        EXPECT_NEAR(strongest(got.l, mid, 8192, 44100, 200, 6000), 1000.0, 1.0);
        EXPECT_NEAR(strongest(got.r, mid, 8192, 44100, 200, 6000), 3000.0, 1.0);
        EXPECT_NEAR(tone_level(got.l, mid, 8192, 44100, 1000), 15998.0, 40.0);
        EXPECT_NEAR(tone_level(got.r, mid, 8192, 44100, 3000), 7999.0, 20.0);
        EXPECT_LT(tone_level(got.l, mid, 8192, 44100, 3000), 20.0) << "no crosstalk";
    }
}

// XA-ADPCM channels chosen by the drive's filter reach the mix: channel 1's
// tones first (700 Hz left, 2100 Hz right), channel 0's after Setfilter
// and again after Demute (1400 Hz, 350 Hz), at the encoded levels less
// what ADPCM and the rate conversion take.
TEST(XaAudio, FilteredChannelsComeOutAtTheirFrequencies) {
    fs::path disc = disc_named("xa");
    if (disc.empty()) GTEST_SKIP() << "no guest content in this build";
    auto [r, got, rate] = tapped_run(disc, 0);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    EXPECT_NE(r.out.find("tty: 14 checks, 0 failures: PASS"), std::string::npos) << r.out;
    ASSERT_EQ(rate, 44100u) << r.err;
    auto runs = audible_runs(got, 4096);
    ASSERT_EQ(runs.size(), 2u) << "sound, the muted gap, sound";
    struct Want {
        size_t at;
        double left, right;
    } wants[] = {
        {runs[0].first + 2048, 700, 2100},    // channel 1 at the start
        {runs[0].second - 6144, 1400, 350},   // channel 0 before the mute
        {runs[1].first + 4096, 1400, 350},    // channel 0 after Demute
    };
    for (const Want &w : wants) {
        SCOPED_TRACE(w.at);
        EXPECT_NEAR(strongest(got.l, w.at, 4096, 44100, 200, 6000), w.left, 3.0);
        EXPECT_NEAR(strongest(got.r, w.at, 4096, 44100, 200, 6000), w.right, 3.0);
        EXPECT_NEAR(tone_level(got.l, w.at, 4096, 44100, w.left), 12000.0, 600.0);
        EXPECT_NEAR(tone_level(got.r, w.at, 4096, 44100, w.right), 6000.0, 300.0);
    }
}

// A movie that carries its sound: while the player reads the stream and
// decodes its pictures, the interleaved XA sectors play the tone (500 Hz
// left at 10000, 1500 Hz right at 5000) without a break.
TEST(MovieAudio, InterleavedSoundPlaysWhileThePicturesDecode) {
    fs::path disc = disc_named("movie_xa");
    if (disc.empty()) GTEST_SKIP() << "no guest content in this build";
    auto [r, got, rate] = tapped_run(disc, 0);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    EXPECT_NE(r.out.find("tty: 12 checks, 0 failures: PASS"), std::string::npos) << r.out;
    ASSERT_EQ(rate, 44100u) << r.err;
    auto runs = audible_runs(got, 4096);
    ASSERT_EQ(runs.size(), 1u) << "one stretch of sound, no gaps";
    // The tone lasts 0.37 s: 16317 frames at 44100 Hz, all of it heard
    // (the player lets the last sector's sound play out before it pauses).
    EXPECT_NEAR(double(runs[0].second - runs[0].first), 16317.0, 300.0);
    size_t mid = runs[0].first + (runs[0].second - runs[0].first) / 2 - 2048;
    EXPECT_NEAR(strongest(got.l, mid, 4096, 44100, 200, 6000), 500.0, 3.0);
    EXPECT_NEAR(strongest(got.r, mid, 4096, 44100, 200, 6000), 1500.0, 3.0);
    EXPECT_NEAR(tone_level(got.l, mid, 4096, 44100, 500), 10000.0, 500.0);
    EXPECT_NEAR(tone_level(got.r, mid, 4096, 44100, 1500), 5000.0, 250.0);
}

// The device feed of a windowed run in the push mode, where every frame
// handed to the device also passes tap 2: the voice program keeps the SPU
// interrupt enabled, so the feed runs at every sample boundary as well as
// at every VBlank and host frame, and still hands on each frame the chip
// made (tap 0) exactly once, in order, with none left out; only the frames
// made after the last feed stay behind at exit.
TEST(DiskAudio, PushFeedHandsOnEveryChipFrameOnce) {
    fs::path disc = disc_named("spu_voice");
    if (disc.empty()) GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    const fs::path chip = install.dir / "tap0.wav", fed = install.dir / "tap2.wav";
    ProgramRun r = program_run(install.exe, {"--disc", disc.string()}, install.dir,
                               {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=disk",
                                "SDL_DISKAUDIOFILE=" + (install.dir / "device.raw").string(),
                                // The device drains its 1024-frame buffer every 5 ms, faster than
                                // real time, so its queue never fills and no frame is skipped for it.
                                "SDL_DISKAUDIODELAY=5", "QUORVANIX_AUDIO_LEGACY=1",
                                "PSX_AUDIO_TAP_WAV=0:" + chip.string() + ";2:" + fed.string()},
                               60000 * kSlow);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    ASSERT_NE(r.out.find("quorvanix: audio output 44100 Hz stereo (legacy-push)"), std::string::npos) << r.out;
    ASSERT_NE(r.out.find("PASS"), std::string::npos) << "the voice program's interrupt checks: " << r.out;
    const std::vector<uint8_t> made = read_bytes(chip), given = read_bytes(fed);
    ASSERT_GT(made.size(), 44u + 4 * 10000) << r.err;
    ASSERT_GT(given.size(), 44u) << r.err;
    const size_t made_frames = (made.size() - 44) / 4, given_frames = (given.size() - 44) / 4;
    ASSERT_LE(given_frames, made_frames);
    EXPECT_LT(made_frames - given_frames, 2048u) << "more than one feed's worth never reached the device";
    EXPECT_TRUE(std::equal(given.begin() + 44, given.end(), made.begin() + 44))
        << "the device got frames the chip did not make in that order";
    // The voice's held level (about 1782) is among what reached the device.
    size_t held = 0;
    for (size_t i = 44; i + 4 <= given.size(); i += 4) {
        const int16_t l = int16_t(given[i] | given[i + 1] << 8);
        held += l > 1700 && l < 1800;
    }
    EXPECT_GT(held, 300u);
}

// A windowed run with SDL's disk audio driver: the file holds what the
// device callback was given, after the resampler. The CD audio program's
// tone is there at 1000 Hz and 3000 Hz at its level.
TEST(DiskAudio, WindowedRunPlaysTheToneThroughTheDevice) {
    fs::path disc = disc_named("cdda");
    if (disc.empty()) GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    fs::path raw = install.dir / "device.raw";
    ProgramRun r = program_run(install.exe, {"--disc", disc.string()}, install.dir,
                               {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw.string()},
                               60000 * kSlow);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    ASSERT_NE(r.out.find("quorvanix: window "), std::string::npos) << "not a windowed run: " << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("quorvanix: audio output ([0-9]+) Hz stereo \\(bridge-pull\\)")))
        << r.out;
    double rate = std::stod(m[1].str());
    Stereo got = stereo_from(read_bytes(raw), 0);
    // The device pulls in real time; on a loaded machine the emulation can
    // fall behind or burst ahead, and the resampler then fades out and back
    // in, slows its reading by at most 0.5 %, or drops input frames when its
    // ring is full. A window that holds such a seam reads off pitch, so the
    // tone is judged in the 2048-frame windows inside stretches of sound:
    // the middle reading must be the tone and three windows in four must
    // hold it within that much pitch.
    size_t audible = 0;
    std::vector<double> left, right;
    double best_l = 0, best_r = 0;
    for (auto [from, to] : audible_runs(got, 4096)) {
        audible += to - from;
        for (size_t at = from + 1024; at + 2048 + 1024 <= to; at += 1024) {
            double fl = strongest(got.l, at, 2048, rate, 200, 6000), fr = strongest(got.r, at, 2048, rate, 200, 6000);
            left.push_back(fl);
            right.push_back(fr);
            best_l = std::max(best_l, tone_level(got.l, at, 2048, rate, fl));
            best_r = std::max(best_r, tone_level(got.r, at, 2048, rate, fr));
        }
    }
    ASSERT_GE(left.size(), 4u);
    auto judge = [](std::vector<double> f, double want, double slack, const char *side) {
        size_t near = size_t(std::count_if(f.begin(), f.end(), [&](double x) { return std::fabs(x - want) <= slack; }));
        std::nth_element(f.begin(), f.begin() + f.size() / 2, f.end());
        EXPECT_NEAR(f[f.size() / 2], want, slack) << side << " middle reading";
        EXPECT_GE(near * 4, f.size() * 3) << side << ": " << near << " of " << f.size() << " windows hold the tone";
    };
    judge(left, 1000.0, 7.0, "left");
    judge(right, 3000.0, 20.0, "right");
    EXPECT_GT(audible, size_t(rate)) << "the program plays 2.5 s of tone";
    EXPECT_NEAR(best_l, 15998.0, 160.0);
    EXPECT_NEAR(best_r, 7999.0, 80.0);
}
