/* The A0, B0 and C0 function tables.
 *
 * The A0 table is copied to its documented home at 0x200 during start-up;
 * the B0 and C0 tables stay in the kernel's data, where GetB0Table and
 * GetC0Table point games that want to patch them. Numbers this kernel does
 * not provide lead to a TTY report and a return value of 0. */
#include "content/bios/kernel/kernel.h"

#define F(fn) ((u32)(&fn))

extern void kernel_unimplemented_a(void);
extern void kernel_unimplemented_b(void);
extern void kernel_unimplemented_c(void);
extern void kernel_exception_entry(void);

u32 kernel_unknown_call(u32 vector, u32 number) {
  tty_printf("kernel: call %X(%02Xh) is not provided\n", vector >> 4, number);
  return 0;
}

static int k_return0(void) { return 0; }
static int k_return1(void) { return 1; }

static int k_todigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = k_toupper(c);
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 9999999;
}

static char* k_strncat(char* d, const char* s, u32 n) {
  char* p = d + k_strlen(d);
  while (n-- && *s) *p++ = *s++;
  *p = 0;
  return d;
}

static int k_bcmp(const void* a, const void* b, u32 n) { return k_memcmp(a, b, n); }

static void k_exit(int code) {
  tty_printf("kernel: program exit(%d)\n", code);
  kernel_jump_to_zero();
}

static void k_system_error_unresolved(void) { kernel_system_error('U', 0); }

static char* k_gets(char* dst) {
  dst[0] = 0;
  return dst;
}

static int k_getchar(void) { return -1; }

static void k_gpu_gp1(u32 cmd) { GP1 = cmd; }
static void k_gpu_cw(u32 cmd) {
  while (!(GPUSTAT & 0x04000000u)) {
  }
  GP0 = cmd;
}
static void k_gpu_cwp(const u32* src, u32 n) {
  while (!(GPUSTAT & 0x04000000u)) {
  }
  while (n--) GP0 = *src++;
}
static u32 k_gpu_status(void) { return GPUSTAT; }

#define D2_MADR IO32(0x1F8010A0)
#define D2_BCR IO32(0x1F8010A4)
#define D2_CHCR IO32(0x1F8010A8)

/* Waits (boundedly) until no GPU DMA runs and the GPU takes commands. */
static int k_gpu_sync(void) {
  for (u32 n = 0; n < 0x100000u; n++) {
    if (!(D2_CHCR & 0x01000000u) && (GPUSTAT & 0x04000000u)) return 0;
  }
  return -1;
}

/* Rectangle upload to VRAM through GP0, `w` x `h` halfwords from src. */
static int k_gpu_dw(u32 x, u32 y, u32 w, u32 h, const u32* src) {
  k_gpu_sync();
  GP0 = 0xA0000000u;
  GP0 = ((y & 0xFFFF) << 16) | (x & 0xFFFF);
  GP0 = ((h & 0xFFFF) << 16) | (w & 0xFFFF);
  for (u32 n = (w * h + 1) / 2; n; n--) GP0 = *src++;
  return 0;
}

/* Ordering-table walk by DMA channel 2 in linked-list mode. */
static int k_gpu_send_linked_list(const u32* list) {
  k_gpu_sync();
  GP1 = 0x04000002u; /* DMA direction: CPU to GP0 */
  DPCR |= 0x800u;    /* channel 2 on */
  D2_MADR = (u32)list & 0x00FFFFFFu;
  D2_BCR = 0;
  D2_CHCR = 0x01000401u;
  return 0;
}

static void k_gpu_abort_dma(void) {
  D2_CHCR = 0x00000401u;
  GP1 = 0x04000000u;
  GP1 = 0x02000000u; /* acknowledge the GPU interrupt */
  GP1 = 0x01000000u; /* clear the command buffer */
}

static void k_boot(void) {
  void (*reset)(void) = (void (*)(void))0xBFC00000u;
  reset();
}

