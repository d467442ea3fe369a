/* Kernel of the quorvanix BIOS: shared declarations.
 *
 * The kernel runs from RAM at 0x500 (copied there from ROM at reset) and is
 * reached through the A0/B0/C0 vectors with the function number in t1, the
 * exception vector at 0x80000080 and SYSCALL. Its fixed low-memory words and
 * control blocks follow the console's documented kernel layout so that games
 * that peek at them find what they expect. */
#ifndef QV_BIOS_KERNEL_H
#define QV_BIOS_KERNEL_H

#include "content/bios/kernel/hw.h"

/* Table of tables in low RAM: base address and byte size of each block set. */
#define KT_EXCB_BASE 0x100u
#define KT_PCB_BASE 0x108u
#define KT_TCB_BASE 0x110u
#define KT_TCB_SIZE 0x114u
#define KT_EVCB_BASE 0x120u
#define KT_EVCB_SIZE 0x124u
#define KT_FCB_BASE 0x140u
#define KT_DCB_BASE 0x150u

#define KERNEL_A0_TABLE 0x200u /* 0xC0 entries, fixed address */
#define KERNEL_A0_COUNT 0xC0u
#define KERNEL_B0_COUNT 0x60u
#define KERNEL_C0_COUNT 0x20u
#define KERNEL_BOOT_ARG 0x180u /* argument text after the BOOT file name */

/* Kernel heap for control blocks (alloc_kernel_memory). */
#define KERNEL_HEAP_START 0xE000u
#define KERNEL_HEAP_END 0x10000u

/* Thread control block, 0xC0 bytes. */
typedef struct Tcb {
  u32 status; /* 0x1000 free, 0x4000 in use */
  u32 mode;
  u32 r[32]; /* 0x08: r0..r31, the r0 and k0 slots unused */
  u32 epc;   /* 0x88: resume address */
  u32 hi;    /* 0x8C */
  u32 lo;    /* 0x90 */
  u32 sr;    /* 0x94: SR as pushed by the exception */
  u32 cause; /* 0x98 */
  u32 unused[9];
} Tcb;

#define TCB_FREE 0x1000u
#define TCB_USED 0x4000u

/* Event control block, 0x1C bytes. */
typedef struct EvCb {
  u32 cls;
  u32 status; /* 0 free, 0x1000 disabled, 0x2000 enabled/busy, 0x4000 ready */
  u32 kind; /* sub-type, matched together with the class */
  u32 mode; /* 0x1000 call func, 0x2000 mark ready */
  void (*func)(void);
  u32 unused[2];
} EvCb;

#define EV_FREE 0u
#define EV_DISABLED 0x1000u
#define EV_BUSY 0x2000u
#define EV_READY 0x4000u
#define EV_MODE_CALLBACK 0x1000u
#define EV_MODE_READY 0x2000u

/* Interrupt chain element as games pass it to SysEnqIntRP. */
typedef struct IntRp {
  struct IntRp* next;
  void (*second)(int);
  int (*first)(void);
  u32 unused;
} IntRp;

typedef struct ExCb {
  IntRp* head;
  u32 unused;
} ExCb;

/* setjmp buffer: ra, sp, fp, s0..s7, gp. */
typedef struct JmpBuf {
  u32 ra, sp, fp, s[8], gp;
} JmpBuf;

/* Executable header as Load/Exec see it: bytes 0x10..0x4B of a PS-X EXE. */
typedef struct ExecHeader {
  u32 pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
  u32 saved[5]; /* ra, sp, fp, gp, s0 while the program runs */
} ExecHeader;

/* File control block, 0x2C bytes. */
typedef struct Fcb {
  u32 mode; /* 0 = free */
  u32 disc_id;
  u32 xfer_addr, xfer_len;
  u32 pos;
  u32 dev_flags;
  u32 error;
  u32 dcb;
  u32 size;
  u32 lbn;
  u32 index;
} Fcb;

#define KERNEL_FCB_COUNT 16
#define FCB_DEV_CARD 0x2000u /* dev_flags of a file on a memory card */

