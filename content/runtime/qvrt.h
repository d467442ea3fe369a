/* Guest runtime: test result reporting, text output through the BIOS TTY,
   memory helpers and COP0 access. */
#ifndef QV_CONTENT_RUNTIME_QVRT_H
#define QV_CONTENT_RUNTIME_QVRT_H

#include <stddef.h>
#include <stdint.h>

#include "content/runtime/result.h"

#define QV_RESULT ((volatile QvResultBlock*)QV_RESULT_ADDR)

/* Starts a test run: clears the block, sets magic, program id, state RUNNING
   and the number of checks the program will make. Prints the name. */
void qv_begin(const char* name, uint32_t program_id, uint32_t expected_tests);
/* One check: counts it, folds `observed` into the checksum, records and
   prints a failure when it differs from `expected`. */
void qv_check(uint32_t observed, uint32_t expected);
/* Ends the run: state DONE (a count other than the stated one is a failure),
   prints the summary; returns the number of failures. */
uint32_t qv_finish(void);

/* Text output through the BIOS (B0h:3Dh putchar). */
void qv_putchar(int c);
void qv_print(const char* text);
void qv_print_hex(uint32_t value);
void qv_print_dec(uint32_t value);

void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);

static inline uint32_t qv_cop0_sr(void) {
  uint32_t v;
  __asm__ volatile("mfc0 %0, $12" : "=r"(v));
  return v;
}
static inline void qv_set_cop0_sr(uint32_t v) { __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(v)); }
static inline uint32_t qv_cop0_cause(void) {
  uint32_t v;
  __asm__ volatile("mfc0 %0, $13" : "=r"(v));
  return v;
}
static inline void qv_set_cop0_cause(uint32_t v) { __asm__ volatile("mtc0 %0, $13\n\tnop" : : "r"(v)); }
static inline uint32_t qv_cop0_epc(void) {
  uint32_t v;
  __asm__ volatile("mfc0 %0, $14" : "=r"(v));
  return v;
}

/* Memory-mapped I/O words. */
#define QV_IO32(addr) (*(volatile uint32_t*)(addr))
#define QV_IO16(addr) (*(volatile uint16_t*)(addr))

#endif
