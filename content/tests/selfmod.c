/* A function rewritten at run time: its instruction words are stored over,
   the instruction cache is flushed through the kernel (A0h:44h), and the next
   call runs the new code. Also code copied into a buffer and called there,
   then patched in place and called again. */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"

extern uint32_t patchable[];
extern uint32_t template_start[], template_end[];
extern const uint32_t patch_words[2];

typedef uint32_t (*Fn)(uint32_t);

static uint32_t code_buffer[16] __attribute__((aligned(16)));

static uint32_t call(void* code, uint32_t x) { return ((Fn)code)(x); }

int main(void) {
  qv_begin("selfmod", QV_FOURCC('S', 'M', 'C', '1'), 9);

  qv_check(call(patchable, 10), 11);
  uint32_t original = patchable[0];
  qv_check(original, 0x24020001); /* addiu v0, zero, 1 */

  ((volatile uint32_t*)patchable)[0] = patch_words[0];
  k_flush_cache();
  qv_check(call(patchable, 10), 12);

  ((volatile uint32_t*)patchable)[0] = patch_words[1];
  k_flush_cache();
  qv_check(call(patchable, 10), 0);

  ((volatile uint32_t*)patchable)[0] = original;
  k_flush_cache();
  qv_check(call(patchable, 7), 8);

  /* Copied code runs at its new address. */
  uint32_t words = (uint32_t)(template_end - template_start);
  for (uint32_t i = 0; i < words; ++i) code_buffer[i] = template_start[i];
  k_flush_cache();
  qv_check(call(code_buffer, 5), 23);
  /* Patch the copy's delay slot: addiu v0, v0, 3 -> addiu v0, v0, 100. */
  code_buffer[2] = (code_buffer[2] & 0xFFFF0000u) | 100;
  k_flush_cache();
  qv_check(call(code_buffer, 5), 120);
  /* Same address, entirely different code: a copy of patchable. */
  for (uint32_t i = 0; i < 3; ++i) code_buffer[i] = patchable[i];
  k_flush_cache();
  qv_check(call(code_buffer, 5), 6);
  /* And the original template again. */
  for (uint32_t i = 0; i < words; ++i) code_buffer[i] = template_start[i];
  k_flush_cache();
  qv_check(call(code_buffer, 1), 7);

  return (int)qv_finish();
}
