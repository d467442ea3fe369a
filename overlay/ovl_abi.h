// The binary interface between the runtime and native overlay libraries:
// the host services table handed to every library's overlay_init, the
// interface number the library must answer, and the identities that name
// the cache folders a build reads.
#pragma once
#include <cstdint>

struct CpuContext;

// Interface number every library's overlay_abi() must return.
constexpr uint32_t OVL_ABI_VERSION = 35;
// Version of the code scheme the cache folder names carry.
constexpr int OVL_CODEGEN_VERSION = 18;
constexpr uint32_t OVL_HOST_SLOTS = 55;

// 55 pointer-sized slots in a fixed order (function or data pointers); the
// slot numbers are part of the interface. Slot 7 is reserved and null.
struct HostServiceTable {
    void *slot[OVL_HOST_SLOTS];
};
static_assert(sizeof(HostServiceTable) == 55 * 8);

enum OvlHostSlot : uint32_t {
    OVL_SLOT_CALL_GUEST = 0,
    OVL_SLOT_IRQ_POLL = 1,
    OVL_SLOT_IRQ_POLL_AT = 2,
    OVL_SLOT_ADD_SCALED_CYCLES = 3,
    OVL_SLOT_GTE_COMMAND = 4,
    OVL_SLOT_SYSCALL = 5,
    OVL_SLOT_UNKNOWN_DISPATCH = 6,
    OVL_SLOT_RESERVED = 7,
    OVL_SLOT_UNWIND_IN_HANDLER = 8,
    OVL_SLOT_BAIL_FLAG = 9,
    OVL_SLOT_BAIL_FIRST = 10,
    OVL_SLOT_BAIL_RESOLVED = 11,
    OVL_SLOT_OBSERVE_SITE = 14,
    OVL_SLOT_BAD_RESUME = 16,
    OVL_SLOT_LOAD32 = 17,
    OVL_SLOT_GTE_READ_DATA = 29,
    OVL_SLOT_GTE_WRITE_CTRL = 32,
    OVL_SLOT_MAIN_CODE_VALID = 42,
    OVL_SLOT_PGXP_OPS = 43,
    OVL_SLOT_LAST_STORE_PC = 46,
    OVL_SLOT_PC_CALLBACK = 54,
};

// The site record a library hands to slot 14 at each configured widescreen
// site and at the entry of each sprite-tag function of its code: the runtime
// answers with the decision generated main-image code gets (`value` in: the
// plain result, out: the result to use).
enum OvlSiteKind : uint32_t {
    OVL_SITE_ALU = 0,      // a, b: the operands read; value: the plain result
    OVL_SITE_BRANCH = 1,   // a, b: rs and rt; value: 1 when the branch is taken
    OVL_SITE_LOAD = 2,     // value: the loaded value
    OVL_SITE_STORE16 = 3,  // value: the halfword about to be stored
    OVL_SITE_ENTRY = 4,    // a sprite-tag function's entry; ctx current
};
struct OvlSiteCall {
    uint32_t kind, pc, word, a, b, value;
    CpuContext *ctx;
};

// Writes every slot (idempotent: refilling writes the same values).
void ovl_host_table_init();
// Fills the table and returns its address, which never changes.
HostServiceTable *ovl_host_table_get();

// "linux-x64": the architecture word of cache folder names.
const char *ovl_arch_abi_name();
// Identity of the generated code scheme of this build (see codegen_hash.h).
uint32_t ovl_codegen_hash();
