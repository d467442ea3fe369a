/* Sound: instruments made as sound-chip ADPCM blocks at start-up and sent to
   sound RAM by DMA channel 4; a step sequencer plays bass, lead, arpeggio,
   pad and a noise drum on voices 0-4 (lead, arpeggio and pad through the
   reverb), and short effects on voices 16-19. The CD input (movie sound and
   the title's CD audio) is mixed in when asked. */
#include "demo.h"

#define SPU 0x1F801C00u
#define VOICE(v, r) (SPU + (uint32_t)(v) * 16u + (r))
#define MAIN_L 0x1F801D80u
#define MAIN_R 0x1F801D82u
#define REV_OUT_L 0x1F801D84u
#define REV_OUT_R 0x1F801D86u
#define KON_LO 0x1F801D88u
#define KON_HI 0x1F801D8Au
#define KOFF_LO 0x1F801D8Cu
#define KOFF_HI 0x1F801D8Eu
#define NON_LO 0x1F801D94u
#define EON_LO 0x1F801D98u
#define EON_HI 0x1F801D9Au
#define REV_BASE 0x1F801DA2u
#define XFER_ADDR 0x1F801DA6u
#define SPUCNT 0x1F801DAAu
#define XFER_CTRL 0x1F801DACu
#define SPUSTAT 0x1F801DAEu
#define CD_VOL_L 0x1F801DB0u
#define CD_VOL_R 0x1F801DB2u
#define REVERB_REGS 0x1F801DC0u

#define CD_INDEX (*(volatile uint8_t*)0x1F801800u)
#define CD_REG1 (*(volatile uint8_t*)0x1F801801u)
#define CD_REG2 (*(volatile uint8_t*)0x1F801802u)
#define CD_REG3 (*(volatile uint8_t*)0x1F801803u)

#define INSTR_BASE 0x1000u
#define INSTR_BYTES 32u
enum { INS_SQUARE, INS_TRIANGLE, INS_SAW, INS_PULSE, INS_COUNT };

/* The control word without the transfer bits: on, unmuted, noise clock,
   reverb, CD input. */
static uint16_t spucnt_base = 0xC000u | 0x0C00u << 2 | 0x0080u;
static uint32_t ticks, notes;

/* Pitch of MIDI note 60 for a 56-sample cycle: 261.63 * 56 * 4096 / 44100. */
#define PITCH_C4 1361
static const uint32_t semitone[12] = {65536, 69433, 73562, 77936, 82570, 87480,
                                      92682, 98193, 104032, 110218, 116772, 123715};

static uint32_t pitch_of(int32_t note) {
  int32_t rel = note - 60, octave = 0;
  while (rel < 0) rel += 12, --octave;
  while (rel >= 12) rel -= 12, ++octave;
  uint32_t p = PITCH_C4 * semitone[rel] >> 16;
  p = octave >= 0 ? p << octave : p >> -octave;
  return p > 0x3FFF ? 0x3FFF : p;
}

/* One 28-sample ADPCM block with filter 0 and shift 0: each sample is a
   signed nibble times 4096. */
static void adpcm_block(uint8_t* out, const int8_t* samples, uint8_t flags) {
  out[0] = 0;
  out[1] = flags;
  for (int i = 0; i < 14; ++i)
    out[2 + i] = (uint8_t)(((uint8_t)samples[2 * i] & 15u) | ((uint8_t)samples[2 * i + 1] & 15u) << 4);
}

static void make_instruments(void) {
  static uint8_t bank[INS_COUNT * INSTR_BYTES] __attribute__((aligned(4)));
  int8_t s[56];
  for (int ins = 0; ins < INS_COUNT; ++ins) {
    for (int i = 0; i < 56; ++i) {
      switch (ins) {
      case INS_SQUARE: s[i] = (int8_t)(i < 28 ? 4 : -4); break;
      case INS_TRIANGLE: s[i] = (int8_t)(i < 28 ? -7 + i / 2 : 7 - (i - 28) / 2); break;
      case INS_SAW: s[i] = (int8_t)(-7 + i * 15 / 56); break;
      default: s[i] = (int8_t)(i < 14 ? 5 : -2); break;
      }
    }
    /* Two blocks: the first marks the loop start, the second loops back. */
    adpcm_block(bank + ins * INSTR_BYTES, s, 0x04);
    adpcm_block(bank + ins * INSTR_BYTES + 16, s + 28, 0x03);
  }
  /* DMA channel 4 into sound RAM. */
  QV_IO16(XFER_CTRL) = 0x0004u;
  QV_IO16(SPUCNT) = spucnt_base;
  QV_IO16(XFER_ADDR) = INSTR_BASE / 8;
  QV_IO16(SPUCNT) = (uint16_t)(spucnt_base | 0x0020u);
  QV_IO32(D4_MADR) = (uint32_t)bank;
  QV_IO32(D4_BCR) = (uint32_t)(sizeof bank / 64) << 16 | 16u;
  QV_IO32(D4_CHCR) = 0x01000201u;
  for (uint32_t i = 0; i < 1000000u && (QV_IO32(D4_CHCR) & 0x01000000u); ++i) {
  }
  QV_IO16(SPUCNT) = spucnt_base;
}

