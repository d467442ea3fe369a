// Netplay mod entries and the active-mod-set blob ("MSNP"): mods that keep
// state of their own register an entry whose payload travels in save states
// (chunk 22) and is offered to netplay peers, and the active entries give
// the session a 32-bit fingerprint. Nothing in this build registers an
// entry; the table and the formats are the contract for a registrant.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct NetplayModEntry {
    std::string name;  // 1 to 96 bytes; entries are kept in ascending name order
    uint32_t id = 0;   // non-zero for an entry that may appear in a blob
    uint32_t (*payload_size)() = nullptr;
    bool (*payload_write)(uint8_t *buffer, size_t length) = nullptr;
    bool (*payload_validate)(const uint8_t *payload, size_t length) = nullptr;
    void (*payload_apply)(const uint8_t *payload, size_t length) = nullptr;
    bool (*ready)() = nullptr;  // may be null
    uint32_t optional = 0;      // non-zero: never in blobs, in fingerprints by peer mask
    // May be null: a 32-bit digest of the state the mod keeps, compared by
    // the determinism self-check alongside the machine's own digests.
    uint32_t (*state_digest)() = nullptr;
};

struct MsnpItem {
    const NetplayModEntry *entry;
    const uint8_t *payload;  // inside the blob
    size_t length;
};

constexpr uint32_t kMsnpMagic = 0x504E534Du;  // "MSNP"
constexpr size_t kMsnpMaxSize = 16777216;
constexpr size_t kMsnpMaxEntries = 64;

// Registration: false when the table is full, the name is not 1..96 bytes,
// not above every registered name, or a callback is missing.
bool mod_netplay_register_entry(const NetplayModEntry &entry);
void mod_netplay_entries_clear();
size_t mod_netplay_entry_count();
// Active: mods loaded, a resolved plan committed, no own view, and a
// package of the committed plan carries the entry's name as its id.
bool mod_netplay_entry_active(const NetplayModEntry &entry);

int mod_msnp_encode(uint8_t **blob, size_t *size);
int mod_msnp_decode(const uint8_t *blob, size_t size, std::vector<MsnpItem> *items);
void mod_msnp_apply(const uint8_t *blob, size_t size);
int mod_msnp_validate(const uint8_t *blob, size_t size);
int mod_netplay_entries_ready();
// 1 when an active entry (not an optional one) offers a state digest.
int mod_state_digest_active();
// That digest; with several such entries, the FNV-1a hash of their digests
// in entry order; 0 when none.
uint32_t mod_state_digest();

uint32_t mod_netplay_fingerprint_masked(uint32_t peer_mask);
uint32_t mod_netplay_fingerprint();
int mod_netplay_fingerprint_matches(uint32_t value);

// The save states' table of the entries above.
void mod_msnp_install_state_hooks();
