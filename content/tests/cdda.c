/* CD audio: track 2 of this program's disc holds a steady tone (left
   1000 Hz at peak 16000, right 3000 Hz at peak 8000). It is played with
   Play through the drive's audio path into the sound chip's CD input:
   the report-mode position interrupts (track, index, absolute and relative
   times, the left peak), the samples in the CD input capture buffers of
   sound RAM (tone frequency by zero crossings, peaks), Pause, and the end
   of the track with auto-pause answering the data-end interrupt. The
   drive's interrupts are polled inside a critical section. */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"
#include "spu_capture.h"

#define CD_REG(n) (*(volatile uint8_t *)(0x1F801800u + (n)))
#define SPUSTAT 0x1F801DAEu
#define DPCR 0x1F8010F0u

#define TIMEOUT 40000000u

static uint8_t resp[16];
static int resp_len;
static uint32_t capture[256];

static void cd_ack(void) {
  CD_REG(0) = 1;
  CD_REG(3) = 0x1F;
  CD_REG(0) = 0;
}

/* The next interrupt's type (0 on timeout), its answer in resp. */
static int cd_wait(void) {
  int type = 0;
  CD_REG(0) = 1;
  for (uint32_t i = 0; i < TIMEOUT && !type; ++i) type = CD_REG(3) & 7;
  resp_len = 0;
  while ((CD_REG(0) & 0x20) && resp_len < 16) resp[resp_len++] = CD_REG(1);
  cd_ack();
  return type;
}

static int cd_command(uint8_t cmd, const uint8_t *params, int n) {
  for (uint32_t i = 0; i < 100000 && (CD_REG(0) & 0x80); ++i) {
  }
  CD_REG(0) = 0;
  for (int i = 0; i < n; ++i) CD_REG(2) = params[i];
  CD_REG(1) = cmd;
  return cd_wait();
}

static uint32_t from_bcd(uint8_t v) { return (v >> 4) * 10u + (v & 15u); }
static uint8_t to_bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | v % 10); }

/* One capture buffer (left at 0x000, right at 0x400) measured. */
static void read_capture(uint32_t base, uint32_t *crossings, uint32_t *peak) {
  spu_capture_read(base, capture);
  spu_capture_measure(capture, crossings, peak);
}

