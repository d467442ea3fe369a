// The float shadow mixer: the same voices re-mixed in floating point with
// cubic interpolation, compared against the exact mix by their loudness
// envelopes, and allowed to replace the output only while the two agree.
// Reverb, noise and CD input are not in the shadow mix; while CD or XA audio
// flows the exact mix always plays.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/spu/spu_state.h"
#include "media/spu/spu_ref.h"
#include "base/env_switch.h"

namespace {

// Each batch of exact frames is rebuilt in floating point from captured voice slots, and both
// versions feed smoothed loudness envelopes in one shared comparator. After every 1024 envelope
// samples, analyse measures level ratio and best correlation, and judge uses them to calibrate
// gain, grant trust or withdraw it. While trust holds, spu_shadow_mix overwrites the exact frames
// with its own. CD input clears the comparator, so trust has to be earned again afterwards.
constexpr int kHistory = 1024;

// In env and hist, entries 0 and 1 are the exact left and right, 2 and 3 the shadow pair. The
// whole struct is cleared with memset, so it must stay plain data.
struct Comparator {
    float env[4];
    float hist[kHistory][4];
    uint32_t hist_index, decimation;
    float gain;
    uint32_t bad;
    uint8_t calibrated;
    float candidates[3];
    uint32_t candidate_count;
    uint8_t proven;
    uint32_t required, streak;
    uint64_t reverts;
    char reason[160];
    float last_corr, last_ratio;
    uint8_t low_corr;
};

Comparator cmp;
SpuHqStats stats;
// Negative means undecided; the next query works it out.
int cached_enabled = -1;
bool host_flag = false;
bool cd_mode = false;
uint64_t last_consumed = 0;
// Scratch for one batch, so spu_shadow_mix must not be given more than kSpuMixChunk captured
// frames.
float shadow_l[kSpuMixChunk], shadow_r[kSpuMixChunk];

// Gain 1 is neutral, and required = 1 lets a single good window prove the shadow.
void comparator_clear() {
    std::memset(&cmp, 0, sizeof cmp);
    cmp.gain = 1.0f;
    cmp.required = 1;
}

// Correlates one channel's exact envelope with a shadow envelope lag entries earlier. Starting at
// 56, the largest lag used, keeps i - lag from going negative and gives each lag the same 968
// pairs.
double pearson(int ch, int lag) {
    // Exact entries 56..1023 against shadow entries 56-lag..1023-lag.
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int n = 0;
    for (int i = 56; i < kHistory; i++) {
        double a = cmp.hist[i][ch], b = cmp.hist[i - lag][2 + ch];
        sa += a;
        sb += b;
        saa += a * a;
        sbb += b * b;
        sab += a * b;
        n++;
    }
    double va = saa / n - (sa / n) * (sa / n), vb = sbb / n - (sb / n) * (sb / n);
    // A nearly constant envelope has no meaningful correlation and would divide by almost zero;
    // NAN tells analyse to skip this channel.
    if (va <= 1e-12 || vb <= 1e-12) return NAN;
    return (sab / n - (sa / n) * (sb / n)) / std::sqrt(va * vb);
}

void judge(float c, float r) {
    cmp.last_corr = c;
    cmp.last_ratio = r;
    // Good correlation with a wrong level suggests a plain gain error, so the window becomes a
    // calibration candidate and returns without counting for or against trust. After six
    // candidates without agreement, such windows are judged normally.
    if (!cmp.calibrated && c >= 0.7f && (r < 0.85f || r > 1.15f) && r > 0.2f && r < 5.0f &&
        cmp.candidate_count < 6) {
        cmp.candidates[cmp.candidate_count % 3] = r;
        cmp.candidate_count++;
        if (cmp.candidate_count >= 3) {
            float m = (cmp.candidates[0] + cmp.candidates[1] + cmp.candidates[2]) / 3.0f;
            bool close = true;
            for (float x : cmp.candidates) close = close && std::fabs(x - m) <= 0.1f * m;
            // Three ratios within 10% of their mean settle the gain once: 0.48, 0.50 and 0.52
            // average 0.50, so a gain of 1 becomes 2.
            if (close) {
                float g = cmp.gain / m;
                cmp.gain = g < 0.25f ? 0.25f : (g > 4.0f ? 4.0f : g);
                cmp.calibrated = 1;
                cmp.bad = 0;
            }
        }
        return;
    }
    bool good = c >= 0.5f && r >= 0.55f && r <= 1.6f;
    if (cmp.proven) {
        if (good) {
            // Good windows pay back bad ones, so trust is lost only when the count reaches three:
            // bad, good, bad, bad, bad reverts on the last.
            if (cmp.bad > 0) cmp.bad--;
        } else if (++cmp.bad >= 3) {
            std::snprintf(cmp.reason, sizeof cmp.reason,
                          "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", c,
                          r);
            cmp.proven = 0;
            cmp.streak = 0;
            cmp.bad = 0;
            // Each revert doubles the run of good windows needed to regain trust: 1, 2, 4, 8, then
            // 16 at most.
            cmp.required = cmp.required * 2 > 16 ? 16 : cmp.required * 2;
            cmp.reverts++;
        }
    } else if (good) {
        if (++cmp.streak >= cmp.required) {
            cmp.proven = 1;
            cmp.bad = 0;
        }
    } else {
        cmp.streak = 0;
    }
    cmp.low_corr = !good && c < 0.5f && r >= 0.55f && r <= 1.6f;
}

void analyse() {
    double el = 0, er = 0, sl = 0, sr = 0;
    for (auto &h : cmp.hist) {
        el += h[0];
        er += h[1];
        sl += h[2];
        sr += h[3];
    }
    el /= kHistory;
    er /= kHistory;
    sl /= kHistory;
    sr /= kHistory;
    double level = (el + er) / 2;
    // Near silence gives no usable ratio, so the window passes without a verdict.
    if (level < 0.002) return;
    float ratio = float(((sl + sr) / 2) / level);
    double var = 0;
    for (auto &h : cmp.hist) var += (h[0] - el) * (h[0] - el) + (h[1] - er) * (h[1] - er);
    float corr;
    // A steady exact envelope cannot be correlated, so correlation counts as perfect and the level
    // ratio alone decides.
    if (var / kHistory <= 1e-10) {
        corr = 1.0f;
    } else {
        double best = 0;
        bool any = false;
        // The exact mix may trail the shadow, so the best of 29 lags is taken. One step of 2
        // entries is 128 frames.
        for (int lag = 0; lag <= 56; lag += 2) {
            double sum = 0;
            int valid = 0;
            for (int ch = 0; ch < 2; ch++) {
                double p = pearson(ch, lag);
                if (!std::isnan(p)) {
                    sum += p;
                    valid++;
                }
            }
            if (valid) {
                double avg = sum / valid;
                if (!any || avg > best) best = avg;
                any = true;
            }
        }
        corr = any ? float(best) : 0.0f;
    }
    judge(corr, ratio);
}

void feed(float al, float ar, float bl, float br) {
    const float x[4] = {std::fabs(al), std::fabs(ar), std::fabs(bl), std::fabs(br)};
    for (int i = 0; i < 4; i++) cmp.env[i] += 0.0075f * (x[i] - cmp.env[i]);
    // One envelope sample is kept per 64 frames, so a window spans 65536 frames. Analysis runs
    // before the index returns to 0, when the history is full and in time order, as pearson needs.
    if (++cmp.decimation >= 64) {
        cmp.decimation = 0;
        std::memcpy(cmp.hist[cmp.hist_index], cmp.env, sizeof cmp.env);
        if (++cmp.hist_index >= kHistory) {
            analyse();
            cmp.hist_index = 0;
        }
    }
}

// Cubic curve through p1 at t = 0 and p2 at t = 1. It can overshoot its inputs: 0, 1, 1, 0 at t =
// 0.5 gives 1.125.
float catmull(float p0, float p1, float p2, float p3, float t) {
    return p1 + t * (0.5f * (p2 - p0) +
                     t * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) + t * (1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3)));
}

