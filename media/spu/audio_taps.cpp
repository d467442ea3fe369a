// Audio taps, the audio event log and the tap recording.
#include "media/spu/audio_taps.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/paths.h"
#include "base/env_switch.h"

namespace {

// Counts the frames that pass four fixed points, records them on request and logs audio events in
// a ring. audio_tap_write gathers its counts locally, adds them to the tap's atomics and then
// appends the frames if that tap is armed. Arming prepares the memory before it raises the armed
// flag, and the fill count is raised only after the frames are copied, so a reader that goes by
// the count sees finished frames. audio_log_event fills the ring and keeps the totals that
// audio_get_tap_stats reports beside the tap counters. Recordings with a path become WAV files in
// audio_tap_capture_finish.
struct Tap {
    std::atomic<uint64_t> frames{0}, nonzero{0}, audible{0};
    std::atomic<int32_t> peak{0};
    std::atomic<int32_t> rate{44100};
};
Tap taps[4];

AudioEvent *events = nullptr;  // allocated at the first event
// Also the sequence number of the next event; masked with the ring size it gives the slot to
// write.
uint64_t event_count = 0;
uint32_t event_frame = 0;
uint64_t pump_calls, pump_skips, underruns, mutes, unmutes, hiwater, lowater;
// Tells a lowest mark of zero from no mark taken yet.
bool lowater_set = false;

// Recordings, one per tap, each written on the thread that writes its tap.
// The frames live in zero-filled memory that is only touched as it fills,
// so a ten-minute limit costs nothing until it is used.
struct Recorder {
    std::atomic<bool> armed{false};
    // True while frames points at a recording, armed or not, so a stopped recording can still be
    // read.
    bool used = false;
    SpuFrame *frames = nullptr;
    std::atomic<uint64_t> fill{0};
    uint64_t limit = 0;
    std::string path;  // written at shutdown when not empty
};
Recorder recorders[4];
// The tap that audio_tap_capture_read serves; -1 when none has been armed since the last reset.
int32_t last_armed = -1;

}  // namespace

