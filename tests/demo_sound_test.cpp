// What the bundled demo sounds like: one headless run with the final mix
// (tap 0) and the sum of the voices before the reverb (tap 3) recorded, then
// the title's CD music and the first level's sequenced music judged as a
// listener would: audible but never clipped, made of notes of the tempered
// scale in the song's key rather than noise, with a reverb that starts late
// (the delay lines fill first) and then follows the music without being a
// copy of it. A spectrogram of the whole run is written beside the test
// (demo_sound_spectrogram.png) for a person to look at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/png.h"
#include "tests/program_run.h"
#include "tests/support/test_output.h"

namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;

// A tap recording as mono samples (the mean of left and right); empty when
// the file is not the 44-byte-header 16-bit stereo WAV the recorder writes.
struct Recording {
    std::vector<double> mono;
    int32_t max_abs = 0;
    uint32_t rate = 0;
};

Recording read_tap(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Recording r;
    auto le32 = [&](size_t at) {
        return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
    };
    if (f.size() < 44 || std::memcmp(f.data(), "RIFF", 4) != 0 || le32(40) + 44 != f.size()) return r;
    r.rate = le32(24);
    for (size_t i = 44; i + 4 <= f.size(); i += 4) {
        int32_t l = int16_t(f[i] | f[i + 1] << 8), rr = int16_t(f[i + 2] | f[i + 3] << 8);
        r.max_abs = std::max({r.max_abs, std::abs(l), std::abs(rr)});
        r.mono.push_back(0.5 * (l + rr));
    }
    return r;
}

double rms(const std::vector<double> &x, size_t from, size_t n) {
    double s = 0;
    for (size_t i = from; i < from + n; i++) s += x[i] * x[i];
    return std::sqrt(s / double(n));
}

// In-place radix-2 transform (n a power of two).
void fft(std::vector<std::complex<double>> &a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> u = 1;
            for (size_t k = 0; k < len / 2; k++, u *= w) {
                const std::complex<double> p = a[i + k], q = a[i + k + len / 2] * u;
                a[i + k] = p + q;
                a[i + k + len / 2] = p - q;
            }
        }
    }
}

// Magnitudes of the Hann-windowed transform of x[from, from + n).
std::vector<double> spectrum(const std::vector<double> &x, size_t from, size_t n) {
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; i++) a[i] = x[from + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n)));
    fft(a);
    std::vector<double> m(n / 2);
    for (size_t i = 0; i < n / 2; i++) m[i] = std::abs(a[i]);
    return m;
}

// The strongest peak between lo and hi Hz, placed between bins by a
// parabola through the log magnitudes.
double peak_hz(const std::vector<double> &m, size_t n, double lo, double hi) {
    size_t a = size_t(lo * double(n) / kRate) + 1, b = std::min(m.size() - 2, size_t(hi * double(n) / kRate));
    size_t best = a;
    for (size_t i = a; i <= b; i++)
        if (m[i] > m[best]) best = i;
    const double l = std::log(m[best - 1] + 1e-9), c = std::log(m[best] + 1e-9), r = std::log(m[best + 1] + 1e-9);
    const double shift = (l - 2 * c + r) != 0 ? 0.5 * (l - r) / (l - 2 * c + r) : 0;
    return (double(best) + shift) * kRate / double(n);
}

// Distance in cents from the nearest note of the tempered scale (A4 =
// 440 Hz), and that note's pitch class (0 = C).
double cents_off(double hz, int *pitch_class) {
    const double midi = 69 + 12 * std::log2(hz / 440.0);
    const double nearest = std::round(midi);
    *pitch_class = int(std::lround(nearest)) % 12;
    return 100 * (midi - nearest);
}

// The whole run as a picture: time to the right (one column per 1024
// frames), 0-2.7 kHz upwards, brightness the log magnitude.
void write_spectrogram(const std::vector<double> &x, const fs::path &png) {
    constexpr size_t n = 4096, hop = 1024, rows = 256;
    if (x.size() < n) return;
    const size_t cols = (x.size() - n) / hop + 1;
    std::vector<uint8_t> rgb(cols * rows * 3);
    for (size_t c = 0; c < cols; c++) {
        std::vector<double> m = spectrum(x, c * hop, n);
        for (size_t r = 0; r < rows; r++) {
            const double db = 20 * std::log10(m[r] + 1.0);
            const double v = std::clamp((db - 60.0) / 90.0, 0.0, 1.0);
            uint8_t *p = &rgb[((rows - 1 - r) * cols + c) * 3];
            p[0] = uint8_t(255 * std::min(1.0, 2 * v));
            p[1] = uint8_t(255 * std::clamp(2 * v - 0.6, 0.0, 1.0));
            p[2] = uint8_t(255 * std::clamp(0.4 - v, 0.0, 0.4) * 2);
        }
    }
    FILE *f = std::fopen(png.string().c_str(), "wb");
    if (!f) return;
    host_png_write(f, rgb.data(), uint32_t(cols), uint32_t(rows), 3);
    std::fclose(f);
}

}  // namespace