/* Directory entry of firstfile/nextfile, 0x28 bytes. */
struct DirEntry {
  char name[20];
  u32 attr; /* the block state of the file's first block (0x51) */
  u32 size; /* bytes, a multiple of 8 KiB */
  struct DirEntry* next;
  u32 head; /* first block, 1..15 */
  char system[4];
};

/* ---- assembly routines (entry.S) ---- */
void kernel_return_from_exception(void) __attribute__((noreturn));
void kernel_exit_through_hook(void) __attribute__((noreturn));
int kernel_setjmp(JmpBuf* buf);
void kernel_longjmp(JmpBuf* buf, int value) __attribute__((noreturn));
int kernel_change_thread(u32 handle);
int kernel_exec(ExecHeader* hdr, u32 arg0, u32 arg1);
int kernel_enter_critical(void);
void kernel_exit_critical(void);
void kernel_jump_to_zero(void) __attribute__((noreturn));
void kernel_flush_cache(void);
extern JmpBuf* kernel_exit_hook;
extern JmpBuf kernel_default_exit;
extern u32 kernel_exception_stack[];
extern u32 kernel_exception_stack_top[];

/* ---- tables.c ---- */
extern u32 kernel_b0_table[KERNEL_B0_COUNT];
extern u32 kernel_c0_table[KERNEL_C0_COUNT];
extern const u32 kernel_a0_initial[KERNEL_A0_COUNT];
u32 kernel_unknown_call(u32 vector, u32 number);

/* ---- libc.c ---- (host unit tests of single kernel files use the C library's) */
#ifndef QV_BIOS_HOST_TEST
void* memcpy(void* dst, const void* src, u32 n);
void* memset(void* dst, int c, u32 n);
#else
#include <string.h>
#endif
void* k_memmove(void* dst, const void* src, u32 n);
int k_memcmp(const void* a, const void* b, u32 n);
u32 k_strlen(const char* s);
int k_strcmp(const char* a, const char* b);
int k_strncmp(const char* a, const char* b, u32 n);
char* k_strcpy(char* d, const char* s);
char* k_strncpy(char* d, const char* s, u32 n);
char* k_strcat(char* d, const char* s);
char* k_strchr(const char* s, int c);
char* k_strrchr(const char* s, int c);
int k_toupper(int c);
int k_tolower(int c);
int k_abs(int v);
int k_atoi(const char* s);
long k_strtol(const char* s, char** end, int base);
u32 k_strtoul(const char* s, char** end, int base);
void k_bzero(void* d, u32 n);
void k_bcopy(const void* s, void* d, u32 n);
void* k_memchr(const void* s, int c, u32 n);
int k_rand(void);
void k_srand(u32 seed);

/* ---- heap.c ---- */
void heap_init(void* addr, u32 size);
void* heap_alloc(u32 size);
void heap_free(void* p);
void* heap_calloc(u32 n, u32 size);
void* heap_realloc(void* p, u32 size);

/* ---- tty.c ---- */
void tty_putchar(int c);
void tty_puts(const char* s);
int tty_printf(const char* fmt, ...);
int tty_vprintf(const char* fmt, __builtin_va_list ap);

/* ---- events.c ---- */
void events_setup(u32 n_evcb);
u32 ev_open(u32 cls, u32 kind, u32 mode, void (*func)(void));
int ev_close(u32 h);
int ev_enable(u32 h);
int ev_disable(u32 h);
int ev_test(u32 h);
int ev_wait(u32 h);
void ev_deliver(u32 cls, u32 kind);
/* Calls an event handler through the named return point (entry.S). */
void kernel_call_event_handler(void (*func)(void));
void ev_undeliver(u32 cls, u32 kind);
int ev_free_slot(void);
int ev_is_open(u32 h, u32 cls, u32 kind);
void ev_clear_ready(u32 h);

/* ---- irq.c ---- */
void irq_setup(void);
int irq_enqueue(int prio, IntRp* rp);
int irq_dequeue(int prio, IntRp* rp);
void kernel_exception(Tcb* tcb) __attribute__((noreturn));
int timer_init(u32 t, u32 reload, u32 flags);
int timer_get(u32 t);
int timer_enable_irq(u32 t);
int timer_disable_irq(u32 t);
int timer_restart(u32 t);
int timer_change_clear(u32 t, int flag);
void irq_set_auto_ack(u32 irq, int flag);
JmpBuf* kernel_reset_entry_int(void);
void kernel_hook_entry_int(JmpBuf* buf);
u32 kernel_in_critical_depth(void);

