/* A game on two discs. Booted from disc 1, it reads disc 1's own file, then
   asks for disc 2 (TTY line and a request word in the result block) and
   watches the drive through its registers while the player swaps: the lid's
   error answer, the shell-open status while the lid is open, the shell-open
   bit once more in the first status after it closes, then a plain status.
   It restarts the kernel's CD-ROM driver, reads disc 2's file and finds that
   disc 1's file is gone. The same program is on disc 2 (a disc needs a boot
   file); run from disc 2 it finds disc 1's file missing and fails at once. */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"
#include "content/runtime/result.h"

#define CD_REG(n) (*(volatile uint8_t*)(0x1F801800u + (n)))

/* Where the program says it wants disc 2; the host-side test watches it. */
#define DISC_REQUEST (*(volatile uint32_t*)(QV_RESULT_ADDR + 0x30u))
#define DISC_REQUEST_WANT_2 0x32534944u /* "DIS2" */
#define DISC_REQUEST_DONE 0x454E4F44u   /* "DONE" */

int md_cd_init(void); /* A0h:54h, multidisc_calls.S */

static uint8_t resp[16];
static int resp_len;

static void cd_ack(void) {
  CD_REG(0) = 1;
  CD_REG(3) = 0x1F;
  CD_REG(0) = 0;
}

static int cd_wait(void) {
  CD_REG(0) = 1;
  int type = 0;
  for (uint32_t i = 0; i < 3000000; ++i) {
    type = CD_REG(3) & 7;
    if (type) break;
  }
  resp_len = 0;
  while ((CD_REG(0) & 0x20) && resp_len < 16) resp[resp_len++] = CD_REG(1);
  cd_ack();
  return type;
}

static void cd_getstat(void) {
  for (uint32_t i = 0; i < 100000 && (CD_REG(0) & 0x80); ++i) {
  }
  CD_REG(0) = 0;
  CD_REG(1) = 0x01;
}

static char text[64];

/* The first 16 bytes of a file as four words; 0 when it cannot be read. */
static int read_head(const char* name) {
  for (int i = 0; i < 64; ++i) text[i] = 0;
  int fd = k_open(name, 1);
  if (fd < 0) return 0;
  int n = k_read(fd, text, 17);
  k_close(fd);
  return n;
}

static uint32_t word_at(int i) {
  return (uint32_t)(uint8_t)text[i] | (uint32_t)(uint8_t)text[i + 1] << 8 | (uint32_t)(uint8_t)text[i + 2] << 16 |
         (uint32_t)(uint8_t)text[i + 3] << 24;
}

int main(void) {
  qv_begin("multidisc", QV_FOURCC('M', 'D', 'S', '1'), 14);
  DISC_REQUEST = 0;

  /* Disc 1 holds DISC1.TXT ("QUORVANIX DISC 1") and no DISC2.TXT. */
  qv_check(read_head("cdrom:\\DISC1.TXT;1") > 0, 1);
  qv_check(word_at(12), 0x31204353u); /* "SC 1" */
  if (word_at(12) != 0x31204353u) return qv_finish();
  qv_check(k_open("cdrom:\\DISC2.TXT;1", 1) < 0, 1);

  qv_print("multidisc: please insert disc 2\n");
  k_enter_critical_section();
  cd_ack();
  CD_REG(0) = 1;
  CD_REG(2) = 0x1F;
  CD_REG(0) = 0;
  DISC_REQUEST = DISC_REQUEST_WANT_2;

  /* Status polls until the lid has opened and closed again. */
  int lid_answer = 0, lid_bytes = 0;
  int saw_open = 0, saw_closed_with_shell_bit = 0, last_stat = -1;
  for (uint32_t polls = 0; polls < 20000000; ++polls) {
    cd_getstat();
    int t = cd_wait();
    if (t == 5 && !lid_answer) {
      lid_answer = resp_len >= 2 ? resp[0] : -1;
      lid_bytes = resp_len >= 2 ? resp[1] : -1;
      continue;
    }
    if (t != 3 || resp_len < 1) continue;
    last_stat = resp[0];
    if (!lid_answer) continue;
    if ((resp[0] & 0x12) == 0x10) saw_open = 1;
    if (saw_open && resp[0] == 0x12) saw_closed_with_shell_bit = 1;
    if (saw_closed_with_shell_bit && resp[0] == 0x02) break;
  }
  DISC_REQUEST = DISC_REQUEST_DONE;
  k_exit_critical_section();

  qv_check((uint32_t)lid_answer, 0x11); /* the lid's error answer: stat 0x11, code 0x08 */
  qv_check((uint32_t)lid_bytes, 0x08);
  qv_check((uint32_t)saw_open, 1);
  qv_check((uint32_t)saw_closed_with_shell_bit, 1);
  qv_check((uint32_t)last_stat, 0x02);

  /* The kernel forgets the old disc's directory and reads the new one. */
  qv_check((uint32_t)md_cd_init(), 1);
  qv_check(read_head("cdrom:\\DISC2.TXT;1") > 0, 1);
  qv_check(word_at(0), 0x524F5551u);  /* "QUOR" */
  qv_check(word_at(12), 0x32204353u); /* "SC 2" */
  qv_print("multidisc: disc 2 says ");
  qv_print(text);
  qv_check(k_open("cdrom:\\DISC1.TXT;1", 1) < 0, 1);
  qv_check(DISC_REQUEST, DISC_REQUEST_DONE);
  return qv_finish();
}
