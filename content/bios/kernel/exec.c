/* Loading and starting executables: LoadTest, Load, LoadExec, and the
 * system-error stop. A header is accepted only when its image fits in user
 * RAM (above the kernel's first 64 KiB, inside 2 MiB) and the entry point
 * lies in RAM. */
#include "content/bios/kernel/kernel.h"

extern u8 kernel_sector_buf[2048];

static int header_sane(const ExecHeader* h) {
  u32 t = h->t_addr & 0x1FFFFFFFu;
  u32 seg = h->t_addr & 0xE0000000u;
  if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return 0;
  if (t < 0x10000u || t >= 0x200000u || h->t_size == 0 || h->t_size > 0x200000u - t) return 0;
  if ((h->pc0 & 0x1FFFFFFFu) >= 0x200000u || (h->pc0 & 3)) return 0;
  u32 b = h->b_addr & 0x1FFFFFFFu;
  if (h->b_size && (b < 0x10000u || b >= 0x200000u || h->b_size > 0x200000u - b)) return 0;
  return 1;
}

/* Opens the file and reads its header; returns the descriptor or -1. */
static int open_exe(const char* name, ExecHeader* hdr) {
  int fd = file_open(name, 1);
  if (fd < 0) return -1;
  if (file_read(fd, kernel_sector_buf, 2048) != 2048 || k_memcmp(kernel_sector_buf, "PS-X EXE", 8) != 0) {
    file_close(fd);
    return -1;
  }
  memcpy(hdr, kernel_sector_buf + 0x10, 0x3C);
  if (!header_sane(hdr)) {
    tty_printf("kernel: %s has an unusable header\n", name);
    file_close(fd);
    return -1;
  }
  return fd;
}

int exe_load_test(const char* name, ExecHeader* hdr) {
  int fd = open_exe(name, hdr);
  if (fd < 0) return 0;
  file_close(fd);
  return 1;
}

int exe_load(const char* name, ExecHeader* hdr) {
  int fd = open_exe(name, hdr);
  if (fd < 0) return 0;
  int n = file_read(fd, (void*)hdr->t_addr, hdr->t_size);
  file_close(fd);
  if (n != (int)hdr->t_size) return 0;
  kernel_flush_cache();
  return 1;
}

/* Loads and runs a program for good: when it returns, control goes to
 * address 0, the end of the run. Returns 0 only when the file cannot be
 * opened or its header is unusable, before anything in memory changed. */
static ExecHeader load_exec_header;
static char load_exec_name[64];

int exe_load_exec_call(const char* name, u32 stack_base, u32 stack_offset) {
  if (!name) return 0;
  k_strncpy(load_exec_name, name, sizeof load_exec_name - 1);
  load_exec_name[sizeof load_exec_name - 1] = 0;
  if (!exe_load_test(load_exec_name, &load_exec_header)) return 0;
  if (!exe_load(load_exec_name, &load_exec_header)) {
    tty_printf("kernel: reading %s failed\n", load_exec_name);
    kernel_system_error('L', 1);
  }
  load_exec_header.s_addr = stack_base;
  load_exec_header.s_size = stack_offset;
  kernel_exit_critical();
  kernel_exec(&load_exec_header, 1, 0);
  kernel_jump_to_zero();
}

/* A0:A1h: a disk failure ('D') is reported and the caller goes on (its
   own retries decide what follows); any other kind stops the machine. */
void kernel_report_error(u32 type, u32 code) {
  if (type == 'D') {
    tty_printf("kernel: disk error %u\n", code);
    return;
  }
  kernel_system_error(type, code);
}

void kernel_system_error(u32 type, u32 code) {
  tty_printf("kernel: system error %c %X, stopped\n", type, code);
  for (;;) {
  }
}
