/* A hand-written native overlay library for the loader tests. Its guest
   functions follow the generated calling convention on a bare view of the
   CPU context (registers at offset 0, pc at 128, the 32-bit store entry at
   536). Built several times with different interface answers. */
#include <stdint.h>

#ifndef TESTLIB_ABI
#define TESTLIB_ABI 35u
#endif

typedef struct {
    uint32_t gpr[32];
    uint32_t pc;
} Ctx;
typedef void (*StoreFn)(uint32_t address, uint32_t value);

static void *host_table;
static int init_calls;
static int flushes;
static uint32_t delta = 1;
static uint32_t cycles;
static void (*hook)(void);

#define EXPORT __attribute__((visibility("default")))

EXPORT uint32_t overlay_abi(void) { return TESTLIB_ABI; }
#ifdef TESTLIB_PAIR
EXPORT uint64_t overlay_pair_id(void) { return TESTLIB_PAIR; }
#endif
EXPORT void overlay_init(void *table) {
    host_table = table;
    ++init_calls;
}
EXPORT void overlay_flush_cycles(void) { ++flushes; }

/* v0 = a0 + delta; return to ra, charging the set cycles through slot 3
   as translated code charges its blocks. Calls the test's hook first when
   set (it may leave the function through the runtime's unwind). */
EXPORT void func_800E1000(Ctx *c) {
    if (hook) hook();
    if (cycles) ((void (*)(uint32_t))((void **)host_table)[3])(cycles);
    c->gpr[2] = c->gpr[4] + delta;
    c->pc = c->gpr[31];
}
/* An export no manifest names. */
EXPORT void func_800E1004(Ctx *c) { c->pc = c->gpr[31]; }
/* Stores a0 over its own first word through the context's store entry. */
EXPORT void func_800E1010(Ctx *c) {
    StoreFn store = *(StoreFn *)((char *)c + 536);
    store(0x800E1010u, c->gpr[4]);
    c->gpr[2] = 7;
    c->pc = c->gpr[31];
}

EXPORT void *testlib_table(void) { return host_table; }
EXPORT int testlib_init_calls(void) { return init_calls; }
EXPORT int testlib_flushes(void) { return flushes; }
EXPORT void testlib_set_delta(uint32_t d) { delta = d; }
EXPORT void testlib_set_cycles(uint32_t n) { cycles = n; }
EXPORT void testlib_set_hook(void (*fn)(void)) { hook = fn; }

/* Native code asking the widescreen site hooks through the host table the
   way translated overlay code does: slot 47 (reject mask), 48 (masked
   reject branch), 49 (scale ratio) and 40 (aspect cone). */
typedef int (*MaskFn)(uint32_t, uint32_t);
typedef int32_t (*MaskedRejectFn)(uint32_t, uint32_t, int32_t, int32_t);
typedef int32_t (*ScaleFn)(int32_t, int32_t);
typedef int32_t (*ConeFn)(uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t);
EXPORT int32_t testlib_mask_if_wide(uint32_t value, uint32_t mask) {
    return ((MaskFn)((void **)host_table)[47])(value, mask);
}
EXPORT int32_t testlib_masked_reject(uint32_t pc, uint32_t insn, int32_t value, int32_t taken) {
    return ((MaskedRejectFn)((void **)host_table)[48])(pc, insn, value, taken);
}
EXPORT int32_t testlib_scale_ratio(int32_t v, int32_t half_extent) {
    return ((ScaleFn)((void **)host_table)[49])(v, half_extent);
}
EXPORT int32_t testlib_aspect_cone(uint32_t pc, int32_t computed, uint32_t object, int32_t x, int32_t z, int32_t y) {
    return ((ConeFn)((void **)host_table)[40])(pc, computed, object, x, z, y);
}