/* ---- threads.c ---- */
void threads_setup(u32 n_tcb);
u32 th_open(u32 pc, u32 sp, u32 gp);
int th_close(u32 h);
int th_free_slot(void);
Tcb* th_current(void);

/* ---- memory.c ---- */
void* kmem_alloc(u32 size);
void kmem_free(void* p);
void kmem_init(u32 addr, u32 size);
int kernel_set_conf(u32 n_evcb, u32 n_tcb, u32 stack);
void kernel_get_conf(u32* n_evcb, u32* n_tcb, u32* stack);
u32 kernel_stack_top(void);

/* ---- cdrom.c ---- */
int cd_init(void);
int cd_read_sectors(u32 lba, u32 count, void* dst);
int cd_get_stat(void);
int cd_get_tn(u32* first, u32* last);
int cd_get_td(u32 track, u32* mm, u32* ss);
int cd_pause(void);
int cd_seek(u32 lba);
void cd_lba_to_msf(u32 lba, u8 msf[3]);
int cd_irq_handler(void);
int cd_ready(void);

/* ---- iso9660.c ---- */
int iso_find(const char* path, u32* lbn, u32* size);
void iso_forget(void);
u32 iso_volume_end(void);

/* ---- files.c ---- */
void files_setup(void);
int file_open(const char* name, u32 mode);
int file_lseek(int fd, int offset, int whence);
int file_read(int fd, void* dst, u32 len);
int file_write(int fd, const void* src, u32 len);
int file_close(int fd);
int file_ioctl(int fd, u32 cmd, u32 arg);
int file_isatty(int fd);
int file_getc(int fd);
int file_putc(int c, int fd);
int cd_get_lbn(const char* name);
int kernel_cd_read(u32 count, u32 sector, void* buf); /* cdread.S */
extern u32 cd_event_done, cd_event_failed, cd_event_end;
int cd_get_status_call(void);
int cd_init_call(void);
int cd_async_seek_l(const u8* msf);
int cd_async_read(u32 count, void* dst, u32 mode);
int cd_async_get_status(u32* dst);
int cd_async_set_mode(u32 mode);

/* ---- exec.c ---- */
int exe_load_test(const char* name, ExecHeader* hdr);
int exe_load(const char* name, ExecHeader* hdr);
int exe_load_exec_call(const char* name, u32 stack_base, u32 stack_offset);
void kernel_system_error(u32 type, u32 code) __attribute__((noreturn));
void kernel_report_error(u32 type, u32 code);

/* ---- pad.c ---- */
int pad_init(u8* buf1, u32 size1, u8* buf2, u32 size2);
int pad_start(void);
int pad_stop(void);
void pad_vblank(void);
int pad_old_init_and_start(u32 type, u32* dest, u32 unused1, u32 unused2);
u32 pad_old_get_buttons(void);
void sio_select(u32 port);
void sio_deselect(void);
int sio_exchange(u8 out, u8* in);
int sio_wait_ack(void);

/* ---- card.c ---- */
int card_read(u32 port, u32 sector, u8* dst);
int card_write(u32 port, u32 sector, const u8* src);
int card_info(u32 port);
u32 card_status(u32 slot);
u32 card_chan(void);
void card_new(void);
int card_sector_read(u32 slot, u32 sector, u8* dst);
int card_sector_write(u32 slot, u32 sector, const u8* src);

/* ---- cardfs.c ---- */
const char* cardfs_path(const char* name, u32* slot);
int cardfs_open(Fcb* f, const char* name, u32 slot, u32 mode);
int cardfs_read(Fcb* f, void* dst, u32 len);
int cardfs_write(Fcb* f, const void* src, u32 len);
struct DirEntry* cardfs_firstfile(const char* pattern, struct DirEntry* out);
struct DirEntry* cardfs_nextfile(struct DirEntry* out);
int cardfs_erase(const char* name);
int cardfs_rename(const char* from, const char* to);
int cardfs_format(const char* name);

/* ---- init.c ---- */
void kernel_init(void);

#endif