static u32 k_get_b0_table(void) { return (u32)kernel_b0_table; }
static u32 k_get_c0_table(void) { return (u32)kernel_c0_table; }

static u32 k_get_system_info(u32 index) {
  switch (index) {
    case 0: return 0x20261217u; /* kernel date, BCD */
    case 2: return 0x0800u;     /* RAM size in KiB: 2 MiB */
    default: return 0;
  }
}

static int k_set_mem(u32 megabytes) {
  u32 v = IO32(0x1F801060);
  if (megabytes == 2) {
    IO32(0x1F801060) = (v & ~0x700u) | 0x300u;
    LOWRAM(0x60) = 2;
  } else if (megabytes == 8) {
    IO32(0x1F801060) = v & ~0x700u;
    LOWRAM(0x60) = 8;
  }
  return 0;
}

static int k_enqueue_timer_vblank(int prio) {
  (void)prio;
  return 0;
}
static int k_init_def_int(int prio) {
  (void)prio;
  return 0;
}

static void k_install_exception_handlers(void) {
  u32 h = (u32)&kernel_exception_entry;
  LOWRAM(0x80) = 0x3C1A0000u | (((h + 0x8000u) >> 16) & 0xFFFFu); /* lui k0, hi */
  LOWRAM(0x84) = 0x275A0000u | (h & 0xFFFFu);                      /* addiu k0, k0, lo */
  LOWRAM(0x88) = 0x03400008u;                                      /* jr k0 */
  LOWRAM(0x8C) = 0;
}

static int k_enqueue_cd_intr(void) { return 0; }

static void k_sys_init_memory(u32 addr, u32 size) { kmem_init(addr, size); }

