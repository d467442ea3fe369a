// movie-testtone --freq <Hz>[,<Hz>] --amp <peak>[,<peak>] --seconds <s> [--rate <Hz>]
//                (--wav <out.wav> | --pcm <out.raw>)
// Writes a steady sine tone, stereo when two frequencies are given (left,
// right, each with its own peak when two are given): a WAV file for xa-encode, or raw 16-bit little-endian stereo at
// 44100 Hz for a disc's CD audio track. Sound material for test movies and
// test discs whose frequency and level a test can state in advance.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/elf32.h"
#include "tools/wav.h"

namespace {

bool parse_double(const char *text, double lo, double hi, double *out) {
    char *end = nullptr;
    double v = std::strtod(text, &end);
    if (!end || end == text || (*end && *end != ',') || !(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: movie-testtone --freq <Hz>[,<Hz>] --amp <1..32767>[,<1..32767>] --seconds <s> [--rate <Hz>]\n"
                 "                      (--wav <out.wav> | --pcm <out.raw>)\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    double freq[2] = {0, 0}, amp[2] = {0, 0}, seconds = 0, rate = 44100;
    bool stereo = false;
    std::string wav_path, pcm_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const char *v = argv[i + 1];
        bool ok = true;
        if (opt == "--freq") {
            ok = parse_double(v, 1, 20000, &freq[0]);
            const char *comma = std::strchr(v, ',');
            stereo = comma != nullptr;
            freq[1] = freq[0];
            if (ok && comma) ok = parse_double(comma + 1, 1, 20000, &freq[1]);
        } else if (opt == "--amp") {
            ok = parse_double(v, 1, 32767, &amp[0]);
            const char *comma = std::strchr(v, ',');
            amp[1] = amp[0];
            if (ok && comma) ok = parse_double(comma + 1, 1, 32767, &amp[1]);
        } else if (opt == "--seconds") {
            ok = parse_double(v, 0.01, 600, &seconds);
        } else if (opt == "--rate") {
            ok = parse_double(v, 8000, 96000, &rate);
        } else if (opt == "--wav") {
            wav_path = v;
        } else if (opt == "--pcm") {
            pcm_path = v;
        } else {
            std::fprintf(stderr, "movie-testtone: unknown option %s\n", opt.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "movie-testtone: bad value for %s: %s\n", opt.c_str(), v);
            return 2;
        }
    }
    if (freq[0] <= 0 || amp[0] <= 0 || seconds <= 0 || wav_path.empty() == pcm_path.empty()) return usage();
    if (!pcm_path.empty() && rate != 44100) {
        std::fprintf(stderr, "movie-testtone: CD audio (--pcm) is 44100 Hz\n");
        return 2;
    }
    // Raw CD audio is always stereo; a WAV is mono unless two tones were asked for.
    const unsigned channels = (stereo || !pcm_path.empty()) ? 2 : 1;
    const size_t frames = size_t(std::llround(seconds * rate));
    WavAudio a;
    a.rate = uint32_t(rate);
    a.channels = channels;
    a.samples.resize(frames * channels);
    for (size_t i = 0; i < frames; i++)
        for (unsigned c = 0; c < channels; c++)
            a.samples[i * channels + c] =
                int16_t(std::lround(amp[c] * std::sin(2 * M_PI * freq[c] * double(i) / rate)));
    std::vector<uint8_t> bytes;
    if (!wav_path.empty()) {
        bytes = wav_serialize(a);
    } else {
        bytes.resize(a.samples.size() * 2);
        for (size_t i = 0; i < a.samples.size(); i++) {
            bytes[2 * i] = uint8_t(a.samples[i]);
            bytes[2 * i + 1] = uint8_t(uint16_t(a.samples[i]) >> 8);
        }
    }
    std::string error;
    if (!tools_write_file(wav_path.empty() ? pcm_path : wav_path, bytes, error)) {
        std::fprintf(stderr, "movie-testtone: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
