/* Result block that every guest test program fills in, at a fixed RAM
   address, for host tests to read after a run. Included by guest C code and
   by host C++ tests; all fields are little-endian 32-bit words. */
#ifndef QV_CONTENT_RUNTIME_RESULT_H
#define QV_CONTENT_RUNTIME_RESULT_H

#include <stddef.h>
#include <stdint.h>

/* KSEG0 address of the block; its physical address is QV_RESULT_PHYS. It lies
   above the programs (loaded at 0x80010000) and their stack (from 0x801EFF00
   down); the RAM above it is left to the BIOS shell's own stack. */
#define QV_RESULT_ADDR 0x801F0000u
#define QV_RESULT_PHYS 0x001F0000u
#define QV_RESULT_SIZE 0x100u

#define QV_RESULT_MAGIC 0x53525651u /* "QVRS" in memory order */
#define QV_RESULT_VERSION 1u

#define QV_RESULT_STATE_RUNNING 1u /* qv_begin ran, the program has not finished */
#define QV_RESULT_STATE_DONE 2u    /* qv_finish ran; the counts are final */

#define QV_RESULT_NO_FAILURE 0xFFFFFFFFu
#define QV_RESULT_OBSERVED_MAX 48u

/* Offsets, for readers that index raw RAM. */
#define QV_RESULT_OFF_MAGIC 0x00u
#define QV_RESULT_OFF_VERSION 0x04u
#define QV_RESULT_OFF_STATE 0x08u
#define QV_RESULT_OFF_PROGRAM 0x0Cu
#define QV_RESULT_OFF_TESTS 0x10u
#define QV_RESULT_OFF_FAILURES 0x14u
#define QV_RESULT_OFF_CHECKSUM 0x18u
#define QV_RESULT_OFF_FIRST_FAILURE 0x1Cu
#define QV_RESULT_OFF_FAILED_OBSERVED 0x20u
#define QV_RESULT_OFF_FAILED_EXPECTED 0x24u
#define QV_RESULT_OFF_EXPECTED_TESTS 0x28u
#define QV_RESULT_OFF_EXIT_CODE 0x2Cu
#define QV_RESULT_OFF_OBSERVED 0x40u

typedef struct QvResultBlock {
  uint32_t magic;           /* QV_RESULT_MAGIC once qv_begin ran */
  uint32_t version;         /* QV_RESULT_VERSION */
  uint32_t state;           /* QV_RESULT_STATE_* */
  uint32_t program;         /* four-character program id, first character in the low byte */
  uint32_t tests;           /* checks made */
  uint32_t failures;        /* checks whose observed value differed from the expected one */
  uint32_t checksum;        /* FNV-1a over every observed value (qv_result_checksum_step) */
  uint32_t first_failure;   /* index of the first failing check, QV_RESULT_NO_FAILURE if none */
  uint32_t failed_observed; /* observed and expected value of that check */
  uint32_t failed_expected;
  uint32_t expected_tests;  /* number of checks the program states it makes */
  uint32_t exit_code;       /* main's return value */
  uint32_t reserved[4];
  uint32_t observed[QV_RESULT_OBSERVED_MAX]; /* the first observed values, in order */
} QvResultBlock;

#define QV_RESULT_CHECKSUM_INIT 0x811C9DC5u

/* Folds one observed word into the checksum (FNV-1a over its four bytes,
   low byte first). With every check passing, the checksum equals the one of
   the expected values, so a host test can state it in advance. */
static inline uint32_t qv_result_checksum_step(uint32_t hash, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    hash ^= (value >> (8 * i)) & 0xFFu;
    hash *= 0x01000193u;
  }
  return hash;
}

#define QV_FOURCC(a, b, c, d) \
  ((uint32_t)(a) | (uint32_t)(b) << 8 | (uint32_t)(c) << 16 | (uint32_t)(d) << 24)

#ifdef __cplusplus
static_assert(sizeof(QvResultBlock) == QV_RESULT_SIZE, "result block layout");
static_assert(offsetof(QvResultBlock, exit_code) == QV_RESULT_OFF_EXIT_CODE, "result block layout");
static_assert(offsetof(QvResultBlock, observed) == QV_RESULT_OFF_OBSERVED, "result block layout");
#else
_Static_assert(sizeof(QvResultBlock) == QV_RESULT_SIZE, "result block layout");
#endif

#endif