int main(void) {
  qv_begin("cdda", QV_FOURCC('C', 'D', 'D', 'A'), 24);
  k_enter_critical_section();
  QV_IO32(DPCR) = QV_IO32(DPCR) | 0x00080000u;
  cd_ack();
  CD_REG(0) = 1;
  CD_REG(2) = 0x1F;

  cd_command(0x0A, 0, 0); /* Init */
  cd_wait();

  /* Two tracks: the data track, then the audio track. */
  cd_command(0x13, 0, 0);
  qv_check((uint32_t)resp[1] << 8 | resp[2], 0x0102);
  static const uint8_t t2[] = {0x02}, t0[] = {0x00};
  cd_command(0x14, t2, 1);
  uint32_t track2_sec = from_bcd(resp[1]) * 60 + from_bcd(resp[2]);
  cd_command(0x14, t0, 1);
  uint32_t leadout_sec = from_bcd(resp[1]) * 60 + from_bcd(resp[2]);
  qv_check(leadout_sec > track2_sec + 3, 1);

  /* The sound chip takes the CD input at full volume. */
  QV_IO16(SPUCNT) = 0xC001u;
  QV_IO16(SPU_MAIN_L) = 0x3FFFu;
  QV_IO16(SPU_MAIN_R) = 0x3FFFu;
  QV_IO16(SPU_CD_VOL_L) = 0x7FFFu;
  QV_IO16(SPU_CD_VOL_R) = 0x7FFFu;

  /* Report mode, then Play track 2: the first answer shows playing. */
  static const uint8_t report[] = {0x04};
  cd_command(0x0E, report, 1);
  qv_check((uint32_t)cd_command(0x03, t2, 1) << 8 | (resp[0] & 0x80), 0x0380);

  /* Eight position reports, every ten sectors: track 2, index 1;
     absolute times on frames 0, 20, 40, 60, relative ones (second with
     bit 7) between; the left peak of the tone. */
  uint32_t reports = 0, bad = 0, absolute = 0, relative = 0, peaks_ok = 0;
  for (int k = 0; k < 8; ++k) {
    int type = cd_wait();
    if (type != 1 || resp_len != 8) {
      bad++;
      continue;
    }
    reports++;
    if (resp[1] != 0x02 || resp[2] != 0x01 || !(resp[0] & 0x80)) bad++;
    if (resp[4] & 0x80) {
      relative++;
      if (resp[3] != 0 || from_bcd(resp[4] & 0x7F) > 2) bad++;
    } else {
      absolute++;
      if ((resp[5] & 0x0F) != 0 || (resp[5] >> 4) & 1 || resp[5] > 0x60) bad++;
      if (from_bcd(resp[3]) * 60 + from_bcd(resp[4]) < track2_sec) bad++;
    }
    uint32_t peak = resp[6] | (uint32_t)(resp[7] & 0x7F) << 8;
    peaks_ok += in_range(peak, 15900, 16000);
  }
  qv_check(reports, 8);
  qv_check(bad, 0);
  qv_check(absolute >= 3 && relative >= 3, 1);
  qv_check(peaks_ok, 8);

  /* The tone in the CD input capture buffers: 512 frames hold 11.6
     periods of 1000 Hz (23 crossings) and 34.8 of 3000 Hz (69-70). */
  uint32_t crossings, peak;
  read_capture(0x000, &crossings, &peak);
  qv_check(in_range(crossings, 21, 25), 1);
  qv_check(in_range(peak, 15800, 16000), 1);
  read_capture(0x400, &crossings, &peak);
  qv_check(in_range(crossings, 67, 72), 1);
  qv_check(in_range(peak, 7850, 8000), 1);

  /* SPUSTAT follows the capture position into the buffers' second half. */
  uint32_t seen_half = 0;
  for (uint32_t i = 0; i < 2000000 && !seen_half; ++i) seen_half = QV_IO16(SPUSTAT) & 0x800u;
  qv_check(seen_half, 0x800u);

  /* Pause: first answer still playing, the second one stopped. */
  qv_check((uint32_t)cd_command(0x09, 0, 0), 3);
  int second = cd_wait();
  while (second == 1) second = cd_wait(); /* a report that raced the command */
  qv_check((uint32_t)second << 8 | (resp[0] & 0x80), 0x0200);

  /* With the drive paused the CD input runs dry: after the ring drains
     the capture buffers hold silence. */
  for (uint32_t i = 0; i < 3000000 && !(QV_IO16(SPUSTAT) & 0x800u); ++i) {
  }
  for (int half = 0; half < 8; ++half) {
    uint32_t want = half & 1 ? 0x800u : 0;
    for (uint32_t i = 0; i < 3000000 && (QV_IO16(SPUSTAT) & 0x800u) != want; ++i) {
    }
  }
  read_capture(0x000, &crossings, &peak);
  qv_check(peak, 0);

  /* The end of the track: from a second before the lead-out, with
     auto-pause and reports, play ends with the data-end interrupt. */
  static const uint8_t report_pause[] = {0x06};
  cd_command(0x0E, report_pause, 1);
  uint32_t at = leadout_sec - 1;
  uint8_t loc[3] = {to_bcd(at / 60), to_bcd(at % 60), 0x00};
  qv_check((uint32_t)cd_command(0x02, loc, 3), 3);
  qv_check((uint32_t)cd_command(0x03, 0, 0) << 8 | (resp[0] & 0x80), 0x0380);
  uint32_t end_reports = 0, last_abs = 0, type = 0;
  for (int k = 0; k < 40; ++k) {
    type = (uint32_t)cd_wait();
    if (type != 1) break;
    end_reports++;
    if (!(resp[4] & 0x80)) last_abs = from_bcd(resp[3]) * 4500 + from_bcd(resp[4]) * 75 + from_bcd(resp[5]);
  }
  qv_check(type, 4);
  qv_check(resp[0] & 0x80, 0);
  qv_check(in_range(end_reports, 7, 17), 1);
  qv_check(last_abs >= at * 75 && last_abs < leadout_sec * 75 + 75, 1);

  /* Getstat agrees: not playing. */
  cd_command(0x01, 0, 0);
  qv_check(resp[0] & 0x80, 0);

  /* Play on past the end is refused for a track that does not exist. */
  static const uint8_t t3[] = {0x03};
  qv_check((uint32_t)cd_command(0x03, t3, 1), 5);

  /* The CD-ROM volume matrix leaves the samples alone at its reset
     values, so the capture buffers held the track's own samples; the
     whole-program test compares them bit for bit through the audio tap. */
  cd_command(0x09, 0, 0);
  cd_wait();
  QV_IO16(SPUCNT) = 0x0000u;
  qv_check(QV_IO16(SPUSTAT) & 0x3Fu, 0);
  k_exit_critical_section();
  return (int)qv_finish();
}