const char *audio_event_kind_name(uint16_t kind) {
    // Indexed by the event kind, so the order must follow AudioEventKind. A kind past the end
    // gives "?".
    static const char *const names[] = {"?",       "REG",    "RENDER",  "SKIP",    "UNDERRUN", "MUTE",
                                        "UNMUTE",  "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}

void audio_tap_write(uint32_t tap, const SpuFrame *frames, int n) {
    if (tap > 3 || !frames || n <= 0) return;
    Tap &t = taps[tap];
    uint64_t nz = 0, au = 0;
    // The peak is the larger of the highest sample and minus the lowest.
    int32_t high = 0, low = 0;
    int i = 0;
#if defined(__SSE2__)
    {
        const __m128i zero = _mm_setzero_si128();
        // Both compares are strict, to agree with m > 256 in the scalar loop: 256 is not audible,
        // 257 and -257 are.
        const __m128i above = _mm_set1_epi16(256), below = _mm_set1_epi16(-256);
        __m128i hi = zero, lo = zero, nz_count = zero, au_count = zero;
        // Four frames a round; the counts gather in 32-bit lanes, one lane
        // per frame position (a call has fewer than 2^31 frames).
        for (; i + 4 <= n; i += 4) {
            const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i *>(frames + i));
            hi = _mm_max_epi16(hi, f);
            lo = _mm_min_epi16(lo, f);
            // One frame fills one 32-bit lane, so a single compare tests left and right together.
            const __m128i silent = _mm_cmpeq_epi32(f, zero);
            const __m128i loud16 = _mm_or_si128(_mm_cmpgt_epi16(f, above), _mm_cmplt_epi16(f, below));
            const __m128i quiet = _mm_cmpeq_epi32(loud16, zero);
            // A lane that counts is all ones, which is -1, so subtracting it adds one.
            nz_count = _mm_sub_epi32(nz_count, _mm_andnot_si128(silent, _mm_set1_epi32(-1)));
            au_count = _mm_sub_epi32(au_count, _mm_andnot_si128(quiet, _mm_set1_epi32(-1)));
        }
        alignas(16) int16_t h[8], l[8];
        alignas(16) int32_t c1[4], c2[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(h), hi);
        _mm_store_si128(reinterpret_cast<__m128i *>(l), lo);
        _mm_store_si128(reinterpret_cast<__m128i *>(c1), nz_count);
        _mm_store_si128(reinterpret_cast<__m128i *>(c2), au_count);
        for (int k = 0; k < 8; k++) {
            high = std::max<int32_t>(high, h[k]);
            low = std::min<int32_t>(low, l[k]);
        }
        for (int k = 0; k < 4; k++) {
            nz += uint32_t(c1[k]);
            au += uint32_t(c2[k]);
        }
    }
#endif
    // Takes the up to three frames the vector loop leaves, or the whole block in a build without
    // SSE2, by the same rules.
    for (; i < n; i++) {
        const int32_t l = frames[i].l, r = frames[i].r;
        int32_t m = std::max(std::abs(l), std::abs(r));
        nz += m > 0;
        au += m > 256;
        high = std::max({high, l, r});
        low = std::min({low, l, r});
    }
    // Negated in 32 bits because a sample of -32768 gives a peak of 32768, which 16 bits cannot
    // hold.
    const int32_t peak = std::max(high, -low);
    t.nonzero.fetch_add(nz, std::memory_order_relaxed);
    t.audible.fetch_add(au, std::memory_order_relaxed);
    int32_t old = t.peak.load(std::memory_order_relaxed);
    // A failed exchange reloads old, so the loop ends once the stored peak is at least this
    // block's.
    while (peak > old && !t.peak.compare_exchange_weak(old, peak, std::memory_order_relaxed)) {
    }
    t.frames.fetch_add(uint64_t(n), std::memory_order_relaxed);

    Recorder &rec = recorders[tap];
    // The acquire pairs with the release in audio_tap_capture_arm: a writer that sees the flag
    // also sees the buffer and limit set before it.
    if (rec.armed.load(std::memory_order_acquire)) {
        uint64_t fill = rec.fill.load(std::memory_order_relaxed);
        // Clips the block to the room left, without letting the subtraction wrap. With a limit of
        // 1000 and 900 filled, a block of 256 keeps 100 frames and the next keeps none.
        uint64_t k = std::min<uint64_t>(uint64_t(n), rec.limit - std::min(rec.limit, fill));
        if (k) {
            std::memcpy(rec.frames + fill, frames, size_t(k) * sizeof(SpuFrame));
            // Published after the copy, so a reader that loads this count finds the frames below
            // it complete.
            rec.fill.store(fill + k, std::memory_order_release);
        }
    }
}

void audio_tap_set_rate(uint32_t tap, int32_t rate) {
    // A rate of zero is ignored and the tap keeps the one it had.
    if (tap > 3 || rate == 0) return;
    taps[tap].rate.store(rate, std::memory_order_relaxed);
}
int32_t audio_tap_rate(uint32_t tap) { return tap > 3 ? 44100 : taps[tap].rate.load(std::memory_order_relaxed); }
uint64_t audio_tap_frames(uint32_t tap) { return tap > 3 ? 0 : taps[tap].frames.load(std::memory_order_relaxed); }

void audio_log_event(uint16_t kind, uint32_t a, uint32_t b) {
    if (!events) {
        events = static_cast<AudioEvent *>(std::calloc(kAudioEventRingSize, sizeof(AudioEvent)));
        // Without memory for the ring the event is dropped whole, its counters included; the next
        // event tries again.
        if (!events) return;
    }
    // The mask works because the ring size is a power of two. Once the ring is full, each event
    // replaces the oldest.
    AudioEvent &e = events[event_count & (kAudioEventRingSize - 1)];
    e.seq = event_count;
    // Places the event on the time line of the SPU output, counted in frames of tap 0.
    e.smp = taps[0].frames.load(std::memory_order_relaxed);
    e.frame = event_frame;
    e.kind = kind;
    e.zero = 0;
    e.a = a;
    e.b = b;
    event_count++;
    switch (kind) {
    case AUDIO_EV_RENDER:
        pump_calls++;
        // For a render event b is taken as the queue level, and its extremes end up as
        // queue_hiwater and queue_lowater.
        hiwater = std::max<uint64_t>(hiwater, b);
        lowater = lowater_set ? std::min<uint64_t>(lowater, b) : b;
        lowater_set = true;
        break;
    case AUDIO_EV_SKIP: pump_skips++; break;
    case AUDIO_EV_UNDERRUN: underruns++; break;
    case AUDIO_EV_MUTE: mutes++; break;
    case AUDIO_EV_UNMUTE: unmutes++; break;
    default: break;
    }
}

void audio_set_event_frame(uint32_t frame) { event_frame = frame; }

uint32_t audio_event_ring_read(AudioEvent *out, uint32_t n) {
    if (!out || !events) return 0;
    // Hands out the newest k events, oldest first. With 524290 events logged and n = 3, the
    // sequence numbers are 524287 to 524289, read from slots 524287, 0 and 1.
    uint64_t k = std::min<uint64_t>({n, event_count, kAudioEventRingSize});
    for (uint64_t i = 0; i < k; i++) out[i] = events[(event_count - k + i) & (kAudioEventRingSize - 1)];
    return uint32_t(k);
}

uint64_t audio_event_total() { return event_count; }

void audio_get_tap_stats(AudioTapStats *out) {
    if (!out) return;
    *out = AudioTapStats{};
    for (int i = 0; i < 4; i++) {
        out->tap[i].frames = taps[i].frames.load(std::memory_order_relaxed);
        out->tap[i].nonzero = taps[i].nonzero.load(std::memory_order_relaxed);
        out->tap[i].audible = taps[i].audible.load(std::memory_order_relaxed);
        out->tap[i].peak = taps[i].peak.load(std::memory_order_relaxed);
    }
    out->pump_calls = pump_calls;
    out->pump_skips = pump_skips;
    out->underruns = underruns;
    out->queue_hiwater = hiwater;
    out->queue_lowater = lowater_set ? lowater : 0;
    out->mutes = mutes;
    out->unmutes = unmutes;
    out->events_total = event_count;
}

uint64_t audio_stats_reset() {
    for (Tap &t : taps) {
        t.frames = 0;
        t.nonzero = 0;
        t.audible = 0;
        t.peak = 0;
    }
    uint64_t old = event_count;
    // The ring memory stays, but a count of zero makes it read as empty and restarts the sequence
    // numbers. Tap rates and recordings are not touched.
    event_count = 0;
    event_frame = 0;
    pump_calls = pump_skips = underruns = mutes = unmutes = hiwater = lowater = 0;
    lowater_set = false;
    return old;
}

// ---- recording ----

bool audio_tap_capture_arm(uint32_t tap, uint64_t max_frames) {
    if (tap > 3 || max_frames == 0 || max_frames > (uint64_t(1) << 32)) return false;
    Recorder &rec = recorders[tap];
    // The flag goes down before the old memory is freed and up again only when buffer, limit and
    // fill are all set, because audio_tap_write uses them as soon as it sees the flag.
    rec.armed.store(false, std::memory_order_release);
    std::free(rec.frames);
    rec.frames = static_cast<SpuFrame *>(std::calloc(size_t(max_frames), sizeof(SpuFrame)));
    rec.used = rec.frames != nullptr;
    // After a failed allocation the recording counts as unused with a limit of zero, so its count
    // reads 0.
    rec.limit = rec.frames ? max_frames : 0;
    rec.fill.store(0, std::memory_order_release);
    if (!rec.frames) return false;
    last_armed = int32_t(tap);
    rec.armed.store(true, std::memory_order_release);
    return true;
}

void audio_tap_capture_disarm() {
    for (Recorder &rec : recorders) rec.armed.store(false, std::memory_order_release);
}

void audio_taps_reset() {
    for (Recorder &rec : recorders) {
        rec.armed.store(false, std::memory_order_release);
        std::free(rec.frames);
        rec.frames = nullptr;
        rec.used = false;
        rec.limit = 0;
        rec.fill.store(0, std::memory_order_release);
        rec.path.clear();
    }
    last_armed = -1;
}

uint64_t audio_tap_capture_count() { return last_armed < 0 ? 0 : audio_tap_capture_count_of(uint32_t(last_armed)); }

uint64_t audio_tap_capture_count_of(uint32_t tap) {
    return tap > 3 || !recorders[tap].used ? 0 : recorders[tap].fill.load(std::memory_order_acquire);
}

uint64_t audio_tap_capture_read(uint64_t start, SpuFrame *out, uint64_t n) {
    if (last_armed < 0) return 0;
    const Recorder &rec = recorders[last_armed];
    uint64_t fill = audio_tap_capture_count();
    if (!out || start >= fill) return 0;
    uint64_t k = std::min(n, fill - start);
    std::memcpy(out, rec.frames + start, size_t(k) * sizeof(SpuFrame));
    return k;
}

int64_t audio_wav_dump(uint32_t tap, const char *path, uint64_t start, uint64_t count) {
    uint64_t fill = audio_tap_capture_count_of(tap);
    // A tap above 3 has a fill of zero, so it and an empty recording both end here.
    if (tap > 3 || !path || !*path || start >= fill) return -1;
    const Recorder &rec = recorders[tap];
    uint64_t n = count == 0 ? fill - start : std::min(count, fill - start);
    // Keeps the RIFF and data sizes within their 32-bit fields.
    if (n > (0xFFFFFFFFull - 44) / 4) return -1;
    uint32_t bytes = uint32_t(n * 4);
    uint32_t rate = uint32_t(audio_tap_rate(tap));
    // 44 header bytes, then four bytes per frame. 1000 frames give a data size of 4000, a RIFF
    // size of 4036 and a file of 4044 bytes.
    std::vector<uint8_t> file(44 + size_t(bytes));
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) file[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    auto put16 = [&](size_t at, uint16_t v) {
        file[at] = uint8_t(v);
        file[at + 1] = uint8_t(v >> 8);
    };
    std::memcpy(&file[0], "RIFF", 4);
    put32(4, 36 + bytes);
    std::memcpy(&file[8], "WAVEfmt ", 8);
    put32(16, 16);
    // Format 1 is plain PCM, followed by two channels, the rate, the bytes per second, four bytes
    // per frame and 16 bits per sample.
    put16(20, 1);
    put16(22, 2);
    put32(24, rate);
    put32(28, rate * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(&file[36], "data", 4);
    put32(40, bytes);
    for (uint64_t i = 0; i < n; i++) {
        const SpuFrame &f = rec.frames[size_t(start + i)];
        put16(44 + size_t(i) * 4, uint16_t(f.l));
        put16(46 + size_t(i) * 4, uint16_t(f.r));
    }
    std::string error;
    if (!host_atomic_write(path, file.data(), file.size(), &error)) return -1;
    return int64_t(n);
}

void audio_tap_capture_from_env() {
    const char *v = env_raw("PSX_AUDIO_TAP_WAV");
    if (!v || !v[0]) return;
    // "<tap>:<path>", several separated by ';'; each recording keeps at
    // most ten minutes.
    std::string text = v;
    size_t at = 0;
    // The last item sets at to one past the length, which ends the loop. A trailing ';' therefore
    // yields an empty item, reported like any malformed one.
    while (at <= text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(at, end - at);
        at = end + 1;
        // Only the second character has to be a colon, so the path itself may contain more of
        // them. A ';' in a path would split it.
        if (item.size() < 3 || item[0] < '0' || item[0] > '3' || item[1] != ':') {
            std::fprintf(stderr, "quorvanix: PSX_AUDIO_TAP_WAV item \"%s\" ignored (expected <tap 0-3>:<path>)\n",
                         item.c_str());
            continue;
        }
        uint32_t tap = uint32_t(item[0] - '0');
        // The path is kept only if arming worked; without one, audio_tap_capture_finish passes the
        // tap over.
        if (audio_tap_capture_arm(tap, 44100ull * 600)) recorders[tap].path = item.substr(2);
    }
}

void audio_tap_capture_finish() {
    // Stopped first, so that no new block starts to be recorded while the files are written.
    audio_tap_capture_disarm();
    for (uint32_t tap = 0; tap < 4; tap++) {
        Recorder &rec = recorders[tap];
        if (rec.path.empty()) continue;
        // Start 0 and count 0 mean the whole recording. A tap that never saw a frame returns -1
        // and is reported as not written.
        int64_t n = audio_wav_dump(tap, rec.path.c_str(), 0, 0);
        if (n < 0) std::fprintf(stderr, "quorvanix: audio tap recording %s not written\n", rec.path.c_str());
        // Clearing the path keeps a second call from writing the file again.
        rec.path.clear();
    }
}
