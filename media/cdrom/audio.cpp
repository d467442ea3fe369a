// The drive's sound output: XA-ADPCM sectors met while reading are decoded,
// resampled to 44100 Hz and pushed into the sound chip's CD input ring; CD-DA
// tracks started by Play are streamed one raw sector at a time into the same
// ring. Both pass through the CD audio volume matrix first.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/diag/event_ring.h"
#include "media/cdrom/diag.h"
#include "media/cdrom/drive.h"
#include "media/cdrom/drive_ref.h"
#include "media/disc/facade.h"
#include "media/disc/image.h"
#include "media/spu/audio_taps.h"
#include "media/spu/spu.h"

namespace {

constexpr int32_t kXaK0[4] = {0, 60, 115, 98};
constexpr int32_t kXaK1[4] = {0, 0, -52, -55};
constexpr int kXaMaxFrames = 9408;

SpuFrame xa_decoded[4032];
SpuFrame xa_out[kXaMaxFrames];
SpuFrame cdda_frames[588];

inline int16_t xa_sample(int32_t nibble, int shift, int filter, int32_t hist[2]) {
    int32_t s = nibble * (1 << shift) + ((kXaK0[filter] * hist[0] + kXaK1[filter] * hist[1] + 32) >> 6);
    s = s < -32768 ? -32768 : (s > 32767 ? 32767 : s);
    hist[1] = hist[0];
    hist[0] = s;
    return int16_t(s);
}

inline int32_t signed_nibble(uint8_t v) { return v >= 8 ? int32_t(v) - 16 : int32_t(v); }

inline void unit_params(uint8_t param, int &shift, int &filter) {
    filter = (param >> 4) & 3;
    shift = 12 - (param & 0x0F);
    if (shift < 0) shift = 0;
}

}  // namespace

void cdrom_xa_log_silence(const SpuFrame *frames, int count, int32_t lba, uint32_t stage) {
    int run_start = -1;
    for (int i = 0; i <= count; i++) {
        bool silent = i < count && frames[i].l == 0 && frames[i].r == 0;
        if (silent) {
            if (run_start < 0) run_start = i;
            continue;
        }
        if (run_start >= 0) {
            int len = i - run_start;
            if (len >= 64)
                audio_log_event(AUDIO_EV_XA_ZERO, uint32_t(lba),
                                stage << 28 | ((uint32_t(run_start) * 0x4000) & 0x0FFFFFFF) |
                                    uint32_t(std::min(len, 0x3FFF)));
            run_start = -1;
        }
    }
}

namespace {
uint8_t bcd(int32_t v) { return cdrom_to_bcd(v % 100); }
}  // namespace

void cdrom_play_end_irq() {
    if (!d.cdda_end_pending || d.irq_flag != 0) return;
    d.cdda_end_pending = false;
    cdrom_set_response(&d.stat, 1);
    cdrom_respond(4);
}

void cdrom_cdda_report(const SpuFrame *frames) {
    int32_t abs = d.cdda_lba + 150;
    int32_t frame = abs % 75;
    if (frame % 10 != 0 || d.irq_flag != 0) return;
    int32_t start = int32_t(disc_track_start(d.disc, d.cdda_track));
    uint8_t r[8];
    r[0] = d.stat;
    r[1] = bcd(d.cdda_track);
    r[2] = d.cdda_lba >= start ? 1 : 0;
    if ((frame / 10) & 1) {
        int32_t rel = std::abs(d.cdda_lba - start);
        r[3] = bcd(rel / 4500);
        r[4] = uint8_t(bcd(rel / 75 % 60) | 0x80);
        r[5] = bcd(rel % 75);
    } else {
        r[3] = bcd(abs / 4500);
        r[4] = bcd(abs / 75 % 60);
        r[5] = bcd(frame);
    }
    int32_t peak = 0;
    for (int i = 0; i < 588; i++) peak = std::max(peak, std::abs(int32_t(frames[i].l)));
    peak = std::min(peak, 0x7FFF);
    r[6] = uint8_t(peak);
    r[7] = uint8_t((peak >> 8) & 0x7F);
    cdrom_set_response(r, 8);
    cdrom_respond(1);
}

// ---- volume matrix ----