TEST(DemoSound, TitleAndLevelMusicSoundLikeMusic) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no guest content in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    fs::path work = fs::temp_directory_path() / ("qv_demosound_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path mix = work / "mix.wav", voices = work / "voices.wav";
    program_demo_single_pass(work);
    ProgramRun run = program_run(mirror.exe, {"--headless", "--memcard-dir", work.string()}, work,
                                 {"PSX_AUDIO_TAP_WAV=0:" + mix.string() + ";3:" + voices.string()}, 120000 * kSlow);
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const Recording out = read_tap(mix), dry = read_tap(voices);
    ASSERT_EQ(out.rate, 44100u) << run.err;
    ASSERT_EQ(dry.rate, 44100u) << run.err;
    write_spectrogram(out.mono, test_output_path("demo_sound_spectrogram.png"));

    // Both taps end at shutdown; the voice tap starts once the game has
    // switched the chip on, and the mix is silent before that.
    ASSERT_GE(out.mono.size(), dry.mono.size());
    const size_t off = out.mono.size() - dry.mono.size();
    ASSERT_LT(off, size_t(2 * kRate));
    for (size_t i = 0; i < off; i++) ASSERT_EQ(out.mono[i], 0.0) << "sound before the chip was switched on, frame " << i;

    // Nothing clips anywhere in the run.
    EXPECT_LT(out.max_abs, 32767);
    EXPECT_LT(dry.max_abs, 32767);

    // The level's music starts where the voices first sound; before it,
    // the title's CD music ends in the short silence of the level loading.
    size_t start = 0;
    while (start < dry.mono.size() && std::abs(dry.mono[start]) <= 256) start++;
    ASSERT_LT(start + size_t(5 * kRate), dry.mono.size()) << "less than five seconds of level music";
    const size_t level = start + off;
    size_t title_end = level;
    while (title_end > 0 && std::abs(out.mono[title_end - 1]) <= 256) title_end--;
    const double gap = double(level - title_end) / kRate;
    EXPECT_GT(gap, 0.02) << "no silence between the title and the level";
    EXPECT_LT(gap, 1.5);
    ASSERT_GT(title_end, size_t(2 * kRate));

    // ---- the title: CD audio of an A minor chord (bass, pad, arpeggio) ----
    {
        const size_t from = title_end - size_t(1.5 * kRate), n = size_t(1.4 * kRate);
        const double level_rms = rms(out.mono, from, n);
        EXPECT_GT(level_rms, 1000.0);
        EXPECT_LT(level_rms, 12000.0);
        constexpr size_t kN = 16384;
        std::vector<double> sum(kN / 2, 0.0);
        for (size_t at = from; at + kN <= from + n; at += kN / 4) {
            std::vector<double> m = spectrum(out.mono, at, kN);
            for (size_t i = 0; i < sum.size(); i++) sum[i] += m[i];
        }
        // The five strongest peaks between 80 Hz and 1.4 kHz are notes of
        // the chord: A, C or E, in tune.
        std::vector<double> m = sum;
        for (int k = 0; k < 5; k++) {
            const double hz = peak_hz(m, kN, 80, 1400);
            int pc = 0;
            const double cents = cents_off(hz, &pc);
            EXPECT_LT(std::abs(cents), 20.0) << "title peak " << k << " at " << hz << " Hz";
            EXPECT_TRUE(pc == 9 || pc == 0 || pc == 4) << "title peak " << k << " at " << hz << " Hz is no A, C or E";
            // Clear the peak and its window's main lobe before the next one.
            const size_t bin = size_t(std::lround(hz * kN / kRate));
            for (size_t i = bin - std::min<size_t>(bin, 4); i <= bin + 4 && i < m.size(); i++) m[i] = 0;
        }
    }

    // ---- the first level: the sequencer's notes ----
    {
        const double level_rms = rms(dry.mono, start, size_t(4 * kRate));
        EXPECT_GT(level_rms, 2000.0);
        EXPECT_LT(level_rms, 16000.0);
        // The dominant note of each 186 ms stretch: in tune, and in the
        // song's key (A minor, the white keys). Noise, or voices playing at
        // a wrong pitch, would scatter over the scale and between its notes.
        constexpr size_t kN = 8192;
        const bool white[12] = {true, false, true, false, true, true, false, true, false, true, false, true};
        int windows = 0, in_tune = 0, in_key = 0;
        for (size_t at = start; at + kN <= start + size_t(4.5 * kRate); at += kN / 2) {
            std::vector<double> m = spectrum(dry.mono, at, kN);
            int pc = 0;
            const double cents = cents_off(peak_hz(m, kN, 60, 2000), &pc);
            windows++;
            if (std::abs(cents) < 30) {
                in_tune++;
                in_key += white[pc];
            }
        }
        ASSERT_GE(windows, 40);
        EXPECT_GE(in_tune * 10, windows * 8) << in_tune << " of " << windows << " stretches in tune";
        EXPECT_GE(in_key * 10, in_tune * 9) << in_key << " of " << in_tune << " notes in the key";
    }

    // ---- the reverb on the level's music ----
    {
        // While the reverb's delay lines fill, the mix is the voices alone
        // times the main volume; that gain then separates the reverb from the
        // voices for the rest of the level.
        const size_t early = size_t(0.08 * kRate);
        double xy = 0, yy = 0;
        for (size_t i = 0; i < early; i++) {
            xy += out.mono[level + i] * dry.mono[start + i];
            yy += dry.mono[start + i] * dry.mono[start + i];
        }
        ASSERT_GT(yy, 0.0);
        const double gain = xy / yy;
        EXPECT_GT(gain, 0.3);
        EXPECT_LT(gain, 1.2);
        auto reverb = [&](size_t i) { return out.mono[level + i] / gain - dry.mono[start + i]; };
        double early_res = 0;
        for (size_t i = 0; i < early; i++) early_res += reverb(i) * reverb(i);
        EXPECT_LT(std::sqrt(early_res / double(early)), 0.01 * rms(dry.mono, start, early)) << "reverb before its delay";

        // It comes in between 50 ms and 1.5 s after the music.
        size_t onset = 0;
        for (size_t at = 0; at + 882 < size_t(2 * kRate); at += 882) {
            double e = 0;
            for (size_t i = at; i < at + 882; i++) e += reverb(i) * reverb(i);
            if (std::sqrt(e / 882) > 0.05 * rms(dry.mono, start + at, 882)) {
                onset = at;
                break;
            }
        }
        EXPECT_GE(double(onset) / kRate, 0.05);
        EXPECT_LE(double(onset) / kRate, 1.5);

        // Then it is a fair part of the sound, and not the voices again: it
        // is built from their past through the delay lines.
        const size_t from = size_t(1 * kRate), n = size_t(3 * kRate);
        double rr = 0, rd = 0, dd = 0;
        for (size_t i = from; i < from + n; i++) {
            const double r = reverb(i), d = dry.mono[start + i];
            rr += r * r;
            rd += r * d;
            dd += d * d;
        }
        const double ratio = std::sqrt(rr / dd);
        EXPECT_GT(ratio, 0.02) << "no reverb in the mix";
        EXPECT_LT(ratio, 0.5) << "the reverb drowns the music";
        EXPECT_LT(std::abs(rd / std::sqrt(rr * dd)), 0.5) << "the 'reverb' is the dry sound itself";
    }
    fs::remove_all(work);
}