const u32 kernel_a0_initial[KERNEL_A0_COUNT] = {
    [0x00] = F(file_open),
    [0x01] = F(file_lseek),
    [0x02] = F(file_read),
    [0x03] = F(file_write),
    [0x04] = F(file_close),
    [0x05] = F(file_ioctl),
    [0x06] = F(k_exit),
    [0x07] = F(file_isatty),
    [0x08] = F(file_getc),
    [0x09] = F(file_putc),
    [0x0A] = F(k_todigit),
    [0x0B] = F(kernel_unimplemented_a),
    [0x0C] = F(k_strtoul),
    [0x0D] = F(k_strtol),
    [0x0E] = F(k_abs),
    [0x0F] = F(k_abs),
    [0x10] = F(k_atoi),
    [0x11] = F(k_atoi),
    [0x12] = F(kernel_unimplemented_a),
    [0x13] = F(kernel_setjmp),
    [0x14] = F(kernel_longjmp),
    [0x15] = F(k_strcat),
    [0x16] = F(k_strncat),
    [0x17] = F(k_strcmp),
    [0x18] = F(k_strncmp),
    [0x19] = F(k_strcpy),
    [0x1A] = F(k_strncpy),
    [0x1B] = F(k_strlen),
    [0x1C] = F(k_strchr),
    [0x1D] = F(k_strrchr),
    [0x1E] = F(k_strchr),
    [0x1F] = F(k_strrchr),
    [0x20] = F(kernel_unimplemented_a),
    [0x21] = F(kernel_unimplemented_a),
    [0x22] = F(kernel_unimplemented_a),
    [0x23] = F(kernel_unimplemented_a),
    [0x24] = F(kernel_unimplemented_a),
    [0x25] = F(k_toupper),
    [0x26] = F(k_tolower),
    [0x27] = F(k_bcopy),
    [0x28] = F(k_bzero),
    [0x29] = F(k_bcmp),
    [0x2A] = F(memcpy),
    [0x2B] = F(memset),
    [0x2C] = F(k_memmove),
    [0x2D] = F(k_memcmp),
    [0x2E] = F(k_memchr),
    [0x2F] = F(k_rand),
    [0x30] = F(k_srand),
    [0x31] = F(kernel_unimplemented_a),
    [0x32] = F(kernel_unimplemented_a),
    [0x33] = F(heap_alloc),
    [0x34] = F(heap_free),
    [0x35] = F(kernel_unimplemented_a),
    [0x36] = F(kernel_unimplemented_a),
    [0x37] = F(heap_calloc),
    [0x38] = F(heap_realloc),
    [0x39] = F(heap_init),
    [0x3A] = F(k_exit),
    [0x3B] = F(k_getchar),
    [0x3C] = F(tty_putchar),
    [0x3D] = F(k_gets),
    [0x3E] = F(tty_puts),
    [0x3F] = F(tty_printf),
    [0x40] = F(k_system_error_unresolved),
    [0x41] = F(exe_load_test),
    [0x42] = F(exe_load),
    [0x43] = F(kernel_exec),
    [0x44] = F(kernel_flush_cache),
    [0x45] = F(k_return0),
    [0x46] = F(k_gpu_dw),
    [0x47] = F(k_gpu_dw),
    [0x48] = F(k_gpu_gp1),
    [0x49] = F(k_gpu_cw),
    [0x4A] = F(k_gpu_cwp),
    [0x4B] = F(k_gpu_send_linked_list),
    [0x4C] = F(k_gpu_abort_dma),
    [0x4D] = F(k_gpu_status),
    [0x4E] = F(k_gpu_sync),
    [0x4F] = F(kernel_unimplemented_a),
    [0x50] = F(kernel_unimplemented_a),
    [0x51] = F(exe_load_exec_call),
    [0x52] = F(kernel_stack_top),
    [0x53] = F(kernel_unimplemented_a),
    [0x54] = F(cd_init_call),
    [0x55] = F(k_return0),
    [0x56] = F(k_return0),
    [0x57 ... 0x5A] = F(k_return0),
    [0x5B ... 0x6F] = F(kernel_unimplemented_a),
    [0x70] = F(k_return0),
    [0x71] = F(cd_init_call),
    [0x72] = F(k_return0),
    [0x73 ... 0x77] = F(k_return0),
    [0x78] = F(cd_async_seek_l),
    [0x79 ... 0x7B] = F(k_return0),
    [0x7C] = F(cd_async_get_status),
    [0x7D] = F(k_return0),
    [0x7E] = F(cd_async_read),
    [0x7F ... 0x80] = F(k_return0),
    [0x81] = F(cd_async_set_mode),
    [0x82 ... 0x8F] = F(k_return0),
    [0x90 ... 0x95] = F(kernel_unimplemented_a),
    [0x96] = F(k_return1),
    [0x97] = F(k_return1),
    [0x98] = F(k_return1),
    [0x99] = F(k_return1),
    [0x9A ... 0x9B] = F(kernel_unimplemented_a),
    [0x9C] = F(kernel_set_conf),
    [0x9D] = F(kernel_get_conf),
    [0x9E] = F(k_return0),
    [0x9F] = F(k_set_mem),
    [0xA0] = F(k_boot),
    [0xA1] = F(kernel_report_error),
    [0xA2] = F(k_enqueue_cd_intr),
    [0xA3] = F(k_return0),
    [0xA4] = F(cd_get_lbn),
    [0xA5] = F(kernel_cd_read),
    [0xA6] = F(cd_get_status_call),
    [0xA7 ... 0xAA] = F(kernel_unimplemented_a),
    [0xAB] = F(card_info),
    [0xAC ... 0xB3] = F(kernel_unimplemented_a),
    [0xB4] = F(k_get_system_info),
    [0xB5 ... 0xBF] = F(kernel_unimplemented_a),
};