void cdrom_volume_apply(SpuFrame *frames, int count) {
    const uint8_t *v = d.cd_volume;
    if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80) return;
    const int32_t ll = v[0], lr = v[1], rl = v[2], rr = v[3];
    for (int i = 0; i < count; i++) {
        int32_t l = frames[i].l, r = frames[i].r;
        int32_t nl = ((l * ll) >> 7) + ((r * rl) >> 7);
        int32_t nr = ((r * rr) >> 7) + ((l * lr) >> 7);
        frames[i].l = int16_t(std::clamp(nl, -32768, 32767));
        frames[i].r = int16_t(std::clamp(nr, -32768, 32767));
    }
}

// ---- XA-ADPCM ----

int32_t cdrom_xa_decode_mono(const uint8_t *data, SpuFrame *out) {
    for (int g = 0; g < 18; g++) {
        const uint8_t *group = data + 24 + g * 128;
        for (int u = 0; u < 8; u++) {
            int shift, filter;
            unit_params(group[4 + u], shift, filter);
            for (int k = 0; k < 28; k++) {
                uint8_t byte = group[16 + 4 * k + (u >> 1)];
                int32_t n = signed_nibble((u & 1) ? byte >> 4 : byte & 0xF);
                int16_t s = xa_sample(n, shift, filter, d.xa_hist_left);
                out[g * 224 + u * 28 + k] = SpuFrame{s, s};
            }
        }
    }
    d.xa_hist_right[0] = d.xa_hist_left[0];
    d.xa_hist_right[1] = d.xa_hist_left[1];
    return 4032;
}

int32_t cdrom_xa_decode_stereo(const uint8_t *data, SpuFrame *out) {
    for (int g = 0; g < 18; g++) {
        const uint8_t *group = data + 24 + g * 128;
        for (int p = 0; p < 4; p++) {
            int shift_l, filter_l, shift_r, filter_r;
            unit_params(group[4 + 2 * p], shift_l, filter_l);
            unit_params(group[5 + 2 * p], shift_r, filter_r);
            for (int k = 0; k < 28; k++) {
                uint8_t byte = group[16 + 4 * k + p];
                int16_t l = xa_sample(signed_nibble(byte & 0xF), shift_l, filter_l, d.xa_hist_left);
                int16_t r = xa_sample(signed_nibble(byte >> 4), shift_r, filter_r, d.xa_hist_right);
                out[g * 112 + p * 28 + k] = SpuFrame{l, r};
            }
        }
    }
    return 2016;
}

void cdrom_xa_reset() {
    d.xa_active = false;
    d.xa_hist_left[0] = d.xa_hist_left[1] = 0;
    d.xa_hist_right[0] = d.xa_hist_right[1] = 0;
    d.xa_latch_file = d.xa_latch_channel = d.xa_latch_coding = 0xFF;
}

void cdrom_cdin_reset() { spu_cdin_reset(); }

bool cdrom_xa_decode_sector(const uint8_t *raw, int32_t lba, const uint8_t header[5]) {
    if (!(d.mode & 0x40) || !raw || d.muted || header[0] != 2 || (header[3] & 0x44) != 0x44) return false;
    const uint8_t file = header[1], channel = header[2], coding = header[4];
    const uint32_t value = uint32_t(file) << 16 | uint32_t(channel) << 8 | coding;
    if ((d.mode & 0x08) && (file != d.filter_file || channel != d.filter_channel)) {
        cpu_event_record(9, 20, value);  // xa_skip
        cdrom_log_event('a', 0, value, 0);
        return false;
    }
    int rate_code = (coding >> 2) & 3;
    if ((coding & 0x30) || rate_code > 1) {
        cpu_event_record(9, 21, value);  // xa_unsupported
        cdrom_log_event('X', 0, value, 0);
        return false;
    }
    const int32_t rate = rate_code == 0 ? 37800 : 18900;
    if (!d.xa_active || file != d.xa_latch_file || channel != d.xa_latch_channel || coding != d.xa_latch_coding) {
        d.xa_hist_left[0] = d.xa_hist_left[1] = 0;
        d.xa_hist_right[0] = d.xa_hist_right[1] = 0;
        d.xa_latch_file = file;
        d.xa_latch_channel = channel;
        d.xa_latch_coding = coding;
        d.xa_active = true;
    }
    int32_t count = (coding & 1) ? cdrom_xa_decode_stereo(raw, xa_decoded) : cdrom_xa_decode_mono(raw, xa_decoded);
    cdrom_xa_log_silence(xa_decoded, count, lba, 0);

    // Linear resampling to 44100 Hz, restarted for every sector.
    int produced = 0;
    int32_t phase = 0, index = 0;
    while (index < count && produced < kXaMaxFrames) {
        const SpuFrame &s0 = xa_decoded[index];
        const SpuFrame &s1 = xa_decoded[index + 1 < count ? index + 1 : index];
        xa_out[produced].l = int16_t(s0.l + (int32_t(s1.l) - s0.l) * phase / 44100);
        xa_out[produced].r = int16_t(s0.r + (int32_t(s1.r) - s0.r) * phase / 44100);
        produced++;
        phase += rate;
        if (phase >= 44100) {
            index += phase / 44100;
            phase %= 44100;
        }
    }
    cdrom_volume_apply(xa_out, produced);
    cdrom_xa_log_silence(xa_out, produced, lba, 1);
    spu_cdin_push(xa_out, produced);
    const uint32_t played = uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(coding) << 8 |
                            ((uint32_t(produced) / 32) & 0xFF);
    cpu_event_record(9, 22, played);  // xa_audio
    cdrom_log_event('A', 0, played, 0);
    return true;
}