void publish() {
    stats.enabled = 1;
    stats.proven = cmp.proven;
    stats.reverts = cmp.reverts;
    stats.correlation = cmp.last_corr;
    stats.level_ratio = cmp.last_ratio;
    stats.gain = cmp.gain;
}

}  // namespace

bool spu_shadow_enabled() {
    if (cached_enabled < 0) {
        const char *v = env_raw("PSX_AUDIO_SHADOW");
        // strchr also matches the terminating zero, so the v[0] test keeps an empty value from
        // enabling the mixer. A set variable overrides the host flag.
        if (v) cached_enabled = std::strchr("1OoTtYy", v[0]) && v[0] ? 1 : 0;
        else cached_enabled = host_flag ? 1 : 0;
    }
    return cached_enabled != 0;
}

void spu_shadow_set_enabled(bool flag) {
    host_flag = flag;
    cached_enabled = -1;
}

void spu_shadow_reset() {
    cd_mode = false;
    last_consumed = 0;
    comparator_clear();
    stats = SpuHqStats{};
    stats.enabled = spu_shadow_enabled() ? 1 : 0;
    stats.gain = 1.0f;
}

const SpuShadowFrame *spu_shadow_capture_ptr() { return g_spu_shadow_frames; }
uint32_t spu_shadow_capture_count() { return g_spu_shadow_frames ? s.shadow_count : 0; }