u32 kernel_b0_table[KERNEL_B0_COUNT] = {
    [0x00] = F(kmem_alloc),
    [0x01] = F(kmem_free),
    [0x02] = F(timer_init),
    [0x03] = F(timer_get),
    [0x04] = F(timer_enable_irq),
    [0x05] = F(timer_disable_irq),
    [0x06] = F(timer_restart),
    [0x07] = F(ev_deliver),
    [0x08] = F(ev_open),
    [0x09] = F(ev_close),
    [0x0A] = F(ev_wait),
    [0x0B] = F(ev_test),
    [0x0C] = F(ev_enable),
    [0x0D] = F(ev_disable),
    [0x0E] = F(th_open),
    [0x0F] = F(th_close),
    [0x10] = F(kernel_change_thread),
    [0x11] = F(kernel_unimplemented_b),
    [0x12] = F(pad_init),
    [0x13] = F(pad_start),
    [0x14] = F(pad_stop),
    [0x15] = F(pad_old_init_and_start),
    [0x16] = F(pad_old_get_buttons),
    [0x17] = F(kernel_return_from_exception),
    [0x18] = F(kernel_reset_entry_int),
    [0x19] = F(kernel_hook_entry_int),
    [0x1A ... 0x1F] = F(kernel_unimplemented_b),
    [0x20] = F(ev_undeliver),
    [0x21 ... 0x31] = F(kernel_unimplemented_b),
    [0x32] = F(file_open),
    [0x33] = F(file_lseek),
    [0x34] = F(file_read),
    [0x35] = F(file_write),
    [0x36] = F(file_close),
    [0x37] = F(file_ioctl),
    [0x38] = F(k_exit),
    [0x39] = F(file_isatty),
    [0x3A] = F(file_getc),
    [0x3B] = F(file_putc),
    [0x3C] = F(k_getchar),
    [0x3D] = F(tty_putchar),
    [0x3E] = F(k_gets),
    [0x3F] = F(tty_puts),
    [0x40] = F(k_return1), /* cd: one directory per card */
    [0x41] = F(cardfs_format),
    [0x42] = F(cardfs_firstfile),
    [0x43] = F(cardfs_nextfile),
    [0x44] = F(cardfs_rename),
    [0x45] = F(cardfs_erase),
    [0x46 ... 0x49] = F(kernel_unimplemented_b),
    [0x4A] = F(k_return1),
    [0x4B] = F(k_return1),
    [0x4C] = F(k_return1),
    [0x4D] = F(card_info),
    [0x4E] = F(card_write),
    [0x4F] = F(card_read),
    [0x50] = F(card_new),
    [0x51 ... 0x55] = F(kernel_unimplemented_b),
    [0x56] = F(k_get_c0_table),
    [0x57] = F(k_get_b0_table),
    [0x58] = F(card_chan),
    [0x59 ... 0x5A] = F(kernel_unimplemented_b),
    [0x5B] = F(k_return0),
    [0x5C] = F(card_status),
    [0x5D] = F(card_status),
    [0x5E ... 0x5F] = F(kernel_unimplemented_b),
};

u32 kernel_c0_table[KERNEL_C0_COUNT] = {
    [0x00] = F(k_enqueue_timer_vblank),
    [0x01] = F(k_return0),
    [0x02] = F(irq_enqueue),
    [0x03] = F(irq_dequeue),
    [0x04] = F(ev_free_slot),
    [0x05] = F(th_free_slot),
    [0x06] = F(kernel_exception_entry),
    [0x07] = F(k_install_exception_handlers),
    [0x08] = F(k_sys_init_memory),
    [0x09] = F(kernel_unimplemented_c),
    [0x0A] = F(timer_change_clear),
    [0x0B] = F(kernel_unimplemented_c),
    [0x0C] = F(k_init_def_int),
    [0x0D] = F(irq_set_auto_ack),
    [0x0E ... 0x11] = F(k_return0),
    [0x12] = F(k_return0),
    [0x13] = F(k_return0),
    [0x14] = F(k_return0),
    [0x15 ... 0x1B] = F(kernel_unimplemented_c),
    [0x1C] = F(k_return0),
    [0x1D ... 0x1F] = F(kernel_unimplemented_c),
};