/* The reverb: a small bright room in the top 16 KiB of sound RAM.
   Addresses are in 8-byte units from the work area's base. */
static const uint16_t reverb_room[32] = {
    0x0040, 0x0030,                  /* dAPF1 dAPF2 */
    0x6800, 0x5000, 0x4400, 0x3800, /* vIIR vCOMB1 vCOMB2 vCOMB3 */
    0x3000, 0x4000, 0x5000, 0x4400, /* vCOMB4 vWALL vAPF1 vAPF2 */
    0x07C0, 0x07A0,                  /* mLSAME mRSAME */
    0x0300, 0x02E0, 0x0280, 0x0260, /* mLCOMB1 mRCOMB1 mLCOMB2 mRCOMB2 */
    0x0700, 0x06E0,                  /* dLSAME dRSAME */
    0x07E0, 0x07F0,                  /* mLDIFF mRDIFF */
    0x0200, 0x01E0, 0x0180, 0x0160, /* mLCOMB3 mRCOMB3 mLCOMB4 mRCOMB4 */
    0x06F0, 0x06D0,                  /* dLDIFF dRDIFF */
    0x0100, 0x00F0, 0x0080, 0x0070, /* mLAPF1 mRAPF1 mLAPF2 mRAPF2 */
    0x5800, 0x5800,                  /* vLIN vRIN */
};

typedef struct VoiceSetup {
  uint8_t instrument;
  uint16_t volume, adsr_lo, adsr_hi;
} VoiceSetup;

/* Voices 0-4 for music, 16-19 for effects. */
static const VoiceSetup music_voices[5] = {
    {INS_TRIANGLE, 0x2400, 0x105C, 0xCF26}, /* bass */
    {INS_SQUARE, 0x1400, 0x206A, 0xCE28},   /* lead */
    {INS_PULSE, 0x0C00, 0x1860, 0xCD26},    /* arpeggio */
    {INS_SAW, 0x1000, 0x0040, 0xC824},      /* drum: noise */
    {INS_SAW, 0x0A00, 0x3CBF, 0x5F2A},      /* pad: slow swell */
};

static void voice_setup(uint32_t v, const VoiceSetup* s) {
  QV_IO16(VOICE(v, 0x0)) = s->volume;
  QV_IO16(VOICE(v, 0x2)) = s->volume;
  QV_IO16(VOICE(v, 0x6)) = (uint16_t)((INSTR_BASE + s->instrument * INSTR_BYTES) / 8);
  QV_IO16(VOICE(v, 0x8)) = s->adsr_lo;
  QV_IO16(VOICE(v, 0xA)) = s->adsr_hi;
}

static void key_on(uint32_t v, int32_t note) {
  QV_IO16(VOICE(v, 0x4)) = (uint16_t)pitch_of(note);
  if (v < 16) QV_IO16(KON_LO) = (uint16_t)(1u << v);
  else QV_IO16(KON_HI) = (uint16_t)(1u << (v - 16));
  ++notes;
}

static void key_off(uint32_t v) {
  if (v < 16) QV_IO16(KOFF_LO) = (uint16_t)(1u << v);
  else QV_IO16(KOFF_HI) = (uint16_t)(1u << (v - 16));
}

void sound_cd_volume(uint32_t on) {
  /* The drive's own mix: left to left and right to right at full. */
  CD_INDEX = 2;
  CD_REG2 = on ? 0x80 : 0;
  CD_REG3 = 0;
  CD_INDEX = 3;
  CD_REG1 = on ? 0x80 : 0;
  CD_REG2 = 0;
  CD_REG3 = 0x20; /* apply */
  CD_INDEX = 0;
  QV_IO16(CD_VOL_L) = on ? 0x6000u : 0;
  QV_IO16(CD_VOL_R) = on ? 0x6000u : 0;
  spucnt_base = (uint16_t)(on ? spucnt_base | 1u : spucnt_base & ~1u);
  QV_IO16(SPUCNT) = spucnt_base;
}

void sound_init(void) {
  QV_IO16(SPUCNT) = 0;
  QV_IO16(MAIN_L) = 0;
  QV_IO16(MAIN_R) = 0;
  QV_IO16(KOFF_LO) = 0xFFFF;
  QV_IO16(KOFF_HI) = 0x00FF;
  QV_IO16(SPUCNT) = spucnt_base;
  make_instruments();
  QV_IO16(REV_BASE) = (uint16_t)((0x80000u - 0x4000u) / 8);
  for (int i = 0; i < 32; ++i) QV_IO16(REVERB_REGS + (uint32_t)i * 2u) = reverb_room[i];
  QV_IO16(REV_OUT_L) = 0x2400;
  QV_IO16(REV_OUT_R) = 0x2400;
  for (uint32_t v = 0; v < 5; ++v) voice_setup(v, &music_voices[v]);
  QV_IO16(NON_LO) = 1u << 3;                          /* the drum is noise */
  QV_IO16(EON_LO) = 1u << 1 | 1u << 2 | 1u << 4;       /* lead, arpeggio, pad */
  QV_IO16(EON_HI) = 0x000F;                           /* the effects */
  QV_IO16(MAIN_L) = 0x3800;
  QV_IO16(MAIN_R) = 0x3800;
}

