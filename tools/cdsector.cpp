#include "tools/cdsector.h"

#include <cstring>

namespace {

struct Tables {
  uint32_t edc[256];
  uint8_t exp[512];
  uint8_t log[256];
  Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xD8018001u : 0);
      edc[i] = c;
    }
    uint32_t x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = uint8_t(x);
      exp[i + 255] = uint8_t(x);
      log[x] = uint8_t(i);
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    exp[510] = exp[0];
    exp[511] = exp[1];
    log[0] = 0;
  }
};
const Tables& tables() {
  static const Tables t;
  return t;
}

uint8_t gf_mul(uint8_t a, uint8_t b) {
  if (!a || !b) return 0;
  const Tables& t = tables();
  return t.exp[t.log[a] + t.log[b]];
}
uint8_t gf_div(uint8_t a, uint8_t b) {  // b != 0
  if (!a) return 0;
  const Tables& t = tables();
  return t.exp[t.log[a] + 255 - t.log[b]];
}

// Two parity symbols p (weight alpha) and q (weight 1) that make a codeword
// of n symbols, with data symbol i weighted alpha^(n-1-i), satisfy both
// checks: sum = 0 and weighted sum = 0.
void rs_parity(const uint8_t* const* symbols, int data_count, uint8_t& p, uint8_t& q) {
  const Tables& t = tables();
  int n = data_count + 2;
  uint8_t sum = 0, weighted = 0;
  for (int i = 0; i < data_count; ++i) {
    uint8_t v = *symbols[i];
    sum ^= v;
    if (v) weighted ^= t.exp[(t.log[v] + (n - 1 - i)) % 255];
  }
  // p + q = sum ; alpha*p + q = weighted  =>  p = (sum + weighted) / (alpha + 1)
  // alpha + 1 in GF(2^8): 2 XOR 1.
  p = gf_div(uint8_t(sum ^ weighted), uint8_t(3));
  q = uint8_t(sum ^ p);
  (void)gf_mul;
}

}  // namespace

uint8_t cd_bcd(uint32_t v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }

void cd_msf(uint32_t frame, uint32_t& m, uint32_t& s, uint32_t& f) {
  m = frame / (60 * 75);
  s = (frame / 75) % 60;
  f = frame % 75;
}

uint32_t cd_edc(const uint8_t* data, size_t size) {
  const Tables& t = tables();
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ t.edc[(crc ^ data[i]) & 0xFF];
  return crc;
}

void cd_ecc_generate(uint8_t* sector) {
  uint8_t saved[4] = {0, 0, 0, 0};
  bool mode2 = sector[15] == 2;
  if (mode2) {
    std::memcpy(saved, sector + 12, 4);
    std::memset(sector + 12, 0, 4);
  }
  // The protected area (bytes 12..2351) as 16-bit words, each word split into
  // two independent byte planes; word w of plane b sits at 12 + 2w + b.
  uint8_t* area = sector + 12;
  const uint8_t* column[45];
  for (int plane = 0; plane < 2; ++plane) {
    // P: 43 columns of 24 words (rows), parity in words 1032+c and 1075+c.
    for (int c = 0; c < 43; ++c) {
      for (int r = 0; r < 24; ++r) column[r] = area + 2 * (43 * r + c) + plane;
      uint8_t p, q;
      rs_parity(column, 24, p, q);
      area[2 * (1032 + c) + plane] = p;
      area[2 * (1075 + c) + plane] = q;
    }
    // Q: 26 diagonals of 43 words over words 0..1117, parity in 1118+d and 1144+d.
    for (int d = 0; d < 26; ++d) {
      for (int k = 0; k < 43; ++k) column[k] = area + 2 * ((44 * k + 43 * d) % 1118) + plane;
      uint8_t p, q;
      rs_parity(column, 43, p, q);
      area[2 * (1118 + d) + plane] = p;
      area[2 * (1144 + d) + plane] = q;
    }
  }
  if (mode2) std::memcpy(sector + 12, saved, 4);
}

void cd_build_mode2_form1(uint8_t* sector, uint32_t lba, const uint8_t* data, uint8_t submode) {
  std::memset(sector, 0, CD_SECTOR_RAW);
  std::memset(sector + 1, 0xFF, 10);
  uint32_t m, s, f;
  cd_msf(lba + CD_PREGAP_FRAMES, m, s, f);
  sector[12] = cd_bcd(m);
  sector[13] = cd_bcd(s);
  sector[14] = cd_bcd(f);
  sector[15] = 2;
  // subheader: file, channel, submode, coding info, twice
  sector[18] = submode;
  sector[22] = submode;
  if (data) std::memcpy(sector + 24, data, CD_SECTOR_DATA);
  uint32_t edc = cd_edc(sector + 16, 8 + CD_SECTOR_DATA);
  for (int i = 0; i < 4; ++i) sector[2072 + i] = uint8_t(edc >> (8 * i));
  cd_ecc_generate(sector);
}

void cd_build_mode2_sector(uint8_t* sector, uint32_t lba, const uint8_t subheader[4], const uint8_t* data) {
  const bool form2 = subheader[2] & CD_SUBMODE_FORM2;
  cd_build_mode2_form1(sector, lba, form2 ? nullptr : data, subheader[2]);
  std::memcpy(sector + 16, subheader, 4);
  std::memcpy(sector + 20, subheader, 4);
  if (form2) {
    std::memset(sector + 24, 0, CD_SECTOR_RAW - 24);
    std::memcpy(sector + 24, data, 2324);
    uint32_t edc = cd_edc(sector + 16, 8 + 2324);
    for (int i = 0; i < 4; ++i) sector[2348 + i] = uint8_t(edc >> (8 * i));
    return;
  }
  uint32_t edc = cd_edc(sector + 16, 8 + CD_SECTOR_DATA);
  for (int i = 0; i < 4; ++i) sector[2072 + i] = uint8_t(edc >> (8 * i));
  cd_ecc_generate(sector);
}
