/* DMA: channel 6 clears an ordering table (each entry links to the one
   before it, the first holds the end marker 0x00FFFFFF); a fill-rectangle
   packet is linked into it and channel 2 walks the list to the GPU in
   linked-list mode, leaving the end marker in MADR and raising its DICR
   flag. The filled VRAM is then read back through GPUREAD. */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"

#define GP0 0x1F801810u
#define GP1 0x1F801814u
#define GPUREAD 0x1F801810u
#define GPUSTAT 0x1F801814u
#define D2_MADR 0x1F8010A0u
#define D2_BCR 0x1F8010A4u
#define D2_CHCR 0x1F8010A8u
#define D6_MADR 0x1F8010E0u
#define D6_BCR 0x1F8010E4u
#define D6_CHCR 0x1F8010E8u
#define DPCR 0x1F8010F0u
#define DICR 0x1F8010F4u

#define OT_LEN 8
static uint32_t ot[OT_LEN];
static uint32_t fill_packet[4];

static uint32_t wait_clear(uint32_t addr, uint32_t bit) {
  for (uint32_t i = 0; i < 1000000; ++i)
    if (!(QV_IO32(addr) & bit)) return 1;
  return 0;
}
static uint32_t wait_set(uint32_t addr, uint32_t bit) {
  for (uint32_t i = 0; i < 1000000; ++i)
    if (QV_IO32(addr) & bit) return 1;
  return 0;
}

int main(void) {
  qv_begin("dma", QV_FOURCC('D', 'M', 'A', '1'), OT_LEN + 7);
  k_enter_critical_section(); /* no DMA or GPU interrupt is taken meanwhile */

  /* Enable channels 2 and 6 (priority bits left as they are). */
  QV_IO32(DPCR) = QV_IO32(DPCR) | 0x08000800u;

  for (int i = 0; i < OT_LEN; ++i) ot[i] = 0xDEADBEEF;
  QV_IO32(D6_MADR) = (uint32_t)&ot[OT_LEN - 1];
  QV_IO32(D6_BCR) = OT_LEN;
  QV_IO32(D6_CHCR) = 0x11000002u; /* start, trigger, backwards */
  uint32_t otc_done = wait_clear(D6_CHCR, 0x01000000u);
  qv_check(otc_done, 1);
  qv_check(ot[0], 0x00FFFFFF);
  for (int i = 1; i < OT_LEN; ++i) qv_check(ot[i], (uint32_t)&ot[i - 1] & 0x00FFFFFF);

  /* Red 16x16 rectangle at (0,0), linked into slot 3. */
  fill_packet[0] = (3u << 24) | (ot[3] & 0x00FFFFFF);
  fill_packet[1] = 0x020000FFu;
  fill_packet[2] = 0x00000000u;
  fill_packet[3] = 0x00100010u;
  ot[3] = (uint32_t)&fill_packet[0] & 0x00FFFFFF;

  QV_IO32(GP1) = 0x00000000u; /* reset */
  QV_IO32(GP1) = 0x04000002u; /* DMA direction: CPU to GP0 */
  QV_IO32(DICR) = 0x00840000u; /* master enable, channel 2 flag enable */
  QV_IO32(D2_MADR) = (uint32_t)&ot[OT_LEN - 1];
  QV_IO32(D2_BCR) = 0;
  QV_IO32(D2_CHCR) = 0x01000401u; /* start, linked list, from RAM */
  uint32_t list_done = wait_clear(D2_CHCR, 0x01000000u);
  qv_check(list_done, 1);
  qv_check(QV_IO32(D2_MADR) & 0x00FFFFFF, 0x00FFFFFF);
  qv_check((QV_IO32(DICR) >> 24) & 0x7F, 0x04);
  QV_IO32(DICR) = 0x04840000u; /* acknowledge the flag */
  qv_check((QV_IO32(DICR) >> 24) & 0x7F, 0x00);
  QV_IO32(DICR) = 0;

  /* Read back two pixels at (0,0): 15-bit red is 0x001F. */
  QV_IO32(GP1) = 0x04000000u; /* DMA off */
  wait_set(GPUSTAT, 0x04000000u);
  QV_IO32(GP0) = 0x01000000u; /* clear texture cache */
  QV_IO32(GP0) = 0xC0000000u; /* copy VRAM to CPU */
  QV_IO32(GP0) = 0x00000000u; /* at (0,0) */
  QV_IO32(GP0) = 0x00010002u; /* 2 x 1 */
  uint32_t ready = wait_set(GPUSTAT, 0x08000000u);
  qv_check(ready, 1);
  qv_check(QV_IO32(GPUREAD), 0x001F001F);

  k_exit_critical_section();
  return (int)qv_finish();
}