/* ---- music ---- */

#define STEPS 64
/* Rests are 0, 1 releases the note. */
static const uint8_t melody[STEPS] = {
    69, 0, 0, 72, 0, 0, 74, 0, 76, 0, 74, 0, 72, 0, 69, 1,  /* over Am */
    72, 0, 0, 69, 0, 0, 65, 0, 67, 0, 69, 0, 72, 0, 0, 1,   /* over F */
    76, 0, 0, 74, 0, 0, 72, 0, 74, 0, 76, 0, 79, 0, 0, 1,   /* over C */
    74, 0, 0, 71, 0, 0, 67, 0, 71, 0, 74, 0, 76, 0, 74, 1,  /* over G */
};
static const uint8_t chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}};
static const uint8_t roots[4] = {45, 41, 48, 43};

typedef struct Song {
  int8_t transpose;
  uint8_t step_frames;
  uint8_t arp_down;
} Song;
static const Song songs[2] = {{0, 8, 0}, {-7, 7, 1}};

static int current_song = -1;
static uint32_t song_frame, song_step;

void sound_music(int song) {
  for (uint32_t v = 0; v < 5; ++v) key_off(v);
  current_song = song >= 0 && song < 2 ? song : -1;
  song_frame = 0;
  song_step = 0;
}

static void music_step(void) {
  const Song* s = &songs[current_song];
  uint32_t step = song_step % STEPS, bar = step / 16, beat = step % 16;
  int32_t t = s->transpose;
  /* Bass: root on the beat, the octave between. */
  if ((beat & 1) == 0) key_on(0, roots[bar] + t + ((beat & 2) ? 12 : 0));
  /* Arpeggio over the chord, up or down. */
  uint32_t k = s->arp_down ? 2 - beat % 3 : beat % 3;
  key_on(2, chords[bar][k] + t + 12);
  /* Lead. */
  if (melody[step] == 1) key_off(1);
  else if (melody[step]) key_on(1, melody[step] + t);
  /* Pad: the chord's third held through the bar. */
  if (beat == 0) key_on(4, chords[bar][1] + t);
  /* Drum: snare on two and four, softer off-beat ticks. */
  if (beat == 4 || beat == 12) {
    QV_IO16(VOICE(3, 0x0)) = 0x1800;
    QV_IO16(VOICE(3, 0x2)) = 0x1800;
    key_on(3, 60);
  } else if ((beat & 3) == 2) {
    QV_IO16(VOICE(3, 0x0)) = 0x0600;
    QV_IO16(VOICE(3, 0x2)) = 0x0600;
    key_on(3, 60);
  }
}

/* ---- effects ---- */

typedef struct Effect {
  uint8_t voice, instrument;
  uint8_t notes[4];
  uint8_t gap;
} Effect;
static const Effect effects[] = {
    {16, INS_PULSE, {84, 91, 0, 0}, 4},   /* gem */
    {17, INS_TRIANGLE, {36, 31, 0, 0}, 3}, /* bump */
    {18, INS_SQUARE, {72, 76, 79, 84}, 6}, /* level clear */
    {19, INS_PULSE, {79, 0, 0, 0}, 4},    /* select */
    {19, INS_SQUARE, {84, 88, 91, 0}, 4}, /* saved */
};
static struct {
  const Effect* e;
  uint32_t at;
} playing[4];

void sound_sfx(int which) {
  if (which < 0 || which >= (int)(sizeof effects / sizeof effects[0])) return;
  const Effect* e = &effects[which];
  VoiceSetup vs = {e->instrument, 0x2C00, 0x0060, 0xCC24};
  voice_setup(e->voice, &vs);
  playing[e->voice - 16].e = e;
  playing[e->voice - 16].at = 0;
}

void sound_tick(void) {
  ++ticks;
  if (current_song >= 0) {
    if (song_frame == 0) {
      music_step();
      ++song_step;
    }
    if (++song_frame >= songs[current_song].step_frames) song_frame = 0;
  }
  for (int i = 0; i < 4; ++i) {
    const Effect* e = playing[i].e;
    if (!e) continue;
    uint32_t at = playing[i].at++;
    if (at % e->gap) continue;
    uint32_t n = at / e->gap;
    if (n < 4 && e->notes[n]) {
      key_on(e->voice, e->notes[n]);
    } else {
      key_off(e->voice);
      playing[i].e = 0;
    }
  }
}

uint32_t sound_ticks(void) { return ticks; }
uint32_t sound_notes(void) { return notes; }