// The self-check records a window of frames and replays it: none of that
// sound reaches the speakers. A windowed run through SDL's disk audio driver
// (the file holds what the device was given) with one self-check window of
// 60 frames at frame 900: the music plays until the window starts, then the
// recording and its replays (at least four seconds of frames) are silent,
// where the demo's own music never pauses for more than a second and a half.
TEST(DemoSound, NothingOfTheSelfCheckReplaysReachesTheSpeakers) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no guest content in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    fs::path work = fs::temp_directory_path() / ("qv_demoselfcheck_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path raw = work / "device.raw";
    ProgramRun run = program_run(mirror.exe, {"--memcard-dir", work.string()}, work,
                                 {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw.string(),
                                  "PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_INTERVAL=120", "PSX_RB_SELFCHECK_SPAN=60",
                                  "PSX_RB_SELFCHECK_STOP_AFTER=1"},
                                 120000 * kSlow);
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    ASSERT_NE(run.out.find("quorvanix: audio output 44100 Hz stereo"), std::string::npos) << run.out;
    ASSERT_NE(run.out.find("quorvanix: shutdown (selfcheck_done)"), std::string::npos) << run.out;
    ASSERT_NE(run.err.find("selfcheck win#1 PASS"), std::string::npos) << run.err;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Loudness per hundredth of a second (16-bit stereo frames).
    const size_t frames = bytes.size() / 4, step = size_t(kRate) / 100;
    std::vector<int> loud;
    for (size_t at = 0; at + step <= frames; at += step) {
        int peak = 0;
        for (size_t i = at; i < at + step; i++) {
            int16_t l, r;
            std::memcpy(&l, &bytes[4 * i], 2);
            std::memcpy(&r, &bytes[4 * i + 2], 2);
            peak = std::max({peak, std::abs(int(l)), std::abs(int(r))});
        }
        loud.push_back(peak);
    }
    // The silent stretches after the music first sounded, in hundredths.
    size_t first = 0;
    while (first < loud.size() && loud[first] <= 64) first++;
    ASSERT_LT(first, loud.size()) << "the run made no sound at all";
    size_t longest = 0, run_len = 0, sound_after = 0;
    for (size_t k = first; k < loud.size(); k++) {
        if (loud[k] <= 64) {
            longest = std::max(longest, ++run_len);
        } else {
            run_len = 0;
            sound_after = k;
        }
    }
    EXPECT_GT(sound_after - first, size_t(1000)) << "the music played for the ten seconds before the window";
    EXPECT_GE(longest, size_t(400)) << "the recording and replays were heard";
    fs::remove_all(work);
}
