#include "content/runtime/qvrt.h"

#include "content/runtime/kernel.h"

/* Text goes through the kernel; when no kernel is installed (the B0h vector
   word is still zero, as in a run loaded straight into RAM) it is dropped. */
void qv_putchar(int c) {
  if (*(volatile uint32_t*)0x800000B0u == 0) return;
  k_std_out_putchar(c);
}

void qv_print(const char* text) {
  while (*text) qv_putchar(*text++);
}

void qv_print_hex(uint32_t value) {
  static const char digits[] = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) qv_putchar(digits[(value >> shift) & 15]);
}

void qv_print_dec(uint32_t value) {
  char buf[11];
  int n = 0;
  do {
    buf[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) qv_putchar(buf[--n]);
}

void qv_begin(const char* name, uint32_t program_id, uint32_t expected_tests) {
  volatile QvResultBlock* r = QV_RESULT;
  volatile uint32_t* words = (volatile uint32_t*)r;
  for (uint32_t i = 0; i < QV_RESULT_SIZE / 4; ++i) words[i] = 0;
  r->version = QV_RESULT_VERSION;
  r->program = program_id;
  r->first_failure = QV_RESULT_NO_FAILURE;
  r->checksum = QV_RESULT_CHECKSUM_INIT;
  r->expected_tests = expected_tests;
  r->state = QV_RESULT_STATE_RUNNING;
  r->magic = QV_RESULT_MAGIC;
  qv_print(name);
  qv_print(": start\n");
}

void qv_check(uint32_t observed, uint32_t expected) {
  volatile QvResultBlock* r = QV_RESULT;
  uint32_t index = r->tests;
  r->tests = index + 1;
  r->checksum = qv_result_checksum_step(r->checksum, observed);
  if (index < QV_RESULT_OBSERVED_MAX) r->observed[index] = observed;
  if (observed != expected) {
    if (r->failures == 0) {
      r->first_failure = index;
      r->failed_observed = observed;
      r->failed_expected = expected;
    }
    r->failures = r->failures + 1;
    qv_print("FAIL check ");
    qv_print_dec(index);
    qv_print(": got ");
    qv_print_hex(observed);
    qv_print(" want ");
    qv_print_hex(expected);
    qv_putchar('\n');
  }
}

uint32_t qv_finish(void) {
  volatile QvResultBlock* r = QV_RESULT;
  if (r->tests != r->expected_tests) {
    qv_print("FAIL: ");
    qv_print_dec(r->tests);
    qv_print(" checks made, ");
    qv_print_dec(r->expected_tests);
    qv_print(" stated\n");
    r->failures = r->failures + 1;
  }
  r->state = QV_RESULT_STATE_DONE;
  qv_print_dec(r->tests);
  qv_print(" checks, ");
  qv_print_dec(r->failures);
  qv_print(r->failures ? " failures: FAIL\n" : " failures: PASS\n");
  return r->failures;
}

/* Called by the start-up code with main's return value. */
int qv_runtime_exit(int code) {
  volatile QvResultBlock* r = QV_RESULT;
  if (r->magic == QV_RESULT_MAGIC) {
    r->exit_code = (uint32_t)code;
    if (r->state == QV_RESULT_STATE_RUNNING) qv_finish();
  }
  return code;
}
