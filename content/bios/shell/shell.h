/* The BIOS shell: boots the disc's executable or shows the no-disc screen. */
#ifndef QV_BIOS_SHELL_H
#define QV_BIOS_SHELL_H

#include "content/bios/kernel/hw.h"

/* Kernel calls (start.S). */
int k_open(const char* name, u32 mode);
int k_read(int fd, void* dst, u32 len);
int k_close(int fd);
int k_printf(const char* fmt, ...);
int k_load_exec(const char* name, u32 stack_base, u32 stack_offset);
int k_cd_init(void);
int k_set_conf(u32 n_evcb, u32 n_tcb, u32 stack);
void k_exit_critical(void);

/* The parsed boot settings of SYSTEM.CNF. */
typedef struct BootConfig {
  char boot[64];
  char args[128];
  u32 tcb, event, stack;
} BootConfig;

void shell_parse_config(const char* text, u32 len, BootConfig* cfg);

enum { SCREEN_NO_DISC, SCREEN_UNREADABLE };
void shell_screen(int kind) __attribute__((noreturn));

#ifndef QV_BIOS_HOST_TEST
void* memcpy(void* dst, const void* src, u32 n);
void* memset(void* dst, int c, u32 n);
#endif

#endif