// ---- CD-DA ----

void cdrom_cdda_start(int32_t track, int32_t lba) {
    d.cdda_playing = true;
    d.cdda_track = track;
    d.cdda_lba = lba;
    d.cdda_delay = int32_t(kCdromSectorSingle);
}

void cdrom_cdda_stop() {
    d.cdda_playing = false;
    d.cdda_track = 0;
    d.cdda_delay = 0;
    d.cdda_end_pending = false;
}

uint32_t cdrom_cdda_cycles_to_event() {
    if (d.cdda_end_pending && d.irq_flag == 0) return 1;
    if (!d.cdda_playing) return 0xFFFFFFFFu;
    return d.cdda_delay > 0 ? uint32_t(d.cdda_delay) : 1;
}

void cdrom_cdda_pump(uint32_t cycles) {
    cdrom_play_end_irq();
    if (!d.cdda_playing) return;
    d.cdda_delay -= int32_t(std::min<uint32_t>(cycles, 0x7FFFFFFF));
    for (int n = 0; n < 16 && d.cdda_delay <= 0; n++) {
        uint8_t raw[kDiscRawSectorSize];
        if (!d.disc || d.cdda_lba < 0 || !disc_read_raw(d.disc, uint32_t(d.cdda_lba), raw, sizeof raw))
            std::memset(raw, 0, sizeof raw);
        for (int i = 0; i < 588; i++) {
            cdda_frames[i].l = int16_t(uint16_t(raw[4 * i] | raw[4 * i + 1] << 8));
            cdda_frames[i].r = int16_t(uint16_t(raw[4 * i + 2] | raw[4 * i + 3] << 8));
        }
        if (d.mode & 0x04) cdrom_cdda_report(cdda_frames);
        if (d.muted) std::memset(cdda_frames, 0, sizeof cdda_frames);
        cdrom_volume_apply(cdda_frames, 588);
        spu_cdin_push(cdda_frames, 588);
        d.cdda_sector_count++;
        cpu_event_record(9, 23, uint32_t(d.cdda_lba));  // cdda_sector
        cdrom_log_event('d', 0, uint32_t(d.cdda_lba), uint8_t(d.cdda_track));
        d.cdda_delay += int32_t(kCdromSectorSingle);
        d.cdda_lba++;

        int count = disc_track_count(d.disc);
        uint32_t end = d.cdda_track < count ? disc_track_pregap(d.disc, d.cdda_track + 1) : disc_leadout(d.disc);
        if (end == 0 || uint32_t(d.cdda_lba) >= end) {
            if ((d.mode & 0x02) || d.cdda_track + 1 > count || disc_track_attr(d.disc, d.cdda_track + 1) == 0) {
                d.stat &= uint8_t(~0x80);
                d.cdda_playing = false;
                d.cdda_track = 0;
                d.cdda_delay = 0;
                d.cdda_end_pending = true;
                cdrom_play_end_irq();
                return;
            }
            d.cdda_track++;
        }
    }
    if (d.cdda_playing && d.cdda_delay <= 0) d.cdda_delay = int32_t(kCdromSectorSingle);
}