void spu_hq_get_stats(SpuHqStats *out) {
    if (out) *out = stats;
}

void spu_shadow_mix(SpuFrame *frames, int count) {
    if (!spu_shadow_enabled() || !frames || count <= 0) return;
    uint64_t consumed = s.cd_pushed - s.cd_fill;
    // CD audio counts as flowing if frames are waiting or some were consumed since the last call;
    // the second test catches a buffer that has just run empty.
    bool cd_flow = (s.regs[SPU_R_SPUCNT] & 1) && (s.cd_fill > 0 || consumed != last_consumed);
    last_consumed = consumed;
    if (cd_flow) {
        if (!cd_mode) {
            cd_mode = true;
            comparator_clear();
            stats.proven = 0;
            stats.correlation = 0;
            stats.level_ratio = 0;
            stats.gain = 1.0f;
            std::snprintf(stats.message, sizeof stats.message, "%s", "CD/XA input uses the complete canonical mix");
            std::fprintf(stderr, "[spu_shadow] CD/XA input: canonical mix immediately\n");
        }
        return;
    }
    cd_mode = false;
    int n = count < int(s.shadow_count) ? count : int(s.shadow_count);
    if (n <= 0 || !g_spu_shadow_frames) return;
    // Taken once per batch, so a calibration reached while feeding applies from the next batch.
    const float gain = cmp.gain;
    for (int i = 0; i < n; i++) {
        const SpuShadowFrame &f = g_spu_shadow_frames[i];
        float L = 0, R = 0;
        if (f.enabled) {
            for (const SpuShadowSlot &slot : f.voice) {
                if (!slot.used) continue;
                // An envelope of 32768 and a volume of 16384 both mean unity: sample 8192 at
                // envelope 16384 and full volume adds 4096.
                float v = catmull(slot.s[0], slot.s[1], slot.s[2], slot.s[3], slot.frac) * float(slot.env) / 32768.0f;
                L += float(slot.vol_l) * v / 16384.0f;
                R += float(slot.vol_r) * v / 16384.0f;
            }
            L = gain * L * float(f.main_l) / 16384.0f / 32768.0f;
            R = gain * R * float(f.main_r) / 16384.0f / 32768.0f;
        }
        shadow_l[i] = L;
        shadow_r[i] = R;
    }
    uint8_t was_proven = cmp.proven;
    // Feeding must come before the replacement below, or the comparator would measure the shadow
    // against itself.
    for (int i = 0; i < n; i++) feed(frames[i].l / 32768.0f, frames[i].r / 32768.0f, shadow_l[i], shadow_r[i]);
    publish();
    // judge may have withdrawn trust during the feed; clearing the reason afterwards reports each
    // revert once.
    if (was_proven && !cmp.proven && cmp.reason[0]) {
        std::snprintf(stats.message, sizeof stats.message, "%s", cmp.reason);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix — %s\n", cmp.reason);
        cmp.reason[0] = '\0';
    }
    if (cmp.proven) {
        for (int i = 0; i < n; i++) {
            float l = shadow_l[i] * 32768.0f, r = shadow_r[i] * 32768.0f;
            // Overshoot and gain can exceed 16 bits, so values are clamped before narrowing, which
            // would otherwise wrap into loud clicks.
            frames[i].l = int16_t(l < -32768.0f ? -32768 : (l > 32767.0f ? 32767 : int32_t(l)));
            frames[i].r = int16_t(r < -32768.0f ? -32768 : (r > 32767.0f ? 32767 : int32_t(r)));
        }
    }
}
